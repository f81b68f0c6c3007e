import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import {
  applyLibraryMessage, buildTree, collectTags, flatten, matchesFilter, neighbour, parseTags, patchesOf, snapshotProblems,
} from '../../../editor/web/js/browser.js';

const snapshot = JSON.parse(readFileSync(new URL('./data/library.json', import.meta.url), 'utf8'));
const patches = patchesOf(snapshot);

test('the snapshot as folders and patches, Init last at the root', () => {
  const tree = buildTree(patches);
  assert.deepEqual(tree.folders.map((f) => f.name), ['Factory', 'User']);
  assert.deepEqual(tree.folders[0].folders.map((f) => f.path), ['Factory/Brass', 'Factory/Pads', 'Factory/Splits']);
  assert.deepEqual(tree.patches.map((p) => p.path), ['builtin:init']);
  assert.deepEqual(tree.folders[1].patches.map((p) => p.name), ['Arp Pluck', 'my lead']);
  assert.deepEqual(flatten(tree).map((p) => p.name),
    ['Brass Section', 'Soft Horns', 'Glass Pad', 'Bass + Pad', 'Arp Pluck', 'my lead', 'Init']);
});

test('entries without a path are dropped; names fall back to the file name', () => {
  const list = patchesOf({ patches: [{ name: 'x' }, { path: '' }, { path: 'A/b c.olp' }, null, 7] });
  assert.deepEqual(list.map((p) => [p.name, p.folder, p.tags]), [['b c', 'A', []]]);
  assert.deepEqual(patchesOf(null), []);
  assert.deepEqual(patchesOf({ patches: 'x' }), []);
});

test('filter: every word in name, folder or tags, and every selected tag', () => {
  const names = (query, tags) => patches.filter((p) => matchesFilter(p, query, tags)).map((p) => p.name);
  assert.equal(names('', []).length, 7);
  assert.deepEqual(names('pad', []), ['Bass + Pad', 'Glass Pad']);
  assert.deepEqual(names('BRASS soft', []), ['Soft Horns']);
  assert.deepEqual(names('factory warm', []), ['Brass Section']);
  assert.deepEqual(names('', ['brass', 'warm']), ['Brass Section']);
  assert.deepEqual(names('glass', ['brass']), []);
  assert.deepEqual(collectTags(patches), ['bass', 'brass', 'lead', 'pad', 'split', 'warm']);
});

test('previous and next wrap around; an unknown current starts at an end', () => {
  const paths = ['a', 'b', 'c'];
  const cases = [['a', 1, 'b'], ['c', 1, 'a'], ['a', -1, 'c'], ['b', -4, 'a'], ['x', 1, 'a'], ['x', -1, 'c']];
  for (const [current, step, target] of cases) assert.equal(neighbour(paths, current, step), target);
  assert.equal(neighbour([], 'a', 1), null);
});

test('tags typed as text; snapshot problems', () => {
  assert.deepEqual(parseTags(' pad, warm ,,pad, dark pad '), ['pad', 'warm', 'dark pad']);
  assert.deepEqual(parseTags(''), []);
  assert.equal(snapshotProblems({ patches: [] }), '');
  const problem = 'The patch library cannot be created: /home/u/Documents/Orlune (no permission)';
  assert.equal(snapshotProblems({ accessError: true, libraryProblem: problem }), problem);
  assert.equal(snapshotProblems({ libraryProblem: problem, foldersNotScanned: 1 }),
    `${problem} — 1 folder not scanned (the library has too many folders)`);
  assert.match(snapshotProblems({ foldersNotScanned: 1915 }), /^1915 folders not scanned/);
  assert.equal(snapshotProblems({ foldersNotScanned: 0 }), '');
});

test('a damaged patch is marked, every other one is not', () => {
  const marked = patchesOf({ patches: [{ path: 'Bad.olp', damaged: true }, { path: 'Good.olp' }] });
  assert.deepEqual(marked.map((p) => p.isDamaged), [true, false]);
  assert.equal(patches.some((p) => p.isDamaged), false);
});

test('library messages: a whole listing replaces, what changed is applied, Init stays last', () => {
  const init = { isBuiltin: true, name: 'Init', path: 'builtin:init' };
  const held = {
    presetRoot: '/lib', factoryPresetsMissing: false, foldersNotScanned: 3,
    patches: [{ path: 'A/a.olp', tags: ['x'] }, { path: 'A/b.olp' }, { path: 'B/c.olp' }, init],
  };
  const paths = (library) => library.patches.map((p) => p.path);
  const cases = [
    // [what, message, paths after, members checked]
    ['listing under way: kept as it is', { listing: true }, ['A/a.olp', 'A/b.olp', 'B/c.olp', 'builtin:init']],
    ['whole listing', { presetRoot: '/lib', patches: [{ path: 'Z.olp' }, init] }, ['Z.olp', 'builtin:init']],
    ['nothing changed', { presetRoot: '/lib', changes: { entries: [], removed: [] } },
      ['A/a.olp', 'A/b.olp', 'B/c.olp', 'builtin:init']],
    ['one changed in its place, one added before Init, one removed',
      { presetRoot: '/lib', changes: { entries: [{ path: 'A/a.olp', tags: ['y'] }, { path: 'C/new.olp' }], removed: ['B/c.olp'] } },
      ['A/a.olp', 'A/b.olp', 'C/new.olp', 'builtin:init']],
    ['a path that now names two files', { presetRoot: '/lib', changes: { entries: [{ path: 'A/b.olp', n: 1 }, { path: 'A/b.olp', n: 2 }], removed: [] } },
      ['A/a.olp', 'A/b.olp', 'A/b.olp', 'B/c.olp', 'builtin:init']],
  ];
  for (const [what, message, after] of cases) {
    const result = applyLibraryMessage(held, message);
    assert.deepEqual(paths(result), after, what);
    assert.equal(held.patches.length, 4, `${what}: what the page held is not changed in place`);
  }
  const changed = applyLibraryMessage(held, cases[3][1]);
  assert.deepEqual(changed.patches[0].tags, ['y']);
  // Every member comes anew: one the new message lacks is gone.
  assert.equal(changed.foldersNotScanned, undefined);
  assert.equal(changed.changes, undefined);
  assert.equal(applyLibraryMessage(held, { listing: true }), held);
  // Changes without a listing to apply them to wait for the whole one.
  assert.equal(applyLibraryMessage(null, cases[3][1]), null);
  assert.equal(applyLibraryMessage(null, { listing: true }), null);
});
