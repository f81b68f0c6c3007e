// The audio path: events at their sample, the tone mix, the mute ramp, the
// half-band decimators, the processing set-up, and a long randomised run that
// must neither allocate nor produce anything but finite samples.
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "tests/instrument/InstrumentFixture.h"
#include "tests/support/AllocationCounter.h"
#include "params/ParamIds.h"

namespace orl::test {

namespace P = orl::params;
namespace {

size_t FirstNonZero(const std::vector<double>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0) return i;
    return x.size();
}

TEST_F(InstrumentTest, EventsPlayAtTheirSample)
{
    // Offset n + 5 in a block of n plays at sample 5 of the next block.
    Midi(32 + 5, 0x90, 69, 100);
    Render(32);
    EXPECT_EQ(FirstNonZero(left), left.size());
    Render(32);
    EXPECT_GE(FirstNonZero(left), 5u);
    EXPECT_LT(FirstNonZero(left), 32u);
    EXPECT_TRUE(plug->upperEngine().isNoteGated(69));

    // A note-on and a note-off at one offset are both done before that sample.
    Midi(10, 0x90, 72, 100);
    Midi(10, 0x80, 72, 0);
    Midi(12, 0x80, 69, 0);
    Render(32);
    EXPECT_FALSE(plug->upperEngine().isNoteGated(72));
    EXPECT_FALSE(plug->upperEngine().isNoteGated(69));
    EXPECT_TRUE(plug->noteQueue().Empty());
}

TEST_F(InstrumentTest, NoteStartsExactlyAtItsOffset)
{
    Midi(10, 0x90, 69, 127);
    Render(64);
    for (size_t i = 0; i < 10; ++i) ASSERT_EQ(left[i], 0.0) << i;
    EXPECT_LT(FirstNonZero(left), 14u);
}

// Renders 4800 samples of one note on MIDI channel ch in Split-2 (channel 1
// plays the upper tone only, channel 2 the lower only).
void RenderSplitNote(Orlune& plug, double balance, int stereo, int channel, std::vector<double>& l,
                     std::vector<double>& r)
{
    plug.GetParam(P::kKeyMode)->Set(static_cast<double>(P::KeyMode::Split2));
    plug.GetParam(P::kBalance)->Set(balance);
    plug.GetParam(P::kStereoMode)->Set(stereo);
    plug.SetSampleRate(48000.0);
    plug.OnReset(); // snaps the balance
    plug.ProcessMidiMsg(plugin::IMidiMsg(0, static_cast<uint8_t>(0x90 + channel), 57, 110));
    l.assign(4800, 0.0);
    r.assign(4800, 0.0);
    double* outs[2] = {l.data(), r.data()};
    plug.ProcessBlock(nullptr, outs, 4800);
}

double RmsOf(const std::vector<double>& x)
{
    double s = 0;
    for (double v : x) s += v * v;
    return std::sqrt(s / static_cast<double>(x.size()));
}

TEST(InstrumentMix, BalanceKeepsTheLouderToneAtUnity)
{
    TempHome home;
    std::vector<double> l05, r05, l1, r1, l0, r0;
    {
        PlugPtr p = MakeOrlune();
        RenderSplitNote(*p, 0.5, 0, 0, l05, r05);
    }
    {
        PlugPtr p = MakeOrlune();
        RenderSplitNote(*p, 1.0, 0, 0, l1, r1);
    }
    {
        PlugPtr p = MakeOrlune();
        RenderSplitNote(*p, 0.0, 0, 0, l0, r0);
    }
    const double rms05 = RmsOf(l05);
    ASSERT_GT(rms05, 1e-3);
    EXPECT_EQ(l05, r05); // Mix: one signal on both sides
    // Balance 0.5 and 1 both play the upper tone at unity.
    EXPECT_NEAR(RmsOf(l1) / rms05, 1.0, 0.02);
    // Balance 0 silences the upper tone.
    EXPECT_EQ(RmsOf(l0), 0.0);
}

TEST(InstrumentMix, SeparatePutsUpperLeftAndLowerRightWhateverTheBalance)
{
    TempHome home;
    std::vector<double> l, r;
    {
        PlugPtr p = MakeOrlune();
        RenderSplitNote(*p, 0.0, 1, 0, l, r); // upper tone only
        EXPECT_GT(RmsOf(l), 1e-3);
        EXPECT_EQ(RmsOf(r), 0.0);
    }
    {
        PlugPtr p = MakeOrlune();
        RenderSplitNote(*p, 1.0, 1, 1, l, r); // lower tone only
        EXPECT_EQ(RmsOf(l), 0.0);
        EXPECT_GT(RmsOf(r), 1e-3);
    }
}

TEST_F(InstrumentTest, MuteRampFadesOutStaysSilentAndFadesIn)
{
    EXPECT_EQ(plug->requestSwapMute(0.04), 1920);
    std::vector<double> k;
    for (int i = 0; i < 1921; ++i) {
        k.push_back(plug->muteGain());
        // A shorter request while the ramp runs changes nothing.
        if (i == 100) {
            EXPECT_EQ(plug->requestSwapMute(0.01), 480);
        }
    }
    for (int i = 0; i < 480; ++i) ASSERT_NEAR(k[static_cast<size_t>(i)], 1.0 - i / 480.0, 1e-12) << i;
    for (int i = 480; i <= 1440; ++i) ASSERT_EQ(k[static_cast<size_t>(i)], 0.0) << i;
    for (int i = 1441; i < 1920; ++i)
        ASSERT_NEAR(k[static_cast<size_t>(i)], 1.0 - (1920 - i) / 480.0, 1e-12) << i;
    EXPECT_EQ(k[1920], 1.0);
    EXPECT_EQ(plug->muteRemaining(), 0);

    // T = 3: a quarter of 3 is 0, so q = 1.
    EXPECT_EQ(plug->requestSwapMute(3.5 / 48000.0), 3);
    EXPECT_EQ(plug->muteGain(), 1.0);
    EXPECT_EQ(plug->muteGain(), 0.0);
    EXPECT_EQ(plug->muteGain(), 0.0);
    EXPECT_EQ(plug->muteGain(), 1.0);
    // Less than one sample starts nothing.
    EXPECT_EQ(plug->requestSwapMute(0.5 / 48000.0), 0);
    EXPECT_EQ(plug->muteRemaining(), 0);

    // Held (a switch still making its changes): silent past the ramp's length,
    // then the same fade-in, from the first block that starts after the
    // release, never within the block that was running when it came.
    double* none[2] = {nullptr, nullptr};
    const auto startBlock = [&] { plug->ProcessBlock(nullptr, none, 0); };
    plug->holdSwapMute();
    startBlock();
    EXPECT_EQ(plug->requestSwapMute(0.01), 480);
    std::vector<double> held;
    for (int i = 0; i < 4800; ++i) held.push_back(plug->muteGain());
    for (int i = 120; i < 4800; ++i) ASSERT_EQ(held[static_cast<size_t>(i)], 0.0) << i;
    EXPECT_EQ(plug->muteRemaining(), 120);
    plug->releaseSwapMute();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(plug->muteGain(), 0.0) << i;
    startBlock();
    for (int i = 0; i < 120; ++i) ASSERT_NEAR(plug->muteGain(), i / 120.0, 1e-12) << i;
    EXPECT_EQ(plug->muteGain(), 1.0);
}

// A request while a shorter ramp runs, at every sample of it, for a ramp as
// long and for a patch load's four times as long: the gain carries on from
// where it is (a step no larger than one of the fades'), comes down to
// silence for as long as a fresh ramp's, and opens no sooner than the
// running one would have.
TEST_F(InstrumentTest, MuteRequestedWhileOneRunsCarriesOnFromItsGain)
{
    for (const double seconds : {0.01, 0.04}) {
        for (int at = 1; at < 480; ++at) {
            SCOPED_TRACE(testing::Message() << seconds << " s at sample " << at);
            ASSERT_EQ(plug->requestSwapMute(0.01), 480);
            double last = 1.0;
            for (int i = 0; i < at; ++i) last = plug->muteGain();
            const int before = plug->muteRemaining();
            const int samples = plug->requestSwapMute(seconds);
            ASSERT_GE(plug->muteRemaining(), before);
            const double fadeStep = 1.0 / 120.0; // the running ramp's
            int silent = 0;
            int played = 0;
            double k = last;
            for (; plug->muteRemaining() > 0; ++played) {
                k = plug->muteGain();
                ASSERT_LE(std::fabs(k - last), fadeStep + 1e-12) << "after " << played;
                ASSERT_LE(k, 1.0);
                silent += k == 0.0 ? 1 : 0;
                last = k;
            }
            EXPECT_GE(silent, samples / 2) << "as silent as a fresh ramp";
            EXPECT_GE(played, before);
            EXPECT_EQ(plug->muteGain(), 1.0);
            ASSERT_LE(1.0 - k, fadeStep + 1e-12);
        }
    }

    // A hold that comes while the fade-in runs keeps the gain where it is
    // (its next step), without a request.
    ASSERT_EQ(plug->requestSwapMute(0.01), 480);
    for (int i = 0; i < 420; ++i) plug->muteGain();
    EXPECT_NEAR(plug->muteGain(), 60.0 / 120.0, 1e-12);
    double* none[2] = {nullptr, nullptr};
    plug->holdSwapMute();
    plug->ProcessBlock(nullptr, none, 0);
    for (int i = 0; i < 200; ++i) ASSERT_NEAR(plug->muteGain(), 61.0 / 120.0, 1e-12) << i;
    plug->releaseSwapMute();
    plug->ProcessBlock(nullptr, none, 0);
    EXPECT_NEAR(plug->muteGain(), 61.0 / 120.0, 1e-12);
    EXPECT_NEAR(plug->muteGain(), 62.0 / 120.0, 1e-12);
}

// Amplitude (from the RMS) of the decimated output of a unit sine at `cycles` per input
// sample, after the filters have settled.
template <class Step>
double DecimatedAmplitude(double cycles, int factor, Step step)
{
    const int n = 1 << 15;
    const int settle = 4096;
    double sum = 0.0;
    std::vector<double> in(static_cast<size_t>(factor));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < factor; ++j)
            in[static_cast<size_t>(j)] = std::sin(2.0 * std::numbers::pi * cycles * (i * factor + j));
        const double y = step(in.data());
        if (i >= settle) sum += y * y;
    }
    // A sampled sine's mean square is half its amplitude squared.
    return std::sqrt(2.0 * sum / (n - settle));
}

