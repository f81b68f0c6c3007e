// Orlune-FX's plug-in without devices: the input through the output stage and
// the rack, the callback path's allocations, the page push as the effects
// build, the fixed editor size, the remembered hardware-link ports and the
// developer dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "standalone/AudioBlockCutter.h"
#include "tests/standalone/OrluneFxFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PageScripts.h"

namespace {

namespace fs = std::filesystem;
namespace P = orl::params;
using orl::test::kFxBlock;
using orl::test::kFxRate;
using orl::test::OrluneFxFixture;
using plugin::IMidiMsg;

using OrluneFxProcessing = OrluneFxFixture;

TEST_F(OrluneFxProcessing, AnImpulseComesBackFromTheDelayAtItsTimeAndLevel)
{
    const double mix = 1.0 / 3.0; // dry cos 30 degrees, wet sin 30 degrees
    SetDelay(1, 250.0, mix);
    Start();
    const size_t at = 1024; // after the type change's short mute
    const size_t echo = at + static_cast<size_t>(0.25 * kFxRate);
    std::vector<double> in(echo + 4096, 0.0);
    in[at] = 0.5;
    const auto out = Run({in, in});

    const double g = Gain();
    ASSERT_GT(g, 0.0);
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(out[c][at], 0.5 * g * std::cos(mix * M_PI / 2.0), 1e-9) << "dry, channel " << c;
        EXPECT_NEAR(out[c][echo], 0.5 * g * std::sin(mix * M_PI / 2.0), 1e-6) << "echo, channel " << c;
        // Nothing else but the DC blocker's faint tails.
        for (size_t n = 0; n < out[c].size(); ++n) {
            if (n == at || n == echo) continue;
            ASSERT_LT(std::fabs(out[c][n]), 1e-3) << "frame " << n << ", channel " << c;
        }
    }
}

TEST_F(OrluneFxProcessing, DcAtTheInputIsRemovedAndAMonoInputFeedsBothSides)
{
    Start();
    const std::vector<double> dc(static_cast<size_t>(kFxRate), 0.25);
    const auto out = Run({dc}); // no second input channel
    const double g = Gain();
    EXPECT_NEAR(out[0][0], 0.25 * g, 1e-9); // DC passes at first
    EXPECT_LT(std::fabs(out[0].back()), 1e-6); // and is gone after a second (18 Hz)
    EXPECT_EQ(out[0], out[1]);
}

TEST_F(OrluneFxProcessing, TheDeviceCallbackPathAllocatesNothingWithFiveEffects)
{
    const orl::dsp::EffectType types[P::kFxSlotCount] = {
        orl::dsp::EffectType::Compressor, orl::dsp::EffectType::Phaser, orl::dsp::EffectType::Delay,
        orl::dsp::EffectType::Reverb, orl::dsp::EffectType::PitchChorus};
    for (int s = 0; s < P::kFxSlotCount; ++s) {
        Set(P::fxTypeParam(s), static_cast<double>(types[s]));
        for (int k = 0; k < P::kFxKnobCount; ++k) Set(P::fxKnobParam(s, k), 0.5);
    }
    Start();
    // The host's callback as the device thread runs it, off the 64 grid.
    plugin::AudioBlockCutter cutter;
    cutter.prepare(&plug(), 2, 2, 96);
    std::vector<double> input(2 * 96);
    std::vector<double> output(2 * 96);
    for (size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.01 * static_cast<double>(i));
    orl::test::AllocationScope scope;
    for (int b = 0; b < 200; ++b) {
        plug().GetDeviceMidiRing().Push(IMidiMsg(0, 0x90, 60, 100));
        plug().GetDeviceMidiRing().Push(IMidiMsg(0, 0xB0, 7, static_cast<uint8_t>(b % 128)));
        plug().GetDeviceMidiRing().Push(IMidiMsg(0, 0x80, 60, 0));
        cutter.process(output.data(), input.data(), 96);
    }
    EXPECT_EQ(scope.count(), 0u);
    for (double v : output) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(plug().engine().peakLeft().load(), 0.0f);
}

