#pragma once
// The main window of Orlune-FX: titled "Orlune-FX", a File menu (Preferences...,
// Quit) and a Help menu (About) above the editor, which the plug-in opens
// into an X11 window of ours (its web view runs in the UI helper program and
// embeds there). The window is sized around the editor and centred on the
// screen; closing it destroys the host, which stops audio and MIDI, and ends
// the program's main loop. In screenshot mode it writes a PNG of itself once
// the effects page has drawn, then closes. Main thread only.
#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "standalone/IPluginAPP.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/shell/MessageBox.h"

namespace plugin {
class IPluginAPPHost;
}

namespace orl::shell {

class GLibRunLoop;

// The main window's commands.
enum EAppCommand {
    kCmdAbout = 40005,
    kCmdPreferences = 40006,
    kCmdQuit = 40007,
    kCmdHelp = 40008,
    kCmdScreenshot = 40029,
};

inline constexpr const char* kMainWindowTitle = "Orlune-FX";
inline constexpr int kMainWindowWidth = 600; // until the editor gives its size
inline constexpr int kMainWindowHeight = 600;
// The program's message boxes carry its name as its window does.
inline constexpr const char* kAppMessageTitle = plugin::IPluginAPPHost::kMessageTitle;
// Screenshot mode asks the page every period whether it has drawn the effects
// page; it waits at most kScreenshotMaxPeriods before taking the window as it is.
inline constexpr unsigned kScreenshotTimerMs = 500;
inline constexpr int kScreenshotMaxPeriods = 40;

class AppShell final : public plugin::IAppWindow {
public:
    using MessageBox = std::function<bool(const std::string& text, const std::string& title, MessageButtons buttons)>;

    // Creates the window, opens the editor in it and shows it; the editor's
    // channel and the plug-in's timer are served by runLoop. onClosed runs
    // once the window is gone and the host destroyed.
    AppShell(plugin::IPluginAPPHost& host, GLibRunLoop& runLoop, std::function<void()> onClosed);
    // Closes the window (as Quit) when it is still open.
    ~AppShell() override;
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    // A menu command (the low 16 bits count, as for every command message).
    void Command(int command);

    bool IsOpen() const { return mWindow != nullptr; }
    GtkWidget* Window() const { return mWindow; }
    // The window the editor is embedded in.
    GtkWidget* EditorArea() const { return mEditorArea; }
    // Replaces the message boxes (tests record them).
    void SetMessageBox(MessageBox box) { mMessageBox = std::move(box); }

    // IAppWindow: the window's size without the window manager's frame; the
    // client area is the part under the menu bar.
    plugin::AppWindowRect ClientRect() const override;
    plugin::AppWindowRect OuterRect() const override;
    void SetOuterRect(const plugin::AppWindowRect& rect) override;

private:
    void BuildWindow();
    void OpenEditor(GLibRunLoop& runLoop);
    int MenuBarHeight() const;
    // True when there is no page to wait for; else asks the page (the answer
    // sets mEffectsPageDrawn) and is false.
    bool AskWhetherEffectsPageDrawn();
    void SaveInteractiveScreenshot();
    void OnDestroyed();
    void OnEditorAllocated(int width, int height);
    bool OnScreenshotTimer();

    static void MenuActivated(GtkMenuItem* item, gpointer self);
    static gboolean ScreenshotKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self);
    static void Destroyed(GtkWidget*, gpointer self);
    static void EditorAllocated(GtkWidget*, GdkRectangle* allocation, gpointer self);
    static gboolean PlugRemoved(GtkWidget* socket, gpointer);
    static gboolean ScreenshotTimer(gpointer self);

    plugin::IPluginAPPHost* mHost; // null once the window has destroyed it
    std::function<void()> mOnClosed;
    MessageBox mMessageBox;
    GtkWidget* mWindow = nullptr;
    GtkWidget* mMenuBar = nullptr;
    GtkWidget* mEditorArea = nullptr;
    int mEditorWidth = 0; // what the plug-in was last told of the client size
    int mEditorHeight = 0;
    guint mScreenshotTimer = 0;
    int mScreenshotPeriods = 0;
    bool mEffectsPageDrawn = false;
};

} // namespace orl::shell
