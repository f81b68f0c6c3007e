// MIDI: the MKS-80 ports, MIDI learn and the MIDI map, and the hardware
// link's operations (sending the current sound, receiving a bulk dump, sending
// a dump file back).
import { $, clearStatus, dialog, learnOp, preset, schedule, sendApp, setStatus, state } from './app.js';
import { decodeBase64, encodeBase64 } from './base64.js';
import { extractSysexFrames } from './midifile.js';
import { currentSoundMidiFile } from './mks80.js';
import { controlName, setLearnMarks } from './panel.js';
import { portMenu } from './ports.js';
import { LearnTarget, Tag } from './protocol.js';
import { mapFailureText } from './status.js';

// Status-line keys of what lasts: the learn prompt, and the waits for the unit
// (under the operation whose answer ends them).
const kLearnStatus = 'learn';
const kBulkDumpWait = 'requestMksBulkDump';
const kDumpSendWait = 'dumpMidFileStart';

export function onPorts(doc) {
  if (!doc || typeof doc !== 'object') return;
  state.ports = doc;
  // waiting: a chosen port that is not there now, shown as such and kept chosen.
  const fill = (select, names, selected, waiting) => {
    const menu = portMenu(names, selected, waiting);
    select.replaceChildren(...menu.entries.map(({ value, label }) => {
      const o = document.createElement('option');
      o.value = value;
      o.textContent = label;
      return o;
    }));
    select.value = menu.value;
  };
  fill($('port-in'), doc.inputs, doc.selectedIn, doc.waitingIn);
  fill($('port-out'), doc.outputs, doc.selectedOut, doc.waitingOut);
  if (doc.openFailed && typeof doc.openFailed === 'object')
    setStatus(`Could not open MIDI ${doc.openFailed.direction === 'in' ? 'input' : 'output'} "${doc.openFailed.name}" (in use by another program?)`, 'error');
}

export function onLearnState(doc) {
  if (!doc || typeof doc !== 'object') return;
  state.learn = {
    active: doc.active === true,
    selected: Number.isInteger(doc.selectedParamIdx) ? doc.selectedParamIdx : null,
    assignments: doc.assignments && typeof doc.assignments === 'object' ? doc.assignments : {},
  };
  schedule(drawLearn);
}

function drawLearn() {
  const { active, selected, assignments } = state.learn;
  document.body.classList.toggle('learning', active);
  $('btn-learn').classList.toggle('active', active);
  setLearnMarks(assignments, active, selected);
  for (const [id, target] of [['prev', LearnTarget.PatchPrev], ['next', LearnTarget.PatchNext]]) {
    $(id).classList.toggle('learn-target', active && selected === target);
    const cc = assignments[String(target)];
    $(id).dataset.cc = cc === undefined ? '' : `CC ${cc}`;
  }
  const rows = Object.entries(assignments).sort((a, b) => a[1] - b[1]).map(([index, cc]) => {
    const row = document.createElement('div');
    row.className = 'learn-row';
    row.textContent = `CC ${cc} → ${controlName(Number(index))}`;
    const forget = document.createElement('button');
    forget.textContent = 'Forget';
    forget.addEventListener('click', () => learnOp('clearTarget', { paramIdx: Number(index) }));
    row.append(forget);
    return row;
  });
  $('learn-list').replaceChildren(...rows);
  if (!active) clearStatus(kLearnStatus);
  else setStatus(selected === null ? 'MIDI learn: click a control.' : `MIDI learn: move a controller for ${controlName(selected)}.`,
    'info', kLearnStatus);
}

export function selectLearnTarget(index) {
  learnOp('selectTarget', { paramIdx: index });
}

export function onMidiMapResult(doc) {
  if (!doc || typeof doc !== 'object' || doc.status === 'cancel') return;
  const what = { save: 'MIDI map saved', load: 'MIDI map loaded', setDefault: 'Default MIDI map saved' }[doc.op] ?? 'MIDI map';
  if (doc.status === 'ok') setStatus(doc.filePath ? `${what}: ${doc.filePath}` : what);
  else setStatus(mapFailureText(doc.op, doc.message), 'error');
}

// Right-click on a control: learn, forget, default.
export function openContextMenu(control, x, y) {
  const menu = $('ctxmenu');
  const index = control.index;
  const cc = state.learn.assignments[String(index)];
  const items = [[`Learn MIDI CC for ${controlName(index)}`, () => {
    if (!state.learn.active) learnOp('setActive', { active: true });
    selectLearnTarget(index);
  }]];
  if (cc !== undefined) items.push([`Forget CC ${cc}`, () => learnOp('clearTarget', { paramIdx: index })]);
  if (control.defaultValue !== null && control.defaultValue !== undefined)
    items.push(['Set to Default', () => control.commit(control.defaultValue)]);
  menu.replaceChildren(...items.map(([label, action]) => {
    const b = document.createElement('button');
    b.textContent = label;
    b.addEventListener('click', () => {
      menu.hidden = true;
      action();
    });
    return b;
  }));
  menu.style.left = `${Math.min(x, window.innerWidth - 240)}px`;
  menu.style.top = `${Math.min(y, window.innerHeight - 30 * items.length - 10)}px`;
  menu.hidden = false;
}

