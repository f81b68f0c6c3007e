#pragma once
// The effects build of the instrument, the one plug-in of Orlune-FX. It has
// the instrument's parameters, engine, MIDI input, hardware link and MIDI
// learn, on the standalone base instead of the VST3 binding, and differs in
// what it does with them: live stereo input runs through the MIDI volume, the
// effects rack, the output gains, the mute ramp and the DC blocker; no voice
// is rendered; the page is told it is the "fx" build and shows only the rack,
// the gains and the meters, in a fixed 900 x 200 editor.
// About 43 MB: always on the heap, made by plugin::MakePlug.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "framework/StatusNotices.h"
#include "instrument/AppMessages.h"
#include "instrument/CcAutomation.h"
#include "instrument/CcBindings.h"
#include "instrument/HardwareLink.h"
#include "instrument/InstrumentEngine.h"
#include "instrument/MidiLearnController.h"
#include "params/ParamIds.h"
#include "instrument/PluginParams.h"
#include "standalone/IPluginAPP.h"
#include "standalone/StandaloneMidiPrefs.h"

class OrluneFx;

namespace orl {

// The application messages of the page as the effects build answers them (main thread).
class OrluneFxAppMessages final : public AppMessageHost {
public:
    explicit OrluneFxAppMessages(OrluneFx& plug) : mPlug(plug), mDispatcher(*this) {}

    bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* data)
    {
        return mDispatcher.OnMessage(msgTag, ctrlTag, dataSize, data);
    }

    void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data) override;
    int GetEditorWidth() const override;
    int GetEditorHeight() const override;
    void ConstrainEditorSize(int& width, int& height) const override;
    void EditorResizeFromUI(int width, int height) override;
    void BeginActualEditorSizeTracking() override {} // the editor size is fixed and not kept
    void SetUIState(const std::string& text) override;
    void SetExpandedTones(bool /*expanded*/) override {} // no tone view in this build
    void UpdateEditorSizeConstraintsForExpandedState() override;
    void SaveUIPrefsToDisk(const std::string& text) override;
    void ClearUIPrefs() override;
    void SyncKnobModeFromUIPrefs() override;
    void HandlePresetAction(const std::string& text) override;
    void HandleMidiPortSelect(const std::string& text) override;
    void SendMidiPortListToWeb(const std::string& failedDirection, const std::string& failedName) override;
    void HandleMidiLearnMessage(const void* data, int size) override;
    void SendInitialStateToUI() override;
    int HostId() const override { return 0; } // no host program
    void* KeyForwardingView() const override { return nullptr; } // keys stay in our own window

private:
    OrluneFx& mPlug;
    AppMessageDispatcher mDispatcher;
};

} // namespace orl

class OrluneFx final : public plugin::IPluginAPP {
public:
    static constexpr int kNumParams = orl::params::kNumParams;
    static constexpr int kEditorWidth = 900;
    static constexpr int kEditorHeight = 200;
    // The page's messages are those of the instrument without the library snapshot.
    static constexpr int kMaxJSStringLength = plugin::WebViewEditorDelegate::kLargePageMessageScriptLength;

    // Main thread.
    explicit OrluneFx(const plugin::InstanceInfo& info);
    ~OrluneFx() override;

    // The configuration handed to the base.
    static plugin::Config MakeConfig();

    // --- parameters ---
    using plugin::IPluginAPP::OnParamChange;
    // Any thread: applied at once on the audio thread, else handed over.
    void OnParamChange(int paramIdx) override;
    // Main thread: the value to the page and the MKS-80 echo.
    void OnParamChangeUI(int paramIdx, plugin::EParamSource source) override;
    // Any thread but the audio thread: every parameter, then one full page refresh.
    void OnParamReset(plugin::EParamSource source) override;
    double paramValue(int paramIdx) const { return mParams.value(paramIdx); }

