// The instrument's side of the editor that construction needs: the page
// loader, the UI preferences and the editor size with its persistence in
// "window-state.json". Main thread only.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "framework/SettingsFolder.h"
#include "editor/UIPreferences.h"
#include "framework/Logger.h"
#include "instrument/EditorViewSize.h"
#include "instrument/Orlune.h"

namespace {

// Its address tells dladdr which shared object holds this code.
void ORLModuleAnchor() {}

} // namespace

// Looks for the page relative to the loaded shared object first. The lookup by bundle ID at the
// end serves both failures: dladdr giving no path, and a path with no page behind it.
void Orlune::LoadIndexHtmlForCurrentBuild()
{
    orl::Logger& log = orl::Logger::instance();
    Dl_info info{};
    // dladdr returns 0 on failure, and the name is checked as well because an empty path would
    // yield a meaningless relative page path.
    const bool found = dladdr(reinterpret_cast<void*>(&ORLModuleAnchor), &info) != 0 && info.dli_fname != nullptr &&
                       info.dli_fname[0] != '\0';
    if (found) {
        // Bundle/Contents/x86_64-linux/Orlune.so: Contents is two levels up.
        const std::filesystem::path executable(info.dli_fname);
        // For example, /p/Orlune.vst3/Contents/x86_64-linux/Orlune.so gives
        // /p/Orlune.vst3/Contents/Resources/web/index.html.
        const std::filesystem::path page =
            executable.parent_path().parent_path() / "Resources" / "web" / "index.html";
        std::error_code ec;
        // The error_code overload doesn't throw. A failed query comes back as type none, which
        // counts as absent just like not_found.
        const std::filesystem::file_status status = std::filesystem::status(page, ec);
        const bool exists =
            status.type() != std::filesystem::file_type::none && status.type() != std::filesystem::file_type::not_found;
        log.log("LoadIndexHtml[Release/linux]: bundleID=%s", GetBundleID());
        log.log("LoadIndexHtml[Release/linux]: dli_fname=%s", info.dli_fname);
        log.log("LoadIndexHtml[Release/linux]: index=%s exists=%d", page.c_str(), exists ? 1 : 0);
        if (exists) {
            log.log("LoadIndexHtml[Release/linux]: LoadFile (file URL) %s", page.c_str());
            LoadFile(page.c_str(), nullptr);
            return;
        }
    } else {
        log.log("LoadIndexHtml[Release/linux]: dladdr failed, falling back to bundle-id path");
    }
    log.log("LoadIndexHtml[Release/linux]: fallback LoadIndexHtml(bundleID=%s)", GetBundleID());
    LoadFile("index.html", GetBundleID());
}

// ---- application messages ----

bool Orlune::OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData)
{
    return mAppMessagesRoute->OnMessage(msgTag, ctrlTag, dataSize, pData);
}

void Orlune::OnMessageFromWebView(const char* json)
{
    mAppMessagesRoute->OnMessageFromWebView(json);
}

// ---- UI preferences ----

void Orlune::LoadUIPrefsFromDisk()
{
    orl::LoadUIPrefsFromDisk(mUIPrefs);
}

void Orlune::SaveUIPrefsToDisk(const std::string& text)
{
    orl::SaveUIPrefsToDisk(text, mUIPrefs);
}

void Orlune::ClearUIPrefs()
{
    mUIPrefs.clear();
}

// mBindings holds its own knob mode, so this has to run again after mUIPrefs changes, or the
// bindings keep the earlier mode.
void Orlune::SyncKnobModeFromUIPrefs()
{
    mBindings.setKnobMode(static_cast<uint32_t>(orl::KnobModeFromUIPrefs(mUIPrefs)));
}

// ---- editor window and size ----

void* Orlune::OpenWindow(void* parent)
{
    // The base class opens the view before mEditorOpen is set, so code that tests the flag still
    // treats the editor as closed during that call.
    void* view = plugin::IPluginVST3::OpenWindow(parent);
    mEditorOpen = true;
    orl::Logger::instance().log("OpenWindow[linux VST3]: editor=%dx%d, host=%d", GetEditorWidth(), GetEditorHeight(),
                                static_cast<int>(GetHost()));
    return view;
}

