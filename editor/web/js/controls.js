// Parameter controls: knobs, toggles and menus. Each control shows one
// parameter and reports edits through the host callbacks as one gesture
// (begin, perform..., end) so the host records one undo step per edit.
import { openPageList } from './droplist.js';
import { angleValue, clamp01, dragValue, KnobMode, Pickup, stepValue } from './knob.js';
import { isSideways, wheelTurn } from './scroll.js';

const SVG = 'http://www.w3.org/2000/svg';
const kArc = 'M 7.27 32.73 A 18 18 0 1 1 32.73 32.73'; // 270 degrees around (20, 20)

// Keys a focused control uses; every other key goes to the host.
export const usedKeys = new WeakSet();

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function svg(tag, attrs) {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
}

// The parts shared by all kinds: label, value text, learn badge, context menu.
class Control {
  constructor(host, index, kind, label, { mini = false } = {}) {
    this.host = host;
    this.index = index;
    this.value = 0;
    this.node = el('div', `ctl ${kind}${mini ? ' mini' : ''}`);
    this.node.dataset.idx = String(index);
    this.labelNode = el('div', 'label', label);
    this.valueNode = el('div', 'value', '');
    this.ccNode = el('span', 'cc', '');
    this.node.title = label;
    this.node.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      host.openContextMenu(this, e.clientX, e.clientY);
    });
  }

  // A press while MIDI learn is on picks this control as the learn target.
  learnClick(e) {
    if (!this.host.learnActive()) return false;
    e.preventDefault();
    this.host.selectLearnTarget(this.index);
    return true;
  }

  setText(text) {
    if (this.valueNode.textContent === text) return;
    this.valueNode.textContent = text;
    this.node.setAttribute('aria-valuetext', text);
  }

  setLearn(cc, selected) {
    const text = cc === undefined || cc === null ? '' : `CC ${cc}`;
    if (this.ccNode.textContent !== text) this.ccNode.textContent = text;
    this.node.classList.toggle('learn-target', !!selected);
  }

  // One complete edit to a value: a click, a key press, a menu choice.
  commit(value) {
    this.host.begin(this.index);
    this.host.perform(this.index, value);
    this.host.end(this.index);
  }
}

export class Knob extends Control {
  constructor(host, index, label, options = {}) {
    super(host, index, 'knob', label, options);
    this.defaultValue = options.defaultValue ?? 0;
    this.bipolar = !!options.bipolar;
    const face = svg('svg', { viewBox: '0 0 40 40', class: 'face' });
    face.append(svg('path', { d: kArc, class: 'track' }));
    this.fill = svg('path', { d: kArc, class: 'fill', pathLength: '100', 'stroke-dasharray': '0 100' });
    this.pointer = svg('line', { x1: '20', y1: '20', x2: '20', y2: '6', class: 'pointer' });
    face.append(this.fill, this.pointer);
    this.face = face;
    this.node.tabIndex = 0;
    this.node.setAttribute('role', 'slider');
    this.node.setAttribute('aria-label', label);
    this.node.append(face, this.labelNode, this.valueNode, this.ccNode);
    this.gesture = null;
    this.wheelTimer = 0;
    face.addEventListener('pointerdown', (e) => this.onDown(e));
    face.addEventListener('pointermove', (e) => this.onMove(e));
    face.addEventListener('pointerup', (e) => this.onUp(e));
    face.addEventListener('pointercancel', (e) => this.onUp(e));
    face.addEventListener('dblclick', (e) => {
      e.preventDefault();
      this.commit(this.defaultValue);
    });
    this.node.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
    this.node.addEventListener('keydown', (e) => this.onKey(e));
  }

  setValue(v) {
    this.value = v;
    const from = this.bipolar ? 50 : 0;
    const to = clamp01(v) * 100;
    const start = Math.min(from, to);
    const length = Math.abs(to - from);
    this.fill.setAttribute('stroke-dasharray', `0 ${start.toFixed(2)} ${length.toFixed(2)} 100`);
    this.pointer.setAttribute('transform', `rotate(${(-135 + 270 * clamp01(v)).toFixed(1)} 20 20)`);
  }

  pointerAngleValue(e) {
    const r = this.face.getBoundingClientRect();
    return angleValue(e.clientX - (r.left + r.width / 2), e.clientY - (r.top + r.height / 2));
  }

  onDown(e) {
    if (e.button !== 0 || this.learnClick(e)) return;
    e.preventDefault();
    this.node.focus({ preventScroll: true });
    try {
      this.face.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that is already gone: the drag still ends on its pointerup.
    }
    const mode = this.host.knobMode();
    this.gesture = { mode, lastY: e.clientY, value: this.value, pickup: null };
    this.host.begin(this.index);
    this.node.classList.add('dragging');
    if (mode === KnobMode.Jump) this.moveTo(this.pointerAngleValue(e));
    else if (mode === KnobMode.Pickup) {
      this.gesture.pickup = new Pickup(this.value);
      this.gesture.pickup.feed(this.pointerAngleValue(e) ?? this.value);
    }
  }

