// The desktop services' platform parts: UTF-8 checks for the clipboard, the
// detached opener (one argument, no shell, nothing inherited, reaped), the
// user's data folder and the keysym tables of key forwarding.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Clipboard.h"
#include "platform/DesktopOpener.h"
#include "platform/HostKeyboard.h"
#include "platform/UserDataFolder.h"

namespace orl::platform {
namespace {

TEST(Utf8, ValidAndInvalidText)
{
    struct Row {
        std::string bytes;
        bool valid;
    };
    // The rows cover each way a sequence can go wrong, not just stray bytes: too short, longer
    // than needed, or naming a code point that UTF-8 does not allow. The split literal in the
    // third row keeps the "e" from being read as one more hex digit of \x9F. A zero byte is valid
    // text, and its row gives the length so that the zero is not taken for the end.
    const Row rows[] = {
        {"", true},
        {"plain", true},
        {"Gr\xC3\xB6\xC3\x9F" "e", true},
        {"\xF0\x9F\x8E\xB9", true},           // U+1F3B9
        {"\xC3", false},                       // cut short
        {"\xC0\xAF", false},                   // overlong "/"
        {"\xED\xA0\x80", false},               // a surrogate
        {"\xF4\x90\x80\x80", false},           // past U+10FFFF
        {"\xFF", false},
        {"a\x80", false},
        {std::string("a\0b", 3), true},
    };
    for (const Row& row : rows) EXPECT_EQ(IsValidUtf8(row.bytes), row.valid) << testing::PrintToString(row.bytes);
}

// Gives each test a private folder with a small script in the role of the opener. The script
// learns through the environment where to write and which descriptor to look for, because its
// single argument is the thing being tested.
class Spawn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array and not a pointer to a literal, since mkdtemp puts the real name in
        // place of the X's.
        char pattern[] = "/tmp/orl-spawn-test-XXXXXX";
        folder = ::mkdtemp(pattern);
        script = folder / "opener.sh";
        // The script writes to out.txt.tmp and then renames it, so once out.txt exists it is
        // complete and the waiting test cannot read half of it.
        out = folder / "out.txt";
        // Writes how many arguments it got, whether descriptor FD is open, then its first argument.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "{ echo \"$#\"; if [ -e /proc/$$/fd/$ORL_FD ]; then echo open; else echo closed; fi;"
                                 " printf '%s' \"$1\"; } > \"$ORL_OUT.tmp\"\n"
                                 "mv \"$ORL_OUT.tmp\" \"$ORL_OUT\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        ::setenv("ORL_OUT", out.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("ORL_OUT");
        ::unsetenv("ORL_FD");
        std::filesystem::remove_all(folder);
    }
    // Polls for up to 500 × 10 ms, about five seconds. When the script never runs, the stream
    // fails to open and the result is an empty string, which fails the caller's comparison instead
    // of hanging the test.
    std::string WaitForOutput()
    {
        for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path folder, script, out;
};

TEST_F(Spawn, TheArgumentArrivesWholeAndUninterpreted)
{
    const int inherited = ::open("/dev/null", O_RDONLY); // no close-on-exec: the child must still not get it
    ASSERT_GE(inherited, 0);
    ::setenv("ORL_FD", std::to_string(inherited).c_str(), 1);
    // Blanks, quotes, substitutions, a pipe and a redirection: a shell anywhere on the way would
    // split or change this text, so the script would report another count or another first
    // argument.
    const std::string argument = "https://x.example/a b;$(touch pwned)`id` 'q' \"d\" | & > *";
    std::string error;
    ASSERT_TRUE(SpawnDetached(script.string(), argument, error)) << error;
    EXPECT_EQ(WaitForOutput(), "1\nclosed\n" + argument);
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
    ::close(inherited);

    // The child is reaped in the background: no zombie is left.
    bool reaped = false;
    for (int i = 0; i < 500 && !reaped; ++i) {
        reaped = ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(reaped);
}

TEST_F(Spawn, FailuresAreReported)
{
    std::string error;
    // The message has to name the program that could not be started, so that the user can tell
    // what is absent.
    EXPECT_FALSE(SpawnDetached((folder / "missing").string(), "https://x.example", error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    error.clear();
    EXPECT_FALSE(SpawnDetached(script.string(), std::string("https://x\0y", 11), error));
    EXPECT_FALSE(error.empty());
}

TEST(UserData, FollowsXdgThenHome)
{
    const char* savedHome = std::getenv("HOME");
    // Copied because the setenv calls below may invalidate the pointer that getenv returned.
    const std::string home = savedHome ? savedHome : "";
    struct Row {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // XDG_DATA_HOME counts only when it is an absolute path; relative, empty and unset values all
    // fall back to .local/share under HOME. With neither variable there is no folder, and the
    // result is empty.
    const Row rows[] = {
        {"/data/x", "/home/u", "/data/x"},
        {"relative", "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {nullptr, nullptr, ""},
    };
    for (const Row& row : rows) {
        if (row.xdg) ::setenv("XDG_DATA_HOME", row.xdg, 1); else ::unsetenv("XDG_DATA_HOME");
        if (row.home) ::setenv("HOME", row.home, 1); else ::unsetenv("HOME");
        EXPECT_EQ(UserDataDirectory(), std::filesystem::path(row.expected)) << (row.xdg ? row.xdg : "(unset)");
    }
    ::unsetenv("XDG_DATA_HOME");
    if (savedHome) ::setenv("HOME", home.c_str(), 1);
}

TEST(Keysyms, PhysicalKeysAndCharacters)
{
    struct Row {
        const char* code;
        uint32_t keysym;
    };
    // Codes name a key by its position and must match exactly, case included, so "keya" gives 0
    // just as an unknown key does. The function keys end at F24.
    const Row rows[] = {
        {"KeyA", XK_a},           {"KeyZ", XK_z},         {"Digit0", XK_0},      {"Numpad4", XK_KP_4},
        {"NumpadEnter", XK_KP_Enter}, {"Enter", XK_Return}, {"ArrowUp", XK_Up},   {"PageDown", XK_Next},
        {"F1", XK_F1},            {"F24", XK_F24},        {"Quote", XK_apostrophe}, {"Backquote", XK_grave},
        {"IntlBackslash", XK_less}, {"Help", XK_Help},     {"Insert", XK_Insert}, {"MetaLeft", XK_Super_L},
        {"Fn", 0},                {"F25", 0},             {"", 0},               {"keya", 0},
    };
    for (const Row& row : rows) EXPECT_EQ(KeysymForDomCode(row.code), row.keysym) << row.code;
    EXPECT_EQ(KeysymForCharacter(u'a'), XK_a);
    EXPECT_EQ(KeysymForCharacter(u'!'), XK_exclam);
    // Keysyms for Latin-1 characters equal their code points, so 0xE9 maps straight to eacute.
    // Control characters and private-use ones such as 0xF704 have no character keysym here and
    // give 0.
    EXPECT_EQ(KeysymForCharacter(0xE9), XK_eacute);
    EXPECT_EQ(KeysymForCharacter(u'\r'), 0u);
    EXPECT_EQ(KeysymForCharacter(0xF704), 0u);
}

} // namespace
} // namespace orl::platform
