// The patch browser: the library as folders and patches, tags, the filter,
// loading, saving, tags editing, the factory-patches prompt and the restore point.
import { $, clearStatus, preset, replyText, setPref, setStatus, setStatusBelowErrors, state } from './app.js';
import {
  applyLibraryMessage, buildTree, collectTags, flatten, matchesFilter, neighbour, parseTags, patchesOf, snapshotProblems,
} from './browser.js';
import { usedKeys } from './controls.js';
import { openContextMenu, selectLearnTarget } from './midi.js';
import { LearnTarget } from './protocol.js';


// Message 204: that a listing is under way, the whole library, or what changed.
export function onLibrary(message) {
  if (!message || typeof message !== 'object') return;
  state.listing = message.listing === true;
  const held = applyLibraryMessage(state.snapshot, message);
  if (held !== state.snapshot) {
    state.snapshot = held;
    state.patches = patchesOf(held);
    showLibraryProblems(snapshotProblems(held));
    drawFactoryBanner(held.factoryPresetsMissing === true, held.libraryProblem);
  }
  drawBrowser();
}

// What the library cannot do stays on the status line under its own key,
// whatever shows meanwhile, until a listing no longer finds it; it shows
// again only when it changes, and never over an error the user has not read
// (a save that failed before the listing came): the banner shows it anyway.
let shownProblems = '';
function showLibraryProblems(problems) {
  if (problems === shownProblems) return;
  shownProblems = problems;
  if (problems) setStatusBelowErrors(problems, 'error', 'library');
  else clearStatus('library');
}

function bannerButton(label, action) {
  const button = document.createElement('button');
  button.textContent = label;
  button.addEventListener('click', () => {
    $('banner').hidden = true;
    action?.();
  });
  return button;
}

function installFactoryPatches() {
  preset('addMissingFactoryPresets');
  setStatus('Installing factory patches…');
}

// The problem the user closed; the banner shows a different one again.
let closedProblem = '';

// The banner above the page: why the library cannot be written when the
// instrument says so (what happened and where: the same text as for a user
// who deleted patches would mislead), else the offer to install the factory
// patches that are missing.
export function drawFactoryBanner(missing, problem = '') {
  const banner = $('banner');
  const trouble = typeof problem === 'string' ? problem : '';
  if (trouble ? trouble === closedProblem : !missing || state.prefs.factoryPromptDismissed === true) {
    banner.hidden = true;
    return;
  }
  const text = document.createElement('span');
  if (trouble) {
    banner.classList.add('error');
    text.textContent = trouble;
    text.title = trouble; // whole, where the path makes it longer than the banner
    banner.replaceChildren(text, bannerButton('Try Again', installFactoryPatches),
      bannerButton('Close', () => { closedProblem = trouble; }));
  } else {
    banner.classList.remove('error');
    text.textContent = 'Some factory patches are missing from your library.';
    banner.replaceChildren(text, bannerButton('Install Them', installFactoryPatches), bannerButton('Not Now'),
      bannerButton("Don't Ask Again", () => setPref('factoryPromptDismissed', true)));
  }
  banner.hidden = false;
}

function visiblePatches() {
  return state.patches.filter((p) => matchesFilter(p, state.browser.query, state.browser.tags));
}

function visiblePaths() {
  return flatten(buildTree(visiblePatches())).map((p) => p.path);
}

let navScopeTimer = 0;
export function drawBrowser() {
  const shown = visiblePatches();
  const tree = buildTree(shown);
  const filtering = state.browser.query !== '' || state.browser.tags.length > 0;
  const open = new Set(state.browser.open);
  // The folders of the current patch are open, so it shows.
  const parts = state.currentPath.split('/').slice(0, -1);
  parts.forEach((_, n) => open.add(parts.slice(0, n + 1).join('/')));
  const ul = (node) => {
    const list = document.createElement('ul');
    for (const f of node.folders) {
      const li = document.createElement('li');
      const isOpen = filtering || open.has(f.path);
      li.className = `folder${isOpen ? ' open' : ''}`;
      const head = document.createElement('div');
      head.className = 'folder-name';
      head.textContent = f.name;
      head.dataset.folder = f.path;
      li.append(head);
      if (isOpen) li.append(ul(f));
      list.append(li);
    }
    for (const p of node.patches) {
      const li = document.createElement('li');
      li.className = 'patch';
      li.classList.toggle('current', p.path === state.currentPath);
      li.classList.toggle('selected', p.path === state.browser.selected);
      li.dataset.path = p.path;
      li.textContent = p.name;
      if (p.isFactory) li.classList.add('factory');
      if (p.isDamaged) {
        li.classList.add('damaged');
        li.title = 'Damaged: this file cannot be read as a patch';
      }
      if (p.tags.length) {
        const t = document.createElement('span');
        t.className = 'tags';
        t.textContent = p.tags.join(', ');
        li.append(t);
      }
      list.append(li);
    }
    return list;
  };
  const empty = state.listing ? 'Listing the library…' : 'The library is empty.';
  $('tree').replaceChildren(shown.length ? ul(tree) : Object.assign(document.createElement('p'), {
    className: 'note', textContent: state.patches.length ? 'No patch matches the filter.' : empty,
  }));
  // While the library is listed, what the browser shows may still change.
  $('btn-refresh').disabled = state.listing === true;
  $('btn-refresh').textContent = state.listing ? 'Listing…' : 'Rescan Library';
  const chips = collectTags(state.patches).map((tag) => {
    const b = document.createElement('button');
    b.className = `chip${state.browser.tags.includes(tag) ? ' active' : ''}`;
    b.textContent = tag;
    b.dataset.tag = tag;
    return b;
  });
  $('tag-chips').replaceChildren(...chips);
  drawDetail();
  // Hardware previous/next steps through what the browser shows.
  clearTimeout(navScopeTimer);
  navScopeTimer = setTimeout(() => preset('setNavScope', { paths: filtering ? visiblePaths() : [] }), 300);
}

