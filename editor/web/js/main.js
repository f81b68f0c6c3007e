// The editor page: receives the instrument's script calls, keeps the page's
// picture of the instrument and draws it. DOM updates are batched into one
// animation frame; nothing runs while nothing changes.
import { decodeBase64, encodeBase64 } from './base64.js';
import {
  appMsg, beginEditMsg, decodeJson, decodeParamList, decodeText, decodeValueRecords, encodeSize, endEditMsg,
  keyEventPayload, LearnTarget, Meter, midiLearnMsg, paramValueMsg, presetActionMsg, Tag,
} from './protocol.js';
import {
  controlKind, describeParam, formatValue, isAutomatable, kCcMapBase, kFxSlots, kKeyAssignRows, kLowerTone,
  kMaster, kNumSoundParams, kPatchGroups, kPatchVolume, kToneGroups, kToneLfoSync, kUpperTone,
  normalizedToPlainLinear,
} from './params.js';
import { knobDef, knobText, visibleKnobs } from './fx.js';
import { knobModeFromPrefs } from './knob.js';
import {
  buildTree, collectTags, flatten, matchesFilter, neighbour, parseTags, patchesOf, snapshotProblems,
} from './browser.js';
import { extractSysexFrames } from './midifile.js';
import { Knob, Menu, Toggle, usedKeys } from './controls.js';

const $ = (id) => document.getElementById(id);
const kNumParams = 378;
const kDefaultSize = { width: 1180, height: 760 };
const kExpandedMinHeight = 1000;
const kExpandedHeight = 1080; // both tones without scrolling
const kSizes = [[1180, 760], [1400, 900], [1600, 1040]];

