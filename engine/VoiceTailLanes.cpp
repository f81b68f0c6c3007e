#include "engine/VoiceTailLanes.h"

#include "engine/LaneGroup.h"

#include <algorithm>
#include <bit>
#include <numbers>

#include <immintrin.h>

namespace orl::dsp {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// ControlRamp::next() on lane i.
inline double nextRamp(RampLanes& r, int i) noexcept
{
    ControlRamp ramp;
    r.load(i, ramp);
    const double value = ramp.next();
    r.save(i, ramp);
    return value;
}

} // namespace

// LadderLPF::stepAtControlRate() with the resonance settled and no step override.
void VoiceTailLanes::beforeLadderLane(int i, LadderLanes& ladder) noexcept
{
    VoiceTailLanes& t = *this;
    const double hz = nextRamp(t.cutoff, i);
    const double f = hz < 1.0 ? 1.0 : std::min(t.highestCutoff[i], hz);
    t.ladderCutoff[i] = f;

    t.driftGenerator[i] = t.driftGenerator[i] * 1664525u + 1013904223u; // modulo 2^32
    const double u = static_cast<double>(t.driftGenerator[i]) / 4294967295.0;
    t.driftValue[i] = t.driftPole[i] * t.driftValue[i] + (1.0 - t.driftPole[i]) * (2.0 * u - 1.0);

    const double d = t.driftValue[i] * t.driftScale[i];
    const double drifted = f * 1.157 * (1.0 + d * t.driftDepth[i]);
    const double working = drifted < 1.0 ? 1.0 : std::min(t.highestCutoff[i], drifted);
    const double g = std::min(t.highestStepCutoff[i], working) * kTwoPi / t.ladderRate[i];
    t.stepCoeff[i] = g;

    const double k = t.feedbackK[i] * nextRamp(t.feedbackFactor, i);
    t.feedback[i] = k;
    const double selfOsc = nextRamp(t.selfOscGain, i);
    t.outputLevel[i] = t.selfOscBlend[i] > 0.0 ? t.levelComp[i] * ((selfOsc - 1.0) * t.selfOscBlend[i] + 1.0)
                                               : t.levelComp[i];
    ladder.g[i] = g;
    ladder.k[i] = k;
}

// LadderLPF::finishSample() and Voice::endSample() with the VCA level settled.
void VoiceTailLanes::afterLadderLane(int i, const LadderLanes& ladder) noexcept
{
    VoiceTailLanes& t = *this;
    const double x = ladder.x[i];
    const double y = (t.feedback[i] + 1.0) * ladder.s[3][i] * t.outputLevel[i];
    t.smoothA[i] += (y - t.smoothA[i]) * t.smoothCoeff[i];
    t.smoothB[i] += (t.smoothA[i] - t.smoothB[i]) * t.smoothCoeff[i];
    t.hp1[i] = (t.hp1[i] + x - t.previousInput[i]) * t.inputHighPassCoeff[i];
    t.previousInput[i] = x;
    t.hp2[i] = (t.hp2[i] + t.hp1[i] - t.previousHp1[i]) * t.inputHighPassCoeff[i];
    t.previousHp1[i] = t.hp1[i];
    const double filtered = y + (t.smoothB[i] - y) * t.highResoBlend[i] + 0.029 * t.hp2[i];

    const double envelope = t.vcaEnvelopeOutput[i] = nextRamp(t.vcaEnvelope, i);
    t.vcaGain[i] += (t.tremolo[i] * t.vcaPeak[i] * envelope * t.vcaLevel[i] - t.vcaGain[i]) * t.vcaGainCoeff[i];
    t.out[i] = filtered * t.vcaGain[i];
}

