// orlune-ui: the UI helper program that the plug-in starts from its bundle.
// GTK and WebKit live here, never inside a host's process (a host may have
// GTK 2 loaded, and GTK 3 aborts in such a process).
//   orlune-ui --editor      the web view editor, on the channel at fd 3
//   orlune-ui --dialog ...  one file dialog, the chosen path written to fd 3
// Exit codes: 0 done, 1 cancelled, 2 bad arguments, 3 no display, 4 the
// window to embed into is gone.
#include <gtk/gtk.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "editor/ui/EditorHost.h"
#include "editor/ui/RuntimeFolder.h"
#include "editor/ui/FileChooserDialog.h"
#include "platform/ChildProcess.h"

int main(int argc, char** argv)
{
    const int channelFd = orl::platform::ChildProcess::kChannelFd;
    if (argc < 2 || ::fcntl(channelFd, F_GETFD) < 0)
        return 2;
    // Nothing else of the host's process belongs to us, and the channel
    // belongs to this process alone: WebKit's web and network processes,
    // which run page content, must not inherit it.
    ::close_range(channelFd + 1, ~0u, 0);
    ::fcntl(channelFd, F_SETFD, FD_CLOEXEC);
    orl::ui::EnsureRuntimeFolder();
    g_set_prgname("orlune");
    g_set_application_name("Orlune");

    // With a Wayland display GTK would pick Wayland, where embedding into an
    // X11 window is impossible; GTK must not change the process locale.
    gdk_set_allowed_backends("x11");
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) { // our arguments are not GTK's
        orl::ui::RemoveRuntimeFolder();
        return 3;
    }

    int code = 2;
    if (std::strcmp(argv[1], "--editor") == 0)
        code = orl::ui::RunEditor(channelFd);
    else if (std::strcmp(argv[1], "--dialog") == 0)
        code = orl::ui::RunFileDialog(argc - 2, argv + 2, channelFd);
    orl::ui::RemoveRuntimeFolder();
    return code;
}
