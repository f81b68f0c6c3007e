#pragma once
// The engine's tanh: a rational approximation within 3e-8 of std::tanh, saturating
// to exactly +-1 beyond +-9.2. Cheaper than the library call in the per-sample paths
// (ladder stages, oscillator saturation, feedback loops).
//
// Written once over a lane type (double, Lane2, Lane4; see engine/voice/Lanes.h): each lane
// of the vector forms computes the same products, sums and quotient in the same order as the
// one-wide form, so all give bit-identical results.

#include "engine/voice/Lanes.h"

#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace orl::dsp {

namespace fasttanh_detail {
inline constexpr double kN0 = 0.9999999173136686;
inline constexpr double kN1 = -0.15887602595266753;
inline constexpr double kN2 = 0.031431905001797635;
inline constexpr double kN3 = 0.007935085524027437;
inline constexpr double kN4 = 0.00022387569687472905;
inline constexpr double kN5 = 1.3093187746573975e-6;
inline constexpr double kN6 = 8.110041249675959e-10;

inline constexpr double kD0 = 1.0;
inline constexpr double kD1 = 0.17445681841092459;
inline constexpr double kD2 = -0.043748293050045635;
inline constexpr double kD3 = 0.024058910143815344;
inline constexpr double kD4 = 0.001622692815109229;
inline constexpr double kD5 = 2.1088905383828075e-5;
inline constexpr double kD6 = 4.846420359472248e-8;

inline constexpr double kSaturation = 9.2;

// c0 + c1 s + ... + c6 s^6 in Estrin's form, (c0 + c1 s) + s^2 (c2 + c3 s) + s^4 (c4 + c5 s + c6 s^2),
// given s, s^2 and s^4. Its shorter dependency chain matters: the ladder's sub-steps wait on
// each tanh in turn.
template <class L>
inline void estrin(L& out, const L& s, const L& s2, const L& s4, double c0, double c1, double c2, double c3,
                   double c4, double c5, double c6) noexcept
{
    out = (c0 + c1 * s) + s2 * (c2 + c3 * s) + s4 * ((c4 + c5 * s) + c6 * s2);
}
} // namespace fasttanh_detail

// Two lanes side by side: a voice's two oscillators, saturated at once (SSE2 on x86-64).
using Lane2 = double __attribute__((vector_size(16)));

// fastTanh of each lane of x. A Lane4 runs inlined into code built for AVX2 (Lanes.h).
template <class L>
inline void fastTanh(L& out, const L& x) noexcept
{
    using namespace fasttanh_detail;
    const L s = x * x;
    const L s2 = s * s;
    const L s4 = s2 * s2;
    L n;
    L d;
    estrin(n, s, s2, s4, kN0, kN1, kN2, kN3, kN4, kN5, kN6);
    estrin(d, s, s2, s4, kD0, kD1, kD2, kD3, kD4, kD5, kD6);
    const L r = x * n / d;
    // NaN compares false both ways and stays NaN.
    out = x > kSaturation ? 1.0 : (x < -kSaturation ? -1.0 : r);
}

inline double fastTanh(double x) noexcept
{
    double y;
    fastTanh(y, x);
    return y;
}

// fastTanh of a and b at once.
inline void fastTanhPair(double a, double b, double& ta, double& tb) noexcept
{
    const Lane2 x = {a, b};
    Lane2 t;
    fastTanh(t, x);
    ta = t[0];
    tb = t[1];
}

// The ladder's tanh: fastTanh's rational function with its coefficients and saturation,
// but each polynomial in Horner's form of fused multiply-adds: 19 vector operations
// instead of the four-lane fastTanh's 33, and the ladder's sub-steps are bound by their
// arithmetic. Each fused step rounds once, so results differ from fastTanh by a few units in
// the last place; the oscillators keep fastTanh, where a last-place change is audible through
// hard sync and cross modulation. The scalar form uses std::fma, correctly rounded as the
// vector instructions are, so the scalar and four-lane forms agree bit for bit. The four-lane
// form is written in intrinsics, not over Lane4: the build contracts nothing, and GCC's vector
// types have no fused multiply-add short of contraction.
inline double ladderTanhHorner(double s, double c0, double c1, double c2, double c3, double c4, double c5,
                               double c6) noexcept
{
    double p = std::fma(c6, s, c5);
    p = std::fma(p, s, c4);
    p = std::fma(p, s, c3);
    p = std::fma(p, s, c2);
    p = std::fma(p, s, c1);
    return std::fma(p, s, c0);
}

inline double ladderTanh(double x) noexcept
{
    using namespace fasttanh_detail;
    if (x > kSaturation)
        return 1.0;
    if (x < -kSaturation)
        return -1.0;
    const double s = x * x;
    const double n = ladderTanhHorner(s, kN0, kN1, kN2, kN3, kN4, kN5, kN6);
    const double d = ladderTanhHorner(s, kD0, kD1, kD2, kD3, kD4, kD5, kD6);
    return x * n / d;
}

#if defined(__SSE2__)
// ladderTanh of four lanes. Only for code that runs when the processor offers AVX2 and FMA.
[[gnu::target("avx2,fma")]] inline __m256d ladderTanhHorner4(__m256d s, double c0, double c1, double c2,
                                                            double c3, double c4, double c5, double c6) noexcept
{
    __m256d p = _mm256_fmadd_pd(_mm256_set1_pd(c6), s, _mm256_set1_pd(c5));
    p = _mm256_fmadd_pd(p, s, _mm256_set1_pd(c4));
    p = _mm256_fmadd_pd(p, s, _mm256_set1_pd(c3));
    p = _mm256_fmadd_pd(p, s, _mm256_set1_pd(c2));
    p = _mm256_fmadd_pd(p, s, _mm256_set1_pd(c1));
    return _mm256_fmadd_pd(p, s, _mm256_set1_pd(c0));
}

// ladderTanh4 of lanes that all lie within +-kSaturation (or are NaN): the rational function
// alone, without the saturation's blends.
[[gnu::target("avx2,fma")]] inline __m256d ladderTanh4Inside(__m256d x) noexcept
{
    using namespace fasttanh_detail;
    const __m256d s = _mm256_mul_pd(x, x);
    const __m256d n = ladderTanhHorner4(s, kN0, kN1, kN2, kN3, kN4, kN5, kN6);
    const __m256d d = ladderTanhHorner4(s, kD0, kD1, kD2, kD3, kD4, kD5, kD6);
    return _mm256_div_pd(_mm256_mul_pd(x, n), d);
}

[[gnu::target("avx2,fma")]] inline __m256d ladderTanh4(__m256d x) noexcept
{
    using namespace fasttanh_detail;
    __m256d r = ladderTanh4Inside(x);
    r = _mm256_blendv_pd(r, _mm256_set1_pd(1.0), _mm256_cmp_pd(x, _mm256_set1_pd(kSaturation), _CMP_GT_OQ));
    r = _mm256_blendv_pd(r, _mm256_set1_pd(-1.0), _mm256_cmp_pd(x, _mm256_set1_pd(-kSaturation), _CMP_LT_OQ));
    return r;
}
#endif

} // namespace orl::dsp
