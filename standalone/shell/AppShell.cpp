/*
 * Runs the program's GTK main window with one plug-in editor inside it. The constructor builds the
 * widgets, then OpenEditor ties the plug-in's timer and platform part to the run loop, opens the
 * editor in a socket and only then sizes, centres and shows the window. Menu entries and the
 * screenshot key all end in Command. Quit, the destructor and the screenshot timer close by
 * destroying the window, and its destroy signal leads to OnDestroyed, which lets go of the host.
 * From then on mWindow and mHost are null, which Command and the destructor rely on.
 */
#include "standalone/shell/AppShell.h"

#include <gtk/gtkx.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "editor/RemoteWebView.h"
#include "framework/Logger.h"
#include "framework/Timer.h"
#include "platform/DesktopOpener.h"
#include "platform/MainThread.h"
#include "platform/WDL_String.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/PreferencesModel.h"
#include "standalone/ScreenshotPath.h"
#include "standalone/shell/GLibRunLoop.h"
#include "standalone/shell/PreferencesView.h"
#include "standalone/shell/WindowCapture.h"

namespace orl::shell {

using platform::MainThreadScope;

namespace {

constexpr int kCommandMask = 0xFFFF;

// Answers "drawn" once the page shows the effects build (the rack built, the
// first values shown in a frame), else "waiting".
constexpr const char* kEffectsPageProbe =
    "(function(){var b=document.body,r=document.getElementById('rack');"
    "return b&&b.classList.contains('fx')&&r&&r.childElementCount>0&&"
    "performance.getEntriesByName('orl-drawn').length>0?'drawn':'waiting';})()";
constexpr const char* kCommandKey = "orl-command";

std::string AboutText(const plugin::IPluginAPP* plug)
{
    WDL_String version;
    if (plug != nullptr)
        plug->GetPluginVersionStr(version);
    return std::string("Orlune FX ") + version.Get() +
           "\nThe effects rack of the Orlune synthesizer as a program of its own: live audio from a device "
           "through the rack and the output gain.\n\nLicensed under the GNU General Public License, version 3 "
           "or later.";
}

} // namespace

AppShell::AppShell(plugin::IPluginAPPHost& host, GLibRunLoop& runLoop, std::function<void()> onClosed)
    : mHost(&host)
    , mOnClosed(std::move(onClosed))
    , mMessageBox([this](const std::string& text, const std::string& title, MessageButtons buttons) {
        // mWindow is read each time a box is shown, not when the lambda is made: at that point the
        // window does not exist yet, and after OnDestroyed the box simply gets no parent.
        return RunMessageBox(mWindow != nullptr ? GTK_WINDOW(mWindow) : nullptr, text, title, buttons);
    })
{
    MainThreadScope mainThread;
    BuildWindow();
    OpenEditor(runLoop);
}

// Destroying the window emits its destroy signal at once, so OnDestroyed and the onClosed callback
// run inside this destructor while the members still exist. After an earlier close mWindow is null
// and nothing runs twice.
AppShell::~AppShell()
{
    if (mWindow != nullptr)
        gtk_widget_destroy(mWindow);
}

void AppShell::BuildWindow()
{
    mWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(mWindow), kMainWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(mWindow), kMainWindowWidth, kMainWindowHeight);
    GtkAccelGroup* keys = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(mWindow), keys);

    struct Item {
        const char* text;
        int command;
        guint key;
    };
    mMenuBar = gtk_menu_bar_new();
    auto addMenu = [&](const char* title, std::initializer_list<Item> items) {
        GtkWidget* menu = gtk_menu_new();
        for (const Item& item : items) {
            GtkWidget* entry = gtk_menu_item_new_with_mnemonic(item.text);
            g_object_set_data(G_OBJECT(entry), kCommandKey, GINT_TO_POINTER(item.command));
            g_signal_connect(entry, "activate", G_CALLBACK(&MenuActivated), this);
            if (item.key != 0)
                gtk_widget_add_accelerator(entry, "activate", keys, item.key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(title);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(mMenuBar), top);
    };
    addMenu("_File", {{"_Preferences...", kCmdPreferences, GDK_KEY_comma}, {"_Quit", kCmdQuit, GDK_KEY_q}});
    addMenu("_Help", {{"_About", kCmdAbout, 0}});
    // The screenshot command has a key and no menu entry.
    gtk_accel_group_connect(keys, GDK_KEY_s, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
                            GTK_ACCEL_VISIBLE, g_cclosure_new(G_CALLBACK(&ScreenshotKey), this, nullptr));
    g_object_unref(keys);

    // A socket: the UI helper's view embeds with XEMBED, so the keyboard focus reaches the page.
    mEditorArea = gtk_socket_new();
    g_signal_connect(mEditorArea, "plug-removed", G_CALLBACK(&PlugRemoved), nullptr);
    g_signal_connect(mEditorArea, "size-allocate", G_CALLBACK(&EditorAllocated), this);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), mMenuBar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), mEditorArea, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(mWindow), column);
    // Shows the content but not the window itself, which stays hidden until OpenEditor has given
    // it its limits, size and place.
    gtk_widget_show_all(column);
    g_signal_connect(mWindow, "destroy", G_CALLBACK(&Destroyed), this);
}

