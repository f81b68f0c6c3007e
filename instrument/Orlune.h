#pragma once
// The instrument: one object per plug-in instance holding the whole sound
// engine (two tone engines, the shared noise source, the effects rack) by
// value, the rings between its threads, and the state of MIDI learn, the
// patch library, the editor and the hardware link. About 43 MB: always on the
// heap, made by plugin::MakePlug.
//
// Threads. ProcessBlock, ProcessMidiMsg and ProcessSysEx run on the audio
// thread without locks. Parameter changes made on any other thread while the
// audio thread may run (the page, patch loading, state calls, MIDI learn) are
// handed over in the order made and applied before the next block; so are the
// notes-off and effect resets that patch loading asks for.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Oscillator.h"
#include "engine/VoiceManager.h"
#include "engine/effects/EffectsRack.h"
#include "framework/IMidiQueue.h"
#include "framework/IPluginQueue.h"
#include "hardware/MidiPortIo.h"
#include "instrument/HalfBandDecimator.h"
#include "instrument/MidiLearn.h"
#include "instrument/NavPatchEntry.h"
// VST3 interfaces are released, never deleted through their bases.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include "vst3/IPluginVST3.h"
#pragma GCC diagnostic pop

namespace orl {

// A learn capture: the parameter (or navigation action 10000/10001) being
// learnt and the control change that arrived.
struct MidiLearnCapture {
    int32_t target = 0;
    int32_t cc = 0;
};

// An MKS-80 handshake event as the hardware link queues it.
struct Mks80HandshakeEvent {
    uint8_t opcode = 0;
    uint8_t unit = 0;
    uint8_t format = 0;
    uint8_t checksum = 0;
    uint8_t data[248] = {};
};
static_assert(sizeof(Mks80HandshakeEvent) == 252, "252-byte handshake events");

// A change handed from another thread to the audio thread.
struct HandOver {
    enum Kind : int32_t { kParam = 0, kAllNotesOff = 1 };
    int32_t kind = kParam;
    int32_t paramIdx = 0;
};

} // namespace orl

class Orlune final : public plugin::IPluginVST3 {
public:
    static constexpr int kNumParams = 378;
    static constexpr int kNumSoundParams = 189;
    static constexpr int kArpEventCapacity = 256;
    static constexpr int kArpLedgerCapacity = 64;
    static constexpr int kNoteQueueGrowth = 512;
    static constexpr int kHardwareParamRingSize = 256;
    static constexpr int kBendRangeRingSize = 256;
    static constexpr int kHandshakeRingSize = 64;
    static constexpr int kReplyRingSize = 64;
    static constexpr int kHostSysExRingSize = 64;
    static constexpr int kLearnCaptureRingSize = 64;
    static constexpr int kCcAutomationRingSize = 256;
    static constexpr int kNavigationRingSize = 32;
    // Room for two full resets of every parameter between two blocks.
    static constexpr int kHandOverRingSize = 1024;
    // Resets between two idle ticks whose log lines wait for the main thread.
    static constexpr int kResetNoteRingSize = 8;
    static constexpr int kMaxJSStringLength = 262144;
    static constexpr int kDefaultEditorWidth = 1180;
    static constexpr int kDefaultEditorHeight = 760;
    static constexpr int kMinEditorWidth = 910;
    static constexpr int kMinEditorHeight = 650;
    static constexpr int kMinEditorHeightExpanded = 1000;
    static constexpr int kMaxEditorSize = 100000;
    static constexpr double kFallbackSampleRate = 48000.0;
    static_assert(kArpEventCapacity == 256 && kArpLedgerCapacity == 64, "arpeggiator buffers");
    static_assert(kHostSysExRingSize == 64 && kCcAutomationRingSize == 256 && kNavigationRingSize == 32,
                  "ring capacities");

    // Main thread.
    explicit Orlune(const plugin::InstanceInfo& info);
    ~Orlune() override;

    // The configuration handed to the bases.
    static plugin::Config MakeConfig();

    // --- parameters ---
    using plugin::IPluginVST3::OnParamChange;
    // Any thread: applied at once on the audio thread, else handed over.
    void OnParamChange(int paramIdx) override;
    // Main thread: message 207 to the page and the MKS-80 echo.
    void OnParamChangeUI(int paramIdx, plugin::EParamSource source) override;
    // Every parameter through OnParamChange, then one full page refresh.
    void OnParamReset(plugin::EParamSource source) override;

