#include "library/FactoryInstall.h"

#include <cerrno>
#include <system_error>
#include <unordered_map>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "framework/SettingsFolder.h"
#include "framework/Logger.h"
#include "library/LibraryScan.h"
#include "library/PatchDocument.h"
#include "library/PatchFiles.h"
#include "library/PatchTags.h"
#include "platform/AtomicFile.h"

namespace orl::preset {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::error_code Errno(int value)
{
    return std::error_code(value, std::generic_category());
}

std::string Utf8(const fs::path& path)
{
    return path.string();
}

// The first failure is told as "<path> (<cause>)"; a folder that cannot be
// made names the part of its path that is no folder.
void Fail(FactorySyncResult& result, const fs::path& path, const std::error_code& ec, bool folder = false)
{
    ++result.failed;
    if (result.error.empty())
        result.error = Utf8(path) + " (" +
                       (folder ? platform::FolderFailureCause(path, ec) : platform::WriteFailureCause(ec)) + ")";
}

// The record and its lock only keep an install from repeating: what keeps
// them from being read or written is kept apart from the patches' failures,
// for the log alone.
void RecordFailed(FactorySyncResult& result, const fs::path& path, const std::error_code& ec)
{
    if (result.recordError.empty())
        result.recordError = Utf8(path) + " (" + platform::WriteFailureCause(ec) + ")";
}

// The folder with every component checked in turn: missing ones created (or,
// with create false, ENOENT), Finder aliases followed, anything but a folder
// refused. Returns the canonical path, or an empty one with ec set.
fs::path ResolveDirectory(const fs::path& folder, bool create, std::error_code& ec)
{
    ec.clear();
    fs::path current = folder.root_path();
    for (const fs::path& component : folder.relative_path()) {
        if (component.empty())
            continue;
        current /= component;
        std::error_code statusEc;
        const fs::file_status own = fs::symlink_status(current, statusEc);
        const bool absent = own.type() == fs::file_type::not_found;
        if (statusEc && !absent) {
            ec = statusEc;
            return {};
        }
        if (absent) {
            if (!create) {
                ec = Errno(ENOENT);
                return {};
            }
            std::error_code createEc;
            if (!fs::create_directory(current, createEc) && createEc) {
                ec = createEc;
                return {};
            }
        } else if (const auto target = detail::ResolveFinderAlias(current)) {
            current = *target;
        }
        std::error_code followEc;
        const fs::file_status followed = fs::status(current, followEc);
        if (followed.type() != fs::file_type::directory) {
            ec = followEc ? followEc : Errno(ENOTDIR);
            return {};
        }
    }
    fs::path canonical = fs::canonical(current, ec);
    return ec ? fs::path() : canonical;
}

json EmptyState()
{
    return json{{"roots", json::object()}, {"schemaVersion", kFactoryStateSchemaVersion}};
}

// Anything but {"schemaVersion": 2, "roots": {...}} starts afresh.
json ValidState(json state)
{
    if (!state.is_object())
        return EmptyState();
    const auto schema = state.find("schemaVersion");
    if (schema == state.end() || !schema->is_number_integer() || schema->get<long long>() != kFactoryStateSchemaVersion)
        return EmptyState();
    const auto roots = state.find("roots");
    if (roots == state.end() || !roots->is_object())
        return EmptyState();
    return state;
}

bool SaveState(const fs::path& statePath, const json& state, std::error_code& ec)
{
    fs::create_directories(statePath.parent_path(), ec);
    if (ec)
        return false;
    return WriteAtomic(statePath, state.dump(2, ' ', false, json::error_handler_t::replace) + "\n", true, ec);
}

// 1 when the factory tags were written into the installed copy, -1 when that
// write failed, 0 when nothing was to be done.
int MergeBundledTagsInto(const fs::path& target, const FactoryPresetFile& entry)
{
    std::string extension = fs::path(entry.relativePath).extension().string();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (extension != ".olp")
        return 0; // MIDI maps are never touched
    const std::string factoryText = entry.text ? entry.text : "";
    if (factoryText.find("\"meta\"") == std::string::npos)
        return 0;
    const json factory = json::parse(factoryText, nullptr, false);
    if (factory.is_discarded())
        return 0;
    std::string installedText;
    if (!ReadText(target, installedText))
        return 0;
    json installed = json::parse(installedText, nullptr, false);
    if (installed.is_discarded() || !MergeBundledTags(installed, factory))
        return 0;
    std::error_code ec;
    return WriteAtomic(target, SerializePatchDocument(installed), true, ec) ? 1 : -1;
}

// Holds the lock file open, and with it the lock, for one installation.
class StateLock {
public:
    explicit StateLock(int fd) : mFd(fd) {}
    ~StateLock()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int mFd;
};

} // namespace

