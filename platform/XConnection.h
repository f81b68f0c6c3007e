#pragma once
// The process's one XCB connection to $DISPLAY, made off the host's UI
// thread. Connecting (the socket and the server's setup answer) has no time
// bound of its own, so a small background thread does it and hands the
// result over; the host's thread never waits for it and sees "no connection
// yet" until then.
//
// Threads: SharedXConnection and PrepareSharedXConnection run on the main
// thread, which owns the ready connection and every request on it. The
// background thread owns only the connection it is making, until it hands it
// over; it may stay stuck in a server that never answers, so it is never
// joined (the plug-in's module is linked to stay loaded, -z nodelete, so a
// host unloading it cannot unmap the code the thread runs). At most one such
// thread runs at a time.
#include <xcb/xcb.h>

namespace orl::platform {

// The connecting thread's name (as ps and debuggers show it).
constexpr const char* kXConnectThreadName = "orlune-xconnect";

// Starts connecting in the background when there is no connection yet (or it
// broke) and no attempt is under way; returns at once. Main thread.
void PrepareSharedXConnection();

// The connection once it is ready, else null at once (a connection is then on
// its way: ask again later). A broken connection is dropped and made again in
// the background. screen, when given and the result is not null, receives the
// default screen's number. Main thread.
xcb_connection_t* SharedXConnection(int* screen = nullptr);

} // namespace orl::platform
