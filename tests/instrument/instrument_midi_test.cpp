// MIDI input: the echo, the built-in control changes, note routing by key
// mode, bend, pressure, damper and host SysEx into its ring.
#include <vector>

#include "engine/shapes/ValueCurves.h"

#include "tests/instrument/InstrumentFixture.h"
#include "params/ParamIds.h"

namespace orl::test {

namespace P = orl::params;
namespace {

TEST_F(InstrumentTest, EveryMessageIsEchoedFirst)
{
    // One of each channel message from note-off to pitch bend, each on a different channel, then a
    // real-time byte and 0x40, which has no status bit at all. The echo does not depend on whether
    // the instrument makes use of the message.
    const int statuses[] = {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF8, 0x40};
    int sent = 0;
    for (int status : statuses) {
        Midi(3, status, 10, 20);
        ++sent;
        // Nothing drains the output in this test, so the pending count has to rise by exactly one
        // per message.
        EXPECT_EQ(plug->MidiOutputPending(), sent) << std::hex << status;
    }
}

TEST_F(InstrumentTest, BuiltInControlChanges)
{
    Midi(0, 0xB0, 1, 127);
    EXPECT_DOUBLE_EQ(plug->modWheel(), 1.0);

    Midi(0, 0xB0, 7, 127);
    EXPECT_DOUBLE_EQ(plug->cc7Level(), 1.0);
    Midi(0, 0xB0, 7, 64);
    EXPECT_DOUBLE_EQ(plug->cc7Level(), 64.0 / 127.0);
    EXPECT_DOUBLE_EQ(plug->cc7Gain(), orl::dsp::shapes::cc7VolumeNormToGain(64.0 / 127.0));
    // The controller position is turned into a gain by the volume curve, and that gain is the
    // target the volume moves to.
    EXPECT_DOUBLE_EQ(plug->midiVolumeTarget(), plug->cc7Gain());

    // Bend range: 16 gives 2 semitones; 100 and 127 both give 12.5.
    for (auto [v, semitones] : {std::pair{16, 2.0}, std::pair{100, 12.5}, std::pair{127, 12.5}}) {
        Midi(0, 0xB0, 31, v);
        plugin::ParamIdxValue change;
        // The new range does not go to the parameter directly but waits in a ring, normalized to
        // the 12.5 semitone maximum: 2 / 12.5 = 0.16 for value 16, and 1.0 for both 100 and 127.
        ASSERT_TRUE(plug->bendRangeRing().Pop(change));
        EXPECT_EQ(change.idx, P::kBendRange);
        EXPECT_DOUBLE_EQ(change.value, semitones / 12.5) << v;
    }

    // Damper only while Hold is MIDI: 63 lifts, 64 presses.
    Midi(0, 0xB0, 64, 64);
    EXPECT_TRUE(plug->upperEngine().damperDown);
    EXPECT_TRUE(plug->lowerEngine().damperDown);
    Midi(0, 0xB0, 64, 63);
    EXPECT_FALSE(plug->upperEngine().damperDown);
    Set(P::kHold, static_cast<double>(P::HoldItem::On));
    Apply();
    // The damper was lifted by the 63 above, so if this press got through while Hold is On, both
    // flags would turn true.
    Midi(0, 0xB0, 64, 127);
    EXPECT_FALSE(plug->upperEngine().damperDown);
    EXPECT_FALSE(plug->lowerEngine().damperDown);

    // A learned controller loses its built-in meaning.
    Set(P::ccMapParam(P::kMasterVolume), 7.0); // Master learned on CC 7
    Apply();
    // With its built-in meaning CC 7 at 0 would bring the level to 0; it has to stay at the 64 /
    // 127 set earlier. 120 is above the highest controller that can be bound, 119.
    Midi(0, 0xB0, 7, 0);
    EXPECT_DOUBLE_EQ(plug->cc7Level(), 64.0 / 127.0);
    EXPECT_TRUE(plug->HasMidiLearnAssignmentForCc(7));
    EXPECT_FALSE(plug->HasMidiLearnAssignmentForCc(8));
    EXPECT_FALSE(plug->HasMidiLearnAssignmentForCc(120));
}

TEST_F(InstrumentTest, AllNotesOffControllersSilenceBothTones)
{
    Set(P::kKeyMode, static_cast<double>(P::KeyMode::Dual));
    Apply();
    for (int cc = 120; cc <= 127; ++cc) {
        Midi(0, 0x90, 60, 100);
        Render(8);
        ASSERT_TRUE(plug->upperEngine().isNoteGated(60));
        Midi(0, 0xB0, cc, 0);
        // Controllers 123 to 127 release the note on both tones; 120 to 122 leave it gated.
        const bool silenced = cc >= 123;
        EXPECT_EQ(!plug->upperEngine().isNoteGated(60), silenced) << cc;
        EXPECT_EQ(!plug->lowerEngine().isNoteGated(60), silenced) << cc;
        // For 120 to 122 the note is still held at this point, and it has to be released before
        // the next round plays it again.
        Midi(0, 0x80, 60, 0);
        Render(8);
    }
}

TEST_F(InstrumentTest, KeyModesRouteNotes)
{
    struct Case {
        P::KeyMode keyMode;
        int status; // note-on with its channel
        int note;
        bool upper, lower;
    };
    const Case cases[] = {
        {P::KeyMode::Whole, 0x90, 60, true, false},   // Whole
        {P::KeyMode::Whole, 0x93, 30, true, false},   // Whole ignores the channel
        {P::KeyMode::Split2, 0x90, 60, true, false},  // Split-2: channel 1 upper
        {P::KeyMode::Split2, 0x91, 60, false, true},  //          channel 2 lower
        {P::KeyMode::Split2, 0x92, 60, false, false}, //          channel 3 nowhere
        {P::KeyMode::Split1, 0x90, 59, false, true},  // Split-1 at 60: below goes lower
        {P::KeyMode::Split1, 0x90, 60, true, false},  //                 from the split point upper
        {P::KeyMode::Dual, 0x95, 60, true, true},     // Dual
    };
    for (const Case& c : cases) {
        Set(P::kKeyMode, static_cast<double>(c.keyMode));
        // The key mode must have reached the audio side before the note arrives, or the note would
        // be routed by the previous row's mode.
        Apply();
        Midi(0, c.status, c.note, 100);
        Render(4);
        EXPECT_EQ(plug->upperEngine().isNoteGated(c.note), c.upper) << static_cast<int>(c.keyMode) << " " << c.status;
        EXPECT_EQ(plug->lowerEngine().isNoteGated(c.note), c.lower) << static_cast<int>(c.keyMode) << " " << c.status;
        // The note-off (here a velocity-0 note-on) reaches both tones whatever the mode.
        Midi(0, c.status, c.note, 0);
        Render(4);
        EXPECT_FALSE(plug->upperEngine().isNoteGated(c.note));
        EXPECT_FALSE(plug->lowerEngine().isNoteGated(c.note));
    }
}

TEST_F(InstrumentTest, BendAndPressure)
{
    // The 14-bit value is the second data byte times 128 plus the first, minus the centre 8192,
    // divided by 8192. 64 * 128 gives 0.0 and 0 gives -1.0, while the top, 16383, gives 8191 /
    // 8192 and never quite 1.0.
    Midi(0, 0xE0, 0, 64);
    EXPECT_DOUBLE_EQ(plug->pitchBend(), 0.0);
    Midi(0, 0xE0, 0, 0);
    EXPECT_DOUBLE_EQ(plug->pitchBend(), -1.0);
    // Voices 0 and 31 are checked on different tones, so the bend has to reach high voice numbers
    // too and not just the first.
    EXPECT_DOUBLE_EQ(plug->upperEngine().voices[0].pitchBend, -1.0);
    EXPECT_DOUBLE_EQ(plug->lowerEngine().voices[31].pitchBend, -1.0);
    Midi(0, 0xE3, 127, 127);
    EXPECT_DOUBLE_EQ(plug->pitchBend(), 8191.0 / 8192.0);

    // Channel pressure has a single data byte, the first; the second plays no part.
    Midi(0, 0xD0, 127, 0);
    EXPECT_DOUBLE_EQ(plug->channelPressure(), 1.0);
    Midi(0, 0xD0, 0, 0);
    EXPECT_DOUBLE_EQ(plug->channelPressure(), 0.0);
}

TEST_F(InstrumentTest, HostSysExSizes)
{
    struct Case {
        int size;
        uint8_t first;
        bool queued;
    };
    // A record is taken with 6 to 511 bytes and a leading 0xF0. The fill byte 0x11 also stands at
    // the end, so a closing 0xF7 is not asked for.
    const Case cases[] = {
        {5, 0xF0, false}, {6, 0xF0, true}, {511, 0xF0, true}, {512, 0xF0, false}, {600, 0xF0, false}, {10, 0x41, false},
    };
    std::vector<uint8_t> bytes(600, 0x11);
    for (const Case& c : cases) {
        bytes[0] = c.first;
        plug->ProcessSysEx(plugin::ISysEx(7, bytes.data(), c.size));
        plugin::SysExData record;
        // Popping in each row also empties the ring, so a refused size cannot be mistaken for a
        // record left from the row before.
        EXPECT_EQ(plug->hostSysExRing().Pop(record), c.queued) << c.size;
        if (c.queued) {
            EXPECT_EQ(record.mSize, c.size);
            EXPECT_EQ(record.mOffset, 0);
            EXPECT_EQ(record.mData[0], 0xF0);
            EXPECT_EQ(record.mData[c.size - 1], 0x11);
        }
    }
    plug->ProcessSysEx(plugin::ISysEx(0, nullptr, 10));
    EXPECT_EQ(plug->hostSysExRing().Available(), 0u);
    // A full ring drops the new record.
    bytes[0] = 0xF0;
    // The ring holds 64 records, so the last 6 of these 70 are dropped.
    for (int i = 0; i < 70; ++i) plug->ProcessSysEx(plugin::ISysEx(0, bytes.data(), 8));
    EXPECT_EQ(plug->hostSysExRing().Available(), 64u);
}

} // namespace
} // namespace orl::test
