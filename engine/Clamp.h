#pragma once
// The clamps the engine and its callers share. Both keep NaN out of what
// follows them where it matters: clampUnit maps NaN to 0.
#include <algorithm>

namespace orl::dsp {

// 0 below 0 and for NaN, 1 above 1: a NaN never reaches a lookup or a knob.
inline double clampUnit(double v) noexcept
{
    if (!(v > 0.0))
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

// lo below lo, hi above hi; lo <= hi.
inline double clampTo(double v, double lo, double hi) noexcept
{
    if (v < lo)
        return lo;
    return std::min(v, hi);
}

} // namespace orl::dsp
