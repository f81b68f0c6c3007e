#pragma once
// The instrument: one object per plug-in instance. It is the plug-in that
// hosts see, and it owns one object per thread and concern, to which its
// hooks forward:
//   - the audio engine (InstrumentEngine): the sound and everything the audio
//     thread runs, with the hand-over of changes made on other threads;
//   - the control-change bindings both threads read, and the audio thread's
//     side of MIDI learn (CcAutomation);
//   - the hardware link (HardwareLink) and MIDI learn with its map files
//     (MidiLearnController), on the main thread;
//   - the patch library's preset protocol (PresetLibrary) and the page's
//     application messages (OrluneAppMessages), on the main thread;
//   - the editor's page, preferences and size, which stay here (main thread).
// About 43 MB: always on the heap, made by plugin::MakePlug.
#include <array>
#include <span>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "instrument/CcAutomation.h"
#include "instrument/CcBindings.h"
#include "instrument/HardwareLink.h"
#include "instrument/InstrumentEngine.h"
#include "instrument/MidiLearnController.h"
#include "instrument/OrluneAppMessages.h"
#include "instrument/OrlunePresetHost.h"
#include "params/ParamIds.h"
#include "instrument/PluginParams.h"
#include "library/PresetLibrary.h"
// VST3 interfaces are released, never deleted through their bases.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include "vst3/IPluginVST3.h"
#pragma GCC diagnostic pop

class Orlune final : public plugin::IPluginVST3 {
public:
    static constexpr int kNumParams = orl::params::kNumParams;
    static constexpr int kNumSoundParams = orl::params::kNumInstrumentParams;
    // The patch library's snapshot and replies are large page messages.
    static constexpr int kMaxJSStringLength = plugin::WebViewEditorDelegate::kLargePageMessageScriptLength;
    static constexpr int kDefaultEditorWidth = 1180;
    static constexpr int kDefaultEditorHeight = 760;
    static constexpr int kMinEditorWidth = 910;
    static constexpr int kMinEditorHeight = 650;
    static constexpr int kMinEditorHeightExpanded = 1000;
    static constexpr int kMaxEditorSize = 100000;

    // Main thread.
    explicit Orlune(const plugin::InstanceInfo& info);
    ~Orlune() override;

    // The configuration handed to the bases.
    static plugin::Config MakeConfig();

    // --- parameters ---
    using plugin::IPluginVST3::OnParamChange;
    // Any thread: applied at once on the audio thread, else handed over.
    void OnParamChange(int paramIdx) override;
    // Main thread: the value to the page and the MKS-80 echo.
    void OnParamChangeUI(int paramIdx, plugin::EParamSource source) override;
    // Main thread: the page shows what the parameter keeps, its value record
    // and its knob, and nothing reaches the MKS-80. For the values the
    // instrument sets itself (a patch, a tone, a Recall): the unit gets their
    // own frames, and a host may never hand them back.
    void showParamOnPage(int paramIdx);
    // Any thread but the audio thread: every parameter through OnParamChange,
    // then one full page refresh at the next pump tick.
    void OnParamReset(plugin::EParamSource source) override;
    // Any thread: the parameter's real value, 0 for an index without one.
    double paramValue(int paramIdx) const { return mParams.value(paramIdx); }
    // Any thread: the parameter's normalized value, 0 for an index without one.
    double paramNormalized(int paramIdx) const { return mParams.normalized(paramIdx); }
    // Any thread but the audio thread: queued for the audio thread before the
    // parameter changes that follow; on the audio thread it acts at once.
    void requestAllNotesOff() { mEngine.requestAllNotesOff(); }
    // Any thread: releases the notes of the tones in `tones` (a ToneMask).
    void requestNotesOff(int32_t tones) { mEngine.requestNotesOff(tones); }
    // Any thread: the rack resets its active effects at the next block.
    void requestEffectsResetActive() { mEngine.requestEffectsResetActive(); }
    // Any thread: a fade-out, silence, fade-in of `seconds`; its length in samples.
    int requestSwapMute(double seconds) { return mEngine.requestSwapMute(seconds); }
    void holdSwapMute() { mEngine.holdSwapMute(); }
    void releaseSwapMute() { mEngine.releaseSwapMute(); }
    // Audio thread: the mute ramp's gain for this output sample.
    double muteGain() noexcept { return mEngine.muteGain(); }
    static int oversamplingFactorFromParam(double value)
    {
        return orl::InstrumentEngine::oversamplingFactorFromParam(value);
    }
    static int polyphonyVoiceCountFromParam(double value)
    {
        return orl::InstrumentEngine::polyphonyVoiceCountFromParam(value);
    }

