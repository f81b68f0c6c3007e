/*
 * Starts a private X server, opens plain X windows on it as a host would, and runs a loop that
 * delivers descriptor events, so editor tests need no desktop. XvfbDisplay puts the server's name
 * in DISPLAY, and HostWindow connects through that variable, so the display object has to be
 * constructed first. Each HostWindow has an xcb connection of its own and judges windows by what
 * the server reports, not by the plug-in's own state. TestRunLoop drives a test by alternating its
 * condition and its tick, both under the main-thread lock, with a short poll of the watched
 * descriptors.
 */
#include "tests/editor/ui/XTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/MainThread.h"
#include "platform/XConnection.h"
#include "platform/XReplies.h"

namespace orl::test {

// Failures are reported through mProblem instead of thrown, so a test can skip itself. DISPLAY is
// changed only after the server has named its display.
XvfbDisplay::XvfbDisplay()
{
    const char* xvfb = "/usr/bin/Xvfb";
    if (!std::filesystem::exists(xvfb)) {
        mProblem = "Xvfb is not installed (package xvfb)";
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        mProblem = "no pipe";
        return;
    }
    // -displayfd: the server picks a free display and writes its number.
    std::string error;
    const bool started = mServer.Start(
        xvfb, {"-displayfd", std::to_string(platform::ChildProcess::kChannelFd), "-screen", "0", "1600x1200x24",
               "-nolisten", "tcp"},
        fds[1], error);
    ::close(fds[1]);
    std::string number;
    if (started) {
        pollfd p{fds[0], POLLIN, 0};
        char buffer[32];
        // The number may arrive in pieces, so reading goes on until a newline. The 10 seconds
        // apply to each wait, not to the whole loop.
        while (::poll(&p, 1, 10000) > 0) {
            const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
            if (n <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos)
                break;
        }
    }
    ::close(fds[0]);
    // The answer "99\n" becomes "99" here and ":99" as the display name.
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (!started || number.empty()) {
        mProblem = "Xvfb did not start: " + error;
        mServer.Terminate();
        return;
    }
    mName = ":" + number;
    const char* old = std::getenv("DISPLAY");
    // Kept apart from the text, since a DISPLAY that was unset has to be removed again, not set to
    // an empty string.
    mHadDisplay = old != nullptr;
    if (old)
        mSavedDisplay = old;
    ::setenv("DISPLAY", mName.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

XvfbDisplay::~XvfbDisplay()
{
    mServer.Terminate();
    if (mHadDisplay)
        ::setenv("DISPLAY", mSavedDisplay.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

bool WaitForSharedXConnection(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // One that an earlier test's server left behind looks ready until a
        // request finds it broken; it is then made again.
        xcb_connection_t* c = platform::SharedXConnection();
        if (c && platform::SyncXWithin(c))
            return true;
        // Checked after the attempt, so even a timeout of 0 tries once.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

HostWindow::HostWindow(int width, int height, Kind kind, bool made) : mKind(kind), mWidth(width), mHeight(height)
{
    // A null name makes xcb read DISPLAY. A failed connection is still an object that has to be
    // disconnected, which the destructor does; mWindow then stays 0 and Ok() is false.
    mConnection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(mConnection))
        return;
    // The id is chosen on the client's side, so Id() and AsParent() are usable before the server
    // knows any such window.
    mWindow = xcb_generate_id(mConnection);
    if (made)
        Make();
}

void HostWindow::Make()
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data;
    // The values must follow the order of the mask's bits: back pixel first, then event mask.
    // Substructure notification is what tells Pump() that a child was destroyed.
    const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(mConnection, XCB_COPY_FROM_PARENT, mWindow, screen->root, 0, 0, static_cast<uint16_t>(mWidth),
                      static_cast<uint16_t>(mHeight), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(mConnection, mWindow);
    xcb_flush(mConnection);
}

HostWindow::~HostWindow()
{
    Destroy();
    xcb_disconnect(mConnection);
}

void HostWindow::Destroy()
{
    if (mWindow)
        xcb_destroy_window(mConnection, mWindow);
    // Clearing the id makes a second call harmless, such as the destructor's after a socket has
    // already destroyed itself.
    mWindow = 0;
    xcb_flush(mConnection);
}

void HostWindow::Pump()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(mConnection)) {
        // The mask drops the bit that marks events sent by another client. The event must have
        // been reported to this window while naming a different one as destroyed, so this window's
        // own end does not count. The result is worked out before the event is freed.
        const auto* gone = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
        const bool childGone = (event->response_type & 0x7f) == XCB_DESTROY_NOTIFY && gone->event == mWindow &&
                               gone->window != mWindow;
        std::free(event);
        if (childGone && mKind == Kind::Socket)
            Destroy();
    }
}

bool HostWindow::Exists() const
{
    const uint32_t window = mWindow;
    if (window == 0)
        return false;
    // A round trip: for an id the server does not know it sends an error, and the reply is null.
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(mConnection, xcb_get_geometry(mConnection, window), nullptr);
    std::free(reply);
    return reply != nullptr;
}

int HostWindow::MappedTopLevels() const
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(mConnection, xcb_query_tree(mConnection, screen->root), nullptr);
    if (!tree)
        return -1;
    int mapped = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            mConnection, xcb_get_window_attributes(mConnection, children[i]), nullptr);
        // A window can vanish between the tree query and this one, which gives null attributes; it
        // is then not counted.
        if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED)
            ++mapped;
        std::free(attributes);
    }
    std::free(tree);
    return mapped;
}