void AppShell::OpenEditor(GLibRunLoop& runLoop)
{
    plugin::IPluginAPP* plug = mHost->GetPlug();
    mHost->SetMainWindow(this);
    if (plug != nullptr) {
        // The plug-in's main-thread work moves onto this thread's loop.
        if (auto* timer = dynamic_cast<plugin::Timer_impl*>(plug->GetTimer()))
            timer->AttachHostRunLoop(&runLoop);
        if (auto* part = dynamic_cast<platform::PumpedPlatformPart*>(plug->GetPlatformPart()))
            part->SetFdWatcher(&runLoop);
    }
    // The window's limits are the editor's plus the menu bar, read before the
    // editor opens: an open editor's limits count the menu bar already, as the
    // title bar it measured.
    if (plug != nullptr) {
        // With a bar of 25 pixels and an editor at least 400 high, the window's minimum height
        // comes to 425; the width takes no addition.
        const int chrome = MenuBarHeight();
        GdkGeometry limits{};
        limits.min_width = plug->GetMinWidth();
        limits.min_height = plug->GetMinHeight() + chrome;
        limits.max_width = plug->GetMaxWidth();
        limits.max_height = plug->GetMaxHeight() + chrome;
        int hints = GDK_HINT_MIN_SIZE;
        // A maximum width of zero, or a maximum below the minimum, is not passed on, so the window
        // then has a lower limit only.
        if (limits.max_width >= limits.min_width && limits.max_height >= limits.min_height && limits.max_width > 0)
            hints |= GDK_HINT_MAX_SIZE;
        gtk_window_set_geometry_hints(GTK_WINDOW(mWindow), nullptr, &limits, static_cast<GdkWindowHints>(hints));
    }
    // Asking for the id realizes the socket, which works only because BuildWindow has already put
    // it inside the window; the editor needs that X11 window to embed into.
    const auto window = static_cast<uintptr_t>(gtk_socket_get_id(GTK_SOCKET(mEditorArea)));
    mHost->OpenWindow(reinterpret_cast<void*>(window));

    const int width = plug != nullptr ? plug->GetEditorWidth() : kMainWindowWidth;
    const int height = plug != nullptr ? plug->GetEditorHeight() : kMainWindowHeight;
    GdkDisplay* display = gtk_widget_get_display(mWindow);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle screen = {0, 0, width, height};
    if (monitor != nullptr)
        gdk_monitor_get_geometry(monitor, &screen);
    // The difference between the two rectangles is what the window needs beyond the editor, here
    // the menu bar. On a 1920 by 1080 screen an 800 by 600 editor under a 25 pixel bar gives
    // position 560, 240 and an outer size of 800 by 625.
    const plugin::AppWindowRect client = ClientRect();
    const plugin::AppWindowRect outer = OuterRect();
    SetOuterRect({screen.width / 2 - width / 2, screen.height / 2 - height / 2,
                  width + (outer.width - client.width), height + (outer.height - client.height)});
    gtk_widget_show(mWindow);
    if (!mHost->ScreenshotPath().empty())
        mScreenshotTimer = g_timeout_add(kScreenshotTimerMs, &ScreenshotTimer, this);
}

