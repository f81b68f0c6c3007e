// Tags in patch documents and files, summaries and their process-wide cache.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "library/PatchDocument.h"
#include "library/PatchSummary.h"
#include "library/PatchTags.h"
#include "tests/library/TempFolder.h"

namespace {

using orl::preset::json;
using orl::test::ReadFile;
using orl::test::TempFolder;
using orl::test::WriteFile;
using Tags = std::vector<std::string>;

// These tests follow a patch's tag list through its life: cleaning it, setting or removing it in a
// document, keeping it when a file is replaced, filling it from a factory document, and rewriting
// it on disk. The tags live in "meta.tags", and throughout an absent list differs from an empty
// one. The summary tests then check that PatchSummaryCache gives for a file what
// SummarizePatchDocument gives for its parsed text, and when a cached result is dropped. This
// smallest recognised document is the base of many cases.
const json kMinimalPatch = {{"format", "com.orlune.patch"}, {"kind", "patch"}};

// Takes the document by value, so the shared constant is copied and stays unchanged.
json WithMeta(json document, const json& meta)
{
    document["meta"] = meta;
    return document;
}

// Distinct means byte for byte, so "Lead" and "lead" both stay. Entries that are too long are
// dropped, not shortened, and order is kept.
TEST(PatchTags, SanitizeKeepsFirstDistinctNonEmptyShortStrings)
{
    const std::string longTag(65, 'x');
    EXPECT_EQ(orl::preset::SanitizeTags(json::array({"Lead", "lead", "Lead", "", 5, longTag, "Bass"})),
              (Tags{"Lead", "lead", "Bass"}));
    // Of 40 valid tags the first 32 remain; the rest are cut without an error.
    json forty = json::array();
    Tags firstThirtyTwo;
    for (int i = 0; i < 40; ++i) {
        forty.push_back("t" + std::to_string(i));
        if (i < 32) firstThirtyTwo.push_back("t" + std::to_string(i));
    }
    EXPECT_EQ(orl::preset::SanitizeTags(forty), firstThirtyTwo);
    // A value that is not an array gives no tags; a single string is not taken as a list of one.
    EXPECT_TRUE(orl::preset::SanitizeTags(json("Lead")).empty());
    EXPECT_TRUE(orl::preset::SanitizeTags(json{{"a", "b"}}).empty());
    // Bytes, not characters: 64 bytes stay, 22 three-byte characters (66 bytes) go.
    std::string threeByte;
    for (int i = 0; i < 22; ++i) threeByte += "\xE2\x82\xAC";
    EXPECT_EQ(orl::preset::SanitizeTags(json::array({std::string(64, 'y'), threeByte})), Tags{std::string(64, 'y')});
}

// An empty list and nullopt are different requests: the first stores "tags": [], the second
// removes the member.
TEST(PatchTags, SetAndRemoveKeepOtherMetaMembers)
{
    json document = kMinimalPatch;
    ASSERT_TRUE(orl::preset::ApplyPatchTags(document, Tags{}));
    EXPECT_EQ(document["meta"], (json{{"tags", json::array()}}));
    // Removing the last member also removes "meta", so a document that was tagged and untagged
    // looks as it did before.
    ASSERT_TRUE(orl::preset::ApplyPatchTags(document, std::nullopt));
    EXPECT_FALSE(document.contains("meta"));

    document["meta"] = {{"tags", {"a"}}, {"author", "me"}};
    ASSERT_TRUE(orl::preset::ApplyPatchTags(document, std::nullopt));
    EXPECT_EQ(document["meta"], (json{{"author", "me"}}));

    document["meta"] = 7;
    ASSERT_TRUE(orl::preset::ApplyPatchTags(document, std::nullopt));
    EXPECT_EQ(document["meta"], 7); // not an object: left alone on removal
    // Setting tags needs an object, so the 7 is replaced here, unlike on removal.
    ASSERT_TRUE(orl::preset::ApplyPatchTags(document, Tags{"x"}));
    EXPECT_EQ(document["meta"], (json{{"tags", {"x"}}}));

    json notObject = json::array();
    // A document that is not an object is refused and stays unchanged.
    EXPECT_FALSE(orl::preset::ApplyPatchTags(notObject, Tags{"x"}));
    EXPECT_EQ(notObject, json::array());
}

// The call returns true only if it changed the document. An existing empty list is carried over as
// well, so a patch whose tags were emptied stays that way after saving. A list already in the new
// document wins, even if empty. The old file must parse and be a recognised patch, and so must the
// new document.
TEST(PatchTags, CarryOverTakesTheReplacedFilesTagList)
{
    TempFolder folder;
    const struct {
        const char* name;
        std::string existing; // empty: no file
        json document;
        bool carried;
        json meta; // of the document afterwards; null: none
    } cases[] = {
        {"tagged", WithMeta(kMinimalPatch, {{"tags", {"A", "A", "B"}}}).dump(), kMinimalPatch, true,
         {{"tags", {"A", "B"}}}},
        {"empty list", WithMeta(kMinimalPatch, {{"tags", json::array()}}).dump(), kMinimalPatch, true,
         {{"tags", json::array()}}},
        {"untagged", kMinimalPatch.dump(), kMinimalPatch, false, nullptr},
        {"meta without tags", WithMeta(kMinimalPatch, {{"x", 1}}).dump(), kMinimalPatch, false, nullptr},
        {"missing file", "", kMinimalPatch, false, nullptr},
        {"not a patch", R"({"meta": {"tags": ["A"]}})", kMinimalPatch, false, nullptr},
        {"broken JSON", R"({"meta": {"tags": ["A"]})", kMinimalPatch, false, nullptr},
        {"own tags win", WithMeta(kMinimalPatch, {{"tags", {"A"}}}).dump(),
         WithMeta(kMinimalPatch, {{"tags", {"Mine"}}}), false, {{"tags", {"Mine"}}}},
        {"own empty list wins", WithMeta(kMinimalPatch, {{"tags", {"A"}}}).dump(),
         WithMeta(kMinimalPatch, {{"tags", json::array()}}), false, {{"tags", json::array()}}},
        {"document not a patch", WithMeta(kMinimalPatch, {{"tags", {"A"}}}).dump(), json{{"kind", "patch"}},
         false, nullptr},
    };
    for (const auto& c : cases) {
        // Each case has its own file name, so "missing file" really finds nothing on disk.
        const auto file = folder / (std::string(c.name) + ".olp");
        if (!c.existing.empty()) WriteFile(file, c.existing);
        json document = c.document;
        EXPECT_EQ(orl::preset::CarryOverPatchTags(document, file), c.carried) << c.name;
        // A default json is null, which matches the nullptr in the table. Asking contains first
        // keeps operator[] from inserting a null "meta".
        EXPECT_EQ(document.contains("meta") ? document["meta"] : json(), c.meta) << c.name;
    }
    json document = kMinimalPatch;
    EXPECT_FALSE(orl::preset::CarryOverPatchTags(document, folder.path())); // a folder
}

// An existing list, even an empty one, belongs to the user and blocks the merge. A "meta" that is
// not an object blocks it too, whereas ApplyPatchTags would replace it when setting tags. The
// factory list is cleaned on the way, so the second "Pad" is gone, and other "meta" members stay.
TEST(PatchTags, FactoryMergeOnlyFillsAMissingTagList)
{
    const json factory = WithMeta(kMinimalPatch, {{"tags", {"Pad", "Pad", "Warm"}}});
    const struct {
        const char* name;
        json installed;
        json factoryDocument;
        bool merged;
        json meta;
    } cases[] = {
        {"no meta", kMinimalPatch, factory, true, {{"tags", {"Pad", "Warm"}}}},
        {"meta without tags", WithMeta(kMinimalPatch, {{"a", 1}}), factory, true,
         {{"a", 1}, {"tags", {"Pad", "Warm"}}}},
        {"user emptied", WithMeta(kMinimalPatch, {{"tags", json::array()}}), factory, false,
         {{"tags", json::array()}}},
        {"user tags", WithMeta(kMinimalPatch, {{"tags", {"Mine"}}}), factory, false, {{"tags", {"Mine"}}}},
        {"meta not object", WithMeta(kMinimalPatch, "x"), factory, false, "x"},
        {"factory untagged", kMinimalPatch, kMinimalPatch, false, nullptr},
        {"factory tags not array", kMinimalPatch, WithMeta(kMinimalPatch, {{"tags", "Pad"}}), false, nullptr},
        {"installed not patch", json{{"format", "x"}}, factory, false, nullptr},
    };
    for (const auto& c : cases) {
        json installed = c.installed;
        EXPECT_EQ(orl::preset::MergeBundledTags(installed, c.factoryDocument), c.merged) << c.name;
        EXPECT_EQ(installed.contains("meta") ? installed["meta"] : json(), c.meta) << c.name;
    }
}

TEST(PatchTags, WriteRewritesWholeFileSortedAndRefusesNonPatches)
{
    TempFolder folder;
    const auto file = folder / "p.olp";
    // The keys are out of order and "zz" is unknown, to show that the rewrite sorts the members
    // and keeps what it does not understand.
    WriteFile(file, R"({"patch": {}, "metadata": {"name": "X"}, "format": "com.orlune.patch", "zz": [1, 2]})");
    std::string error;
    ASSERT_TRUE(orl::preset::WritePatchTags(file, Tags{"Lead"}, error)) << error;
    EXPECT_EQ(ReadFile(file), "{\n"
                              "  \"format\": \"com.orlune.patch\",\n"
                              "  \"meta\": {\n"
                              "    \"tags\": [\n"
                              "      \"Lead\"\n"
                              "    ]\n"
                              "  },\n"
                              "  \"metadata\": {\n"
                              "    \"name\": \"X\"\n"
                              "  },\n"
                              "  \"patch\": {},\n"
                              "  \"zz\": [\n"
                              "    1,\n"
                              "    2\n"
                              "  ]\n"
                              "}\n");
    // With the only "meta" member removed, "meta" goes from the file as well.
    ASSERT_TRUE(orl::preset::WritePatchTags(file, std::nullopt, error)) << error;
    EXPECT_FALSE(json::parse(ReadFile(file)).contains("meta"));

    const auto broken = folder / "broken.olp";
    WriteFile(broken, "{not json");
    EXPECT_FALSE(orl::preset::WritePatchTags(broken, Tags{"x"}, error));
    EXPECT_EQ(error, "Not a Orlune patch file");
    // A refused file keeps its bytes: the check on the content comes before anything is written.
    EXPECT_EQ(ReadFile(broken), "{not json");

    EXPECT_FALSE(orl::preset::WritePatchTags(folder / "missing.olp", Tags{}, error));
    EXPECT_EQ(error, "Failed to read file: " + (folder / "missing.olp").string());

    // A target the rename cannot replace: a folder named like the file.
    const auto asFolder = folder / "folder.olp";
    std::filesystem::create_directory(asFolder);
    // The folder already fails at the reading step, which the error text below confirms.
    EXPECT_FALSE(orl::preset::WritePatchTags(asFolder, Tags{}, error));
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(error.rfind("Failed to read file: ", 0), 0u) << error;
}

TEST(PatchSummary, ReadsModesAndTagsFromTheDocument)
{
    const struct {
        json document;
        int keyMode;
        int assignMode;
        // True for any array, even an empty one, but false for null; this keeps "no tags" apart
        // from "never tagged".
        bool hasTags;
        Tags tags;
    } cases[] = {
        {{{"patch", {{"params", {{"patch.keyMode", 0.6}, {"patch.assignMode", 0.75}}}}}}, 2, 3, false, {}},
        {{{"patch", {{"params", {{"patch.keyMode", 0.5}}}}}}, 2, -1, false, {}},
        {{{"patch", {{"params", {{"patch.keyMode", 0.49}}}}}}, 1, -1, false, {}},
        {{{"patch", {{"params", {{"patch.keyMode", 7}, {"patch.assignMode", -3}}}}}}, 3, 0, false, {}},
        {{{"patch", {{"params", {{"patch.keyMode", "Dual"}}}}}}, -1, -1, false, {}},
        {{{"patch", {{"params", json::array()}}}}, -1, -1, false, {}},
        {{{"meta", {{"tags", nullptr}}}}, -1, -1, false, {}},
        {{{"meta", {{"tags", json::array()}}}}, -1, -1, true, {}},
        {{{"meta", {{"tags", {"a", "a", 3, "b"}}}}}, -1, -1, true, {"a", "b"}},
        {json::array(), -1, -1, false, {}},
    };
    for (const auto& c : cases) {
        const orl::preset::PatchSummary s = orl::preset::SummarizePatchDocument(c.document);
        EXPECT_EQ(s.keyMode, c.keyMode) << c.document.dump();
        EXPECT_EQ(s.assignMode, c.assignMode) << c.document.dump();
        EXPECT_EQ(s.hasTags, c.hasTags) << c.document.dump();
        EXPECT_EQ(s.tags, c.tags) << c.document.dump();
    }
}

// The cache reads a file's summary without building its document; it must
// give what the parsed document gives, also for members that come twice, sit
// at another depth or have another type.
TEST(PatchSummary, FilesReadToTheSameSummaryAsTheirParsedDocuments)
{
    // When a member comes twice, the parsed document keeps the last one, so a streaming reader
    // must forget what the first gave. In the fifth text the second "patch" has an array as
    // "params", which takes the key mode back to -1. The last text counts as a patch because its
    // second top-level "format" is the right one, and the nested one has no say.
    const char* texts[] = {
        R"({"format":"com.orlune.patch","patch":{"params":{"patch.keyMode":0.6,"patch.assignMode":0.75}}})",
        R"({"format":"com.orlune.patch","patch":{"params":{"patch.keyMode":7,"patch.assignMode":-3}}})",
        R"({"format":"com.orlune.patch","patch":{"params":{"patch.keyMode":"Dual","patch.assignMode":null}}})",
        R"({"format":"com.orlune.patch","patch":{"params":{"patch.keyMode":{"patch.keyMode":1}}}})",
        R"({"format":"com.orlune.patch","patch":{"params":{"patch.keyMode":1}},"patch":{"params":[1]}})",
        R"({"format":"com.orlune.patch","patch":{"params":{"patch.keyMode":1},"params":{"x":1}}})",
        R"({"format":"com.orlune.patch","params":{"patch.keyMode":1},"patch":{"x":{"params":{"patch.keyMode":1}}}})",
        R"({"format":"com.orlune.patch","meta":{"tags":["a","a",3,"","b",["c"],{"d":"e"}]}})",
        R"({"format":"com.orlune.patch","meta":{"tags":["a"],"tags":null}})",
        R"({"format":"com.orlune.patch","meta":{"tags":[]},"meta":{"x":{"tags":["a"]}}})",
        R"({"format":"com.orlune.patch","meta":{"tags":["a"]},"tags":["b"]})",
        R"({"format":"other","format":"com.orlune.patch","x":{"format":"other"}})",
    };
    TempFolder folder;
    orl::preset::PatchSummaryCache cache;
    int n = 0;
    for (const char* text : texts) {
        // A new name for each text keeps one cached summary from answering for another.
        const auto file = folder / ("s" + std::to_string(n++) + ".olp");
        WriteFile(file, text);
        const auto summary = cache.Get(file);
        ASSERT_TRUE(summary.has_value()) << text;
        EXPECT_EQ(*summary, orl::preset::SummarizePatchDocument(json::parse(text))) << text;
    }
    // In these texts the right "format" is longer than it should be, too deep, inside an array, or
    // overridden by a later number.
    for (const char* text : {R"({"format":"com.orlune.patchX"})", R"({"x":{"format":"com.orlune.patch"}})",
                             R"([{"format":"com.orlune.patch"}])", R"({"format":"com.orlune.patch","format":1})"}) {
        WriteFile(folder / "no.olp", text);
        // The same path is written again and again, possibly with equal size and time, so without
        // this the cache could answer for an earlier text.
        cache.Invalidate(folder / "no.olp");
        EXPECT_FALSE(cache.Get(folder / "no.olp").has_value()) << text;
    }
}

TEST(PatchSummary, CacheFollowsSizeAndTimeAndForgetsOnInvalidate)
{
    TempFolder folder;
    orl::preset::PatchSummaryCache cache;
    const auto file = folder / "p.olp";
    auto text = [](double keyMode) {
        // The values 0.0, 1.0 and 0.5 are printed with the same number of characters, so the file
        // size stays equal and the write time alone decides.
        return json{{"format", "com.orlune.patch"}, {"patch", {{"params", {{"patch.keyMode", keyMode}}}}}}.dump();
    };
    WriteFile(file, text(0.0));
    // Taken before the first Get, so it is the time the cache sees; putting it back later hides
    // the rewrite.
    const auto stamp = std::filesystem::last_write_time(file);
    ASSERT_TRUE(cache.Get(file).has_value());
    EXPECT_EQ(cache.Get(file)->keyMode, 0);

    // Same size, same time: the cached summary stands until invalidated.
    WriteFile(file, text(1.0));
    std::filesystem::last_write_time(file, stamp);
    EXPECT_EQ(cache.Get(file)->keyMode, 0);
    cache.Invalidate(file);
    // Key mode 3 comes from the new content, 1.0 times 3, which proves that the file was read
    // again.
    EXPECT_EQ(cache.Get(file)->keyMode, 3);

    // Another time: read again.
    WriteFile(file, text(0.5));
    std::filesystem::last_write_time(file, stamp + std::chrono::seconds(5));
    EXPECT_EQ(cache.Get(file)->keyMode, 2);

    // Not a patch: an empty summary, cached like any other.
    WriteFile(file, "[1]");
    EXPECT_FALSE(cache.Get(file).has_value());
    EXPECT_FALSE(cache.Get(folder / "missing.olp").has_value());
    EXPECT_FALSE(cache.Get(folder.path()).has_value()); // a folder reads as nothing
    // Both calls must return the same object, otherwise an Invalidate in one place would not reach
    // readers elsewhere.
    EXPECT_EQ(&orl::preset::LibrarySummaryCache(), &orl::preset::LibrarySummaryCache());
}

// Four threads read and invalidate the same eight files. The files do not change meanwhile, so
// whatever the interleaving, each Get has one right answer.
TEST(PatchSummary, ConcurrentGetsAndInvalidatesAgree)
{
    TempFolder folder;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(folder / ("p" + std::to_string(i) + ".olp"));
        // The modes run 0, 1, 2, 3, 0 and so on: file 6 holds 2/3, which reads back as 2, the same
        // as 6 % 4.
        WriteFile(files.back(), json{{"format", "com.orlune.patch"},
                                     {"patch", {{"params", {{"patch.keyMode", i % 4 / 3.0}}}}}}
                                    .dump());
    }
    orl::preset::PatchSummaryCache cache;
    std::vector<std::thread> threads;
    // Threads only count mismatches here, and the test checks the total once at the end. The
    // counter is atomic because all four may raise it at once.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                // The shift by t starts the threads on different files, while over the rounds each
                // still visits all eight.
                const size_t i = static_cast<size_t>((round + t) % 8);
                const auto summary = cache.Get(files[i]);
                if (!summary || summary->keyMode != static_cast<int>(i % 4)) ++wrong;
                // Since 7 and 8 share no factor, the invalidations move through all the files
                // instead of hitting the same few.
                if (round % 7 == 0) cache.Invalidate(files[i]);
            }
        });
    // Joining comes before the result is read, and a std::thread destroyed while still joinable
    // would end the program.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
