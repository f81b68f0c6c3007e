// The effect slots' knobs by effect type: names, value texts, the discrete
// knobs' items and which knobs show. Each knob is a normalized value v in 0..1;
// the texts follow how each effect reads its knobs. No DOM.

const pct = (v) => `${Math.round(v * 100)} %`;
// Digits by magnitude, chosen again for the rounded value: a value just below
// a step reads as the step does (9.996 "10.0 ms", 999.7 "1.00 kHz").
const byMagnitude = (value, decimalsFor) => value.toFixed(decimalsFor(Number(value.toFixed(decimalsFor(value)))));
const smallDecimals = (x) => (x >= 100 ? 0 : x >= 10 ? 1 : 2);
const hz = (f) => {
  const text = byMagnitude(f, smallDecimals);
  return Number(text) >= 1000 ? `${byMagnitude(f / 1000, (x) => (x >= 10 ? 1 : 2))} kHz` : `${text} Hz`;
};
const ms = (t) => {
  const text = byMagnitude(t, smallDecimals);
  return Number(text) >= 1000 ? `${(t / 1000).toFixed(2)} s` : `${text} ms`;
};
const db = (d) => `${d > 0 ? '+' : ''}${d.toFixed(1)} dB`;
const width = (v) => `${Math.round(v * 200)} %`;
const eqGain = (v) => db(v < 0.5 ? -36 * (1 - 2 * v) : 24 * (v - 0.5));

// Step lengths shared by the delay and the arpeggiator, as note values.
const kDivisions = ['1/64', '1/32', '1/16T', '1/16', '1/8T', '1/16.', '1/8', '1/4T', '1/8.', '1/4', '1/4.', '1/2'];

const knob = (name, format) => ({ name, format });
const choice = (name, items) => ({ name, items });

// Knob definitions per type, by knob offset (0..7).
const kKnobs = [
  [],
  [choice('Variant', ['I', 'II']), choice('Mode', ['1', '2', '3']), knob('Width', width), knob('Mix', pct)],
  [choice('Mode', ['1', '2', '3', '4']), knob('Width', width)],
  [knob('Rate', (v) => hz(0.05 * 120 ** v)), knob('Depth', (v) => ms(15 * v)), knob('Width', width),
    knob('Feedback', (v) => pct(0.7 * v)), knob('Mix', pct), choice('Voices', ['1', '2', '3', '4']),
    knob('Spread', pct)],
  [choice('Time Mode', ['Sync', 'Free']), choice('Division', kDivisions), knob('Time', (v) => ms(2000 ** v)),
    choice('Ping-Pong', ['Off', 'On']), knob('Feedback', (v) => pct(0.95 * v)),
    knob('Tone', (v) => hz(500 * 36 ** v)), knob('Width', width), knob('Mix', pct)],
  [knob('Rate', (v) => hz(0.05 * 200 ** v)), knob('Depth', pct), knob('Feedback', (v) => pct(0.97 * v)),
    choice('Stages', ['2', '3', '4', '6']), knob('Center', (v) => hz(200 * 20 ** v)),
    choice('Stereo', ['Off', 'On']), knob('Mix', pct), knob('Q', (v) => (0.5 * 2 ** (3 * v)).toFixed(2))],
  [knob('Rate', (v) => hz(0.05 * 160 ** v)), knob('Depth', (v) => `${(2 * v).toFixed(2)} oct`),
    knob('Feedback', (v) => pct(0.97 * v)), knob('Delay', (v) => ms(0.5 * 24 ** v)),
    choice('Stereo', ['Off', 'On']), knob('Mix', pct), choice('Polarity', ['+', '-']),
    choice('Through Zero', ['Off', 'On'])],
  [knob('Low Gain', eqGain), knob('Low Freq', (v) => hz(50 * 10 ** v)), knob('Mid Gain', eqGain),
    knob('Mid Freq', (v) => hz(200 * 25 ** v)), knob('High Gain', eqGain),
    knob('High Freq', (v) => hz(2000 * 6 ** v))],
  [knob('Threshold', (v) => db(60 * v - 60)), knob('Ratio', (v) => `${(1 + 19 * v * v).toFixed(1)}:1`),
    knob('Attack', (v) => ms(0.1 * 2000 ** v)), knob('Release', (v) => ms(5 * 200 ** v)), knob('Mix', pct),
    choice('Mode', ['Clean', 'Auto Release', 'Drive', 'Soft']), knob('Knee', (v) => `${(24 * v).toFixed(1)} dB`)],
  [choice('Curve', ['Hard Clip', 'Tanh', 'Soft', 'Asymmetric', 'Smooth']), knob('Drive', (v) => db(36 * v)),
    knob('Output', (v) => db(v < 0.5 ? 48 * v - 24 : 24 * v - 12)), knob('Mix', pct)],
  [choice('Mode', ['Hall', 'Plate', 'Room']), knob('Pre-Delay', (v) => ms(200 * v)),
    knob('Decay', (v) => `${(0.3 * (100 / 3) ** v).toFixed(2)} s`), knob('Damping', pct), knob('Diffusion', pct),
    knob('Tone', (v) => hz(1000 * 2 ** (4 * v))), knob('Width', width), knob('Mix', pct)],
  [knob('Detune A', (v) => `${((v - 0.5) * 100).toFixed(1)} ct`),
    knob('Detune B', (v) => `${((v - 0.5) * 100).toFixed(1)} ct`), knob('Pre-Delay A', (v) => ms(500 * v)),
    knob('Pre-Delay B', (v) => ms(500 * v)), knob('Depth', (v) => ms(v)), knob('Rate', (v) => hz(0.05 * 120 ** v)),
    knob('Feedback', (v) => pct(0.7 * v)), knob('Mix', pct)],
  [choice('Mode', ['Up', 'Down', 'Up-Down', 'Random', 'As Played', 'Chord']), choice('Octaves', ['1', '2', '3', '4']),
    choice('Division', kDivisions), knob('Gate', (v) => pct(0.05 + 0.95 * v)),
    knob('Swing', (v) => pct(0.5 + 0.25 * v)), choice('Latch', ['Off', 'On'])],
];

