/*
 * Plays an arpeggiator block by block and compares its note events with patterns and sample times
 * worked out by hand. ArpRun calls tick(), turns offsets within a block into absolute sample times
 * and checks the stream for order and for notes started twice; the tests then read the events it
 * collected. ArpHost instead goes through an EffectsRack and keeps account of sounding notes, to
 * show that none is left on when the arpeggiator is removed, replaced or reset. Many tests use the
 * default of 120 bpm and a quarter beat at 48 kHz, which makes a step 6000 samples.
 */
#include "engine/effects/Arpeggiator.h"
#include "engine/effects/EffectsRack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace orl::dsp {
namespace {
using enum Arpeggiator::Knob;

// An event with its time in samples since the start of the ArpRun, not since the start of its
// block.
struct Played {
    long time;
    bool on;
    int note;
};

// Ticks an arpeggiator block by block and keeps the events on an absolute
// time line, plus the set of notes a voice bank would now hold.
class ArpRun {
public:
    // Keeps a reference, so the arpeggiator must outlive the run; tests that replace theirs build
    // a new ArpRun with it. The run is created before knobs are set and notes pressed, so
    // prepare() does not come in the middle of that.
    explicit ArpRun(Arpeggiator& a, double rate = 48000.0) : arp(a)
    {
        arp.prepare(rate);
    }

    // Continues where the last call stopped, since now carries over. The final block is shortened
    // to fit the frames left. The ASSERT checks leave this function, not the test that called it.
    void run(long frames, int block = 64, int capacity = 256)
    {
        std::vector<ArpEvent> buffer(static_cast<std::size_t>(capacity));
        while (frames > 0) {
            const int n = static_cast<int>(std::min<long>(block, frames));
            // Worked out from now for every block, so rounding does not add up: at 120 bpm and 48
            // kHz, sample 6000 is beat 0.25. The formula takes the tempo as constant since sample
            // 0; changing it between two runs would make the position jump.
            const double ppq = ppqStart + static_cast<double>(now) * arp.tempoBpm / 60.0 / arp.sampleRate;
            const int count = arp.tick(n, buffer.data(), capacity, ppq, transport);
            ASSERT_LE(count, capacity);
            // Equal offsets are allowed, because a note can end and another start on the same
            // sample. Within that sample the order of the buffer counts and is kept in played.
            int lastOffset = 0;
            for (int i = 0; i < count; ++i) {
                const ArpEvent& e = buffer[static_cast<std::size_t>(i)];
                ASSERT_GE(e.sampleOffset, lastOffset) << "events out of time order";
                ASSERT_LT(e.sampleOffset, n);
                lastOffset = e.sampleOffset;
                played.push_back({now + e.sampleOffset, e.isOn != 0, e.note});
                if (e.isOn) {
                    EXPECT_EQ(sounding.count(e.note), 0u) << "note " << int(e.note) << " started twice";
                    sounding.insert(e.note);
                } else {
                    // Note-offs carry channel 0 whatever channel the key was pressed on; the
                    // pattern test presses its keys on channel 2.
                    EXPECT_EQ(e.channel, 0);
                    sounding.erase(e.note);
                }
            }
            now += n;
            frames -= n;
        }
    }

    std::vector<int> onNotes() const
    {
        std::vector<int> out;
        for (const Played& p : played)
            if (p.on)
                out.push_back(p.note);
        return out;
    }

    // Note-ons that share a sample, as in a chord, count as one step. Comparing with the last
    // entry is enough because played is in time order.
    std::vector<long> onTimes() const
    {
        std::vector<long> out;
        for (const Played& p : played)
            if (p.on && (out.empty() || out.back() != p.time))
                out.push_back(p.time);
        return out;
    }