    // Audio thread (or processing stopped): the routing of one change.
    void applyParamChangeNow(int paramIdx);
    void applyParamToVoiceManager(int paramIdx);
    void applyAllParamsToVoiceManager();
    void applyEffectParamChange(int paramIdx);
    void applyPatchParamToVM(int paramIdx, int id, orl::dsp::VoiceManager& vm);
    void applyToneParamToVM(int paramIdx, int id, orl::dsp::VoiceManager& vm);
    // The parameter's normalized value recomputed from its real value.
    double normalizedParamValue(int paramIdx) const;
    // Any thread: the parameter's real value, 0 for an index without one.
    double paramValue(int paramIdx) const
    {
        const plugin::IParam* param = GetParam(paramIdx);
        return param ? param->Value() : 0.0;
    }
    // Any thread: the parameter's normalized value, 0 for an index without one.
    double paramNormalized(int paramIdx) const
    {
        const plugin::IParam* param = GetParam(paramIdx);
        return param ? param->GetNormalized() : 0.0;
    }

    // Any thread but the audio thread (main thread, state calls): queued for
    // the audio thread before the parameter changes that follow. On the audio
    // thread they act at once.
    void requestAllNotesOff();
    void requestEffectsResetActive();

    // --- processing (audio thread) ---
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
    // While processing is stopped: main thread (setupProcessing) or the host's
    // audio thread (setProcessing(false)), so it allocates nothing and takes no
    // lock; its log lines go to the main thread through mResetNotes.
    void OnReset() override;
    void applyOversamplingToVoices();
    void flushArpLedger();
    // Any thread. Starts a fade-out, silence, fade-in of `seconds`; returns its
    // length in samples. A running ramp at least as long is left alone.
    int requestSwapMute(double seconds);
    // Audio thread: the ramp's gain for this output sample, one step along it.
    double muteGain() noexcept;
    static int oversamplingFactorFromParam(double value);
    static int polyphonyVoiceCountFromParam(double value);

    // --- MIDI (audio thread) ---
    void ProcessMidiMsg(const plugin::IMidiMsg& msg) override;
    void ProcessSysEx(const plugin::ISysEx& msg) override;
    void dispatchNoteMsg(const plugin::IMidiMsg& msg);
    void applyModWheelAndAftertouch();
    bool HasMidiLearnAssignmentForCc(int cc) const;

    // --- MIDI learn (control-change runtime table) ---
    void RebuildMidiCcRuntimeMap(bool resetAll);
    // Audio thread: learn captures, navigation steps and takeover of bound parameters.
    void HandleMidiCcLearnAndAutomation(int cc, int value);
    // Main thread, from the constructor: adds the default MIDI map's bindings.
    void LoadDefaultMidiMapFromDisk();

    // --- hardware link (main thread) ---
    void SendMks80Sysex(const uint8_t* data, int size);

    // --- main-thread pump ---
    // Main thread, every 20 ms: drains the rings, polls the direct input,
    // drives the transfers, meters and editor-size persistence.
    void OnIdle() override;

    // --- editor: page, preferences, size (main thread) ---
    void LoadIndexHtmlForCurrentBuild();
    // After every completed page load: the initial state push.
    void OnWebContentLoaded() override;
    // The push itself, in its fixed order (also at the page's request).
    void SendInitialStateToUI();
    void LoadUIPrefsFromDisk();
    void SaveUIPrefsToDisk(const std::string& text);
    void SyncKnobModeFromUIPrefs();
    void* OpenWindow(void* parent) override;
    void CloseWindow() override;
    bool ConstrainEditorResize(int& width, int& height) const override;
    void UpdateEditorSizeConstraintsForExpandedState();
    void OnParentWindowResize(int width, int height) override;
    void ApplyParentWindowResize(int width, int height);
    bool GetActualEditorSize(int& width, int& height) const;
    void MarkEditorSizeChanged(int width, int height);
    void BeginActualEditorSizeTracking();
    void TrackActualEditorSizeForPersistence();
    void PersistGlobalEditorSize(bool force);
    void PersistGlobalEditorSizeIfDue();
    void LoadGlobalEditorSize();
    void SyncMacVST3EditorBounds();

