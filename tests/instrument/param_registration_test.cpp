/*
 * Checks that registering the parameters gives each one the names, ranges, texts and defaults
 * recorded in JSON fixtures, and that the registered set agrees with the spec table the rest of
 * the code reads. Most tests build a fresh ParamSet and look at it through the IParam interface,
 * so values set in one test do not reach another. One test calls initParams directly on a partial
 * set. The last test leaves the parameters aside and compares the breakpoint tables behind the
 * value curves with their own fixture, number by number.
 */
#include "instrument/ParamRegistration.h"
#include "params/ParamSpecs.h"
#include "tests/instrument/ParamSet.h"

#include "engine/shapes/ValueCurves.h"
#include "framework/IParam.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

namespace {

using namespace orl::params;
using plugin::IParam;

using orl::test::ParamSet;

// Parsing runs with exceptions off, so a missing or malformed file gives a discarded value that is
// neither array nor object. Callers must therefore assert the type before they index it. The check
// on the stream is an EXPECT because a fatal assertion cannot be used in a function that returns a
// value.
nlohmann::json loadFixture(const char* file)
{
    std::ifstream in(std::string(ORL_TEST_DATA_DIR) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    return nlohmann::json::parse(in, nullptr, false);
}

// Types beyond the two named ones fall into "other", so a parameter registered as such fails
// against a fixture row that says enum or double.
const char* typeName(IParam::EParamType type)
{
    switch (type) {
    case IParam::kTypeEnum: return "enum";
    case IParam::kTypeDouble: return "double";
    default: return "other";
    }
}

// The tolerance is relative above 1 and absolute below it: an expected 20000 allows 2e-5, an
// expected 0.5 allows 1e-9. Without the floor of 1.0, an expected 0 would allow no difference at
// all.
void expectClose(double actual, double expected, const char* what)
{
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::abs(expected))) << what;
}

TEST(ParamRegistration, EveryParameterMatchesTheGoldenFixture)
{
    const ParamSet set;
    const auto fixture = loadFixture("parameters.json");
    ASSERT_TRUE(fixture.is_array());
    // A parameter added to or removed from the table must be matched by a row in the fixture, or
    // the test stops here.
    ASSERT_EQ(fixture.size(), static_cast<std::size_t>(kNumParams));

    for (const auto& row : fixture) {
        // The row names its own parameter, so the order of the rows in the fixture does not
        // matter.
        const int index = row["index"].get<int>();
        SCOPED_TRACE("parameter " + std::to_string(index) + " " + row["name"].get<std::string>());
        const IParam& p = set[index];
        EXPECT_EQ(p.GetName(), row["name"].get<std::string>());
        EXPECT_STREQ(typeName(p.Type()), row["type"].get<std::string>().c_str());
        expectClose(p.GetMin(), row["min"].get<double>(), "min");
        expectClose(p.GetMax(), row["max"].get<double>(), "max");
        expectClose(p.GetDefault(), row["default"].get<double>(), "default");
        // Registration must also leave the current value at the default, not just record the
        // default.
        expectClose(p.Value(), row["default"].get<double>(), "value after registration");
        expectClose(p.GetStep(), row["step"].get<double>(), "step");
        EXPECT_EQ(p.GetGroup(), row["group"].get<std::string>());
        EXPECT_EQ(static_cast<int>(p.Unit()), row["unit"].get<int>());
        EXPECT_EQ(p.GetFlags(), row["flags"].get<int>());
        // Fatal, because the next check dereferences the shape.
        ASSERT_NE(p.GetShape(), nullptr);
        EXPECT_EQ(p.GetShape()->GetDisplayType(), row["display_type"].get<int>());
        // Exactly the parameters with an instrument shape have a spec curve.
        EXPECT_EQ(getSpec(index)->curve != nullptr, row["shape"].get<std::string>() != "ShapeLinear");

        const auto& texts = row["texts"];
        // The counts must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(p.NDisplayTexts(), static_cast<int>(texts.size()));
        for (int i = 0; i < p.NDisplayTexts(); ++i) {
            // Starts at -1 so that a call that leaves the value unwritten shows up against a text
            // whose value is 0 or more.
            double value = -1.0;
            const char* text = p.GetDisplayTextAtIdx(i, &value);
            EXPECT_EQ(value, texts[static_cast<std::size_t>(i)][0].get<double>()) << "text " << i;
            EXPECT_EQ(text, texts[static_cast<std::size_t>(i)][1].get<std::string>()) << "text " << i;
        }
        // The label is as registered; the host is given it only where no
        // text carries the unit (a display text, or the page's value text).
        EXPECT_EQ(p.GetRegisteredLabel(), row["label"].get<std::string>());
        if (index >= kCcMapBase) {
            EXPECT_EQ(p.GetLabel(), row["label"].get<std::string>());
        } else {
            EXPECT_STREQ(p.GetLabel(), "");
        }
    }
}

