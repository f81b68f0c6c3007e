// The library listing and the gate for logical paths from the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <unordered_set>

#include "TempFolder.h"
#include "framework/PageReply.h"
#include "library/LibraryListing.h"
#include "library/LibraryScan.h"
#include "library/PatchDocument.h"
#include "library/PatchSummary.h"

namespace {

namespace fs = std::filesystem;
using orl::preset::json;
using orl::preset::LogicalPathCache;
using orl::test::TempFolder;
using orl::test::WriteFile;

// Builds small libraries in temporary folders, scans them and compares the listing with what was
// written: its order, each entry's members, links, the folder limit and what is kept between
// scans. WritePatch makes a loadable patch from the Init document, and Paths reduces a listing to
// its paths where only the selection and order matter. The scan tests hand in a LogicalPathCache,
// which the scan clears of stale entries; the last test uses such a cache to resolve paths coming
// from the page. One test scans on several threads while folders are being marked.
void WritePatch(const fs::path& file, double keyMode, const json& tags = nullptr)
{
    fs::create_directories(file.parent_path());
    json document = json::parse(orl::kInitPatchJSON);
    document["patch"]["params"]["patch.keyMode"] = keyMode;
    // Null leaves the Init document's meta as it is; an empty array is written as a list without
    // tags.
    if (!tags.is_null())
        document["meta"] = {{"tags", tags}};
    WriteFile(file, orl::preset::SerializePatchDocument(document));
}

std::vector<std::string> Paths(const json& listing)
{
    std::vector<std::string> paths;
    for (const json& entry : listing)
        paths.push_back(entry["path"]);
    return paths;
}

TEST(LibraryScan, ListsPatchFilesSortedByPathInByteOrderWithTheirSummaries)
{
    TempFolder root;
    WritePatch(root / "bass/a.olp", 1.0);
    WritePatch(root / "Bass/Fat Bass.olp", 0.0, json{"Warm", "Low"});
    WritePatch(root / "x.OLP", 0.0, json::array());
    WritePatch(root / "Old.orlp", 0.0);
    // None of these three may be listed: another extension after .olp, an extension with no name
    // before it, and a foreign type.
    WriteFile(root / "x.olp.bak", "{}");
    WriteFile(root / ".olp", "{}");
    WriteFile(root / "Notes.txt", "{}");
    WriteFile(root / "Broken.olp", "not json");

    LogicalPathCache cache{{"stale", "/nowhere"}};
    const json listing = orl::preset::ScanLibrary(root.path(), cache, {"Bass/Fat Bass.olp"});
    // Byte order puts capitals first: B, O, b, x. Within B, "Bass" comes before "Broken" because a
    // is less than r. x.OLP shows that the extension is matched in either case.
    EXPECT_EQ(Paths(listing),
              (std::vector<std::string>{"Bass/Fat Bass.olp", "Broken.olp", "Old.orlp", "bass/a.olp", "x.OLP"}));
    EXPECT_EQ(listing[0], (json{{"name", "Fat Bass"}, {"path", "Bass/Fat Bass.olp"}, {"isWhole", true},
                                {"keyMode", 0}, {"assignMode", 3}, {"tags", {"Warm", "Low"}}, {"isFactory", true}}))
        << listing[0];
    // Listed, without a summary, and marked so that the page can say why it will not load.
    EXPECT_EQ(listing[1], (json{{"name", "Broken"}, {"path", "Broken.olp"}, {"isWhole", false}, {"damaged", true}}));
    EXPECT_FALSE(listing[0].contains("damaged"));
    EXPECT_EQ(listing[4]["tags"], json::array());
    // Files outside the factory set have no isFactory member at all, rather than false.
    EXPECT_FALSE(listing[3].contains("isFactory"));
    // bass/a.olp was written with key mode 1.0, which is not whole; 0.0 in listing[0] is.
    EXPECT_EQ(listing[3]["isWhole"], false);
    // The stale entry is gone and none was added, as every file lies at the root plus its logical
    // path.
    EXPECT_TRUE(cache.empty());
}

TEST(LibraryScan, AnEntryKeptFromTheLastListingFollowsItsFileItsPathAndItsFactoryMark)
{
    TempFolder root;
    const fs::path file = root / "Bank/a.olp";
    WritePatch(file, 0.0, json{"Old"});
    LogicalPathCache cache;
    // at(0) throws on an empty listing, so a file that was not found fails the test instead of
    // being read out of range.
    auto first = [&](const fs::path& listed, const std::unordered_set<std::string>& factory) {
        return orl::preset::ScanLibrary(listed, cache, factory).at(0);
    };
    EXPECT_EQ(first(root.path(), {}), (json{{"name", "a"}, {"path", "Bank/a.olp"}, {"isWhole", true},
                                          {"keyMode", 0}, {"assignMode", 3}, {"tags", {"Old"}}}));
    // The same file under another name, then as a factory file and back.
    EXPECT_EQ(first(root / "Bank", {})["path"], "a.olp");
    EXPECT_EQ(first(root.path(), {"Bank/a.olp"})["isFactory"], true);
    EXPECT_FALSE(first(root.path(), {}).contains("isFactory"));

    // Two tags in place of one change the file's size, so the entry is read anew even if the clock
    // gives the same time.
    WritePatch(file, 0.0, json{"New", "Tags"});
    EXPECT_EQ(first(root.path(), {})["tags"], json({"New", "Tags"}));
    // Same size and time: what was listed stands until the file is invalidated.
    const auto stamp = fs::last_write_time(file);
    // Only the key mode differs, 1.0 for 0.0, which takes as many characters; with the time put
    // back, nothing outside the content tells the two files apart.
    WritePatch(file, 1.0, json{"New", "Tags"});
    fs::last_write_time(file, stamp);
    EXPECT_EQ(first(root.path(), {})["keyMode"], 0);
    orl::preset::LibrarySummaryCache().Invalidate(file);
    // Once invalidated, the file is read again and the normalized 1.0 is listed as mode 3.
    EXPECT_EQ(first(root.path(), {})["keyMode"], 3);

    // The size differs again, so no Invalidate is needed, and the summary kept from the good file
    // must not survive.
    WriteFile(file, "{\"truncated\": ");
    EXPECT_EQ(first(root.path(), {}), (json{{"name", "a"}, {"path", "Bank/a.olp"}, {"isWhole", false},
                                          {"damaged", true}}));
}

TEST(LibraryScan, AnObjectWithTheListingWrittenInReadsAsTheWholeObjectDumped)
{
    // Members sorting before "patches" (a), after it (z), on both sides and none at all, with a
    // quote and a non-ASCII letter to escape. The texts are compared, so the listing's place and
    // every comma count.
    const json rows[] = {json::object(), json{{"a", 1}}, json{{"z", "\u00e9\"q"}}, json{{"a", true}, {"z", {1, 2}}}};
    const auto text = [](const char* t) { return std::make_shared<const std::string>(t); };
    const std::vector<orl::preset::ListedPatch> patches = {{"a.olp", "a", text(R"({"name":"a"})"), "a.olp"},
                                                           {"b.olp", "b", text(R"({"name":"b"})"), "b.olp"}};
    const std::string last = R"({"isBuiltin":true})";
    for (const json& members : rows) {
        json whole = members;
        whole["patches"] = json::parse(R"([{"name":"a"},{"name":"b"},{"isBuiltin":true}])");
        EXPECT_EQ(orl::preset::ObjectTextWithListing(members, "patches", patches, last), orl::PageJsonText(whole))
            << members;
        whole["patches"] = json::array({json::parse(last)});
        // With no patches the last entry stands alone in the array, with no comma before it.
        EXPECT_EQ(orl::preset::ObjectTextWithListing(members, "patches", {}, last), orl::PageJsonText(whole));
    }
}

TEST(LibraryScan, FoldersReachedTwiceOrInALoopAreListedOnceUnderTheirOwnNames)
{
    TempFolder root;
    TempFolder outside;
    WritePatch(root / "Real/Pad.olp", 0.0);
    WritePatch(root / "Deep/Down/Lead.olp", 0.0);
    WritePatch(outside / "Out.olp", 0.0);
    fs::create_directory_symlink(root / "Real", root / "Link");
    // A loop: Real/Up leads back to the root, which holds Real again.
    fs::create_directory_symlink(root.path(), root / "Real/Up");
    // Reached through a link one level sooner than by its own path.
    fs::create_directory_symlink(root / "Deep/Down", root / "Another");
    // Outside the library, under two links: the first name in order.
    fs::create_directory_symlink(outside.path(), root / "Zed");
    // Made after Zed yet listed in its place, so the name decides and not the order of creation.
    fs::create_directory_symlink(outside.path(), root / "Bee");
    LogicalPathCache cache;
    const auto paths = Paths(orl::preset::ScanLibrary(root.path(), cache, {}));
    EXPECT_EQ(paths, (std::vector<std::string>{"Bee/Out.olp", "Deep/Down/Lead.olp", "Real/Pad.olp"}));
    // Bee/Out.olp needs no entry either: the root plus its logical path opens it through the link.
    EXPECT_TRUE(cache.empty());
    LogicalPathCache none;
    // A root that does not exist gives an empty listing, not an error.
    EXPECT_TRUE(orl::preset::ScanLibrary(root / "missing", none, {}).empty());
}

TEST(LibraryScan, AtMost4096FoldersAreTakenBreadthFirst)
{
    TempFolder root;
    // 1 + 70 + 4200 folders, one patch in each of the deepest: the root and
    // the 70 upper folders are taken first, then 4025 of the 4200.
    for (int i = 0; i < 70; ++i) {
        for (int j = 0; j < 60; ++j) {
            const fs::path folder = root / ("F" + std::to_string(i)) / ("G" + std::to_string(j));
            fs::create_directories(folder);
            WriteFile(folder / "p.olp", "{}");
        }
    }
    WriteFile(root / "F0/Upper.olp", "{}");
    LogicalPathCache cache;
    orl::preset::ScanReport report;
    const auto paths = Paths(orl::preset::ScanLibrary(root.path(), cache, {}, &report));
    // F0/Upper.olp and one patch from each of the 4096 - 71 = 4025 deep folders taken: 4026 paths.
    EXPECT_EQ(paths.size(), 1u + orl::preset::kMaxScannedFolders - 71);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "F0/Upper.olp"), 1);
    // What the limit left out is counted, for the page to say.
    EXPECT_EQ(report.foldersNotScanned, 70u * 60u - (orl::preset::kMaxScannedFolders - 71));
}

