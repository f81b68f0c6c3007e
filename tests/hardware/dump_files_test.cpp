// Files of the dump page operations: writing, extensions, and where imported patches may go.
#include "hardware/DumpFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/AtomicFile.h"
#include "tests/hardware/LogCapture.h"

namespace orl::mks80 {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Gives "" for a file that cannot be opened as well as for an empty one, so an empty result alone
// does not show that the file exists.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder below the test process's private folder.
fs::path freshFolder(const std::string& name)
{
    const fs::path folder = fs::path(test::privateTestFolder()) / name;
    // Asking for a name again empties the folder handed out before under it; a missing folder is
    // no error here.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Resolves symbolic links above the folder, which needs it to exist already. The tests compare
    // whole path strings, so their paths must be in resolved form.
    return fs::canonical(folder);
}

// One path is carried through the whole test: created, replaced, emptied, refused, then used as a
// would-be folder, so each step relies on the state the one before left.
TEST(DumpFiles, WriteFileBytesCreatesFoldersAndKeepsExistingFilesOnRequest)
{
    const fs::path root = freshFolder("write");
    const fs::path path = root / "new" / "deeper" / "dump.mid";
    const std::string bytes = "MThd";
    std::string error;
    ASSERT_TRUE(WriteFileBytes(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error)) << error;
    EXPECT_EQ(readText(path), "MThd");
    // A second name for the first file: a write in place would change it too.
    const fs::path earlier = root / "earlier.mid";
    fs::create_hard_link(path, earlier);
    // Replacing puts a new file under the name, while the hard link still holds the old one. That
    // is how the two reads below can differ.
    ASSERT_TRUE(WriteFileBytes(path, reinterpret_cast<const uint8_t*>("ab"), 2, error));
    EXPECT_EQ(readText(path), "ab");
    EXPECT_EQ(readText(earlier), "MThd") << "the file was written in place, not replaced";
    // A null pointer is accepted with size 0 and leaves an empty file.
    ASSERT_TRUE(WriteFileBytes(path, nullptr, 0, error));
    EXPECT_EQ(readText(path), "");

    // An empty file still counts as existing. The refusal also shows that the file is there, which
    // the "" read above could not.
    EXPECT_FALSE(WriteFileBytes(path, reinterpret_cast<const uint8_t*>("x"), 1, error, ExistingFile::Keep));
    EXPECT_EQ(error, "File already exists: " + path.string());
    EXPECT_TRUE(WriteFileBytes(root / "other.mid", reinterpret_cast<const uint8_t*>("x"), 1, error, ExistingFile::Keep));

    // Here a regular file stands where the parent folder should be. The message names that parent,
    // not the file asked for.
    EXPECT_FALSE(WriteFileBytes(path / "below-a-file.mid", reinterpret_cast<const uint8_t*>("x"), 1, error));
    EXPECT_EQ(error, "Failed to create destination folder: " + path.string() + " (not a folder)");
    // The first write made this path a folder. The expected text takes its reason from the
    // system's own wording for EISDIR instead of spelling it out.
    EXPECT_FALSE(WriteFileBytes(root / "new", reinterpret_cast<const uint8_t*>("x"), 1, error));
    EXPECT_EQ(error, "Failed to write file: " + (root / "new").string() + " (" +
                         std::error_code(EISDIR, std::generic_category()).message() + ")");

    // Root ignores permission bits, so the locked folder would still take the write.
    if (::geteuid() != 0) {
        // A folder that takes no new entry: the write fails and the old file stays.
        const fs::path locked = root / "new" / "deeper";
        ASSERT_TRUE(WriteFileBytes(path, reinterpret_cast<const uint8_t*>("kept"), 4, error));
        // Without the write bit no entry can be added or renamed in the folder; the execute bit
        // stays so that the file inside can still be reached.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(WriteFileBytes(path, reinterpret_cast<const uint8_t*>("lost"), 4, error));
        EXPECT_EQ(error, "Failed to open file for writing: " + path.string() + " (no permission)");
        // The checks since the lock are EXPECTs, so a failure still gets here. Left locked, the
        // folder could not be emptied by a later clean-up.
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_EQ(readText(path), "kept");
    }
    // Runs last so that it covers the failed writes too: rfind(prefix, 0) is 0 exactly when a name
    // starts with the staging prefix, and no such entry may remain.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        EXPECT_NE(entry.path().filename().string().rfind(orl::platform::kStagingFolderPrefix, 0), 0u) << entry.path();
}

TEST(DumpFiles, ExtensionsOfSavedDumpsAndNames)
{
    // Both savers keep .mid and .midi in any letter case, but only an export keeps .syx; a
    // received dump chosen as b.syx becomes b.mid. Another extension is replaced, a missing one is
    // added, and only the last one counts, as b.c.mid shows.
    const struct {
        const char* chosen;
        const char* received;
        const char* exported;
    } rows[] = {
        {"/a/b.mid", "/a/b.mid", "/a/b.mid"},     {"/a/b.MIDI", "/a/b.MIDI", "/a/b.MIDI"},
        {"/a/b.syx", "/a/b.mid", "/a/b.syx"},     {"/a/b.SyX", "/a/b.mid", "/a/b.SyX"},
        {"/a/b.txt", "/a/b.mid", "/a/b.mid"},     {"/a/b", "/a/b.mid", "/a/b.mid"},
        {"/a/b.c.mid", "/a/b.c.mid", "/a/b.c.mid"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(orl::platform::FinalSaveName(ReceivedDumpSaveName(), row.chosen).string(), row.received);
        EXPECT_EQ(orl::platform::FinalSaveName(ExportedDumpSaveName(), row.chosen).string(), row.exported);
    }
    EXPECT_EQ(CleanImportedPatchName("a/b:c?"), "abc");
    // The length 9 is given because the literal holds a NUL, which would otherwise end the string
    // after "x".
    EXPECT_EQ(CleanImportedPatchName(std::string("x\0\"*<>\\|y", 9)), "xy");
    // A name can be cleaned down to nothing; the bulk import skips such an entry.
    EXPECT_EQ(CleanImportedPatchName("///"), "");
    EXPECT_EQ(CleanImportedPatchName("Brass 1"), "Brass 1");

    // The default name uses local time, so the zone is fixed first and tzset() makes the C library
    // take it up. 1700000000 is then 2023-11-14 22:13:20. The setting stays for the rest of the
    // process.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(ReceivedDumpDefaultName(1700000000), "MKS-80-Backup-20231114-221320");
}

// The mend: the page names the folder, but only the chosen one (or the library root)
// and what lies inside them can be written.
TEST(DumpFiles, ImportFolderMustLieInsideTheChosenFolderOrTheLibraryRoot)
{
    const fs::path base = freshFolder("import-check");
    const fs::path chosen = base / "chosen";
    const fs::path root = base / "Orlune";
    const fs::path elsewhere = base / "elsewhere";
    for (const fs::path& f : {chosen, root, elsewhere}) fs::create_directories(f);
    // Two links for opposite cases: this one lies inside the chosen folder by its text but leads
    // out, and must be refused; the next lies outside by its text but leads in, and is accepted.
    fs::create_directory_symlink(elsewhere, chosen / "escape");
    fs::create_directory_symlink(chosen, base / "link-to-chosen");

    // Folders that do not exist yet, such as sub/new, are accepted. Any ".." is refused by its
    // text, before asking where it leads. "chosen-twin" begins with the same characters as the
    // chosen folder, so a plain string prefix comparison would wrongly let it in.
    const struct {
        std::string page;
        bool ok;
        std::string error;
    } rows[] = {
        {chosen.string(), true, ""},
        {chosen.string() + "/", true, ""},
        {(chosen / "sub" / "new").string(), true, ""},
        {root.string(), true, ""},
        {(root / "Imported").string(), true, ""},
        {(base / "link-to-chosen").string(), true, ""},
        {"", false, "patchFolderPath is empty"},
        {"chosen", false, "patchFolderPath is not an absolute folder: chosen"},
        {(chosen / ".." / "elsewhere").string(), false,
         "patchFolderPath must not contain \"..\": " + (chosen / ".." / "elsewhere").string()},
        {(chosen / "sub" / ".." / "..").string(), false,
         "patchFolderPath must not contain \"..\": " + (chosen / "sub" / ".." / "..").string()},
        {elsewhere.string(), false, "Refused to write outside the chosen destination folder: " + elsewhere.string()},
        {(chosen / "escape").string(), false,
         "Refused to write outside the chosen destination folder: " + (chosen / "escape").string()},
        {(base / "chosen-twin").string(), false,
         "Refused to write outside the chosen destination folder: " + (base / "chosen-twin").string()},
        {"/", false, "Refused to write outside the chosen destination folder: /"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.page);
        const ImportFolderCheck check = CheckImportFolder(row.page, chosen, root);
        EXPECT_EQ(check.ok, row.ok);
        EXPECT_EQ(check.error, row.error);
    }
    // Without a chosen folder only the library root remains; with neither nothing does.
    EXPECT_FALSE(CheckImportFolder(chosen.string(), {}, root).ok);
    EXPECT_TRUE(CheckImportFolder((root / "x").string(), {}, root).ok);
    // An empty allowed folder must match nothing, not everything.
    EXPECT_FALSE(CheckImportFolder(root.string(), {}, {}).ok);
}

TEST(DumpFiles, BulkImportWritesCleanNamesAndReplacesOnlyWithConsent)
{
    const fs::path base = freshFolder("import");
    const fs::path chosen = base / "chosen";
    fs::create_directories(chosen);
    std::vector<fs::path> written;
    // Notes the path before writing, so the list shows each attempt. It replaces existing files,
    // so keeping them without consent is up to BulkImportComplete, which must not call it for
    // those.
    const PatchDocumentWriter write = [&](const fs::path& path, const Json& document) {
        written.push_back(path);
        std::string error;
        const std::string text = document.dump();
        return WriteFileBytes(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
    };
    const fs::path target = chosen / "Bank A";
    // Of the four entries two are written: "a/b:c?" becomes abc.olp, and the one without a
    // document is saved as null. "///" has no name left after cleaning and the last is not an
    // object; both are skipped without making the reply an error.
    Json request = {{"operation", "bulkImportComplete"},
                    {"patchFolderPath", target.string()},
                    {"patches", Json::array({Json{{"name", "a/b:c?"}, {"document", Json{{"v", 1}}}},
                                             Json{{"name", "///"}, {"document", Json{{"v", 2}}}},
                                             Json{{"name", "No document"}}, Json("not an entry")})}};
    Json reply = BulkImportComplete(request, chosen, base / "Orlune", write);
    EXPECT_EQ(reply, Json::parse(R"j({"operation":"bulkImportComplete","status":"ok","patchesWritten":2,
                                      "patchDir":")j" + target.string() + "\"}"));
    EXPECT_EQ(readText(target / "abc.olp"), R"({"v":1})");
    EXPECT_EQ(readText(target / "No document.olp"), "null");

    // Again: both files exist, so nothing is replaced without "overwrite".
    request["patches"][0]["document"] = Json{{"v", 3}};
    // A new name among existing ones shows that a refusal is per file: Fresh is written and
    // counted although the reply's status is "error".
    request["patches"].push_back(Json{{"name", "Fresh"}, {"document", Json{{"v", 4}}}});
    written.clear();
    reply = BulkImportComplete(request, chosen, base / "Orlune", write);
    EXPECT_EQ(reply["status"], "error");
    EXPECT_EQ(reply["message"],
              "2 patch file(s) already exist and were not replaced; import again with overwrite to replace them");
    EXPECT_EQ(reply["existingFiles"], Json::array({"abc.olp", "No document.olp"}));
    EXPECT_EQ(reply["patchesWritten"], 1);
    EXPECT_EQ(written, std::vector<fs::path>{target / "Fresh.olp"});
    EXPECT_EQ(readText(target / "abc.olp"), R"({"v":1})");

    // All three files exist by now, so the count of 3 covers abc, No document and Fresh.
    request["overwrite"] = true;
    reply = BulkImportComplete(request, chosen, base / "Orlune", write);
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["patchesWritten"], 3);
    EXPECT_EQ(readText(target / "abc.olp"), R"({"v":3})");

    // A folder outside is refused before anything is written; so is a request without one.
    written.clear();
    request["patchFolderPath"] = (base / "elsewhere").string();
    reply = BulkImportComplete(request, chosen, base / "Orlune", write);
    EXPECT_EQ(reply, Json({{"operation", "bulkImportComplete"}, {"status", "error"},
                           {"message", "Refused to write outside the chosen destination folder: "
                                           + (base / "elsewhere").string()}}));
    EXPECT_TRUE(written.empty());
    // The refusal must come before any folder is created, not just before the writer is called.
    EXPECT_FALSE(fs::exists(base / "elsewhere"));
    // A request that is not an object is answered as one without a folder, instead of throwing.
    EXPECT_EQ(BulkImportComplete(Json::array(), chosen, base, write)["message"], "patchFolderPath is empty");
    // An "overwrite" that is not a boolean must not throw either. With no "patches" in the request
    // the count is 0.
    EXPECT_EQ(BulkImportComplete(Json{{"patchFolderPath", chosen.string()}, {"overwrite", "yes"}}, chosen, base,
                                 write)["patchesWritten"],
              0);
}

} // namespace
} // namespace orl::mks80
