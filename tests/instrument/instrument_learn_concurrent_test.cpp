// Control changes on an audio thread while the main thread edits bindings,
// learns and runs the pump: run under ThreadSanitizer by the test script.
#include <atomic>
#include <thread>

#include "tests/instrument/LearnFixture.h"

namespace {

using orl::test::LearnTest;

TEST_F(LearnTest, ConcurrentControlChangesWhileBindingsChange)
{
    Learn(R"({"op":"assign","paramIdx":1,"cc":21})");
    Learn(R"({"op":"assign","paramIdx":10001,"cc":22})");
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<double> l(64), r(64);
        double* outs[2] = {l.data(), r.data()};
        int v = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // The rounds bind controllers 20 to 29, so 21, 22 and 23 hit bindings that come and go
            // under the audio thread, while 30 is never bound.
            for (int cc : {21, 22, 23, 30}) Cc(cc, v);
            // 37 shares no factor with 128, so v takes all 128 data values before it repeats: 0,
            // 37, 74, 111, then 148 - 128 = 20.
            v = (v + 37) % 128;
            plug->ProcessBlock(nullptr, outs, 64);
        }
    });
    for (int round = 0; round < 200; ++round) {
        const int cc = 20 + round % 10;
        Learn(R"({"op":"assign","paramIdx":)" + std::to_string(round % orl::params::kNumInstrumentParams) + R"(,"cc":)" + std::to_string(cc) + "}");
        Learn(R"({"op":"setActive","active":true})");
        Learn(R"({"op":"selectTarget","paramIdx":5})");
        plug->OnIdle();
        Learn(R"({"op":"setActive","active":false})");
        // Rounds 49, 99, 149 and 199 clear the whole map while control changes keep arriving.
        if (round % 50 == 49) Learn(R"({"op":"clearAll"})");
        plug->OnIdle();
    }
    stop = true;
    // The join comes before the last pump and the reads below, so neither runs alongside
    // ProcessBlock.
    audio.join();
    plug->OnIdle();
    for (int p = 0; p < orl::params::kNumInstrumentParams; ++p) {
        const int cc = plug->ccRuntime(p);
        EXPECT_TRUE(cc == -1 || (cc >= 0 && cc <= 119)) << p;
    }
}

} // namespace
