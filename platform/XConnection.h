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

#include <cstdint>

namespace orl::platform {

// The connecting thread's name (as ps and debuggers show it).
constexpr const char* kXConnectThreadName = "orlune-xconnect";

// Starts connecting in the background when there is no connection yet (or it
// broke) and no attempt is under way, and a second after the last attempt
// when that one failed; returns at once. Main thread.
void PrepareSharedXConnection();

// The connection once it is ready, else null at once (a connection is then on
// its way: ask again later). A broken connection is dropped and made again in
// the background. screen, when given and the result is not null, receives the
// default screen's number. Main thread.
xcb_connection_t* SharedXConnection(int* screen = nullptr);

// Which connection SharedXConnection hands out: a number that changes when
// a broken connection is replaced, so that what was made on the old one
// (window ids, requests waiting for a reply) is known to be gone with it;
// 0 while there is none. Main thread.
uint64_t SharedXConnectionGeneration();

// The connection while it is still the one of generation (what was made on
// it is still there), else null. Main thread.
xcb_connection_t* SharedXConnectionOf(uint64_t generation, int* screen = nullptr);

// True when the latest attempt to connect failed (no server, refused) and
// none is ready: waiting for a connection is then pointless for a while.
// Main thread.
bool SharedXConnectionFailed();

} // namespace orl::platform