    Arpeggiator& arp;
    long now = 0;
    bool transport = false;
    double ppqStart = 0.0;
    // Tests clear this to look at later events alone. They leave sounding untouched, since notes
    // begun earlier still have to end.
    std::vector<Played> played;
    std::set<int> sounding;
};

class ArpeggiatorTest : public testing::Test {
protected:
    std::unique_ptr<Arpeggiator> arp = std::make_unique<Arpeggiator>();
};

// Advances x in place and returns the new state. The shifts 13, 17 and 5 must match the
// arpeggiator's own generator for the random test to predict its notes. A state of zero would stay
// zero, so the seed must be nonzero.
std::uint32_t xorshift(std::uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

TEST_F(ArpeggiatorTest, ModesAndRangesPlayTheirPatterns)
{
    struct Row {
        int mode;
        int octaves;
        std::vector<int> pressed;
        // Two octaves over 60, 64, 67 give six positions up to 79. UpDown turns without repeating
        // its end notes: 79 is followed by 76, and 60 by 64. With a single position it repeats
        // that one. Chord lists several notes per step, so its row of nine covers a step and a
        // half.
        std::vector<int> expected; // note-ons from the first step on
    };
    const std::vector<Row> rows = {
        {Arpeggiator::Up, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60, 64}},
        {Arpeggiator::Down, 2, {60, 64, 67}, {79, 76, 72, 67, 64, 60, 79}},
        {Arpeggiator::UpDown, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64}},
        {Arpeggiator::UpDown, 1, {60}, {60, 60, 60}},
        {Arpeggiator::AsPlayed, 1, {67, 60, 64}, {67, 60, 64, 67, 60}},
        {Arpeggiator::Up, 4, {60}, {60, 72, 84, 96, 60}},
        {Arpeggiator::Down, 3, {50, 55}, {79, 74, 67, 62, 55, 50, 79}},
        // Positions above note 127 are skipped.
        {Arpeggiator::Up, 2, {120, 127}, {120, 127, 120, 127}},
        {Arpeggiator::Chord, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60, 64, 67}},
        {Arpeggiator::Chord, 2, {118, 122}, {118, 122, 118, 122}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << ", " << row.octaves << " octaves");
        arp = std::make_unique<Arpeggiator>();
        ArpRun r(*arp);
        // The knobs are the inverse of the settings: mode 2 of 0 to 5 is 0.4, and 2 octaves of 1
        // to 4 is 1/3.
        arp->setParam(kMode, row.mode / 5.0);
        arp->setParam(kOctaves, (row.octaves - 1) / 3.0);
        for (int note : row.pressed)
            arp->noteOn(note, 0.9, 2);
        // Steps of 6000 samples at 120 bpm, a quarter beat each.
        r.run(6000L * static_cast<long>(row.expected.size()) - 1);
        // Eight expected notes run for 47999 samples, which takes in the steps at 0 to 42000 and
        // stops short of the one at 48000. Chords yield more notes than are listed, so the surplus
        // is cut. The cut does not lengthen the list, and too few notes still fail.
        std::vector<int> got = r.onNotes();
        got.resize(std::min(got.size(), row.expected.size()));
        EXPECT_EQ(got, row.expected);
    }
}

TEST_F(ArpeggiatorTest, RandomModeDrawsHeldNotesFromItsGenerator)
{
    ArpRun r(*arp);
    arp->setParam(kMode, 3.0 / 5.0);
    arp->setParam(kOctaves, 1.0 / 3.0);
    for (int note : {60, 63, 67})
        arp->noteOn(note, 1.0, 0);
    r.run(6000L * 20 - 1);
    // The generator's starting state in a fresh instance. One draw is used per step, and its
    // remainder by 6 picks from the three keys and their octaves in rising order; an extra draw
    // anywhere would shift the notes after it.
    std::uint32_t x = 0x243F6A88u;
    std::vector<int> expected;
    const int table[6] = {60, 63, 67, 72, 75, 79};
    for (int i = 0; i < 20; ++i)
        expected.push_back(table[xorshift(x) % 6u]);
    EXPECT_EQ(r.onNotes(), expected);
}