    // --- processing ---
    // Audio thread: the input pair through the output stage and the rack.
    void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
    // Processing stopped (the host's main thread, no stream running).
    void OnReset() override;
    // Main thread: the effects the audio thread chooses are made resident by
    // the residency worker while active.
    void OnActivate(bool active) override;
    // Audio thread: to the engine and to MIDI learn; the echo sends nothing here.
    void ProcessMidiMsg(const plugin::IMidiMsg& msg) override;
    // Audio thread: the unit's SysEx, queued for the hardware link.
    void ProcessSysEx(const plugin::ISysEx& msg) override;

    // --- main-thread pump ---
    // Main thread, every 20 ms: reset notes, the hardware link, MIDI learn, meters.
    void OnIdle() override;

    // --- editor (main thread) ---
    void LoadIndexHtmlForCurrentBuild();
    bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData) override;
    void OnMessageFromWebView(const char* json) override;
    void OnWebContentLoaded() override;
    // The push after every page load, in the instrument's order, as the "fx" build.
    void SendInitialStateToUI();
    void* OpenWindow(void* parent) override;
    void CloseWindow() override;
    // Every proposed size becomes 900 x 200; true only when it already was.
    bool ConstrainEditorResize(int& width, int& height) const override;
    // The limits for the fixed size, the measured title bar included.
    void UpdateEditorSizeConstraintsForExpandedState();
    void SaveUIPrefsToDisk(const std::string& text);
    void ClearUIPrefs() { mUIPrefs.clear(); }
    void SyncKnobModeFromUIPrefs();
    void setUIState(const std::string& text) { mUIState = text; }
    const std::string& uiPrefs() const { return mUIPrefs; }

    // --- hardware link and MIDI learn (main thread) ---
    // Reads "standalone-midi.json" into the remembered ports and arms the restore.
    void LoadStandaloneMidiPortPrefs();
    void SaveStandaloneMidiPortPrefs() const;
    // The page's port choice (message 209); its name is remembered and saved.
    void HandleMidiPortSelect(const std::string& text);
    // The pump's one-time restore; the names that opened are remembered.
    void RestoreDirectMidiPortsIfPending();
    const orl::standalone::StandaloneMidiPorts& rememberedPorts() const { return mRememberedPorts; }
    // The page asked for the ports: the last lists at once, fresh ones when listed.
    void SendMidiPortListToWeb(const std::string& failedDirection, const std::string& failedName)
    {
        mLink.sendPortListToWeb(failedDirection, failedName);
        mLink.requestPortList();
    }
    void HandleMidiLearnMessage(const void* data, int size) { mLearn.handleMessage(data, size); }
    // The page's preset action (message 202): the MKS-80 actions through the
    // link's own ports; an action that needs a closed port or the patch
    // library is answered with an error.
    void HandlePresetAction(const std::string& text);

    // --- the window's status line (main thread) ---
    // A notice under key until the same key comes with an empty text. The
    // host's notice of a stopped stream also names the MKS-80 ports that are
    // away: one server stop takes both, and the line shows one notice at a time.
    void SetStatusNotice(const std::string& key, const std::string& text, plugin::NoticeKind kind) override;
    void ShowStatusNoticeOnce(const std::string& key, const std::string& text, plugin::NoticeKind kind) override
    {
        mNotices.set(key, text, kind, plugin::NoticeLife::Once);
    }
    const plugin::StatusNotices& statusNotices() const { return mNotices; }
    // The notice of chosen MKS-80 ports that are not there while the audio
    // runs; a refused MKS-80 action that they caused is shown under it, and
    // goes with it when they return.
    static constexpr const char* kLinkNoticeKey = "mks80";
    // Names the chosen MKS-80 ports that are not there now ("The MKS-80's
    // MIDI output ... is not there now; ..."), empty when none is away.
    std::string AbsentLinkPortsText();
    // The pump's turn, and after every change of port: the status line's
    // notices follow the ports.
    void ShowAbsentLinkPorts();
    // The pump's turn: a bulk dump whose port went away (its JACK server
    // stopped, its device unplugged) ends now and says why, rather than after
    // the unit's time-out blaming the unit.
    void EndDumpCutOffFromTheUnit();

    // --- the rack kept between runs ("rack.json" beside "settings.ini"; main thread) ---
    static constexpr const char* kRackFileName = "rack.json";
    // A damaged rack file is kept as "rack.json.damaged", or, when an earlier
    // one holds that name, "rack.json.damaged-2" and on up to this number.
    static constexpr int kMaxKeptDamagedRacks = 99;
    // The key of the window's notice about a damaged rack file.
    static constexpr const char* kRackNoticeKey = "rack";
    // Every slot's type, eight knobs and bypass.
    static constexpr int kRackParamCount = orl::params::kFxSlotCount * (orl::params::kFxKnobCount + 2);
    // Ticks of the 20 ms pump the rack keeps still before it is written.
    static constexpr int kRackSaveAfterTicks = 25;
    // Sets the rack's parameters from the file; a damaged file sets none, is
    // kept aside, and the log and the window say so.
    void LoadRack();
    // Writes the rack now; false when the file cannot be written (logged, and
    // told to the host, whose window says it once per run).
    bool SaveRack();
    // The pump's turn: writes the rack once it changed and then kept still.
    void SaveRackWhenSettled();
    void SaveRackIfChanged();

    // --- read access for the pump and tests ---
    orl::InstrumentEngine& engine() { return mEngine; }
    orl::dsp::EffectsRack& rack() { return mEngine.rack(); }
    orl::HardwareLink& hardwareLink() { return mLink; }
    bool editorWindowOpen() const { return mEditorOpen; }
    int titleBarHeight() const { return mTitleBarHeight; }

    // --- developer dumps (main thread, from the constructor) ---
    // When "ORL_DUMP_SCHEMA_PATH", "ORL_DUMP_CURVES_PATH" or
    // "ORL_DUMP_FX_LAYOUT_PATH" names a file, writes each asked-for document
    // (a file that cannot be opened is skipped) and ends the process with status 0.
    void RunDumpModesIfAsked() const;
    void WriteSchemaDump(const char* path) const;
    void WriteCurvesDump(const char* path) const;
    static void WriteLayoutDump(const char* path);

