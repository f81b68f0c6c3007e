#pragma once
// What the library view shows of a patch file (key mode, assign mode, tags),
// and the process-wide cache that keeps it while the file's size and
// modification time stay the same.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

struct stat;

namespace orl::preset {

struct PatchSummary {
    int32_t keyMode = -1;    // Key Mode item 0..3, or -1 when the document does not say
    int32_t assignMode = -1; // Assign Mode item 0..4, or -1
    bool hasTags = false;    // the document holds a tag array (possibly empty)
    std::vector<std::string> tags; // its clean list

    bool operator==(const PatchSummary&) const = default;
};

PatchSummary SummarizePatchDocument(const nlohmann::json& document);

// A file's size and modification time, as one stat (links followed) gives them.
struct FileStamp {
    uintmax_t size = 0;
    int64_t mtimeNs = 0; // nanoseconds since the epoch

    bool operator==(const FileStamp&) const = default;
};
// Nothing when the file cannot be stat'd.
std::optional<FileStamp> StampOf(const std::filesystem::path& file);
// The stamp in a stat made already.
FileStamp StampOfStat(const struct ::stat& info);

// What the library listing shows of a file: its entry as compact JSON text,
// made for one logical path and factory mark (a file can be listed under
// more than one name).
struct ListingText {
    std::shared_ptr<const std::string> text;
    std::string name; // the entry's name, as navigation needs it too
    std::string logicalPath;
    bool isFactory = false;
};

// Shared by every instrument in the process. Any thread: the mutex is held
// only for the lookup and the store, never while a file is read or parsed;
// two simultaneous misses both read the file and the later store wins.
class PatchSummaryCache {
public:
    struct Entry {
        uintmax_t size = 0;
        int64_t mtimeNs = 0; // modification time, nanoseconds since the epoch
        std::optional<PatchSummary> summary; // empty: damaged (see Get)
        ListingText listing; // made from summary, and kept as long as it
    };

    // The summary of a file; from the cache while its size and modification
    // time equal the cached ones (one stat). Keyed by the path's text as
    // passed in. Empty for a damaged file: missing, no regular file, larger
    // than kMaxJsonFileBytes, unreadable, empty, not JSON, no patch
    // document or one whose "patch" is no object; each such file is logged
    // once, when it is read.
    std::optional<PatchSummary> Get(const std::filesystem::path& file);
    // The same for a file stat'd just before (stamp: nothing when that failed).
    std::optional<PatchSummary> Get(const std::filesystem::path& file, const std::optional<FileStamp>& stamp);
    void Invalidate(const std::filesystem::path& file);

    // The listing text kept beside the summary of a file that still has the
    // given stamp, when it was made for the same logical path and factory
    // mark (its name then in name); else null.
    std::shared_ptr<const std::string> FindListing(const std::filesystem::path& file, const FileStamp& stamp,
                                                   const std::string& logicalPath, bool isFactory, std::string& name);
    // Keeps listing beside the summary, when the cached summary is still the
    // one of this stamp.
    void KeepListing(const std::filesystem::path& file, const FileStamp& stamp, ListingText listing);

private:
    // The path's own text: no copy made for a lookup.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    std::mutex mMutex;
    std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> mEntries;
};

// The process-wide cache, made at first use.
PatchSummaryCache& LibrarySummaryCache();

} // namespace orl::preset
