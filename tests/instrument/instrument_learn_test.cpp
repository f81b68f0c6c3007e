// MIDI learn through the instrument: learn operations from the page and the
// learn state it is shown, captures completing a learn, control changes
// moving their parameters, navigation steps and effect-knob targets.
#include <cmath>

#include "tests/instrument/LearnFixture.h"
#include "engine/effects/Compressor.h"
#include "engine/effects/Delay.h"
#include "engine/effects/DigitalChorus.h"
#include "engine/effects/EffectBase.h"
#include "params/ParamIds.h"

namespace {

namespace P = orl::params;

using orl::test::LearnTest;

// Knob takeover "jump" from the page's preferences, read at construction.
class LearnJumpTest : public LearnTest {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DOCUMENTS_DIR", (home.path() / "Documents").c_str(), 1);
        // The preferences file has to exist before Build makes the instrument. The assertion on
        // mode 0 is fatal, so a preference that was not taken up stops the test here instead of
        // failing later on knob values.
        WriteSetting("preferences.json", R"({"knobMode":"jump"})");
        Build();
        ASSERT_EQ(plug->knobMode(), 0);
    }
};

TEST_F(LearnTest, OperationsAnswerWithTheLearnState)
{
    // The rows run in order on one instrument, so each expected state builds on the rows above it.
    // The two oversized numbers are 2^32 + 10 and 2^32 + 5: cut to 32 bits they would become the
    // valid controller 10 and parameter 5, and a binding would wrongly appear. Keys are ordered as
    // text, which puts "10001" before "2". A setActive without its "active" field switches
    // learning off and drops the selected target.
    const struct {
        const char* request;
        const char* state; // the message 219 that follows
    } steps[] = {
        {R"({"op":"setActive","active":true})", R"({"active":true,"assignments":{},"selectedParamIdx":null})"},
        {R"({"op":"selectTarget","paramIdx":17})", R"({"active":true,"assignments":{},"selectedParamIdx":null})"},
        {R"({"op":"selectTarget","paramIdx":1})", R"({"active":true,"assignments":{},"selectedParamIdx":1})"},
        {R"({"op":"assign","paramIdx":1,"cc":21})", R"({"active":true,"assignments":{"1":21},"selectedParamIdx":null})"},
        {R"({"op":"selectTarget","paramIdx":10001})", R"({"active":true,"assignments":{"1":21},"selectedParamIdx":10001})"},
        {R"({"op":"assign","paramIdx":10001,"cc":80})",
         R"({"active":true,"assignments":{"1":21,"10001":80},"selectedParamIdx":null})"},
        // Out of range, also beyond 32 bits: nothing is bound, the target still clears.
        {R"({"op":"selectTarget","paramIdx":5})", R"({"active":true,"assignments":{"1":21,"10001":80},"selectedParamIdx":5})"},
        {R"({"op":"assign","paramIdx":5,"cc":120})", R"({"active":true,"assignments":{"1":21,"10001":80},"selectedParamIdx":null})"},
        {R"({"op":"assign","paramIdx":5,"cc":4294967306})",
         R"({"active":true,"assignments":{"1":21,"10001":80},"selectedParamIdx":null})"},
        {R"({"op":"assign","paramIdx":4294967301,"cc":10})",
         R"({"active":true,"assignments":{"1":21,"10001":80},"selectedParamIdx":null})"},
        {R"({"op":"assign","paramIdx":66,"cc":10})", R"({"active":true,"assignments":{"1":21,"10001":80},"selectedParamIdx":null})"},
        {R"({"op":"assign","paramIdx":2,"cc":21})",
         R"({"active":true,"assignments":{"1":21,"10001":80,"2":21},"selectedParamIdx":null})"},
        {R"({"op":"clearTarget","paramIdx":10001})", R"({"active":true,"assignments":{"1":21,"2":21},"selectedParamIdx":null})"},
        {R"({"op":"clearTarget","paramIdx":1})", R"({"active":true,"assignments":{"2":21},"selectedParamIdx":null})"},
        {R"({"op":"selectTarget","paramIdx":3})", R"({"active":true,"assignments":{"2":21},"selectedParamIdx":3})"},
        {R"({"op":"setActive"})", R"({"active":false,"assignments":{"2":21},"selectedParamIdx":null})"},
        {R"({"op":"clearAll"})", R"({"active":false,"assignments":{},"selectedParamIdx":null})"},
    };
    for (const auto& step : steps) {
        // Without this the states of earlier rows would still be in the list, and the check for
        // exactly one answer per request would fail from the second row on.
        Clear();
        Learn(step.request);
        const auto states = Messages(orl::kMsgMidiLearnState);
        ASSERT_EQ(states.size(), 1u) << step.request;
        EXPECT_EQ(states[0], step.state) << step.request;
    }
    // The binding is a parameter: the host saw it and the value is the CC.
    Learn(R"({"op":"assign","paramIdx":1,"cc":21})");
    // Controller numbers are stored as they are, so CC 21 reads back as 21.0 from the map
    // parameter that belongs to Tune.
    EXPECT_EQ(Value(P::ccMapParam(P::kMasterTune)), 21.0);
}

