/*
 * Keeps a patch's tag list inside its JSON document and moves it between documents. SanitizeTags
 * turns loose JSON into a clean list, and ApplyPatchTags is the one place that edits "meta";
 * carrying over, merging and rewriting a file all end in it. An absent list and an empty one
 * differ throughout: an empty list is a choice of the user's that blocks a merge and is itself
 * carried over.
 */
#include "library/PatchTags.h"

#include <algorithm>

#include "library/PatchDocument.h"
#include "library/PatchFiles.h"
#include "library/PatchSummary.h"

namespace orl::preset {

namespace {

// "meta" holds a member "tags" of any value.
bool HasOwnTagMember(const json& document)
{
    // The value is not looked at, so even "tags": null counts as the document's own and stops
    // CarryOverPatchTags.
    const auto meta = document.find("meta");
    return meta != document.end() && meta->is_object() && meta->contains("tags");
}

} // namespace

std::vector<std::string> SanitizeTags(const json& tags)
{
    std::vector<std::string> clean;
    if (!tags.is_array())
        return clean;
    for (const json& element : tags) {
        // The limit counts kept tags, not elements read: 40 strings of which 10 are repeats give
        // 30 tags.
        if (clean.size() == kMaxTags)
            break;
        if (!element.is_string())
            continue;
        const std::string& tag = element.get_ref<const std::string&>();
        // The length is in bytes, so 32 two-byte UTF-8 characters just fit and a 33rd drops the
        // whole tag; nothing is cut short.
        if (tag.empty() || tag.size() > kMaxTagBytes || std::find(clean.begin(), clean.end(), tag) != clean.end())
            continue;
        clean.push_back(tag);
    }
    return clean;
}

bool ApplyPatchTags(json& document, const std::optional<std::vector<std::string>>& tags)
{
    if (!document.is_object())
        return false;
    const auto meta = document.find("meta");
    if (!tags) {
        if (meta != document.end() && meta->is_object()) {
            meta->erase("tags");
            // A "meta" with other members stays; one that held just the tags goes with them.
            if (meta->empty())
                document.erase(meta);
        }
        return true;
    }
    // A "meta" of another type is replaced, since indexing a string or number by key would throw.
    if (meta == document.end() || !meta->is_object())
        document["meta"] = json::object();
    document["meta"]["tags"] = *tags;
    return true;
}

bool CarryOverPatchTags(json& document, const std::filesystem::path& existing)
{
    if (!IsPatchDocument(document) || HasOwnTagMember(document))
        return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(existing, ec))
        return false;
    std::string text;
    if (!ReadText(existing, text))
        return false;
    // Most files have no tags: skip the parse when the text cannot hold them.
    if (text.size() < 6 || text.find("\"meta\"") == std::string::npos)
        return false;
    const json old = json::parse(text, nullptr, false);
    if (old.is_discarded() || !IsPatchDocument(old))
        return false;
    const PatchSummary summary = SummarizePatchDocument(old);
    // Tests for the array, not for its content, so an emptied list is passed on as empty.
    if (!summary.hasTags)
        return false;
    return ApplyPatchTags(document, summary.tags);
}

bool MergeBundledTags(json& installed, const json& factory)
{
    if (!IsPatchDocument(installed) || !factory.is_object())
        return false;
    const auto factoryMeta = factory.find("meta");
    if (factoryMeta == factory.end() || !factoryMeta->is_object())
        return false;
    const auto factoryTags = factoryMeta->find("tags");
    if (factoryTags == factoryMeta->end() || !factoryTags->is_array())
        return false;
    // Tags the user set, or removed down to an empty list, win.
    const auto meta = installed.find("meta");
    // A "meta" that is no object also refuses the merge; ApplyPatchTags would otherwise overwrite
    // it.
    if (meta != installed.end() && (!meta->is_object() || meta->contains("tags")))
        return false;
    return ApplyPatchTags(installed, SanitizeTags(*factoryTags));
}

bool WritePatchTags(const std::filesystem::path& file, const std::optional<std::vector<std::string>>& tags,
                    std::string& error)
{
    std::string text;
    if (!ReadText(file, text)) {
        error = "Failed to read file: " + file.string();
        return false;
    }
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !IsPatchDocument(document)) {
        error = "Not a Orlune patch file";
        return false;
    }
    // The list is stored as given: callers clean it first, as SetTags does with SanitizeTags.
    ApplyPatchTags(document, tags);
    std::error_code ec;
    if (!ReplaceFileAtomic(file, SerializePatchDocument(document), ec)) {
        error = "Failed to write file: " + file.string() + " (" + ec.message() + ")";
        return false;
    }
    return true;
}

} // namespace orl::preset