TEST_F(ArpeggiatorTest, FreeRunningStepsFallOnExactSamples)
{
    struct Row {
        double bpm;
        int division;
        double swing01; // knob value
    };
    const Row rows[] = {
        {120.0, 3, 0.0}, {120.0, 3, 1.0}, {60.0, 0, 0.0}, {90.0, 9, 0.5},
        {133.0, 3, 0.0}, {174.5, 4, 1.0}, {200.0, 11, 0.2}, {75.0, 6, 0.0},
    };
    for (const Row& row : rows) {
        for (int block : {64, 1000}) {
            SCOPED_TRACE(testing::Message() << row.bpm << " bpm, division " << row.division << ", swing knob "
                                            << row.swing01 << ", block " << block);
            arp = std::make_unique<Arpeggiator>();
            ArpRun r(*arp);
            arp->setTempo(row.bpm);
            arp->setParam(kDivision, row.division / 11.0);
            arp->setParam(kSwing, row.swing01);
            arp->noteOn(60, 1.0, 0);
            arp->noteOn(62, 1.0, 0);
            // The swing knob covers 0.5 to 0.75, the share of a pair of steps that the first one
            // takes.
            const double swing = 0.5 + 0.25 * row.swing01;
            // Often not a whole number: a quarter beat at 133 bpm is about 5413.53 samples. Hence
            // the tolerance of one sample below.
            const double divisionSamples = 48000.0 * kSyncDivBeats[row.division] * 60.0 / row.bpm;
            std::vector<long> expected;
            double t = 0.0;
            for (int k = 0; k < 12; ++k) {
                expected.push_back(static_cast<long>(t));
                // A long and a short step together make two divisions, so swing does not shift the
                // pairs. With a swing of 0.75 and 6000 samples the steps are 9000 and 3000.
                t += 2.0 * (k % 2 == 0 ? swing : 1.0 - swing) * divisionSamples;
            }
            // The samples played end two before the thirteenth step, so it stays out even if it
            // comes one sample early. That keeps the count at exactly 12.
            r.run(static_cast<long>(t) - 1, block);
            const std::vector<long> got = r.onTimes();
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(static_cast<double>(got[i]), static_cast<double>(expected[i]), 1.0) << "step " << i;

            // Gate 0.5: each note ends halfway through its own step.
            for (std::size_t i = 0; i + 1 < got.size(); ++i) {
                // The first note-off from this step's start onward belongs to this step, as the
                // previous note ended halfway through its own. The length follows the swung step:
                // 9000 samples give an end after 4500, 3000 give one after 1500. The last step has
                // no successor to measure against and is left out.
                const auto off = std::find_if(r.played.begin(), r.played.end(),
                                              [&](const Played& p) { return !p.on && p.time >= got[i]; });
                ASSERT_NE(off, r.played.end());
                EXPECT_NEAR(static_cast<double>(off->time), got[i] + 0.5 * (got[i + 1] - got[i]), 1.0);
            }
        }
    }
}

TEST_F(ArpeggiatorTest, IntegerStepsAreSampleExactWhateverTheBlockSize)
{
    // 120 bpm, division 3, swing 0.75: steps alternate 9000 and 3000 samples.
    for (int block : {1, 64, 333, 4096}) {
        // Tempo and division stay at their defaults. A block of 1 leaves offset 0 as the sole
        // choice, and 4096 puts a step inside a block at an arbitrary place; the times must not
        // depend on either.
        arp = std::make_unique<Arpeggiator>();
        ArpRun r(*arp);
        arp->setParam(kSwing, 1.0);
        arp->noteOn(60, 1.0, 0);
        r.run(48000, block);
        const std::vector<long> expected = {0, 9000, 12000, 21000, 24000, 33000, 36000, 45000};
        EXPECT_EQ(r.onTimes(), expected) << "block " << block;
    }
}