TEST(HalfBandDecimator, PassbandAndStopbandOfBothStages)
{
    struct Case {
        const char* what;
        int factor;
        double cycles; // per input sample of the chain
        double minDb, maxDb;
    };
    const Case cases[] = {
        {"2x passband", 2, 0.10, -0.01, 0.01},
        {"2x passband edge", 2, 0.245, -0.1, 0.1},
        {"2x stopband", 2, 0.255, -400.0, -104.0},
        {"2x deep stopband", 2, 0.40, -400.0, -104.0},
        {"4x chain passband", 4, 0.05, -0.01, 0.01},
        {"4x chain passband edge", 4, 0.12, -0.1, 0.1},
        {"4x chain stopband", 4, 0.13, -400.0, -100.0},
        {"4x chain folded band", 4, 0.20, -400.0, -100.0},
        {"4x chain deep stopband", 4, 0.40, -400.0, -100.0},
    };
    for (const Case& c : cases) {
        orl::HalfBandDecimator d;
        d.setCoefficients();
        const double a = c.factor == 2
                             ? DecimatedAmplitude(c.cycles, 2, [&](const double* x) { return d.process2x(x[0], x[1]); })
                             : DecimatedAmplitude(c.cycles, 4,
                                                  [&](const double* x) { return d.process4x(x[0], x[1], x[2], x[3]); });
        const double db = 20.0 * std::log10(std::max(a, 1e-20));
        EXPECT_GE(db, c.minDb) << c.what;
        EXPECT_LE(db, c.maxDb) << c.what;
    }
    // The 4x stage alone: flat to 0.21, 100 dB down from 0.372 of its rate.
    orl::HalfBandDecimator d;
    d.setCoefficients();
    const double flat = DecimatedAmplitude(0.2, 2, [&](const double* x) { return d.process4xStage(x[0], x[1]); });
    EXPECT_NEAR(20.0 * std::log10(flat), 0.0, 0.1);
    d.clear();
    const double stop = DecimatedAmplitude(0.38, 2, [&](const double* x) { return d.process4xStage(x[0], x[1]); });
    EXPECT_LE(20.0 * std::log10(stop), -100.0);
}

