import assert from 'node:assert/strict';
import { test } from 'node:test';
import { KeyRoute, Route } from '../../../editor/web/js/keys.js';

// Stand-ins for the page's nodes: what the routing reads of them.
const body = { tagName: 'BODY' };
const knob = { tagName: 'DIV' };
const button = { tagName: 'BUTTON' };
const menu = { tagName: 'SELECT' };
const text = (type, more = {}) => ({ tagName: 'INPUT', type, ...more });
const greyedTags = text('text', { disabled: true });
const down = (key, target = body) => ({ type: 'keydown', key, target });
const up = (key, target = body) => ({ type: 'keyup', key, target });

test('without a click into a text field, a key stays in the page only where the focus uses it', () => {
  const cases = [
    { what: 'on the page', event: down(' '), want: Route.Host },
    { what: 'Escape on the page', event: down('Escape'), want: Route.Host },
    { what: 'on a button', event: down(' ', button), want: Route.Host },
    { what: 'on a checkbox', event: down(' ', text('checkbox')), want: Route.Host },
    { what: 'on a slider input', event: down('ArrowUp', text('range')), want: Route.Host },
    { what: 'a knob arrow', event: down('ArrowUp', knob), used: true, want: Route.Page },
    { what: 'in a focused menu', event: down('ArrowDown', menu), want: Route.Page },
    { what: 'in a text field', event: down('a', text('text')), want: Route.Page },
    { what: 'in the filter', event: down('a', text('search')), want: Route.Page },
    { what: 'in a number field', event: down('1', text('number')), want: Route.Page },
    { what: 'in a textarea', event: down('a', { tagName: 'TEXTAREA' }), want: Route.Page },
    { what: 'in editable text', event: down('a', { tagName: 'DIV', isContentEditable: true }), want: Route.Page },
    { what: 'Escape in a text field', event: down('Escape', text('text')), want: Route.LeaveField },
  ];
  for (const c of cases) assert.equal(new KeyRoute().route(c.event, !!c.used), c.want, c.what);
});

test('after a click into a text field, greyed or not, keys stay in the page until a click elsewhere or Escape', () => {
  // Each step is a press of the pointer on a node or a key event; the last
  // key goes where want says.
  const typed = [...', My tag'].flatMap((k) => [down(k), up(k)]);
  const cases = [
    { what: 'the greyed tags field', steps: [greyedTags, ...typed], want: Route.Page },
    { what: 'Tab after the greyed field', steps: [greyedTags, down('Tab'), up('Tab')], want: Route.Page },
    { what: 'a text field, then Tab away from it', steps: [text('search'), down('Tab', button), down(' ', button)], want: Route.Page },
    { what: 'the greyed field, then a knob', steps: [greyedTags, knob, down(' '), down('Backspace')], want: Route.Host },
    { what: 'the greyed field, then a button', steps: [greyedTags, button, down(' ')], want: Route.Host },
    { what: 'the greyed field, then the page', steps: [greyedTags, body, down(',')], want: Route.Host },
    { what: 'a text field, then a menu', steps: [text('text'), menu, down(' ', body)], want: Route.Host },
    { what: 'Escape leaves the greyed field', steps: [greyedTags, down('Escape')], want: Route.LeaveField },
    { what: 'keys after that Escape', steps: [greyedTags, down('Escape'), up('Escape'), down(' ')], want: Route.Host },
    { what: 'the greyed field again after a knob', steps: [greyedTags, knob, greyedTags, down(' ')], want: Route.Page },
  ];
  for (const c of cases) {
    const keys = new KeyRoute();
    let last;
    for (const step of c.steps) {
      if (step.tagName) keys.pointerDown(step);
      else last = keys.route(step, false);
    }
    assert.equal(last, c.want, c.what);
  }
  // Every key of the typed text stays in the page, not only the last.
  const keys = new KeyRoute();
  keys.pointerDown(greyedTags);
  assert.deepEqual([...new Set(typed.map((e) => keys.route(e, false)))], [Route.Page]);
});
