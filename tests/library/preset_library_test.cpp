// The preset protocol as the page drives it: each operation's exact reply,
// at most one reply per request, failures that change nothing, the restore
// point, saving and loading patches and tones, the snapshot, and stepping
// through patches by control change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>

#include "PresetFixture.h"
#include "tests/support/ConfinedFolder.h"
#include "library/PatchDocument.h"

namespace {

namespace fs = std::filesystem;
using orl::preset::json;
using orl::test::PatchIn;
using orl::test::PresetPage;
using orl::test::ReadFile;
using orl::test::RecordingHost;
using orl::test::ToyInstrument;
using orl::test::WriteFile;

// Messages to the page carry a tag, and the tests use these two to tell a direct reply from
// library content. One request can produce both kinds, so the order of tags in a batch is part of
// what is checked.
constexpr int kReply = orl::preset::kPresetActionReplyTag;
constexpr int kSnapshot = orl::preset::kLibrarySnapshotTag;
constexpr int kProbe = 20;       // a plain tone A parameter
// The two indices lie 69 - 20 = 49 apart. Tests give them different values, so a tone that lands
// in the wrong slot, or is read from the wrong half of a patch, shows up as a wrong number.
constexpr int kProbeToneB = 69;  // the same parameter of tone B

// A patch file whose probe parameters hold the given values.
void WritePatch(PresetPage& page, const std::string& logical, double upper, double lower = 0.5,
                const json& meta = nullptr)
{
    // The document comes from an instrument of its own, so writing a test file leaves the page's
    // instrument, its recorded calls and its current patch as they were.
    ToyInstrument sound;
    sound.SetNormalized(kProbe, upper);
    sound.SetNormalized(kProbeToneB, lower);
    json document = orl::preset::PatchDocument(sound);
    // With the default null the document keeps whatever PatchDocument gave it; otherwise the whole
    // "meta" value is replaced, not merged.
    if (!meta.is_null())
        document["meta"] = meta;
    // The file goes straight to disk, behind the page's back. A listing the page already holds
    // does not know of it until the next refresh, and several tests rely on that gap.
    const fs::path file = page.home.Library() / logical;
    // The library folder itself may not exist yet, since a new page does not make it, so all the
    // parents are created here.
    fs::create_directories(file.parent_path());
    WriteFile(file, orl::preset::SerializePatchDocument(document));
}

// Counts parameter writes and leaves out the other recorded kinds, such as Mute, so that the
// number can be compared with the number of values in a reply.
int SetCalls(const ToyInstrument& instrument)
{
    int n = 0;
    for (const auto& call : instrument.calls)
        n += call.kind == ToyInstrument::Call::Set ? 1 : 0;
    return n;
}

// Each row must give one reply and leave the instrument and the hardware link alone. The rows
// cover text that is no JSON object, JSON with a comment in it, an operation that is absent or not
// a string (both reported as "unknown"), and a name in the wrong case, which is echoed as sent.
TEST(PresetProtocol, MalformedAndUnsupportedRequestsGetExactlyOneErrorReply)
{
    PresetPage page;
    struct Row {
        const char* request;
        const char* reply;
    };
    const Row rows[] = {
        {"[1, 2]", R"({"message":"Failed to parse preset action JSON","operation":"unknown","status":"error"})"},
        {"not json", R"({"message":"Failed to parse preset action JSON","operation":"unknown","status":"error"})"},
        {"{\"operation\": \"loadPatch\" /* c */}",
         R"({"message":"Failed to parse preset action JSON","operation":"unknown","status":"error"})"},
        {"{}", R"({"message":"Unsupported preset action: unknown","operation":"unknown","status":"error"})"},
        {R"({"operation": 7})",
         R"({"message":"Unsupported preset action: unknown","operation":"unknown","status":"error"})"},
        {R"({"operation": "LoadPatch"})",
         R"({"message":"Unsupported preset action: LoadPatch","operation":"LoadPatch","status":"error"})"},
        {R"({"operation": "restoreSnapshot"})",
         R"({"message":"No restore point","operation":"restoreSnapshot","status":"error"})"},
        // The dump operations, while the hardware link does not offer them.
        {R"({"operation": "importMksDump"})",
         R"({"message":"Unsupported preset action: importMksDump","operation":"importMksDump","status":"error"})"},
        {R"({"operation": "dumpMidFileCancel"})",
         R"({"message":"Unsupported preset action: dumpMidFileCancel","operation":"dumpMidFileCancel","status":"error"})"},
    };
    for (const Row& row : rows) {
        // The request goes in as raw text because the malformed rows cannot be built as a json
        // value.
        const auto messages = page.Send(std::string(row.request));
        // This has to be an ASSERT: the next lines read messages[0], which does not exist when no
        // reply came.
        ASSERT_EQ(messages.size(), 1u) << row.request;
        EXPECT_EQ(messages[0].tag, kReply);
        // Comparing parsed values ignores key order but still fails on an extra or missing field,
        // so the reply is pinned down completely.
        EXPECT_EQ(messages[0].body, json::parse(row.reply)) << row.request;
    }
    // Checked once after the loop, as the record builds up over the rows: a single write by one of
    // them would still be there.
    EXPECT_TRUE(page.host.instrument.calls.empty());
    EXPECT_EQ(page.hardware.aprSent, 0);
}

// The link's flag decides whether these operations are known at all. With it set, each name in
// kHardwareOperations must reach the link with its own name and the request's defaultName
// unchanged.
TEST(PresetProtocol, TheDumpOperationsGoToTheHardwareLinkWithTheDefaultName)
{
    PresetPage page;
    page.hardware.offersDumps = true;
    for (const std::string_view operation : orl::preset::kHardwareOperations) {
        const auto messages = page.Send(json{{"operation", operation}, {"defaultName", "Brass"}});
        ASSERT_EQ(messages.size(), 1u) << operation;
        EXPECT_EQ(messages[0].body["operation"], operation);
        EXPECT_EQ(messages[0].body["defaultName"], "Brass");
    }
    // A request without a defaultName reaches the link with "Init", so the link does not have to
    // handle a missing name.
    EXPECT_EQ(page.Send(json{{"operation", "exportCurrentAsMid"}})[0].body["defaultName"], "Init");
}

// Walks through the requests that change state held in memory and send no reply, reading the
// result from the library object instead. The order matters: the folder must still be absent at
// the end of this part, so no request that creates it may come earlier.
TEST(PresetProtocol, StateOperationsAnswerNothingAndTouchNoFolder)
{
    PresetPage page;
    for (const char* request :
         {R"({"operation": "setNavScope", "paths": ["A/x.olp", 3, "B/y.olp"]})",
          R"({"operation": "setBrowserState", "state": {"open": ["Bass"]}})", R"({"operation": "captureSnapshot"})"})
        EXPECT_TRUE(page.Send(std::string(request)).empty()) << request;
    // The 3 in the request's list is skipped, not treated as an error, and the two strings around
    // it keep their order.
    EXPECT_EQ(page.library.navScopePaths(), (std::vector<std::string>{"A/x.olp", "B/y.olp"}));
    EXPECT_EQ(page.library.browserState(), (json{{"open", {"Bass"}}}));
    EXPECT_TRUE(page.library.restorePoint().is_object());

    // A value of the wrong type clears what was held and does not keep the old value: a string in
    // place of the list empties the scope, and an array in place of the state object makes the
    // state null.
    EXPECT_TRUE(page.Send(R"({"operation": "setNavScope", "paths": "A/x.olp"})").empty());
    EXPECT_TRUE(page.library.navScopePaths().empty());
    EXPECT_TRUE(page.Send(R"({"operation": "setBrowserState", "state": [1]})").empty());
    EXPECT_TRUE(page.library.browserState().is_null());
    EXPECT_TRUE(page.Send(R"({"operation": "discardSnapshot"})").empty());
    EXPECT_TRUE(page.library.restorePoint().is_null());

    // This one does reply. With no library folder there is no factory patch, hence true, and the
    // check that follows shows that asking did not create the folder.
    const auto check = page.Send(R"({"operation": "checkFactoryPresets"})");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0].body, json::parse(R"({"factoryPresetsMissing":true,"operation":"checkFactoryPresets","status":"ok"})"));
    EXPECT_FALSE(fs::exists(page.home.Library()));

    // From refreshLibrary on, the folder is made first, unsupported names included.
    page.Send(R"({"operation": "noSuchThing"})");
    EXPECT_TRUE(fs::is_directory(page.home.Library()));
}