TEST_F(InstrumentTest, OversamplingSwitchesAtTheNextBlock)
{
    Set(P::kOversampling, 2.0);
    EXPECT_EQ(plug->currentOversampling(), 1);
    Midi(0, 0x90, 60, 100);
    Render(64);
    EXPECT_EQ(plug->currentOversampling(), 4);
    EXPECT_EQ(plug->upperEngine().sampleRate, 192000.0);
    EXPECT_EQ(plug->lowerEngine().sampleRate, 192000.0);
    EXPECT_EQ(plug->noiseSource().waveform, orl::dsp::OscWave::Noise);
    EXPECT_GT(Rms(left), 0.0);
    Set(P::kOversampling, 1.0);
    Render(64);
    EXPECT_EQ(plug->upperEngine().sampleRate, 96000.0);
}

TEST_F(InstrumentTest, ResetWithoutUsableRateBehavesAsAt48k)
{
    const double r48 = plug->dcBlockerCoefficient();
    const double c48 = plug->smoothingCoefficient();
    EXPECT_NEAR(r48, 1.0 - 113.09733552923255 / 48000.0, 1e-15);
    EXPECT_NEAR(c48, 1.0 - std::exp(-1.0 / 480.0), 1e-15);
    for (double rate : {0.0, -44100.0, std::nan("")}) {
        plug->SetSampleRate(rate);
        plug->OnReset();
        EXPECT_EQ(plug->dcBlockerCoefficient(), r48) << rate;
        EXPECT_EQ(plug->smoothingCoefficient(), c48) << rate;
        EXPECT_EQ(plug->upperEngine().sampleRate, 48000.0);
        EXPECT_EQ(plug->requestSwapMute(0.01), 480);
        Midi(0, 0x90, 60, 100);
        Render(256);
        for (double v : left) ASSERT_TRUE(std::isfinite(v));
        EXPECT_GT(Rms(left), 0.0);
        Midi(0, 0xB0, 123, 0);
    }
}

