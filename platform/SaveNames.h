#pragma once
// How a save dialog turns the name the user typed into the file it answers
// with. The dialog makes the name final before it asks whether to replace a
// file, so the file the user confirms is the file written: "Bass" typed
// where "Bass.olp" exists asks about "Bass.olp". Shared by the GTK dialog in
// the UI helper program and the test double; the standard library only.
#include <filesystem>
#include <string>
#include <vector>

namespace orl::platform {

struct SaveNameRule {
    // Given to a name that keeps none of its own (".olp"); empty: every name
    // stays as typed.
    std::string extension;
    // Extensions with their dot, in lower case, that a name keeps in any
    // letter case.
    std::vector<std::string> kept;
    // Any extension stays; only a name without one gets `extension`.
    bool keepsAnyExtension = false;
};

// The file a save writes for the typed path: unchanged when its extension
// is kept, else with the rule's extension in place of its own, or appended
// when it has none (std::filesystem's extension: "My.Patch" has ".Patch",
// ".olp" has none).
std::filesystem::path FinalSaveName(const SaveNameRule& rule, const std::filesystem::path& typed);

// Whether saving at path replaces something the user should be asked about:
// a file, or a link that does not lead to a folder (even one leading
// nowhere). Nothing there, or a folder, is no question.
bool SaveReplacesAFile(const std::filesystem::path& path);

// The rule as the two command-line words the helper program takes (the
// extension; the kept ones joined by ',', or "*" for any), and back.
std::vector<std::string> SaveNameRuleArguments(const SaveNameRule& rule);
SaveNameRule SaveNameRuleFromArguments(const std::string& extension, const std::string& kept);

} // namespace orl::platform
