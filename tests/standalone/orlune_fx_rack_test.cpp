// Orlune-FX keeps its rack between runs: the slots' types, knobs and bypasses
// come back after a restart, the file is written once the rack keeps still
// (so a program that is killed still has it), and a damaged file gives an
// empty rack, is kept aside under another name (never overwritten), and is
// spoken of once: in one log line that names the knob as the user knows it,
// and in the window; what a killed settings write left in the program's
// settings folder goes at the next start.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"
#include "tests/standalone/OrluneFxFixture.h"
#include "tests/support/ConfinedFolder.h"
#include "tests/support/DeadPid.h"
#include "tests/support/PageScripts.h"

namespace {

namespace fs = std::filesystem;
namespace P = orl::params;
using orl::dsp::EffectType;
using orl::test::LogCapture;

class OrluneFxRack : public ::testing::Test {
protected:
    // The program started as it starts, without devices.
    void StartProgram()
    {
        mHost = std::make_unique<plugin::IPluginAPPHost>(plugin::MakePlug);
        mHost->SetNoIO(true);
        ASSERT_TRUE(mHost->Init());
    }
    void QuitProgram() { mHost.reset(); }
    OrluneFx& plug() { return static_cast<OrluneFx&>(*mHost->GetPlug()); }
    void Set(int paramIdx, double value) { orl::test::SetFxParam(plug(), paramIdx, value); }
    void Tick(int ticks)
    {
        for (int i = 0; i < ticks; ++i) mClock.Advance(plugin::IPluginAPIBase::kTimerIntervalMs);
    }

    // Every rack parameter's value.
    std::vector<double> Rack()
    {
        std::vector<double> values;
        for (int s = 0; s < P::kFxSlotCount; ++s) {
            values.push_back(plug().paramValue(P::fxTypeParam(s)));
            for (int k = 0; k < P::kFxKnobCount; ++k) values.push_back(plug().paramValue(P::fxKnobParam(s, k)));
            values.push_back(plug().paramValue(P::fxBypassParam(s)));
        }
        return values;
    }
    std::vector<double> EmptyRack()
    {
        std::vector<double> values;
        for (int s = 0; s < P::kFxSlotCount; ++s) {
            values.push_back(plug().GetParam(P::fxTypeParam(s))->GetDefault());
            for (int k = 0; k < P::kFxKnobCount; ++k)
                values.push_back(plug().GetParam(P::fxKnobParam(s, k))->GetDefault());
            values.push_back(plug().GetParam(P::fxBypassParam(s))->GetDefault());
        }
        return values;
    }

    // Five effects with knobs off their defaults, two of them bypassed.
    void SetFiveEffects()
    {
        const EffectType types[P::kFxSlotCount] = {EffectType::Compressor, EffectType::Phaser, EffectType::Delay,
                                                   EffectType::Reverb, EffectType::PitchChorus};
        for (int s = 0; s < P::kFxSlotCount; ++s) {
            Set(P::fxTypeParam(s), static_cast<double>(types[s]));
            for (int k = 0; k < P::kFxKnobCount; ++k) Set(P::fxKnobParam(s, k), 0.07 * (k + 1) + 0.03 * s);
        }
        Set(P::fxBypassParam(1), 1.0);
        Set(P::fxBypassParam(3), 1.0);
    }

    fs::path Folder() const { return mConfig / "Orlune-FX"; }
    fs::path RackFile() const { return Folder() / "rack.json"; }
    // The notices of the status line the page gets once it has loaded, as "key: text".
    std::vector<std::string> NoticesOnThePage()
    {
        plug().OpenWindow(nullptr);
        auto* view = dynamic_cast<plugin::HeadlessWebView*>(plug().GetPlatformPart());
        if (view == nullptr) {
            ADD_FAILURE() << "no page";
            return {};
        }
        view->ClearScripts();
        EXPECT_TRUE(view->FinishLoading());
        std::vector<std::string> notices;
        for (const std::string& text : orl::test::DecodedPageMessages(view->Scripts(), orl::kMsgStatusNotice)) {
            const nlohmann::json notice = nlohmann::json::parse(text);
            EXPECT_EQ(notice["kind"], "error");
            notices.push_back(notice["key"].get<std::string>() + ": " + notice["text"].get<std::string>());
        }
        plug().CloseWindow();
        return notices;
    }

