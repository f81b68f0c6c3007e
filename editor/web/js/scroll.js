// Scrolling a window smaller than the page's layout: scroll bars drawn by the
// page, and which of the page and a knob a wheel turn belongs to.
//
// WebKitGTK's own scroll bars float over the page only while it scrolls, and
// any bar it draws itself in the page (styled or classic) makes every frame
// repaint the whole scrolled area: an open editor with moving meters then
// cost four times as much. Its own bars are hidden, and these are plain
// elements that change only when their area scrolls or changes size.

export const kBarSize = 10; // px, the space a bar takes beside its area
const kMinThumb = 24; // px

// Where the thumb of a bar stands: its length and offset along a track of
// trackLength for an area that shows visible of total, scrolled by position.
// null when everything is visible (no bar).
export function thumbGeometry(visible, total, position, trackLength) {
  if (!(total > visible + 0.5) || trackLength <= 0) return null;
  const length = Math.min(trackLength, Math.max(kMinThumb, (trackLength * visible) / total));
  const range = total - visible;
  const offset = ((trackLength - length) * Math.min(range, Math.max(0, position))) / range;
  return { length, offset };
}

// The scroll position a thumb dragged by delta pixels gives.
export function dragPosition(startPosition, delta, visible, total, trackLength) {
  const geometry = thumbGeometry(visible, total, 0, trackLength);
  if (!geometry || trackLength <= geometry.length) return startPosition;
  const range = total - visible;
  return Math.min(range, Math.max(0, startPosition + (delta * range) / (trackLength - geometry.length)));
}

// A wheel turn is its notches until the wheel rests this long.
export const kWheelRestMs = 500;

// Which gets a wheel notch: a turn that scrolled the page goes on scrolling
// it while the pointer stays where it was, also once a knob has slid under
// the pointer; a knob takes the wheel when the pointer came to it, or the
// wheel rested, before the notch.
export class WheelTurn {
  constructor() {
    this.scrolling = null; // {x, y, at} of the last notch that scrolled
  }

  // Whether a knob under the pointer may take this notch (screen position
  // x, y, at time ms).
  knobMayTake(x, y, ms) {
    const s = this.scrolling;
    return !(s && s.x === x && s.y === y && ms - s.at < kWheelRestMs);
  }

  // A notch went by: taken by a knob, or left to scroll the page.
  passed(x, y, ms, takenByKnob) {
    this.scrolling = takenByKnob ? null : { x, y, at: ms };
  }
}

export const wheelTurn = new WheelTurn();

// A knob leaves to the page the horizontal wheel (a tilt of the wheel or a
// sideways swipe): it scrolls a window narrower than the page.
export function isSideways(e) {
  return !e.shiftKey && e.deltaX !== 0 && Math.abs(e.deltaX) > Math.abs(e.deltaY);
}

// One bar, on one axis of a scrolling area.
class ScrollBar {
  constructor(area, vertical) {
    this.area = area;
    this.vertical = vertical;
    this.node = document.createElement('div');
    this.node.className = `scrollbar ${vertical ? 'v' : 'h'}`;
    this.node.hidden = true;
    this.thumb = document.createElement('i');
    this.node.append(this.thumb);
    this.shown = '';
    this.drag = null;
    this.node.addEventListener('pointerdown', (e) => this.onDown(e));
    this.node.addEventListener('pointermove', (e) => this.onMove(e));
    this.node.addEventListener('pointerup', () => { this.drag = null; });
    this.node.addEventListener('pointercancel', () => { this.drag = null; });
    document.body.append(this.node);
  }

  // The area's visible and whole length and its scroll position on this axis.
  extent() {
    const a = this.area;
    const overflow = getComputedStyle(a)[this.vertical ? 'overflowY' : 'overflowX'];
    if (overflow !== 'auto' && overflow !== 'scroll') return { visible: 0, total: 0, position: 0 };
    return this.vertical
      ? { visible: a.clientHeight, total: a.scrollHeight, position: a.scrollTop }
      : { visible: a.clientWidth, total: a.scrollWidth, position: a.scrollLeft };
  }

  get position() { return this.vertical ? this.area.scrollTop : this.area.scrollLeft; }
  set position(p) {
    if (this.vertical) this.area.scrollTop = p;
    else this.area.scrollLeft = p;
  }

