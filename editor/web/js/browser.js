// The patch browser's model: the library snapshot as a tree of folders and
// patches, tags, the filter and the order that previous and next step through.
// No DOM.

export function compareNames(a, b) {
  const x = a.toLowerCase();
  const y = b.toLowerCase();
  return x < y ? -1 : x > y ? 1 : a < b ? -1 : a > b ? 1 : 0;
}

// Patch entries of a snapshot (tag 204), with their folder and tags made plain.
export function patchesOf(snapshot) {
  const list = snapshot && Array.isArray(snapshot.patches) ? snapshot.patches : [];
  return list
    .filter((p) => p && typeof p.path === 'string' && p.path !== '')
    .map((p) => {
      const isBuiltin = p.isBuiltin === true;
      const parts = isBuiltin ? [] : p.path.split('/');
      const file = isBuiltin ? p.path : parts.pop();
      return {
        path: p.path,
        name: typeof p.name === 'string' && p.name !== '' ? p.name : file.replace(/\.[^.]*$/, ''),
        folder: parts.join('/'),
        tags: Array.isArray(p.tags) ? p.tags.filter((t) => typeof t === 'string') : [],
        isBuiltin,
        isFactory: p.isFactory === true,
        isDamaged: p.damaged === true,
        isWhole: p.isWhole === true,
        keyMode: p.keyMode,
        assignMode: p.assignMode,
      };
    });
}

// Code-point order of two texts, which is the byte order of their UTF-8 (the
// order the instrument lists paths in); UTF-16 units alone would place
// characters above U+FFFF before U+E000..U+FFFF.
function comparePaths(a, b) {
  const rank = (unit) => (unit >= 0xe000 ? unit - 0x800 : unit >= 0xd800 ? unit + 0x2000 : unit);
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x !== y) return rank(x) - rank(y);
  }
  return a.length - b.length;
}

// The library as the page holds it after one message with tag 204: null
// while nothing was listed; a whole snapshot ("patches") replaces it; what
// changed ("changes": entries added or changed, paths removed) is applied to
// it, so that it holds what a whole listing would: entries in path order, the
// built-in Init last; either brings every other member anew.
// {"listing": true} alone only says that a listing is under way.
export function applyLibraryMessage(held, message) {
  if (!message || typeof message !== 'object' || Array.isArray(message)) return held;
  if (Array.isArray(message.patches)) return message;
  if (!held || !message.changes || typeof message.changes !== 'object') return held;
  const { changes, ...members } = message;
  const entries = Array.isArray(changes.entries) ? changes.entries.filter((p) => p && typeof p.path === 'string') : [];
  const gone = new Set(Array.isArray(changes.removed) ? changes.removed : []);
  // A path's entries come all together (one path may name two files).
  const fresh = new Map();
  for (const p of entries) fresh.set(p.path, [...(fresh.get(p.path) || []), p]);
  const replaced = new Set(fresh.keys());
  // Each path's entries go where the path is held, or a new path's where it
  // sorts among the held ones.
  const waiting = [...fresh.keys()].sort(comparePaths);
  let next = 0;
  const patches = [];
  const placeBefore = (path) => {
    for (; next < waiting.length && (path === null || comparePaths(waiting[next], path) < 0); next++) {
      patches.push(...(fresh.get(waiting[next]) || []));
      fresh.delete(waiting[next]);
    }
  };
  for (const p of Array.isArray(held.patches) ? held.patches : []) {
    const path = p && p.path;
    if (p && p.isBuiltin === true) placeBefore(null);
    else if (typeof path === 'string') placeBefore(path);
    if (fresh.has(path)) {
      patches.push(...fresh.get(path));
      fresh.delete(path);
    } else if (!gone.has(path) && !replaced.has(path)) {
      patches.push(p);
    }
  }
  placeBefore(null);
  return { ...members, patches };
}

// All tags in the library, sorted, each once.
export function collectTags(patches) {
  const tags = new Set();
  for (const p of patches) for (const t of p.tags) tags.add(t);
  return [...tags].sort(compareNames);
}

// A patch matches when every word of the query is in its name, folder or
// tags, and it carries every selected tag.
export function matchesFilter(patch, query, selectedTags = []) {
  for (const tag of selectedTags) if (!patch.tags.includes(tag)) return false;
  const words = String(query || '').toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const haystack = [patch.name, patch.folder, ...patch.tags].join('\n').toLowerCase();
  return words.every((w) => haystack.includes(w));
}

// Folder tree of the patches: {name, path, folders: [...], patches: [...]},
// folders and patches sorted by name; the built-in Init patch stays last at
// the root, as in the library.
export function buildTree(patches) {
  const root = { name: '', path: '', folders: [], patches: [] };
  const byPath = new Map([['', root]]);
  const folderOf = (path) => {
    if (byPath.has(path)) return byPath.get(path);
    const cut = path.lastIndexOf('/');
    const parent = folderOf(cut < 0 ? '' : path.slice(0, cut));
    const node = { name: path.slice(cut + 1), path, folders: [], patches: [] };
    parent.folders.push(node);
    byPath.set(path, node);
    return node;
  };
  for (const p of patches) folderOf(p.folder).patches.push(p);
  const sort = (node) => {
    node.folders.sort((a, b) => compareNames(a.name, b.name));
    node.patches.sort((a, b) => (a.isBuiltin !== b.isBuiltin ? (a.isBuiltin ? 1 : -1) : compareNames(a.name, b.name)));
    node.folders.forEach(sort);
  };
  sort(root);
  return root;
}

// The patches of a tree in display order: each folder's subfolders first, then
// its patches.
export function flatten(tree) {
  const out = [];
  const walk = (node) => {
    node.folders.forEach(walk);
    out.push(...node.patches);
  };
  walk(tree);
  return out;
}

// The path `step` places from `current` in `paths`, wrapping at both ends;
// the first entry when `current` is not among them; null for an empty list.
export function neighbour(paths, current, step) {
  if (paths.length === 0) return null;
  const at = paths.indexOf(current);
  if (at < 0) return paths[step < 0 ? paths.length - 1 : 0];
  return paths[(((at + step) % paths.length) + paths.length) % paths.length];
}

// Tags typed as one comma-separated text.
export function parseTags(text) {
  const seen = new Set();
  for (const raw of String(text || '').split(',')) {
    const tag = raw.trim();
    if (tag !== '') seen.add(tag);
  }
  return [...seen];
}

// The text of a library snapshot's problems, or '' when it has none.
export function snapshotProblems(snapshot) {
  if (!snapshot) return '';
  const problems = [];
  // What the library cannot do, where and why, in the instrument's words.
  if (typeof snapshot.libraryProblem === 'string' && snapshot.libraryProblem !== '') problems.push(snapshot.libraryProblem);
  const notScanned = snapshot.foldersNotScanned;
  if (Number.isInteger(notScanned) && notScanned > 0)
    problems.push(`${notScanned} ${notScanned === 1 ? 'folder' : 'folders'} not scanned (the library has too many folders)`);
  return problems.join(' — ');
}
