// Installing the factory library: first run, repeated runs, forced runs,
// edited copies and their tags, a folder where a file belongs, broken state
// files, and other processes installing at the same moment.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FactoryFixture.h"
#include "TempFolder.h"
#include "library/FactoryInstall.h"
#include "library/PatchTags.h"
#include "tests/support/ConfinedFolder.h"

namespace {

namespace fs = std::filesystem;
using orl::preset::FactoryPresetSyncSession;
using orl::preset::FactorySyncResult;
using orl::preset::json;
using orl::test::FactoryFixture;
using orl::test::ReadFile;
using orl::test::TempFolder;
using orl::test::WriteFile;

constexpr const char* kVersion = "1.0.23";

struct Install {
    TempFolder temp;
    FactoryFixture table;
    fs::path root = temp / "Documents/Orlune";
    fs::path state = temp / "config/Orlune/factory-presets.json";

    FactorySyncResult Sync(FactoryPresetSyncSession& session, bool force, const char* version = kVersion)
    {
        return session.Sync(root, state, version, table.rows(), table.count(), force);
    }
    json State() const { return json::parse(ReadFile(state), nullptr, false); }
    std::string RootKey() const { return fs::canonical(root).string(); }
};

TEST(FactoryInstall, FirstRunCreatesEveryFileAndRecordsTheRoot)
{
    Install install;
    FactoryPresetSyncSession session;
    const FactorySyncResult result = install.Sync(session, false);

    EXPECT_TRUE(result.attempted);
    EXPECT_EQ(result.copied, install.table.count());
    EXPECT_EQ(result.kept, 0u);
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(result.error, "");
    for (size_t i = 0; i < install.table.count(); ++i)
        EXPECT_EQ(ReadFile(install.root / install.table.paths()[i]), install.table.text(i)) << i;
    EXPECT_EQ(install.State(), (json{{"roots", {{install.RootKey(), kVersion}}}, {"schemaVersion", 2}}));
    EXPECT_EQ(ReadFile(install.state).back(), '\n');
    EXPECT_FALSE(orl::preset::HasMissingFactoryPresets(install.root, install.table.rows(), install.table.count()));
    // The lock file stays, owner-only.
    struct stat info {};
    ASSERT_EQ(::stat((install.state.string() + ".lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FactoryInstall, RecordedRootsAreNotInstalledAgainUnlessForcedOrANewVersion)
{
    Install install;
    FactoryPresetSyncSession first;
    install.Sync(first, false);
    const fs::path deleted = install.root / install.table.paths()[0];
    fs::remove(deleted);

    EXPECT_FALSE(install.Sync(first, false).attempted); // tried in this process
    FactoryPresetSyncSession restarted;
    EXPECT_FALSE(install.Sync(restarted, false).attempted); // the state file's record
    EXPECT_FALSE(fs::exists(deleted));

    const FactorySyncResult forced = install.Sync(restarted, true);
    EXPECT_TRUE(forced.attempted);
    EXPECT_EQ(forced.copied, 1u);
    EXPECT_EQ(forced.kept, install.table.count() - 1);
    EXPECT_TRUE(fs::exists(deleted));

    fs::remove(deleted);
    const FactorySyncResult upgraded = install.Sync(restarted, false, "1.0.24");
    EXPECT_EQ(upgraded.copied, 1u);
    EXPECT_EQ(install.State()["roots"][install.RootKey()], "1.0.24");
}

TEST(FactoryInstall, EditedCopiesAreKeptAndOnlyGainMissingFactoryTags)
{
    Install install;
    const fs::path tagged = install.root / "Bass/Tagged.olp";
    const fs::path plain = install.root / "Bass/Deep.olp";
    fs::create_directories(tagged.parent_path());
    json edited = json::parse(install.table.text(1));
    edited.erase("meta");
    edited["patch"]["params"]["patch.keyMode"] = 1.0;
    WriteFile(tagged, orl::preset::SerializePatchDocument(edited));
    json emptyTags = json::parse(install.table.text(0));
    emptyTags["meta"] = {{"tags", json::array()}};
    WriteFile(plain, orl::preset::SerializePatchDocument(emptyTags));

    FactoryPresetSyncSession session;
    const FactorySyncResult result = install.Sync(session, false);
    EXPECT_EQ(result.kept, 2u);
    EXPECT_EQ(result.copied, install.table.count() - 2);
    EXPECT_EQ(result.tagged, 1u);
    EXPECT_EQ(result.tagFailed, 0u);

    json merged = json::parse(ReadFile(tagged));
    EXPECT_EQ(merged["meta"]["tags"], json({"Factory Bass"}));
    EXPECT_EQ(merged["patch"]["params"]["patch.keyMode"], 1.0); // the user's value
    EXPECT_EQ(json::parse(ReadFile(plain)), emptyTags);         // an empty list is the user's own
}

TEST(FactoryInstall, AFolderWhereAFileBelongsFailsThatRowOnly)
{
    Install install;
    fs::create_directories(install.root / "Keys/Bell.olp");
    FactoryPresetSyncSession session;
    const FactorySyncResult result = install.Sync(session, false);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_EQ(result.copied, install.table.count() - 1);
    EXPECT_EQ(result.error, fs::canonical(install.root).string() + "/Keys/Bell.olp (" +
                                std::error_code(EISDIR, std::generic_category()).message() + ")");
    EXPECT_FALSE(fs::exists(install.state)); // not recorded: the next start tries again
    EXPECT_TRUE(orl::preset::HasMissingFactoryPresets(install.root, install.table.rows(), install.table.count()));
    // Not tried again unasked in this process, but every later listing still
    // learns why the file is missing.
    const FactorySyncResult again = install.Sync(session, false);
    EXPECT_FALSE(again.attempted);
    EXPECT_EQ(again.error, result.error);

    FactoryPresetSyncSession restarted;
    fs::remove(install.root / "Keys/Bell.olp");
    const FactorySyncResult retried = install.Sync(restarted, false);
    EXPECT_EQ(retried.copied, 1u);
    EXPECT_EQ(retried.failed, 0u);
    // A forced try that works ends the failure the session remembered.
    EXPECT_EQ(install.Sync(session, true).failed, 0u);
    EXPECT_EQ(install.Sync(session, false).error, "");
}

TEST(FactoryInstall, ARootThatCannotBeMadeNamesThePartThatIsNoFolder)
{
    Install install;
    WriteFile(install.temp / "Documents", "a file where the documents folder should be");
    FactoryPresetSyncSession session;
    const FactorySyncResult result = install.Sync(session, false);
    EXPECT_TRUE(result.attempted);
    EXPECT_EQ(result.copied, 0u);
    EXPECT_EQ(result.error,
              install.root.string() + " (" + (install.temp / "Documents").string() + " is not a folder)");
}

TEST(FactoryInstall, BrokenStateFilesAreReplacedByAFreshState)
{
    const std::vector<std::string> broken = {
        "{\"schemaVersion\": 1, \"roots\": {\"/elsewhere\": \"1.0.23\"}}",
        "[1, 2, 3]",
        "{\"schemaVersion\": 2, \"roots\": {\"/elsewhere\": \"1.0.23\"",
        "{\"schemaVersion\": 2, \"roots\": []}",
        "{\"roots\": {\"/elsewhere\": \"1.0.23\"}}",
        "",
    };
    for (const std::string& text : broken) {
        Install install;
        fs::create_directories(install.state.parent_path());
        WriteFile(install.state, text);
        FactoryPresetSyncSession session;
        const FactorySyncResult result = install.Sync(session, false);
        EXPECT_EQ(result.failed, 0u) << text;
        EXPECT_EQ(install.State(), (json{{"roots", {{install.RootKey(), kVersion}}}, {"schemaVersion", 2}})) << text;
    }
}

// The record only keeps an install from repeating: a settings folder that
// cannot hold it or its lock still gets the patches into the library, says
// why to the log (the patches' error stays empty, so the user is told of no
// failure), and the next start looks at the library again; a try that copied
// says that deleted patches will come back.
TEST(FactoryInstall, ARecordThatCannotBeKeptStillInstallsAndIsNoFailureOfThePatches)
{
    const struct {
        const char* what;
        std::function<void(const Install&)> block;
        std::function<fs::path(const Install&)> named; // the path the record's error names
        const char* cause;
    } rows[] = {
        {"a file where the settings folder belongs",
         [](const Install& i) {
             fs::create_directories(i.state.parent_path().parent_path());
             WriteFile(i.state.parent_path(), "not a folder");
         },
         [](const Install& i) { return fs::path(i.state.string() + ".lock"); }, "not a folder"},
        {"a folder where the record belongs", [](const Install& i) { fs::create_directories(i.state); },
         [](const Install& i) { return i.state; }, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Install install;
        row.block(install);
        FactoryPresetSyncSession session;
        const FactorySyncResult first = install.Sync(session, false);
        EXPECT_TRUE(first.attempted);
        EXPECT_EQ(first.copied, install.table.count());
        EXPECT_EQ(first.failed, 0u);
        EXPECT_EQ(first.error, "");
        EXPECT_EQ(first.recordError.rfind(row.named(install).string() + " (", 0), 0u) << first.recordError;
        if (row.cause) {
            EXPECT_EQ(first.recordError, row.named(install).string() + " (" + row.cause + ")");
        }
        EXPECT_FALSE(orl::preset::HasMissingFactoryPresets(install.root, install.table.rows(), install.table.count()));
        EXPECT_FALSE(fs::is_regular_file(install.state));
        // No record tells of the copies: the next start copies again.
        EXPECT_TRUE(first.unrecorded);
        EXPECT_FALSE(install.Sync(session, false).unrecorded) << "said by the try that copied alone";

        // The next start, with every patch there: looked at again, nothing to tell.
        FactoryPresetSyncSession restarted;
        const FactorySyncResult again = install.Sync(restarted, false);
        EXPECT_TRUE(again.attempted);
        EXPECT_EQ(again.kept, install.table.count());
        EXPECT_EQ(again.error, "");
        EXPECT_FALSE(again.recordError.empty());
        EXPECT_FALSE(again.unrecorded);
        // A patch the library lost since comes back, and that is said.
        fs::remove(install.root / "Keys/Bell.olp");
        FactoryPresetSyncSession third;
        const FactorySyncResult back = install.Sync(third, false);
        EXPECT_EQ(back.copied, 1u);
        EXPECT_TRUE(back.unrecorded);
    }
}

// After an upgrade, a settings folder that can no longer be written: a root
// the readable record names (by the earlier version) gets nothing copied, so
// what the user deleted (a patch, a whole folder) stays deleted at every
// start, and only a forced install brings it back. A root it does not name is
// installed at every start, and the result says so. The read-only and
// unwritable folders exist in a child process only (ConfinedFolder.h).
TEST(FactoryInstall, ASettingsFolderThatCannotBeWrittenKeepsWhatARecordedRootLacks)
{
    using orl::test::FolderState;
    constexpr const char* kEarlierVersion = "1.0.22";
    const struct {
        const char* what;
        std::optional<FolderState> settings; // none: a folder where the lock belongs
        bool recorded;                       // the earlier version's record names the root
    } rows[] = {
        {"a read-only settings folder", FolderState::ReadOnly, true},
        {"a settings folder without write permission", FolderState::NoPermission, true},
        {"a folder where the lock belongs", std::nullopt, true},
        {"a read-only settings folder without a record", FolderState::ReadOnly, false},
    };
    const std::vector<fs::path> deleted = {"Keys/Bell.olp", "Bass"}; // three factory rows in all
    std::string skippedRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Install install;
        FactoryPresetSyncSession earlier;
        ASSERT_EQ(install.Sync(earlier, false, kEarlierVersion).copied, install.table.count());
        if (!row.recorded)
            fs::remove(install.state);
        if (!row.settings) {
            const fs::path lock = install.state.string() + ".lock";
            fs::remove(lock);
            fs::create_directory(lock);
        }
        const auto work = [&install, &deleted] {
            json starts = json::array();
            for (const bool force : {false, false, true}) {
                for (const fs::path& gone : deleted)
                    fs::remove_all(install.root / gone);
                FactoryPresetSyncSession session;
                const FactorySyncResult result = install.Sync(session, force);
                bool back = true;
                for (const fs::path& gone : deleted)
                    back = back && fs::exists(install.root / gone);
                starts.push_back({{"copied", result.copied},
                                  {"leftMissing", result.leftMissing},
                                  {"failed", result.failed},
                                  {"error", result.error},
                                  {"unrecorded", result.unrecorded},
                                  {"back", back}});
            }
            return starts.dump();
        };
        std::string text;
        if (!row.settings) {
            text = work();
        } else {
            std::string skipped;
            const std::optional<std::string> answer =
                orl::test::InConfinedFolder(install.state.parent_path(), *row.settings, work, skipped);
            if (!answer) {
                skippedRows += std::string(row.what) + " (" + skipped + "); ";
                continue;
            }
            text = *answer;
        }
        const json starts = json::parse(text, nullptr, false);
        ASSERT_TRUE(starts.is_array()) << text;
        ASSERT_EQ(starts.size(), 3u);
        const size_t deletedRows = 3;
        for (size_t start = 0; start < 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            const bool kept = row.recorded;
            EXPECT_EQ(starts[start], (json{{"copied", kept ? 0 : deletedRows},
                                           {"leftMissing", kept ? deletedRows : 0},
                                           {"failed", 0},
                                           {"error", ""},
                                           {"unrecorded", !kept},
                                           {"back", !kept}}));
        }
        // Forced, as when the page's offer is taken: every patch comes back,
        // and a recorded root keeps later deletions all the same.
        EXPECT_EQ(starts[2], (json{{"copied", deletedRows}, {"leftMissing", 0}, {"failed", 0}, {"error", ""},
                                   {"unrecorded", !row.recorded}, {"back", true}}));
        if (row.recorded) {
            EXPECT_EQ(install.State()["roots"][install.RootKey()], kEarlierVersion) << "the record is left as it was";
        }
    }
    if (!skippedRows.empty())
        GTEST_SKIP() << "this machine cannot make " << skippedRows;
}

TEST(FactoryInstall, MissingFilesAreToldWithoutCreatingAnything)
{
    Install install;
    const auto missing = [&] {
        return orl::preset::HasMissingFactoryPresets(install.root, install.table.rows(), install.table.count());
    };
    EXPECT_TRUE(missing());
    EXPECT_FALSE(fs::exists(install.root));
    EXPECT_FALSE(orl::preset::HasMissingFactoryPresets(install.root, nullptr, 0));

    FactoryPresetSyncSession session;
    install.Sync(session, false);
    EXPECT_FALSE(missing());
    // A symbolic link to a regular file counts as present; a folder does not.
    const fs::path bell = install.root / "Keys/Bell.olp";
    fs::rename(bell, install.temp / "Bell.olp");
    fs::create_symlink(install.temp / "Bell.olp", bell);
    EXPECT_FALSE(missing());
    fs::remove(bell);
    fs::create_directory(bell);
    EXPECT_TRUE(missing());
}

TEST(FactoryInstall, UnsafeRowsFailAndTheRestInstall)
{
    Install install;
    install.table.Add("../Escaped.olp", "x");
    install.table.Add("/abs/Escaped.olp", "x");
    install.table.Add("", "x");
    FactoryPresetSyncSession session;
    const FactorySyncResult result = install.Sync(session, false);
    EXPECT_EQ(result.failed, 3u);
    EXPECT_EQ(result.copied, 4u);
    EXPECT_FALSE(fs::exists(install.temp / "Documents/Escaped.olp"));
    EXPECT_FALSE(fs::exists("/abs/Escaped.olp"));
}

// Another process holding the lock is installing: this call does nothing and
// reports no failure, and a later call of the same process installs.
TEST(FactoryInstall, ALockHeldByAnotherProcessIsNoFailure)
{
    Install install;
    fs::create_directories(install.state.parent_path());
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open((install.state.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        const char ready = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
        (void)!::write(fromChild[1], &ready, 1);
        char done = 0;
        (void)!::read(toChild[0], &done, 1);
        ::_exit(0);
    }
    char ready = 0;
    ASSERT_EQ(::read(fromChild[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'y');

    FactoryPresetSyncSession session;
    const FactorySyncResult blocked = install.Sync(session, false);
    EXPECT_TRUE(blocked.busy);
    EXPECT_FALSE(blocked.attempted);
    EXPECT_EQ(blocked.failed, 0u);
    EXPECT_EQ(blocked.error, "");
    EXPECT_EQ(blocked.copied, 0u);
    EXPECT_FALSE(fs::exists(install.state));

    const char done = 'd';
    ASSERT_EQ(::write(toChild[1], &done, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        ::close(fd);

    const FactorySyncResult later = install.Sync(session, false);
    EXPECT_TRUE(later.attempted);
    EXPECT_EQ(later.copied, install.table.count());
    EXPECT_EQ(later.failed, 0u);
}

// Two processes started together, as two hosts opening the instrument at the
// same moment: each calls the installer as its library views would (again
// while the other holds the lock). Both end with every file installed and
// neither ever reports a failure.
TEST(FactoryInstall, TwoProcessesStartedTogetherBothEndInstalledWithoutError)
{
    Install install;
    const FactoryFixture big(400);
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t children[2] = {};
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(gate[1]);
            char go = 0;
            (void)!::read(gate[0], &go, 1); // both leave together when the gate closes
            FactoryPresetSyncSession session;
            int code = 0;
            for (int attempt = 0; attempt < 2000; ++attempt) {
                const FactorySyncResult result =
                    session.Sync(install.root, install.state, kVersion, big.rows(), big.count(), false);
                if (result.failed != 0 || !result.error.empty())
                    code = 2;
                if (!result.busy)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (orl::preset::HasMissingFactoryPresets(install.root, big.rows(), big.count()))
                code = code ? code : 3;
            ::_exit(code);
        }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_FALSE(orl::preset::HasMissingFactoryPresets(install.root, big.rows(), big.count()));
    EXPECT_EQ(install.State()["roots"][install.RootKey()], kVersion);
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(install.root))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, big.count()); // no staging leftovers
}

} // namespace

namespace {

// Two instruments of one process opening their library views at once: the
// session's mutex lets one install while the other waits, then finds the
// root done.
TEST(FactoryInstall, ConcurrentInstancesOfOneProcessInstallOnce)
{
    Install install;
    FactoryPresetSyncSession session;
    FactorySyncResult results[2];
    std::thread other([&] { results[1] = install.Sync(session, false); });
    results[0] = install.Sync(session, false);
    other.join();
    EXPECT_EQ(results[0].copied + results[1].copied, install.table.count());
    EXPECT_EQ(results[0].attempted + results[1].attempted, 1);
    EXPECT_EQ(results[0].failed + results[1].failed, 0u);
    EXPECT_FALSE(orl::preset::HasMissingFactoryPresets(install.root, install.table.rows(), install.table.count()));
}

} // namespace
