#pragma once
// A ladder used alone, outside a voice, with tail rows of its own to keep its state in.
#include "engine/Filter.h"
#include "engine/VoiceTailLanes.h"

namespace orl::test {

struct SoloLadder : dsp::LadderLPF {
    SoloLadder() noexcept { startLanes(tail, 0); }
    SoloLadder(const SoloLadder&) = delete;
    SoloLadder& operator=(const SoloLadder&) = delete;

    dsp::VoiceTailLanes tail;
};

} // namespace orl::test
