// The MKS-80 port menus: a chosen port that is not there now stays chosen and
// says why: "(not connected)" while it is listed (its program not running yet,
// its connection removed in a patchbay), "(not present)" while it is not.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { portMenu } from '../../../editor/web/js/ports.js';

const labels = (menu) => menu.entries.map((e) => e.label);

test('a chosen port is shown with why it is not there, and stays the menu\'s value', () => {
  const cases = [
    // [what, listed, selected, waiting, labels, value]
    ['open and connected', ['a:1', 'b:1'], 'a:1', '', ['(none)', 'a:1', 'b:1'], 'a:1'],
    ['open before the first listing', [], 'a:1', '', ['(none)', 'a:1'], 'a:1'],
    ['listed, not connected', ['a:1', 'b:1'], '', 'b:1', ['(none)', 'a:1', 'b:1 (not connected)'], 'b:1'],
    ['not listed', ['a:1'], '', 'u:1', ['(none)', 'a:1', 'u:1 (not present)'], 'u:1'],
    ['nothing chosen', ['a:1'], '', '', ['(none)', 'a:1'], ''],
    ['a list that is not one', null, '', 'u:1', ['(none)', 'u:1 (not present)'], 'u:1'],
  ];
  for (const [what, names, selected, waiting, expected, value] of cases) {
    const menu = portMenu(names, selected, waiting);
    assert.deepEqual(labels(menu), expected, what);
    assert.equal(menu.value, value, what);
    assert.ok(menu.entries.some((e) => e.value === value), `${what}: the value is an entry`);
  }
});
