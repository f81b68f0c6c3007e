#pragma once
// Fractional read from the fixed rings of the chorus types.
#include <cmath>
#include <cstdint>

namespace orl::dsp {

// Reads `delay` samples behind writeIndex from a ring of `size` (a power of two)
// with linear interpolation; the position wraps into 0..size-1.
inline double readRing(const double* ring, std::int32_t size, std::int32_t writeIndex, double delay) noexcept
{
    double p = static_cast<double>(writeIndex) - delay;
    const double n = static_cast<double>(size);
    while (p < 0.0)
        p += n;
    while (p >= n)
        p -= n;
    const auto i = static_cast<std::int32_t>(p);
    const double frac = p - static_cast<double>(i);
    const std::int32_t j = (i + 1) & (size - 1);
    return ring[i] + (ring[j] - ring[i]) * frac;
}

} // namespace orl::dsp