FactorySyncResult FactoryPresetSyncSession::Sync(const fs::path& libraryRoot, const fs::path& statePath,
                                                 const std::string& version, const FactoryPresetFile* entries,
                                                 size_t count, bool force)
{
    std::lock_guard<std::mutex> guard(mMutex);

    std::error_code rootEc;
    const fs::path resolvedRoot = ResolveDirectory(libraryRoot, true, rootEc);
    const std::string rootKey = Utf8(rootEc ? libraryRoot : resolvedRoot);
    const auto key = std::make_pair(rootKey, version);
    if (const auto tried = mSynced.find(key); !force && tried != mSynced.end()) {
        // Not tried again unasked; a failure is still told, as the reason
        // the factory files are missing.
        FactorySyncResult remembered;
        remembered.error = tried->second;
        return remembered;
    }
    FactorySyncResult result = Install(libraryRoot, resolvedRoot, rootEc, rootKey, statePath, version, entries,
                                       count, force);
    if (result.busy)
        mSynced.erase(key);
    else
        mSynced[key] = result.error;
    return result;
}

FactorySyncResult FactoryPresetSyncSession::Install(const fs::path& libraryRoot, const fs::path& resolvedRoot,
                                                    const std::error_code& rootEc, const std::string& rootKey,
                                                    const fs::path& statePath, const std::string& version,
                                                    const FactoryPresetFile* entries, size_t count, bool force)
{
    FactorySyncResult result;
    result.attempted = true;
    if (rootEc) {
        Fail(result, libraryRoot, rootEc, true);
        return result;
    }
    // A settings folder that cannot hold the lock or the record (read-only,
    // full, not a folder) leaves the install unguarded and unrecorded: the
    // patches still reach the library, and the next start looks again.
    std::error_code lockEc;
    fs::create_directories(statePath.parent_path(), lockEc);
    const fs::path lockPath = fs::path(statePath.string() + kFactoryLockSuffix);
    const int fd = lockEc ? -1 : ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (!lockEc && fd < 0)
        lockEc = Errno(errno);
    StateLock lock(fd);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            // Another process is installing right now. Not a failure: the
            // next call, in this process too, installs what is still missing.
            result.attempted = false;
            result.busy = true;
            return result;
        }
        lockEc = Errno(error);
    }
    const bool locked = !lockEc;
    if (!locked)
        RecordFailed(result, lockPath, lockEc);

    json state = EmptyState();
    std::error_code stateEc;
    const fs::file_status stateStatus = fs::status(statePath, stateEc);
    if (stateStatus.type() != fs::file_type::not_found) {
        std::string stateText;
        if (stateStatus.type() == fs::file_type::regular && ReadText(statePath, stateText))
            state = ValidState(json::parse(stateText, nullptr, false, false));
        else
            RecordFailed(result, statePath,
                         stateEc ? stateEc : Errno(stateStatus.type() == fs::file_type::directory ? EISDIR : EIO));
    }

    json& roots = state["roots"];
    const auto recorded = roots.find(rootKey);
    // Whether the record on disk names the root: a later start that cannot
    // update it then copies nothing (below), so deleted patches stay deleted.
    bool namedOnDisk = recorded != roots.end();
    if (!force && namedOnDisk && recorded->is_string() && recorded->get<std::string>() == version) {
        result.attempted = false;
        result.recordError.clear(); // read without its lock, but it is there
        return result;
    }
    std::error_code ec;
    // An earlier version's record goes first: an interrupted run repeats.
    if (roots.erase(rootKey) > 0 && locked) {
        if (SaveState(statePath, state, ec))
            namedOnDisk = false;
        else
            RecordFailed(result, statePath, ec);
    }
    // A root the record names but cannot be updated for (a read-only or full
    // settings folder) would be installed again at every start, bringing
    // back each patch the user deleted: what is missing stays so (the page
    // offers it, as at any start), and no folder is made for it.
    const bool keepMissing = !force && namedOnDisk && !result.recordError.empty();

    std::unordered_map<std::string, fs::path> resolvedFolders;
    for (size_t i = 0; i < count; ++i) {
        const FactoryPresetFile& entry = entries[i];
        const fs::path rel(entry.relativePath ? entry.relativePath : "");
        if (IsUnsafeRelativePath(rel)) {
            Fail(result, rel, Errno(EINVAL));
            continue;
        }
        const fs::path folder = resolvedRoot / rel.parent_path();
        auto known = resolvedFolders.find(folder.string());
        if (known == resolvedFolders.end()) {
            std::error_code folderEc;
            fs::path resolved = ResolveDirectory(folder, !keepMissing, folderEc);
            if (folderEc && keepMissing) {
                ++result.leftMissing;
                continue;
            }
            if (folderEc) {
                Fail(result, folder, folderEc, true);
                continue; // not remembered: later rows of the folder try again
            }
            known = resolvedFolders.emplace(folder.string(), std::move(resolved)).first;
        }
        const fs::path target = known->second / rel.filename();

        std::error_code targetEc;
        const fs::file_status own = fs::symlink_status(target, targetEc);
        if (own.type() == fs::file_type::not_found && keepMissing) {
            ++result.leftMissing;
        } else if (own.type() == fs::file_type::not_found) {
            std::error_code writeEc;
            if (WriteAtomic(target, entry.text ? entry.text : "", false, writeEc))
                ++result.copied;
            else if (writeEc == std::errc::file_exists)
                ++result.kept;
            else
                Fail(result, target, writeEc);
        } else if (targetEc) {
            Fail(result, target, targetEc);
        } else if (own.type() == fs::file_type::directory) {
            Fail(result, target, Errno(EISDIR));
        } else {
            ++result.kept;
            if (own.type() == fs::file_type::regular) {
                const int merged = MergeBundledTagsInto(target, entry);
                if (merged > 0)
                    ++result.tagged;
                else if (merged < 0)
                    ++result.tagFailed;
            }
        }
    }

    if (result.failed == 0 && locked && result.recordError.empty()) {
        roots[rootKey] = version;
        if (SaveState(statePath, state, ec))
            namedOnDisk = true;
        else
            RecordFailed(result, statePath, ec);
    }
    result.unrecorded = result.copied > 0 && !namedOnDisk && !result.recordError.empty();
    return result;
}

