// What the page knows about the instrument's parameters beyond the list the
// instrument sends (names, types, ranges, defaults): the item texts of the
// menus, the units of the values, and how the controls are laid out in groups.
// No DOM.

export const kNumSoundParams = 189; // 0..188; 189 + n holds the CC learned for n
export const kCcMapBase = 189;
export const kToneSize = 49;
export const kUpperTone = 17;
export const kLowerTone = 66;
export const kReservedSlots = Object.freeze([17, 66]);
export const kMaster = 0;
export const kPatchVolume = 168;

const kSyncDivisions = ['8/1', '4/1', '2/1', '1/1', '1/2.', '1/2', '1/4.', '1/2T', '1/4', '1/8.', '1/4T',
  '1/8', '1/16.', '1/8T', '1/16', '1/32.', '1/16T', '1/32', '1/64.', '1/32T', '1/64', '1/64T'];
const kOffOn = ['Off', 'On'];
const kNrmInv = ['NRM', 'INV'];
const kOnOff = ['On', 'Off'];
const kBend = ['Wide', 'Norm', 'Off'];

// Item texts by the parameter's name without its "Upper "/"Lower " prefix.
const kItems = {
  'Key Mode': ['Whole', 'Split-2', 'Split-1', 'Dual'],
  'Octave Shift': ['-2', '-1', 'Norm', '+1', '+2'],
  'Assign Mode': ['Solo', 'Unison-1', 'Unison-2', 'Poly-1', 'Poly-2'],
  Hold: ['MIDI', 'On', 'Off'],
  'VCO1 Bend': kBend,
  'VCO2 Bend': kBend,
  'AT Mode': ['VCO', 'VCF'],
  Stereo: ['Mix', 'Separate'],
  'LFO Sync': kOffOn,
  'LFO Sync Div': kSyncDivisions,
  'LFO2 Sync': kOffOn,
  'LFO2 Sync Div': kSyncDivisions,
  Oversampling: ['Off', '2x', '4x'],
  Polyphony: ['8', '12', '16', '20', '24'],
  'FX Chain Lock': kOffOn,
  Reserved: ['Reserved', 'Reserved'],
  'VCO Key Follow Sel': ['VCO-1', 'Off', 'VCO-2'],
  'VCO1 Mod': ['NRM', 'Off', 'INV'],
  'VCO1 Range': ["32'", "16'", "8'", "4'", "2'"],
  'VCO1 Wave': ['Triangle', 'Sawtooth', 'Pulse', 'Square'],
  'VCO2 Mod': ['NRM', 'Off', 'INV'],
  'VCO2 Range': ['LOW', "32'", "16'", "8'", "4'", "2'", 'HI'],
  'VCO2 Wave': ['Triangle', 'Sawtooth', 'Pulse', 'Noise'],
  'VCF Env Select': ['ENV-1', 'ENV-2'],
  'VCF Env Polarity': kNrmInv,
  'ENV1 Dynamics': kOnOff,
  'ENV2 Dynamics': kOnOff,
  'LFO Wave': ['Triangle', 'Saw Up', 'Saw Down', 'Square', 'Random'],
  'PWM Source': ['ENV-1', 'LFO-1', 'KBD'],
  'PWM Polarity': kNrmInv,
  'Cross Mod Polarity': kNrmInv,
  'VCO Sync': ['Off', '1->2', '2->1'],
  'ENV Reset': kOnOff,
};

export const kFxTypeNames = Object.freeze(['Off', 'Synth Chorus', 'Studio Chorus', 'Digital Chorus', 'Delay',
  'Phaser', 'Flanger', 'EQ', 'Compressor', 'Distortion', 'Reverb', 'Pitch Chorus', 'Arpeggiator',
  '(reserved)', '(reserved)', '(reserved)']);

// Units by base name; values without one are shown on a 0..100 scale.
const kUnits = {
  Master: 'dB', 'Patch Volume': 'dB', Tune: 'cents', 'Split Point': 'note', Portamento: 'ms',
  'Bend Range': 'st', 'LFO2 Rate': 'Hz', 'VCO2 Fine': 'cents', 'HPF Cutoff': 'Hz', 'VCF Cutoff': 'Hz',
  'VCF Env Amount': 'oct', 'VCF LFO Amount': 'oct', 'ENV1 Attack': 'ms', 'ENV1 Decay': 'ms',
  'ENV1 Release': 'ms', 'ENV2 Attack': 'ms', 'ENV2 Decay': 'ms', 'ENV2 Release': 'ms', 'LFO Rate': 'Hz',
  'LFO Delay': 'ms', 'VCO Mod LFO': 'st', 'VCO Mod ENV1': 'st', 'Pulse Width': '%',
};

