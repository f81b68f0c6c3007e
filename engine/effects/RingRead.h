#pragma once
// Fractional reads from the effects' delay rings: `delay` samples behind
// writeIndex in a ring of `size` samples, the position wrapped into 0..size-1
// and the neighbours wrapped around the end, so a read across the end of the
// ring sounds like any other. Samples not written since the ring's restart
// read as zero (DelayRing).
#include "engine/effects/DelayRing.h"

#include <cstddef>
#include <cstdint>

namespace orl::dsp {

namespace ringread {

// The wrapped read position: whole sample i and fraction f.
inline void position(std::int32_t size, std::int32_t writeIndex, double delay, std::int32_t& i, double& f) noexcept
{
    double p = static_cast<double>(writeIndex) - delay;
    const double n = static_cast<double>(size);
    while (p < 0.0)
        p += n;
    while (p >= n)
        p -= n;
    i = static_cast<std::int32_t>(p);
    f = p - static_cast<double>(i);
}

inline std::int32_t wrap(std::int32_t k, std::int32_t size) noexcept
{
    if (k < 0)
        return k + size;
    return k >= size ? k - size : k;
}

} // namespace ringread

// Linear interpolation between the two samples around the position.
inline double readRingLinear(const DelayRing& ring, std::int32_t size, std::int32_t writeIndex, double delay) noexcept
{
    std::int32_t i = 0;
    double f = 0.0;
    ringread::position(size, writeIndex, delay, i, f);
    const double a = ring.read(static_cast<std::size_t>(i));
    const double b = ring.read(static_cast<std::size_t>(ringread::wrap(i + 1, size)));
    return a + (b - a) * f;
}

// Catmull-Rom interpolation over the four samples around the position.
inline double readRingCubic(const DelayRing& ring, std::int32_t size, std::int32_t writeIndex, double delay) noexcept
{
    std::int32_t i = 0;
    double f = 0.0;
    ringread::position(size, writeIndex, delay, i, f);
    const double ym1 = ring.read(static_cast<std::size_t>(ringread::wrap(i - 1, size)));
    const double y0 = ring.read(static_cast<std::size_t>(i));
    const double y1 = ring.read(static_cast<std::size_t>(ringread::wrap(i + 1, size)));
    const double y2 = ring.read(static_cast<std::size_t>(ringread::wrap(i + 2, size)));
    const double c1 = 0.5 * (y1 - ym1);
    const double c2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
    const double c3 = 0.5 * (y2 - ym1) + 1.5 * (y0 - y1);
    return y0 + f * (c1 + f * (c2 + f * c3));
}

} // namespace orl::dsp
