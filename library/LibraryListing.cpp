/*
 * Turns scanned patch files into a sorted list whose entries carry their JSON as ready text, and
 * joins such texts into larger ones. ListPresetLibrary() scans, sorts and calls ListedEntry() for
 * each patch, which takes the text from the summary cache or has EntryText() make it. The text
 * functions paste these entries in without parsing them; ScanLibrary() parses them back into a
 * JSON array. ListingChangesText() compares two lists and needs both in the order
 * ListPresetLibrary() gives.
 */
#include "library/LibraryListing.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "framework/Logger.h"
#include "framework/PageReply.h"
#include "library/PatchFiles.h"
#include "library/PatchSummary.h"
#include "platform/Clipboard.h"

namespace orl::preset {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string EntryText(const ScannedPatch& patch, const std::string& name, std::optional<PatchSummary> summary,
                      bool isFactory)
{
    // Fields placed straight into the object: a braced list copies each
    // one, and operator[] looks every key up first.
    json entry = json::object();
    json::object_t& fields = entry.get_ref<json::object_t&>();
    fields.emplace("name", name);
    // Without a summary isWhole is false and the entry is marked damaged below. A negative mode is
    // left out, while 0 is a real value: keyMode 0 gives both isWhole true and a keyMode member.
    fields.emplace("isWhole", summary && summary->keyMode == 0);
    if (summary) {
        if (summary->keyMode >= 0)
            fields.emplace("keyMode", summary->keyMode);
        if (summary->assignMode >= 0)
            fields.emplace("assignMode", summary->assignMode);
        if (summary->hasTags)
            fields.emplace("tags", std::move(summary->tags));
    }
    if (isFactory)
        fields.emplace("isFactory", true);
    // The page can name such a file only with U+FFFD in it, which leads nowhere.
    const bool utf8 = platform::IsValidUtf8(patch.logicalPath);
    if (!utf8)
        Logger::instance().log("PresetLibrary: %s cannot be loaded: its path is not valid UTF-8; rename it",
                               patch.file.c_str());
    if (!summary || !utf8)
        fields.emplace("damaged", true);
    fields.emplace("path", patch.logicalPath);
    return PageJsonText(entry);
}

} // namespace

ListedPatch ListedEntry(ScannedPatch patch, bool isFactory)
{
    PatchSummaryCache& summaries = LibrarySummaryCache();
    const std::optional<FileStamp>& stamp = patch.stamp;
    std::string name;
    std::shared_ptr<const std::string> text;
    // The path and the factory flag go into the lookup along with the file and its stamp because
    // both are written into the text. A patch without a stamp is neither looked up nor kept, so
    // its text is made anew each time.
    if (stamp)
        text = summaries.FindListing(patch.file, *stamp, patch.logicalPath, isFactory, name);
    if (!text) {
        name = StemName(patch.file);
        text = std::make_shared<const std::string>(EntryText(patch, name, summaries.Get(patch.file, stamp), isFactory));
        if (stamp)
            summaries.KeepListing(patch.file, *stamp, {text, name, patch.logicalPath, isFactory});
    }
    return {std::move(patch.logicalPath), std::move(name), std::move(text), std::move(patch.file)};
}

std::vector<ListedPatch> ListPresetLibrary(const fs::path& root, LogicalPathCache& cache,
                                           const std::unordered_set<std::string>& factoryPaths, ScanReport* report,
                                           const std::atomic<bool>* cancel)
{
    cache.clear();
    std::vector<ScannedPatch> patches = ScanPresetLibrary(root, report, cancel);
    // Byte order of the logical path (std::string compares its chars as
    // unsigned). Stable, so that of two patches sharing a path the first
    // found keeps the cache entry. The order is sorted, not the patches,
    // which would be moved again and again.
    std::vector<size_t> order(patches.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&patches](size_t a, size_t b) { return patches[a].logicalPath < patches[b].logicalPath; });
    std::vector<ListedPatch> listed;
    listed.reserve(patches.size());
    // Stopping early returns the entries made so far, which are the first ones in path order.
    for (const size_t i : order) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            break;
        ScannedPatch& patch = patches[i];
        // This and the factory test read the path, so they must come before the patch is moved
        // into ListedEntry().
        if (patch.viaAlias)
            cache.emplace(patch.logicalPath, patch.file); // the first one keeps it
        const bool isFactory = !factoryPaths.empty() && factoryPaths.count(patch.logicalPath) > 0;
        listed.push_back(ListedEntry(std::move(patch), isFactory));
    }
    return listed;
}

