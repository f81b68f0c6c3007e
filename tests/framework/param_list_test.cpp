// The page's parameter list: what each entry adds to the parameter's own
// description, for every kind of parameter, and how a list is put together.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/IParam.h"
#include "framework/ParamList.h"

namespace {

using plugin::IParam;
using nlohmann::json;

TEST(ParamList, EntriesCarryItemsUnitStepAndNormalizedDefault)
{
    IParam wave;
    wave.InitEnum("Wave", 2, 4, "", 0, "", "Tri", "Saw", "Pulse", "Square \"sq\"");
    IParam active;
    active.InitBool("Active", true, "", 0, "", "No", "Yes");
    IParam drive; // a power curve: the default 0.25 sits at 0.5
    drive.InitDouble("Drive", 0.25, 0., 1., 0.01, "x", 0, "", IParam::ShapePowCurve(2.));
    IParam cutoff;
    cutoff.InitFrequency("Cutoff", 1000., 20., 20000., 1.);
    IParam voices; // whole numbers without texts: no items
    voices.InitInt("Voices", 8, 1, 16, "v");
    IParam partial; // a choice missing a text shows its numbers
    partial.InitEnum("Partial", 0, 3);
    partial.SetDisplayText(0, "A");
    partial.SetDisplayText(2, "C");
    IParam shifted; // a choice from 1: items are read from min up
    shifted.InitEnum("Shifted", 0, 1);
    shifted.InitDouble("Shifted", 2, 1, 3, 1, "", IParam::kFlagStepped);
    for (const auto& [value, text] : {std::pair{3, "three"}, {0, "zero"}, {1, "one"}, {2, "two"}})
        shifted.SetDisplayText(value, text);

    struct Case {
        const IParam& param;
        json items; // null: no "items" member
        const char* unit;
        double step;
        double defaultNormalized;
        bool linear;
    } cases[] = {
        {wave, {"Tri", "Saw", "Pulse", "Square \"sq\""}, "", 1.0, 2.0 / 3.0, true},
        {active, {"No", "Yes"}, "", 1.0, 1.0, true},
        {drive, nullptr, "x", 0.01, 0.5, false},
        {cutoff, nullptr, "Hz", 1.0, cutoff.GetDefault(true), false},
        {voices, nullptr, "v", 1.0, 7.0 / 15.0, true},
        {partial, nullptr, "", 1.0, 0.0, true},
        {shifted, {"one", "two", "three"}, "", 1.0, 0.5, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param.GetName());
        const json entry = plugin::ParamListEntry(c.param, index);
        ASSERT_FALSE(entry.is_discarded());
        // The description's own members stay as they are.
        EXPECT_EQ(entry["id"], index++);
        EXPECT_EQ(entry["name"], c.param.GetName());
        EXPECT_EQ(entry["min"], c.param.GetMin());
        EXPECT_EQ(entry["default"], c.param.GetDefault());
        EXPECT_EQ(entry["display_type"], c.param.GetShape()->GetDisplayType());
        EXPECT_EQ(entry["rate"], "control");
        if (c.items.is_null())
            EXPECT_FALSE(entry.contains("items"));
        else
            EXPECT_EQ(entry["items"], c.items);
        EXPECT_EQ(entry["unit"], c.unit);
        EXPECT_EQ(entry["step"], c.step);
        EXPECT_NEAR(entry["default_normalized"].get<double>(), c.defaultNormalized, 1e-15);
        EXPECT_EQ(entry["linear_shape"], c.linear);
    }
}

// The unit is the label as registered, also while the value has a text of its own.
TEST(ParamList, UnitDoesNotDependOnTheValue)
{
    IParam delay;
    delay.InitDouble("Delay", 0., 0., 100., 1., "ms");
    delay.SetDisplayText(0, "Off");
    EXPECT_STREQ(delay.GetLabel(), "");
    EXPECT_EQ(plugin::ParamListEntry(delay, 0)["unit"], "ms");
}

TEST(ParamList, DocumentListsTheParametersInIndexOrderLeavingOutMissingOnes)
{
    std::vector<IParam> params(3);
    params[0].InitDouble("A", 0.5, 0., 1., 0.1);
    params[2].InitEnum("C", 1, {"x", "y"});
    const json doc = plugin::ParamListDocument(4, [&](int i) -> const IParam* {
        return i == 1 || i == 3 ? nullptr : &params[static_cast<std::size_t>(i)];
    });
    EXPECT_EQ(doc["id"], "params");
    ASSERT_EQ(doc["params"].size(), 2u);
    EXPECT_EQ(doc["params"][0]["id"], 0);
    EXPECT_EQ(doc["params"][1]["id"], 2);
    EXPECT_EQ(doc["params"][1]["items"], json({"x", "y"}));
    EXPECT_EQ(doc.dump().substr(0, 13), R"({"id":"params)");
}

} // namespace