const state = {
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

// ---- sending -------------------------------------------------------------

function send(msg) {
  if (typeof window.IPluginSendMsg === 'function') window.IPluginSendMsg(msg);
}

const sendApp = (tag, payload) => send(appMsg(tag, payload));
const preset = (operation, members) => send(presetActionMsg(operation, members));
const learnOp = (op, members) => send(midiLearnMsg(op, members));

// ---- drawing, batched per animation frame --------------------------------

const dirtyParams = new Set();
const dirtySlots = new Set();
let dirtyMeters = false;
let dirtyLearn = false;
let frameRequested = false;
const meterValues = new Float64Array(6).fill(NaN);
const meterShown = new Array(6).fill('');

function requestFrame() {
  if (frameRequested) return;
  frameRequested = true;
  requestAnimationFrame(drawFrame);
}

function markParam(index) {
  dirtyParams.add(index);
  requestFrame();
}

function drawFrame() {
  frameRequested = false;
  for (const index of dirtyParams) drawParam(index);
  dirtyParams.clear();
  for (const slot of dirtySlots) drawSlot(slot);
  dirtySlots.clear();
  if (dirtyMeters) drawMeters();
  if (dirtyLearn) drawLearn();
}

// Controls by parameter index (the effect knobs are bound per slot).
const controls = new Map();

function bind(control) {
  if (!controls.has(control.index)) controls.set(control.index, []);
  controls.get(control.index).push(control);
  return control;
}

function plainOf(index) {
  const p = state.params[index];
  const plain = state.plain[index];
  if (Number.isFinite(plain)) return plain;
  return p && !p.curved ? normalizedToPlainLinear(p, state.norm[index]) : NaN;
}

// Effect slot of each of its parameters (type, knobs, bypass).
const slotOf = new Map();
kFxSlots.forEach((s, n) => [s.type, s.bypass, ...s.knobs].forEach((i) => slotOf.set(i, n)));

function drawParam(index) {
  const slot = slotOf.get(index);
  if (slot !== undefined) dirtySlots.add(slot);
  const list = controls.get(index);
  const p = state.params[index];
  if (!list || !p || (slot !== undefined && p.base.startsWith('FX') && / P\d$/.test(p.name))) return;
  for (const c of list) {
    if (!c.gesture) c.setValue(state.norm[index]); // the pointer owns it until release
    c.setText(formatValue(p, plainOf(index)));
  }
}

// ---- host gestures -------------------------------------------------------

const controlHost = {
  begin(index) { send(beginEditMsg(index)); },
  perform(index, value) {
    state.norm[index] = value;
    const p = state.params[index];
    // Until the instrument echoes the plain value, show what the page can tell.
    if (p && !p.curved) state.plain[index] = normalizedToPlainLinear(p, value);
    else state.plain[index] = NaN;
    send(paramValueMsg(index, value));
    markParam(index);
  },
  end(index) { send(endEditMsg(index)); },
  refresh: markParam,
  knobMode: () => knobModeFromPrefs(state.prefs),
  learnActive: () => state.learn.active,
  selectLearnTarget,
  openContextMenu,
};

// ---- building the controls -----------------------------------------------

function makeControl(index, label, options = {}) {
  const p = state.params[index];
  if (!p) return null;
  const kind = controlKind(p);
  const opts = { ...options, defaultValue: p.defaultNormalized, bipolar: p.min < 0 && p.max > 0 };
  const c = kind === 'knob' ? new Knob(controlHost, index, label, opts)
    : kind === 'toggle' ? new Toggle(controlHost, index, label, p.items, opts)
      : new Menu(controlHost, index, label, p.items, opts);
  return bind(c);
}

function group(title, children, className = 'group') {
  const box = document.createElement('div');
  box.className = className;
  const head = document.createElement('div');
  head.className = 'group-title';
  head.textContent = title;
  box.append(head, ...children.filter(Boolean).map((c) => c.node ?? c));
  return box;
}

function buildTone(container, base, toneKey) {
  container.replaceChildren(...kToneGroups.map((g) => {
    const items = g.offsets.map((k, n) => makeControl(base + k, g.labels[n]));
    if (g.sync) {
      const [sw, div] = kToneLfoSync[toneKey];
      items.push(makeControl(sw, 'Sync'), makeControl(div, 'Division'));
    }
    return group(g.title, items);
  }));
}

function buildPatchStrip() {
  const labels = { 0: 'Master', 1: 'Tune', 2: 'Dyn Sens', 168: 'Volume', 115: 'Oversampling', 116: 'Voices',
    162: 'FX Lock' };
  $('patch-strip').replaceChildren(...kPatchGroups.map((g) =>
    group(g.title, g.indices.map((i) => makeControl(i, labels[i] ?? state.params[i].base)))));
}

function buildKeyAssign() {
  $('keyassign-rows').replaceChildren(...kKeyAssignRows.map((r) => {
    const tr = document.createElement('tr');
    const th = document.createElement('th');
    th.textContent = r.title;
    const cells = [r.upper, r.lower].map((i) => {
      const td = document.createElement('td');
      const c = makeControl(i, r.title, { mini: true });
      if (c) td.append(c.node);
      return td;
    });
    tr.append(th, ...cells);
    return tr;
  }));
}

// Effect slots: the type menu and bypass are parameters; the eight knobs are
// re-labelled and re-formatted for the slot's type.
const slotViews = [];

function buildRack() {
  slotViews.length = 0;
  $('rack').replaceChildren(...kFxSlots.map((s, n) => {
    const type = makeControl(s.type, `FX ${n + 1}`);
    const bypass = makeControl(s.bypass, 'Bypass');
    bypass.node.title = `Bypass slot ${n + 1}`;
    const knobs = s.knobs.map((index, offset) => {
      const c = new Knob(controlHost, index, `P${offset}`, { defaultValue: 0 });
      c.offset = offset;
      return bind(c);
    });
    const menus = s.knobs.map((index, offset) => {
      const m = new Menu(controlHost, index, `P${offset}`, ['-'], {});
      m.offset = offset;
      return bind(m);
    });
    const head = document.createElement('div');
    head.className = 'slot-head';
    head.append(type.node, bypass.node);
    const body = document.createElement('div');
    body.className = 'slot-knobs';
    const box = group(`Slot ${n + 1}`, [head, body], 'slot');
    slotViews.push({ box, body, knobs, menus, shownType: -1, shown: '' });
    return box;
  }));
  kFxSlots.forEach((_, n) => dirtySlots.add(n));
}

function slotType(n) {
  return Math.round(state.norm[kFxSlots[n].type] * 15);
}

function drawSlot(n) {
  const view = slotViews[n];
  if (!view) return;
  const s = kFxSlots[n];
  const type = slotType(n);
  const values = s.knobs.map((i) => state.norm[i]);
  const offsets = visibleKnobs(type, values);
  view.box.classList.toggle('bypassed', state.norm[s.bypass] >= 0.5);
  view.box.classList.toggle('empty', offsets.length === 0);
  view.box.dataset.type = String(type);
  const key = `${type}:${offsets.join(',')}`;
  if (key !== view.shown) {
    view.shown = key;
    const nodes = offsets.map((offset) => {
      const def = knobDef(type, offset);
      if (def.items) {
        const m = view.menus[offset];
        m.labelNode.textContent = def.name;
        m.node.title = def.name;
        m.setItems(def.items);
        return m.node;
      }
      const k = view.knobs[offset];
      k.labelNode.textContent = def.name;
      k.node.title = def.name;
      return k.node;
    });
    if (nodes.length === 0) {
      const hint = document.createElement('div');
      hint.className = 'slot-empty';
      hint.textContent = type === 0 ? 'Choose an effect' : 'Unused';
      nodes.push(hint);
    }
    view.body.replaceChildren(...nodes);
  }
  for (const offset of offsets) {
    const index = s.knobs[offset];
    const def = knobDef(type, offset);
    const c = def.items ? view.menus[offset] : view.knobs[offset];
    if (!c.gesture) c.setValue(state.norm[index]);
    if (!def.items) c.setText(knobText(type, offset, state.norm[index]));
  }
}

function buildFxGain() {
  $('fx-gain').replaceChildren(group('Output', [makeControl(kMaster, 'Master'), makeControl(kPatchVolume, 'Volume')]));
}

function buildAll() {
  controls.clear();
  if (state.variant === 'fx') {
    buildFxGain();
    $('tone-upper').replaceChildren();
    $('tone-lower').replaceChildren();
    $('patch-strip').replaceChildren();
    $('keyassign-rows').replaceChildren();
  } else {
    $('fx-gain').replaceChildren();
    buildPatchStrip();
    buildTone($('tone-upper'), kUpperTone, 'upper');
    buildTone($('tone-lower'), kLowerTone, 'lower');
    buildKeyAssign();
  }
  buildRack();
  for (let i = 0; i < kNumSoundParams; ++i) markParam(i);
  dirtyLearn = true;
  checkLayout();
}

// Every automatable parameter must have a control (the synth build).
function checkLayout() {
  if (state.variant !== 'synth') return;
  const missing = state.params.filter((p) => p && isAutomatable(p.index) && !controls.has(p.index));
  if (missing.length) console.warn('parameters without a control:', missing.map((p) => p.index));
}

// ---- the instrument's script calls -----------------------------------------

function onParamValue(index, value) {
  if (!(index >= 0 && index < kNumParams)) return;
  state.norm[index] = value;
  if (index >= kCcMapBase) return;
  const p = state.params[index];
  if (p && !p.curved) state.plain[index] = normalizedToPlainLinear(p, value);
  markParam(index);
}

// Meters arrive every 20 ms; they are drawn at most every 40 ms, and only when
// a value changed.
const kMeterIntervalMs = 40;
let meterTimer = 0;

function onControlValue(tag, value) {
  if (tag < 0 || tag > 5 || meterValues[tag] === value) return;
  meterValues[tag] = value;
  if (meterTimer) return;
  meterTimer = setTimeout(() => {
    meterTimer = 0;
    dirtyMeters = true;
    requestFrame();
  }, kMeterIntervalMs);
}

function drawMeters() {
  dirtyMeters = false;
  const widths = [
    (Math.max(-60, Math.min(6, meterValues[Meter.Left])) + 60) / 66,
    (Math.max(-60, Math.min(6, meterValues[Meter.Right])) + 60) / 66,
    meterValues[Meter.PitchBend], meterValues[Meter.ModWheel], meterValues[Meter.Volume],
  ];
  const ids = ['meter-l', 'meter-r', 'meter-bend', 'meter-mod', 'meter-vol'];
  for (let i = 0; i < ids.length; ++i) {
    const w = Number.isFinite(widths[i]) ? `scaleX(${Math.max(0, Math.min(1, widths[i])).toFixed(3)})` : 'scaleX(0)';
    if (meterShown[i] !== w) {
      meterShown[i] = w;
      const bar = $(ids[i]);
      bar.style.transform = w;
      if (i < 2) bar.classList.toggle('clip', meterValues[i] >= 0);
    }
  }
  const tempo = meterValues[Meter.Tempo] * 1000;
  const text = Number.isFinite(tempo) && tempo > 0 ? `${tempo.toFixed(1)} BPM` : '--- BPM';
  if (meterShown[5] !== text) {
    meterShown[5] = text;
    $('tempo').textContent = text;
  }
}

let midiLedTimer = 0;
function onMidi() {
  const led = $('midi-led');
  if (!midiLedTimer) led.classList.add('on');
  clearTimeout(midiLedTimer);
  midiLedTimer = setTimeout(() => {
    midiLedTimer = 0;
    led.classList.remove('on');
  }, 120);
}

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
      if (!bytes) return;
      for (const r of decodeValueRecords(bytes)) {
        if (r.index < 0 || r.index >= kNumSoundParams) continue;
        state.plain[r.index] = r.value;
        markParam(r.index);
      }
      return;
    }
    case Tag.UiStateRestore: return onUiState(decodeJson(base64));
    case Tag.LibrarySnapshot: return onLibrary(decodeJson(base64));
    case Tag.Preferences: return onPrefs(decodeJson(base64));
    case Tag.PresetReply: return onReply(decodeJson(base64));
    case Tag.PortList: return onPorts(decodeJson(base64));
    case Tag.LearnState: return onLearnState(decodeJson(base64));
    case Tag.MidiMapResult: return onMidiMapResult(decodeJson(base64));
    default:
  }
}