// An allocated height means something only once the bar is realized. OpenEditor needs the value
// earlier, for the window's limits, and gets the height the bar would like to have.
int AppShell::MenuBarHeight() const
{
    if (gtk_widget_get_realized(mMenuBar))
        return gtk_widget_get_allocated_height(mMenuBar);
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_height(mMenuBar, &minimum, &natural);
    return natural;
}

// The origin is the window's own top left corner, not the screen's: an outer size of 800 by 625
// with a 25 pixel bar gives 0, 25, 800, 600.
plugin::AppWindowRect AppShell::ClientRect() const
{
    const plugin::AppWindowRect outer = OuterRect();
    const int menu = MenuBarHeight();
    return {0, menu, outer.width, outer.height - menu};
}

plugin::AppWindowRect AppShell::OuterRect() const
{
    plugin::AppWindowRect rect;
    if (mWindow == nullptr)
        return rect;
    gtk_window_get_position(GTK_WINDOW(mWindow), &rect.x, &rect.y);
    gtk_window_get_size(GTK_WINDOW(mWindow), &rect.width, &rect.height);
    return rect;
}

void AppShell::SetOuterRect(const plugin::AppWindowRect& rect)
{
    // GTK refuses to resize a window to less than one pixel; such a rectangle is dropped whole,
    // its position too.
    if (mWindow == nullptr || rect.width < 1 || rect.height < 1)
        return;
    gtk_window_move(GTK_WINDOW(mWindow), rect.x, rect.y);
    gtk_window_resize(GTK_WINDOW(mWindow), rect.width, rect.height);
}

void AppShell::Command(int command)
{
    MainThreadScope mainThread;
    if (mHost == nullptr || mWindow == nullptr)
        return;
    plugin::IPluginAPP* plug = mHost->GetPlug();
    // Bits above the low 16 are dropped before the comparison, so 0x19C45 counts as 0x9C45, which
    // is 40005 and opens About.
    switch (command & kCommandMask) {
    case kCmdAbout:
        if (plug == nullptr || !plug->OnHostRequestingAboutBox())
            mMessageBox(AboutText(plug), kAppMessageTitle, MessageButtons::Ok);
        break;
    case kCmdPreferences: {
        plugin::PreferencesModel model(*mHost);
        PreferencesView view(model, GTK_WINDOW(mWindow));
        // Run blocks until the dialog closes. The model supplies the result, for Cancel as for OK,
        // and the INI is written only when it is kPrefOK.
        if (view.Run() == plugin::kPrefOK)
            mHost->UpdateINI();
        break;
    }
    // OnDestroyed runs before this call returns and may delete the plug-in, so plug and mHost must
    // not be used after it.
    case kCmdQuit: gtk_widget_destroy(mWindow); break;
    case kCmdHelp:
        if (plug == nullptr || !plug->OnHostRequestingProductHelp())
            mMessageBox("See the manual", kAppMessageTitle, MessageButtons::Ok);
        break;
    case kCmdScreenshot: SaveInteractiveScreenshot(); break;
    default: break;
    }
}

void AppShell::SaveInteractiveScreenshot()
{
    const std::string path = plugin::InteractiveScreenshotPath(std::time(nullptr)).string();
    if (!SaveWindowScreenshot(mWindow, path)) {
        mMessageBox("Failed to save screenshot", kAppMessageTitle, MessageButtons::Ok);
        return;
    }
    if (mMessageBox("Screenshot saved to:\n" + path + "\n\nOpen it?", "Screenshot Saved", MessageButtons::YesNo)) {
        std::string error;
        if (!platform::CurrentDesktopOpener().Open(path, error))
            orl::Logger::instance().log("Screenshot: cannot open %s: %s", path.c_str(), error.c_str());
    }
}

