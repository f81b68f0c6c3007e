#pragma once
// Records of the processor base: bus layouts, channel records, the bypass
// delay line and the host transport of a block.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/WDL_PtrList.h"
#include "platform/WDL_String.h"

namespace plugin {

enum ERoute : int32_t { kInput = 0, kOutput = 1 };

// Channel count of a wildcard bus ("*").
inline constexpr int kWildcardChannels = -64;

// Host transport for the current block, filled by the binding.
struct ITransportInfo {
    double mTempo = 120.0;
    double mSamplePos = -1.0;
    double mPPQPos = -1.0;
    double mLastBar = -1.0;
    double mCycleStart = -1.0;
    double mCycleEnd = -1.0;
    int32_t mNumerator = 4;
    int32_t mDenominator = 4;
    bool mTransportIsRunning = false;
    bool mTransportLoopEnabled = false;
};

struct IBusInfo {
    ERoute mDirection = kInput;
    int32_t mNChans = 0; // kWildcardChannels for "*"
};

// One bus configuration of the channel I/O text.
struct IOConfig {
    std::vector<IBusInfo> mBusInfo[2]; // by ERoute

    int NBuses(ERoute direction) const { return static_cast<int>(mBusInfo[direction].size()); }
    // 0 for a bus that does not exist.
    int NChansOnBusSAFE(ERoute direction, int index) const
    {
        return index >= 0 && index < NBuses(direction) ? mBusInfo[direction][static_cast<size_t>(index)].mNChans : 0;
    }
    int GetTotalNChannels(ERoute direction) const
    {
        int total = 0;
        for (const IBusInfo& bus : mBusInfo[direction])
            total += bus.mNChans;
        return total;
    }
    bool ContainsWildcard(ERoute direction) const
    {
        return std::any_of(mBusInfo[direction].begin(), mBusInfo[direction].end(),
                           [](const IBusInfo& bus) { return bus.mNChans < 0; });
    }
};

// One audio channel.
struct IChannelData {
    bool mConnected = false;
    double** mData = nullptr;         // this channel's entry in the input or output pointer array
    float* mIncomingData = nullptr;   // the host's 32-bit output buffer, for the copy after processing
    std::vector<double> mScratchBuf;  // block-size doubles
    WDL_String mLabel;
};

// Delays input channels by a fixed number of samples on the bypass path.
template <class T>
class NChanDelayLine {
public:
    NChanDelayLine(int nInputChans, int nOutputChans) : mNInChans(nInputChans), mNOutChans(nOutputChans) {}

    // Resizes and clears; not on the audio thread.
    void SetDelayTime(int delaySamples)
    {
        mDTSamples = std::max(delaySamples, 0);
        mBuffer.assign(static_cast<size_t>(mDTSamples) * static_cast<size_t>(std::max(mNInChans, 0)), T(0));
        mWriteAddress = 0;
    }
    int GetDelayTime() const { return mDTSamples; }

    // Audio thread. Output c at s is the sample stored for c, which then takes
    // input c at s; outputs without a matching input are left untouched.
    void ProcessBlock(T** inputs, T** outputs, int nFrames)
    {
        if (mDTSamples <= 0)
            return;
        const int nChans = std::min(mNInChans, mNOutChans);
        for (int s = 0; s < nFrames; ++s) {
            for (int c = 0; c < nChans; ++c) {
                T& slot = mBuffer[static_cast<size_t>(c) * static_cast<size_t>(mDTSamples) +
                                  static_cast<size_t>(mWriteAddress)];
                const T in = (inputs && inputs[c]) ? inputs[c][s] : T(0);
                if (outputs && outputs[c])
                    outputs[c][s] = slot;
                slot = in;
            }
            mWriteAddress = (mWriteAddress + 1) % mDTSamples;
        }
    }

private:
    std::vector<T> mBuffer;
    int mNInChans;
    int mNOutChans;
    int mWriteAddress = 0;
    int mDTSamples = 0;
};

} // namespace plugin