function selectedPatch() {
  return state.patches.find((p) => p.path === state.browser.selected) ?? null;
}

function drawDetail() {
  const p = selectedPatch();
  $('detail-name').textContent = p ? `${p.name}${p.folder ? `  (${p.folder})` : ''}` : 'No patch selected';
  $('btn-load').disabled = !p;
  $('tone-load').disabled = !p;
  const taggable = p && !p.isBuiltin;
  $('tags-edit').disabled = !taggable;
  $('btn-tags').disabled = !taggable;
  if (document.activeElement !== $('tags-edit')) $('tags-edit').value = p ? p.tags.join(', ') : '';
}

let browserStateTimer = 0;
function saveBrowserState() {
  clearTimeout(browserStateTimer);
  browserStateTimer = setTimeout(() => preset('setBrowserState', { state: state.browser }), 500);
}

function loadPatch(path) {
  if (!path) return;
  preset('loadPatch', { path });
}

function stepPatch(step) {
  const paths = visiblePaths();
  const target = neighbour(paths.length ? paths : state.patches.map((p) => p.path), state.currentPath, step);
  if (target) loadPatch(target);
}

export function drawPatchName() {
  const name = state.currentName || 'Init';
  $('patch-name').textContent = name;
  $('patch-name').title = state.currentPath ? `${state.currentPath} — open the patch browser` : 'Open the patch browser';
  for (const li of $('tree').querySelectorAll('li.patch')) li.classList.toggle('current', li.dataset.path === state.currentPath);
}

export function setupBrowser() {
  $('filter').addEventListener('input', (e) => {
    state.browser.query = e.target.value;
    drawBrowser();
    saveBrowserState();
  });
  $('tag-chips').addEventListener('click', (e) => {
    const tag = e.target.dataset?.tag;
    if (!tag) return;
    const tags = new Set(state.browser.tags);
    if (tags.has(tag)) tags.delete(tag);
    else tags.add(tag);
    state.browser.tags = [...tags];
    drawBrowser();
    saveBrowserState();
  });
  $('tree').addEventListener('click', (e) => {
    const folder = e.target.closest('.folder-name');
    if (folder) {
      const open = new Set(state.browser.open);
      if (open.has(folder.dataset.folder)) open.delete(folder.dataset.folder);
      else open.add(folder.dataset.folder);
      state.browser.open = [...open];
      drawBrowser();
      saveBrowserState();
      return;
    }
    const li = e.target.closest('li.patch');
    if (!li) return;
    state.browser.selected = li.dataset.path;
    for (const x of $('tree').querySelectorAll('li.patch')) x.classList.toggle('selected', x === li);
    drawDetail();
    saveBrowserState();
  });
  $('tree').addEventListener('dblclick', (e) => {
    const li = e.target.closest('li.patch');
    if (li) loadPatch(li.dataset.path);
  });
  $('tree').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      usedKeys.add(e);
      loadPatch(state.browser.selected);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      usedKeys.add(e);
      const paths = [...$('tree').querySelectorAll('li.patch')].map((li) => li.dataset.path);
      const next = neighbour(paths, state.browser.selected, e.key === 'ArrowDown' ? 1 : -1);
      if (next) {
        state.browser.selected = next;
        drawBrowser();
      }
    }
  });
  $('btn-load').addEventListener('click', () => loadPatch(state.browser.selected));
  $('tone-load').addEventListener('change', (e) => {
    const [source, slot] = e.target.value.split(':');
    e.target.value = '';
    if (source && state.browser.selected) preset('loadTone', { path: state.browser.selected, source, slot });
  });
  $('btn-tags').addEventListener('click', () => {
    const p = selectedPatch();
    if (p) preset('setTags', { path: p.path, tags: parseTags($('tags-edit').value) });
  });
  $('tags-edit').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') $('btn-tags').click();
  });
  $('btn-refresh').addEventListener('click', () => preset('refreshLibrary'));
  $('btn-factory').addEventListener('click', () => preset('addMissingFactoryPresets'));
  $('prev').addEventListener('click', () => (state.learn.active ? selectLearnTarget(LearnTarget.PatchPrev) : stepPatch(-1)));
  $('next').addEventListener('click', () => (state.learn.active ? selectLearnTarget(LearnTarget.PatchNext) : stepPatch(1)));
  for (const [id, target] of [['prev', LearnTarget.PatchPrev], ['next', LearnTarget.PatchNext]]) {
    $(id).addEventListener('contextmenu', (e) => {
      e.preventDefault();
      openContextMenu({ index: target, node: $(id), defaultValue: null }, e.clientX, e.clientY);
    });
  }
  $('btn-save').addEventListener('click', () => preset('savePatch', { defaultName: state.currentName || 'Init' }));
  $('btn-save-as').addEventListener('click', () => preset('savePatch', { defaultName: `${state.currentName || 'Init'} copy` }));
  $('btn-capture').addEventListener('click', () => {
    preset('captureSnapshot');
    state.restorePoint = true;
    drawRestorePoint();
    setStatus('Restore point set: Recall brings this sound back.');
  });
  $('btn-restore').addEventListener('click', () => preset('restoreSnapshot'));
  $('btn-discard').addEventListener('click', () => {
    preset('discardSnapshot');
    state.restorePoint = false;
    drawRestorePoint();
    setStatus('Restore point discarded.');
  });
}