function runScriptCall(name, args) {
  switch (name) {
    case 'SPVFD': return onParamValue(args[0], args[1]);
    case 'SCVFD': return onControlValue(args[0], args[1]);
    case 'SAMFD': return onArbitrary(args[0], args[2]);
    case 'SMMFD': return onMidi(args[0], args[1], args[2]);
    case 'SCMFD': return undefined; // the instrument sends no control messages
    default:
  }
}

for (const name of ['SPVFD', 'SCVFD', 'SCMFD', 'SAMFD', 'SMMFD'])
  window[name] = (...args) => runScriptCall(name, args);

// ---- status line and dialog ------------------------------------------------

function setStatus(text, kind = 'info') {
  $('status-text').textContent = text;
  $('status').className = kind;
  $('status-clear').hidden = kind !== 'error';
}

function dialog(text, buttons) {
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

// ---- instance UI state and preferences ------------------------------------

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
  if (state.snapshot) drawFactoryBanner(state.snapshot.factoryPresetsMissing === true);
}

function setPref(key, value) {
  state.prefs = { ...state.prefs, [key]: value };
  sendApp(Tag.Preferences, state.prefs);
}

// ---- tones view and window size ------------------------------------------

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
  if (!on && window.innerHeight >= kExpandedMinHeight) requestSize(window.innerWidth, kDefaultSize.height);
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

