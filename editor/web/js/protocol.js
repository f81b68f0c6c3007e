// The page's side of the instrument's message protocol: tags, decoding of what
// the instrument sends and building of what the page posts. No DOM.
import { decodeBase64, encodeBase64, utf8Bytes, utf8Text } from './base64.js';

// Application message tags (page to instrument and back).
export const Tag = Object.freeze({
  ParamList: -1,
  ResizeEditor: 100,
  UiState: 200,
  UiStateRestore: 201,
  PresetAction: 202,
  PresetReply: 203,
  LibrarySnapshot: 204,
  Preferences: 205,
  OpenUrl: 206,
  ParamValues: 207,
  PortList: 208,
  PortSelect: 209,
  PortListRequest: 210,
  BuildVariant: 211,
  KeyEvent: 212,
  SetClipboard: 215,
  GetClipboard: 216,
  Clipboard: 217,
  MidiLearn: 218,
  LearnState: 219,
  MidiMapResult: 220,
  OpenManual: 221,
  RequestInit: 222,
  StatusNotice: 223,
});

// Meter control tags of SCVFD.
export const Meter = Object.freeze({ Left: 0, Right: 1, PitchBend: 2, ModWheel: 3, Volume: 4, Tempo: 5 });

// Learn pseudo targets for the two patch navigation actions.
export const LearnTarget = Object.freeze({ PatchPrev: 10000, PatchNext: 10001 });

export function decodeText(base64) {
  const bytes = decodeBase64(base64 || '');
  return bytes ? utf8Text(bytes) : null;
}

// JSON payload of an application message, or null when it is not JSON.
export function decodeJson(base64) {
  const text = decodeText(base64);
  if (text === null || text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// Tag 207: records of int32 index and float64 plain value, 12 bytes each,
// little-endian (the native order of every machine the instrument runs on).
export function decodeValueRecords(bytes) {
  const records = [];
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 0; at + 12 <= bytes.byteLength; at += 12)
    records.push({ index: view.getInt32(at, true), value: view.getFloat64(at + 4, true) });
  return records;
}

// Tag 100: int32 width and height.
export function encodeSize(width, height) {
  const bytes = new Uint8Array(8);
  const view = new DataView(bytes.buffer);
  view.setInt32(0, Math.round(width), true);
  view.setInt32(4, Math.round(height), true);
  return bytes;
}

// Parameter list of SAMFD -1, or null when the text is something else.
export function decodeParamList(base64) {
  const doc = decodeJson(base64);
  if (!doc || doc.id !== 'params' || !Array.isArray(doc.params)) return null;
  return doc.params.filter((p) => p && Number.isInteger(p.id));
}

// Page messages posted through IPluginSendMsg.
export function paramValueMsg(paramIdx, value) {
  return { msg: 'SPVFUI', paramIdx, value };
}

export function beginEditMsg(paramIdx) {
  return { msg: 'BPCFUI', paramIdx };
}

export function endEditMsg(paramIdx) {
  return { msg: 'EPCFUI', paramIdx };
}

export function midiMsg(status, data1, data2) {
  return { msg: 'SMMFUI', statusByte: status & 255, dataByte1: data1 & 255, dataByte2: data2 & 255 };
}

// An application message; the payload is bytes, a text, an object (sent as
// JSON) or absent.
export function appMsg(msgTag, payload) {
  const msg = { msg: 'SAMFUI', msgTag, ctrlTag: -1 };
  let bytes = null;
  if (payload instanceof Uint8Array) bytes = payload;
  else if (typeof payload === 'string') bytes = utf8Bytes(payload);
  else if (payload !== undefined && payload !== null) bytes = utf8Bytes(JSON.stringify(payload));
  if (bytes && bytes.length > 0) msg.data = encodeBase64(bytes);
  return msg;
}

export function presetActionMsg(operation, members = {}) {
  return appMsg(Tag.PresetAction, { operation, ...members });
}

export function midiLearnMsg(op, members = {}) {
  return appMsg(Tag.MidiLearn, { op, ...members });
}

// Tag 212 payload from a DOM KeyboardEvent (or any object with its fields).
export function keyEventPayload(event) {
  return {
    type: event.type === 'keyup' ? 'keyup' : 'keydown',
    key: String(event.key ?? ''),
    code: String(event.code ?? ''),
    keyCode: Number.isInteger(event.keyCode) ? event.keyCode : 0,
    repeat: !!event.repeat,
    shiftKey: !!event.shiftKey,
    ctrlKey: !!event.ctrlKey,
    altKey: !!event.altKey,
    metaKey: !!event.metaKey,
  };
}
