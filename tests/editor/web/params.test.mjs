import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { kNumParams } from '../../../editor/web/js/app.js';
import {
  controlKind, describeParam, formatValue, isAutomatable, itemIndex, itemNormalized, kCcMapBase, kFxSlots,
  kKeyAssignRows, kLowerTone, kMaster, kNumSoundParams, kPatchVolume, kReservedSlots, kToneLfoSync, kToneSize,
  kUpperTone, laidOutIndices, noteName,
} from '../../../editor/web/js/params.js';

// The list as the instrument sends it; the instrument's tests hold it equal to
// what the instrument sends.
const list = JSON.parse(readFileSync(new URL('../../instrument/data/page_param_list.json', import.meta.url), 'utf8')).params;
const params = list.map(describeParam);

test('every automatable parameter has exactly one place in the layout', () => {
  const shown = laidOutIndices();
  const automatable = params.filter((p) => isAutomatable(p.index)).map((p) => p.index);
  assert.equal(automatable.length, 187);
  assert.deepEqual([...shown].sort((a, b) => a - b), automatable);
});

test('the indices the page addresses controls by name the parameters the instrument lists', () => {
  const name = (i) => list[i].name;
  assert.equal(list.length, kNumParams);
  assert.equal(kNumSoundParams, kCcMapBase);
  assert.ok(name(kCcMapBase).startsWith('CC Map: ') && !name(kCcMapBase - 1).startsWith('CC Map: '));
  assert.equal(name(kMaster), 'Master');
  assert.equal(name(kPatchVolume), 'Patch Volume');
  assert.deepEqual([name(kUpperTone), name(kLowerTone)], ['Upper Reserved', 'Lower Reserved']);
  assert.deepEqual(kReservedSlots, [kUpperTone, kLowerTone]);
  // The two tone blocks: the same parameters in the same order, and nothing else.
  for (let k = 0; k < kToneSize; ++k) {
    assert.match(name(kUpperTone + k), /^Upper /);
    assert.equal(name(kLowerTone + k), name(kUpperTone + k).replace(/^Upper /, 'Lower '));
  }
  assert.doesNotMatch(name(kUpperTone - 1), /^Upper /);
  assert.doesNotMatch(name(kLowerTone + kToneSize), /^Lower /);
  assert.deepEqual(kToneLfoSync.upper.map(name), ['Upper LFO Sync', 'Upper LFO Sync Div']);
  assert.deepEqual(kToneLfoSync.lower.map(name), ['Lower LFO Sync', 'Lower LFO Sync Div']);
  for (const r of kKeyAssignRows) assert.equal(name(r.lower), `Lower ${name(r.upper)}`, r.title);
  kFxSlots.forEach((s, n) => {
    assert.equal(name(s.type), `FX ${n + 1} Type`);
    assert.deepEqual(s.knobs.map(name), s.knobs.map((_, k) => `FX ${n + 1} P${k}`));
    assert.equal(name(s.bypass), `FX ${n + 1} Bypass`);
  });
});

test('every menu has the item texts of its parameter', () => {
  for (const p of params.filter((x) => x.type === 'enum')) {
    assert.equal(p.items.length, p.max - p.min + 1, p.name);
    assert.ok(p.items.every((t) => !/^\d+$/.test(t)) || p.name === 'Polyphony', `${p.name}: ${p.items}`);
  }
  assert.deepEqual(params[3].items, ['Whole', 'Split-2', 'Split-1', 'Dual']);
  assert.equal(params[17 + 7].items[6], 'HI');
  assert.equal(params[182].items[8], '1/4');
  assert.equal(params[126].items[12], 'Arpeggiator');
});