namespace {

// The same four lanes at a time. Each operation is the scalar one on each lane, in the
// same order and rounding (AVX2 without FMA); only lanes whose mask is set are stored.

// ControlRamp::next(): where left > 0, left - 1 and the value steps, landing on the target
// when left reaches 0.
[[gnu::target("avx2")]] inline __m256d nextRamp4(RampLanes& r, const LaneGroup& g) noexcept
{
    const __m256d left = g.load(r.left);
    const __m256d value = g.load(r.value);
    const __m256d moving = _mm256_cmp_pd(left, _mm256_setzero_pd(), _CMP_GT_OQ);
    if (_mm256_movemask_pd(moving) == 0)
        return value;
    const __m256d newLeft = _mm256_sub_pd(left, _mm256_set1_pd(1.0));
    const __m256d landed = _mm256_cmp_pd(newLeft, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const __m256d stepped = _mm256_blendv_pd(_mm256_add_pd(value, g.load(r.step)), g.load(r.target), landed);
    const __m256d next = _mm256_blendv_pd(value, stepped, moving);
    const LaneGroup moved{g.at, _mm256_and_pd(g.set, moving), false};
    moved.store(r.left, newLeft);
    moved.store(r.value, next);
    return next;
}

// std::min(a, b) is (b < a) ? b : a: _mm256_min_pd(b, a).
[[gnu::target("avx2")]] inline void beforeLadderGroup(VoiceTailLanes& t, LadderLanes& ladder, const LaneGroup& g) noexcept
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d hz = nextRamp4(t.cutoff, g);
    const __m256d highest = g.load(t.highestCutoff);
    const __m256d f = _mm256_blendv_pd(_mm256_min_pd(hz, highest), one, _mm256_cmp_pd(hz, one, _CMP_LT_OQ));
    g.store(t.ladderCutoff, f);

    // The generator's 32-bit lanes step modulo 2^32 and convert to double exactly: as
    // signed after flipping the top bit, then shifted back up by 2^31.
    const __m128i generator = _mm_add_epi32(
        _mm_mullo_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(t.driftGenerator + g.at)),
                        _mm_set1_epi32(1664525)),
        _mm_set1_epi32(1013904223));
    const __m128i set32 = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(g.set), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    auto* generatorRow = reinterpret_cast<__m128i*>(t.driftGenerator + g.at);
    _mm_store_si128(generatorRow, g.full ? generator : _mm_blendv_epi8(_mm_load_si128(generatorRow), generator, set32));
    const __m256d generated = _mm256_add_pd(
        _mm256_cvtepi32_pd(_mm_xor_si128(generator, _mm_set1_epi32(static_cast<int>(0x80000000u)))),
        _mm256_set1_pd(2147483648.0));
    const __m256d u = _mm256_div_pd(generated, _mm256_set1_pd(4294967295.0));
    const __m256d pole = g.load(t.driftPole);
    const __m256d drift = _mm256_add_pd(
        _mm256_mul_pd(pole, g.load(t.driftValue)),
        _mm256_mul_pd(_mm256_sub_pd(one, pole), _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), u), one)));
    g.store(t.driftValue, drift);

    const __m256d d = _mm256_mul_pd(drift, g.load(t.driftScale));
    const __m256d drifted = _mm256_mul_pd(_mm256_mul_pd(f, _mm256_set1_pd(1.157)),
                                          _mm256_add_pd(one, _mm256_mul_pd(d, g.load(t.driftDepth))));
    const __m256d working
        = _mm256_blendv_pd(_mm256_min_pd(drifted, highest), one, _mm256_cmp_pd(drifted, one, _CMP_LT_OQ));
    const __m256d stepCoeff = _mm256_div_pd(
        _mm256_mul_pd(_mm256_min_pd(working, g.load(t.highestStepCutoff)), _mm256_set1_pd(kTwoPi)),
        g.load(t.ladderRate));
    g.store(t.stepCoeff, stepCoeff);

    const __m256d feedback = _mm256_mul_pd(g.load(t.feedbackK), nextRamp4(t.feedbackFactor, g));
    g.store(t.feedback, feedback);
    const __m256d selfOsc = nextRamp4(t.selfOscGain, g);
    const __m256d blend = g.load(t.selfOscBlend);
    const __m256d levelComp = g.load(t.levelComp);
    const __m256d blended = _mm256_mul_pd(
        levelComp, _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(selfOsc, one), blend), one));
    g.store(t.outputLevel, _mm256_blendv_pd(levelComp, blended, _mm256_cmp_pd(blend, _mm256_setzero_pd(), _CMP_GT_OQ)));

    g.store(ladder.g, stepCoeff);
    g.store(ladder.k, feedback);
}