void Orlune::CloseWindow()
{
    mEditorOpen = false;
    // A last reading is taken only if a size waits to be saved or tracking still runs. It must
    // come before the base class closes the window, because the measurement goes through the
    // helper view.
    if (mEditor.sizePending || mEditor.trackingEndMs != 0) {
        int w = 0;
        int h = 0;
        if (GetActualEditorSize(w, h)) MarkEditorSizeChanged(w, h);
        // Forced, so a size marked less than 400 ms ago is written now instead of waiting for its
        // deadline.
        PersistGlobalEditorSize(true);
    }
    mEditor.trackingEndMs = 0;
    plugin::IPluginVST3::CloseWindow();
}

namespace {

// The editor's size limits: at most what the screen shows less the host's
// bars around the editor, so that the whole window fits the screen, and the
// least the page is laid out for, unless the screen is smaller (the page
// then scrolls what does not fit). Without a known screen, no upper limit.
struct SizeLimits {
    int minWidth = Orlune::kMinEditorWidth;
    int minHeight = Orlune::kMinEditorHeight;
    int maxWidth = Orlune::kMaxEditorSize;
    int maxHeight = Orlune::kMaxEditorSize;
    // Tells a real screen limit from the default maximum; FitEditorToScreen does nothing while it
    // is false.
    bool screenKnown = false;
};

SizeLimits EditorSizeLimits(int minHeight)
{
    SizeLimits limits;
    limits.minHeight = minHeight;
    int screenWidth = 0;
    int screenHeight = 0;
    if (!orl::GetEditorScreenSize(screenWidth, screenHeight)) return limits;
    limits.screenKnown = true;
    limits.maxWidth = std::min(screenWidth, Orlune::kMaxEditorSize);
    limits.maxHeight = std::min(screenHeight, Orlune::kMaxEditorSize);
    // The minimum is lowered to the maximum, never the reverse, which keeps min <= max as
    // std::clamp requires. With a minimum height of 800 on a screen with room for 700, both limits
    // become 700.
    limits.minWidth = std::min(limits.minWidth, limits.maxWidth);
    limits.minHeight = std::min(limits.minHeight, limits.maxHeight);
    return limits;
}

} // namespace

// Returns true and leaves the size alone if it is within the limits; otherwise clamps both values
// in place and returns false. The minimum height depends on whether the expanded tones are shown.
bool Orlune::ConstrainEditorResize(int& width, int& height) const
{
    const SizeLimits limits =
        EditorSizeLimits(mEditor.expandedTones.load() ? kMinEditorHeightExpanded : kMinEditorHeight);
    if (width >= limits.minWidth && width <= limits.maxWidth && height >= limits.minHeight &&
        height <= limits.maxHeight)
        return true;
    width = std::clamp(width, limits.minWidth, limits.maxWidth);
    height = std::clamp(height, limits.minHeight, limits.maxHeight);
    return false;
}

// Only ever shrinks the editor. The minimum height passed here has no effect on the result, since
// just the maximum values are used.
void Orlune::FitEditorToScreen()
{
    const SizeLimits limits = EditorSizeLimits(kMinEditorHeight);
    if (!limits.screenKnown) return;
    // Acts when the limit changes: the screen became known, or the host's
    // bars were measured when its window showed.
    if (limits.maxWidth == mEditor.fittedMaxWidth && limits.maxHeight == mEditor.fittedMaxHeight) return;
    // Remembered before the size is compared, so one limit is handled once even when nothing has
    // to shrink. Later calls with the same limit leave the editor's size alone.
    mEditor.fittedMaxWidth = limits.maxWidth;
    mEditor.fittedMaxHeight = limits.maxHeight;
    // Each side is cut on its own, without keeping proportions: 1200x900 under a limit of 1920x800
    // becomes 1200x800.
    const int width = std::min(GetEditorWidth(), limits.maxWidth);
    const int height = std::min(GetEditorHeight(), limits.maxHeight);
    if (width == GetEditorWidth() && height == GetEditorHeight()) return;
    orl::Logger::instance().log("Editor: %dx%d does not fit the screen (at most %dx%d there); now %dx%d",
                                GetEditorWidth(), GetEditorHeight(), limits.maxWidth, limits.maxHeight, width,
                                height);
    // As a size the page asks for: the host sizes its window to it.
    if (mEditorOpen)
        EditorResizeFromUI(width, height, true);
    else
        SetEditorSize(width, height);
}

