// The parameter list the editor page receives: every entry carries the item
// texts, unit, step, range and defaults of its row of the parameter table, and
// the whole list is the one the page's own tests read
// (data/page_param_list.json), so that the page and the instrument cannot
// drift apart.
#include "framework/IParam.h"
#include "framework/ParamList.h"
#include "params/ParamSpecs.h"
#include "params/ParamTable.h"
#include "tests/instrument/ParamSet.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace orl::params;
using nlohmann::json;

const char* const kListPath = ORL_TEST_DATA_DIR "/page_param_list.json";

json pageList(const orl::test::ParamSet& set)
{
    return plugin::ParamListDocument(kNumParams, [&set](int i) -> const plugin::IParam* { return set.at(i); });
}

// The real-unit members are written with six decimals.
void expectSixDecimals(const json& value, double expected, const char* what)
{
    EXPECT_NEAR(value.get<double>(), expected, 5e-7) << what;
}

TEST(PageParamList, EveryEntryCarriesItsRowOfTheTable)
{
    const orl::test::ParamSet set;
    const json list = pageList(set)["params"];
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kNumParams));
    for (const ParamRow& row : kParamTable.rows) {
        SCOPED_TRACE(std::to_string(row.index) + " " + row.title.c_str());
        const json& entry = list[static_cast<std::size_t>(row.index)];
        EXPECT_EQ(entry["id"], row.index);
        if (row.kind == RowKind::Choice) {
            json items = json::array();
            for (const char* item : row.items) items.push_back(item);
            EXPECT_EQ(entry["items"], items);
            EXPECT_EQ(entry["type"], "enum");
            EXPECT_EQ(entry["unit"], "");
        } else {
            EXPECT_FALSE(entry.contains("items"));
            EXPECT_EQ(entry["type"], "float");
            EXPECT_EQ(entry["unit"], row.label);
            expectSixDecimals(entry["min"], row.min, "min");
            expectSixDecimals(entry["max"], row.max, "max");
        }
        expectSixDecimals(entry["default"], row.defaultValue, "default");
        EXPECT_EQ(entry["step"], row.step);
        EXPECT_NEAR(entry["default_normalized"].get<double>(), initNormalized(row), 1e-12);
        EXPECT_EQ(entry["linear_shape"], row.shape == ShapeId::Linear);
    }
    // The CC assignments: plain whole numbers on a straight range.
    for (int index = kCcMapBase; index < kNumParams; ++index) {
        SCOPED_TRACE(index);
        const json& entry = list[static_cast<std::size_t>(index)];
        const ParamSpec& spec = *getSpec(index);
        EXPECT_FALSE(entry.contains("items"));
        EXPECT_EQ(entry["unit"], "");
        EXPECT_EQ(entry["step"], 1.0);
        EXPECT_EQ(entry["linear_shape"], true);
        EXPECT_NEAR(entry["default_normalized"].get<double>(),
                    (spec.defaultValue - spec.min) / (spec.max - spec.min), 1e-12);
    }
}

// One entry per line, so that a change reads as the entries it touches.
std::string listText(const json& doc)
{
    std::string text = R"({"id":"params","params":[)";
    text += "\n";
    const json& params = doc["params"];
    for (std::size_t i = 0; i < params.size(); ++i)
        text += params[i].dump() + (i + 1 < params.size() ? ",\n" : "\n");
    return text + "]}\n";
}

TEST(PageParamList, IsTheListThePageTestsRead)
{
    const orl::test::ParamSet set;
    const json doc = pageList(set);
    // ORL_WRITE_PAGE_PARAM_LIST=1 rewrites the page's copy from the current build.
    if (const char* write = std::getenv("ORL_WRITE_PAGE_PARAM_LIST"); write && std::string(write) == "1") {
        std::ofstream(kListPath, std::ios::binary) << listText(doc);
        GTEST_SKIP() << "wrote " << kListPath;
    }
    std::ifstream in(kListPath, std::ios::binary);
    ASSERT_TRUE(in.good()) << kListPath;
    const json fixture = json::parse(in, nullptr, false);
    ASSERT_TRUE(fixture.is_object()) << kListPath;
    EXPECT_EQ(fixture["id"], doc["id"]);
    ASSERT_EQ(fixture["params"].size(), doc["params"].size());
    // Name the first entry that differs rather than printing two large texts.
    for (std::size_t i = 0; i < doc["params"].size(); ++i) {
        if (fixture["params"][i] != doc["params"][i]) {
            ADD_FAILURE() << "entry " << i << "\n  now:    " << doc["params"][i].dump()
                          << "\n  stored: " << fixture["params"][i].dump();
            return;
        }
    }
}

} // namespace
