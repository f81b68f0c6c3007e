#include "platform/XConnection.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace orl::platform {
namespace {

// One attempt to connect: the main thread fills display before the thread
// starts; the thread writes the result and then sets done (release), after
// which the main thread reads it (acquire).
struct Attempt {
    std::string display;
    xcb_connection_t* connection = nullptr; // null when connecting failed
    int screen = 0;
    std::atomic<bool> done{false};
};

// Main thread only.
xcb_connection_t* gConnection = nullptr;
int gScreen = 0;
std::shared_ptr<Attempt> gAttempt; // the attempt under way, if any

// Background thread: may never return when the server takes the socket and
// never answers.
void Connect(const std::shared_ptr<Attempt>& attempt)
{
    pthread_setname_np(pthread_self(), kXConnectThreadName);
    int screen = 0;
    xcb_connection_t* c = xcb_connect(attempt->display.c_str(), &screen);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        c = nullptr;
    }
    attempt->connection = c;
    attempt->screen = screen;
    attempt->done.store(true, std::memory_order_release);
}

// Keeps this module mapped for the rest of the process, so that a host
// unloading the plug-in cannot unmap the code a connecting thread still runs
// (or returns into). The VST3 bundles are linked to stay mapped as well; this
// holds for whatever module the code is linked into. False when that cannot
// be promised: then no thread starts.
bool PinModule()
{
    static bool pinned = false;
    if (pinned)
        return true;
    Dl_info info{};
    link_map* module = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&PinModule), &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
        module == nullptr)
        return false;
    // Code linked into the program itself is never unloaded.
    if (module->l_name == nullptr || module->l_name[0] == '\0')
        return pinned = true;
    // The handle is never closed.
    pinned = dlopen(module->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    return pinned;
}

} // namespace

void PrepareSharedXConnection()
{
    if (gConnection && xcb_connection_has_error(gConnection)) {
        xcb_disconnect(gConnection); // closes the socket; asks the server nothing
        gConnection = nullptr;
    }
    if (gAttempt && gAttempt->done.load(std::memory_order_acquire)) {
        gConnection = gAttempt->connection;
        gScreen = gAttempt->screen;
        gAttempt.reset();
    }
    if (gConnection || gAttempt)
        return;
    // The display is read here, so that the thread never touches the environment.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0' || !PinModule())
        return;
    auto attempt = std::make_shared<Attempt>();
    attempt->display = display;
    try {
        std::thread(Connect, attempt).detach();
    } catch (const std::system_error&) {
        return; // no thread now; the next call tries again
    }
    gAttempt = std::move(attempt);
}

xcb_connection_t* SharedXConnection(int* screen)
{
    PrepareSharedXConnection();
    if (gConnection && screen)
        *screen = gScreen;
    return gConnection;
}

} // namespace orl::platform