// ---- patch browser ---------------------------------------------------------

function onLibrary(snapshot) {
  if (!snapshot || typeof snapshot !== 'object') return;
  state.snapshot = snapshot;
  state.patches = patchesOf(snapshot);
  const problems = snapshotProblems(snapshot);
  if (problems) setStatus(problems, 'error');
  drawFactoryBanner(snapshot.factoryPresetsMissing === true);
  drawBrowser();
}

function drawFactoryBanner(missing) {
  const banner = $('banner');
  if (!missing || state.prefs.factoryPromptDismissed === true) {
    banner.hidden = true;
    return;
  }
  banner.replaceChildren();
  const text = document.createElement('span');
  text.textContent = 'Some factory patches are missing from your library.';
  const install = document.createElement('button');
  install.textContent = 'Install Them';
  install.addEventListener('click', () => {
    banner.hidden = true;
    preset('addMissingFactoryPresets');
    setStatus('Installing factory patches…');
  });
  const later = document.createElement('button');
  later.textContent = 'Not Now';
  later.addEventListener('click', () => { banner.hidden = true; });
  const never = document.createElement('button');
  never.textContent = "Don't Ask Again";
  never.addEventListener('click', () => {
    banner.hidden = true;
    setPref('factoryPromptDismissed', true);
  });
  banner.append(text, install, later, never);
  banner.hidden = false;
}

function visiblePatches() {
  return state.patches.filter((p) => matchesFilter(p, state.browser.query, state.browser.tags));
}

function visiblePaths() {
  return flatten(buildTree(visiblePatches())).map((p) => p.path);
}

let navScopeTimer = 0;
function drawBrowser() {
  const shown = visiblePatches();
  const tree = buildTree(shown);
  const filtering = state.browser.query !== '' || state.browser.tags.length > 0;
  const open = new Set(state.browser.open);
  // The folders of the current patch are open, so it shows.
  const parts = state.currentPath.split('/').slice(0, -1);
  parts.forEach((_, n) => open.add(parts.slice(0, n + 1).join('/')));
  const ul = (node) => {
    const list = document.createElement('ul');
    for (const f of node.folders) {
      const li = document.createElement('li');
      const isOpen = filtering || open.has(f.path);
      li.className = `folder${isOpen ? ' open' : ''}`;
      const head = document.createElement('div');
      head.className = 'folder-name';
      head.textContent = f.name;
      head.dataset.folder = f.path;
      li.append(head);
      if (isOpen) li.append(ul(f));
      list.append(li);
    }
    for (const p of node.patches) {
      const li = document.createElement('li');
      li.className = 'patch';
      li.classList.toggle('current', p.path === state.currentPath);
      li.classList.toggle('selected', p.path === state.browser.selected);
      li.dataset.path = p.path;
      li.textContent = p.name;
      if (p.isFactory) li.classList.add('factory');
      if (p.tags.length) {
        const t = document.createElement('span');
        t.className = 'tags';
        t.textContent = p.tags.join(', ');
        li.append(t);
      }
      list.append(li);
    }
    return list;
  };
  $('tree').replaceChildren(shown.length ? ul(tree) : Object.assign(document.createElement('p'), {
    className: 'note', textContent: state.patches.length ? 'No patch matches the filter.' : 'The library is empty.',
  }));
  const chips = collectTags(state.patches).map((tag) => {
    const b = document.createElement('button');
    b.className = `chip${state.browser.tags.includes(tag) ? ' active' : ''}`;
    b.textContent = tag;
    b.dataset.tag = tag;
    return b;
  });
  $('tag-chips').replaceChildren(...chips);
  drawDetail();
  // Hardware previous/next steps through what the browser shows.
  clearTimeout(navScopeTimer);
  navScopeTimer = setTimeout(() => preset('setNavScope', { paths: filtering ? visiblePaths() : [] }), 300);
}

