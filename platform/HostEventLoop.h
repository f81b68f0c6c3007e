#pragma once
// Descriptors watched on the host's UI thread. A platform part whose work
// arrives on a descriptor (the channel to the UI helper program) is read
// from the host's run loop when the host offers one, else from the
// plug-in's main-thread timer. Main thread.
namespace orl::platform {

class FdEventTarget {
public:
    virtual ~FdEventTarget() = default;
    // Host UI thread: fd has something to read (or its peer has gone).
    virtual void OnFdReadable(int fd) = 0;
};

class HostFdWatcher {
public:
    virtual ~HostFdWatcher() = default;
    // False when the host refuses.
    virtual bool WatchFd(int fd, FdEventTarget* target) = 0;
    // After it returns, the host calls target no more.
    virtual void UnwatchFd(FdEventTarget* target) = 0;
};

// Implemented by platform parts that need the main thread to read their input.
class PumpedPlatformPart {
public:
    virtual ~PumpedPlatformPart() = default;
    // The host's watcher for the next view (null: only Pump reads input).
    virtual void SetFdWatcher(HostFdWatcher* watcher) = 0;
    // Main thread, under the main-thread lock: handles whatever has arrived.
    virtual void Pump() = 0;
};

} // namespace orl::platform
