// The audio processor base: channel I/O texts, buses, buffers in 32 and 64
// bits, bypass, transport, empty blocks, MIDI defaults, denormal flushing
// and an allocation-free processing path.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <xmmintrin.h>

#include "framework/DenormalScope.h"
#include "tests/framework/TestPluginFixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace orl::test;
using plugin::kInput;
using plugin::kOutput;

// Each text holds configurations separated by spaces, with inputs before the dash, outputs after
// it and a dot between buses. The counts that come back are the largest over all configurations:
// "1-1 2.2-2" gives 4 input channels (2 + 2) on 2 buses, both from its second configuration. A
// wildcard bus counts as a bus but adds no channels, so "*-2" reports 0 input channels on 1 bus.
TEST(PluginProcessor, ChannelIOTextsParseIntoConfigurations)
{
    struct Case {
        const char* text;
        int configs, inChans, outChans, inBuses, outBuses;
    } cases[] = {
        {"0-2", 1, 0, 2, 0, 1},
        {"2-2", 1, 2, 2, 1, 1},
        {"2-2 1-1", 2, 2, 2, 1, 1},
        {"1-1 2.2-2", 2, 4, 2, 2, 1},
        {"*-2", 1, 0, 2, 1, 1},
        {"x-2", 1, 0, 2, 0, 1},
        {"", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<plugin::IOConfig> configs;
        // Starting from -1 shows that the parser writes every count, also when the result is 0 or
        // the text is empty.
        int in = -1, out = -1, inBuses = -1, outBuses = -1;
        EXPECT_EQ(plugin::IPluginProcessor::ParseChannelIOStr(c.text, configs, in, out, inBuses, outBuses), c.configs)
            << c.text;
        EXPECT_EQ(in, c.inChans) << c.text;
        EXPECT_EQ(out, c.outChans) << c.text;
        EXPECT_EQ(inBuses, c.inBuses) << c.text;
        EXPECT_EQ(outBuses, c.outBuses) << c.text;
    }
}

TEST(PluginProcessor, BusQueriesAndNames)
{
    // The default fixture has no inputs and one stereo output, which is why the tests use it as
    // the instrument.
    TestPlugin instrument;
    EXPECT_EQ(instrument.MaxNChannels(kInput), 0);
    EXPECT_EQ(instrument.MaxNChannels(kOutput), 2);
    int configIdx = -1;
    EXPECT_EQ(instrument.MaxNBuses(kOutput, &configIdx), 1);
    EXPECT_EQ(configIdx, 0);
    EXPECT_EQ(instrument.MaxNChannelsForBus(kOutput, 0), 2);
    EXPECT_EQ(instrument.MaxNChannelsForBus(kInput, 0), 0);
    EXPECT_EQ(instrument.GetIOConfigWithChanCounts({}, {2}), 0);
    // No configuration has a stereo input here, and -1 stands for no match.
    EXPECT_EQ(instrument.GetIOConfigWithChanCounts({2}, {2}), -1);
    EXPECT_TRUE(instrument.LegalIO(0, 2));
    // A count of -1 leaves that side unchecked, so only the 2 outputs have to fit.
    EXPECT_TRUE(instrument.LegalIO(-1, 2));
    EXPECT_FALSE(instrument.LegalIO(2, 2));

    TestPlugin wildcard(MakeTestConfig("*-2"));
    // For a wildcard bus the result is -1 rather than a channel count, so callers must not use it
    // as a size.
    EXPECT_EQ(wildcard.MaxNChannelsForBus(kInput, 0), -1);
    ASSERT_NE(wildcard.GetIOConfig(0), nullptr);
    EXPECT_EQ(wildcard.GetIOConfig(0)->mBusInfo[kInput][0].mNChans, plugin::kWildcardChannels);

    TestPlugin multi(MakeTestConfig("1-1 2.2-2"));
    EXPECT_EQ(multi.MaxNBuses(kInput, &configIdx), 2);
    EXPECT_EQ(configIdx, 1);
    EXPECT_EQ(multi.MaxNBuses(kOutput, &configIdx), 1);
    EXPECT_EQ(configIdx, 1); // the last configuration with the largest count
    // The lists give one channel count per bus: two stereo inputs and one stereo output match only
    // the second configuration, index 1.
    EXPECT_EQ(multi.GetIOConfigWithChanCounts({2, 2}, {2}), 1);

    struct Name {
        plugin::ERoute route;
        int bus, nBuses;
        const char* text;
    } names[] = {
        {kOutput, 0, 1, "Output"}, {kInput, 1, 2, "Aux"},      {kInput, 0, 2, "Main"},
        {kInput, 0, 1, "Input"},   {kOutput, 2, 3, "Output 2"}, {kInput, 3, 4, "Input 3"},
    };
    // A single bus gets the plain name of its direction, and the first two of several inputs
    // become Main and Aux. Later buses carry their zero-based index, so the third output is
    // "Output 2".
    for (const Name& n : names) {
        WDL_String text;
        instrument.GetBusName(n.route, n.bus, n.nBuses, text);
        EXPECT_STREQ(text.Get(), n.text);
    }
}

TEST(PluginProcessor, DoubleHostBuffersAreProcessedInPlace)
{
    TestPlugin fx(MakeTestConfig("2-2"));
    // The outputs start at 9.0, a value the block never produces, so samples left unwritten would
    // show up.
    std::vector<double> inL(64, 0.5), inR(64, -0.25), outL(64, 9.0), outR(64, 9.0);
    double* ins[] = {inL.data(), inR.data()};
    double* outs[] = {outL.data(), outR.data()};
    double* seenOut = nullptr;
    fx.customProcess = [&](double** inputs, double** outputs, int nFrames) {
        seenOut = outputs[0];
        for (int s = 0; s < nFrames; ++s) {
            outputs[0][s] = inputs[0][s] * 2;
            outputs[1][s] = inputs[1][s] * 2;
        }
    };
    fx.AttachBuffers(kInput, 0, 2, ins, 64);
    fx.AttachBuffers(kOutput, 0, 2, outs, 64);
    // The type of the first argument tells the sample format of the host: 0.0 for double here, 0.f
    // for float in other tests.
    fx.ProcessBuffers(0.0, 64);
    // Equal pointers prove that the block wrote straight into the host's memory, with no copy in
    // between.
    EXPECT_EQ(seenOut, outL.data());
    EXPECT_EQ(outL[63], 1.0);
    EXPECT_EQ(outR[0], -0.5);
}

TEST(PluginProcessor, FloatHostGetsResultsOfTheScratchBuffers)
{
    TestPlugin fx(MakeTestConfig("2-2"));
    std::vector<float> inL(64, 0.5f), inR(64, -0.25f), outL(64, 9.f), outR(64, 9.f);
    float* ins[] = {inL.data(), inR.data()};
    float* outs[] = {outL.data(), outR.data()};
    double* seenOut = nullptr;
    // The block works in double even for a float host, so results have to be converted on the way
    // out.
    fx.customProcess = [&](double** inputs, double** outputs, int nFrames) {
        seenOut = outputs[0];
        for (int s = 0; s < nFrames; ++s) {
            // A double below the float normal range must reach the host as 0.
            outputs[0][s] = s == 0 ? 1e-40 : inputs[0][s];
            outputs[1][s] = inputs[1][s] * 2;
        }
    };
    fx.AttachBuffers(kInput, 0, 2, ins, 64);
    fx.AttachBuffers(kOutput, 0, 2, outs, 64);
    fx.ProcessBuffers(0.f, 64);
    EXPECT_NE(seenOut, nullptr);
    // The block must not see the host's float memory, which it would otherwise write as doubles
    // and overrun.
    EXPECT_NE(static_cast<void*>(seenOut), static_cast<void*>(outL.data()));
    EXPECT_EQ(outL[10], 0.5f);
    // 1e-40 is an ordinary double but lies below the smallest normal float, about 1.2e-38, so a
    // plain conversion would give a subnormal float.
    EXPECT_EQ(outL[0], 0.0f);
    EXPECT_NE(std::fpclassify(outL[0]), FP_SUBNORMAL);
    EXPECT_EQ(outR[63], -0.5f);
}

TEST(PluginProcessor, OnlyConnectedChannelsTakeHostBuffers)
{
    TestPlugin fx(MakeTestConfig("2-2"));
    // Disconnects one channel starting at channel 0, which leaves only the second input connected.
    fx.SetChannelConnections(kInput, 0, 1, false);
    EXPECT_EQ(fx.NChannelsConnected(kInput), 1);
    std::vector<double> host(64, 0.75), out0(64), out1(64);
    // One pointer is enough although two channels are attached below: pointers are handed out to
    // connected channels only, so the list is as long as the number of connected channels.
    double* ins[] = {host.data()};
    double* outs[] = {out0.data(), out1.data()};
    fx.AttachBuffers(kInput, 0, 2, ins, 64);
    fx.AttachBuffers(kOutput, 0, 2, outs, 64);
    fx.ProcessBuffers(0.0, 64);
    // No customProcess is set, so the fixture's own block runs, and it carries input to output
    // channel by channel.
    EXPECT_EQ(out1[5], 0.75); // the first host buffer went to the second channel
    EXPECT_EQ(out0[5], 0.0);  // the unconnected first channel reads its cleared scratch buffer
}

TEST(PluginProcessor, BypassPassesInputThroughOrSilenceForAnInstrument)
{
    TestPlugin fx(MakeTestConfig("2-2"));
    std::vector<double> inL(32, 0.3), inR(32, 0.6), outL(32, 9.0), outR(32, 9.0);
    double* ins[] = {inL.data(), inR.data()};
    double* outs[] = {outL.data(), outR.data()};
    fx.AttachBuffers(kInput, 0, 2, ins, 32);
    fx.AttachBuffers(kOutput, 0, 2, outs, 32);
    // Bypass takes the place of ProcessBuffers for a block and uses the same attached buffers.
    fx.PassThroughBuffers(0.0, 32);
    EXPECT_EQ(fx.blocks, 0); // the instrument's block is not run
    EXPECT_EQ(outL, inL);
    EXPECT_EQ(outR, inR);

    TestPlugin instrument;
    std::vector<float> hostL(32, 9.f), hostR(32, 9.f);
    float* hostOuts[] = {hostL.data(), hostR.data()};
    instrument.AttachBuffers(kOutput, 0, 2, hostOuts, 32);
    // With no input to pass on, the outputs must still be overwritten, or the host would play the
    // old 9.f values.
    instrument.PassThroughBuffers(0.f, 32);
    EXPECT_EQ(hostL, std::vector<float>(32, 0.f));
    EXPECT_EQ(hostR, std::vector<float>(32, 0.f));
}

TEST(PluginProcessor, BypassWithLatencyDelaysTheInput)
{
    TestPlugin fx(MakeTestConfig("2-2"));
    // The delay line is created first and then given its length, so that bypassed audio stays
    // aligned with the latency of 3 samples reported to the host.
    fx.InitLatencyDelay();
    fx.SetLatency(3);
    std::vector<double> inL = {1, 2, 3, 4, 5, 6}, inR = {-1, -2, -3, -4, -5, -6}, outL(6), outR(6);
    double* ins[] = {inL.data(), inR.data()};
    double* outs[] = {outL.data(), outR.data()};
    fx.AttachBuffers(kInput, 0, 2, ins, 6);
    fx.AttachBuffers(kOutput, 0, 2, outs, 6);
    fx.PassThroughBuffers(0.0, 6);
    // Three samples of silence come first, then inputs 1 to 3. Inputs 4 to 6 are still inside the
    // delay line when the block ends.
    EXPECT_EQ(outL, (std::vector<double>{0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(outR, (std::vector<double>{0, 0, 0, -1, -2, -3}));

    TestPlugin instrument;
    instrument.InitLatencyDelay();
    EXPECT_EQ(instrument.GetLatencyDelay(), nullptr); // no inputs: no delay line
}

TEST(PluginProcessor, TransportReachesTheBlockAndEmptyBlocksDoNothing)
{
    TestPlugin plug;
    plugin::ITransportInfo info;
    EXPECT_EQ(info.mTempo, 120.0);
    EXPECT_EQ(info.mSamplePos, -1.0);
    EXPECT_EQ(info.mNumerator, 4);
    // Each field gets a value different from its neighbours, so a swapped or forgotten copy would
    // be noticed.
    info.mTempo = 93.5;
    info.mSamplePos = 44100;
    info.mPPQPos = 12.25;
    info.mLastBar = 12;
    info.mCycleStart = 8;
    info.mCycleEnd = 16;
    info.mNumerator = 7;
    info.mDenominator = 8;
    info.mTransportIsRunning = true;
    info.mTransportLoopEnabled = true;
    plug.SetTransport(info);

    std::vector<double> outL(64, 9), outR(64, 9);
    double* outs[] = {outL.data(), outR.data()};
    plug.AttachBuffers(kOutput, 0, 2, outs, 64);
    // Zero frames must neither run the block nor touch the output, in either sample format and in
    // bypass, so the counter stays 0 and the 9 survives.
    plug.ProcessBuffers(0.0, 0);
    plug.ProcessBuffers(0.f, 0);
    plug.PassThroughBuffers(0.0, 0);
    EXPECT_EQ(plug.blocks, 0);
    EXPECT_EQ(outL[0], 9);

    plug.ProcessBuffers(0.0, 64);
    EXPECT_EQ(plug.blocks, 1);
    EXPECT_EQ(plug.lastFrames, 64);
    EXPECT_EQ(plug.blockTransport.mTempo, 93.5);
    EXPECT_EQ(plug.blockTransport.mSamplePos, 44100);
    EXPECT_EQ(plug.blockTransport.mPPQPos, 12.25);
    EXPECT_EQ(plug.blockTransport.mLastBar, 12);
    EXPECT_EQ(plug.blockTransport.mCycleStart, 8);
    EXPECT_EQ(plug.blockTransport.mCycleEnd, 16);
    EXPECT_EQ(plug.blockTransport.mNumerator, 7);
    EXPECT_EQ(plug.blockTransport.mDenominator, 8);
    EXPECT_TRUE(plug.blockTransport.mTransportIsRunning);
    EXPECT_TRUE(plug.blockTransport.mTransportLoopEnabled);
    // 48000 samples per second times 60 seconds over 93.5 beats per minute gives about 30802.14
    // samples. The 7/8 signature plays no part in it.
    EXPECT_DOUBLE_EQ(plug.GetSamplesPerBeat(), 48000.0 * 60.0 / 93.5);
}

// Uses the scratch memory of unconnected inputs as a marker. The first block stores 0.5 there, and
// later blocks copy whatever is left to the output, which shows whether SetBlockSize kept or
// cleared it.
TEST(PluginProcessor, BlockSizeResizesScratchOnlyWhenItChanges)
{
    TestPlugin fx(MakeTestConfig("2-2"));
    // With both inputs unconnected, the block reads and writes scratch memory instead of host
    // buffers.
    fx.SetChannelConnections(kInput, 0, 2, false);
    std::vector<double> out0(64), out1(64);
    double* outs[] = {out0.data(), out1.data()};
    fx.AttachBuffers(kOutput, 0, 2, outs, 64);
    fx.customProcess = [](double** inputs, double**, int nFrames) {
        for (int s = 0; s < nFrames; ++s)
            inputs[0][s] = 0.5; // writes into the unconnected channel's scratch
    };
    fx.ProcessBuffers(0.0, 64);
    fx.SetBlockSize(64); // same size: kept
    // Removing the hook brings back the fixture's own block, which copies inputs to outputs. The
    // first block wrote no output, so the 0.5 below can only come from the scratch buffer.
    fx.customProcess = nullptr;
    fx.ProcessBuffers(0.0, 64);
    EXPECT_EQ(out0[63], 0.5);
    fx.SetBlockSize(128); // new size: cleared
    fx.ProcessBuffers(0.0, 64);
    EXPECT_EQ(out0[63], 0.0);
}

TEST(PluginProcessor, MidiDefaults)
{
    TestPlugin plug;
    const plugin::IMidiMsg note(3, 0x90, 60, 100);
    // The qualified call skips any override in the fixture and runs the base version, which sends
    // the message on unchanged, offset included.
    plug.IPluginProcessor::ProcessMidiMsg(note);
    ASSERT_EQ(plug.midiOut.size(), 1u);
    EXPECT_EQ(plug.midiOut[0].mData1, 60);
    EXPECT_EQ(plug.midiOut[0].mOffset, 3);

    WDL_TypedBuf<plugin::IMidiMsg> list;
    list.Add(note);
    list.Add(note);
    EXPECT_TRUE(plug.SendMidiMsgs(list));
    plug.sendSucceeds = false;
    EXPECT_FALSE(plug.SendMidiMsgs(list));
    // One message from the default handler, two from the successful list and two from the failing
    // one: a failed send does not end the loop, it only turns the result false.
    EXPECT_EQ(plug.midiOut.size(), 5u); // every message is still tried
    EXPECT_FALSE(plug.SendSysEx(plugin::ISysEx()));
    // The four characters spell "aumu", the Audio Unit type of a music device, packed with the
    // first character in the highest byte.
    EXPECT_EQ(plug.GetAUPluginType(), ('a' << 24) | ('u' << 16) | ('m' << 8) | 'u');
}

TEST(PluginProcessor, DenormalsAreFlushedInsideTheBlockAndFlagsRestoredAfter)
{
    TestPlugin plug;
    const unsigned int before = _mm_getcsr();
    // If flushing were already on in this thread, the checks below would pass without the
    // processor doing anything, so the test stops here.
    ASSERT_EQ(before & plugin::ScopedFlushDenormals::kFlushToZero, 0u);
    unsigned int inside = 0;
    // 1e-310 is subnormal, as the smallest normal double is about 2.2e-308. Volatile keeps the
    // compiler from working out the products in advance, where the processor's flags would have no
    // effect.
    volatile double tiny = 1e-310;
    // The start value of 1.0 makes the later 0.0 proof that the multiplication really ran.
    double product = 1.0;
    plug.customProcess = [&](double**, double**, int) {
        inside = _mm_getcsr();
        product = tiny * 0.5; // a subnormal result becomes zero
    };
    std::vector<double> outL(16), outR(16);
    double* outs[] = {outL.data(), outR.data()};
    plug.AttachBuffers(kOutput, 0, 2, outs, 16);
    plug.ProcessBuffers(0.0, 16);
    EXPECT_NE(inside & plugin::ScopedFlushDenormals::kFlushToZero, 0u);
    EXPECT_NE(inside & plugin::ScopedFlushDenormals::kDenormalsAreZero, 0u);
    EXPECT_EQ(product, 0.0);
    // Compares the whole control register, so the rounding mode, exception masks and status bits
    // must come back as well. It has to stand before the multiplication below, which can set
    // status bits itself.
    EXPECT_EQ(_mm_getcsr(), before);
    EXPECT_NE(tiny * 0.5, 0.0); // outside the block denormals work again
}

TEST(PluginProcessor, ProcessingAllocatesNothing)
{
    TestPlugin fx(MakeTestConfig("2-2"));
    fx.customProcess = [](double** inputs, double** outputs, int nFrames) {
        for (int s = 0; s < nFrames; ++s) {
            outputs[0][s] = inputs[0][s];
            outputs[1][s] = inputs[1][s];
        }
    };
    std::vector<float> inL(64, 0.1f), inR(64, 0.2f), outL(64), outR(64);
    float* ins[] = {inL.data(), inR.data()};
    float* outs[] = {outL.data(), outR.data()};
    // Counting starts only after the plug-in, the hook and the vectors have done their
    // allocations.
    AllocationScope scope;
    for (int block = 0; block < 10; ++block) {
        // Connections and buffers are set anew for each block, so the attach calls are held to the
        // same rule as the processing itself.
        fx.SetChannelConnections(kInput, 0, 2, true);
        fx.SetChannelConnections(kOutput, 0, 2, true);
        fx.AttachBuffers(kInput, 0, 2, ins, 64);
        fx.AttachBuffers(kOutput, 0, 2, outs, 64);
        // Even blocks are processed and odd ones bypassed, so switching between the two is covered
        // too. Block 9 is the last, so the final output comes from the bypass path.
        if (block % 2)
            fx.PassThroughBuffers(0.f, 64);
        else
            fx.ProcessBuffers(0.f, 64);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(outR[63], 0.2f);
}

TEST(PluginProcessor, HelpersThatNothingCallsYet)
{
    TestPlugin plug(MakeTestConfig("4-4"));
    plug.SetChannelConnections(kOutput, 0, 4, false);
    plug.LimitToStereoIO();
    EXPECT_TRUE(plug.IsChannelConnected(kInput, 1));
    EXPECT_FALSE(plug.IsChannelConnected(kInput, 2));
    EXPECT_FALSE(plug.IsChannelConnected(kOutput, 1));
    EXPECT_TRUE(plug.IsChannelConnected(kOutput, 3));
    plug.SetChannelLabel(kInput, 0, "In %i", false);
    plug.SetChannelLabel(kInput, 9, "In %i", false); // out of range: ignored
    plug.SetTailSize(100);
    EXPECT_EQ(plug.GetTailSize(), 100);

    TestPlugin stopped;
    plugin::ITransportInfo info;
    info.mTempo = 0;
    stopped.SetTransport(info);
    // A tempo of 0 gives 0 instead of a division by zero, so callers must not divide by this
    // result unchecked.
    EXPECT_EQ(stopped.GetSamplesPerBeat(), 0.0);

    std::vector<float> outL(8, 1.f), outR(8, 1.f);
    float* outs[] = {outL.data(), outR.data()};
    stopped.customProcess = [](double**, double** outputs, int nFrames) {
        for (int s = 0; s < nFrames; ++s)
            outputs[0][s] = outputs[1][s] = 0.25;
    };
    stopped.AttachBuffers(kOutput, 0, 2, outs, 8);
    stopped.ProcessBuffersAccumulating(8);
    // The block's 0.25 is added to the 1.0 already in the host's buffer, where ProcessBuffers
    // would have replaced it.
    EXPECT_EQ(outL[7], 1.25f);
}

} // namespace
