// References of patches and tones, and their record in the UI-state text.
#include <gtest/gtest.h>

#include <mutex>

#include "library/PatchRefs.h"
#include "tests/library/TempFolder.h"

namespace {

using nlohmann::json;
using orl::test::TempFolder;

// These tests check the small JSON objects that say where a patch or tone came from: a file, the
// built-in Init patch, or a part embedded in a patch. FileRefForPath and BuiltinInitPatchRef make
// patch references, EmbeddedToneRef derives a tone reference from one of those, and
// PatchBankStateRefs stores all three in the UI-state text. JsonString is the lenient reader for
// string members.
TEST(PatchRefs, FileReferenceIsRelativeInsideTheRootAndExternalOutside)
{
    TempFolder folder;
    const auto root = folder / "Orlune";
    std::filesystem::create_directories(root / "Bass" / "Deep");
    std::filesystem::create_directories(folder / "Elsewhere");
    // One link leads out of the root and the other leads into it, so the cases can tell where a
    // path is written from where it really points.
    std::filesystem::create_directory_symlink(folder / "Elsewhere", root / "Link");
    std::filesystem::create_directory_symlink(root / "Bass", folder / "ToBass");
    // Inside or outside is decided on the resolved path. ToBass/Sub.olp lies outside as written
    // but resolves to Bass/Sub.olp, while Link/Out.olp does the opposite and is external. An
    // external path is kept as it was given, links and ".." included. Orlune2 shows that a sibling
    // folder whose name merely begins like the root's is not inside it.
    const struct {
        std::filesystem::path file;
        json expected;
    } cases[] = {
        {root / "Bass/Deep/Sub.olp", {{"name", "Sub"}, {"path", "Bass/Deep/Sub.olp"}}},
        {root / "New.olp", {{"name", "New"}, {"path", "New.olp"}}}, // need not exist
        {root / "Bass/../Top.orlp", {{"name", "Top"}, {"path", "Top.orlp"}}},
        {folder / "ToBass/Sub.olp", {{"name", "Sub"}, {"path", "Bass/Sub.olp"}}},
        {root, {{"name", "Orlune"}, {"path", "."}}},
        {folder / "Elsewhere/Out.olp",
         {{"name", "Out"}, {"path", (folder / "Elsewhere/Out.olp").string()}, {"isExternal", true}}},
        {root / "Link/Out.olp",
         {{"name", "Out"}, {"path", (root / "Link/Out.olp").string()}, {"isExternal", true}}},
        {root / "../Orlune2/X.olp",
         {{"name", "X"}, {"path", (root / "../Orlune2/X.olp").string()}, {"isExternal", true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(orl::preset::FileRefForPath(c.file, root), c.expected) << c.file;
}

TEST(PatchRefs, InitAndToneReferences)
{
    EXPECT_EQ(orl::preset::BuiltinInitPatchRef(), (json{{"name", "Init"}, {"path", "builtin:init"}, {"isBuiltin", true}}));
    // The path is built as "embedded:", the patch's path, "#" and the part. If the patch reference
    // has no string path, or is not an object at all, "scratch" takes its place. An empty tone
    // name falls back to the part's name.
    const struct {
        std::string name;
        json patchRef;
        const char* part;
        json expected;
    } cases[] = {
        {"Brass", {{"path", "Brass/Big.olp"}}, "upper",
         {{"name", "Brass"}, {"path", "embedded:Brass/Big.olp#upper"}, {"isEmbedded", true}}},
        {"Brass", {{"path", 5}}, "upper", {{"name", "Brass"}, {"path", "embedded:scratch#upper"}, {"isEmbedded", true}}},
        {"", json::array(), "lower", {{"name", "lower"}, {"path", "embedded:scratch#lower"}, {"isEmbedded", true}}},
        {"Init", orl::preset::BuiltinInitPatchRef(), "lower",
         {{"name", "Init"}, {"path", "embedded:builtin:init#lower"}, {"isEmbedded", true}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orl::preset::EmbeddedToneRef(c.name, c.patchRef, c.part), c.expected) << c.patchRef.dump();
}

TEST(PatchRefs, StateRefsAreRecordedIntoAStoredObjectOrAnEmptyState)
{
    std::mutex mutex;
    const json patch = orl::preset::BuiltinInitPatchRef();
    const json upper = orl::preset::EmbeddedToneRef("Init", patch, "upper");
    const json lower = orl::preset::EmbeddedToneRef("Init", patch, "lower");
    // Text that is broken or is not an object stays byte for byte as it was, so stored data in an
    // unexpected form is not overwritten.
    for (const std::string untouched : {"[1,2]", "{broken", "\"text\""}) {
        std::string state = untouched;
        orl::preset::PatchBankStateRefs(mutex, state, patch, upper, lower);
        EXPECT_EQ(state, untouched);
    }
    // A page that has stored nothing yet: the references start the state.
    std::string fresh;
    orl::preset::PatchBankStateRefs(mutex, fresh, patch, upper, lower);
    EXPECT_EQ(json::parse(fresh), (json{{"patch", patch}, {"upperTone", upper}, {"lowerTone", lower}}));
    // The old "patch" object is replaced as a whole, not merged, while the members "page" and
    // "zoom" survive.
    std::string state = R"({"page":{"tab":2},"patch":{"name":"Old"},"zoom":1.5})";
    orl::preset::PatchBankStateRefs(mutex, state, patch, upper, lower);
    EXPECT_EQ(json::parse(state), (json{{"page", {{"tab", 2}}}, {"patch", patch}, {"upperTone", upper},
                                        {"lowerTone", lower}, {"zoom", 1.5}}));
    EXPECT_EQ(state.find('\n'), std::string::npos); // compact
    // The mutex must be free again after the calls. The unlock matters too, since destroying a
    // locked mutex is undefined behaviour.
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(PatchRefs, JsonStringFallsBackForAnythingButAStringMember)
{
    const json object = {{"s", "text"}, {"n", 3}, {"null", nullptr}};
    EXPECT_EQ(orl::preset::JsonString(object, "s", "fb"), "text");
    EXPECT_EQ(orl::preset::JsonString(object, "n", "fb"), "fb");
    EXPECT_EQ(orl::preset::JsonString(object, "null", "fb"), "fb");
    EXPECT_EQ(orl::preset::JsonString(object, "missing", "fb"), "fb");
    // An array is not searched, even when an object inside it has the key.
    EXPECT_EQ(orl::preset::JsonString(json::array({object}), "s", "fb"), "fb");
}

} // namespace