// Names are limited to 32 characters. A longer name fails the limit, and shortening one of the
// four changes the count, so any edit to these names is noticed.
TEST(ParamRegistration, FourNamesFillTheWholeNameField)
{
    const ParamSet set;
    int full = 0;
    for (int i = 0; i < kNumParams; ++i) {
        const std::size_t length = std::strlen(set[i].GetName());
        EXPECT_LE(length, 32u) << i;
        full += length == 32 ? 1 : 0;
    }
    EXPECT_EQ(full, 4);
    // Exactly 32 characters: "CC Map: " takes 8, "Upper " 6 and the rest 18. Upper and Lower are
    // equally long, so a name that differs only in that word fills the field in both tone blocks.
    EXPECT_STREQ(set[kCcMapBase + kUpperToneBase + 2].GetName(), "CC Map: Upper VCO Key Follow Sel");
    EXPECT_STREQ(set[kCcMapBase + kLowerToneBase + 44].GetName(), "CC Map: Lower Cross Mod Polarity");
}

TEST(ParamRegistration, LowerToneBlockEqualsTheUpperButForItsPrefix)
{
    const ParamSet set;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // A text with another prefix is reported and still cut by the same length.
    const auto strip = [](const char* text, const char* prefix) {
        const std::string s(text);
        EXPECT_EQ(s.rfind(prefix, 0), 0u) << s;
        return s.substr(std::strlen(prefix));
    };
    for (int k = 0; k < kToneBlockSize; ++k) {
        SCOPED_TRACE("slot " + std::to_string(k));
        const IParam& up = set[kUpperToneBase + k];
        const IParam& lo = set[kLowerToneBase + k];
        EXPECT_EQ(strip(up.GetName(), "Upper "), strip(lo.GetName(), "Lower "));
        EXPECT_EQ(strip(up.GetGroup(), "Upper "), strip(lo.GetGroup(), "Lower "));
        EXPECT_EQ(up.Type(), lo.Type());
        EXPECT_EQ(up.GetMin(), lo.GetMin());
        EXPECT_EQ(up.GetMax(), lo.GetMax());
        EXPECT_EQ(up.GetDefault(), lo.GetDefault());
        EXPECT_EQ(up.GetStep(), lo.GetStep());
        EXPECT_EQ(up.GetFlags(), lo.GetFlags());
        EXPECT_EQ(up.Unit(), lo.Unit());
        EXPECT_STREQ(up.GetLabel(), lo.GetLabel());
        ASSERT_EQ(up.NDisplayTexts(), lo.NDisplayTexts());
        for (int i = 0; i < up.NDisplayTexts(); ++i)
            EXPECT_STREQ(up.GetDisplayTextAtIdx(i), lo.GetDisplayTextAtIdx(i));
        // Compares the two curves exactly, with no tolerance: both blocks are expected to do the
        // same arithmetic, so even a difference in the last bit counts as a difference between the
        // tones.
        for (double n = 0.0; n <= 1.0; n += 0.01)
            EXPECT_EQ(up.FromNormalized(n), lo.FromNormalized(n)) << n;
    }
}

