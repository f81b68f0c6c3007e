// SysEx frames of a MIDI file or a raw SysEx file, for sending a dump back to
// the unit: the instrument wants the raw F0 .. F7 frames one after another.
// No DOM.

// A variable-length quantity of at most four bytes; null when it runs past end.
function readVlq(bytes, at, end) {
  let value = 0;
  for (let i = 0; i < 4; ++i) {
    if (at >= end) return null;
    const b = bytes[at++];
    value = value * 128 + (b & 0x7f);
    if ((b & 0x80) === 0) return { value, at };
  }
  return null;
}

// Frames of the F0 events of one track, up to its End of Track; a frame split
// over F7 continuation events is joined. False at damage, which ends the file.
function trackFrames(bytes, start, end, frames) {
  let at = start;
  let running = 0;
  let open = null;
  while (at < end) {
    const delta = readVlq(bytes, at, end);
    if (!delta || delta.at >= end) return false;
    at = delta.at;
    let status = bytes[at];
    if (status < 0x80) {
      if (!running) return false; // data without a status
      status = running;
    } else {
      ++at;
    }
    if (status === 0xf0 || status === 0xf7) {
      running = 0;
      const len = readVlq(bytes, at, end);
      if (!len || len.value > end - len.at) return false;
      const data = bytes.subarray(len.at, len.at + len.value);
      at = len.at + len.value;
      if (status === 0xf0) open = [0xf0];
      else if (!open) continue; // an escape (arbitrary bytes), not part of a frame
      open.push(...data);
      if (open[open.length - 1] === 0xf7) {
        frames.push(open);
        open = null;
      }
    } else if (status === 0xff) {
      running = 0;
      if (at >= end) return false;
      const type = bytes[at++];
      const len = readVlq(bytes, at, end);
      if (!len || len.value > end - len.at) return false;
      at = len.at + len.value;
      if (type === 0x2f) return true; // End of Track
    } else if (status >= 0xf0) {
      return false; // system common or real-time bytes have no place in a file
    } else {
      running = status;
      const kind = status & 0xf0;
      const count = kind === 0xc0 || kind === 0xd0 ? 1 : 2;
      if (count > end - at) return false;
      at += count;
    }
  }
  return true;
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

const isChunk = (bytes, at, type) => [...type].every((c, i) => bytes[at + i] === c.charCodeAt(0));

// Every chunk in turn; the SysEx of each MTrk chunk. A chunk that runs past the
// file is read as far as it goes and ends the file.
function midiFileFrames(bytes, frames) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 0;
  while (bytes.length - at >= 8) {
    const length = view.getUint32(at + 4);
    const start = at + 8;
    const end = Math.min(start + length, bytes.length);
    if (isChunk(bytes, at, 'MTrk') && !trackFrames(bytes, start, end, frames)) return;
    if (start + length > bytes.length) return;
    at = end;
  }
}

// Returns {frames: count, bytes: Uint8Array of the frames in order}.
export function extractSysexFrames(bytes) {
  const frames = [];
  if (bytes.length >= 8 && isChunk(bytes, 0, 'MThd')) midiFileFrames(bytes, frames);
  else rawFrames(bytes, frames);
  const out = new Uint8Array(frames.reduce((n, f) => n + f.length, 0));
  let at = 0;
  for (const f of frames) {
    out.set(f, at);
    at += f.length;
  }
  return { frames: frames.length, bytes: out };
}
