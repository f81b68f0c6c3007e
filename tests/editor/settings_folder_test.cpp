// The settings folder, whole-file JSON reading and atomic writing, and the UI
// preferences, each with a HOME and XDG_CONFIG_HOME of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "framework/SettingsFolder.h"
#include "editor/UIPreferences.h"
#include "platform/AtomicFile.h"
#include "tests/support/DeadPid.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary, so the tests compare exact bytes, line ends included. A file that cannot be
// opened gives an empty string, not a failure.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the parent folders first, so a test can name a deep path directly. The temporary stream is
// closed at the end of its statement, so the text is in the file before the next line of the test
// runs.
void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A private HOME, XDG_CONFIG_HOME unset, language variables cleared and the
// log in the sandbox; everything restored afterwards.
class SettingsSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep runs side by side out of each other's folder.
        // This is worked out before TMPDIR is pointed at root, so it still uses the outer
        // temporary folder.
        root = fs::temp_directory_path() / ("orl-settings-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "home");
        // HOME and TMPDIR are in this list too, so their new values can be set only after the
        // loop. Each old value is copied into a string because getenv's pointer may not outlive a
        // change to the variable; nullopt keeps "was unset" apart from "was empty".
        for (const char* name : kVars) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("TMPDIR", root.c_str(), 1);
        savedCwd = fs::current_path();
    }
    void TearDown() override
    {
        // Some tests make the sandbox the working folder. Leaving it before the deletion matters
        // to the next test, whose SetUp asks for the current path and would fail in a folder that
        // is gone.
        fs::current_path(savedCwd);
        // TMPDIR has to come back as well: it names root, which is about to be deleted, and the
        // next SetUp's temp_directory_path() throws for a missing folder.
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
        fs::remove_all(root);
    }

    // The folder expected while HOME is the sandbox's and XDG_CONFIG_HOME is unset, spelled out
    // here rather than taken from the code under test.
    fs::path Settings() const { return root / "home" / ".config" / "Orlune"; }

    // A test may change these variables freely, since TearDown puts them back. One that sets
    // another variable must add it here, or the value leaks into later tests.
    static constexpr const char* kVars[] = {"HOME", "XDG_CONFIG_HOME", "LC_ALL", "LC_MESSAGES", "LANG", "TMPDIR"};
    fs::path root;
    fs::path savedCwd;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// Walks down the order of choice: an absolute XDG_CONFIG_HOME, then .config under HOME, then the
// working folder. The first two get an Orlune subfolder; the last is used as it is, so
// preferences.json lies directly in it.
TEST_F(SettingsSandbox, SettingsFolderFollowsXdgThenHomeThenTheWorkingFolder)
{
    EXPECT_EQ(orl::AppSettingsDirectory(), root / "home" / ".config" / "Orlune");
    EXPECT_EQ(orl::UserPreferencesPath(), Settings() / "preferences.json");
    EXPECT_EQ(orl::WindowStatePath(), Settings() / "window-state.json");

    ::setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
    EXPECT_EQ(orl::AppSettingsDirectory(), root / "xdg" / "Orlune");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1); // not absolute: ignored
    EXPECT_EQ(orl::AppSettingsDirectory(), Settings());
    ::setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(orl::AppSettingsDirectory(), Settings());
    EXPECT_FALSE(fs::exists(Settings())); // computing never creates it

    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    fs::current_path(root);
    // Compared with current_path() and not with root, because the system reports the working
    // folder with symbolic links resolved and root may be spelled through one.
    EXPECT_EQ(orl::AppSettingsDirectory(), fs::current_path());
    EXPECT_EQ(orl::UserPreferencesPath(), fs::current_path() / "preferences.json");
}