    // --- processing ---
    // Audio thread: marks the thread for the length of the host's call.
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    // Audio thread.
    void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
    // While processing is stopped: main thread (setupProcessing) or the host's
    // audio thread (setProcessing(false)), so at the rate already set it
    // allocates nothing and takes no lock; its log lines go to the main thread
    // through the engine's reset notes.
    void OnReset() override;
    // Main thread (the host's setActive): the effects the audio thread chooses
    // are made resident by the residency worker while active.
    void OnActivate(bool active) override;
    // Main thread: the host tells the track the instance sits on; the
    // hardware link's MIDI client is named after it from then on.
    Steinberg::tresult PLUGIN_API setChannelContextInfos(Steinberg::Vst::IAttributeList* list) override;

    // --- MIDI input ---
    // Audio thread: echoed, then to the engine and to MIDI learn.
    void ProcessMidiMsg(const plugin::IMidiMsg& msg) override;
    // Audio thread: the unit's SysEx from the host, queued for the hardware link.
    void ProcessSysEx(const plugin::ISysEx& msg) override;
    // Any thread.
    bool HasMidiLearnAssignmentForCc(int cc) const { return mBindings.hasAssignmentForCc(cc); }

    // --- main-thread pump ---
    // Main thread, every 20 ms: drains the rings, polls the direct input,
    // drives the transfers, meters and editor-size persistence.
    void OnIdle() override;

