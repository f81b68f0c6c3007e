// Parameter changes through the fixture plug-in: from the host, the editor
// page and the plug-in's own code, each reaching OnParamChange with its
// source and the shaped, stepped and clamped value.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/framework/TestPluginFixture.h"

namespace {

using orl::test::TestPlugin;
using namespace orl::test;

struct ValueCase {
    int idx;
    double normalized;
    double expected;
};

// Shape, then step rounding (halves away from zero), then clamping.
const ValueCase kValueCases[] = {
    {kGain, 0.5, -23.0},              // -70 + 0.5 * 94
    {kGain, 0.503, -22.718},          // a gain is not stepped: no rounding to 0.5
    {kGain, 1.5, 24.0},               // clamped
    {kCutoff, 0.5, 20.0 * std::sqrt(1000.0)}, // exponential: equal ratios per step
    {kCutoff, 0.0, 20.0},
    {kVoices, 0.5, 9.0},              // 8.5 rounds away from zero
    {kVoices, -0.5, 1.0},             // -6.5 -> -7 -> clamped to 1
    {kWave, 0.34, 1.0},
    {kActive, 0.6, 1.0},
    {kDrive, 0.5, 0.25},              // power curve 2
};

TEST(PluginParamSources, PageChangeReachesOnParamChangeAsEditorWithShapedValue)
{
    for (const ValueCase& c : kValueCases) {
        TestPlugin plug;
        plug.OpenEditorAndLoadPage();
        plug.changes.clear();
        const std::string msg = R"({"msg":"SPVFUI","paramIdx":)" + std::to_string(c.idx) +
                                R"(,"value":)" + std::to_string(c.normalized) + "}";
        plug.View().PostMessageFromPage(msg.c_str());

        SCOPED_TRACE("param " + std::to_string(c.idx) + " at " + std::to_string(c.normalized));
        ASSERT_EQ(plug.changes.size(), 1u);
        EXPECT_EQ(plug.changes[0].idx, c.idx);
        EXPECT_EQ(plug.changes[0].source, plugin::kUI);
        EXPECT_EQ(plug.changes[0].offset, -1);
        EXPECT_NEAR(plug.changes[0].value, c.expected, 1e-9);
        EXPECT_NEAR(plug.GetParam(c.idx)->Value(), c.expected, 1e-9);
        // The host hears the normalized value the page sent, in one perform edit.
        ASSERT_EQ(plug.hostEdits.size(), 1u);
        EXPECT_EQ(plug.hostEdits[0].kind, 'P');
        EXPECT_DOUBLE_EQ(plug.hostEdits[0].normalized, std::stod(std::to_string(c.normalized)));
        ASSERT_EQ(plug.uiChanges.size(), 1u);
        EXPECT_EQ(plug.uiChanges[0].source, plugin::kUI);
    }
}

TEST(PluginParamSources, HostAutomationArrivesWithHostSourceAndOffset)
{
    TestPlugin plug;
    plug.HostSetParam(kVoices, 0.5, 17);
    ASSERT_EQ(plug.changes.size(), 1u);
    EXPECT_EQ(plug.changes[0].source, plugin::kHost);
    EXPECT_EQ(plug.changes[0].offset, 17);
    EXPECT_EQ(plug.changes[0].value, 9.0);
    EXPECT_TRUE(plug.hostEdits.empty());
    EXPECT_TRUE(plug.uiChanges.empty());
}

TEST(PluginParamSources, OwnCodeSetsThroughSetParameterValueAndTellsTheHostTheValueGiven)
{
    TestPlugin plug;
    plug.SetParameterValue(kWave, 0.9);
    ASSERT_EQ(plug.changes.size(), 1u);
    EXPECT_EQ(plug.changes[0].source, plugin::kUI);
    EXPECT_EQ(plug.changes[0].value, 3.0); // 2.7 rounds to 3
    ASSERT_EQ(plug.hostEdits.size(), 1u);
    EXPECT_DOUBLE_EQ(plug.hostEdits[0].normalized, 0.9); // not the stepped 1.0
    EXPECT_TRUE(plug.uiChanges.empty());
}

TEST(PluginParamSources, ResetAndStateLoadReportEveryParameterWithTheirSource)
{
    TestPlugin plug;
    plug.OnParamReset(plugin::kReset);
    ASSERT_EQ(plug.changes.size(), static_cast<size_t>(kNumTestParams));
    for (int i = 0; i < kNumTestParams; ++i) {
        EXPECT_EQ(plug.changes[static_cast<size_t>(i)].idx, i);
        EXPECT_EQ(plug.changes[static_cast<size_t>(i)].source, plugin::kReset);
        EXPECT_EQ(plug.uiChanges[static_cast<size_t>(i)].source, plugin::kReset);
    }

    plugin::IByteChunk chunk;
    ASSERT_TRUE(plug.SerializeState(chunk));
    plug.changes.clear();
    EXPECT_EQ(plug.UnserializeState(chunk, 0), chunk.Size());
    ASSERT_EQ(plug.changes.size(), static_cast<size_t>(kNumTestParams));
    EXPECT_EQ(plug.changes[0].source, plugin::kPresetRecall);
}

TEST(PluginParamSources, InvalidIndicesFromAnySourceAreIgnored)
{
    TestPlugin plug;
    plug.SetParameterValue(-1, 0.5);
    plug.SetParameterValue(kNumTestParams, 0.5);
    plug.SendParameterValueFromUI(kNumTestParams, 0.5);
    EXPECT_TRUE(plug.changes.empty());
    EXPECT_TRUE(plug.hostEdits.empty());
    EXPECT_TRUE(plug.uiChanges.empty());
    EXPECT_EQ(plug.GetParam(kNumTestParams), nullptr);
}

} // namespace