TEST_F(LearnTest, MalformedRequestsAreIgnoredWithoutAnAnswer)
{
    // In order: empty text, text that is not JSON, JSON that is not an object, an unknown
    // operation, an operation that is not a string, and no operation at all.
    for (const char* text : {"", "nonsense", "[]", R"({"op":"fly"})", R"({"op":7})", R"({"paramIdx":1})"}) {
        Learn(text);
        EXPECT_TRUE(Messages(orl::kMsgMidiLearnState).empty()) << text;
        EXPECT_TRUE(Messages(orl::kMsgMidiMapResult).empty()) << text;
    }
}

TEST_F(LearnTest, FirstCaptureCompletesTheLearnEvenWhenSeveralWaitInOneTick)
{
    Learn(R"({"op":"setActive","active":true})");
    Learn(R"({"op":"selectTarget","paramIdx":5})");
    // Kept so that the control changes below can be shown to leave the parameter alone while it is
    // the learn target.
    const double balance = Value(P::kBalance);
    Clear();
    Cc(21, 100);
    Cc(22, 30);  // same learn, captured before the pump ran
    Cc(120, 5);  // channel-mode messages are never captured
    EXPECT_EQ(Value(P::kBalance), balance) << "learning moves nothing";
    // The captures wait until this tick. CC 21 came first, so it becomes the binding and clears
    // the target; CC 22 then finds no target and is dropped.
    plug->OnIdle();
    EXPECT_EQ(Value(P::ccMapParam(P::kBalance)), 21.0);
    EXPECT_EQ(plug->learnTarget(), -1);
    EXPECT_TRUE(plug->learnActive()) << "learning stays on for the next target";
    EXPECT_EQ(LastMessage(orl::kMsgMidiLearnState), R"({"active":true,"assignments":{"5":21},"selectedParamIdx":null})");

    // A capture that arrives after the learn closed completes nothing.
    Clear();
    // Learning is still active here, but the target is already -1, so the capture has nothing to
    // bind to and no new state is sent.
    Cc(23, 1);
    plug->OnIdle();
    EXPECT_EQ(Value(P::ccMapParam(P::kBalance)), 21.0);
    EXPECT_TRUE(Messages(orl::kMsgMidiLearnState).empty());

    // Navigation targets are learned the same way.
    Learn(R"({"op":"selectTarget","paramIdx":10001})");
    // A value of 0 is enough for a capture: it is the controller number that is learned, not its
    // position.
    Cc(20, 0);
    plug->OnIdle();
    // Index 10001 is navigation action 1, which has its own lookup next to the per-parameter one.
    EXPECT_EQ(plug->navigationCc(1), 20);
}

TEST_F(LearnJumpTest, OneControlChangeMovesEveryBoundParameter)
{
    Learn(R"({"op":"assign","paramIdx":1,"cc":21})");
    Learn(R"({"op":"assign","paramIdx":5,"cc":21})");
    // Assigning changes the map parameters; the table that control changes are looked up in
    // follows when the changes are applied. The two assertions make sure of that before any CC is
    // sent.
    Apply();
    ASSERT_EQ(plug->ccRuntime(P::kMasterTune), 21);
    ASSERT_EQ(plug->ccRuntime(P::kBalance), 21);
    // In jump mode the parameter goes straight to the controller's position, so 127 gives 1.0 and
    // 0 gives 0.0 wherever it stood before.
    Cc(21, 127);
    EXPECT_NEAR(Normalized(P::kMasterTune), 1.0, 1e-12);
    EXPECT_NEAR(Normalized(P::kBalance), 1.0, 1e-12);
    Cc(21, 0);
    EXPECT_NEAR(Normalized(P::kMasterTune), 0.0, 1e-12);
    EXPECT_NEAR(Normalized(P::kBalance), 0.0, 1e-12);
    Cc(22, 127); // not bound
    EXPECT_NEAR(Normalized(P::kMasterTune), 0.0, 1e-12);

    // The page is shown each parameter's last value once per tick.
    Clear();
    Cc(21, 64);
    Cc(21, 127);
    plug->OnIdle();
    // Two control changes on two bound parameters make four moves but only two calls, one per
    // parameter, in index order 1 then 5. The value shown is that of the later CC, 127, and not
    // 64.
    const auto shown = Calls("SPVFD");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, 1);
    EXPECT_NEAR(shown[0].second, 1.0, 1e-6);
    EXPECT_EQ(shown[1].first, 5);
}

