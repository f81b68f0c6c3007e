#pragma once
// The process-wide main-thread lock. On Linux the plug-in's main-thread work
// may arrive on several threads (the host's UI thread, host state calls, our
// own timer thread when the host offers no run loop). Every main-thread entry
// point holds this lock, so main-thread code never runs concurrently, exactly
// as on a single main thread. The lock is recursive: entry points may nest.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orl::platform {

// A recursive lock whose waiters can give up: a timer tick waiting for it
// stops waiting once its timer is stopped, so Stop() may wait for the timer
// thread while the caller holds the lock.
class MainThreadLock {
public:
    void lock();
    void unlock();
    bool try_lock();
    // Waits for the lock unless one of the flags (either may be null) is or
    // becomes true; false then, without the lock.
    bool LockUnless(const std::atomic<bool>* giveUp, const std::atomic<bool>* giveUpToo);
    // Wakes waiters so that they look at their give-up flags again.
    void WakeWaiters();

private:
    std::mutex mMutex;
    std::condition_variable mFree;
    std::thread::id mOwner;
    int mDepth = 0;
};

MainThreadLock& MainThreadMutex();

// Held by every main-thread entry point for the length of the call.
class MainThreadScope {
public:
    MainThreadScope() : mLock(MainThreadMutex()) {}

private:
    std::lock_guard<MainThreadLock> mLock;
};

} // namespace orl::platform
