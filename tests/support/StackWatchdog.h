#pragma once
// A test that runs far past its usual time writes every thread's stack to its
// error output while it still runs, so that a hang names its place before
// CTest's time limit kills the process and says only "Timeout". The stacks
// come from gdb attached to this process in batch mode, started without a
// shell from the watchdog's own thread; they are written at the limit and once
// more a limit later, which tells a test that is stuck from one that is slow.
//
// Test suites that run JACK tests get the listener (tests/CMakeLists.txt): it
// arms the watchdog at every test's start and disarms it at its end, with the
// limit in seconds from ORL_STACK_WATCHDOG_SECONDS (none: the listener stays
// out).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace orl::test {

class StackWatchdog {
public:
    static constexpr int kDumpsPerArming = 2;

    explicit StackWatchdog(std::chrono::milliseconds limit);
    ~StackWatchdog();
    StackWatchdog(const StackWatchdog&) = delete;
    StackWatchdog& operator=(const StackWatchdog&) = delete;

    // Any thread: what runs from now on (named in the dump) is watched.
    void arm(const std::string& what);
    void disarm();
    // Any thread: the dumps written so far.
    int dumps() const;

private:
    void run();
    // Writes the notice and every thread's stack to the error output; waits
    // for gdb to finish.
    void dump(const std::string& what, std::chrono::seconds ran);

    const std::chrono::milliseconds mLimit;
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    bool mStop = false;          // under mMutex
    bool mArmed = false;         // under mMutex
    std::string mWhat;           // under mMutex
    std::chrono::steady_clock::time_point mArmedAt;
    int mDumpsThisArming = 0;    // under mMutex
    int mDumps = 0;              // under mMutex
    std::thread mThread;
};

} // namespace orl::test
