#include "library/LibraryScan.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

FolderId IdOf(const struct stat& info)
{
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool FirstVisit(std::set<FolderId>& visited, const struct stat& info)
{
    return visited.insert(IdOf(info)).second;
}

// True on a folder's first visit, and for a folder that cannot be stat'd: it
// cannot be listed either, so it is let through to be logged where that fails.
bool FirstVisit(std::set<FolderId>& visited, const fs::path& folder)
{
    struct stat info {};
    return ::stat(folder.c_str(), &info) != 0 || FirstVisit(visited, info);
}

// Room for the entries one read of a folder returns; one buffer serves a
// whole scan.
constexpr size_t kListingBufferBytes = 32 * 1024;

// An open folder, read straight from the kernel: a DIR stream would cost
// two more system calls per folder to set up. Entries are stat'd relative
// to it, which spares walking the whole path for each.
class FolderListing {
public:
    FolderListing(const fs::path& folder, std::vector<char>& buffer) : mBuffer(buffer)
    {
        mFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (mFd < 0)
            mOpenError = errno;
    }
    ~FolderListing()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // errno of opening the folder, or 0.
    int openError() const { return mOpenError; }
    // errno of the read that ended the listing, or 0 for its end.
    int readError() const { return mReadError; }
    // The next entry but "." and "..", null at the end or on an error.
    const dirent64* Next()
    {
        for (;;) {
            if (mAt == mFilled) {
                const ssize_t n = ::getdents64(mFd, mBuffer.data(), mBuffer.size());
                if (n <= 0) {
                    mReadError = n < 0 ? errno : 0;
                    return nullptr;
                }
                mFilled = static_cast<size_t>(n);
                mAt = 0;
            }
            const auto* entry = reinterpret_cast<const dirent64*>(mBuffer.data() + mAt);
            mAt += entry->d_reclen;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                return entry;
        }
    }
    // Links followed; false when the entry cannot be stat'd.
    bool Stat(const char* name, struct stat& info) const { return ::fstatat(mFd, name, &info, 0) == 0; }

private:
    std::vector<char>& mBuffer;
    int mFd = -1;
    size_t mFilled = 0;
    size_t mAt = 0;
    int mOpenError = 0;
    int mReadError = 0;
};

// What HasPatchExtension says of a file of this name, without making a path
// of it: the part from the last dot, unless that dot starts the name.
bool HasPatchExtensionName(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string_view extension = name.substr(dot + 1);
    if (extension.size() != 3 && extension.size() != 4)
        return false;
    char lower[4];
    for (size_t i = 0; i < extension.size(); ++i)
        lower[i] = static_cast<char>(extension[i] >= 'A' && extension[i] <= 'Z' ? extension[i] - 'A' + 'a' : extension[i]);
    extension = std::string_view(lower, extension.size());
    return extension == "olp" || extension == "orlp";
}

// A folder waiting its turn.
struct PendingDir {
    fs::path folder;
    std::string logicalPath;
    bool viaAlias = false;
    std::optional<FolderId> id; // nothing when it could not be stat'd
};

// The folders a root's last whole scan took, and those saves wrote into, by
// root: the next scan takes them first (see ScanPresetLibrary). Process-wide,
// as every instance lists the same library alike; scans of instances may run
// at once. A save's folders are kept apart, so that a scan under way while
// the save is made cannot drop them.
class TakenFolders {
public:
    // Nothing before the root's first whole scan: no order to keep yet.
    std::set<FolderId> Of(const std::string& root)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto it = mByRoot.find(root);
        if (it == mByRoot.end() || it->second.taken.empty())
            return {};
        std::set<FolderId> folders = it->second.taken;
        folders.insert(it->second.saved.begin(), it->second.saved.end());
        return folders;
    }
    void Replace(const std::string& root, std::set<FolderId> taken)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mByRoot[root].taken = std::move(taken);
    }
    void AddSaved(const std::string& root, const std::vector<FolderId>& ids)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mByRoot[root].saved.insert(ids.begin(), ids.end());
    }

private:
    struct Folders {
        std::set<FolderId> taken;
        std::set<FolderId> saved;
    };
    std::mutex mMutex;
    std::unordered_map<std::string, Folders> mByRoot;
};

TakenFolders& LastTaken()
{
    static TakenFolders taken;
    return taken;
}

std::optional<FolderId> IdOfPath(const fs::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    return IdOf(info);
}