    orl::platform::ManualClock mClock;
    fs::path mConfig = orl::test::freshFolder("fx-rack");
    orl::test::ScopedEnv mXdg{"XDG_CONFIG_HOME", mConfig.c_str()};
    std::unique_ptr<plugin::IPluginAPPHost> mHost;
};

TEST_F(OrluneFxRack, FiveEffectsTheirKnobsAndBypassesComeBackAfterARestart)
{
    StartProgram();
    SetFiveEffects();
    const std::vector<double> set = Rack();
    ASSERT_NE(set, EmptyRack());
    QuitProgram();

    StartProgram();
    EXPECT_EQ(Rack(), set);
    // The engine runs what the parameters say.
    plug().SetSampleRate(orl::test::kFxRate);
    plug().OnReset();
    EXPECT_EQ(plug().rack().slots[2].type, EffectType::Delay);
    EXPECT_EQ(plug().rack().slots[4].type, EffectType::PitchChorus);
    EXPECT_TRUE(plug().rack().slotBypassed(1));
    EXPECT_FALSE(plug().rack().slotBypassed(2));
    EXPECT_TRUE(plug().rack().slotBypassed(3));
}

TEST_F(OrluneFxRack, TheFileIsWrittenOnceTheRackKeepsStillSoAKilledProgramKeepsIt)
{
    StartProgram();
    const int knob = P::fxKnobParam(0, 0);
    Set(P::fxTypeParam(0), static_cast<double>(EffectType::Reverb));
    // A drag: the knob moves on every tick, and nothing is written meanwhile.
    for (int i = 0; i < 3 * OrluneFx::kRackSaveAfterTicks; ++i) {
        Set(knob, 0.01 * i);
        Tick(1);
    }
    EXPECT_FALSE(fs::exists(RackFile()));
    Tick(OrluneFx::kRackSaveAfterTicks);
    ASSERT_TRUE(fs::exists(RackFile()));

    // What a program killed now leaves behind starts the next one.
    const std::vector<double> set = Rack();
    const std::string written = orl::test::readFile(RackFile());
    QuitProgram();
    orl::test::writeFile(RackFile(), written);
    StartProgram();
    EXPECT_EQ(Rack(), set);
}

TEST_F(OrluneFxRack, ADamagedFileGivesAnEmptyRackIsKeptAsideAndIsSpokenOfOnce)
{
    // A whole rack as the program writes it, to damage in one place per case.
    StartProgram();
    SetFiveEffects();
    QuitProgram();
    const nlohmann::json whole = nlohmann::json::parse(orl::test::readFile(RackFile()));

    struct Case {
        const char* what;
        std::string text;
        const char* cause; // as the log line and the window give it
    };
    auto damaged = [&](const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json doc = whole;
        change(doc);
        return doc.dump();
    };
    const std::vector<Case> cases = {
        {"cut short", whole.dump().substr(0, 100), "the file is not complete JSON"},
        {"no object", "[1, 2, 3]", "no list of five slots"},
        {"four slots", damaged([](nlohmann::json& d) { d["slots"].erase(4); }), "no list of five slots"},
        {"a slot without bypass", damaged([](nlohmann::json& d) { d["slots"][2].erase("bypass"); }),
         "slot 3 lacks its type, eight knobs or bypass"},
        {"seven knobs", damaged([](nlohmann::json& d) { d["slots"][1]["knobs"].erase(7); }),
         "slot 2 lacks its type, eight knobs or bypass"},
        {"a knob as text", damaged([](nlohmann::json& d) { d["slots"][0]["knobs"][3] = "0.5"; }),
         "the Release of the Compressor in slot 1 is not a number"},
        {"no such type", damaged([](nlohmann::json& d) { d["slots"][3]["type"] = 99; }),
         "the effect type in slot 4 is out of range"},
        {"a type between two", damaged([](nlohmann::json& d) { d["slots"][3]["type"] = 2.5; }),
         "the effect type in slot 4 is out of range"},
        {"a knob beyond its range", damaged([](nlohmann::json& d) { d["slots"][2]["knobs"][7] = 1e9; }),
         "the Mix of the Delay in slot 3 is out of range"},
        {"a knob the effect leaves unused", damaged([](nlohmann::json& d) {
             d["slots"][0]["type"] = static_cast<int>(EffectType::Distortion);
             d["slots"][0]["knobs"][6] = -2;
         }),
         "the unused knob 7 in slot 1 is out of range"},
        {"the last slot's bypass", damaged([](nlohmann::json& d) { d["slots"][4]["bypass"] = -1; }),
         "the bypass in slot 5 is out of range"},
    };
    const fs::path kept = Folder() / "rack.json.damaged";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(kept);
        orl::test::writeFile(RackFile(), c.text);
        LogCapture log;
        StartProgram();
        EXPECT_EQ(Rack(), EmptyRack()) << "no half-restored rack";
        EXPECT_FALSE(fs::exists(RackFile()));
        EXPECT_EQ(orl::test::readFile(kept), c.text) << "the user's rack can be read from it";
        const std::vector<std::string> lines = log.linesStartingWith("FxRack: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "FxRack: " + RackFile().string() + " is damaged (" + c.cause + "); kept as " +
                                kept.string() + ", starting with an empty rack");
        EXPECT_EQ(NoticesOnThePage(),
                  std::vector<std::string>{"rack: The saved effects rack could not be read (" + std::string(c.cause) +
                                           "), so the rack starts empty. The damaged file is kept as " +
                                           kept.string()});
        // Said once: a page that loads again is not told again.
        EXPECT_EQ(NoticesOnThePage(), std::vector<std::string>{});
        QuitProgram();
    }

