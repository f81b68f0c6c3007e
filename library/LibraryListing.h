#pragma once
// The library listing the page and the navigation use: one entry per patch
// file of the scan, sorted by logical path, with what its summary says. Each
// entry's JSON text is kept beside the file's summary while the file is
// unchanged, so listing an unchanged library costs the walk, a stat per file
// and joining the texts. Any thread: the summary cache takes its own lock.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/LibraryScan.h"

namespace orl::preset {

struct ListedPatch {
    std::string logicalPath;
    std::string name; // the file's stem, "Init" when that is empty
    // The entry object as compact JSON: {"name", "path", "isWhole", and when
    // known "keyMode", "assignMode", "tags"; "isFactory": true for a path in
    // the factory set; "damaged": true for a file whose summary could not be
    // read or whose path is not UTF-8, and so can never load}.
    std::shared_ptr<const std::string> text;
    std::filesystem::path file; // as the scan reached it
};

// The entry of one scanned patch; its text is the one kept beside the file's
// summary while the file, its path and its factory mark are unchanged.
ListedPatch ListedEntry(ScannedPatch patch, bool isFactory);

// The listing, sorted by logical path in byte order. Refills cache. A set
// cancel stops it before its next folder or file.
std::vector<ListedPatch> ListPresetLibrary(const std::filesystem::path& root, LogicalPathCache& cache,
                                           const std::unordered_set<std::string>& factoryPaths,
                                           ScanReport* report = nullptr, const std::atomic<bool>* cancel = nullptr);

// The same listing as a JSON array of the entry objects.
nlohmann::json ScanLibrary(const std::filesystem::path& root, LogicalPathCache& cache,
                           const std::unordered_set<std::string>& factoryPaths, ScanReport* report = nullptr);

// The compact text of members (an object without key) with the member key
// added in its place, its value the compact JSON valueText as it is.
std::string ObjectTextWithMember(const nlohmann::json& members, const std::string& key, const std::string& valueText);
// A JSON array of compact JSON texts.
std::string JoinedArrayText(const std::vector<const std::string*>& texts);

// The compact text of members (an object without key) with the member key
// added, its value the listing as a JSON array (the entries' texts, then
// last): what dumping the whole object gives, written straight into one text.
std::string ObjectTextWithListing(const nlohmann::json& members, const std::string& key,
                                  const std::vector<ListedPatch>& patches, const std::string& last);

// What changed from the listing before to the one after, both sorted by
// logical path, as the compact text {"entries": the entries of every path
// that is new or whose entries changed, "removed": the paths gone}.
std::string ListingChangesText(const std::vector<ListedPatch>& before, const std::vector<ListedPatch>& after);

} // namespace orl::preset
