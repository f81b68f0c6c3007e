#include "engine/effects/EffectsRack.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Residency.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace orl::dsp {
namespace {

struct Stereo {
    double l;
    double r;
};

std::vector<Stereo> testSignal(int frames)
{
    std::vector<Stereo> out(static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        const double t = n / 48000.0;
        out[static_cast<std::size_t>(n)] = {0.5 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t),
                                            0.4 * std::sin(2 * M_PI * 330 * t)};
    }
    return out;
}

// Resident memory of this process, in bytes.
std::size_t residentBytes()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int got = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

std::vector<Stereo> run(EffectsRack& rack, const std::vector<Stereo>& in)
{
    std::vector<Stereo> out = in;
    for (Stereo& s : out)
        rack.process(s.l, s.r);
    return out;
}

// A type change as its plain form: the instance selected and reset at once,
// the knobs sent; it sounds in full from the next sample, with no fade.
void changeTypeAtOnce(EffectsRack& rack, int slot, EffectType t, const std::array<double, 8>& knobs)
{
    rack.setSlotType(slot, t);
    rack.resetSlot(slot);
    rack.reapplyAllParams(slot, knobs);
}

class EffectsRackTest : public testing::Test {
protected:
    void SetUp() override
    {
        rack = std::make_unique<EffectsRack>();
        rack->prepare(48000.0);
        rack->reset();
    }

    // What the instrument does on a type change: select, clear, send the knobs.
    void selectType(int slot, EffectType t, const std::array<double, 8>& knobs)
    {
        rack->changeSlotType(slot, t);
        rack->reapplyAllParams(slot, knobs);
        rack->beginBlock();
    }

    std::unique_ptr<EffectsRack> rack;
    static constexpr std::array<double, 8> kKnobs = {0.6, 0.7, 0.5, 0.4, 0.8, 0.5, 0.3, 0.5};
};

TEST_F(EffectsRackTest, EmptyAndReservedSlotsPassAudioBitForBit)
{
    const auto in = testSignal(2000);
    auto out = run(*rack, in);
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(out[i].l, in[i].l);
        ASSERT_EQ(out[i].r, in[i].r);
    }
    for (int t : {13, 14, 15}) {
        rack->setSlotType(2, static_cast<EffectType>(t));
        EXPECT_EQ(rack->slots[2].active, nullptr);
        EXPECT_EQ(rack->slots[2].type, static_cast<EffectType>(t));
        out = run(*rack, in);
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i].l, in[i].l);
    }
}

TEST_F(EffectsRackTest, ResolveMapsEveryTypeToItsOwnInstance)
{
    EffectSlot& s = rack->slots[0];
    EXPECT_EQ(s.resolve(EffectType::Off), nullptr);
    EXPECT_EQ(s.resolve(EffectType::SynthChorus), &s.synthChorus);
    EXPECT_EQ(s.resolve(EffectType::StudioChorus), &s.studioChorus);
    EXPECT_EQ(s.resolve(EffectType::DigitalChorus), &s.digitalChorus);
    EXPECT_EQ(s.resolve(EffectType::Arpeggiator), &s.arpeggiator);
    EXPECT_EQ(s.resolve(static_cast<EffectType>(13)), nullptr);
    EXPECT_EQ(s.resolve(static_cast<EffectType>(200)), nullptr);
    // Each slot owns its instances.
    EXPECT_NE(rack->slots[1].resolve(EffectType::DigitalChorus), s.resolve(EffectType::DigitalChorus));
}

