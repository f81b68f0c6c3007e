// The dialog requests that the free functions build, and what they do with
// the backend's answer, through the scripted double.
#include <gtest/gtest.h>

#include <cstdlib>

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
    const struct {
        int kind;
        const char* defaultName;
        const char* proposed;
        std::vector<std::string> types;
    } cases[] = {
        {0, "", "Init.olp", {"olp"}},
        {0, "Bass", "Bass.olp", {"olp"}},
        {1, "Pad", "Pad.olt", {"olt"}},
        {2, "Dump.mid", "Dump.mid", {"mid", "midi", "syx"}},
        {2, "Dump.MID", "Dump.MID.mid", {"mid", "midi", "syx"}}, // suffix compared case-sensitively
        {3, "MidiMap", "MidiMap.olm", {"olm"}},
        {7, "Other", "Other", {}}, // unknown kind: no types, no suffix
    };
    for (const auto& c : cases) {
        ScriptedFileDialogs dialogs;
        ScopedFileDialogs scope(dialogs);
        dialogs.QueueChoice("/tmp/chosen.x");
        std::filesystem::path out;
        ASSERT_TRUE(orl::preset::PromptForPresetFile(nullptr, static_cast<FileDialogKind>(c.kind),
                                                     FileDialogAction::Save, "/start", c.defaultName, out));
        EXPECT_EQ(out, "/tmp/chosen.x");
        const auto requests = dialogs.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].mode, FileDialogRequest::Mode::SaveFile) << c.kind;
        EXPECT_EQ(requests[0].proposedName, c.proposed) << c.kind;
        EXPECT_EQ(requests[0].fileTypes, c.types) << c.kind;
        EXPECT_EQ(requests[0].startFolder, "/start");
    }
}

TEST(FileDialogs, EveryActionButSaveOpensAndIgnoresTheDefaultName)
{
    for (int action : {0, 2, -1}) {
        ScriptedFileDialogs dialogs;
        ScopedFileDialogs scope(dialogs);
        std::filesystem::path out = "/untouched";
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
    dialogs.QueueCancel();
    dialogs.QueueChoice("/picked/folder");
    std::filesystem::path out = "/before";
    EXPECT_FALSE(orl::preset::PromptForFolder(nullptr, "/lib", "Choose destination folder for Patches (.olp)", out));
    EXPECT_EQ(out, "/before");
    EXPECT_TRUE(orl::preset::PromptForFolder(nullptr, "/lib", "", out));
    EXPECT_EQ(out, "/picked/folder");
    const auto requests = dialogs.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].mode, FileDialogRequest::Mode::ChooseFolder);
    EXPECT_EQ(requests[0].message, "Choose destination folder for Patches (.olp)");
    EXPECT_TRUE(requests[0].fileTypes.empty());
    EXPECT_TRUE(requests[1].message.empty());

    // Started without waiting: the same request, the answer through the callback.
    dialogs.QueueChoice("/started/folder");
    std::filesystem::path answered;
    orl::preset::StartFolderDialog("/lib", "Choose a folder", [&](bool chosen, const std::filesystem::path& path) {
        if (chosen) answered = path;
    });
    EXPECT_EQ(answered, "/started/folder");
    ASSERT_EQ(dialogs.Requests().size(), 3u);
    EXPECT_EQ(dialogs.Requests()[2].mode, FileDialogRequest::Mode::ChooseFolder);
    EXPECT_EQ(dialogs.Requests()[2].message, "Choose a folder");
}

TEST(FileDialogs, ScopeRestoresThePreviousBackend)
{
    ScriptedFileDialogs outer;
    ScopedFileDialogs outerScope(outer);
    {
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
    std::filesystem::path chosen = "/untouched";
    EXPECT_FALSE(orl::platform::HelperFileDialogs().Run(request, chosen));
    EXPECT_EQ(chosen, "/untouched");
    std::filesystem::path out = "/untouched";
    EXPECT_FALSE(orl::preset::PromptForFolder(nullptr, "/tmp", "", out)); // the default backend is the helper's
    EXPECT_EQ(out, "/untouched");
}

} // namespace