bool HasMissingFactoryPresets(const fs::path& libraryRoot, const FactoryPresetFile* entries, size_t count)
{
    std::unordered_map<std::string, fs::path> resolvedFolders;
    for (size_t i = 0; i < count; ++i) {
        const fs::path rel(entries[i].relativePath ? entries[i].relativePath : "");
        const fs::path folder = libraryRoot / rel.parent_path();
        auto known = resolvedFolders.find(folder.string());
        if (known == resolvedFolders.end()) {
            std::error_code ec;
            fs::path resolved = ResolveDirectory(folder, false, ec);
            if (ec)
                return true;
            known = resolvedFolders.emplace(folder.string(), std::move(resolved)).first;
        }
        std::error_code ec;
        if (fs::status(known->second / rel.filename(), ec).type() != fs::file_type::regular)
            return true;
    }
    return false;
}

FactorySyncResult SyncFactoryPresets(const PresetDirectories& directories, bool force,
                                     const FactoryPresetFile* entries, size_t count)
{
    static FactoryPresetSyncSession session;
    const fs::path statePath = AppSettingsDirectory() / kFactoryStateFileName;
    FactorySyncResult result = session.Sync(directories.root, statePath, kPluginVersion, entries, count, force);
    if (result.attempted)
        Logger::instance().log(
            "FactoryPresets: copied=%zu kept=%zu failed=%zu leftMissing=%zu tagged=%zu tagFailed=%zu root=%s error=%s",
            result.copied, result.kept, result.failed, result.leftMissing, result.tagged, result.tagFailed,
            directories.root.c_str(), result.error.c_str());
    if (!result.recordError.empty())
        Logger::instance().log("FactoryPresets: not recorded (%s); the library is looked at again at the next start",
                               result.recordError.c_str());
    if (result.busy)
        Logger::instance().log("FactoryPresets: another process is installing into root=%s; retried later",
                               directories.root.c_str());
    return result;
}

std::unordered_set<std::string> FactoryPathSet(const FactoryPresetFile* entries, size_t count)
{
    std::unordered_set<std::string> paths;
    for (size_t i = 0; i < count; ++i)
        if (entries[i].relativePath)
            paths.insert(entries[i].relativePath);
    return paths;
}

} // namespace orl::preset
