#include "engine/VoiceFrontLanes.h"

#include "engine/FastTanh.h"
#include "engine/LaneGroup.h"
#include "engine/Oscillator.h"

#include <bit>

#include <immintrin.h>

namespace orl::dsp {

namespace {

// Oscillator::process() of a lane: the band-limited sawtooth or pulse at the phase, then the
// phase's step and wrap.
double oscillatorLane(OscillatorLanes& o, int i) noexcept
{
    const double phase = o.phase[i];
    const double increment = o.increment[i];
    const double value = o.saw[i] != 0.0 ? Oscillator::sawSample(phase, increment)
                                         : Oscillator::pulseSample(phase, increment, o.width[i]) * o.scale[i];
    o.previousPhase[i] = phase;
    double next = phase + increment;
    o.wrapped[i] = 0.0;
    if (next >= 1.0 || next < 0.0) {
        next = Oscillator::wrapUnit(next);
        o.wrapped[i] = 1.0;
    }
    o.phase[i] = next;
    o.lastOutput[i] = value;
    return value;
}

} // namespace

void VoiceFrontLanes::runLane(int i, double* x) noexcept
{
    const double u1 = oscillatorLane(vco1, i);
    const double u2 = oscillatorLane(vco2, i);
    const double a1 = fastTanh(u1) * kInvTanh1 * waveGain1[i];
    const double a2 = fastTanh(u2) * kInvTanh1 * waveGain2[i];
    vco2Previous[i] = vco2Last[i];
    vco2Last[i] = a2;
    const double in = a1 * mixGain1[i] + a2 * mixGain2[i];
    const double out = highPassCoeff[i] * (highPassOutput[i] + in - highPassInput[i]);
    highPassInput[i] = in;
    highPassOutput[i] = out;
    x[i] = 0.5 * out;
}

namespace {

// The same four lanes at a time. Each operation is the scalar one on each lane, in the
// same order and rounding (AVX2 without FMA); only lanes whose mask is set are stored.

// Oscillator::polyBlep(t, dt) for dt > 0 or 0 (lanes with dt = 0 give 0: t < 0 and t > 1
// never hold there). The divisions only where a lane lies within dt of an edge.
[[gnu::target("avx2")]] inline __m256d polyBlep4(__m256d t, __m256d dt) noexcept
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d low = _mm256_cmp_pd(t, dt, _CMP_LT_OQ);
    const __m256d high = _mm256_cmp_pd(t, _mm256_sub_pd(one, dt), _CMP_GT_OQ);
    if (_mm256_movemask_pd(_mm256_or_pd(low, high)) == 0)
        return _mm256_setzero_pd();
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d xl = _mm256_div_pd(t, dt);
    const __m256d bl = _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(two, xl), _mm256_mul_pd(xl, xl)), one);
    const __m256d xh = _mm256_div_pd(_mm256_sub_pd(t, one), dt);
    const __m256d bh = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(xh, xh), _mm256_mul_pd(two, xh)), one);
    return _mm256_blendv_pd(_mm256_and_pd(high, bh), bl, low);
}

// One oscillator of a group, held in registers through the samples of a run.
struct Oscillator4 {
    __m256d phase, increment, dt, saw, width, scale;
    __m256d previousPhase, wrapped, lastOutput;
    bool allSaw;

    [[gnu::target("avx2")]] Oscillator4(const OscillatorLanes& o, const LaneGroup& g) noexcept
        : phase(g.load(o.phase)), increment(g.load(o.increment)),
          dt(_mm256_andnot_pd(_mm256_set1_pd(-0.0), increment)),
          saw(_mm256_cmp_pd(g.load(o.saw), _mm256_setzero_pd(), _CMP_NEQ_UQ)), width(g.load(o.width)),
          scale(g.load(o.scale)), previousPhase(g.load(o.previousPhase)), wrapped(g.load(o.wrapped)),
          lastOutput(g.load(o.lastOutput)), allSaw(_mm256_movemask_pd(saw) == 0xF)
    {
    }

    [[gnu::target("avx2")]] void save(OscillatorLanes& o, const LaneGroup& g) const noexcept
    {
        g.store(o.phase, phase);
        g.store(o.previousPhase, previousPhase);
        g.store(o.wrapped, wrapped);
        g.store(o.lastOutput, lastOutput);
    }

