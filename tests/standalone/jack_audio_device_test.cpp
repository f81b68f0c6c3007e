// The audio device on JACK as the program relies on it, on a private server
// (dummy driver, 48 kHz, JackServer::kPeriod frames): the devices it lists, the
// streams it refuses with the reason, and the server going away under a running
// stream.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standalone/AudioDevice.h"
#include "tests/hardware/JackServer.h"
#include "tests/standalone/JackLoop.h"

namespace {

using orl::standalone::AudioDevice;
using orl::standalone::AudioDeviceInfo;
using orl::standalone::AudioStreamRequest;

constexpr const char* kClient = "orl-device-test";

// The error callback has no user data: what it was told is kept here.
std::mutex gErrorsMutex;
std::vector<std::string> gErrors;

void RecordError(const std::string& message)
{
    const std::lock_guard<std::mutex> lock(gErrorsMutex);
    gErrors.push_back(message);
}

std::vector<std::string> Errors()
{
    const std::lock_guard<std::mutex> lock(gErrorsMutex);
    return gErrors;
}

void Silence(double* output, double* /*input*/, unsigned frames, void* /*user*/)
{
    std::fill(output, output + 2 * frames, 0.0);
}

AudioStreamRequest Request(unsigned device, unsigned rate, unsigned channels)
{
    AudioStreamRequest request;
    request.inputDevice = device;
    request.inputChannels = channels;
    request.outputDevice = device;
    request.outputChannels = channels;
    request.sampleRate = rate;
    request.bufferFrames = 512;
    request.clientName = kClient;
    return request;
}

class JackAudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mServer.ready()) << mServer.output();
        const std::lock_guard<std::mutex> lock(gErrorsMutex);
        gErrors.clear();
    }

    orl::test::JackServer mServer;
    std::unique_ptr<AudioDevice> mDevice = orl::standalone::MakeAudioDevice(orl::standalone::AudioApi::Jack, kClient);
};

// Every client with audio ports is a device, in the order JACK lists them; its
// playback ports are our outputs, the first device is the default of each
// side it has, and the server's rate is the only rate.
TEST_F(JackAudioDeviceTest, ListsEveryClientWithAudioPortsAtTheServersRate)
{
    orl::test::JackLoop loop("orl-device-loop", orl::test::JackServer::kPeriod);
    ASSERT_TRUE(loop.ok());
    ASSERT_NE(mDevice, nullptr);
    ASSERT_EQ(mDevice->deviceIds(), (std::vector<unsigned>{0, 1}));
    const struct {
        const char* name;
        unsigned inputs, outputs;
        bool isDefault;
    } expected[] = {{"system", 2, 2, true}, {"orl-device-loop", 2, 2, false}};
    for (unsigned id = 0; id < 2; ++id) {
        AudioDeviceInfo info;
        ASSERT_TRUE(mDevice->deviceInfo(id, info));
        EXPECT_EQ(info.name, expected[id].name);
        EXPECT_EQ(info.inputChannels, expected[id].inputs);
        EXPECT_EQ(info.outputChannels, expected[id].outputs);
        EXPECT_EQ(info.isDefaultInput, expected[id].isDefault);
        EXPECT_EQ(info.isDefaultOutput, expected[id].isDefault);
        EXPECT_EQ(info.sampleRates, std::vector<unsigned>{48000});
    }
    AudioDeviceInfo gone;
    EXPECT_FALSE(mDevice->deviceInfo(2, gone));
}

// A stream the server cannot run is refused with its reason, through
// lastError() and the error callback, and leaves no client behind.
TEST_F(JackAudioDeviceTest, RefusesAStreamTheServerCannotRunAndSaysWhy)
{
    const struct {
        AudioStreamRequest request;
        std::vector<std::string> reason; // parts of the message
    } cases[] = {
        {Request(0, 44100, 2), {"44100", "48000"}},
        {Request(0, 48000, 3), {"channels (3)", "system"}},
        {Request(5, 48000, 2), {"device ID 5"}},
    };
    for (const auto& c : cases) {
        const std::size_t before = Errors().size();
        unsigned frames = 0;
        EXPECT_FALSE(mDevice->openStream(c.request, frames, &Silence, nullptr, &RecordError));
        EXPECT_FALSE(mDevice->isStreamOpen());
        for (const std::string& part : c.reason)
            EXPECT_NE(mDevice->lastError().find(part), std::string::npos) << mDevice->lastError();
        const auto errors = Errors();
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_EQ(errors.back(), mDevice->lastError());
    }
    jack_client_t* probe = jack_client_open("orl-device-probe", JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(jack_get_uuid_for_client_name(probe, kClient), nullptr);
    jack_client_close(probe);
}

// The server's buffer size is the stream's; when the server goes away, the
// stream says so through the error callback and is neither running nor open.
TEST_F(JackAudioDeviceTest, ReportsTheServersBufferSizeAndItsGoingAway)
{
    unsigned frames = 512;
    ASSERT_TRUE(mDevice->openStream(Request(0, 48000, 2), frames, &Silence, nullptr, &RecordError))
        << mDevice->lastError();
    EXPECT_EQ(frames, orl::test::JackServer::kPeriod);
    ASSERT_TRUE(mDevice->startStream()) << mDevice->lastError();
    EXPECT_TRUE(mDevice->isStreamRunning());
    EXPECT_TRUE(Errors().empty());

    // The server goes while this test keeps the machine's JACK turn: another
    // test's server of the same name would otherwise be listed below.
    mServer.kill(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Errors().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << "no word of the server's going";
    EXPECT_NE(errors[0].find("JACK server"), std::string::npos) << errors[0];
    EXPECT_FALSE(mDevice->isStreamRunning());
    EXPECT_FALSE(mDevice->isStreamOpen());
    EXPECT_TRUE(mDevice->deviceIds().empty()) << "no server, no devices";

    // A server that comes back runs a new stream: the ended one is no obstacle.
    ASSERT_TRUE(mServer.restart()) << mServer.output();
    ASSERT_TRUE(mDevice->openStream(Request(0, 48000, 2), frames, &Silence, nullptr, &RecordError))
        << mDevice->lastError();
    ASSERT_TRUE(mDevice->startStream()) << mDevice->lastError();
    EXPECT_TRUE(mDevice->isStreamRunning());
    mDevice->closeStream();
}

} // namespace
