/*
 * Runs a callback at a fixed interval, driven by a manual clock, a host run loop or a thread of
 * its own. Whichever drives it, a tick goes through State::Tick, which takes the main-thread lock
 * and checks the stop flags before calling back. The constructor picks the clock if one is
 * installed, else a thread; AttachHostRunLoop moves the timer between thread and run loop, and
 * Stop detaches it from its driver. Locks are taken in the order main-thread lock, clock registry,
 * clock.
 */
#include "platform/MainThreadTimer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MainThread.h"

namespace orl::platform {

namespace {
// One run of our own timer thread; replaced when the timer moves between
// drivers, so a stale thread can tell it is no longer wanted.
struct ThreadRun {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> quit{false};
    std::thread thread;
};

// Guards the installed manual clock and every timer's link to it.
std::mutex& ClockRegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}
ManualClock::Impl* gClock = nullptr;
} // namespace

struct ManualClock::Impl {
    std::mutex mutex; // after ClockRegistryMutex in lock order
    std::uint64_t now = 0;
    std::vector<std::shared_ptr<MainThreadTimer::State>> timers;
};

// Shared by the timer, the thread's lambda and the clock's list, so on a thread or clock tick it
// outlives a MainThreadTimer destroyed by its own callback.
struct MainThreadTimer::State : RunLoopTimerTarget, std::enable_shared_from_this<State> {
    Callback callback;
    unsigned intervalMs = 20;
    std::atomic<bool> stopped{false};
    std::atomic<Driver> driver{Driver::Stopped};
    HostRunLoop* runLoop = nullptr;      // under the main-thread lock
    std::shared_ptr<ThreadRun> run;      // under the main-thread lock
    ManualClock::Impl* clock = nullptr;  // under ClockRegistryMutex
    std::uint64_t nextDueMs = 0;         // under the clock's mutex

    // Runs one tick as main-thread work. While waiting for the lock it keeps
    // watching for Stop, so a Stop that holds the lock can wait for the
    // thread to end.
    void Tick(const std::atomic<bool>* quit)
    {
        MainThreadLock& lock = MainThreadMutex();
        if (!lock.LockUnless(&stopped, quit)) return;
        std::lock_guard<MainThreadLock> held(lock, std::adopt_lock);
        // LockUnless gives up only while another thread owns the lock; if the lock is free it
        // succeeds even after a stop, so the flags are checked again.
        if (stopped || (quit && *quit)) return;
        if (callback) callback();
    }

    void OnRunLoopTick() override { Tick(nullptr); }

    // Call with the main-thread lock held: the new thread's first tick waits for it, so
    // newRun->thread is assigned before a callback can reach EndThread.
    void StartThread()
    {
        auto newRun = std::make_shared<ThreadRun>();
        run = newRun;
        driver = Driver::Thread;
        newRun->thread = std::thread([self = shared_from_this(), newRun] {
            using Clock = std::chrono::steady_clock;
            const auto interval = std::chrono::milliseconds(self->intervalMs);
            auto next = Clock::now(); // first tick at once
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(newRun->mutex);
                    newRun->wake.wait_until(lock, next, [&] { return newRun->quit.load(); });
                    if (newRun->quit) return;
                }
                self->Tick(&newRun->quit);
                const auto now = Clock::now();
                next += interval;
                // With a 20 ms interval, a tick due at 0 that ends at 5 leaves the next at 20; one
                // that ends at 50 moves it to 70.
                if (next <= now) next = now + interval; // skip, do not bunch, missed ticks
            }
        });
    }

    void EndThread()
    {
        if (!run) return;
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            // Set under the run's mutex so that the thread cannot miss the wake-up between testing
            // quit and going to sleep.
            run->quit = true;
        }
        run->wake.notify_all();
        // The thread may instead be waiting for the main-thread lock, which the caller holds; this
        // makes it see quit and give up, or the join below would never end.
        MainThreadMutex().WakeWaiters();
        if (run->thread.get_id() == std::this_thread::get_id())
            run->thread.detach(); // stopped from inside its own tick: it ends after the tick
        else if (run->thread.joinable())
            run->thread.join();
        run.reset();
    }

    void LeaveClock()
    {
        std::lock_guard<std::mutex> registry(ClockRegistryMutex());
        if (!clock) return;
        std::lock_guard<std::mutex> lock(clock->mutex);
        auto& timers = clock->timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(), [this](const auto& t) { return t.get() == this; }),
                     timers.end());
        clock = nullptr;
    }
};