// Instances list one library on their listers' threads while a save marks
// its folder: the record of the folders taken is shared under its lock, and
// every scan finds every patch.
TEST(ConcurrentLibraryScan, ScansOfOneLibraryOnSeveralThreadsAndSavesShareTheFoldersTaken)
{
    TempFolder root;
    for (int i = 0; i < 8; ++i) {
        fs::create_directories(root / ("F" + std::to_string(i)));
        WriteFile(root / ("F" + std::to_string(i)) / "p.olp", "{}");
    }
    // Written by three threads; they only set this flag, and the main thread checks it after
    // joining them.
    std::atomic<bool> failed{false};
    std::vector<std::thread> listers;
    for (int t = 0; t < 3; ++t) {
        listers.emplace_back([&] {
            for (int n = 0; n < 20; ++n)
                if (orl::preset::ScanPresetLibrary(root.path()).size() < 8)
                    failed = true;
        });
    }
    // These folders stay empty, so the count of patches is 8 however the scans and the marking
    // interleave.
    for (int n = 0; n < 20; ++n) {
        const fs::path folder = root / ("Saved" + std::to_string(n));
        fs::create_directories(folder);
        orl::preset::KeepFolderListed(root.path(), folder);
    }
    // The threads use root and failed by reference, so they must end before either goes out of
    // scope.
    for (std::thread& lister : listers)
        lister.join();
    EXPECT_FALSE(failed);
    orl::preset::ScanReport report;
    EXPECT_EQ(orl::preset::ScanPresetLibrary(root.path(), &report).size(), 8u);
    // The root, 8 folders and 20 saved ones make 29, far below the limit.
    EXPECT_EQ(report.foldersNotScanned, 0u);
}

