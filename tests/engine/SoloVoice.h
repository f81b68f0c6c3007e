#pragma once
// A voice used alone, outside a voice manager, with lane rows of its own to keep its state in.
#include "engine/Voice.h"
#include "engine/VoiceFrontLanes.h"
#include "engine/VoiceTailLanes.h"

namespace orl::test {

struct SoloVoice : dsp::Voice {
    SoloVoice() noexcept { startLanes(tail, front, 0); }
    SoloVoice(const SoloVoice&) = delete;
    SoloVoice& operator=(const SoloVoice&) = delete;

    dsp::VoiceTailLanes tail;
    dsp::VoiceFrontLanes front;
};

} // namespace orl::test