// Captures a sound, loads another patch over it and restores twice. The point holds the parameter
// values and the current patch path, and it stays until it is discarded.
TEST(PresetProtocol, CaptureLoadAndRestore)
{
    PresetPage page;
    WritePatch(page, "Bass/Other.olp", 0.9);
    // Gives the loads a valid object to write their patch references into; it is parsed again near
    // the end.
    page.host.uiState = "{}";
    page.host.instrument.SetNormalized(kProbe, 0.3);
    EXPECT_TRUE(page.Send(R"({"operation": "loadPatch", "path": "builtin:init"})").size() == 1);
    // Loading the init patch has just overwritten the probe, so it is set again. The captured
    // sound then differs from both init and the 0.9 of the other patch, and a restore cannot pass
    // by reloading a file.
    page.host.instrument.SetNormalized(kProbe, 0.3);
    page.Send(R"({"operation": "captureSnapshot"})");

    page.Send(R"({"operation": "loadPatch", "path": "Bass/Other.olp"})");
    EXPECT_DOUBLE_EQ(page.host.instrument.Normalized(kProbe), 0.9);
    EXPECT_EQ(page.library.currentPatchPath(), "Bass/Other.olp");
    // The loads above have already sent to the hardware, so the restores are counted from here.
    const int aprBefore = page.hardware.aprSent;

    // The second round shows that restoring does not use up the point. Each restore sends to the
    // hardware once more: aprBefore + 1 in round 0, aprBefore + 2 in round 1.
    for (int round = 0; round < 2; ++round) {
        const auto messages = page.Send(R"({"operation": "restoreSnapshot"})");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].body["status"], "ok");
        EXPECT_EQ(messages[0].body["values"][std::to_string(kProbe)], 0.3);
        EXPECT_DOUBLE_EQ(page.host.instrument.Normalized(kProbe), 0.3);
        EXPECT_EQ(page.library.currentPatchPath(), "builtin:init");
        EXPECT_EQ(page.hardware.aprSent, aprBefore + round + 1);
    }
    // The bank references still name the patch loaded last.
    EXPECT_EQ(json::parse(page.host.uiState)["patch"]["path"], "Bass/Other.olp");

    page.Send(R"({"operation": "discardSnapshot"})");
    EXPECT_EQ(page.Send(R"({"operation": "restoreSnapshot"})")[0].body["message"], "No restore point");
}

// Follows one load through everything it touches: the reply, the instrument, the hardware link and
// the host's UI state. The built-in patch is then loaded to show that it takes the same path with
// references of its own.
TEST(PresetProtocol, LoadPatchRepliesWithReferencesAndValues)
{
    PresetPage page;
    WritePatch(page, "Bass/Fat Bass.olp", 0.75);
    // An unrelated key is put in first, to show that a load merges its references into the state
    // and does not replace it.
    page.host.uiState = R"({"expandedTones": true})";
    const auto messages = page.Send(R"({"operation": "loadPatch", "path": "Bass/Fat Bass.olp"})");
    ASSERT_EQ(messages.size(), 1u);
    const json& reply = messages[0].body;
    EXPECT_EQ(reply["operation"], "loadPatch");
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_FALSE(reply.contains("message"));
    // The name is the file's name without folder and extension. The tones have no files of their
    // own, so their paths are built from the patch path and the half, as in "embedded:Bass/Fat
    // Bass.olp#upper".
    EXPECT_EQ(reply["fileRef"], (json{{"name", "Fat Bass"}, {"path", "Bass/Fat Bass.olp"}}));
    EXPECT_EQ(reply["upperTone"], (json{{"isEmbedded", true}, {"name", "Fat Bass"},
                                        {"path", "embedded:Bass/Fat Bass.olp#upper"}}));
    EXPECT_EQ(reply["lowerTone"]["path"], "embedded:Bass/Fat Bass.olp#lower");
    EXPECT_EQ(reply["values"][std::to_string(kProbe)], 0.75);
    // The reply reports as many values as were written to the instrument. This works because
    // nothing was set on the page's instrument before the load; an earlier write would make the
    // count too high.
    EXPECT_EQ(reply["values"].size(), static_cast<size_t>(SetCalls(page.host.instrument)));
    EXPECT_EQ(page.hardware.aprSent, 1);
    const json state = json::parse(page.host.uiState);
    EXPECT_EQ(state["expandedTones"], true);
    EXPECT_EQ(state["patch"], reply["fileRef"]);
    EXPECT_EQ(state["lowerTone"], reply["lowerTone"]);

    const auto init = page.Send(R"({"operation": "loadPatch", "path": "builtin:init"})");
    EXPECT_EQ(init[0].body["fileRef"], orl::preset::BuiltinInitPatchRef());
    EXPECT_EQ(init[0].body["upperTone"]["path"], "embedded:builtin:init#upper");
    EXPECT_EQ(page.library.currentPatchPath(), "builtin:init");
    // Compares the instrument with the reply and not with a literal, so the test does not depend
    // on what the init patch holds.
    EXPECT_EQ(page.host.instrument.Normalized(kProbe), init[0].body["values"][std::to_string(kProbe)]);
}

// Runs both load operations over the same bad paths and files, and checks after each that the
// instrument, the hardware count, the current patch and the UI state are as they were. A load
// therefore has to validate the whole file before it touches anything.
TEST(PresetProtocol, FailedLoadsChangeNothing)
{
    PresetPage page;
    WritePatch(page, "Good.olp", 0.6);
    // A successful load comes first, so "unchanged" means a real current patch and not an empty
    // one.
    page.Send(R"({"operation": "loadPatch", "path": "Good.olp"})");
    // Sets the host's state and keeps a copy in one statement; each failed load is compared with
    // this exact text.
    const std::string uiState = page.host.uiState = R"({"patch": {"path": "Good.olp"}})";
    fs::create_directories(page.home.Library() / "Bad");
    WriteFile(page.home.Library() / "Bad/Text.olp", "not json");
    // Both wrong files start from the valid init document and differ in one field, so the refusal
    // can come from nothing but that field.
    json wrongKind = json::parse(orl::kInitPatchJSON);
    wrongKind["kind"] = "tone";
    WriteFile(page.home.Library() / "Bad/Tone.olp", wrongKind.dump());
    json wrongFormat = json::parse(orl::kInitPatchJSON);
    wrongFormat["format"] = "com.other.patch";
    WriteFile(page.home.Library() / "Bad/Other.olp", wrongFormat.dump());
    const std::string root = page.home.Library().string();

    struct Row {
        // Null stands for a request without a path at all, as opposed to the first row's empty
        // string; both get the same message.
        json path;
        std::string message;
    };
    // The first five rows are refused by the path's form, before a file is opened.
    // "Bad/../Good.olp" leads to a file that exists and an absolute path may point into the
    // library, yet both are refused. The last four have a proper path and fail on opening, on
    // parsing or on the content.
    const Row rows[] = {
        {"", "Invalid patch path"},
        {json(), "Invalid patch path"},
        {root + "/Good.olp", "Invalid patch path"},
        {"../Orlune/Good.olp", "Invalid patch path"},
        {"Bad/../Good.olp", "Invalid patch path"},
        {"Missing.olp", "Failed to open file: " + root + "/Missing.olp"},
        {"Bad/Text.olp", "Failed to parse JSON: " + root + "/Bad/Text.olp"},
        {"Bad/Tone.olp", "Not a Orlune patch file"},
        {"Bad/Other.olp", "Not a Orlune patch file"},
    };
    for (const char* operation : {"loadPatch", "loadTone"}) {
        for (const Row& row : rows) {
            // The record still holds the load of Good.olp at first, so it is emptied before each
            // request.
            page.host.instrument.calls.clear();
            const int apr = page.hardware.aprSent;
            json request = {{"operation", operation}};
            if (!row.path.is_null())
                request["path"] = row.path;
            const auto messages = page.Send(request);
            ASSERT_EQ(messages.size(), 1u) << row.path;
            EXPECT_EQ(messages[0].body, (json{{"operation", operation}, {"status", "error"}, {"message", row.message}}))
                << messages[0].body;
            EXPECT_TRUE(page.host.instrument.calls.empty()) << row.path;
            EXPECT_EQ(page.hardware.aprSent, apr);
            EXPECT_EQ(page.library.currentPatchPath(), "Good.olp");
            EXPECT_EQ(page.host.uiState, uiState);
            // This list is not cleared in the loop, so it covers every request so far, the
            // successful loadPatch included.
            EXPECT_TRUE(page.host.toneNotesOff.empty());
        }
    }
}

