#pragma once
// Stands in for the effects build of the instrument on the standalone base:
// stereo in, stereo out, input copied to output, and a record of the block
// sizes it was handed and of the MIDI and SysEx it processed (audio thread
// writes, the test reads after the fact or through atomics).
#include <atomic>
#include <climits>
#include <memory>
#include <vector>

#include "standalone/IPluginAPP.h"

namespace orl::test {

inline plugin::Config MakeEffectsTestConfig(bool midiOut = false)
{
    plugin::Config config;
    config.nParams = 1;
    config.nPresets = 1;
    config.channelIOStr = "2-2";
    config.pluginName = "Pass Through";
    config.productName = "Pass Through";
    config.mfrName = "Maker";
    config.vendorVersion = 0x00010017;
    config.plugType = 0; // effect
    config.plugDoesMidiIn = true;
    config.plugDoesMidiOut = midiOut;
    config.plugHasUI = true;
    config.plugWidth = 900;
    config.plugHeight = 200;
    config.plugMinWidth = 900;
    config.plugMaxWidth = 900;
    config.plugMinHeight = 200;
    config.plugMaxHeight = 200;
    config.plugHostResize = true;
    return config;
}

class PassThroughPlug : public plugin::IPluginAPP {
public:
    static constexpr int kMaxRecorded = 4096;

    explicit PassThroughPlug(const plugin::InstanceInfo& info, bool midiOut = false)
        : IPluginAPP(info, MakeEffectsTestConfig(midiOut))
    {
        GetParam(0)->InitDouble("Level", 0.5, 0., 1., 0.01);
        mMidi.resize(kMaxRecorded);
    }

    // audio thread
    void ProcessBlock(double** inputs, double** outputs, int nFrames) override
    {
        int smallest = mSmallestBlock.load(std::memory_order_relaxed);
        if (nFrames < smallest)
            mSmallestBlock.store(nFrames, std::memory_order_relaxed);
        if (nFrames > mLargestBlock.load(std::memory_order_relaxed))
            mLargestBlock.store(nFrames, std::memory_order_relaxed);
        mBlocks.fetch_add(1, std::memory_order_relaxed);
        IPluginAPP::ProcessBlock(inputs, outputs, nFrames);
    }

    // audio thread
    void ProcessMidiMsg(const plugin::IMidiMsg& msg) override
    {
        const int n = mMidiCount.load(std::memory_order_relaxed);
        if (n < kMaxRecorded) {
            mMidi[static_cast<size_t>(n)] = msg;
            mMidiCount.store(n + 1, std::memory_order_release);
        }
    }

    // audio thread
    void ProcessSysEx(const plugin::ISysEx& msg) override
    {
        mSysExSizes.fetch_add(msg.mSize, std::memory_order_relaxed);
        mSysExCount.fetch_add(1, std::memory_order_release);
    }

    int MidiCount() const { return mMidiCount.load(std::memory_order_acquire); }
    plugin::IMidiMsg Midi(int i) const { return mMidi[static_cast<size_t>(i)]; }

    std::atomic<int> mSmallestBlock{INT_MAX};
    std::atomic<int> mLargestBlock{0};
    std::atomic<long> mBlocks{0};
    std::atomic<int> mSysExCount{0};
    std::atomic<int> mSysExSizes{0};

private:
    std::vector<plugin::IMidiMsg> mMidi;
    std::atomic<int> mMidiCount{0};
};

inline std::unique_ptr<plugin::IPluginAPP> MakePassThrough(const plugin::InstanceInfo& info)
{
    return std::make_unique<PassThroughPlug>(info);
}

} // namespace orl::test
