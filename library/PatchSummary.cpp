#include "library/PatchSummary.h"

#include <algorithm>
#include <cmath>

#include "library/PatchDocument.h"
#include "library/PatchFiles.h"
#include "library/PatchTags.h"

namespace orl::preset {

namespace {

constexpr int kHighestKeyMode = 3;    // Whole, Split-2, Split-1, Dual
constexpr int kHighestAssignMode = 4; // Solo, Unison-1, Unison-2, Poly-1, Poly-2

// The item of an enumerated member: the normalized number times the highest
// item index, rounded halves away from zero; -1 when missing or no number.
int QuantizeEnum(const json& params, const char* key, int highest)
{
    const auto it = params.find(key);
    if (it == params.end() || !it->is_number())
        return -1;
    return static_cast<int>(std::round(std::clamp(it->get<double>(), 0.0, 1.0) * highest));
}

std::string PathKey(const std::filesystem::path& file)
{
    return file.string();
}

} // namespace

PatchSummary SummarizePatchDocument(const json& document)
{
    PatchSummary summary;
    if (!document.is_object())
        return summary;
    const auto patch = document.find("patch");
    if (patch != document.end() && patch->is_object()) {
        const auto params = patch->find("params");
        if (params != patch->end() && params->is_object()) {
            summary.keyMode = QuantizeEnum(*params, "patch.keyMode", kHighestKeyMode);
            summary.assignMode = QuantizeEnum(*params, "patch.assignMode", kHighestAssignMode);
        }
    }
    const auto meta = document.find("meta");
    if (meta != document.end() && meta->is_object()) {
        const auto tags = meta->find("tags");
        if (tags != meta->end() && tags->is_array()) {
            summary.hasTags = true;
            summary.tags = SanitizeTags(*tags);
        }
    }
    return summary;
}

std::optional<PatchSummary> PatchSummaryCache::Get(const std::filesystem::path& file)
{
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    bool cacheable = !ec;
    std::filesystem::file_time_type mtime;
    if (cacheable) {
        mtime = std::filesystem::last_write_time(file, ec);
        cacheable = !ec;
    }
    const std::string key = PathKey(file);
    if (cacheable) {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto it = mEntries.find(key);
        if (it != mEntries.end() && it->second.size == size && it->second.mtime == mtime)
            return it->second.summary;
    }

    std::optional<PatchSummary> summary;
    std::string text;
    if (ReadText(file, text)) {
        const json document = json::parse(text, nullptr, false);
        if (!document.is_discarded() && IsPatchDocument(document))
            summary = SummarizePatchDocument(document);
    }

    if (cacheable) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries[key] = Entry{size, mtime, summary};
    }
    return summary;
}

void PatchSummaryCache::Invalidate(const std::filesystem::path& file)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.erase(PathKey(file));
}

PatchSummaryCache& LibrarySummaryCache()
{
    static PatchSummaryCache cache;
    return cache;
}

} // namespace orl::preset