// Loads single tones out of a patch whose halves differ (0.1 upper, 0.8 lower), so each probe
// value tells which half was read and which slot was written.
TEST(PresetProtocol, LoadToneCopiesOneToneIntoOneSlot)
{
    PresetPage page;
    WritePatch(page, "Keys/Split.olp", 0.1, 0.8);
    page.Send(R"({"operation": "loadPatch", "path": "builtin:init"})");
    const double initUpper = page.host.instrument.Normalized(kProbe);
    const std::string uiState = page.host.uiState;
    // Drops the calls made by the init load, so that calls[0] below is the first thing the tone
    // load does.
    page.host.instrument.calls.clear();

    auto messages = page.Send(R"({"operation": "loadTone", "path": "Keys/Split.olp", "slot": "lower", "source": "lower"})");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].body["slot"], "lower");
    EXPECT_EQ(messages[0].body["fileRef"], (json{{"isEmbedded", true}, {"name", "Split"},
                                                 {"path", "embedded:Keys/Split.olp#lower"}}));
    EXPECT_DOUBLE_EQ(page.host.instrument.Normalized(kProbeToneB), 0.8);
    EXPECT_DOUBLE_EQ(page.host.instrument.Normalized(kProbe), initUpper);
    // Notes are released for the tone being replaced, named by its parameter offset, so the other
    // tone can go on sounding.
    EXPECT_EQ(page.host.toneNotesOff, std::vector<int>{orl::preset::kToneBOffset});
    ASSERT_FALSE(page.host.instrument.calls.empty());
    // The mute has to come before the first parameter write; otherwise the change of sound would
    // be heard while the values are being set.
    EXPECT_EQ(page.host.instrument.calls[0].kind, ToyInstrument::Call::Mute);
    EXPECT_DOUBLE_EQ(page.host.instrument.calls[0].value, orl::preset::kToneSwitchMuteSeconds);
    for (const auto& call : page.host.instrument.calls)
        if (call.kind == ToyInstrument::Call::Set) {
            // Writes below the offset would reach the upper tone or shared parameters, which a
            // load into the lower slot must leave alone.
            EXPECT_TRUE(call.paramIdx >= orl::preset::kToneBOffset) << call.paramIdx;
        }
    // A tone load changes part of the sound, not which patch is current, so the path and the UI
    // state stay with the init patch.
    EXPECT_EQ(page.library.currentPatchPath(), "builtin:init");
    EXPECT_EQ(page.host.uiState, uiState);

    // "Lower" is not "lower": the upper slot, echoed as sent; source defaults to upper.
    messages = page.Send(R"({"operation": "loadTone", "path": "Keys/Split.olp", "slot": "Lower"})");
    EXPECT_EQ(messages[0].body["slot"], "Lower");
    EXPECT_EQ(messages[0].body["fileRef"]["path"], "embedded:Keys/Split.olp#upper");
    // The lower probe was 0.8 after the first load. Here the upper one takes the file's upper
    // value, 0.1, which shows that both the slot and the source fell back to upper.
    EXPECT_DOUBLE_EQ(page.host.instrument.Normalized(kProbe), 0.1);
    EXPECT_EQ(page.host.toneNotesOff.back(), 0);

    messages = page.Send(R"({"operation": "loadTone", "path": "builtin:init", "source": "upper"})");
    EXPECT_EQ(messages[0].body["fileRef"]["path"], "embedded:builtin:init#upper");
    // One loadPatch and three loadTone requests make four sends: each successful load sends once.
    EXPECT_EQ(page.hardware.aprSent, 4);
}

// Goes through a cancelled save, a save over a tagged patch, two unusual file names and a failing
// write. The current patch moves only when a file was really written.
TEST(PresetProtocol, SavePatchWritesTheSoundThenRepliesThenSendsTheSnapshot)
{
    PresetPage page;
    const fs::path library = page.home.Library();
    // The scripted dialog's answers are queued before the request that will use them. A cancel
    // gives one reply and no snapshot.
    page.dialogs.QueueCancel();
    auto messages = page.Send(R"({"operation": "savePatch"})");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].body, json::parse(R"({"operation":"savePatch","status":"cancelled"})"));
    // Without a defaultName the dialog proposes "Init", with the extension already added.
    EXPECT_EQ(page.dialogs.Requests().back().proposedName, "Init.olp");
    EXPECT_EQ(page.dialogs.Requests().back().startFolder, library);

    WritePatch(page, "Bass/Tagged.olp", 0.2, 0.5, json{{"tags", {"Mine"}}});
    page.host.instrument.SetNormalized(kProbe, 0.65);
    // The chosen name ends in ".orlp", which becomes ".olp". The save therefore lands on the
    // existing tagged file, and that is how the test can see the tags being kept.
    page.dialogs.QueueChoice(library / "Bass/Tagged.orlp");
    messages = page.Send(R"({"operation": "savePatch", "defaultName": "Fat"})");
    // At least two, not exactly two: a listing may put messages of its own between the reply,
    // which must be first, and the snapshot, which must be last.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(page.dialogs.Requests().back().proposedName, "Fat.olp");
    EXPECT_EQ(messages[0].tag, kReply);
    const json taggedRef = {{"name", "Tagged"}, {"path", "Bass/Tagged.olp"}};
    EXPECT_EQ(messages[0].body, (json{{"operation", "savePatch"}, {"status", "ok"}, {"fileRef", taggedRef},
                                      {"upperTone", orl::preset::EmbeddedToneRef("Tagged", taggedRef, "upper")},
                                      {"lowerTone", orl::preset::EmbeddedToneRef("Tagged", taggedRef, "lower")}}));
    EXPECT_EQ(messages.back().tag, kSnapshot);
    EXPECT_NE(PatchIn(page.host.library, "Bass/Tagged.olp"), nullptr);
    EXPECT_EQ(page.library.currentPatchPath(), "Bass/Tagged.olp");
    const json saved = json::parse(ReadFile(library / "Bass/Tagged.olp"));
    EXPECT_EQ(saved["meta"]["tags"], json({"Mine"}));
    // The expected file is built from the page's live instrument plus the old tags: the sound is
    // replaced in full while "meta" is carried over from the file being overwritten.
    json expected = orl::preset::PatchDocument(page.host.instrument);
    expected["meta"] = {{"tags", {"Mine"}}};
    EXPECT_EQ(saved, expected);

    // The extension is matched without regard to case, so "Loud.OLP" is kept as typed and does not
    // become "Loud.olp".
    page.dialogs.QueueChoice(library / "Loud.OLP");
    EXPECT_EQ(page.Send(R"({"operation": "savePatch"})")[0].body["fileRef"]["path"], "Loud.OLP");
    // The ".2" counts as an extension and is replaced, giving "v1.olp". The place is outside the
    // library, so the reference holds the full path and is marked external.
    page.dialogs.QueueChoice(page.home.path() / "Elsewhere/v1.2");
    const json outside = page.Send(R"({"operation": "savePatch"})")[0].body["fileRef"];
    EXPECT_EQ(outside["path"], (page.home.path() / "Elsewhere/v1.olp").string());
    EXPECT_EQ(outside["isExternal"], true);

    // A write that fails: no snapshot, the current patch stays.
    fs::create_directories(library / "Busy.olp");
    page.dialogs.QueueChoice(library / "Busy.olp");
    messages = page.Send(R"({"operation": "savePatch"})");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].body["status"], "error");
    EXPECT_FALSE(messages[0].body.value("message", "").empty());
    // The last save that worked was the one outside the library, so that path must still be
    // current.
    EXPECT_EQ(page.library.currentPatchPath(), outside["path"]);
}

