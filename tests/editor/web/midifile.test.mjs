import assert from 'node:assert/strict';
import { test } from 'node:test';
import { extractSysexFrames } from '../../../editor/web/js/midifile.js';

const frame = (unit, fill, length) => {
  const f = new Array(length).fill(fill);
  f[0] = 0xf0; f[1] = 0x41; f[2] = 0x42; f[3] = unit; f[length - 1] = 0xf7;
  return f;
};
const vlq = (n) => {
  const out = [n & 0x7f];
  for (n >>= 7; n > 0; n >>= 7) out.unshift((n & 0x7f) | 0x80);
  return out;
};
const sysexEvent = (delta, f) => [...vlq(delta), 0xf0, ...vlq(f.length - 1), ...f.slice(1)];

// A file laid out as the instrument writes a received dump.
function dumpFile(frames, extra = []) {
  const track = [0, 0xff, 0x51, 3, 0x07, 0xa1, 0x20, ...sysexEvent(0, frame(3, 0x20, 15)),
    ...frames.flatMap((f) => sysexEvent(192, f)), ...extra, ...sysexEvent(192, frame(3, 0x30, 6)), 0, 0xff, 0x2f, 0];
  const n = track.length;
  return Uint8Array.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0,
    0x4d, 0x54, 0x72, 0x6b, n >>> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255, ...track]);
}

test('frames of a dump MIDI file, in order, with channel events skipped', () => {
  const dats = [frame(3, 0x11, 255), frame(3, 0x22, 255)];
  // A note on with running status between the frames must not disturb them.
  const notes = [0, 0x90, 60, 100, 10, 62, 100, 0, 0xc0, 5];
  const { frames, bytes } = extractSysexFrames(dumpFile(dats, notes));
  assert.equal(frames, 4);
  assert.deepEqual([...bytes], [...frame(3, 0x20, 15), ...dats[0], ...dats[1], ...frame(3, 0x30, 6)]);
});

test('a frame split into continuation events is joined', () => {
  const f = frame(1, 0x44, 40);
  const split = [0, 0xf0, 20, ...f.slice(1, 21), 0, 0xf7, 19, ...f.slice(21)];
  const { frames, bytes } = extractSysexFrames(dumpFile([], split));
  assert.equal(frames, 3);
  assert.deepEqual([...bytes.subarray(15, 55)], f);
});

test('raw SysEx files and files without frames', () => {
  const raw = Uint8Array.from([0x00, ...frame(0, 1, 8), 0x55, ...frame(0, 2, 9), 0xf0, 0x01]);
  const { frames, bytes } = extractSysexFrames(raw);
  assert.equal(frames, 2);
  assert.deepEqual([...bytes], [...frame(0, 1, 8), ...frame(0, 2, 9)]);
  assert.equal(extractSysexFrames(new Uint8Array()).frames, 0);
  assert.equal(extractSysexFrames(Uint8Array.from([1, 2, 3, 0xf7])).frames, 0);
  // A cut-off track yields the frames before the cut.
  const file = dumpFile([frame(3, 0x11, 255)]);
  assert.equal(extractSysexFrames(file.subarray(0, 50)).frames, 1);
});
