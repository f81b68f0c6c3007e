#pragma once
// The engine's tanh: a rational approximation within 3e-8 of std::tanh, saturating
// to exactly +-1 beyond +-9.2. Cheaper than the library call in the per-sample paths
// (ladder stages, oscillator saturation, feedback loops).
//
// The vector kernel of the ladder evaluates the same polynomials in the same order
// (see fastTanhNumerator/fastTanhDenominator), so both give bit-identical results.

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

} // namespace orl::dsp
