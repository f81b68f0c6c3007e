import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  dragPosition, isSideways, kWheelRestMs, thumbGeometry, WheelTurn,
} from '../../../editor/web/js/scroll.js';

test('a thumb is as long as the part shown and stands where the area is scrolled to', () => {
  // [visible, total, position, track] → [length, offset] or null (no bar)
  const cases = [
    [[300, 300, 0, 300], null], // all shown
    [[300, 300.4, 0, 300], null], // a fraction of a pixel is no overflow
    [[300, 600, 0, 300], [150, 0]],
    [[300, 600, 300, 300], [150, 150]], // at the end
    [[300, 600, 150, 300], [150, 75]],
    [[300, 600, 900, 300], [150, 150]], // past the end: clamped
    [[300, 600, -20, 300], [150, 0]],
    [[100, 100000, 0, 100], [24, 0]], // never shorter than a grip
    [[300, 600, 0, 0], null], // no room for a track
  ];
  for (const [[visible, total, position, track], expected] of cases) {
    const g = thumbGeometry(visible, total, position, track);
    const label = `${visible} of ${total} at ${position}, track ${track}`;
    if (expected === null) assert.equal(g, null, label);
    else {
      assert.ok(Math.abs(g.length - expected[0]) < 1e-9, `${label}: length ${g.length}`);
      assert.ok(Math.abs(g.offset - expected[1]) < 1e-9, `${label}: offset ${g.offset}`);
    }
  }
});

test('dragging the thumb along its whole track scrolls the area from end to end, and no further', () => {
  // 300 of 600 on a 300-pixel track: the thumb is 150 long and travels 150.
  assert.equal(dragPosition(0, 150, 300, 600, 300), 300);
  assert.equal(dragPosition(0, 75, 300, 600, 300), 150);
  assert.equal(dragPosition(100, 1000, 300, 600, 300), 300);
  assert.equal(dragPosition(100, -1000, 300, 600, 300), 0);
  // The drag and the thumb agree: where the drag leaves the area, the thumb
  // stands where the pointer took it.
  const to = dragPosition(0, 40, 250, 1000, 400);
  assert.ok(Math.abs(thumbGeometry(250, 1000, to, 400).offset - 40) < 1e-9);
  assert.equal(dragPosition(42, 10, 300, 300, 300), 42, 'nothing to scroll');
});

test('a turn that scrolled goes on scrolling while the pointer stays; a knob takes it once the pointer moves or the wheel rests', () => {
  const turn = new WheelTurn();
  assert.ok(turn.knobMayTake(10, 10, 0), 'no turn yet: the knob under the pointer takes it');
  turn.passed(10, 10, 0, false); // the page scrolled
  const cases = [
    // [x, y, ms after the notch that scrolled, may a knob take it]
    [10, 10, 100, false], // a knob slid under the still pointer
    [10, 10, kWheelRestMs - 1, false],
    [10, 10, kWheelRestMs, true], // the wheel rested
    [11, 10, 100, true], // the pointer came to the knob
    [10, 12, 100, true],
  ];
  for (const [x, y, ms, may] of cases) assert.equal(turn.knobMayTake(x, y, ms), may, `at ${x},${y} after ${ms} ms`);
  // Notch after notch, each within the rest of the last, is one turn.
  for (let ms = 100; ms <= 2000; ms += 100) {
    assert.equal(turn.knobMayTake(10, 10, ms), false, `${ms} ms`);
    turn.passed(10, 10, ms, false);
  }
  // A notch a knob took is no turn of the page.
  turn.passed(10, 10, 2100, true);
  assert.ok(turn.knobMayTake(10, 10, 2150));
});

test('a knob leaves the sideways wheel to the page, and keeps the wheel with Shift held for fine steps', () => {
  const cases = [
    [{ deltaX: 0, deltaY: 53, shiftKey: false }, false],
    [{ deltaX: 53, deltaY: 0, shiftKey: false }, true],
    [{ deltaX: -53, deltaY: 0, shiftKey: false }, true],
    [{ deltaX: 20, deltaY: 40, shiftKey: false }, false], // mostly up or down: the knob's
    [{ deltaX: 53, deltaY: 0, shiftKey: true }, false], // Shift and the wheel: a fine step
  ];
  for (const [e, sideways] of cases) assert.equal(isSideways(e), sideways, JSON.stringify(e));
});
