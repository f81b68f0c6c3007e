// The page's handling of what changed in the library against the case table
// the instrument's listing code meets too (tests/library/data/
// listing_changes_cases.json): the changes of each case, applied to the
// listing before, leave the page holding exactly the listing after.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { applyLibraryMessage, patchesOf } from '../../../editor/web/js/browser.js';

const table = JSON.parse(readFileSync(new URL('../../library/data/listing_changes_cases.json', import.meta.url), 'utf8'));
const snapshotOf = (entries) => ({ patches: [...entries, table.init] });

test('every case of the table: its changes turn the listing before into the one after', () => {
  assert.ok(table.cases.length >= 20);
  for (const { what, before, after, changes } of table.cases) {
    const held = applyLibraryMessage(snapshotOf(before), { changes });
    assert.deepEqual(held, snapshotOf(after), what);
    assert.deepEqual(patchesOf(held), patchesOf(snapshotOf(after)), `${what}: the patches shown`);
  }
});
