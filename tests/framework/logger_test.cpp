#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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

void WriteFile(const fs::path& file, const std::string& text)
{
    std::ofstream(file) << text;
}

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
    const std::string own = "/tmp/orlune-" + std::to_string(::getpid()) + ".log";
    {
        orl::Logger logger;
        logger.log("Logger test: default folder");
        EXPECT_TRUE(logger.path() == "/tmp/orlune.log" || logger.path() == own) << logger.path();
    }
    std::remove(own.c_str());
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_EQ(&orl::Logger::instance(), &orl::Logger::instance());
}

} // namespace