    // --- read access for the pump, the editor side and tests ---
    orl::dsp::VoiceManager& upperEngine() { return mUpper; }
    orl::dsp::VoiceManager& lowerEngine() { return mLower; }
    orl::dsp::EffectsRack& rack() { return mRack; }
    const orl::dsp::Oscillator& noiseSource() const { return mNoise; }
    double masterGain() const { return mMasterGain; }
    double patchGain() const { return mPatchGain; }
    double balance() const { return mBalance; }
    int stereoMode() const { return mStereoMode; }
    int keyMode() const { return mKeyMode; }
    int splitPoint() const { return mSplitPoint; }
    int requestedOversampling() const { return mRequestedOversampling; }
    int currentOversampling() const { return mCurrentOversampling; }
    double modWheel() const { return mModWheel.load(std::memory_order_relaxed); }
    double channelPressure() const { return mChannelPressure.load(std::memory_order_relaxed); }
    double pitchBend() const { return mPitchBend.load(std::memory_order_relaxed); }
    double cc7Level() const { return mCc7Level.load(std::memory_order_relaxed); }
    double cc7Gain() const { return mCc7Gain; }
    double midiVolumeTarget() const { return mMidiVolumeSmoother.target; }
    double outputGainTarget() const { return mOutputGainSmoother.target; }
    double smoothingCoefficient() const { return mOutputGainSmoother.coeff; }
    double dcBlockerCoefficient() const { return mDc.r; }
    int muteTotal() const { return mMuteTotal.load(std::memory_order_relaxed); }
    int muteRemaining() const { return mMuteRemaining.load(std::memory_order_relaxed); }
    float peakLeft() const { return mPeakLeft.load(std::memory_order_relaxed); }
    float peakRight() const { return mPeakRight.load(std::memory_order_relaxed); }
    int ccRuntime(int p) const { return p >= 0 && p < kNumSoundParams ? mCcRuntime[static_cast<size_t>(p)] : -1; }
    int navigationCc(int action) const { return action == 0 || action == 1 ? mNavCc[static_cast<size_t>(action)] : -1; }
    int knobMode() const { return static_cast<int>(mKnobMode); }
    bool paramsResetPending() const { return mParamsReset.load(std::memory_order_relaxed); }
    bool takeParamsReset() { return mParamsReset.exchange(false); }
    const std::string& uiPrefs() const { return mUIPrefs; }
    bool editorWindowOpen() const { return mEditorOpen; }
    void setExpandedTones(bool expanded) { mEditor.expandedTones = expanded; }
    bool sizePending() const { return mEditor.sizePending; }
    int savedEditorWidth() const { return mEditor.savedWidth; }
    int savedEditorHeight() const { return mEditor.savedHeight; }
    bool hardwareEchoSuppressed() const { return mSuppressHardwareEcho; }
    void setHardwareEchoSuppressed(bool on) { mSuppressHardwareEcho = on; }
    orl::MidiPortIo& midiPorts() { return mMidiPorts; }
    plugin::IPluginQueue<plugin::ParamIdxValue>& bendRangeRing() { return mBendRangeRing; }
    plugin::IPluginQueue<plugin::SysExData>& hostSysExRing() { return mHostSysExRing; }
    plugin::IPluginQueue<plugin::ParamIdxValue>& hardwareParamRing() { return mHardwareParamRing; }
    plugin::IPluginQueue<orl::Mks80HandshakeEvent>& handshakeRing() { return mHandshakeRing; }
    plugin::IPluginQueue<uint16_t>& replyRing() { return mReplyRing; }
    plugin::IPluginQueue<orl::MidiLearnCapture>& learnCaptureRing() { return mLearnCaptureRing; }
    plugin::IPluginQueue<plugin::ParamIdxValue>& ccAutomationRing() { return mCcAutomationRing; }
    plugin::IPluginQueue<int32_t>& navigationRing() { return mNavigationRing; }
    const plugin::IPluginQueue<orl::HandOver>& handOverRing() const { return mHandOver; }
    const plugin::IMidiQueue& noteQueue() const { return mNoteQueue; }
    int arpLedgerCount() const { return mArpLedgerCount; }
    // Milliseconds of the steady clock; tests may replace it.
    static int64_t (*sNowMs)();

private:
    struct Smoother {
        double current = 0.0;
        double target = 0.0;
        double coeff = 1.0;
        // One step towards the target, snapping when within a billionth.
        bool step() noexcept;
    };
    struct DcBlocker {
        double r = 0.0;
        double xl = 0.0, yl = 0.0, xr = 0.0, yr = 0.0;
    };
    struct EditorState {
        bool expandedTones = false;
        int pendingWidth = 0, pendingHeight = 0;
        bool sizePending = false;
        int savedWidth = 0, savedHeight = 0;
        int64_t persistDeadlineMs = 0;
        int64_t trackingEndMs = 0;
    };
    struct FrameSpan {
        int32_t offset = 0;
        int32_t length = 0;
    };
    // Marks the calling thread as the audio thread for the length of a call.
    class AudioThreadScope {
    public:
        explicit AudioThreadScope(Orlune& plug);
        ~AudioThreadScope();
        AudioThreadScope(const AudioThreadScope&) = delete;
        AudioThreadScope& operator=(const AudioThreadScope&) = delete;