TEST_F(LearnTest, ScaleTakeoverThroughTheInstrument)
{
    Learn(R"({"op":"assign","paramIdx":5,"cc":30})");
    Apply();
    plug->GetParam(P::kBalance)->SetNormalized(0.8);
    // SetNormalized alone does not go through the instrument, so the change is reported here
    // before the controller starts to move.
    plug->OnParamChange(P::kBalance);
    Cc(30, 64); // first value: nothing moves
    EXPECT_NEAR(Normalized(P::kBalance), 0.8, 1e-9);
    // Going up, the controller covers 32 of the 63 steps left above 64, and the parameter covers
    // the same share of the 0.2 left above 0.8: about 0.9016. Both therefore reach their top
    // together.
    Cc(30, 96);
    EXPECT_NEAR(Normalized(P::kBalance), 0.8 + 0.2 * 32.0 / 63.0, 1e-6);
    // Going down, the controller uses up the whole way from 96 to 0, so the parameter also arrives
    // exactly at its bottom.
    Cc(30, 0);
    EXPECT_NEAR(Normalized(P::kBalance), 0.0, 1e-9);
}

TEST_F(LearnTest, NavigationStepsOnRisingCrossings)
{
    Learn(R"({"op":"assign","paramIdx":10001,"cc":80})");
    Learn(R"({"op":"assign","paramIdx":10000,"cc":81})");
    // Steps come from rising through the threshold, not from each high value. 0 to 70 gives a
    // step, 80 is still above and gives none, 20 falls back and gives none, and 90 rises again for
    // the second step.
    for (int v : {0, 70, 80, 20, 90}) Cc(80, v);
    // The first value this controller sends is already high and counts as a crossing. Index 10000
    // steps backwards, hence the -1 after the two forward steps.
    Cc(81, 100);
    std::vector<int> steps;
    int32_t step = 0;
    while (plug->navigationRing().Pop(step)) steps.push_back(step);
    EXPECT_EQ(steps, (std::vector<int>{1, 1, -1}));
}

TEST_F(LearnJumpTest, EffectKnobBindingFollowsTheShownKnob)
{
    using orl::dsp::Compressor;
    using orl::dsp::Delay;
    using orl::dsp::DigitalChorus;
    using orl::dsp::EffectType;
    // Slot 0, third knob position (parameter 120).
    constexpr int kThirdPosition = 2;
    // The request below spells the index as the literal 120; if the parameter layout moves, this
    // fails at compile time rather than binding some other knob.
    static_assert(P::fxKnobParam(0, kThirdPosition) == 120);
    Learn(R"({"op":"assign","paramIdx":120,"cc":40})");
    Apply();
    // The binding stays on the third position throughout; what changes is the knob shown there.
    // Delay lands on ping-pong in both time modes because one time control is hidden in each. A
    // position with no shown knob resolves to -1.
    const struct {
        EffectType type;
        double delayTimeMode; // normalized; 0.9 is free time, 0.1 sync time
        int driven;           // parameter that moves, -1 none
    } cases[] = {
        {EffectType::Off, 0.0, -1},
        {EffectType::DigitalChorus, 0.0, P::fxKnobParam(0, DigitalChorus::kVoiceCount)},
        {EffectType::Compressor, 0.0, P::fxKnobParam(0, Compressor::kRatio)},
        {EffectType::Delay, 0.9, P::fxKnobParam(0, Delay::kPingPong)}, // shows time mode, free time, ping-pong
        {EffectType::Delay, 0.1, P::fxKnobParam(0, Delay::kPingPong)}, // time mode, sync division, ping-pong
        {EffectType::StudioChorus, 0.0, -1},                            // shows two knobs
    };
    for (const auto& c : cases) {
        const double type = static_cast<double>(c.type);
        plug->GetParam(P::fxTypeParam(0))->Set(type);
        plug->GetParam(P::fxKnobParam(0, Delay::kTimeMode))->SetNormalized(c.delayTimeMode);
        // Knob 0 is left out here and in the check below, so the time mode set just above stays as
        // the row asks. The others start at 0.5, halfway from both ends, so that any move shows.
        for (int k = 1; k < P::kFxKnobCount; ++k) plug->GetParam(P::fxKnobParam(0, k))->SetNormalized(0.5);
        Apply();
        EXPECT_EQ(plug->ResolveEffectKnobTargetParam(P::fxKnobParam(0, kThirdPosition)), c.driven) << type;
        // With jump takeover 127 puts the driven knob at 1.0 at once, and the loop checks that no
        // other knob moved with it.
        Cc(40, 127);
        for (int k = 1; k < P::kFxKnobCount; ++k) {
            const int idx = P::fxKnobParam(0, k);
            EXPECT_NEAR(Normalized(idx), idx == c.driven ? 1.0 : 0.5, 1e-9) << "type " << type << " knob " << k;
        }
    }
}

} // namespace