// The file a save writes is the one the user confirmed: the dialog gives the
// typed name its ".olp" before it asks, and asks about that file.
TEST(PresetProtocol, ASaveAsksAboutTheFileItWritesNotTheNameTyped)
{
    const struct {
        const char* typed;
        bool exists;                                    // "Bass.olp" is there before the save
        orl::platform::ScriptedFileDialogs::Replace answer; // to the question, if asked
    } cases[] = {
        {"Bass", false, orl::platform::ScriptedFileDialogs::Replace::Yes},
        {"Bass.json", false, orl::platform::ScriptedFileDialogs::Replace::Yes},
        {"Bass.olp", false, orl::platform::ScriptedFileDialogs::Replace::Yes},
        {"Bass", true, orl::platform::ScriptedFileDialogs::Replace::Yes},
        {"Bass.json", true, orl::platform::ScriptedFileDialogs::Replace::Yes},
        {"Bass.olp", true, orl::platform::ScriptedFileDialogs::Replace::Yes},
        {"Bass", true, orl::platform::ScriptedFileDialogs::Replace::No},
        {"Bass.json", true, orl::platform::ScriptedFileDialogs::Replace::No},
        {"Bass.olp", true, orl::platform::ScriptedFileDialogs::Replace::No},
    };
    for (const auto& c : cases) {
        const bool declined = c.answer == orl::platform::ScriptedFileDialogs::Replace::No;
        SCOPED_TRACE(std::string(c.typed) + (c.exists ? ", Bass.olp there" : "") + (declined ? ", kept" : ""));
        // A new page for each case gives it an empty library folder and an empty list of
        // questions, so the cases do not depend on their order.
        PresetPage page;
        const fs::path library = page.home.Library();
        const fs::path bass = library / "Mine/Bass.olp";
        if (c.exists)
            WritePatch(page, "Mine/Bass.olp", 0.2);
        const std::string before = c.exists ? ReadFile(bass) : "";
        // The file holds 0.2 and the instrument 0.9, so an overwrite that should not have happened
        // would change the file's text.
        page.host.instrument.SetNormalized(kProbe, 0.9);

        page.dialogs.QueueChoice(library / "Mine" / c.typed, c.answer);
        // Declined, the dialog stays open; the user then cancels it.
        const auto messages = page.Send(R"({"operation": "savePatch", "defaultName": "Bass"})");
        ASSERT_FALSE(messages.empty());
        // One question naming the full ".olp" path, or none. For "Bass.json" over an existing
        // "Bass.olp", asking about "Bass.json" would find no such file and the patch would be
        // replaced without a word.
        EXPECT_EQ(page.dialogs.ReplaceQuestions(),
                  c.exists ? std::vector<fs::path>{bass} : std::vector<fs::path>{});
        if (declined) {
            EXPECT_EQ(messages[0].body, json::parse(R"({"operation":"savePatch","status":"cancelled"})"));
            EXPECT_EQ(ReadFile(bass), before);
        } else {
            EXPECT_EQ(messages[0].body["fileRef"]["path"], "Mine/Bass.olp");
            // The file written by WritePatch has no tags here, so the saved document must equal
            // the instrument's with nothing added.
            EXPECT_EQ(json::parse(ReadFile(bass)), orl::preset::PatchDocument(page.host.instrument));
        }
        // Nothing is written under the name as typed.
        for (const char* other : {"Mine/Bass", "Mine/Bass.json"})
            EXPECT_FALSE(fs::exists(library / other)) << other;
    }
}

// A save takes the saved file into the listing it keeps instead of walking
// the library again; wherever the file goes, what it sends and navigates by
// must be what a fresh listing gives, with the file's new summary.
TEST(PresetProtocol, TheSnapshotAfterASaveIsAFreshListing)
{
    PresetPage page;
    const fs::path library = page.home.Library();
    WritePatch(page, "Mine/Solo.olp", 0.4, 0.5, json{{"tags", {"Mine"}}});
    WritePatch(page, "Mine/Deeper/Leaf.olp", 0.4);
    fs::create_directories(library / "Empty");
    fs::create_directory_symlink(library / "Mine", library / "Again"); // one folder, listed under one name
    // Gives the page a complete listing first; without one there would be nothing for a save to
    // add its file to.
    page.Refresh();

    struct Case {
        const char* chosen;
        double keyMode; // normalized
        const char* listedAs; // nullptr: not in the library
    };
    const Case cases[] = {
        {"Mine/Solo.olp", 1.0, "Mine/Solo.olp"},                 // over a listed patch, its tags kept
        {"Mine/Solo.olp", 0.0, "Mine/Solo.olp"},                 // again at once: same size, new summary
        {"Mine/New.olp", 1.0 / 3, "Mine/New.olp"},               // new in a listed folder
        {"Top.olp", 0.0, "Top.olp"},                             // new in the root
        {"Bass/Deep.olp", 1.0, "Bass/Deep.olp"},                 // over a factory patch
        {"Mine/Deeper/Other.orlp", 0.0, "Mine/Deeper/Other.olp"}, // extension replaced
        {"Empty/First.olp", 0.0, "Empty/First.olp"},             // a folder without patches
        {"Made/Here.olp", 0.0, "Made/Here.olp"},                 // a folder the save creates
        {"Again/Twice.olp", 0.0, nullptr},                       // through the link: listed by its folder's name
        {"../Outside.olp", 0.0, nullptr},                        // outside the library
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Each save gets a key mode so that its summary can be recognised. The listing shows it as
        // a whole number, lround(normalized * 3): 1.0 becomes 3, 1.0 / 3 becomes 1 and 0.0 becomes
        // 0.
        page.host.instrument.SetNormalized(ToyInstrument::kKeyMode, c.keyMode);
        page.dialogs.QueueChoice(library / c.chosen);
        const auto saved = page.Send(R"({"operation": "savePatch"})");
        ASSERT_GE(saved.size(), 2u);
        ASSERT_EQ(saved.back().tag, kSnapshot);
        // Both are copies, taken before the refresh below replaces what the page and the library
        // object hold. With references, the new listing would be compared with itself.
        const json afterSave = page.host.library;
        const orl::preset::NavLibrary navigation = page.library.navLibrary();

        EXPECT_EQ(afterSave, page.Refresh());
        ASSERT_EQ(navigation.size(), page.library.navLibrary().size());
        // Compared by position and not just as a set, since stepping depends on the order of this
        // list.
        for (size_t i = 0; i < navigation.size(); ++i) {
            EXPECT_EQ(navigation[i].path, page.library.navLibrary()[i].path);
            EXPECT_EQ(navigation[i].name, page.library.navLibrary()[i].name);
        }
        // Even the two unlisted places had to pass the comparison above; they just have no entry
        // to look up.
        if (!c.listedAs)
            continue;
        const json* entry = PatchIn(afterSave, c.listedAs);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ((*entry)["keyMode"], static_cast<int>(std::lround(c.keyMode * 3)));
    }
    const json refreshed = page.Refresh();
    // Solo was saved twice in the cases above, so its tags have survived two rewrites.
    const json* solo = PatchIn(refreshed, "Mine/Solo.olp");
    ASSERT_NE(solo, nullptr);
    EXPECT_EQ((*solo)["tags"], json({"Mine"}));

    // A listing made while the root could not be read is no base for the next save.
    fs::rename(library, page.home.path() / "Away");
    WriteFile(library, "a file where the library belongs");
    EXPECT_EQ(page.Refresh()["accessError"], true);
    fs::remove(library);
    fs::rename(page.home.path() / "Away", library);
    page.dialogs.QueueChoice(library / "Back.olp");
    page.Send(R"({"operation": "savePatch"})");
    const json afterSave = page.host.library;
    EXPECT_EQ(afterSave, page.Refresh());
}

// The paths of a snapshot's patches.
std::set<std::string> PatchPaths(const json& snapshot)
{
    std::set<std::string> paths;
    for (const json& entry : snapshot.value("patches", json::array()))
        paths.insert(entry.value("path", ""));
    return paths;
}

