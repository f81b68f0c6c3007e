#include "engine/Filter.h"

#include "engine/FastTanh.h"
#include "engine/VoiceFrontLanes.h"
#include "engine/LaneGroup.h"
#include "engine/VoiceTailLanes.h"
#include "engine/voice/DriftGeneratorRows.h"
#include "engine/voice/LadderSubStepStage.h"
#include "engine/voice/Lanes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

#include <immintrin.h>

namespace orl::dsp {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Feedback k for resonance r = i / 40.
constexpr auto kLadderResoK = std::to_array<double>({
    0.136, 0.2,   0.27,  0.3,   0.42,  0.55,  0.58,  0.6,   1.376, 1.584, 1.793,
    2.083, 2.372, 2.484, 2.595, 2.74,  2.885, 3.005, 3.124, 3.217, 3.31,  3.433,
    3.555, 3.645, 3.734, 3.766, 3.798, 3.831, 3.864, 3.907, 3.949, 4.005, 4.061,
    4.087, 4.112, 4.156, 4.2,   4.2,   4.2,   4.2,   4.2,
});
static_assert(kLadderResoK.size() == 41, "one entry per 1/40 of resonance");

// Output level that keeps the passband loudness roughly constant as k rises.
constexpr auto kLadderResoLevelComp = std::to_array<double>({
    1.0,    1.0,    1.0,    1.0,    1.0,    1.0,    1.0,    1.0,    0.8242, 0.7558, 0.6873,
    0.6426, 0.598,  0.5543, 0.5105, 0.4793, 0.448,  0.4148, 0.3816, 0.3585, 0.3355, 0.3101,
    0.2848, 0.2692, 0.2537, 0.239,  0.2242, 0.2158, 0.2075, 0.1949, 0.1823, 0.1738, 0.1654,
    0.1568, 0.1482, 0.144,  0.1398, 0.1367, 0.1336, 0.132,  0.1304,
});
static_assert(kLadderResoLevelComp.size() == 41, "one entry per 1/40 of resonance");

struct LevelPoint {
    double hz;
    double db;
};

// Level of the self-oscillating ladder by cutoff.
constexpr auto kLadderSelfOscLevelLut = std::to_array<LevelPoint>({
    {200.0, 2.5}, {530.0, 4.0}, {1300.0, 4.8}, {2000.0, 6.0}, {3300.0, 7.0}, {5000.0, 6.0},
    {8000.0, 3.0}, {12000.0, 0.5}, {16000.0, 0.0}, {22000.0, -10.0}, {30000.0, -18.0},
});
static_assert(kLadderSelfOscLevelLut.size() == 11);

// log2 of each breakpoint frequency, computed once: the self-oscillation level is read
// every sample while the drift or a modulation moves the cutoff.
const std::array<double, kLadderSelfOscLevelLut.size()> kLadderSelfOscLevelLog2Hz = [] {
    std::array<double, kLadderSelfOscLevelLut.size()> l{};
    for (std::size_t i = 0; i < l.size(); ++i)
        l[i] = std::log2(kLadderSelfOscLevelLut[i].hz);
    return l;
}();

// 10^(dB / 20) = 2^(dB * log2(10) / 20). exp2 instead of pow(10, .) is several times
// cheaper; over the table's -18..7 dB the product's rounding and exp2's own error stay
// below 1e-15 relative (the filter test checks 1e-14 against pow).
constexpr double kLog2TenOver20 = 0.16609640474436813; // log2(10) / 20

// The feedback falls by up to 34 % between these cutoffs.
constexpr double kLadderGbFcStartHz = 500.0;
constexpr double kLadderGbFcFullHz = 14000.0;
const double kLadderGbLog2FcStart = std::log2(kLadderGbFcStartHz);
const double kLadderGbLog2FcFull = std::log2(kLadderGbFcFullHz);

// Both run from static initialisers, before libgcc's own constructor may have run.
bool detectAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

bool detectAvx2Fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}

double smoothstep01(double t) noexcept
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// l is log2(cutoffHz), which the caller has already computed. The segment is the first
// point at or above the cutoff; the search starts where the last one ended (hint), since
// the cutoff moves by small steps.
double selfOscLevelDb(double cutoffHz, double l, std::size_t& hint) noexcept
{
    const auto& lut = kLadderSelfOscLevelLut;
    if (cutoffHz <= lut.front().hz)
        return lut.front().db;
    if (cutoffHz >= lut.back().hz)
        return lut.back().db;
    std::size_t i = std::clamp<std::size_t>(hint, 1, lut.size() - 1);
    while (i > 1 && lut[i - 1].hz >= cutoffHz)
        --i;
    while (lut[i].hz < cutoffHz)
        ++i;
    hint = i;
    const double l0 = kLadderSelfOscLevelLog2Hz[i - 1];
    const double t = (l - l0) / (kLadderSelfOscLevelLog2Hz[i] - l0);
    return lut[i - 1].db + (lut[i].db - lut[i - 1].db) * t;
}

