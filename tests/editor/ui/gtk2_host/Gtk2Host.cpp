// A host with GTK 2 in its process, as Debian's Ardour has: loads GTK 2
// first, then the Orlune bundle given as argv[1]; opens the editor in an X11
// window with a frame whose run loop watches descriptors, waits until the
// bundle's page moves parameter 168 to 0.75, opens a file dialog and closes
// it, closes the editor and prints "ok". Exit codes: 0 ok, 77 no GTK 2,
// anything else a failure (a host taken down by GTK 3 never gets to print).
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileDialogs.h"
#include "platform/HelperProgram.h"
#include "pluginterfaces/gui/iplugview.h"
#include "tests/editor/ui/XTestSupport.h"
#include "tools/offline_host/OfflineHost.h"

namespace {

using namespace Steinberg;

// The host's frame with its UI run loop: descriptors and timers, driven by Run.
class HostFrame final : public IPlugFrame, public Linux::IRunLoop {
public:
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultTrue; }
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handler->addRef();
        handlers.emplace_back(fd, handler);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        for (auto it = handlers.begin(); it != handlers.end(); ++it) {
            if (it->second == handler) {
                handlers.erase(it);
                handler->release();
                return kResultTrue;
            }
        }
        return kResultFalse;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval) override
    {
        handler->addRef();
        timers.push_back(handler);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (*it == handler) {
                timers.erase(it);
                handler->release();
                return kResultTrue;
            }
        }
        return kResultFalse;
    }
    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(_iid, Linux::IRunLoop::iid)) {
            *obj = static_cast<Linux::IRunLoop*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(_iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(_iid, FUnknown::iid)) {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // Runs the loop (timers every 20 ms) until done() or timeoutMs.
    bool Run(const std::function<bool()>& done, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto nextTick = std::chrono::steady_clock::now();
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::vector<pollfd> fds;
            for (const auto& [fd, handler] : handlers) fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 5);
            const auto watched = handlers;
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents != 0) watched[i].second->onFDIsSet(watched[i].first);
            if (std::chrono::steady_clock::now() >= nextTick) {
                nextTick += std::chrono::milliseconds(20);
                const auto ticking = timers;
                for (Linux::ITimerHandler* timer : ticking) timer->onTimer();
            }
        }
        return true;
    }

    std::vector<std::pair<int, Linux::IEventHandler*>> handlers;
    std::vector<Linux::ITimerHandler*> timers;
};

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
    HostFrame frame;
    view->setFrame(&frame);
    if (view->attached(window.AsParent(), kPlatformTypeX11EmbedWindowID) != kResultTrue) Fail("not attached");
    if (frame.handlers.empty()) Fail("the plug-in did not watch its channel on the host's run loop");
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
    if (!frame.Run([&] { return !frame.handlers.empty(); }, 1000)) Fail("the editor's channel is gone");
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
