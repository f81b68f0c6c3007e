/*
 * Runs the audio side of the plug-in: it declares the buses, takes the host's processing setup and
 * turns each process call into framework calls. Process fixes the order of a block: transport and
 * parameter changes first, then incoming MIDI, audio, outgoing MIDI and finally parameter reports.
 * Setup sizes the outgoing MIDI queue beforehand, because SendMidiMsg refuses messages once it is
 * full. Reports of parameter changes gather in a fixed table during the block, go to the host at
 * its end, and pass through mReportedToHost to the main-thread methods that recognise them when
 * the host hands them back.
 */
#include "vst3/IPluginVST3ProcessorBase.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/MainThreadTimer.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "vst3/IPluginVST3ControllerBase.h"
#include "vst3/Vst3Text.h"

namespace plugin {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

int ChannelCount(SpeakerArrangement arr)
{
    // An arrangement holds one bit per speaker, so the number of set bits is the channel count:
    // 0x3 gives 2, 0x63F gives 8.
    return __builtin_popcountll(arr);
}

int ArrangementOf(const Bus* bus)
{
    // The cast is unchecked, so the bus must come from an audio bus list; event buses have no
    // arrangement.
    return ChannelCount(static_cast<const AudioBus*>(bus)->getArrangement());
}

// value 0..1 (NaN as 0) times 127, truncated.
int To7Bit(double value)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // returns here before the cast to int. Within the range 0.5 becomes 63.5 and truncates to 63.
    if (!(value > 0.0)) return 0;
    if (value >= 1.0) return 127;
    return static_cast<int>(value * 127.0);
}

uint8_t Byte(int value)
{
    return static_cast<uint8_t>(std::clamp(value, 0, 127));
}

} // namespace

SpeakerArrangement GetAPIBusTypeForChannelIOConfig(int nChans)
{
    // Each mask has as many bits set as the case has channels, so ChannelCount returns the number
    // that went in. Counts without a case, such as 11, give the empty arrangement, and a bus made
    // from it has no channels.
    switch (nChans) {
    case 1: return 0x80000;                 // mono
    case 2: return 0x3;                     // L R
    case 3: return 0x7;                     // L R C
    case 4: return 0xF00000;                // first-order ambisonics
    case 5: return 0x37;                    // L R C Ls Rs
    case 6: return 0x3F;                    // L R C Lfe Ls Rs
    case 7: return 0xF7;                    // L R C Ls Rs Lc Rc
    case 8: return 0x63F;                   // L R C Lfe Ls Rs Sl Sr
    case 9: return 0x7C000F00000ULL;        // second-order ambisonics
    case 10: return 0x300063FULL;           // L R C Lfe Ls Rs Sl Sr Tsl Tsr
    case 16: return 0x3FFC000F00000ULL;     // third-order ambisonics
    default: return 0;
    }
}

IPluginVST3ProcessorBase::IPluginVST3ProcessorBase(const Config& config, IPluginAPIBase& plug)
    : IPluginProcessor(config, kAPIVST3)
    , mPlug(plug)
    , mMidiOutputQueue(std::make_unique<IMidiQueue>(kMidiOutGrowth))
    , mAwaitingHandBack(config.nParams)
{
    SetChannelConnections(kInput, 0, MaxNChannels(kInput), true);
    SetChannelConnections(kOutput, 0, MaxNChannels(kOutput), true);
    // The channel index at which ProcessAudio attaches the second input bus; a negative result
    // from the lookup is raised to 0 so it stays usable as an index.
    mMaxNInChans = std::max(MaxNChannelsForBus(kInput, 0), 0);
    InitLatencyDelay();
    // A provisional size until SetupProcessing brings the host's. ProcessAudio limits its frame
    // count to the block size, so one has to be set from the start.
    SetBlockSize(512);
}

IPluginVST3ProcessorBase::~IPluginVST3ProcessorBase() = default;

