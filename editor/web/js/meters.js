// The meters (control tags 0 to 5: output levels in dB, pitch bend, modulation,
// volume, tempo / 1000) and the MIDI activity light.
import { $, schedule } from './app.js';
import { Meter } from './protocol.js';

const meterValues = new Float64Array(6).fill(NaN);
const meterShown = new Array(6).fill('');

// Meters arrive every 20 ms; they are drawn at most every 40 ms, and only when
// a value changed.
const kMeterIntervalMs = 40;
let meterTimer = 0;

export function onControlValue(tag, value) {
  if (tag < 0 || tag > 5 || meterValues[tag] === value) return;
  meterValues[tag] = value;
  if (meterTimer) return;
  meterTimer = setTimeout(() => {
    meterTimer = 0;
    schedule(drawMeters);
  }, kMeterIntervalMs);
}

function drawMeters() {
  const widths = [
    (Math.max(-60, Math.min(6, meterValues[Meter.Left])) + 60) / 66,
    (Math.max(-60, Math.min(6, meterValues[Meter.Right])) + 60) / 66,
    meterValues[Meter.PitchBend], meterValues[Meter.ModWheel], meterValues[Meter.Volume],
  ];
  const ids = ['meter-l', 'meter-r', 'meter-bend', 'meter-mod', 'meter-vol'];
  for (let i = 0; i < ids.length; ++i) {
    const w = Number.isFinite(widths[i]) ? `scaleX(${Math.max(0, Math.min(1, widths[i])).toFixed(3)})` : 'scaleX(0)';
    if (meterShown[i] !== w) {
      meterShown[i] = w;
      const bar = $(ids[i]);
      bar.style.transform = w;
      if (i < 2) bar.classList.toggle('clip', meterValues[i] >= 0);
    }
  }
  const tempo = meterValues[Meter.Tempo] * 1000;
  const text = Number.isFinite(tempo) && tempo > 0 ? `${tempo.toFixed(1)} BPM` : '--- BPM';
  if (meterShown[5] !== text) {
    meterShown[5] = text;
    $('tempo').textContent = text;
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
