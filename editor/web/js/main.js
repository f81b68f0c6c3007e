// The editor page's entry: the five functions the instrument calls, the
// instance UI state, the preferences, the tones view, the window size, key
// forwarding, and the wiring of the page's buttons.
import {
  $, clearStatus, closeStatus, markStatusCut, schedule, sendApp, setPref, setStatus, showWholeStatus, state,
} from './app.js';
import { decodeBase64 } from './base64.js';
import { usedKeys } from './controls.js';
import { isTextField, KeyRoute, Route } from './keys.js';
import { knobModeFromPrefs } from './knob.js';
import {
  drawFactoryBanner, drawPatchName, drawRestorePoint, libraryReply, onLibrary, restoreBrowserState, setupBrowser,
} from './library.js';
import { onControlValue, onMidi } from './meters.js';
import { linkReply, onLearnState, onMidiMapResult, onPorts, setupMidi } from './midi.js';
import { buildAll, onParamValue, onPlainValues } from './panel.js';
import { decodeJson, decodeParamList, decodeText, decodeValueRecords, encodeSize, keyEventPayload, Tag } from './protocol.js';
import { describeParam } from './params.js';
import { setupScrollBars } from './scroll.js';
import { failureText, heldFailureKey } from './status.js';

const kDefaultSize = { width: 1180, height: 760 };
const kExpandedHeight = 1080; // both tones without scrolling
const kSizes = [[1180, 760], [1400, 900], [1600, 1040]];

function onArbitrary(tag, base64) {
  switch (tag) {
    case Tag.ParamList: {
      const list = decodeParamList(base64);
      if (!list) return;
      state.params = [];
      for (const entry of list) state.params[entry.id] = describeParam(entry);
      buildAll();
      setStatus('');
      return;
    }
    case Tag.BuildVariant: {
      const variant = decodeText(base64) === 'fx' ? 'fx' : 'synth';
      if (variant !== state.variant) {
        state.variant = variant;
        document.body.classList.toggle('fx', variant === 'fx');
        if (state.params.length) buildAll();
      }
      return;
    }
    case Tag.ParamValues: {
      const bytes = decodeBase64(base64 || '');
      if (bytes) onPlainValues(decodeValueRecords(bytes));
      markDrawnOnce();
      return;
    }
    case Tag.UiStateRestore: return onUiState(decodeJson(base64));
    case Tag.LibrarySnapshot: return onLibrary(decodeJson(base64));
    case Tag.Preferences: return onPrefs(decodeJson(base64));
    case Tag.PresetReply: return onReply(decodeJson(base64));
    case Tag.PortList: return onPorts(decodeJson(base64));
    case Tag.LearnState: return onLearnState(decodeJson(base64));
    case Tag.MidiMapResult: return onMidiMapResult(decodeJson(base64));
    case Tag.StatusNotice: return onNotice(decodeJson(base64));
    default:
  }
}

// Performance marks for timing how long the editor takes to appear: the first
// value handled, and the first frame shown once the first push's plain values
// (which follow every value) were drawn.
let firstValueMarked = false;
let drawnMarked = false;

function markDrawnOnce() {
  if (drawnMarked) return;
  drawnMarked = true;
  schedule(() => requestAnimationFrame(() => performance.mark('orl-drawn')));
}

function runScriptCall(name, args) {
  switch (name) {
    case 'SPVFD':
      if (!firstValueMarked) {
        firstValueMarked = true;
        performance.mark('orl-first-value');
      }
      return onParamValue(args[0], args[1]);
    case 'SCVFD': return onControlValue(args[0], args[1]);
    case 'SAMFD': return onArbitrary(args[0], args[2]);
    case 'SMMFD': return onMidi();
    case 'SCMFD': return undefined; // the instrument sends no control messages
    default:
  }
}

for (const name of ['SPVFD', 'SCVFD', 'SCMFD', 'SAMFD', 'SMMFD'])
  window[name] = (...args) => runScriptCall(name, args);