TEST_F(SettingsSandbox, ReadJsonFileReportsOpenAndParseFailures)
{
    nlohmann::json doc;
    std::string error = "untouched";
    const fs::path good = root / "good.json";
    WriteText(good, R"({"a": [1, 2], "b": "\u00e9"})");
    EXPECT_TRUE(orl::ReadJsonFile(good, doc, error));
    // Success leaves the error text alone, so callers must go by the return value and not by an
    // empty string.
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(doc["b"], "\xC3\xA9");

    // Damaged or foreign files: each is refused with its error, none throws,
    // and none blocks (a FIFO with no writer would block a plain open).
    const auto text = [](std::string content) { return [content](const fs::path& p) { WriteText(p, content); }; };
    // Some rows need their exact form. The binary text passes its length of 5 because it starts
    // with a zero byte and would otherwise be cut to nothing. The 100000 nested arrays are
    // balanced JSON, yet must be refused rather than exhaust the stack. The huge file is "{}"
    // stretched to 50 MiB, so the size, not the syntax, is what its message must name.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make; // empty: no file
        const char* prefix;
    } cases[] = {
        {"missing.json", {}, "Failed to open file: "},
        {"garbage.json", text(R"({"a":1} trailing)"), "Failed to parse JSON: "},
        {"comment.json", text("{/* no */ \"a\":1}"), "Failed to parse JSON: "},
        {"empty.json", text(""), "Failed to parse JSON: "},
        {"truncated.json", text(R"({"a": [1, 2], "b)"), "Failed to parse JSON: "},
        {"binary.json", text(std::string("\0\xff\xfe\x01{", 5)), "Failed to parse JSON: "},
        {"nested.json", text(std::string(100000, '[') + std::string(100000, ']')), "Failed to parse JSON: "},
        {"folder.json", [](const fs::path& p) { fs::create_directories(p); }, "Failed to open file: "},
        {"fifo.json", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "Failed to open file: "},
        {"huge.json", [](const fs::path& p) { WriteText(p, "{}"); fs::resize_file(p, 50u << 20); },
         "File too large: "},
    };
    for (const auto& c : cases) {
        const fs::path path = root / c.name;
        if (c.make)
            c.make(path);
        // Emptied for each row, so the text compared below must come from this call.
        error.clear();
        EXPECT_FALSE(orl::ReadJsonFile(path, doc, error)) << c.name;
        // The whole message is compared: prefix and path, with no parser detail after them.
        EXPECT_EQ(error, std::string(c.prefix) + path.string());
    }
}

