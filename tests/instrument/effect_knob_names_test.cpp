// The instrument names an effect's knobs as the page does: both meet the
// shared table (data/effect_knob_names.json), which the page's tests read too.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "instrument/EffectKnobNames.h"
#include "params/ParamIds.h"
#include "params/ParamTable.h"

namespace {

namespace P = orl::params;

TEST(EffectKnobNames, EveryTypeNamesItsKnobsAsTheSharedTable)
{
    std::ifstream file(ORL_TEST_DATA_DIR "/effect_knob_names.json");
    const nlohmann::json table = nlohmann::json::parse(file);
    ASSERT_EQ(table["types"].size(), 13u);
    for (const nlohmann::json& row : table["types"]) {
        const int effect = row["type"];
        EXPECT_EQ(P::table::kFxTypes[static_cast<size_t>(effect)], row["name"].get<std::string>()) << effect;
        ASSERT_EQ(row["knobs"].size(), static_cast<size_t>(P::kFxKnobCount));
        for (int knob = 0; knob < P::kFxKnobCount; ++knob)
            EXPECT_EQ(orl::fx_layout::EffectKnobName(effect, knob), row["knobs"][static_cast<size_t>(knob)].get<std::string>())
                << row["name"] << " knob " << knob;
    }
    // Beyond the table: reserved types and knob numbers name nothing.
    EXPECT_EQ(orl::fx_layout::EffectKnobName(13, 0), "");
    EXPECT_EQ(orl::fx_layout::EffectKnobName(4, 8), "");
    EXPECT_EQ(orl::fx_layout::EffectKnobName(-1, 0), "");
}

} // namespace
