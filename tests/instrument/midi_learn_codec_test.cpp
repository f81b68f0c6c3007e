// Takeover modes, navigation edges, effect-knob targets, and the page's learn
// messages (218 in, 219 out), as plain functions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "instrument/MidiLearn.h"

namespace {

using namespace orl::learn;

// One entry bound to a continuous parameter: a control-change value moves it
// through Takeover; kSet moves the parameter by other means (host, page).
struct Step {
    int cc;          // 0..127, or kSet
    double expected; // parameter position after the step
    double set = 0;  // new position for kSet
};
// Lies outside 0..127, so it cannot be mistaken for a controller value.
constexpr int kSet = -1;

TEST(MidiLearnTakeover, ModesFollowTheirRules)
{
    // In scale mode the first value, 64, only sets the reference. Going on to 96 covers 32 of the
    // 63 steps left up to 127, so the parameter covers the same share of the 0.2 left above 0.8
    // and ends near 0.9016.
    const double scaleUp = 0.8 + 0.2 * 32.0 / 63.0;
    // In pickup mode 63 is exactly half a step from 0.5, since 63.5 / 127 is 0.5, and that
    // distance must still catch; 50 is too far away. After the outside move to 0.9, the value 100
    // (about 0.787) is ignored, and 120 (about 0.945) catches because the two lie on either side
    // of 0.9. Scaling downwards is proportional to the reference: from 0.4 at 50, the value 25
    // gives 0.4 * 25 / 50 = 0.2.
    const struct {
        const char* name;
        std::uint32_t mode;
        double start;
        std::vector<Step> steps;
    } cases[] = {
        {"jump follows every value", 0, 0.3, {{10, 10 / 127.0}, {127, 1.0}, {0, 0.0}}},
        {"pickup waits until within half a step", 1, 0.5,
         {{10, 0.5}, {30, 0.5}, {50, 0.5}, {63, 63 / 127.0}, {70, 70 / 127.0}, {20, 20 / 127.0}}},
        {"pickup takes over when values straddle the position", 1, 0.5, {{10, 0.5}, {100, 100 / 127.0}}},
        {"pickup lets go once the parameter moved elsewhere", 1, 0.5,
         {{64, 64 / 127.0}, {kSet, 0.9, 0.9}, {65, 0.9}, {100, 0.9}, {120, 120 / 127.0}}},
        {"scale moves the remaining range", 2, 0.8, {{64, 0.8}, {96, scaleUp}, {0, 0.0}}},
        {"scale reaches 1 at 127 from any start", 2, 0.2, {{30, 0.2}, {127, 1.0}}},
        {"scale ignores the same value again", 2, 0.4, {{50, 0.4}, {50, 0.4}, {25, 0.2}}},
        {"scale rebases after an outside change", 2, 0.5,
         {{64, 0.5}, {127, 1.0}, {kSet, 0.5, 0.5}, {0, 0.0}}},
        {"modes above 2 act as scale", 7, 0.8, {{64, 0.8}, {96, scaleUp}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TakeoverState state;
        double x = c.start;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.cc == kSet) {
                // The takeover state is left alone here, so Takeover has to notice the outside
                // change from the position it is given next.
                x = s.set;
            } else {
                const TakeoverStep step = Takeover(c.mode, s.cc, x, state);
                // The state is kept even when nothing is written: straddling and scaling both
                // depend on the value that came before.
                state = step.next;
                if (step.write) {
                    x = step.value;
                    // Takeover does not see the result of the write, so the caller records it.
                    // Without this, the parameter's own movement would look like a change made
                    // elsewhere.
                    state.lastWritten = x; // the instrument stores the value read back
                }
            }
            EXPECT_NEAR(x, s.expected, 1e-12) << "step " << i;
        }
    }
}

TEST(MidiLearnNavigation, StepsOncePerRisingCrossingOf64)
{
    // NavigationFires updates this variable itself. From -1, the value 0 does nothing, 70 crosses
    // 64 and fires, 80 stays above and is silent, 20 falls back below, and 90 can fire again.
    int last = -1;
    std::vector<bool> fired;
    for (int v : {0, 70, 80, 20, 90})
        fired.push_back(NavigationFires(last, v));
    EXPECT_EQ(fired, (std::vector<bool>{false, true, false, false, true}));
    int fresh = -1; // first value of 64 or more right after assignment steps at once
    EXPECT_TRUE(NavigationFires(fresh, 64));
}

TEST(MidiLearnTargets, ReservedSlotsAndActions)
{
    namespace P = orl::params;
    const std::int64_t targets[] = {P::kMasterVolume, P::kAftertouchMode, P::kVcoKeyFollow, P::kEnvReset,
                                    P::kVcoKeyFollow + P::kLowerToneOffset, P::kLowerLfo2SyncDiv,
                                    kPatchPrevTarget, kPatchNextTarget};
    for (std::int64_t t : targets)
        EXPECT_TRUE(IsLearnTarget(t)) << t;
    // The last entry would turn into 5 if it were cut to 32 bits, so the check has to see all 64
    // bits.
    const std::int64_t others[] = {-1, P::kToneReserved, P::kToneReserved + P::kLowerToneOffset, P::kCcMapBase,
                                   kPatchPrevTarget - 1, kPatchNextTarget + 1, 4294967296LL + 5};
    for (std::int64_t t : others)
        EXPECT_FALSE(IsLearnTarget(t)) << t;
    // The value is rounded before its range is checked: 119.4 becomes 119 and is kept, and -0.4
    // becomes 0 instead of counting as unassigned.
    EXPECT_EQ(RuntimeCcOfMapValue(-1.0), -1);
    EXPECT_EQ(RuntimeCcOfMapValue(21.0), 21);
    EXPECT_EQ(RuntimeCcOfMapValue(119.4), 119);
    EXPECT_EQ(RuntimeCcOfMapValue(119.5), -1); // rounds to 120: a channel-mode message
    EXPECT_EQ(RuntimeCcOfMapValue(-0.4), 0);
    EXPECT_EQ(RoundHalfAwayFromZero(-0.5), -1);
    // Unassigned (-1) takes position 0, so controller n sits at (n + 1) / 128. A number past 127
    // falls back to 0.0, the unassigned position.
    EXPECT_DOUBLE_EQ(MapNormalizedOfCc(21), 22 / 128.0);
    EXPECT_DOUBLE_EQ(MapNormalizedOfCc(128), 0.0);
    EXPECT_TRUE(IsEffectKnobParam(P::fxKnobParam(0, 0)));
    EXPECT_TRUE(IsEffectKnobParam(P::kFxLast));
    EXPECT_FALSE(IsEffectKnobParam(P::kPolyphony));
    EXPECT_FALSE(IsEffectKnobParam(P::kFxChainLock));
    for (int slot = 0; slot < P::kFxSlotCount; ++slot)
        EXPECT_FALSE(IsEffectKnobParam(P::fxTypeParam(slot))) << slot;
}

TEST(MidiLearnEffectKnobs, ShownPositionResolvesPerType)
{
    std::array<double, 8> knobs{};
    // The expected number is the knob's index, or -1 if nothing is shown at that position. For
    // type 4 the first knob also decides: position 1 gives knob 1 when it is at 0.2 and knob 2
    // when it is at 0.8.
    const struct {
        int type;
        int position;
        double knob0;
        int expected;
    } cases[] = {
        {0, 0, 0.0, -1},  // Off shows nothing
        {1, 3, 0.0, 3},   {1, 4, 0.0, -1},
        {2, 1, 0.0, 1},   {2, 2, 0.0, -1},
        {3, 2, 0.0, 5},   {3, 3, 0.0, 6}, {3, 6, 0.0, 4},
        {4, 1, 0.2, 1},   {4, 1, 0.8, 2}, {4, 2, 0.2, 3}, {4, 6, 0.8, 7}, {4, 7, 0.8, -1},
        {5, 7, 0.0, 7},   {6, 7, 0.0, 7}, {10, 7, 0.0, 7}, {11, 0, 0.0, 0},
        {7, 5, 0.0, 5},   {7, 6, 0.0, -1},
        {8, 0, 0.0, 5},   {8, 2, 0.0, 1}, {8, 3, 0.0, 6},
        {9, 3, 0.0, 3},   {12, 5, 0.0, 5}, {12, 6, 0.0, -1},
        {13, 0, 0.0, -1}, {15, 0, 0.0, -1}, // reserved types
    };
    for (const auto& c : cases) {
        // Only the first knob varies; the other seven stay at 0 for every case.
        knobs[0] = c.knob0;
        EXPECT_EQ(ShownEffectKnob(c.type, c.position, knobs), c.expected)
            << "type " << c.type << " position " << c.position;
    }
}

std::optional<MidiLearnRequest> Parse(const std::string& text)
{
    return ParseMidiLearnRequest(text.data(), static_cast<int>(text.size()));
}

TEST(MidiLearnRequests, OperationsAndIntegerMembers)
{
    using Op = MidiLearnRequest::Op;
    // An integer member that is missing, has the wrong type or is written as 5.0 reads as -1, and
    // the request itself is still accepted. The same goes for 18446744073709551615, which is too
    // large for a signed 64-bit number.
    const struct {
        const char* json;
        Op op;
        bool active;
        std::int64_t paramIdx;
        std::int64_t cc;
    } cases[] = {
        {R"({"op":"setActive","active":true})", Op::SetActive, true, -1, -1},
        {R"({"op":"setActive"})", Op::SetActive, false, -1, -1},
        {R"({"op":"setActive","active":1})", Op::SetActive, false, -1, -1},
        {R"({"op":"selectTarget","paramIdx":10001})", Op::SelectTarget, false, 10001, -1},
        {R"({"op":"selectTarget","paramIdx":"5"})", Op::SelectTarget, false, -1, -1},
        {R"({"op":"assign","paramIdx":5,"cc":21})", Op::Assign, false, 5, 21},
        {R"({"op":"assign","paramIdx":5.0,"cc":21.5})", Op::Assign, false, -1, -1},
        // kept at 64 bits so that a later range check cannot see 10
        {R"({"op":"assign","paramIdx":5,"cc":4294967306})", Op::Assign, false, 5, 4294967306LL},
        {R"({"op":"assign","paramIdx":18446744073709551615,"cc":1})", Op::Assign, false, -1, 1},
        {R"({"op":"clearTarget","paramIdx":17})", Op::ClearTarget, false, 17, -1},
        {R"({"op":"clearAll"})", Op::ClearAll, false, -1, -1},
        {R"({"op":"save"})", Op::Save, false, -1, -1},
        {R"({"op":"load"})", Op::Load, false, -1, -1},
        {R"({"op":"setDefault"})", Op::SetDefault, false, -1, -1},
    };
    for (const auto& c : cases) {
        const auto request = Parse(c.json);
        // A failed parse must end the test here, because the checks below dereference the request.
        ASSERT_TRUE(request) << c.json;
        EXPECT_EQ(request->op, c.op) << c.json;
        EXPECT_EQ(request->active, c.active) << c.json;
        EXPECT_EQ(request->paramIdx, c.paramIdx) << c.json;
        EXPECT_EQ(request->cc, c.cc) << c.json;
    }
}

TEST(MidiLearnRequests, MalformedPayloadsAreIgnored)
{
    // The last text lacks its closing brace, so an object cut short is refused even though its op
    // is readable.
    for (const char* text : {"", "not json", "[1,2]", "\"op\"", R"({"op":5})", R"({"op":"dance"})", R"({"x":1})",
                             R"({"op":"clearAll")"})
        EXPECT_FALSE(Parse(text)) << text;
    EXPECT_FALSE(ParseMidiLearnRequest(nullptr, 10));
    const std::string whole = R"({"op":"clearAll"}garbage)";
    EXPECT_FALSE(ParseMidiLearnRequest(whole.data(), static_cast<int>(whole.size())));
    // The first 17 bytes are exactly the complete object, so the text after it must not be read.
    // With the full length, the same buffer is refused above.
    EXPECT_TRUE(ParseMidiLearnRequest(whole.data(), 17)); // only the given bytes count
}

TEST(MidiLearnState, ExactTextForThePage)
{
    std::array<int, kNumTargets> table;
    // Zero is a real controller number, as the "188":0 entry below shows, so empty slots must be
    // filled with -1 rather than left at zero.
    table.fill(-1);
    EXPECT_EQ(MidiLearnStateJson(false, -1, table, {-1, -1}),
              R"({"active":false,"assignments":{},"selectedParamIdx":null})");
    namespace P = orl::params;
    table[P::kMasterTune] = 21;
    // The final pair holds the controllers for the previous and next patch actions, which appear
    // under 10000 and 10001. A -1 in either place leaves that entry out.
    EXPECT_EQ(MidiLearnStateJson(false, -1, table, {-1, 80}),
              R"({"active":false,"assignments":{"1":21,"10001":80},"selectedParamIdx":null})");
    table[P::kDynamicsSens] = 21; // one control change on two parameters
    table[P::kLowerLfo2SyncDiv] = 0;
    // The keys are ordered as text, not as numbers: 1, 10000, 188, 2. The comparison is exact, so
    // a numeric ordering would fail. Parameter 1 still holds the 21 set for the earlier check.
    EXPECT_EQ(MidiLearnStateJson(true, kPatchPrevTarget, table, {3, -1}),
              R"({"active":true,"assignments":{"1":21,"10000":3,"188":0,"2":21},"selectedParamIdx":10000})");
}

} // namespace
