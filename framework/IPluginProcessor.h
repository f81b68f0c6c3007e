#pragma once
// The audio-side base of the plug-in object. It parses the channel I/O text
// ("0-2", "2-2", ...) into bus layouts, keeps one record per channel with a
// scratch buffer, attaches the host's buffers each block (converting 32-bit
// floats to the doubles all processing uses, and back), calls ProcessBlock
// with denormals flushed, and offers a bypass path through an optional
// latency delay line. Processing calls run on the audio thread and never
// allocate; SetBlockSize, SetLatency and InitLatencyDelay allocate and run
// only while processing is stopped.
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/IMidiMsg.h"
#include "framework/IPluginConfig.h"
#include "framework/IPluginStructs.h"
#include "platform/WDL_HeapBuf.h"

namespace plugin {

class IPluginProcessor {
public:
    IPluginProcessor(const Config& config, EAPI api);
    virtual ~IPluginProcessor();
    IPluginProcessor(const IPluginProcessor&) = delete;
    IPluginProcessor& operator=(const IPluginProcessor&) = delete;

    // --- overridden by the instrument (audio thread unless noted) ---
    // Default: input c to output c for every input channel, other outputs cleared.
    virtual void ProcessBlock(double** inputs, double** outputs, int nFrames);
    // Default: sends the message straight out.
    virtual void ProcessMidiMsg(const IMidiMsg& msg) { SendMidiMsg(msg); }
    virtual void ProcessSysEx(const ISysEx& /*msg*/) {}
    // While processing is stopped.
    virtual void OnReset() {}
    virtual void OnActivate(bool /*active*/) {}
    // --- provided by the binding ---
    virtual bool SendMidiMsg(const IMidiMsg& msg) = 0;
    // True only when every message was sent.
    virtual bool SendMidiMsgs(WDL_TypedBuf<IMidiMsg>& msgs);
    virtual bool SendSysEx(const ISysEx& /*msg*/) { return false; }
    // Audio thread: a parameter the processor changed itself (a learned
    // controller took it over), reported to the host with the block being
    // processed so that the host records it and keeps it in its project.
    virtual void InformHostOfParamChangeFromProcessor(int /*paramIdx*/, double /*normalizedValue*/,
                                                      int /*sampleOffset*/)
    {
    }
    // Input: "Main"/"Aux" for two buses, "Input" for one, else "Input %i";
    // output: "Output" for one, else "Output %i" (bus index from 0).
    virtual void GetBusName(ERoute direction, int busIdx, int nBuses, WDL_String& str) const;
    virtual void SetLatency(int samples);
    virtual void SetTailSize(int samples) { mTailSize = samples; }

    // --- configuration ---
    // Parses text into configs; the maxima over all configurations go to the
    // four results. Returns the number of configurations.
    static int ParseChannelIOStr(const char* text, std::vector<IOConfig>& configs, int& totalNInChans,
                                 int& totalNOutChans, int& totalNInBuses, int& totalNOutBuses);
    int NIOConfigs() const { return static_cast<int>(mIOConfigs.size()); }
    const IOConfig* GetIOConfig(int idx) const
    {
        return idx >= 0 && idx < NIOConfigs() ? &mIOConfigs[static_cast<size_t>(idx)] : nullptr;
    }
    // The largest bus count of that direction; configIdx receives the index
    // of the last configuration that has it.
    int MaxNBuses(ERoute direction, int* configIdx = nullptr) const;
    // -1 when the first configuration has a wildcard bus in that direction.
    int MaxNChannelsForBus(ERoute direction, int busIdx) const;
    int GetIOConfigWithChanCounts(const std::vector<int>& inputBuses, const std::vector<int>& outputBuses) const;
    // -1 means any count.
    bool LegalIO(int nIn, int nOut) const;
    int MaxNChannels(ERoute direction) const { return static_cast<int>(mChannelData[direction].size()); }
    int NChannelsConnected(ERoute direction) const;
    bool IsChannelConnected(ERoute direction, int chIdx) const;

    // --- audio thread ---
    void SetChannelConnections(ERoute direction, int idx, int n, bool connected);
    void AttachBuffers(ERoute direction, int idx, int n, double** ppData, int nFrames);
    void AttachBuffers(ERoute direction, int idx, int n, float** ppData, int nFrames);
    void ProcessBuffers(double sampleType, int nFrames);
    void ProcessBuffers(float sampleType, int nFrames);
    void ProcessBuffersAccumulating(int nFrames);
    void PassThroughBuffers(double sampleType, int nFrames);
    void PassThroughBuffers(float sampleType, int nFrames);
    void ZeroScratchBuffers();
    void LimitToStereoIO();
    void SetChannelLabel(ERoute direction, int idx, const char* formatStr, bool zeroBased = false);

    // --- processing set-up (processing stopped) ---
    void SetBlockSize(int blockSize);
    void InitLatencyDelay();

    // --- state ---
    double GetSampleRate() const { return mSampleRate; }
    void SetSampleRate(double sampleRate) { mSampleRate = sampleRate; }
    int GetBlockSize() const { return mBlockSize; }
    int GetLatency() const { return mLatency; }
    int GetTailSize() const { return mTailSize; }
    bool GetBypassed() const { return mBypassed; }
    void SetBypassed(bool bypassed) { mBypassed = bypassed; }
    bool GetRenderingOffline() const { return mRenderingOffline; }
    void SetRenderingOffline(bool offline) { mRenderingOffline = offline; }
    bool IsInstrument() const { return mPlugType == 1; }
    bool IsMidiEffect() const { return mPlugType == 2; }
    int GetPlugType() const { return mPlugType; }
    bool DoesMIDIIn() const { return mDoesMIDIIn; }
    bool DoesMIDIOut() const { return mDoesMIDIOut; }
    bool DoesMPE() const { return mDoesMPE; }
    // AU four-character type: 'aumu', 'aumi', 'aumf' or 'aufx'.
    int GetAUPluginType() const;
    // 0 when the tempo is not positive.
    double GetSamplesPerBeat() const;
    ITransportInfo& GetTransport() { return mTimeInfo; }
    const ITransportInfo& GetTransport() const { return mTimeInfo; }
    void SetTransport(const ITransportInfo& info) { mTimeInfo = info; }
    double GetTempo() const { return mTimeInfo.mTempo; }
    double GetSamplePos() const { return mTimeInfo.mSamplePos; }
    double GetPPQPos() const { return mTimeInfo.mPPQPos; }
    bool GetTransportIsRunning() const { return mTimeInfo.mTransportIsRunning; }
    const NChanDelayLine<double>* GetLatencyDelay() const { return mLatencyDelay.get(); }

protected:
    int mPlugType;
    bool mDoesMIDIIn;
    bool mDoesMIDIOut;
    bool mDoesMPE;
    int mLatency;
    double mSampleRate = 48000.0;
    int mBlockSize = 0;
    int mTailSize = 0;
    bool mBypassed = false;
    bool mRenderingOffline = false;
    std::vector<IOConfig> mIOConfigs;
    std::vector<double*> mScratchData[2]; // the pointer arrays handed to ProcessBlock
    std::vector<std::unique_ptr<IChannelData>> mChannelData[2];
    std::unique_ptr<NChanDelayLine<double>> mLatencyDelay;
    ITransportInfo mTimeInfo;

private:
    void CopyOutputsToHost(int nFrames, bool accumulate);
};

} // namespace plugin
