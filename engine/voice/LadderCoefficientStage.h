#pragma once
// The ladder's per-sample coefficients over a lane type L (double or Lane4, see Lanes.h):
// its cutoff within limits, the slow random drift, the step coefficient the drifted cutoff
// gives and the output level. The ladder (LadderLPF) computes them as doubles; the tail
// lanes (VoiceTailLanes) and the ladders' coefficient pass four voices at a time. The drift
// generator steps an integer counter, a std::uint32_t per lane.
// std::min(a, b) is written out as b < a ? b : a, which is what it computes.

#include "engine/voice/Lanes.h"

#include <cstdint>
#include <numbers>

namespace orl::dsp {

// A cutoff hz within 1 Hz and `highest`.
template <class L>
void clampLadderCutoff(L& f, const L& hz, const L& highest) noexcept
{
    f = hz < 1.0 ? L{} + 1.0 : (hz < highest ? hz : highest);
}

// The drift generator's state: one std::uint32_t per voice, DriftCounter4 for four (the
// counter type of a lane type L is DriftCounter<L>).
using DriftCounter4 = std::uint32_t __attribute__((vector_size(16)));
template <class L>
struct DriftCounterOf {
    using Type = std::uint32_t;
};
template <>
struct DriftCounterOf<Lane4> {
    using Type = DriftCounter4;
};
template <class L>
using DriftCounter = typename DriftCounterOf<L>::Type;

// A counter's value as a double, exactly.
inline void counterValue(double& out, const std::uint32_t& v) noexcept
{
    out = static_cast<double>(v);
}
// Four lanes have no unsigned conversion without AVX-512: as signed after flipping the top
// bit, then shifted back up by 2^31.
inline void counterValue(Lane4& out, const DriftCounter4& v) noexcept
{
    using Signed4 = std::int32_t __attribute__((vector_size(16)));
    out = __builtin_convertvector((Signed4)(v ^ 0x80000000u), Lane4) + 2147483648.0;
}

// The drift generator's next state, a linear congruential step modulo 2^32, and its value
// u made 0..1.
template <class C, class L>
void advanceDriftGenerator(C& state, L& u) noexcept
{
    state = state * 1664525u + 1013904223u;
    L exact;
    counterValue(exact, state);
    u = exact / 4294967295.0;
}

// The drift's one-pole, fed with the generator's next value u (0..1) made -1..1.
template <class L>
void advanceLadderDrift(L& drift, const L& pole, const L& u) noexcept
{
    drift = pole * drift + (1.0 - pole) * (2.0 * u - 1.0);
}

// g = 2 pi fc / (N fs) for the cutoff f moved by the drift (at its depth and unit-variance
// scale), the working cutoff held below `highest` and the step cutoff below
// `highestStep`, 0.9 / (2 pi) of the sub-step rate ladderRate = N fs.
template <class L>
void driftedStepCoefficient(L& g, const L& f, const L& drift, const L& driftScale, const L& driftDepth,
                            const L& highest, const L& highestStep, const L& ladderRate) noexcept
{
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    const L d = drift * driftScale;
    L working;
    clampLadderCutoff(working, f * 1.157 * (1.0 + d * driftDepth), highest);
    g = (working < highestStep ? working : highestStep) * kTwoPi / ladderRate;
}

// The output level with the self-oscillation gain blended in.
template <class L>
void ladderOutputLevel(L& level, const L& levelComp, const L& selfOscBlend, const L& selfOscGain) noexcept
{
    level = selfOscBlend > 0.0 ? levelComp * ((selfOscGain - 1.0) * selfOscBlend + 1.0) : levelComp;
}

} // namespace orl::dsp
