// Previous and next patch: the folder order, wrap-around, the scope and the
// current patch taken from the instance UI state.
#include <gtest/gtest.h>

#include "library/PatchNavigation.h"

namespace {

using orl::preset::NavLibrary;

// A small fixed library is stepped through by adjacentScopedPatchPath, which walks the scope if it
// holds the current patch and otherwise the patch's folder. Positions wrap around at both ends,
// and an empty string means there is nowhere to go. The remaining tests cover what this rests on:
// the name comparison that orders a folder, the listing that fills the library, and the UI-state
// text that names the current patch.
const NavLibrary kLibrary = {
    {"Bass/Alpha.olp", "Alpha", false}, {"Bass/Gamma.olp", "Gamma", false}, {"Bass/beta.olp", "beta", false},
    {"Bass/Pad.olp", "Pad", false},     {"Bass/pad.olp", "pad", false},     {"Lead/Solo.olp", "Solo", false},
    {"One/Only.olp", "Only", false},    {"Root A.olp", "Root A", false},    {"Root B.olp", "Root B", false},
    {"builtin:init", "Init", true},
};

TEST(PatchNavigation, NeighboursInTheFolderAndTheScope)
{
    struct Row {
        std::vector<std::string> scope;
        const char* current;
        int steps;
        const char* expected;
    };
    const std::vector<std::string> none;
    // Bass in order: Alpha, beta, Gamma, Pad, pad (Pad before pad: equal names, byte order of paths).
    const Row rows[] = {
        {none, "Bass/beta.olp", 1, "Bass/Gamma.olp"},
        {none, "Bass/beta.olp", -1, "Bass/Alpha.olp"},
        {none, "Bass/Gamma.olp", 1, "Bass/Pad.olp"},
        {none, "Bass/Pad.olp", 1, "Bass/pad.olp"},
        {none, "Bass/pad.olp", 1, "Bass/Alpha.olp"},
        {none, "Bass/Alpha.olp", -1, "Bass/pad.olp"},
        {none, "Bass/Alpha.olp", 7, "Bass/Gamma.olp"},
        {none, "Bass/Alpha.olp", -5, "Bass/Alpha.olp"},
        {none, "Bass/Alpha.olp", 0, ""},
        {none, "One/Only.olp", 1, ""},
        {none, "Gone/x.olp", 1, ""},
        {none, "", 1, ""},
        {none, "Root B.olp", 1, "builtin:init"},
        {none, "builtin:init", 1, "Root A.olp"},
        {none, "builtin:init", -1, "Root B.olp"},
        {{"A/x.olp", "Lead/Solo.olp", "A/x.olp"}, "Lead/Solo.olp", 1, ""}, // A/x.olp is not in the library
        {{"Bass/Pad.olp", "Lead/Solo.olp", "Bass/Pad.olp"}, "Lead/Solo.olp", 1, "Bass/Pad.olp"},
        {{"Bass/Pad.olp", "Lead/Solo.olp", "Bass/Pad.olp"}, "Lead/Solo.olp", -1, "Bass/Pad.olp"},
        {{"Bass/Pad.olp", "Deleted.olp", "Lead/Solo.olp", "One/Only.olp"}, "Lead/Solo.olp", 1, "One/Only.olp"},
        {{"Bass/Pad.olp", "Lead/Solo.olp"}, "Bass/beta.olp", 1, "Bass/Gamma.olp"},
        {{"Bass/beta.olp"}, "Bass/beta.olp", 1, ""},
        {{"Bass/beta.olp", "Bass/Pad.olp", "Lead/Solo.olp"}, "Bass/beta.olp", 3, "Bass/beta.olp"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(orl::preset::adjacentScopedPatchPath(row.scope, kLibrary, row.current, row.steps), row.expected)
            << row.current << " " << row.steps << " scope " << row.scope.size();

    // With no library every scope entry counts.
    EXPECT_EQ(orl::preset::adjacentScopedPatchPath({"a.olp", "b.olp"}, {}, "a.olp", 1), "b.olp");
    // Two entries of one folder: +3 moves one position.
    const NavLibrary two = {{"X/a.olp", "a", false}, {"X/b.olp", "b", false}};
    EXPECT_EQ(orl::preset::adjacentPatchPath(two, "X/a.olp", 3), "X/b.olp");
    // No root patches: Init alone does not move.
    EXPECT_EQ(orl::preset::adjacentPatchPath({{"builtin:init", "Init", true}}, "builtin:init", 1), "");
}

// The result is exactly -1, 0 or 1. Letters fold to lower case: "Zed" sorts after "[" because z is
// 7A and [ is 5B, whereas upper-case Z, 5A, would sort before it. Bytes compare as unsigned, so C3
// comes after z. "Pad" and "pad" are equal here, which is why folder order needs the path to break
// the tie.
TEST(PatchNavigation, NamesCompareCaseInsensitivelyByteForByte)
{
    struct Row {
        const char* a;
        const char* b;
        int expected;
    };
    const Row rows[] = {{"Pad", "pad", 0}, {"alpha", "Beta", -1}, {"Pad", "Pa", 1}, {"", "a", -1},
                        {"_x", "ax", -1},  {"Zed", "[", 1},      {"\xC3\xA9", "z", 1}};
    for (const Row& row : rows)
        EXPECT_EQ(orl::preset::navCompareNamesCaseInsensitive(row.a, row.b), row.expected) << row.a << " " << row.b;
}

TEST(PatchNavigation, ListingAndUIStateAreReadLeniently)
{
    // The old entry must vanish, since filling replaces the library and does not append to it.
    NavLibrary library = {{"old.olp", "old", false}};
    // Entries without a non-empty path are skipped. A name of the wrong type only empties the
    // name, so b.olp stays and three entries remain.
    orl::preset::FillNavLibrary(library, nlohmann::json::parse(R"([
        {"path": "a.olp", "name": "a"}, {"path": ""}, 7, {"name": "no path"},
        {"path": "builtin:init", "name": "Init", "isBuiltin": true}, {"path": "b.olp", "name": 3}])"));
    ASSERT_EQ(library.size(), 3u);
    EXPECT_EQ(library[1].path, "builtin:init");
    EXPECT_TRUE(library[1].isBuiltin);
    EXPECT_EQ(library[2].name, "");
    // A listing that is not an array also clears the library, so no stale entries survive.
    orl::preset::FillNavLibrary(library, nlohmann::json::object());
    EXPECT_TRUE(library.empty());

    EXPECT_EQ(orl::preset::PatchPathOfUIState(R"({"patch": {"path": "Lead/Solo.olp"}})"), "Lead/Solo.olp");
    // Unreadable text, a wrong shape and a wrong type all mean "no current patch", the same as an
    // empty state.
    for (const char* text : {"", "not json", "[]", R"({"patch": "x"})", R"({"patch": {"path": 3}})"})
        EXPECT_EQ(orl::preset::PatchPathOfUIState(text), "") << text;
}

} // namespace
