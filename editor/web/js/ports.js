// The MKS-80 port menus' entries: "(none)", the ports listed, and a chosen
// port that is not there now, marked by why. No DOM.

// names: the ports listed; selected: the chosen port, open and connected;
// waiting: the chosen port when it is not there now. A waiting port that is
// listed is not connected (its program not running yet, or its connection
// removed in a patchbay); one that is not listed is not present. Returns the
// entries ({ value, label }) and the value the menu shows.
export function portMenu(names, selected, waiting) {
  const list = Array.isArray(names) ? [...names] : [];
  // The open port is shown before the first listing has come.
  if (selected && !list.includes(selected)) list.unshift(selected);
  const kept = !selected && waiting ? waiting : '';
  const absent = kept && !list.includes(kept) ? kept : '';
  const label = (name) => {
    if (name === '') return '(none)';
    if (name === absent) return `${name} (not present)`;
    if (name === kept) return `${name} (not connected)`;
    return name;
  };
  const entries = ['', ...list, ...(absent ? [absent] : [])].map((value) => ({ value, label: label(value) }));
  return { entries, value: selected || kept };
}
