// The dialog requests that the free functions build, and what they do with
// the backend's answer, through the scripted double.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/FileDialogs.h"
#include "platform/ScriptedFileDialogs.h"

namespace {

using orl::platform::FileDialogRequest;
using orl::platform::ScopedFileDialogs;
using orl::platform::ScriptedFileDialogs;
using orl::preset::FileDialogAction;
using orl::preset::FileDialogKind;

TEST(FileDialogs, SaveDialogProposesNameWithSuffixAndKindTypes)
{
    // The kind is a plain int so that the table can also hold 7, which is none of the known kinds.
    // The proposed name goes into the dialog, while the written one is what comes back after the
    // user has typed "/tmp/chosen.x".
    const struct {
        int kind;
        const char* defaultName;
        const char* proposed;
        std::vector<std::string> types;
        const char* written; // for "/tmp/chosen.x" typed
    } cases[] = {
        {0, "", "Init.olp", {"olp"}, "/tmp/chosen.olp"},
        {0, "Bass", "Bass.olp", {"olp"}, "/tmp/chosen.olp"},
        {1, "Pad", "Pad.olt", {"olt"}, "/tmp/chosen.olt"},
        {2, "Dump.mid", "Dump.mid", {"mid", "midi", "syx"}, "/tmp/chosen.mid"},
        {2, "Dump.MID", "Dump.MID.mid", {"mid", "midi", "syx"}, "/tmp/chosen.mid"}, // suffix compared case-sensitively
        {3, "MidiMap", "MidiMap.olm", {"olm"}, "/tmp/chosen.x"},
        {7, "Other", "Other", {}, "/tmp/chosen.x"}, // unknown kind: no types, no suffix
    };
    for (const auto& c : cases) {
        // A new double for each case keeps its request list down to this one dialog. It is
        // declared before the scope, so the scope is destroyed first and the previous backend is
        // back before the double goes away.
        ScriptedFileDialogs dialogs;
        ScopedFileDialogs scope(dialogs);
        // Queued before the prompt because the prompt waits for its answer inside the call.
        dialogs.QueueChoice("/tmp/chosen.x");
        std::filesystem::path out;
        ASSERT_TRUE(orl::preset::PromptForPresetFile(nullptr, static_cast<FileDialogKind>(c.kind),
                                                     FileDialogAction::Save, "/start", c.defaultName, out));
        // The typed .x is replaced by the suffix of the kind, but kind 3 and the unknown kind
        // return the path exactly as it was chosen.
        EXPECT_EQ(out, c.written);
        const auto requests = dialogs.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].mode, FileDialogRequest::Mode::SaveFile) << c.kind;
        EXPECT_EQ(requests[0].proposedName, c.proposed) << c.kind;
        EXPECT_EQ(requests[0].fileTypes, c.types) << c.kind;
        EXPECT_EQ(requests[0].startFolder, "/start");
    }
}

