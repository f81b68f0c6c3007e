// Orlune-FX: the effects rack of the instrument as a program of its own.
//   Orlune-FX [--no-io] [--screenshot PATH] [--help]
// --no-io opens no audio or MIDI device; --screenshot writes a PNG of the
// window once the effects page has drawn, then quits (it opens no device
// either). One copy runs at a time. Exit statuses: EAppExit.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "editor/RemoteWebView.h"
#include "platform/MainThread.h"
#include "standalone/AppArguments.h"
#include "standalone/AppState.h"
#include "standalone/InstanceLock.h"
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
    if (args.help) {
        std::fputs(plugin::AppHelpText(), stdout);
        return plugin::kExitDone;
    }
    if (!args.unknown.empty()) {
        std::fprintf(stderr, "Orlune-FX: unknown argument '%s' (Orlune-FX --help lists the options)\n",
                     args.unknown.c_str());
        return plugin::kExitBadArguments;
    }

    // Before anything writes: a second copy leaves the first one's log, settings and devices alone.
    plugin::InstanceLock instance;
    long holder = 0;
    const bool anotherRuns =
        instance.Acquire(plugin::StandaloneSettingsFolder(), holder) == plugin::InstanceLock::Result::HeldByAnother;

    // GTK must not change the process locale, and the editor embeds through X11 only.
    gdk_set_allowed_backends("x11");
    gtk_disable_setlocale();
    const bool display = gtk_init_check(nullptr, nullptr); // our arguments are not GTK's
    if (anotherRuns) {
        const std::string text = holder > 0 ? "Orlune-FX is already running (process " + std::to_string(holder) + ")."
                                            : std::string("Orlune-FX is already running.");
        std::fprintf(stderr, "%s\n", text.c_str());
        if (display)
            orl::shell::RunMessageBox(nullptr, text, orl::shell::kAppMessageTitle, orl::shell::MessageButtons::Ok);
        return plugin::kExitAlreadyRunning;
    }
    if (!display) {
        std::fprintf(stderr, "Orlune-FX: cannot open the display\n");
        return plugin::kExitNoDisplay;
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
        // The stream starts before the MIDI ports are listed: its first sound does not wait for them.
        host->InitWithoutMidi();
        host->TryToChangeAudio();
        host->InitMidiPorts();
    }

    orl::shell::AppShell shell(*host, runLoop, [] { gtk_main_quit(); });
    messageParent = GTK_WINDOW(shell.Window());
    const guint interrupt = g_unix_signal_add(SIGINT, &QuitOnSignal, &shell);
    const guint terminate = g_unix_signal_add(SIGTERM, &QuitOnSignal, &shell);
    gtk_main();
    g_source_remove(interrupt);
    g_source_remove(terminate);
    return plugin::kExitDone;
}
