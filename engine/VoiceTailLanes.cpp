#include "engine/VoiceTailLanes.h"

#include "engine/LaneGroup.h"
#include "engine/voice/LadderCoefficientStage.h"
#include "engine/voice/LadderOutputStage.h"
#include "engine/voice/Lanes.h"
#include "engine/voice/VcaStage.h"

#include <bit>

#include <immintrin.h>

namespace orl::dsp {

namespace {

// ControlRamp::next() on lane i.
inline double nextRamp(RampLanes& r, int i) noexcept
{
    ControlRamp ramp;
    r.load(i, ramp);
    const double value = ramp.next();
    r.save(i, ramp);
    return value;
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
    double f;
    clampLadderCutoff(f, nextRamp(t.cutoff, i), t.highestCutoff[i]);
    t.ladderCutoff[i] = f;

    t.driftGenerator[i] = t.driftGenerator[i] * 1664525u + 1013904223u; // modulo 2^32
    advanceLadderDrift(t.driftValue[i], t.driftPole[i], static_cast<double>(t.driftGenerator[i]) / 4294967295.0);
    double stepCoefficient;
    driftedStepCoefficient(stepCoefficient, f, t.driftValue[i], t.driftScale[i], t.driftDepth[i], t.highestCutoff[i],
                           t.highestStepCutoff[i], t.ladderRate[i]);
    t.stepCoeff[i] = stepCoefficient;

    const double effectiveFeedback = t.feedbackK[i] * nextRamp(t.feedbackFactor, i);
    t.feedback[i] = effectiveFeedback;
    ladderOutputLevel(rows.level[i], t.levelComp[i], t.selfOscBlend[i], nextRamp(t.selfOscGain, i));
    rows.g[i] = stepCoefficient;
    rows.k[i] = effectiveFeedback;
}

// LadderLPF::finishSample() and Voice::endSample() with the VCA level settled.
void VoiceTailLanes::afterLadderLane(int i, const LadderOutRows& rows) noexcept
{
    const OneLane lane{i};
    LadderOutputStage<double> output;
    VcaStage<double> vca;
    getStages(*this, lane, output, vca);
    double filtered;
    output.step(filtered, rows.x[i], rows.s3[i], rows.k[i], rows.level[i]);
    const double envelope = vcaEnvelopeOutput[i] = nextRamp(vcaEnvelope, i);
    vca.step(rows.out[i], filtered, rows.tremolo[i], envelope);
    putStages(*this, lane, output, vca);
}

namespace {

// The same four lanes at a time. Each operation is the scalar one on each lane, in the
// same order and rounding (AVX2 without FMA); only lanes whose mask is set are stored.

// A ControlRamp per lane of a group, held in registers through the samples of a run.
struct Ramp4 {
    __m256d value, target, step, left;

    [[gnu::target("avx2")]] Ramp4(const RampLanes& r, const LaneGroup& g) noexcept
        : value(g.load(r.value)), target(g.load(r.target)), step(g.load(r.step)), left(g.load(r.left))
    {
    }

    // ControlRamp::next(): where left > 0, left - 1 and the value steps, landing on the
    // target when left reaches 0.
    [[gnu::target("avx2")]] __m256d next() noexcept
    {
        const __m256d moving = _mm256_cmp_pd(left, _mm256_setzero_pd(), _CMP_GT_OQ);
        if (_mm256_movemask_pd(moving) == 0)
            return value;
        const __m256d newLeft = _mm256_sub_pd(left, _mm256_set1_pd(1.0));
        const __m256d landed = _mm256_cmp_pd(newLeft, _mm256_setzero_pd(), _CMP_EQ_OQ);
        const __m256d stepped = _mm256_blendv_pd(_mm256_add_pd(value, step), target, landed);
        value = _mm256_blendv_pd(value, stepped, moving);
        left = _mm256_blendv_pd(left, newLeft, moving);
        return value;
    }

    [[gnu::target("avx2")]] void save(RampLanes& r, const LaneGroup& g) const noexcept
    {
        g.store(r.value, value);
        g.store(r.left, left);
    }
};

// `samples` samples of a group, its state in registers between the first and the last.
[[gnu::target("avx2")]] inline void beforeLadderGroup(VoiceTailLanes& t, const LadderInRows& rows, int samples,
                                                      const LaneGroup& g) noexcept
{
    Ramp4 cutoff(t.cutoff, g);
    Ramp4 feedbackFactor(t.feedbackFactor, g);
    Ramp4 selfOscGain(t.selfOscGain, g);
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
        const Lane4 hz = cutoff.next();
        clampLadderCutoff(f, hz, highest);

        // The generator's 32-bit lanes step modulo 2^32 and convert to double exactly: as
        // signed after flipping the top bit, then shifted back up by 2^31.
        generator = _mm_add_epi32(_mm_mullo_epi32(generator, _mm_set1_epi32(1664525)), _mm_set1_epi32(1013904223));
        const Lane4 generated = _mm256_add_pd(
            _mm256_cvtepi32_pd(_mm_xor_si128(generator, _mm_set1_epi32(static_cast<int>(0x80000000u)))),
            _mm256_set1_pd(2147483648.0));
        advanceLadderDrift(drift, pole, generated / 4294967295.0);
        driftedStepCoefficient(stepCoeff, f, drift, driftScale, driftDepth, highest, highestStep, ladderRate);

        const Lane4 factor = feedbackFactor.next();
        feedback = feedbackK * factor;
        const Lane4 selfOsc = selfOscGain.next();
        Lane4 level;
        ladderOutputLevel(level, levelComp, blend, selfOsc);
        const std::ptrdiff_t row = n * rows.stride;
        g.put(rows.level + row, level);
        g.put(rows.g + row, stepCoeff);
        g.put(rows.k + row, feedback);
    }
    cutoff.save(t.cutoff, g);
    feedbackFactor.save(t.feedbackFactor, g);
    selfOscGain.save(t.selfOscGain, g);
    const __m128i set32 = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(g.set), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    _mm_store_si128(generatorRow, g.full ? generator : _mm_blendv_epi8(_mm_load_si128(generatorRow), generator, set32));
    g.put(t.driftValue, drift);
    g.put(t.ladderCutoff, f);
    g.put(t.stepCoeff, stepCoeff);
    g.put(t.feedback, feedback);
}

[[gnu::target("avx2")]] inline void afterLadderGroup(VoiceTailLanes& t, const LadderOutRows& rows, int samples,
                                                     const LaneGroup& g) noexcept
{
    LadderOutputStage<Lane4> output;
    VcaStage<Lane4> vca;
    getStages(t, g, output, vca);
    Ramp4 vcaEnvelope(t.vcaEnvelope, g);
    __m256d envelope = g.load(t.vcaEnvelopeOutput);
    for (int n = 0; n < samples; ++n) {
        const std::ptrdiff_t row = n * rows.stride;
        Lane4 x, s3, k, level, tremolo, filtered, out;
        g.get(x, rows.x + row);
        g.get(s3, rows.s3 + row);
        g.get(k, rows.k + row);
        g.get(level, rows.level + row);
        g.get(tremolo, rows.tremolo + row);
        output.step(filtered, x, s3, k, level);
        envelope = vcaEnvelope.next();
        vca.step(out, filtered, tremolo, envelope);
        g.put(rows.out + row, out);
    }
    putStages(t, g, output, vca);
    vcaEnvelope.save(t.vcaEnvelope, g);
    g.store(t.vcaEnvelopeOutput, envelope);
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
        afterLadderGroup(t, rows, samples, LaneGroup::take(m));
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