// A small list unlike the instrument's: what the page shows follows the list,
// whatever the parameters are called.
test('menus, units, steps and defaults come from the list', () => {
  const entry = (fields) => ({ id: 0, min: 0, max: 1, default: 0, display_type: 0, rate: 'control', ...fields });
  const [mode, length, cutoff, plain, bare, short] = [
    entry({ name: 'Key Mode', type: 'enum', max: 2, default: 1, items: ['Ab', 'Cd', 'Ef'], default_normalized: 0.5 }),
    entry({ name: 'Length', type: 'float', max: 10, unit: 'furlong', step: 0.25, default_normalized: 0.3, linear_shape: true }),
    entry({ name: 'Upper VCF Cutoff', type: 'float', min: 5, max: 30000, default: 4000, unit: 'Hz', step: 0.01,
      default_normalized: 0.72, linear_shape: false }),
    entry({ name: 'Balance', type: 'float', default: 0.5, unit: '', step: 0.001, default_normalized: 0.5, linear_shape: true }),
    entry({ name: 'Voices', type: 'enum', min: 1, max: 3 }),
    entry({ name: 'Hold', type: 'enum', max: 2, items: ['MIDI', 'On'] }),
  ].map(describeParam);

  assert.deepEqual(mode.items, ['Ab', 'Cd', 'Ef']);
  assert.equal(controlKind(mode), 'menu');
  assert.equal(formatValue(mode, 2), 'Ef');
  assert.equal(mode.defaultNormalized, 0.5);

  assert.equal(length.unit, 'furlong');
  assert.equal(length.step, 0.25);
  assert.equal(formatValue(length, 2.5), '2.50 furlong');
  assert.equal(length.defaultNormalized, 0.3); // the list's, not the straight rule's 0
  assert.equal(length.curved, false);

  assert.equal(cutoff.curved, true);
  assert.equal(cutoff.defaultNormalized, 0.72);
  assert.equal(formatValue(cutoff, 4000), '4.00 kHz');
  assert.equal(formatValue(plain, 0.5), '50');

  // A choice without texts, or with too few, shows its numbers.
  assert.deepEqual(bare.items, ['1', '2', '3']);
  assert.deepEqual(short.items, ['0', '1', '2']);
  // An older list without the normalized default: the straight rule.
  assert.equal(describeParam(entry({ name: 'Old', type: 'float', max: 4, default: 1 })).defaultNormalized, 0.25);
});

// The instrument gives the host these texts too (tests/instrument/data/value_texts.json).
test('value texts are those of the shared table', () => {
  const table = JSON.parse(readFileSync(new URL('../../instrument/data/value_texts.json', import.meta.url), 'utf8'));
  const byName = (n) => params.find((p) => p.name === n);
  assert.ok(table.cases.length > 0);
  for (const { name, plain, text } of table.cases) assert.equal(formatValue(byName(name), plain), text, `${name} ${plain}`);
  // Only the page meets these: a choice past its last item, and no value yet.
  assert.equal(formatValue(byName('Key Mode'), 7), 'Dual');
  assert.equal(formatValue(byName('Tune'), NaN), '');
});

// A value reaches the page as the plain value the instrument sends and as the
// page's own reading of a normalized value, which may differ in the last bits:
// both read with the same digits and unit ("10.0 ms", never "10.00 ms" for one
// of them), whatever step of the digits they sit at.
test('a value reads with the same digits and unit whichever way it came', () => {
  const form = (text) => {
    const [, decimals, unit] = /^[-+]?\d+(?:\.(\d+))?\s*(.*)$/.exec(text);
    return `${decimals?.length ?? 0} decimals, unit '${unit}'`;
  };
  const steps = [0.001, 0.01, 0.1, 1, 10, 100, 1000, 10000];
  for (const p of params.filter((x) => !x.items && x.unit !== 'note')) {
    for (const step of steps.filter((v) => v > p.min && v < p.max)) {
      for (const plain of [step, step * (1 - 1e-12), step * (1 + 1e-12)])
        assert.equal(form(formatValue(p, plain)), form(formatValue(p, step)), `${p.name} ${plain}`);
    }
  }
});

test('control kinds and item positions', () => {
  assert.equal(controlKind(params[3]), 'menu');
  assert.equal(controlKind(params[169]), 'toggle');
  assert.equal(controlKind(params[29]), 'knob');
  const assign = params[7];
  assert.equal(itemNormalized(assign, 3), 0.75);
  assert.equal(itemIndex(assign, 0.75), 3);
  assert.equal(itemIndex(assign, 0.62), 2);
  assert.equal(itemIndex(params[186], 8 / 21), 8);
  assert.equal(noteName(0), 'C-1');
  assert.equal(noteName(108), 'C8');
});
