#include "editor/HostWindowQueries.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <chrono>
#include <cstdlib>

namespace orl::editor {

namespace {

struct Connection {
    xcb_connection_t* connection = nullptr;
    int screen = 0;
};

// One connection for the process, made again after an error. XCB reports
// errors as values instead of calling a process-wide handler (which a host
// owns).
Connection& Shared()
{
    static Connection shared;
    if (!shared.connection || xcb_connection_has_error(shared.connection)) {
        if (shared.connection)
            xcb_disconnect(shared.connection);
        shared.connection = xcb_connect(nullptr, &shared.screen);
    }
    return shared;
}

xcb_connection_t* Usable()
{
    xcb_connection_t* c = Shared().connection;
    return xcb_connection_has_error(c) ? nullptr : c;
}

// The reply to request, waited for at most kReplyTimeoutMs; null (and the
// late reply discarded) when none came in time, or on an error.
void* WaitForReply(xcb_connection_t* c, unsigned int request)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    xcb_flush(c);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, request, &reply, &error)) {
            std::free(error);
            return reply;
        }
        if (xcb_connection_has_error(c))
            return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd fd = {xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left));
    }
    xcb_discard_reply(c, request);
    return nullptr;
}

} // namespace

bool QueryWindowSize(uint32_t window, int& width, int& height)
{
    xcb_connection_t* c = window != 0 ? Usable() : nullptr;
    if (!c)
        return false;
    auto* reply =
        static_cast<xcb_get_geometry_reply_t*>(WaitForReply(c, xcb_get_geometry(c, window).sequence));
    if (!reply)
        return false;
    width = reply->width;
    height = reply->height;
    std::free(reply);
    return true;
}

bool QueryWindowViewable(uint32_t window, bool& viewable)
{
    xcb_connection_t* c = window != 0 ? Usable() : nullptr;
    if (!c)
        return false;
    auto* reply = static_cast<xcb_get_window_attributes_reply_t*>(
        WaitForReply(c, xcb_get_window_attributes(c, window).sequence));
    if (!reply)
        return false;
    // Viewable: mapped, and so is every ancestor.
    viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return true;
}

bool DisplayScreenSize(int& width, int& height)
{
    xcb_connection_t* c = Usable();
    if (!c)
        return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem > 0 && i < Shared().screen; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0 || !it.data)
        return false;
    width = it.data->width_in_pixels;
    height = it.data->height_in_pixels;
    return width > 0 && height > 0;
}

} // namespace orl::editor