    [[gnu::target("avx2")]] __m256d next() noexcept
    {
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d zero = _mm256_setzero_pd();
        const __m256d blep = polyBlep4(phase, dt);
        __m256d value = _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), phase), one), blep);
        if (!allSaw) {
            const __m256d sign = _mm256_blendv_pd(_mm256_set1_pd(-1.0), one, _mm256_cmp_pd(width, phase, _CMP_GT_OQ));
            __m256d q = _mm256_sub_pd(phase, width);
            q = _mm256_blendv_pd(q, _mm256_add_pd(q, one), _mm256_cmp_pd(q, zero, _CMP_LT_OQ));
            const __m256d pulse = _mm256_mul_pd(_mm256_add_pd(sign, _mm256_sub_pd(blep, polyBlep4(q, dt))), scale);
            value = _mm256_blendv_pd(pulse, value, saw);
        }

        previousPhase = phase;
        __m256d step = _mm256_add_pd(phase, increment);
        const __m256d wraps = _mm256_or_pd(_mm256_cmp_pd(step, one, _CMP_GE_OQ), _mm256_cmp_pd(step, zero, _CMP_LT_OQ));
        if (_mm256_movemask_pd(wraps) != 0) {
            __m256d unit = _mm256_sub_pd(step, _mm256_floor_pd(step));
            unit = _mm256_andnot_pd(_mm256_cmp_pd(unit, one, _CMP_GE_OQ), unit); // 1.0 -> 0
            step = _mm256_blendv_pd(step, unit, wraps);
        }
        wrapped = _mm256_and_pd(wraps, one);
        phase = step;
        lastOutput = value;
        return value;
    }
};

// `samples` samples of a group, its state in registers between the first and the last.
[[gnu::target("avx2")]] inline void front4(VoiceFrontLanes& f, double* x, int samples, std::ptrdiff_t rowStride,
                                           const LaneGroup& g) noexcept
{
    const __m256d invTanh1 = _mm256_set1_pd(kInvTanh1);
    Oscillator4 vco1(f.vco1, g);
    Oscillator4 vco2(f.vco2, g);
    const __m256d waveGain1 = g.load(f.waveGain1);
    const __m256d waveGain2 = g.load(f.waveGain2);
    const __m256d mixGain1 = g.load(f.mixGain1);
    const __m256d mixGain2 = g.load(f.mixGain2);
    const __m256d highPassCoeff = g.load(f.highPassCoeff);
    __m256d vco2Previous = g.load(f.vco2Previous);
    __m256d vco2Last = g.load(f.vco2Last);
    __m256d highPassInput = g.load(f.highPassInput);
    __m256d highPassOutput = g.load(f.highPassOutput);
    for (int n = 0; n < samples; ++n, x += rowStride) {
        const __m256d a1 = _mm256_mul_pd(_mm256_mul_pd(fastTanh4(vco1.next()), invTanh1), waveGain1);
        const __m256d a2 = _mm256_mul_pd(_mm256_mul_pd(fastTanh4(vco2.next()), invTanh1), waveGain2);
        vco2Previous = vco2Last;
        vco2Last = a2;
        const __m256d in = _mm256_add_pd(_mm256_mul_pd(a1, mixGain1), _mm256_mul_pd(a2, mixGain2));
        highPassOutput = _mm256_mul_pd(highPassCoeff, _mm256_sub_pd(_mm256_add_pd(highPassOutput, in), highPassInput));
        highPassInput = in;
        g.store(x, _mm256_mul_pd(_mm256_set1_pd(0.5), highPassOutput));
    }
    vco1.save(f.vco1, g);
    vco2.save(f.vco2, g);
    g.store(f.vco2Previous, vco2Previous);
    g.store(f.vco2Last, vco2Last);
    g.store(f.highPassInput, highPassInput);
    g.store(f.highPassOutput, highPassOutput);
}

[[gnu::target("avx2")]] void runAvx2(VoiceFrontLanes& f, double* x, int samples, std::ptrdiff_t rowStride,
                                     std::uint32_t laneMask) noexcept
{
    for (std::uint32_t m = laneMask; m != 0;)
        front4(f, x, samples, rowStride, LaneGroup::take(m));
}

} // namespace

void VoiceFrontLanes::run(std::uint32_t laneMask, double* x, int samples, std::ptrdiff_t rowStride) noexcept
{
    if (kHasAvx2) {
        runAvx2(*this, x, samples, rowStride, laneMask);
        return;
    }
    for (int n = 0; n < samples; ++n, x += rowStride)
        for (std::uint32_t m = laneMask; m != 0; m &= m - 1)
            runLane(std::countr_zero(m), x);
}

} // namespace orl::dsp
