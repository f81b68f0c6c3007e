#pragma once
// What a stage over a lane type L (Lanes.h) needs beyond + - * / and comparisons, for both
// lane types: whether any or all lanes of a comparison hold, the floor and the magnitude.
// A comparison of doubles is a bool, of Lane4 a LaneMask4 (LaneMaskOf). The Lane4 forms are
// AVX2 instructions: the code that runs a stage over Lane4 is built for AVX2 and flattened
// ([[gnu::flatten]]), so that they are inlined into it.
#include "engine/voice/Lanes.h"

#include <cmath>

#include <immintrin.h>

namespace orl::dsp {

template <class L>
using LaneMaskOf = decltype(L{} < L{});

inline bool anyLane(bool holds) noexcept
{
    return holds;
}
inline bool allLanes(bool holds) noexcept
{
    return holds;
}
inline void floorLanes(double& out, const double& x) noexcept
{
    out = std::floor(x);
}
inline void absLanes(double& out, const double& x) noexcept
{
    out = std::fabs(x);
}

[[gnu::target("avx2")]] inline bool anyLane(const LaneMask4& holds) noexcept
{
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(holds)) != 0;
}
[[gnu::target("avx2")]] inline bool allLanes(const LaneMask4& holds) noexcept
{
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(holds)) == 0xF;
}
[[gnu::target("avx2")]] inline void floorLanes(Lane4& out, const Lane4& x) noexcept
{
    out = _mm256_floor_pd(x);
}
[[gnu::target("avx2")]] inline void absLanes(Lane4& out, const Lane4& x) noexcept
{
    out = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
}

} // namespace orl::dsp
