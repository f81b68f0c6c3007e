/*
 * Drives timers with a hand-moved clock, so tick counts can be checked exactly and without
 * waiting, with the stop coming once from outside and once from within the callback.
 */
#include <gtest/gtest.h>

#include <memory>

#include "framework/Timer.h"
#include "platform/MainThreadTimer.h"

namespace {

TEST(Timer, ManualClockDrivesTicksAndStopEndsThem)
{
    orl::platform::ManualClock clock;
    int ticks = 0;
    plugin::Timer* seen = nullptr;
    std::unique_ptr<plugin::Timer> timer(plugin::Timer::Create(
        [&](plugin::Timer& t) {
            ++ticks;
            seen = &t;
        },
        20));
    clock.Advance(0);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(seen, timer.get());
    clock.Advance(1000); // about 50 ticks a second
    // The tick at 0 ms is already counted; 1000 / 20 adds 50, which makes 51.
    EXPECT_EQ(ticks, 51);
    timer->Stop();
    timer->Stop();
    clock.Advance(1000);
    EXPECT_EQ(ticks, 51);
    timer.reset(); // stop then destruction is harmless
}

TEST(Timer, StopFromInsideATick)
{
    orl::platform::ManualClock clock;
    int ticks = 0;
    std::unique_ptr<plugin::Timer> timer(plugin::Timer::Create(
        [&](plugin::Timer& t) {
            if (++ticks == 3) t.Stop();
        },
        20));
    // Ticks fall at 0, 20 and 40 ms; the stop in the third leaves the remaining 460 ms silent.
    clock.Advance(500);
    EXPECT_EQ(ticks, 3);
    std::unique_ptr<plugin::Timer> empty(plugin::Timer::Create(nullptr, 20));
    clock.Advance(100); // an empty callback ticks without effect
}

} // namespace
