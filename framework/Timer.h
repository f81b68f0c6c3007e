#pragma once
// The plug-in's repeating main-thread timer (20 ms for the API base). Ticks
// run as main-thread work: under the main-thread lock, never concurrently
// with themselves. What drives them (host run loop, our own thread, or a
// test's manual clock) is the platform layer's choice (MainThreadTimer.h).
#include <cstdint>
#include <functional>
#include <memory>

namespace orl::platform {
class HostRunLoop;
class MainThreadTimer;
} // namespace orl::platform

namespace plugin {

class Timer {
public:
    using ITimerFunction = std::function<void(Timer&)>;

    // A new running timer; the caller owns and deletes it.
    static Timer* Create(ITimerFunction func, uint32_t intervalMs);

    virtual ~Timer() = default;
    // No tick starts after Stop returns; stopping twice is harmless.
    virtual void Stop() = 0;
};

class Timer_impl : public Timer {
public:
    // Stores both and starts ticking: the first tick at the driver's next pass.
    Timer_impl(ITimerFunction func, uint32_t intervalMs);
    // Stops the timer if it still runs, then destroys the callback.
    ~Timer_impl() override;
    void Stop() override;

    // Main thread: the binding hands over the host's run loop once it has one
    // (null goes back to our own timer thread).
    void AttachHostRunLoop(orl::platform::HostRunLoop* runLoop);

    uint32_t IntervalMs() const { return mIntervalMs; }

    // The driver's callout: calls the callback with this timer. A timer made
    // with an empty callback ticks without effect.
    static void TimerProc(Timer_impl* timer);

private:
    ITimerFunction mTimerFunc;
    uint32_t mIntervalMs;
    std::unique_ptr<orl::platform::MainThreadTimer> mTimer;
};

} // namespace plugin
