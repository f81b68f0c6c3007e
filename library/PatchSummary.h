#pragma once
// What the library view shows of a patch file (key mode, assign mode, tags),
// and the process-wide cache that keeps it while the file's size and
// modification time stay the same.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace orl::preset {

struct PatchSummary {
    int32_t keyMode = -1;    // Key Mode item 0..3, or -1 when the document does not say
    int32_t assignMode = -1; // Assign Mode item 0..4, or -1
    bool hasTags = false;    // the document holds a tag array (possibly empty)
    std::vector<std::string> tags; // its clean list

    bool operator==(const PatchSummary&) const = default;
};

PatchSummary SummarizePatchDocument(const nlohmann::json& document);

// Shared by every instrument in the process. Any thread: the mutex is held
// only for the lookup and the store, never while a file is read or parsed;
// two simultaneous misses both read the file and the later store wins.
class PatchSummaryCache {
public:
    struct Entry {
        uintmax_t size = 0;
        int64_t mtimeNs = 0; // modification time, nanoseconds since the epoch
        std::optional<PatchSummary> summary; // empty: damaged (see Get)
    };

    // The summary of a file; from the cache while its size and modification
    // time equal the cached ones (one stat). Keyed by the path's text as
    // passed in. Empty for a damaged file: missing, no regular file, larger
    // than kMaxJsonFileBytes, unreadable, empty, not JSON or no patch
    // document; each such file is logged once, when it is read.
    std::optional<PatchSummary> Get(const std::filesystem::path& file);
    void Invalidate(const std::filesystem::path& file);

private:
    std::mutex mMutex;
    std::unordered_map<std::string, Entry> mEntries;
};

// The process-wide cache, made at first use.
PatchSummaryCache& LibrarySummaryCache();

} // namespace orl::preset