// Display order of the knobs per type, and the knobs shown only while another
// knob of the slot has a given item: {offset: [deciding offset, item]}.
const kLayouts = [
  { order: [] },
  { order: [0, 1, 2, 3] },
  { order: [0, 1] },
  { order: [0, 1, 5, 6, 2, 3, 4] },
  { order: [0, 1, 2, 3, 4, 5, 6, 7], when: { 1: [0, 0], 2: [0, 1] } },
  { order: [0, 1, 2, 3, 4, 5, 6, 7] },
  { order: [0, 1, 2, 3, 4, 5, 6, 7] },
  { order: [0, 1, 2, 3, 4, 5] },
  { order: [5, 0, 1, 6, 2, 3, 4] },
  { order: [0, 1, 2, 3] },
  { order: [0, 1, 2, 3, 4, 5, 6, 7] },
  { order: [0, 1, 2, 3, 4, 5, 6, 7] },
  { order: [0, 1, 2, 3, 4, 5] },
];

export const kArpeggiatorType = 12;
// The types the rack has; the type list's items past them are reserved, and
// the menu does not offer them.
export const kEffectTypeCount = kKnobs.length;

// Item index of a discrete knob at v, as the effect reads it: round((n-1) v).
export function choiceIndex(def, v) {
  const n = def.items.length;
  return Math.min(Math.max(Math.round((n - 1) * v), 0), n - 1);
}

export function choiceValue(def, index) {
  return def.items.length < 2 ? 0 : index / (def.items.length - 1);
}

export function knobDef(type, offset) {
  return (kKnobs[type] ?? [])[offset] ?? null;
}

// The knobs of a type that show with the slot's knob values, in display order.
export function visibleKnobs(type, values) {
  const layout = kLayouts[type];
  if (!layout) return [];
  return layout.order.filter((offset) => {
    const rule = layout.when?.[offset];
    if (!rule) return true;
    const [decider, item] = rule;
    return choiceIndex(kKnobs[type][decider], values[decider] ?? 0) === item;
  });
}

export function knobText(type, offset, v) {
  const def = knobDef(type, offset);
  if (!def) return '';
  return def.items ? def.items[choiceIndex(def, v)] : def.format(v);
}
