// Where the library root is found and that it comes into being.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <optional>
#include <string>

#include "library/LibraryRoot.h"

namespace {

namespace fs = std::filesystem;

// Checks the folder the library is found in by pointing HOME and XDG_DOCUMENTS_DIR into a
// temporary folder. The fixture saves both variables and the working folder before each test and
// puts them back after it, so a test may set, clear or leave them as it needs. Expected paths are
// built from the same temporary root, and what EnsurePresetDirectories creates goes away with it.
class LibraryRootSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"HOME", "XDG_DOCUMENTS_DIR"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, apart from one set to an empty text, so
            // TearDown can unset the first and give the second back.
            mSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        mCwd = fs::current_path();
        // The process id keeps runs at the same time apart; leftovers under a reused id are
        // cleared next.
        root = fs::temp_directory_path() / ("orl-libroot-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::setenv("HOME", (root / "home").c_str(), 1);
    }
    void TearDown() override
    {
        // Before the root is removed, since a test may have made it the working folder.
        fs::current_path(mCwd);
        for (const auto& [name, value] : mSaved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
        fs::remove_all(root);
    }
    fs::path root;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> mSaved;
    fs::path mCwd;
};

TEST_F(LibraryRootSandbox, DocumentsFolderFollowsXdgThenHomeThenWorkingFolder)
{
    EXPECT_EQ(orl::DocumentsDirectory(), root / "home" / "Documents");
    ::setenv("XDG_DOCUMENTS_DIR", (root / "docs").c_str(), 1);
    EXPECT_EQ(orl::DocumentsDirectory(), root / "docs");
    ::setenv("XDG_DOCUMENTS_DIR", "relative/docs", 1); // not absolute: ignored
    EXPECT_EQ(orl::DocumentsDirectory(), root / "home" / "Documents");
    ::setenv("XDG_DOCUMENTS_DIR", "", 1);
    EXPECT_EQ(orl::DocumentsDirectory(), root / "home" / "Documents");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("HOME");
    fs::current_path(root);
    // Compared with current_path() and not with root, which may be spelled through a symlink.
    EXPECT_EQ(orl::DocumentsDirectory(), fs::current_path()); // the folder itself, no "Documents"
}

TEST_F(LibraryRootSandbox, EnsureCreatesTheRootWithItsParentsAndKeepsContent)
{
    const orl::PresetDirectories dirs = orl::EnsurePresetDirectories();
    EXPECT_EQ(dirs.root, root / "home" / "Documents" / "Orlune");
    EXPECT_TRUE(fs::is_directory(dirs.root));
    std::ofstream(dirs.root / "keep.olp") << "{}";
    EXPECT_EQ(orl::EnsurePresetDirectories().root, dirs.root);
    EXPECT_TRUE(fs::exists(dirs.root / "keep.olp"));
}

TEST_F(LibraryRootSandbox, RootThatCannotBeCreatedIsStillReturned)
{
    // A regular file can have no folder below it, so creating the root must fail here.
    std::ofstream(root / "blocker") << "a file where a folder should be";
    ::setenv("XDG_DOCUMENTS_DIR", (root / "blocker").c_str(), 1);
    const orl::PresetDirectories dirs = orl::EnsurePresetDirectories();
    EXPECT_EQ(dirs.root, root / "blocker" / "Orlune");
    EXPECT_FALSE(fs::exists(dirs.root));
}

} // namespace
