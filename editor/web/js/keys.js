// Where the page's keys go: the page keeps the keys it uses, every other key
// goes to the host so that its shortcuts keep working over the editor.

// Inputs that nothing is typed into.
const kUntyped = /^(range|checkbox|radio|button|submit|reset|color|file|image)$/i;

// A field that text is typed into, greyed or not.
export function isTextField(node) {
  if (!node || !node.tagName) return false;
  if (node.isContentEditable || node.tagName === 'TEXTAREA') return true;
  return node.tagName === 'INPUT' && !kUntyped.test(node.type);
}

export const Route = Object.freeze({ Page: 'page', Host: 'host', LeaveField: 'leave' });

// After a click into a text field every key stays in the page until a click
// elsewhere or Escape: a greyed field takes no focus, so what is typed into
// it lands on the page itself, where the host would take it as its commands
// (Space, Tab, a comma). One per page, on its main thread.
export class KeyRoute {
  #typing = false;

  pointerDown(target) {
    this.#typing = isTextField(target);
  }

  // Page: a key a control used (used), one typed into the focused text
  // field or menu, or any key after a click into a text field. LeaveField:
  // Escape there; the page leaves the field and later keys go to the host.
  // Host: every other key.
  route(event, used) {
    if (used) return Route.Page;
    if (this.#typing || isTextField(event.target)) {
      if (event.type !== 'keydown' || event.key !== 'Escape') return Route.Page;
      this.#typing = false;
      return Route.LeaveField;
    }
    return event.target?.tagName === 'SELECT' ? Route.Page : Route.Host;
  }
}