// The file a save writes for the typed name, per kind; the helper program
// gets the same rule through its command line.
TEST(FileDialogs, SaveDialogsNameTheFileByTheirKindsRule)
{
    // Only the last extension counts, so My.Patch.v2 becomes My.Patch.olp. For patches .olp and
    // .OLP both stand, but the mixed .oRlP is rewritten, whereas the MIDI kind keeps .SyX as
    // typed. A name that is nothing but ".olp" has no extension and gets one added. MIDI maps gain
    // a suffix only when the name has none, so Desk.json stays.
    const struct {
        FileDialogKind kind;
        const char* typed;
        const char* written;
    } cases[] = {
        {FileDialogKind::Patch, "Bass", "Bass.olp"},
        {FileDialogKind::Patch, "Bass.json", "Bass.olp"},
        {FileDialogKind::Patch, "Bass.olp", "Bass.olp"},
        {FileDialogKind::Patch, "Bass.OLP", "Bass.OLP"},
        {FileDialogKind::Patch, "Bass.oRlP", "Bass.olp"},
        {FileDialogKind::Patch, "Pad.olt", "Pad.olp"},
        {FileDialogKind::Patch, ".olp", ".olp.olp"},
        {FileDialogKind::Patch, "My.Patch.v2", "My.Patch.olp"},
        {FileDialogKind::Patch, "dir/x.mid", "dir/x.olp"},
        {FileDialogKind::Tone, "Pad", "Pad.olt"},
        {FileDialogKind::MidiOrSysEx, "X", "X.mid"},
        {FileDialogKind::MidiOrSysEx, "X.txt", "X.mid"},
        {FileDialogKind::MidiOrSysEx, "X.MIDI", "X.MIDI"},
        {FileDialogKind::MidiOrSysEx, "X.SyX", "X.SyX"},
        {FileDialogKind::MidiMap, "Desk", "Desk.olm"},
        {FileDialogKind::MidiMap, "Desk.json", "Desk.json"},
        {static_cast<FileDialogKind>(7), "Other", "Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const orl::platform::SaveNameRule rule = orl::preset::SaveNameRuleFor(c.kind);
        EXPECT_EQ(orl::platform::FinalSaveName(rule, c.typed), c.written);
        // The rule travels to the helper program as exactly two words. Rebuilding it from them
        // must name the same file, or the dialog would ask about one file and the save would write
        // another.
        const std::vector<std::string> words = orl::platform::SaveNameRuleArguments(rule);
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(orl::platform::FinalSaveName(orl::platform::SaveNameRuleFromArguments(words[0], words[1]), c.typed),
                  c.written);
    }
}

// What a save there would replace, and so asks about.
TEST(FileDialogs, ASaveAsksAboutFilesAndLinksButNotFolders)
{
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "save-replaces";
    // Clears what an interrupted earlier run may have left, since creating the links fails when
    // their names are already taken.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "Folder");
    std::ofstream(folder / "File.olp") << "{}";
    std::filesystem::create_symlink(folder / "File.olp", folder / "Link.olp");
    // The file this link names does not exist, so a test that follows links would find nothing
    // there. The entry itself is still in the way, and the save has to ask about it.
    std::filesystem::create_symlink(folder / "Gone.olp", folder / "Dangling.olp");
    // A link to a folder counts as a folder, so unlike the other two links it raises no question.
    std::filesystem::create_directory_symlink(folder / "Folder", folder / "FolderLink");
    const struct {
        const char* name;
        bool asks;
    } cases[] = {{"File.olp", true},  {"Link.olp", true},    {"Dangling.olp", true},
                 {"Missing.olp", false}, {"Folder", false}, {"FolderLink", false}};
    for (const auto& c : cases)
        EXPECT_EQ(orl::platform::SaveReplacesAFile(folder / c.name), c.asks) << c.name;
    std::filesystem::remove_all(folder);
}

TEST(FileDialogs, EveryActionButSaveOpensAndIgnoresTheDefaultName)
{
    // 0, 2 and -1 all lead to an open dialog, including the values that no action has, so a bad
    // value from a caller can never start a save.
    for (int action : {0, 2, -1}) {
        ScriptedFileDialogs dialogs;
        ScopedFileDialogs scope(dialogs);
        std::filesystem::path out = "/untouched";
        // No answer was queued, and the double treats that as a cancelled dialog, hence the false
        // result. The name passed in must not reach the request, as an open dialog proposes none.
        EXPECT_FALSE(orl::preset::PromptForPresetFile(nullptr, FileDialogKind::MidiMap,
                                                      static_cast<FileDialogAction>(action), "/lib", "Name", out));
        ASSERT_EQ(dialogs.Requests().size(), 1u);
        EXPECT_EQ(dialogs.Requests()[0].mode, FileDialogRequest::Mode::OpenFile);
        EXPECT_TRUE(dialogs.Requests()[0].proposedName.empty());
        EXPECT_EQ(out, "/untouched"); // cancelled: result left as it was
    }
}

TEST(FileDialogs, FolderChooserCarriesPromptAndLeavesResultOnCancel)
{
    ScriptedFileDialogs dialogs;
    ScopedFileDialogs scope(dialogs);
    // Answers are used in the order they were queued: the first prompt is cancelled and the second
    // one gets the folder.
    dialogs.QueueCancel();
    dialogs.QueueChoice("/picked/folder");
    std::filesystem::path out = "/before";
    EXPECT_FALSE(orl::preset::PromptForFolder(nullptr, "/lib", "Choose destination folder for Patches (.olp)", out));
    EXPECT_EQ(out, "/before");
    EXPECT_TRUE(orl::preset::PromptForFolder(nullptr, "/lib", "", out));
    EXPECT_EQ(out, "/picked/folder");
    // A copy of the two requests so far, which the dialog started further down does not change;
    // the later checks therefore ask the double again.
    const auto requests = dialogs.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].mode, FileDialogRequest::Mode::ChooseFolder);
    EXPECT_EQ(requests[0].message, "Choose destination folder for Patches (.olp)");
    EXPECT_TRUE(requests[0].fileTypes.empty());
    // An empty prompt is passed on as it is, with no default text put in its place.
    EXPECT_TRUE(requests[1].message.empty());

    // Started without waiting: the same request, the answer through the callback.
    dialogs.QueueChoice("/started/folder");
    std::filesystem::path answered;
    // The double answers a started dialog before this call returns unless told to hold it, so the
    // result can be checked right below and the captured reference is still valid.
    orl::preset::StartFolderDialog("/lib", "Choose a folder", [&](bool chosen, const std::filesystem::path& path) {
        if (chosen) answered = path;
    });
    EXPECT_EQ(answered, "/started/folder");
    ASSERT_EQ(dialogs.Requests().size(), 3u);
    EXPECT_EQ(dialogs.Requests()[2].mode, FileDialogRequest::Mode::ChooseFolder);
    EXPECT_EQ(dialogs.Requests()[2].message, "Choose a folder");
}

