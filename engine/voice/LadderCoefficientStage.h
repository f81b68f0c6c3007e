#pragma once
// The ladder's per-sample coefficients over a lane type L (double or Lane4, see Lanes.h):
// its cutoff within limits, the slow random drift, the step coefficient the drifted cutoff
// gives and the output level. The ladder (LadderLPF) computes them as doubles; the tail
// lanes (VoiceTailLanes) and the ladders' coefficient pass four voices at a time.
// std::min(a, b) is written out as b < a ? b : a, which is what it computes.

#include <numbers>

namespace orl::dsp {

// A cutoff hz within 1 Hz and `highest`.
template <class L>
void clampLadderCutoff(L& f, const L& hz, const L& highest) noexcept
{
    f = hz < 1.0 ? L{} + 1.0 : (hz < highest ? hz : highest);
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