double selfOscGain(double db) noexcept
{
    return std::exp2(db * kLog2TenOver20);
}

bool isPowerOfTwo(int v) noexcept
{
    return v > 0 && (v & (v - 1)) == 0;
}

// How far a sub-step can move a ladder state, per unit of its step coefficient: 2, as every
// tanh lies within +-1, and a little more for the rounding. Below kLadderSafeReach an argument
// is clear of the tanh's saturation at +-9.2 with room for the rounding of the bound itself.
constexpr double kLadderStepGrowth = 2.001;
constexpr double kLadderSafeReach = 9.0;

// The ladder's tanh on four lanes through Tanh4, for the sub-step stage.
template <__m256d (*Tanh4)(__m256d)>
struct LadderTanhLanes {
    [[gnu::target("avx2,fma")]] void operator()(Lane4& t, const Lane4& v) const noexcept { t = Tanh4(v); }
};

// One sub-step of G groups from the stages' inputs in = x - k s3, with the tanh Tanh4.
template <int G, __m256d (*Tanh4)(__m256d)>
__attribute__((target("avx2,fma"), flatten)) inline void ladderSubStepsAvx2(Lane4* s0, Lane4* s1, Lane4* s2, Lane4* s3,
                                                                   const Lane4* in, const Lane4* gv) noexcept
{
    for (int j = 0; j < G; ++j)
        ladderSubStep(s0[j], s1[j], s2[j], s3[j], in[j], gv[j], FusedMultiplyAdd{}, LadderTanhLanes<Tanh4>{});
}

// The scalar sub-step loop of 4 x G ladders, one per lane: states s[stage * 32 + lane], per-lane
// input, step coefficient and feedback, the same steps for all. Each lane runs the sub-step
// stage as the scalar loop does, the same fused multiply-adds included, so each ladder's
// states come out bit for bit as from processLadderStatesScalar. Two groups
// interleaved hide the latency of each sub-step's tanh and division behind the other group's.
template <int G>
__attribute__((target("avx2,fma"))) void processLadderLanesAvx2(double* s, const double* x, const double* g,
                                                               const double* feedback, int steps) noexcept
{
    constexpr int kRow = LadderLanes::kLanes;
    Lane4 s0[G], s1[G], s2[G], s3[G], xv[G], gv[G], kv[G];
    for (int j = 0; j < G; ++j) {
        s0[j] = _mm256_load_pd(s + 4 * j);
        s1[j] = _mm256_load_pd(s + 1 * kRow + 4 * j);
        s2[j] = _mm256_load_pd(s + 2 * kRow + 4 * j);
        s3[j] = _mm256_load_pd(s + 3 * kRow + 4 * j);
        xv[j] = _mm256_load_pd(x + 4 * j);
        gv[j] = _mm256_load_pd(g + 4 * j);
        kv[j] = _mm256_load_pd(feedback + 4 * j);
    }
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d saturation = _mm256_set1_pd(fasttanh_detail::kSaturation);
    // A sub-step moves each state by at most 2 g (every tanh lies within +-1). Where the
    // arguments cannot reach the saturation within this sample's sub-steps even so, they are
    // not looked at again (almost always, at 48 kHz's four sub-steps).
    const __m256d growthPerG = _mm256_set1_pd(kLadderStepGrowth * (steps - 1));
    __m256d reach = _mm256_setzero_pd();
    for (int j = 0; j < G; ++j) {
        const __m256d growth = _mm256_mul_pd(gv[j], growthPerG);
        const __m256d s3Reach = _mm256_add_pd(_mm256_andnot_pd(signBit, s3[j]), growth);
        const __m256d largest = _mm256_max_pd(_mm256_max_pd(_mm256_andnot_pd(signBit, s0[j]), _mm256_andnot_pd(signBit, s1[j])),
                                              _mm256_andnot_pd(signBit, s2[j]));
        const __m256d stateReach = _mm256_add_pd(largest, growth);
        const __m256d inReach =
            _mm256_fmadd_pd(_mm256_andnot_pd(signBit, kv[j]), s3Reach, _mm256_andnot_pd(signBit, xv[j]));
        reach = _mm256_max_pd(reach, _mm256_max_pd(_mm256_max_pd(stateReach, s3Reach), inReach));
    }
    const bool clear = _mm256_movemask_pd(_mm256_cmp_pd(reach, _mm256_set1_pd(kLadderSafeReach), _CMP_LE_OQ)) == 0xF;
    for (int i = 0; i < steps; ++i) {
        Lane4 in[G];
        __m256d largest = _mm256_setzero_pd(); // of the tanh arguments' magnitudes
        for (int j = 0; j < G; ++j) {
            ladderStageInput(in[j], xv[j], kv[j], s3[j], FusedMultiplyAdd{});
            if (!clear)
                for (const __m256d v : {in[j], s0[j], s1[j], s2[j], s3[j]})
                    largest = _mm256_max_pd(largest, _mm256_andnot_pd(signBit, v));
        }
        // Nothing to saturate: the tanh without its blends, to the same bits.
        if (clear || _mm256_movemask_pd(_mm256_cmp_pd(largest, saturation, _CMP_GT_OQ)) == 0)
            ladderSubStepsAvx2<G, ladderTanh4Inside>(s0, s1, s2, s3, in, gv);
        else
            ladderSubStepsAvx2<G, ladderTanh4>(s0, s1, s2, s3, in, gv);
    }
    for (int j = 0; j < G; ++j) {
        _mm256_store_pd(s + 4 * j, s0[j]);
        _mm256_store_pd(s + 1 * kRow + 4 * j, s1[j]);
        _mm256_store_pd(s + 2 * kRow + 4 * j, s2[j]);
        _mm256_store_pd(s + 3 * kRow + 4 * j, s3[j]);
    }
}

