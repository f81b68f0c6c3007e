// The parameter controls of the page: built from the instrument's parameter
// list by the page's groups, and redrawn from the values the instrument sends.
import { $, kNumParams, schedule, send, state } from './app.js';
import { Knob, Menu, Toggle } from './controls.js';
import { kEffectTypeCount, knobDef, knobText, visibleKnobs } from './fx.js';
import { knobModeFromPrefs } from './knob.js';
import { openContextMenu, selectLearnTarget } from './midi.js';
import { beginEditMsg, endEditMsg, LearnTarget, paramValueMsg } from './protocol.js';
import {
  controlKind, formatValue, isAutomatable, itemIndex, kCcMapBase, kFxSlots, kKeyAssignRows, kLowerTone, kMaster,
  kNumSoundParams, kPatchGroups, kPatchVolume, kToneGroups, kToneLfoSync, kUpperTone, normalizedToPlainLinear,
} from './params.js';

// Controls by parameter index (the effect knobs are bound per slot).
const controls = new Map();
const dirtyParams = new Set();
const dirtySlots = new Set();

export function markParam(index) {
  dirtyParams.add(index);
  schedule(drawDirty);
}

function drawDirty() {
  for (const index of dirtyParams) drawParam(index);
  dirtyParams.clear();
  for (const slot of dirtySlots) drawSlot(slot);
  dirtySlots.clear();
}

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
  refresh: (index) => markParam(index),
  knobMode: () => knobModeFromPrefs(state.prefs),
  learnActive: () => state.learn.active,
  selectLearnTarget: (index) => selectLearnTarget(index),
  openContextMenu: (control, x, y) => openContextMenu(control, x, y),
};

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
const kNarrowMenuItem = 5; // characters that a quarter of a slot shows whole

function buildRack() {
  slotViews.length = 0;
  $('rack').replaceChildren(...kFxSlots.map((s, n) => {
    const type = makeControl(s.type, `FX ${n + 1}`, { offered: (item) => item < kEffectTypeCount });
    if (state.variant === 'synth') type.listInPage(); // sixteen types: the longest list of the page
    const bypass = makeControl(s.bypass, 'Bypass');
    bypass.node.title = `Bypass slot ${n + 1}`;
    // The lit half is what is heard: "On" while the effect runs, "Off" while it is bypassed.
    bypass.parts[0].textContent = 'On';
    bypass.parts[1].textContent = 'Off';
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
  schedule(drawDirty);
}

function slotType(n) {
  const type = kFxSlots[n].type;
  return state.params[type] ? itemIndex(state.params[type], state.norm[type]) : 0;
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
        // A menu with long items ("Auto Release", "Hard Clip") takes two columns in the effects build.
        m.node.classList.toggle('wide', def.items.some((item) => item.length > kNarrowMenuItem));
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

export function buildAll() {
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
  checkLayout();
}

// Every automatable parameter must have a control (the synth build).
function checkLayout() {
  if (state.variant !== 'synth') return;
  const missing = state.params.filter((p) => p && isAutomatable(p.index) && !controls.has(p.index));
  if (missing.length) console.warn('parameters without a control:', missing.map((p) => p.index));
}

// Normalized values from SPVFD.
export function onParamValue(index, value) {
  if (!(index >= 0 && index < kNumParams)) return;
  state.norm[index] = value;
  if (index >= kCcMapBase) return;
  const p = state.params[index];
  if (p && !p.curved) state.plain[index] = normalizedToPlainLinear(p, value);
  markParam(index);
}

// Plain values from the value records (tag 207).
export function onPlainValues(records) {
  for (const r of records) {
    if (r.index < 0 || r.index >= kNumSoundParams) continue;
    state.plain[r.index] = r.value;
    markParam(r.index);
  }
}

// The name of a control or learn target as the user knows it.
export function controlName(index) {
  if (index === LearnTarget.PatchPrev) return 'Previous patch';
  if (index === LearnTarget.PatchNext) return 'Next patch';
  const slot = slotOf.get(index);
  const offset = slot === undefined ? -1 : kFxSlots[slot].knobs.indexOf(index);
  const def = offset >= 0 ? knobDef(slotType(slot), offset) : null;
  if (def) return `FX ${slot + 1} ${def.name}`;
  return state.params[index]?.name ?? `#${index}`;
}

// The learn marks: the controller each control answers to, and the target.
export function setLearnMarks(assignments, active, selected) {
  for (const [index, list] of controls)
    for (const c of list) c.setLearn(assignments[String(index)], active && selected === index);
}