// Past the folder limit the folders taken stay the same through a save: the
// saved file goes into the kept listing, and the page gets that one entry. A
// new folder pushes no other out: one made by hand waits for room, one a
// save made is listed with every patch listed before, then and later.
TEST(PresetProtocol, ASavePastTheFolderLimitDoesNotListTheLibraryAgain)
{
    PresetPage page;
    const fs::path library = page.home.Library();
    // A patch in each of 4200 lower folders: a new upper folder comes before
    // all of them breadth first.
    for (int i = 0; i < 70; ++i) {
        for (int j = 0; j < 60; ++j) {
            // 70 upper folders with 60 lower ones each make 4200 lower and 4270 in all, before the
            // folders of the factory patches are counted.
            const fs::path folder = library / ("F" + std::to_string(i)) / ("G" + std::to_string(j));
            fs::create_directories(folder);
            WriteFile(folder / "p.olp", "{}");
        }
    }
    WritePatch(page, "F0/First.olp", 0.4);
    // The rest of the test means nothing unless the limit is passed. Should the limit ever be
    // raised above this number of folders, the test stops here and does not pass for the wrong
    // reason.
    ASSERT_GT(page.Refresh().value("foldersNotScanned", 0), 0);

    // The first save overwrites a listed patch and the second adds one; both must arrive as a
    // single entry with nothing removed.
    for (const char* chosen : {"F0/First.olp", "F0/Second.olp"}) {
        SCOPED_TRACE(chosen);
        page.dialogs.QueueChoice(library / chosen);
        const auto saved = page.Send(R"({"operation": "savePatch"})");
        ASSERT_EQ(saved.size(), 2u); // the reply, then the change: no listing
        EXPECT_EQ(saved[1].tag, kSnapshot);
        EXPECT_FALSE(saved[1].body.contains("listing"));
        const json& changes = saved[1].body["changes"];
        EXPECT_EQ(changes["removed"], json::array());
        ASSERT_EQ(changes["entries"].size(), 1u);
        EXPECT_EQ(changes["entries"][0]["path"], chosen);
        EXPECT_GT(saved[1].body.value("foldersNotScanned", 0), 0);
        // Copied before the refresh, which updates host.library in place.
        const json afterSave = page.host.library;
        EXPECT_EQ(afterSave, page.Refresh());
    }
    const std::set<std::string> listed = PatchPaths(page.host.library);

    fs::create_directories(library / "By Hand");
    WriteFile(library / "By Hand/Loose.olp", "{}");
    // The hand-made folder sorts ahead of the lower folders, so a plain new walk would take it and
    // drop one of theirs. The set of paths must not change at all.
    EXPECT_EQ(PatchPaths(page.Refresh()), listed);

    // Two new folder levels, and a name without an extension that has to become "Saved.olp".
    page.dialogs.QueueChoice(library / "Made Since/Deeper/Saved");
    const auto saved = page.Send(R"({"operation": "savePatch"})");
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved[0].body["fileRef"]["path"], "Made Since/Deeper/Saved.olp");
    std::set<std::string> withSaved = listed;
    withSaved.insert("Made Since/Deeper/Saved.olp");
    EXPECT_EQ(PatchPaths(page.host.library), withSaved);
    // Checked again after a refresh, as the folder must stay listed and not just appear in the
    // message that followed the save.
    EXPECT_EQ(PatchPaths(page.Refresh()), withSaved);
}

