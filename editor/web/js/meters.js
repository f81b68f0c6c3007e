// The meters (control tags 0 to 5: output levels in dB, pitch bend, modulation,
// volume, tempo / 1000) and the MIDI activity light.
import { $ } from './app.js';
import { Meter } from './protocol.js';

const kBarIds = ['meter-l', 'meter-r', 'meter-bend', 'meter-mod', 'meter-vol'];
const meterValues = new Float64Array(6).fill(NaN);
// What each meter shows (a bar: its width in whole pixels and its clip
// state; the tempo: its text), and what it is to show next.
const meterShown = new Array(6).fill('');
const meterDue = new Array(6).fill('');

// Each bar's track in whole pixels, read once when drawn (a read of the
// layout); until then a finer step that never hides a change.
const trackPixels = new Array(kBarIds.length).fill(0);
const kUnmeasuredSteps = 1000;

// Meters arrive together, 8.3 times a second (the instrument batches
// its scripts), and are drawn once the batch has run, only when what one
// shows changes: a level that moves by less than a pixel costs no frame.
// Not through an animation frame: waiting for one keeps WebKit's screen
// refresh ticking between the helper and the page at 60 Hz, which costs far
// more than the drawing. WebKit draws the change in its next update anyway.
let drawQueued = false;

function barFraction(tag) {
  const v = meterValues[tag];
  return tag <= Meter.Right ? (Math.max(-60, Math.min(6, v)) + 60) / 66 : v;
}

function barPixels(tag) {
  const f = barFraction(tag);
  if (!Number.isFinite(f)) return 0;
  return Math.round(Math.max(0, Math.min(1, f)) * (trackPixels[tag] || kUnmeasuredSteps));
}

function shownText(tag) {
  if (tag === Meter.Tempo) {
    const tempo = meterValues[Meter.Tempo] * 1000;
    return Number.isFinite(tempo) && tempo > 0 ? `${tempo.toFixed(1)} BPM` : '--- BPM';
  }
  const clip = tag <= Meter.Right && meterValues[tag] >= 0;
  return `${barPixels(tag)}${clip ? ' clip' : ''}`;
}

export function onControlValue(tag, value) {
  if (tag < 0 || tag > 5 || meterValues[tag] === value) return;
  meterValues[tag] = value;
  meterDue[tag] = shownText(tag);
  if (meterDue[tag] === meterShown[tag] || drawQueued) return;
  drawQueued = true;
  queueMicrotask(drawMeters);
}

function drawMeters() {
  drawQueued = false;
  for (let tag = 0; tag < kBarIds.length; ++tag) {
    const bar = $(kBarIds[tag]);
    if (!trackPixels[tag]) {
      trackPixels[tag] = Math.round(bar.parentNode.clientWidth); // 0 until laid out
      meterDue[tag] = shownText(tag);
    }
    if (meterDue[tag] === meterShown[tag]) continue;
    meterShown[tag] = meterDue[tag];
    const steps = trackPixels[tag] || kUnmeasuredSteps;
    bar.style.transform = `scaleX(${(barPixels(tag) / steps).toFixed(4)})`;
    if (tag <= Meter.Right) bar.classList.toggle('clip', meterValues[tag] >= 0);
  }
  if (meterDue[Meter.Tempo] !== meterShown[Meter.Tempo]) {
    meterShown[Meter.Tempo] = meterDue[Meter.Tempo];
    $('tempo').textContent = meterShown[Meter.Tempo];
  }
}

let midiLedTimer = 0;
export function onMidi() {
  const led = $('midi-led');
  if (!midiLedTimer) led.classList.add('on');
  clearTimeout(midiLedTimer);
  midiLedTimer = setTimeout(() => {
    midiLedTimer = 0;
    led.classList.remove('on');
  }, 120);
}