// The page changes the rack and the pump reads the meters while the device
// thread runs blocks: every change reaches the audio thread through the hand-over.
using OrluneFxConcurrent = OrluneFxFixture;

TEST_F(OrluneFxConcurrent, ThePageChangesTheRackWhileTheDeviceThreadRunsBlocks)
{
    Start();
    std::atomic<bool> stop{false};
    std::thread device([&] {
        std::vector<double> in(kFxBlock, 0.25);
        std::vector<double> outL(kFxBlock);
        std::vector<double> outR(kFxBlock);
        double* inputs[2] = {in.data(), in.data()};
        double* outputs[2] = {outL.data(), outR.data()};
        while (!stop.load()) {
            plug().GetDeviceMidiRing().Push(IMidiMsg(0, 0xB0, 7, 100));
            plug().AppProcess(inputs, outputs, kFxBlock);
        }
    });
    for (int i = 0; i < 400; ++i) {
        const int slot = i % P::kFxSlotCount;
        Set(P::fxTypeParam(slot), static_cast<double>(i % 12 + 1));
        Set(P::fxKnobParam(slot, i % P::kFxKnobCount), (i % 10) / 10.0);
        Set(P::kMasterVolume, -(i % 20));
        mClock.Advance(plugin::IPluginAPIBase::kTimerIntervalMs); // the pump: meters, rings
    }
    stop.store(true);
    device.join();
    // The last changes are in once the next block has run.
    std::vector<double> silence(kFxBlock, 0.0);
    Run({silence, silence});
    EXPECT_EQ(plug().rack().slots[4].type, static_cast<orl::dsp::EffectType>(399 % 12 + 1));
}

// ---- the page ----

using OrluneFxPage = OrluneFxFixture;

std::vector<std::string> PageMessages(const plugin::HeadlessWebView& view, int tag)
{
    return orl::test::DecodedPageMessages(view.Scripts(), tag);
}

TEST_F(OrluneFxPage, ThePushAfterLoadingNamesTheEffectsBuildAndSendsNoLibrary)
{
    plug().OpenWindow(nullptr);
    auto* view = dynamic_cast<plugin::HeadlessWebView*>(plug().GetPlatformPart());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->FinishLoading());

    EXPECT_EQ(PageMessages(*view, orl::kMsgBuildVariant), std::vector<std::string>{"fx"});
    const auto values = PageMessages(*view, orl::kMsgParamValues);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].size(), static_cast<size_t>(P::kNumParams) * 12);
    EXPECT_TRUE(PageMessages(*view, orl::kMsgLibrarySnapshot).empty());
    EXPECT_TRUE(PageMessages(*view, orl::kMsgActionResult).empty()); // no browser state
    EXPECT_EQ(PageMessages(*view, orl::kMsgMidiPortList).size(), 1u);
    EXPECT_EQ(PageMessages(*view, orl::kMsgMidiLearnState).size(), 1u);
    plug().CloseWindow();
}

TEST_F(OrluneFxPage, EveryProposedEditorSizeBecomes900By200)
{
    struct Case {
        int width, height;
        bool unchanged;
    };
    for (const Case& c : {Case{900, 200, true}, Case{1180, 760, false}, Case{900, 201, false}, Case{0, 0, false}}) {
        int w = c.width;
        int h = c.height;
        EXPECT_EQ(plug().ConstrainEditorResize(w, h), c.unchanged) << c.width << "x" << c.height;
        EXPECT_EQ(w, 900);
        EXPECT_EQ(h, 200);
    }
}

