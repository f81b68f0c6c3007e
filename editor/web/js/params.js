// What the page makes of the instrument's parameter list: each entry brings
// its name, type, range, default, item texts, unit, step and normalized
// default; the page adds only how the controls are laid out in groups and the
// indices it addresses them by. No DOM.

export const kNumSoundParams = 189; // 0..188; 189 + n holds the CC learned for n
export const kCcMapBase = 189;
export const kToneSize = 49;
export const kUpperTone = 17;
export const kLowerTone = 66;
export const kReservedSlots = Object.freeze([17, 66]);
export const kMaster = 0;
export const kPatchVolume = 168;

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
// A choice without item texts of its own shows its numbers.
export function describeParam(entry) {
  const name = String(entry.name ?? '');
  const min = Number(entry.min);
  const max = Number(entry.max);
  const isEnum = entry.type === 'enum' || entry.type === 'bool';
  let items = null;
  if (isEnum) {
    const count = Math.round(max - min) + 1;
    items = Array.isArray(entry.items) && entry.items.length === count ? entry.items.map(String)
      : Array.from({ length: count }, (_, i) => String(min + i));
  }
  const param = {
    index: entry.id, name, base: baseName(name), type: entry.type ?? '', min, max, defaultValue: Number(entry.default),
    step: Number(entry.step), items, unit: isEnum ? '' : String(entry.unit ?? ''),
    // The value does not run straight from min to max: only the instrument can tell it.
    curved: !isEnum && entry.linear_shape === false,
  };
  const normalized = Number(entry.default_normalized);
  param.defaultNormalized = Number.isFinite(normalized) ? clamp01(normalized)
    : plainToNormalizedLinear(param, param.defaultValue);
  return param;
}

function clamp01(v) {
  return v < 0 ? 0 : v > 1 ? 1 : Number.isFinite(v) ? v : 0;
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

// value.toFixed(decimals) without a sign on a text that reads as zero.
export function trimNumber(value, decimals) {
  const text = value.toFixed(decimals);
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}

// Few digits where the value is large, more where it is small: two after
// the point from 1, one from 10, none from 100; below 1, three without
// trailing zeros. The digits are chosen again for the rounded value, so a
// value just below a step reads as the step does (9.996 "10.0", not "10.00").
function compactDecimals(magnitude) {
  return magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3;
}

export function compact(value) {
  let decimals = compactDecimals(Math.abs(value));
  decimals = compactDecimals(Math.abs(Number(value.toFixed(decimals))));
  const text = trimNumber(value, decimals);
  return decimals === 3 ? text.replace(/\.?0+$/, '') || '0' : text;
}

// A value that reads as 1000 or more of its unit shows in the unit a
// thousand times larger ("1.00 kHz", "2.50 s").
export function withLargerUnit(value, unit, largerUnit) {
  return Math.abs(Number(compact(value))) >= 1000 ? `${compact(value / 1000)} ${largerUnit}` : `${compact(value)} ${unit}`;
}

// The text a control shows for a plain value, by the unit the instrument
// registered: a value without one on 0..1 shows on a 0..100 scale, and a unit
// the page has no rule for follows the number as it is. The instrument gives
// the host the same texts (tests/instrument/data/value_texts.json holds both
// to it).
export function formatValue(param, plain) {
  if (!Number.isFinite(plain)) return '';
  if (param.items) return param.items[Math.min(Math.max(Math.round(plain - param.min), 0), param.items.length - 1)];
  switch (param.unit) {
    case 'dB': return `${trimNumber(plain, 1)} dB`;
    case 'cents': {
      const text = trimNumber(plain, 1);
      return `${plain > 0 && Number(text) !== 0 ? '+' : ''}${text} ct`;
    }
    case 'note': return noteName(plain);
    case 'Hz': return withLargerUnit(plain, 'Hz', 'kHz');
    case 'ms': return withLargerUnit(plain, 'ms', 's');
    case 'st': return `${trimNumber(plain, 2)} st`;
    case 'oct': return `${trimNumber(plain, 2)} oct`;
    case '%': return `${trimNumber(plain, 1)} %`;
    case '':
      if (param.min === 0 && param.max === 1) return trimNumber(plain * 100, 0);
      return compact(plain);
    default: return `${compact(plain)} ${param.unit}`;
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
