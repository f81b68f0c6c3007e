// The effects build's side of the editor and its main-thread pump: the page
// loader, the state push after every page load, the fixed editor size, the
// application messages and the 20 ms pump. Main thread only.
#include <cstring>
#include <filesystem>
#include <system_error>

#include "editor/UIPreferences.h"
#include "framework/Logger.h"
#include "instrument/OrluneFx.h"
#include "instrument/PageAndPump.h"
#include "instrument/PageMessages.h"
#include "standalone/IPluginAPPHost.h"

namespace {

constexpr const char* kBuildVariant = "fx";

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
    // The program's folder is laid out as a bundle: Orlune-FX/x86_64-linux/Orlune-FX
    // and the page in Orlune-FX/Resources/web.
    const std::filesystem::path executable = ExecutablePath();
    if (!executable.empty()) {
        const std::filesystem::path page =
            executable.parent_path().parent_path() / "Resources" / "web" / "index.html";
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
    // 1. The parameter list, then every normalized value.
    plugin::IPluginAPP::OnWebContentLoaded();

    // 2. Which build the page talks to: the page then shows the rack, the gains and the meters.
    SendArbitraryMsgFromDelegate(orl::kMsgBuildVariant, static_cast<int>(std::strlen(kBuildVariant)), kBuildVariant);

    // 3. Every parameter's plain value.
    orl::SendAllParamValuesToPage(*this, mParams, kNumParams);

    // 4, 5. The page's own UI state and the UI preferences (no patch library
    // and no browser state in this build).
    orl::SendUIStateToPage(*this, mUIState);
    orl::SendUIPrefsToPage(*this, mUIPrefs);

    // 6, 7. The MIDI ports (as last listed: the page asks for a listing when it
    // shows them) and the MIDI learn state.
    mLink.sendPortListToWeb("", "");
    mLearn.sendStateToWeb();

    // 8. What the program has to say in the status line.
    mNotices.pageLoaded();

    // 9. The page describes its viewport for the log.
    orl::ProbePageViewport(*this);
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
    mNotices.pageClosed();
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

// ---- main-thread pump ----

void OrluneFx::OnIdle()
{
    // Resets log here: they ran while no stream did, or on the audio thread.
    orl::LogResetNotes(mEngine);

    if (mParamsReset.exchange(false, std::memory_order_acq_rel)) mLink.showAllParamsWithoutEcho(kNumParams);

    RestoreDirectMidiPortsIfPending();
    mLink.pollInputs(mEditorOpen);
    ShowAbsentLinkPorts();
    EndDumpCutOffFromTheUnit();
    mLink.applyUnitParams(mEngine.bendRangeRing());

    mLearn.showAutomation(mCcAutomation.automationRing());
    mLearn.takeCaptures(mCcAutomation.learnCaptureRing());
    // Patch-navigation steps from learned control changes are not taken: this
    // build has no patch library to step through.

    mLink.runTransfers();
    SendHostRoadFrames();
    SaveRackWhenSettled();

    orl::SendMetersToPage(*this, mEngine, GetTempo());
}

void OrluneFx::SendHostRoadFrames()
{
    // Frames the hardware link could not send on its own output port go to the
    // program's MIDI output, which this build does not have: they end here.
    plugin::SysExData frame;
    while (GetSysExFromEditorRing().Pop(frame))
        SendSysexMsgFromUI(plugin::ISysEx(frame.mOffset, frame.mData, frame.mSize));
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

void OrluneFxAppMessages::HandlePresetAction(const std::string& text)
{
    mPlug.HandlePresetAction(text);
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
