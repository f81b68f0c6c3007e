#include "platform/XConnection.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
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

// After an attempt that failed, the next to the same display waits this
// long: callers ask on every turn, and a display that refuses would cost a
// thread each time.
constexpr auto kRetryDelay = std::chrono::seconds(1);

// Main thread only.
xcb_connection_t* gConnection = nullptr;
int gScreen = 0;
uint64_t gGeneration = 0;          // counts the connections made so far
std::shared_ptr<Attempt> gAttempt; // the attempt under way, if any
bool gLastAttemptFailed = false;
std::string gFailedDisplay;
std::chrono::steady_clock::time_point gNextAttempt;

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
        gLastAttemptFailed = gConnection == nullptr;
        if (gConnection) {
            ++gGeneration;
        } else {
            gFailedDisplay = gAttempt->display;
            gNextAttempt = std::chrono::steady_clock::now() + kRetryDelay;
        }
        gAttempt.reset();
    }
    if (gConnection || gAttempt)
        return;
    // The display is read here, so that the thread never touches the environment.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
        return;
    if (gLastAttemptFailed && gFailedDisplay == display && std::chrono::steady_clock::now() < gNextAttempt)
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

uint64_t SharedXConnectionGeneration()
{
    return gConnection ? gGeneration : 0;
}

xcb_connection_t* SharedXConnectionOf(uint64_t generation, int* screen)
{
    // Asked first: it drops a broken connection (whose memory then goes).
    xcb_connection_t* c = SharedXConnection(screen);
    return c && gGeneration == generation ? c : nullptr;
}

bool SharedXConnectionFailed()
{
    return gLastAttemptFailed && !gConnection;
}

xcb_connection_t* SharedXConnection(int* screen)
{
    PrepareSharedXConnection();
    if (gConnection && screen)
        *screen = gScreen;
    return gConnection;
}

} // namespace orl::platform
