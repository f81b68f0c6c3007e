// The standalone host's audio: a real device stream through RtAudio on a private
// JACK server (dummy driver), and a device that stops calling back.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "hardware/JackSharedClient.h"
#include "platform/MainThreadTimer.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/PreferencesModel.h"
#include "tests/hardware/JackServer.h"
#include "tests/standalone/FakeAudioDevice.h"
#include "tests/standalone/JackLoop.h"
#include "tests/standalone/PassThroughPlug.h"
#include "tests/standalone/StandaloneEnv.h"

namespace {

namespace fs = std::filesystem;
using orl::test::JackLoop;
using orl::test::PassThroughPlug;
using plugin::IPluginAPPHost;

constexpr const char* kLoopName = "orl-loop";

std::vector<orl::standalone::AudioDeviceInfo> FakeDevices()
{
    return orl::test::FakeAudioDevice::oneDevice();
}

std::string settingsText(const std::string& inDev, const std::string& outDev, unsigned buffer)
{
    return "[audio]\ndriver=0\nindev=" + inDev + "\noutdev=" + outDev + "\nbuffer=" + std::to_string(buffer) +
           "\nsr=48000\n[midi]\nindev=off\noutdev=off\n";
}

// The first recorded frame from which the capture equals the signal `delay`
// frames late, searched over the first frames after the start-up fade.
long findDelay(const JackLoop& loop, long from)
{
    for (long delay = 0; delay < 4096; ++delay) {
        bool match = true;
        for (long n = from; n < from + 128 && match; ++n)
            match = loop.captured(0)[n] == JackLoop::signal(n - delay);
        if (match)
            return delay;
    }
    return -1;
}

// The server runs at a test's own period only while the stream is measured:
// jackd's synchronous mode can stop for good when a client activates or
// deactivates at an unlucky moment, far more often at a small period (see
// JackServer::kPeriod), so clients come and go at the server's own period.
class MeasuredPeriod {
public:
    MeasuredPeriod(JackLoop& loop, unsigned period) : mLoop(loop) { mSet = loop.setPeriod(period); }
    ~MeasuredPeriod() { end(); }
    MeasuredPeriod(const MeasuredPeriod&) = delete;
    MeasuredPeriod& operator=(const MeasuredPeriod&) = delete;
    bool ok() const { return mSet; }
    // Back to the server's own period.
    void end()
    {
        if (mSet)
            mLoop.setPeriod(orl::test::JackServer::kPeriod);
        mSet = false;
    }

private:
    JackLoop& mLoop;
    bool mSet = false;
};

// The program's JACK client, held active by the test: a stream opened while
// the test period runs joins it rather than activate a client then, and the
// client closes only once the period is the server's own again.
class ActiveProgramClient final : public orl::JackClientHook {
public:
    ActiveProgramClient() : mClient(orl::JackSharedClient::shared(IPluginAPPHost::kAudioClientName))
    {
        mActive = mClient != nullptr && mClient->addHook(*this);
    }
    ~ActiveProgramClient() override
    {
        if (mActive)
            mClient->removeHook(*this);
    }
    ActiveProgramClient(const ActiveProgramClient&) = delete;
    ActiveProgramClient& operator=(const ActiveProgramClient&) = delete;
    bool active() const { return mActive; }
    void process(jack_nframes_t) override {}

private:
    std::shared_ptr<orl::JackSharedClient> mClient;
    bool mActive = false;
};

// The test thread stands in for the program's main thread, so the host's
// timer ticks only when a test says so (a ManualClock): a tick on a thread of
// its own would watch and reopen the devices while the test changes them.
class StandaloneJackAudio : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mServer.ready()) << mServer.output();
        mConfig = orl::test::freshFolder("config-" + std::to_string(GetParam()));
        fs::create_directories(mConfig / "Orlune-FX");
    }
    void TearDown() override { IPluginAPPHost::Destroy(); }

    orl::test::JackServer mServer;
    fs::path mConfig;
    orl::platform::ManualClock mClock; // the host ticks only when told
};

