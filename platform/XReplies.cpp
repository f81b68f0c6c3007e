#include "platform/XReplies.h"

#include <poll.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <chrono>
#include <cstdlib>

namespace orl::platform {

void* WaitForXReply(xcb_connection_t* c, unsigned int request, bool* xError)
{
    if (xError)
        *xError = false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kXReplyTimeoutMs);
    xcb_flush(c);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, request, &reply, &error)) {
            if (xError)
                *xError = error != nullptr;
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

bool SyncXWithin(xcb_connection_t* c)
{
    // Requests are handled in order: the reply to one sent last means all
    // before it are done.
    void* reply = WaitForXReply(c, xcb_get_input_focus(c).sequence);
    std::free(reply);
    return reply != nullptr;
}

} // namespace orl::platform