// Normalized defaults of the parameters whose curve the page does not know
// (the instrument's breakpoint tables); the others follow from min, max and
// default. Read from the instrument's parameters (GetDefault(true)).
const kCurvedDefaults = {
  Balance: 0.5,
  Portamento: 0,
  'LFO2 Rate': 0.21121042166647297,
  'VCO2 Fine': 0.5,
  'HPF Cutoff': 0.19816839762137595,
  'VCF Cutoff': 0.7215047647239513,
  'VCF Env Amount': 0,
  'VCF LFO Amount': 0,
  'VCA Level': 1,
  'VCA LFO Amount': 0,
  'ENV1 Attack': 0.15205580029368576,
  'ENV1 Decay': 0.5105568362987465,
  'ENV1 Sustain': 0.7681382529671749,
  'ENV1 Release': 0.5717286042654338,
  'ENV2 Attack': 0.15205580029368576,
  'ENV2 Decay': 0.42242915338649434,
  'ENV2 Sustain': 0.7681382529671749,
  'ENV2 Release': 0.46827586552000483,
  'LFO Rate': 0.6724548842860111,
  'LFO Delay': 0,
  'VCO Mod LFO': 0,
  'VCO Mod ENV1': 0,
  'Pulse Width': 0,
  'PWM Amount': 0,
  'Dynamics Time': 0,
};

export function baseName(name) {
  for (const prefix of ['Upper ', 'Lower ']) if (name.startsWith(prefix)) return name.slice(prefix.length);
  return name;
}

// Whether the host may automate the parameter: the page shows one control for
// each of these.
export function isAutomatable(index) {
  return index >= 0 && index < kNumSoundParams && !kReservedSlots.includes(index);
}

// One parameter as the page uses it, from an entry of the instrument's list.
export function describeParam(entry) {
  const name = String(entry.name ?? '');
  const base = baseName(name);
  const min = Number(entry.min);
  const max = Number(entry.max);
  const isEnum = entry.type === 'enum' || entry.type === 'bool';
  const count = isEnum ? Math.round(max - min) + 1 : 0;
  let items = null;
  if (isEnum) {
    items = /^FX \d Type$/.test(name) ? kFxTypeNames : /^FX \d Bypass$/.test(name) ? kOffOn : kItems[base];
    if (!items || items.length !== count) items = Array.from({ length: count }, (_, i) => String(min + i));
  }
  const unit = isEnum ? '' : kUnits[base] ?? '';
  const param = {
    index: entry.id, name, base, type: entry.type ?? '', min, max, defaultValue: Number(entry.default),
    items, unit, curved: base in kCurvedDefaults && !isEnum,
  };
  param.defaultNormalized = defaultNormalized(param);
  return param;
}

function clamp01(v) {
  return v < 0 ? 0 : v > 1 ? 1 : Number.isFinite(v) ? v : 0;
}

export function defaultNormalized(param) {
  if (param.curved) return kCurvedDefaults[param.base];
  return plainToNormalizedLinear(param, param.defaultValue);
}

// The linear rule; right for every parameter without a curve of its own.
export function plainToNormalizedLinear(param, plain) {
  if (!(param.max > param.min)) return 0;
  return clamp01((plain - param.min) / (param.max - param.min));
}

export function normalizedToPlainLinear(param, normalized) {
  return param.min + clamp01(normalized) * (param.max - param.min);
}

// Item index of an enumerated parameter at a normalized value, and back.
export function itemIndex(param, normalized) {
  const n = param.items ? param.items.length : 0;
  if (n < 2) return 0;
  return Math.round(clamp01(normalized) * (n - 1));
}

export function itemNormalized(param, index) {
  const n = param.items ? param.items.length : 0;
  return n < 2 ? 0 : Math.min(Math.max(index, 0), n - 1) / (n - 1);
}

const kNoteNames = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

export function noteName(note) {
  const n = Math.round(note);
  return kNoteNames[((n % 12) + 12) % 12] + String(Math.floor(n / 12) - 1);
}

function trimNumber(value, decimals) {
  const text = value.toFixed(decimals);
  return text === '-0' || /^-0\.0*$/.test(text) ? text.slice(1) : text;
}

// Few digits where the value is large, more where it is small.
function compact(value) {
  const a = Math.abs(value);
  if (a >= 1) return trimNumber(value, a >= 100 ? 0 : a >= 10 ? 1 : 2);
  return trimNumber(value, 3).replace(/\.?0+$/, '') || '0';
}

// The text a control shows for a plain value.
export function formatValue(param, plain) {
  if (!Number.isFinite(plain)) return '';
  if (param.items) return param.items[Math.min(Math.max(Math.round(plain - param.min), 0), param.items.length - 1)];
  switch (param.unit) {
    case 'dB': return `${trimNumber(plain, 1)} dB`;
    case 'cents': return `${plain > 0 ? '+' : ''}${trimNumber(plain, 1)} ct`;
    case 'note': return noteName(plain);
    case 'Hz': return Math.abs(plain) >= 1000 ? `${compact(plain / 1000)} kHz` : `${compact(plain)} Hz`;
    case 'ms': return Math.abs(plain) >= 1000 ? `${compact(plain / 1000)} s` : `${compact(plain)} ms`;
    case 'st': return `${trimNumber(plain, 2)} st`;
    case 'oct': return `${trimNumber(plain, 2)} oct`;
    case '%': return `${trimNumber(plain, 1)} %`;
    default:
      if (param.min === 0 && param.max === 1) return trimNumber(plain * 100, 0);
      return compact(plain);
  }
}

