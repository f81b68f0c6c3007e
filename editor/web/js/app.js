// What every part of the page shares: the page's picture of the instrument,
// sending to the instrument, the status line, the dialog, and drawing batched
// into one animation frame (nothing runs while nothing changes).
import { appMsg, midiLearnMsg, presetActionMsg, Tag } from './protocol.js';
import { StatusMessages } from './status.js';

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

// The status line (status.js): a message with a key stays until
// clearStatus(key) or the user closes it.
const statusMessages = new StatusMessages();

export function setStatus(text, kind = 'info', key = '') {
  statusMessages.show(text, kind, key);
  drawStatus();
}

// A keyed message that does not push an error aside (status.js showBelowErrors).
export function setStatusBelowErrors(text, kind, key) {
  statusMessages.showBelowErrors(text, kind, key);
  drawStatus();
}

export function clearStatus(key) {
  statusMessages.clear(key);
  drawStatus();
}

export function closeStatus() {
  statusMessages.close();
  drawStatus();
}

// The message "More…" shows whole in the dialog, while it does.
let wholeStatus = null;

function drawStatus() {
  // A message read whole that went (its cause is over) takes its dialog along.
  if (wholeStatus && !statusMessages.holds(wholeStatus)) {
    wholeStatus = null;
    $('dialog').hidden = true;
  }
  const shown = statusMessages.shown;
  $('status-text').textContent = shown?.text ?? '';
  $('status').className = shown?.kind ?? 'info';
  $('status-clear').hidden = shown?.kind !== 'error';
  markStatusCut();
}

// A message longer than the line has room for can be read whole: "More…"
// (or a click on the text) opens it in the dialog, and it is the text's
// tooltip. Checked again whenever the line changes its size.
export function markStatusCut() {
  const text = $('status-text');
  const cut = text.scrollHeight > text.clientHeight + 1 || text.scrollWidth > text.clientWidth + 1;
  text.classList.toggle('cut', cut);
  text.title = cut ? text.textContent : '';
  $('status-more').hidden = !cut;
}

export function showWholeStatus() {
  const shown = statusMessages.shown;
  if (!shown) return;
  dialog(shown.text, [['Close', null]]);
  wholeStatus = shown;
}

export function dialog(text, buttons) {
  wholeStatus = null;
  $('dialog-text').textContent = text;
  $('dialog-buttons').replaceChildren(...buttons.map(([label, action]) => {
    const b = document.createElement('button');
    b.textContent = label;
    b.addEventListener('click', () => {
      wholeStatus = null;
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
