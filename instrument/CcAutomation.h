#pragma once
// The audio thread's side of MIDI learn: every control change that arrives is
// a learn capture while learning is on, else a navigation step and a takeover
// of each parameter bound to it. What the main thread must see (captures,
// steps, the values written) leaves through rings the pump drains.
#include <cstdint>

#include "framework/IPluginProcessor.h"
#include "framework/IPluginQueue.h"
#include "instrument/CcBindings.h"
#include "instrument/PluginParams.h"

namespace orl {

class InstrumentEngine;

// A learn capture: the parameter (or navigation action) being learnt and the
// control change that arrived.
struct MidiLearnCapture {
    int32_t target = 0;
    int32_t cc = 0;
};

class CcAutomation {
public:
    static constexpr int kLearnCaptureRingSize = 64;
    static constexpr int kCcAutomationRingSize = 256;
    static constexpr int kNavigationRingSize = 32;
    static_assert(kCcAutomationRingSize == 256 && kNavigationRingSize == 32, "ring capacities");

    explicit CcAutomation(CcBindings& bindings) : mBindings(bindings) {}

    // Audio thread: one control change at sampleOffset in the block; a
    // parameter it takes over is set, reaches the engine at once and is
    // reported to the host with the block.
    void handle(int cc, int value, int sampleOffset, const PluginParams& params, InstrumentEngine& engine,
                plugin::IPluginProcessor& host);

    // Any thread: the parameter that a binding on effect-knob parameter
    // paramIndex drives now (the knob shown at that position for the slot's
    // type), or -1.
    static int effectKnobTarget(int paramIndex, const ParamValues& params);

    // Filled on the audio thread, drained by the main-thread pump.
    plugin::IPluginQueue<MidiLearnCapture>& learnCaptureRing() { return mLearnCaptureRing; }
    plugin::IPluginQueue<plugin::ParamIdxValue>& automationRing() { return mAutomationRing; }
    plugin::IPluginQueue<int32_t>& navigationRing() { return mNavigationRing; }

private:
    CcBindings& mBindings;
    plugin::IPluginQueue<MidiLearnCapture> mLearnCaptureRing{kLearnCaptureRingSize};
    plugin::IPluginQueue<plugin::ParamIdxValue> mAutomationRing{kCcAutomationRingSize};
    plugin::IPluginQueue<int32_t> mNavigationRing{kNavigationRingSize};
};

} // namespace orl
