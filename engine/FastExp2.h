#pragma once
// 2^x for the per-sample cutoff path: inline, within 1e-15 relative of
// std::exp2 for |x| <= 1000, where the library call costs a call and a table look-up on
// every sample of every voice. Outside that range (and for NaN) it is std::exp2.
#include <bit>
#include <cmath>
#include <cstdint>

namespace orl::dsp {

inline double fastExp2(double x) noexcept
{
    if (!(std::abs(x) <= 1000.0))
        return std::exp2(x);
    // x = n + f with |f| <= 0.5; 2^f = e^y, y = f ln 2, |y| <= 0.347: Taylor series
    // through y^13 (the next term is below 2e-16), in Estrin's form.
    const double n = std::nearbyint(x);
    const double y = (x - n) * 0.6931471805599453;
    const double y2 = y * y;
    const double y4 = y2 * y2;
    const double y8 = y4 * y4;
    const double p01 = 1.0 + y;
    const double p23 = 0.5 + y * (1.0 / 6.0);
    const double p45 = 1.0 / 24.0 + y * (1.0 / 120.0);
    const double p67 = 1.0 / 720.0 + y * (1.0 / 5040.0);
    const double p89 = 1.0 / 40320.0 + y * (1.0 / 362880.0);
    const double p1011 = 1.0 / 3628800.0 + y * (1.0 / 39916800.0);
    const double p1213 = 1.0 / 479001600.0 + y * (1.0 / 6227020800.0);
    const double low = (p01 + y2 * p23) + y4 * (p45 + y2 * p67);
    const double high = (p89 + y2 * p1011) + y4 * p1213;
    const double e = low + y8 * high;
    // 2^n in two factors, so that n down to -1000 stays exact through the subnormals.
    const auto half = static_cast<std::int64_t>(n) / 2;
    const double a = std::bit_cast<double>(static_cast<std::uint64_t>(1023 + half) << 52);
    const double b = std::bit_cast<double>(static_cast<std::uint64_t>(1023 + static_cast<std::int64_t>(n) - half) << 52);
    return e * a * b;
}

} // namespace orl::dsp
