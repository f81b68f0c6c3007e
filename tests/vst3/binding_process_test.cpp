// Audio and event processing through the binding, block by block.
#include <cmath>
#include <cstring>

#include "tests/vst3/BindingTestSupport.h"

namespace orl::test {
namespace {
using namespace Steinberg;

// The left output carries each note's velocity at exactly the note's sample and 0.25 everywhere
// else, while the right stays at 0.25, so an event that lands one sample off fails at two indexes.
// The same block runs in both sample sizes, each on a newly opened plug-in.
TEST_F(BindingTest, NoteEventsLandAtTheirSampleOffsetsInFloatAndDouble)
{
    for (bool doublePrecision : {false, true}) {
        SCOPED_TRACE(doublePrecision ? "64-bit" : "32-bit");
        Open();
        Start(doublePrecision);
        probe->clearRecords();
        const auto out = Block(64, {NoteOn(10, 60, 1.f), NoteOn(40, 64, 0.5f)});
        ASSERT_EQ(out.left.size(), 64u);
        for (int s = 0; s < 64; ++s) {
            // The second note is expected at 63/127, about 0.496, and not at 0.5, because velocity
            // passes through a 7-bit MIDI byte on its way to the output.
            const float expected = s == 10 ? 1.f : s == 40 ? 63.f / 127.f : 0.25f;
            EXPECT_FLOAT_EQ(out.left[static_cast<std::size_t>(s)], expected) << s;
            EXPECT_FLOAT_EQ(out.right[static_cast<std::size_t>(s)], 0.25f) << s;
        }
        const auto midi = Records(kProbeMidiIn);
        ASSERT_EQ(midi.size(), 2u);
        EXPECT_EQ(midi[0].a, 0x90);
        EXPECT_EQ(midi[0].b, 60);
        EXPECT_EQ(midi[0].c, 127);
        EXPECT_EQ(midi[0].offset, 10);
        EXPECT_EQ(midi[1].c, 63); // 0.5 truncates to 63
        EXPECT_EQ(midi[1].offset, 40);
        // The echo leaves as note events at the same offsets.
        const auto& events = host->outputEvents().events;
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].type, Vst::Event::kNoteOnEvent);
        EXPECT_EQ(events[0].sampleOffset, 10);
        EXPECT_EQ(events[1].sampleOffset, 40);
        // Pitches 60 and 64 leave with the same noteId, so a receiver cannot tell echoed notes
        // apart by id.
        EXPECT_EQ(events[0].noteOn.noteId, events[1].noteOn.noteId);
    }
}

// In MIDI a note-on with velocity 0 means note-off. 0.001 * 127 is 0.127 and would truncate to 0,
// so the velocity byte is held at 1 or above, even for an event whose velocity is exactly 0. A
// note-off's 0.8 does not survive: its byte arrives as 0.
TEST_F(BindingTest, TinyVelocityStaysANoteOnAndNoteOffVelocityIsDropped)
{
    Open();
    Start();
    probe->clearRecords();
    Block(32, {NoteOn(0, 60, 0.001f), NoteOn(1, 61, 0.f), NoteOff(2, 60, 0.8f)});
    const auto midi = Records(kProbeMidiIn);
    ASSERT_EQ(midi.size(), 3u);
    EXPECT_EQ(midi[0].a, 0x90);
    EXPECT_EQ(midi[0].c, 1);
    EXPECT_EQ(midi[1].a, 0x90);
    EXPECT_EQ(midi[1].c, 1);
    EXPECT_EQ(midi[2].a, 0x80);
    EXPECT_EQ(midi[2].c, 0);
}

TEST_F(BindingTest, SysExInputReachesThePlugInWithItsBytes)
{
    Open();
    Start();
    probe->clearRecords();
    const std::uint8_t bytes[] = {0xF0, 0x41, 0x10, 0x20, 0xF7};
    // The event holds only a pointer to the bytes, so the array has to outlive the Block call.
    Vst::Event e{};
    e.sampleOffset = 7;
    e.type = Vst::Event::kDataEvent;
    e.data.type = Vst::DataEvent::kMidiSysEx;
    e.data.size = sizeof(bytes);
    e.data.bytes = bytes;
    Block(32, {e});
    const auto sysex = Records(kProbeSysExIn);
    ASSERT_EQ(sysex.size(), 1u);
    // For SysEx the record keeps the length in a and the first and last bytes in b and c.
    EXPECT_EQ(sysex[0].a, 5);
    EXPECT_EQ(sysex[0].b, 0xF0);
    EXPECT_EQ(sysex[0].c, 0xF7);
    EXPECT_EQ(sysex[0].offset, 7);
}