TEST_F(EffectsRackTest, SlotsRunInSeriesFromSlotZero)
{
    changeTypeAtOnce(*rack, 1, EffectType::DigitalChorus, {0.5, 0.8, 0.5, 0.6, 0.7, 0.5, 0.5, 0});
    changeTypeAtOnce(*rack, 3, EffectType::SynthChorus, {1.0, 0.5, 0.5, 0.6, 0, 0, 0, 0});

    // The same two effects run by hand in the same order.
    auto first = std::make_unique<DigitalChorus>();
    auto second = std::make_unique<SynthChorus>();
    first->prepare(48000.0);
    second->prepare(48000.0);
    for (int p = 0; p < 8; ++p) {
        first->setParam(p, std::array<double, 8>{0.5, 0.8, 0.5, 0.6, 0.7, 0.5, 0.5, 0}[static_cast<std::size_t>(p)]);
        second->setParam(p, std::array<double, 8>{1.0, 0.5, 0.5, 0.6, 0, 0, 0, 0}[static_cast<std::size_t>(p)]);
    }
    const auto in = testSignal(6000);
    const auto out = run(*rack, in);
    double maxDiff = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        double l = in[i].l;
        double r = in[i].r;
        first->process(l, r);
        second->process(l, r);
        maxDiff = std::max({maxDiff, std::fabs(l - out[i].l), std::fabs(r - out[i].r)});
    }
    EXPECT_EQ(maxDiff, 0.0);
}

TEST_F(EffectsRackTest, BypassPassesAudioAndClearsTheEffectOnEntry)
{
    // Digital Chorus, fully wet with feedback: it keeps ringing after the input stops.
    selectType(0, EffectType::DigitalChorus, {0.5, 0.5, 0.5, 1.0, 1.0, 0.5, 0.5, 0});
    const auto in = testSignal(4800);
    run(*rack, in);

    rack->setSlotBypassed(0, true);
    EXPECT_TRUE(rack->slotBypassed(0));
    const auto passed = run(*rack, in);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(passed[i].l, in[i].l);

    rack->setSlotBypassed(0, false);
    rack->beginBlock();
    std::vector<Stereo> silence(4800, Stereo{0.0, 0.0});
    for (const Stereo& s : run(*rack, silence)) {
        ASSERT_EQ(s.l, 0.0) << "old sound came back after bypass";
        ASSERT_EQ(s.r, 0.0);
    }
    EXPECT_FALSE(rack->slotBypassed(7));
}

TEST_F(EffectsRackTest, TypeChangeKeepsEachInstanceWithItsSettingsAndSound)
{
    selectType(0, EffectType::DigitalChorus, {0.5, 0.5, 0.5, 0.0, 1.0, 0.0, 0.5, 0});
    const auto in = testSignal(2000);
    run(*rack, in);
    EffectBase* chorus = rack->slots[0].active;

    rack->setSlotType(0, EffectType::StudioChorus);
    EXPECT_EQ(rack->slots[0].active, &rack->slots[0].studioChorus);
    rack->setSlotType(0, EffectType::DigitalChorus);
    EXPECT_EQ(rack->slots[0].active, chorus);
    EXPECT_EQ(rack->slots[0].digitalChorus.voiceCount(), 1);

    // The lines still hold the earlier input: silence in gives the echo out.
    double l = 0.0;
    double r = 0.0;
    double energy = 0.0;
    for (int n = 0; n < 500; ++n) {
        l = r = 0.0;
        rack->process(l, r);
        energy += l * l;
    }
    EXPECT_GT(energy, 1e-3);
}

