// SysEx frames of a MIDI file or a raw SysEx file, for sending a dump back to
// the unit: the instrument wants the raw F0 .. F7 frames one after another.
// No DOM.

function readVlq(bytes, at) {
  let value = 0;
  for (let i = 0; i < 5; ++i) {
    if (at >= bytes.length) return null;
    const b = bytes[at++];
    value = (value << 7) | (b & 0x7f);
    if ((b & 0x80) === 0) return { value, at };
  }
  return null;
}

// Frames of the F0 events of one track; a frame split over F7 continuation
// events is joined.
function trackFrames(bytes, start, end, frames) {
  let at = start;
  let running = 0;
  let open = null;
  while (at < end) {
    const delta = readVlq(bytes, at);
    if (!delta) return;
    at = delta.at;
    if (at >= end) return;
    let status = bytes[at];
    if (status === 0xf0 || status === 0xf7) {
      const len = readVlq(bytes, at + 1);
      if (!len || len.at + len.value > end) return;
      const data = bytes.subarray(len.at, len.at + len.value);
      at = len.at + len.value;
      if (status === 0xf0) open = [0xf0, ...data];
      else if (open) open.push(...data);
      if (open && open[open.length - 1] === 0xf7) {
        frames.push(open);
        open = null;
      }
      running = 0;
    } else if (status === 0xff) {
      const len = readVlq(bytes, at + 2);
      if (!len) return;
      at = len.at + len.value;
      running = 0;
    } else {
      if (status & 0x80) {
        running = status;
        ++at;
      } else if (!running) {
        return;
      }
      status = running;
      const kind = status & 0xf0;
      at += kind === 0xc0 || kind === 0xd0 ? 1 : 2;
    }
  }
}

function rawFrames(bytes, frames) {
  let at = 0;
  while (at < bytes.length) {
    const start = bytes.indexOf(0xf0, at);
    if (start < 0) return;
    const stop = bytes.indexOf(0xf7, start + 1);
    if (stop < 0) return;
    frames.push(Array.from(bytes.subarray(start, stop + 1)));
    at = stop + 1;
  }
}

function isMidiFile(bytes) {
  return bytes.length >= 14 && bytes[0] === 0x4d && bytes[1] === 0x54 && bytes[2] === 0x68 && bytes[3] === 0x64;
}

// Returns {frames: count, bytes: Uint8Array of the frames in order}.
export function extractSysexFrames(bytes) {
  const frames = [];
  if (isMidiFile(bytes)) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let at = 0;
    while (at + 8 <= bytes.length) {
      const length = view.getUint32(at + 4);
      const start = at + 8;
      const end = Math.min(start + length, bytes.length);
      if (bytes[at] === 0x4d && bytes[at + 1] === 0x54 && bytes[at + 2] === 0x72 && bytes[at + 3] === 0x6b)
        trackFrames(bytes, start, end, frames);
      at = start + length;
    }
  } else {
    rawFrames(bytes, frames);
  }
  const out = new Uint8Array(frames.reduce((n, f) => n + f.length, 0));
  let at = 0;
  for (const f of frames) {
    out.set(f, at);
    at += f.length;
  }
  return { frames: frames.length, bytes: out };
}