    private:
        Orlune& mPlug;
        bool mEntered;
    };

    // What one block's sample loop needs besides the members.
    struct BlockContext {
        double* outL = nullptr;
        double* outR = nullptr;
        int nFrames = 0;
        int nEvents = 0;
        int arpKeyMode = 0;
        int arpSplit = 60;
        bool needsNoise = false;
        bool separate = false;
        float maxL = 0.0f;
        float maxR = 0.0f;
    };
    // The sample loop at oversampling factor F (1, 2 or 4).
    template <int F>
    void renderBlock(BlockContext& ctx);

    bool onAudioThread() const;
    void pushHandOver(const orl::HandOver& item);
    // Audio thread, or processing stopped: applies what other threads handed over.
    void drainHandOver();
    double effectiveSampleRate() const;
    void playArpEvent(const orl::dsp::ArpEvent& e, int keyMode, int splitPoint);
    void outputStage(double& left, double& right) noexcept;
    void resetCcTakeover(int p);

    // 1
    bool mEditorOpen = false;
    // 2-5: the engine
    orl::dsp::VoiceManager mUpper;
    orl::dsp::VoiceManager mLower;
    orl::dsp::Oscillator mNoise;
    orl::dsp::EffectsRack mRack;
    // 6-8: arpeggiator tracking
    orl::dsp::Arpeggiator* mTrackedArp = nullptr;
    uint32_t mTrackedArpGeneration = 0;
    std::array<orl::dsp::ArpEvent, kArpEventCapacity> mArpEvents{};
    std::array<uint8_t, kArpLedgerCapacity> mArpLedger{};
    int32_t mArpLedgerCount = 0;
    // 9
    plugin::IMidiQueue mNoteQueue{kNoteQueueGrowth};
    // 10-20: processing state
    double mMasterGain = 0.0;
    double mPatchGain = 1.0;
    std::atomic<double> mCc7Level{1.0};
    double mCc7Gain = 1.0;
    Smoother mOutputGainSmoother;
    Smoother mMidiVolumeSmoother;
    Smoother mBalanceSmoother;
    std::atomic<float> mPeakLeft{0.0f};
    std::atomic<float> mPeakRight{0.0f};
    double mBalance = 0.5;
    int32_t mStereoMode = 0;
    std::atomic<double> mModWheel{0.0};
    std::atomic<double> mChannelPressure{0.0};
    std::atomic<double> mPitchBend{0.0};
    int32_t mKeyMode = 0;
    int32_t mSplitPoint = 60;
    int32_t mRequestedOversampling = 1;
    int32_t mCurrentOversampling = 1;
    orl::HalfBandDecimator mDecimatorLeft;
    orl::HalfBandDecimator mDecimatorRight;
    DcBlocker mDc;
    // Written by requestSwapMute on any thread, read by the audio thread.
    std::atomic<int32_t> mMuteTotal{0};
    std::atomic<int32_t> mMuteRemaining{0};
    // 21-25: editor side
    mutable std::mutex mUIStateMutex;
    std::string mUIState;
    std::string mUIPrefs;
    std::unordered_map<std::string, std::filesystem::path> mLogicalPathCache;
    EditorState mEditor;
    // 26-33: hardware link
    plugin::IPluginQueue<plugin::ParamIdxValue> mHardwareParamRing{kHardwareParamRingSize};
    plugin::IPluginQueue<plugin::ParamIdxValue> mBendRangeRing{kBendRangeRingSize};
    plugin::IPluginQueue<orl::Mks80HandshakeEvent> mHandshakeRing{kHandshakeRingSize};
    plugin::IPluginQueue<uint16_t> mReplyRing{kReplyRingSize};
    std::vector<uint8_t> mDumpRxBuffer;
    int32_t mDumpRxDatCount = 0;
    bool mDumpReceiving = false;
    orl::MidiPortIo mMidiPorts;
    std::vector<uint8_t> mDirectInputBuffer;
    plugin::IPluginQueue<plugin::SysExData> mHostSysExRing{kHostSysExRingSize};
    // 34: flags
    bool mHostSysExFirstLogged = false;
    bool mSuppressHardwareEcho = false;
    int32_t mDirectSysExDropLogCount = 0;
    bool mDirectSysExFirstLogged = false;
    std::atomic<bool> mParamsReset{false};
    // 35-40: MIDI learn
    std::array<int32_t, kNumSoundParams> mCcRuntime{};
    std::array<int32_t, kNumSoundParams> mCcLastValue{};
    std::array<double, kNumSoundParams> mCcLastWritten{};
    std::array<double, kNumSoundParams> mCcScaleAnchor{};
    uint32_t mKnobMode = 2;
    int32_t mLearnTarget = -1;
    bool mLearnActive = false;
    plugin::IPluginQueue<orl::MidiLearnCapture> mLearnCaptureRing{kLearnCaptureRingSize};
    plugin::IPluginQueue<plugin::ParamIdxValue> mCcAutomationRing{kCcAutomationRingSize};
    std::array<int32_t, 2> mNavCc{-1, -1};
    std::array<int32_t, 2> mNavLastValue{-1, -1};
    plugin::IPluginQueue<int32_t> mNavigationRing{kNavigationRingSize};
    // 41: patch library
    std::vector<orl::preset::NavPatchEntry> mNavLibrary;
    std::string mCurrentPatchPath;
    std::vector<std::string> mNavScopePaths;
    nlohmann::json mRestorePoint;
    std::string mRestorePointPatchPath;
    nlohmann::json mBrowserState;
    // 42: direct ports to reopen after a state load
    std::string mRestoreInPortName;
    std::string mRestoreOutPortName;
    bool mPortRestorePending = false;
    // 43: pending received dump
    std::vector<uint8_t> mPendingDump;
    int32_t mPendingDumpDatCount = 0;
    bool mPendingDumpAwaiting = false;
    int64_t mPendingDumpRequestMs = 0;
    // 44: dump send state
    bool mDumpSendArmed = false;
    bool mDumpSending = false;
    std::vector<uint8_t> mDumpSendPayload;
    std::vector<FrameSpan> mDumpSendFrames;
    int32_t mDumpFramesSent = 0;
    int64_t mDumpLastActivityMs = 0;
    uint8_t mDumpUnit = 0;
    int32_t mDumpAcks = 0;