// Two points for the gain arrive in one block, at samples 5 and 20. Only the later one is applied,
// at its own offset, so the 0.1 is never reported to the plug-in. The other parameter's queue is
// handled independently and keeps its offset of 33.
TEST_F(BindingTest, OnlyTheLastPointOfAParameterQueueAppliesAtItsOffset)
{
    Open();
    Start();
    probe->clearRecords();
    Block(64, {}, {{5, kFxGain, 0.1}, {20, kFxGain, 1.0}, {33, kFxVoices, 0.0}});
    const auto changes = Records(kProbeParamChange);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].a, kFxGain);
    EXPECT_EQ(changes[0].b, 1); // from the host
    EXPECT_EQ(changes[0].offset, 20);
    // The record holds the plain value, not the normalized one: 1.0 reads as 24 for the gain, just
    // as 0.0 reads as 1 for the voices below.
    EXPECT_EQ(changes[0].value, 24.0);
    EXPECT_EQ(changes[1].a, kFxVoices);
    EXPECT_EQ(changes[1].offset, 33);
    EXPECT_EQ(probe->paramValue(kFxVoices), 1.0);
}

TEST_F(BindingTest, MidiControllerParametersBecomeMidiMessages)
{
    struct Row {
        Vst::ParamID id;
        double value;
        int status, d1, d2;
    };
    // Controller n has the identifier 65538 + n; channel pressure and the pitch wheel follow as
    // 128 and 129. Controllers truncate, so 0.5 * 127 = 63.5 gives 63, but 64/127 must still come
    // back as 64. The wheel rounds instead: 0.5 * 16383 = 8191.5 gives 8192, sent low byte first
    // as 0, 64. Truncation would give 8191, or 127, 63.
    const Row rows[] = {
        {65538 + 7, 1.0, 0xB0, 7, 127},      {65538 + 7, 0.5, 0xB0, 7, 63},
        {65538 + 7, 64 / 127.0, 0xB0, 7, 64}, {65538 + 1, 0.0, 0xB0, 1, 0},
        {65666, 1.0, 0xD0, 127, 0},          {65667, 0.5, 0xE0, 0, 64},
        {65667, 0.0, 0xE0, 0, 0},            {65667, 1.0, 0xE0, 127, 127},
        {65667, 8192 / 16383.0, 0xE0, 0, 64},
    };
    Open();
    Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        probe->clearRecords();
        Block(16, {}, {{3, row.id, row.value}});
        const auto midi = Records(kProbeMidiIn);
        ASSERT_EQ(midi.size(), 1u);
        EXPECT_EQ(midi[0].a, row.status);
        EXPECT_EQ(midi[0].b, row.d1);
        EXPECT_EQ(midi[0].c, row.d2);
        EXPECT_EQ(midi[0].offset, 3);
    }
    // Ignored: program change, identifiers past the registered ones within the plug-in's range.
    probe->clearRecords();
    Block(16, {}, {{0, 65537, 1.0}, {0, 100, 1.0}, {0, 0x80000000u, 1.0}});
    EXPECT_TRUE(Records(kProbeMidiIn).empty());
    EXPECT_TRUE(Records(kProbeParamChange).empty());
}

