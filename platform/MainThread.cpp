#include "platform/MainThread.h"

namespace orl::platform {

void MainThreadLock::lock()
{
    LockUnless(nullptr, nullptr);
}

bool MainThreadLock::try_lock()
{
    std::lock_guard<std::mutex> guard(mMutex);
    const auto self = std::this_thread::get_id();
    if (mDepth > 0 && mOwner != self) return false;
    mOwner = self;
    ++mDepth;
    return true;
}

bool MainThreadLock::LockUnless(const std::atomic<bool>* giveUp, const std::atomic<bool>* giveUpToo)
{
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(mMutex);
    auto gaveUp = [&] { return (giveUp && giveUp->load()) || (giveUpToo && giveUpToo->load()); };
    mFree.wait(guard, [&] { return mDepth == 0 || mOwner == self || gaveUp(); });
    if (mDepth > 0 && mOwner != self) return false;
    mOwner = self;
    ++mDepth;
    return true;
}

void MainThreadLock::unlock()
{
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (mDepth == 0 || mOwner != std::this_thread::get_id()) return; // not ours to release
        if (--mDepth > 0) return;
        mOwner = std::thread::id();
    }
    mFree.notify_all();
}

void MainThreadLock::WakeWaiters()
{
    {
        // Taking the mutex orders the caller's flag store before the waiters' check.
        std::lock_guard<std::mutex> guard(mMutex);
    }
    mFree.notify_all();
}

MainThreadLock& MainThreadMutex()
{
    // Never destroyed: a timer thread that ends after its last tick may still
    // release it while the process exits.
    static MainThreadLock* const lock = new MainThreadLock;
    return *lock;
}

} // namespace orl::platform
