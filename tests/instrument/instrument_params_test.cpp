// From a parameter change to the engine setting it changes, through the real
// engine and the hand-over: one row per parameter group, the lower tone's
// mapping, the enumeration clamps and the effect-type change.
#include <functional>
#include <thread>

#include "tests/instrument/InstrumentFixture.h"
#include "params/ParamIds.h"

namespace orl::test {

namespace P = orl::params;
namespace {

using orl::dsp::VoiceManager;

TEST_F(InstrumentTest, EachParameterGroupReachesItsEngineSetting)
{
    struct Row {
        const char* group;
        int index;
        double value;
        // Reads the setting from the instrument or its engines. It has to be false with the value
        // still waiting and true after the block, so the row's value must differ from the default.
        // Several rows also look at the other tone, to catch a change that reaches both.
        std::function<bool(Orlune&)> changed;
    };
    const Row rows[] = {
        {"master volume", P::kMasterVolume, -6.0,
         [](Orlune& p) {
             // -6 dB is 10^(-6/20), about 0.5012. The output target is the product of master and
             // patch gain, so it has to follow as well.
             return std::abs(p.masterGain() - 0.5011872336) < 1e-9 &&
                    std::abs(p.outputGainTarget() - p.masterGain() * p.patchGain()) < 1e-12;
         }},
        {"key mode", P::kKeyMode, static_cast<double>(P::KeyMode::Split1), [](Orlune& p) { return p.keyMode() == static_cast<int>(P::KeyMode::Split1); }},
        {"split point", P::kSplitPoint, 72.0, [](Orlune& p) { return p.splitPoint() == 72; }},
        {"balance", P::kBalance, 0.25, [](Orlune& p) { return p.balance() == 0.25; }},
        {"patch volume", P::kPatchVolume, 6.0,
         [](Orlune& p) {
             // +6 dB is 10^(6/20), about 1.9953, and enters the same product from the patch side.
             return std::abs(p.patchGain() - 1.9952623150) < 1e-9 &&
                    std::abs(p.outputGainTarget() - p.masterGain() * p.patchGain()) < 1e-12;
         }},
        {"stereo", P::kStereoMode, 1.0, [](Orlune& p) { return p.stereoMode() == 1; }},
        {"upper performance", P::kBendRange, 7.5,
         [](Orlune& p) { return p.upperEngine().voices[31].bendRange == 7.5 && p.lowerEngine().voices[0].bendRange == 2.0; }},
        {"lower performance", P::kBendRange + P::kLowerPatchOffset, 12.0,
         [](Orlune& p) { return p.lowerEngine().voices[5].bendRange == 12.0 && p.upperEngine().voices[5].bendRange == 2.0; }},
        {"upper hold", P::kHold, 1.0, [](Orlune& p) { return p.upperEngine().holdMode == orl::dsp::HoldMode::On && p.lowerEngine().holdMode == orl::dsp::HoldMode::Midi; }},
        {"upper tone", P::kVco1Wave, 3.0,
         [](Orlune& p) {
             return p.upperEngine().voices[0].vco1Wave == orl::dsp::OscWave::Square &&
                    p.lowerEngine().voices[0].vco1Wave != orl::dsp::OscWave::Square;
         }},
        {"lower tone", P::kVco2Wave + P::kLowerToneOffset, 3.0,
         [](Orlune& p) {
             return p.lowerEngine().voices[0].vco2Wave == orl::dsp::OscWave::Noise && p.lowerEngine().needsNoise &&
                    !p.upperEngine().needsNoise;
         }},
        {"upper LFO sync", P::kUpperLfo1Sync, 1.0, [](Orlune& p) { return p.upperEngine().lfo1SyncOn && !p.lowerEngine().lfo1SyncOn; }},
        {"lower LFO sync div", P::kLowerLfo1SyncDiv, 3.0, [](Orlune& p) { return p.lowerEngine().lfo1SyncDiv == 3 && p.upperEngine().lfo1SyncDiv == 8; }},
        {"LFO2 sync", P::kLfo2Sync, 1.0, [](Orlune& p) { return p.upperEngine().lfo2SyncOn && !p.lowerEngine().lfo2SyncOn; }},
        {"lower LFO2 sync", P::kLowerLfo2Sync, 1.0, [](Orlune& p) { return p.lowerEngine().lfo2SyncOn && !p.upperEngine().lfo2SyncOn; }},
        {"oversampling", P::kOversampling, 2.0, [](Orlune& p) { return p.requestedOversampling() == 4; }},
        {"polyphony", P::kPolyphony, 3.0,
         [](Orlune& p) { return p.upperEngine().activeVoices == 20 && p.lowerEngine().activeVoices == 20; }},
        {"effect type", P::fxTypeParam(1), 4.0, [](Orlune& p) { return p.rack().slots[1].type == orl::dsp::EffectType::Delay; }},
        {"effect bypass", P::fxBypassParam(2), 1.0, [](Orlune& p) { return p.rack().slotBypassed(2) && !p.rack().slotBypassed(1); }},
        {"CC map", P::ccMapParam(P::kVcfCutoff), 74.0, [](Orlune& p) { return p.ccRuntime(P::kVcfCutoff) == 74 && p.ccRuntime(P::kHpfCutoff) == -1; }},
    };
    for (const Row& row : rows) {
        // Each row gets its own instrument, so a setting made by an earlier row can neither
        // satisfy the check too early nor disturb the other tone.
        PlugPtr fresh = MakeOrlune();
        fresh->SetSampleRate(48000.0);
        fresh->OnReset();
        fresh->GetParam(row.index)->Set(row.value);
        fresh->OnParamChange(row.index);
        // Made on this thread, so it waits for the audio thread.
        EXPECT_FALSE(row.changed(*fresh)) << row.group << " applied before the block";
        double l = 0, r = 0;
        double* outs[2] = {&l, &r};
        // A block of zero frames takes over the waiting changes without rendering any sound.
        fresh->ProcessBlock(nullptr, outs, 0);
        EXPECT_TRUE(row.changed(*fresh)) << row.group;
    }
}

TEST_F(InstrumentTest, LowerToneConvertsWithItsOwnRowOnTheLowerEngineOnly)
{
    // 176 "Lower VCO1 Bend" reaches the setter of 12 on the lower manager.
    Set(P::kVco1Bend + P::kLowerPatchOffset, 0.0);
    Apply();
    // Item 0 is Wide and item 2 is Off. The upper tone staying at Norm shows that the offset index
    // did not leak into the other engine; the second half checks the opposite direction.
    EXPECT_EQ(plug->lowerEngine().voices[0].vco1BendMode, orl::dsp::BendMode::Wide);
    EXPECT_EQ(plug->upperEngine().voices[0].vco1BendMode, orl::dsp::BendMode::Norm);
    Set(P::kVco1Bend, 2.0);
    Apply();
    EXPECT_EQ(plug->upperEngine().voices[0].vco1BendMode, orl::dsp::BendMode::Off);
    EXPECT_EQ(plug->lowerEngine().voices[0].vco1BendMode, orl::dsp::BendMode::Wide);
}

TEST_F(InstrumentTest, EnumerationItemsMapAndClamp)
{
    // Polyphony items 0..4.
    const int voices[] = {8, 12, 16, 20, 24};
    // The item picks from a fixed table, so item 3 means 20 voices, and both tones get the same
    // count.
    for (int item = 0; item <= 4; ++item) {
        Set(P::kPolyphony, item);
        Apply();
        EXPECT_EQ(plug->upperEngine().activeVoices, voices[item]);
        EXPECT_EQ(plug->lowerEngine().activeVoices, voices[item]);
    }
    // Values outside the list fall back to the first item rather than to the nearest one: 7 gives
    // 8 voices, not 24, and oversampling item 3 gives factor 1, not 4.
    EXPECT_EQ(Orlune::polyphonyVoiceCountFromParam(7.0), 8);
    EXPECT_EQ(Orlune::oversamplingFactorFromParam(0.0), 1);
    EXPECT_EQ(Orlune::oversamplingFactorFromParam(1.0), 2);
    EXPECT_EQ(Orlune::oversamplingFactorFromParam(2.0), 4);
    EXPECT_EQ(Orlune::oversamplingFactorFromParam(3.0), 1);

    // The three reserved effect items select no effect; the parameter keeps its item.
    for (double item : {13.0, 14.0, 15.0}) {
        // Starting from Reverb each time makes Off the result of the reserved item, not what was
        // left from the previous round.
        Set(P::fxTypeParam(0), 10.0);
        Apply();
        ASSERT_EQ(plug->rack().slots[0].type, orl::dsp::EffectType::Reverb);
        Set(P::fxTypeParam(0), item);
        Apply();
        EXPECT_EQ(plug->rack().slots[0].type, orl::dsp::EffectType::Off) << item;
        EXPECT_EQ(plug->GetParam(P::fxTypeParam(0))->Value(), item);
    }
    // A CC map value of 120..127 counts as no binding.
    Set(P::ccMapParam(P::kKeyMode), 120.0);
    Apply();
    EXPECT_EQ(plug->ccRuntime(P::kKeyMode), -1);
    // 119 is the highest controller that binds, so this and the 120 above check both sides of the
    // limit.
    Set(P::ccMapParam(P::kKeyMode), 119.0);
    Apply();
    EXPECT_EQ(plug->ccRuntime(P::kKeyMode), 119);
}

TEST_F(InstrumentTest, EffectTypeChangeMutesResetsAndResendsKnobs)
{
    // Knobs set while the slot is off reach the arpeggiator when it is selected.
    Set(P::fxKnobParam(0, orl::dsp::Arpeggiator::kMode), 1.0);
    Apply();
    Set(P::fxTypeParam(0), 12.0);
    Apply();
    // A reference, so the mode check at the end sees the slot's state at that time and not a copy
    // from here.
    const orl::dsp::EffectSlot& slot = plug->rack().slots[0];
    EXPECT_EQ(slot.type, orl::dsp::EffectType::Arpeggiator);
    EXPECT_EQ(slot.arpeggiator.mode, orl::dsp::Arpeggiator::Chord);
    // 10 ms at 48 kHz; it has run through the empty block untouched.
    EXPECT_EQ(plug->muteTotal(), 480);
    EXPECT_EQ(plug->muteRemaining(), 480);
    // A knob change alone neither mutes nor resets.
    Render(100);
    Set(P::fxKnobParam(0, orl::dsp::Arpeggiator::kMode), 0.0);
    Apply();
    // Rendering 100 frames took the mute from 480 to 380. A knob change that restarted the mute
    // would have put it back to 480.
    EXPECT_EQ(plug->muteRemaining(), 380);
    EXPECT_EQ(slot.arpeggiator.mode, orl::dsp::Arpeggiator::Up);
}

TEST_F(InstrumentTest, HandOverKeepsOrderAndNeverLosesAChange)
{
    // Far more changes than the ring holds, the last one wins.
    for (int i = 0; i < 3000; ++i) Set(P::kKeyMode, i % 4); // every key mode in turn
    Set(P::kSplitPoint, 40.0);
    Set(P::kKeyMode, static_cast<double>(P::KeyMode::Split2));
    // The ring is full to the brim, so the last changes did not fit in it. The checks after Apply
    // show that they arrive all the same, with the newest value of each parameter.
    EXPECT_EQ(plug->handOverRing().Available(), plug->handOverRing().Capacity());
    Apply();
    EXPECT_EQ(plug->keyMode(), static_cast<int>(P::KeyMode::Split2));
    EXPECT_EQ(plug->splitPoint(), 40);
    EXPECT_EQ(plug->handOverRing().Available(), 0u);

    // Notes-off asked for before a change is done before it, in the same block.
    Midi(0, 0x90, 60, 100);
    Render(16);
    ASSERT_TRUE(plug->upperEngine().isNoteGated(60));
    // The request is only noted here; the note stays gated until the next block takes it over
    // together with the key mode change that follows it.
    plug->requestAllNotesOff();
    Set(P::kKeyMode, static_cast<double>(P::KeyMode::Whole));
    EXPECT_TRUE(plug->upperEngine().isNoteGated(60));
    Apply();
    EXPECT_FALSE(plug->upperEngine().isNoteGated(60));
    EXPECT_EQ(plug->keyMode(), static_cast<int>(P::KeyMode::Whole));
}

// Loading one tone releases that tone's notes only, in order with the changes,
// and still when the ring is full.
TEST_F(InstrumentTest, NotesOffOfOneToneLeavesTheOtherPlaying)
{
    Set(P::kKeyMode, static_cast<double>(P::KeyMode::Dual));
    Apply();
    struct Case {
        // Which tones to release. With Dual mode both tones hold note 60 before each request, so
        // the two gated flags tell exactly which one was let go.
        int32_t tones;
        bool fillRing;
        bool upperGated, lowerGated;
    };
    const Case cases[] = {
        {orl::kLowerTone, false, true, false},
        {orl::kUpperTone, false, false, true},
        {orl::kLowerTone, true, true, false},
        {orl::kBothTones, true, false, false},
    };
    for (const Case& c : cases) {
        Midi(0, 0x90, 60, 100);
        Render(16);
        ASSERT_TRUE(plug->upperEngine().isNoteGated(60));
        ASSERT_TRUE(plug->lowerEngine().isNoteGated(60));
        // Fills the ring first, so the request made next finds no room in it and must still be
        // carried out.
        if (c.fillRing)
            for (int i = 0; i < 3000; ++i) Set(P::kBalance, (i % 100) / 100.0);
        plug->requestNotesOff(c.tones);
        Apply();
        EXPECT_EQ(plug->upperEngine().isNoteGated(60), c.upperGated) << c.tones << c.fillRing;
        EXPECT_EQ(plug->lowerEngine().isNoteGated(60), c.lowerGated) << c.tones << c.fillRing;
        // Releases the note on the tone that was spared, so the next case starts with nothing
        // held.
        Midi(0, 0x80, 60, 0);
        Render(16);
    }
}

TEST_F(InstrumentTest, ResetAppliesEveryParameterAndRaisesTheRefreshFlag)
{
    // The values are set on the parameters alone, without OnParamChange, so that the reset call is
    // what brings them to the engine.
    plug->GetParam(P::kKeyMode)->Set(static_cast<double>(P::KeyMode::Dual));
    plug->GetParam(P::fxTypeParam(2))->Set(7.0); // FX 3 Type: EQ
    EXPECT_FALSE(plug->paramsResetPending());
    plug->OnParamReset(plugin::kReset);
    EXPECT_TRUE(plug->paramsResetPending());
    Apply();
    EXPECT_EQ(plug->keyMode(), static_cast<int>(P::KeyMode::Dual));
    EXPECT_EQ(plug->rack().slots[2].type, orl::dsp::EffectType::EQ);
    // Taking the flag returns it and clears it in one go, so one reset is answered by one refresh.
    EXPECT_TRUE(plug->takeParamsReset());
    EXPECT_FALSE(plug->paramsResetPending());
}

// The audio thread takes changes while the main thread makes them.
TEST_F(InstrumentTest, HandOverConcurrent)
{
    std::atomic<bool> done{false};
    // The roles are swapped here: the spawned thread makes the changes and the test's own thread
    // renders as the audio thread.
    std::thread mainThread([&] {
        for (int i = 0; i < 20000; ++i) Set(P::kBalance, (i % 1000) / 1000.0);
        Set(P::kBalance, 0.75);
        // Set after the last change, so once the render loop sees it, 0.75 has already been handed
        // over.
        done.store(true);
    });
    while (!done.load()) Render(32);
    mainThread.join();
    // The last change may have come in after the final Render took its share, so one more pass is
    // needed before the balance is read.
    Apply();
    EXPECT_EQ(plug->balance(), 0.75);
}

} // namespace
} // namespace orl::test
