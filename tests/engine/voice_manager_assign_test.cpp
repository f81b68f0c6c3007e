// Which voices sound which keys under each assign mode, hold and damper.
#include "engine/SoloParts.h"
#include "VoiceRecorder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orl::test {
namespace {

using dsp::ADSR;
using dsp::SoloVoice;

// ---------------------------------------------------------------------------
// Poly-1

TEST(VoiceAssignPoly1, KeysTakeTheLowestFreeVoices)
{
    VoiceRecorder r(kPoly1);
    r.press(60);
    r.press(64);
    r.press(67);
    EXPECT_EQ(r.voicesOn(60), Voices({0}));
    EXPECT_EQ(r.voicesOn(64), Voices({1}));
    EXPECT_EQ(r.voicesOn(67), Voices({2}));
    r.run(2000);

    // A releasing voice is still busy: the next key takes a silent one.
    r.lift(60);
    // After 100 samples voice 0 is still in its release, so the lowest silent voice is 3.
    r.run(100);
    r.press(72);
    EXPECT_EQ(r.started(), Voices({3}));
}

TEST(VoiceAssignPoly1, RepeatedKeyReusesItsVoiceDuringTheRelease)
{
    VoiceRecorder r(kPoly1);
    r.press(60);
    r.press(64);
    r.run(2000);
    r.lift(60);
    r.run(100);
    // This has to hold for the test to mean anything: had voice 0 already gone silent, key 60
    // would get it back merely as the lowest free voice. While it still sounds, that rule would
    // give voice 2.
    ASSERT_EQ(r.sounding(), Voices({0, 1}));
    r.press(60);
    EXPECT_EQ(r.started(), Voices({0}));
    EXPECT_EQ(r.voicesOn(60), Voices({0}));
}

TEST(VoiceAssignPoly1, OneActiveVoiceTakesEveryKey)
{
    VoiceRecorder r(kPoly1, 1);
    r.press(60);
    EXPECT_EQ(r.started(), Voices({0}));
    r.press(64);
    // The only voice is taken from a key that is still held, and key 60 loses its gate with it.
    EXPECT_EQ(r.started(), Voices({0}));
    EXPECT_TRUE(r.voicesOn(60).empty());
    EXPECT_EQ(r.voicesOn(64), Voices({0}));
}

TEST(VoiceAssignPoly1, StealsTheOldestReleasedVoiceBeforeAHeldOne)
{
    VoiceRecorder r(kPoly1, 8);
    // Eight keys fill the eight voices in order, so voice k sounds key 60 + k and the voice
    // numbers below follow from the keys.
    for (int k = 0; k < 8; ++k)
        r.press(60 + k);
    r.lift(63); // voice 3, started fourth
    r.lift(61); // voice 1, started second: the older of the two
    // Key 63 was lifted first but key 61 was pressed first, so the result tells the order of
    // starts from the order of releases.
    r.press(80);
    EXPECT_EQ(r.started(), Voices({1})) << r.describe();
    r.press(81);
    EXPECT_EQ(r.started(), Voices({3})) << r.describe();

    // Nothing released any more: the oldest start of all goes.
    r.press(82);
    // Voices 1 and 3 have just been restarted by keys 80 and 81, which makes them the newest.
    // Voice 0 now has the oldest start and goes although its key is held.
    EXPECT_EQ(r.started(), Voices({0})) << r.describe();
    EXPECT_TRUE(r.voicesOn(60).empty());
}

TEST(VoiceAssignPoly1, VoicesBeyondALoweredCountFinishTheirRelease)
{
    VoiceRecorder r(kPoly1, 8);
    for (int k = 0; k < 4; ++k)
        r.press(60 + k);
    r.run(2000);
    // Voices 2 and 3 now lie outside the count while they still sound. They must go on being
    // processed until their envelopes end, or their notes would be cut off.
    r.vm().setActiveVoiceCount(2);
    r.allOff();
    r.run(10);
    EXPECT_EQ(r.sounding(), Voices({0, 1, 2, 3}));
    r.run(48000);
    EXPECT_TRUE(r.sounding().empty());
}

TEST(VoiceAssignPoly1, AssignModeOutsideTheMenuPlaysAsPoly1)
{
    VoiceRecorder r(7);
    r.press(60);
    r.press(64);
    EXPECT_EQ(r.voicesOn(60), Voices({0}));
    EXPECT_EQ(r.voicesOn(64), Voices({1}));
}

// ---------------------------------------------------------------------------
// Solo

TEST(VoiceAssignSolo, NewKeysMoveVoiceZeroLegato)
{
    VoiceRecorder r(kSolo, 8);
    // Without the reset, a key pressed while another is held changes the note and leaves the
    // envelopes running. The first key still triggers them, since nothing is held before it.
    r.setEnvelopeReset(false);
    r.press(60);
    EXPECT_EQ(r.started(), Voices({0}));
    EXPECT_EQ(r.retriggered(), Voices({0}));
    r.run(2000);

    r.press(64);
    // A move counts as a start even when it is legato; only the retriggered list tells whether the
    // envelopes began again.
    EXPECT_EQ(r.started(), Voices({0}));
    EXPECT_TRUE(r.retriggered().empty()) << "the second key is legato";
    EXPECT_EQ(r.voicesOn(64), Voices({0}));

    // Releasing E returns to C, still legato.
    r.lift(64);
    EXPECT_EQ(r.voicesOn(60), Voices({0}));
    EXPECT_TRUE(r.retriggered().empty());

    r.lift(60);
    EXPECT_EQ(r.released(), Voices({0}));
    EXPECT_EQ(r.voice(0).env2.stage(), ADSR::Release);
}

TEST(VoiceAssignSolo, ReleasingAKeyThatDoesNotSoundChangesNothing)
{
    VoiceRecorder r(kSolo);
    r.press(60);
    r.press(64);
    r.lift(60);
    // Both lists cover the latest action only: the press of 64 had started voice 0, and lifting 60
    // merely takes a silent key off the held ones.
    EXPECT_TRUE(r.started().empty());
    EXPECT_TRUE(r.released().empty());
    EXPECT_EQ(r.voicesOn(64), Voices({0}));
}

TEST(VoiceAssignSolo, FallsBackToTheLowestHeldKeyNotTheLastOne)
{
    VoiceRecorder r(kSolo);
    r.press(60);
    r.press(64);
    r.press(67);
    // Keys 60 and 64 remain held. Going back to the last one pressed would give 64, going to the
    // lowest gives 60.
    r.lift(67);
    EXPECT_EQ(r.voicesOn(60), Voices({0}));
    EXPECT_EQ(r.voice(0).note(), 60);
}

TEST(VoiceAssignSolo, WithEnvelopeResetEveryKeyRestartsTheEnvelopes)
{
    // Nothing sets the envelope reset here, so the test also relies on its being on by default.
    VoiceRecorder r(kSolo);
    r.press(60);
    r.run(2000);
    r.press(64);
    EXPECT_EQ(r.retriggered(), Voices({0}));
}

TEST(VoiceAssignSolo, AlwaysVoiceZeroWhateverTheVoiceCount)
{
    VoiceRecorder r(kSolo, 1);
    r.press(60);
    r.lift(60);
    r.press(62);
    EXPECT_EQ(r.started(), Voices({0}));
    VoiceRecorder wide(kSolo, 24);
    wide.press(60);
    wide.press(72);
    EXPECT_EQ(wide.sounding(), Voices({0}));
}

// ---------------------------------------------------------------------------
// Unison-1

TEST(VoiceAssignUnison1, OneKeyStacksTheVoicesWithSpreadDetune)
{
    VoiceRecorder r(kUnison1, 12);
    r.vm().setUnisonDetune(0.5);
    r.press(60);
    ASSERT_EQ(r.started(), Voices({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        // The stack spreads evenly from -1 to 1 over its 11 gaps, times the detune setting, times
        // 53 cents. At 0.5, voice 0 sits at -26.5 cents, voice 1 at about -21.7 and voice 11 at
        // 26.5.
        EXPECT_NEAR(r.voice(k).voiceDetuneCents(), (-1.0 + 2.0 * k / 11.0) * 0.5 * 53.0, 1e-9);
        EXPECT_DOUBLE_EQ(r.voice(k).analogDriftCents(), 3.0);
    }
}

TEST(VoiceAssignUnison1, ASecondKeyMovesTheWholeStackLegato)
{
    VoiceRecorder r(kUnison1, 12);
    r.setEnvelopeReset(false);
    r.press(60);
    r.run(2000);
    r.press(64);
    EXPECT_EQ(r.started().size(), 12u);
    EXPECT_EQ(r.voicesOn(64).size(), 12u);
    EXPECT_TRUE(r.retriggered().empty());

    r.lift(64);
    EXPECT_EQ(r.voicesOn(60).size(), 12u);
    r.lift(60);
    EXPECT_EQ(r.released().size(), 12u);
}

TEST(VoiceAssignUnison1, StackIsAtMost24Voices)
{
    VoiceRecorder r(kUnison1, 32);
    r.press(60);
    EXPECT_EQ(r.started().size(), 24u);
}

// ---------------------------------------------------------------------------
// Unison-2

TEST(VoiceAssignUnison2, EachNewKeyHalvesTheStacksKeepingTheNewestVoices)
{
    VoiceRecorder r(kUnison2, 8);
    r.press(60);
    EXPECT_EQ(r.voicesOn(60), Voices({0, 1, 2, 3, 4, 5, 6, 7}));

    // Two keys share eight voices, four each. Key 60 keeps 4 to 7, the last started of its stack,
    // and gives up 0 to 3 to the new key.
    r.press(64);
    EXPECT_EQ(r.voicesOn(60), Voices({4, 5, 6, 7}));
    EXPECT_EQ(r.voicesOn(64), Voices({0, 1, 2, 3}));

    // Each stack shrinks to two and gives up its older half: 4 and 5 from key 60, 0 and 1 from key
    // 64. The new key takes 4 and 5, which have sounded since the first press, while 0 and 1 were
    // restarted by the second.
    r.press(67);
    EXPECT_EQ(r.voicesOn(60), Voices({6, 7})) << r.describe();
    EXPECT_EQ(r.voicesOn(64), Voices({2, 3})) << r.describe();
    EXPECT_EQ(r.voicesOn(67), Voices({4, 5})) << r.describe();

    r.press(71);
    // Five keys no longer fit two voices each into eight, so every stack is down to one.
    r.press(74);
    for (int note : {60, 64, 67, 71, 74}) {
        SCOPED_TRACE(note);
        EXPECT_EQ(r.voicesOn(note).size(), 1u) << r.describe();
    }
}

TEST(VoiceAssignUnison2, PressingAGatedKeyAgainRestartsItsStack)
{
    VoiceRecorder r(kUnison2, 8);
    r.press(60);
    r.press(64);
    // A key that is already gated doesn't count as a third one: the stacks stay at four voices and
    // don't shrink to two.
    r.press(64);
    EXPECT_EQ(r.voicesOn(64).size(), 4u);
    EXPECT_EQ(r.voicesOn(60).size(), 4u);
}

// ---------------------------------------------------------------------------
// Poly-2

TEST(VoiceAssignPoly2, FourVoicesPerKeyWhileTheyFit)
{
    VoiceRecorder r(kPoly2, 8);
    r.vm().setUnisonDetune(1.0);
    r.press(60);
    r.press(64);
    EXPECT_EQ(r.voicesOn(60).size(), 4u);
    EXPECT_EQ(r.voicesOn(64).size(), 4u);
    // Poly-2 stacks spread over 12 cents and do not drift.
    const Voices stack = r.voicesOn(64);
    EXPECT_DOUBLE_EQ(r.voice(stack.front()).voiceDetuneCents(), -12.0);
    EXPECT_DOUBLE_EQ(r.voice(stack.back()).voiceDetuneCents(), 12.0);
    EXPECT_DOUBLE_EQ(r.voice(stack.front()).analogDriftCents(), 0.0);

    // Three stacks of four would need twelve voices. Poly-2 then drops straight to one voice per
    // key, where Unison-2 would still give each key two of the eight.
    r.press(67);
    for (int note : {60, 64, 67})
        EXPECT_EQ(r.voicesOn(note).size(), 1u) << note << ": " << r.describe();
}

TEST(VoiceAssignPoly2, TwentyFourVoicesHoldSixKeysOfFour)
{
    VoiceRecorder r(kPoly2, 24);
    for (int note : {48, 52, 55, 60, 64, 67})
        r.press(note);
    for (int note : {48, 52, 55, 60, 64, 67})
        EXPECT_EQ(r.voicesOn(note).size(), 4u) << note << ": " << r.describe();
}

TEST(VoiceAssignSpread, DetuneSlotsFollowTheTables)
{
    struct Row {
        int slot, count;
        double spread;
    };
    // Stacks of 4 and 8 are not evenly spaced: slot 3 of 8 is -0.32, where even steps would give
    // about -0.14. The rows for 3 and 11 agree with even steps. A lone voice, a slot past the
    // count (9 of 8) and a count of zero all give no detune.
    const Row rows[] = {
        {0, 1, 0.0},  {0, 2, -1.0},  {1, 2, 1.0},   {1, 4, -0.55}, {2, 4, 0.55},
        {3, 8, -0.32}, {6, 8, 0.78}, {9, 8, 0.0},   {0, 3, -1.0},  {1, 3, 0.0},
        {5, 11, 0.0}, {10, 11, 1.0}, {0, 0, 0.0},
    };
    for (const Row& row : rows)
        EXPECT_DOUBLE_EQ(dsp::VoiceManager::detuneForSlot(row.slot, row.count), row.spread)
            << row.slot << " of " << row.count;
}

// ---------------------------------------------------------------------------
// Hold and damper

TEST(VoiceHold, HoldOnIgnoresNoteOffsUntilSwitchedBack)
{
    VoiceRecorder r(kPoly1);
    r.hold(1);
    r.press(60);
    r.press(64);
    r.lift(60);
    r.lift(64);
    EXPECT_TRUE(r.released().empty());
    EXPECT_EQ(r.vm().gatedVoiceCount(), 2);

    // Both keys are already up, so leaving hold releases their voices at once, without another
    // note-off.
    r.hold(0);
    EXPECT_EQ(r.released(), Voices({0, 1}));
    EXPECT_EQ(r.voice(0).env2.stage(), ADSR::Release);
}

TEST(VoiceHold, HoldOnKeepsTheMonoKeyListToo)
{
    VoiceRecorder r(kSolo);
    r.hold(1);
    r.press(60);
    r.lift(60);
    EXPECT_EQ(r.voicesOn(60), Voices({0}));
    r.hold(2);
    EXPECT_EQ(r.released(), Voices({0}));
    // The list must be emptied along with the release, or a later lift could fall back to key 60,
    // which nobody holds.
    EXPECT_EQ(r.vm().heldCount, 0);
}

TEST(VoiceHold, DamperSustainsReleasedKeysUntilThePedalLifts)
{
    VoiceRecorder r(kPoly1);
    r.pedal(true);
    r.press(60);
    r.lift(60);
    r.run(4800);
    EXPECT_EQ(r.sustainedVoices(), Voices({0}));
    // The voice is in a state between the two: its gate is gone, yet its envelope has not been
    // released.
    EXPECT_NE(r.voice(0).env2.stage(), ADSR::Release);
    EXPECT_TRUE(r.voicesOn(60).empty()) << "a sustained voice is no longer gated";

    r.pedal(false);
    EXPECT_EQ(r.voice(0).env2.stage(), ADSR::Release);
    EXPECT_TRUE(r.sustainedVoices().empty());
}

TEST(VoiceHold, DamperDoesNothingWithHoldOff)
{
    VoiceRecorder r(kPoly1);
    r.hold(2);
    r.pedal(true);
    r.press(60);
    r.lift(60);
    // With hold at 2 the pedal is ignored, so the lift releases the voice even though the pedal is
    // down.
    EXPECT_EQ(r.released(), Voices({0}));
    EXPECT_EQ(r.voice(0).env2.stage(), ADSR::Release);
}

TEST(VoiceHold, DamperHoldsTheLastMonoKey)
{
    VoiceRecorder r(kSolo);
    r.pedal(true);
    r.press(60);
    r.lift(60);
    EXPECT_EQ(r.sustainedVoices(), Voices({0}));
    r.pedal(false);
    EXPECT_EQ(r.voice(0).env2.stage(), ADSR::Release);
}

TEST(VoiceHold, AllNotesOffLetsTheVoicesDecay)
{
    VoiceRecorder r(kPoly1);
    r.pedal(true);
    r.press(60);
    r.press(64);
    r.lift(64);
    r.allOff();
    // Only voice 0 is listed, because voice 1 lost its gate when key 64 was lifted. Its envelope
    // is checked separately below.
    EXPECT_EQ(r.released(), Voices({0}));
    EXPECT_EQ(r.sounding(), Voices({0, 1}));
    EXPECT_EQ(r.voice(1).env2.stage(), ADSR::Release) << "the sustained voice is released too";
    // The pedal state is cleared too; left set, it would sustain the next key to be lifted.
    EXPECT_FALSE(r.vm().damperDown);
    r.run(24000);
    EXPECT_TRUE(r.sounding().empty());
    // A voice gives up its note number once it has fallen silent.
    EXPECT_EQ(r.vm().voiceNote[0], -1);
}

// ---------------------------------------------------------------------------
// Lower tone

TEST(VoiceLayers, OnlyTheLowerToneDecorrelatesItsVoices)
{
    VoiceRecorder upper(kPoly1, 8, false);
    VoiceRecorder lower(kPoly1, 8, true);
    for (int i = 0; i < dsp::VoiceManager::kMaxVoices; ++i) {
        SCOPED_TRACE(i);
        // The phase is the fractional part of a multiple of 0.618...: about 0.618 for voice 0 and
        // 0.236 for voice 1.
        const double frac1 = (i + 1) * 0.6180339887498949 - std::floor((i + 1) * 0.6180339887498949);
        const double x = (i + 1) * 0.7548776662466927 + 0.123;
        // The fraction, from 0 to 1, is mapped to -1.5 to 1.5 cents. Voice 0 has x of about 0.878
        // and so a detune of about 1.13 cents.
        const double cents = (2.0 * (x - std::floor(x)) - 1.0) * 1.5;
        EXPECT_DOUBLE_EQ(upper.voice(i).layerDetuneCents(), 0.0);
        EXPECT_NEAR(lower.voice(i).decorrelationPhase(), frac1, 1e-12);
        EXPECT_NEAR(lower.voice(i).layerDetuneCents(), cents, 1e-12);
    }
}

TEST(VoiceLayers, DriftSeedsAreTheVoiceIndexPlus32OnTheLowerTone)
{
    VoiceRecorder upper(kPoly1, 8, false);
    VoiceRecorder lower(kPoly1, 8, true);
    // The first and last voices show that the seeds of the two tones don't meet: the upper tone
    // ends at 31 and the lower one begins at 32.
    for (int v : {0, 5, 31}) {
        SCOPED_TRACE(v);
        SoloVoice expectUpper;
        SoloVoice expectLower;
        expectUpper.seedAnalogDrift(v);
        expectLower.seedAnalogDrift(v + 32);
        // The reference voices get the same note and the same single sample as the managers'
        // voices below, so that the seed alone decides whether the drifts agree.
        for (dsp::Voice* voice : {&expectUpper, &expectLower}) {
            voice->prepare(48000.0);
            voice->noteOn(60, 1.0, false);
            voice->process(0.0, 0.0);
        }
        // Voice v of a manager: start it alone and run one sample.
        auto& u = upper.vm().voices[static_cast<std::size_t>(v)];
        auto& l = lower.vm().voices[static_cast<std::size_t>(v)];
        u.noteOn(60, 1.0, false);
        l.noteOn(60, 1.0, false);
        u.process(0.0, 0.0);
        l.process(0.0, 0.0);
        EXPECT_DOUBLE_EQ(u.vco1Drift(), expectUpper.vco1Drift());
        EXPECT_DOUBLE_EQ(l.vco1Drift(), expectLower.vco1Drift());
        // With equal seeds, the voices of the same index in both tones would drift in step.
        EXPECT_NE(u.vco1Drift(), l.vco1Drift());
    }
}

} // namespace
} // namespace orl::test