  onMove(e) {
    const g = this.gesture;
    if (!g) return;
    if (g.mode === KnobMode.Default) {
      // Incremental, so pressing or releasing shift mid-drag does not jump.
      const v = dragValue(g.value, e.clientY - g.lastY, e.shiftKey);
      g.lastY = e.clientY;
      this.moveTo(v);
    } else {
      const target = this.pointerAngleValue(e);
      if (target === null) return;
      this.moveTo(g.mode === KnobMode.Jump ? target : g.pickup.feed(target));
    }
  }

  moveTo(v) {
    if (v === null || v === undefined || !this.gesture) return;
    this.gesture.value = v;
    if (v === this.value) return;
    this.setValue(v);
    this.host.perform(this.index, v);
  }

  onUp() {
    if (!this.gesture) return;
    this.gesture = null;
    this.node.classList.remove('dragging');
    this.host.end(this.index);
    this.host.refresh(this.index); // the host may have moved it meanwhile
  }

  onWheel(e) {
    // The page scrolls on: a knob that slid under a still pointer during a
    // turn that scrolled does not take it, nor any knob the sideways wheel.
    if (this.gesture || isSideways(e) || !wheelTurn.knobMayTake(e.screenX, e.screenY, e.timeStamp)) return;
    e.preventDefault();
    // A run of wheel notches is one gesture, ended once the wheel rests.
    if (!this.wheelTimer) this.host.begin(this.index);
    clearTimeout(this.wheelTimer);
    const v = stepValue(this.value, e.deltaY < 0 ? 1 : -1, { fine: e.shiftKey });
    if (v !== this.value) {
      this.setValue(v);
      this.host.perform(this.index, v);
    }
    this.wheelTimer = setTimeout(() => {
      this.wheelTimer = 0;
      this.host.end(this.index);
    }, 400);
  }

  onKey(e) {
    const steps = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 10, PageDown: -10 };
    let v = null;
    if (e.key in steps) v = stepValue(this.value, steps[e.key], { fine: e.shiftKey });
    else if (e.key === 'Home') v = 0;
    else if (e.key === 'End') v = 1;
    else if (e.key === 'Delete' || e.key === 'Backspace') v = this.defaultValue;
    if (v === null) return;
    usedKeys.add(e);
    e.preventDefault();
    if (v !== this.value) {
      this.setValue(v);
      this.commit(v);
    }
  }
}

// Two items; a click switches to the other one.
export class Toggle extends Control {
  constructor(host, index, label, items, options = {}) {
    super(host, index, 'toggle', label, options);
    this.defaultValue = options.defaultValue ?? 0;
    this.button = el('button', 'switch');
    this.button.type = 'button';
    this.parts = items.map((t) => el('span', 'seg', t));
    this.button.append(...this.parts);
    this.node.append(this.labelNode, this.button, this.ccNode);
    this.button.addEventListener('mousedown', (e) => this.learnClick(e));
    this.button.addEventListener('click', (e) => {
      if (this.host.learnActive()) return;
      e.preventDefault();
      this.commit(this.value >= 0.5 ? 0 : 1);
    });
    this.button.addEventListener('dblclick', (e) => e.preventDefault());
  }

  setValue(v) {
    this.value = v;
    const on = v >= 0.5 ? 1 : 0;
    this.parts.forEach((p, i) => p.classList.toggle('active', i === on));
    this.node.classList.toggle('on', on === 1);
  }
}

// A menu of items; item i of n is the normalized value i / (n - 1).
export class Menu extends Control {
  // options.offered(i): whether the user may pick item i (all when absent);
  // an item not offered still shows while it is the value (the host set it).
  constructor(host, index, label, items, options = {}) {
    super(host, index, 'menu', label, options);
    this.defaultValue = options.defaultValue ?? 0;
    this.offered = options.offered ?? (() => true);
    this.count = items.length;
    this.select = el('select');
    this.setItems(items);
    this.node.append(this.labelNode, this.select, this.ccNode);
    // mousedown, so that a learn click does not open the menu.
    this.select.addEventListener('mousedown', (e) => this.learnClick(e));
    this.select.addEventListener('change', () => this.commit(this.select.selectedIndex / Math.max(this.count - 1, 1)));
  }

  setItems(items) {
    this.count = items.length;
    this.select.replaceChildren(...items.map((t, i) => {
      const o = el('option', '', t);
      o.value = String(i);
      if (!this.offered(i)) {
        o.disabled = true;
        o.hidden = true;
      }
      return o;
    }));
    this.setValue(this.value);
  }

  setValue(v) {
    this.value = v;
    const i = Math.round(clamp01(v) * Math.max(this.count - 1, 0));
    if (this.select.selectedIndex !== i) this.select.selectedIndex = i;
  }

  // A click opens the items in a list drawn by the page, inside the window
  // (keys still step through them on the menu itself).
  listInPage() {
    this.select.addEventListener('mousedown', (e) => {
      if (e.defaultPrevented || e.button !== 0) return; // a learn click took it
      e.preventDefault();
      this.select.focus();
      openPageList(this.select, (i) => {
        if (i === this.select.selectedIndex) return;
        this.select.selectedIndex = i;
        this.commit(i / Math.max(this.count - 1, 1));
      });
    });
  }
}
