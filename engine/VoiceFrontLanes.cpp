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

void VoiceFrontLanes::runLane(int i, LadderLanes& ladder) noexcept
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
    ladder.x[i] = 0.5 * out;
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

[[gnu::target("avx2")]] inline __m256d oscillator4(OscillatorLanes& o, const LaneGroup& g) noexcept
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d phase = g.load(o.phase);
    const __m256d increment = g.load(o.increment);
    const __m256d dt = _mm256_andnot_pd(_mm256_set1_pd(-0.0), increment);
    const __m256d saw = _mm256_cmp_pd(g.load(o.saw), zero, _CMP_NEQ_UQ);
    const __m256d blep = polyBlep4(phase, dt);

    __m256d value = _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), phase), one), blep);
    if (_mm256_movemask_pd(saw) != 0xF) {
        const __m256d width = g.load(o.width);
        const __m256d sign = _mm256_blendv_pd(_mm256_set1_pd(-1.0), one, _mm256_cmp_pd(width, phase, _CMP_GT_OQ));
        __m256d q = _mm256_sub_pd(phase, width);
        q = _mm256_blendv_pd(q, _mm256_add_pd(q, one), _mm256_cmp_pd(q, zero, _CMP_LT_OQ));
        const __m256d pulse = _mm256_mul_pd(_mm256_add_pd(sign, _mm256_sub_pd(blep, polyBlep4(q, dt))), g.load(o.scale));
        value = _mm256_blendv_pd(pulse, value, saw);
    }

    g.store(o.previousPhase, phase);
    __m256d next = _mm256_add_pd(phase, increment);
    const __m256d wraps = _mm256_or_pd(_mm256_cmp_pd(next, one, _CMP_GE_OQ), _mm256_cmp_pd(next, zero, _CMP_LT_OQ));
    if (_mm256_movemask_pd(wraps) != 0) {
        __m256d unit = _mm256_sub_pd(next, _mm256_floor_pd(next));
        unit = _mm256_andnot_pd(_mm256_cmp_pd(unit, one, _CMP_GE_OQ), unit); // 1.0 -> 0
        next = _mm256_blendv_pd(next, unit, wraps);
    }
    g.store(o.wrapped, _mm256_and_pd(wraps, one));
    g.store(o.phase, next);
    g.store(o.lastOutput, value);
    return value;
}

[[gnu::target("avx2")]] inline void front4(VoiceFrontLanes& f, LadderLanes& ladder, const LaneGroup& g) noexcept
{
    const __m256d invTanh1 = _mm256_set1_pd(kInvTanh1);
    const __m256d a1 = _mm256_mul_pd(_mm256_mul_pd(fastTanh4(oscillator4(f.vco1, g)), invTanh1), g.load(f.waveGain1));
    const __m256d a2 = _mm256_mul_pd(_mm256_mul_pd(fastTanh4(oscillator4(f.vco2, g)), invTanh1), g.load(f.waveGain2));
    g.store(f.vco2Previous, g.load(f.vco2Last));
    g.store(f.vco2Last, a2);
    const __m256d in = _mm256_add_pd(_mm256_mul_pd(a1, g.load(f.mixGain1)), _mm256_mul_pd(a2, g.load(f.mixGain2)));
    const __m256d out = _mm256_mul_pd(
        g.load(f.highPassCoeff), _mm256_sub_pd(_mm256_add_pd(g.load(f.highPassOutput), in), g.load(f.highPassInput)));
    g.store(f.highPassInput, in);
    g.store(f.highPassOutput, out);
    g.store(ladder.x, _mm256_mul_pd(_mm256_set1_pd(0.5), out));
}

[[gnu::target("avx2")]] void runAvx2(VoiceFrontLanes& f, LadderLanes& ladder, std::uint32_t laneMask) noexcept
{
    for (std::uint32_t m = laneMask; m != 0;)
        front4(f, ladder, LaneGroup::take(m));
}

} // namespace

void VoiceFrontLanes::run(std::uint32_t laneMask, LadderLanes& ladder) noexcept
{
    if (kHasAvx2) {
        runAvx2(*this, ladder, laneMask);
        return;
    }
    for (std::uint32_t m = laneMask; m != 0; m &= m - 1)
        runLane(std::countr_zero(m), ladder);
}

} // namespace orl::dsp
