/*
 * Checks a rack of effect slots along the path a host takes: prepare and reset, choose types and
 * knobs, then beginBlock() ahead of a block and process() for its frames. A stereo frame is
 * changed in place as it passes through the slots in series. Clearing an effect's memory is spread
 * over beginBlock() calls, whose frame count sets the budget, so tests that need a finished clear
 * loop until clearing() is false. resetSlot() acts at once, while the request calls wait for the
 * next beginBlock(). The memory test builds its own rack, so that its first reading comes before
 * any rack exists.
 */
#include "engine/effects/EffectsRack.h"
#include "tests/support/AllocationCounter.h"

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

// Left and right carry different tones, so mixed-up channels show. Time starts at zero on each
// call: two calls with the same length give the same frames.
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
    // The second field counts resident pages, hence the factor below: 1000 pages of 4096 bytes are
    // 4,096,000 bytes. Unless both fields parse, the result is 0, the same as when the file cannot
    // be opened.
    const int got = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Works on a copy, since process() overwrites its arguments. It does not call beginBlock(), so
// during a run a requested reset stays pending and an unfinished clear gets no further.
std::vector<Stereo> run(EffectsRack& rack, const std::vector<Stereo>& in)
{
    std::vector<Stereo> out = in;
    for (Stereo& s : out)
        rack.process(s.l, s.r);
    return out;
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
        // The type goes first, because the clear and the knobs apply to the slot's current effect.
        // The closing beginBlock() grants the clear a budget of 64 frames; a large one can still
        // be running on return, which the Delay test below allows for.
        rack->setSlotType(slot, t);
        rack->resetSlot(slot);
        rack->reapplyAllParams(slot, knobs);
        rack->beginBlock(64);
    }

    std::unique_ptr<EffectsRack> rack;
    // Positions by knob index, 0 to 7, on a scale from 0 to 1.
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
    // These numbers have no effect behind them. The slot remembers the number it was given, has no
    // active effect and lets audio straight through.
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
    // A reserved number and one far past the last type both resolve to null, so a bad value leads
    // to an empty slot and not to a wrong instance.
    EXPECT_EQ(s.resolve(static_cast<EffectType>(13)), nullptr);
    EXPECT_EQ(s.resolve(static_cast<EffectType>(200)), nullptr);
    // Each slot owns its instances.
    EXPECT_NE(rack->slots[1].resolve(EffectType::DigitalChorus), s.resolve(EffectType::DigitalChorus));
}

TEST_F(EffectsRackTest, SlotsRunInSeriesFromSlotZero)
{
    selectType(1, EffectType::DigitalChorus, {0.5, 0.8, 0.5, 0.6, 0.7, 0.5, 0.5, 0});
    selectType(3, EffectType::SynthChorus, {1.0, 0.5, 0.5, 0.6, 0, 0, 0, 0});

    // The same two effects run by hand in the same order.
    auto first = std::make_unique<DigitalChorus>();
    auto second = std::make_unique<SynthChorus>();
    // The pair run by hand is set up like the one in the rack: the same rate first, then the same
    // eight knobs by index. Both paths then do the same arithmetic on the same frames, which is
    // why the largest difference may be held to exactly zero.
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
        // The first effect leaves its output in l and r, and the second takes it from there, as
        // slot 3 takes what slot 1 left.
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

    // Bypass begins right after 4800 loud frames and without any reset call. If entering it did
    // not clear the effect, its feedback would be heard in the silent run below.
    rack->setSlotBypassed(0, true);
    EXPECT_TRUE(rack->slotBypassed(0));
    const auto passed = run(*rack, in);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(passed[i].l, in[i].l);

    rack->setSlotBypassed(0, false);
    rack->beginBlock(64);
    std::vector<Stereo> silence(4800, Stereo{0.0, 0.0});
    for (const Stereo& s : run(*rack, silence)) {
        ASSERT_EQ(s.l, 0.0) << "old sound came back after bypass";
        ASSERT_EQ(s.r, 0.0);
    }
    // An index past the last slot reads as not bypassed.
    EXPECT_FALSE(rack->slotBypassed(7));
}

