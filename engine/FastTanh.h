#pragma once
// The engine's tanh: a rational approximation within 3e-8 of std::tanh, saturating
// to exactly +-1 beyond +-9.2. Cheaper than the library call in the per-sample paths
// (ladder stages, oscillator saturation, feedback loops).
//
// The vector forms (two lanes on SSE2, four on AVX2) evaluate the same polynomials in the
// same order (see fastTanhNumerator/fastTanhDenominator), so all give bit-identical results.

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
} // namespace fasttanh_detail

// N(s) and D(s), s = x^2, in Estrin's form: (c0 + c1 s) + s^2 (c2 + c3 s) + s^4 (c4 + c5 s + c6 s^2).
// Its shorter dependency chain matters: the ladder's sub-steps wait on each tanh in turn.
inline double fastTanhNumerator(double s) noexcept
{
    using namespace fasttanh_detail;
    const double s2 = s * s;
    const double s4 = s2 * s2;
    return (kN0 + kN1 * s) + s2 * (kN2 + kN3 * s) + s4 * ((kN4 + kN5 * s) + kN6 * s2);
}

inline double fastTanhDenominator(double s) noexcept
{
    using namespace fasttanh_detail;
    const double s2 = s * s;
    const double s4 = s2 * s2;
    return (kD0 + kD1 * s) + s2 * (kD2 + kD3 * s) + s4 * ((kD4 + kD5 * s) + kD6 * s2);
}

inline double fastTanh(double x) noexcept
{
    if (x > fasttanh_detail::kSaturation)
        return 1.0;
    if (x < -fasttanh_detail::kSaturation)
        return -1.0;
    const double s = x * x;
    return x * fastTanhNumerator(s) / fastTanhDenominator(s);
}

#if defined(__SSE2__)
// fastTanh of two lanes: the same products, sums and quotient in the same order as the
// scalar fastTanh, so each lane is bit-identical to it. SSE2 only (every x86-64).
inline __m128d fastTanhEstrin2(__m128d s, __m128d s2, __m128d s4, double c0, double c1, double c2, double c3,
                               double c4, double c5, double c6) noexcept
{
    const __m128d low = _mm_add_pd(_mm_set1_pd(c0), _mm_mul_pd(_mm_set1_pd(c1), s));
    const __m128d mid = _mm_mul_pd(s2, _mm_add_pd(_mm_set1_pd(c2), _mm_mul_pd(_mm_set1_pd(c3), s)));
    const __m128d highInner = _mm_add_pd(_mm_add_pd(_mm_set1_pd(c4), _mm_mul_pd(_mm_set1_pd(c5), s)),
                                         _mm_mul_pd(_mm_set1_pd(c6), s2));
    return _mm_add_pd(_mm_add_pd(low, mid), _mm_mul_pd(s4, highInner));
}

inline __m128d fastTanh2(__m128d x) noexcept
{
    using namespace fasttanh_detail;
    const __m128d s = _mm_mul_pd(x, x);
    const __m128d s2 = _mm_mul_pd(s, s);
    const __m128d s4 = _mm_mul_pd(s2, s2);
    const __m128d n = fastTanhEstrin2(s, s2, s4, kN0, kN1, kN2, kN3, kN4, kN5, kN6);
    const __m128d d = fastTanhEstrin2(s, s2, s4, kD0, kD1, kD2, kD3, kD4, kD5, kD6);
    const __m128d r = _mm_div_pd(_mm_mul_pd(x, n), d);
    const __m128d above = _mm_cmpgt_pd(x, _mm_set1_pd(kSaturation));
    const __m128d below = _mm_cmplt_pd(x, _mm_set1_pd(-kSaturation));
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d saturated = _mm_or_pd(_mm_and_pd(above, one), _mm_and_pd(below, _mm_set1_pd(-1.0)));
    return _mm_or_pd(_mm_andnot_pd(_mm_or_pd(above, below), r), saturated);
}

// fastTanh of four lanes, the same operations again (AVX2 without FMA). Only for code
// that runs when the processor offers AVX2.
[[gnu::target("avx2")]] inline __m256d fastTanhEstrin4(__m256d s, __m256d s2, __m256d s4, double c0, double c1,
                                                      double c2, double c3, double c4, double c5, double c6) noexcept
{
    const __m256d low = _mm256_add_pd(_mm256_set1_pd(c0), _mm256_mul_pd(_mm256_set1_pd(c1), s));
    const __m256d mid = _mm256_mul_pd(s2, _mm256_add_pd(_mm256_set1_pd(c2), _mm256_mul_pd(_mm256_set1_pd(c3), s)));
    const __m256d highInner = _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(c4), _mm256_mul_pd(_mm256_set1_pd(c5), s)),
                                            _mm256_mul_pd(_mm256_set1_pd(c6), s2));
    return _mm256_add_pd(_mm256_add_pd(low, mid), _mm256_mul_pd(s4, highInner));
}

[[gnu::target("avx2")]] inline __m256d fastTanh4(__m256d x) noexcept
{
    using namespace fasttanh_detail;
    const __m256d s = _mm256_mul_pd(x, x);
    const __m256d s2 = _mm256_mul_pd(s, s);
    const __m256d s4 = _mm256_mul_pd(s2, s2);
    const __m256d n = fastTanhEstrin4(s, s2, s4, kN0, kN1, kN2, kN3, kN4, kN5, kN6);
    const __m256d d = fastTanhEstrin4(s, s2, s4, kD0, kD1, kD2, kD3, kD4, kD5, kD6);
    __m256d r = _mm256_div_pd(_mm256_mul_pd(x, n), d);
    const __m256d above = _mm256_cmp_pd(x, _mm256_set1_pd(kSaturation), _CMP_GT_OQ);
    const __m256d below = _mm256_cmp_pd(x, _mm256_set1_pd(-kSaturation), _CMP_LT_OQ);
    r = _mm256_blendv_pd(r, _mm256_set1_pd(1.0), above);
    r = _mm256_blendv_pd(r, _mm256_set1_pd(-1.0), below);
    return r;
}
#endif

// The ladder's tanh: fastTanh's rational function with its coefficients and saturation,
// but each polynomial in Horner's form of fused multiply-adds: 19 vector operations
// instead of fastTanh4's 33, and the ladder's sub-steps are bound by their arithmetic. Each
// fused step rounds once, so results differ from fastTanh by a few units in the last
// place; the oscillators keep fastTanh, where a last-place change is audible through
// hard sync and cross modulation. The scalar form uses std::fma, correctly rounded as the
// vector instructions are, so the scalar and four-lane forms agree bit for bit.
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

// fastTanh of a and b at once.
inline void fastTanhPair(double a, double b, double& ta, double& tb) noexcept
{
#if defined(__SSE2__)
    const __m128d t = fastTanh2(_mm_set_pd(b, a));
    ta = _mm_cvtsd_f64(t);
    tb = _mm_cvtsd_f64(_mm_unpackhi_pd(t, t));
#else
    ta = fastTanh(a);
    tb = fastTanh(b);
#endif
}

} // namespace orl::dsp
