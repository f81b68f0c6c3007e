/*
 * Extracts key mode, assign mode and tags from patch files and caches them by path.
 * PatchSummaryCache::Get compares size and modification time with the stored entry and, on a
 * mismatch, reads the text and feeds it to SummaryReader. SummarizePatchDocument takes the same
 * values from an already parsed document. A listing text can be attached only to an entry that Get
 * has stored, and is found again only under the same stamp. One mutex guards the entries, but it
 * is not held while a file is read and parsed.
 */
#include "library/PatchSummary.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "framework/SettingsFolder.h"
#include "framework/Logger.h"
#include "library/PatchDocument.h"
#include "library/PatchFiles.h"
#include "library/PatchTags.h"

namespace orl::preset {

namespace {

// The highest item index, not the number of items: four modes give 3.
constexpr int kHighestKeyMode = 3;    // Whole, Split-2, Split-1, Dual
constexpr int kHighestAssignMode = 4; // Solo, Unison-1, Unison-2, Poly-1, Poly-2

// The item of an enumerated value: the normalized number times the highest
// item index, rounded halves away from zero.
int Quantize(double normalized, int highest)
{
    // With highest 3, 0.34 becomes 1.02 and gives item 1, while 0.5 becomes 1.5 and gives item 2.
    // Clamping first keeps the result within 0..highest.
    return static_cast<int>(std::round(std::clamp(normalized, 0.0, 1.0) * highest));
}

// The item of an enumerated member; -1 when missing or no number.
int QuantizeEnum(const json& params, const char* key, int highest)
{
    const auto it = params.find(key);
    if (it == params.end() || !it->is_number())
        return -1;
    return Quantize(it->get<double>(), highest);
}

// The summary of a patch file's text, taken while the parser walks it: no
// document is built, which is most of what a cold listing costs. It gives
// what SummarizePatchDocument gives for the parsed text (a key that comes
// twice counts with its last value, as in a parsed document).
class SummaryReader final : public json::json_sax_t {
public:
    // Nothing, with damage saying why, when the text is not JSON or no patch
    // document, or its "patch" is no object (no sound can be read from it).
    static std::optional<PatchSummary> Read(const std::string& text, const char*& damage)
    {
        SummaryReader reader;
        if (!json::sax_parse(text, &reader)) {
            damage = "is not JSON (truncated or binary)";
            return std::nullopt;
        }
        if (!reader.mTopIsObject || !reader.mIsPatch) {
            damage = "is not a patch document";
            return std::nullopt;
        }
        // Only a "patch" member of the wrong type fails here; the flag stays false when the member
        // is absent.
        if (reader.mPatchNotObject) {
            damage = "holds no sound: its \"patch\" is no object";
            return std::nullopt;
        }
        PatchSummary summary = reader.mSummary;
        // Tags are sanitized after the whole walk, because a later "meta" or "tags" member may
        // still replace the ones collected.
        if (summary.hasTags)
            summary.tags = SanitizeTags(reader.mTags);
        return summary;
    }

    // Even events without a usable value go through Place, since they may overwrite an earlier
    // duplicate: a null "patch.keyMode" after a numeric one sets the mode back to -1.
    bool null() override { return Value(nullptr, nullptr); }
    bool boolean(bool) override { return Value(nullptr, nullptr); }
    bool number_integer(number_integer_t v) override { return Number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return Number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return Number(v); }
    bool string(string_t& v) override { return Value(nullptr, &v); }
    bool binary(binary_t&) override { return Value(nullptr, nullptr); }
    bool start_object(std::size_t) override { return Open(true); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(false); }
    bool end_array() override { return Close(); }
    bool key(string_t& k) override
    {
        // The key arrives before its value, so it is kept in the object's frame until Place reads
        // it.
        mFrames.back().key = k;
        return true;
    }
    // Returning false makes sax_parse report failure to Read instead of throwing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A role says which known container the walk is in. Everything else is Other, whose contents
    // are ignored, so a "patch.keyMode" inside a tone's own params is not mistaken for the
    // patch's.
    enum class Role { Top, Patch, Params, Meta, Tags, Other };
    struct Frame {
        Role role;
        std::string key; // the last key of an object
    };

    bool Number(double v) { return Value(&v, nullptr); }

    // A value (a container at its start) in the innermost container; returns
    // the role a container there takes.
    Role Place(const double* number, const std::string* text, bool isObject, bool isArray)
    {
        // No open container means this is the document's outermost value.
        if (mFrames.empty()) {
            mTopIsObject = isObject;
            return isObject ? Role::Top : Role::Other;
        }
        const Frame& parent = mFrames.back();
        switch (parent.role) {
        case Role::Top:
            if (parent.key == "format") {
                // Assigned on each occurrence, so a later "format" of another type or text clears
                // an earlier match.
                mIsPatch = text && *text == kPatchFormat;
            } else if (parent.key == "patch") {
                // A repeated "patch" replaces the earlier one entirely, so modes read from the
                // first must not survive when the second lacks them. The "params" and "meta" cases
                // reset for the same reason.
                mSummary.keyMode = mSummary.assignMode = -1;
                mPatchNotObject = !isObject;
                return isObject ? Role::Patch : Role::Other;
            } else if (parent.key == "meta") {
                mSummary.hasTags = false;
                return isObject ? Role::Meta : Role::Other;
            }
            break;
        case Role::Patch:
            if (parent.key == "params") {
                mSummary.keyMode = mSummary.assignMode = -1;
                return isObject ? Role::Params : Role::Other;
            }
            break;
        case Role::Params:
            if (parent.key == "patch.keyMode")
                mSummary.keyMode = number ? Quantize(*number, kHighestKeyMode) : -1;
            else if (parent.key == "patch.assignMode")
                mSummary.assignMode = number ? Quantize(*number, kHighestAssignMode) : -1;
            break;
        case Role::Meta:
            if (parent.key == "tags") {
                mSummary.hasTags = isArray;
                mTags = json::array();
                return isArray ? Role::Tags : Role::Other;
            }
            break;
        case Role::Tags:
            // Only strings directly in the array count. ["Bass", ["x"], 3] collects "Bass" alone,
            // because the nested array opens a frame with role Other.
            if (text)
                mTags.push_back(*text);
            break;
        case Role::Other:
            break;
        }
        return Role::Other;
    }
    bool Value(const double* number, const std::string* text)
    {
        Place(number, text, false, false);
        return true;
    }
    bool Open(bool isObject)
    {
        // Place runs before the push, so it still sees the parent frame and its last key, which
        // decide the new frame's role.
        mFrames.push_back({Place(nullptr, nullptr, isObject, !isObject), {}});
        return true;
    }
    bool Close()
    {
        mFrames.pop_back();
        return true;
    }