// What a later listing sends, applied to what the page holds, gives the
// library as a whole listing shows it, and names only what changed.
TEST(PresetProtocol, ALaterListingSendsWhatChanged)
{
    PresetPage page;
    const fs::path library = page.home.Library();
    WritePatch(page, "Mine/Solo.olp", 0.4);
    WritePatch(page, "Mine/Duo.olp", 0.4);
    WritePatch(page, "Old/Gone.olp", 0.4);
    page.Refresh();

    struct Case {
        const char* what;
        std::function<void()> change;
        // How many entries the message must carry. A rename counts on both sides: one entry for
        // the new path and one removed path for the old. A change of tags gives an entry and no
        // removal.
        size_t entries;
        std::vector<std::string> removed;
    };
    const Case cases[] = {
        {"nothing", [] {}, 0, {}},
        {"a new patch in a new folder", [&] { WritePatch(page, "New/Fresh.olp", 0.1); }, 1, {}},
        {"a patch's tags", [&] { WritePatch(page, "Mine/Solo.olp", 0.4, 0.5, json{{"tags", {"Now"}}}); }, 1, {}},
        {"a folder removed", [&] { fs::remove_all(library / "Old"); }, 0, {"Old/Gone.olp"}},
        {"a patch renamed", [&] { fs::rename(library / "Mine/Duo.olp", library / "Mine/Trio.olp"); }, 1,
         {"Mine/Duo.olp"}},
        {"a factory patch removed", [&] { fs::remove(library / "Keys/Bell.olp"); }, 0, {"Keys/Bell.olp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const auto messages = page.Send(R"({"operation":"refreshLibrary"})");
        // The first message says that a listing has begun and the second carries the changes, even
        // when there are none.
        ASSERT_EQ(messages.size(), 2u);
        const json& changes = messages[1].body["changes"];
        EXPECT_EQ(changes["entries"].size(), c.entries);
        EXPECT_EQ(changes["removed"], json(c.removed));
        // This is the page's own copy, built by applying each change message in turn. It is taken
        // before the whole library is sent below.
        const json held = page.host.library;

        // A page loaded now gets the kept listing whole.
        page.host.messages.clear();
        page.library.SendLibraryToNewPage();
        ASSERT_FALSE(page.host.messages.empty());
        json whole = page.host.messages[0].body;
        EXPECT_EQ(whole["listing"], true); // a fresh one follows
        // The flag tells the page that more is on its way and is not part of the library, so it is
        // taken out before comparing.
        whole.erase("listing");
        EXPECT_EQ(held, whole);
        // The last case removes a factory file, so true is expected there and false in the others.
        EXPECT_EQ(whole["factoryPresetsMissing"], c.what == std::string("a factory patch removed"));
        // The new page's request has started another listing. It has to finish here, or its
        // messages would mix with the two expected in the next case.
        ASSERT_TRUE(orl::test::PumpUntilListed(page.library));
    }
}

// A dialog that answers when the test says so, as the desktop's does.
class LaterDialogs final : public orl::platform::IFileDialogs {
public:
    // The blocking form reports that nothing was chosen. The save under test goes through Start,
    // which the test confirms by finding a callback waiting.
    bool Run(const orl::platform::FileDialogRequest&, fs::path&) override { return false; }
    void Start(const orl::platform::FileDialogRequest&, orl::preset::FileDialogAnswer answer) override
    {
        waiting = std::move(answer);
    }
    // Empty until Start has been called, so it also tells whether a dialog is open. It takes
    // whether a file was chosen, and its path.
    orl::preset::FileDialogAnswer waiting;
};

// Splits a save in two, the request and the user's later answer, and checks that the second half
// still replies, lists the file and moves the current patch from the original to the copy.
TEST(PresetProtocol, SaveAsAnswersWhenTheDialogDoesAndMakesTheSavedPatchCurrent)
{
    PresetPage page;
    LaterDialogs later;
    // Declared after the dialogs it puts in use, so it is destroyed first and the replaced dialogs
    // are not left in use once "later" is gone.
    orl::platform::ScopedFileDialogs useLater(later);
    WritePatch(page, "Bass/Rubber Bass.olp", 0.3);
    page.host.uiState = "{}";
    // Makes the original the current patch, so that the checks at the end show a move to the copy
    // and not a first value.
    page.Send(R"({"operation": "loadPatch", "path": "Bass/Rubber Bass.olp"})");

    // Nothing waits for the user: the request returns with no reply yet.
    EXPECT_TRUE(page.Send(R"({"operation": "savePatch", "defaultName": "Rubber Bass"})").empty());
    ASSERT_TRUE(later.waiting);
    // Clears the list so that what arrives from here on comes from the dialog's answer.
    page.host.messages.clear();
    later.waiting(true, page.home.Library() / "Bass/My Rubber Bass.olp");
    // The listing finishes outside the request, so the test has to pump until it is done before it
    // looks at the snapshot.
    ASSERT_TRUE(orl::test::PumpUntilListed(page.library));
    ASSERT_GE(page.host.messages.size(), 2u);
    EXPECT_EQ(page.host.messages[0].body["fileRef"]["path"], "Bass/My Rubber Bass.olp");
    EXPECT_EQ(page.host.messages.back().tag, kSnapshot);
    EXPECT_NE(PatchIn(page.host.library, "Bass/My Rubber Bass.olp"), nullptr);

    // The host's state, the title and previous/next all start from it.
    const json state = json::parse(page.host.uiState);
    // The state still named "Rubber Bass" from the load; the save must have rewritten the patch
    // and both tone references.
    EXPECT_EQ(state["patch"], json({{"name", "My Rubber Bass"}, {"path", "Bass/My Rubber Bass.olp"}}));
    EXPECT_EQ(state["upperTone"]["path"], "embedded:Bass/My Rubber Bass.olp#upper");
    EXPECT_EQ(state["lowerTone"]["path"], "embedded:Bass/My Rubber Bass.olp#lower");
    EXPECT_EQ(page.library.CurrentPatchPathForNav(), "Bass/My Rubber Bass.olp");
}

// Checks the tidying of the tag list, the paths that are refused and what the page learns
// afterwards. Refused requests echo the path too, so the page can tell which patch an error
// belongs to.
TEST(PresetProtocol, SetTagsRewritesOnePatchFile)
{
    PresetPage page;
    WritePatch(page, "Pads/Warm.OLP", 0.2);
    struct Row {
        const char* request;
        const char* reply;
    };
    // In the first row the empty tag and the second "Soft" are dropped and the order is kept,
    // leaving Soft, Wide. The second has no tags and is answered with null. The others are
    // refused: the built-in patch has no file, then come a missing path, one that leaves the
    // library and one with another extension.
    const Row rows[] = {
        {R"({"operation":"setTags","path":"Pads/Warm.OLP","tags":["Soft","","Soft","Wide"]})",
         R"({"operation":"setTags","path":"Pads/Warm.OLP","status":"ok","tags":["Soft","Wide"]})"},
        {R"({"operation":"setTags","path":"Pads/Warm.OLP"})",
         R"({"operation":"setTags","path":"Pads/Warm.OLP","status":"ok","tags":null})"},
        {R"({"operation":"setTags","path":"builtin:init","tags":[]})",
         R"({"message":"This patch cannot be tagged","operation":"setTags","path":"builtin:init","status":"error"})"},
        {R"({"operation":"setTags","tags":[]})",
         R"({"message":"This patch cannot be tagged","operation":"setTags","path":"","status":"error"})"},
        {R"({"operation":"setTags","path":"../Warm.olp","tags":[]})",
         R"({"message":"This patch cannot be tagged","operation":"setTags","path":"../Warm.olp","status":"error"})"},
        {R"({"operation":"setTags","path":"Pads/Warm.olt","tags":[]})",
         R"({"message":"This patch cannot be tagged","operation":"setTags","path":"Pads/Warm.olt","status":"error"})"},
    };
    for (const Row& row : rows) {
        const auto messages = page.Send(std::string(row.request));
        ASSERT_FALSE(messages.empty()) << row.request;
        EXPECT_EQ(messages[0].body, json::parse(row.reply)) << messages[0].body;
        // Only a changed file changes the listing.
        EXPECT_EQ(messages.size() > 1, messages[0].body["status"] == "ok") << row.request;
    }
    // This path has the right form but no file, so it passes the check above and fails later. The
    // exact message is left open.
    const auto missing = page.Send(R"({"operation":"setTags","path":"Pads/Gone.olp","tags":["x"]})");
    EXPECT_EQ(missing[0].body["status"], "error");
    EXPECT_EQ(missing[0].body["path"], "Pads/Gone.olp");

    // The page is told of the new tags at once, and a fresh listing agrees:
    // the cached summary was dropped.
    page.Send(R"({"operation":"setTags","path":"Pads/Warm.OLP","tags":["Night"]})");
    // A braced list is evaluated from left to right, so the page's library is copied before
    // Refresh runs. The first round therefore tests what setTags itself sent and the second what a
    // new listing reads from the file.
    for (const json& library : {page.host.library, page.Refresh()}) {
        const json* warm = PatchIn(library, "Pads/Warm.OLP");
        ASSERT_NE(warm, nullptr);
        EXPECT_EQ(warm->value("tags", json()), json({"Night"}));
    }
}

// Reads several documents in one request without loading them. The replies keep the request's
// order, and a path that gives no document gets null, so one bad path does not spoil the rest.
TEST(PresetProtocol, ReadPatchDocumentsReturnsDocumentsAsRead)
{
    PresetPage page;
    page.Send(R"({"operation":"refreshLibrary"})"); // makes the folder
    // Valid JSON but no patch: it must come back as it is, since this operation does not check the
    // kind as a load would.
    WriteFile(page.home.Library() / "Any.olp", "{\"kind\":\"other\"}");
    const auto messages =
        page.Send(R"({"operation":"readPatchDocuments","paths":["builtin:init","Gone.olp",3,"Any.olp","/etc/passwd"]})");
    ASSERT_EQ(messages.size(), 1u);
    const json& documents = messages[0].body["documents"];
    // Five items were asked for and four come back: the number 3 is skipped, while the missing
    // file and the absolute path each keep a place with a null document.
    ASSERT_EQ(documents.size(), 4u);
    EXPECT_EQ(documents[0], (json{{"path", "builtin:init"}, {"document", json::parse(orl::kInitPatchJSON)}}));
    EXPECT_EQ(documents[1], (json{{"path", "Gone.olp"}, {"document", nullptr}}));
    EXPECT_EQ(documents[2]["document"], (json{{"kind", "other"}}));
    EXPECT_EQ(documents[3]["document"], nullptr);
    // Reading must not change the sound, which separates this operation from loadPatch.
    EXPECT_TRUE(page.host.instrument.calls.empty());
    EXPECT_EQ(page.Send(R"({"operation":"readPatchDocuments"})")[0].body["documents"], json::array());
}

// The first refresh creates the library, installs the factory set and lists it. After that a
// factory file is deleted, brought back on request, and finally blocked, to see how each state
// reaches the page.
TEST(PresetProtocol, SnapshotListsTheLibraryInstallsTheFactorySetAndFeedsNavigation)
{
    PresetPage page;
    WritePatch(page, "Mine/Solo.olp", 0.4);
    auto messages = page.Send(R"({"operation":"refreshLibrary"})");
    // The first message announces the listing and the second brings it, so the page can show that
    // work is going on.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].body, json({{"listing", true}}));
    EXPECT_EQ(messages[1].tag, kSnapshot);
    const json snapshot = messages[1].body;
    EXPECT_EQ(snapshot, page.host.library);
    EXPECT_EQ(snapshot["presetRoot"], page.home.Library().string());
    EXPECT_EQ(snapshot["factoryPresetsMissing"], false);
    EXPECT_FALSE(snapshot.contains("accessError"));
    EXPECT_FALSE(snapshot.contains("libraryProblem"));
    const json& patches = snapshot["patches"];
    ASSERT_EQ(patches.size(), 5u); // three factory patches, Solo, Init
    EXPECT_EQ(patches[0]["path"], "Bass/Deep.olp");
    EXPECT_EQ(patches[0]["isFactory"], true);
    EXPECT_EQ(patches[1]["tags"], json({"Factory Bass"}));
    // The full entry is compared, so an ordinary patch must carry no isFactory and, having no
    // tags, no "tags" key either.
    EXPECT_EQ(patches[3], (json{{"assignMode", 3}, {"isWhole", true}, {"keyMode", 0}, {"name", "Solo"},
                                {"path", "Mine/Solo.olp"}}));
    // The built-in patch comes last and takes part in stepping, which the comparison with
    // navLibrary below includes.
    EXPECT_EQ(patches[4], orl::preset::BuiltinInitPatchRef());
    ASSERT_EQ(page.library.navLibrary().size(), patches.size());
    for (size_t i = 0; i < patches.size(); ++i)
        EXPECT_EQ(page.library.navLibrary()[i].path, patches[i]["path"]);
    EXPECT_TRUE(fs::exists(page.home.Library() / "Maps/General.olm"));

    // The factory files the user deletes come back only when asked: 204, then 203.
    fs::remove(page.home.Library() / "Keys/Bell.olp");
    EXPECT_EQ(page.Refresh()["factoryPresetsMissing"], true);
    EXPECT_EQ(PatchIn(page.host.library, "Keys/Bell.olp"), nullptr);
    messages = page.Send(R"({"operation":"addMissingFactoryPresets"})");
    // Here the snapshot comes before the reply, the reverse of a save: by the time the page reads
    // "ok" it already holds the restored patch.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].tag, kSnapshot);
    EXPECT_EQ(messages[1].body["factoryPresetsMissing"], false);
    EXPECT_NE(PatchIn(page.host.library, "Keys/Bell.olp"), nullptr);
    EXPECT_EQ(messages[2].body, json::parse(R"({"copied":1,"failed":0,"operation":"addMissingFactoryPresets","status":"ok"})"));

    // A failing row: the error reaches the page in both messages.
    fs::remove(page.home.Library() / "Keys/Bell.olp");
    fs::create_directory(page.home.Library() / "Keys/Bell.olp");
    messages = page.Send(R"({"operation":"addMissingFactoryPresets"})");
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2].body["status"], "error");
    EXPECT_EQ(messages[2].body["failed"], 1);
    // The message names the resolved path, which can differ from the one the test uses when a
    // parent is a link. The cause is the system's own text for EISDIR, so it is taken from the
    // error category and not written out here.
    const std::string failure = fs::canonical(page.home.Library()).string() + "/Keys/Bell.olp (" +
                                std::error_code(EISDIR, std::generic_category()).message() + ")";
    EXPECT_EQ(messages[2].body["message"], failure);
    EXPECT_EQ(page.host.library["libraryProblem"], "Factory patches cannot be installed: " + failure);
    // Later listings, unforced, still say why the patch is missing.
    EXPECT_EQ(page.Refresh()["libraryProblem"], "Factory patches cannot be installed: " + failure);
}