TEST_F(InstrumentTest, LongRandomisedRunAllocatesNothing)
{
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<int> blockSize(1, 512);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> l(512), r(512);
    double* outs[2] = {l.data(), r.data()};
    // The rack at its heaviest for part of the run: five effects.
    const double types[] = {10.0, 4.0, 11.0, 1.0, 12.0};
    for (int s = 0; s < P::kFxSlotCount; ++s) Set(P::fxTypeParam(s), types[s]);
    Set(P::kPolyphony, 4.0);

    size_t allocations = 0;
    bool finite = true;
    for (int block = 0; block < 300; ++block) {
        AllocationScope scope;
        const int n = blockSize(rng);
        for (int e = 0; e < 6; ++e) {
            const int offset = static_cast<int>(unit(rng) * (n + 8));
            const int kind = static_cast<int>(unit(rng) * 6);
            const int d1 = static_cast<int>(unit(rng) * 128) & 0x7F;
            const int d2 = static_cast<int>(unit(rng) * 128) & 0x7F;
            const int channel = static_cast<int>(unit(rng) * 3);
            const int status[] = {0x90, 0x80, 0xB0, 0xE0, 0xD0, 0x90};
            Midi(offset, status[kind] + channel, d1, kind == 2 ? d2 : d2);
        }
        if (block % 3 == 0) {
            const int idx = static_cast<int>(unit(rng) * P::kNumInstrumentParams);
            plug->GetParam(idx)->SetNormalized(unit(rng));
            plug->OnParamChange(idx);
        }
        if (block % 50 == 25) plug->requestAllNotesOff();
        if (block % 70 == 35) plug->requestEffectsResetActive();
        if (block % 40 == 0) plug->requestSwapMute(0.04);
        plug->ProcessBlock(nullptr, outs, n);
        allocations += scope.count();
        for (int i = 0; i < n; ++i) finite = finite && std::isfinite(l[static_cast<size_t>(i)]) && std::isfinite(r[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(finite);

    // Hosts stop processing from their audio thread, which resets the
    // instrument: nothing there allocates, not even its log lines, which wait
    // for the main thread's idle tick.
    AllocationScope reset;
    plug->OnReset();
    EXPECT_EQ(reset.count(), 0u);
}

} // namespace
} // namespace orl::test
