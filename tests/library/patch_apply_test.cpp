// Applying patch documents, on a recording double: what is set, in which
// order, and what the switch asks of the audio thread first.
#include <gtest/gtest.h>

#include <string>

#include "library/PatchApply.h"
#include "tests/library/ToyInstrument.h"

namespace {

using orl::preset::json;
using orl::test::ToyInstrument;
using Call = ToyInstrument::Call;

// Applies patch documents to a ToyInstrument, which records each call in order and keeps the
// parameter values. A whole patch first asks for the mute, the end of notes and the effects reset,
// then sets parameters; a single tone only sets them. Apply also returns the values written, keyed
// by parameter index as text, so a test can tell a parameter that was set from one that kept its
// value. Holds and SetsOf answer this from the returned values and from the recorded calls.
json Apply(ToyInstrument& toy, const json& patch)
{
    json values = json::object();
    orl::preset::ApplyPatchDocumentToParams(toy, patch, values);
    return values;
}

bool Holds(const json& values, int idx)
{
    return values.contains(std::to_string(idx));
}

int SetsOf(const ToyInstrument& toy, int idx)
{
    int n = 0;
    for (const Call& c : toy.calls) n += c.kind == Call::Set && c.paramIdx == idx;
    return n;
}

TEST(PatchApply, SwitchIsRequestedBeforeTheFirstParameterChange)
{
    ToyInstrument toy;
    Apply(toy, json::parse(orl::kInitPatchJSON)["patch"]);
    // Three requests and at least one Set; the assert also guards the indexing below.
    ASSERT_GE(toy.calls.size(), 4u);
    EXPECT_EQ(toy.calls[0].kind, Call::Mute);
    EXPECT_DOUBLE_EQ(toy.calls[0].value, 0.04);
    EXPECT_EQ(toy.calls[1].kind, Call::NotesOff);
    EXPECT_EQ(toy.calls[2].kind, Call::EffectsReset);
    for (size_t i = 3; i < toy.calls.size(); ++i) EXPECT_EQ(toy.calls[i].kind, Call::Set) << i;
}

TEST(PatchApply, InitSetsEveryDocumentParameterOnceInTableOrder)
{
    ToyInstrument toy;
    const json values = Apply(toy, json::parse(orl::kInitPatchJSON)["patch"]);
    // 78 patch parameters and 51 for each tone, 180 in all.
    EXPECT_EQ(values.size(), 78u + 51u + 51u);
    for (int absent : {0, 115, 116, 162, 163, 164, 165, 166, 167}) EXPECT_FALSE(Holds(values, absent)) << absent;

    // Patch rows, tone A rows and sync, tone B rows and sync: each slot's type before its knobs.
    std::vector<int> expected;
    for (const auto& row : orl::preset::kPatchParamFileIds) expected.push_back(row.paramIdx);
    for (int offset : {0, 49}) {
        for (const auto& row : orl::preset::kToneParamFileIds) expected.push_back(row.paramIdx + offset);
        // Tone B's main rows lie 49 further on, its sync rows only 2. Integer division gives 0 /
        // 49 * 2 = 0 for tone A and 49 / 49 * 2 = 2 for tone B.
        for (const auto& row : orl::preset::kToneSyncExtFileIds) expected.push_back(row.paramIdx + offset / 49 * 2);
    }
    std::vector<int> order;
    for (const Call& c : toy.calls)
        if (c.kind == Call::Set) order.push_back(c.paramIdx);
    // Comparing the whole sequence also catches a parameter set twice, which the values map would
    // hide.
    EXPECT_EQ(order, expected);
}

TEST(PatchApply, FxChainLockKeepsEffectsAndTheirState)
{
    ToyInstrument toy;
    // The lock is read from the instrument, so it has to be on before the patch is applied.
    toy.SetNormalized(ToyInstrument::kFxLock, 1.0);
    const json values = Apply(toy, json::parse(orl::kInitPatchJSON)["patch"]);
    for (int idx = 117; idx <= 161; ++idx) {
        EXPECT_FALSE(Holds(values, idx)) << idx;
        EXPECT_EQ(SetsOf(toy, idx), 0) << idx;
    }
    for (const Call& c : toy.calls) EXPECT_NE(c.kind, Call::EffectsReset);
    EXPECT_EQ(toy.calls[1].kind, Call::NotesOff);
    // Indices 117 to 161 are 45 parameters, and 78 - 45 = 33 patch parameters remain; both tones
    // load in full.
    EXPECT_EQ(values.size(), 33u + 51u + 51u);
}

TEST(PatchApply, OneTonePlaySettingsAreCopiedToTheLowerTone)
{
    // Without "patch.lower.octaveShift" the lower play settings follow the
    // upper ones just loaded, whatever other lower members say.
    ToyInstrument toy;
    json params = {{"patch.octaveShift", 0.9}, {"patch.assignMode", 0.25}, {"patch.lower.assignMode", 1.0},
                   {"patch.lfo2Mode", 1}};
    json values = Apply(toy, {{"params", params}});
    // Upper indices 6 to 16 have their lower twins 164 further on, at 170 to 180.
    for (int p = 6; p <= 16; ++p) {
        EXPECT_DOUBLE_EQ(toy.Normalized(p + 164), toy.Normalized(p)) << p;
        EXPECT_DOUBLE_EQ(values[std::to_string(p + 164)].get<double>(), toy.Normalized(p)) << p;
    }
    // 171 is 7 + 164: it takes the upper assign mode 0.25, not the 1.0 written for the lower tone.
    EXPECT_DOUBLE_EQ(toy.Normalized(171), 0.25);

    // With it, every lower member is taken as written.
    ToyInstrument own;
    // The presence of this one member decides, so the same document now keeps its lower assign
    // mode of 1.0.
    params["patch.lower.octaveShift"] = 0.1;
    Apply(own, {{"params", params}});
    EXPECT_DOUBLE_EQ(own.Normalized(170), 0.1);
    EXPECT_DOUBLE_EQ(own.Normalized(171), 1.0);
    EXPECT_DOUBLE_EQ(own.Normalized(180), ToyInstrument::kDefault); // missing: kept
}

TEST(PatchApply, MissingSyncMembersTakeTheirDefaults)
{
    ToyInstrument toy;
    // Away from the defaults, so a sync parameter that was skipped would still read 0.9.
    for (int idx = 181; idx <= 188; ++idx) toy.SetNormalized(idx, 0.9);
    toy.SetNormalized(66, 0.9);
    json patch = {{"params", json::object()},
                  {"toneA", {{"params", {{"lfo1.sync", 0.5}}}}}}; // no toneB at all
    const json values = Apply(toy, patch);
    EXPECT_DOUBLE_EQ(toy.Normalized(181), 0.5);
    // 183 and 184 belong to tone B: its sync is reset even though the document has no toneB, while
    // its other parameters are kept.
    for (int idx : {182, 183, 184, 185, 186, 187, 188}) {
        EXPECT_DOUBLE_EQ(toy.Normalized(idx), toy.param(idx)->GetDefault(true)) << idx;
        EXPECT_TRUE(Holds(values, idx)) << idx;
    }
    EXPECT_DOUBLE_EQ(toy.Normalized(66), 0.9); // tone B untouched
    // The eight sync parameters, and the lower play settings copied from the
    // upper ones: a "params" object without them is a one-tone document.
    EXPECT_EQ(values.size(), 8u + 11u);
}

TEST(PatchApply, EmptyPatchStillSwitchesAndOnlyResetsSync)
{
    // Null, an array and a string count as a patch without members, just like an empty object.
    for (const json& patch : {json::object(), json(), json::array(), json("x")}) {
        ToyInstrument toy;
        const json values = Apply(toy, patch);
        // The eight sync parameters only. Without a "params" object the upper play settings are
        // not copied to the lower tone, which would add 11.
        EXPECT_EQ(values.size(), 8u) << patch.dump();
        for (int idx = 181; idx <= 188; ++idx) EXPECT_TRUE(Holds(values, idx)) << idx;
        ASSERT_GE(toy.calls.size(), 3u);
        EXPECT_EQ(toy.calls[0].kind, Call::Mute);
        EXPECT_EQ(toy.calls[1].kind, Call::NotesOff);
        EXPECT_EQ(toy.calls[2].kind, Call::EffectsReset);
    }
}

TEST(PatchApply, ValuesAreCoercedOrCountAsMissing)
{
    const struct {
        json value;
        bool set;
        double expected; // normalized Key Mode afterwards
    } cases[] = {
        {0, true, 0.0},          {1, true, 1.0},       {0.0, true, 0.0},   {1.5, true, 1.0},
        {-0.2, true, 0.0},       {1u, true, 1.0},      {0.34, true, 1.0 / 3.0},
        {"Dual", false, 2.0 / 3.0}, {"0.5", false, 2.0 / 3.0}, {true, false, 2.0 / 3.0},
        {nullptr, false, 2.0 / 3.0}, {json::array({1}), false, 2.0 / 3.0},
    };
    for (const auto& c : cases) {
        ToyInstrument toy;
        // Starts on a step none of the accepted values leads to, so a value taken as missing is
        // seen to leave it alone.
        toy.SetNormalized(ToyInstrument::kKeyMode, 2.0 / 3.0);
        const json values = Apply(toy, {{"params", {{"patch.keyMode", c.value}}}});
        EXPECT_EQ(Holds(values, ToyInstrument::kKeyMode), c.set) << c.value.dump();
        EXPECT_DOUBLE_EQ(toy.Normalized(ToyInstrument::kKeyMode), c.expected) << c.value.dump();
        if (c.set) {
            // The returned value is clamped but not snapped to a step: 0.34 comes back as 0.34
            // while the instrument holds 1/3, and 1.5 comes back as 1.0.
            EXPECT_DOUBLE_EQ(values["3"].get<double>(), std::clamp(c.value.get<double>(), 0.0, 1.0));
        }
    }
}

TEST(PatchApply, OneToneGoesToItsBlockWithoutSwitching)
{
    ToyInstrument toy;
    json values = json::object();
    orl::preset::ApplyToneParamMap(toy, {{"vca.level", 0.5}, {"lfo1.syncDiv", 1.0}, {"unknown", 1.0}},
                                   orl::preset::kToneBOffset, values);
    EXPECT_DOUBLE_EQ(toy.Normalized(36 + 49), 0.5);
    EXPECT_DOUBLE_EQ(toy.Normalized(184), 1.0);
    // The map gives syncDiv but no sync, so tone B's sync at 183 takes its default.
    EXPECT_DOUBLE_EQ(toy.Normalized(183), toy.param(183)->GetDefault(true));
    // vca.level and the two sync parameters; the unknown name adds nothing and the tone's missing
    // knobs are not touched.
    EXPECT_EQ(values.size(), 3u);
    for (const Call& c : toy.calls) EXPECT_EQ(c.kind, Call::Set);
}

TEST(PatchApply, ObjectChildIsACopyOfAnObjectMemberOnly)
{
    const json doc = {{"patch", {{"a", 1}}}, {"n", 1}, {"arr", json::array()}};
    EXPECT_EQ(orl::preset::JsonObjectChild(doc, "patch"), (json{{"a", 1}}));
    EXPECT_TRUE(orl::preset::JsonObjectChild(doc, "n").is_null());
    EXPECT_TRUE(orl::preset::JsonObjectChild(doc, "arr").is_null());
    EXPECT_TRUE(orl::preset::JsonObjectChild(doc, "missing").is_null());
    // A parent that is an array gives null too, instead of the exception a lookup by key would
    // throw.
    EXPECT_TRUE(orl::preset::JsonObjectChild(json::array({doc}), "patch").is_null());
}

} // namespace
