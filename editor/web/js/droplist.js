// A menu's items in a list the page draws itself, kept inside the editor's
// window: below the menu when the list fits there or there is more room
// below, above it otherwise, scrolling when it fits neither way. (The
// desktop's popup for a <select> can run off the screen where no window
// manager places it.)

const kMargin = 4; // pixels kept free at the window's edge

// Where a list of listHeight pixels goes beside a menu spanning anchorTop to
// anchorBottom in a window viewHeight pixels high: its top edge, its height
// (less than listHeight when it must scroll) and whether it opens upwards.
export function listPlacement(anchorTop, anchorBottom, viewHeight, listHeight) {
  const below = Math.max(0, viewHeight - kMargin - anchorBottom);
  const above = Math.max(0, anchorTop - kMargin);
  const up = listHeight > below && above > below;
  const height = Math.min(listHeight, up ? above : below);
  return { top: up ? anchorTop - height : anchorBottom, height, up };
}

let openList = null;

function closeList() {
  if (!openList) return;
  openList.remove();
  openList = null;
  document.removeEventListener('mousedown', onOutside, true);
  document.removeEventListener('keydown', onKey, true);
  window.removeEventListener('resize', closeList);
  window.removeEventListener('blur', closeList);
}

function onOutside(e) {
  if (openList && !openList.contains(e.target)) closeList();
}

function onKey(e) {
  if (e.key !== 'Escape') return;
  e.preventDefault();
  e.stopPropagation();
  closeList();
}

// Shows the items of select beside it (not its hidden ones); choose(i) is
// called with the index of the item picked. A second call replaces the list
// that is open.
export function openPageList(select, choose) {
  closeList();
  const list = document.createElement('div');
  list.className = 'droplist';
  list.setAttribute('role', 'listbox');
  [...select.options].forEach((option, i) => {
    if (option.hidden) return;
    const item = document.createElement('div');
    item.className = i === select.selectedIndex ? 'item selected' : 'item';
    item.setAttribute('role', 'option');
    item.textContent = option.textContent;
    item.addEventListener('click', () => {
      closeList();
      choose(i);
    });
    list.append(item);
  });
  document.body.append(list);
  openList = list;
  const anchor = select.getBoundingClientRect();
  const place = listPlacement(anchor.top, anchor.bottom, window.innerHeight, list.offsetHeight); // border included
  list.style.left = `${Math.max(0, Math.min(anchor.left, window.innerWidth - list.offsetWidth))}px`;
  list.style.minWidth = `${anchor.width}px`;
  list.style.top = `${place.top}px`;
  list.style.height = `${place.height}px`;
  list.classList.toggle('up', place.up);
  list.querySelector('.selected')?.scrollIntoView({ block: 'nearest' });
  document.addEventListener('mousedown', onOutside, true);
  document.addEventListener('keydown', onKey, true);
  window.addEventListener('resize', closeList);
  window.addEventListener('blur', closeList);
}
