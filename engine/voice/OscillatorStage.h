#pragma once
// The band-limited sawtooth and pulse and the phase's step over a lane type L (double or
// Lane4, see Lanes.h), in the expressions both the oscillator (Oscillator) and the front
// lanes (VoiceFrontLanes) compute: the oscillator one at a time, the lanes four voices at a
// time. Phases lie in 0..1; dt is the increment's magnitude in cycles per sample.
#include "engine/voice/LaneOps.h"

namespace orl::dsp {

// The band-limiting's correction of a step at phase 0 for a phase t: nonzero within dt
// after the step or before the next one (the first where both hold), 0 elsewhere and for
// dt = 0. The divisions only where a lane is near an edge.
template <class L>
void bandLimitedStep(L& out, const L& t, const L& dt) noexcept
{
    const LaneMaskOf<L> beforeNext = t > 1.0 - dt;
    const LaneMaskOf<L> afterStep = t < dt;
    out = L{};
    if (anyLane(beforeNext)) {
        const L x = (t - 1.0) / dt;
        out = beforeNext ? x * x + 2.0 * x + 1.0 : out;
    }
    if (anyLane(afterStep)) {
        const L x = t / dt;
        out = afterStep ? 2.0 * x - x * x - 1.0 : out;
    }
}

// The sawtooth at a phase, with bandLimitedStep(phase, dt) given.
template <class L>
void sawtoothWave(L& out, const L& phase, const L& stepAtPhase) noexcept
{
    out = 2.0 * phase - 1.0 - stepAtPhase;
}

// The pulse high below `width` at a phase, with bandLimitedStep(phase, dt) given: a step up
// at phase 0 and one down at the width.
template <class L>
void pulseWave(L& out, const L& phase, const L& dt, const L& width, const L& stepAtPhase) noexcept
{
    L q = phase - width;
    q = q < 0.0 ? q + 1.0 : q;
    L stepAtWidth;
    bandLimitedStep(stepAtWidth, q, dt);
    out = (width > phase ? L{} + 1.0 : L{} - 1.0) + (stepAtPhase - stepAtWidth);
}

// A phase back into 0..1.
template <class L>
void wrapToUnit(L& out, const L& phase) noexcept
{
    L whole;
    floorLanes(whole, phase);
    out = phase - whole;
    // A tiny negative phase rounds to exactly 1.0 after the subtraction.
    out = out >= 1.0 ? L{} : out;
}

// The phase's step by the increment, the phase before it kept, and whether it wrapped.
template <class L>
void advancePhase(L& phase, L& previousPhase, LaneMaskOf<L>& wrapped, const L& increment) noexcept
{
    previousPhase = phase;
    L next = phase + increment;
    wrapped = (next >= 1.0) | (next < 0.0);
    if (anyLane(wrapped)) {
        L unit;
        wrapToUnit(unit, next);
        next = wrapped ? unit : next;
    }
    phase = next;
}

} // namespace orl::dsp