    // The next start finds no damaged file: no line, no notice, the kept one untouched.
    {
        LogCapture log;
        StartProgram();
        EXPECT_TRUE(log.linesStartingWith("FxRack: ").empty());
        EXPECT_EQ(NoticesOnThePage(), std::vector<std::string>{});
        QuitProgram();
    }
    // A later damaged file never replaces one kept before.
    const std::string first = orl::test::readFile(kept);
    orl::test::writeFile(RackFile(), "{");
    StartProgram();
    EXPECT_EQ(orl::test::readFile(kept), first);
    EXPECT_EQ(orl::test::readFile(Folder() / "rack.json.damaged-2"), "{");
    QuitProgram();
}

// A file that cannot be moved aside (every name for it is taken) stays where
// it is; the log and the window say so, and the rack starts empty all the same.
TEST_F(OrluneFxRack, ADamagedFileThatCannotBeKeptAsideStaysAndTheWindowSaysSo)
{
    fs::create_directories(Folder());
    orl::test::writeFile(Folder() / "rack.json.damaged", "earlier");
    const std::string last = "rack.json.damaged-" + std::to_string(OrluneFx::kMaxKeptDamagedRacks);
    for (int n = 2; n <= OrluneFx::kMaxKeptDamagedRacks; ++n)
        orl::test::writeFile(Folder() / ("rack.json.damaged-" + std::to_string(n)), "earlier");
    orl::test::writeFile(RackFile(), "{");
    LogCapture log;
    StartProgram();
    EXPECT_EQ(Rack(), EmptyRack());
    EXPECT_EQ(orl::test::readFile(RackFile()), "{");
    EXPECT_EQ(orl::test::readFile(Folder() / last), "earlier");
    const std::vector<std::string> lines = log.linesStartingWith("FxRack: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("cannot be kept aside"), std::string::npos) << lines[0];
    const std::vector<std::string> notices = NoticesOnThePage();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("The damaged file stays at " + RackFile().string()), std::string::npos) << notices[0];
}