// What setCutoffsAndResonances() computes four ladders at a time, one per lane: the inputs
// gathered from the ladders after their scalar part of the sample, the results scattered
// back to them. Left uninitialised: every lane the kernel reads is written first.
struct CoefficientLanes {
    static constexpr int kLanes = LadderLanes::kLanes;

    alignas(32) std::uint32_t generator[kLanes]; // the drift generator's state, in and out
    alignas(32) double driftPole[kLanes];
    alignas(32) double driftScale[kLanes];
    alignas(32) double driftDepth[kLanes];
    alignas(32) double cutoff[kLanes];
    alignas(32) double sampleRate[kLanes];
    alignas(32) double oversampling[kLanes];
    alignas(32) double highestStepCutoff[kLanes];
    alignas(32) double feedbackK[kLanes];
    alignas(32) double log2Cutoff[kLanes]; // or a stand-in where the feedback's fall is clamped
    alignas(32) double driftValue[kLanes]; // in and out
    alignas(32) double stepCoeff[kLanes];  // out
    alignas(32) double feedback[kLanes];   // out

    // Lanes from `count` up to the next multiple of four as copies of the last one, so that
    // the vector registers hold only ordinary values.
    void pad(int count) noexcept
    {
        for (int i = count; i % 4 != 0; ++i) {
            generator[i] = generator[count - 1];
            for (double* row : {driftPole, driftScale, driftDepth, cutoff, sampleRate, oversampling,
                                highestStepCutoff, feedbackK, log2Cutoff, driftValue})
                row[i] = row[count - 1];
        }
    }
};

// std::min(a, b) is (b < a) ? b : a, which is _mm256_min_pd(b, a) lane by lane, also for
// NaN and zeros of either sign; likewise std::max(a, b) is _mm256_max_pd(b, a).
__attribute__((target("avx2"))) __m256d clamp01x4(__m256d t) noexcept
{
    return _mm256_min_pd(_mm256_set1_pd(1.0), _mm256_max_pd(_mm256_setzero_pd(), t));
}

__attribute__((target("avx2"))) __m256d smoothstep01x4(__m256d t) noexcept
{
    const __m256d c = clamp01x4(t);
    const __m256d threeLessTwoC = _mm256_sub_pd(_mm256_set1_pd(3.0), _mm256_mul_pd(_mm256_set1_pd(2.0), c));
    return _mm256_mul_pd(_mm256_mul_pd(c, c), threeLessTwoC); // c^2 (3 - 2 c)
}

