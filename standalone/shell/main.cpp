// Orlune-FX: the effects rack of the instrument as a program of its own.
//   Orlune-FX [--no-io] [--screenshot PATH]
// --no-io opens no audio or MIDI device; --screenshot writes a PNG of the
// window once the editor shows, then quits (it opens no device either).
// Exit codes: 0 done, 1 no display.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "editor/RemoteWebView.h"
#include "platform/MainThread.h"
#include "standalone/AppArguments.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/shell/AppShell.h"
#include "standalone/shell/GLibRunLoop.h"
#include "standalone/shell/MessageBox.h"
#include "standalone/MakePlug.h"

namespace {

// main thread (GTK loop): the system asks the program to end; it quits as from the menu
gboolean QuitOnSignal(gpointer shell)
{
    static_cast<orl::shell::AppShell*>(shell)->Command(orl::shell::kCmdQuit);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv)
{
    const plugin::AppArguments args = plugin::ParseAppArguments(argc, argv);

    // GTK must not change the process locale, and the editor embeds through X11 only.
    gdk_set_allowed_backends("x11");
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) { // our arguments are not GTK's
        std::fprintf(stderr, "Orlune-FX: cannot open the display\n");
        return 1;
    }
    orl::editor::InstallRemoteWebView();
    orl::shell::GLibRunLoop runLoop;

    GtkWindow* messageParent = nullptr;
    plugin::IPluginAPPHost* host = nullptr;
    {
        orl::platform::MainThreadScope mainThread;
        host = plugin::IPluginAPPHost::Create(&plugin::MakePlug);
        host->SetMessageBox([&messageParent](const std::string& text, const std::string& title) {
            orl::shell::RunMessageBox(messageParent, text, title, orl::shell::MessageButtons::Ok);
        });
        if (!args.screenshotPath.empty())
            host->SetScreenshotPath(args.screenshotPath); // no devices in screenshot mode
        else if (args.noIO)
            host->SetNoIO(true);
        host->Init();
        host->TryToChangeAudio();
    }

    orl::shell::AppShell shell(*host, runLoop, [] { gtk_main_quit(); });
    messageParent = GTK_WINDOW(shell.Window());
    const guint interrupt = g_unix_signal_add(SIGINT, &QuitOnSignal, &shell);
    const guint terminate = g_unix_signal_add(SIGTERM, &QuitOnSignal, &shell);
    gtk_main();
    g_source_remove(interrupt);
    g_source_remove(terminate);
    return 0;
}
