#include "engine/VoiceTailLanes.h"

#include "engine/LaneGroup.h"
#include "engine/voice/ControlRampStage.h"
#include "engine/voice/LadderCoefficientStage.h"
#include "engine/voice/LadderOutputStage.h"
#include "engine/voice/Lanes.h"
#include "engine/voice/VcaStage.h"

#include <bit>

#include <immintrin.h>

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

} // namespace

// LadderLPF::stepAtControlRate() with the resonance settled and no step override.
void VoiceTailLanes::beforeLadderLane(int i, const LadderInRows& rows) noexcept
{
    VoiceTailLanes& t = *this;
    const OneLane lane{i};
    ControlRampStage<double> cutoffRamp;
    ControlRampStage<double> feedbackFactorRamp;
    ControlRampStage<double> selfOscGainRamp;
    getRamp(t.cutoff, lane, cutoffRamp);
    getRamp(t.feedbackFactor, lane, feedbackFactorRamp);
    getRamp(t.selfOscGain, lane, selfOscGainRamp);
    double hz;
    cutoffRamp.advance(hz);
    double f;
    clampLadderCutoff(f, hz, t.highestCutoff[i]);
    t.ladderCutoff[i] = f;

    t.driftGenerator[i] = t.driftGenerator[i] * 1664525u + 1013904223u; // modulo 2^32
    advanceLadderDrift(t.driftValue[i], t.driftPole[i], static_cast<double>(t.driftGenerator[i]) / 4294967295.0);
    double stepCoefficient;
    driftedStepCoefficient(stepCoefficient, f, t.driftValue[i], t.driftScale[i], t.driftDepth[i], t.highestCutoff[i],
                           t.highestStepCutoff[i], t.ladderRate[i]);
    t.stepCoeff[i] = stepCoefficient;

    double factor;
    feedbackFactorRamp.advance(factor);
    const double effectiveFeedback = t.feedbackK[i] * factor;
    t.feedback[i] = effectiveFeedback;
    double selfOsc;
    selfOscGainRamp.advance(selfOsc);
    ladderOutputLevel(rows.level[i], t.levelComp[i], t.selfOscBlend[i], selfOsc);
    rows.g[i] = stepCoefficient;
    rows.k[i] = effectiveFeedback;
    putRamp(t.cutoff, lane, cutoffRamp);
    putRamp(t.feedbackFactor, lane, feedbackFactorRamp);
    putRamp(t.selfOscGain, lane, selfOscGainRamp);
}

namespace {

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

void VoiceTailLanes::afterLadderLane(int i, const LadderOutRows& rows) noexcept
{
    afterLadderRun(*this, rows, 1, OneLane{i});
}

namespace {

// The same four lanes at a time. Each operation is the scalar one on each lane, in the
// same order and rounding (AVX2 without FMA); only lanes whose mask is set are stored.

// `samples` samples of a group, its state in registers between the first and the last.
[[gnu::target("avx2")]] inline void beforeLadderGroup(VoiceTailLanes& t, const LadderInRows& rows, int samples,
                                                      const LaneGroup& g) noexcept
{
    ControlRampStage<Lane4> cutoff;
    ControlRampStage<Lane4> feedbackFactor;
    ControlRampStage<Lane4> selfOscGain;
    getRamp(t.cutoff, g, cutoff);
    getRamp(t.feedbackFactor, g, feedbackFactor);
    getRamp(t.selfOscGain, g, selfOscGain);
    Lane4 highest, pole, driftScale, driftDepth, highestStep, ladderRate, feedbackK, blend, levelComp, drift;
    g.get(highest, t.highestCutoff);
    g.get(pole, t.driftPole);
    g.get(driftScale, t.driftScale);
    g.get(driftDepth, t.driftDepth);
    g.get(highestStep, t.highestStepCutoff);
    g.get(ladderRate, t.ladderRate);
    g.get(feedbackK, t.feedbackK);
    g.get(blend, t.selfOscBlend);
    g.get(levelComp, t.levelComp);
    g.get(drift, t.driftValue);
    auto* generatorRow = reinterpret_cast<__m128i*>(t.driftGenerator + g.at);
    __m128i generator = _mm_load_si128(generatorRow);
    Lane4 f{};
    Lane4 stepCoeff{};
    Lane4 feedback{};
    for (int n = 0; n < samples; ++n) {
        Lane4 hz;
        cutoff.advance(hz);
        clampLadderCutoff(f, hz, highest);

        // The generator's 32-bit lanes step modulo 2^32 and convert to double exactly: as
        // signed after flipping the top bit, then shifted back up by 2^31.
        generator = _mm_add_epi32(_mm_mullo_epi32(generator, _mm_set1_epi32(1664525)), _mm_set1_epi32(1013904223));
        const Lane4 generated = _mm256_add_pd(
            _mm256_cvtepi32_pd(_mm_xor_si128(generator, _mm_set1_epi32(static_cast<int>(0x80000000u)))),
            _mm256_set1_pd(2147483648.0));
        advanceLadderDrift(drift, pole, generated / 4294967295.0);
        driftedStepCoefficient(stepCoeff, f, drift, driftScale, driftDepth, highest, highestStep, ladderRate);

        Lane4 factor;
        feedbackFactor.advance(factor);
        feedback = feedbackK * factor;
        Lane4 selfOsc;
        selfOscGain.advance(selfOsc);
        Lane4 level;
        ladderOutputLevel(level, levelComp, blend, selfOsc);
        const std::ptrdiff_t row = n * rows.stride;
        g.put(rows.level + row, level);
        g.put(rows.g + row, stepCoeff);
        g.put(rows.k + row, feedback);
    }
    putRamp(t.cutoff, g, cutoff);
    putRamp(t.feedbackFactor, g, feedbackFactor);
    putRamp(t.selfOscGain, g, selfOscGain);
    const __m128i set32 = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(g.set), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    _mm_store_si128(generatorRow, g.full ? generator : _mm_blendv_epi8(_mm_load_si128(generatorRow), generator, set32));
    g.put(t.driftValue, drift);
    g.put(t.ladderCutoff, f);
    g.put(t.stepCoeff, stepCoeff);
    g.put(t.feedback, feedback);
}

[[gnu::target("avx2")]] void beforeLadderAvx2(VoiceTailLanes& t, const LadderInRows& rows, int samples,
                                              std::uint32_t laneMask) noexcept
{
    for (std::uint32_t m = laneMask; m != 0;)
        beforeLadderGroup(t, rows, samples, LaneGroup::take(m));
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