TEST_F(BindingTest, HostMidiControlChangesArriveThroughTheMidiMapping)
{
    // The comma expression makes Open run before host->component() is evaluated; the interface
    // obtained here is released once the table has been checked.
    auto* mapping = (Open(), Query<Vst::IMidiMapping>(host->component()));
    ASSERT_NE(mapping, nullptr);
    struct Row {
        int32 bus;
        int16 channel, ctrl;
        tresult result;
        Vst::ParamID id;
    };
    // Only bus 0 and channel 0 are mapped, for controllers up to 129. Assigned identifiers follow
    // the same sum as in the test above, for example 65538 + 74 = 65612.
    const Row rows[] = {{0, 0, 74, kResultTrue, 65612}, {0, 0, 129, kResultTrue, 65667},
                        {0, 0, 128, kResultTrue, 65666}, {0, 1, 74, kResultFalse, 0},
                        {1, 0, 74, kResultFalse, 0},     {0, 0, 130, kResultFalse, 0}};
    for (const Row& row : rows) {
        Vst::ParamID id = 0;
        EXPECT_EQ(mapping->getMidiControllerAssignment(row.bus, row.channel, row.ctrl, id), row.result) << row.ctrl;
        if (row.result == kResultTrue) {
            EXPECT_EQ(id, row.id);
        }
    }
    mapping->release();

    Start();
    probe->clearRecords();
    // The data bytes must come back unchanged. The wheel's 0x00, 0x40 is 8192, and losing a single
    // step on the way would turn the high byte from 64 into 63.
    Block(32, {}, {}, {{4, {0xB0, 7, 100}}, {9, {0xE0, 0x00, 0x40}}, {12, {0xD0, 90}}});
    const auto midi = Records(kProbeMidiIn);
    ASSERT_EQ(midi.size(), 3u);
    EXPECT_EQ(midi[0].a, 0xB0);
    EXPECT_EQ(midi[0].c, 100);
    EXPECT_EQ(midi[0].offset, 4);
    EXPECT_EQ(midi[1].a, 0xE0);
    EXPECT_EQ(midi[1].c, 64);
    EXPECT_EQ(midi[2].a, 0xD0);
    EXPECT_EQ(midi[2].b, 90);
}

TEST_F(BindingTest, MidiOutputEventsOfEachMessageKind)
{
    struct Row {
        // For notes, value and value2 are the pitch and the velocity byte; for the other kinds
        // they are the message's two data bytes. Program change and channel pressure have a single
        // data byte, so their value2 stays 0.
        std::uint8_t status, d1, d2;
        int type; // -1: nothing sent
        int ctrl, value, value2;
    };
    const int cc = Vst::Event::kLegacyMIDICCOutEvent;
    const Row rows[] = {
        {0x91, 60, 100, Vst::Event::kNoteOnEvent, 0, 60, 100},
        {0x81, 60, 20, Vst::Event::kNoteOffEvent, 0, 60, 20},
        {0xA1, 60, 33, cc, Vst::kCtrlPolyPressure, 60, 33},
        {0xB1, 7, 100, cc, 7, 100, 0},
        {0xC1, 5, 0, cc, Vst::kCtrlProgramChange, 5, 0},
        {0xD1, 90, 0, cc, Vst::kAfterTouch, 90, 0},
        {0xE1, 0x00, 0x40, cc, Vst::kPitchBend, 0, 64}, // centred wheel: 8192
        {0xE1, 0x7F, 0x7F, cc, Vst::kPitchBend, 127, 127},
        {0xE1, 0x00, 0x00, cc, Vst::kPitchBend, 0, 0},
        {0xF8, 0, 0, -1, 0, 0, 0},
    };
    Open();
    Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        // The last two arguments are the sample offset and the number of copies. The status byte's
        // low nibble, 1 in the channel messages, must come out as the event's channel.
        probe->sendMidiOnNextBlock(row.status, row.d1, row.d2, 5, 1);
        Block(16);
        // The list holds the latest block's events alone; otherwise the last row could not find it
        // empty.
        const auto& events = host->outputEvents().events;
        if (row.type < 0) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        const Vst::Event& e = events[0];
        EXPECT_EQ(e.type, row.type);
        EXPECT_EQ(e.sampleOffset, 5);
        EXPECT_EQ(e.busIndex, 0);
        if (row.type == Vst::Event::kNoteOnEvent) {
            EXPECT_EQ(e.noteOn.channel, 1);
            EXPECT_EQ(e.noteOn.pitch, row.value);
            EXPECT_FLOAT_EQ(e.noteOn.velocity, row.value2 / 127.f);
        } else if (row.type == Vst::Event::kNoteOffEvent) {
            EXPECT_EQ(e.noteOff.channel, 1);
            EXPECT_EQ(e.noteOff.pitch, row.value);
            EXPECT_FLOAT_EQ(e.noteOff.velocity, row.value2 / 127.f);
        } else {
            EXPECT_EQ(e.midiCCOut.controlNumber, row.ctrl);
            EXPECT_EQ(e.midiCCOut.channel, 1);
            EXPECT_EQ(e.midiCCOut.value, row.value);
            EXPECT_EQ(e.midiCCOut.value2, row.value2);
        }
    }
}

