// Stand-in host for looking at the page: answers like the instrument would.
import { encodeBase64, utf8Bytes } from '../../../../editor/web/js/base64.js';
import { describeParam, formatValue } from '../../../../editor/web/js/params.js';

const frame = document.getElementById('page');
const mode = location.search.slice(1);

const json = async (path) => (await fetch(path)).json();
const b64 = (text) => encodeBase64(utf8Bytes(text));

frame.addEventListener('load', async () => {
  const page = frame.contentWindow;
  const list = await json('../../../instrument/data/page_param_list.json');
  const library = await json('../data/library.json');
  const params = list.params.map(describeParam);
  const sent = [];
  const samfd = (tag, payload) => {
    const text = typeof payload === 'string' ? payload : JSON.stringify(payload);
    const data = b64(text);
    page.SAMFD(tag, data.length ? data.length + 1 : 0, data);
  };
  page.IPluginSendMsg = (m) => sent.push(m);
  page.__previewSent = sent;

  samfd(-1, list);
  const norm = params.map((p) => p.defaultNormalized);
  // A sound to look at: a few values off their defaults.
  const set = { 3: 3 / 3, 117: 4 / 15, 118: 0, 119: 0.8, 121: 0.3, 122: 0.45, 125: 0.35, 126: 10 / 15, 127: 0, 129: 0.6,
    133: 0.7, 134: 0.3, 135: 12 / 15, 136: 0.4, 137: 0.33, 138: 3 / 11, 139: 0.5, 140: 0.2, 144: 8 / 15, 149: 0.4, 29: 0.64,
    30: 0.35, 38: 0.4, 39: 0.66, 54: 0.5, 55: 0.2, 166: 1 };
  for (const [i, v] of Object.entries(set)) norm[i] = v;
  norm.forEach((v, i) => page.SPVFD(i, v));
  samfd(211, mode === 'fx' ? 'fx' : 'synth');
  // Plain values for the linear rows only; the instrument sends them all.
  const bytes = new Uint8Array(12 * params.length);
  const view = new DataView(bytes.buffer);
  params.forEach((p, i) => {
    view.setInt32(12 * i, i, true);
    view.setFloat64(12 * i + 4, p.curved ? p.defaultValue : p.min + norm[i] * (p.max - p.min), true);
  });
  page.SAMFD(207, 0, encodeBase64(bytes));
  samfd(201, { expandedTones: mode === 'expanded', patch: { name: 'Brass Section', path: 'Factory/Brass/Brass Section.olp' } });
  if (mode === 'readme') library.factoryPresetsMissing = false;
  if (mode !== 'fx') samfd(204, library);
  samfd(205, { lang: 'en', knobMode: 'default' });
  samfd(208, { inputs: ['MKS-80 In', 'USB MIDI 1'], outputs: ['MKS-80 Out', 'USB MIDI 1'], selectedIn: 'MKS-80 In', selectedOut: 'MKS-80 Out' });
  samfd(219, { active: mode === 'midi', assignments: { 29: 74, 10001: 20, 118: 21 }, selectedParamIdx: mode === 'midi' ? 30 : null });
  page.SCVFD(0, -8);
  page.SCVFD(1, -10.5);
  page.SCVFD(2, 0.5);
  page.SCVFD(3, 0.2);
  page.SCVFD(4, 0.8);
  page.SCVFD(5, 0.12);
  if (mode === 'browser') page.document.getElementById('btn-browser').click();
  if (mode === 'midi') page.document.getElementById('btn-midi').click();
  // Meters as the instrument sends them, every 20 ms: unchanged (an idle
  // instrument) or moving (one that plays).
  if (mode === 'idle' || mode === 'meters') {
    let t = 0;
    setInterval(() => {
      t += 1;
      const level = mode === 'idle' ? -60 : -20 + 10 * Math.sin(t / 10);
      for (let tag = 0; tag < 6; ++tag) page.SCVFD(tag, tag < 2 ? level : tag === 5 ? 0.12 : 0.5);
    }, 20);
  }
  if (mode === 'selftest') setTimeout(() => selfTest(page, sent).catch((e) => { document.title = `selftest failed: ${e.stack}`; }), 200);
  page.requestAnimationFrame(() => page.requestAnimationFrame(() => {
    console.log(`drawn ${page.performance.now().toFixed(0)} ms after the page started loading`);
  }));
  document.title = `sent ${sent.length}; first error: ${page.__orlFirstError}; value 29: ${formatValue(params[29], 1000)}`;
});

// Drives the page as a user would and reports what reached the host.
async function selfTest(page, sent) {
  const doc = page.document;
  const frameWait = () => new Promise((r) => page.requestAnimationFrame(() => r()));
  const results = {};
  const take = () => sent.splice(0).map((m) => (m.msg === 'SAMFUI'
    ? `${m.msgTag}:${m.data ? atob(m.data) : ''}` : `${m.msg}:${m.paramIdx}${m.value !== undefined ? `=${m.value.toFixed(3)}` : ''}`));
  await frameWait();
  take();
  const knob = doc.querySelector('#tone-upper .ctl.knob[data-idx="29"] .face');
  const r = knob.getBoundingClientRect();
  const at = (type, y, extra = {}) => knob.dispatchEvent(new page.PointerEvent(type, { bubbles: true, pointerId: 1, button: 0, clientX: r.left + 10, clientY: y, ...extra }));
  at('pointerdown', 300);
  at('pointermove', 280);
  at('pointermove', 260);
  at('pointerup', 260);
  results.drag = take();
  knob.dispatchEvent(new page.MouseEvent('dblclick', { bubbles: true }));
  results.dblclick = take();
  page.SPVFD(29, 0.1);
  await frameWait();
  results.hostMove = knob.querySelector('.pointer').getAttribute('transform');
  doc.querySelector('.ctl.toggle[data-idx="169"] button').click();
  results.toggle = take();
  const menu = doc.querySelector('.ctl.menu[data-idx="3"] select');
  menu.selectedIndex = 1;
  menu.dispatchEvent(new page.Event('change'));
  results.menu = take();
  doc.getElementById('btn-browser').click();
  const li = doc.querySelector('#tree li.patch[data-path="builtin:init"]');
  li.dispatchEvent(new page.MouseEvent('dblclick', { bubbles: true }));
  results.load = take();
  doc.getElementById('btn-learn').click();
  results.learn = take();
  doc.body.dispatchEvent(new page.KeyboardEvent('keydown', { bubbles: true, key: 'a', code: 'KeyA', keyCode: 65 }));
  results.key = take();
  const portOut = doc.getElementById('port-out');
  portOut.value = 'USB MIDI 1';
  portOut.dispatchEvent(new page.Event('change'));
  results.port = take();
  doc.getElementById('btn-expand').click();
  results.expand = take();
  results.error = page.__orlFirstError;
  document.title = JSON.stringify(results);
}
