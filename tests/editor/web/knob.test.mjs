import assert from 'node:assert/strict';
import { test } from 'node:test';
import { angleValue, dragValue, knobModeFromPrefs, Pickup, stepValue } from '../../../editor/web/js/knob.js';

test('knob mode from the preferences', () => {
  const cases = [[{ knobMode: 'jump' }, 'jump'], [{ knobMode: 'pickup' }, 'pickup'], [{ knobMode: 'Jump' }, 'default'],
    [{}, 'default'], [null, 'default'], [{ knobMode: 1 }, 'default']];
  for (const [prefs, mode] of cases) assert.equal(knobModeFromPrefs(prefs), mode, JSON.stringify(prefs));
});

test('relative drag: 200 pixels for the range, ten times finer with shift, clamped', () => {
  assert.equal(dragValue(0.5, -100, false), 1);
  assert.equal(dragValue(0.5, 100, false), 0);
  assert.equal(dragValue(0.5, -20, false), 0.6);
  assert.ok(Math.abs(dragValue(0.5, -20, true) - 0.51) < 1e-12);
  assert.equal(dragValue(0.9, -400, false), 1);
});

test('pointer angle: the sweep runs from lower left over the top to lower right', () => {
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  assert.ok(near(angleValue(-1, 1), 0));
  assert.ok(near(angleValue(-1, 0), 1 / 6));
  assert.ok(near(angleValue(0, -1), 0.5));
  assert.ok(near(angleValue(1, 1), 1));
  assert.equal(angleValue(0.01, 1), 1);  // the gap at the bottom: right side is the end
  assert.equal(angleValue(-0.01, 1), 0);
  assert.equal(angleValue(0, 0), null);
});

test('pick-up takes over only once the pointer reaches the value', () => {
  const p = new Pickup(0.5);
  assert.equal(p.feed(0.2), null);
  assert.equal(p.feed(0.4), null);
  assert.equal(p.feed(0.6), 0.6); // passed 0.5 between two moves
  assert.equal(p.feed(0.3), 0.3);
  const close = new Pickup(0.5);
  assert.equal(close.feed(0.505), 0.505);
  const above = new Pickup(0.2);
  assert.equal(above.feed(0.9), null);
  assert.equal(above.feed(0.1), 0.1);
});

test('steps: a hundredth, a thousandth when fine, one item for menus', () => {
  assert.equal(stepValue(0.5, 1), 0.51);
  assert.equal(stepValue(1, 1), 1);
  assert.ok(Math.abs(stepValue(0.5, -1, { fine: true }) - 0.499) < 1e-12);
  assert.equal(stepValue(0.75, 1, { count: 5 }), 1);
  assert.equal(stepValue(1, 1, { count: 5 }), 1);
  assert.equal(stepValue(0.26, -1, { count: 5 }), 0);
});