// advanceDrift(), recomputeStepCoeffs() up to the override and recomputeCutoffCoeffs() up to
// the output level, four lanes at a time: the drift and the step coefficient through the
// stages the ladder itself runs (LadderCoefficientStage.h), the feedback lane by lane in the
// same expressions and order, without FMA, so that every lane rounds as the scalar code
// does. All lanes compute everything; the caller keeps what each ladder's sample calls for.
__attribute__((target("avx2"))) void updateCoefficientLanesAvx2(CoefficientLanes& c, int count) noexcept
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d allLanes = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d fcSpan = _mm256_set1_pd(kLadderGbLog2FcFull - kLadderGbLog2FcStart);
    const __m256d fcStart = _mm256_set1_pd(kLadderGbLog2FcStart);
    const __m256d fcFull = _mm256_set1_pd(kLadderGbLog2FcFull);
    for (int i = 0; i < count; i += 4) {
        const LaneGroup rows{i, allLanes, true};
        Lane4 pole, drift, u, driftScale, driftDepth, cutoff, sampleRate, oversampling, highestStep;
        DriftCounter4 generator;
        getDriftCounter(generator, c.generator, rows);
        advanceDriftGenerator(generator, u);
        putDriftCounter(c.generator, generator, rows);
        rows.get(pole, c.driftPole);
        rows.get(drift, c.driftValue);
        advanceLadderDrift(drift, pole, u);
        rows.put(c.driftValue, drift);

        // The step coefficient from the drifted cutoff.
        rows.get(driftScale, c.driftScale);
        rows.get(driftDepth, c.driftDepth);
        rows.get(cutoff, c.cutoff);
        rows.get(sampleRate, c.sampleRate);
        rows.get(oversampling, c.oversampling);
        rows.get(highestStep, c.highestStepCutoff);
        Lane4 stepCoeff;
        driftedStepCoefficient(stepCoeff, cutoff, drift, driftScale, driftDepth, 0.49 * sampleRate, highestStep,
                               oversampling * sampleRate);
        rows.put(c.stepCoeff, stepCoeff);

        // The feedback from the set cutoff. Outside the fall's range the smoothstep clamps its
        // argument to 0 or 1, so the division is only needed where a lane lies inside it.
        const __m256d log2Cutoff = _mm256_load_pd(c.log2Cutoff + i);
        const __m256d aboveFall = _mm256_cmp_pd(log2Cutoff, fcFull, _CMP_GT_OQ);
        const __m256d outsideFall = _mm256_or_pd(_mm256_cmp_pd(log2Cutoff, fcStart, _CMP_LT_OQ), aboveFall);
        const __m256d fcPos = _mm256_movemask_pd(outsideFall) == 0xF
            ? _mm256_and_pd(aboveFall, one)
            : _mm256_div_pd(_mm256_sub_pd(log2Cutoff, fcStart), fcSpan);
        const __m256d fadeRate = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(0.25), oversampling), sampleRate);
        const __m256d fadeStart = _mm256_mul_pd(_mm256_set1_pd(0.32), fadeRate);
        // 1 - nearNyquist. Below the fade's start the smoothstep is 0 (its argument is <= 0),
        // so the division is only needed where a lane reaches into the fade.
        __m256d unfaded = one;
        if (_mm256_movemask_pd(_mm256_cmp_pd(cutoff, fadeStart, _CMP_LE_OQ)) != 0xF) {
            unfaded = _mm256_sub_pd(one, smoothstep01x4(_mm256_div_pd(_mm256_sub_pd(cutoff, fadeStart),
                                                                      _mm256_mul_pd(_mm256_set1_pd(0.08), fadeRate))));
        }
        const __m256d fall = _mm256_sub_pd(one, _mm256_mul_pd(_mm256_set1_pd(0.34), smoothstep01x4(fcPos)));
        _mm256_store_pd(c.feedback + i,
                        _mm256_mul_pd(_mm256_mul_pd(_mm256_load_pd(c.feedbackK + i), fall), unfaded));
    }
}

} // namespace

extern const bool kHasAvx2 = detectAvx2();
extern const bool kHasAvx2Fma = detectAvx2Fma();

// The sub-step stage with s += g (a - b) and the feedback's x - k s3 as fused multiply-adds,
// here through std::fma (correctly rounded as the instructions are), so that the four-lane
// kernel, the same stage on the instructions, agrees with this loop bit for bit. (A build that contracts other
// multiplies and adds into FMA would make the kernels drift apart; the kernel agreement
// test catches that.)
void processLadderStatesScalar(double* s, double x, double g, double feedback, int steps) noexcept
{
    const auto tanh = [](double& t, const double& v) { t = ladderTanh(v); };
    for (int i = 0; i < steps; ++i) {
        double in;
        ladderStageInput(in, x, feedback, s[3], FusedMultiplyAdd{});
        ladderSubStep(s[0], s[1], s[2], s[3], in, g, FusedMultiplyAdd{}, tanh);
    }
}

namespace {

// The sub-step loop where the processor lacks AVX2 and FMA: each product and sum rounds on
// its own, with fastTanh. Without the instruction std::fma is a library routine that made
// the loop hundreds of times slower (measured), so the states here differ in the last place
// from the fused kernels', which only run together.
void processLadderStatesUnfused(double* s, double x, double g, double feedback, int steps) noexcept
{
    const auto tanh = [](double& t, const double& v) { t = fastTanh(v); };
    for (int i = 0; i < steps; ++i) {
        double in;
        ladderStageInput(in, x, feedback, s[3], UnfusedMultiplyAdd{});
        ladderSubStep(s[0], s[1], s[2], s[3], in, g, UnfusedMultiplyAdd{}, tanh);
    }
}

} // namespace

