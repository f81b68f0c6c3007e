#include "engine/VoiceTailLanes.h"

#include "engine/Filter.h"
#include "engine/LaneGroup.h"
#include "engine/voice/ControlRampStage.h"
#include "engine/voice/DriftGeneratorRows.h"
#include "engine/voice/LadderCoefficientStage.h"
#include "engine/voice/LadderOutputStage.h"
#include "engine/voice/Lanes.h"
#include "engine/voice/VcaStage.h"

#include <bit>

namespace orl::dsp {

namespace {

// A ramp's fields of the lanes of `lanes` (OneLane or LaneGroup), in and out; out only
// what advancing it changes.
template <class Lanes, class L>
void getRamp(const RampLanes& r, const Lanes& lanes, ControlRampStage<L>& ramp) noexcept
{
    ControlRampStage<L>::forEachField(ramp, r, [&](L& v, const double* row) { lanes.get(v, row); });
}

template <class Lanes, class L>
void putRamp(RampLanes& r, const Lanes& lanes, const ControlRampStage<L>& ramp) noexcept
{
    ControlRampStage<L>::forEachState(ramp, r, [&](const L& v, double* row) { lanes.put(row, v); });
}

// The output stage's and the VCA's fields of the lanes of `lanes` (OneLane or LaneGroup),
// in and out; out only what the passes change.
template <class Lanes, class L>
void getStages(const VoiceTailLanes& t, const Lanes& lanes, LadderOutputStage<L>& output, VcaStage<L>& vca) noexcept
{
    const auto get = [&](L& v, const double* row) { lanes.get(v, row); };
    LadderOutputStage<L>::forEachField(output, t, get);
    VcaStage<L>::forEachField(vca, t, get);
}

template <class Lanes, class L>
void putStages(VoiceTailLanes& t, const Lanes& lanes, const LadderOutputStage<L>& output,
               const VcaStage<L>& vca) noexcept
{
    LadderOutputStage<L>::forEachState(output, t, [&](const L& v, double* row) { lanes.put(row, v); });
    lanes.put(t.vcaGain, vca.gain);
}

// LadderLPF::stepAtControlRate() with the resonance settled and no step override, for
// `samples` samples of the lanes of `lanes` (OneLane or LaneGroup), their state held in
// registers from the first to the last. Inlined into each width's pass.
template <class Lanes>
[[gnu::always_inline]] inline void beforeLadderRun(VoiceTailLanes& t, const LadderInRows& rows, int samples,
                                                   const Lanes& lanes) noexcept
{
    using L = typename Lanes::Lane;
    ControlRampStage<L> cutoff;
    ControlRampStage<L> feedbackFactor;
    ControlRampStage<L> selfOscGain;
    getRamp(t.cutoff, lanes, cutoff);
    getRamp(t.feedbackFactor, lanes, feedbackFactor);
    getRamp(t.selfOscGain, lanes, selfOscGain);
    L highest, pole, driftScale, driftDepth, highestStep, ladderRate, feedbackK, blend, levelComp, drift;
    lanes.get(highest, t.highestCutoff);
    lanes.get(pole, t.driftPole);
    lanes.get(driftScale, t.driftScale);
    lanes.get(driftDepth, t.driftDepth);
    lanes.get(highestStep, t.highestStepCutoff);
    lanes.get(ladderRate, t.ladderRate);
    lanes.get(feedbackK, t.feedbackK);
    lanes.get(blend, t.selfOscBlend);
    lanes.get(levelComp, t.levelComp);
    lanes.get(drift, t.driftValue);
    DriftCounter<L> generator;
    getDriftCounter(generator, t.driftGenerator, lanes);
    L f{};
    L stepCoeff{};
    L feedback{};
    for (int n = 0; n < samples; ++n) {
        L hz;
        cutoff.advance(hz);
        clampLadderCutoff(f, hz, highest);

        L u;
        advanceDriftGenerator(generator, u);
        advanceLadderDrift(drift, pole, u);
        driftedStepCoefficient(stepCoeff, f, drift, driftScale, driftDepth, highest, highestStep, ladderRate);

        L factor;
        feedbackFactor.advance(factor);
        feedback = feedbackK * factor;
        L selfOsc;
        selfOscGain.advance(selfOsc);
        L level;
        ladderOutputLevel(level, levelComp, blend, selfOsc);
        const std::ptrdiff_t row = n * rows.stride;
        lanes.put(rows.level + row, level);
        lanes.put(rows.g + row, stepCoeff);
        lanes.put(rows.k + row, feedback);
    }
    putRamp(t.cutoff, lanes, cutoff);
    putRamp(t.feedbackFactor, lanes, feedbackFactor);
    putRamp(t.selfOscGain, lanes, selfOscGain);
    putDriftCounter(t.driftGenerator, generator, lanes);
    lanes.put(t.driftValue, drift);
    lanes.put(t.ladderCutoff, f);
    lanes.put(t.stepCoeff, stepCoeff);
    lanes.put(t.feedback, feedback);
}

// LadderLPF::finishSample() and Voice::endSample() with the VCA level settled, for `samples`
// samples of the lanes of `lanes` (OneLane or LaneGroup), their state held in registers
// from the first to the last. Inlined into each width's pass.
template <class Lanes>
[[gnu::always_inline]] inline void afterLadderRun(VoiceTailLanes& t, const LadderOutRows& rows, int samples,
                                                  const Lanes& lanes) noexcept
{
    using L = typename Lanes::Lane;
    LadderOutputStage<L> output;
    VcaStage<L> vca;
    ControlRampStage<L> vcaEnvelope;
    getStages(t, lanes, output, vca);
    getRamp(t.vcaEnvelope, lanes, vcaEnvelope);
    L envelope;
    lanes.get(envelope, t.vcaEnvelopeOutput);
    for (int n = 0; n < samples; ++n) {
        const std::ptrdiff_t row = n * rows.stride;
        L x, s3, k, level, tremolo, filtered, out;
        lanes.get(x, rows.x + row);
        lanes.get(s3, rows.s3 + row);
        lanes.get(k, rows.k + row);
        lanes.get(level, rows.level + row);
        lanes.get(tremolo, rows.tremolo + row);
        output.step(filtered, x, s3, k, level);
        vcaEnvelope.advance(envelope); // also what a retrigger starts from
        vca.step(out, filtered, tremolo, envelope);
        lanes.put(rows.out + row, out);
    }
    putStages(t, lanes, output, vca);
    putRamp(t.vcaEnvelope, lanes, vcaEnvelope);
    lanes.put(t.vcaEnvelopeOutput, envelope);
}

} // namespace

void VoiceTailLanes::beforeLadderLane(int i, const LadderInRows& rows) noexcept
{
    beforeLadderRun(*this, rows, 1, OneLane{i});
}

void VoiceTailLanes::afterLadderLane(int i, const LadderOutRows& rows) noexcept
{
    afterLadderRun(*this, rows, 1, OneLane{i});
}

namespace {

// The passes four lanes at a time: each operation is the scalar one on each lane, in the
// same order and rounding (AVX2 without FMA); only lanes whose mask is set are stored.

[[gnu::target("avx2")]] void beforeLadderAvx2(VoiceTailLanes& t, const LadderInRows& rows, int samples,
                                              std::uint32_t laneMask) noexcept
{
    for (std::uint32_t m = laneMask; m != 0;)
        beforeLadderRun(t, rows, samples, LaneGroup::take(m));
}

[[gnu::target("avx2")]] void afterLadderAvx2(VoiceTailLanes& t, const LadderOutRows& rows, int samples,
                                             std::uint32_t laneMask) noexcept
{
    for (std::uint32_t m = laneMask; m != 0;)
        afterLadderRun(t, rows, samples, LaneGroup::take(m));
}

} // namespace

void VoiceTailLanes::beforeLadder(std::uint32_t laneMask, const LadderInRows& rows, int samples) noexcept
{
    if (kHasAvx2) {
        beforeLadderAvx2(*this, rows, samples, laneMask);
        return;
    }
    for (int n = 0; n < samples; ++n)
        for (std::uint32_t m = laneMask; m != 0; m &= m - 1)
            beforeLadderLane(std::countr_zero(m), rows.at(n));
}

void VoiceTailLanes::afterLadder(std::uint32_t laneMask, const LadderOutRows& rows, int samples) noexcept
{
    if (kHasAvx2) {
        afterLadderAvx2(*this, rows, samples, laneMask);
        return;
    }
    for (int n = 0; n < samples; ++n)
        for (std::uint32_t m = laneMask; m != 0; m &= m - 1)
            afterLadderLane(std::countr_zero(m), rows.at(n));
}

} // namespace orl::dsp
