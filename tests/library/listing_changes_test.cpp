// What the instrument sends when a listing changed, against the case table the
// page's scripts meet too (data/listing_changes_cases.json): each case's two
// listings give exactly its changes, and the changes applied to the listing
// before give the one after, so that the page cannot drift from the library.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PresetFixture.h"
#include "TempFolder.h"
#include "framework/PageReply.h"
#include "library/LibraryListing.h"
#include "library/PatchRefs.h"

namespace orl::preset {
namespace {

const json& Cases()
{
    static const json table = json::parse(test::ReadFile(ORL_TEST_DATA_DIR "/listing_changes_cases.json"));
    return table;
}

// A listing as the lister holds it: the entries' texts and their paths.
std::vector<ListedPatch> ListingOf(const json& entries)
{
    std::vector<ListedPatch> listing;
    for (const json& entry : entries) {
        const std::string path = entry.at("path").get<std::string>();
        listing.push_back({path, entry.at("name").get<std::string>(),
                           std::make_shared<const std::string>(PageJsonText(entry)), path});
    }
    return listing;
}

// The snapshot the page holds for a listing: its entries, Init last.
json SnapshotOf(const json& entries)
{
    json patches = entries;
    patches.push_back(Cases().at("init"));
    return json{{"patches", std::move(patches)}};
}

TEST(ListingChanges, TheTableHoldsListingsAsTheLibraryListsThem)
{
    EXPECT_EQ(Cases().at("init"), BuiltinInitPatchRef());
    ASSERT_GE(Cases().at("cases").size(), 20u);
    for (const json& c : Cases().at("cases"))
        for (const char* listing : {"before", "after"}) {
            const std::vector<ListedPatch> patches = ListingOf(c.at(listing));
            for (size_t i = 1; i < patches.size(); ++i)
                EXPECT_LE(patches[i - 1].logicalPath, patches[i].logicalPath)
                    << c.at("what") << ": " << listing << " in byte order of the path";
        }
}

TEST(ListingChanges, TwoListingsGiveTheChangesOfTheirCase)
{
    for (const json& c : Cases().at("cases")) {
        const std::string text = ListingChangesText(ListingOf(c.at("before")), ListingOf(c.at("after")));
        EXPECT_EQ(text, PageJsonText(c.at("changes"))) << c.at("what");
    }
}

TEST(ListingChanges, TheChangesTurnTheListingBeforeIntoTheOneAfter)
{
    for (const json& c : Cases().at("cases")) {
        const json held = test::ApplyLibraryMessage(SnapshotOf(c.at("before")), {{"changes", c.at("changes")}});
        EXPECT_EQ(held, SnapshotOf(c.at("after"))) << c.at("what");
    }
}

} // namespace
} // namespace orl::preset