// Parameters and the table rows of their indices agree on range, default and count.
TEST(ParamRegistration, RegistrationAndSpecTableAgree)
{
    const ParamSet set;
    for (int i = 0; i < kNumParams; ++i) {
        SCOPED_TRACE("parameter " + std::to_string(i));
        const IParam& p = set[i];
        // The spec is dereferenced unchecked, so getSpec has to return a row for every index below
        // kNumParams, the CC map included.
        const ParamSpec& s = *getSpec(i);
        EXPECT_EQ(p.GetMin(), s.min);
        EXPECT_EQ(p.GetMax(), s.max);
        EXPECT_EQ(p.GetDefault(), s.defaultValue);
        EXPECT_EQ(p.Type() == IParam::kTypeEnum, s.isDiscrete);
        if (s.isDiscrete) {
            // Choices count from 0, so a maximum of 2 means 3 values.
            EXPECT_EQ(p.GetMax() + 1.0, s.numValues);
            // Two separate conversions turn a normalized value into a choice, the parameter's and
            // the spec table's. They must switch from one choice to the next at the same points,
            // or the same stored value would select different items depending on which one is
            // asked.
            for (double n = 0.0; n <= 1.0; n += 0.005)
                EXPECT_EQ(p.FromNormalized(n), normalizedToReal(i, n)) << n;
        }
    }
}

TEST(ParamRegistration, DisplayTextsOfSwitchesAndDivisions)
{
    ParamSet set;
    WDL_String text;
    // Read before anything is set, so this is the text of the default division.
    set[kUpperLfo1SyncDiv].GetDisplay(text);
    EXPECT_STREQ(text.Get(), "1/4");
    set.at(kUpperLfo1SyncDiv)->Set(21);
    set[kUpperLfo1SyncDiv].GetDisplay(text);
    EXPECT_STREQ(text.Get(), "1/64T");
    // These three types remain settable and share one text, so the text alone does not tell them
    // apart.
    for (const double type : {13.0, 14.0, 15.0}) {
        set.at(fxTypeParam(4))->Set(type);
        set[fxTypeParam(4)].GetDisplay(text);
        EXPECT_STREQ(text.Get(), "(reserved)");
    }
    // On/Off enums of the tone block put On first; every other switch puts Off first.
    for (const int upper : {kEnv1Dynamics, kEnv2Dynamics, kEnvReset}) {
        EXPECT_STREQ(set[upper].GetDisplayTextAtIdx(0), "On");
        EXPECT_STREQ(set[upper + kLowerToneOffset].GetDisplayTextAtIdx(0), "On");
    }
    for (const int i : {kFxChainLock, fxBypassParam(0), fxBypassParam(kFxSlotCount - 1), kUpperLfo1Sync,
                        kLowerLfo1Sync, kLfo2Sync, kLowerLfo2Sync})
        EXPECT_STREQ(set[i].GetDisplayTextAtIdx(0), "Off") << i;
    // A CC-map value beyond 119 is kept as it is.
    set.at(ccMapParam(kBalance))->Set(125.0);
    EXPECT_EQ(set[ccMapParam(kBalance)].Value(), 125.0);
}

// The lookup hands out only the first ten parameters and a null pointer for the others, which
// initParams must pass over without touching. The two names show that the parameters present are
// still registered.
TEST(ParamRegistration, MissingParametersAreSkipped)
{
    std::array<std::unique_ptr<IParam>, 10> few;
    for (auto& p : few)
        p = std::make_unique<IParam>();
    initParams([&few](int i) { return i < 10 ? few[static_cast<std::size_t>(i)].get() : nullptr; });
    EXPECT_STREQ(few[kMasterVolume]->GetName(), "Master");
    EXPECT_STREQ(few[kHold]->GetName(), "Hold");
}

// The breakpoint tables hold exactly the calibration values.
// A NaN normalized value (a host's, or from damaged state) lands on the
// parameter's default, whatever its shape: linear, stepped, enum or table-driven.
TEST(ParamRegistration, NaNNormalizedValueGivesTheDefault)
{
    orl::test::ParamSet params;
    for (int i = 0; i < orl::params::kNumParams; ++i) {
        IParam& p = *params.at(i);
        // Moved off the default first, since registration already leaves the value there and a
        // call that ignored NaN would otherwise pass. Where the default is itself the maximum,
        // this cannot tell the two apart.
        p.Set(p.GetMax());
        p.SetNormalized(std::numeric_limits<double>::quiet_NaN());
        EXPECT_EQ(p.Value(), p.GetDefault()) << i << " " << p.GetName();
    }
}

