// The status line's messages: the newest shows, a message with a key is held
// until its key is cleared or the user closes it, and what was held shows
// again when the message over it goes. Failed requests read as sentences
// that name what did not happen, never the request's internal name.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { failureText, heldFailureKey, mapFailureText, StatusMessages } from '../../../editor/web/js/status.js';

const textOf = (messages) => messages.shown?.text ?? '';

test('a held message shows again once the messages over it go', () => {
  const line = new StatusMessages();
  assert.equal(line.shown, null);
  line.show('MIDI learn: click a control.', 'info', 'learn');
  line.show('Saved Bass.mid');
  assert.equal(textOf(line), 'Saved Bass.mid');
  line.show(''); // the passing message goes
  assert.equal(textOf(line), 'MIDI learn: click a control.');
  // The same key replaces its message, in place of a second one.
  line.show('MIDI learn: move a controller for Master.', 'info', 'learn');
  line.clear('learn');
  assert.equal(line.shown, null, 'learn turned off leaves nothing behind');
});

test('clearing a key that is not shown keeps what is shown, and drops the held message', () => {
  const line = new StatusMessages();
  line.show('The JACK server stopped.', 'error', 'instrument:audio');
  line.show('Waiting for the MKS-80 to send its memory…', 'info', 'requestMksBulkDump');
  line.show('Could not open MIDI input "x"', 'error');
  line.clear('requestMksBulkDump');
  assert.equal(textOf(line), 'Could not open MIDI input "x"');
  line.show('');
  assert.equal(textOf(line), 'The JACK server stopped.');
  assert.equal(line.shown.kind, 'error');
  line.show('', 'info', 'instrument:audio');
  assert.equal(line.shown, null);
});

test('the user closing a message closes it for good, and the next held one shows', () => {
  const line = new StatusMessages();
  line.show('The saved effects rack could not be read.', 'error', 'instrument:rack');
  line.show('MIDI learn: click a control.', 'info', 'learn');
  line.close();
  assert.equal(textOf(line), 'The saved effects rack could not be read.');
  line.close();
  assert.equal(line.shown, null);
  line.show('A passing error', 'error');
  line.close();
  assert.equal(line.shown, null);
  // Unknown kinds are shown as information.
  line.show('x', 'shout');
  assert.equal(line.shown.kind, 'info');
});

test('a failed request says what did not happen, then the cause', () => {
  const cases = [
    ['requestMksBulkDump', 'MKS-80 stopped sending mid-dump: no frame for 5s after 2 DAT frames; the dump was discarded',
      'No bulk dump was received from the MKS-80. MKS-80 stopped sending mid-dump: no frame for 5s after 2 DAT frames; '
      + 'the dump was discarded.'],
    ['dumpCurrentToMidi', "Choose the MKS-80's output port in the MIDI panel first.",
      "The current sound was not sent to the MKS-80. Choose the MKS-80's output port in the MIDI panel first."],
    ['exportCurrentAsMid', 'data is empty', 'The MIDI file was not saved. Data is empty.'],
    // A cause that ends with a path gets no full stop after it.
    ['savePatch', 'Failed to write file: /home/u/Documents/Orlune/Bass.olp',
      'The patch was not saved. Failed to write file: /home/u/Documents/Orlune/Bass.olp'],
    ['savePatch', 'Failed to write file: /home/u/Documents/Orlune/Bass.olp (no space left)',
      'The patch was not saved. Failed to write file: /home/u/Documents/Orlune/Bass.olp (no space left).'],
    ['loadPatch', undefined, 'The patch was not loaded.'],
    ['loadPatch', '   ', 'The patch was not loaded.'],
    ['someNewOperation', 'Nope', 'The request failed. Nope.'],
    [undefined, '', 'The request failed.'],
  ];
  for (const [operation, message, text] of cases) assert.equal(failureText(operation, message), text, operation);
  const ops = ['dumpCurrentToMidi', 'requestMksBulkDump', 'mksBulkDumpFormatChoice', 'dumpMidFileStart', 'dumpMidFileCancel',
    'loadMksMidForDump', 'exportCurrentAsMid', 'loadPatch', 'loadTone', 'savePatch', 'setTags', 'refreshLibrary',
    'addMissingFactoryPresets', 'restoreSnapshot'];
  for (const op of ops) assert.ok(!failureText(op, 'x').includes(op), `${op} is not named to the user`);
});