// The four states in one register: their tanh at once, the input's beside it.
__attribute__((target("avx2,fma"))) void processLadderStatesAvx2(double* s, double x, double g,
                                                                double feedback, int steps) noexcept
{
    __m256d states = _mm256_loadu_pd(s);
    const __m256d gv = _mm256_set1_pd(g);
    for (int i = 0; i < steps; ++i) {
        const __m128d high = _mm256_extractf128_pd(states, 1);
        const double s3 = _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
        const double u = ladderTanh(std::fma(-feedback, s3, x));
        const __m256d t = ladderTanh4(states);
        // (u, t0, t1, t2): each stage's input
        const __m256d in = _mm256_blend_pd(_mm256_permute4x64_pd(t, _MM_SHUFFLE(2, 1, 0, 0)),
                                           _mm256_set1_pd(u), 0b0001);
        states = _mm256_fmadd_pd(gv, _mm256_sub_pd(in, t), states);
    }
    _mm256_storeu_pd(s, states);
}

void processLadderStates(double* s, double x, double g, double feedback, int steps) noexcept
{
    if (kHasAvx2Fma)
        processLadderStatesAvx2(s, x, g, feedback, steps);
    else
        processLadderStatesUnfused(s, x, g, feedback, steps);
}

// ---------------------------------------------------------------------------
// HighPassFilter

void HighPassFilter::bindLanes(VoiceFrontLanes& f, int i) noexcept
{
    coefficient_ = &f.highPassCoeff[i];
    previousInput_ = &f.highPassInput[i];
    previousOutput_ = &f.highPassOutput[i];
}

void HighPassFilter::prepare(double sampleRate)
{
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    recomputeCoeffs();
    reset();
}

void HighPassFilter::reset() noexcept
{
    *previousInput_ = 0.0;
    *previousOutput_ = 0.0;
}

void HighPassFilter::setCutoff(double hz) noexcept
{
    cutoff_ = hz < 1.0 ? 1.0 : std::min(0.49 * sampleRate_, hz);
    recomputeCoeffs();
}

void HighPassFilter::recomputeCoeffs() noexcept
{
    *coefficient_ = std::exp(-kTwoPi * cutoff_ / sampleRate_); // c = exp(-2 pi fc / fs)
}

// ---------------------------------------------------------------------------
// LadderLPF

void LadderLPF::startLanes(VoiceTailLanes& tail, int lane) noexcept
{
    bindLanes(tail, lane);
    VoiceTailLanes& t = tail;
    const auto i = static_cast<std::size_t>(lane);
    // What the ladder's rate gives, and until prepare() a cutoff of 1 kHz with no resonance,
    // drift or step coefficient yet.
    setRateRows();
    t.ladderCutoff[i] = 1000.0;
    t.driftGenerator[i] = 0x12345u;
    t.driftScale[i] = 1.0;
    t.driftValue[i] = t.driftPole[i] = t.driftDepth[i] = 0.0;
    t.feedbackK[i] = t.selfOscBlend[i] = t.stepCoeff[i] = t.feedback[i] = 0.0;
    t.levelComp[i] = t.outputLevel[i] = 1.0;
    for (RampLanes* ramp : {&t.feedbackFactor, &t.selfOscGain}) {
        ramp->value[i] = ramp->target[i] = 1.0;
        ramp->step[i] = ramp->left[i] = 0.0;
    }
    runInLane<LadderOutputStage<double>>(t, lane, [](LadderOutputStage<double>& output) { output = {}; });
}

void LadderLPF::setRateRows() noexcept
{
    VoiceTailLanes& t = *tail_;
    const auto i = static_cast<std::size_t>(lane_);
    t.highestCutoff[i] = 0.49 * sampleRate_;
    t.ladderRate[i] = oversampling_ * sampleRate_;
    // 0.9 / (2 pi) of the sub-step rate: a step coefficient's cutoff stays below it.
    t.highestStepCutoff[i] = 0.9 * (oversampling_ * sampleRate_) / kTwoPi;
}

void LadderLPF::prepare(double sampleRate)
{
    VoiceTailLanes& t = *tail_;
    const auto i = static_cast<std::size_t>(lane_);
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    // Sub-steps so that the ladder always runs near 192 kHz.
    oversampling_ = static_cast<int>(std::clamp(std::lround(192000.0 / sampleRate_), 1L,
                                                static_cast<long>(kMaxOversampling)));

    setRateRows();
    targetCutoff_ = std::numeric_limits<double>::quiet_NaN(); // the targets depend on the rate

    const double pole = t.driftPole[i] = std::exp(-kTwoPi * 3.0 / sampleRate_); // 3 Hz
    t.driftScale[i] = std::sqrt(3.0 * (1.0 + pole) / (1.0 - pole));
    t.driftGenerator[i] = 0x12345u;
    t.driftValue[i] = 0.0;

    t.smoothCoeff[i] = 1.0 - std::exp(-kTwoPi * 5000.0 / sampleRate_);
    t.inputHighPassCoeff[i] = std::exp(-kTwoPi * 9000.0 / sampleRate_);

    recomputeResoCoeffs();
    advanceDrift();
    recomputeCutoffCoeffs();
    reset();
}