bool AppShell::AskWhetherEffectsPageDrawn()
{
    plugin::IPluginAPP* plug = mHost != nullptr ? mHost->GetPlug() : nullptr;
    auto* view = plug != nullptr ? dynamic_cast<editor::RemoteWebView*>(plug->GetPlatformPart()) : nullptr;
    // Without a view that is still coming, the window is as it will be.
    if (view == nullptr || !view->IsOpen())
        return true;
    if (!view->IsLoading()) {
        view->EvaluateJavaScript(kEffectsPageProbe, [this](const char* answer) {
            // A substring match accepts the word even if the answer comes wrapped in quotes. A
            // null answer or "waiting" leaves the flag false, and the next period asks again.
            mEffectsPageDrawn = answer != nullptr && std::strstr(answer, "drawn") != nullptr;
        });
    }
    return false;
}

bool AppShell::OnScreenshotTimer()
{
    MainThreadScope mainThread;
    ++mScreenshotPeriods;
    // The page's answer comes back between two periods; once it has said it
    // drew the effects page, the next period takes the picture.
    const bool ready = mEffectsPageDrawn || AskWhetherEffectsPageDrawn();
    // A period is 500 ms, so ticks 1 to 39 can keep waiting and tick 40, about 20 seconds in,
    // takes the picture whatever the page has said.
    if (!ready && mScreenshotPeriods < kScreenshotMaxPeriods)
        return true;
    if (ready)
        orl::Logger::instance().log("Screenshot: the effects page has drawn");
    else
        orl::Logger::instance().log("Screenshot: the effects page did not draw in time; taking the window as it is");
    // Cleared before the window goes: the false returned below already removes this source, and
    // OnDestroyed would otherwise remove it as well.
    mScreenshotTimer = 0;
    SaveWindowScreenshot(mWindow, mHost->ScreenshotPath()); // a failed shot ends the program all the same
    gtk_widget_destroy(mWindow);
    return false;
}

void AppShell::OnEditorAllocated(int width, int height)
{
    if (width == mEditorWidth && height == mEditorHeight)
        return;
    mEditorWidth = width;
    mEditorHeight = height;
    MainThreadScope mainThread;
    plugin::IPluginAPP* plug = mHost != nullptr ? mHost->GetPlug() : nullptr;
    if (plug != nullptr && plug->GetHostResizeEnabled())
        plug->OnParentWindowResize(width, height);
}

// The order matters: the timer goes first because it points at this object, the editor is closed
// while the host still knows the window, and the callback comes last, when nothing is left to tear
// down.
void AppShell::OnDestroyed()
{
    MainThreadScope mainThread;
    if (mScreenshotTimer != 0)
        g_source_remove(mScreenshotTimer);
    mScreenshotTimer = 0;
    // Cleared before the host is closed, so that a call back into this object during the teardown
    // finds no window: OuterRect then returns a default rectangle and Command returns at once.
    mWindow = nullptr;
    if (mHost != nullptr) {
        mHost->CloseWindow();
        mHost->SetMainWindow(nullptr);
        // Stops audio with its fade-out, closes MIDI and deletes the plug-in.
        if (plugin::IPluginAPPHost::Instance() == mHost)
            plugin::IPluginAPPHost::Destroy();
        mHost = nullptr;
    }
    if (mOnClosed)
        mOnClosed();
}

void AppShell::MenuActivated(GtkMenuItem* item, gpointer self)
{
    static_cast<AppShell*>(self)->Command(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kCommandKey)));
}

gboolean AppShell::ScreenshotKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self)
{
    static_cast<AppShell*>(self)->Command(kCmdScreenshot);
    return TRUE;
}

void AppShell::Destroyed(GtkWidget*, gpointer self)
{
    static_cast<AppShell*>(self)->OnDestroyed();
}

void AppShell::EditorAllocated(GtkWidget*, GdkRectangle* allocation, gpointer self)
{
    static_cast<AppShell*>(self)->OnEditorAllocated(allocation->width, allocation->height);
}

// The default handling of this signal destroys the socket; returning TRUE prevents that.
gboolean AppShell::PlugRemoved(GtkWidget*, gpointer)
{
    // The editor may come back (a helper that ended, an editor reopened): keep the socket.
    return TRUE;
}

gboolean AppShell::ScreenshotTimer(gpointer self)
{
    return static_cast<AppShell*>(self)->OnScreenshotTimer() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

} // namespace orl::shell