// A folder found through a link or an alias. It is listed under the link's
// name only where the library does not hold it under its own: links wait
// until every folder reached without one has been walked, and are taken in
// the order of their names, so that a folder's name in the library does not
// depend on the order in which the file system lists entries.
struct PendingLink {
    PendingDir dir;
    FolderId id;
};

// Queues the links' folders not visited yet, in the order of their names.
void TakeLinks(std::vector<PendingLink>& links, std::set<FolderId>& visited, std::deque<PendingDir>& queue)
{
    std::sort(links.begin(), links.end(),
              [](const PendingLink& a, const PendingLink& b) { return a.dir.logicalPath < b.dir.logicalPath; });
    for (PendingLink& link : links)
        if (visited.insert(link.id).second)
            queue.push_back(std::move(link.dir));
    links.clear();
}

// The folders waiting, in two rounds: first those the last scan took, then
// (once they are all walked) those it did not. Without a last scan every
// folder is in the first round, breadth first as ever.
class FolderQueue {
public:
    explicit FolderQueue(std::set<FolderId> takenBefore)
        : mTakenBefore(std::move(takenBefore)), mRemembering(!mTakenBefore.empty())
    {
    }

    // A folder reached without a link; one that cannot be stat'd is let
    // through at once, to be logged where its listing fails.
    void Add(PendingDir dir)
    {
        (FirstRound(dir.id) ? mQueue : mLater).push_back(std::move(dir));
    }
    void AddLink(PendingLink link)
    {
        (FirstRound(link.id) ? mLinks : mLaterLinks).push_back(std::move(link));
    }

    // The next folder to take, in order; false when none is left.
    bool Next(std::set<FolderId>& visited, PendingDir& next)
    {
        for (;;) {
            if (!mQueue.empty()) {
                next = std::move(mQueue.front());
                mQueue.pop_front();
                return true;
            }
            if (!mLinks.empty()) {
                TakeLinks(mLinks, visited, mQueue);
                continue;
            }
            if (mLater.empty() && mLaterLinks.empty())
                return false;
            // What the last scan took is walked: the rest follows as a
            // scan without one would walk it.
            mRemembering = false;
            mQueue = std::move(mLater);
            mLinks = std::move(mLaterLinks);
            mLater.clear();
            mLaterLinks.clear();
        }
    }

    // Folders reached and not taken (links counted, whether seen or not).
    size_t Waiting() const { return mQueue.size() + mLinks.size() + mLater.size() + mLaterLinks.size(); }

private:
    bool FirstRound(const std::optional<FolderId>& id) const
    {
        return !mRemembering || !id || mTakenBefore.count(*id) > 0;
    }

