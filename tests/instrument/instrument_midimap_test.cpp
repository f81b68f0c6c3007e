// MIDI map files through the instrument: save and load through the dialog
// double in a temporary folder, the errors the page is told, the default map
// written and read at construction.
#include <nlohmann/json.hpp>

#include "framework/SettingsFolder.h"
#include "platform/ScriptedFileDialogs.h"
#include "tests/instrument/LearnFixture.h"
#include "tests/library/ListingPump.h"
#include "params/ParamIds.h"

namespace {

namespace P = orl::params;

using orl::test::LearnTest;
namespace fs = std::filesystem;

class MidiMapTest : public LearnTest {
protected:
    orl::platform::ScriptedFileDialogs dialogs;
    orl::platform::ScopedFileDialogs scope{dialogs};

    nlohmann::json Reply()
    {
        const auto text = LastMessage(orl::kMsgMidiMapResult);
        return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    }
    void BindSome()
    {
        Learn(R"({"op":"assign","paramIdx":1,"cc":21})");
        Learn(R"({"op":"assign","paramIdx":188,"cc":0})");
        Learn(R"({"op":"assign","paramIdx":10000,"cc":90})");
    }
};

TEST_F(MidiMapTest, SaveAndLoadRoundTrip)
{
    BindSome();
    const fs::path folder = home.path() / "maps";
    fs::create_directories(folder);
    dialogs.QueueChoice(folder / "Desk"); // typed without extension
    Clear();
    Learn(R"({"op":"save"})");
    const fs::path file = folder / "Desk.olm";
    EXPECT_EQ(Reply(), nlohmann::json({{"filePath", file.string()}, {"op", "save"}, {"status", "ok"}}));
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(dialogs.Requests()[0].proposedName, "MidiMap.olm");
    EXPECT_EQ(dialogs.Requests()[0].startFolder, home.path() / "Documents" / "Orlune");
    EXPECT_TRUE(fs::is_directory(home.path() / "Documents" / "Orlune"));

    nlohmann::json doc;
    std::string error;
    ASSERT_TRUE(orl::ReadJsonFile(file, doc, error));
    EXPECT_EQ(doc["assignments"].size(), 3u);
    EXPECT_EQ(doc["assignments"][0], nlohmann::json({{"cc", 21}, {"paramIdx", 1}, {"paramName", "Tune"}}));

    Learn(R"({"op":"clearAll"})");
    Learn(R"({"op":"assign","paramIdx":7,"cc":50})"); // replaced by the load
    dialogs.QueueChoice(file);
    Clear();
    Learn(R"({"op":"load"})");
    EXPECT_EQ(Reply(), nlohmann::json({{"filePath", file.string()}, {"op", "load"}, {"status", "ok"}}));
    EXPECT_EQ(LastMessage(orl::kMsgMidiLearnState), R"({"active":false,"assignments":{"1":21,"10000":90,"188":0},"selectedParamIdx":null})");
    EXPECT_EQ(Value(P::ccMapParam(P::kAssignMode)), -1.0);

    // A name with another extension keeps it.
    dialogs.QueueChoice(folder / "Desk.json");
    Learn(R"({"op":"save"})");
    EXPECT_TRUE(fs::exists(folder / "Desk.json"));
    EXPECT_TRUE(dialogs.ReplaceQuestions().empty());

    // "Desk" again: the dialog asks about "Desk.olm", the file it would
    // replace; declined (and then cancelled), the map stays as it was.
    Learn(R"({"op":"clearAll"})");
    dialogs.QueueChoice(folder / "Desk", orl::platform::ScriptedFileDialogs::Replace::No);
    Learn(R"({"op":"save"})");
    EXPECT_EQ(dialogs.ReplaceQuestions(), std::vector<fs::path>{file});
    EXPECT_EQ(Reply(), nlohmann::json({{"op", "save"}, {"status", "cancel"}}));
    nlohmann::json kept;
    ASSERT_TRUE(orl::ReadJsonFile(file, kept, error));
    EXPECT_EQ(kept, doc);
}

TEST_F(MidiMapTest, AMapDialogAnswersWhenClosedAndAnAnswerAfterTheInstrumentIsGoneIsDropped)
{
    BindSome();
    const fs::path file = home.path() / "Later.olm";
    dialogs.HoldStarted(true);
    Clear();
    Learn(R"({"op":"save"})");
    EXPECT_FALSE(LastMessage(orl::kMsgMidiMapResult)) << "answered while the dialog is open";
    EXPECT_FALSE(fs::exists(file));
    dialogs.QueueChoice(file);
    ASSERT_EQ(dialogs.AnswerHeld(), 1);
    EXPECT_EQ(Reply(), nlohmann::json({{"filePath", file.string()}, {"op", "save"}, {"status", "ok"}}));

    // The instrument goes while a load dialog is open; the user then picks the map.
    Learn(R"({"op":"load"})");
    Build();
    dialogs.QueueChoice(file);
    ASSERT_EQ(dialogs.AnswerHeld(), 1);
    EXPECT_EQ(Value(P::ccMapParam(P::kMasterTune)), -1.0) << "the old instance's answer reached the new one";
    EXPECT_FALSE(LastMessage(orl::kMsgMidiMapResult));
}

TEST_F(MidiMapTest, ErrorsAndCancelsAreReported)
{
    const fs::path folder = home.path() / "maps";
    fs::create_directories(folder);
    std::ofstream(folder / "text.olm") << "not json";
    std::ofstream(folder / "patch.olm") << R"({"format":"com.orlune.patch"})";
    std::ofstream(folder / "bad.olm") << R"({"kind":"midi-map","assignments":[{"paramIdx":17,"cc":1},{"paramIdx":5,"cc":10.0}]})";
    BindSome();

    const struct {
        const char* op;
        std::optional<fs::path> choice; // nothing: cancelled
        nlohmann::json reply;
    } cases[] = {
        {"save", std::nullopt, {{"op", "save"}, {"status", "cancel"}}},
        {"load", std::nullopt, {{"op", "load"}, {"status", "cancel"}}},
        {"load", folder / "text.olm",
         {{"message", "Failed to parse JSON: " + (folder / "text.olm").string()}, {"op", "load"}, {"status", "error"}}},
        {"load", folder / "missing.olm",
         {{"message", "Failed to open file: " + (folder / "missing.olm").string()}, {"op", "load"}, {"status", "error"}}},
        {"load", folder / "patch.olm",
         {{"message", "Not a Orlune MIDI map file (.olm)"}, {"op", "load"}, {"status", "error"}}},
        {"save", folder / "text.olm" / "under-a-file.olm",
         {{"message", "Failed to create destination folder: " + (folder / "text.olm").string() + " (not a folder)"},
          {"op", "save"},
          {"status", "error"}}},
    };
    for (const auto& c : cases) {
        if (c.choice)
            dialogs.QueueChoice(*c.choice);
        else
            dialogs.QueueCancel();
        Clear();
        Learn(std::string(R"({"op":")") + c.op + "\"}");
        EXPECT_EQ(Reply(), c.reply) << c.op;
    }
    // None of these touched the bindings.
    EXPECT_EQ(Value(P::ccMapParam(P::kMasterTune)), 21.0);

    // A map without one valid assignment loads as "ok" and clears everything.
    dialogs.QueueChoice(folder / "bad.olm");
    Learn(R"({"op":"load"})");
    EXPECT_EQ(Reply()["status"], "ok");
    EXPECT_EQ(Value(P::ccMapParam(P::kMasterTune)), -1.0);
    EXPECT_EQ(plug->navigationCc(0), -1);
}

TEST_F(MidiMapTest, DefaultMapIsWrittenAndReadAtConstruction)
{
    BindSome();
    Learn(R"({"op":"assign","paramIdx":5,"cc":10})");
    Clear();
    Learn(R"({"op":"setDefault"})");
    const fs::path file = home.settings() / "default-midi-map.olm";
    EXPECT_EQ(Reply(), nlohmann::json({{"filePath", file.string()}, {"op", "setDefault"}, {"status", "ok"}}));
    // Replaced atomically: only the map itself is left in the folder (beside
    // the settings and the factory installation's lock file).
    Learn(R"({"op":"setDefault"})");
    for (const auto& entry : fs::directory_iterator(home.settings()))
        EXPECT_TRUE(entry.path().filename() == "default-midi-map.olm" || entry.path().extension() == ".json" ||
                    entry.path().filename() == "factory-presets.json.lock")
            << entry.path();

    Build(); // a new instance reads it
    EXPECT_EQ(Value(P::ccMapParam(P::kMasterTune)), 21.0);
    EXPECT_EQ(Value(P::ccMapParam(P::kBalance)), 10.0);
    EXPECT_EQ(Value(P::ccMapParam(P::kLowerLfo2SyncDiv)), 0.0);
    EXPECT_EQ(plug->ccRuntime(P::kBalance), 10);
    EXPECT_EQ(plug->navigationCc(0), 90);

    // A default map that is not a map, or not JSON, is ignored.
    for (const char* text : {R"({"kind":"patch","assignments":[{"paramIdx":1,"cc":3}]})", "{broken"}) {
        WriteSetting("default-midi-map.olm", text);
        Build();
        EXPECT_EQ(Value(P::ccMapParam(P::kMasterTune)), -1.0) << text;
    }
    // Values 120..127 are stored but bind nothing at run time.
    WriteSetting("default-midi-map.olm",
                 R"({"kind":"midi-map","assignments":[{"paramIdx":2,"cc":125},{"action":"patchNext","cc":120},
                                                        {"paramIdx":3,"cc":4294967299}]})");
    Build();
    EXPECT_EQ(Value(P::ccMapParam(P::kDynamicsSens)), 125.0);
    EXPECT_EQ(plug->ccRuntime(P::kDynamicsSens), -1);
    EXPECT_EQ(plug->navigationCc(1), -1);
    EXPECT_EQ(Value(P::ccMapParam(P::kKeyMode)), -1.0);
}

TEST_F(MidiMapTest, SetDefaultReportsAFolderThatCannotBeMade)
{
    // The page's load made the folder (the factory installation's lock file),
    // on the lister's thread: it is done before the folder is taken away.
    ASSERT_TRUE(orl::test::PumpUntilListed(plug->presetLibrary()));
    fs::remove_all(home.path() / ".config" / "Orlune");
    fs::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config" / "Orlune") << "a file where the settings folder belongs";
    Clear();
    Learn(R"({"op":"setDefault"})");
    EXPECT_EQ(Reply()["status"], "error");
    EXPECT_EQ(Reply()["op"], "setDefault");
    EXPECT_FALSE(Reply()["message"].get<std::string>().empty());
}

} // namespace