    // --- editor: page, preferences, size (main thread) ---
    // Main thread: an application message from the page, to OrluneAppMessages.
    bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData) override;
    // Main thread: a page message; the framework's key messages are dropped.
    void OnMessageFromWebView(const char* json) override;
    // Tests put their own desktop side (host resize, host id) in front of the
    // page's messages; null restores the instrument's own.
    void setAppMessages(orl::OrluneAppMessages* messages) { mAppMessagesRoute = messages ? messages : &mAppMessages; }
    void LoadIndexHtmlForCurrentBuild();
    // After every completed page load: the initial state push.
    void OnWebContentLoaded() override;
    // The push itself, in its fixed order (also at the page's request).
    void SendInitialStateToUI();
    void LoadUIPrefsFromDisk();
    void SaveUIPrefsToDisk(const std::string& text);
    // Empties the preferences held in memory; the file stays.
    void ClearUIPrefs();
    void SyncKnobModeFromUIPrefs();
    // Main thread: the host opens the editor in its window.
    void* OpenWindow(void* parent) override;
    // Main thread: the host closes the editor; a size still pending is saved.
    void CloseWindow() override;
    // Main thread: the host proposes a size; false when it was clamped.
    bool ConstrainEditorResize(int& width, int& height) const override;
    void UpdateEditorSizeConstraintsForExpandedState();
    // Main thread: the host's window changed size.
    void OnParentWindowResize(int width, int height) override;
    void ApplyParentWindowResize(int width, int height);
    bool GetActualEditorSize(int& width, int& height) const;
    void MarkEditorSizeChanged(int width, int height);
    void BeginActualEditorSizeTracking();
    void TrackActualEditorSizeForPersistence();
    void PersistGlobalEditorSize(bool force);
    void PersistGlobalEditorSizeIfDue();
    void LoadGlobalEditorSize();
    // Main thread, from the pump: shrinks the editor to the screen less the
    // host's bars when that limit changed and the editor is larger.
    void FitEditorToScreen();
    void SyncMacVST3EditorBounds();

    // --- MIDI learn and map files (main thread) ---
    // Any thread: the parameter that a binding on effect-knob parameter
    // paramIndex drives now, or -1.
    int ResolveEffectKnobTargetParam(int paramIndex) const
    {
        return orl::CcAutomation::effectKnobTarget(paramIndex, mParams);
    }
    void SetMidiMapAssignment(int paramIndex, int cc) { mLearn.setMapAssignment(paramIndex, cc); }
    void SetMidiActionAssignment(int action, int cc) { mLearn.setActionAssignment(action, cc); }
    void ClearAllMidiLearnAssignments() { mLearn.clearAllAssignments(); }
    void SendMidiLearnStateToWeb() { mLearn.sendStateToWeb(); }
    void HandleMidiLearnMessage(const void* data, int size) { mLearn.handleMessage(data, size); }
    void HandleMidiLearnRequest(const orl::learn::MidiLearnRequest& request) { mLearn.handleRequest(request); }
    void HandleMidiMapSaveRequest() { mLearn.handleMapSaveRequest(); }
    void HandleMidiMapLoadRequest() { mLearn.handleMapLoadRequest(); }
    void HandleMidiMapSetDefaultRequest() { mLearn.handleMapSetDefaultRequest(); }
    bool WriteMidiMapFile(const std::filesystem::path& path, std::string& error)
    {
        return mLearn.writeMapFile(path, error);
    }
    // Any thread.
    bool learnActive() const { return mBindings.learnActive(); }
    int learnTarget() const { return mBindings.learnTarget(); }

    // --- hardware link (main thread) ---
    void SendMks80Sysex(const uint8_t* data, int size) { mLink.sendSysex(data, size); }
    void DrainHostSysExInput() { mLink.drainHostSysExInput(); }
    void HandleDirectSysEx(const plugin::ISysEx& msg) { mLink.handleDirectSysEx(msg); }
    void SendQueuedMks80Replies() { mLink.sendQueuedReplies(); }
    // The page asked for the ports: the last lists at once, fresh ones when listed.
    void SendMidiPortListToWeb(const std::string& failedDirection, const std::string& failedName)
    {
        mLink.sendPortListToWeb(failedDirection, failedName);
        mLink.requestPortList();
    }
    void HandleMidiPortSelect(const std::string& text) { mLink.handlePortSelect(text); }
    void PollDirectMidiInput() { mLink.pollDirectInput(); }
    void RestoreDirectMidiPortsIfPending() { mLink.restorePortsIfPending(mEditorOpen); }

    // --- host state chunk (the host's state thread) ---
    // Main thread: the host's save. What the audio thread queued for the pump
    // and a save must hold (a Bend Range sent by MIDI) is taken first.
    Steinberg::tresult getProcessorState(Steinberg::IBStream* state) override;
    bool SerializeState(plugin::IByteChunk& chunk) const override;
    int UnserializeState(const plugin::IByteChunk& chunk, int startPos) override;
    StateExtent ReadStateExtent(const plugin::IByteChunk& chunk, int startPos) const override;
    int MaxStateBytes() const override;
    bool SerializeChunkV1Params(plugin::IByteChunk& chunk) const;
    int UnserializeChunkV1Params(const plugin::IByteChunk& chunk, int startPos);
    std::string BuildChunkExtJson() const;
    void RestoreChunkExtParams(const std::string* text);
    void LogExtensionResets(const char* why) const;
    std::string uiState() const;
    void setUIState(const std::string& text);

    // --- patch library (main thread) ---
    // A preset action from the page (message 202).
    void HandlePresetAction(const std::string& text) { mPresetLibrary.HandlePresetAction(text); }
    // The steps the pump summed up in one tick (-1 previous, +1 next).
    void HandlePatchNavigationSteps(int steps) { mPresetLibrary.HandlePatchNavigationSteps(steps); }
    // A newly loaded page: the last listing at once, a fresh one when it is made.
    void SendLibraryToNewPage() { mPresetLibrary.SendLibraryToNewPage(); }
    // Sets the patch and tone references in the UI state, read and written under one lock.
    void recordPatchReferences(const nlohmann::json& patchRef, const nlohmann::json& upperToneRef,
                               const nlohmann::json& lowerToneRef);
    orl::preset::PresetLibrary& presetLibrary() { return mPresetLibrary; }

    // --- read access for the pump, the editor side and tests ---
    orl::InstrumentEngine& engine() { return mEngine; }
    orl::dsp::VoiceManager& upperEngine() { return mEngine.upper(); }
    orl::dsp::VoiceManager& lowerEngine() { return mEngine.lower(); }
    orl::dsp::EffectsRack& rack() { return mEngine.rack(); }
    const orl::dsp::Oscillator& noiseSource() const { return mEngine.noiseSource(); }
    double masterGain() const { return mEngine.masterGain(); }
    double patchGain() const { return mEngine.patchGain(); }
    double balance() const { return mEngine.balance(); }
    int stereoMode() const { return mEngine.stereoMode(); }
    int keyMode() const { return mEngine.keyMode(); }
    int splitPoint() const { return mEngine.splitPoint(); }
    int requestedOversampling() const { return mEngine.requestedOversampling(); }
    int currentOversampling() const { return mEngine.currentOversampling(); }
    double modWheel() const { return mEngine.modWheel(); }
    double channelPressure() const { return mEngine.channelPressure(); }
    double pitchBend() const { return mEngine.pitchBend(); }
    double cc7Level() const { return mEngine.cc7Level(); }
    double cc7Gain() const { return mEngine.cc7Gain(); }
    double midiVolumeTarget() const { return mEngine.midiVolumeTarget(); }
    double outputGainTarget() const { return mEngine.outputGainTarget(); }
    double smoothingCoefficient() const { return mEngine.smoothingCoefficient(); }
    double dcBlockerCoefficient() const { return mEngine.dcBlockerCoefficient(); }
    int muteTotal() const { return mEngine.muteTotal(); }
    int muteRemaining() const { return mEngine.muteRemaining(); }
    float peakLeft() { return mEngine.peakLeft().load(std::memory_order_relaxed); }
    float peakRight() { return mEngine.peakRight().load(std::memory_order_relaxed); }
    int ccRuntime(int p) const { return mBindings.runtimeCc(p); }
    int navigationCc(int action) const { return mBindings.actionCc(action); }
    int knobMode() const { return static_cast<int>(mBindings.knobMode()); }
    bool paramsResetPending() const { return mParamsReset.load(std::memory_order_relaxed); }
    bool takeParamsReset() { return mParamsReset.exchange(false); }
    const std::string& uiPrefs() const { return mUIPrefs; }
    bool editorWindowOpen() const { return mEditorOpen; }
    void setExpandedTones(bool expanded) { mEditor.expandedTones.store(expanded); }
    bool sizePending() const { return mEditor.sizePending; }
    int savedEditorWidth() const { return mEditor.savedWidth; }
    int savedEditorHeight() const { return mEditor.savedHeight; }
    bool hardwareEchoSuppressed() const { return mLink.echoSuppressed(); }
    void setHardwareEchoSuppressed(bool on) { mLink.setEchoSuppressed(on); }
    bool portRestorePending() const { return mLink.portRestorePending(); }
    const std::string& savedInputPortName() const { return mLink.savedInputPortName(); }
    const std::string& savedOutputPortName() const { return mLink.savedOutputPortName(); }
    orl::MidiPortIo& midiPorts() { return mLink.midiPorts(); }
    plugin::IPluginQueue<plugin::ParamIdxValue>& bendRangeRing() { return mEngine.bendRangeRing(); }
    plugin::IPluginQueue<plugin::SysExData>& hostSysExRing() { return mLink.hostSysExRing(); }
    plugin::IPluginQueue<plugin::ParamIdxValue>& hardwareParamRing() { return mLink.hardwareParamRing(); }
    plugin::IPluginQueue<orl::Mks80HandshakeEvent>& handshakeRing() { return mLink.handshakeRing(); }
    plugin::IPluginQueue<uint16_t>& replyRing() { return mLink.replyRing(); }
    orl::HardwareLink& hardwareLink() { return mLink; }
    plugin::IPluginQueue<orl::MidiLearnCapture>& learnCaptureRing() { return mCcAutomation.learnCaptureRing(); }
    plugin::IPluginQueue<plugin::ParamIdxValue>& ccAutomationRing() { return mCcAutomation.automationRing(); }
    plugin::IPluginQueue<int32_t>& navigationRing() { return mCcAutomation.navigationRing(); }
    const plugin::IPluginQueue<orl::HandOver>& handOverRing() const { return mEngine.handOverRing(); }
    const plugin::IMidiQueue& noteQueue() const { return mEngine.noteQueue(); }
    int arpLedgerCount() const { return mEngine.arpLedgerCount(); }
    // Milliseconds of the steady clock; tests may replace it.
    static int64_t (*sNowMs)();