TEST_P(StandaloneJackAudio, SignalReturnsThroughTheSeamIn64FrameBlocksWithoutDropouts)
{
    const unsigned period = GetParam();
    orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", mConfig.c_str());
    JackLoop loop(kLoopName, orl::test::JackServer::kPeriod);
    ASSERT_TRUE(loop.ok());
    orl::test::writeFile(mConfig / "Orlune-FX" / "settings.ini", settingsText(kLoopName, kLoopName, period));

    IPluginAPPHost* host = IPluginAPPHost::Create(orl::test::MakePassThrough);
    ASSERT_TRUE(host->Init());
    const ActiveProgramClient programClient;
    ASSERT_TRUE(programClient.active());
    MeasuredPeriod measured(loop, period);
    ASSERT_TRUE(measured.ok());
    ASSERT_TRUE(host->TryToChangeAudio());
    EXPECT_EQ(host->StreamBufferSize(), period);
    EXPECT_EQ(host->ActiveState(), host->State());

    // The first non-zero frame is where the host's stream began. On a loaded
    // machine it can begin seconds after the loop: three seconds are taken
    // from there. (Frames below recorded() are published: safe to read.)
    constexpr long kSpan = 3 * 48000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    long first = -1;
    long scanned = 0;
    for (;;) {
        const long now = loop.recorded();
        for (; first < 0 && scanned < now; ++scanned)
            if (loop.captured(0)[scanned] != 0.0f)
                first = scanned;
        if (first >= 0 && now >= std::min(first + kSpan, JackLoop::kCapacity))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const long recorded = loop.recorded();
    const uint32_t processed = host->ProcessedSamples();
    measured.end();
    host->CloseAudio();
    ASSERT_GE(first, 0) << "no signal came back";
    ASSERT_GE(recorded, std::min(first + kSpan, JackLoop::kCapacity)) << "the stream stopped";

    // The stream's first buffer is faded, so the comparison starts a few buffers later.
    const long from = first + 4 * period + 64;
    const long delay = findDelay(loop, from);
    ASSERT_GE(delay, 0) << "the signal did not come back";
    long compared = 0;
    for (long n = from; n < recorded; ++n, ++compared) {
        ASSERT_EQ(loop.captured(0)[n], JackLoop::signal(n - delay)) << "left, frame " << n;
        ASSERT_EQ(loop.captured(1)[n], -JackLoop::signal(n - delay)) << "right, frame " << n;
    }
    EXPECT_GT(compared, 2 * 48000);
    // Off the 64-frame grid the stream runs one block late.
    EXPECT_EQ(host->StreamStaged(), period % 64 != 0);

    auto* plug = static_cast<PassThroughPlug*>(host->GetPlug());
    EXPECT_EQ(plug->mSmallestBlock.load(), 64);
    EXPECT_EQ(plug->mLargestBlock.load(), 64);
    EXPECT_EQ(processed % 64, 0u);
    EXPECT_GE(processed, static_cast<uint32_t>(compared));
}

INSTANTIATE_TEST_SUITE_P(DevicePeriods, StandaloneJackAudio, ::testing::Values(32u, 96u, 512u));

TEST(StandaloneJackAudioDevices, StoredNamesThatMatchNoDeviceFallBackToTheDefaultsAndAreRewritten)
{
    orl::test::JackServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    const fs::path config = orl::test::freshFolder("config-fallback");
    fs::create_directories(config / "Orlune-FX");
    orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    const orl::platform::ManualClock clock; // the host ticks only when told
    // No blank after the colon: the display name would be " Input".
    orl::test::writeFile(config / "Orlune-FX" / "settings.ini", settingsText("Built-in Input", "system:Input", 256));

    IPluginAPPHost host(orl::test::MakePassThrough);
    ASSERT_TRUE(host.Init());
    EXPECT_TRUE(host.TryToChangeAudio());
    EXPECT_EQ(host.State().mAudioInDev, "system");
    EXPECT_EQ(host.State().mAudioOutDev, "system");
    const std::string file = orl::test::readFile(config / "Orlune-FX" / "settings.ini");
    EXPECT_NE(file.find("indev=system\n"), std::string::npos) << file;
    EXPECT_NE(file.find("outdev=system\n"), std::string::npos) << file;
    ASSERT_NE(host.GetAudioDevice(), nullptr);
    EXPECT_TRUE(host.GetAudioDevice()->isStreamRunning());
}

TEST(StandaloneAudioStop, StoppingADeviceThatNoLongerCallsBackIsBounded)
{
    const fs::path config = orl::test::freshFolder("config-silent");
    orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    std::vector<std::string> messages;
    const orl::platform::ManualClock clock; // the host ticks only when told
    IPluginAPPHost host(orl::test::MakePassThrough);
    host.SetAudioDeviceMaker([](orl::standalone::AudioApi) { return std::make_unique<orl::test::FakeAudioDevice>(orl::test::FakeAudioDevice::oneDevice()); });
    host.SetMessageBox([&](const std::string& text, const std::string&) { messages.push_back(text); });
    ASSERT_TRUE(host.Init());
    ASSERT_TRUE(host.TryToChangeAudio());
    // The display name is everything after the first colon, blank included.
    EXPECT_EQ(host.State().mAudioInDev, " Device");
    EXPECT_TRUE(messages.empty());

    const auto start = std::chrono::steady_clock::now();
    host.CloseAudio();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(host.GetAudioDevice()->isStreamOpen());
    EXPECT_GE(waited, std::chrono::milliseconds(IPluginAPPHost::kFadeOutWaitMs));
    EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST(StandaloneAudioStop, AStreamThatDoesNotOpenLeavesTheActiveSettingsAlone)
{
    const fs::path config = orl::test::freshFolder("config-refused");
    orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    const orl::platform::ManualClock clock; // the host ticks only when told
    IPluginAPPHost host(orl::test::MakePassThrough);
    host.SetAudioDeviceMaker([](orl::standalone::AudioApi) { return std::make_unique<orl::test::FakeAudioDevice>(orl::test::FakeAudioDevice::oneDevice(), false); });
    ASSERT_TRUE(host.Init());
    const plugin::AppState before = host.ActiveState();
    host.State().mAudioSR = 48000;
    EXPECT_FALSE(host.TryToChangeAudio());
    EXPECT_EQ(host.ActiveState(), before);
}

// A JACK server offers one rate only; the stored rate gives way to the nearest
// the device offers and is rewritten, a rate the device offers is kept.
TEST(StandaloneAudioRates, AStoredRateTheDeviceLacksBecomesTheNearestItOffers)
{
    const orl::platform::ManualClock clock; // the hosts tick only when told
    struct Case {
        std::vector<unsigned> offered;
        int stored;
        unsigned opened;
    };
    const Case cases[] = {
        {{48000}, 44100, 48000},
        {{44100, 48000, 96000}, 44100, 44100},
        {{44100, 48000, 96000}, 88200, 96000},
        {{}, 44100, 44100}, // a device that names no rates is asked for the stored one
    };
    for (const Case& c : cases) {
        const fs::path config = orl::test::freshFolder("config-rates");
        fs::create_directories(config / "Orlune-FX");
        orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
        orl::test::writeFile(config / "Orlune-FX" / "settings.ini",
                             "[audio]\ndriver=0\nindev= Device\noutdev= Device\nsr=" + std::to_string(c.stored) + "\n");
        orl::test::FakeAudioDevice* device = nullptr;
        IPluginAPPHost host(orl::test::MakePassThrough);
        host.SetAudioDeviceMaker([&](orl::standalone::AudioApi) {
            auto made = std::make_unique<orl::test::FakeAudioDevice>(
                std::vector<orl::standalone::AudioDeviceInfo>{{"Maker: Device", 2, 2, true, true, c.offered}});
            device = made.get();
            return made;
        });
        ASSERT_TRUE(host.Init());
        ASSERT_TRUE(host.TryToChangeAudio());
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->lastRequest.sampleRate, c.opened) << c.stored;
        EXPECT_EQ(host.ActiveState().mAudioSR, static_cast<int>(c.opened));
        const std::string file = orl::test::readFile(config / "Orlune-FX" / "settings.ini");
        EXPECT_NE(file.find("sr=" + std::to_string(c.opened) + "\n"), std::string::npos) << file;
        host.CloseAudio();
    }
}

// Every way the audio start can fail says what failed, in the message and in
// the status the preferences show.
TEST(StandaloneAudioProblems, TheMessageSaysWhatFailed)
{
    const orl::platform::ManualClock clock; // the hosts tick only when told
    using orl::standalone::AudioDeviceInfo;
    const struct {
        const char* name;
        std::string settings;
        int driverAfterRead; // -1: as read
        std::optional<std::vector<AudioDeviceInfo>> fake; // none: the real library (JACK)
        bool opens;
        std::string cause;
    } cases[] = {
        // What a first start without a server says: the devices JACK will open.
        {"no JACK server", "", -1, std::nullopt, true,
         "No JACK server is running; the input \"system\" and the output \"system\" are opened when it runs."},
        {"no JACK server, the names an earlier version stored", "[audio]\ndriver=0\nindev=Built-in Input\n"
         "outdev=Built-in Output\n", -1, std::nullopt, true,
         "No JACK server is running; the input \"system\" and the output \"system\" are opened when it runs."},
        {"a driver this build lacks", "", 9, std::nullopt, true, "Audio driver 9 is not offered by this build."},
        {"a stored device that is gone and no default", "[audio]\nindev=Gone\noutdev= Device\n", -1,
         std::vector<AudioDeviceInfo>{{"Maker: Device", 2, 2, false, false, {44100}}}, true,
         "There is no input device \"Gone\", and PulseAudio names no default input."},
        {"another driver's device where this one has no input at all", "[audio]\nindev=system\noutdev= Device\n",
         -1, std::vector<AudioDeviceInfo>{{"Maker: Device", 0, 2, false, true, {44100}}}, true,
         "PulseAudio offers no input device."},
        {"a stream the device refuses", "[audio]\nsr=44100\nbuffer=256\n", -1, FakeDevices(), false,
         "Cannot open input \" Device\" and output \" Device\" at 44100 Hz with 256 frames: device refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path config = orl::test::freshFolder("config-problem");
        fs::create_directories(config / "Orlune-FX");
        orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
        orl::test::ScopedEnv noJack("JACK_DEFAULT_SERVER", "orl-problem-none");
        orl::test::writeFile(config / "Orlune-FX" / "settings.ini", c.settings);
        std::vector<std::string> messages;
        IPluginAPPHost host(orl::test::MakePassThrough);
        if (c.fake) {
            host.SetAudioDeviceMaker([&](orl::standalone::AudioApi) {
                return std::make_unique<orl::test::FakeAudioDevice>(*c.fake, c.opens);
            });
        }
        host.SetMessageBox([&](const std::string& text, const std::string& title) { messages.push_back(title + ": " + text); });
        ASSERT_TRUE(host.Init());
        if (c.driverAfterRead >= 0) {
            host.State().mAudioDriverType = c.driverAfterRead;
            host.TryToChangeAudioDriverType();
            EXPECT_EQ(host.GetAudioDevice(), nullptr);
        }
        EXPECT_FALSE(host.TryToChangeAudio());
        EXPECT_EQ(messages, std::vector<std::string>{"Orlune-FX: Please check the audio settings\n\n" + c.cause});
        EXPECT_EQ(host.AudioStatus(), "Not running. " + c.cause);
    }
}

// The stream shows in a patchbay under the program's name, and what the
// settings and the preferences show is what the server runs: its buffer size
// replaces the stored one, and there is no other size to choose. MIDI ports
// that are off hold no JACK client.
TEST(StandaloneJackTruth, TheStreamIsOrluneFxAtTheServersBufferSizeAndIdleMidiHoldsNoClient)
{
    orl::test::JackServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    const fs::path config = orl::test::freshFolder("config-truth");
    fs::create_directories(config / "Orlune-FX");
    orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    orl::test::writeFile(config / "Orlune-FX" / "settings.ini", settingsText("system", "system", 512));

    const orl::platform::ManualClock clock; // the host ticks only when told
    IPluginAPPHost host(orl::test::MakePassThrough);
    ASSERT_TRUE(host.Init());
    ASSERT_TRUE(host.TryToChangeAudio());
    const unsigned period = orl::test::JackServer::kPeriod;
    const std::string running = "Running at 48000 Hz, " + std::to_string(period) + " frames.";
    EXPECT_EQ(host.StreamBufferSize(), period) << "the server's period";
    EXPECT_EQ(host.State().mBufferSize, static_cast<int>(period));
    EXPECT_NE(orl::test::readFile(config / "Orlune-FX" / "settings.ini").find("buffer=" + std::to_string(period) + "\n"),
              std::string::npos);
    EXPECT_EQ(host.AudioStatus(), running);

    plugin::PreferencesModel model(host);
    model.Open();
    const plugin::PreferencesModel::Choice* buffer = model.List(plugin::kPrefBufferSize);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->items, std::vector<std::string>{std::to_string(period)});
    EXPECT_EQ(buffer->selected, 0);
    EXPECT_FALSE(buffer->enabled);
    EXPECT_EQ(model.AudioStatus(), running);

    jack_status_t status{};
    jack_client_t* probe = jack_client_open("orl-truth-probe", JackNoStartServer, &status);
    ASSERT_NE(probe, nullptr);
    auto ports = [&](const char* pattern) {
        std::vector<std::string> names;
        if (const char** found = jack_get_ports(probe, pattern, nullptr, 0)) {
            for (const char** p = found; *p != nullptr; ++p)
                names.emplace_back(*p);
            jack_free(found);
        }
        return names;
    };
    auto clientExists = [&](const char* name) {
        char* uuid = jack_get_uuid_for_client_name(probe, name);
        if (uuid != nullptr)
            jack_free(uuid);
        return uuid != nullptr;
    };
    EXPECT_EQ(ports("^Orlune-FX:").size(), 4u) << "two inputs, two outputs";
    EXPECT_TRUE(ports("^RtApiJack").empty());
    EXPECT_FALSE(clientExists("RtMidi Input Client"));
    EXPECT_FALSE(clientExists("RtMidi Output Client"));

    // Where MIDI runs through JACK (no ALSA sequencer), a chosen port brings
    // its client, and "off" takes it away again.
    ASSERT_TRUE(host.SelectMIDIDevice(plugin::kOutput, "virtual output"));
    if (!ports("^RtMidi Output Client:From Orlune-FX$").empty()) {
        EXPECT_TRUE(clientExists("RtMidi Output Client"));
        ASSERT_TRUE(host.SelectMIDIDevice(plugin::kOutput, "off"));
        EXPECT_FALSE(clientExists("RtMidi Output Client"));
        ASSERT_TRUE(host.SelectMIDIDevice(plugin::kInput, "virtual input"));
        EXPECT_TRUE(clientExists("RtMidi Input Client"));
        ASSERT_TRUE(host.SelectMIDIDevice(plugin::kInput, "off"));
        EXPECT_FALSE(clientExists("RtMidi Input Client"));
    }
    jack_client_close(probe);
}

} // namespace