// Replies with tag 203: errors and cancellations here, the rest by the part
// of the page that asked.
function onReply(reply) {
  if (!reply || typeof reply !== 'object') return;
  const op = reply.operation;
  if (op === 'browserState') return restoreBrowserState(reply.state);
  // A wait shown under a request's operation ends with its answer (not with
  // the answer for an earlier request that a newer one replaced).
  if (typeof op === 'string' && op && reply.replaced !== true) clearStatus(op);
  const cancelled = reply.status === 'cancelled';
  if (reply.status !== 'ok' && !(cancelled && op === 'dumpMidFileStart')) {
    // A failure that lasts while a condition the instrument reports does
    // (a port that is away) is held under that notice's key and goes with it.
    const notice = typeof reply.notice === 'string' && reply.notice ? `instrument:${reply.notice}` : '';
    if (cancelled) setStatus('');
    else setStatus(failureText(op, reply.message), 'error', notice || heldFailureKey(op));
    return;
  }
  if (!libraryReply(reply) && !linkReply(reply) && reply.message) setStatus(reply.message);
}

// Message 223: what the instrument has to say, under its key, until the same
// key comes with an empty text.
function onNotice(doc) {
  if (!doc || typeof doc !== 'object' || typeof doc.key !== 'string' || !doc.key) return;
  setStatus(typeof doc.text === 'string' ? doc.text : '', doc.kind === 'error' ? 'error' : 'info',
    `instrument:${doc.key}`);
}


function onUiState(doc) {
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return;
  state.uiState = doc;
  const patch = doc.patch;
  if (patch && typeof patch === 'object') {
    if (typeof patch.path === 'string') state.currentPath = patch.path;
    if (typeof patch.name === 'string') state.currentName = patch.name;
  }
  drawPatchName();
  drawToneView();
}

function sendUiState() {
  sendApp(Tag.UiState, state.uiState);
}

function onPrefs(doc) {
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return;
  state.prefs = doc;
  $('pref-knob').value = knobModeFromPrefs(doc);
  $('pref-lang').value = doc.lang === 'ja' ? 'ja' : 'en';
  // The library comes before the preferences, which may turn the prompt off.
  if (state.snapshot) drawFactoryBanner(state.snapshot.factoryPresetsMissing === true, state.snapshot.libraryProblem);
}


function drawToneView() {
  const expanded = state.uiState.expandedTones === true;
  const tone = state.uiState.toneTab === 'lower' ? 'lower' : 'upper';
  document.body.classList.toggle('expanded', expanded);
  $('btn-expand').classList.toggle('active', expanded);
  for (const b of $('tone-tabs').querySelectorAll('button'))
    b.classList.toggle('active', expanded || b.dataset.tone === tone);
  $('tone-upper').hidden = !expanded && tone !== 'upper';
  $('tone-lower').hidden = !expanded && tone !== 'lower';
}

function requestSize(width, height) {
  sendApp(Tag.ResizeEditor, encodeSize(width, height));
}

function setExpanded(on) {
  state.uiState = { ...state.uiState, expandedTones: on };
  // The instrument takes its size limits from the state, so it goes first.
  sendUiState();
  if (on && window.innerHeight < kExpandedHeight) requestSize(window.innerWidth, kExpandedHeight);
  // A screen too low for both tones leaves the editor between the two sizes.
  if (!on && window.innerHeight > kDefaultSize.height) requestSize(window.innerWidth, kDefaultSize.height);
  drawToneView();
}

function setupGrip() {
  const grip = $('grip');
  let start = null;
  grip.addEventListener('pointerdown', (e) => {
    grip.setPointerCapture(e.pointerId);
    start = { x: e.clientX, y: e.clientY, w: window.innerWidth, h: window.innerHeight };
  });
  grip.addEventListener('pointermove', (e) => {
    if (!start) return;
    const w = start.w + e.clientX - start.x;
    const h = start.h + e.clientY - start.y;
    setStatus(`Size ${Math.round(w)} × ${Math.round(h)}`);
  });
  const done = (e) => {
    if (!start) return;
    requestSize(start.w + e.clientX - start.x, start.h + e.clientY - start.y);
    start = null;
    setStatus('');
  };
  grip.addEventListener('pointerup', done);
  grip.addEventListener('pointercancel', () => { start = null; });
}


