#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/MainThread.h"
#include "platform/MainThreadTimer.h"

namespace {

using orl::platform::MainThreadScope;
using orl::platform::MainThreadTimer;
using orl::platform::ManualClock;
using Clock = std::chrono::steady_clock;

TEST(MainThreadTimer, ManualClockDrivesTicksEveryInterval)
{
    ManualClock clock;
    int ticks = 0;
    MainThreadTimer timer([&] { ++ticks; }, 20);
    EXPECT_EQ(timer.GetDriver(), MainThreadTimer::Driver::ManualClock);
    EXPECT_EQ(ticks, 0); // nothing before the loop's first pass
    struct Step {
        unsigned advance;
        int ticks;
    };
    // First tick at the next pass, then one per 20 ms.
    for (const Step& step : {Step{0, 1}, Step{19, 1}, Step{1, 2}, Step{100, 7}, Step{0, 7}, Step{45, 9}}) {
        clock.Advance(step.advance);
        EXPECT_EQ(ticks, step.ticks) << "at " << clock.NowMs() << " ms";
    }
    timer.Stop();
    clock.Advance(1000);
    EXPECT_EQ(ticks, 9);
    timer.Stop(); // twice is harmless, and so is the destructor afterwards
    EXPECT_EQ(timer.GetDriver(), MainThreadTimer::Driver::Stopped);
}

// Main-thread deadlines step with the test's clock: a tick reads the time it
// fell due at.
TEST(MainThreadTimer, MainThreadTimeIsTheManualClocksWhileOneExists)
{
    ManualClock clock;
    std::vector<std::uint64_t> seen;
    MainThreadTimer timer([&] { seen.push_back(orl::platform::MainThreadNowMs()); }, 20);
    clock.Advance(45);
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 20, 40}));
    EXPECT_EQ(orl::platform::MainThreadNowMs(), 45u);
}

TEST(MainThreadTimer, TimersTickInTimeOrderAndMayStopInsideATick)
{
    ManualClock clock;
    std::vector<char> order;
    MainThreadTimer slow([&] { order.push_back('s'); }, 30);
    std::unique_ptr<MainThreadTimer> fast;
    fast = std::make_unique<MainThreadTimer>(
        [&] {
            order.push_back('f');
            if (order.size() > 4) fast->Stop();
        },
        20);
    clock.Advance(100);
    // t=0 s f, t=20 f, t=30 s, t=40 f(stops); then s at 60 and 90.
    EXPECT_EQ(std::string(order.begin(), order.end()), "sffsfss");
}

TEST(MainThreadTimer, ClockGoneMeansNoTicks)
{
    int ticks = 0;
    std::unique_ptr<MainThreadTimer> timer;
    {
        ManualClock clock;
        timer = std::make_unique<MainThreadTimer>([&] { ++ticks; }, 20);
        clock.Advance(0);
    }
    EXPECT_EQ(ticks, 1);
    timer.reset();
}

// Our own timer thread: real time, so only bounds that cannot flake.
TEST(MainThreadTimerConcurrent, OwnThreadTicksUnderTheMainThreadLock)
{
    int ticks = 0; // plain int: the main-thread lock is its only guard (TSan checks)
    MainThreadTimer timer([&] { ++ticks; }, 20);
    ASSERT_EQ(timer.GetDriver(), MainThreadTimer::Driver::Thread);
    const auto start = Clock::now();
    int seen = 0;
    while (seen < 5 && Clock::now() - start < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        MainThreadScope mainThread;
        seen = ticks;
    }
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(seen, 5);
    EXPECT_LE(seen, elapsedMs / 20 + 2); // never faster than every 20 ms

    {
        // Holding the lock holds the ticks back.
        MainThreadScope mainThread;
        const int before = ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(ticks, before);
    }
    timer.Stop();
    int stoppedAt;
    {
        MainThreadScope mainThread;
        stoppedAt = ticks;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    MainThreadScope mainThread;
    EXPECT_EQ(ticks, stoppedAt);
}

TEST(MainThreadTimerConcurrent, StopWaitsForARunningTickAndNoneFollows)
{
    std::atomic<int> entered{0};
    std::atomic<int> finished{0};
    MainThreadTimer timer(
        [&] {
            ++entered;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ++finished;
        },
        20);
    while (entered == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread stopper([&] { timer.Stop(); });
    stopper.join();
    // The tick that was running finished before Stop returned; none started after.
    EXPECT_EQ(finished.load(), entered.load());
    const int atStop = entered;
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(entered.load(), atStop);
}

TEST(MainThreadTimerConcurrent, StoppedAndDestroyedFromItsOwnTick)
{
    std::atomic<bool> done{false};
    MainThreadTimer* timer = nullptr;
    {
        MainThreadScope mainThread; // no tick before the pointer is set
        timer = new MainThreadTimer(
            [&] {
                delete timer;
                done = true;
            },
            20);
    }
    const auto start = Clock::now();
    while (!done && Clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(done);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the thread ends by itself
}

// A host run loop that the test pumps by hand.
class FakeRunLoop : public orl::platform::HostRunLoop {
public:
    bool RegisterTimer(orl::platform::RunLoopTimerTarget* t, unsigned intervalMs) override
    {
        if (refuse) return false;
        target = t;
        interval = intervalMs;
        return true;
    }
    void UnregisterTimer(orl::platform::RunLoopTimerTarget* t) override
    {
        if (t == target) target = nullptr;
        ++unregistered;
    }
    void Pump()
    {
        if (target) target->OnRunLoopTick();
    }

    bool refuse = false;
    orl::platform::RunLoopTimerTarget* target = nullptr;
    unsigned interval = 0;
    int unregistered = 0;
};

TEST(MainThreadTimerConcurrent, HostRunLoopTakesOverAndHandsBack)
{
    std::atomic<int> ticks{0};
    MainThreadTimer timer([&] { ++ticks; }, 20);
    FakeRunLoop refusing;
    refusing.refuse = true;
    timer.AttachHostRunLoop(&refusing);
    EXPECT_EQ(timer.GetDriver(), MainThreadTimer::Driver::Thread);

    FakeRunLoop host;
    timer.AttachHostRunLoop(&host);
    ASSERT_EQ(timer.GetDriver(), MainThreadTimer::Driver::HostRunLoop);
    EXPECT_EQ(host.interval, 20u);
    const int before = ticks; // our thread has ended: only the host ticks now
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ticks.load(), before);
    host.Pump();
    host.Pump();
    EXPECT_EQ(ticks.load(), before + 2);

    timer.AttachHostRunLoop(nullptr); // the host's loop goes away: our thread again
    EXPECT_EQ(host.unregistered, 1);
    EXPECT_EQ(timer.GetDriver(), MainThreadTimer::Driver::Thread);
    timer.AttachHostRunLoop(&host);
    timer.Stop();
    EXPECT_EQ(host.unregistered, 2);
    EXPECT_EQ(host.target, nullptr);
}

} // namespace
