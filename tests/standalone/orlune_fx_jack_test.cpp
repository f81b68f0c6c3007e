// Orlune-FX's plug-in on a real audio stream: a private JACK server (dummy
// driver), the program's host with its JACK audio, and a client of the test's
// own that plays DC with an impulse every second into the program's inputs and
// records its outputs for ten seconds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <cmath>
#include <thread>
#include <vector>

#include "instrument/OrluneFx.h"
#include "platform/MainThreadTimer.h"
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

// The real device with its stream callback timed in the callback thread's own
// CPU time: what the program spends on a cycle, whatever else the machine
// runs and however late the server itself is.
class CallbackTimingDevice final : public orl::standalone::AudioDevice {
public:
    explicit CallbackTimingDevice(std::unique_ptr<orl::standalone::AudioDevice> device) : mDevice(std::move(device)) {}

    orl::standalone::AudioApi api() const override { return mDevice->api(); }
    std::vector<unsigned> deviceIds() override { return mDevice->deviceIds(); }
    bool deviceInfo(unsigned id, orl::standalone::AudioDeviceInfo& info) override
    {
        return mDevice->deviceInfo(id, info);
    }
    bool openStream(const orl::standalone::AudioStreamRequest& request, unsigned& frames,
                    orl::standalone::AudioStreamCallback callback, void* user,
                    orl::standalone::AudioErrorCallback onError) override
    {
        mCallback = callback;
        mUser = user;
        return mDevice->openStream(request, frames, &CallbackTimingDevice::Timed, this, onError);
    }
    bool startStream() override { return mDevice->startStream(); }
    void abortStream() override { mDevice->abortStream(); }
    void closeStream() override { mDevice->closeStream(); }
    bool isStreamOpen() const override { return mDevice->isStreamOpen(); }
    bool isStreamRunning() const override { return mDevice->isStreamRunning(); }
    std::string lastError() const override { return mDevice->lastError(); }

    // Main thread, once the stream has stopped.
    long callbacks() const { return mCallbacks.load(); }
    double longestCpuMs() const { return mLongestNs.load() / 1e6; }

private:
    static long long ThreadCpuNs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    }
    static void Timed(double* output, double* input, unsigned frames, void* self)
    {
        auto& me = *static_cast<CallbackTimingDevice*>(self);
        const long long start = ThreadCpuNs();
        me.mCallback(output, input, frames, me.mUser);
        const long long spent = ThreadCpuNs() - start;
        if (spent > me.mLongestNs.load(std::memory_order_relaxed))
            me.mLongestNs.store(spent, std::memory_order_relaxed);
        me.mCallbacks.fetch_add(1, std::memory_order_relaxed);
    }

    std::unique_ptr<orl::standalone::AudioDevice> mDevice;
    orl::standalone::AudioStreamCallback mCallback = nullptr;
    void* mUser = nullptr;
    std::atomic<long long> mLongestNs{0};
    std::atomic<long> mCallbacks{0};
};

// Ten seconds through the delay: every sample is checked, and the program's
// longest stream callback, in its own CPU time, fits well inside a cycle.
// The late cycles the server reports are printed only: on a busy machine the
// server is late on its own, and that says nothing of the program.
TEST(OrluneFxJackAudio, TheDelaysEchoComesBackOnTimeDcIsRemovedAndNoCallbackOutlastsItsCycle)
{
    orl::test::JackServer server(orl::test::JackServer::Priority::Realtime);
    ASSERT_TRUE(server.ready()) << server.output();
    const fs::path config = orl::test::freshFolder("fx-jack");
    fs::create_directories(config / "Orlune-FX");
    orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    JackLoop loop(kLoopName, kPeriod, &DcWithImpulses);
    ASSERT_TRUE(loop.ok());
    orl::test::writeFile(config / "Orlune-FX" / "settings.ini",
                         std::string("[audio]\ndriver=0\nindev=") + kLoopName + "\noutdev=" + kLoopName +
                             "\nbuffer=" + std::to_string(kPeriod) + "\nsr=48000\n[midi]\nindev=off\noutdev=off\n");

    // The test thread stands in for the main thread: the host's timer ticks
    // only when told, or its device watch would read the stream while the
    // test opens it.
    const orl::platform::ManualClock clock;
    IPluginAPPHost* host = IPluginAPPHost::Create(plugin::MakePlug);
    CallbackTimingDevice* timing = nullptr;
    host->SetAudioDeviceMaker([&timing](orl::standalone::AudioApi api) -> std::unique_ptr<orl::standalone::AudioDevice> {
        auto device = orl::standalone::MakeAudioDevice(api, IPluginAPPHost::kAudioClientName);
        if (!device) return nullptr;
        auto timed = std::make_unique<CallbackTimingDevice>(std::move(device));
        timing = timed.get();
        return timed;
    });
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
    const int xruns = loop.xruns() - xrunsAtStart;
    const uint32_t processed = host->ProcessedSamples();
    const double g = orl::test::FxGain(plug);
    host->CloseAudio();

    ASSERT_NE(timing, nullptr);
    const double cycleMs = 1000.0 * kPeriod / kRate;
    std::printf("%ld callbacks, the longest %.3f ms of CPU for a %.1f ms cycle; the server reported %d late cycles\n",
                timing->callbacks(), timing->longestCpuMs(), cycleMs, xruns);
    EXPECT_GE(timing->callbacks(), kRunFrames / kPeriod);
    EXPECT_LT(timing->longestCpuMs(), cycleMs / 2) << "a callback took most of its cycle";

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