// Control kinds: a menu for enums of more than two items, a toggle for two.
export function controlKind(param) {
  if (!param.items) return 'knob';
  return param.items.length === 2 ? 'toggle' : 'menu';
}

// Groups of the page. Tone groups list offsets within a tone block; the
// patch groups list absolute indices.
export const kToneGroups = Object.freeze([
  { title: 'VCO-1', offsets: [4, 5, 3], labels: ['Range', 'Wave', 'Mod'] },
  { title: 'VCO-2', offsets: [7, 8, 9, 6], labels: ['Range', 'Wave', 'Fine', 'Mod'] },
  { title: 'VCO', offsets: [10, 45, 1, 2], labels: ['Mix', 'Sync', 'Key Follow', 'KF Select'] },
  { title: 'VCO Mod', offsets: [36, 37], labels: ['LFO', 'ENV-1'] },
  { title: 'Cross Mod', offsets: [42, 43, 44], labels: ['Amount', 'ENV-1', 'Polarity'] },
  { title: 'PWM', offsets: [38, 39, 40, 41], labels: ['Width', 'Amount', 'Source', 'Polarity'] },
  { title: 'HPF', offsets: [11], labels: ['Cutoff'] },
  { title: 'VCA', offsets: [19, 20], labels: ['Level', 'LFO'] },
  { title: 'VCF', offsets: [12, 13, 16, 17, 18, 14, 15],
    labels: ['Cutoff', 'Resonance', 'Env', 'LFO', 'Key Follow', 'Env Select', 'Env Polarity'] },
  { title: 'ENV-1', offsets: [21, 22, 23, 24, 25, 26],
    labels: ['Attack', 'Decay', 'Sustain', 'Release', 'Key Follow', 'Dynamics'] },
  { title: 'ENV-2', offsets: [27, 28, 29, 30, 31, 32],
    labels: ['Attack', 'Decay', 'Sustain', 'Release', 'Key Follow', 'Dynamics'] },
  { title: 'LFO-1', offsets: [33, 34, 35], labels: ['Rate', 'Wave', 'Delay'], sync: true },
  { title: 'Dynamics', offsets: [46, 47, 48], labels: ['Time', 'Level', 'ENV Reset'] },
]);

// The LFO sync pair of each tone: switch and division.
export const kToneLfoSync = Object.freeze({ upper: [181, 182], lower: [183, 184] });

export const kPatchGroups = Object.freeze([
  { title: 'Patch', indices: [3, 4, 5, 1, 2, 169, 168] },
  { title: 'Settings', indices: [0, 115, 116, 162] },
]);

// Key and assign settings: one row per setting, upper and lower side by side.
export const kKeyAssignRows = Object.freeze([
  { title: 'Octave', upper: 6, lower: 170 },
  { title: 'Assign', upper: 7, lower: 171 },
  { title: 'Unison Detune', upper: 8, lower: 172 },
  { title: 'Hold', upper: 9, lower: 173 },
  { title: 'Portamento', upper: 10, lower: 174 },
  { title: 'Bend Range', upper: 11, lower: 175 },
  { title: 'VCO1 Bend', upper: 12, lower: 176 },
  { title: 'VCO2 Bend', upper: 13, lower: 177 },
  { title: 'AT Sens', upper: 14, lower: 178 },
  { title: 'AT Mode', upper: 16, lower: 180 },
  { title: 'LFO-2 Rate', upper: 15, lower: 179 },
  { title: 'LFO-2 Sync', upper: 185, lower: 187 },
  { title: 'LFO-2 Div', upper: 186, lower: 188 },
]);

export const kFxSlots = Object.freeze([0, 1, 2, 3, 4].map((s) => ({
  type: 117 + 9 * s,
  knobs: Array.from({ length: 8 }, (_, k) => 118 + 9 * s + k),
  bypass: 163 + s,
})));

// Every index the layout shows, for checking that nothing automatable is left out.
export function laidOutIndices() {
  const shown = new Set();
  for (const base of [kUpperTone, kLowerTone])
    for (const g of kToneGroups) for (const k of g.offsets) shown.add(base + k);
  for (const pair of Object.values(kToneLfoSync)) pair.forEach((i) => shown.add(i));
  for (const g of kPatchGroups) g.indices.forEach((i) => shown.add(i));
  for (const r of kKeyAssignRows) { shown.add(r.upper); shown.add(r.lower); }
  for (const s of kFxSlots) { shown.add(s.type); shown.add(s.bypass); s.knobs.forEach((i) => shown.add(i)); }
  return shown;
}