function toggleDrawer(id, show) {
  const drawer = $(id);
  const open = show ?? drawer.hidden;
  for (const d of document.querySelectorAll('.drawer')) if (d !== drawer && open && d.classList.contains(drawer.classList.contains('left') ? 'left' : 'right')) d.hidden = true;
  drawer.hidden = !open;
  if (id === 'midi' && open) sendApp(Tag.PortListRequest);
}

function setupChrome() {
  $('btn-browser').addEventListener('click', () => toggleDrawer('browser'));
  $('patch-name').addEventListener('click', () => toggleDrawer('browser'));
  $('btn-midi').addEventListener('click', () => toggleDrawer('midi'));
  $('btn-settings').addEventListener('click', () => toggleDrawer('settings'));
  for (const b of document.querySelectorAll('.drawer .close'))
    b.addEventListener('click', () => { b.closest('.drawer').hidden = true; });
  $('btn-expand').addEventListener('click', () => setExpanded(state.uiState.expandedTones !== true));
  $('tone-tabs').addEventListener('click', (e) => {
    const tone = e.target.dataset?.tone;
    if (!tone || state.uiState.expandedTones === true) return;
    state.uiState = { ...state.uiState, toneTab: tone };
    sendUiState();
    drawToneView();
  });
  $('pref-knob').addEventListener('change', (e) => setPref('knobMode', e.target.value));
  $('pref-lang').addEventListener('change', (e) => setPref('lang', e.target.value));
  $('btn-manual').addEventListener('click', () => sendApp(Tag.OpenManual, state.prefs.lang === 'ja' ? 'ja' : 'en'));
  $('btn-reinit').addEventListener('click', () => sendApp(Tag.RequestInit));
  $('sizes').replaceChildren(...kSizes.map(([w, h]) => {
    const b = document.createElement('button');
    b.textContent = `${w} × ${h}`;
    b.addEventListener('click', () => requestSize(w, h));
    return b;
  }));
  $('status-clear').addEventListener('click', closeStatus);
  $('status-more').addEventListener('click', showWholeStatus);
  $('status-text').addEventListener('click', () => {
    if ($('status-text').classList.contains('cut')) showWholeStatus();
  });
  new ResizeObserver(markStatusCut).observe($('status-text'));
  document.addEventListener('pointerdown', (e) => {
    if (!e.target.closest('#ctxmenu')) $('ctxmenu').hidden = true;
  });
  setupGrip();
}

// Keys the page does not use go to the host, so its shortcuts keep working.
function setupKeys() {
  const keys = new KeyRoute();
  document.addEventListener('pointerdown', (e) => keys.pointerDown(e.target), true);
  const forward = (e) => {
    const route = keys.route(e, usedKeys.has(e));
    if (route === Route.LeaveField && isTextField(document.activeElement)) document.activeElement.blur();
    if (route !== Route.Host) return;
    if (e.type === 'keydown' && e.key === 'Escape' && closeTopmost()) return;
    sendApp(Tag.KeyEvent, keyEventPayload(e));
    e.preventDefault(); // the host's key: Space must not press a button here too
  };
  document.addEventListener('keydown', forward);
  document.addEventListener('keyup', forward);
  // A clicked button keeps no focus that a later key could press again.
  document.addEventListener('click', (e) => {
    const button = e.target.closest && e.target.closest('button');
    if (button && document.activeElement === button) button.blur();
  });
}

function closeTopmost() {
  for (const id of ['ctxmenu', 'dialog', 'settings', 'midi', 'browser']) {
    if (!$(id).hidden) {
      $(id).hidden = true;
      return true;
    }
  }
  return false;
}

setupChrome();
setupBrowser();
setupMidi();
setupKeys();
setupScrollBars([[document.body, 'both'], [$('tones'), 'y'], [$('keyassign'), 'y']]);
drawToneView();
drawRestorePoint();

// Script calls that came before this module ran.
for (const [name, args] of window.__orlPending.splice(0)) runScriptCall(name, args);

// A page loaded without the instrument's push (a reload of its own) asks for it.
setTimeout(() => {
  if (state.params.length === 0) sendApp(Tag.RequestInit);
}, 1500);