// The main window as the shell gives it: a 30-pixel title bar above the client area.
class TitledWindow : public plugin::IAppWindow {
public:
    plugin::AppWindowRect ClientRect() const override { return {0, 0, 900, 200}; }
    plugin::AppWindowRect OuterRect() const override { return {10, 20, 900, 230}; }
    void SetOuterRect(const plugin::AppWindowRect& /*rect*/) override {}
};

TEST_F(OrluneFxPage, OpeningInAWindowAddsItsTitleBarToTheHeightLimits)
{
    TitledWindow window;
    mHost.SetMainWindow(&window);
    int parent = 0; // any non-null parent handle; the headless view keeps it
    plug().OpenWindow(&parent);
    EXPECT_EQ(plug().titleBarHeight(), 30);
    EXPECT_EQ(plug().GetMinWidth(), 900);
    EXPECT_EQ(plug().GetMaxWidth(), 900);
    EXPECT_EQ(plug().GetMinHeight(), 230);
    EXPECT_EQ(plug().GetMaxHeight(), 230);
    plug().CloseWindow();
    mHost.SetMainWindow(nullptr);
}

// ---- the hardware link ----

using OrluneFxHardwareLink = OrluneFxFixture;

TEST_F(OrluneFxHardwareLink, FramesForTheProgramsOwnMidiOutputEndThereAndNeverPileUp)
{
    // No direct output port: frames take the program's MIDI output, which this build lacks.
    const uint8_t frame[] = {0xF0, 0x41, 0x36, 0x00, 0x20, 0x01, 0x00, 0x00, 0xF7};
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(plug().hardwareLink().sendSysex(frame, static_cast<int>(sizeof(frame)))) << i;
        mClock.Advance(plugin::IPluginAPIBase::kTimerIntervalMs);
    }
    EXPECT_EQ(plug().GetSysExFromEditorRing().Available(), 0u);
    EXPECT_EQ(plug().hardwareLink().hostOutbox().waiting(), 0u);
    EXPECT_FALSE(plug().SendSysEx(plugin::ISysEx(0, frame, static_cast<int>(sizeof(frame)))));
    EXPECT_FALSE(plug().SendMidiMsg(IMidiMsg(0, 0x90, 60, 100)));
}

// ---- the hardware link's remembered ports ----

class OrluneFxPorts : public ::testing::Test {
protected:
    // No tick runs on a thread of its own beside the test's main-thread calls.
    orl::platform::ManualClock mClock;
    fs::path mConfig = orl::test::freshFolder("fx-ports");
    orl::test::ScopedEnv mXdg{"XDG_CONFIG_HOME", mConfig.c_str()};
    fs::path mFile = mConfig / "Orlune" / "standalone-midi.json";
};

TEST_F(OrluneFxPorts, TheFileArmsTheRestoreOnlyWhenItNamesAPort)
{
    struct Case {
        const char* text;
        bool pending;
    };
    for (const Case& c : {Case{R"({"in": "", "out": ""})", false}, Case{R"({"in": "MKS-80 in", "out": ""})", true},
                          Case{R"({"in": "", "out": "MKS-80 out"})", true}, Case{R"(["in", "out"])", false},
                          Case{"{not json", false}}) {
        fs::create_directories(mFile.parent_path());
        orl::test::writeFile(mFile, c.text);
        plugin::IPluginAPPHost host(plugin::MakePlug);
        auto& plug = static_cast<OrluneFx&>(*host.GetPlug());
        EXPECT_EQ(plug.hardwareLink().portRestorePending(), c.pending) << c.text;
    }
}

