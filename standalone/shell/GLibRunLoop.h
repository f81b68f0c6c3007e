#pragma once
// The program's GTK main loop offered to the plug-in as a host run loop: its
// 20 ms timer and the editor helper's channel are served on the GTK thread,
// so that every piece of main-thread work runs on one thread. Main thread;
// the object must outlive every timer and descriptor registered with it.
#include <map>

#include <glib.h>

#include "platform/HostEventLoop.h"
#include "platform/MainThreadTimer.h"

namespace orl::shell {

class GLibRunLoop final : public platform::HostRunLoop, public platform::HostFdWatcher {
public:
    GLibRunLoop() = default;
    ~GLibRunLoop() override;
    GLibRunLoop(const GLibRunLoop&) = delete;
    GLibRunLoop& operator=(const GLibRunLoop&) = delete;

    bool RegisterTimer(platform::RunLoopTimerTarget* target, unsigned intervalMs) override;
    void UnregisterTimer(platform::RunLoopTimerTarget* target) override;
    bool WatchFd(int fd, platform::FdEventTarget* target) override;
    void UnwatchFd(platform::FdEventTarget* target) override;

private:
    std::map<platform::RunLoopTimerTarget*, guint> mTimers;
    std::map<platform::FdEventTarget*, guint> mWatches;
};

} // namespace orl::shell