void IPluginVST3ProcessorBase::CreateAudioBuses(SingleComponentEffect& effect, int inputConfigIdx, int outputConfigIdx)
{
    for (ERoute direction : {kInput, kOutput}) {
        const IOConfig* config = GetIOConfig(direction == kInput ? inputConfigIdx : outputConfigIdx);
        // An index without a config, such as the -1 Initialize starts from, adds no bus in this
        // direction.
        if (!config) continue;
        const int nBuses = config->NBuses(direction);
        for (int i = 0; i < nBuses; ++i) {
            WDL_String name;
            GetBusName(direction, i, nBuses, name);
            String128 name16;
            vst3text::ToUtf16(name.Get(), name16, 128);
            const SpeakerArrangement arr = GetAPIBusTypeForChannelIOConfig(config->NChansOnBusSAFE(direction, i));
            // The first bus of a direction is the main one and starts active. Later ones, such as
            // a sidechain input, are auxiliary and stay inactive until the host activates them.
            const BusType type = i == 0 ? kMain : kAux;
            const int32 flags = i == 0 ? BusInfo::kDefaultActive : 0;
            if (direction == kInput)
                effect.addAudioInput(name16, arr, type, flags);
            else
                effect.addAudioOutput(name16, arr, type, flags);
        }
    }
}

void IPluginVST3ProcessorBase::Initialize(SingleComponentEffect& effect)
{
    int inputConfigIdx = -1;
    int outputConfigIdx = -1;
    // Input and output indices are looked up separately and may name different configs.
    // SetBusArrangements later builds both directions from one config.
    MaxNBuses(kInput, &inputConfigIdx);
    const int nOutBuses = MaxNBuses(kOutput, &outputConfigIdx);
    CreateAudioBuses(effect, inputConfigIdx, outputConfigIdx);

    String128 name;
    // A MIDI effect without audio outputs still shows the host one output bus. Its arrangement is
    // empty, so ProcessAudio counts zero channels for it.
    if (IsMidiEffect() && nOutBuses == 0) {
        vst3text::ToUtf16("Dummy Output", name, 128);
        effect.addAudioOutput(name, SpeakerArr::kEmpty, kMain, 0);
    }
    if (DoesMIDIIn()) {
        vst3text::ToUtf16("MIDI Input", name, 128);
        effect.addEventInput(name, 1, kMain, BusInfo::kDefaultActive);
    }
    if (DoesMIDIOut()) {
        vst3text::ToUtf16("MIDI Output", name, 128);
        effect.addEventOutput(name, 1, kMain, BusInfo::kDefaultActive);
    }
}

tresult IPluginVST3ProcessorBase::SetBusArrangements(SingleComponentEffect& effect, SpeakerArrangement* inputs,
                                                     int32 numIns, SpeakerArrangement* outputs, int32 numOuts)
{
    // These hosts insist on their own arrangement and cope with ours.
    if (mPlug.GetHost() == kHostArdour || mPlug.GetHost() == kHostMixbus) return kResultTrue;

    // This comes before the checks, so a refused arrangement leaves the channels disconnected as
    // well. ProcessAudio connects them again from the buffers the host passes with a block.
    SetChannelConnections(kInput, 0, MaxNChannels(kInput), false);
    SetChannelConnections(kOutput, 0, MaxNChannels(kOutput), false);

    if (numIns < 0 || numOuts < 0 || numIns > MaxNBuses(kInput) || numOuts > MaxNBuses(kOutput)) return kResultFalse;
    if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs)) return kResultFalse;

    // Configs are matched by channel counts alone. Two arrangements with the same number of
    // speakers are the same request here, and the rebuilt buses carry the arrangement that
    // GetAPIBusTypeForChannelIOConfig assigns to that count.
    std::vector<int> inCounts, outCounts;
    for (int32 i = 0; i < numIns; ++i) inCounts.push_back(ChannelCount(inputs[i]));
    for (int32 i = 0; i < numOuts; ++i) outCounts.push_back(ChannelCount(outputs[i]));
    const int configIdx = GetIOConfigWithChanCounts(inCounts, outCounts);
    if (configIdx < 0) return kResultFalse;

    // The old buses have to go first, since CreateAudioBuses only adds and would otherwise append
    // the new set to them.
    effect.removeAudioBusses();
    CreateAudioBuses(effect, configIdx, configIdx);
    return kResultTrue;
}

