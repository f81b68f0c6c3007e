import assert from 'node:assert/strict';
import { test } from 'node:test';

// The page's few elements and its timers, run by the test.
const elements = new Map();
const element = (id, trackWidth) => {
  const classes = new Set();
  const node = {
    style: {}, textContent: '',
    classList: { toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)), contains: (c) => classes.has(c) },
    parentNode: { clientWidth: trackWidth },
  };
  elements.set(id, node);
  return node;
};
const left = element('meter-l', 70);
for (const id of ['meter-r', 'meter-bend', 'meter-mod', 'meter-vol']) element(id, 34);
const tempo = element('tempo', 0);
globalThis.document = { getElementById: (id) => elements.get(id) };
let timers = [];
let frames = [];
globalThis.setTimeout = (fn) => { timers.push(fn); return timers.length; };
globalThis.requestAnimationFrame = (fn) => { frames.push(fn); return frames.length; };
const runDue = () => {
  const due = timers;
  timers = [];
  for (const t of due) t();
  const drawn = frames;
  frames = [];
  for (const f of drawn) f();
};

const { onControlValue } = await import('../../../editor/web/js/meters.js');

test('a meter is drawn when it moves by a pixel, and a smaller move wakes nothing', () => {
  onControlValue(0, -27); // 33 of 66 dB on a 70-pixel track: 35 pixels
  onControlValue(5, 0.12);
  assert.equal(timers.length, 1, 'one timer for both');
  runDue();
  assert.equal(left.style.transform, 'scaleX(0.5000)');
  assert.equal(tempo.textContent, '120.0 BPM');

  onControlValue(0, -26.8); // 35.2 pixels: what is shown stays
  onControlValue(5, 0.12000001);
  assert.equal(timers.length, 0, 'no timer for what would not show');

  onControlValue(0, -26); // 36 pixels
  assert.equal(timers.length, 1);
  runDue();
  assert.equal(left.style.transform, 'scaleX(0.5143)');
  assert.equal(left.classList.contains('clip'), false);

  onControlValue(0, 0.5); // over 0 dB: clipping, drawn in its colour
  runDue();
  assert.equal(left.classList.contains('clip'), true);
  onControlValue(0, -100); // below the scale: empty, no longer clipping
  runDue();
  assert.equal(left.style.transform, 'scaleX(0.0000)');
  assert.equal(left.classList.contains('clip'), false);
});