test('a failed MIDI map request says so in a sentence', () => {
  assert.equal(mapFailureText('save', 'Failed to write file: /tmp/a.olm'),
    'The MIDI map was not saved. Failed to write file: /tmp/a.olm');
  assert.equal(mapFailureText('load', 'Not a MIDI map'), 'The MIDI map was not loaded. Not a MIDI map.');
  assert.equal(mapFailureText('setDefault'), 'The default MIDI map was not saved.');
});

// A failed save is work the user may lose: it stays until read and closed,
// whatever the line shows meanwhile, and the next save's answer replaces it.
test('a failed save is held until closed or answered again', () => {
  const line = new StatusMessages();
  const failed = failureText('savePatch', 'Failed to write file: /home/u/Documents/Orlune/Bass.olp (no permission)');
  line.show('MIDI learn: click a control.', 'info', 'learn');
  line.show(failed, 'error', heldFailureKey('savePatch'));
  assert.equal(textOf(line), failed);
  line.show('Loaded Init');
  line.show('');
  assert.equal(textOf(line), failed, 'back once the passing message goes');
  line.clear('learn');
  assert.equal(textOf(line), failed);
  line.clear(heldFailureKey('savePatch')); // the next save answered
  assert.equal(line.shown, null);
  for (const op of ['savePatch', 'setTags', 'addMissingFactoryPresets', 'exportCurrentAsMid'])
    assert.equal(heldFailureKey(op), op);
  for (const op of ['loadPatch', 'refreshLibrary', undefined]) assert.equal(heldFailureKey(op), '');
});

// A save that failed before the library's first listing came: the listing's
// problem (shown in the banner too) waits beneath the failure.
test('a lasting message yields to an error the user has not read', () => {
  const line = new StatusMessages();
  const failed = 'The patch was not saved. Failed to write file: /home/u/Documents/Orlune/A.olp (no space left).';
  const problem = 'Factory patches cannot be installed: /home/u/Documents/Orlune/Bass/Deep.olp (no space left)';
  line.show(failed, 'error', 'savePatch');
  line.showBelowErrors(problem, 'error', 'library');
  assert.equal(textOf(line), failed);
  line.close();
  assert.equal(textOf(line), problem);
  // Over information, or with nothing shown, it shows at once.
  line.show('Loaded Init');
  line.showBelowErrors('Another problem', 'error', 'library');
  assert.equal(textOf(line), 'Another problem');
  line.close();
  assert.equal(line.shown, null);
  line.showBelowErrors(problem, 'error', 'library');
  assert.equal(textOf(line), problem);
});

// "More…" shows a message whole for as long as it is there: a notice whose
// cause is over takes the dialog along, one given again in the same words keeps it.
test('a message is held until it goes, whatever covers it', () => {
  const line = new StatusMessages();
  line.show('The JACK server stopped, and with it the MKS-80\'s ports.', 'error', 'instrument:audio');
  const notice = line.shown;
  line.show('Saved Bass.mid');
  assert.ok(line.holds(notice), 'covered by a passing message, still held');
  line.show('The JACK server stopped, and with it the MKS-80\'s ports.', 'error', 'instrument:audio');
  assert.ok(line.holds(notice), 'given again in the same words');
  line.show('The JACK server stopped.', 'error', 'instrument:audio');
  assert.ok(!line.holds(notice), 'other words under its key');
  const passing = line.shown;
  line.show('', 'info', 'instrument:audio');
  assert.ok(!line.holds(passing), 'its key cleared');
  line.show('Saved Bass.mid');
  const saved = line.shown;
  line.show('Saved Lead.mid');
  assert.ok(!line.holds(saved), 'a passing message replaced');
  assert.ok(!line.holds(null));
});