tresult IPluginVST3ProcessorBase::SetupProcessing(SingleComponentEffect& effect, ProcessSetup& setup)
{
    // Checked before anything is stored, so a refused sample size leaves sample rate, block size
    // and queue as they were.
    if (setup.symbolicSampleSize != kSample32 && setup.symbolicSampleSize != kSample64) return kResultFalse;
    effect.SingleComponentEffect::setupProcessing(setup);
    SetSampleRate(setup.sampleRate);
    SetBlockSize(setup.maxSamplesPerBlock);

    // Room for a message per sample of the largest block, in steps of 512:
    // the audio thread never grows the queue.
    mMidiOutputQueue->Flush(0);
    const int pending = mMidiOutputQueue->Pending();
    // Messages still waiting count towards the size, so a smaller block cannot shrink the queue
    // below what it holds. The 1 keeps the capacity above zero when the host gives a block size of
    // 0.
    const int needed = std::max({setup.maxSamplesPerBlock, pending, 1});
    // Integer division rounds up to whole steps: with steps of 512, a need of 512 stays 512, while
    // 513 becomes (513 + 511) / 512 * 512 = 1024.
    const int capacity = (needed + kMidiOutGrowth - 1) / kMidiOutGrowth * kMidiOutGrowth;
    if (capacity != mMidiOutputQueue->Capacity()) {
        std::unique_ptr<IMidiQueue> resized(new (std::nothrow) IMidiQueue(capacity));
        // If the object cannot be allocated, or its capacity is not the one asked for, the old
        // queue stays in use with its messages. The exchange happens only after they have been
        // copied over in order.
        if (resized && resized->Capacity() == capacity) {
            while (!mMidiOutputQueue->Empty()) {
                resized->Add(mMidiOutputQueue->Peek());
                mMidiOutputQueue->Remove();
            }
            mMidiOutputQueue = std::move(resized);
        }
    }
    return kResultOk;
}