function selectedPatch() {
  return state.patches.find((p) => p.path === state.browser.selected) ?? null;
}

function drawDetail() {
  const p = selectedPatch();
  $('detail-name').textContent = p ? `${p.name}${p.folder ? `  (${p.folder})` : ''}` : 'No patch selected';
  $('btn-load').disabled = !p;
  $('tone-load').disabled = !p;
  const taggable = p && !p.isBuiltin;
  $('tags-edit').disabled = !taggable;
  $('btn-tags').disabled = !taggable;
  if (document.activeElement !== $('tags-edit')) $('tags-edit').value = p ? p.tags.join(', ') : '';
}

let browserStateTimer = 0;
function saveBrowserState() {
  clearTimeout(browserStateTimer);
  browserStateTimer = setTimeout(() => preset('setBrowserState', { state: state.browser }), 500);
}

function loadPatch(path) {
  if (!path) return;
  preset('loadPatch', { path });
}

function stepPatch(step) {
  const paths = visiblePaths();
  const target = neighbour(paths.length ? paths : state.patches.map((p) => p.path), state.currentPath, step);
  if (target) loadPatch(target);
}

function drawPatchName() {
  const name = state.currentName || 'Init';
  $('patch-name').textContent = name;
  $('patch-name').title = state.currentPath ? `${state.currentPath} — open the patch browser` : 'Open the patch browser';
  for (const li of $('tree').querySelectorAll('li.patch')) li.classList.toggle('current', li.dataset.path === state.currentPath);
}

function setupBrowser() {
  $('filter').addEventListener('input', (e) => {
    state.browser.query = e.target.value;
    drawBrowser();
    saveBrowserState();
  });
  $('tag-chips').addEventListener('click', (e) => {
    const tag = e.target.dataset?.tag;
    if (!tag) return;
    const tags = new Set(state.browser.tags);
    if (tags.has(tag)) tags.delete(tag);
    else tags.add(tag);
    state.browser.tags = [...tags];
    drawBrowser();
    saveBrowserState();
  });
  $('tree').addEventListener('click', (e) => {
    const folder = e.target.closest('.folder-name');
    if (folder) {
      const open = new Set(state.browser.open);
      if (open.has(folder.dataset.folder)) open.delete(folder.dataset.folder);
      else open.add(folder.dataset.folder);
      state.browser.open = [...open];
      drawBrowser();
      saveBrowserState();
      return;
    }
    const li = e.target.closest('li.patch');
    if (!li) return;
    state.browser.selected = li.dataset.path;
    for (const x of $('tree').querySelectorAll('li.patch')) x.classList.toggle('selected', x === li);
    drawDetail();
    saveBrowserState();
  });
  $('tree').addEventListener('dblclick', (e) => {
    const li = e.target.closest('li.patch');
    if (li) loadPatch(li.dataset.path);
  });
  $('tree').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      usedKeys.add(e);
      loadPatch(state.browser.selected);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      usedKeys.add(e);
      const paths = [...$('tree').querySelectorAll('li.patch')].map((li) => li.dataset.path);
      const next = neighbour(paths, state.browser.selected, e.key === 'ArrowDown' ? 1 : -1);
      if (next) {
        state.browser.selected = next;
        drawBrowser();
      }
    }
  });
  $('btn-load').addEventListener('click', () => loadPatch(state.browser.selected));
  $('tone-load').addEventListener('change', (e) => {
    const [source, slot] = e.target.value.split(':');
    e.target.value = '';
    if (source && state.browser.selected) preset('loadTone', { path: state.browser.selected, source, slot });
  });
  $('btn-tags').addEventListener('click', () => {
    const p = selectedPatch();
    if (p) preset('setTags', { path: p.path, tags: parseTags($('tags-edit').value) });
  });
  $('tags-edit').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') $('btn-tags').click();
  });
  $('btn-refresh').addEventListener('click', () => preset('refreshLibrary'));
  $('btn-factory').addEventListener('click', () => preset('addMissingFactoryPresets'));
  $('prev').addEventListener('click', () => (state.learn.active ? selectLearnTarget(LearnTarget.PatchPrev) : stepPatch(-1)));
  $('next').addEventListener('click', () => (state.learn.active ? selectLearnTarget(LearnTarget.PatchNext) : stepPatch(1)));
  for (const [id, target] of [['prev', LearnTarget.PatchPrev], ['next', LearnTarget.PatchNext]]) {
    $(id).addEventListener('contextmenu', (e) => {
      e.preventDefault();
      openContextMenu({ index: target, node: $(id), defaultValue: null }, e.clientX, e.clientY);
    });
  }
  $('btn-save').addEventListener('click', () => preset('savePatch', { defaultName: state.currentName || 'Init' }));
  $('btn-save-as').addEventListener('click', () => preset('savePatch', { defaultName: `${state.currentName || 'Init'} copy` }));
  $('btn-capture').addEventListener('click', () => {
    preset('captureSnapshot');
    state.restorePoint = true;
    drawRestorePoint();
    setStatus('Restore point set: Restore brings this sound back.');
  });
  $('btn-restore').addEventListener('click', () => preset('restoreSnapshot'));
  $('btn-discard').addEventListener('click', () => {
    preset('discardSnapshot');
    state.restorePoint = false;
    drawRestorePoint();
    setStatus('Restore point discarded.');
  });
}

