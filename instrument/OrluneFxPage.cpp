// The effects build's side of the editor and its main-thread pump: the page
// loader, the state push after every page load, the fixed editor size, the
// application messages and the 20 ms pump. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "editor/UIPreferences.h"
#include "framework/Logger.h"
#include "instrument/OrluneFx.h"
#include "instrument/PageMessages.h"
#include "standalone/IPluginAPPHost.h"

namespace {

constexpr const char* kBuildVariant = "fx";
constexpr float kMeterDecay = 0.93f;
// One record of message 207: the int32 index and the float64 plain value.
constexpr int kParamRecordBytes = 12;

// Logged with the page's own view of its size and its first error.
constexpr const char* kViewportProbe =
    "JSON.stringify({iw: window.innerWidth,ih: window.innerHeight,dpr: window.devicePixelRatio,docW: "
    "document.documentElement.scrollWidth,docH: document.documentElement.scrollHeight,bodyW: document.body ? "
    "document.body.scrollWidth : -1,bodyH: document.body ? document.body.scrollHeight : -1,rootKids: "
    "(function(r){return r ? r.childNodes.length : -1})(document.getElementById('root')),err: "
    "window.__orlFirstError || null,ua: navigator.userAgent})";

// The peak held now, replaced by 0.93 times itself; a peak the audio thread
// raises meanwhile is decayed from its new value.
float TakeDecayedPeak(std::atomic<float>& peak)
{
    float held = peak.load(std::memory_order_relaxed);
    while (!peak.compare_exchange_weak(held, held * kMeterDecay, std::memory_order_relaxed)) {
    }
    return held;
}

double MeterDb(float value)
{
    if (!(value > 0.0f)) return -60.0;
    return std::max(20.0 * std::log10(static_cast<double>(value)), -60.0);
}

// The program's own file, for the page that is installed beside it.
std::filesystem::path ExecutablePath()
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

} // namespace

// ---- page ----

void OrluneFx::LoadIndexHtmlForCurrentBuild()
{
    orl::Logger& log = orl::Logger::instance();
    // The page travels in "web" beside the program.
    const std::filesystem::path executable = ExecutablePath();
    if (!executable.empty()) {
        const std::filesystem::path page = executable.parent_path() / "web" / "index.html";
        std::error_code ec;
        const bool exists = std::filesystem::is_regular_file(page, ec);
        log.log("LoadIndexHtml[fx]: index=%s exists=%d", page.c_str(), exists ? 1 : 0);
        if (exists) {
            LoadFile(page.c_str(), nullptr);
            return;
        }
    }
    log.log("LoadIndexHtml[fx]: fallback LoadIndexHtml(bundleID=%s)", GetBundleID());
    LoadFile("index.html", GetBundleID());
}

void OrluneFx::OnWebContentLoaded()
{
    orl::Logger::instance().log("OnWebContentLoaded");
    SendInitialStateToUI();
}