    // Parameter changes from other threads, in the order made. A full ring
    // never loses a change: the audio thread then re-applies every parameter.
    plugin::IPluginQueue<orl::HandOver> mHandOver{kHandOverRingSize};
    std::atomic<bool> mReapplyAllPending{false};
    std::atomic<bool> mNotesOffPending{false};
    std::atomic<std::thread::id> mAudioThread{};

    // What a reset logs, written by OnReset and logged by OnIdle.
    struct ResetNote {
        double sampleRate = 0.0;
        int32_t oversampling = 1;
        int32_t voices = 0;
    };
    plugin::IPluginQueue<ResetNote> mResetNotes{kResetNoteRingSize};
    std::atomic<uint32_t> mResetNotesDropped{0};

    // ===== MIDI learn, MIDI map files, host state, main-thread pump, direct ports =====
public:
    // --- MIDI learn (main thread unless noted) ---
    // The parameter that a binding on effect-knob parameter paramIndex drives
    // now (the knob shown at that position for the slot's type), or -1. Any thread.
    int ResolveEffectKnobTargetParam(int paramIndex) const;
    void SetMidiMapAssignment(int paramIndex, int cc);
    void SetMidiActionAssignment(int action, int cc);
    void ClearAllMidiLearnAssignments();
    // Message 219.
    void SendMidiLearnStateToWeb();
    // Message 218 from the page: the learn operations and the map file
    // operations. Ignores payloads that are not a JSON object with a known "op".
    void HandleMidiLearnMessage(const void* data, int size);
    void HandleMidiLearnRequest(const orl::learn::MidiLearnRequest& request);
    bool learnActive() const;
    int learnTarget() const;