function drawRestorePoint() {
  $('btn-restore').disabled = !state.restorePoint;
  $('btn-discard').disabled = !state.restorePoint;
}

// ---- replies of the instrument --------------------------------------------

function replyText(reply, fallback) {
  return reply.message ? `${fallback}: ${reply.message}` : fallback;
}

function onReply(reply) {
  if (!reply || typeof reply !== 'object') return;
  const op = reply.operation;
  const ok = reply.status === 'ok';
  const cancelled = reply.status === 'cancelled';
  if (op === 'browserState') {
    if (reply.state && typeof reply.state === 'object') {
      const s = reply.state;
      state.browser = {
        query: typeof s.query === 'string' ? s.query : '',
        tags: Array.isArray(s.tags) ? s.tags.filter((t) => typeof t === 'string') : [],
        open: Array.isArray(s.open) ? s.open.filter((t) => typeof t === 'string') : [],
        selected: typeof s.selected === 'string' ? s.selected : '',
      };
      $('filter').value = state.browser.query;
      drawBrowser();
    }
    return;
  }
  if (cancelled && op !== 'dumpMidFileStart') return setStatus('');
  if (!ok) return setStatus(replyText(reply, `${op || 'Request'} failed`), 'error');
  switch (op) {
    case 'loadPatch': {
      const ref = reply.fileRef || {};
      state.currentPath = typeof ref.path === 'string' ? ref.path : '';
      state.currentName = typeof ref.name === 'string' ? ref.name : 'Init';
      // The instrument records these in the UI state too; keep them when the
      // page sends its state.
      state.uiState = { ...state.uiState, patch: reply.fileRef, upperTone: reply.upperTone, lowerTone: reply.lowerTone };
      drawPatchName();
      return setStatus(`Loaded ${state.currentName}`);
    }
    case 'loadTone':
      return setStatus(`Loaded a tone of ${reply.fileRef?.name ?? 'the patch'} into the ${reply.slot === 'lower' ? 'lower' : 'upper'} tone`);
    case 'savePatch': {
      const ref = reply.fileRef || {};
      if (typeof ref.path === 'string') state.currentPath = ref.path;
      if (typeof ref.name === 'string') state.currentName = ref.name;
      drawPatchName();
      return setStatus(`Saved ${state.currentName}`);
    }
    case 'setTags': {
      const p = state.patches.find((x) => x.path === reply.path);
      if (p) p.tags = Array.isArray(reply.tags) ? reply.tags : [];
      drawBrowser();
      return setStatus('Tags saved');
    }
    case 'restoreSnapshot': return setStatus('Restored the sound of the restore point');
    case 'checkFactoryPresets': return drawFactoryBanner(reply.factoryPresetsMissing === true);
    case 'addMissingFactoryPresets':
      return setStatus(replyText(reply, `Installed ${reply.copied ?? 0} factory files`));
    case 'dumpCurrentToMidi': return setStatus(`Sent the current sound to the MKS-80 (${reply.sysexMessages} messages)`);
    case 'mksBulkDumpAvailable':
      return dialog(`The MKS-80 sent a bulk dump (${reply.datMessages} blocks). Save it as a MIDI file?`, [
        ['Save as MIDI File…', () => preset('mksBulkDumpFormatChoice', { choice: 'mid' })],
        ['Discard', () => preset('mksBulkDumpFormatChoice', { choice: 'cancel' })],
      ]);
    case 'mksBulkDumpFormatChoice': return setStatus(`Saved the dump to ${reply.filePath}`);
    case 'loadMksMidForDump': return armDumpFile(reply);
    case 'dumpMidFileStart': {
      $('btn-cancel-dump').hidden = true;
      const n = reply.datMessages ?? 0;
      if (cancelled) return setStatus(`Dump transfer cancelled after ${n} blocks`);
      return setStatus(`Dump sent to the MKS-80 (${n} blocks acknowledged)`);
    }
    case 'exportCurrentAsMid': return setStatus(`Saved ${reply.filePath}`);
    case 'importMksDump':
      return setStatus('Turning a dump into patches is not available; save the dump as a MIDI file instead.', 'error');
    case 'bulkImportComplete': return setStatus(`${reply.patchesWritten} patches written`);
    default:
      if (reply.message) setStatus(reply.message);
  }
}

