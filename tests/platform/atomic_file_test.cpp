// Atomic creation and replacement of files: the results of every path, a
// writer killed at random moments, and many writers on one target.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"
#include "tests/support/ConfinedFolder.h"
#include "tests/library/TempFolder.h"

namespace {

using orl::test::ReadFile;
using orl::test::TempFolder;
using orl::test::WriteFile;

// Counts only the direct children of the folder whose name starts with the staging prefix: rfind
// with position 0 matches at the very start or not at all, and the resulting bool adds 0 or 1.
// Subfolders are not searched, so a test that writes into two folders has to call this once for
// each.
int StagingFolders(const std::filesystem::path& folder)
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        n += entry.path().filename().string().rfind(orl::platform::kStagingFolderPrefix, 0) == 0;
    return n;
}

TEST(AtomicFile, CreateOnlyRefusesAnExistingTargetAndReplaceOverwrites)
{
    TempFolder folder;
    const auto target = folder / "factory.olp";
    std::error_code ec;
    ASSERT_TRUE(orl::platform::WriteAtomic(target, "first", false, ec)) << ec.message();
    // Success must leave the error code clear, so callers may test either the result or the code.
    EXPECT_FALSE(ec);
    // The third argument says whether an existing target may be overwritten. With false the call
    // has to report file_exists and leave "first" in place, which the read below confirms.
    EXPECT_FALSE(orl::platform::WriteAtomic(target, "second", false, ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(ReadFile(target), "first");

    // The literal is converted as a C string, so it ends at its embedded zero and only "third\n"
    // reaches the file. The next call passes an explicit length of 3 to show that a zero inside
    // real content is written like any other byte.
    ASSERT_TRUE(orl::platform::ReplaceFileAtomic(target, "third\n\0bytes", ec)) << ec.message();
    EXPECT_EQ(ReadFile(target), "third\n");
    ASSERT_TRUE(orl::platform::ReplaceFileAtomic(target, std::string("a\0b", 3), ec));
    EXPECT_EQ(ReadFile(target), std::string("a\0b", 3));
    // Empty content is a valid replacement: the target stays and becomes zero bytes long, neither
    // refused nor removed.
    ASSERT_TRUE(orl::platform::ReplaceFileAtomic(target, "", ec));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    EXPECT_EQ(StagingFolders(folder.path()), 0);
}

// A save onto a symbolic link writes what the link names and keeps the link:
// through a relative link, a chain of links, a link into another folder, and
// a link to a file not there yet. Only creating refuses a link in the way.
TEST(AtomicFile, ReplacingALinkWritesTheFileItNamesAndKeepsTheLink)
{
    TempFolder folder;
    namespace fs = std::filesystem;
    fs::create_directories(folder / "Elsewhere");
    WriteFile(folder / "Real.mid", "old");
    WriteFile(folder / "Elsewhere/Far.mid", "old");
    // This link holds a bare name, which counts from the folder the link lies in and not from the
    // working directory of the process. The chain below goes through it, so both kinds of link
    // text are resolved in one save.
    fs::create_symlink("Real.mid", folder / "Relative.mid");
    fs::create_symlink(folder / "Relative.mid", folder / "Chain.mid");
    fs::create_symlink(folder / "Elsewhere/Far.mid", folder / "Away.mid");
    // The file this link names does not exist until its own row below writes it, so the save has
    // to create a file at the far end of a link.
    fs::create_symlink("Elsewhere/New.mid", folder / "ToNew.mid");
    // A link to itself never reaches a file. It stays out of the table because the save must fail
    // on it.
    fs::create_symlink("Loop.mid", folder / "Loop.mid");
    const struct {
        const char* link;
        const char* file; // what is written, below the folder
    } cases[] = {
        {"Relative.mid", "Real.mid"},
        {"Chain.mid", "Real.mid"},
        {"Away.mid", "Elsewhere/Far.mid"},
        {"ToNew.mid", "Elsewhere/New.mid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // The content carries the link's name because Relative.mid and Chain.mid both end at
        // Real.mid: the second row could otherwise pass on the bytes the first one left.
        const std::string content = std::string("new through ") + c.link;
        std::error_code ec;
        ASSERT_TRUE(orl::platform::ReplaceFileAtomic(folder / c.link, content, ec)) << ec.message();
        // A plain rename over the path would put a regular file where the link was; the new bytes
        // would read back correctly through the path, and only this check would notice.
        EXPECT_TRUE(fs::is_symlink(folder / c.link));
        EXPECT_EQ(ReadFile(folder / c.file), content);
        // The same link with overwriting off is refused, and the content just written must survive
        // the attempt.
        EXPECT_FALSE(orl::platform::WriteAtomic(folder / c.link, "created", false, ec));
        EXPECT_EQ(ec, std::errc::file_exists);
        EXPECT_EQ(ReadFile(folder / c.file), content);
    }
    std::error_code ec;
    // The loop ends in the system's own error for too many links instead of replacing the link
    // with a file, so the link is still there afterwards.
    EXPECT_FALSE(orl::platform::ReplaceFileAtomic(folder / "Loop.mid", "x", ec));
    EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
    EXPECT_TRUE(fs::is_symlink(folder / "Loop.mid"));
    EXPECT_EQ(StagingFolders(folder.path()), 0);
    // Staging for a linked file may take place beside the file or beside the link, so both folders
    // are checked.
    EXPECT_EQ(StagingFolders(folder / "Elsewhere"), 0);
}

TEST(AtomicFile, FailuresLeaveTargetAndNoStagingFolder)
{
    TempFolder folder;
    std::error_code ec;
    // Replacing does not create missing parent folders: the call fails with the system's error and
    // "missing" is still absent afterwards.
    EXPECT_FALSE(orl::platform::ReplaceFileAtomic(folder / "missing/x.olp", "x", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));

    // A folder in the target's place cannot be replaced by a file.
    const auto asFolder = folder / "taken";
    std::filesystem::create_directory(asFolder);
    WriteFile(asFolder / "inside", "kept");
    // Only the fact of an error is checked here, not which one. What matters is that the folder
    // and the file inside it survive. The create-only call below has one fixed answer,
    // file_exists, whatever kind of entry is in the way.
    EXPECT_FALSE(orl::platform::ReplaceFileAtomic(asFolder, "x", ec));
    EXPECT_TRUE(ec);
    EXPECT_EQ(ReadFile(asFolder / "inside"), "kept");
    EXPECT_FALSE(orl::platform::WriteAtomic(asFolder, "x", false, ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(StagingFolders(folder.path()), 0);

    // A write that fails part-way reports its own cause: here the file-size limit,
    // as a full disk would report ENOSPC. A child takes the limit, so this process
    // keeps its own.
    const auto limited = folder / "limited.olp";
    WriteFile(limited, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ignores SIGXFSZ because its default action would kill the process at the limit;
    // ignored, the write fails with EFBIG instead and the code under test gets to handle it. The
    // child leaves through _exit, so it runs neither the destructors nor the exit handlers it
    // inherited from the test process.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The soft and hard limits are both 4096 bytes, far below the 100000 written, so the write
        // starts well and fails part-way.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::error_code childEc;
        orl::platform::ReplaceFileAtomic(limited, std::string(100000, 'x'), childEc);
        ::_exit(childEc == std::errc::file_too_large ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means the child saw file_too_large. Any other error, such as one from cleaning
    // up after the failed write, gives 1, and death by a signal fails WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the error was not the write's own";
    EXPECT_EQ(ReadFile(limited), "old");
    EXPECT_EQ(StagingFolders(folder.path()), 0);
}

// A child writes two large documents in turn over one target until it is
// killed; whenever it dies, the target is one of them, whole.
TEST(AtomicFile, WriterKilledAtAnyMomentLeavesAWholeDocument)
{
    TempFolder folder;
    const auto target = folder / "patch.olp";
    // Both documents have the same length and differ only in the fill letter, so a file mixed from
    // the two has the right size but equals neither. Their 300000 fill bytes make each write long
    // enough to be interrupted.
    auto document = [](char fill) {
        nlohmann::json doc = {{"format", "com.orlune.patch"}, {"fill", std::string(300000, fill)}};
        return doc.dump(2) + "\n";
    };
    const std::string a = document('a');
    const std::string b = document('b');
    std::error_code ec;
    // The target has to exist before the first round, since a child may be killed before it has
    // finished a single write.
    ASSERT_TRUE(orl::platform::ReplaceFileAtomic(target, a, ec));

    // The fixed seed repeats the same delays on every run, though where in a write the kill lands
    // still depends on scheduling.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::error_code childEc;
            // The loop has no end, so the child never returns into the test framework and only the
            // kill stops it. It starts with b (i is 0) because the target holds a at the start of
            // every round, so the first write already changes the file.
            for (unsigned i = 0;; ++i) orl::platform::ReplaceFileAtomic(target, i % 2 ? a : b, childEc);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Confirms that the child was still writing when it was killed and had not ended by
        // itself, which would make the round prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string text = ReadFile(target);
        ASSERT_TRUE(text == a || text == b) << "round " << round << ": " << text.size() << " bytes";
        // With exceptions turned off, parse returns a discarded value for bad JSON, so a broken
        // file shows up as a failed check.
        ASSERT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());
        // A staging folder the killed writer left behind trips up no later call.
        ASSERT_TRUE(orl::platform::ReplaceFileAtomic(target, a, ec)) << ec.message();
        // The name is new in each round, new0 to new39, because a create-only write to a name used
        // before would be refused. Staging folders are not counted in this test: a killed writer
        // cannot clean up after itself.
        ASSERT_TRUE(orl::platform::WriteAtomic(folder / ("new" + std::to_string(round)), b, false, ec));
    }
}

TEST(AtomicFile, ConcurrentWritersLeaveOneWholeInputAndReadersSeeOnlyWholeInputs)
{
    TempFolder folder;
    const auto target = folder / "state.json";
    constexpr int kWriters = 8;
    constexpr int kWrites = 40;
    // Each input names its writer and turn and has a length of its own: writer 2 at turn 5 gives
    // "2:5:", then 4096 + 1954 + 5 = 6055 times 'c' and a line break. Turns stay below 40 and
    // writers are 977 bytes apart, so no two fills are equally long, and a cut or mixed file
    // matches none of the inputs.
    auto content = [](int writer, int n) {
        return std::to_string(writer) + ":" + std::to_string(n) + ":" +
               std::string(static_cast<size_t>(4096 + writer * 977 + n), static_cast<char>('a' + writer)) + "\n";
    };
    // All 320 possible inputs are collected before a thread starts and only read afterwards, so
    // the reader can search the set without a lock.
    std::set<std::string> inputs;
    for (int w = 0; w < kWriters; ++w)
        for (int n = 0; n < kWrites; ++n) inputs.insert(content(w, n));
    std::error_code ec;
    // Gives the reader a whole file from the start; an absent target would read as something
    // outside the set and count as partial.
    ASSERT_TRUE(orl::platform::ReplaceFileAtomic(target, content(0, 0), ec));

    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::atomic<int> partial{0};
    std::thread reader([&] {
        while (writing.load()) {
            const std::string seen = ReadFile(target);
            if (!inputs.count(seen)) ++partial;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int n = 0; n < kWrites; ++n) {
                std::error_code writeEc;
                // Losing a race to another writer is not a failure: each call must succeed, and
                // the last one to finish decides what stays.
                if (!orl::platform::ReplaceFileAtomic(target, content(w, n), writeEc)) ++failures;
            }
        });
    // The order matters: the reader has to run for as long as any writer does, so the flag falls
    // only after all writers have joined, and the counters are read once the reader has joined
    // too.
    for (auto& writer : writers) writer.join();
    writing = false;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(partial.load(), 0);
    EXPECT_EQ(inputs.count(ReadFile(target)), 1u);
    EXPECT_EQ(StagingFolders(folder.path()), 0);
}

TEST(AtomicFile, AFailedWriteNamesItsCause)
{
    using orl::platform::WriteFailureCause;
    const struct {
        int error;
        const char* cause;
    } causes[] = {
        {ENOSPC, "no space left"}, {EDQUOT, "no space left"}, {EACCES, "no permission"}, {EPERM, "no permission"},
        {EROFS, "no permission"},  {ENOTDIR, "not a folder"},
    };
    for (const auto& row : causes)
        EXPECT_EQ(WriteFailureCause(std::error_code(row.error, std::generic_category())), row.cause) << row.error;
    // An error outside the table falls back to the system's own message, so an unusual cause is
    // still named.
    const std::error_code other(EIO, std::generic_category());
    EXPECT_EQ(WriteFailureCause(other), other.message());
}

// Every way a folder can refuse a file, each as the write layer meets it, and
// the text that says what happened, where and why.
TEST(AtomicFile, EachRefusedWriteSaysWhatWhereAndWhy)
{
    using orl::test::FolderState;
    TempFolder folder;
    const std::filesystem::path inside = folder / "inside";
    std::filesystem::create_directory(inside);
    WriteFile(folder / "blocker", "a file where a folder should be");
    // The first two rows differ in where the blocking file lies. For blocker/sub/p.json it is an
    // ancestor of the wanted folder, so the cause names it; for blocker/p.json it is the wanted
    // folder itself, which the message has already named, so the cause is just "not a folder".
    const struct {
        const char* what;
        std::optional<FolderState> state; // none: as the files are
        std::filesystem::path target;
        std::string error;
    } rows[] = {
        {"a file in a folder's place", std::nullopt, folder / "blocker/sub/p.json",
         "Failed to create destination folder: " + (folder / "blocker/sub").string() + " (" +
             (folder / "blocker").string() + " is not a folder)"},
        {"a file in the folder's own place", std::nullopt, folder / "blocker/p.json",
         "Failed to create destination folder: " + (folder / "blocker").string() + " (not a folder)"},
        {"a read-only folder", FolderState::ReadOnly, inside / "p.json",
         "Failed to open file for writing: " + (inside / "p.json").string() + " (no permission)"},
        {"a folder without write permission", FolderState::NoPermission, inside / "p.json",
         "Failed to open file for writing: " + (inside / "p.json").string() + " (no permission)"},
        {"a full disk", FolderState::Full, inside / "p.json",
         "Failed to write file: " + (inside / "p.json").string() + " (no space left)"},
    };
    std::string skippedRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Success and failure both come back as one string, the form InConfinedFolder hands on. A
        // write that unexpectedly succeeds yields "written", which matches no expected error and
        // so fails the row.
        const auto write = [&row] {
            std::string error;
            const bool written = orl::platform::WriteFileCreatingFolders(row.target, "{}\n", true, error);
            return written ? std::string("written") : error;
        };
        if (!row.state) {
            EXPECT_EQ(write(), row.error);
            continue;
        }
        std::string skipped;
        // An empty result means the state could not be set up on this machine, with the reason in
        // skipped. The row is then noted and the loop goes on, so the remaining rows are still
        // checked.
        const std::optional<std::string> error = orl::test::InConfinedFolder(inside, *row.state, write, skipped);
        if (!error) {
            skippedRows += std::string(row.what) + " (" + skipped + "); ";
            continue;
        }
        EXPECT_EQ(*error, row.error);
    }
    EXPECT_EQ(StagingFolders(inside), 0);
    EXPECT_FALSE(std::filesystem::exists(inside / "p.json"));
    // The skip is reported last because GTEST_SKIP returns from the test; any earlier and the
    // checks after it would not run.
    if (!skippedRows.empty())
        GTEST_SKIP() << "this machine cannot make " << skippedRows;
}

} // namespace
