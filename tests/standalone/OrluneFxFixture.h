#pragma once
// Orlune-FX's plug-in made by its host as the program makes it, without audio
// or MIDI devices: the test drives blocks, the pump and the page itself.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "engine/effects/Delay.h"
#include "instrument/OrluneFx.h"
#include "params/ParamIds.h"
#include "platform/HeadlessWebView.h"
#include "platform/MainThreadTimer.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/MakePlug.h"
#include "tests/standalone/StandaloneEnv.h"

namespace orl::test {

inline constexpr double kFxRate = 48000.0;
inline constexpr int kFxBlock = 64;

// The knob value that sets the delay's free time (1 ms * 2000^value) to ms.
inline double DelayTimeKnob(double ms)
{
    return std::log(ms) / std::log(2000.0);
}

// Main thread, before the stream starts: a parameter as the page sets it.
inline void SetFxParam(OrluneFx& plug, int paramIdx, double value)
{
    plug.GetParam(paramIdx)->Set(value);
    plug.OnParamChange(paramIdx);
}

// A free-running delay in a slot: no repeats, the mix's dry and wet parts cos and sin of mix * 90 degrees.
inline void SetFreeDelay(OrluneFx& plug, int slot, double ms, double mix)
{
    namespace P = orl::params;
    SetFxParam(plug, P::fxTypeParam(slot), static_cast<double>(orl::dsp::EffectType::Delay));
    using orl::dsp::Delay;
    SetFxParam(plug, P::fxKnobParam(slot, Delay::kTimeMode), 1.0); // free time
    SetFxParam(plug, P::fxKnobParam(slot, Delay::kFreeTime), DelayTimeKnob(ms));
    SetFxParam(plug, P::fxKnobParam(slot, Delay::kFeedback), 0.0);
    SetFxParam(plug, P::fxKnobParam(slot, Delay::kWidth), 0.5); // normal width
    SetFxParam(plug, P::fxKnobParam(slot, Delay::kMix), mix);
}

// The output stage's gain on the input: MIDI volume times output gain.
inline double FxGain(OrluneFx& plug)
{
    return plug.engine().cc7Gain() * plug.engine().outputGainTarget();
}

class OrluneFxFixture : public ::testing::Test {
protected:
    OrluneFxFixture()
    {
        mHost.SetNoIO(true);
        mHost.Init();
        plug().SetBlockSize(kFxBlock);
        plug().SetSampleRate(kFxRate);
    }

    OrluneFx& plug() { return static_cast<OrluneFx&>(*mHost.GetPlug()); }

    // Main thread, before Start: a parameter as the page sets it.
    void Set(int paramIdx, double value) { SetFxParam(plug(), paramIdx, value); }
    void SetDelay(int slot, double ms, double mix) { SetFreeDelay(plug(), slot, ms, mix); }
    // As the host does when it opens a stream.
    void Start() { plug().OnReset(); }
    double Gain() { return FxGain(plug()); }

    // Runs the input (one vector per channel; a single one is a mono input)
    // through AppProcess in 64-frame blocks; the output pair.
    std::array<std::vector<double>, 2> Run(std::vector<std::vector<double>> input)
    {
        const size_t frames = input[0].size();
        std::array<std::vector<double>, 2> out;
        out[0].assign(frames, 0.0);
        out[1].assign(frames, 0.0);
        for (size_t at = 0; at + kFxBlock <= frames; at += kFxBlock) {
            double* inputs[2] = {input[0].data() + at, input.size() > 1 ? input[1].data() + at : nullptr};
            double* outputs[2] = {out[0].data() + at, out[1].data() + at};
            plug().AppProcess(inputs, outputs, kFxBlock);
        }
        return out;
    }

    orl::platform::ManualClock mClock; // the plug-in's tick runs only when a test says so
    std::filesystem::path mConfig = freshFolder("fx-config");
    ScopedEnv mXdg{"XDG_CONFIG_HOME", mConfig.c_str()};
    plugin::IPluginAPPHost mHost{plugin::MakePlug};
};

} // namespace orl::test