TEST_F(EffectsRackTest, TypeChangeKeepsEachInstanceWithItsSettingsAndSound)
{
    selectType(0, EffectType::DigitalChorus, {0.5, 0.5, 0.5, 0.0, 1.0, 0.0, 0.5, 0});
    const auto in = testSignal(2000);
    run(*rack, in);
    EffectBase* chorus = rack->slots[0].active;

    // Called alone, without the resetSlot() that selectType() adds: the detour through another
    // type has to leave the chorus's lines and knobs as they were.
    rack->setSlotType(0, EffectType::StudioChorus);
    EXPECT_EQ(rack->slots[0].active, &rack->slots[0].studioChorus);
    rack->setSlotType(0, EffectType::DigitalChorus);
    EXPECT_EQ(rack->slots[0].active, chorus);
    // No knobs were sent after the switch back, so the single voice is the instance's own
    // remembered setting.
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
    // Knobs run from 0 to 7, and slots 5, -1, -2 and 9 do not exist. None of these calls may reach
    // the effect in slot 0 or write outside the slots.
    rack->setSlotParam(0, 8, 1.0);
    rack->setSlotParam(0, -1, 1.0);
    rack->setSlotParam(5, 0, 1.0);
    rack->setSlotParam(-1, 0, 1.0);
    rack->setSlotType(5, EffectType::SynthChorus);
    rack->setSlotBypassed(-2, true);
    rack->reapplyAllParams(9, {1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(rack->slots[0].studioChorus.mode(), 0);
    // The same value on a valid knob moves the mode from 0 to 3, so a stray write above would have
    // been noticed.
    rack->setSlotParam(0, 0, 1.0);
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

    // Sent while slot 3 is bypassed: that arpeggiator must already have the right tempo when it is
    // brought back.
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
    // Counting starts once the input vector exists, so building it is not charged to the rack.
    orl::test::AllocationScope scope;
    for (int round = 0; round < 4; ++round) {
        for (int slot = 0; slot < EffectsRack::kSlotCount; ++slot) {
            // Each round shifts the types by one slot: round 0 gives slots 0 to 4 the types 0 to
            // 4, round 3 gives them 3 to 7. Every change thus meets a slot that has just been
            // running something else.
            rack->setSlotType(slot, static_cast<EffectType>((slot + round) % 16));
            rack->slots[static_cast<std::size_t>(slot)].resetActive();
            rack->reapplyAllParams(slot, kKnobs);
            rack->setSlotParam(slot, 2, 0.1 * round);
        }
        rack->setSlotBypassed(round, true);
        rack->requestResetActive();
        rack->requestReset();
        rack->setTempo(100.0 + round);
        for (int block = 0; block < 8; ++block) {
            rack->beginBlock(64);
            for (int n = 0; n < 64; ++n) {
                // Eight blocks of 64 frames use up the input exactly: the last index is 7 * 64 +
                // 63 = 511 of 512.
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
    rack->beginBlock(64);
    // One request makes one reset, and the generation rises by exactly one. A caller that compares
    // generations learns from this that the held notes are gone.
    EXPECT_EQ(arp.generationValue(), before + 1);
    EXPECT_EQ(arp.heldCount, 0);

    // A full reset reaches every instance, the inactive ones too.
    arp.noteOn(64, 1.0, 0);
    // The arpeggiator stops being the active effect with a note still held. A reset of active
    // effects would now reach the chorus instead, so this step needs the full request.
    rack->setSlotType(2, EffectType::SynthChorus);
    rack->requestReset();
    rack->beginBlock(64);
    EXPECT_EQ(arp.heldCount, 0);
    EXPECT_EQ(arp.generationValue(), before + 2);

    // Nothing pending: a block starts without resetting.
    rack->beginBlock(64);
    EXPECT_EQ(arp.generationValue(), before + 2);
}

TEST_F(EffectsRackTest, LargeStateIsClearedOverBlocksWhileTheSlotIsSilent)
{
    // The Digital Chorus clears its 128 KiB of lines incrementally.
    selectType(0, EffectType::DigitalChorus, {0.5, 0.5, 0.5, 0.0, 1.0, 0.0, 0.5, 0});
    run(*rack, testSignal(9000));
    rack->requestResetActive();

    int silentBlocks = 0;
    const auto in = testSignal(64);
    for (int block = 0; block < 10; ++block) {
        // The clear advances inside beginBlock(), before any frame. A block in which it finishes
        // therefore plays normally and leaves the loop uncounted.
        rack->beginBlock(4);
        if (!rack->slots[0].clearing())
            break;
        ++silentBlocks;
        for (Stereo s : in) {
            rack->process(s.l, s.r);
            ASSERT_EQ(s.l, 0.0);
            ASSERT_EQ(s.r, 0.0);
        }
    }
    // 128 KiB at four frames' worth per block: the last block to clear already sounds.
    const std::size_t perBlock = 4 * EffectsRack::kClearBytesPerFrame;
    // Rounds up the number of blocks the clear takes, then leaves out the one that finishes it.
    // With a budget of 16 KiB a block, for example, 128 KiB would take 8 blocks, 7 of them silent.
    EXPECT_EQ(silentBlocks, static_cast<int>((128u * 1024u + perBlock - 1) / perBlock) - 1);
    EXPECT_GE(silentBlocks, 1);
    EXPECT_FALSE(rack->slots[0].clearing());
    // Cleared: silence in, silence out.
    for (int n = 0; n < 2000; ++n) {
        double l = 0.0;
        double r = 0.0;
        rack->process(l, r);
        ASSERT_EQ(l, 0.0);
    }

    // Bypassed slots are not silenced while clearing; they pass audio.
    rack->requestResetActive();
    rack->setSlotBypassed(0, true);
    rack->beginBlock(1);
    double l = 0.3;
    double r = 0.2;
    rack->process(l, r);
    EXPECT_EQ(l, 0.3);
}

TEST_F(EffectsRackTest, ConcurrentResetRequestsAreHandedToTheAudioThread)
{
    selectType(0, EffectType::Arpeggiator, {0, 0, 0, 0, 0, 0, 0, 0});
    selectType(1, EffectType::DigitalChorus, kKnobs);
    selectType(2, EffectType::StudioChorus, kKnobs);
    std::atomic<bool> stop{false};
    // This thread makes nothing but request calls; types and knobs are set before it starts. Every
    // third request is a full reset. When a request lands depends on scheduling, so nothing is
    // checked until the thread has been joined.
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
        rack->beginBlock(64);
        if (block % 10 == 0)
            arp.noteOn(60 + block % 12, 0.8, 0);
        arp.tick(64, events.data(), 256, ppq, false);
        for (Stereo s : in)
            rack->process(s.l, s.r);
        // At 120 bpm and 48 kHz a beat is 24000 samples, so a block of 64 moves the position by 64
        // / 24000 beats.
        ppq += 64.0 / 24000.0;
    }
    stop = true;
    requester.join();
    // A request may have landed in the last blocks and cleared the held notes:
    // drain it, hold a note again, then check that one more request is handed over.
    rack->beginBlock(64);
    arp.noteOn(64, 0.8, 0);
    rack->requestResetActive();
    EXPECT_GT(arp.heldCount, 0);
    rack->beginBlock(64);
    EXPECT_EQ(arp.heldCount, 0);
}

TEST_F(EffectsRackTest, ResetSlotClearsThatSlotOnly)
{
    selectType(0, EffectType::Delay, kKnobs);
    selectType(1, EffectType::Delay, kKnobs);
    // The first selection brings each Delay's lines into use over some blocks.
    for (int block = 0; block < 1000 && (rack->slots[0].clearing() || rack->slots[1].clearing()); ++block)
        rack->beginBlock(512);
    run(*rack, testSignal(24000));
    rack->resetSlot(0);
    rack->resetSlot(-1);
    rack->resetSlot(EffectsRack::kSlotCount);
    EXPECT_TRUE(rack->slots[0].clearing());
    EXPECT_FALSE(rack->slots[1].clearing());
    for (int block = 0; block < 1000 && rack->slots[0].clearing(); ++block)
        rack->beginBlock(512);
    ASSERT_FALSE(rack->slots[0].clearing());

    // Slot 0 has no echoes left; slot 1 keeps its own.
    double peak0 = 0.0;
    double peak1 = 0.0;
    for (int n = 0; n < 48000; ++n) {
        double l = 0.0;
        double r = 0.0;
        // The slots are called directly and not through the rack, where slot 0's output would feed
        // slot 1. Both get their own silence, with l and r zeroed again in between, so each peak
        // is that slot's own sound.
        rack->slots[0].process(l, r);
        peak0 = std::max({peak0, std::fabs(l), std::fabs(r)});
        l = r = 0.0;
        rack->slots[1].process(l, r);
        peak1 = std::max({peak1, std::fabs(l), std::fabs(r)});
    }
    EXPECT_EQ(peak0, 0.0);
    EXPECT_GT(peak1, 0.01);
}

TEST_F(EffectsRackTest, SelectingAnEffectClearsItsMemoryOnceWithinTheBudget)
{
    // The first selection brings the Reverb's megabytes into use, spread over blocks.
    rack->setSlotType(0, EffectType::Reverb);
    rack->resetSlot(0);
    EXPECT_TRUE(rack->slots[0].clearing());
    int blocks = 0;
    for (; blocks < 1000 && rack->slots[0].clearing(); ++blocks)
        rack->beginBlock(64);
    // More than one block means that 64 frames' worth of budget did not cover the whole clear.
    EXPECT_GT(blocks, 1);
    // Not used since: nothing to clear again.
    rack->resetSlot(0);
    EXPECT_FALSE(rack->slots[0].clearing());
    // Used: cleared again.
    run(*rack, testSignal(4800));
    rack->resetSlot(0);
    EXPECT_TRUE(rack->slots[0].clearing());
}

TEST(EffectsRackMemory, EffectsThatNeverRunStayOutOfMemory)
{
    // Taken before the rack is allocated, so the difference at the end covers its construction,
    // both rounds of prepare and reset, and the full reset carried out by beginBlock().
    const std::size_t before = residentBytes();
    auto rack = std::make_unique<EffectsRack>();
    // What an instance does before its first note: prepare and reset, twice.
    for (double rate : {44100.0, 48000.0}) {
        rack->prepare(rate);
        rack->reset();
    }
    rack->requestReset();
    rack->beginBlock(64);
    double l = 0.5;
    double r = 0.5;
    rack->process(l, r);
    // Sixty instances own some 55 MB of lines and rings; none was selected, so
    // none of it was written.
    EXPECT_LT(residentBytes() - before, 4u << 20);
}

} // namespace
} // namespace orl::dsp