// A file stands where the library folder should be. The page must still get a snapshot it can use,
// with the built-in patch, together with the reason why the rest is missing.
TEST(PresetProtocol, AnUnreadableLibraryIsReportedAndStillAnswered)
{
    PresetPage page;
    fs::create_directories(page.home.path() / "Documents");
    // The parent is made first, so the one thing in the way is the file itself.
    WriteFile(page.home.Library(), "a file where the library belongs");
    const json snapshot = page.Refresh();
    EXPECT_EQ(snapshot["accessError"], true);
    EXPECT_EQ(snapshot["libraryProblem"],
              "The patch library cannot be created: " + page.home.Library().string() + " (not a folder)");
    EXPECT_EQ(snapshot["patches"], json::array({orl::preset::BuiltinInitPatchRef()}));
    EXPECT_EQ(snapshot["factoryPresetsMissing"], true);
}

// Documents full, read-only or without permission, or a file where the
// library's folder belongs: every listing tells the page what happened and
// where (not only that factory patches are missing), and a save there says
// why it failed. The states that need a file system of their own exist in a
// child process only (tests/support/ConfinedFolder.h).
TEST(PresetProtocol, ALibraryThatCannotBeWrittenSaysWhatHappenedAndWhere)
{
    using orl::test::FolderState;
    // Builds a function and not a finished text, because the library's path is known only once the
    // row has created its page.
    const auto withLibrary = [](const std::string& lead, const std::string& cause) {
        return [lead, cause](const fs::path& library) { return lead + library.string() + " (" + cause + ")"; };
    };
    // In the first three rows the folder itself cannot be made, so both messages name the library.
    // With full documents the folder can be made but no file written, so the messages name the
    // first factory patch and the patch being saved.
    const struct {
        const char* what;
        std::optional<FolderState> documents; // none: a file in the library's place
        std::function<std::string(const fs::path& library)> problem;
        std::function<std::string(const fs::path& library)> saveError; // of a save to <library>/Mine.olp
    } rows[] = {
        {"a file where the library's folder belongs", std::nullopt,
         withLibrary("The patch library cannot be created: ", "not a folder"),
         withLibrary("Failed to create destination folder: ", "not a folder")},
        {"read-only documents", FolderState::ReadOnly,
         withLibrary("The patch library cannot be created: ", "no permission"),
         withLibrary("Failed to create destination folder: ", "no permission")},
        {"documents without write permission", FolderState::NoPermission,
         withLibrary("The patch library cannot be created: ", "no permission"),
         withLibrary("Failed to create destination folder: ", "no permission")},
        {"full documents at the first start", FolderState::Full,
         [](const fs::path& library) {
             return "Factory patches cannot be installed: " + (library / "Bass/Deep.olp").string() +
                    " (no space left)";
         },
         [](const fs::path& library) {
             return "Failed to write file: " + (library / "Mine.olp").string() + " (no space left)";
         }},
    };
    std::string skippedRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PresetPage page;
        const fs::path documents = page.home.path() / "Documents";
        const fs::path library = page.home.Library();
        fs::create_directories(documents);
        if (!row.documents)
            WriteFile(library, "a file where the library belongs");
        // The steps may run in a child process, where changes to the page and failed expectations
        // would not reach this one. Everything to be checked is therefore gathered into one text,
        // which is the return value.
        const auto work = [&page, &library] {
            json out;
            const json first = page.Refresh();
            out["problem"] = first.value("libraryProblem", "");
            out["missing"] = first.value("factoryPresetsMissing", false);
            page.dialogs.QueueChoice(library / "Mine.olp");
            const auto messages = page.Send(R"({"operation": "savePatch", "defaultName": "Mine"})");
            out["replies"] = messages.size();
            out["save"] = messages.empty() ? json() : messages[0].body;
            // Noted here because the dialog's requests, too, exist in the process that ran the
            // save.
            out["startFolder"] = page.dialogs.Requests().back().startFolder.string();
            out["later"] = page.Refresh().value("libraryProblem", "");
            return out.dump();
        };
        std::string text;
        // A file in the way needs no special file system, so this row runs directly and is tested
        // on every machine.
        if (!row.documents) {
            text = work();
        } else {
            std::string skipped;
            const std::optional<std::string> answer =
                orl::test::InConfinedFolder(documents, *row.documents, work, skipped);
            // No answer means that this machine could not set up the state. The reason is kept and
            // the other rows still run.
            if (!answer) {
                skippedRows += std::string(row.what) + " (" + skipped + "); ";
                continue;
            }
            text = *answer;
        }
        // Parsing without exceptions turns broken or cut-off text into a value that is no object,
        // so the next line fails and shows the text.
        const json out = json::parse(text, nullptr, false);
        ASSERT_TRUE(out.is_object()) << text;
        EXPECT_EQ(out["problem"], row.problem(library));
        EXPECT_EQ(out["later"], row.problem(library)) << "a later listing forgets why";
        EXPECT_EQ(out["missing"], true);
        EXPECT_EQ(out["replies"], 1u) << "a failed save answers once, with no listing";
        EXPECT_EQ(out["save"], (json{{"operation", "savePatch"}, {"status", "error"}, {"message", row.saveError(library)}}));
        // The dialog opens where a file can be chosen: the library, or the
        // folder above it when the library cannot be made.
        EXPECT_EQ(out["startFolder"], (row.documents == FolderState::Full ? library : documents).string());
    }
    // Skipping comes last, after the rows that could run have been checked; skipping inside the
    // loop would end the test at the first state the machine cannot make.
    if (!skippedRows.empty())
        GTEST_SKIP() << "this machine cannot make " << skippedRows;
}

// A read-only home whose library holds every factory patch: the record of
// the install cannot be written, which the user can neither miss nor act on,
// so the page is told of no problem. With a patch missing that cannot be
// installed, the page hears why, as before. The home is read-only in a child
// process only (tests/support/ConfinedFolder.h).
TEST(PresetProtocol, AReadOnlyHomeTellsOnlyOfFactoryPatchesThatAreMissing)
{
    const struct {
        const char* what;
        const char* removed; // a factory patch the library lost, or none
    } rows[] = {
        {"every factory patch there", nullptr},
        {"a factory patch missing", "Keys/Bell.olp"},
    };
    std::string skippedRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PresetPage page;
        const fs::path library = page.home.Library();
        // Installed by an earlier run, whose record is gone with the settings folder.
        for (size_t i = 0; i < page.factory.count(); ++i) {
            // The folder is made even for the patch left out, so its install fails on writing the
            // file and not on creating the folder.
            fs::create_directories((library / page.factory.paths()[i]).parent_path());
            if (!row.removed || page.factory.paths()[i] != row.removed)
                WriteFile(library / page.factory.paths()[i], page.factory.text(i));
        }
        // Resolved before the child starts, as the message names the real path.
        const std::string canonicalLibrary = fs::canonical(library).string();
        const auto work = [&page] {
            json out;
            // Two listings of one run: the first tries to install, and the second must report the
            // same result and not fall silent. Appending to a null json value turns it into an
            // array.
            for (int start = 0; start < 2; ++start) {
                const json listed = page.Refresh();
                out["problems"].push_back(listed.value("libraryProblem", ""));
                out["missing"].push_back(listed.value("factoryPresetsMissing", false));
            }
            // Confirms that the record really could not be written: had the settings folder been
            // created, the test would not be about a read-only home.
            out["settings"] = fs::exists(page.home.path() / ".config/Orlune");
            return out.dump();
        };
        std::string skipped;
        const std::optional<std::string> answer =
            orl::test::InConfinedFolder(page.home.path(), orl::test::FolderState::ReadOnly, work, skipped);
        if (!answer) {
            skippedRows += std::string(row.what) + " (" + skipped + "); ";
            continue;
        }
        const json out = json::parse(*answer, nullptr, false);
        ASSERT_TRUE(out.is_object()) << *answer;
        EXPECT_EQ(out["settings"], false);
        const std::string problem =
            row.removed ? "Factory patches cannot be installed: " + canonicalLibrary + "/" + row.removed +
                              " (no permission)"
                        : "";
        EXPECT_EQ(out["problems"], json::array({problem, problem})) << "a later listing says the same";
        EXPECT_EQ(out["missing"], json::array({row.removed != nullptr, row.removed != nullptr}));
    }
    if (!skippedRows.empty())
        GTEST_SKIP() << "this machine cannot make " << skippedRows;
}

