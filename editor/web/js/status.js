// The status line's messages and the texts of failed requests. No DOM.
//
// The newest message shows. A message given a key stands for something that
// lasts (MIDI learn waiting for a controller, a request waiting for the unit,
// a fault the instrument reports) and is held until its key is cleared or the
// user closes it; when the message shown goes, the newest one still held
// shows again.
export class StatusMessages {
  #held = []; // keyed messages, oldest first
  #shown = null;

  // { text, kind ('info' or 'error'), key ('' for none) }, or null.
  get shown() {
    return this.#shown;
  }

  // Empty text: the key's message goes (without a key, the message shown).
  show(text, kind = 'info', key = '') {
    if (!text) {
      if (key) this.clear(key);
      else this.#showHeld();
      return;
    }
    const message = { text: String(text), kind: kind === 'error' ? 'error' : 'info', key };
    if (key) this.#held = [...this.#held.filter((m) => m.key !== key), message];
    this.#shown = message;
  }

  // A lasting message that yields to an error on the line (a failed save the
  // user has not read yet): held beneath the messages held, to show once they
  // go; else shown as show() shows it.
  showBelowErrors(text, kind, key) {
    if (!text || this.#shown?.kind !== 'error' || this.#shown.key === key) {
      this.show(text, kind, key);
      return;
    }
    const message = { text: String(text), kind: kind === 'error' ? 'error' : 'info', key };
    this.#held = [message, ...this.#held.filter((m) => m.key !== key)];
  }

  // The message is still there: shown, or held under the one shown (a held
  // one given again under its key, with the same words, is the same).
  holds(message) {
    if (!message) return false;
    const same = (m) => m === message || (!!message.key && m?.key === message.key && m.text === message.text);
    return same(this.#shown) || this.#held.some(same);
  }

  clear(key) {
    this.#held = this.#held.filter((m) => m.key !== key);
    if (this.#shown?.key === key) this.#showHeld();
  }

  // The user closed the message shown.
  close() {
    if (this.#shown?.key) this.clear(this.#shown.key);
    else this.#showHeld();
  }

  #showHeld() {
    this.#shown = this.#held.at(-1) ?? null;
  }
}

// What did not happen, by the request's operation.
const kFailures = {
  dumpCurrentToMidi: 'The current sound was not sent to the MKS-80',
  requestMksBulkDump: 'No bulk dump was received from the MKS-80',
  mksBulkDumpFormatChoice: 'The bulk dump was not saved',
  dumpMidFileStart: 'The dump file was not sent to the MKS-80',
  dumpMidFileCancel: 'The dump transfer could not be cancelled',
  loadMksMidForDump: 'The dump file was not opened',
  exportCurrentAsMid: 'The MIDI file was not saved',
  importMksDump: 'The dump was not turned into patches',
  bulkImportComplete: 'The patches were not written',
  loadPatch: 'The patch was not loaded',
  loadTone: 'The tone was not loaded',
  savePatch: 'The patch was not saved',
  setTags: 'The tags were not saved',
  refreshLibrary: 'The library was not scanned',
  checkFactoryPresets: 'The factory patches could not be checked',
  addMissingFactoryPresets: 'The factory patches were not installed',
  captureSnapshot: 'The restore point was not set',
  restoreSnapshot: 'The sound of the restore point was not recalled',
  discardSnapshot: 'The restore point was not discarded',
  setNavScope: 'The patch order was not changed',
  setBrowserState: 'The browser state was not kept',
};

// Failures of requests that write the user's work: each stays on the line
// under its operation (whatever shows meanwhile, it shows again once that
// goes) until the user closes it or the operation answers again.
const kHeldFailures = new Set([
  'savePatch', 'setTags', 'addMissingFactoryPresets', 'exportCurrentAsMid', 'mksBulkDumpFormatChoice',
  'bulkImportComplete',
]);

// The key a failure of this operation is held under; '' for none.
export function heldFailureKey(operation) {
  return kHeldFailures.has(operation) ? operation : '';
}

// The same for the MIDI map's operations.
const kMapFailures = {
  save: 'The MIDI map was not saved',
  load: 'The MIDI map was not loaded',
  setDefault: 'The default MIDI map was not saved',
};

// A request's failure as sentences the user reads: what did not happen, then
// the cause the instrument gave, if any.
export function failureText(operation, message) {
  return withCause(kFailures[operation] ?? 'The request failed', message);
}

export function mapFailureText(op, message) {
  return withCause(kMapFailures[op] ?? 'The MIDI map request failed', message);
}

function withCause(lead, message) {
  const cause = typeof message === 'string' ? message.trim() : '';
  if (!cause) return `${lead}.`;
  // A cause that ends with a file's path gets no full stop, which would read as part of the name.
  const end = /[.!?…]$/.test(cause) || cause.split(/\s/).at(-1).includes('/') ? '' : '.';
  return `${lead}. ${cause[0].toUpperCase()}${cause.slice(1)}${end}`;
}