private:
    // Main thread: the frames the hardware link queued for the program's own
    // MIDI output, handed to SendSysexMsgFromUI.
    void SendHostRoadFrames();
    std::array<double, kRackParamCount> RackValues() const;
    // False with the reason when doc is not a whole rack of values the parameters hold.
    bool ReadRack(const nlohmann::json& doc, std::array<double, kRackParamCount>& values, std::string& error) const;
    // Renames the damaged file to "rack.json.damaged" (or the next free
    // "-<n>"), with a log line and a notice for the next page that loads.
    void KeepDamagedRackAside(const std::filesystem::path& path, const std::string& cause);

    bool mEditorOpen = false;
    // Measured when the editor opens in a window; added to the editor's height limits.
    int mTitleBarHeight = 0;
    orl::PluginParams mParams{*this};
    orl::CcBindings mBindings;
    orl::InstrumentEngine mEngine{mParams, mBindings};
    // The page's UI state and preferences (main thread).
    std::string mUIState;
    std::string mUIPrefs;
    // The hardware link's ports as "standalone-midi.json" keeps them (main thread).
    orl::standalone::StandaloneMidiPorts mRememberedPorts;
    // The rack as last written or read, as last seen by the pump, and for how many ticks it kept still.
    std::array<double, kRackParamCount> mSavedRack{};
    std::array<double, kRackParamCount> mLastSeenRack{};
    int mRackTicksUnchanged = 0;
    orl::HardwareLink mLink{*this, mParams, GetSysExFromEditorRing()};
    std::atomic<bool> mParamsReset{false};
    orl::CcAutomation mCcAutomation{mBindings};
    orl::MidiLearnController mLearn{*this, mParams, mBindings, mLink};
    orl::OrluneFxAppMessages mAppMessages{*this};
    plugin::StatusNotices mNotices{*this, orl::kMsgStatusNotice};
    // The host's notice of a stopped stream as it gave it, and the absent
    // MKS-80 ports as last shown (main thread).
    std::string mAudioNotice;
    std::string mAbsentLinkPorts;
    // The JACK server losses the process had learnt of before the bulk dump
    // now received began: one more means the server stopped under it.
    unsigned mServerLossesBeforeDump = 0;
};
