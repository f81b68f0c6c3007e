// The watchdog that writes a hung JACK test's stacks (tests/support/StackWatchdog.h):
// a test blocked past its limit has every thread's stack in its output, naming
// the function it is blocked in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/StackWatchdog.h"

namespace {

using namespace std::chrono_literals;

// Sleeps until the watchdog has written its stacks, for at most two minutes.
[[gnu::noinline]] void BlockPastTheWatchdog(const orl::test::StackWatchdog& watchdog)
{
    const auto giveUp = std::chrono::steady_clock::now() + 120s;
    while (watchdog.dumps() < 1 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
}

TEST(StackWatchdog, ATestBlockedPastItsLimitHasEveryThreadsStackWritten)
{
    // A child started afresh: gdb attaches to a process that runs only this.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            orl::test::StackWatchdog watchdog(500ms);
            watchdog.arm("the blocked test");
            BlockPastTheWatchdog(watchdog);
            std::_Exit(watchdog.dumps() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "the blocked test has run for [0-9]+ s(.|\n)*BlockPastTheWatchdog(.|\n)*end of the stacks of the blocked test");
}

} // namespace
