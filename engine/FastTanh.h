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

// N(s), Horner form, s = x^2.
inline double fastTanhNumerator(double s) noexcept
{
    using namespace fasttanh_detail;
    return (((((kN6 * s + kN5) * s + kN4) * s + kN3) * s + kN2) * s + kN1) * s + kN0;
}

// D(s), Horner form, s = x^2.
inline double fastTanhDenominator(double s) noexcept
{
    using namespace fasttanh_detail;
    return (((((kD6 * s + kD5) * s + kD4) * s + kD3) * s + kD2) * s + kD1) * s + kD0;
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
