import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { decodeBase64, encodeBase64, utf8Bytes } from '../../../editor/web/js/base64.js';
import {
  appMsg, decodeJson, decodeParamList, decodeText, decodeValueRecords, encodeSize, keyEventPayload, presetActionMsg,
} from '../../../editor/web/js/protocol.js';

const fixture = readFileSync(new URL('../../instrument/data/page_param_list.json', import.meta.url), 'utf8');

test('the parameter list as the instrument sends it', () => {
  const list = decodeParamList(encodeBase64(utf8Bytes(fixture)));
  assert.equal(list.length, 378);
  assert.deepEqual(list.map((p) => p.id), [...Array(378).keys()]);
  assert.equal(list[3].name, 'Key Mode');
  assert.equal(list[3].type, 'enum');
  // Other documents sent with tag -1 are not a parameter list.
  assert.equal(decodeParamList(encodeBase64(utf8Bytes('{"id":"other","params":[]}'))), null);
  assert.equal(decodeParamList(encodeBase64(utf8Bytes('not json'))), null);
});

test('value records: index and plain value, 12 bytes each', () => {
  const bytes = new Uint8Array(12 * 3 + 5);
  const view = new DataView(bytes.buffer);
  [[0, -12], [29, 440.5], [377, 0.25]].forEach(([i, v], n) => {
    view.setInt32(12 * n, i, true);
    view.setFloat64(12 * n + 4, v, true);
  });
  // A record cut short at the end is left out.
  assert.deepEqual(decodeValueRecords(bytes), [
    { index: 0, value: -12 }, { index: 29, value: 440.5 }, { index: 377, value: 0.25 }]);
  assert.deepEqual(decodeValueRecords(decodeBase64('')), []);
});

test('size payload: two int32 in native (little-endian) order', () => {
  assert.deepEqual([...encodeSize(1180, 760)], [0x9c, 0x04, 0, 0, 0xf8, 0x02, 0, 0]);
  assert.deepEqual([...encodeSize(-1, 0)], [255, 255, 255, 255, 0, 0, 0, 0]);
});

test('application messages: bytes, text, JSON or nothing', () => {
  assert.deepEqual(appMsg(210), { msg: 'SAMFUI', msgTag: 210, ctrlTag: -1 });
  assert.deepEqual(appMsg(205, ''), { msg: 'SAMFUI', msgTag: 205, ctrlTag: -1 });
  assert.equal(appMsg(221, 'ja').data, 'amE=');
  assert.equal(appMsg(100, new Uint8Array([1, 2, 3])).data, 'AQID');
  const m = presetActionMsg('loadPatch', { path: 'Pads/Glass Pad.olp' });
  assert.equal(m.msgTag, 202);
  assert.deepEqual(JSON.parse(Buffer.from(m.data, 'base64').toString()), { operation: 'loadPatch', path: 'Pads/Glass Pad.olp' });
});

test('replies: text and JSON decoding, bad JSON gives null', () => {
  const b64 = (t) => Buffer.from(t).toString('base64');
  assert.equal(decodeText(b64('fx')), 'fx');
  assert.deepEqual(decodeJson(b64('{"status":"ok"}')), { status: 'ok' });
  assert.equal(decodeJson(b64('{')), null);
  assert.equal(decodeJson(''), null);
  assert.equal(decodeJson('!!!'), null);
});

test('key events carry every member with its type', () => {
  assert.deepEqual(keyEventPayload({ type: 'keydown', key: 'a', code: 'KeyA', keyCode: 65, shiftKey: true }), {
    type: 'keydown', key: 'a', code: 'KeyA', keyCode: 65, repeat: false,
    shiftKey: true, ctrlKey: false, altKey: false, metaKey: false,
  });
  assert.equal(keyEventPayload({ type: 'keyup' }).type, 'keyup');
  assert.equal(keyEventPayload({ type: 'keyup' }).keyCode, 0);
});