    const std::set<FolderId> mTakenBefore;
    bool mRemembering;
    std::deque<PendingDir> mQueue;
    std::vector<PendingLink> mLinks;
    std::deque<PendingDir> mLater;
    std::vector<PendingLink> mLaterLinks;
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

void KeepFolderListed(const fs::path& root, const fs::path& folder)
{
    const fs::path resolvedRoot = ResolvePresetLibraryRoot(root).lexically_normal();
    const fs::path relative = folder.lexically_normal().lexically_relative(resolvedRoot);
    if (relative.empty() || IsUnsafeRelativePath(relative))
        return;
    std::vector<FolderId> ids;
    fs::path at = resolvedRoot;
    for (const fs::path& part : relative) {
        if (part == ".")
            continue;
        at /= part;
        if (const std::optional<FolderId> id = IdOfPath(at))
            ids.push_back(*id);
    }
    LastTaken().AddSaved(resolvedRoot.native(), ids);
}

std::vector<ScannedPatch> ScanPresetLibrary(const fs::path& root, ScanReport* report, const std::atomic<bool>* cancel)
{
    std::vector<ScannedPatch> found;
    std::set<FolderId> visited;

    const fs::path resolvedRoot = ResolvePresetLibraryRoot(root);
    const std::string rootKey = resolvedRoot.lexically_normal().native();
    std::set<FolderId> takenBefore = LastTaken().Of(rootKey);
    // Folders kept listed by saves may make the set larger than the limit;
    // they stay taken.
    const size_t limit = std::max(kMaxScannedFolders, takenBefore.size());
    FolderQueue queue(std::move(takenBefore));
    std::set<FolderId> takenNow;
    FirstVisit(visited, resolvedRoot);
    queue.Add({resolvedRoot, "", resolvedRoot != root, IdOfPath(resolvedRoot)});

    std::vector<char> buffer(kListingBufferBytes);
    size_t taken = 0;
    PendingDir dir;
    while (taken < limit) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return found;
        if (!queue.Next(visited, dir))
            break;
        ++taken;
        if (dir.id)
            takenNow.insert(*dir.id);

        FolderListing listing(dir.folder, buffer);
        if (listing.openError() != 0) {
            // The root's own failure is the snapshot's access error.
            if (dir.logicalPath.empty()) {
                if (report)
                    report->rootUnlisted = true;
            } else {
                Logger::instance().log("PresetLibrary: cannot list folder %s: %s", dir.folder.c_str(),
                                       std::generic_category().message(listing.openError()).c_str());
            }
            continue;
        }
        while (const dirent64* item = listing.Next()) {
            const std::string name = item->d_name;
            const fs::path entry = dir.folder / name;
            // A writer's leftovers are hidden files: the test is spared the rest.
            if (name[0] == '.' && platform::IsDeadWriterLeftover(entry)) {
                std::error_code removeEc;
                fs::remove_all(entry, removeEc);
                Logger::instance().log("PresetLibrary: removed %s, left by a writer that did not finish%s",
                                       entry.c_str(), removeEc ? " (failed)" : "");
                continue;
            }
            // The entry's own type from the listing; links and file systems
            // that do not say cost a stat, which follows the link.
            struct stat info {};
            bool known = false;
            bool isFolder = item->d_type == DT_DIR;
            bool isFile = item->d_type == DT_REG;
            if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
                if (!listing.Stat(item->d_name, info)) {
                    const int error = errno;
                    // A link that leads nowhere or in a loop may have been a
                    // patch or a whole folder of them: said, not hidden.
                    // (An entry that vanished since the listing is no damage.)
                    if (error != ENOENT || item->d_type == DT_LNK)
                        Logger::instance().log("PresetLibrary: %s: cannot be followed (%s)", entry.c_str(),
                                               std::generic_category().message(error).c_str());
                    continue;
                }
                known = true;
                isFolder = S_ISDIR(info.st_mode);
                isFile = S_ISREG(info.st_mode);
            }
            if (isFolder) {
                if (!known && !listing.Stat(item->d_name, info)) {
                    queue.Add({entry, JoinLogical(dir.logicalPath, name), dir.viaAlias, std::nullopt});
                    continue; // let through, to be logged where its listing fails
                }
                PendingDir folder{entry, JoinLogical(dir.logicalPath, name), dir.viaAlias, IdOf(info)};
                if (item->d_type == DT_LNK)
                    queue.AddLink({std::move(folder), IdOf(info)});
                else if (FirstVisit(visited, info))
                    queue.Add(std::move(folder));
                continue;
            }
            if (!isFile) {
                // Sockets, FIFOs, devices: never opened, a FIFO would block.
                if (HasPatchExtensionName(name))
                    Logger::instance().log("PresetLibrary: %s: is no file (a FIFO, socket or device); left out",
                                           entry.c_str());
                continue;
            }
            if (HasPatchExtensionName(name)) {
                // The stamp the listing's summary cache compares: one stat per file.
                if (!known)
                    known = listing.Stat(item->d_name, info);
                found.push_back({entry, JoinLogical(dir.logicalPath, name), dir.viaAlias,
                                 known ? std::optional<FileStamp>(StampOfStat(info)) : std::nullopt});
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
                PendingDir folder{*target, JoinLogical(dir.logicalPath, name), true, IdOfPath(*target)};
                if (folder.id)
                    queue.AddLink({folder, *folder.id});
                else
                    queue.Add(std::move(folder)); // let through, to be logged where its listing fails
            } else if (status.type() == fs::file_type::regular && HasPatchExtension(*target)) {
                found.push_back({*target, JoinLogical(dir.logicalPath, target->filename().string()), true,
                                 StampOf(*target)});
            }
        }
        // What was found before the error stands.
        if (listing.readError() != 0)
            Logger::instance().log("PresetLibrary: listing folder %s stopped: %s", dir.folder.c_str(),
                                   std::generic_category().message(listing.readError()).c_str());
    }
    // The limit bounds the scan; what it leaves out is said, not hidden.
    const size_t notScanned = queue.Waiting();
    if (notScanned != 0)
        Logger::instance().log("PresetLibrary: folder limit of %zu reached, %zu folders not scanned below %s",
                               limit, notScanned, resolvedRoot.c_str());
    if (report)
        report->foldersNotScanned = notScanned;
    LastTaken().Replace(rootKey, std::move(takenNow));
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
