#pragma once
// The ladders' drift generators as lane rows (alignas(32) arrays of std::uint32_t, one lane
// per voice), read and written a lane (OneLane) or a group of four (LaneGroup) at a time as
// their rows of doubles are; a group stores only the lanes of its mask.
#include "engine/LaneGroup.h"
#include "engine/voice/LadderCoefficientStage.h"
#include "engine/voice/Lanes.h"

#include <cstdint>

namespace orl::dsp {

using DriftCounterRow4 = std::uint32_t __attribute__((vector_size(16), may_alias));
using DriftCounterMask4 = std::int32_t __attribute__((vector_size(16)));

inline void getDriftCounter(std::uint32_t& v, const std::uint32_t* row, const OneLane& lane) noexcept
{
    v = row[lane.at];
}
inline void putDriftCounter(std::uint32_t* row, const std::uint32_t& v, const OneLane& lane) noexcept
{
    row[lane.at] = v;
}

inline void getDriftCounter(DriftCounter4& v, const std::uint32_t* row, const LaneGroup& g) noexcept
{
    v = *reinterpret_cast<const DriftCounterRow4*>(row + g.at);
}
inline void putDriftCounter(std::uint32_t* row, const DriftCounter4& v, const LaneGroup& g) noexcept
{
    DriftCounterRow4& stored = *reinterpret_cast<DriftCounterRow4*>(row + g.at);
    // The group's mask of 64-bit lanes narrowed to 32-bit ones.
    const DriftCounterMask4 set = __builtin_convertvector((LaneMask4)g.set, DriftCounterMask4);
    stored = g.full ? v : (set != 0 ? v : stored);
}

} // namespace orl::dsp