void OrluneFx::SendInitialStateToUI()
{
    orl::Logger& log = orl::Logger::instance();

    // 1. The parameter list, then every normalized value.
    plugin::IPluginAPP::OnWebContentLoaded();

    // 2. Which build the page talks to: the page then shows the rack, the gains and the meters.
    SendArbitraryMsgFromDelegate(orl::kMsgBuildVariant, static_cast<int>(std::strlen(kBuildVariant)), kBuildVariant);

    // 3. Every parameter's plain value.
    std::vector<uint8_t> records(static_cast<size_t>(kNumParams) * kParamRecordBytes);
    for (int i = 0; i < kNumParams; ++i) {
        const int32_t index = i;
        const double value = paramValue(i);
        uint8_t* record = records.data() + static_cast<size_t>(i) * kParamRecordBytes;
        std::memcpy(record, &index, sizeof(index));
        std::memcpy(record + sizeof(index), &value, sizeof(value));
    }
    SendArbitraryMsgFromDelegate(orl::kMsgParamValues, static_cast<int>(records.size()), records.data());

    // 4. The page's own UI state.
    if (!mUIState.empty()) {
        SendArbitraryMsgFromDelegate(orl::kMsgUIStateRestore, static_cast<int>(mUIState.size()), mUIState.data());
        log.log("BankStateRestore sent: %zu bytes", mUIState.size());
    } else {
        log.log("BankStateRestore skipped (empty)");
    }

    // 5. The UI preferences (no patch library and no browser state in this build).
    if (!mUIPrefs.empty()) {
        SendArbitraryMsgFromDelegate(orl::kMsgUIPrefs, static_cast<int>(mUIPrefs.size()), mUIPrefs.data());
        log.log("UIPrefs sent: %zu bytes", mUIPrefs.size());
    } else {
        log.log("UIPrefs: no preferences file yet");
    }

    // 6, 7. The MIDI ports and the MIDI learn state.
    SendMidiPortListToWeb("", "");
    mLearn.sendStateToWeb();

    // 8. The page describes its viewport for the log; nothing waits for it.
    EvaluateJavaScript(kViewportProbe, [](const char* result) {
        orl::Logger::instance().log("Viewport: %s", result ? result : "(null)");
    });
}

bool OrluneFx::OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData)
{
    return mAppMessages.OnMessage(msgTag, ctrlTag, dataSize, pData);
}

void OrluneFx::OnMessageFromWebView(const char* json)
{
    // Keys reach the program as message 212, never as the framework's key message.
    if (orl::IsFrameworkKeyMessage(json)) return;
    plugin::IPluginAPP::OnMessageFromWebView(json);
}

void OrluneFx::SaveUIPrefsToDisk(const std::string& text)
{
    orl::SaveUIPrefsToDisk(text, mUIPrefs);
}

void OrluneFx::SyncKnobModeFromUIPrefs()
{
    mBindings.setKnobMode(static_cast<uint32_t>(orl::KnobModeFromUIPrefs(mUIPrefs)));
}

// ---- the fixed editor size ----

void* OrluneFx::OpenWindow(void* parent)
{
    void* view = plugin::IPluginAPP::OpenWindow(parent);
    mEditorOpen = true;
    if (parent != nullptr) {
        plugin::IAppWindow* window = GetAppHost() ? GetAppHost()->MainWindow() : nullptr;
        if (window != nullptr) {
            const int titleBar = window->OuterRect().height - window->ClientRect().height;
            if (titleBar > 0) {
                mTitleBarHeight = titleBar;
                UpdateEditorSizeConstraintsForExpandedState();
            }
        }
    }
    return view;
}

void OrluneFx::CloseWindow()
{
    mEditorOpen = false;
    plugin::IPluginAPP::CloseWindow();
}

bool OrluneFx::ConstrainEditorResize(int& width, int& height) const
{
    const bool unchanged = width == kEditorWidth && height == kEditorHeight;
    width = kEditorWidth;
    height = kEditorHeight;
    return unchanged;
}

void OrluneFx::UpdateEditorSizeConstraintsForExpandedState()
{
    SetSizeConstraints(kEditorWidth, kEditorWidth, kEditorHeight + mTitleBarHeight, kEditorHeight + mTitleBarHeight);
}

void OrluneFx::OnParentWindowResize(int width, int height)
{
    // Passed on; nothing is recorded.
    plugin::IPluginAPP::OnParentWindowResize(width, height);
}

// ---- main-thread pump ----

void OrluneFx::OnIdle()
{
    // Resets log here, like the instrument's.
    orl::ResetNote note;
    while (mEngine.resetNotes().Pop(note)) {
        orl::Logger::instance().log("OnReset: sampleRate=%.1f", note.sampleRate);
        orl::Logger::instance().log("OnReset: done (OS=%dx, poly=%d)", note.oversampling, note.voices);
    }
    if (const uint32_t dropped = mEngine.takeResetNotesDropped(); dropped > 0)
        orl::Logger::instance().log("OnReset: %u more resets not logged", dropped);

    if (mParamsReset.exchange(false, std::memory_order_acq_rel)) mLink.showAllParamsWithoutEcho(kNumParams);

    RestoreDirectMidiPortsIfPending();
    mLink.pollInputs(mEditorOpen);
    mLink.applyUnitParams(mEngine.bendRangeRing());

    mLearn.showAutomation(mCcAutomation.automationRing());
    mLearn.takeCaptures(mCcAutomation.learnCaptureRing());
    // Patch-navigation steps from learned control changes are not taken: this
    // build has no patch library to step through.

    mLink.runTransfers();
    SendHostRoadFrames();

    SendMeters();
}

