// A new instrument: its configuration, the defaults of every parameter, the
// rings it owns, the editor size it seeds from the settings folder, and its
// life alongside the running main-thread timer.
#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/SettingsFolder.h"
#include "tests/instrument/InstrumentFixture.h"

namespace orl::test {
namespace {

TEST(InstrumentConstruction, EmptyHomeGivesConfigurationDefaultsAndRings)
{
    TempHome home;
    PlugPtr plug = MakeOrlune();

    EXPECT_EQ(plug->NParams(), orl::params::kNumParams);
    EXPECT_STREQ(plug->GetPluginName(), "Orlune");
    EXPECT_STREQ(plug->GetMfrName(), "Vessik");
    EXPECT_EQ(plug->GetPluginVersion(false), 0x10017);
    EXPECT_EQ(plug->GetUniqueID(), 0x4F726C31); // "Orl1"
    EXPECT_EQ(plug->GetMfrID(), 0x5673696B);    // "Vsik"
    EXPECT_TRUE(plug->IsInstrument());
    EXPECT_TRUE(plug->DoesMIDIIn());
    EXPECT_TRUE(plug->DoesMIDIOut());
    EXPECT_EQ(plug->MaxNChannels(plugin::kInput), 0);
    EXPECT_EQ(plug->MaxNChannels(plugin::kOutput), 2);
    EXPECT_EQ(plug->GetMaxJSStringLength(), 32 * 1024 * 1024);
    EXPECT_STREQ(plug->GetAPIStr(), "VST3");

    // Every default as the golden parameter table lists it.
    std::ifstream file(ORL_TEST_DATA_DIR "/parameters.json");
    ASSERT_TRUE(file);
    const nlohmann::json table = nlohmann::json::parse(file);
    ASSERT_EQ(table.size(), 378u);
    for (const auto& row : table) {
        const int i = row["index"].get<int>();
        EXPECT_DOUBLE_EQ(plug->GetParam(i)->Value(), row["default"].get<double>()) << "parameter " << i;
    }
    // No default MIDI map: nothing is bound.
    for (int p = 0; p < orl::params::kNumInstrumentParams; ++p) EXPECT_EQ(plug->ccRuntime(p), -1) << p;
    EXPECT_EQ(plug->navigationCc(0), -1);
    EXPECT_EQ(plug->navigationCc(1), -1);
    EXPECT_EQ(plug->knobMode(), 2);
    EXPECT_FALSE(plug->upperEngine().lowerLayer);
    EXPECT_TRUE(plug->lowerEngine().lowerLayer);

    EXPECT_EQ(plug->bendRangeRing().Capacity(), 256u);
    EXPECT_EQ(plug->hostSysExRing().Capacity(), 64u);
    EXPECT_EQ(plug->hardwareParamRing().Capacity(), 256u);
    EXPECT_EQ(plug->handshakeRing().Capacity(), 64u);
    EXPECT_EQ(plug->replyRing().Capacity(), 64u);
    EXPECT_EQ(plug->learnCaptureRing().Capacity(), 64u);
    EXPECT_EQ(plug->ccAutomationRing().Capacity(), 256u);
    EXPECT_EQ(plug->navigationRing().Capacity(), 32u);
    EXPECT_EQ(plug->noteQueue().Capacity(), 512);

    // No window-state file: the configured size, which counts as saved.
    EXPECT_EQ(plug->GetEditorWidth(), 1180);
    EXPECT_EQ(plug->GetEditorHeight(), 760);
    EXPECT_EQ(plug->savedEditorWidth(), 1180);
    EXPECT_EQ(plug->savedEditorHeight(), 760);
    EXPECT_EQ(plug->GetMinWidth(), 910);
    EXPECT_EQ(plug->GetMinHeight(), 650);
    // The preferences are seeded with a language, nothing is written.
    EXPECT_NE(plug->uiPrefs().find("\"lang\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home.settings() / "preferences.json"));
}

TEST(InstrumentConstruction, SavedEditorSizeSeedsNewInstance)
{
    struct Case {
        const char* file;
        int width, height;     // editor size after construction
        int savedW, savedH;    // what counts as saved
    };
    const Case cases[] = {
        {R"({"editorWidth": 1300, "editorHeight": 800})", 1300, 800, 1300, 800},
        {R"({"editorWidth": 500, "editorHeight": 400})", 910, 650, 910, 650},
        {R"({"editorWidth": 1300.5, "editorHeight": 800})", 1180, 760, 0, 0},
        {R"({"editorHeight": 800})", 1180, 760, 0, 0},
        {R"([1, 2])", 1180, 760, 0, 0},
        {R"(not json)", 1180, 760, 0, 0},
    };
    for (const Case& c : cases) {
        TempHome home;
        std::filesystem::create_directories(home.settings());
        std::ofstream(home.settings() / "window-state.json") << c.file;
        PlugPtr plug = MakeOrlune();
        EXPECT_EQ(plug->GetEditorWidth(), c.width) << c.file;
        EXPECT_EQ(plug->GetEditorHeight(), c.height) << c.file;
        EXPECT_EQ(plug->savedEditorWidth(), c.savedW) << c.file;
        EXPECT_EQ(plug->savedEditorHeight(), c.savedH) << c.file;
    }
}

TEST(InstrumentConstruction, KnobModeFromPreferences)
{
    const std::pair<const char*, int> cases[] = {
        {R"({"knobMode": "jump"})", 0}, {R"({"knobMode": "pickup"})", 1},
        {R"({"knobMode": "Jump"})", 2}, {R"({"knobMode": 1})", 2}, {R"([1,2])", 2},
    };
    for (const auto& [text, mode] : cases) {
        TempHome home;
        std::filesystem::create_directories(home.settings());
        std::ofstream(home.settings() / "preferences.json") << text;
        PlugPtr plug = MakeOrlune();
        EXPECT_EQ(plug->knobMode(), mode) << text;
    }
}

// The way a host makes and drops the object: the timer ticks from the end of
// construction until the last release.
TEST(InstrumentConstruction, LivesAndDiesWhileTheTimerRuns)
{
    TempHome home;
    for (int round = 0; round < 3; ++round) {
        Steinberg::FUnknown* unknown = plugin::IPluginVST3::FinishConstruction(plugin::MakePlug(plugin::InstanceInfo{}));
        ASSERT_NE(unknown, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        EXPECT_EQ(unknown->release(), 0u);
    }
}

TEST(InstrumentConstruction, TwoThreadsConstructOneAfterTheOther)
{
    TempHome home;
    PlugPtr a, b;
    std::thread ta([&] { a = MakeOrlune(); });
    std::thread tb([&] { b = MakeOrlune(); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(b->lowerEngine().lowerLayer);
}

} // namespace
} // namespace orl::test
