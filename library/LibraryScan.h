#pragma once
// Walking the patch library: every patch file below the root (through
// subfolders and symbolic links, breadth first, each folder once, at most
// 4096 folders), named by its logical path ("Bass/Fat Bass.olp"), and the one
// gate through which a logical path from the page becomes a file. Any thread:
// the scan keeps its state on the caller's stack, but for the folders each
// root's last scan took, kept process-wide under a lock.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/PatchSummary.h"

namespace orl::preset {

inline constexpr size_t kMaxScannedFolders = 4096;

// Logical path -> file, for the patches of the last scan that the root joined
// with their logical path does not reach (those found through an alias).
using LogicalPathCache = std::unordered_map<std::string, std::filesystem::path>;

struct ScannedPatch {
    std::filesystem::path file;
    std::string logicalPath;
    bool viaAlias = false;
    std::optional<FileStamp> stamp; // as the scan saw the file; nothing when it could not be stat'd
};

namespace detail {
// The target of a Finder alias file. Linux has no alias files (a symbolic
// link, its nearest relative, is followed by the file system itself), so
// there is never one.
std::optional<std::filesystem::path> ResolveFinderAlias(const std::filesystem::path& path);
} // namespace detail

// The alias target when path is an alias file, else path.
std::filesystem::path ResolvePresetLibraryRoot(const std::filesystem::path& path);

// ".olp" or ".orlp" in any letter case.
bool HasPatchExtension(const std::filesystem::path& file);
// name alone when prefix is empty, else prefix + "/" + name.
std::string JoinLogical(const std::string& prefix, const std::string& name);

// What a scan could not do, for the snapshot to tell the page.
struct ScanReport {
    size_t foldersNotScanned = 0; // queued when the folder limit was reached
    bool rootUnlisted = false;    // the root itself could not be listed
};

// Every patch file below root, in discovery order, each stat'd once. Folders
// that cannot be listed are logged and skipped; reaching the folder limit is logged and
// counted in report. The folders the root's last whole scan took are taken
// first (breadth first among them), then the others as room is left: past the
// limit, a folder made since (by a save, or by hand elsewhere) does not push
// another out, so the same patches stay listed; the first scan of a root
// takes the first 4096 folders breadth first. A cancelled scan leaves that
// record as it was. Leftovers of writers killed mid-write
// (platform::IsDeadWriterLeftover) are removed on the way, with a log line.
// Links that lead nowhere or in a loop, and entries with a patch's name that
// are no file (FIFOs, sockets, devices: never opened), are logged and left
// out. A set cancel stops the walk before its next folder.
std::vector<ScannedPatch> ScanPresetLibrary(const std::filesystem::path& root, ScanReport* report = nullptr,
                                            const std::atomic<bool>* cancel = nullptr);

// A folder a save wrote into below root: from the next scan on, it and the
// folders above it are taken with those the root's last scan took, so that
// the saved patch is listed with every patch listed before, even past the
// folder limit (which the scans then exceed by these folders). Nothing for a
// folder outside root.
void KeepFolderListed(const std::filesystem::path& root, const std::filesystem::path& folder);

// An unusable relative path: empty, rooted, or climbing out with "..".
bool IsUnsafeRelativePath(const std::filesystem::path& relative);

// A logical path from the page to a file. Every text is checked first, found
// in the cache or not: empty, rooted ("/...") or ".."-containing paths are
// refused (false, out untouched). A cached path gives its file; any other the
// root joined with the text, lexically normalised. Existence is not tested.
bool ResolvePatchPath(const std::string& logicalPath, const std::filesystem::path& root,
                      const LogicalPathCache& cache, std::filesystem::path& out);

} // namespace orl::preset
