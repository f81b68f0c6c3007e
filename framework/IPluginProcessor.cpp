/*
 * Turns the channel I/O text into bus layouts, then runs audio blocks through ProcessBlock on
 * arrays of double pointers, whichever sample type the host uses. The constructor sizes one
 * pointer array per direction for the largest layout, and each channel record holds the address of
 * its own entry, so connecting, attaching and resizing work by changing what that entry points to.
 * A channel has to be connected before AttachBuffers takes a host pointer for it, and buffers have
 * to be attached before a processing call. The 32-bit paths work in the scratch buffers, so they
 * also need SetBlockSize first, and their results are copied to the host's floats after
 * processing.
 */
#include "framework/IPluginProcessor.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/DenormalScope.h"

namespace plugin {

namespace {

// Keeps empty parts, so the result holds at least one element: "2..2" split at '.' gives "2", ""
// and "2", and empty text gives one empty string. Callers have to cope with the empty ones.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// One part ("2", "2.2", "*") into buses; returns the part's channel total.
int ParseBuses(const std::string& part, ERoute direction, IOConfig& config)
{
    int total = 0;
    for (const std::string& bus : Split(part, '.')) {
        int nChans = 0;
        // The wildcard count is negative, which is how ContainsWildcard recognises it later. Text
        // that does not start with a number counts as 0 channels.
        if (bus == "*")
            nChans = kWildcardChannels;
        else if (std::sscanf(bus.c_str(), "%d", &nChans) != 1)
            nChans = 0;
        total += nChans;
        // A count of 0 creates no bus, so "0-2" yields no input bus and one output bus of two
        // channels, rather than an input bus without channels.
        if (nChans != 0)
            config.mBusInfo[direction].push_back(IBusInfo{direction, nChans});
    }
    return total;
}

} // namespace

// Channel records are created here for the largest totals of all configurations and their number
// stays fixed afterwards. Every channel starts disconnected with a null data pointer; the pointers
// first get a target from SetBlockSize, SetChannelConnections or AttachBuffers.
IPluginProcessor::IPluginProcessor(const Config& config, EAPI /*api*/)
    : mPlugType(config.plugType)
    , mDoesMIDIIn(config.plugDoesMidiIn)
    , mDoesMIDIOut(config.plugDoesMidiOut)
    , mDoesMPE(config.plugDoesMPE)
    , mLatency(config.latency)
{
    int totalNInChans = 0, totalNOutChans = 0, totalNInBuses = 0, totalNOutBuses = 0;
    ParseChannelIOStr(config.channelIOStr, mIOConfigs, totalNInChans, totalNOutChans, totalNInBuses, totalNOutBuses);

    const int nChans[2] = {totalNInChans, totalNOutChans};
    for (int route = 0; route < 2; ++route) {
        // The pointer arrays are sized once: the channel records point into them.
        mScratchData[route].assign(static_cast<std::size_t>(nChans[route]), nullptr);
        for (int c = 0; c < nChans[route]; ++c) {
            auto channel = std::make_unique<IChannelData>();
            channel->mData = &mScratchData[route][static_cast<std::size_t>(c)];
            mChannelData[route].push_back(std::move(channel));
        }
    }
}

IPluginProcessor::~IPluginProcessor() = default;

// Appends to configs without clearing it, while the four totals restart from zero. Null text is
// treated as empty and gives no configurations.
int IPluginProcessor::ParseChannelIOStr(const char* text, std::vector<IOConfig>& configs, int& totalNInChans,
                                        int& totalNOutChans, int& totalNInBuses, int& totalNOutBuses)
{
    totalNInChans = totalNOutChans = totalNInBuses = totalNOutBuses = 0;
    int nConfigs = 0;
    for (const std::string& item : Split(text ? text : "", ' ')) {
        // Repeated, leading or trailing spaces produce empty items, which must not become
        // configurations.
        if (item.empty())
            continue;
        const std::size_t dash = item.find('-');
        const std::string inPart = item.substr(0, dash);
        // An item without a dash describes inputs only; its output part is empty and yields no
        // output bus.
        const std::string outPart = dash == std::string::npos ? std::string() : item.substr(dash + 1);
        IOConfig config;
        const int nIn = ParseBuses(inPart, kInput, config);
        const int nOut = ParseBuses(outPart, kOutput, config);
        // Each maximum is taken on its own, so the results need not belong to one configuration:
        // "1-2 2-1" gives 2 inputs and 2 outputs. For "2.2-2" the input side has 4 channels on 2
        // buses.
        totalNInChans = std::max(totalNInChans, nIn);
        totalNOutChans = std::max(totalNOutChans, nOut);
        totalNInBuses = std::max(totalNInBuses, config.NBuses(kInput));
        totalNOutBuses = std::max(totalNOutBuses, config.NBuses(kOutput));
        configs.push_back(std::move(config));
        ++nConfigs;
    }
    return nConfigs;
}

int IPluginProcessor::MaxNBuses(ERoute direction, int* configIdx) const
{
    int maxBuses = 0;
    int maxIdx = -1;
    for (int i = 0; i < NIOConfigs(); ++i) {
        const int n = mIOConfigs[static_cast<std::size_t>(i)].NBuses(direction);
        if (maxIdx < 0 || n >= maxBuses) {
            maxBuses = std::max(maxBuses, n);
            maxIdx = i;
        }
    }
    // With no configurations the index is -1 and the returned count 0.
    if (configIdx)
        *configIdx = maxIdx;
    return maxBuses;
}

int IPluginProcessor::MaxNChannelsForBus(ERoute direction, int busIdx) const
{
    if (!mIOConfigs.empty() && mIOConfigs.front().ContainsWildcard(direction))
        return -1;
    int maxChans = 0;
    // Configurations that lack this bus contribute 0, so a bus index that none of them has gives
    // 0.
    for (const IOConfig& config : mIOConfigs)
        maxChans = std::max(maxChans, config.NChansOnBusSAFE(direction, busIdx));
    return maxChans;
}

// Returns the first configuration whose buses match in number, order and channel count, or -1. A
// wildcard bus is compared by its negative marker, so it does not match an ordinary channel count.
int IPluginProcessor::GetIOConfigWithChanCounts(const std::vector<int>& inputBuses,
                                                const std::vector<int>& outputBuses) const
{
    for (int i = 0; i < NIOConfigs(); ++i) {
        const IOConfig& config = mIOConfigs[static_cast<std::size_t>(i)];
        auto matches = [&config](ERoute direction, const std::vector<int>& counts) {
            // Equal bus counts are established first, which keeps the indexing in the loop below
            // within mBusInfo.
            if (config.NBuses(direction) != static_cast<int>(counts.size()))
                return false;
            for (std::size_t b = 0; b < counts.size(); ++b)
                if (config.mBusInfo[direction][b].mNChans != counts[b])
                    return false;
            return true;
        };
        if (matches(kInput, inputBuses) && matches(kOutput, outputBuses))
            return i;
    }
    return -1;
}

// Compares channel totals only, not their division into buses: a configuration "1.1-2" accepts nIn
// 2 and nOut 2. Both counts must fit the same configuration.
bool IPluginProcessor::LegalIO(int nIn, int nOut) const
{
    for (const IOConfig& config : mIOConfigs) {
        const bool inOK = nIn < 0 || config.GetTotalNChannels(kInput) == nIn;
        const bool outOK = nOut < 0 || config.GetTotalNChannels(kOutput) == nOut;
        if (inOK && outOK)
            return true;
    }
    return false;
}

int IPluginProcessor::NChannelsConnected(ERoute direction) const
{
    int n = 0;
    for (const auto& channel : mChannelData[direction])
        n += channel->mConnected ? 1 : 0;
    return n;
}

bool IPluginProcessor::IsChannelConnected(ERoute direction, int chIdx) const
{
    // The range test has to come first, since it guards the vector access; an index out of range
    // reports not connected.
    return chIdx >= 0 && chIdx < MaxNChannels(direction) &&
           mChannelData[direction][static_cast<std::size_t>(chIdx)]->mConnected;
}

bool IPluginProcessor::SendMidiMsgs(WDL_TypedBuf<IMidiMsg>& msgs)
{
    bool all = true;
    const IMidiMsg* data = msgs.Get();
    // The call stands before "&& all" so that short-circuiting cannot skip it: after one failed
    // message the rest are still sent.
    for (int i = 0; i < msgs.GetSize(); ++i)
        all = SendMidiMsg(data[i]) && all;
    return all;
}

void IPluginProcessor::GetBusName(ERoute direction, int busIdx, int nBuses, WDL_String& str) const
{
    if (direction == kInput) {
        if (nBuses == 2)
            str.Set(busIdx == 0 ? "Main" : "Aux");
        else if (nBuses == 1)
            str.Set("Input");
        else
            str.SetFormatted(128, "Input %i", busIdx);
    } else {
        if (nBuses == 1)
            str.Set("Output");
        else
            str.SetFormatted(128, "Output %i", busIdx);
    }
}

// Keeps an existing delay line in step with the reported latency, which also clears the audio
// stored in it. Without a delay line only the number is stored, and InitLatencyDelay picks it up
// later.
void IPluginProcessor::SetLatency(int samples)
{
    mLatency = samples;
    if (mLatencyDelay)
        mLatencyDelay->SetDelayTime(samples);
}

// Builds the line from the current latency and replaces any earlier one. Without input channels
// there is nothing to delay, so none is created and the bypass path falls back to the plain copy.
void IPluginProcessor::InitLatencyDelay()
{
    if (MaxNChannels(kInput) < 1)
        return;
    mLatencyDelay = std::make_unique<NChanDelayLine<double>>(MaxNChannels(kInput), MaxNChannels(kOutput));
    mLatencyDelay->SetDelayTime(mLatency);
}

void IPluginProcessor::SetBlockSize(int blockSize)
{
    // An unchanged size leaves the scratch contents and the published pointers as they are.
    if (blockSize == mBlockSize)
        return;
    const std::size_t size = static_cast<std::size_t>(std::max(blockSize, 0));
    for (auto& channels : mChannelData)
        for (auto& channel : channels) {
            // Resizing may reallocate, so pointers taken from this vector earlier become invalid.
            // Entries of disconnected channels are renewed just below; those of connected channels
            // are set again by the next AttachBuffers.
            channel->mScratchBuf.assign(size, 0.0);
            // A published scratch buffer moved with the resize.
            if (!channel->mConnected)
                *channel->mData = channel->mScratchBuf.empty() ? nullptr : channel->mScratchBuf.data();
        }
    mBlockSize = blockSize;
}

// Clears contents only; sizes and published pointers stay valid, so nothing is allocated.
void IPluginProcessor::ZeroScratchBuffers()
{
    for (auto& channels : mChannelData)
        for (auto& channel : channels)
            std::fill(channel->mScratchBuf.begin(), channel->mScratchBuf.end(), 0.0);
}

// Disconnecting points the entry at the channel's own scratch buffer, so ProcessBlock still finds
// memory there once a block size is set. Connecting changes only the flag, and the entry keeps its
// old target until AttachBuffers runs.
void IPluginProcessor::SetChannelConnections(ERoute direction, int idx, int n, bool connected)
{
    auto& channels = mChannelData[direction];
    // The range is clipped to the existing channels: idx 2 and n 4 with three channels touches
    // channel 2 alone.
    const int end = std::min(idx + n, static_cast<int>(channels.size()));
    for (int c = std::max(idx, 0); c < end; ++c) {
        IChannelData& channel = *channels[static_cast<std::size_t>(c)];
        channel.mConnected = connected;
        if (!connected)
            *channel.mData = channel.mScratchBuf.empty() ? nullptr : channel.mScratchBuf.data();
    }
}

// Publishes the host's own buffers, so 64-bit processing reads and writes them without a copy.
void IPluginProcessor::AttachBuffers(ERoute direction, int idx, int n, double** ppData, int /*nFrames*/)
{
    auto& channels = mChannelData[direction];
    const int end = std::min(idx + n, static_cast<int>(channels.size()));
    for (int c = std::max(idx, 0); c < end; ++c) {
        IChannelData& channel = *channels[static_cast<std::size_t>(c)];
        // ppData advances for connected channels only, so the host's array must list just those,
        // without gaps. With channel 0 disconnected and channel 1 connected, ppData[0] goes to
        // channel 1.
        if (channel.mConnected)
            *channel.mData = *ppData++;
    }
}

// Inputs are widened into scratch right away, while for outputs the host pointer is only
// remembered, because CopyOutputsToHost can fill it only after processing. In both directions the
// published pointer is the scratch buffer. As in the 64-bit version, ppData moves on for connected
// channels only.
void IPluginProcessor::AttachBuffers(ERoute direction, int idx, int n, float** ppData, int nFrames)
{
    auto& channels = mChannelData[direction];
    const int end = std::min(idx + n, static_cast<int>(channels.size()));
    for (int c = std::max(idx, 0); c < end; ++c) {
        IChannelData& channel = *channels[static_cast<std::size_t>(c)];
        if (!channel.mConnected)
            continue;
        float* host = *ppData++;
        double* scratch = channel.mScratchBuf.empty() ? nullptr : channel.mScratchBuf.data();
        if (direction == kInput) {
            // Never past the scratch buffer, whatever the host passes.
            const int count = std::min(nFrames, static_cast<int>(channel.mScratchBuf.size()));
            for (int s = 0; host && s < count; ++s)
                scratch[s] = host[s];
        } else {
            channel.mIncomingData = host;
        }
        *channel.mData = scratch;
    }
}

void IPluginProcessor::ProcessBlock(double** inputs, double** outputs, int nFrames)
{
    const int nIn = MaxNChannels(kInput);
    const int nOut = MaxNChannels(kOutput);
    for (int c = 0; c < nOut; ++c) {
        double* out = outputs[c];
        if (!out)
            continue;
        if (c < nIn && inputs[c]) {
            // When the host processes in place, input and output are the same buffer and already
            // hold the result. memmove also copes with partly overlapping buffers.
            if (inputs[c] != out)
                std::memmove(out, inputs[c], static_cast<std::size_t>(nFrames) * sizeof(double));
        } else {
            std::memset(out, 0, static_cast<std::size_t>(nFrames) * sizeof(double));
        }
    }
}

// The unnamed first argument only selects the overload by its type; its value is not used.
void IPluginProcessor::ProcessBuffers(double /*sampleType*/, int nFrames)
{
    if (nFrames <= 0)
        return;
    ScopedFlushDenormals flush;
    ProcessBlock(mScratchData[kInput].data(), mScratchData[kOutput].data(), nFrames);
}

// Callers must have limited nFrames to the block size, because the loops read the scratch buffer
// without checking its length. Disconnected outputs and those without a host buffer are skipped.
void IPluginProcessor::CopyOutputsToHost(int nFrames, bool accumulate)
{
    for (auto& channel : mChannelData[kOutput]) {
        if (!channel->mConnected || !channel->mIncomingData || channel->mScratchBuf.empty())
            continue;
        const double* src = channel->mScratchBuf.data();
        float* dst = channel->mIncomingData;
        if (accumulate)
            for (int s = 0; s < nFrames; ++s)
                dst[s] += static_cast<float>(src[s]);
        else
            for (int s = 0; s < nFrames; ++s)
                dst[s] = static_cast<float>(src[s]);
    }
}

void IPluginProcessor::ProcessBuffers(float /*sampleType*/, int nFrames)
{
    // In 32-bit processing the block lives in the scratch buffers.
    nFrames = std::min(nFrames, mBlockSize);
    if (nFrames <= 0)
        return;
    ScopedFlushDenormals flush;
    ProcessBlock(mScratchData[kInput].data(), mScratchData[kOutput].data(), nFrames);
    CopyOutputsToHost(nFrames, false);
}

// Runs the same steps as the 32-bit ProcessBuffers, but adds the result to what the host's output
// buffers already contain.
void IPluginProcessor::ProcessBuffersAccumulating(int nFrames)
{
    nFrames = std::min(nFrames, mBlockSize);
    if (nFrames <= 0)
        return;
    ScopedFlushDenormals flush;
    ProcessBlock(mScratchData[kInput].data(), mScratchData[kOutput].data(), nFrames);
    CopyOutputsToHost(nFrames, true);
}

void IPluginProcessor::PassThroughBuffers(double /*sampleType*/, int nFrames)
{
    if (nFrames <= 0)
        return;
    ScopedFlushDenormals flush;
    double** inputs = mScratchData[kInput].data();
    double** outputs = mScratchData[kOutput].data();
    if (mLatency > 0 && mLatencyDelay) {
        mLatencyDelay->ProcessBlock(inputs, outputs, nFrames);
        return;
    }
    // The qualified name bypasses virtual dispatch. A plain call would run the instrument's
    // override, and bypass would then process the audio instead of passing it through.
    IPluginProcessor::ProcessBlock(inputs, outputs, nFrames);
}

void IPluginProcessor::PassThroughBuffers(float /*sampleType*/, int nFrames)
{
    nFrames = std::min(nFrames, mBlockSize);
    if (nFrames <= 0)
        return;
    ScopedFlushDenormals flush;
    // The literal 0.0 is a double and so selects the 64-bit overload, which works on whatever the
    // entries point to, here the scratch buffers. Passing a float would make this function call
    // itself.
    PassThroughBuffers(0.0, nFrames);
    CopyOutputsToHost(nFrames, false);
}

void IPluginProcessor::LimitToStereoIO()
{
    const int nIn = MaxNChannels(kInput);
    if (nIn > 2)
        SetChannelConnections(kInput, 2, nIn - 2, false);
    const int nOut = MaxNChannels(kOutput);
    if (nOut > 2)
        SetChannelConnections(kOutput, 2, nOut - 2, true);
}

void IPluginProcessor::SetChannelLabel(ERoute direction, int idx, const char* formatStr, bool zeroBased)
{
    if (idx < 0 || idx >= MaxNChannels(direction))
        return;
    // The format is ours, with one integer conversion.
    char label[256];
    // By default the number shown counts from 1: index 0 with "Input %i" becomes "Input 1". Labels
    // longer than 255 characters are cut off.
    std::snprintf(label, sizeof(label), formatStr ? formatStr : "", zeroBased ? idx : idx + 1);
    mChannelData[direction][static_cast<std::size_t>(idx)]->mLabel.Set(label);
}

int IPluginProcessor::GetAUPluginType() const
{
    // Packs four characters with the first in the highest byte, so "aumu" becomes 0x61756D75.
    auto fourCC = [](const char* t) {
        return (static_cast<int>(t[0]) << 24) | (static_cast<int>(t[1]) << 16) | (static_cast<int>(t[2]) << 8) |
               static_cast<int>(t[3]);
    };
    // The order matters: an instrument or MIDI effect that also takes MIDI input has to be
    // recognised before the MIDI input test, which would otherwise report it as 'aumf'.
    if (IsInstrument())
        return fourCC("aumu");
    if (IsMidiEffect())
        return fourCC("aumi");
    if (DoesMIDIIn())
        return fourCC("aumf");
    return fourCC("aufx");
}

double IPluginProcessor::GetSamplesPerBeat() const
{
    const double tempo = mTimeInfo.mTempo;
    // At 48000 Hz and 120 beats per minute this is 48000 * 60 / 120 = 24000 samples. The test also
    // avoids a division by zero.
    return tempo > 0.0 ? mSampleRate * 60.0 / tempo : 0.0;
}

} // namespace plugin