TEST_F(OrluneFxPorts, APortChosenOnThePageIsRememberedEvenWhenItDoesNotOpen)
{
    {
        plugin::IPluginAPPHost host(plugin::MakePlug);
        auto& plug = static_cast<OrluneFx&>(*host.GetPlug());
        plug.HandleMidiPortSelect(R"({"direction": "out", "name": "No Such Port"})");
        EXPECT_FALSE(plug.hardwareLink().midiPorts().isOutputOpen());
        plug.HandleMidiPortSelect(R"({"direction": "sideways", "name": "x"})"); // saved again, unchanged
        plug.HandleMidiPortSelect("not json");
    }
    const nlohmann::json saved = nlohmann::json::parse(orl::test::readFile(mFile));
    EXPECT_EQ(saved, (nlohmann::json{{"in", ""}, {"out", "No Such Port"}}));

    // The next start tries it again.
    plugin::IPluginAPPHost host(plugin::MakePlug);
    auto& plug = static_cast<OrluneFx&>(*host.GetPlug());
    EXPECT_TRUE(plug.hardwareLink().portRestorePending());
    EXPECT_EQ(plug.hardwareLink().savedOutputPortName(), "No Such Port");
}

// ---- developer dumps ----

// The child is forked from the test as it stands (the default death-test
// style), so it writes into this test's own folder. Its exit must not run the
// test process's exit handlers, which remove that folder: a handler registered
// last runs first and ends the child there.
class OrluneFxDumps : public ::testing::TestWithParam<const char*> {
protected:
    fs::path mConfig = orl::test::freshFolder("fx-dumps");
    orl::test::ScopedEnv mXdg{"XDG_CONFIG_HOME", mConfig.c_str()};
};

const char* const kDumpVariables[] = {"ORL_DUMP_SCHEMA_PATH", "ORL_DUMP_CURVES_PATH", "ORL_DUMP_FX_LAYOUT_PATH"};

TEST_P(OrluneFxDumps, OneVariableWritesOnlyItsDocumentAndEndsTheProgram)
{
    const std::string variable = GetParam();
    EXPECT_EXIT(
        {
            for (const char* name : kDumpVariables) {
                const fs::path file = mConfig / (std::string(name) + ".json");
                if (name == variable) ::setenv(name, file.c_str(), 1);
                else ::unsetenv(name);
            }
            std::atexit([] { std::_Exit(0); });
            plugin::IPluginAPPHost host(plugin::MakePlug);
            std::abort(); // never reached
        },
        ::testing::ExitedWithCode(0), "");
    for (const char* name : kDumpVariables)
        EXPECT_EQ(fs::exists(mConfig / (std::string(name) + ".json")), name == variable) << name;

    const nlohmann::json doc = nlohmann::json::parse(orl::test::readFile(mConfig / (variable + ".json")));
    if (variable == "ORL_DUMP_SCHEMA_PATH") {
        ASSERT_EQ(doc.size(), static_cast<size_t>(P::kNumParams));
        EXPECT_EQ(doc[0]["name"], "Master");
        EXPECT_TRUE(doc[0]["default_normalized"].is_number());
        EXPECT_TRUE(doc[P::kNumParams - 1].contains("default_normalized"));
    } else if (variable == "ORL_DUMP_CURVES_PATH") {
        EXPECT_EQ(doc["samples_per_param"], 21);
        EXPECT_EQ(doc["norm_values"].size(), 21u);
        ASSERT_EQ(doc["params"].size(), static_cast<size_t>(P::kNumParams));
        EXPECT_EQ(doc["params"][1]["real"].size(), 21u);
    } else {
        EXPECT_EQ(doc["numTypes"], 13);
        ASSERT_EQ(doc["layouts"].size(), 13u);
        EXPECT_TRUE(doc["layouts"][0]["knobs"].empty());
        // Only the delay's knobs 1 and 2 depend on another knob.
        for (const nlohmann::json& layout : doc["layouts"])
            for (const nlohmann::json& knob : layout["knobs"]) {
                const bool conditional = layout["type"] == 4 && (knob["offset"] == 1 || knob["offset"] == 2);
                EXPECT_EQ(knob.contains("visibleWhen"), conditional) << layout["type"] << "/" << knob["offset"];
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, OrluneFxDumps, ::testing::ValuesIn(kDumpVariables));

} // namespace