TEST_F(EffectsRackTest, KnobAndSlotIndexesOutsideTheirRangeAreIgnored)
{
    selectType(0, EffectType::StudioChorus, {0.0, 0.5, 0, 0, 0, 0, 0, 0});
    rack->setSlotParam(0, 8, 1.0);
    rack->setSlotParam(0, -1, 1.0);
    rack->setSlotParam(5, 0, 1.0);
    rack->setSlotParam(-1, 0, 1.0);
    rack->setSlotType(5, EffectType::SynthChorus);
    rack->setSlotBypassed(-2, true);
    rack->reapplyAllParams(9, {1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(rack->slots[0].studioChorus.mode(), 0);
    rack->setSlotParam(0, StudioChorus::kMode, 1.0);
    EXPECT_EQ(rack->slots[0].studioChorus.mode(), 3);
}

TEST_F(EffectsRackTest, FirstUnbypassedArpeggiatorIsActiveAndTempoReachesBypassedSlots)
{
    EXPECT_EQ(rack->activeArpeggiator(), nullptr);
    rack->setSlotType(3, EffectType::Arpeggiator);
    rack->setSlotType(4, EffectType::Arpeggiator);
    EXPECT_EQ(rack->activeArpeggiator(), &rack->slots[3].arpeggiator);
    rack->setSlotBypassed(3, true);
    EXPECT_EQ(rack->activeArpeggiator(), &rack->slots[4].arpeggiator);

    rack->setTempo(140.0);
    EXPECT_EQ(rack->slots[3].arpeggiator.tempoBpm, 140.0);
    EXPECT_EQ(rack->slots[4].arpeggiator.tempoBpm, 140.0);

    rack->setSlotType(4, EffectType::Off);
    EXPECT_EQ(rack->activeArpeggiator(), nullptr);
    // The arpeggiator slot passes audio unchanged.
    rack->setSlotBypassed(3, false);
    double l = 0.25;
    double r = -0.5;
    rack->process(l, r);
    EXPECT_EQ(l, 0.25);
    EXPECT_EQ(r, -0.5);
}

TEST_F(EffectsRackTest, ProcessingAndControlDoNotAllocate)
{
    const auto in = testSignal(512);
    orl::test::AllocationScope scope;
    for (int round = 0; round < 4; ++round) {
        for (int slot = 0; slot < EffectsRack::kSlotCount; ++slot) {
            // At once, and as the instrument changes a type, with its fades.
            if (round % 2 == 0) {
                rack->setSlotType(slot, static_cast<EffectType>((slot + round) % 16));
                rack->slots[static_cast<std::size_t>(slot)].resetActive();
            } else {
                rack->changeSlotType(slot, static_cast<EffectType>((slot + round) % 16));
            }
            rack->reapplyAllParams(slot, kKnobs);
            rack->setSlotParam(slot, 2, 0.1 * round);
        }
        rack->setSlotBypassed(round, true);
        rack->requestResetActive();
        rack->requestReset();
        rack->setTempo(100.0 + round);
        for (int block = 0; block < 8; ++block) {
            rack->beginBlock();
            for (int n = 0; n < 64; ++n) {
                double l = in[static_cast<std::size_t>(block * 64 + n)].l;
                double r = in[static_cast<std::size_t>(block * 64 + n)].r;
                rack->process(l, r);
            }
        }
        rack->setSlotBypassed(round, false);
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(EffectsRackTest, RequestedResetsWaitForTheNextBlock)
{
    selectType(2, EffectType::Arpeggiator, {0, 0, 0, 0, 0, 0, 0, 0});
    Arpeggiator& arp = rack->slots[2].arpeggiator;
    arp.noteOn(60, 1.0, 0);
    const std::uint32_t before = arp.generationValue();

    rack->requestResetActive();
    EXPECT_EQ(arp.generationValue(), before) << "a request must not reset on the caller's thread";
    EXPECT_EQ(arp.heldCount, 1);
    rack->beginBlock();
    EXPECT_EQ(arp.generationValue(), before + 1);
    EXPECT_EQ(arp.heldCount, 0);

    // A full reset reaches every instance, the inactive ones too.
    arp.noteOn(64, 1.0, 0);
    rack->setSlotType(2, EffectType::SynthChorus);
    rack->requestReset();
    rack->beginBlock();
    EXPECT_EQ(arp.heldCount, 0);
    EXPECT_EQ(arp.generationValue(), before + 2);

    // Nothing pending: a block starts without resetting.
    rack->beginBlock();
    EXPECT_EQ(arp.generationValue(), before + 2);
}

// Runs silence through the rack: the frames it stays silent, up to `frames`.
int silentFrames(EffectsRack& rack, int frames)
{
    for (int n = 0; n < frames; ++n) {
        double l = 0.0;
        double r = 0.0;
        rack.process(l, r);
        if (l != 0.0 || r != 0.0)
            return n;
    }
    return frames;
}

void setKnobs(EffectBase& effect, const std::array<double, 8>& knobs)
{
    for (int p = 0; p < kEffectKnobCount; ++p)
        effect.setParam(p, knobs[static_cast<std::size_t>(p)]);
}

// The frames a type change's fade-out takes: the chosen effect sounds from the next.
std::size_t fadeFrames()
{
    return static_cast<std::size_t>(std::ceil(48000.0 * EffectSlot::kFadeSeconds));
}

// What follows the fade-out of a type change.
std::vector<Stereo> afterFadeOut(const std::vector<Stereo>& out)
{
    return {out.begin() + static_cast<std::ptrdiff_t>(fadeFrames()), out.end()};
}

TEST_F(EffectsRackTest, AResetOfLargeStateReadsNothingFromBefore)
{
    // The Delay's lines (2 x 120000 samples) written in part, then reset as a
    // patch load asks: once the slot has faded out what it held, the effect
    // starts over, hears nothing of what they held for longer than a line,
    // and the reads behind the restarted write position touch no page.
    selectType(0, EffectType::Delay, kKnobs);
    run(*rack, testSignal(9000));
    rack->requestResetActive();
    rack->beginBlock();
    run(*rack, std::vector<Stereo>(fadeFrames(), Stereo{0.0, 0.0}));
    const test::PageCount used = test::residentPages(rack->slots[0].delay);
    // Until the writes pass where they had reached before the reset, no page more.
    EXPECT_EQ(silentFrames(*rack, 8000), 8000);
    EXPECT_EQ(test::residentPages(rack->slots[0].delay).resident, used.resident);
    EXPECT_EQ(silentFrames(*rack, 122000), 122000);
}

TEST_F(EffectsRackTest, ConcurrentResetRequestsAreHandedToTheAudioThread)
{
    selectType(0, EffectType::Arpeggiator, {0, 0, 0, 0, 0, 0, 0, 0});
    selectType(1, EffectType::DigitalChorus, kKnobs);
    selectType(2, EffectType::StudioChorus, kKnobs);
    std::atomic<bool> stop{false};
    std::thread requester([&] {
        for (int i = 0; i < 2000 && !stop.load(); ++i) {
            if (i % 3 == 0)
                rack->requestReset();
            else
                rack->requestResetActive();
            std::this_thread::yield();
        }
    });
    const auto in = testSignal(64);
    std::vector<ArpEvent> events(256);
    Arpeggiator& arp = rack->slots[0].arpeggiator;
    double ppq = 0.0;
    for (int block = 0; block < 3000; ++block) {
        rack->beginBlock();
        if (block % 10 == 0)
            arp.noteOn(60 + block % 12, 0.8, 0);
        arp.tick(64, events.data(), 256, ppq, false);
        for (Stereo s : in)
            rack->process(s.l, s.r);
        ppq += 64.0 / 24000.0;
    }
    stop = true;
    requester.join();
    // A request may have landed in the last blocks and cleared the held notes:
    // drain it, hold a note again, then check that one more request is handed over.
    rack->beginBlock();
    arp.noteOn(64, 0.8, 0);
    rack->requestResetActive();
    EXPECT_GT(arp.heldCount, 0);
    rack->beginBlock();
    EXPECT_EQ(arp.heldCount, 0);
}

TEST_F(EffectsRackTest, ResetSlotClearsThatSlotOnly)
{
    selectType(0, EffectType::Delay, kKnobs);
    selectType(1, EffectType::Delay, kKnobs);
    run(*rack, testSignal(24000));
    rack->resetSlot(0);
    rack->resetSlot(-1);
    rack->resetSlot(EffectsRack::kSlotCount);

    // Slot 0 has no echoes left; slot 1 keeps its own.
    double peak0 = 0.0;
    double peak1 = 0.0;
    for (int n = 0; n < 48000; ++n) {
        double l = 0.0;
        double r = 0.0;
        rack->slots[0].process(l, r);
        peak0 = std::max({peak0, std::fabs(l), std::fabs(r)});
        l = r = 0.0;
        rack->slots[1].process(l, r);
        peak1 = std::max({peak1, std::fabs(l), std::fabs(r)});
    }
    EXPECT_EQ(peak0, 0.0);
    EXPECT_GT(peak1, 0.01);
}

// The rack's blocks of 64 frames: the block's start, then its samples.
std::vector<Stereo> runBlocks(EffectsRack& rack, const std::vector<Stereo>& in)
{
    std::vector<Stereo> out = in;
    for (std::size_t n = 0; n < out.size(); ++n) {
        if (n % 64 == 0)
            rack.beginBlock();
        rack.process(out[n].l, out[n].r);
    }
    return out;
}

// The largest difference of b from a, in dB below a's peak.
double differenceBelowPeakDb(const std::vector<Stereo>& a, const std::vector<Stereo>& b)
{
    double peak = 0.0;
    double diff = 0.0;
    for (std::size_t n = 0; n < a.size(); ++n) {
        peak = std::max({peak, std::fabs(a[n].l), std::fabs(a[n].r)});
        diff = std::max({diff, std::fabs(a[n].l - b[n].l), std::fabs(a[n].r - b[n].r)});
    }
    return diff == 0.0 ? 1000.0 : 20.0 * std::log10(peak / diff);
}

TEST_F(EffectsRackTest, AnEffectChosenAgainSoundsAsOneNeverUsed)
{
    // Used, then left for another type and chosen again, or chosen again
    // while in use (as a patch load does): from the end of the fade-out of
    // what the slot ran, it sounds as one never used, chosen in a slot that
    // faded out another effect as long: its reset, which clears nothing,
    // leaves nothing of what it held to be heard.
    const auto in = testSignal(9600);
    for (EffectType t : {EffectType::Reverb, EffectType::Delay, EffectType::PitchChorus, EffectType::DigitalChorus,
                         EffectType::Flanger, EffectType::SynthChorus, EffectType::StudioChorus}) {
        SCOPED_TRACE(static_cast<int>(t));
        auto neverUsed = std::make_unique<EffectsRack>();
        neverUsed->prepare(48000.0);
        neverUsed->reset();
        changeTypeAtOnce(*neverUsed, 0, EffectType::EQ, kKnobs);
        // Its knobs as the used one's when it is reset (a Digital Chorus
        // spreads its voices' phases by their number then).
        setKnobs(*neverUsed->slots[0].resolve(t), kKnobs);
        neverUsed->changeSlotType(0, t);
        neverUsed->reapplyAllParams(0, kKnobs);
        const std::vector<Stereo> heard = afterFadeOut(runBlocks(*neverUsed, in));

        rack = std::make_unique<EffectsRack>();
        rack->prepare(48000.0);
        rack->reset();
        selectType(0, t, kKnobs);
        runBlocks(*rack, in);
        // Another type for a while, then back.
        selectType(0, EffectType::Phaser, kKnobs);
        runBlocks(*rack, in);
        selectType(0, t, kKnobs);
        EXPECT_GE(differenceBelowPeakDb(heard, afterFadeOut(runBlocks(*rack, in))), 90.0);
        // Chosen again while in use.
        selectType(0, t, kKnobs);
        EXPECT_GE(differenceBelowPeakDb(heard, afterFadeOut(runBlocks(*rack, in))), 90.0);
    }
}

TEST_F(EffectsRackTest, AnEffectChosenAgainAtOnceSoundsFromSilence)
{
    // The Reverb's tanks hold sound when the slot leaves it and comes back in
    // the next block: once the slot has faded out what it ran, nothing of it
    // is heard again, however long its tail.
    selectType(0, EffectType::Reverb, kKnobs);
    run(*rack, testSignal(48000));
    selectType(0, EffectType::Phaser, kKnobs);
    rack->changeSlotType(0, EffectType::Reverb);
    rack->beginBlock();
    const std::vector<Stereo> fadeOut = run(*rack, std::vector<Stereo>(fadeFrames(), Stereo{0.0, 0.0}));
    EXPECT_NE(fadeOut.front().l, 0.0) << "the tail fades out";
    EXPECT_EQ(fadeOut.back().l, 0.0);
    EXPECT_EQ(silentFrames(*rack, 96000), 96000);
}

TEST_F(EffectsRackTest, ATypeChosenOnTheAudioThreadIsMadeResidentAtTheMainThreadsTurn)
{
    // Chosen here, as the main thread does before handing the change over.
    EXPECT_EQ(rack->makeResident(1, EffectType::Delay), 0);
    rack->changeSlotType(1, EffectType::Delay);
    EXPECT_EQ(rack->makeRequestedResident(), 0);
    // Chosen on the audio thread: noted, and made resident at the next turn.
    if (!test::systemMakesResident())
        GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    // Processing set up at this rate made the start of every ring of every
    // instance resident, and no more.
    const std::size_t lead = EffectsRack::startLeadSamples(48000.0);
    EXPECT_EQ(rack->makeSelectedResident(), 0);
    rack->changeSlotType(2, EffectType::Delay);
    rack->changeSlotType(4, EffectType::Reverb);
    EXPECT_EQ(test::residentPages(rack->slots[2].delay).resident, test::pagesOfRingStarts(rack->slots[2].delay, lead));
    EXPECT_EQ(rack->makeRequestedResident(), 0);
    for (EffectBase* chosen : {static_cast<EffectBase*>(&rack->slots[2].delay), static_cast<EffectBase*>(&rack->slots[4].reverb)}) {
        const test::PageCount lines = test::residentPages(*chosen);
        EXPECT_GT(lines.total, test::pagesOfRingStarts(*chosen, lead));
        EXPECT_EQ(lines.resident, lines.total);
    }
    // Nothing else was noted.
    EXPECT_EQ(test::residentPages(rack->slots[3].delay).resident, test::pagesOfRingStarts(rack->slots[3].delay, lead));
}

// The rack's blocks of 64 frames, as a real-time owner whose other thread
// serves the rack runs them (beginBlock(true)).
std::vector<Stereo> runHoldingBlocks(EffectsRack& rack, const std::vector<Stereo>& in)
{
    std::vector<Stereo> out = in;
    for (std::size_t n = 0; n < out.size(); ++n) {
        if (n % 64 == 0)
            rack.beginBlock(true);
        rack.process(out[n].l, out[n].r);
    }
    return out;
}

// The first frame from `from` on where out differs from plain; out.size() if none.
std::size_t firstDifference(const std::vector<Stereo>& out, const std::vector<Stereo>& plain, std::size_t from)
{
    for (std::size_t n = from; n < out.size(); ++n)
        if (out[n].l != plain[n].l || out[n].r != plain[n].r)
            return n;
    return out.size();
}

// Whether each channel of x lies between those of a and b, as a crossfade of the two does.
bool between(const Stereo& x, const Stereo& a, const Stereo& b)
{
    constexpr double kRounding = 1e-12;
    return x.l >= std::min(a.l, b.l) - kRounding && x.l <= std::max(a.l, b.l) + kRounding &&
           x.r >= std::min(a.r, b.r) - kRounding && x.r <= std::max(a.r, b.r) + kRounding;
}

// The frames from..to of out that a crossfade from a to b, or b to a, in
// steps of at most `step` would click in: a jump larger than a's or b's own
// plus the gain's step across the distance between them.
std::size_t clicks(const std::vector<Stereo>& out, const std::vector<Stereo>& a, const std::vector<Stereo>& b,
                   std::size_t from, std::size_t to, double step)
{
    std::size_t count = 0;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < to; ++n) {
        const auto jump = [&](double Stereo::*c) {
            const double own = std::max(std::fabs(a[n].*c - a[n - 1].*c), std::fabs(b[n].*c - b[n - 1].*c));
            return std::fabs(out[n].*c - out[n - 1].*c) > own + step * std::fabs(a[n - 1].*c - b[n - 1].*c) + 1e-12;
        };
        count += jump(&Stereo::l) || jump(&Stereo::r) ? 1 : 0;
    }
    return count;
}

TEST_F(EffectsRackTest, ATypeWhoseMemoryIsLatePassesItsSlotsInputUntilItIsResident)
{
    if (!test::systemMakesResident())
        GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    // Every type chosen on the audio thread while no other thread serves the
    // rack, beside the same slot on a rack where it was made resident first.
    const std::size_t lead = EffectsRack::startLeadSamples(48000.0);
    const auto fade = static_cast<std::size_t>(std::ceil(48000.0 * EffectSlot::kFadeSeconds));
    const double fadeStep = 1.0 / static_cast<double>(fade);
    const auto in = testSignal(4800); // 100 ms, past the lead
    int waited = 0;
    for (int type = 1; type <= static_cast<int>(EffectType::Arpeggiator); ++type) {
        const auto t = static_cast<EffectType>(type);
        SCOPED_TRACE(type);
        rack = std::make_unique<EffectsRack>();
        rack->prepare(48000.0);
        rack->reset();
        ASSERT_EQ(rack->makeSelectedResident(), 0);
        auto plain = std::make_unique<EffectsRack>();
        plain->prepare(48000.0);
        plain->reset();
        ASSERT_EQ(plain->makeResident(0, t), 0);
        selectType(0, t, kKnobs);
        plain->changeSlotType(0, t);
        plain->reapplyAllParams(0, kKnobs);
        EffectSlot& slot = rack->slots[0];
        EffectBase& effect = *slot.active;
        const bool longRings = test::residentPages(effect).total > test::pagesOfRingStarts(effect, lead);
        EXPECT_EQ(rack->residencyRequested(), longRings);

        const std::vector<Stereo> out = runHoldingBlocks(*rack, in);
        const std::vector<Stereo> heard = runHoldingBlocks(*plain, in);
        if (!longRings) {
            // Its lead holds all of it: it never waits.
            EXPECT_EQ(firstDifference(out, heard, 0), out.size());
            continue;
        }
        ++waited;
        // As the effect made resident first until the lead's last samples,
        // crossfaded to the slot's input over them, then the input itself:
        // not one sample of silence, nor of anything the slot did not get.
        EXPECT_GE(firstDifference(out, heard, 0), lead - fade - 1);
        for (std::size_t n = lead - fade; n < lead; ++n)
            ASSERT_TRUE(between(out[n], in[n], heard[n])) << n;
        for (std::size_t n = lead; n < out.size(); ++n)
            ASSERT_TRUE(out[n].l == in[n].l && out[n].r == in[n].r) << n;
        EXPECT_EQ(clicks(out, in, heard, 0, out.size(), fadeStep), 0u);
        EXPECT_TRUE(slot.holding());
        // The effect stopped where its memory stops being resident: nothing past the lead was touched.
        EXPECT_EQ(test::residentPages(effect).resident, test::pagesOfRingStarts(effect, lead));

        // Made resident: from the next block the effect starts over from its
        // rings' starts and fades in, as the same type chosen then in an
        // empty slot does.
        EXPECT_EQ(rack->makeRequestedResident(), 0);
        auto chosenNow = std::make_unique<EffectsRack>();
        chosenNow->prepare(48000.0);
        chosenNow->reset();
        ASSERT_EQ(chosenNow->makeResident(0, t), 0);
        setKnobs(*chosenNow->slots[0].resolve(t), kKnobs);
        chosenNow->changeSlotType(0, t);
        chosenNow->reapplyAllParams(0, kKnobs);
        const std::vector<Stereo> after = runHoldingBlocks(*rack, in);
        EXPECT_FALSE(slot.holding());
        EXPECT_FALSE(slot.waiting());
        EXPECT_EQ(firstDifference(after, runHoldingBlocks(*chosenNow, in), 0), after.size());
    }
    // The delay, the reverb, the pitch chorus at least.
    EXPECT_GE(waited, 3);
}

TEST_F(EffectsRackTest, AWaitingSlotPassesWhatTheSlotsBeforeItMakeToTheSlotsAfterIt)
{
    if (!test::systemMakesResident())
        GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    // A chorus before and a distortion (which keeps no state, so it forgets
    // what the Delay gave it) after a Delay whose memory never comes: once the
    // lead has run out the rack sounds as the same rack without the Delay.
    ASSERT_EQ(rack->makeSelectedResident(), 0);
    auto without = std::make_unique<EffectsRack>();
    without->prepare(48000.0);
    without->reset();
    for (EffectsRack* r : {rack.get(), without.get()}) {
        ASSERT_EQ(r->makeResident(0, EffectType::SynthChorus), 0);
        r->changeSlotType(0, EffectType::SynthChorus);
        r->reapplyAllParams(0, kKnobs);
        r->changeSlotType(2, EffectType::Distortion);
        r->reapplyAllParams(2, kKnobs);
    }
    selectType(1, EffectType::Delay, kKnobs);
    ASSERT_TRUE(rack->slots[1].waiting());
    ASSERT_FALSE(rack->slots[0].waiting() || rack->slots[2].waiting());
    const auto in = testSignal(9600);
    const std::vector<Stereo> out = runHoldingBlocks(*rack, in);
    const std::vector<Stereo> dry = runHoldingBlocks(*without, in);
    EXPECT_TRUE(rack->slots[1].holding());
    EXPECT_EQ(firstDifference(out, dry, EffectsRack::startLeadSamples(48000.0)), out.size());
}

TEST_F(EffectsRackTest, ATypeNotedForTheOtherThreadRingsItsBellOnce)
{
    // Each change rings at most once until the listener answers, and only
    // for a type the other thread has yet to make resident.
    ResidencyBell bell;
    rack->setResidencyBell(&bell);
    struct Change {
        int slot;
        EffectType type;
        bool rings;
    };
    const auto answered = [&bell](std::uint32_t before) { return bell.answer() != before; };
    std::uint32_t count = bell.answer();
    for (const Change& c : {Change{0, EffectType::Delay, true}, Change{1, EffectType::EQ, false},
                            Change{2, EffectType::Arpeggiator, false}, Change{0, EffectType::Delay, false},
                            Change{3, EffectType::Reverb, true}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        rack->changeSlotType(c.slot, c.type);
        EXPECT_EQ(answered(count), c.rings);
        count = bell.answer();
    }
    // Two requests before the answer: one ring, one wake.
    rack->changeSlotType(1, EffectType::PitchChorus);
    rack->changeSlotType(2, EffectType::Delay);
    EXPECT_EQ(bell.answer(), count + 1);
    count = bell.answer();
    // Once resident, chosen again: nothing to ask.
    ASSERT_EQ(rack->makeRequestedResident(), 0);
    rack->changeSlotType(0, EffectType::EQ);
    rack->changeSlotType(0, EffectType::Delay);
    EXPECT_EQ(bell.answer(), count);
    // A ring wakes a listener that sleeps on what it saw before.
    std::thread listener([&bell, count] { bell.sleep(count); });
    rack->changeSlotType(4, EffectType::Delay);
    listener.join();
}

TEST_F(EffectsRackTest, ATypeWhoseMemoryIsLateRunsOnWhereTheOwnerSaysItMayNotHold)
{
    // Offline, or with no other thread to serve the rack, the wait would
    // only silence the slot: the effect runs on as one made resident first.
    ASSERT_EQ(rack->makeSelectedResident(), 0);
    auto plain = std::make_unique<EffectsRack>();
    plain->prepare(48000.0);
    plain->reset();
    ASSERT_EQ(plain->makeResident(0, EffectType::Delay), 0);
    selectType(0, EffectType::Delay, kKnobs);
    plain->changeSlotType(0, EffectType::Delay);
    plain->reapplyAllParams(0, kKnobs);
    ASSERT_TRUE(rack->slots[0].waiting());
    const auto in = testSignal(9600);
    const std::vector<Stereo> out = runBlocks(*rack, in);
    EXPECT_EQ(firstDifference(out, runBlocks(*plain, in), 0), out.size());
    EXPECT_FALSE(rack->slots[0].holding());
}

TEST(EffectsRackMemory, EffectsThatNeverRunStayOutOfMemory)
{
    const std::size_t before = residentBytes();
    auto rack = std::make_unique<EffectsRack>();
    // What an instance does before its first note: prepare and reset, twice.
    for (double rate : {44100.0, 48000.0}) {
        rack->prepare(rate);
        rack->reset();
    }
    rack->requestReset();
    rack->beginBlock();
    double l = 0.5;
    double r = 0.5;
    rack->process(l, r);
    // Sixty instances own some 55 MB of lines and rings; none was selected, so
    // none of it was written.
    EXPECT_LT(residentBytes() - before, 4u << 20);
}

} // namespace
} // namespace orl::dsp