function armDumpFile(reply) {
  const bytes = decodeBase64(reply.data || '');
  const { frames, bytes: frameBytes } = bytes ? extractSysexFrames(bytes) : { frames: 0, bytes: null };
  if (!frames) return setStatus(`${reply.sourceName || 'The file'} holds no SysEx data`, 'error');
  preset('dumpMidFileStart', { data: encodeBase64(frameBytes) });
  $('btn-cancel-dump').hidden = false;
  return setStatus(`${reply.sourceName}: ${frames} SysEx frames ready. Start the bulk load on the MKS-80 to receive them.`);
}

// ---- MIDI: ports, learn, map -------------------------------------------------

function onPorts(doc) {
  if (!doc || typeof doc !== 'object') return;
  state.ports = doc;
  const fill = (select, names, selected) => {
    const list = Array.isArray(names) ? names : [];
    select.replaceChildren(...['', ...list].map((n) => {
      const o = document.createElement('option');
      o.value = n;
      o.textContent = n === '' ? '(none)' : n;
      return o;
    }));
    select.value = list.includes(selected) ? selected : '';
  };
  fill($('port-in'), doc.inputs, doc.selectedIn);
  fill($('port-out'), doc.outputs, doc.selectedOut);
  if (doc.openFailed && typeof doc.openFailed === 'object')
    setStatus(`Could not open MIDI ${doc.openFailed.direction === 'in' ? 'input' : 'output'} "${doc.openFailed.name}" (in use by another program?)`, 'error');
}

function onLearnState(doc) {
  if (!doc || typeof doc !== 'object') return;
  state.learn = {
    active: doc.active === true,
    selected: Number.isInteger(doc.selectedParamIdx) ? doc.selectedParamIdx : null,
    assignments: doc.assignments && typeof doc.assignments === 'object' ? doc.assignments : {},
  };
  dirtyLearn = true;
  requestFrame();
}

function learnLabel(index) {
  if (index === LearnTarget.PatchPrev) return 'Previous patch';
  if (index === LearnTarget.PatchNext) return 'Next patch';
  const slot = slotOf.get(index);
  const offset = slot === undefined ? -1 : kFxSlots[slot].knobs.indexOf(index);
  const def = offset >= 0 ? knobDef(slotType(slot), offset) : null;
  if (def) return `FX ${slot + 1} ${def.name}`;
  return state.params[index]?.name ?? `#${index}`;
}

function drawLearn() {
  dirtyLearn = false;
  const { active, selected, assignments } = state.learn;
  document.body.classList.toggle('learning', active);
  $('btn-learn').classList.toggle('active', active);
  for (const [index, list] of controls)
    for (const c of list) c.setLearn(assignments[String(index)], active && selected === index);
  for (const [id, target] of [['prev', LearnTarget.PatchPrev], ['next', LearnTarget.PatchNext]]) {
    $(id).classList.toggle('learn-target', active && selected === target);
    const cc = assignments[String(target)];
    $(id).dataset.cc = cc === undefined ? '' : `CC ${cc}`;
  }
  const rows = Object.entries(assignments).sort((a, b) => a[1] - b[1]).map(([index, cc]) => {
    const row = document.createElement('div');
    row.className = 'learn-row';
    row.textContent = `CC ${cc} → ${learnLabel(Number(index))}`;
    const forget = document.createElement('button');
    forget.textContent = 'Forget';
    forget.addEventListener('click', () => learnOp('clearTarget', { paramIdx: Number(index) }));
    row.append(forget);
    return row;
  });
  $('learn-list').replaceChildren(...rows);
  if (active) setStatus(selected === null ? 'MIDI learn: click a control.' : `MIDI learn: move a controller for ${learnLabel(selected)}.`);
}

