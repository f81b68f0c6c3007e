// Base64 (standard alphabet, "=" padding) and UTF-8 helpers shared by the page
// and its tests. No DOM: node imports this module as it stands.

const kAlphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const kReverse = (() => {
  const table = new Int16Array(256).fill(-1);
  for (let i = 0; i < kAlphabet.length; ++i) table[kAlphabet.charCodeAt(i)] = i;
  return table;
})();

export function encodeBase64(bytes) {
  let out = '';
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[n >> 18] + kAlphabet[(n >> 12) & 63] + kAlphabet[(n >> 6) & 63] + kAlphabet[n & 63];
  }
  const rest = bytes.length - i;
  if (rest === 1) {
    const n = bytes[i] << 16;
    out += kAlphabet[n >> 18] + kAlphabet[(n >> 12) & 63] + '==';
  } else if (rest === 2) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[n >> 18] + kAlphabet[(n >> 12) & 63] + kAlphabet[(n >> 6) & 63] + '=';
  }
  return out;
}

// Decodes base64 text; blanks, line breaks and "=" are skipped wherever they
// stand. Returns null for any other character outside the alphabet.
export function decodeBase64(text) {
  const out = new Uint8Array(Math.floor((text.length * 3) / 4) + 3);
  let bits = 0;
  let nbits = 0;
  let n = 0;
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    if (c === 61 || c === 32 || c === 10 || c === 13) continue;
    const v = c < 256 ? kReverse[c] : -1;
    if (v < 0) return null;
    bits = ((bits << 6) | v) & 0xffffff;
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      out[n++] = (bits >> nbits) & 0xff;
    }
  }
  return out.subarray(0, n);
}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8');

export function utf8Bytes(text) {
  return encoder.encode(text);
}

export function utf8Text(bytes) {
  return decoder.decode(bytes);
}