    std::vector<Frame> mFrames;
    bool mTopIsObject = false;
    bool mIsPatch = false;
    bool mPatchNotObject = false; // the last "patch" member at the top
    PatchSummary mSummary;
    json mTags = json::array(); // the strings of "meta"."tags", in order
};

// Returns a reference into the path, so the key is valid only as long as the path object is.
const std::string& PathKey(const std::filesystem::path& file)
{
    return file.native();
}

} // namespace

// "format" is not looked at here; a caller that needs that test uses IsPatchDocument. Missing or
// mistyped members leave the summary's defaults in place.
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
            // Set for an empty array too, which keeps "an empty tag list" distinct from "no tag
            // list".
            summary.hasTags = true;
            summary.tags = SanitizeTags(*tags);
        }
    }
    return summary;
}

std::optional<FileStamp> StampOf(const std::filesystem::path& file)
{
    struct stat info {};
    // stat follows symbolic links, so the stamp is that of the target file.
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return StampOfStat(info);
}

FileStamp StampOfStat(const struct ::stat& info)
{
    // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005. The 64-bit
    // cast comes before the multiplication to keep it from overflowing a narrower type.
    return {static_cast<uintmax_t>(info.st_size),
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::optional<PatchSummary> PatchSummaryCache::Get(const std::filesystem::path& file)
{
    return Get(file, StampOf(file));
}

std::optional<PatchSummary> PatchSummaryCache::Get(const std::filesystem::path& file,
                                                   const std::optional<FileStamp>& stamp)
{
    const std::string& key = PathKey(file);
    // Without a stamp the cache is neither searched nor filled, and the file is read each time.
    if (stamp) {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto it = mEntries.find(key);
        if (it != mEntries.end() && it->second.size == stamp->size && it->second.mtimeNs == stamp->mtimeNs)
            return it->second.summary;
    }

    // The lock is released by now, so two threads may parse the same file at once; each stores its
    // result and the later one stays.
    std::optional<PatchSummary> summary;
    std::string text;
    const TextFileStatus status = ReadTextFile(file, kMaxJsonFileBytes, text);
    const char* damage = nullptr;
    if (status != TextFileStatus::Ok) {
        damage = Describe(status);
    } else if (text.empty()) {
        damage = "is empty";
    } else {
        summary = SummaryReader::Read(text, damage);
    }
    // The empty summary of a damaged file is cached below as well, so the message is not repeated
    // until the stamp changes or the entry is dropped.
    if (damage)
        Logger::instance().log("PresetLibrary: damaged patch file %s: %s", file.c_str(), damage);

    if (stamp) {
        std::lock_guard<std::mutex> lock(mMutex);
        // The new entry starts with an empty listing, which discards any text built from the
        // file's earlier content.
        mEntries.insert_or_assign(key, Entry{stamp->size, stamp->mtimeNs, summary, {}});
    }
    return summary;
}

std::shared_ptr<const std::string> PatchSummaryCache::FindListing(const std::filesystem::path& file,
                                                                  const FileStamp& stamp,
                                                                  const std::string& logicalPath, bool isFactory,
                                                                  std::string& name)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mEntries.find(PathKey(file));
    if (it == mEntries.end())
        return nullptr;
    const Entry& entry = it->second;
    // The listing must also match in logical path and factory flag, since the stamp covers only
    // the file itself. The name is written only on a match, and the shared pointer keeps the text
    // alive if the entry is replaced later.
    if (entry.size != stamp.size || entry.mtimeNs != stamp.mtimeNs || entry.listing.isFactory != isFactory ||
        entry.listing.logicalPath != logicalPath)
        return nullptr;
    name = entry.listing.name;
    return entry.listing.text;
}

void PatchSummaryCache::KeepListing(const std::filesystem::path& file, const FileStamp& stamp, ListingText listing)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Get has to have stored an entry with this stamp first; otherwise the listing is dropped, so
    // a text built from older content cannot join a newer entry.
    const auto it = mEntries.find(PathKey(file));
    if (it != mEntries.end() && it->second.size == stamp.size && it->second.mtimeNs == stamp.mtimeNs)
        it->second.listing = std::move(listing);
}

// Needed where a rewrite could leave size and modification time unchanged, which the stamp
// comparison cannot detect.
void PatchSummaryCache::Invalidate(const std::filesystem::path& file)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.erase(PathKey(file));
}

PatchSummaryCache& LibrarySummaryCache()
{
    // Created on first use and shared by all callers; the language makes that initialization
    // thread-safe.
    static PatchSummaryCache cache;
    return cache;
}

} // namespace orl::preset