[[gnu::target("avx2")]] inline void afterLadderGroup(VoiceTailLanes& t, const LadderLanes& ladder, const LaneGroup& g) noexcept
{
    const __m256d x = g.load(ladder.x);
    const __m256d y = _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(g.load(t.feedback), _mm256_set1_pd(1.0)),
                                                  g.load(ladder.s[3])),
                                    g.load(t.outputLevel));
    const __m256d smoothCoeff = g.load(t.smoothCoeff);
    const __m256d smoothA = g.load(t.smoothA);
    const __m256d a = _mm256_add_pd(smoothA, _mm256_mul_pd(_mm256_sub_pd(y, smoothA), smoothCoeff));
    const __m256d smoothB = g.load(t.smoothB);
    const __m256d b = _mm256_add_pd(smoothB, _mm256_mul_pd(_mm256_sub_pd(a, smoothB), smoothCoeff));
    g.store(t.smoothA, a);
    g.store(t.smoothB, b);

    const __m256d highPassCoeff = g.load(t.inputHighPassCoeff);
    const __m256d hp1
        = _mm256_mul_pd(_mm256_sub_pd(_mm256_add_pd(g.load(t.hp1), x), g.load(t.previousInput)), highPassCoeff);
    const __m256d hp2
        = _mm256_mul_pd(_mm256_sub_pd(_mm256_add_pd(g.load(t.hp2), hp1), g.load(t.previousHp1)), highPassCoeff);
    g.store(t.previousInput, x);
    g.store(t.hp1, hp1);
    g.store(t.previousHp1, hp1);
    g.store(t.hp2, hp2);
    const __m256d filtered
        = _mm256_add_pd(_mm256_add_pd(y, _mm256_mul_pd(_mm256_sub_pd(b, y), g.load(t.highResoBlend))),
                        _mm256_mul_pd(_mm256_set1_pd(0.029), hp2));

    const __m256d envelope = nextRamp4(t.vcaEnvelope, g);
    g.store(t.vcaEnvelopeOutput, envelope);
    const __m256d gain = g.load(t.vcaGain);
    const __m256d target
        = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(g.load(t.tremolo), g.load(t.vcaPeak)), envelope),
                        g.load(t.vcaLevel));
    const __m256d newGain = _mm256_add_pd(gain, _mm256_mul_pd(_mm256_sub_pd(target, gain), g.load(t.vcaGainCoeff)));
    g.store(t.vcaGain, newGain);
    g.store(t.out, _mm256_mul_pd(filtered, newGain));
}

[[gnu::target("avx2")]] void beforeLadderAvx2(VoiceTailLanes& t, LadderLanes& ladder, std::uint32_t laneMask) noexcept
{
    for (std::uint32_t m = laneMask; m != 0;)
        beforeLadderGroup(t, ladder, LaneGroup::take(m));
}

[[gnu::target("avx2")]] void afterLadderAvx2(VoiceTailLanes& t, const LadderLanes& ladder, std::uint32_t laneMask) noexcept
{
    for (std::uint32_t m = laneMask; m != 0;)
        afterLadderGroup(t, ladder, LaneGroup::take(m));
}

} // namespace

void VoiceTailLanes::beforeLadder(std::uint32_t laneMask, LadderLanes& ladder) noexcept
{
    if (kHasAvx2) {
        beforeLadderAvx2(*this, ladder, laneMask);
        return;
    }
    for (std::uint32_t m = laneMask; m != 0; m &= m - 1)
        beforeLadderLane(std::countr_zero(m), ladder);
}

void VoiceTailLanes::afterLadder(std::uint32_t laneMask, const LadderLanes& ladder) noexcept
{
    if (kHasAvx2) {
        afterLadderAvx2(*this, ladder, laneMask);
        return;
    }
    for (std::uint32_t m = laneMask; m != 0; m &= m - 1)
        afterLadderLane(std::countr_zero(m), ladder);
}

} // namespace orl::dsp