// Successful replies of the hardware link; false for any other operation.
export function linkReply(reply) {
  switch (reply.operation) {
    case 'dumpCurrentToMidi':
      setStatus(`Sent the current sound to the MKS-80 (${reply.sysexMessages} messages)`);
      return true;
    case 'mksBulkDumpAvailable':
      clearStatus(kBulkDumpWait);
      dialog(`The MKS-80 sent a bulk dump (${reply.datMessages} blocks). Save it as a MIDI file?`, [
        ['Save as MIDI File…', () => preset('mksBulkDumpFormatChoice', { choice: 'mid' })],
        ['Discard', () => preset('mksBulkDumpFormatChoice', { choice: 'cancel' })],
      ]);
      return true;
    case 'mksBulkDumpFormatChoice':
      setStatus(`Saved the dump to ${reply.filePath}`);
      return true;
    case 'loadMksMidForDump':
      armDumpFile(reply);
      return true;
    case 'dumpMidFileStart':
      // A send replaced by a newer one: the newer one is still armed.
      if (reply.replaced === true) {
        setStatus(`Earlier dump transfer ended after ${reply.datMessages ?? 0} blocks: ${reply.message}`);
        return true;
      }
      $('btn-cancel-dump').hidden = true;
      setStatus(reply.status === 'cancelled' ? `Dump transfer cancelled after ${reply.datMessages ?? 0} blocks`
        : `Dump sent to the MKS-80 (${reply.datMessages ?? 0} blocks acknowledged)`);
      return true;
    case 'exportCurrentAsMid':
      setStatus(`Saved ${reply.filePath}`);
      return true;
    case 'importMksDump':
      setStatus('Turning a dump into patches is not available; save the dump as a MIDI file instead.', 'error');
      return true;
    case 'bulkImportComplete':
      setStatus(`${reply.patchesWritten} patches written`);
      return true;
    default:
      return false;
  }
}

function armDumpFile(reply) {
  const bytes = decodeBase64(reply.data || '');
  const { frames, bytes: frameBytes } = bytes ? extractSysexFrames(bytes) : { frames: 0, bytes: null };
  if (!frames) return setStatus(`${reply.sourceName || 'The file'} holds no SysEx data`, 'error');
  preset('dumpMidFileStart', { data: encodeBase64(frameBytes) });
  $('btn-cancel-dump').hidden = false;
  return setStatus(`${reply.sourceName}: ${frames} SysEx frames ready. Start the bulk load on the MKS-80 to receive them.`,
    'info', kDumpSendWait);
}

export function setupMidi() {
  $('btn-learn').addEventListener('click', () => learnOp('setActive', { active: !state.learn.active }));
  $('port-in').addEventListener('change', (e) => sendApp(Tag.PortSelect, { direction: 'in', name: e.target.value }));
  $('port-out').addEventListener('change', (e) => sendApp(Tag.PortSelect, { direction: 'out', name: e.target.value }));
  $('btn-ports-refresh').addEventListener('click', () => sendApp(Tag.PortListRequest));
  $('btn-dump-current').addEventListener('click', () => preset('dumpCurrentToMidi'));
  // The program change and the four APR frames of the sound shown, as a MIDI file.
  $('btn-export-current').addEventListener('click', () => preset('exportCurrentAsMid', {
    data: encodeBase64(currentSoundMidiFile((index) => state.norm[index])),
    defaultName: state.currentName || 'Init',
  }));
  $('btn-request-dump').addEventListener('click', () => {
    preset('requestMksBulkDump');
    setStatus('Waiting for the MKS-80 to send its memory…', 'info', kBulkDumpWait);
  });
  $('btn-send-dump').addEventListener('click', () => preset('loadMksMidForDump'));
  $('btn-cancel-dump').addEventListener('click', () => preset('dumpMidFileCancel'));
  $('btn-map-save').addEventListener('click', () => learnOp('save'));
  $('btn-map-load').addEventListener('click', () => learnOp('load'));
  $('btn-map-default').addEventListener('click', () => learnOp('setDefault'));
  $('btn-learn-clear').addEventListener('click', () =>
    dialog('Forget every MIDI learn assignment?', [['Forget All', () => learnOp('clearAll')], ['Keep', null]]));
}
