import assert from 'node:assert/strict';
import { test } from 'node:test';

// A stand-in for the page's document, with what the library view and the
// status line use: elements by id (made on first use), their texts, classes,
// children and click listeners.
class Element {
  constructor(tag) {
    this.tagName = tag.toUpperCase();
    this.children = [];
    this.textContent = '';
    this.title = '';
    this.hidden = false;
    this.disabled = false;
    this.dataset = {};
    this.style = {};
    this.listeners = new Map();
    const classes = new Set();
    this.classList = {
      add: (c) => classes.add(c), remove: (c) => classes.delete(c), contains: (c) => classes.has(c),
      toggle: (c, on = !classes.has(c)) => (on ? classes.add(c) : classes.delete(c)),
    };
    Object.defineProperty(this, 'className', {
      get: () => [...classes].join(' '),
      set: (v) => { classes.clear(); String(v).split(/\s+/).filter(Boolean).forEach((c) => classes.add(c)); },
    });
  }
  append(...nodes) { this.children.push(...nodes); }
  replaceChildren(...nodes) { this.children = nodes; }
  addEventListener(type, fn) { this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]); }
  querySelectorAll() { return []; }
  click() { for (const fn of this.listeners.get('click') ?? []) fn({}); }
}
const elements = new Map();
globalThis.document = {
  activeElement: null,
  createElement: (tag) => new Element(tag),
  getElementById: (id) => {
    if (!elements.has(id)) elements.set(id, new Element('div'));
    return elements.get(id);
  },
};
const sent = [];
globalThis.window = { IPluginSendMsg: (m) => sent.push(m) };
globalThis.setTimeout = () => 0;
globalThis.clearTimeout = () => {};

const { setStatus, state } = await import('../../../editor/web/js/app.js');
const { decodeBase64, utf8Text } = await import('../../../editor/web/js/base64.js');
const { libraryReply, onLibrary } = await import('../../../editor/web/js/library.js');

const $ = (id) => document.getElementById(id);
const bannerText = () => $('banner').children[0]?.textContent;
const bannerButtons = () => $('banner').children.slice(1).map((b) => b.textContent);
const button = (label) => $('banner').children.find((b) => b.textContent === label);
const statusShown = () => ({ text: $('status-text').textContent, kind: $('status').className });
const snapshot = (members) => ({ patches: [], presetRoot: '/home/u/Documents/Orlune', ...members });

test('a library that cannot be written says what happened and where, in the banner and on the status line', () => {
  const problem = 'The patch library cannot be created: /home/u/Documents/Orlune (no space left)';
  onLibrary(snapshot({ accessError: true, libraryProblem: problem, factoryPresetsMissing: true }));
  assert.equal($('banner').hidden, false);
  assert.equal(bannerText(), problem, 'the cause, not the prompt a user who deleted patches sees');
  assert.deepEqual(bannerButtons(), ['Try Again', 'Close']);
  assert.ok($('banner').classList.contains('error'));
  assert.deepEqual(statusShown(), { text: problem, kind: 'error' });

  // Whatever the status line shows meanwhile, the problem comes back once it goes.
  setStatus('Size 1180 × 760');
  assert.equal(statusShown().text, 'Size 1180 × 760');
  setStatus('');
  assert.deepEqual(statusShown(), { text: problem, kind: 'error' });
  // A later listing with the same problem does not push a newer message aside.
  setStatus('Loaded Init');
  onLibrary(snapshot({ accessError: true, libraryProblem: problem, factoryPresetsMissing: true }));
  assert.equal(statusShown().text, 'Loaded Init');

  // Trying again installs; closed, the banner stays closed for this problem only.
  sent.length = 0;
  button('Try Again').click();
  assert.deepEqual(sent.map((m) => JSON.parse(utf8Text(decodeBase64(m.data))).operation), ['addMissingFactoryPresets']);
  onLibrary(snapshot({ libraryProblem: problem, factoryPresetsMissing: true, serial: 1 }));
  button('Close').click();
  assert.equal($('banner').hidden, true);
  onLibrary(snapshot({ libraryProblem: problem, factoryPresetsMissing: true, serial: 2 }));
  assert.equal($('banner').hidden, true);
  const full = 'Factory patches cannot be installed: /home/u/Documents/Orlune/Keys/Bell.olp (no space left)';
  onLibrary(snapshot({ libraryProblem: full, factoryPresetsMissing: true }));
  assert.equal($('banner').hidden, false);
  assert.equal(bannerText(), full);
  assert.deepEqual(statusShown(), { text: full, kind: 'error' });

  // Once the library can be written, the problem goes from both places.
  onLibrary(snapshot({ factoryPresetsMissing: true }));
  assert.equal(bannerText(), 'Some factory patches are missing from your library.');
  assert.deepEqual(bannerButtons(), ['Install Them', 'Not Now', "Don't Ask Again"]);
  assert.ok(!$('banner').classList.contains('error'));
  assert.notEqual(statusShown().text, full);
  onLibrary(snapshot({ factoryPresetsMissing: false }));
  assert.equal($('banner').hidden, true);
});

test('a page loaded again enables Recall for the restore point the instrument holds', () => {
  state.restorePoint = false;
  assert.equal(libraryReply({ operation: 'restorePoint', status: 'ok', held: true }), true);
  assert.equal($('btn-restore').disabled, false);
  assert.equal($('btn-discard').disabled, false);
  libraryReply({ operation: 'restorePoint', status: 'ok', held: false });
  assert.equal($('btn-restore').disabled, true);
});
