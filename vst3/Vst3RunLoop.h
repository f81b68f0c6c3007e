#pragma once
// The host's Linux run loop (Steinberg::Linux::IRunLoop) seen as the
// platform layer's HostRunLoop, so the main-thread timer can tick on the
// host's UI thread. Main thread.
#include <utility>
#include <vector>

#include "platform/HostEventLoop.h"
#include "platform/MainThreadTimer.h"
#include "pluginterfaces/gui/iplugview.h"

namespace plugin {

class Vst3HostRunLoop final : public orl::platform::HostRunLoop, public orl::platform::HostFdWatcher {
public:
    // Takes a reference to runLoop for its lifetime.
    explicit Vst3HostRunLoop(Steinberg::Linux::IRunLoop* runLoop);
    ~Vst3HostRunLoop() override; // unregisters whatever is still registered (timers and descriptors)
    Vst3HostRunLoop(const Vst3HostRunLoop&) = delete;
    Vst3HostRunLoop& operator=(const Vst3HostRunLoop&) = delete;

    bool RegisterTimer(orl::platform::RunLoopTimerTarget* target, unsigned intervalMs) override;
    void UnregisterTimer(orl::platform::RunLoopTimerTarget* target) override;
    bool WatchFd(int fd, orl::platform::FdEventTarget* target) override;
    void UnwatchFd(orl::platform::FdEventTarget* target) override;

    Steinberg::Linux::IRunLoop* Get() const { return mRunLoop; }

    // The run loop object answers, with a reference the caller owns; else null.
    static Steinberg::Linux::IRunLoop* Query(Steinberg::FUnknown* from);

private:
    class Handler;
    class FdHandler;
    Steinberg::Linux::IRunLoop* mRunLoop;
    std::vector<std::pair<orl::platform::RunLoopTimerTarget*, Handler*>> mHandlers;
    std::vector<std::pair<orl::platform::FdEventTarget*, FdHandler*>> mFdHandlers;
};

} // namespace plugin
