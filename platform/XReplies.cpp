/*
 * Gets answers out of XCB by polling, in two styles. WaitForXReply blocks for one bounded wait on
 * the socket, and SyncXWithin builds on it. PendingXReply instead keeps a request number between
 * turns and looks once per Poll; a non-null mConnection marks the request as open, and the stored
 * generation tells whether that connection still exists before it is touched. PendingXRequest
 * follows its request with a focus query, then reads the request's error once the query is
 * answered.
 */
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
    // A request still in XCB's output buffer would never be answered, and the loop would use up
    // the whole timeout.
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
        // Events and other replies wake this too, so the loop looks again and waits only for what
        // is left: woken after 30 ms, it waits at most 70 more.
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

void PendingXReply::Start(xcb_connection_t* c, unsigned int request)
{
    Cancel();
    mConnection = c;
    mGeneration = SharedXConnectionGeneration();
    mRequest = request;
    xcb_flush(c);
}

bool PendingXReply::SameConnection() const
{
    // The generation is compared as well because a new connection could get the old one's address.
    return SharedXConnectionOf(mGeneration) == mConnection;
}

PendingXReply::ReplyState PendingXReply::Poll(void** reply)
{
    *reply = nullptr;
    if (!mConnection)
        return ReplyState::kIdle;
    // SameConnection goes first: a replaced connection has been freed, and
    // xcb_connection_has_error would read its memory.
    if (!SameConnection() || xcb_connection_has_error(mConnection)) {
        mConnection = nullptr;
        return ReplyState::kLost;
    }
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(mConnection, mRequest, reply, &error))
        return xcb_connection_has_error(mConnection) ? (mConnection = nullptr, ReplyState::kLost) : ReplyState::kWaiting;
    const bool broken = xcb_connection_has_error(mConnection) != 0;
    mConnection = nullptr;
    if (error) {
        std::free(error);
        return ReplyState::kRefused;
    }
    return *reply ? ReplyState::kAnswered : (broken ? ReplyState::kLost : ReplyState::kRefused);
}

void PendingXReply::Cancel()
{
    // A replaced connection took its outstanding replies with it, so there is nothing left to
    // discard.
    if (mConnection && SameConnection())
        xcb_discard_reply(mConnection, mRequest);
    mConnection = nullptr;
}

void PendingXRequest::Start(xcb_connection_t* c, xcb_void_cookie_t request)
{
    mRequest = request;
    mConnection = c;
    // Requests are handled in order: the reply to one sent after it means
    // the server is done with it.
    mSync.Start(c, xcb_get_input_focus(c).sequence);
}

PendingXReply::ReplyState PendingXRequest::Poll(uint8_t* errorCode)
{
    void* reply = nullptr;
    const PendingXReply::ReplyState status = mSync.Poll(&reply);
    std::free(reply);
    // Only kAnswered shows that mConnection is still alive; it is not cleared when the sync ends.
    if (status != PendingXReply::ReplyState::kAnswered)
        return status;
    // Its error, if any, has been read with the later reply: no waiting here.
    if (xcb_generic_error_t* error = xcb_request_check(mConnection, mRequest)) {
        if (errorCode)
            *errorCode = error->error_code;
        std::free(error);
        return PendingXReply::ReplyState::kRefused;
    }
    return PendingXReply::ReplyState::kAnswered;
}

} // namespace orl::platform
