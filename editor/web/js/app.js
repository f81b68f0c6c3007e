// What every part of the page shares: the page's picture of the instrument,
// sending to the instrument, the status line, the dialog, and drawing batched
// into one animation frame (nothing runs while nothing changes).
import { appMsg, midiLearnMsg, presetActionMsg, Tag } from './protocol.js';

export const $ = (id) => document.getElementById(id);
export const kNumParams = 378;

export const state = {
  params: [],                                   // index -> describeParam
  norm: new Float64Array(kNumParams),
  plain: new Float64Array(kNumParams).fill(NaN),
  variant: 'synth',
  uiState: {},
  prefs: {},
  patches: [],
  snapshot: null,
  browser: { query: '', tags: [], open: [], selected: '' },
  currentPath: '',
  currentName: 'Init',
  learn: { active: false, selected: null, assignments: {} },
  ports: { inputs: [], outputs: [], selectedIn: '', selectedOut: '' },
  restorePoint: false,
};

export function send(msg) {
  if (typeof window.IPluginSendMsg === 'function') window.IPluginSendMsg(msg);
}

export const sendApp = (tag, payload) => send(appMsg(tag, payload));
export const preset = (operation, members) => send(presetActionMsg(operation, members));
export const learnOp = (op, members) => send(midiLearnMsg(op, members));

export function setPref(key, value) {
  state.prefs = { ...state.prefs, [key]: value };
  sendApp(Tag.Preferences, state.prefs);
}

// Drawing tasks for the next animation frame, each run once per frame.
const tasks = new Set();
let frameRequested = false;

export function schedule(task) {
  tasks.add(task);
  if (frameRequested) return;
  frameRequested = true;
  requestAnimationFrame(() => {
    frameRequested = false;
    const due = [...tasks];
    tasks.clear();
    for (const t of due) t();
  });
}

export function setStatus(text, kind = 'info') {
  $('status-text').textContent = text;
  $('status').className = kind;
  $('status-clear').hidden = kind !== 'error';
}

export function dialog(text, buttons) {
  $('dialog-text').textContent = text;
  $('dialog-buttons').replaceChildren(...buttons.map(([label, action]) => {
    const b = document.createElement('button');
    b.textContent = label;
    b.addEventListener('click', () => {
      $('dialog').hidden = true;
      action?.();
    });
    return b;
  }));
  $('dialog').hidden = false;
}

export function replyText(reply, fallback) {
  return reply.message ? `${fallback}: ${reply.message}` : fallback;
}
