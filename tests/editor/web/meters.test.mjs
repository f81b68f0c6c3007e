import assert from 'node:assert/strict';
import { test } from 'node:test';

// The page's few elements, and its timers, animation frames and microtasks,
// run by the test.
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
let microtasks = [];
globalThis.setTimeout = (fn) => { timers.push(fn); return timers.length; };
globalThis.requestAnimationFrame = (fn) => { frames.push(fn); return frames.length; };
globalThis.queueMicrotask = (fn) => { microtasks.push(fn); };
// The end of the instrument's batch of scripts: what it queued runs.
const endOfBatch = () => {
  assert.equal(timers.length + frames.length, 0, 'meters wait for no timer and no animation frame');
  const due = microtasks;
  microtasks = [];
  for (const t of due) t();
};

const { onControlValue } = await import('../../../editor/web/js/meters.js');

test('a meter is drawn once its batch has run when it moves by a pixel, and a smaller move asks for nothing', () => {
  onControlValue(0, -27); // 33 of 66 dB on a 70-pixel track: 35 pixels
  onControlValue(5, 0.12);
  assert.equal(left.style.transform, undefined, 'not drawn in the middle of its batch');
  assert.equal(microtasks.length, 1, 'one drawing for both');
  endOfBatch();
  assert.equal(left.style.transform, 'scaleX(0.5000)');
  assert.equal(tempo.textContent, '120.0 BPM');

  onControlValue(0, -26.8); // 35.2 pixels: what is shown stays
  onControlValue(5, 0.12000001);
  assert.equal(microtasks.length, 0, 'nothing for what would not show');

  onControlValue(0, -26); // 36 pixels
  assert.equal(microtasks.length, 1);
  endOfBatch();
  assert.equal(left.style.transform, 'scaleX(0.5143)');
  assert.equal(left.classList.contains('clip'), false);

  onControlValue(0, 0.5); // over 0 dB: clipping, drawn in its colour
  endOfBatch();
  assert.equal(left.classList.contains('clip'), true);
  onControlValue(0, -100); // below the scale: empty, no longer clipping
  endOfBatch();
  assert.equal(left.style.transform, 'scaleX(0.0000)');
  assert.equal(left.classList.contains('clip'), false);
});
