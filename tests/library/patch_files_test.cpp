// Extension rules, display names and whole-file reading.
#include <gtest/gtest.h>

#include "library/PatchFiles.h"
#include "tests/library/TempFolder.h"

namespace {

using orl::preset::FileDialogKind;
using orl::test::TempFolder;
using orl::test::WriteFile;

// These tests check helpers that judge, name and read files, using plain path strings for the name
// rules and a TempFolder for real reads. The readers report failure by returning false, and
// ReadFileBytes also fills an error text.
TEST(PatchFiles, ExtensionRules)
{
    // Both .olp and .orlp count in any letter case. A bare ".olp" does not: a leading dot starts a
    // file name, not an extension. The answer is the same for both dialog kinds.
    const struct {
        const char* name;
        bool library; // HasLibraryExtension
    } cases[] = {
        {"Bass.olp", true}, {"Bass.OLP", true}, {"Bass.oRlP", true},   {"Bass.orlp", true},  {"Pad.olt", false},
        {"Plain", false},   {".olp", false},    {"My.Patch.v2", false}, {"dir/x.mid", false},
    };
    for (const auto& c : cases) {
        for (FileDialogKind kind : {FileDialogKind::Patch, FileDialogKind::MidiMap})
            EXPECT_EQ(orl::preset::HasLibraryExtension(c.name, kind), c.library) << c.name;
    }
}

TEST(PatchFiles, StemNameAndU8Path)
{
    EXPECT_EQ(orl::preset::StemName("/lib/Bass/Deep Sub.olp"), "Deep Sub");
    EXPECT_EQ(orl::preset::StemName(".olp"), ".olp");
    // An empty path and one ending in a slash have no file name, so "Init" stands in and the name
    // is not empty.
    EXPECT_EQ(orl::preset::StemName(""), "Init");
    EXPECT_EQ(orl::preset::StemName("/lib/"), "Init");
    // The bytes pass through unchanged, even FF, which is not valid UTF-8, so a file with such a
    // name can still be opened.
    EXPECT_EQ(orl::preset::U8Path("Caf\xC3\xA9/\xFF.olp").native(), "Caf\xC3\xA9/\xFF.olp");
}

TEST(PatchFiles, ReadFileBytes)
{
    TempFolder folder;
    // The leftover 9 shows that reading an empty file succeeds and clears the old content.
    std::vector<uint8_t> bytes = {9};
    std::string error;
    WriteFile(folder / "empty.mid", "");
    ASSERT_TRUE(orl::preset::ReadFileBytes(folder / "empty.mid", bytes, error)) << error;
    EXPECT_TRUE(bytes.empty());

    // The explicit length is needed because the data holds a zero byte, where a plain C string
    // would end.
    WriteFile(folder / "dump.syx", std::string("\xF0\x41\x00\xF7", 4));
    ASSERT_TRUE(orl::preset::ReadFileBytes(folder / "dump.syx", bytes, error)) << error;
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xF0, 0x41, 0x00, 0xF7}));

    EXPECT_FALSE(orl::preset::ReadFileBytes(folder / "missing.syx", bytes, error));
    EXPECT_EQ(error, "Failed to open file: " + (folder / "missing.syx").native());
}

TEST(PatchFiles, ReadTextOfAFolderFailsWithoutThrowing)
{
    TempFolder folder;
    std::string text;
    EXPECT_FALSE(orl::preset::ReadText(folder.path(), text));
    // A long text must arrive complete, not cut off at the size of some read buffer.
    WriteFile(folder / "t.olp", std::string(200000, 'x'));
    ASSERT_TRUE(orl::preset::ReadText(folder / "t.olp", text));
    EXPECT_EQ(text, std::string(200000, 'x'));
}

} // namespace