// A dialog belongs to the editor whose page asked for it: it stays above that
// editor's window, and a dialog its answer starts belongs to the same one.
TEST(FileDialogs, ADialogBelongsToTheEditorThatAskedAndSoDoesTheOneItsAnswerStarts)
{
    ScriptedFileDialogs dialogs;
    ScopedFileDialogs scope(dialogs);
    // Holds back the answers of started dialogs until AnswerHeld, so that they arrive after both
    // owner scopes have ended, as they would from a real user.
    dialogs.HoldStarted(true);
    // The second dialog is started from inside the first one's answer and is given no owner, so it
    // can only take the one that the first dialog belonged to.
    const auto openThenFolder = [](bool chosen, const std::filesystem::path&) {
        if (chosen)
            orl::preset::StartFolderDialog("/lib", "", [](bool, const std::filesystem::path&) {});
    };
    {
        // The owner applies to every dialog started while the scope lives. The inner scope puts 22
        // in its place for the second dialog only.
        orl::platform::DialogOwnerScope first(11);
        orl::preset::StartPresetFileDialog(FileDialogKind::MidiOrSysEx, FileDialogAction::Open, "/lib", "",
                                           openThenFolder);
        {
            orl::platform::DialogOwnerScope second(22);
            orl::preset::StartPresetFileDialog(FileDialogKind::MidiOrSysEx, FileDialogAction::Open, "/lib", "",
                                               openThenFolder);
        }
    }
    // Answered later, outside any page message.
    dialogs.QueueChoice("/lib/a.mid");
    dialogs.QueueChoice("/lib/b.mid");
    // Just the two held dialogs are answered. The folder dialogs that their answers start are
    // recorded as requests but held in turn, and so do not add to the count.
    EXPECT_EQ(dialogs.AnswerHeld(), 2);
    const auto requests = dialogs.Requests();
    // The requests stand in the order they were started: the two file dialogs first, then the
    // folder dialog of each, which is why the owners read 11, 22, 11, 22.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].parentWindow, 11u);
    EXPECT_EQ(requests[1].parentWindow, 22u);
    EXPECT_EQ(requests[2].mode, FileDialogRequest::Mode::ChooseFolder);
    // No scope is active by now, so 11 must have been kept with the first dialog and put back
    // while its answer ran. Taking the most recent owner would give 22 here.
    EXPECT_EQ(requests[2].parentWindow, 11u);
    EXPECT_EQ(requests[3].parentWindow, 22u);
}

TEST(FileDialogs, ScopeRestoresThePreviousBackend)
{
    ScriptedFileDialogs outer;
    ScopedFileDialogs outerScope(outer);
    {
        // Scopes nest: ending the inner one has to bring back the outer double and not the default
        // backend, or a test helper with a scope of its own would cut off its caller's.
        ScriptedFileDialogs inner;
        ScopedFileDialogs innerScope(inner);
        EXPECT_EQ(&orl::platform::CurrentFileDialogs(), &inner);
    }
    EXPECT_EQ(&orl::platform::CurrentFileDialogs(), &outer);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Without a display the GTK chooser cannot appear: the dialog counts as
// cancelled, nothing crashes and the result is left alone.
TEST(HelperFileDialogs, WithoutADisplayEveryDialogIsCancelled)
{
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    FileDialogRequest request;
    request.mode = FileDialogRequest::Mode::OpenFile;
    request.startFolder = "/tmp";
#if defined(__SANITIZE_ADDRESS__)
    // GTK keeps a few bytes of its failed start for good; not ours to free.
    __lsan::ScopedDisabler gtkStartKeepsItsBytes;
#endif
    // A value no dialog could have returned here, so any write to the result on the cancelled path
    // shows.
    std::filesystem::path chosen = "/untouched";
    // Calls the helper's backend directly, while the prompt below reaches it through the free
    // function with no scope in place. Both ways must end as an ordinary cancel.
    EXPECT_FALSE(orl::platform::HelperFileDialogs().Run(request, chosen));
    EXPECT_EQ(chosen, "/untouched");
    std::filesystem::path out = "/untouched";
    EXPECT_FALSE(orl::preset::PromptForFolder(nullptr, "/tmp", "", out)); // the default backend is the helper's
    EXPECT_EQ(out, "/untouched");
}

} // namespace
