#pragma once
// The processor half of the VST3 plug-in object. Once per host block, on the
// audio thread, Process turns the host's data into the framework's records:
// the transport, the host's parameter changes (the MIDI-controller parameters
// become MIDI messages), the host's MIDI and SysEx events, the audio buffers
// (32- or 64-bit) and ProcessBlock, then the MIDI and SysEx output events.
// Nothing here allocates, locks or calls the system while processing.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/IMidiQueue.h"
#include "framework/IPluginAPIBase.h"
#include "framework/IPluginProcessor.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "vst3/ReportsAwaitingHandBack.h"
#include "vst3/SingleComponentEffect.h"

namespace plugin {

// Speaker arrangement for a bus of nChans channels (empty for counts without one).
Steinberg::Vst::SpeakerArrangement GetAPIBusTypeForChannelIOConfig(int nChans);

class IPluginVST3ProcessorBase : public IPluginProcessor {
public:
    static constexpr int kMidiOutGrowth = 512;
    // Output SysEx records in flight: one per record the editor ring can hold.
    static constexpr int kSysExOutRecords = IPluginAPIBase::kSysExRingSize;

    IPluginVST3ProcessorBase(const Config& config, IPluginAPIBase& plug);
    ~IPluginVST3ProcessorBase() override;

    // --- main thread, processing stopped ---
    // Creates the audio and event buses of the channel I/O configurations.
    void Initialize(SingleComponentEffect& effect);
    Steinberg::tresult SetBusArrangements(SingleComponentEffect& effect, Steinberg::Vst::SpeakerArrangement* inputs,
                                          Steinberg::int32 numIns, Steinberg::Vst::SpeakerArrangement* outputs,
                                          Steinberg::int32 numOuts);
    // Rate, block size and the MIDI output queue's room; kResultFalse for a
    // sample size other than 32 or 64 bits. The caller then resets the plug-in.
    Steinberg::tresult SetupProcessing(SingleComponentEffect& effect, Steinberg::Vst::ProcessSetup& setup);

    // --- audio thread ---
    void Process(Steinberg::Vst::ProcessData& data, const Steinberg::Vst::ProcessSetup& setup,
                 Steinberg::Vst::BusList& audioInputs, Steinberg::Vst::BusList& audioOutputs,
                 IPluginQueue<IMidiMsg>& fromEditor, IPluginQueue<IMidiMsg>& toEditor,
                 IPluginQueue<SysExData>& sysExFromEditor);
    // Queues the message for the host's event output at its sample offset.
    // The queue never grows on the audio thread: when it is full the message
    // is dropped, counted, and false returned.
    bool SendMidiMsg(const IMidiMsg& msg) override;
    // The block's last value of each parameter reported leaves in the host's
    // output parameter changes at the end of the block. Past
    // kMaxReportsPerBlock parameters in one block, further ones are dropped
    // and counted (the timer logs the count).
    static constexpr int kMaxReportsPerBlock = 64;
    void InformHostOfParamChangeFromProcessor(int paramIdx, double normalizedValue, int sampleOffset) override;

    // Main thread: true when value is one that this processor reported to the
    // host for the parameter and that is still awaited back
    // (ReportsAwaitingHandBack): the host handing back what it was told, no
    // change of its own. That report and those before it are no longer awaited.
    bool TakeReportHandedBack(int paramIdx, double value);
    // Main thread: the parameter changed otherwise (the plug-in or the host
    // set it); what was reported of it before will not come back.
    void ForgetReportsToHost(int paramIdx);
    // Main thread: takes the reports queued since the last call, so that each
    // is awaited from about when it left.
    void CollectReportsToHost();
    // Main thread: reports the host may hand back that are not awaited, the
    // queue to the main thread full or too many awaited for one parameter.
    uint32_t ReportsNotAwaited() const;
    uint32_t ReportsDropped() const { return mReportsDropped.load(std::memory_order_relaxed); }

    int MidiOutputCapacity() const { return mMidiOutputQueue ? mMidiOutputQueue->Capacity() : 0; }
    int MidiOutputPending() const { return mMidiOutputQueue ? mMidiOutputQueue->Pending() : 0; }
    // Messages dropped at a full output queue since construction.
    uint32_t MidiOutputDropped() const { return mMidiOutputDropped.load(std::memory_order_relaxed); }
    const Steinberg::Vst::ProcessContext& GetProcessContext() const { return mProcessContext; }

protected:
    void PrepareProcessContext(Steinberg::Vst::ProcessData& data, const Steinberg::Vst::ProcessSetup& setup);
    void ProcessParameterChanges(Steinberg::Vst::ProcessData& data, IPluginQueue<IMidiMsg>& toEditor);
    void ProcessMidiIn(Steinberg::Vst::ProcessData& data, IPluginQueue<IMidiMsg>& fromEditor,
                       IPluginQueue<IMidiMsg>& toEditor);
    void ProcessAudio(Steinberg::Vst::ProcessData& data, const Steinberg::Vst::ProcessSetup& setup,
                      Steinberg::Vst::BusList& audioInputs, Steinberg::Vst::BusList& audioOutputs);
    void ProcessMidiOut(Steinberg::Vst::ProcessData& data, IPluginQueue<SysExData>& sysExFromEditor);
    void ProcessParamOut(Steinberg::Vst::ProcessData& data);
    void AttachBuffers(ERoute direction, int idx, int n, Steinberg::Vst::AudioBusBuffers& buffers, int nFrames,
                       bool sample64);
    void CreateAudioBuses(SingleComponentEffect& effect, int inputConfigIdx, int outputConfigIdx);

    IPluginAPIBase& mPlug;
    int mMaxNInChans = 0;
    Steinberg::Vst::ProcessContext mProcessContext{};
    std::unique_ptr<IMidiQueue> mMidiOutputQueue;
    std::atomic<uint32_t> mMidiOutputDropped{0};
    std::array<SysExData, kSysExOutRecords> mSysExOut; // bytes the host reads after process returns
    bool mSidechainActive = false;

    // Parameters the processor changed itself in the block being processed
    // (audio thread), each with its latest value and offset.
    struct ParamReport {
        int paramIdx;
        double value;
        int32_t offset;
    };
    std::array<ParamReport, kMaxReportsPerBlock> mReports{};
    int mNumReports = 0;
    std::atomic<uint32_t> mReportsDropped{0};
    // Each report that left, on its way to the main thread, which awaits it
    // back. Taken at each timer tick and before each value set on the
    // controller: this holds 64 blocks that each report kMaxReportsPerBlock
    // parameters. A full queue refuses the report and counts it.
    static constexpr int kReportQueueSize = 64 * kMaxReportsPerBlock;
    IPluginQueue<ParamIdxValue> mReportedToHost{kReportQueueSize};
    std::atomic<uint32_t> mReportsUnqueued{0};
    ReportsAwaitingHandBack mAwaitingHandBack; // main thread
};

} // namespace plugin
