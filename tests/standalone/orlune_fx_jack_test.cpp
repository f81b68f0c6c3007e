// Orlune-FX's plug-in on a real audio stream: a private JACK server (dummy
// driver), the program's host with its JACK audio, and a client of the test's
// own that plays DC with an impulse every second into the program's inputs and
// records its outputs for ten seconds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <cmath>
#include <thread>
#include <vector>

#include "instrument/OrluneFx.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/MakePlug.h"
#include "tests/hardware/JackServer.h"
#include "tests/standalone/JackLoop.h"
#include "tests/standalone/JackMidiFeeder.h"
#include "tests/standalone/OrluneFxFixture.h"
#include "tests/standalone/StandaloneEnv.h"

namespace {

namespace fs = std::filesystem;
using orl::test::JackLoop;
using plugin::IPluginAPPHost;

constexpr const char* kLoopName = "orl-fx-loop";
// The dummy driver runs without real-time scheduling on a shared machine:
// shorter periods see the odd late cycle from the load of other processes.
constexpr unsigned kPeriod = 1024;
constexpr long kRate = 48000;
constexpr long kImpulseSpacing = kRate; // one a second
constexpr double kDc = 0.25;
constexpr double kImpulse = 0.5;
constexpr double kDelayMs = 250.0;
constexpr long kDelayFrames = kRate / 4;
constexpr double kMix = 1.0 / 3.0; // dry cos 30 degrees, wet sin 30 degrees
constexpr long kRunFrames = 10 * kRate;

// Both channels alike: DC with an impulse on top once a second.
float DcWithImpulses(long n, int /*channel*/)
{
    return static_cast<float>(kDc + (n % kImpulseSpacing == 0 ? kImpulse : 0.0));
}

// One ten-second run: every sample is checked here; the late cycles the
// server reported during the run are left in `xruns`, described in `xrunNote`.
void RunTenSecondsThroughTheDelay(int& xruns, std::string& xrunNote)
{
    // Real-time scheduling where allowed: without it the machine's other work can
    // hold the server's own cycle back, which says nothing of the program.
    orl::test::JackServer server(orl::test::JackServer::Priority::Realtime);
    ASSERT_TRUE(server.ready()) << server.output();
    if (!server.realtime())
        std::printf("this process may not take real-time scheduling: the server runs at normal priority\n");
    const fs::path config = orl::test::freshFolder("fx-jack");
    fs::create_directories(config / "Orlune-FX");
    orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    JackLoop loop(kLoopName, kPeriod, &DcWithImpulses);
    ASSERT_TRUE(loop.ok());
    orl::test::writeFile(config / "Orlune-FX" / "settings.ini",
                         std::string("[audio]\ndriver=0\nindev=") + kLoopName + "\noutdev=" + kLoopName +
                             "\nbuffer=" + std::to_string(kPeriod) + "\nsr=48000\n[midi]\nindev=off\noutdev=off\n");

    IPluginAPPHost* host = IPluginAPPHost::Create(plugin::MakePlug);
    auto& plug = static_cast<OrluneFx&>(*host->GetPlug());
    orl::test::SetFreeDelay(plug, 2, kDelayMs, kMix);
    ASSERT_TRUE(host->Init());
    ASSERT_TRUE(host->TryToChangeAudio());

    // The run starts when the program's output first reaches the client.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    long first = -1;
    int xrunsAtStart = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const long recorded = loop.recorded();
        if (first < 0) {
            for (long n = 0; n < recorded && first < 0; ++n) {
                if (loop.captured(0)[n] != 0.0f) first = n;
            }
            xrunsAtStart = loop.xruns();
        }
        if (first >= 0 && recorded >= first + kRunFrames) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(first, 0) << "nothing came back";
    const long end = first + kRunFrames;
    ASSERT_GE(loop.recorded(), end) << "the run did not last ten seconds";
    xruns = loop.xruns() - xrunsAtStart;
    xrunNote = "the last at frame " + std::to_string(loop.lastXrunAt()) + " (the run: " + std::to_string(first) +
               " to " + std::to_string(end) + ", " + std::to_string(xrunsAtStart) + " before it)";
    const uint32_t processed = host->ProcessedSamples();
    const double g = orl::test::FxGain(plug);
    host->CloseAudio();

    EXPECT_GE(static_cast<long>(processed), kRunFrames) << "blocks were not processed";
    EXPECT_EQ(processed % 64, 0u);

    // After a second of settling: every impulse once a second at the dry
    // level, its echo 250 ms later at the wet level, and nothing else: the DC
    // is gone but for the blocker's faint tails after each impulse. A lost or
    // repeated block would move every impulse after it.
    const float dry = static_cast<float>(kImpulse * g * std::cos(kMix * M_PI / 2.0));
    const float wet = static_cast<float>(kImpulse * g * std::sin(kMix * M_PI / 2.0));
    const float quiet = static_cast<float>(0.02 * g);
    ASSERT_GT(wet, 4 * quiet);
    for (int c = 0; c < 2; ++c) {
        const std::vector<float>& out = loop.captured(c);
        // The first impulse a second into the run.
        long at = first + kRate;
        while (at < first + 2 * kRate && std::fabs(out[at] - dry) > 1e-4f) ++at;
        ASSERT_LT(at, first + 2 * kRate) << "no impulse came back, channel " << c;
        int impulses = 0;
        for (long n = at; n < end; ++n) {
            const long phase = (n - at) % kImpulseSpacing;
            if (phase == 0) {
                ASSERT_NEAR(out[n], dry, 1e-4) << "impulse, channel " << c << ", frame " << n;
                ++impulses;
            } else if (phase == kDelayFrames) {
                ASSERT_NEAR(out[n], wet, 1e-4) << "echo, channel " << c << ", frame " << n;
            } else {
                ASSERT_LT(std::fabs(out[n]), quiet) << "channel " << c << ", frame " << n;
            }
        }
        EXPECT_GE(impulses, 8) << "channel " << c;
    }
    IPluginAPPHost::Destroy();
}

TEST(OrluneFxJackAudio, TheDelaysEchoComesBackOnTimeDcIsRemovedAndTenSecondsRunWithoutDropouts)
{
    // Where the server cannot run at real-time priority, other processes' load
    // can make it report a late cycle although every sample came back right:
    // such a run is repeated (up to three), never excused.
    int xruns = -1;
    std::string xrunNote;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(RunTenSecondsThroughTheDelay(xruns, xrunNote));
        if (xruns == 0) break;
        std::printf("run %d: the server reported %d late cycles, %s\n", attempt, xruns, xrunNote.c_str());
    }
    EXPECT_EQ(xruns, 0) << "the server reported late cycles in every run, " << xrunNote;
}