TEST(LibraryScan, EveryLogicalPathFromThePageIsCheckedCachedOrNot)
{
    const fs::path root = "/lib/Orlune";
    // A cache entry under a text the gate refuses must not open it.
    const LogicalPathCache cache = {{"../../etc/passwd", "/etc/passwd"},
                                    {"/etc/passwd", "/etc/passwd"},
                                    {"My Sounds/Pad.olp", "/elsewhere/Pad.olp"}};
    struct Row {
        const char* logical;
        bool accepted;
        const char* file;
    };
    // A ".." component is refused even where the path would end inside the root, as in
    // Bass/../Keys/x.olp; a name that merely starts with two dots is accepted. "./" and doubled
    // slashes are tidied before joining to the root, and a cached entry wins over the joined path.
    const Row rows[] = {
        {"", false, ""},
        {"/etc/passwd", false, ""},
        {"../../etc/passwd", false, ""},
        {"..", false, ""},
        {"Bass/../Keys/x.olp", false, ""},
        {"Bass/../../x.olp", false, ""},
        {"Bass/Fat Bass.olp", true, "/lib/Orlune/Bass/Fat Bass.olp"},
        {"./Bass//Fat Bass.olp", true, "/lib/Orlune/Bass/Fat Bass.olp"},
        {"My Sounds/Pad.olp", true, "/elsewhere/Pad.olp"},
        {"..x/y.olp", true, "/lib/Orlune/..x/y.olp"},
    };
    for (const Row& row : rows) {
        // A value no row expects, so the check below shows that a refused path leaves the output
        // as it was.
        fs::path out = "untouched";
        EXPECT_EQ(orl::preset::ResolvePatchPath(row.logical, root, cache, out), row.accepted) << row.logical;
        EXPECT_EQ(out, row.accepted ? fs::path(row.file) : fs::path("untouched")) << row.logical;
    }
}

} // namespace