TEST_F(ArpeggiatorTest, TransportPlayingFollowsTheHostGrid)
{
    struct Row {
        double ppq;
        double swing01;
        // The first note sounds at once, even off the grid, and later ones fall on grid points.
        // From beat 0.9 the next quarter is 0.1 beats away, 2400 samples. With full swing the
        // second step of each half-beat pair comes at 0.375: from beat 1.3 the points 1.375, 1.5
        // and 1.875 lie 1800, 4800 and 13800 samples ahead.
        std::vector<long> expected;
    };
    // 120 bpm: 24000 samples per beat, a quarter beat is 6000.
    const Row rows[] = {
        {0.9, 0.0, {0, 2400, 8400, 14400, 20400}},
        {0.0, 0.0, {0, 6000, 12000, 18000}},
        {0.0, 1.0, {0, 9000, 12000, 21000, 24000}},
        {1.3, 1.0, {0, 1800, 4800, 13800, 16800}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "ppq " << row.ppq);
        arp = std::make_unique<Arpeggiator>();
        ArpRun r(*arp);
        r.transport = true;
        r.ppqStart = row.ppq;
        arp->setParam(kSwing, row.swing01);
        arp->noteOn(60, 1.0, 0);
        // One more than the last expected time, so that the step on that very sample is included.
        r.run(row.expected.back() + 1);
        EXPECT_EQ(r.onTimes(), row.expected);
    }
}

TEST_F(ArpeggiatorTest, GridStepsNeverFireTwiceAtOneGridPoint)
{
    for (double bpm : {97.0, 120.0, 133.33, 174.0}) {
        for (double ppq : {0.0, 0.37, 12.9}) {
            for (double swing01 : {0.0, 0.6}) {
                SCOPED_TRACE(testing::Message() << bpm << " bpm from ppq " << ppq << ", swing knob " << swing01);
                arp = std::make_unique<Arpeggiator>();
                ArpRun r(*arp);
                r.transport = true;
                r.ppqStart = ppq;
                arp->setTempo(bpm);
                arp->setParam(kDivision, 1.0 / 11.0); // 1/8 beat
                arp->setParam(kSwing, swing01);
                arp->noteOn(60, 1.0, 0);
                // Twenty seconds in blocks of 100 bring many grid points close to a block edge.
                // The position is worked out anew there, and rounding could make a point seem due
                // a second time.
                r.run(48000L * 20, 100);
                const std::vector<long> times = r.onTimes();
                const double division = 48000.0 * 60.0 / bpm / 8.0;
                // The short half of a swung pair. At 120 bpm a division is 3000 samples; swing
                // knob 0.6 means 0.65, so the shortest step is 2 * 0.35 * 3000 = 2100.
                const double shortest = 2.0 * (1.0 - (0.5 + 0.25 * swing01)) * division;
                // Starts with the second gap, because the first note may come just before a grid
                // point. The check after the loop guards the other side, skipped steps: at 120 bpm
                // twenty seconds hold 320.
                for (std::size_t i = 2; i < times.size(); ++i)
                    ASSERT_GE(static_cast<double>(times[i] - times[i - 1]), shortest - 1.0) << "step " << i;
                EXPECT_NEAR(static_cast<double>(times.size()), 20.0 * bpm / 60.0 * 8.0, 2.0);
            }
        }
    }
}

TEST_F(ArpeggiatorTest, TiedNotesEndAtTheNextStep)
{
    struct Row {
        std::vector<int> pressed;
        std::vector<Played> atSecondStep; // events at sample 6000, in order
    };
    const Row rows[] = {
        // A repeated note ends just before it starts again.
        {{60}, {{6000, false, 60}, {6000, true, 60}}},
        // A different note ends just after the new one starts: legato.
        {{60, 64}, {{6000, true, 64}, {6000, false, 60}}},
    };
    for (const Row& row : rows) {
        arp = std::make_unique<Arpeggiator>();
        ArpRun r(*arp);
        arp->setParam(kGate, 1.0); // gate 1: tied
        for (int note : row.pressed)
            arp->noteOn(note, 1.0, 0);
        // One sample past the second step, so the run holds the first note-on and the two events
        // at 6000. Their order matters: an end that came after the restart of the same note would
        // silence it.
        r.run(6001);
        ASSERT_EQ(r.played.size(), 3u);
        EXPECT_EQ(r.played[0].time, 0);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(r.played[i + 1].time, row.atSecondStep[i].time);
            EXPECT_EQ(r.played[i + 1].on, row.atSecondStep[i].on);
            EXPECT_EQ(r.played[i + 1].note, row.atSecondStep[i].note);
        }
    }
}

