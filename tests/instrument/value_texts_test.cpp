// The host reads a parameter's value as the page writes it: both meet the
// shared table (data/value_texts.json), which the page's tests read too; and
// a text the host's user types in that form comes back as its value.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/IParam.h"
#include "params/ParamIds.h"
#include "params/ValueText.h"
#include "platform/WDL_String.h"
#include "tests/instrument/ParamSet.h"

namespace {

using orl::test::ParamSet;
using plugin::IParam;

const IParam* ByName(const ParamSet& set, const std::string& name)
{
    for (int i = 0; i < orl::params::kNumParams; ++i)
        if (set[i].GetName() == name)
            return &set[i];
    return nullptr;
}

std::string Display(const IParam& param, double plain)
{
    WDL_String text;
    param.GetDisplay(plain, false, text);
    return text.Get();
}

TEST(ValueTexts, TheHostReadsEachValueAsThePageWritesIt)
{
    std::ifstream file(ORL_TEST_DATA_DIR "/value_texts.json");
    const nlohmann::json table = nlohmann::json::parse(file);
    const ParamSet set;
    ASSERT_FALSE(table["cases"].empty());
    for (const nlohmann::json& row : table["cases"]) {
        const std::string name = row["name"];
        const double plain = row["plain"];
        const std::string text = row["text"];
        SCOPED_TRACE(name + " " + std::to_string(plain));
        const IParam* param = ByName(set, name);
        ASSERT_NE(param, nullptr);
        EXPECT_EQ(Display(*param, plain), text);
        // The text, typed into the host, is the value again (to the digits it shows).
        if (param->Type() == IParam::kTypeDouble) {
            EXPECT_EQ(Display(*param, param->StringToValue(text.c_str())), text);
        }
        // Its unit is in the text: the host is given none beside it.
        EXPECT_STREQ(param->GetLabel(), "");
    }
}

// Texts typed in the host's own words: a bare number in the parameter's
// unit, a larger unit, a note name.
TEST(ValueTexts, TypedTextsBecomeValues)
{
    const ParamSet set;
    const struct {
        int index;
        const char* text;
        double plain;
    } rows[] = {
        {orl::params::kVcfCutoff, "4.00 kHz", 4000.0},
        {orl::params::kVcfCutoff, "4000", 4000.0},
        {orl::params::kVcfCutoff, " 2.5k", 2500.0},
        {orl::params::kEnv2Decay, "1.5 s", 1500.0},
        {orl::params::kEnv2Decay, "250 ms", 250.0},
        {orl::params::kSplitPoint, "C4", 60.0},
        {orl::params::kSplitPoint, "f#2", 42.0},
        {orl::params::kSplitPoint, "72", 72.0},
        {orl::params::kBalance, "25", 0.25},
        {orl::params::kMasterTune, "+3.1 ct", 3.1},
        {orl::params::kMasterTune, "loud", 0.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_NEAR(set[row.index].StringToValue(row.text), row.plain, 1e-9);
    }
}

// The page's rounding: the exact value decides, a tie goes away from zero.
TEST(ValueTexts, FixedNotationRoundsAsThePage)
{
    const struct {
        double value;
        int decimals;
        const char* text;
    } rows[] = {
        {0.125, 2, "0.13"}, {-0.125, 2, "-0.13"}, {2.5, 0, "3"},       {1.005, 2, "1.00"}, // 1.00499999...
        {9.995, 2, "9.99"}, {99.95, 1, "100.0"},  {-0.0004, 3, "-0.000"}, {-0.0, 1, "0.0"},
        {0.0005, 3, "0.001"}, {1e-300, 2, "0.00"}, {123456.5, 0, "123457"}, {0.1, 20, "0.10000000000000000555"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(orl::params::FixedAsPage(row.value, row.decimals), row.text) << row.value << " " << row.decimals;
}

} // namespace
