// Orlune-FX keeps its rack between runs: the slots' types, knobs and bypasses
// come back after a restart, the file is written once the rack keeps still
// (so a program that is killed still has it), and a damaged file gives an
// empty rack and one log line.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/standalone/OrluneFxFixture.h"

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

    fs::path RackFile() const { return mConfig / "Orlune-FX" / "rack.json"; }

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

TEST_F(OrluneFxRack, ADamagedFileGivesAnEmptyRackAndALogLine)
{
    // A whole rack as the program writes it, to damage in one place per case.
    StartProgram();
    SetFiveEffects();
    QuitProgram();
    const nlohmann::json whole = nlohmann::json::parse(orl::test::readFile(RackFile()));

    struct Case {
        const char* what;
        std::string text;
    };
    auto damaged = [&](const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json doc = whole;
        change(doc);
        return doc.dump();
    };
    const std::vector<Case> cases = {
        {"cut short", whole.dump().substr(0, 100)},
        {"no object", "[1, 2, 3]"},
        {"four slots", damaged([](nlohmann::json& d) { d["slots"].erase(4); })},
        {"a slot without bypass", damaged([](nlohmann::json& d) { d["slots"][2].erase("bypass"); })},
        {"seven knobs", damaged([](nlohmann::json& d) { d["slots"][1]["knobs"].erase(7); })},
        {"a knob as text", damaged([](nlohmann::json& d) { d["slots"][0]["knobs"][3] = "0.5"; })},
        {"no such type", damaged([](nlohmann::json& d) { d["slots"][3]["type"] = 99; })},
        {"a type between two", damaged([](nlohmann::json& d) { d["slots"][3]["type"] = 2.5; })},
        {"a knob beyond its range", damaged([](nlohmann::json& d) { d["slots"][4]["knobs"][0] = 1e9; })},
        {"the last slot's bypass", damaged([](nlohmann::json& d) { d["slots"][4]["bypass"] = -1; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orl::test::writeFile(RackFile(), c.text);
        LogCapture log;
        StartProgram();
        EXPECT_EQ(Rack(), EmptyRack()) << "no half-restored rack";
        const std::vector<std::string> lines = log.linesStartingWith("FxRack: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("damaged"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("starting with an empty rack"), std::string::npos) << lines[0];
        QuitProgram();
    }
}

} // namespace