TEST_F(SettingsSandbox, DamagedPreferencesGiveEmptyPreferences)
{
    // A folder, a FIFO and a truncated file where the preferences should be:
    // the instrument starts with empty preferences instead of aborting or hanging.
    const std::function<void(const fs::path&)> damage[] = {
        [](const fs::path& p) { fs::create_directories(p); },
        [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
        [](const fs::path& p) { WriteText(p, R"({"knobMode": "pi)"); },
    };
    // The folder is rebuilt for each kind of damage, since a folder or FIFO left at the path would
    // get in the way of the next one.
    for (const auto& make : damage) {
        fs::remove_all(Settings());
        fs::create_directories(Settings());
        make(orl::UserPreferencesPath());
        std::string prefs = "old";
        orl::LoadUIPrefsFromDisk(prefs);
        // Damage gives an empty string, unlike a missing file, which gives preferences with a
        // language. The old text must not survive either.
        EXPECT_EQ(prefs, "");
        EXPECT_EQ(orl::KnobModeFromUIPrefs(prefs), orl::kKnobModeScaled);
    }
}

TEST_F(SettingsSandbox, WriteJsonFileWritesIndentedTextAndReplacesAtomically)
{
    const fs::path path = Settings() / "deep" / "prefs.json";
    std::string error;
    ASSERT_TRUE(orl::WriteJsonFile(path, nlohmann::json{{"z", 1}, {"a", {{"k", "\xC3\xA9"}}}}, error));
    // Pins the file format: keys sorted although z was given first, two spaces of indent, é as its
    // two UTF-8 bytes rather than an escape, and a newline at the end.
    EXPECT_EQ(ReadText(path), "{\n  \"a\": {\n    \"k\": \"\xC3\xA9\"\n  },\n  \"z\": 1\n}\n");

    // Replacing: the new text only, no temporary file left beside it, and the
    // permissions an in-place write would give.
    const mode_t oldMask = ::umask(022);
    // With the mask at 022 a plain new file gets 0666 less 022, which is 0644; the permission
    // check below expects exactly that. The mask belongs to the whole process, so it is put back
    // straight after the write.
    ASSERT_TRUE(orl::WriteJsonFile(path, nlohmann::json{{"b", true}}, error));
    ::umask(oldMask);
    EXPECT_EQ(ReadText(path), "{\n  \"b\": true\n}\n");
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // A reader holding the old file keeps reading the old text: it was
    // replaced by a rename, not rewritten in place.
    std::ifstream held(path, std::ios::binary);
    ASSERT_TRUE(orl::WriteJsonFile(path, nlohmann::json{{"c", 3}}, error));
    std::stringstream oldText;
    oldText << held.rdbuf();
    EXPECT_EQ(oldText.str(), "{\n  \"b\": true\n}\n");
    EXPECT_EQ(ReadText(path), "{\n  \"c\": 3\n}\n");
}

// Staging folders of settings writes killed mid-write go at start; those of
// a writer still running, or too young to judge, stay.
TEST_F(SettingsSandbox, StartRemovesOnlyStaleStagingFolders)
{
    // A staging folder's name carries its writer's process id after the prefix. One id belongs to
    // no running process; the other is this test's own, which is certain to be alive.
    const std::string dead = std::to_string(orl::test::DeadPid());
    const std::string live = std::to_string(::getpid());
    const std::string prefix = orl::platform::kStagingFolderPrefix;
    // A folder goes only when its writer is dead and it is old. Rows three and four each break one
    // of these conditions: a live writer with an old folder, and a dead writer with a fresh one.
    // The last row is old, but its name holds no process id.
    const struct Row {
        std::string name;
        bool old;
        bool removed;
    } rows[] = {
        {prefix + dead + "-123456789-1", true, true},
        {prefix + dead + "-123456789-2", true, true},
        {prefix + live + "-123456789-3", true, false},
        {prefix + dead + "-123456789-4", false, false},
        {".orl-install-notes", true, false},
    };
    for (const Row& row : rows) {
        // The content is written before the folder is back-dated, because creating a file inside a
        // folder sets the folder's modification time to now and would undo the five minutes.
        WriteText(Settings() / row.name / "content", "{\"half\": ");
        if (row.old)
            fs::last_write_time(Settings() / row.name, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    WriteText(orl::UserPreferencesPath(), "{}\n");

    orl::RemoveSettingsLeftovers();
    for (const Row& row : rows)
        EXPECT_EQ(fs::exists(Settings() / row.name), !row.removed) << row.name;
    EXPECT_EQ(ReadText(orl::UserPreferencesPath()), "{}\n");

    // No settings folder yet: nothing to do.
    fs::remove_all(Settings());
    orl::RemoveSettingsLeftovers();
    EXPECT_FALSE(fs::exists(Settings()));
}

TEST_F(SettingsSandbox, WriteJsonFileFailuresLeaveTheOldFile)
{
    std::string error;
    // The folder cannot be made: a file stands where it should be.
    WriteText(root / "blocker", "x");
    EXPECT_FALSE(orl::WriteJsonFile(root / "blocker" / "sub" / "p.json", nlohmann::json::object(), error));
    // The message names both the folder that was wanted and the ancestor that stands in the way,
    // here blocker, one level up.
    EXPECT_EQ(error, "Failed to create destination folder: " + (root / "blocker" / "sub").string() + " (" +
                         (root / "blocker").string() + " is not a folder)");

    // The target is a folder: the rename fails and nothing is left behind.
    fs::create_directories(root / "target.json");
    EXPECT_FALSE(orl::WriteJsonFile(root / "target.json", nlohmann::json::object(), error));
    // The reason is built from EISDIR through the same error category, so the test does not depend
    // on how the system words it.
    EXPECT_EQ(error, "Failed to write file: " + (root / "target.json").string() + " (" +
                         std::error_code(EISDIR, std::generic_category()).message() + ")");

    // Root is not held back by permission bits, so the write would succeed and the case would
    // prove nothing.
    if (::geteuid() != 0) {
        // A folder without write permission: the temporary file cannot be made.
        const fs::path locked = root / "locked";
        WriteText(locked / "p.json", "{\"old\": 1}\n");
        // Read and execute still let the path be looked up and p.json be read; without write
        // permission no new entry can be made beside it.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(orl::WriteJsonFile(locked / "p.json", nlohmann::json::object(), error));
        EXPECT_EQ(error, "Failed to open file for writing: " + (locked / "p.json").string() + " (no permission)");
        // Write permission must return before TearDown, which could not delete p.json from the
        // folder otherwise.
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_EQ(ReadText(locked / "p.json"), "{\"old\": 1}\n");
    }
    int leftovers = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        leftovers += entry.path().filename().string().find(".tmp-") != std::string::npos;
    EXPECT_EQ(leftovers, 0);
}

// With no preferences file, loading makes up a text holding just the language. It stays in memory:
// the last check finds no file on disk.
TEST_F(SettingsSandbox, MissingPreferencesSeedTheLanguageWithoutWriting)
{
    // "JA" shows that case does not matter. "jv_ID" and "j" rule out a match on the first letter
    // alone, and languages other than Japanese fall back to English.
    const struct {
        const char* lang; // nullptr: no language variable
        const char* expected;
    } cases[] = {
        {"ja_JP.UTF-8", R"({"lang":"ja"})"},
        {"JA", R"({"lang":"ja"})"},
        {"jv_ID", R"({"lang":"en"})"},
        {"j", R"({"lang":"en"})"},
        {"de_DE.UTF-8", R"({"lang":"en"})"},
        {"C", R"({"lang":"en"})"},
        {nullptr, R"({"lang":"en"})"},
    };
    for (const auto& c : cases) {
        if (c.lang)
            ::setenv("LANG", c.lang, 1);
        else
            ::unsetenv("LANG");
        // Starts with other text, so a load that leaves the string alone fails the comparison.
        std::string prefs = "stale";
        orl::LoadUIPrefsFromDisk(prefs);
        EXPECT_EQ(prefs, c.expected) << (c.lang ? c.lang : "(unset)");
    }
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::setenv("LC_MESSAGES", "ja_JP.UTF-8", 1); // more specific than LANG
    std::string prefs;
    orl::LoadUIPrefsFromDisk(prefs);
    EXPECT_EQ(prefs, R"({"lang":"ja"})");
    EXPECT_FALSE(fs::exists(orl::UserPreferencesPath()));
}

TEST_F(SettingsSandbox, PreferencesLoadOnlyAnObject)
{
    std::string prefs = "stale";
    WriteText(orl::UserPreferencesPath(), "[1,2]");
    orl::LoadUIPrefsFromDisk(prefs);
    // An array is valid JSON but still counts as no preferences, just as broken text does below.
    EXPECT_EQ(prefs, "");
    EXPECT_EQ(orl::KnobModeFromUIPrefs(prefs), orl::kKnobModeScaled);

    WriteText(orl::UserPreferencesPath(), "{broken");
    orl::LoadUIPrefsFromDisk(prefs);
    EXPECT_EQ(prefs, "");

    WriteText(orl::UserPreferencesPath(), "{\n  \"theme\": \"dark\",\n  \"knobMode\": \"jump\"\n}\n");
    orl::LoadUIPrefsFromDisk(prefs);
    // Memory holds the text re-serialized, on one line with sorted keys, not the file's bytes;
    // knobMode therefore comes before theme.
    EXPECT_EQ(prefs, R"({"knobMode":"jump","theme":"dark"})");
    EXPECT_EQ(orl::KnobModeFromUIPrefs(prefs), orl::kKnobModeJump);
}

TEST_F(SettingsSandbox, SavingPreferencesFromThePage)
{
    std::string prefs;
    orl::SaveUIPrefsToDisk(R"({ "zoom": 1.25, "knobMode": "pickup", "name": "\u00e9" })", prefs);
    EXPECT_EQ(prefs, "{\"knobMode\":\"pickup\",\"name\":\"\xC3\xA9\",\"zoom\":1.25}");
    EXPECT_EQ(ReadText(orl::UserPreferencesPath()),
              "{\n  \"knobMode\": \"pickup\",\n  \"name\": \"\xC3\xA9\",\n  \"zoom\": 1.25\n}\n");
    EXPECT_EQ(orl::KnobModeFromUIPrefs(prefs), orl::kKnobModePickup);

    // Not JSON, or not an object: file, memory and knob mode stay.
    for (const char* bad : {"not json", "[1]", "", "\"pickup\""}) {
        // Rejected text must leave prefs as the good save above made it; the empty string counts
        // as not JSON.
        orl::SaveUIPrefsToDisk(bad, prefs);
        EXPECT_EQ(prefs, "{\"knobMode\":\"pickup\",\"name\":\"\xC3\xA9\",\"zoom\":1.25}");
        EXPECT_EQ(orl::KnobModeFromUIPrefs(prefs), orl::kKnobModePickup);
    }

    // A second instance reads what the first one saved.
    std::string second;
    orl::LoadUIPrefsFromDisk(second);
    // Loading turns the indented file back into the compact form, so both instances hold identical
    // strings.
    EXPECT_EQ(second, prefs);

    // A save that fails keeps the new text in memory.
    fs::remove_all(Settings());
    // Settings() is now a plain file, so the folder for preferences.json cannot be made and the
    // write fails.
    WriteText(Settings(), "a file where the folder should be");
    orl::SaveUIPrefsToDisk(R"({"knobMode":"Jump"})", prefs);
    // Memory is updated although the disk write failed, so the running instance follows the page.
    EXPECT_EQ(prefs, R"({"knobMode":"Jump"})");
    EXPECT_EQ(orl::KnobModeFromUIPrefs(prefs), orl::kKnobModeScaled); // exact comparison
}

TEST_F(SettingsSandbox, KnobModeTable)
{
    // The modes are written as numbers to pin their values: jump 0, pickup 1, scaled 2. Anything
    // unusable gives 2, including the number 1, which is not read as pickup because only the names
    // count.
    const struct {
        const char* text;
        int mode;
    } cases[] = {
        {R"({"knobMode":"jump"})", 0},   {R"({"knobMode":"pickup"})", 1}, {R"({"knobMode":"scaled"})", 2},
        {R"({"knobMode":1})", 2},        {R"({"other":"jump"})", 2},      {"", 2},
        {"garbage", 2},                  {R"(["jump"])", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orl::KnobModeFromUIPrefs(c.text), c.mode) << c.text;
}

TEST_F(SettingsSandbox, WithoutHomeThePreferencesLiveInTheWorkingFolder)
{
    ::unsetenv("HOME");
    // A folder below root, so that the file found there can only have come through the working
    // folder.
    fs::create_directories(root / "cwd");
    fs::current_path(root / "cwd");
    std::string prefs;
    orl::SaveUIPrefsToDisk(R"({"knobMode":"jump"})", prefs);
    EXPECT_TRUE(fs::exists(root / "cwd" / "preferences.json"));
    std::string again;
    // The path is worked out again for the load, so save and load agree only while the working
    // folder stays the same.
    orl::LoadUIPrefsFromDisk(again);
    EXPECT_EQ(again, R"({"knobMode":"jump"})");
}

} // namespace
