// The page's MKS-80 encoders and MIDI-file reader against the case table the
// C++ codecs meet too (tests/hardware/data/mks80_cases.json), so that the
// page's file and the instrument's send cannot drift apart.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { extractSysexFrames } from '../../../editor/web/js/midifile.js';
import { currentSoundFrames, currentSoundMidiFile } from '../../../editor/web/js/mks80.js';

const cases = JSON.parse(readFileSync(new URL('../../hardware/data/mks80_cases.json', import.meta.url), 'utf8'));
const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
const bytesOf = (text) => Uint8Array.from(text.split(' ').filter(Boolean).map((h) => parseInt(h, 16)));

// The frames of extractSysexFrames' output, each F0 .. F7.
function framesOf(file) {
  const { frames, bytes } = extractSysexFrames(file);
  const out = [];
  let start = 0;
  bytes.forEach((b, i) => {
    if (b !== 0xf7) return;
    out.push(hex(bytes.subarray(start, i + 1)));
    start = i + 1;
  });
  assert.equal(out.length, frames, 'the count matches the frames');
  return out;
}

test('every sound of the table gives its frames and its file', () => {
  assert.ok(cases.sounds.length >= 8);
  for (const sound of cases.sounds) {
    const valueOf = (index) => sound.values[String(index)] ?? sound.fill;
    assert.deepEqual(currentSoundFrames(valueOf).map(hex), sound.frames, sound.name);
    if (sound.file === undefined) continue;
    assert.equal(hex(currentSoundMidiFile(valueOf)), sound.file, sound.name);
    assert.deepEqual(framesOf(bytesOf(sound.file)), sound.frames, `${sound.name}: read back`);
  }
});

test('every file of the table gives its frames', () => {
  assert.ok(cases.files.length >= 14);
  for (const file of cases.files) assert.deepEqual(framesOf(bytesOf(file.file)), file.frames, file.name);
});
