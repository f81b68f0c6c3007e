// A library with damaged and foreign files in it: each gets a log line that
// names it, the snapshot marks it, loading it answers an error at once, and
// every sound patch beside it still lists and loads. Leftovers of writers
// that were killed are cleared by the scan, and a live writer's are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PresetFixture.h"
#include "framework/Logger.h"
#include "library/PatchDocument.h"
#include "platform/AtomicFile.h"
#include "tests/support/DeadPid.h"

namespace {

namespace fs = std::filesystem;
using orl::preset::json;
using orl::test::PresetPage;
using orl::test::WriteFile;

constexpr int kReply = orl::preset::kPresetActionReplyTag;
constexpr int kSnapshot = orl::preset::kLibrarySnapshotTag;

// This process's log in a folder of its own, chosen before its first line,
// so that no other test process appends to or rotates it.
[[maybe_unused]] const bool kPrivateLog = [] {
    static std::string folder = "/tmp/orl-library-log-XXXXXX";
    if (::mkdtemp(folder.data()) != nullptr) {
        ::setenv("TMPDIR", folder.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
    }
    return true;
}();

// The log text written since construction.
class LogTail {
public:
    LogTail()
    {
        orl::Logger::instance().log("LogTail: start");
        mPath = orl::Logger::instance().path();
        std::error_code ec;
        mStart = fs::file_size(mPath, ec);
    }
    std::string Text() const
    {
        std::ifstream in(mPath, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(mStart));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string mPath;
    uintmax_t mStart = 0;
};

std::string ValidPatchText()
{
    return orl::preset::SerializePatchDocument(json::parse(orl::kInitPatchJSON));
}

void MakeOld(const fs::path& entry)
{
    fs::last_write_time(entry, fs::file_time_type::clock::now() - std::chrono::minutes(5));
}

using orl::test::PatchIn;

TEST(DamagedLibrary, EachDamagedFileIsLoggedMarkedAndRefusedWhileTheRestLists)
{
    PresetPage page;
    const fs::path library = page.home.Library();
    fs::create_directories(library / "Sub");
    const std::string valid = ValidPatchText();
    WriteFile(library / "Good.olp", valid);
    WriteFile(library / "Sub/Also Good.olp", valid);

    const auto text = [](std::string content) { return [content](const fs::path& p) { WriteFile(p, content); }; };
    struct Row {
        std::string logical;
        std::function<void(const fs::path&)> make;
        bool listed;           // regular files list (marked damaged); the rest do not
        const char* logged;    // the reason in the file's log line
        const char* loadError; // the message of loadPatch, before the path
    };
    const Row rows[] = {
        {"Truncated.olp", text(valid.substr(0, valid.size() / 2)), true, "is not JSON", "Failed to parse JSON: "},
        {"Empty.olp", text(""), true, "is empty", "Failed to parse JSON: "},
        {"Binary.olp", text(std::string("\x7f" "ELF\0\1\2\xff\xfe", 9)), true, "is not JSON",
         "Failed to parse JSON: "},
        // Valid JSON, but nested beyond any document of ours: never parsed into one.
        {"Nested.olp", text(std::string(200000, '[') + std::string(200000, ']')), true, "is not a patch document",
         "Failed to parse JSON: "},
        {"Foreign.olp", text(R"({"format": "something else"})"), true, "is not a patch document",
         "Not a Orlune patch file"},
        {"Huge.olp", [](const fs::path& p) { WriteFile(p, "{}"); fs::resize_file(p, 50u << 20); }, true,
         "is too large", "File too large: "},
        // A patch document whose sound is no object: loading it would set only defaults.
        {"Text Sound.olp", text(R"({"format": "com.orlune.patch", "kind": "patch", "patch": "Fat Bass"})"), true,
         "holds no sound", "Not a Orlune patch file"},
        // Never opened by the scan: a FIFO would block it.
        {"Sub/Fifo.olp", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false,
         "is no file (a FIFO", "Failed to open file: "},
        {"Dangling.olp", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "Gone.olp", p); }, false,
         "cannot be followed (No such file", "Failed to open file: "},
        {"Loop.olp", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, false,
         "cannot be followed (Too many levels of symbolic links", "Failed to open file: "},
        {"Folder.olp", [](const fs::path& p) { fs::create_directories(p); }, false, nullptr, "Failed to open file: "},
    };
    for (const Row& row : rows)
        row.make(library / row.logical);
    // A folder with a patch's name is a folder: what it holds lists below it.
    WriteFile(library / "Folder.olp/Inside.olp", valid);
    // A name that is not UTF-8 lists, marked, and says why it cannot load.
    const std::string badName = "Bad \xff name.olp";
    WriteFile(library / badName, valid);

    LogTail log;
    const json snapshot = page.Refresh();
    const std::string logText = log.Text();

    for (const char* good : {"Good.olp", "Sub/Also Good.olp", "Folder.olp/Inside.olp"}) {
        const json* entry = PatchIn(snapshot, good);
        ASSERT_NE(entry, nullptr) << good;
        EXPECT_FALSE(entry->contains("damaged")) << good;
        EXPECT_EQ(page.Send(json{{"operation", "loadPatch"}, {"path", good}})[0].body["status"], "ok") << good;
    }
    for (const Row& row : rows) {
        const fs::path file = library / row.logical;
        const json* entry = PatchIn(snapshot, row.logical);
        EXPECT_EQ(entry != nullptr, row.listed) << row.logical;
        if (entry) {
            EXPECT_EQ((*entry)["damaged"], true) << row.logical;
        }
        if (row.logged) {
            EXPECT_NE(logText.find(file.string() + ": " + row.logged), std::string::npos) << row.logical;
        }
        // A stale path from the page: an error at once, never a hang or an abort.
        const auto reply = page.Send(json{{"operation", "loadPatch"}, {"path", row.logical}});
        ASSERT_EQ(reply.size(), 1u) << row.logical;
        EXPECT_EQ(reply[0].tag, kReply);
        EXPECT_EQ(reply[0].body["status"], "error") << row.logical;
        const std::string message = reply[0].body.value("message", "");
        EXPECT_EQ(message.rfind(row.loadError, 0), 0u) << row.logical << ": " << message;
    }
    int badNames = 0;
    for (const json& entry : snapshot["patches"])
        badNames += entry["path"].get<std::string>().find("\xEF\xBF\xBD") != std::string::npos &&
                    entry.value("damaged", false);
    EXPECT_EQ(badNames, 1);
    EXPECT_NE(logText.find((library / badName).string() + " cannot be loaded: its path is not valid UTF-8"),
              std::string::npos);
}

TEST(DamagedLibrary, LeftoversOfDeadWritersAreRemovedByTheScan)
{
    PresetPage page;
    const fs::path library = page.home.Library();
    fs::create_directories(library / "Bank");
    WriteFile(library / "Bank/Kept.olp", ValidPatchText());
    const std::string dead = std::to_string(orl::test::DeadPid());
    const std::string live = std::to_string(::getpid());
    const std::string prefix = orl::platform::kStagingFolderPrefix;

    struct Row {
        std::string name;
        bool folder;
        bool old;
        bool removed;
    };
    const Row rows[] = {
        {prefix + dead + "-123456789-4", true, true, true},        // a staging folder of a killed writer
        {"Bank/.Kept.olp.tmp-" + dead + "-7", false, true, true},  // an earlier writer's temporary file
        {prefix + live + "-123456789-5", true, true, false},        // its writer still runs
        {prefix + dead + "-123456789-6", true, false, false},       // too young to judge
        {".orl-install-notes", true, true, false},                  // not a writer's name
        {"Bank/.hidden.tmp-x-1", false, true, false},
    };
    for (const Row& row : rows) {
        const fs::path entry = library / row.name;
        if (row.folder) {
            fs::create_directories(entry);
            WriteFile(entry / "content", "half a pat");
        } else {
            WriteFile(entry, "half a pat");
        }
        if (row.old)
            MakeOld(entry);
    }

    LogTail log;
    EXPECT_NE(PatchIn(page.Refresh(), "Bank/Kept.olp"), nullptr);
    const std::string logText = log.Text();
    for (const Row& row : rows) {
        EXPECT_EQ(!fs::exists(library / row.name), row.removed) << row.name;
        EXPECT_EQ(logText.find((library / row.name).string() + ", left by a writer") != std::string::npos,
                  row.removed)
            << row.name;
    }
}

TEST(DamagedLibrary, TheSnapshotSaysHowManyFoldersTheLimitLeftOut)
{
    PresetPage page;
    const fs::path library = page.home.Library();
    // The root, 70 folders and 4200 below them: the limit takes 4025 of those.
    for (int i = 0; i < 70; ++i)
        for (int j = 0; j < 60; ++j)
            fs::create_directories(library / ("F" + std::to_string(i)) / ("G" + std::to_string(j)));
    LogTail log;
    const json snapshot = page.Refresh();
    // The factory installation adds folders of its own at the top.
    size_t topFolders = 0;
    for (const auto& entry : fs::directory_iterator(library))
        topFolders += entry.is_directory();
    const size_t expected = 70u * 60u - (orl::preset::kMaxScannedFolders - 1 - topFolders);
    EXPECT_EQ(snapshot["foldersNotScanned"], expected);
    EXPECT_NE(log.Text().find("folder limit of 4096 reached, " + std::to_string(expected) + " folders not scanned"),
              std::string::npos);

    // Below the limit the member is absent.
    fs::remove_all(library);
    fs::create_directories(library);
    EXPECT_FALSE(page.Refresh().contains("foldersNotScanned"));
}

} // namespace