// Data events point at their bytes instead of containing them. Three messages of different lengths
// and contents share one block, so storage reused between them would show up as a wrong size or
// wrong bytes in an earlier event.
TEST_F(BindingTest, EverySysExOutputEventCarriesItsOwnBytes)
{
    Open();
    Start();
    const std::vector<std::vector<std::uint8_t>> messages = {
        {0xF0, 0x41, 0x01, 0xF7}, {0xF0, 0x41, 0x02, 0x02, 0xF7}, {0xF0, 0x7E, 0x03, 0x03, 0x03, 0xF7}};
    for (std::size_t i = 0; i < messages.size(); ++i)
        probe->sendSysExFromUI(messages[i].data(), static_cast<int32>(messages[i].size()), static_cast<int32>(i));
    Block(32);
    const auto& events = host->outputEvents().events;
    ASSERT_EQ(events.size(), 3u);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Vst::Event& e = events[i];
        EXPECT_EQ(e.type, Vst::Event::kDataEvent);
        EXPECT_EQ(e.data.type, Vst::DataEvent::kMidiSysEx);
        EXPECT_EQ(e.sampleOffset, static_cast<int32>(i));
        ASSERT_EQ(e.data.size, messages[i].size());
        EXPECT_EQ(std::memcmp(e.data.bytes, messages[i].data(), messages[i].size()), 0) << i;
    }
}

TEST_F(BindingTest, MidiOutputQueueStaysBoundedWithoutAnOutputList)
{
    Open();
    Start(false, 64);
    const int32 capacity = probe->midiOutCapacity();
    EXPECT_EQ(capacity, 512);
    host->blockOptions.outputEvents = false;
    for (int block = 0; block < 8; ++block) {
        // Each round queues 300 messages plus the echoed note. If a block without an output list
        // kept them, the second round would already need 602 places and overrun the 512.
        probe->sendMidiOnNextBlock(0xB0, 1, 2, 3, 300);
        Block(64, {NoteOn(1, 60, 1.f)});
        EXPECT_EQ(probe->midiOutPending(), 0);
        EXPECT_EQ(probe->midiOutCapacity(), capacity);
    }
    // More than fits in one block: the rest is dropped and counted, never grown.
    probe->sendMidiOnNextBlock(0xB0, 1, 2, 3, 2000);
    Block(64);
    EXPECT_EQ(probe->midiOutCapacity(), capacity);
    // No note is played in this block, because its echo would compete for the same queue and alter
    // the count: 2000 - 512 = 1488.
    EXPECT_EQ(probe->midiOutDropped(), 2000 - capacity);

    // With an output list again, only this block's messages go out.
    host->blockOptions.outputEvents = true;
    // A pitch not used before makes any message left over from the earlier blocks recognisable.
    Block(64, {NoteOn(2, 61, 1.f)});
    ASSERT_EQ(host->outputEvents().events.size(), 1u);
    EXPECT_EQ(host->outputEvents().events[0].noteOn.pitch, 61);
}

TEST_F(BindingTest, BypassSkipsProcessingAndPassesInputThrough)
{
    Open();
    Start();
    probe->clearRecords();
    // The switch turns on strictly above one half: 0.5 leaves processing on and 0.51 bypasses.
    Block(16, {}, {{0, 65536, 0.5}});
    EXPECT_FALSE(probe->bypassed());
    EXPECT_EQ(Records(kProbeBlock).size(), 1u);
    Block(16, {}, {{0, 65536, 0.51}});
    EXPECT_TRUE(probe->bypassed());
    // The count is still 1 from the previous block, which shows that the plug-in's own processing
    // was not called while bypassed.
    EXPECT_EQ(Records(kProbeBlock).size(), 1u);
    // The instrument has no bypass parameter of its own.
    Vst::ParameterInfo info{};
    EXPECT_EQ(host->controller()->getParamNormalized(65536), 0.0);

    Open("FixtureFx");
    ASSERT_EQ(host->controller()->getParameterInfo(0, info), kResultTrue);
    EXPECT_EQ(info.id, 65536u);
    EXPECT_EQ(Ascii(info.title), "Bypass");
    EXPECT_EQ(info.flags, 0x10009);
    EXPECT_EQ(info.stepCount, 1);
    Vst::String128 text{};
    ASSERT_EQ(host->controller()->getParamStringByValue(65536, 1.0, text), kResultTrue);
    EXPECT_EQ(Ascii(text), "on");
}

