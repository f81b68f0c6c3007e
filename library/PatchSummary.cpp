#include "library/PatchSummary.h"

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

#include "editor/SettingsFolder.h"
#include "framework/Logger.h"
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
    struct stat info {};
    const bool cacheable = ::stat(file.c_str(), &info) == 0;
    const uintmax_t size = cacheable ? static_cast<uintmax_t>(info.st_size) : 0;
    const int64_t mtimeNs = cacheable ? static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec : 0;
    const std::string key = PathKey(file);
    if (cacheable) {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto it = mEntries.find(key);
        if (it != mEntries.end() && it->second.size == size && it->second.mtimeNs == mtimeNs)
            return it->second.summary;
    }

    std::optional<PatchSummary> summary;
    std::string text;
    const TextFileStatus status = ReadTextFile(file, kMaxJsonFileBytes, text);
    const char* damage = nullptr;
    if (status != TextFileStatus::Ok) {
        damage = Describe(status);
    } else if (text.empty()) {
        damage = "is empty";
    } else {
        const json document = JsonNestingWithin(text, kMaxJsonDepth) ? json::parse(text, nullptr, false)
                                                                      : json(json::value_t::discarded);
        if (document.is_discarded())
            damage = "is not JSON (truncated or binary)";
        else if (!IsPatchDocument(document))
            damage = "is not a patch document";
        else
            summary = SummarizePatchDocument(document);
    }
    if (damage)
        Logger::instance().log("PresetLibrary: damaged patch file %s: %s", file.c_str(), damage);

    if (cacheable) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries[key] = Entry{size, mtimeNs, summary};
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