// The start-up restore opens a remembered port under the name it has now
// (here the same port base name, another number) and remembers that name.
TEST(OrluneFxJackMidi, TheRestoreRemembersTheNameOfThePortThatOpened)
{
    std::error_code ec;
    if (fs::exists("/dev/snd/seq", ec))
        GTEST_SKIP() << "the hardware link's ports are the ALSA sequencer's here, not JACK's";
    orl::test::JackServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    const fs::path config = orl::test::freshFolder("fx-jack-midi");
    orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    orl::test::JackMidiFeeder unit("orl-fx-unit"); // "orl-fx-unit:out"
    const fs::path file = config / "Orlune" / "standalone-midi.json";
    fs::create_directories(file.parent_path());
    orl::test::writeFile(file, R"({"in": "orl-fx-unit:out 3", "out": "gone:in"})");

    orl::platform::ManualClock clock;
    IPluginAPPHost host(plugin::MakePlug);
    auto& plug = static_cast<OrluneFx&>(*host.GetPlug());
    ASSERT_TRUE(plug.hardwareLink().portRestorePending());
    clock.Advance(plugin::IPluginAPIBase::kTimerIntervalMs);

    EXPECT_FALSE(plug.hardwareLink().portRestorePending());
    EXPECT_EQ(plug.hardwareLink().openInputName(), "orl-fx-unit:out");
    // The port that did not open stays remembered, to be tried again.
    EXPECT_EQ(plug.rememberedPorts().in, "orl-fx-unit:out");
    EXPECT_EQ(plug.rememberedPorts().out, "gone:in");
    EXPECT_EQ(nlohmann::json::parse(orl::test::readFile(file)),
              (nlohmann::json{{"in", "orl-fx-unit:out"}, {"out", "gone:in"}}));
}

} // namespace