std::vector<uint32_t> HostWindow::Pixels(int x, int y, int width, int height) const
{
    std::vector<uint32_t> pixels;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(mConnection, xcb_get_geometry(mConnection, mWindow), nullptr);
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        mConnection, xcb_translate_coordinates(mConnection, mWindow, screen->root, 0, 0), nullptr);
    // If either size is missing the whole window is read, and x and y are dropped too.
    if (geometry && (width <= 0 || height <= 0)) {
        width = geometry->width;
        height = geometry->height;
        x = 0;
        y = 0;
    }
    // Read from the root: the windows inside this one are included.
    xcb_get_image_reply_t* image =
        geometry && origin
            ? xcb_get_image_reply(mConnection,
                                  xcb_get_image(mConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                                static_cast<int16_t>(origin->dst_x + x),
                                                static_cast<int16_t>(origin->dst_y + y), static_cast<uint16_t>(width),
                                                static_cast<uint16_t>(height), ~0u),
                                  nullptr)
            : nullptr;
    const std::size_t count = geometry ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
    // The image is null when the server refuses the area, for example one reaching past the
    // screen's edge; the result is then empty.
    if (image && static_cast<std::size_t>(xcb_get_image_data_length(image)) >= 4 * count) {
        const uint8_t* data = xcb_get_image_data(image); // BGRX, 32 bits a pixel on a 24-bit screen
        pixels.resize(count);
        // Bytes 10 20 30 and a filler byte, in hex, become 0x302010.
        for (std::size_t i = 0; i < count; ++i)
            pixels[i] = (uint32_t{data[4 * i + 2]} << 16) | (uint32_t{data[4 * i + 1]} << 8) | data[4 * i];
    }
    std::free(image);
    std::free(origin);
    std::free(geometry);
    return pixels;
}

int HostWindow::ChildCount() const
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(mConnection, xcb_query_tree(mConnection, mWindow), nullptr);
    if (!tree)
        return -1;
    const int count = xcb_query_tree_children_length(tree);
    std::free(tree);
    return count;
}

// Walks the tree with a stack and descends only into mapped windows. A mapped child holding
// another mapped one counts 2, while anything below an unmapped window is left out. This window
// itself is not counted.
int HostWindow::MappedWindowsInside() const
{
    int mapped = 0;
    std::vector<xcb_window_t> todo{mWindow};
    while (!todo.empty()) {
        const xcb_window_t next = todo.back();
        todo.pop_back();
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(mConnection, xcb_query_tree(mConnection, next), nullptr);
        if (!tree)
            continue; // gone meanwhile
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                mConnection, xcb_get_window_attributes(mConnection, children[i]), nullptr);
            if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED) {
                ++mapped;
                todo.push_back(children[i]);
            }
            std::free(attributes);
        }
        std::free(tree);
    }
    return mapped;
}

uint32_t HostWindow::MakeChild(int x, int y, int width, int height)
{
    const uint32_t child = xcb_generate_id(mConnection);
    const xcb_void_cookie_t made = xcb_create_window_checked(
        mConnection, XCB_COPY_FROM_PARENT, child, mWindow, static_cast<int16_t>(x), static_cast<int16_t>(y),
        static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(mConnection, child);
    // Waits for the server's verdict on the creation, so a returned id names a window that exists.
    // This also sends the map request queued before it.
    if (xcb_generic_error_t* error = xcb_request_check(mConnection, made)) {
        std::free(error);
        return 0;
    }
    return child;
}

void HostWindow::Resize(int width, int height)
{
    const uint32_t size[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    xcb_configure_window(mConnection, mWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    // xcb only queues requests; without the flush the server might not see the change until
    // something else is sent.
    xcb_flush(mConnection);
}

void HostWindow::Unmap()
{
    xcb_unmap_window(mConnection, mWindow);
    xcb_flush(mConnection);
}

void HostWindow::Map()
{
    xcb_map_window(mConnection, mWindow);
    xcb_flush(mConnection);
}

bool TestRunLoop::WatchFd(int fd, platform::FdEventTarget* target)
{
    // Targets are not owned and have to stay alive while they are watched.
    mWatched.emplace_back(fd, target);
    return true;
}

void TestRunLoop::UnwatchFd(platform::FdEventTarget* target)
{
    // Removes the first entry of the target and returns at once, because erasing invalidates the
    // iterator.
    for (auto it = mWatched.begin(); it != mWatched.end(); ++it) {
        if (it->second == target) {
            mWatched.erase(it);
            return;
        }
    }
}

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0.
// It may itself call RunUntil, as the fixture's CallsNow() does through PageText(); deadline and
// tick time are therefore local to each call, and the main-thread scope is entered again on the
// same thread.
bool TestRunLoop::RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto nextTick = std::chrono::steady_clock::now();
    for (;;) {
        {
            platform::MainThreadScope mainThread;
            if (done())
                return true;
            if (tick && std::chrono::steady_clock::now() >= nextTick) {
                // Set before the tick runs, so the 20 ms count from its start.
                nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
                tick();
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::vector<pollfd> fds;
        for (const auto& [fd, target] : mWatched)
            fds.push_back({fd, POLLIN, 0});
        // Without descriptors there is nothing to poll, and the sleep keeps the loop from
        // spinning.
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The lock is released by now, so other threads can take it during the wait. The 10 ms
        // limit brings the condition and the tick round again when no descriptor stirs.
        if (::poll(fds.data(), fds.size(), 10) <= 0)
            continue;
        // A target may unwatch itself (or others) while it runs.
        const auto watched = mWatched;
        // Both lists have the same order, so index i is the same descriptor in each. Any result
        // bit counts, so a hang-up or an error reaches the target as well as data.
        for (std::size_t i = 0; i < fds.size() && i < watched.size(); ++i) {
            if (fds[i].revents != 0)
                watched[i].second->OnFdReadable(watched[i].first);
        }
    }
}

} // namespace orl::test