TEST(ValueCurveData, EveryTableMatchesTheFixture)
{
    namespace dsp = orl::dsp::shapes;
    const auto fixture = loadFixture("value_curves.json");
    ASSERT_TRUE(fixture.is_object());
    // The names are the fixture's keys, so a table has to be listed here under the key it has
    // there.
    const std::pair<const char*, dsp::Table> tables[] = {
        {"kVco2FineTable", dsp::kVco2FineTable},
        {"kHpfCutoffTable", dsp::kHpfCutoffTable},
        {"kVcfEnvAmountTable", dsp::kVcfEnvAmountTable},
        {"kVcfLfoAmountTable", dsp::kVcfLfoAmountTable},
        {"kVcaLevelTable", dsp::kVcaLevelTable},
        {"kVcaLfoAmountTable", dsp::kVcaLfoAmountTable},
        {"kEnv2AttackTable", dsp::kEnv2AttackTable},
        {"kEnv1DecayTable", dsp::kEnv1DecayTable},
        {"kEnvSustainTable", dsp::kEnvSustainTable},
        {"kEnv1ReleaseTable", dsp::kEnv1ReleaseTable},
        {"kEnv2DecayTable", dsp::kEnv2DecayTable},
        {"kEnv2ReleaseTable", dsp::kEnv2ReleaseTable},
        {"kLfo1DelayTable", dsp::kLfo1DelayTable},
        {"kVcoModLfoAmountTable", dsp::kVcoModLfoAmountTable},
        {"kVcoModEnvAmountTable", dsp::kVcoModEnvAmountTable},
        {"kPwmAmountTable", dsp::kPwmAmountTable},
        {"kDynamicsTimeTable", dsp::kDynamicsTimeTable},
        {"kEnv2SustainTable", dsp::kEnv2SustainTable},
        {"kLfo1RandomRateTable", dsp::kLfo1RandomRateTable},
        {"kBalanceLut", dsp::kBalanceLut},
        {"kEnv2KeyFollowTable", dsp::kEnv2KeyFollowTable},
        {"kVcfCutoffTable", dsp::kVcfCutoffTable},
        {"kLfo1RateTable", dsp::kLfo1RateTable},
        {"kCc7VolumeTable", dsp::kCc7VolumeTable},
        {"kVcfEnvDepthPanelsTable", dsp::kVcfEnvDepthPanelsTable},
        {"kEnv1VcfAttackScaleTable", dsp::kEnv1VcfAttackScaleTable},
        {"kDynamicsLevelTable", dsp::kDynamicsLevelTable},
    };
    // The 2 stands for the glide arrays checked separately below, so 27 listed tables need 29
    // keys. A table added to the fixture but not to this list fails here; the reverse fails at the
    // contains check.
    EXPECT_EQ(fixture.size(), std::size(tables) + 2);
    for (const auto& [name, table] : tables) {
        SCOPED_TRACE(name);
        // Must come before the lookup, as reading a missing key from a const JSON object is
        // undefined.
        ASSERT_TRUE(fixture.contains(name));
        const auto& rows = fixture[name];
        ASSERT_EQ(rows.size(), table.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            // Exact equality holds because both sides are parsed from decimal text to the nearest
            // double; a rounded entry in either place fails.
            EXPECT_EQ(table[i].x, rows[i][0].get<double>()) << "row " << i;
            EXPECT_EQ(table[i].y, rows[i][1].get<double>()) << "row " << i;
        }
    }
    // The glide curve is kept as two parallel arrays instead of x and y pairs, so it cannot go
    // through the loop above.
    const auto& norm = fixture["kGlideLutNorm"];
    const auto& ms = fixture["kGlideLutMs"];
    ASSERT_EQ(norm.size(), dsp::kGlideLutNorm.size());
    ASSERT_EQ(ms.size(), dsp::kGlideLutMs.size());
    for (std::size_t i = 0; i < norm.size(); ++i) {
        EXPECT_EQ(dsp::kGlideLutNorm[i], norm[i].get<double>());
        EXPECT_EQ(dsp::kGlideLutMs[i], ms[i].get<double>());
    }
}

} // namespace