private:
    // The host's state thread: a complete parameter block of the state chunk, in block order.
    void ApplyParamBlock(std::span<const double> values);

    struct EditorState {
        // Written by the host's state thread and by the page (main thread).
        std::atomic<bool> expandedTones{false};
        int pendingWidth = 0, pendingHeight = 0;
        bool sizePending = false;
        int savedWidth = 0, savedHeight = 0;
        int64_t persistDeadlineMs = 0;
        int64_t trackingEndMs = 0;
        // The screen's limit the editor was last fitted to (main thread).
        int fittedMaxWidth = 0, fittedMaxHeight = 0;
    };

    // Main thread: the meters' values to the page.
    void SendMeters();

    // Whether the editor window is open (main thread).
    bool mEditorOpen = false;
    // The parameters as the engine and the owners read them.
    orl::PluginParams mParams{*this};
    // The audio engine and the control-change table it shares with MIDI learn.
    orl::CcBindings mBindings;
    orl::InstrumentEngine mEngine{mParams, mBindings};
    // The editor side (main thread; the UI state also on the host's state thread).
    mutable std::mutex mUIStateMutex;
    std::string mUIState;
    std::string mUIPrefs;
    EditorState mEditor;
    // The hardware link (main thread).
    orl::HardwareLink mLink{*this, mParams, GetSysExFromEditorRing()};
    // Raised by a parameter reset or state load, taken by the pump for one full page refresh.
    std::atomic<bool> mParamsReset{false};
    // MIDI learn: the audio thread's side, then the main thread's.
    orl::CcAutomation mCcAutomation{mBindings};
    orl::MidiLearnController mLearn{*this, mParams, mBindings, mLink};
    // The patch library's preset protocol (main thread); its dump operations go
    // to the hardware link.
    orl::OrlunePresetHost mPresetHost{*this};
    orl::preset::PresetLibrary mPresetLibrary{mPresetHost, mLink, orl::preset::ProductFactoryTable()};
    // The application messages from the page (main thread).
    orl::OrluneAppMessages mAppMessages{*this};
    orl::OrluneAppMessages* mAppMessagesRoute = &mAppMessages;
};

namespace plugin {
// Allocates and constructs one instrument under a process-wide lock; the
// caller owns it. Throws when allocation or construction fails.
IPluginVST3* MakePlug(const InstanceInfo& info);
} // namespace plugin
