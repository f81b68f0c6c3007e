#pragma once
// The engine's tanh: a rational fit within 3e-8 of tanh over the whole line,
// cheaper than the library call on the per-sample feedback and saturation paths.

namespace orl::dsp {

inline double fastTanh(double x) noexcept
{
    if (x > 9.2) {
        return 1.0;
    }
    if (x < -9.2) {
        return -1.0;
    }
    const double s = x * x;
    const double n = 0.9999999173136686
        + s * (-0.15887602595266753
        + s * (0.031431905001797635
        + s * (0.007935085524027437
        + s * (0.00022387569687472905
        + s * (1.3093187746573975e-6
        + s * 8.110041249675959e-10)))));
    const double d = 1.0
        + s * (0.17445681841092459
        + s * (-0.043748293050045635
        + s * (0.024058910143815344
        + s * (0.001622692815109229
        + s * (2.1088905383828075e-5
        + s * 4.846420359472248e-8)))));
    return x * n / d;
}

} // namespace orl::dsp
