// "settings.ini": where it lives, its round trip, and what missing keys read as;
// where the Screenshot command saves, and the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "standalone/AppArguments.h"
#include "standalone/AppState.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/ScreenshotPath.h"
#include "tests/standalone/StandaloneEnv.h"
#include "tests/standalone/PassThroughPlug.h"

namespace {

namespace fs = std::filesystem;
using plugin::AppState;

using orl::test::freshFolder;
using orl::test::readFile;
using orl::test::ScopedEnv;
using orl::test::writeFile;

// Compares the file byte for byte, which fixes the order of the keys and sections, and then reads
// it back into a fresh state.
TEST(StandaloneSettings, RoundTripWritesEveryKeyInItsFormat)
{
    const fs::path file = freshFolder("roundtrip") / "settings.ini";
    AppState state;
    // The leading space belongs to the name and has to survive both writing and reading.
    state.mAudioInDev = " Scarlett 2i2";
    state.mAudioOutDev = "system";
    // Several inputs share one key, separated by tabs.
    state.mMidiInDev = "virtual input\tport A\tport B";
    state.mMidiOutDev = "virtual output";
    state.mAudioDriverType = 2;
    state.mAudioSR = 96000;
    state.mBufferSize = 96;
    state.mMidiInChan = 16;
    state.mMidiOutChan = 3;
    // The four channel numbers all differ, so two keys swapped in the writer or the reader would
    // show.
    state.mAudioInChanL = 3;
    state.mAudioInChanR = 4;
    state.mAudioOutChanL = 5;
    state.mAudioOutChanR = 6;
    ASSERT_TRUE(plugin::WriteSettingsIni(file, state));
    EXPECT_EQ(readFile(file), "[audio]\ndriver=2\nindev= Scarlett 2i2\noutdev=system\nin1=3\nin2=4\nout1=5\nout2=6\n"
                              "buffer=96\nsr=96000\n[midi]\nindev=virtual input\tport A\tport B\n"
                              "outdev=virtual output\ninchan=16\noutchan=3\n");
    AppState back;
    plugin::ReadSettingsIni(file, back);
    EXPECT_EQ(back, state);
}

// Each key falls back by itself: one that is absent or unusable does not disturb the others. The
// expected states are built from one base, with only the fields changed that the text sets.
TEST(StandaloneSettings, MissingKeysReadAsTheFileFormatsFallbacks)
{
    const fs::path folder = freshFolder("fallbacks");
    struct Case {
        std::string text;
        AppState expected;
    };
    // A fresh state and an empty file differ in the two MIDI names, so the base for reading cannot
    // be a plain AppState.
    AppState defaults;
    defaults.mMidiInDev = "no input"; // which no port is called
    defaults.mMidiOutDev = "no output";
    AppState noMidi = defaults;
    noMidi.mAudioOutDev = "system";
    noMidi.mBufferSize = 128;
    // For the last case: "sr=-1" and "buffer=lots" leave rate and buffer at their defaults, and
    // the name of 150 characters is cut to 99.
    AppState odd = defaults;
    odd.mAudioInDev = std::string(99, 'x'); // the numbers no device can have read as their defaults
    // A first start names the devices JACK opens; names earlier versions
    // stored there, which no device here has, read as them.
    EXPECT_EQ(defaults.mAudioInDev, "system");
    EXPECT_EQ(defaults.mAudioOutDev, "system");
    const Case cases[] = {
        {"", defaults},
        {"[audio]\nindev=Built-in Input\noutdev=Built-in Output\n", defaults},
        {"[audio]\noutdev=system\nbuffer=128\n", noMidi},
        {"[audio]\nsr=-1\nbuffer=lots\nindev=" + std::string(150, 'x') + "\n", odd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(folder / "settings.ini", c.text);
        AppState state;
        state.mAudioDriverType = 7; // overwritten by the fallback
        plugin::ReadSettingsIni(folder / "settings.ini", state);
        EXPECT_EQ(state, c.expected);
    }
    AppState missing;
    // A file that does not exist reads the same as an empty one.
    plugin::ReadSettingsIni(folder / "nothing-here.ini", missing);
    EXPECT_EQ(missing, defaults);
}

// Numbers no device or port can have read as their defaults, each with a log
// line, and the file a start writes holds the defaults, not the damage.
TEST(StandaloneSettings, ValuesThatCannotBeValidReadAsDefaultsAndAreNotWrittenBack)
{
    const fs::path config = freshFolder("damaged");
    fs::create_directories(config / "Orlune-FX");
    // Leads the host below to the very file each case writes.
    ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    // The pointer to member lets one table check different fields of the state with the same code.
    const struct {
        const char* section;
        const char* key;
        const char* value;
        int AppState::*field;
        int expected;
    } cases[] = {
        {"audio", "driver", "77", &AppState::mAudioDriverType, 0},
        {"audio", "driver", "-1", &AppState::mAudioDriverType, 0},
        {"audio", "buffer", "-5", &AppState::mBufferSize, 512},
        {"audio", "buffer", "100000", &AppState::mBufferSize, 512},
        {"audio", "buffer", "8", &AppState::mBufferSize, 512},
        {"audio", "sr", "0", &AppState::mAudioSR, 44100},
        {"audio", "sr", "-1", &AppState::mAudioSR, 44100},
        {"audio", "sr", "5000000", &AppState::mAudioSR, 44100},
        {"audio", "in1", "0", &AppState::mAudioInChanL, 1},
        {"audio", "out2", "-3", &AppState::mAudioOutChanR, 2},
        {"midi", "inchan", "17", &AppState::mMidiInChan, 0},
        {"midi", "outchan", "-1", &AppState::mMidiOutChan, 0},
        // Values a device can have are kept.
        {"audio", "driver", "2", &AppState::mAudioDriverType, 2},
        {"audio", "buffer", "8192", &AppState::mBufferSize, 8192},
        {"audio", "sr", "96000", &AppState::mAudioSR, 96000},
        {"midi", "outchan", "16", &AppState::mMidiOutChan, 16},
    };
    for (const auto& c : cases) {
        const std::string line = std::string(c.key) + "=" + c.value;
        SCOPED_TRACE(line);
        const fs::path file = config / "Orlune-FX" / "settings.ini";
        writeFile(file, std::string("[") + c.section + "]\n" + line + "\n");
        // Must exist before the read to catch its line. The lines are counted before the host
        // starts, so messages from the start cannot add to them.
        const orl::test::LogCapture log;
        AppState read;
        plugin::ReadSettingsIni(file, read);
        EXPECT_EQ(read.*c.field, c.expected);
        // Compares as text: "8192" equals the expected 8192 and counts as kept, while "8" against
        // 512 counts as replaced.
        const bool replaced = std::to_string(c.expected) != c.value;
        EXPECT_EQ(log.linesStartingWith("Settings: [").size(), replaced ? 1u : 0u);

        plugin::IPluginAPPHost host(orl::test::MakePassThrough);
        // Keeps the start away from real devices; reading and writing the settings still happen.
        host.SetNoIO(true);
        ASSERT_TRUE(host.Init());
        AppState written;
        plugin::ReadSettingsIni(file, written);
        EXPECT_EQ(written.*c.field, c.expected);
        // The newline makes the whole value count, so "buffer=8" could not be found inside
        // "buffer=8192". A kept value must still be in the file, a replaced one must not.
        EXPECT_EQ(readFile(file).find(line + "\n") != std::string::npos, !replaced) << readFile(file);
    }
}

// Each partial comparison must see its own kind of field and ignore the other, because they tell
// whether audio or MIDI settings differ.
TEST(StandaloneSettings, AFieldOfEachKindSeparatesThePartialComparisons)
{
    AppState a;
    AppState audio = a;
    // Only one field is changed, so nothing else can cause the difference.
    audio.mAudioOutChanR = 9;
    AppState midi = a;
    midi.mMidiOutChan = 9;
    EXPECT_FALSE(plugin::AudioSettingsInStateAreEqual(a, audio));
    EXPECT_TRUE(plugin::MIDISettingsInStateAreEqual(a, audio));
    EXPECT_TRUE(plugin::AudioSettingsInStateAreEqual(a, midi));
    EXPECT_FALSE(plugin::MIDISettingsInStateAreEqual(a, midi));
    // The full comparison notices a difference that the MIDI comparison passes over.
    EXPECT_FALSE(a == audio);
}

// Each case has its own block, so its variables are released before the next case sets the same
// ones.
TEST(StandaloneSettings, FolderFollowsXdgThenHomeThenTheWorkingFolder)
{
    const fs::path root = freshFolder("where");
    {
        // Both variables are usable here, and the XDG one wins.
        ScopedEnv xdg("XDG_CONFIG_HOME", (root / "xdg").c_str());
        ScopedEnv home("HOME", (root / "home").c_str());
        EXPECT_EQ(plugin::StandaloneSettingsFolder(), root / "xdg" / "Orlune-FX");
    }
    {
        // A relative path does not count, so the search goes on to HOME, where ".config" is added.
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
        ScopedEnv home("HOME", (root / "home").c_str());
        EXPECT_EQ(plugin::StandaloneSettingsFolder(), root / "home" / ".config" / "Orlune-FX");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(plugin::StandaloneSettingsFolder(), fs::current_path());
    }
}

TEST(StandaloneSettings, HostCreatesThePrivateFolderAndWritesTheFileWhateverTheUmask)
{
    const fs::path root = freshFolder("created");
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", (root / "home").c_str());
    // With an empty mask the system removes no permission bits, so a result of 0700 can only come
    // from the mode the host asks for.
    const mode_t oldMask = ::umask(0);
    {
        plugin::IPluginAPPHost host(orl::test::MakePassThrough);
        host.SetNoIO(true);
        ASSERT_TRUE(host.Init());
        EXPECT_EQ(host.SettingsPath(), root / "home" / ".config" / "Orlune-FX" / "settings.ini");
    }
    // umask returns the previous mask while setting a new one. This one call shows that the host
    // left the mask at 0 and puts the old one back.
    EXPECT_EQ(::umask(oldMask), 0u); // untouched
    // Both levels are checked, because neither existed before and the host had to create the
    // parent as well.
    for (const fs::path& folder : {root / "home" / ".config", root / "home" / ".config" / "Orlune-FX"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        // The mask drops the file type and keeps the permission bits together with the set-id and
        // sticky bits, so none of those may be set either.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    // A fresh folder: nothing read, the record's defaults written.
    AppState written;
    plugin::ReadSettingsIni(root / "home" / ".config" / "Orlune-FX" / "settings.ini", written);
    // Unlike reading a missing file, a first start gives the plain record, MIDI names included,
    // since that is what the host wrote.
    EXPECT_EQ(written, AppState());
}

TEST(StandaloneSettings, WithoutHomeTheWorkingFolderHoldsTheFile)
{
    const fs::path root = freshFolder("nohome");
    // The working folder belongs to the whole process, so it is remembered here and put back for
    // the tests that follow.
    const fs::path before = fs::current_path();
    fs::current_path(root);
    {
        // With neither variable present, only the working folder is left, and the file lies in it
        // directly, without an "Orlune-FX" folder.
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        plugin::IPluginAPPHost host(orl::test::MakePassThrough);
        host.SetNoIO(true);
        EXPECT_TRUE(host.Init());
        EXPECT_TRUE(host.TryToChangeAudio()); // no devices in no-I/O mode, no error
    }
    fs::current_path(before);
    EXPECT_TRUE(fs::exists(root / "settings.ini"));
}

// The program runs on the defaults (its window says why: orlune_fx_rack_test).
TEST(StandaloneSettings, AFolderThatCannotBeCreatedStopsNothing)
{
    const fs::path root = freshFolder("blocked");
    // A regular file stands where the configuration folder should be. Creating a folder below it
    // fails for any user, even one whom permissions would not stop.
    writeFile(root / "file", "not a folder");
    ScopedEnv xdg("XDG_CONFIG_HOME", (root / "file").c_str());
    plugin::IPluginAPPHost host(orl::test::MakePassThrough);
    host.SetNoIO(true);
    EXPECT_TRUE(host.Init());
    // With nothing read, the state is that of a first start.
    EXPECT_EQ(host.State(), AppState());
    // The path still names the place where the file would have been, even though it could not be
    // created.
    EXPECT_EQ(host.SettingsPath(), root / "file" / "Orlune-FX" / "settings.ini");
    EXPECT_TRUE(host.TryToChangeAudio());
}

} // namespace

namespace {

TEST(StandaloneScreenshotPath, TheTemporaryFolderIsJoinedWithOrWithoutAFinalSlash)
{
    orl::test::ScopedEnv zone("TZ", "UTC");
    // The C library takes up a changed TZ here. With the zone fixed to UTC, the expected names do
    // not depend on the machine.
    tzset();
    const std::time_t when = 1781438705; // 2026-06-14 12:05:05 UTC
    // An empty TMPDIR counts as absent, and both give "/tmp". The file name carries the date and
    // time as digits: 2026-06-14 12:05:05 becomes 20260614_120505.
    const struct {
        const char* tmpdir;
        const char* expected;
    } cases[] = {
        {"/var/tmp", "/var/tmp/Orlune FX_screenshot_20260614_120505.png"},
        {"/var/tmp/", "/var/tmp/Orlune FX_screenshot_20260614_120505.png"},
        {nullptr, "/tmp/Orlune FX_screenshot_20260614_120505.png"},
        {"", "/tmp/Orlune FX_screenshot_20260614_120505.png"},
    };
    for (const auto& c : cases) {
        orl::test::ScopedEnv tmp("TMPDIR", c.tmpdir);
        EXPECT_EQ(plugin::InteractiveScreenshotPath(when), fs::path(c.expected)) << c.expected;
    }
    tzset();
}

} // namespace

namespace {

TEST(StandaloneArguments, ScreenshotTakesTheNextArgumentHelpAndNoIoStandAloneAnythingElseIsRefused)
{
    // "--screenshot" takes the next argument whatever it looks like, so "--screenshot --no-io"
    // saves to a file called "--no-io" and leaves noIO false. Options must match exactly: one dash
    // or capitals make them unknown.
    const struct {
        std::vector<const char*> argv;
        std::string screenshot;
        bool noIO;
        bool help;
        std::string unknown;
    } cases[] = {
        {{"orlune-fx"}, "", false, false, ""},
        {{"orlune-fx", "--screenshot"}, "", false, false, ""}, // last: ignored, devices open
        {{"orlune-fx", "--screenshot", "/tmp/a b.png"}, "/tmp/a b.png", false, false, ""},
        {{"orlune-fx", "--no-io", "--screenshot", "x.png", "--other"}, "x.png", true, false, "--other"},
        {{"orlune-fx", "--screenshot", "--no-io"}, "--no-io", false, false, ""},
        {{"orlune-fx", "-no-io", "--NO-IO"}, "", false, false, "-no-io"}, // the first one is named
        {{"orlune-fx", "--help"}, "", false, true, ""},
        {{"orlune-fx", "--no-io", "-h"}, "", true, true, ""},
        {{"orlune-fx", "file.wav"}, "", false, false, "file.wav"},
    };
    for (const auto& c : cases) {
        // The first element is the program's name, so a run without arguments has a count of 1 and
        // leaves every field at its default.
        const plugin::AppArguments args = plugin::ParseAppArguments(static_cast<int>(c.argv.size()), c.argv.data());
        SCOPED_TRACE(c.argv.back());
        EXPECT_EQ(args.screenshotPath, c.screenshot);
        EXPECT_EQ(args.noIO, c.noIO);
        EXPECT_EQ(args.help, c.help);
        // Parsing goes on around an unknown argument, so the options beside it are still set; only
        // the first unknown one is reported.
        EXPECT_EQ(args.unknown, c.unknown);
    }
}

// No SetNoIO here: the screenshot path alone must keep the devices closed.
TEST(StandaloneArguments, AScreenshotRunOpensNoDevice)
{
    const fs::path config = freshFolder("screenshot-config");
    ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    plugin::IPluginAPPHost host(orl::test::MakePassThrough);
    // Must be set before Init, which would otherwise go on to open devices.
    host.SetScreenshotPath("/tmp/shot.png");
    ASSERT_TRUE(host.Init());
    EXPECT_EQ(host.GetAudioDevice(), nullptr);
    EXPECT_EQ(host.GetMidiOutput(), nullptr);
    // Having no device is the expected result here, so it does not count as a failure.
    EXPECT_TRUE(host.TryToChangeAudio());
}

} // namespace