    // --- MIDI map files (main thread) ---
    void HandleMidiMapSaveRequest();
    void HandleMidiMapLoadRequest();
    void HandleMidiMapSetDefaultRequest();
    bool WriteMidiMapFile(const std::filesystem::path& path, std::string& error);

    // --- host state chunk (the host's state thread) ---
    bool SerializeState(plugin::IByteChunk& chunk) const override;
    int UnserializeState(const plugin::IByteChunk& chunk, int startPos) override;
    bool SerializeChunkV1Params(plugin::IByteChunk& chunk) const;
    int UnserializeChunkV1Params(const plugin::IByteChunk& chunk, int startPos);
    std::string BuildChunkExtJson() const;
    void RestoreChunkExtParams(const std::string* text);
    std::string uiState() const;
    void setUIState(const std::string& text);
    bool portRestorePending() const { return mPortRestorePending; }
    const std::string& savedInputPortName() const { return mRestoreInPortName; }
    const std::string& savedOutputPortName() const { return mRestoreOutPortName; }

    // --- hardware link input (main thread) ---
    void DrainHostSysExInput();
    void HandleDirectSysEx(const plugin::ISysEx& msg);
    void SendQueuedMks80Replies();

    // --- direct MIDI ports (main thread) ---
    void SendMidiPortListToWeb(const std::string& failedDirection, const std::string& failedName);
    void HandleMidiPortSelect(const std::string& text);
    void PollDirectMidiInput();
    void RestoreDirectMidiPortsIfPending();

    // --- left for the hardware link and the patch library to complete ---
    // Each logs that it is not available yet and does nothing else.
    // A dump that the receive transfer completed during one pump tick.
    struct CompletedMks80Dump {
        bool completed = false;
        std::vector<uint8_t> bytes;
        int datCount = 0;
    };
    void HandleMks80ReceiveEvent(const orl::Mks80HandshakeEvent& event, CompletedMks80Dump& completed);
    void HandleMks80SendEvent(const orl::Mks80HandshakeEvent& event);
    void HandleMks80LiveDumpComplete(const std::vector<uint8_t>& dump, int datCount);
    void CheckMks80ReceiveTimeout();
    void CheckMks80SendTimeout();
    void HandlePatchNavigationSteps(int steps);

private:
    // Audio thread (or processing stopped): a control-change map parameter changed.
    void UpdateCcRuntimeEntry(int p, double mapValue);
    // Sets a parameter from the main thread with the MKS-80 echo held back.
    void SendParameterValueFromUIWithoutEcho(int paramIdx, double normalized);
    // Sends a page the compact text of a JSON value as an application message.
    void SendJsonMessageToWeb(int msgTag, const nlohmann::json& value);
    // The bound control change of every parameter, from the map parameters
    // themselves (the runtime table may wait for the next audio block).
    std::array<int, kNumSoundParams> CurrentCcAssignments() const;
    std::array<int, 2> CurrentActionCcs() const;
    void ApplyHardwareParamRecord(const plugin::ParamIdxValue& record);
    void SendMeters();
    // ===== end of MIDI learn, MIDI map files, host state, main-thread pump, direct ports =====
};

namespace plugin {
// Allocates and constructs one instrument under a process-wide lock; the
// caller owns it. Throws when allocation or construction fails.
IPluginVST3* MakePlug(const InstanceInfo& info);
} // namespace plugin