bool IPluginVST3ProcessorBase::SendMidiMsg(const IMidiMsg& msg)
{
    // A full queue refuses the message, because adding one more could make it allocate on the
    // audio thread. The caller learns of it from the return value, and the counter keeps the
    // total.
    if (mMidiOutputQueue->Pending() >= mMidiOutputQueue->Capacity()) {
        mMidiOutputDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    mMidiOutputQueue->Add(msg);
    return true;
}

void IPluginVST3ProcessorBase::Process(ProcessData& data, const ProcessSetup& setup, BusList& audioInputs,
                                       BusList& audioOutputs, IPluginQueue<IMidiMsg>& fromEditor,
                                       IPluginQueue<IMidiMsg>& toEditor, IPluginQueue<SysExData>& sysExFromEditor)
{
    // The order matters. Transport and parameters must be current before MIDI and audio are
    // processed, and the two output steps come last so that messages and reports produced during
    // this block still leave with it.
    PrepareProcessContext(data, setup);
    ProcessParameterChanges(data, toEditor);
    if (DoesMIDIIn()) ProcessMidiIn(data, fromEditor, toEditor);
    ProcessAudio(data, setup, audioInputs, audioOutputs);
    ProcessMidiOut(data, sysExFromEditor);
    ProcessParamOut(data);
}

void IPluginVST3ProcessorBase::InformHostOfParamChangeFromProcessor(int paramIdx, double normalizedValue,
                                                                    int sampleOffset)
{
    if (paramIdx < 0 || paramIdx >= mPlug.NParams()) return;
    // One entry per parameter: a second report replaces the value and keeps the later offset. 0.2
    // at sample 10 followed by 0.7 at sample 5 becomes a single point of 0.7 at 10.
    for (int i = 0; i < mNumReports; ++i) {
        ParamReport& report = mReports[static_cast<size_t>(i)];
        if (report.paramIdx != paramIdx) continue;
        report.value = normalizedValue;
        report.offset = std::max(report.offset, sampleOffset);
        return;
    }
    // Only a parameter not yet in the table is dropped when the table is full; those already
    // listed were updated in the loop above.
    if (mNumReports == kMaxReportsPerBlock) {
        mReportsDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    mReports[static_cast<size_t>(mNumReports++)] = {paramIdx, normalizedValue, sampleOffset};
}

void IPluginVST3ProcessorBase::ProcessParamOut(ProcessData& data)
{
    IParameterChanges* out = data.outputParameterChanges;
    // For an empty block this is 0 rather than -1, which keeps the bounds of the clamp below in
    // order.
    const int32 lastOffset = std::max(data.numSamples - 1, 0);
    for (int i = 0; i < mNumReports && out; ++i) {
        const ParamReport& report = mReports[static_cast<size_t>(i)];
        int32 queueIndex = 0;
        IParamValueQueue* queue = out->addParameterData(static_cast<ParamID>(report.paramIdx), queueIndex);
        if (!queue) continue;
        int32 pointIndex = 0;
        if (queue->addPoint(std::clamp(report.offset, 0, lastOffset), report.value, pointIndex) != kResultOk) continue;
        // Reached only for points the host accepted. A refused point must not be queued, or the
        // main thread would wait for a value that the host has no reason to hand back.
        if (!mReportedToHost.Push({report.paramIdx, report.value}))
            mReportsUnqueued.fetch_add(1, std::memory_order_relaxed);
    }
    // The table is emptied even when the host gave no output list, so old reports do not turn up
    // in a later block.
    mNumReports = 0;
}

void IPluginVST3ProcessorBase::CollectReportsToHost()
{
    mAwaitingHandBack.Collect(mReportedToHost, static_cast<int64_t>(orl::platform::MainThreadNowMs()));
}

bool IPluginVST3ProcessorBase::TakeReportHandedBack(int paramIdx, double value)
{
    const IParam* param = mPlug.GetParam(paramIdx);
    if (!param) return false;
    // The queue is drained first, so that a report the audio thread has just pushed is already
    // known when the host's value is compared with those awaited.
    CollectReportsToHost();
    return mAwaitingHandBack.Take(paramIdx, value, param->GetNormalized(),
                                  static_cast<int64_t>(orl::platform::MainThreadNowMs()));
}

void IPluginVST3ProcessorBase::ForgetReportsToHost(int paramIdx)
{
    // Reports still queued left before this change too.
    CollectReportsToHost();
    // This must follow the draining: a report still in the queue would otherwise be collected
    // later and start the wait anew.
    mAwaitingHandBack.EndWait(paramIdx);
}

uint32_t IPluginVST3ProcessorBase::ReportsNotAwaited() const
{
    // Two ways for a report to go unawaited are added up: no room in the queue to the main thread,
    // and being forgotten by the waiting list. Both are running totals, not per-block counts.
    return mReportsUnqueued.load(std::memory_order_relaxed) + mAwaitingHandBack.Forgotten();
}

void IPluginVST3ProcessorBase::PrepareProcessContext(ProcessData& data, const ProcessSetup& setup)
{
    // When the host passes no context, the one from an earlier block stays in force, and the
    // transport is filled from it again.
    if (data.processContext) mProcessContext = *data.processContext;
    const ProcessContext& ctx = mProcessContext;
    ITransportInfo& t = GetTransport();
    t.mTempo = ctx.tempo;
    t.mSamplePos = (ctx.state & ProcessContext::kProjectTimeMusicValid) ? static_cast<double>(ctx.projectTimeSamples)
                                                                        : -1.0;
    t.mPPQPos = ctx.projectTimeMusic;
    t.mLastBar = ctx.barPositionMusic;
    t.mCycleStart = ctx.cycleStartMusic;
    t.mCycleEnd = ctx.cycleEndMusic;
    t.mNumerator = ctx.timeSigNumerator;
    t.mDenominator = ctx.timeSigDenominator;
    t.mTransportIsRunning = (ctx.state & ProcessContext::kPlaying) != 0;
    t.mTransportLoopEnabled = (ctx.state & ProcessContext::kCycleActive) != 0;
    SetRenderingOffline(setup.processMode == kOffline);
}

void IPluginVST3ProcessorBase::ProcessParameterChanges(ProcessData& data, IPluginQueue<IMidiMsg>& toEditor)
{
    IParameterChanges* changes = data.inputParameterChanges;
    if (!changes) return;
    const int32 lastOffset = std::max(data.numSamples - 1, 0);
    const int32 nQueues = changes->getParameterCount();
    for (int32 i = 0; i < nQueues; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (!queue) continue;
        const int32 nPoints = queue->getPointCount();
        if (nPoints <= 0) continue;
        int32 offset = 0;
        ParamValue value = 0.0;
        // Only the last point of each queue is read. The parameter takes the value it ends the
        // block with, before any audio is processed, and earlier points of a ramp are skipped.
        if (queue->getPoint(nPoints - 1, offset, value) != kResultTrue) continue;
        offset = std::clamp(offset, 0, lastOffset);
        const ParamID id = queue->getParameterId();

        if (id == kBypassParam) {
            SetBypassed(value > 0.5);
        } else if (id < kBypassParam && static_cast<int>(id) < mPlug.NParams()) {
            // The identifier of a plug-in parameter is its index. The comparison with kBypassParam
            // comes first, so the cast to int cannot turn a large identifier into a negative
            // index.
            const int idx = static_cast<int>(id);
            if (IParam* param = mPlug.GetParam(idx)) {
                param->SetNormalized(value);
                mPlug.OnParamChange(idx, kHost, offset);
            }
        } else if (id >= kMIDICCParamStartIdx && id <= 0x7FFFFFFFu) {
            // Each channel owns 130 consecutive identifiers. For 65805 the remainder after 65538
            // is 267, which is controller 7 on channel 2, counted from 0.
            const ParamID n = id - kMIDICCParamStartIdx;
            const int ctrl = static_cast<int>(n % kCountCtrlNumber);
            const int channel = static_cast<int>(n / kCountCtrlNumber);
            // Identifiers past the sixteenth channel belong to no MIDI channel. NaN has to be
            // stopped here because std::clamp lets it through, and casting it to int for the pitch
            // bend is undefined.
            if (channel > 15 || std::isnan(value)) continue;
            IMidiMsg msg;
            msg.mOffset = offset;
            if (ctrl < 128) {
                msg.mStatus = static_cast<uint8_t>(0xB0 + channel);
                msg.mData1 = static_cast<uint8_t>(ctrl);
                msg.mData2 = Byte(To7Bit(value));
            } else if (ctrl == kChannelPressureCtrl) {
                msg.mStatus = static_cast<uint8_t>(0xD0 + channel);
                msg.mData1 = Byte(To7Bit(value));
            } else {
                // -8192..8191 from the host's 0..1, centred at 8192 as MIDI sends it.
                const double v = std::clamp(value, 0.0, 1.0);
                int bend = static_cast<int>((2.0 * v - 1.0) * 8192.0);
                // The upper end needs the cap: 1.0 gives 8192 + 8192 = 16384, one more than 14
                // bits hold. The centre 0.5 gives 8192, sent as low byte 0 and high byte 64.
                bend = std::min(std::max(bend, -8192) + 8192, 16383);
                msg.mStatus = static_cast<uint8_t>(0xE0 + channel);
                msg.mData1 = static_cast<uint8_t>(bend & 127);
                msg.mData2 = static_cast<uint8_t>(bend >> 7);
            }
            toEditor.Push(msg);
            ProcessMidiMsg(msg);
        }
    }
}

void IPluginVST3ProcessorBase::ProcessMidiIn(ProcessData& data, IPluginQueue<IMidiMsg>& fromEditor,
                                             IPluginQueue<IMidiMsg>& toEditor)
{
    if (IEventList* events = data.inputEvents) {
        const int32 nEvents = events->getEventCount();
        for (int32 i = 0; i < nEvents; ++i) {
            Event e{};
            if (events->getEvent(i, e) != kResultOk) continue;
            IMidiMsg msg;
            msg.mOffset = e.sampleOffset;
            switch (e.type) {
            case Event::kNoteOnEvent: {
                if (e.noteOn.channel < 0 || e.noteOn.channel > 15 || e.noteOn.pitch < 0 || e.noteOn.pitch > 127)
                    continue;
                // A note-on stays a note-on: a velocity that truncates to 0 plays at 1.
                msg.mStatus = static_cast<uint8_t>(0x90 + e.noteOn.channel);
                msg.mData1 = static_cast<uint8_t>(e.noteOn.pitch);
                // MIDI reads a note-on with velocity 0 as a note-off. A velocity of 0.005
                // truncates to 0 and would end the note instead of starting it.
                msg.mData2 = Byte(std::max(To7Bit(e.noteOn.velocity), 1));
                break;
            }
            case Event::kNoteOffEvent:
                if (e.noteOff.channel < 0 || e.noteOff.channel > 15 || e.noteOff.pitch < 0 || e.noteOff.pitch > 127)
                    continue;
                msg.mStatus = static_cast<uint8_t>(0x80 + e.noteOff.channel);
                msg.mData1 = static_cast<uint8_t>(e.noteOff.pitch);
                msg.mData2 = 0;
                break;
            case Event::kPolyPressureEvent:
                if (e.polyPressure.channel < 0 || e.polyPressure.channel > 15 || e.polyPressure.pitch < 0 ||
                    e.polyPressure.pitch > 127)
                    continue;
                msg.mStatus = static_cast<uint8_t>(0xA0 + e.polyPressure.channel);
                msg.mData1 = static_cast<uint8_t>(e.polyPressure.pitch);
                msg.mData2 = Byte(To7Bit(e.polyPressure.pressure));
                break;
            case Event::kDataEvent:
                if (e.data.bytes && e.data.size > 0 && e.data.size <= 0x7FFFFFFF)
                    ProcessSysEx(ISysEx(e.sampleOffset, e.data.bytes, static_cast<int32_t>(e.data.size)));
                // The SysEx has already been handed over, so the shared code after the switch,
                // which sends a short message, is skipped.
                continue;
            default:
                continue;
            }
            ProcessMidiMsg(msg);
            toEditor.Push(msg);
        }
    }
    // Messages from the editor follow all host events of the block. They are not pushed to
    // toEditor, since they came from there.
    IMidiMsg msg;
    while (fromEditor.Pop(msg)) ProcessMidiMsg(msg);
}

void IPluginVST3ProcessorBase::AttachBuffers(ERoute direction, int idx, int n, AudioBusBuffers& buffers, int nFrames,
                                             bool sample64)
{
    // The 32-bit and 64-bit pointers share one union in the VST3 buffer struct, so the sample size
    // of the setup decides which member may be read.
    void** channels = sample64 ? reinterpret_cast<void**>(buffers.channelBuffers64)
                               : reinterpret_cast<void**>(buffers.channelBuffers32);
    // The host may offer more or fewer channels than the bus has. With n = 2 and one host channel,
    // only the first is attached, and the second is disconnected after the loop.
    const int count = channels ? std::clamp(buffers.numChannels, 0, n) : 0;
    for (int c = 0; c < count; ++c) {
        // A channel the host leaves without a buffer works on its scratch buffer.
        const bool present = channels[c] != nullptr;
        SetChannelConnections(direction, idx + c, 1, present);
        if (!present) continue;
        if (sample64)
            IPluginProcessor::AttachBuffers(direction, idx + c, 1, reinterpret_cast<double**>(&channels[c]), nFrames);
        else
            IPluginProcessor::AttachBuffers(direction, idx + c, 1, reinterpret_cast<float**>(&channels[c]), nFrames);
    }
    if (n > count) SetChannelConnections(direction, idx + count, n - count, false);
}

void IPluginVST3ProcessorBase::ProcessAudio(ProcessData& data, const ProcessSetup& setup, BusList& audioInputs,
                                            BusList& audioOutputs)
{
    if (setup.symbolicSampleSize != kSample32 && setup.symbolicSampleSize != kSample64) return;
    const bool sample64 = setup.symbolicSampleSize == kSample64;
    // Never past the scratch buffers, whatever the host passes.
    const int nFrames = std::clamp(data.numSamples, 0, GetBlockSize());

    if (data.numInputs > 0 && data.inputs && !audioInputs.empty()) {
        // Everything is disconnected first, so a channel that gets no buffer below, such as one of
        // an inactive sidechain, does not keep its connection from the previous block.
        SetChannelConnections(kInput, 0, MaxNChannels(kInput), false);
        AttachBuffers(kInput, 0, ArrangementOf(audioInputs[0].get()), data.inputs[0], nFrames, sample64);
        if (audioInputs.size() > 1 && data.numInputs > 1) {
            if (audioInputs[1]->isActive()) {
                // The sidechain starts at the main bus's maximum width, not its current one. With
                // a maximum of 2 it stays at channel 2 even while the main input runs in mono.
                AttachBuffers(kInput, mMaxNInChans, ArrangementOf(audioInputs[1].get()), data.inputs[1], nFrames,
                              sample64);
                mSidechainActive = true;
            } else if (mSidechainActive) {
                // Runs once, on the first block after the sidechain goes inactive; clearing the
                // flag spares later blocks the work.
                ZeroScratchBuffers();
                mSidechainActive = false;
            }
        }
    }

    int c = 0;
    for (std::size_t b = 0; b < audioOutputs.size(); ++b) {
        const int n = ArrangementOf(audioOutputs[b].get());
        // The index is checked against the host's own bus count as well, because data.outputs[b]
        // is read only when this is true.
        const bool active = audioOutputs[b]->isActive() && data.outputs && static_cast<int32>(b) < data.numOutputs;
        SetChannelConnections(kOutput, c, n, active);
        // Cuts off all channels behind this bus; the next pass reconnects its own. With two stereo
        // buses, the first pass connects 0 and 1 and cuts from 2 on, and the second connects 2 and
        // 3.
        SetChannelConnections(kOutput, c + n, MaxNChannels(kOutput) - (c + n), false);
        if (active) AttachBuffers(kOutput, c, n, data.outputs[b], nFrames, sample64);
        c += n;
    }

    // Hosts may call with zero samples just to deliver parameter changes. Those have been applied
    // by now, and there is no audio to produce.
    if (nFrames <= 0) return;
    if (!GetBypassed()) {
        // The type of the first argument, double or float, selects the sample format.
        if (sample64)
            ProcessBuffers(0.0, nFrames);
        else
            ProcessBuffers(0.f, nFrames);
    } else {
        if (sample64)
            PassThroughBuffers(0.0, nFrames);
        else
            PassThroughBuffers(0.f, nFrames);
    }
}

void IPluginVST3ProcessorBase::ProcessMidiOut(ProcessData& data, IPluginQueue<SysExData>& sysExFromEditor)
{
    IEventList* out = DoesMIDIOut() ? data.outputEvents : nullptr;
    const int32 nFrames = std::max(data.numSamples, 0);
    const int32 lastOffset = std::max(nFrames - 1, 0);
    IMidiQueue& queue = *mMidiOutputQueue;

    // The messages of this block leave now; without an output list nobody
    // takes them and they are dropped, so the queue never fills up with them.
    while (nFrames > 0 && !queue.Empty() && queue.Peek().mOffset < nFrames) {
        // Taken as a copy, because the message is removed from the queue before its fields are
        // used.
        const IMidiMsg msg = queue.Peek();
        queue.Remove();
        if (!out) continue;
        Event e{};
        e.busIndex = 0;
        e.sampleOffset = std::clamp(msg.mOffset, 0, lastOffset);
        const int16 channel = static_cast<int16>(msg.Channel());
        switch (msg.StatusMsg()) {
        case IMidiMsg::kNoteOff:
            e.type = Event::kNoteOffEvent;
            e.noteOff.channel = channel;
            e.noteOff.pitch = msg.mData1;
            e.noteOff.velocity = static_cast<float>(msg.mData2) * (1.f / 127.f);
            e.noteOff.noteId = 0;
            break;
        case IMidiMsg::kNoteOn:
            e.type = Event::kNoteOnEvent;
            e.noteOn.channel = channel;
            e.noteOn.pitch = msg.mData1;
            e.noteOn.velocity = static_cast<float>(msg.mData2) * (1.f / 127.f);
            e.noteOn.noteId = 0;
            break;
        case IMidiMsg::kPolyAftertouch:
            e.type = Event::kLegacyMIDICCOutEvent;
            // The pressed note goes into the first value and its pressure into the second, the
            // order of the two MIDI data bytes.
            e.midiCCOut = {static_cast<uint8>(kCtrlPolyPressure), static_cast<int8>(channel),
                           static_cast<int8>(msg.mData1), static_cast<int8>(msg.mData2)};
            break;
        case IMidiMsg::kControlChange:
            e.type = Event::kLegacyMIDICCOutEvent;
            e.midiCCOut = {msg.mData1, static_cast<int8>(channel), static_cast<int8>(msg.mData2), 0};
            break;
        case IMidiMsg::kProgramChange:
            e.type = Event::kLegacyMIDICCOutEvent;
            e.midiCCOut = {static_cast<uint8>(kCtrlProgramChange), static_cast<int8>(channel),
                           static_cast<int8>(msg.mData1), 0};
            break;
        case IMidiMsg::kChannelAftertouch:
            e.type = Event::kLegacyMIDICCOutEvent;
            e.midiCCOut = {static_cast<uint8>(kAfterTouch), static_cast<int8>(channel), static_cast<int8>(msg.mData1),
                           static_cast<int8>(msg.mData2)};
            break;
        case IMidiMsg::kPitchWheel:
            // The 14-bit value as MIDI carries it (centre 8192): low 7 bits, then high 7 bits.
            e.type = Event::kLegacyMIDICCOutEvent;
            e.midiCCOut = {static_cast<uint8>(kPitchBend), static_cast<int8>(channel),
                           static_cast<int8>(msg.mData1 & 0x7F), static_cast<int8>(msg.mData2 & 0x7F)};
            break;
        default:
            // Other status bytes have no event here; this goes on to the next message, skipping
            // addEvent.
            continue;
        }
        out->addEvent(e);
    }
    // What remains belongs to later blocks. Its offsets have to count from the start of the next
    // one: a message at 700 is due at 188 after a block of 512.
    queue.Flush(nFrames);

    // Without an output list the editor's SysEx messages are not popped and stay in their queue.
    if (!out) return;
    // Each event points at its own record, which stays untouched until the
    // next process call.
    int used = 0;
    // The limit is tested before Pop, so once the records are used up the next message waits for a
    // later block instead of being lost. A rejected message does not advance the count, and its
    // record is filled again.
    while (used < kSysExOutRecords && sysExFromEditor.Pop(mSysExOut[static_cast<std::size_t>(used)])) {
        SysExData& record = mSysExOut[static_cast<std::size_t>(used)];
        if (record.mSize <= 0 || !SysExData::Fits(record.mSize)) continue;
        Event e{};
        e.busIndex = 0;
        e.sampleOffset = std::clamp(record.mOffset, 0, lastOffset);
        e.type = Event::kDataEvent;
        e.data.type = DataEvent::kMidiSysEx;
        e.data.size = static_cast<uint32>(record.mSize);
        e.data.bytes = record.mData;
        out->addEvent(e);
        ++used;
    }
}

} // namespace plugin