TEST_F(BindingTest, TransportFollowsTheLastContextAndOfflineMode)
{
    Open();
    Start(false, 64, 98.0);
    probe->clearRecords();
    Block(64);
    host->blockOptions.processContext = false;
    Block(64);
    const auto blocks = Records(kProbeBlock);
    ASSERT_EQ(blocks.size(), 2u);
    // Both blocks must report the same transport, although the second came without a context: the
    // tempo and playing state of the first are kept.
    for (const auto& block : blocks) {
        EXPECT_EQ(block.value, 98.0);
        EXPECT_EQ(block.b, 1); // playing
        EXPECT_EQ(block.c, 1); // offline rendering
    }
    EXPECT_EQ(blocks[0].offset, 0);

    // A plug-in that never received a context reports tempo 0.
    Open();
    Start();
    // Switched off before the first block after reopening, since a single block with a context
    // would leave a tempo to remember.
    host->blockOptions.processContext = false;
    probe->clearRecords();
    Block(16);
    ASSERT_EQ(Records(kProbeBlock).size(), 1u);
    EXPECT_EQ(Records(kProbeBlock)[0].value, 0.0);
}

TEST_F(BindingTest, SubnormalDoublesLeaveAsZeroInThirtyTwoBitBuffers)
{
    Open();
    Start(false);
    // This block only sets the parameter and its output is ignored; the next one is measured, with
    // the setting in force from its first sample.
    Block(8, {}, {{0, kFxTiny, 1.0}});
    const auto out = Block(32);
    for (float s : out.left) {
        // fpclassify separates a true zero from a subnormal float, which would be reported as
        // FP_SUBNORMAL.
        EXPECT_EQ(std::fpclassify(s), FP_ZERO);
    }
}

} // namespace
} // namespace orl::test

namespace orl::test {
namespace {

// Everything a block can carry at once, in both precisions, without one
// allocation inside the plug-in's process call.
TEST_F(BindingTest, ProcessingAllocatesNothing)
{
    for (bool doublePrecision : {false, true}) {
        Open();
        Start(doublePrecision, 256);
        const std::uint8_t sysex[] = {0xF0, 0x41, 0x10, 0xF7};
        Steinberg::Vst::Event data{};
        data.type = Steinberg::Vst::Event::kDataEvent;
        data.data.size = sizeof(sysex);
        data.data.bytes = sysex;
        for (int block = 0; block < 20; ++block) {
            probe->sendSysExFromUI(sysex, sizeof(sysex), 3);
            probe->sendMidiOnNextBlock(0xE0, 0, 64, 5, 40);
            // The periods of two and three give all four combinations of output list and context
            // within the first four blocks: list only, context only, both, neither.
            host->blockOptions.outputEvents = block % 2 == 0;
            host->blockOptions.processContext = block % 3 != 0;
            // Bypass goes on in every fourth block and off in the others, so entering and leaving
            // it are covered along with a parameter, a controller and the wheel.
            Block(256, {NoteOn(1, 60, 0.5f), NoteOff(100, 60, 0.f), data},
                  {{0, kFxGain, 0.3}, {10, 65538 + 7, 0.5}, {20, 65667, 0.7}, {30, 65536, block % 4 == 0 ? 1.0 : 0.0}});
            // A block of zero samples is legal in VST3, where hosts use it to pass parameter
            // changes without audio, so it must not allocate either.
            Block(0);
        }
        EXPECT_EQ(probe->processAllocations(), 0) << (doublePrecision ? "64-bit" : "32-bit");
    }
}

} // namespace
} // namespace orl::test