void LadderLPF::reset() noexcept
{
    for (double& state : s_)
        state = 0.0;
    runInLane<LadderOutputStage<double>>(*tail_, lane_, [](LadderOutputStage<double>& output) {
        LadderOutputStage<double>::forEachState(output, output, [](double& v, double&) { v = 0.0; });
    });
    tail_->driftValue[lane_] = 0.0;
}

void LadderLPF::recomputeResoCoeffs() noexcept
{
    VoiceTailLanes& t = *tail_;
    const auto at = static_cast<std::size_t>(lane_);
    const double r = resonance_;
    t.driftDepth[at] = 0.012 * smoothstep01((r - 0.6) / 0.4);

    double k;
    if (r <= 0.0) {
        k = kLadderResoK.front();
        t.levelComp[at] = kLadderResoLevelComp.front();
    } else if (r >= 1.0) {
        k = kLadderResoK.back();
        t.levelComp[at] = kLadderResoLevelComp.back();
    } else {
        const double pos = 40.0 * r;
        const auto i = static_cast<std::size_t>(pos);
        const double f = pos - static_cast<double>(i);
        k = kLadderResoK[i] + (kLadderResoK[i + 1] - kLadderResoK[i]) * f;
        t.levelComp[at] = kLadderResoLevelComp[i] + (kLadderResoLevelComp[i + 1] - kLadderResoLevelComp[i]) * f;
    }
    t.feedbackK[at] = k;

    t.highResoBlend[at] = smoothstep01((k - 3.5) / 0.6);
    t.selfOscBlend[at] = smoothstep01((k - 4.05) / 0.15);
}

void LadderLPF::recomputeStepCoeffs() noexcept
{
    const VoiceTailLanes& t = *tail_;
    const auto i = static_cast<std::size_t>(lane_);
    double g;
    driftedStepCoefficient(g, t.ladderCutoff[i], t.driftValue[i], t.driftScale[i], t.driftDepth[i], t.highestCutoff[i],
                           t.highestStepCutoff[i], t.ladderRate[i]);
    setStepCoeff(g);
}

void LadderLPF::setStepCoeff(double g) noexcept
{
    tail_->stepCoeff[lane_] = g;
    const int n = oversampling_;
    const int o = oversampleOverride_;
    if (o > 0 && o < n && n % o == 0 && isPowerOfTwo(n / o)) {
        stepsPerSample_ = o;
        // Each halving of the step count: g -> g (2 - g), one step doing the work of two.
        for (int q = n / o; q > 1; q /= 2)
            g = g * (2.0 - g);
        overriddenStepCoeff_ = g;
    } else {
        stepsPerSample_ = n;
    }
}

void LadderLPF::recomputeCutoffCoeffs() noexcept
{
    recomputeStepCoeffs();

    // Feedback and level depend on the set cutoff and the resonance, not on the drift.
    const double f = cutoff();
    const double log2Cutoff = std::log2(std::max(f, 1.0));
    const CutoffFeedback c = cutoffFeedback(f, log2Cutoff);
    tail_->feedback[lane_] = feedbackK() * c.fall * c.unfaded;
    recomputeOutputLevel(log2Cutoff);
}

LadderLPF::CutoffFeedback LadderLPF::cutoffFeedback(double f, double l) const noexcept
{
    const double fcPos = (l - kLadderGbLog2FcStart) / (kLadderGbLog2FcFull - kLadderGbLog2FcStart);
    // The fade protects the sub-steps, whose stability depends on the cutoff against their
    // own rate: it lies between 0.08 and 0.10 of the sub-step rate, which is 0.32 to 0.40 of
    // the rate at 44.1 and 48 kHz. At 96 and 192 kHz a fade against the sample rate would
    // never come, and the open ladder with some resonance whistles near 19.5 kHz.
    const double fadeRate = 0.25 * oversampling_ * sampleRate_;
    const double nearNyquist = smoothstep01((f - 0.32 * fadeRate) / (0.08 * fadeRate));
    return {1.0 - 0.34 * smoothstep01(fcPos), 1.0 - nearNyquist};
}

void LadderLPF::takeControlTarget(double f) noexcept
{
    if (f == targetCutoff_)
        return;
    targetCutoff_ = f;
    const double l = std::log2(std::max(f, 1.0));
    const CutoffFeedback c = cutoffFeedback(f, l);
    targetFeedbackFactor_ = c.fall * c.unfaded;
    // Also while the resonance keeps the ladder from self-oscillating: it may rise before
    // the next control point.
    targetSelfOscGain_ = selfOscGain(selfOscLevelDb(f, l, selfOscSegment_));
}

void LadderLPF::setControlTarget(double hz, int samples) noexcept
{
    takeControlTarget(clampCutoff(hz));
    runInLane<ControlRamp>(tail_->feedbackFactor, lane_, [this, samples](ControlRamp& r) {
        r.start(targetFeedbackFactor_, samples);
    });
    runInLane<ControlRamp>(tail_->selfOscGain, lane_, [this, samples](ControlRamp& r) {
        r.start(targetSelfOscGain_, samples);
    });
}