  // Places the bar along the area's edge (the window's, for the page), short
  // of the page's other bar; written only when something changed, so that an
  // unchanged bar costs no frame.
  draw() {
    const { visible, total, position } = this.extent();
    const isPage = this.area === document.body;
    const r = isPage ? { left: 0, top: 0, right: innerWidth, bottom: innerHeight } : this.area.getBoundingClientRect();
    const corner = isPage && this.area.classList.contains(this.vertical ? 'scrolls-x' : 'scrolls-y') ? kBarSize : 0;
    const track = this.vertical ? r.bottom - r.top - corner : r.right - r.left - corner;
    const thumb = thumbGeometry(visible, total, position, track);
    const shown = thumb
      ? [r.top, r.left, r.bottom, r.right, track, thumb.length, thumb.offset].map((v) => v.toFixed(1)).join(' ')
      : '';
    if (shown === this.shown) return !!thumb;
    this.shown = shown;
    this.node.hidden = !thumb;
    if (!thumb) return false;
    const s = this.node.style;
    if (this.vertical) {
      Object.assign(s, { left: `${r.right - kBarSize}px`, top: `${r.top}px`, width: `${kBarSize}px`, height: `${track}px` });
      Object.assign(this.thumb.style, { height: `${thumb.length}px`, width: '', transform: `translateY(${thumb.offset}px)` });
    } else {
      Object.assign(s, { left: `${r.left}px`, top: `${r.bottom - kBarSize}px`, width: `${track}px`, height: `${kBarSize}px` });
      Object.assign(this.thumb.style, { width: `${thumb.length}px`, height: '', transform: `translateX(${thumb.offset}px)` });
    }
    return true;
  }

  onDown(e) {
    if (e.button !== 0) return;
    e.preventDefault();
    const along = this.vertical ? e.clientY : e.clientX;
    if (e.target === this.thumb) {
      this.node.setPointerCapture(e.pointerId);
      this.drag = { from: along, position: this.position };
      return;
    }
    // A click beside the thumb moves a page's length towards it.
    const t = this.thumb.getBoundingClientRect();
    const { visible } = this.extent();
    this.position += (along < (this.vertical ? t.top : t.left) ? -1 : 1) * visible * 0.9;
  }

  onMove(e) {
    if (!this.drag) return;
    const { visible, total } = this.extent();
    const r = this.node.getBoundingClientRect();
    const along = this.vertical ? e.clientY : e.clientX;
    this.position = dragPosition(this.drag.position, along - this.drag.from, visible, total,
      this.vertical ? r.height : r.width);
  }
}

// The page's scrolling areas and their bars: the page itself on both axes,
// and areas inside it that scroll on one. An area with a bar shown gets the
// class scrolls-x or scrolls-y, so that its layout keeps the bar's room.
const bars = [];
let drawQueued = false;

function drawAll() {
  drawQueued = false;
  for (const bar of bars) {
    const shown = bar.draw();
    const flag = bar.vertical ? 'scrolls-y' : 'scrolls-x';
    if (bar.area.classList.contains(flag) !== shown) {
      bar.area.classList.toggle(flag, shown);
      queueDraw(); // the room it takes changes what the areas show
    }
  }
}

function queueDraw() {
  if (drawQueued) return;
  drawQueued = true;
  requestAnimationFrame(drawAll);
}

// areas: [element, 'x' | 'y' | 'both'] pairs.
export function setupScrollBars(areas) {
  const sizes = new ResizeObserver(queueDraw);
  for (const [area, axes] of areas) {
    for (const vertical of axes === 'both' ? [false, true] : [axes === 'y']) bars.push(new ScrollBar(area, vertical));
    // What an area holds sets its length: a tone shown, both tones, the
    // page's rows, each as wide as its widest part.
    sizes.observe(area);
    for (const child of area.children) {
      if (child.classList.contains('scrollbar')) continue;
      sizes.observe(child);
      for (const grandchild of child.children) sizes.observe(grandchild);
    }
  }
  // Any scrolling, the page's own too, moves the bars of the areas in it.
  document.addEventListener('scroll', queueDraw, { capture: true, passive: true });
  window.addEventListener('resize', queueDraw);
  // Where a wheel notch went: a knob takes it by preventing the default.
  window.addEventListener('wheel', (e) => wheelTurn.passed(e.screenX, e.screenY, e.timeStamp, e.defaultPrevented),
    { passive: true });
  queueDraw();
}
