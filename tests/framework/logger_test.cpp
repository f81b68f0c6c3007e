#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/Logger.h"
#include "tests/platform/CommaLocale.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The messages of a log, without its header line and the time stamps.
std::vector<std::string> Messages(const fs::path& file)
{
    std::vector<std::string> messages;
    const auto lines = Lines(file);
    for (size_t i = 1; i < lines.size(); ++i) messages.push_back(lines[i].substr(15));
    return messages;
}

void WriteFile(const fs::path& file, const std::string& text)
{
    std::ofstream(file) << text;
}

// A log held by a live writer: a lock on a file of our own, as a logger of
// another process holds it.
class HeldLog {
public:
    explicit HeldLog(const fs::path& file)
        : mFd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        EXPECT_GE(mFd, 0);
        EXPECT_EQ(::flock(mFd, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldLog() { ::close(mFd); }
    HeldLog(const HeldLog&) = delete;
    HeldLog& operator=(const HeldLog&) = delete;

private:
    int mFd;
};

std::string OwnLog(const std::string& suffix = "")
{
    return "orlune-" + std::to_string(::getpid()) + suffix + ".log";
}

// A user's file that a second name in the temporary folder must not reach.
struct UserFile {
    static constexpr const char* kText = "my notes";
    static constexpr mode_t kMode = 0644;

    explicit UserFile(const fs::path& file) : path(file)
    {
        fs::create_directories(file.parent_path());
        WriteFile(file, std::string(kText) + "\n");
        ::chmod(file.c_str(), kMode);
    }
    void ExpectUntouched() const
    {
        EXPECT_EQ(Lines(path), std::vector<std::string>{kText});
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, kMode);
    }

    // Whether name is (still) a second name of this file.
    bool LinkedAs(const fs::path& name) const
    {
        struct stat linked {};
        struct stat own {};
        return ::lstat(name.c_str(), &linked) == 0 && ::stat(path.c_str(), &own) == 0 &&
               linked.st_ino == own.st_ino && linked.st_dev == own.st_dev;
    }

    fs::path path;
};

// Each test logs into a folder of its own through TMPDIR.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        mOldTmp = old ? old : "";
        mHadTmp = old != nullptr;
        mFolder = fs::temp_directory_path() / ("orl-logger-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(mFolder);
        fs::create_directories(mFolder);
        ::setenv("TMPDIR", mFolder.c_str(), 1);
    }
    void TearDown() override
    {
        if (mHadTmp)
            ::setenv("TMPDIR", mOldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ignored;
        fs::remove_all(mFolder, ignored);
    }

    fs::path mFolder;
    std::string mOldTmp;
    bool mHadTmp = false;
};

// "[hh:mm:ss.mmm] "
bool HasStamp(const std::string& line)
{
    const char* pattern = "[00:00:00.000] ";
    if (line.size() < 15) return false;
    for (int i = 0; i < 15; ++i) {
        const char c = line[static_cast<size_t>(i)];
        if (pattern[i] == '0' ? !(c >= '0' && c <= '9') : c != pattern[i]) return false;
    }
    return true;
}

TEST_F(LoggerTest, LineFormatHeaderAndCut)
{
    {
        orl::Logger logger;
        logger.log("MidiPortIo[in]: opened '%s' (port %d) %.2f", "JACK", 3, 0.5);
        logger.log("%s", std::string(2000, 'x').c_str());
        EXPECT_EQ(logger.path(), (mFolder / "orlune.log").string());
    }
    const auto lines = Lines(mFolder / "orlune.log");
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_TRUE(HasStamp(line)) << line;
    EXPECT_EQ(lines[0].substr(15), "===== Orlune logger opened (" + (mFolder / "orlune.log").string() + ") =====");
    EXPECT_EQ(lines[1].substr(15), "MidiPortIo[in]: opened 'JACK' (port 3) 0.50");
    EXPECT_EQ(lines[2].substr(15), std::string(1023, 'x'));

    char time[64];
    orl::Logger::FormatTime(9, 5, 3, 7, time);
    EXPECT_STREQ(time, "09:05:03.007");
}

TEST_F(LoggerTest, RotatesOnceToThePreviousName)
{
    WriteFile(mFolder / "orlune.log", "last run\n");
    WriteFile(mFolder / "orlune-prev.log", "older run\n");
    {
        orl::Logger logger;
        EXPECT_EQ(Lines(mFolder / "orlune.log"), std::vector<std::string>{"last run"}); // nothing before the first line
        logger.log("one");
        logger.log("two");
    }
    EXPECT_EQ(Lines(mFolder / "orlune-prev.log"), std::vector<std::string>{"last run"});
    const auto lines = Lines(mFolder / "orlune.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("===== Orlune logger opened"), std::string::npos);
    EXPECT_EQ(lines[2].substr(15), "two");
}

TEST_F(LoggerTest, PrivateFileAndNoFollowedLink)
{
    {
        orl::Logger logger;
        logger.log("private");
    }
    struct stat info {};
    ASSERT_EQ(::stat((mFolder / "orlune.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A planted link that rotation cannot move away (the previous name is a
    // folder with content) must not be followed.
    fs::remove(mFolder / "orlune.log");
    fs::create_directories(mFolder / "orlune-prev.log" / "content");
    WriteFile(mFolder / "victim", "precious\n");
    fs::create_symlink(mFolder / "victim", mFolder / "orlune.log");
    {
        orl::Logger logger;
        logger.log("must not land in the victim");
    }
    EXPECT_EQ(Lines(mFolder / "victim"), std::vector<std::string>{"precious"});
}

// A process that logs while another live one holds the shared log: it writes
// a log of its own and leaves that one (and the previous run's) alone; once
// the holder is gone, the next process takes the shared name again and keeps
// the holder's lines as the previous run's.
TEST_F(LoggerTest, SecondProcessWritesItsOwnLogWhileTheFirstLives)
{
    WriteFile(mFolder / "orlune.log", "last run\n");
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The first process: logs, says so, and holds the log until told to end.
        char byte = 0;
        {
            orl::Logger logger;
            logger.log("first %s", "process");
            const bool shared = logger.path() == (mFolder / "orlune.log").string();
            byte = shared ? 'y' : 'n';
            if (::write(ready[1], &byte, 1) != 1 || ::read(done[0], &byte, 1) != 1) ::_exit(2);
            logger.log("first ends");
        }
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y') << "the first process writes the shared log";

    const fs::path own = mFolder / ("orlune-" + std::to_string(::getpid()) + ".log");
    WriteFile(own, "a pid's earlier log\n");
    {
        orl::Logger second;
        second.log("second process");
        EXPECT_EQ(second.path(), own.string());
    }
    byte = 'x';
    ASSERT_EQ(::write(done[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

    const auto second = Lines(own);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].substr(15), "second process");
    struct stat info {};
    ASSERT_EQ(::stat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto first = Lines(mFolder / "orlune.log");
    ASSERT_EQ(first.size(), 3u) << "the second process took nothing of the first's log";
    EXPECT_EQ(first[1].substr(15), "first process");
    EXPECT_EQ(first[2].substr(15), "first ends");
    EXPECT_EQ(Lines(mFolder / "orlune-prev.log"), std::vector<std::string>{"last run"});

    {
        orl::Logger next;
        next.log("next run");
        EXPECT_EQ(next.path(), (mFolder / "orlune.log").string());
    }
    const auto prev = Lines(mFolder / "orlune-prev.log");
    ASSERT_EQ(prev.size(), 3u);
    EXPECT_EQ(prev[2].substr(15), "first ends");
    EXPECT_EQ(Lines(mFolder / "orlune.log").at(1).substr(15), "next run");
}

// A hard link planted under one of the log's names is a second name of a
// user's file: that file keeps its text and mode, the planted name stays, and
// the log goes under a name of its own.
TEST_F(LoggerTest, PlantedSecondNameOfAUserFileIsLeftAlone)
{
    struct Row {
        const char* what;
        std::string planted;
        bool sharedLogHeld; // by a live writer, so this process logs under its own name
        std::string expectedLog;
    };
    const Row rows[] = {
        {"the shared log", "orlune.log", false, OwnLog()},
        {"this process's log", OwnLog(), true, OwnLog("-1")},
        {"the previous run's log", "orlune-prev.log", false, "orlune.log"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(mFolder);
        fs::create_directories(mFolder);
        const UserFile notes(mFolder / "home" / "notes.txt");
        fs::create_hard_link(notes.path, mFolder / row.planted);
        if (row.planted != "orlune.log") WriteFile(mFolder / "orlune.log", "last run\n");
        {
            std::unique_ptr<HeldLog> held;
            if (row.sharedLogHeld) held = std::make_unique<HeldLog>(mFolder / "orlune.log");
            orl::Logger logger;
            logger.log("a line");
            EXPECT_EQ(logger.path(), (mFolder / row.expectedLog).string());
        }
        notes.ExpectUntouched();
        EXPECT_TRUE(notes.LinkedAs(mFolder / row.planted)) << "the planted name is left where it is";
        EXPECT_EQ(Messages(mFolder / row.expectedLog), std::vector<std::string>{"a line"});
    }
}

// The own logs of ended processes do not pile up: a logger removes them but
// for the newest few, and never one a live process writes, a second name of a
// user's file or a name of another form.
TEST_F(LoggerTest, EndedProcessLogsAreRemovedDownToTheBound)
{
    orl::Logger first;
    first.log("first"); // holds the shared log
    orl::Logger second;
    second.log("second"); // the oldest own log, but its writer lives
    ASSERT_EQ(second.path(), (mFolder / OwnLog()).string());

    const auto now = fs::file_time_type::clock::now();
    const UserFile notes(mFolder / "home" / "notes.txt");
    const fs::path planted = mFolder / "orlune-4000000.log";
    fs::create_hard_link(notes.path, planted);
    const fs::path otherForm = mFolder / "orlune-4000000x.log";
    WriteFile(otherForm, "not a log of this form\n");
    // Ended ones, newer than the live one; the first of them the newest.
    const int ended = orl::Logger::kKeptEndedLogs + 3;
    std::vector<fs::path> endedLogs;
    for (int i = 0; i < ended; ++i) {
        endedLogs.push_back(mFolder / ("orlune-" + std::to_string(4000001 + i) + (i % 2 ? "-1" : "") + ".log"));
        WriteFile(endedLogs.back(), "ended\n");
        fs::last_write_time(endedLogs.back(), now + std::chrono::minutes(ended - i));
    }

    orl::Logger third;
    third.log("third");
    EXPECT_EQ(third.path(), (mFolder / OwnLog("-1")).string());
    for (int i = 0; i < ended; ++i)
        EXPECT_EQ(fs::exists(endedLogs[static_cast<size_t>(i)]), i < orl::Logger::kKeptEndedLogs) << i;
    second.log("still written");
    EXPECT_EQ(Messages(mFolder / OwnLog()), (std::vector<std::string>{"second", "still written"}));
    EXPECT_TRUE(notes.LinkedAs(planted));
    notes.ExpectUntouched();
    EXPECT_TRUE(fs::exists(otherForm));
}

TEST_F(LoggerTest, UnwritableFolderDoesNotFail)
{
    const fs::path notAFolder = mFolder / "plain-file";
    WriteFile(notAFolder, "x");
    for (const fs::path& folder : {mFolder / "missing" / "deeper", notAFolder}) {
        ::setenv("TMPDIR", folder.c_str(), 1);
        orl::Logger logger;
        logger.log("lost %d", 1);
        logger.log("lost %d", 2); // each call tries again, silently
    }
    ::setenv("TMPDIR", mFolder.c_str(), 1);
    orl::Logger logger;
    logger.log("works again");
    EXPECT_EQ(Lines(mFolder / "orlune.log").size(), 2u);
}

TEST_F(LoggerTest, NumbersIgnoreTheProcessLocale)
{
    orl::test::CommaLocale comma;
    if (!comma.Ok()) GTEST_SKIP() << "no comma-decimal locale available";
    {
        orl::Logger logger;
        logger.log("gain %.3f", 0.125);
    }
    EXPECT_EQ(Lines(mFolder / "orlune.log").at(1).substr(15), "gain 0.125");
}

TEST(LoggerDefault, TmpWhenTmpdirIsUnset)
{
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::unsetenv("TMPDIR");
    // A host on this machine may hold the shared log: this process then writes its own.
    const std::string own = "/tmp/orlune-" + std::to_string(::getpid());
    std::string path;
    {
        orl::Logger logger;
        logger.log("Logger test: default folder");
        path = logger.path();
    }
    EXPECT_TRUE(path == "/tmp/orlune.log" || path == own + ".log" || path.rfind(own + "-", 0) == 0) << path;
    if (path != "/tmp/orlune.log") std::remove(path.c_str());
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_EQ(&orl::Logger::instance(), &orl::Logger::instance());
}

} // namespace