double LadderLPF::controlTargetMotion(double hz) noexcept
{
    takeControlTarget(clampCutoff(hz));
    const auto relative = [](double to, double from) {
        const double d = std::abs(to - from);
        return d == 0.0 ? 0.0 : d / std::abs(from); // infinite from 0
    };
    return std::max(relative(targetFeedbackFactor_, tail_->feedbackFactor.target[lane_]),
                    relative(targetSelfOscGain_, tail_->selfOscGain.target[lane_]));
}

void LadderLPF::stepAtControlRate(double hz, double resonance) noexcept
{
    takeResonance(resonance);
    tail_->ladderCutoff[lane_] = clampCutoff(hz);
    advanceDrift();
    recomputeStepCoeffs();

    double factor;
    double gain;
    runInLane<ControlRamp>(tail_->feedbackFactor, lane_, [&factor](ControlRamp& r) { factor = r.next(); });
    runInLane<ControlRamp>(tail_->selfOscGain, lane_, [&gain](ControlRamp& r) { gain = r.next(); });
    tail_->feedback[lane_] = feedbackK() * factor;
    tail_->outputLevel[lane_] = levelWith(gain);
}

void LadderLPF::recomputeOutputLevel(double log2Cutoff) noexcept
{
    // The self-oscillation level's search only where it blends in.
    tail_->outputLevel[lane_] = levelWith(
        selfOscillationBlend() > 0.0 ? selfOscGain(selfOscLevelDb(cutoff(), log2Cutoff, selfOscSegment_)) : 1.0);
}

void LadderLPF::setCutoffsAndResonances(LadderLPF* const* ladders, const double* hz, const double* resonance,
                                        int count) noexcept
{
    if (!kHasAvx2) {
        for (int i = 0; i < count; ++i)
            ladders[i]->setCutoffAndResonance(hz[i], resonance[i]);
        return;
    }
    for (int i = 0; i < count; i += CoefficientLanes::kLanes) {
        const int n = std::min(count - i, CoefficientLanes::kLanes);
        setCutoffsAndResonancesAvx2(ladders + i, hz + i, resonance + i, n);
    }
}

// log2 of the cutoff f for the feedback's fall, or a stand-in on the same side of the fall's
// range where the fall's smoothstep clamps it and the ladder's output level does not read it
// (log2 errs by far less than the 1 % margins).
double LadderLPF::log2CutoffForFall(double f) const noexcept
{
    if (selfOscillationBlend() <= 0.0) {
        if (f < 0.99 * kLadderGbFcStartHz)
            return kLadderGbLog2FcStart - 1.0;
        if (f > 1.01 * kLadderGbFcFullHz)
            return kLadderGbLog2FcFull + 1.0;
    }
    return std::log2(std::max(f, 1.0));
}

// setCutoffAndResonance() in three passes over up to 32 ladders: the scalar part of each
// (resonance, cutoff, log2 of the cutoff), the arithmetic of all of them in vector lanes
// (the drift generator's step included), and the scalar rest of each (the override, the
// output level).
void LadderLPF::setCutoffsAndResonancesAvx2(LadderLPF* const* ladders, const double* hz, const double* resonance,
                                            int count) noexcept
{
    enum Due : unsigned char { kDriftOnly, kStepCoeffs, kCutoffCoeffs };
    std::array<Due, CoefficientLanes::kLanes> due;
    CoefficientLanes c;
    for (int i = 0; i < count; ++i) {
        LadderLPF& l = *ladders[i];
        const VoiceTailLanes& t = *l.tail_;
        const auto at = static_cast<std::size_t>(l.lane_);
        const double f = l.clampCutoff(hz[i]);
        const bool resonanceChanged = l.takeResonance(resonance[i]);
        const bool cutoffChanged = f != t.ladderCutoff[at];
        l.tail_->ladderCutoff[at] = f;
        const auto u = static_cast<std::size_t>(i);
        due[u] = resonanceChanged || cutoffChanged ? kCutoffCoeffs : t.driftDepth[at] > 0.0 ? kStepCoeffs : kDriftOnly;
        c.log2Cutoff[u] = due[u] == kCutoffCoeffs ? l.log2CutoffForFall(f) : 0.0;
        c.generator[u] = t.driftGenerator[at];
        c.driftPole[u] = t.driftPole[at];
        c.driftScale[u] = t.driftScale[at];
        c.driftDepth[u] = t.driftDepth[at];
        c.cutoff[u] = f;
        c.sampleRate[u] = l.sampleRate_;
        c.oversampling[u] = static_cast<double>(l.oversampling_);
        c.highestStepCutoff[u] = t.highestStepCutoff[at];
        c.feedbackK[u] = t.feedbackK[at];
        c.driftValue[u] = t.driftValue[at];
    }
    c.pad(count);
    updateCoefficientLanesAvx2(c, count);
    for (int i = 0; i < count; ++i) {
        LadderLPF& l = *ladders[i];
        VoiceTailLanes& t = *l.tail_;
        const auto at = static_cast<std::size_t>(l.lane_);
        const auto u = static_cast<std::size_t>(i);
        t.driftGenerator[at] = c.generator[u];
        t.driftValue[at] = c.driftValue[u];
        if (due[u] == kDriftOnly)
            continue;
        l.setStepCoeff(c.stepCoeff[u]);
        if (due[u] == kCutoffCoeffs) {
            t.feedback[at] = c.feedback[u];
            l.recomputeOutputLevel(c.log2Cutoff[u]); // the true log2 where the level reads it
        }
    }
}