export function drawRestorePoint() {
  $('btn-restore').disabled = !state.restorePoint;
  $('btn-discard').disabled = !state.restorePoint;
}

// The stored browser state, sent back when the page loads.
export function restoreBrowserState(saved) {
  if (!saved || typeof saved !== 'object') return;
  state.browser = {
    query: typeof saved.query === 'string' ? saved.query : '',
    tags: Array.isArray(saved.tags) ? saved.tags.filter((t) => typeof t === 'string') : [],
    open: Array.isArray(saved.open) ? saved.open.filter((t) => typeof t === 'string') : [],
    selected: typeof saved.selected === 'string' ? saved.selected : '',
  };
  $('filter').value = state.browser.query;
  drawBrowser();
}

// Successful replies to the library's preset actions; false for any other
// operation. Errors and cancellations are shown by the caller.
export function libraryReply(reply) {
  switch (reply.operation) {
    case 'loadPatch': {
      const ref = reply.fileRef || {};
      state.currentPath = typeof ref.path === 'string' ? ref.path : '';
      state.currentName = typeof ref.name === 'string' ? ref.name : 'Init';
      // The instrument records these in the UI state too; keep them when the
      // page sends its state.
      state.uiState = { ...state.uiState, patch: reply.fileRef, upperTone: reply.upperTone, lowerTone: reply.lowerTone };
      drawPatchName();
      setStatus(`Loaded ${state.currentName}`);
      return true;
    }
    case 'loadTone':
      setStatus(`Loaded a tone of ${reply.fileRef?.name ?? 'the patch'} into the ${reply.slot === 'lower' ? 'lower' : 'upper'} tone`);
      return true;
    case 'savePatch': {
      const ref = reply.fileRef || {};
      if (typeof ref.path === 'string') state.currentPath = ref.path;
      if (typeof ref.name === 'string') state.currentName = ref.name;
      // As after a load: the UI state the page sends later keeps the name.
      state.uiState = { ...state.uiState, patch: reply.fileRef, upperTone: reply.upperTone, lowerTone: reply.lowerTone };
      drawPatchName();
      setStatus(`Saved ${state.currentName}`);
      return true;
    }
    case 'setTags': {
      const p = state.patches.find((x) => x.path === reply.path);
      if (p) p.tags = Array.isArray(reply.tags) ? reply.tags : [];
      drawBrowser();
      setStatus('Tags saved');
      return true;
    }
    case 'restoreSnapshot':
      setStatus('Recalled the sound of the restore point');
      return true;
    // A page that loads again hears that the instrument still holds one.
    case 'restorePoint':
      state.restorePoint = reply.held === true;
      drawRestorePoint();
      return true;
    case 'checkFactoryPresets':
      drawFactoryBanner(reply.factoryPresetsMissing === true, state.snapshot?.libraryProblem);
      return true;
    case 'addMissingFactoryPresets':
      setStatus(replyText(reply, `Installed ${reply.copied ?? 0} factory files`));
      return true;
    default:
      return false;
  }
}