// Settings writes killed mid-write leave staging folders in the program's own
// settings folder as in the instrument's; a start removes those of writers that are gone.
TEST_F(OrluneFxRack, AStartRemovesWhatKilledSettingsWritesLeftInBothSettingsFolders)
{
    const std::string dead = std::to_string(orl::test::DeadPid());
    const std::string prefix = orl::platform::kStagingFolderPrefix;
    const std::vector<fs::path> left = {Folder() / (prefix + dead + "-1-1"), Folder() / (prefix + dead + "-1-2"),
                                        mConfig / "Orlune" / (prefix + dead + "-1-3")};
    const fs::path running = Folder() / (prefix + std::to_string(::getpid()) + "-1-4");
    for (const fs::path& folder : {left[0], left[1], left[2], running}) {
        fs::create_directories(folder);
        orl::test::writeFile(folder / "settings.ini", "[audio]\ndri");
        fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    LogCapture log;
    StartProgram();
    for (const fs::path& folder : left) EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_TRUE(fs::exists(running)) << "its writer still runs";
    EXPECT_EQ(log.linesStartingWith("Settings: removed ").size(), left.size());
}

// A settings folder that cannot be made or written stops nothing: the
// program starts, and its window says so once per run, naming the folder and
// why; what fails later in the same run (the rack, the devices) only reaches
// the log. The full folder exists in a child process only.
TEST_F(OrluneFxRack, ASettingsFolderThatCannotBeKeptIsSaidOnceInTheWindow)
{
    const struct {
        const char* what;
        std::optional<orl::test::FolderState> state; // none: a file where the folder belongs
        const char* failure;
    } rows[] = {
        {"a file where the folder belongs", std::nullopt, "cannot be made (not a folder)"},
        {"a full folder", orl::test::FolderState::Full, "cannot be written (no space left)"},
    };
    std::string skippedRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(Folder());
        if (row.state)
            fs::create_directories(Folder());
        else
            orl::test::writeFile(Folder(), "not a folder");
        const auto work = [this] {
            LogCapture log;
            nlohmann::json out;
            StartProgram();
            out["started"] = mHost->GetPlug() != nullptr;
            out["first"] = NoticesOnThePage();
            // The rack changes and keeps still, and the devices are stored again.
            Set(P::fxTypeParam(0), static_cast<double>(EffectType::Reverb));
            Tick(OrluneFx::kRackSaveAfterTicks + 1);
            mHost->UpdateINI();
            out["later"] = NoticesOnThePage();
            out["rackLogged"] = log.linesStartingWith("FxRack: save failed").size();
            out["iniLogged"] = log.linesStartingWith("UpdateINI: cannot write").size();
            QuitProgram();
            return out.dump();
        };
        std::string text;
        if (!row.state) {
            text = work();
        } else {
            std::string skipped;
            const std::optional<std::string> answer = orl::test::InConfinedFolder(Folder(), *row.state, work, skipped);
            if (!answer) {
                skippedRows += std::string(row.what) + " (" + skipped + "); ";
                continue;
            }
            text = *answer;
        }
        const nlohmann::json out = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(out.is_object()) << text;
        EXPECT_EQ(out["started"], true);
        EXPECT_EQ(out["first"], nlohmann::json::array({"settings: The devices and the effects rack are not kept for "
                                                       "the next start: the settings folder " +
                                                       Folder().string() + " " + row.failure + "."}));
        EXPECT_EQ(out["later"], nlohmann::json::array()) << "said again in the same run";
        EXPECT_GE(out["rackLogged"].get<size_t>(), 1u);
        EXPECT_GE(out["iniLogged"].get<size_t>(), row.state ? 2u : 1u);
    }
    fs::remove_all(Folder());
    if (!skippedRows.empty())
        GTEST_SKIP() << "this machine cannot make " << skippedRows;
}

} // namespace
