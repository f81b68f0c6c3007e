import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { choiceIndex, kEffectTypeCount, knobDef, knobText, visibleKnobs } from '../../../editor/web/js/fx.js';

const kCounts = [0, 4, 2, 7, 8, 8, 8, 6, 7, 4, 8, 8, 6];

test('each type shows its knobs, each with a definition', () => {
  for (let type = 0; type < kCounts.length; ++type) {
    const shown = visibleKnobs(type, new Array(8).fill(0));
    for (const offset of shown) assert.ok(knobDef(type, offset), `type ${type} knob ${offset}`);
    assert.equal(new Set(shown).size, shown.length);
    if (type !== 4) assert.equal(shown.length, kCounts[type], `type ${type}`);
  }
  for (const type of [13, 14, 15, 99]) assert.deepEqual(visibleKnobs(type, []), []);
  assert.deepEqual(visibleKnobs(8, new Array(8).fill(0)), [5, 0, 1, 6, 2, 3, 4]);
});

test('the delay shows the division when synced and the time when free', () => {
  const synced = [0, 0.5, 0.5, 0, 0, 0, 0, 0];
  const free = [1, 0.5, 0.5, 0, 0, 0, 0, 0];
  assert.deepEqual(visibleKnobs(4, synced), [0, 1, 3, 4, 5, 6, 7]);
  assert.deepEqual(visibleKnobs(4, free), [0, 2, 3, 4, 5, 6, 7]);
  assert.deepEqual(visibleKnobs(4, [0.49]), [0, 1, 3, 4, 5, 6, 7]);
  assert.deepEqual(visibleKnobs(4, [0.5]), [0, 2, 3, 4, 5, 6, 7]);
});

test('discrete knobs read their item as the effect does', () => {
  const phaserStages = knobDef(5, 3);
  const cases = [[0.16, '2'], [1 / 6 + 1e-9, '3'], [0.49, '3'], [0.5, '4'], [5 / 6 + 1e-9, '6'], [1, '6']];
  for (const [v, text] of cases) assert.equal(phaserStages.items[choiceIndex(phaserStages, v)], text, `v=${v}`);
  const curve = knobDef(9, 0);
  assert.deepEqual([0.12, 0.13, 0.37, 0.38, 0.87, 0.88].map((v) => choiceIndex(curve, v)), [0, 1, 1, 2, 3, 4]);
  assert.equal(knobText(12, 0, 1), 'Chord');
  assert.equal(knobText(12, 1, 1), '4');
});

test('continuous knob texts', () => {
  const cases = [
    [7, 0, 0, '-36.0 dB'], [7, 0, 0.5, '0.0 dB'], [7, 0, 1, '+12.0 dB'],
    [4, 2, 0, '1.00 ms'], [4, 2, 1, '2.00 s'],
    [8, 0, 0, '-60.0 dB'], [8, 1, 1, '20.0:1'],
    [9, 2, 0.5, '0.0 dB'], [9, 2, 0, '-24.0 dB'],
    [10, 2, 1, '10.00 s'], [11, 0, 0, '-50.0 ct'], [12, 3, 1, '100 %'], [12, 4, 1, '75 %'],
  ];
  for (const [type, offset, v, text] of cases) assert.equal(knobText(type, offset, v), text, `${type}/${offset}/${v}`);
});

// Just below a step of the digits or the unit a knob reads as at the step.
test('a knob just below a step reads as the step does', () => {
  const at = (base, ratio, value) => Math.log(value / base) / Math.log(ratio);
  const cases = [
    [4, 2, at(1, 2000, 9.9999), '10.0 ms'], [4, 2, at(1, 2000, 99.99), '100 ms'],
    [4, 2, at(1, 2000, 999.9999), '1.00 s'], [5, 4, at(200, 20, 999.9999), '1.00 kHz'],
    [5, 0, at(0.05, 200, 0.99999), '1.00 Hz'], [7, 5, at(2000, 6, 9999.9), '10.0 kHz'],
  ];
  for (const [type, offset, v, text] of cases) assert.equal(knobText(type, offset, v), text, `${type}/${offset}/${v}`);
});

// The names the instrument's texts give the knobs too (tests/instrument/data/effect_knob_names.json).
test('every knob has the name of the shared table', () => {
  const table = JSON.parse(readFileSync(new URL('../../instrument/data/effect_knob_names.json', import.meta.url), 'utf8'));
  assert.equal(table.types.length, kCounts.length);
  // The type menu offers these types and none of the reserved ones past them.
  assert.equal(kEffectTypeCount, table.types.length);
  for (const { type, name, knobs } of table.types) {
    assert.equal(knobs.length, 8, name);
    knobs.forEach((knob, offset) => assert.equal(knobDef(type, offset)?.name ?? '', knob, `${name} knob ${offset}`));
  }
});