TEST_F(ArpeggiatorTest, LatchHoldsTheChordUntilANewOneStarts)
{
    ArpRun r(*arp);
    arp->setParam(kLatch, 1.0);
    arp->noteOn(60, 1.0, 0);
    arp->noteOn(64, 1.0, 0);
    // Both keys are up before the first tick, so without the latch nothing would be held. The run
    // then covers four steps, at 0, 6000, 12000 and 18000.
    arp->noteOff(60);
    arp->noteOff(64);
    r.run(24000);
    EXPECT_EQ(r.onNotes(), (std::vector<int>{60, 64, 60, 64}));

    // The next key replaces the chord and restarts the pattern.
    arp->noteOn(67, 1.0, 0);
    // Joins the chord instead of replacing it, because 67 is still down.
    arp->noteOn(72, 1.0, 0);
    r.played.clear();
    r.run(12000);
    EXPECT_EQ(r.onNotes(), (std::vector<int>{67, 72}));

    // Latch off: notes whose keys are up go, held keys stay.
    arp->noteOff(67);
    arp->setParam(kLatch, 0.0);
    EXPECT_EQ(arp->heldCount, 1);
    r.played.clear();
    r.run(12000);
    EXPECT_EQ(r.onNotes(), (std::vector<int>{72, 72}));

    // The last key goes with the latch off. The arpeggiator must then send the pending note-off
    // and stop by itself.
    arp->noteOff(72);
    r.run(24000);
    EXPECT_FALSE(arp->running);
    EXPECT_TRUE(r.sounding.empty());
}

TEST_F(ArpeggiatorTest, KnobsMapToTheirSettings)
{
    struct Row {
        int knob;
        double value;
        // Knobs are limited to 0..1, scaled and rounded, with halves going up. Mode is 5 times the
        // value: 0.09 gives 0.45 and so 0, 0.1 gives 0.5 and so 1. Octaves are 1 plus 3 times the
        // value, division 11 times.
        int expected;
    };
    const Row rows[] = {
        {kMode, 0.09, 0},     {kMode, 0.1, 1},     {kMode, 1.0, 5},      {kMode, 7.0, 5},
        {kMode, -1.0, 0},     {kOctaves, 0.16, 1}, {kOctaves, 1.0 / 6, 2}, {kOctaves, 1.0, 4},
        {kDivision, 0.0, 0},  {kDivision, 0.5, 6}, {kDivision, 1.0, 11},  {kDivision, 1.0 / 22, 1},
        {Arpeggiator::kKnobCount, 1.0, 1}, // past the knobs: ignored, so the octaves stay at 1
    };
    for (const Row& row : rows) {
        // A fresh instance per row, so an ignored knob shows the default and not the setting of an
        // earlier row.
        Arpeggiator a;
        a.setParam(row.knob, row.value);
        const int got = row.knob == kMode       ? a.mode
                        : row.knob == kOctaves  ? a.octaves
                        : row.knob == kDivision ? a.division
                                                : a.octaves;
        EXPECT_EQ(got, row.expected) << "knob " << row.knob << " at " << row.value;
    }
    Arpeggiator a;
    a.setParam(kGate, 0.0);
    a.setParam(kSwing, 1.0);
    EXPECT_DOUBLE_EQ(a.gate, 0.05);
    EXPECT_DOUBLE_EQ(a.swing, 0.75);
    // A negative tempo leaves 120, the value of a fresh instance, so step lengths stay positive.
    a.setTempo(-5.0);
    EXPECT_EQ(a.tempoBpm, 120.0);
}

