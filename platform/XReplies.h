#pragma once
// Requests to the X server made from the host's UI thread, through the
// process's one XCB connection (XConnection.h; XCB reports errors as values
// instead of calling a process-wide handler, which the host owns). Every
// answer is waited for at most kXReplyTimeoutMs: a busy or stuck X server
// costs the host a short pause, never a hang. Main thread only.
#include <xcb/xcb.h>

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

} // namespace orl::platform
