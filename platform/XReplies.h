#pragma once
// Requests to the X server made from the host's UI thread, through the
// process's one XCB connection (XConnection.h; XCB reports errors as values
// instead of calling a process-wide handler, which the host owns). An answer
// is either picked up on a later turn without waiting (PendingXReply), or
// waited for at most kXReplyTimeoutMs: a busy or stuck X server costs the
// host a short pause, never a hang. Main thread only.
#include <xcb/xcb.h>

#include <cstdint>

#include "platform/XConnection.h"

namespace orl::platform {

// How long the host's thread may wait for one reply of the X server.
constexpr int kXReplyTimeoutMs = 100;

// The reply to request (to be freed with free), waited for at most
// kXReplyTimeoutMs; null (and the late reply discarded) when none came in
// time, on an X error or when the connection broke. xError, when given, tells
// an X error (the server refused: no such window, ...) from no answer.
void* WaitForXReply(xcb_connection_t* c, unsigned int request, bool* xError = nullptr);

// Whether the server has handled every request sent so far, within
// kXReplyTimeoutMs. After true, the errors of checked requests made before
// are read without waiting (xcb_request_check).
bool SyncXWithin(xcb_connection_t* c);

// A request on the shared connection whose reply is looked for on later
// turns, never waited for: however slow the server, the caller asks again
// next time. A reply that comes after Cancel (or the object's end) is
// discarded.
class PendingXReply {
public:
    enum class ReplyState {
        kIdle,     // nothing asked
        kWaiting,  // asked, no answer yet
        kAnswered, // the reply is handed out (free it)
        kRefused,  // the server answered with an error (no such window, ...)
        kLost,     // the connection broke or was replaced: ask again
    };

    PendingXReply() = default;
    ~PendingXReply() { Cancel(); }
    PendingXReply(const PendingXReply&) = delete;
    PendingXReply& operator=(const PendingXReply&) = delete;

    // Takes the request just made on c, the shared connection, and sends
    // what c holds.
    void Start(xcb_connection_t* c, unsigned int request);
    // Looks for the answer without waiting; kAnswered writes reply. Every
    // status but kWaiting ends the request.
    ReplyState Poll(void** reply);
    bool IsWaiting() const { return mConnection != nullptr; }
    // Forgets the request.
    void Cancel();

private:
    // Whether the connection the request went on is still the shared one.
    bool SameConnection() const;

    xcb_connection_t* mConnection = nullptr;
    uint64_t mGeneration = 0;
    unsigned int mRequest = 0;
};

// The same for a request that has no reply of its own (making a window):
// the server's answer is a sync request sent after it.
class PendingXRequest {
public:
    // Takes the checked request just made on c, the shared connection, and
    // sends what c holds.
    void Start(xcb_connection_t* c, xcb_void_cookie_t request);
    // kAnswered when the server has done the request, kRefused when it
    // failed (with the X error's code in error, when given); as
    // PendingXReply otherwise.
    PendingXReply::ReplyState Poll(uint8_t* error = nullptr);
    bool IsWaiting() const { return mSync.IsWaiting(); }
    void Cancel() { mSync.Cancel(); }

private:
    xcb_void_cookie_t mRequest{};
    xcb_connection_t* mConnection = nullptr;
    PendingXReply mSync;
};

} // namespace orl::platform