json ScanLibrary(const fs::path& root, LogicalPathCache& cache, const std::unordered_set<std::string>& factoryPaths,
                 ScanReport* report)
{
    json listing = json::array();
    for (const ListedPatch& patch : ListPresetLibrary(root, cache, factoryPaths, report))
        listing.push_back(json::parse(*patch.text));
    return listing;
}

// valueText goes in as it is, so it must be valid JSON, and key must not be among the members, or
// it would be written twice. With a member "removed" and the key "entries", the key sorts first
// and is placed ahead of it.
std::string ObjectTextWithMember(const json& members, const std::string& key, const std::string& valueText)
{
    std::string text = "{";
    text.reserve(valueText.size() + 1024);
    auto name = [&text](const std::string& memberKey) {
        if (text.size() > 1)
            text += ',';
        text += PageJsonText(json(memberKey));
        text += ':';
    };
    bool placed = false;
    // A JSON object keeps its members in byte order of their keys.
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (!placed && key < it.key()) {
            name(key);
            text += valueText;
            placed = true;
        }
        name(it.key());
        text += PageJsonText(*it);
    }
    // Still not placed when key sorts after all the members, or when there are none.
    if (!placed) {
        name(key);
        text += valueText;
    }
    text += '}';
    return text;
}

std::string JoinedArrayText(const std::vector<const std::string*>& texts)
{
    // Two brackets and a comma for each item, one more than is needed once there are items: two
    // texts of 3 characters reserve 10 and use 9.
    size_t size = 2;
    for (const std::string* item : texts)
        size += item->size() + 1;
    std::string text = "[";
    text.reserve(size);
    for (const std::string* item : texts) {
        if (text.size() > 1)
            text += ',';
        text += *item;
    }
    text += ']';
    return text;
}

std::string ObjectTextWithListing(const json& members, const std::string& key,
                                  const std::vector<ListedPatch>& patches, const std::string& last)
{
    // The pointers borrow from patches and last; the text is joined before this returns, so
    // nothing outlives them.
    std::vector<const std::string*> texts;
    texts.reserve(patches.size() + 1);
    for (const ListedPatch& patch : patches)
        texts.push_back(patch.text.get());
    texts.push_back(&last);
    return ObjectTextWithMember(members, key, JoinedArrayText(texts));
}

// Walks both lists in step, as a merge does. Going from paths A, B to B, C, A sorts first and is
// put in removed, B is compared with B, and C is added, because a list that has reached its end
// counts as the greater one.
std::string ListingChangesText(const std::vector<ListedPatch>& before, const std::vector<ListedPatch>& after)
{
    // Both are sorted by path; a path may come more than once (two files
    // reached under one name), so each path's run of entries is compared.
    std::vector<const std::string*> entries;
    json removed = json::array();
    const auto runEnd = [](const std::vector<ListedPatch>& list, size_t at) {
        size_t end = at + 1;
        while (end < list.size() && list[end].logicalPath == list[at].logicalPath)
            ++end;
        return end;
    };
    size_t a = 0;
    size_t b = 0;
    while (a < before.size() || b < after.size()) {
        const int order = a == before.size()  ? 1
                          : b == after.size() ? -1
                                              : before[a].logicalPath.compare(after[b].logicalPath);
        if (order < 0) {
            removed.push_back(before[a].logicalPath);
            a = runEnd(before, a);
            continue;
        }
        const size_t bEnd = runEnd(after, b);
        bool same = false;
        if (order == 0) {
            const size_t aEnd = runEnd(before, a);
            // Runs of different length differ at once. Otherwise the pointers are compared first,
            // which spares comparing the characters where both listings share one cached text.
            same = aEnd - a == bEnd - b;
            for (size_t i = 0; same && i < bEnd - b; ++i)
                same = before[a + i].text == after[b + i].text || *before[a + i].text == *after[b + i].text;
            a = aEnd;
        }
        // The path's whole run is sent even if only one of its entries changed. A run that merely
        // got shorter is sent too, and its path is not put in removed.
        if (!same)
            for (size_t i = b; i < bEnd; ++i)
                entries.push_back(after[i].text.get());
        b = bEnd;
    }
    return ObjectTextWithMember(json{{"removed", std::move(removed)}}, "entries", JoinedArrayText(entries));
}

} // namespace orl::preset
