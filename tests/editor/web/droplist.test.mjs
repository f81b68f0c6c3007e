import assert from 'node:assert/strict';
import { test } from 'node:test';
import { listPlacement } from '../../../editor/web/js/droplist.js';

test('a menu list opens downwards, upwards or scrolls, and always stays inside the window', () => {
  // Window 600 high, 4 pixels kept free at each edge; a menu 20 high.
  const cases = [
    // anchor top, list height: where it goes
    { top: 100, list: 300, want: { top: 120, height: 300, up: false } }, // fits below
    { top: 500, list: 300, want: { top: 200, height: 300, up: true } }, // no room below: upwards
    { top: 500, list: 70, want: { top: 520, height: 70, up: false } }, // just fits below (76 free)
    { top: 500, list: 77, want: { top: 423, height: 77, up: true } }, // one pixel too many
    { top: 250, list: 800, want: { top: 270, height: 326, up: false } }, // neither: more room below, scrolls
    { top: 350, list: 800, want: { top: 4, height: 346, up: true } }, // neither: more room above, scrolls
    { top: 590, list: 100, want: { top: 490, height: 100, up: true } }, // menu partly off the bottom
  ];
  for (const c of cases) {
    const got = listPlacement(c.top, c.top + 20, 600, c.list);
    assert.deepEqual(got, c.want, JSON.stringify(c));
    assert.ok(got.top >= 4 && got.top + got.height <= 596, `inside: ${JSON.stringify(c)}`);
  }
});
