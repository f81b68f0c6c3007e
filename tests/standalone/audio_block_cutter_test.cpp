// The device callback's cutting into 64-frame blocks and its fades, driven with
// buffers of exactly the device's size (ASan reports any access outside them).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "standalone/AudioBlockCutter.h"

namespace {

using plugin::AudioBlockCutter;

// Copies input to output and counts what it was handed.
class RecordingProcessor : public plugin::AppBlockProcessor {
public:
    void AppProcess(double** inputs, double** outputs, int nFrames) override
    {
        ++calls;
        framesSeen.push_back(nFrames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < nFrames; ++i)
                outputs[c][i] = inputs ? inputs[c][i] : 0.0;
    }
    int calls = 0;
    std::vector<int> framesSeen;
};

constexpr int kChannels = 2;

// Input sample of channel c at stream position n: distinct everywhere.
double signal(int c, long n)
{
    return c == 0 ? n + 1.0 : -(n + 1.0);
}

TEST(AudioBlockCutter, EveryBufferSizeIsProcessedIn64FrameBlocksWithinTheDeviceBuffers)
{
    struct Case {
        unsigned frames;
        long latency; // frames between a sample going in and coming out
    };
    const Case cases[] = {{32, 64}, {64, 0}, {96, 64}, {128, 0}, {192, 0}, {512, 0}, {1000, 64}, {8192, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        RecordingProcessor processor;
        AudioBlockCutter cutter;
        cutter.prepare(&processor, kChannels, kChannels, c.frames);
        const int buffers = 40;
        long position = 0;
        for (int b = 0; b < buffers; ++b) {
            // Exactly the device's size, so that a stray access is caught.
            std::vector<double> input(kChannels * c.frames);
            std::vector<double> output(kChannels * c.frames, 12345.0);
            for (int ch = 0; ch < kChannels; ++ch)
                for (unsigned i = 0; i < c.frames; ++i)
                    input[ch * c.frames + i] = signal(ch, position + i);
            cutter.process(output.data(), input.data(), c.frames);
            for (int ch = 0; ch < kChannels; ++ch) {
                for (unsigned i = 0; i < c.frames; ++i) {
                    const long n = position + i - c.latency;
                    // The first buffer is faded on its way in and out.
                    if (n < static_cast<long>(c.frames) || position < static_cast<long>(c.frames))
                        continue;
                    ASSERT_EQ(output[ch * c.frames + i], signal(ch, n)) << "channel " << ch << " frame " << position + i;
                }
            }
            position += c.frames;
        }
        EXPECT_EQ(processor.calls, position / 64);
        EXPECT_EQ(cutter.processedSamples(), static_cast<uint32_t>(position / 64 * 64));
        for (int frames : processor.framesSeen)
            ASSERT_EQ(frames, 64);
        EXPECT_EQ(cutter.staged(), c.latency != 0);
    }
}

TEST(AudioBlockCutter, FadesTheFirstBufferInAndTheLastOutThenPlaysSilence)
{
    constexpr unsigned kFrames = 512;
    RecordingProcessor processor;
    AudioBlockCutter cutter;
    cutter.prepare(&processor, kChannels, kChannels, kFrames);
    std::vector<double> output(kChannels * kFrames);
    auto run = [&] {
        std::vector<double> input(kChannels * kFrames, 1.0);
        cutter.process(output.data(), input.data(), kFrames);
    };

    run();
    EXPECT_EQ(processor.calls, 8); // eight 64-frame blocks per 512-frame buffer
    for (int ch = 0; ch < kChannels; ++ch) {
        // Faded on the way in and again on the way out; from 0 up to one step short of unity.
        for (unsigned j = 0; j < kFrames; ++j) {
            const double ramp = static_cast<double>(j) / kFrames;
            ASSERT_DOUBLE_EQ(output[ch * kFrames + j], ramp * ramp) << j;
        }
    }
    run();
    for (double sample : output)
        ASSERT_EQ(sample, 1.0);

    cutter.requestFadeOut();
    EXPECT_FALSE(cutter.fadeOutDone());
    run();
    EXPECT_TRUE(cutter.fadeOutDone());
    for (int ch = 0; ch < kChannels; ++ch) {
        for (unsigned j = 0; j < kFrames; ++j) {
            const double ramp = static_cast<double>(kFrames - j - 1) / kFrames;
            ASSERT_DOUBLE_EQ(output[ch * kFrames + j], ramp * ramp) << j;
        }
        EXPECT_EQ(output[ch * kFrames + kFrames - 1], 0.0);
    }

    const int callsBefore = processor.calls;
    run();
    EXPECT_EQ(processor.calls, callsBefore); // silence, without processing
    for (double sample : output)
        ASSERT_EQ(sample, 0.0);

    // A new stream starts afresh.
    cutter.prepare(&processor, kChannels, kChannels, kFrames);
    EXPECT_FALSE(cutter.fadeOutDone());
    EXPECT_EQ(cutter.processedSamples(), 0u);
}

TEST(AudioBlockCutter, OutputOnlyStreamHandsTheProcessorNoInputs)
{
    RecordingProcessor processor;
    AudioBlockCutter cutter;
    cutter.prepare(&processor, 0, kChannels, 96);
    std::vector<double> output(kChannels * 96, 7.0);
    for (int b = 0; b < 4; ++b)
        cutter.process(output.data(), nullptr, 96);
    for (double sample : output)
        ASSERT_EQ(sample, 0.0);
    EXPECT_EQ(processor.calls, 4 * 96 / 64);
}

} // namespace

namespace {

// The stop protocol between the main thread and a device thread: after the
// fade-out is reported done, every buffer the device asks for is silent.
TEST(AudioBlockCutterConcurrent, FadeOutRequestedOnTheMainThreadEndsInSilenceOnTheDeviceThread)
{
    constexpr unsigned kFrames = 96;
    RecordingProcessor processor;
    AudioBlockCutter cutter;
    cutter.prepare(&processor, kChannels, kChannels, kFrames);
    std::atomic<bool> stop{false};
    std::atomic<bool> loudAfterDone{false};
    std::thread device([&] {
        std::vector<double> input(kChannels * kFrames);
        std::vector<double> output(kChannels * kFrames);
        while (!stop.load()) {
            std::fill(input.begin(), input.end(), 0.5);
            const bool doneBefore = cutter.fadeOutDone();
            cutter.process(output.data(), input.data(), kFrames);
            if (doneBefore && std::any_of(output.begin(), output.end(), [](double s) { return s != 0.0; }))
                loudAfterDone = true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cutter.requestFadeOut();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cutter.fadeOutDone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(cutter.fadeOutDone());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    device.join();
    EXPECT_FALSE(loudAfterDone.load());
    EXPECT_GT(cutter.processedSamples(), 0u);
}

} // namespace
