// How a knob follows the pointer and the keyboard. No DOM.
//
// Knob modes (the "knobMode" preference, which the instrument also applies to
// learned MIDI controllers):
//   default: relative; a vertical drag moves the value from where it was;
//   jump:    absolute; the value jumps to the angle the pointer points at;
//   pickup:  absolute, but the value only starts to follow once the pointer's
//            angle has passed the current value, so nothing jumps.

export const KnobMode = Object.freeze({ Default: 'default', Jump: 'jump', Pickup: 'pickup' });

export function knobModeFromPrefs(prefs) {
  const mode = prefs && prefs.knobMode;
  return mode === KnobMode.Jump || mode === KnobMode.Pickup ? mode : KnobMode.Default;
}

export const kDragPixels = 200; // pixels for the whole range
export const kFineFactor = 10;  // fine adjustment: ten times slower
export const kSweepDegrees = 270;

export function clamp01(v) {
  return v < 0 ? 0 : v > 1 ? 1 : Number.isFinite(v) ? v : 0;
}

// Relative drag: dy is the pointer's travel downwards since the press.
export function dragValue(start, dy, fine) {
  return clamp01(start - dy / (kDragPixels * (fine ? kFineFactor : 1)));
}

// Value at which a pointer at (dx, dy) from the knob's centre points (screen
// coordinates, y down): the 270-degree sweep starts at the lower left.
export function angleValue(dx, dy) {
  if (dx === 0 && dy === 0) return null;
  // Angle clockwise from straight down.
  let deg = (Math.atan2(-dx, dy) * 180) / Math.PI;
  if (deg < 0) deg += 360;
  const start = (360 - kSweepDegrees) / 2;
  return clamp01((deg - start) / kSweepDegrees);
}

// Pick-up: follows the targets only once they reach or pass the value held
// when the gesture began.
export class Pickup {
  constructor(current) {
    this.current = current;
    this.last = null;
    this.caught = false;
  }

  // Returns the value to send for this target, or null while not caught.
  feed(target) {
    if (!this.caught) {
      const crossed = this.last !== null &&
        ((this.last <= this.current && target >= this.current) || (this.last >= this.current && target <= this.current));
      if (Math.abs(target - this.current) < 0.01 || crossed) this.caught = true;
      this.last = target;
      if (!this.caught) return null;
    }
    this.current = target;
    return target;
  }
}

// One press of an arrow key or one wheel notch: a step of an item for menus,
// a hundredth (a thousandth when fine) otherwise.
export function stepValue(value, direction, { count = 0, fine = false } = {}) {
  if (count >= 2) {
    const index = Math.round(clamp01(value) * (count - 1)) + direction;
    return Math.min(Math.max(index, 0), count - 1) / (count - 1);
  }
  return clamp01(value + direction * (fine ? 0.001 : 0.01));
}