// Has to be called after expandedTones changes, since the minimum height is read from it here. The
// screen plays no part in these constraints; ConstrainEditorResize applies its limits.
void Orlune::UpdateEditorSizeConstraintsForExpandedState()
{
    SetSizeConstraints(kMinEditorWidth, kMaxEditorSize,
                       mEditor.expandedTones.load() ? kMinEditorHeightExpanded : kMinEditorHeight, kMaxEditorSize);
}

void Orlune::OnParentWindowResize(int width, int height)
{
    ApplyParentWindowResize(width, height);
}

void Orlune::ApplyParentWindowResize(int width, int height)
{
    if (width < 1 || height < 1) return;
    orl::Logger::instance().log("OnParentWindowResize[linux VST3]: arg=%dx%d, recorded=%dx%d", width, height,
                                GetEditorWidth(), GetEditorHeight());
    // The new size is recorded before the base class handles the resize.
    SetEditorSize(width, height);
    plugin::IPluginVST3::OnParentWindowResize(width, height);
    int w = 0;
    int h = 0;
    // What gets marked for saving is the size measured from the host's view, not the arguments. If
    // it can't be measured, nothing is marked.
    if (GetActualEditorSize(w, h)) MarkEditorSizeChanged(w, h);
}

bool Orlune::GetActualEditorSize(int& width, int& height) const
{
    return orl::GetHostEditorViewSize(GetHelperView(), width, height);
}

// Compares with the newest size known, the pending one if there is one, else the saved one.
// Repeats therefore don't postpone the write, while a different size restarts the 400 ms wait. A
// size marked at 5000 is due at 5400; the same size at 5200 changes nothing, but another at 5300
// moves the deadline to 5700.
void Orlune::MarkEditorSizeChanged(int width, int height)
{
    if (width < 1 || height < 1) return;
    const int refW = mEditor.sizePending ? mEditor.pendingWidth : mEditor.savedWidth;
    const int refH = mEditor.sizePending ? mEditor.pendingHeight : mEditor.savedHeight;
    if (width == refW && height == refH) return;
    mEditor.pendingWidth = width;
    mEditor.pendingHeight = height;
    mEditor.persistDeadlineMs = sNowMs() + 400;
    mEditor.sizePending = true;
}

void Orlune::BeginActualEditorSizeTracking()
{
    // Opens a one-second window for readings, and the first is taken at once. Calling again
    // restarts the window.
    mEditor.trackingEndMs = sNowMs() + 1000;
    TrackActualEditorSizeForPersistence();
}

// Takes one reading per call, so it has to be called repeatedly while tracking runs. A
// trackingEndMs of 0 means tracking is off.
void Orlune::TrackActualEditorSizeForPersistence()
{
    if (mEditor.trackingEndMs == 0) return;
    if (sNowMs() > mEditor.trackingEndMs) {
        mEditor.trackingEndMs = 0;
        return;
    }
    int w = 0;
    int h = 0;
    if (GetActualEditorSize(w, h)) MarkEditorSizeChanged(w, h);
}