MainThreadTimer::MainThreadTimer(Callback callback, unsigned intervalMs) : mState(std::make_shared<State>())
{
    mState->callback = std::move(callback);
    mState->intervalMs = intervalMs > 0 ? intervalMs : 1;
    {
        std::lock_guard<std::mutex> registry(ClockRegistryMutex());
        if (gClock) {
            std::lock_guard<std::mutex> lock(gClock->mutex);
            mState->clock = gClock;
            // Due at once: the next Advance, even Advance(0), runs the first tick.
            mState->nextDueMs = gClock->now;
            mState->driver = Driver::ManualClock;
            gClock->timers.push_back(mState);
            return;
        }
    }
    MainThreadScope mainThread;
    mState->StartThread();
}

MainThreadTimer::~MainThreadTimer()
{
    Stop();
}

void MainThreadTimer::Stop()
{
    // Holding the lock, no tick runs on another thread; once `stopped` is
    // set, none starts.
    MainThreadScope mainThread;
    mState->stopped = true;
    MainThreadMutex().WakeWaiters();
    mState->driver = Driver::Stopped;
    mState->LeaveClock();
    if (mState->runLoop) {
        mState->runLoop->UnregisterTimer(mState.get());
        mState->runLoop = nullptr;
    }
    mState->EndThread();
}

void MainThreadTimer::AttachHostRunLoop(HostRunLoop* runLoop)
{
    MainThreadScope mainThread;
    if (mState->stopped || mState->driver == Driver::ManualClock || mState->runLoop == runLoop) return;
    if (mState->runLoop) {
        mState->runLoop->UnregisterTimer(mState.get());
        mState->runLoop = nullptr;
    }
    if (runLoop) {
        // Ended before registering, so that thread and host do not both deliver ticks. If the host
        // refuses, run is null by now and the last line starts a new thread.
        mState->EndThread();
        if (runLoop->RegisterTimer(mState.get(), mState->intervalMs)) {
            mState->runLoop = runLoop;
            mState->driver = Driver::HostRunLoop;
            return;
        }
    }
    if (!mState->run) mState->StartThread();
}

MainThreadTimer::Driver MainThreadTimer::GetDriver() const
{
    return mState->driver;
}

unsigned MainThreadTimer::IntervalMs() const
{
    return mState->intervalMs;
}

ManualClock::ManualClock() : mImpl(std::make_unique<Impl>())
{
    std::lock_guard<std::mutex> registry(ClockRegistryMutex());
    if (!gClock) gClock = mImpl.get();
}

ManualClock::~ManualClock()
{
    std::lock_guard<std::mutex> registry(ClockRegistryMutex());
    if (gClock == mImpl.get()) gClock = nullptr;
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    for (auto& timer : mImpl->timers) {
        // Unlinked so that a later Stop finds no clock in LeaveClock and does not touch the freed
        // Impl.
        timer->clock = nullptr;
        timer->driver = MainThreadTimer::Driver::Stopped;
    }
    mImpl->timers.clear();
}

// Each pass picks the earliest due timer, ties going to the one registered first, until none is
// due by target. From 0 with a 20 ms timer just started, Advance(50) ticks at 0, 20 and 40, leaves
// the next due at 60 and sets the time to 50.
void ManualClock::Advance(std::uint64_t ms)
{
    std::uint64_t target;
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        target = mImpl->now + ms;
    }
    for (;;) {
        std::shared_ptr<MainThreadTimer::State> due;
        {
            std::lock_guard<std::mutex> lock(mImpl->mutex);
            for (auto& timer : mImpl->timers)
                if (timer->nextDueMs <= target && (!due || timer->nextDueMs < due->nextDueMs)) due = timer;
            if (!due) {
                mImpl->now = target;
                return;
            }
            mImpl->now = std::max(mImpl->now, due->nextDueMs);
            due->nextDueMs += due->intervalMs;
        }
        // Called with the clock's mutex released, since such changes lock it and edit the list;
        // the shared_ptr keeps the state alive meanwhile.
        due->Tick(nullptr); // may stop timers or start new ones
    }
}

std::uint64_t ManualClock::NowMs() const
{
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    return mImpl->now;
}

std::uint64_t MainThreadNowMs()
{
    {
        std::lock_guard<std::mutex> registry(ClockRegistryMutex());
        if (gClock) {
            std::lock_guard<std::mutex> lock(gClock->mutex);
            return gClock->now;
        }
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace orl::platform