TEST_F(ArpeggiatorTest, HeldNotesAreSortedCappedAndValidated)
{
    // Twenty presses from 100 down to 81, more than are kept, with velocity and channel both too
    // high. Pressing downwards makes the rising order checked below the work of the sorting.
    for (int note = 100; note > 80; --note)
        arp->noteOn(note, 2.0, 40);
    arp->noteOn(128, 1.0, 0);
    arp->noteOn(-1, 1.0, 0);
    EXPECT_EQ(arp->heldCount, Arpeggiator::kMaxHeld);
    for (int i = 0; i + 1 < arp->heldCount; ++i)
        EXPECT_LT(arp->held[static_cast<std::size_t>(i)].note, arp->held[static_cast<std::size_t>(i + 1)].note);
    // Channel 40 is limited to 15, and velocity 2.0 to 1.0.
    EXPECT_EQ(arp->held[0].channel, 15);
    EXPECT_EQ(arp->held[0].velocity, 1.0f);
    arp->noteOff(200);
    EXPECT_EQ(arp->heldCount, Arpeggiator::kMaxHeld);

    // Re-pressing a held note moves it to the end of the played order.
    Arpeggiator b;
    b.noteOn(67, 1, 0);
    b.noteOn(60, 1, 0);
    b.noteOn(64, 1, 0);
    b.noteOn(60, 1, 0);
    // playedOrder holds indexes into held, which is sorted by note. Here held is 60, 64, 67 and
    // the played order 2, 1, 0. Inserting or removing a note moves the others, so both arrays must
    // change together.
    const int order[3] = {b.held[b.playedOrder[0]].note, b.held[b.playedOrder[1]].note, b.held[b.playedOrder[2]].note};
    EXPECT_EQ(order[0], 67);
    EXPECT_EQ(order[1], 64);
    EXPECT_EQ(order[2], 60);
}

// More events in a block than the buffer holds: note-offs push note-ons out,
// and a note-off that still finds no room comes first in the next block.
TEST_F(ArpeggiatorTest, OverfullBlocksLeaveNoNoteHanging)
{
    struct Row {
        int capacity;
        int block;
        int notes;
        // In the first row a step sounds 16 notes in 4 octaves, 64 in all. A block of 4096 samples
        // starts 14 steps of 300 samples, so it wants 896 note-ons alone, against room for 256
        // events.
        double gate01;
    };
    const Row rows[] = {{256, 4096, 16, 0.5}, {256, 8192, 16, 1.0}, {3, 512, 8, 0.5}, {1, 64, 4, 1.0}, {5, 4096, 16, 0.2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "capacity " << row.capacity << ", block " << row.block);
        arp = std::make_unique<Arpeggiator>();
        ArpRun r(*arp);
        arp->setTempo(600.0);
        arp->setParam(kMode, 1.0); // chord
        arp->setParam(kOctaves, 1.0); // 4 octaves
        arp->setParam(kDivision, 0.0); // 1/16 beat: 300 samples a step
        arp->setParam(kGate, row.gate01);
        for (int i = 0; i < row.notes; ++i)
            arp->noteOn(40 + i, 1.0, 0);
        r.run(48000, row.block, row.capacity);
        // Without this check an arpeggiator that dropped every note-on would pass too.
        EXPECT_FALSE(r.onNotes().empty());
        for (int i = 0; i < row.notes; ++i)
            arp->noteOff(40 + i);
        r.run(48000, row.block, row.capacity);
        EXPECT_TRUE(r.sounding.empty()) << r.sounding.size() << " notes left on";
        EXPECT_FALSE(arp->running);
    }
}

// The audio path's side of the contract: it ends the notes an arpeggiator
// started when that arpeggiator changes or raises its generation.
class ArpHost {
public:
    explicit ArpHost(EffectsRack& r) : rack(r) {}