void OrluneFx::SendHostRoadFrames()
{
    // Frames the hardware link could not send on its own output port go to the
    // program's MIDI output, which this build does not have: they end here.
    plugin::SysExData frame;
    while (GetSysExFromEditorRing().Pop(frame))
        SendSysexMsgFromUI(plugin::ISysEx(frame.mOffset, frame.mData, frame.mSize));
}

void OrluneFx::SendMeters()
{
    SendControlValueFromDelegate(orl::kMeterPeakLeft, MeterDb(TakeDecayedPeak(mEngine.peakLeft())));
    SendControlValueFromDelegate(orl::kMeterPeakRight, MeterDb(TakeDecayedPeak(mEngine.peakRight())));
    SendControlValueFromDelegate(orl::kMeterPitchBend, (mEngine.pitchBend() + 1.0) * 0.5);
    SendControlValueFromDelegate(orl::kMeterModWheel, mEngine.modWheel());
    SendControlValueFromDelegate(orl::kMeterMidiVolume, mEngine.cc7Level());
    SendControlValueFromDelegate(orl::kMeterTempo, GetTempo() / 1000.0);
}

// ---- application messages ----

namespace orl {

void OrluneFxAppMessages::SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data)
{
    mPlug.SendArbitraryMsgFromDelegate(msgTag, dataSize, data);
}

int OrluneFxAppMessages::GetEditorWidth() const
{
    return mPlug.GetEditorWidth();
}

int OrluneFxAppMessages::GetEditorHeight() const
{
    return mPlug.GetEditorHeight();
}

void OrluneFxAppMessages::ConstrainEditorSize(int& width, int& height) const
{
    mPlug.ConstrainEditorResize(width, height);
}

void OrluneFxAppMessages::EditorResizeFromUI(int width, int height)
{
    mPlug.EditorResizeFromUI(width, height, true);
}

void OrluneFxAppMessages::SetUIState(const std::string& text)
{
    mPlug.setUIState(text);
}

void OrluneFxAppMessages::UpdateEditorSizeConstraintsForExpandedState()
{
    mPlug.UpdateEditorSizeConstraintsForExpandedState();
}

void OrluneFxAppMessages::SaveUIPrefsToDisk(const std::string& text)
{
    mPlug.SaveUIPrefsToDisk(text);
}

void OrluneFxAppMessages::ClearUIPrefs()
{
    mPlug.ClearUIPrefs();
}

void OrluneFxAppMessages::SyncKnobModeFromUIPrefs()
{
    mPlug.SyncKnobModeFromUIPrefs();
}

void OrluneFxAppMessages::HandlePresetAction(const std::string& /*text*/)
{
    // The effects page shows no patch library; a preset action has nothing to act on.
    Logger::instance().log("PresetAction: no patch library in the effects build");
}

void OrluneFxAppMessages::HandleMidiPortSelect(const std::string& text)
{
    mPlug.HandleMidiPortSelect(text);
}

void OrluneFxAppMessages::SendMidiPortListToWeb(const std::string& failedDirection, const std::string& failedName)
{
    mPlug.SendMidiPortListToWeb(failedDirection, failedName);
}

void OrluneFxAppMessages::HandleMidiLearnMessage(const void* data, int size)
{
    mPlug.HandleMidiLearnMessage(data, size);
}

void OrluneFxAppMessages::SendInitialStateToUI()
{
    mPlug.SendInitialStateToUI();
}

} // namespace orl
