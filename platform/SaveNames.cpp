/*
 * Settles which file a save writes and whether that replaces something, and turns the rule into
 * two strings and back. SaveReplacesAFile belongs after FinalSaveName, on its result, because a
 * changed extension can mean a different file.
 */
#include "platform/SaveNames.h"

#include <algorithm>
#include <system_error>

namespace orl::platform {

namespace {

constexpr char kAnyExtension[] = "*";
constexpr char kKeptSeparator = ',';

// Changes only A to Z, so the result does not depend on the locale and other bytes stay as they
// are.
std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

std::filesystem::path FinalSaveName(const SaveNameRule& rule, const std::filesystem::path& typed)
{
    if (rule.extension.empty())
        return typed;
    if (rule.keepsAnyExtension && typed.has_extension())
        return typed;
    const std::string extension = AsciiLower(typed.extension().string());
    // Only the typed extension was lowered, so an upper-case entry in kept would never match.
    if (std::find(rule.kept.begin(), rule.kept.end(), extension) != rule.kept.end())
        return typed;
    std::filesystem::path written = typed;
    // With ".olp", "My.Patch" becomes "My.olp".
    written.replace_extension(rule.extension);
    return written;
}

bool SaveReplacesAFile(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::filesystem::file_status target = std::filesystem::status(path, ec);
    if (std::filesystem::exists(target))
        return !std::filesystem::is_directory(target);
    // status follows links and reports a dangling one as not found; symlink_status looks at the
    // link itself.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

std::vector<std::string> SaveNameRuleArguments(const SaveNameRule& rule)
{
    // The kept list is left out here, so it does not survive the way there and back.
    if (rule.keepsAnyExtension)
        return {rule.extension, std::string(kAnyExtension)};
    std::string kept;
    for (const std::string& extension : rule.kept) {
        if (!kept.empty())
            kept += kKeptSeparator;
        kept += extension;
    }
    return {rule.extension, kept};
}

SaveNameRule SaveNameRuleFromArguments(const std::string& extension, const std::string& kept)
{
    SaveNameRule rule;
    rule.extension = extension;
    if (kept == kAnyExtension) {
        rule.keepsAnyExtension = true;
        return rule;
    }
    size_t start = 0;
    while (start < kept.size()) {
        size_t end = kept.find(kKeptSeparator, start);
        if (end == std::string::npos)
            end = kept.size();
        // Skips empty pieces: ".a,,.b" gives two entries.
        if (end > start)
            rule.kept.push_back(kept.substr(start, end - start));
        start = end + 1;
    }
    return rule;
}

} // namespace orl::platform