function selectLearnTarget(index) {
  learnOp('selectTarget', { paramIdx: index });
}

function onMidiMapResult(doc) {
  if (!doc || typeof doc !== 'object' || doc.status === 'cancel') return;
  const what = { save: 'MIDI map saved', load: 'MIDI map loaded', setDefault: 'Default MIDI map saved' }[doc.op] ?? 'MIDI map';
  if (doc.status === 'ok') setStatus(doc.filePath ? `${what}: ${doc.filePath}` : what);
  else setStatus(replyText(doc, `${what} failed`), 'error');
}

// ---- context menu ----------------------------------------------------------

function openContextMenu(control, x, y) {
  const menu = $('ctxmenu');
  const index = control.index;
  const cc = state.learn.assignments[String(index)];
  const items = [[`Learn MIDI CC for ${learnLabel(index)}`, () => {
    if (!state.learn.active) learnOp('setActive', { active: true });
    selectLearnTarget(index);
  }]];
  if (cc !== undefined) items.push([`Forget CC ${cc}`, () => learnOp('clearTarget', { paramIdx: index })]);
  if (control.defaultValue !== null && control.defaultValue !== undefined)
    items.push(['Set to Default', () => control.commit(control.defaultValue)]);
  menu.replaceChildren(...items.map(([label, action]) => {
    const b = document.createElement('button');
    b.textContent = label;
    b.addEventListener('click', () => {
      menu.hidden = true;
      action();
    });
    return b;
  }));
  menu.style.left = `${Math.min(x, window.innerWidth - 240)}px`;
  menu.style.top = `${Math.min(y, window.innerHeight - 30 * items.length - 10)}px`;
  menu.hidden = false;
}

// ---- drawers and the rest of the wiring -------------------------------------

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
  $('btn-learn').addEventListener('click', () => learnOp('setActive', { active: !state.learn.active }));
  $('port-in').addEventListener('change', (e) => sendApp(Tag.PortSelect, { direction: 'in', name: e.target.value }));
  $('port-out').addEventListener('change', (e) => sendApp(Tag.PortSelect, { direction: 'out', name: e.target.value }));
  $('btn-ports-refresh').addEventListener('click', () => sendApp(Tag.PortListRequest));
  $('btn-dump-current').addEventListener('click', () => preset('dumpCurrentToMidi'));
  $('btn-request-dump').addEventListener('click', () => {
    preset('requestMksBulkDump');
    setStatus('Waiting for the MKS-80 to send its memory…');
  });
  $('btn-send-dump').addEventListener('click', () => preset('loadMksMidForDump'));
  $('btn-cancel-dump').addEventListener('click', () => preset('dumpMidFileCancel'));
  $('btn-map-save').addEventListener('click', () => learnOp('save'));
  $('btn-map-load').addEventListener('click', () => learnOp('load'));
  $('btn-map-default').addEventListener('click', () => learnOp('setDefault'));
  $('btn-learn-clear').addEventListener('click', () =>
    dialog('Forget every MIDI learn assignment?', [['Forget All', () => learnOp('clearAll')], ['Keep', null]]));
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
  $('status-clear').addEventListener('click', () => setStatus(''));
  document.addEventListener('pointerdown', (e) => {
    if (!e.target.closest('#ctxmenu')) $('ctxmenu').hidden = true;
  });
  setupGrip();
}

// Keys the page does not use go to the host, so its shortcuts keep working.
function isEditable(target) {
  if (!target || !target.tagName) return false;
  if (target.isContentEditable || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT') return true;
  return target.tagName === 'INPUT' && !/^(range|checkbox|radio|button|submit|reset|color|file|image)$/i.test(target.type);
}

function setupKeys() {
  const forward = (e) => {
    if (usedKeys.has(e) || isEditable(e.target)) return;
    if (e.type === 'keydown' && e.key === 'Escape' && closeTopmost()) return;
    sendApp(Tag.KeyEvent, keyEventPayload(e));
  };
  document.addEventListener('keydown', forward);
  document.addEventListener('keyup', forward);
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
setupKeys();
drawToneView();
drawRestorePoint();

// Script calls that came before this module ran.
for (const [name, args] of window.__orlPending.splice(0)) runScriptCall(name, args);

// A page loaded without the instrument's push (a reload of its own) asks for it.
setTimeout(() => {
  if (state.params.length === 0) sendApp(Tag.RequestInit);
}, 1500);