// A read-only settings folder after an upgrade, with a factory patch the user
// deleted: where the earlier version's record names the library, the patch
// stays deleted and the page offers it as at any start; where there is no
// record to go by, it comes back, and the listing that brought it back says
// why (once: the next listing of the same run says nothing).
TEST(PresetProtocol, AReadOnlySettingsFolderKeepsADeletedFactoryPatchOrSaysWhyItReturns)
{
    const char* const deleted = "Keys/Bell.olp";
    std::string skippedRows;
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "recorded by an earlier version" : "no record");
        PresetPage page;
        const fs::path library = page.home.Library();
        const fs::path settings = page.home.path() / ".config/Orlune";
        for (size_t i = 0; i < page.factory.count(); ++i) {
            fs::create_directories((library / page.factory.paths()[i]).parent_path());
            if (page.factory.paths()[i] != deleted)
                WriteFile(library / page.factory.paths()[i], page.factory.text(i));
        }
        // Made in both rounds, as it is the folder to be made read-only; without a record it is
        // simply empty.
        fs::create_directories(settings);
        if (recorded)
            WriteFile(settings / "factory-presets.json",
                      json{{"roots", {{fs::canonical(library).string(), "1.0.0"}}}, {"schemaVersion", 2}}.dump());
        const auto work = [&page, &library, deleted] {
            json out;
            for (int listing = 0; listing < 2; ++listing) {
                const json listed = page.Refresh();
                out["problems"].push_back(listed.value("libraryProblem", ""));
                out["missing"].push_back(listed.value("factoryPresetsMissing", false));
            }
            // Checked in the child, after both listings, so it also shows that the second one did
            // not change the outcome.
            out["back"] = fs::exists(library / deleted);
            return out.dump();
        };
        std::string skipped;
        const std::optional<std::string> answer =
            orl::test::InConfinedFolder(settings, orl::test::FolderState::ReadOnly, work, skipped);
        if (!answer) {
            skippedRows += std::string(recorded ? "recorded" : "no record") + " (" + skipped + "); ";
            continue;
        }
        const json out = json::parse(*answer, nullptr, false);
        ASSERT_TRUE(out.is_object()) << *answer;
        // With a record the patch stays away and is offered as missing. Without one it is
        // installed again, so nothing is missing in either listing.
        EXPECT_EQ(out["back"], !recorded);
        EXPECT_EQ(out["missing"], json::array({recorded, recorded}));
        // The path named is the lock file beside the record, as that is the write that fails
        // first.
        const std::string returns = "Deleted factory patches come back at every start, as their record cannot be "
                                    "written: " +
                                    (settings / "factory-presets.json.lock").string() + " (no permission)";
        // Without a record the first listing explains the return and the second has nothing to
        // say; with one, both are silent.
        EXPECT_EQ(out["problems"], json::array({recorded ? "" : returns, ""}));
    }
    if (!skippedRows.empty())
        GTEST_SKIP() << "this machine cannot make " << skippedRows;
}

// Save and Save As open in the folder of the current patch, so that a copy
// of "Bass/Deep Sub" lands beside it.
TEST(PresetProtocol, ASaveOpensInTheCurrentPatchsFolder)
{
    PresetPage page;
    const fs::path library = page.home.Library();
    WritePatch(page, "Bass/Deep Sub.olp", 0.3);
    WritePatch(page, "Pads/Old/Gone.olp", 0.4);
    page.Refresh();
    // A project opened again names its patch in the UI state only.
    page.host.uiState = R"({"patch":{"name":"Deep Sub","path":"Bass/Deep Sub.olp"}})";
    page.dialogs.QueueCancel();
    page.Send(R"({"operation": "savePatch"})");
    EXPECT_EQ(page.dialogs.Requests().back().startFolder, library / "Bass");
    // Removes the name again, so that the first row below really has no patch to go by.
    page.host.uiState.clear();
    const struct {
        const char* current; // the patch loaded before the save; empty: none yet
        fs::path folder;
    } rows[] = {
        {"", library},
        {"Bass/Deep Sub.olp", library / "Bass"},
        {"builtin:init", library},
        {"Pads/Old/Gone.olp", library}, // its folder is gone since
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.current);
        // The first row must load nothing, as it tests the start without a current patch.
        if (*row.current != '\0') {
            ASSERT_EQ(page.Send(json{{"operation", "loadPatch"}, {"path", row.current}})[0].body["status"], "ok");
            // The folder can go only after the load, which needs the file. "Pads" itself is still
            // there, so the expected library root shows that the dialog does not fall back to the
            // nearest folder left.
            if (std::string(row.current) == "Pads/Old/Gone.olp")
                fs::remove_all(library / "Pads/Old");
        }
        page.dialogs.QueueCancel();
        page.Send(R"({"operation": "savePatch", "defaultName": "Copy"})");
        EXPECT_EQ(page.dialogs.Requests().back().startFolder, row.folder);
    }
    // A patch saved outside the library: the next save opens there too.
    fs::create_directories(page.home.path() / "Elsewhere");
    page.dialogs.QueueChoice(page.home.path() / "Elsewhere/Mine.olp");
    ASSERT_EQ(page.Send(R"({"operation": "savePatch"})")[0].body["status"], "ok");
    page.dialogs.QueueCancel();
    page.Send(R"({"operation": "savePatch"})");
    EXPECT_EQ(page.dialogs.Requests().back().startFolder, page.home.path() / "Elsewhere");
}

// Steps through four patches in one folder by calling the library directly, as a control change
// would. Each part starts from the patch the one before left current: A, then C, a failed step to
// D, back to B, and round to C.
TEST(PatchStepping, StepsLoadTheNeighbourAsThePageWould)
{
    PresetPage page;
    for (const char* name : {"Lead/A.olp", "Lead/B.olp", "Lead/C.olp", "Lead/D.olp"})
        WritePatch(page, name, 0.5);
    // No current patch and no UI state: nothing happens.
    page.library.HandlePatchNavigationSteps(1);
    EXPECT_TRUE(page.host.messages.empty());
    // Without a patch to start from, a step must not even cause a scan of the library.
    EXPECT_TRUE(page.library.navLibrary().empty());

    // A restored state names the patch; the first step scans once.
    page.host.uiState = R"({"patch": {"path": "Lead/A.olp"}})";
    // Two steps from A lead to C. They are added up and loaded once, so B is not heard on the way
    // and a single reply is sent.
    page.library.HandlePatchNavigationSteps(2); // +1, +1 within one tick
    EXPECT_TRUE(page.host.messages.empty()); // waits for the listing, made off this thread
    ASSERT_TRUE(orl::test::PumpUntilListed(page.library));
    ASSERT_EQ(page.host.messages.size(), 1u); // no page asked for the listing: none is sent
    EXPECT_EQ(page.host.messages[0].body["fileRef"]["path"], "Lead/C.olp");
    EXPECT_EQ(page.library.currentPatchPath(), "Lead/C.olp");
    EXPECT_FALSE(page.library.navLibrary().empty());

    // A step whose target was deleted since the scan: the load's error, nothing changes.
    fs::remove(page.home.Library() / "Lead/D.olp");
    page.host.messages.clear();
    page.host.instrument.calls.clear();
    page.library.HandlePatchNavigationSteps(1);
    ASSERT_EQ(page.host.messages.size(), 1u);
    EXPECT_EQ(page.host.messages[0].body["status"], "error");
    EXPECT_EQ(page.host.messages[0].body["operation"], "loadPatch");
    EXPECT_EQ(page.library.currentPatchPath(), "Lead/C.olp");
    EXPECT_TRUE(page.host.instrument.calls.empty());

    // The list is not rescanned at each step: D stays a neighbour until a snapshot.
    page.host.messages.clear();
    // Counted from C, which stayed current after the failed step, so one back is B.
    page.library.HandlePatchNavigationSteps(-1);
    EXPECT_EQ(page.host.messages[0].body["fileRef"]["path"], "Lead/B.olp");
    page.Send(R"({"operation":"refreshLibrary"})");
    page.host.messages.clear();
    // After the refresh the folder holds A, B and C. Two back from B is 1 - 2 = -1, which wraps to
    // the last of the three, C. With D still in the list it would have wrapped to D, so C shows
    // that the new listing is in use.
    page.library.HandlePatchNavigationSteps(-2);
    EXPECT_EQ(page.host.messages[0].body["fileRef"]["path"], "Lead/C.olp");
}

} // namespace
