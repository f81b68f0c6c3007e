import assert from 'node:assert/strict';
import { test } from 'node:test';
import { extractSysexFrames } from '../../../editor/web/js/midifile.js';
import { currentSoundFrames, currentSoundMidiFile } from '../../../editor/web/js/mks80.js';

// The frames of a file, each F0 .. F7, as the page extracts them.
function framesOf(file) {
  const { bytes } = extractSysexFrames(file);
  const frames = [];
  let start = 0;
  bytes.forEach((b, i) => {
    if (b === 0xf7) {
      frames.push(Array.from(bytes.subarray(start, i + 1)));
      start = i + 1;
    }
  });
  return frames;
}

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');

// The file of the current sound, taken apart again frame by frame: the program
// change and the four APR frames, in order, with the values at their places.
test('the MIDI file of the current sound holds PGR and the four APR frames', () => {
  const values = new Map([
    [6, 0.5],     // Octave Shift (upper patch, position 4): 2
    [170, 1],     // Octave Shift of the lower patch group: 4
    [4, 0],       // Split Point: 21
    [29, 0.5],    // tone A VCF Cutoff (position 24): 50
    [78, 0.25],   // tone B VCF Cutoff: 25
    [70, 0.5],    // tone B VCO1 Range (position 15): 8', 60
    [73, 0.5],    // tone B VCO2 Range (position 19): 24 + 12 * 3 = 60
    [51, 1],      // tone A LFO Wave (position 2): 0
  ]);
  const file = currentSoundMidiFile((i) => values.get(i) ?? 0);
  assert.equal(hex(file.subarray(0, 14)), '4D 54 68 64 00 00 00 06 00 00 00 01 01 E0');
  const frames = framesOf(file);
  assert.deepEqual(frames.map((f) => f.length), [10, 23, 23, 56, 56]);
  assert.equal(hex(frames[0]), 'F0 41 34 00 20 30 00 00 00 F7');
  // Every value 0 gives the rows' low bytes: key mode Whole 3, split 21, hold Off 2,
  // the bends Off 2, AT mode 1; position 3 carries nothing.
  assert.equal(hex(frames[1]), 'F0 41 35 00 20 30 01 03 15 00 00 02 00 00 02 00 00 02 02 00 01 00 F7');
  assert.equal(hex(frames[2]), 'F0 41 35 00 20 30 02 03 15 00 00 04 00 00 02 00 00 02 02 00 01 00 F7');
  assert.equal(hex(frames[3].slice(0, 7)), 'F0 41 35 00 20 20 01');
  assert.equal(frames[3][7 + 2], 0);
  assert.equal(frames[3][7 + 24], 50);
  assert.equal(frames[4][7 + 24], 25);
  assert.equal(frames[4][7 + 15], 60);
  assert.equal(frames[4][7 + 19], 60);
  assert.equal(frames[4][7 + 2], 3, 'tone B LFO Wave at 0 is Triangle, 3');
  assert.equal(frames[4][55], 0xf7);
  // The frames in the file are the frames the instrument sends.
  assert.deepEqual(frames, currentSoundFrames((i) => values.get(i) ?? 0));
  // 200 ms apart: each APR event starts with the delta 192 (81 40).
  const at = hex(file).indexOf('81 40 F0 16 41 35');
  assert.ok(at > 0);
});

test('every encoder keeps to its range and seven bits', () => {
  for (const x of [-1, 0, 0.01, 0.25, 0.5, 0.74, 0.99, 1, 2, NaN]) {
    for (const frame of currentSoundFrames(() => x)) {
      for (const b of frame.slice(1, -1)) assert.ok(b >= 0 && b <= 0x7f, `${x}: ${hex(frame)}`);
    }
  }
  const high = currentSoundFrames(() => 1);
  assert.equal(high[3][7 + 15], 84, 'VCO1 Range at 1 is 84');
  assert.equal(high[3][7 + 19], 100, 'VCO2 Range at 1 is HI, 100');
  assert.equal(high[1][7 + 1], 108, 'Split Point at 1 is 108');
});
