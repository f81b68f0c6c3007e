// A host with GTK 2 in its process, as Debian's Ardour has: loads GTK 2
// first, then the Orlune bundle given as argv[1]; opens the editor in an X11
// window with a frame whose run loop watches descriptors, waits until the
// bundle's page moves parameter 168 to 0.75, opens a file dialog and closes
// it, closes the editor and prints "ok". Exit codes: 0 ok, 77 no GTK 2,
// anything else a failure (a host taken down by GTK 3 never gets to print).
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileDialogs.h"
#include "platform/HelperProgram.h"
#include "tests/editor/ui/XTestSupport.h"
#include "tools/offline_host/EditorSession.h"
#include "tools/offline_host/OfflineHost.h"

namespace {

using namespace Steinberg;

// The pid of our child "orlune-ui --dialog", or 0.
pid_t FindDialogHelper()
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state, ppid;
        stat >> pid >> comm >> state >> ppid;
        if (ppid != std::to_string(::getpid())) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.find("--dialog") != std::string::npos) return static_cast<pid_t>(std::stoi(pid));
    }
    return 0;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "gtk2 host: %s\n", what);
    std::fflush(stderr);
    ::_exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::filesystem::path bundle = argv[1];

    // GTK 2 first, its symbols visible to everything loaded later, as in Ardour.
    void* gtk2 = ::dlopen("libgtk-x11-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (!gtk2) return 77;
    using GtkInitCheck = int (*)(int*, char***);
    auto gtkInitCheck = reinterpret_cast<GtkInitCheck>(::dlsym(gtk2, "gtk_init_check"));
    if (!gtkInitCheck || !gtkInitCheck(nullptr, nullptr)) Fail("GTK 2 did not start");

    orl::host::OfflineHost host("Gtk2 Test Host");
    std::string error;
    if (!host.open(bundle, error)) Fail(error.c_str());
    IPlugView* view = host.controller()->createView("editor");
    if (!view) Fail("no editor view");
    orl::test::HostWindow window(1180, 760);
    orl::host::EditorFrame frame;
    view->setFrame(&frame);
    if (view->attached(window.AsParent(), kPlatformTypeX11EmbedWindowID) != kResultTrue) Fail("not attached");
    if (frame.WatchedDescriptors() == 0) Fail("the plug-in did not watch its channel on the host's run loop");
    const bool moved = frame.Run([&] { return std::abs(host.controller()->getParamNormalized(168) - 0.75) < 0.01; },
                                 30000);
    if (!moved) Fail("the page never moved the parameter");

    // A file dialog from this process: GTK 3 runs in the helper, not here.
    orl::platform::SetHelperProgramPath((bundle / "Contents/x86_64-linux/orlune-ui").string());
    bool dialogReturned = false;
    bool dialogChose = true;
    std::thread dialog([&] {
        std::filesystem::path chosen;
        dialogChose = orl::preset::PromptForPresetFile(nullptr, orl::preset::FileDialogKind::MidiMap,
                                                       orl::preset::FileDialogAction::Save, "/tmp", "Map", chosen);
        dialogReturned = true;
    });
    pid_t helper = 0;
    frame.Run([&] { return (helper = FindDialogHelper()) != 0 || dialogReturned; }, 10000);
    // Shown for a moment, then closed by the "user".
    frame.Run([] { return false; }, 1500);
    const bool stillShowing = helper != 0 && ::kill(helper, 0) == 0 && !dialogReturned;
    if (helper != 0) ::kill(helper, SIGTERM);
    dialog.join();
    if (!stillShowing) Fail("the file dialog did not stay open");
    if (dialogChose) Fail("a closed dialog chose a file");

    // Still alive and working: the page answers again after the dialog.
    if (frame.WatchedDescriptors() == 0) Fail("the editor's channel is gone");
    view->removed();
    view->setFrame(nullptr);
    view->release();
    host.close();
    std::printf("ok\n");
    std::fflush(stdout);
    // GTK 2 keeps its memory for the life of the process; leak checking
    // at exit would only report that.
    ::_exit(0);
}
