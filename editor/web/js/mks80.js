// The current sound as the MKS-80 takes it, built by the page: a program change
// and four APR frames (upper and lower patch group, tone A and tone B), the
// same bytes the instrument sends with "Send Current Sound", and the Standard
// MIDI File that holds them ("exportCurrentAsMid"). Values are the normalized
// parameter values (0..1) by instrument index. No DOM.

const kToneBOffset = 49;
const kLowerPatchOffset = 164;

// Normalized value -> byte. Each names the rule of one kind of field.
const step = (x, k, hi) => Math.min(Math.max(Math.trunc(k * x + 0.5), 0), hi);
const edges = (low, high, mid) => (x) => (x <= 0 ? low : x >= 1 ? high : mid(x));
const n100 = edges(0, 100, (x) => Math.trunc(100 * x + 0.5));
const lfoWave = edges(3, 0, (x) => [3, 2, 2, 1, 0][step(x, 4, 4)]);
const threeWay = edges(2, 0, (x) => 2 - step(x, 2, 2)); // PWM source, key follow select, VCO mod, bend, hold
const onOff = edges(1, 0, (x) => (x < 0.5 ? 1 : 0));   // polarity, env select, inverted switches, AT mode
const vco1Range = edges(36, 84, (x) => 36 + 12 * step(x, 4, 4));
const fourWay = edges(3, 0, (x) => 3 - step(x, 3, 3));  // VCO wave, patch key mode
const vcoSync = edges(1, 0, (x) => [1, 2][Math.trunc(2 * x + 0.5)] ?? 0);
const vco2Range = edges(0, 100, (x) => {
  const r = step(x, 6, 6);
  return r === 0 ? 0 : r === 6 ? 100 : 24 + 12 * r;
});
const splitPoint = edges(21, 108, (x) => Math.trunc(87 * x + 21 + 0.5));
const fiveWay = edges(0, 4, (x) => step(x, 4, 4));     // octave shift, assign mode

// Tone APR: value position -> [tone A index, encoder].
const kToneRows = [
  [50, n100], [52, n100], [51, lfoWave], [53, n100], [54, n100], [55, n100], [56, n100], [57, threeWay],
  [58, onOff], [18, n100], [19, threeWay], [59, n100], [60, n100], [61, onOff], [20, threeWay], [21, vco1Range],
  [22, fourWay], [62, vcoSync], [23, threeWay], [24, vco2Range], [26, n100], [25, fourWay], [27, n100], [28, n100],
  [29, n100], [30, n100], [31, onOff], [32, onOff], [33, n100], [34, n100], [35, n100], [36, n100],
  [37, n100], [63, n100], [64, n100], [65, onOff], [43, onOff], [38, n100], [39, n100], [40, n100],
  [41, n100], [42, n100], [49, onOff], [44, n100], [45, n100], [46, n100], [47, n100], [48, n100],
];
// Patch APR: value position -> [upper index, encoder]; position 3 carries nothing.
const kPatchRows = [
  [3, fourWay], [4, splitPoint], [5, n100], null, [6, fiveWay], [7, fiveWay], [8, n100], [9, threeWay],
  [10, n100], [11, n100], [12, threeWay], [13, threeWay], [14, n100], [16, onOff], [15, n100],
];

const kGroupUpper = 0x01;
const kGroupLower = 0x02;
const header = (level, group) => [0xf0, 0x41, 0x35, 0x00, 0x20, level, group];

// The five frames for unit 0, in the order the unit takes them.
export function currentSoundFrames(valueOf) {
  const value = (index) => Math.min(Math.max(Number(valueOf(index)) || 0, 0), 1);
  const patch = (group) => [...header(0x30, group), ...kPatchRows.map((row) => {
    if (!row) return 0;
    const index = group === kGroupLower && row[0] >= 6 && row[0] <= 16 ? row[0] + kLowerPatchOffset : row[0];
    return row[1](value(index)) & 0x7f;
  }), 0xf7];
  const tone = (group) => [...header(0x20, group), ...kToneRows.map(([index, encode]) =>
    encode(value(index + (group === kGroupLower ? kToneBOffset : 0))) & 0x7f), 0xf7];
  return [
    [0xf0, 0x41, 0x34, 0x00, 0x20, 0x30, 0x00, 0x00, 0x00, 0xf7],
    patch(kGroupUpper), patch(kGroupLower), tone(kGroupUpper), tone(kGroupLower),
  ];
}

const vlq = (n) => {
  const out = [n & 0x7f];
  for (n = Math.floor(n / 128); n > 0; n = Math.floor(n / 128)) out.unshift((n & 0x7f) | 0x80);
  return out;
};
const be32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];

// A Standard MIDI File (format 0, 480 ticks per quarter, 120 BPM) holding the
// frames as SysEx events, 192 ticks (200 ms) apart, the first at 0.
export function framesAsMidiFile(frames) {
  const track = [0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20];
  frames.forEach((frame, i) => track.push(...vlq(i === 0 ? 0 : 192), 0xf0, ...vlq(frame.length - 1), ...frame.slice(1)));
  track.push(0x00, 0xff, 0x2f, 0x00);
  return Uint8Array.from([0x4d, 0x54, 0x68, 0x64, ...be32(6), 0, 0, 0, 1, 0x01, 0xe0,
    0x4d, 0x54, 0x72, 0x6b, ...be32(track.length), ...track]);
}

export function currentSoundMidiFile(valueOf) {
  return framesAsMidiFile(currentSoundFrames(valueOf));
}
