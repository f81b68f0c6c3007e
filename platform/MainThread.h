#pragma once
// The process-wide main-thread lock. On Linux the plug-in's main-thread work
// may arrive on several threads (the host's UI thread, host state calls, our
// own timer thread when the host offers no run loop). Every main-thread entry
// point holds this lock, so main-thread code never runs concurrently, exactly
// as on a single main thread. The lock is recursive: entry points may nest.
#include <mutex>

namespace orl::platform {

std::recursive_timed_mutex& MainThreadMutex();

// Held by every main-thread entry point for the length of the call.
class MainThreadScope {
public:
    MainThreadScope() : mLock(MainThreadMutex()) {}

private:
    std::lock_guard<std::recursive_timed_mutex> mLock;
};

} // namespace orl::platform
