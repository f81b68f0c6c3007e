#pragma once
// A repeating timer whose callback runs as main-thread work: always under the
// main-thread lock (MainThread.h), never concurrently with itself. The first
// tick comes at the driver's next pass after Start, then one every interval;
// ticks that fall behind are skipped, not bunched.
//
// What drives the ticks, in order of preference:
//   - a ManualClock, while one exists (tests step time by hand);
//   - the host's UI run loop, once handed over with AttachHostRunLoop;
//   - otherwise a timer thread of our own.
#include <cstdint>
#include <functional>
#include <memory>

namespace orl::platform {

// Receives the ticks of a host run loop.
class RunLoopTimerTarget {
public:
    virtual ~RunLoopTimerTarget() = default;
    // Host UI thread, once per period.
    virtual void OnRunLoopTick() = 0;
};

// The host's UI-thread event loop, seen without any plug-in SDK. The VST3
// binding adapts Steinberg::Linux::IRunLoop to it.
class HostRunLoop {
public:
    virtual ~HostRunLoop() = default;
    // Calls target->OnRunLoopTick() on the host's UI thread every intervalMs
    // until UnregisterTimer(target). False when the host refuses.
    virtual bool RegisterTimer(RunLoopTimerTarget* target, unsigned intervalMs) = 0;
    // After it returns, the host calls target no more.
    virtual void UnregisterTimer(RunLoopTimerTarget* target) = 0;
};

class MainThreadTimer {
public:
    using Callback = std::function<void()>;
    enum class Driver { Stopped, ManualClock, HostRunLoop, Thread };

    // Starts at once. An interval of 0 is taken as 1 ms.
    MainThreadTimer(Callback callback, unsigned intervalMs);
    // Stops the timer.
    ~MainThreadTimer();
    MainThreadTimer(const MainThreadTimer&) = delete;
    MainThreadTimer& operator=(const MainThreadTimer&) = delete;

    // Any thread, also from inside the callback: once Stop returns no further
    // tick starts, and a tick running on another thread has finished. Stopping
    // twice is harmless.
    void Stop();

    // Main thread: moves the ticks onto the host's run loop (runLoop must
    // outlive the attachment), or back to our own thread when runLoop is null
    // or refuses. Ignored after Stop and while a ManualClock drives the timer.
    void AttachHostRunLoop(HostRunLoop* runLoop);

    Driver GetDriver() const;
    unsigned IntervalMs() const;

    struct State; // shared with whatever drives the ticks

private:
    std::shared_ptr<State> mState;
};

// A clock that tests step by hand. While one exists, timers started then take
// their ticks from it: Advance runs every due tick on the calling thread (under
// the main-thread lock), in time order. Only one may exist at a time.
class ManualClock {
public:
    ManualClock();
    ~ManualClock(); // timers registered with it tick no more
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    // Moves time forward by ms and runs the ticks that fall due on the way,
    // including those due now (Advance(0) is a pass of the loop).
    void Advance(std::uint64_t ms);
    std::uint64_t NowMs() const;

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

// Any thread: the time in ms that main-thread timers run on, a ManualClock's
// while one exists, else the steady clock's. Deadlines kept by main-thread
// code read it so that tests step them with the clock.
std::uint64_t MainThreadNowMs();

} // namespace orl::platform