void Orlune::PersistGlobalEditorSize(bool force)
{
    if (!mEditor.sizePending) return;
    // force skips only this wait; without a pending size nothing is written either way.
    if (!force && sNowMs() < mEditor.persistDeadlineMs) return;
    // The size went back to the saved one while waiting, so the file is already right.
    if (mEditor.pendingWidth == mEditor.savedWidth && mEditor.pendingHeight == mEditor.savedHeight) {
        mEditor.sizePending = false;
        return;
    }
    nlohmann::json doc = nlohmann::json::object();
    doc["editorWidth"] = mEditor.pendingWidth;
    doc["editorHeight"] = mEditor.pendingHeight;
    std::string error;
    const std::filesystem::path path = orl::WindowStatePath();
    if (!orl::WriteJsonFile(path, doc, error)) {
        orl::Logger::instance().log("WindowState: save failed (%s)", error.c_str());
        // sizePending stays set after a failed write, and the new deadline spaces the next
        // unforced attempt by a second.
        mEditor.persistDeadlineMs = sNowMs() + 1000;
        return;
    }
    mEditor.sizePending = false;
    // Updated only after the write succeeded, so the saved size keeps matching the file.
    mEditor.savedWidth = mEditor.pendingWidth;
    mEditor.savedHeight = mEditor.pendingHeight;
    orl::Logger::instance().log("WindowState: saved editor size %dx%d to %s", mEditor.savedWidth, mEditor.savedHeight,
                                path.c_str());
}

void Orlune::PersistGlobalEditorSizeIfDue()
{
    PersistGlobalEditorSize(false);
}

namespace {

// A JSON integer (signed or unsigned, no fraction) clamped into lo..hi.
bool ClampedInt(const nlohmann::json& doc, const char* key, int lo, int hi, int& out)
{
    const auto it = doc.find(key);
    // A missing key, a string or a fraction such as 1200.5 is refused, and out is left untouched.
    if (it == doc.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        // Compared as 64-bit before narrowing, because a large value would not survive the cast to
        // int. With limits 400..2000, 5000000000 gives 2000 and 100 gives 400. hi must not be
        // negative, or its cast to unsigned would become huge.
        out = v > static_cast<std::uint64_t>(hi) ? hi : std::max(static_cast<int>(v), lo);
        return true;
    }
    const auto v = it->get<std::int64_t>();
    // Negative numbers come through here and end at lo when lo is above them.
    out = static_cast<int>(std::clamp<std::int64_t>(v, lo, hi));
    return true;
}

} // namespace

void Orlune::LoadGlobalEditorSize()
{
    orl::Logger& log = orl::Logger::instance();
    const std::filesystem::path path = orl::WindowStatePath();
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::none || status.type() == std::filesystem::file_type::not_found) {
        // With no file, the default counts as saved, so an editor still at that size is not marked
        // as changed.
        mEditor.savedWidth = kDefaultEditorWidth;
        mEditor.savedHeight = kDefaultEditorHeight;
        log.log("WindowState: %s not found, using default editor size", path.c_str());
        return;
    }
    nlohmann::json doc;
    std::string error;
    if (!orl::ReadJsonFile(path, doc, error) || !doc.is_object()) {
        log.log("WindowState: load failed/invalid (%s)", error.c_str());
        return;
    }
    int width = 0;
    int height = 0;
    // Limits come from the present screen, so a size saved on a larger one is cut down to fit.
    const SizeLimits limits = EditorSizeLimits(kMinEditorHeight);
    // Both keys must be valid; a good width with a bad height is not applied.
    if (ClampedInt(doc, "editorWidth", limits.minWidth, limits.maxWidth, width) &&
        ClampedInt(doc, "editorHeight", limits.minHeight, limits.maxHeight, height)) {
        // The clamped values are recorded as saved, so clamping alone doesn't cause the file to be
        // rewritten.
        mEditor.savedWidth = width;
        mEditor.savedHeight = height;
        SetEditorSize(width, height);
        log.log("WindowState: seeded new-instance editor size %dx%d", width, height);
        return;
    }
    log.log("WindowState: missing/invalid size keys, using default");
}

// Acts only in FL Studio with the editor open. The size reported for the host is taken over as the
// recorded size and marked for saving.
void Orlune::SyncMacVST3EditorBounds()
{
    if (!mEditorOpen || !orl::IsFLStudioApplication()) return;
    int w = 0;
    int h = 0;
    if (!orl::SyncEditorViewToHost(GetHelperView(), w, h)) return;
    orl::Logger::instance().log("SyncEditor[linux VST3]: host=%dx%d, recorded=%dx%d", w, h, GetEditorWidth(),
                                GetEditorHeight());
    SetEditorSize(w, h);
    MarkEditorSizeChanged(w, h);
}
