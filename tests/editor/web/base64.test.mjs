import assert from 'node:assert/strict';
import { test } from 'node:test';
import { decodeBase64, encodeBase64, utf8Bytes, utf8Text } from '../../../editor/web/js/base64.js';

test('base64 agrees with node for every length around the padding cases', () => {
  for (let n = 0; n < 70; ++n) {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 97 + n * 31) & 255);
    const text = Buffer.from(bytes).toString('base64');
    assert.equal(encodeBase64(bytes), text, `encode ${n}`);
    assert.deepEqual(decodeBase64(text), bytes, `decode ${n}`);
  }
});

test('decoding: sizes by padding, skipped blanks, refused characters', () => {
  const cases = [
    ['QUJD', [65, 66, 67]],
    ['QUI=', [65, 66]],
    ['QQ==', [65]],
    ['', []],
    ['====', []],
    ['Q U\nJ\r D', [65, 66, 67]],
  ];
  for (const [text, bytes] of cases) assert.deepEqual([...decodeBase64(text)], bytes, JSON.stringify(text));
  assert.equal(decodeBase64('QU!D'), null);
  assert.equal(decodeBase64('QUJ\u00e9'), null);
});

test('UTF-8 text survives the round trip', () => {
  const text = 'Pad «Glass» 日本語';
  assert.equal(utf8Text(decodeBase64(encodeBase64(utf8Bytes(text)))), text);
});