void LadderLPF::setCutoff(double hz) noexcept
{
    tail_->ladderCutoff[lane_] = clampCutoff(hz);
    recomputeCoeffs();
}

void LadderLPF::setResonance(double resonance) noexcept
{
    resonance_ = std::clamp(resonance, 0.0, 1.0);
    recomputeCoeffs();
}

void LadderLPF::recomputeCoeffs() noexcept
{
    recomputeResoCoeffs();
    advanceDrift();
    recomputeCutoffCoeffs();
}

void LadderLPF::setOversampleOverride(int steps) noexcept
{
    oversampleOverride_ = std::clamp(steps, 0, kMaxOversampling);
    recomputeCutoffCoeffs();
}

double LadderLPF::process(double x) noexcept
{
    processStates(x);
    return finishSample(x);
}

void LadderLPF::processStates(double x) noexcept
{
    processLadderStates(s_, x, effectiveStepCoefficient(), effectiveFeedback(), stepsPerSample_);
}

void LadderLPF::processStatesBatch(LadderLPF* const* ladders, const double* inputs, int count) noexcept
{
    int i = 0;
    while (i < count) {
        // Up to 32 ladders with the same steps per call; ladders with differing steps only
        // come from an override differing between them.
        const int steps = ladders[i]->stepsPerSample_;
        int n = 1;
        while (n < LadderLanes::kLanes && i + n < count && ladders[i + n]->stepsPerSample_ == steps)
            ++n;
        LadderLanes lanes;
        for (int j = 0; j < n; ++j) {
            const LadderLPF& l = *ladders[i + j];
            for (std::size_t st = 0; st < 4; ++st)
                lanes.s[st][j] = l.s_[st];
            l.loadLane(lanes, j, inputs[i + j]);
        }
        lanes.process((1u << ((n + LadderLanes::kGroupSize - 1) / LadderLanes::kGroupSize)) - 1u, steps);
        for (int j = 0; j < n; ++j) {
            LadderLPF& l = *ladders[i + j];
            for (std::size_t st = 0; st < 4; ++st)
                l.s_[st] = lanes.s[st][j];
        }
        i += n;
    }
}

// ---------------------------------------------------------------------------
// LadderLanes

void LadderLanes::process(std::uint32_t groupMask, int steps, const double* xRow, const double* gRow,
                          const double* kRow) noexcept
{
    if (!kHasAvx2Fma) {
        for (std::uint32_t m = groupMask; m != 0; m &= m - 1)
            for (int lane = kGroupSize * std::countr_zero(m), end = lane + kGroupSize; lane < end; ++lane)
                processLaneWith(lane, steps, xRow[lane], gRow[lane], kRow[lane]);
        return;
    }
    // Two groups at once where two are due, so that each hides the other's latency.
    std::uint32_t m = groupMask;
    while (m != 0) {
        const int first = std::countr_zero(m);
        m &= m - 1;
        const auto at = static_cast<std::size_t>(kGroupSize * first);
        double* rows = &s[0][at];
        if (m != 0 && std::countr_zero(m) == first + 1) {
            m &= m - 1;
            processLadderLanesAvx2<2>(rows, xRow + at, gRow + at, kRow + at, steps);
        } else {
            processLadderLanesAvx2<1>(rows, xRow + at, gRow + at, kRow + at, steps);
        }
    }
}

void LadderLanes::processLaneWith(int lane, int steps, double input, double stepCoeff, double feedback) noexcept
{
    const auto i = static_cast<std::size_t>(lane);
    double states[4] = {s[0][i], s[1][i], s[2][i], s[3][i]};
    processLadderStates(states, input, stepCoeff, feedback, steps);
    for (std::size_t st = 0; st < 4; ++st)
        s[st][i] = states[st];
}

void LadderLanes::clearLane(int lane) noexcept
{
    const auto i = static_cast<std::size_t>(lane);
    s[0][i] = s[1][i] = s[2][i] = s[3][i] = 0.0;
    x[i] = g[i] = k[i] = 0.0;
}

} // namespace orl::dsp
