#include "library/LibraryScan.h"

#include <cstdint>
#include <deque>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "framework/Logger.h"
#include "library/PatchFiles.h"
#include "platform/AtomicFile.h"

namespace orl::preset {

namespace fs = std::filesystem;

namespace {

// What a folder is known by in the visited set: its device and inode, which
// every path to it shares, links included. One stat; resolving the path's
// text instead walks every component of it.
using FolderId = std::pair<uint64_t, uint64_t>;

// True on a folder's first visit, and for a folder that cannot be stat'd: it
// cannot be listed either, so it is let through to be logged where that fails.
bool FirstVisit(std::set<FolderId>& visited, const fs::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return true;
    return visited.insert({static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)}).second;
}

// A folder waiting its turn; laid out as ScannedPatch.
struct PendingDir {
    fs::path folder;
    std::string logicalPath;
    bool viaAlias = false;
};

} // namespace

namespace detail {
std::optional<fs::path> ResolveFinderAlias(const fs::path&)
{
    return std::nullopt;
}
} // namespace detail

fs::path ResolvePresetLibraryRoot(const fs::path& path)
{
    if (auto target = detail::ResolveFinderAlias(path))
        return *target;
    return path;
}

bool HasPatchExtension(const fs::path& file)
{
    return HasLibraryExtension(file, FileDialogKind::Patch);
}

std::string JoinLogical(const std::string& prefix, const std::string& name)
{
    return prefix.empty() ? name : prefix + "/" + name;
}

std::vector<ScannedPatch> ScanPresetLibrary(const fs::path& root, ScanReport* report)
{
    std::vector<ScannedPatch> found;
    std::set<FolderId> visited;
    std::deque<PendingDir> queue;

    const fs::path resolvedRoot = ResolvePresetLibraryRoot(root);
    FirstVisit(visited, resolvedRoot);
    queue.push_back({resolvedRoot, "", resolvedRoot != root});

    size_t taken = 0;
    while (!queue.empty() && taken < kMaxScannedFolders) {
        const PendingDir dir = std::move(queue.front());
        queue.pop_front();
        ++taken;

        std::error_code ec;
        fs::directory_iterator it(dir.folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            // The root's own failure is the snapshot's access error.
            if (!dir.logicalPath.empty())
                Logger::instance().log("PresetLibrary: cannot list folder %s: %s", dir.folder.c_str(),
                                       ec.message().c_str());
            continue;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            const fs::path& entry = it->path();
            if (platform::IsDeadWriterLeftover(entry)) {
                std::error_code removeEc;
                fs::remove_all(entry, removeEc);
                Logger::instance().log("PresetLibrary: removed %s, left by a writer that did not finish%s",
                                       entry.c_str(), removeEc ? " (failed)" : "");
                continue;
            }
            const std::string name = entry.filename().string();
            // The entry's own type from the listing; only links cost a stat.
            std::error_code typeEc;
            if (it->is_directory(typeEc) && !typeEc) {
                if (FirstVisit(visited, entry))
                    queue.push_back({entry, JoinLogical(dir.logicalPath, name), dir.viaAlias});
                continue;
            }
            typeEc.clear();
            if (!it->is_regular_file(typeEc) || typeEc)
                continue; // broken links, sockets, FIFOs, devices, failed type tests
            if (HasPatchExtension(entry)) {
                found.push_back({entry, JoinLogical(dir.logicalPath, name), dir.viaAlias});
                continue;
            }
            const auto target = detail::ResolveFinderAlias(entry);
            if (!target)
                continue;
            std::error_code targetEc;
            const fs::file_status status = fs::status(*target, targetEc);
            if (targetEc)
                continue;
            if (status.type() == fs::file_type::directory) {
                if (FirstVisit(visited, *target))
                    queue.push_back({*target, JoinLogical(dir.logicalPath, name), true});
            } else if (status.type() == fs::file_type::regular && HasPatchExtension(*target)) {
                found.push_back({*target, JoinLogical(dir.logicalPath, target->filename().string()), true});
            }
        }
    }
    // The limit bounds the scan; what it leaves out is said, not hidden.
    if (!queue.empty())
        Logger::instance().log("PresetLibrary: folder limit of %zu reached, %zu folders not scanned below %s",
                               kMaxScannedFolders, queue.size(), resolvedRoot.c_str());
    if (report)
        report->foldersNotScanned = queue.size();
    return found;
}

bool IsUnsafeRelativePath(const fs::path& relative)
{
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory())
        return true;
    for (const fs::path& component : relative)
        if (component == "..")
            return true;
    return false;
}

bool ResolvePatchPath(const std::string& logicalPath, const fs::path& root, const LogicalPathCache& cache,
                      fs::path& out)
{
    const fs::path relative(logicalPath);
    if (IsUnsafeRelativePath(relative))
        return false;
    if (const auto cached = cache.find(logicalPath); cached != cache.end()) {
        out = cached->second;
        return true;
    }
    out = (root / relative).lexically_normal();
    return true;
}

} // namespace orl::preset
