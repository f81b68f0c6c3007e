import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import {
  controlKind, describeParam, formatValue, isAutomatable, itemIndex, itemNormalized, laidOutIndices, noteName,
} from '../../../editor/web/js/params.js';

const read = (name) => JSON.parse(readFileSync(new URL(`./data/${name}`, import.meta.url), 'utf8'));
const params = read('params.json').params.map(describeParam);
const defaults = read('default_normalized.json');

test('every automatable parameter has exactly one place in the layout', () => {
  const shown = laidOutIndices();
  const automatable = params.filter((p) => isAutomatable(p.index)).map((p) => p.index);
  assert.equal(automatable.length, 187);
  assert.deepEqual([...shown].sort((a, b) => a - b), automatable);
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

test('double-click defaults match the instrument for every sound parameter', () => {
  for (const p of params.filter((x) => x.index < 189))
    assert.ok(Math.abs(p.defaultNormalized - defaults[p.index]) < 1e-9, `${p.index} ${p.name}: ${p.defaultNormalized} vs ${defaults[p.index]}`);
});

test('value texts', () => {
  const byName = (n) => params.find((p) => p.name === n);
  const cases = [
    ['Master', -12, '-12.0 dB'],
    ['Tune', 3.14, '+3.1 ct'],
    ['Tune', -0.04, '0.0 ct'],
    ['Split Point', 60, 'C4'],
    ['Split Point', 21, 'A0'],
    ['Upper VCF Cutoff', 4000, '4.00 kHz'],
    ['Upper VCF Cutoff', 440, '440 Hz'],
    ['LFO2 Rate', 0.016, '0.016 Hz'],
    ['Upper ENV1 Attack', 10, '10.0 ms'],
    ['Upper ENV2 Decay', 20000, '20.0 s'],
    ['Portamento', 0, '0 ms'],
    ['Upper Pulse Width', 50, '50.0 %'],
    ['Upper VCF Env Amount', 2.5, '2.50 oct'],
    ['Bend Range', 2, '2.00 st'],
    ['Balance', 0.5, '50'],
    ['Key Mode', 2, 'Split-1'],
    ['Key Mode', 7, 'Dual'],
    ['Upper ENV1 Dynamics', 0, 'On'],
  ];
  for (const [name, plain, text] of cases) assert.equal(formatValue(byName(name), plain), text, `${name} ${plain}`);
  assert.equal(formatValue(byName('Tune'), NaN), '');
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