    void block(int n)
    {
        // Comes first because it carries out requested resets, which may change the generation
        // compared below.
        rack.beginBlock();
        Arpeggiator* a = rack.activeArpeggiator();
        int count = 0;
        if (a != nullptr && a == tracked) {
            if (a->generationValue() != generation) {
                // A reset arpeggiator has forgotten what it started and will send no note-offs for
                // it. The host ends those notes itself, before tick() can start new ones.
                flush();
                generation = a->generationValue();
            }
            count = a->tick(n, events.data(), 256, 0.0, false);
        } else if (a != tracked) {
            flush();
            tracked = a;
            generation = 0;
            if (a != nullptr) {
                voices.clear(); // both engines all notes off
                a->releaseAll();
                // Read after releaseAll(), so that a change made by that call is not taken for a
                // reset in the next block.
                generation = a->generationValue();
                count = a->tick(n, events.data(), 256, 0.0, false);
            }
        }
        for (int i = 0; i < count; ++i) {
            const ArpEvent& e = events[static_cast<std::size_t>(i)];
            if (e.isOn) {
                voices.insert(e.note);
                ledger.insert(e.note);
            } else {
                voices.erase(e.note);
                ledger.erase(e.note);
            }
        }
    }

    // Ends just the notes in ledger. Voices that did not come from the arpeggiator go on.
    void flush()
    {
        for (int note : ledger)
            voices.erase(note);
        ledger.clear();
    }

    EffectsRack& rack;
    Arpeggiator* tracked = nullptr;
    // The value last seen from tracked; it means nothing while tracked is null.
    std::uint32_t generation = 0;
    std::vector<ArpEvent> events = std::vector<ArpEvent>(256);
    std::set<int> ledger;
    std::set<int> voices;
};

TEST_F(ArpeggiatorTest, InsertionRemovalAndResetLeaveNoNoteOn)
{
    auto rack = std::make_unique<EffectsRack>();
    rack->prepare(48000.0);
    ArpHost host(*rack);
    // RemoveType, Bypass and OtherArpFirst change which arpeggiator is active, so the host sees a
    // different pointer. RequestedReset and Prepare keep the pointer, and there the host has the
    // generation to go by.
    enum class Change { RemoveType, Bypass, RequestedReset, OtherArpFirst, Prepare };
    for (Change change : {Change::RemoveType, Change::Bypass, Change::RequestedReset, Change::OtherArpFirst, Change::Prepare}) {
        SCOPED_TRACE(static_cast<int>(change));
        host.voices = {30}; // a voice played before the arpeggiator came in
        rack->setSlotType(1, EffectType::Arpeggiator);
        rack->slots[1].resetActive();
        rack->reapplyAllParams(1, {0.0, 0.0, 0.3, 1.0, 0.0, 0.0, 0.0, 0.0});
        Arpeggiator& inRack = rack->slots[1].arpeggiator;
        host.block(64);
        EXPECT_EQ(host.voices.count(30), 0u) << "inserting the arpeggiator silences the engines";
        // Pressed after the first block, because the host calls releaseAll() when it meets a new
        // arpeggiator.
        inRack.noteOn(60, 1.0, 0);
        inRack.noteOn(64, 1.0, 0);
        for (int b = 0; b < 50; ++b)
            host.block(64);
        // A note must be sounding at this point, or finding none after the change would prove
        // nothing.
        ASSERT_FALSE(host.voices.empty());

        switch (change) {
        case Change::RemoveType:
            rack->setSlotType(1, EffectType::Off);
            break;
        case Change::Bypass:
            rack->setSlotBypassed(1, true);
            break;
        case Change::RequestedReset:
            rack->requestResetActive();
            break;
        case Change::OtherArpFirst:
            rack->setSlotType(0, EffectType::Arpeggiator);
            break;
        // Last in the list, as the rack stays at 44.1 kHz from here on.
        case Change::Prepare:
            rack->prepare(44100.0);
            break;
        }
        host.block(64);
        EXPECT_TRUE(host.voices.empty()) << host.voices.size() << " notes left on";
        rack->setSlotType(0, EffectType::Off);
        rack->setSlotType(1, EffectType::Off);
        rack->setSlotBypassed(1, false);
        // With no arpeggiator active, this block sets tracked back to null. The next round's
        // insertion is then seen as new, although it is the same instance in the same slot.
        host.block(64);
    }
}

} // namespace
} // namespace orl::dsp
