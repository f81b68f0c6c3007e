#pragma once
// Installing the factory library into the user's patch library: every factory
// file that is missing is created atomically, existing files are never
// replaced, and factory tags are merged into installed copies that have none
// of their own. Done once per library root and program version, recorded in
// "factory-presets.json" in the settings folder; serialised within the
// process by the session's mutex and across processes by an exclusive lock on
// "factory-presets.json.lock". A settings folder that cannot hold the record
// or its lock does not stop the install: that is no failure of the patches,
// and is only logged. A root that the record names then gets nothing copied,
// so that a deleted patch stays deleted; one that it does not name is
// installed, and the result says that deleted patches will come back.
// Main thread (any thread is safe).
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <map>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "library/FactoryPresetTable.h"
#include "library/LibraryRoot.h"

namespace orl::preset {

inline constexpr const char* kFactoryStateFileName = "factory-presets.json";
inline constexpr const char* kFactoryLockSuffix = ".lock";
inline constexpr int kFactoryStateSchemaVersion = 2;

struct FactorySyncResult {
    bool attempted = false; // got past the in-process and state-file checks
    // Another process held the lock and is installing: nothing was done, and
    // this is no failure. The next call (forced or not) tries again.
    bool busy = false;
    size_t copied = 0;
    size_t kept = 0;
    size_t failed = 0;
    // Missing files not installed because the record names the root but
    // cannot be updated: the user deleted them, or they are new in this
    // version (the page offers them all the same).
    size_t leftMissing = 0;
    size_t tagged = 0;
    size_t tagFailed = 0;
    // The first failure, "<path> (<cause>)" (platform::WriteFailureCause);
    // when the install was not tried again, that of the last try in this
    // process, if it failed.
    std::string error;
    // Why the record or its lock could not be read or written, in the same
    // form; the patches are in the library all the same when error is empty.
    // For the log only while nothing was copied: the user has nothing
    // missing and nothing to do.
    std::string recordError;
    // Patches were copied that no record tells of (recordError says why):
    // the next start copies again whatever is missing then, so a factory
    // patch the user deletes comes back. Only the try that copied says so.
    bool unrecorded = false;
};

// One per process (SyncFactoryPresets keeps it); tests make their own.
class FactoryPresetSyncSession {
public:
    FactorySyncResult Sync(const std::filesystem::path& libraryRoot, const std::filesystem::path& statePath,
                           const std::string& version, const FactoryPresetFile* entries, size_t count, bool force);

private:
    // One try, under the mutex.
    FactorySyncResult Install(const std::filesystem::path& libraryRoot, const std::filesystem::path& resolvedRoot,
                              const std::error_code& rootEc, const std::string& rootKey,
                              const std::filesystem::path& statePath, const std::string& version,
                              const FactoryPresetFile* entries, size_t count, bool force);

    std::mutex mMutex;
    // (root key, version) pairs this process has tried to install, found
    // recorded or installed, with the last try's error (empty when none).
    std::map<std::pair<std::string, std::string>, std::string> mSynced;
};

// Whether any row's file is missing below the root (or is no regular file).
// Reads only; creates nothing and takes no lock.
bool HasMissingFactoryPresets(const std::filesystem::path& libraryRoot, const FactoryPresetFile* entries,
                              size_t count);

// A table into the library root, with the state file in the settings folder
// and this program's version; logs one line when attempted.
FactorySyncResult SyncFactoryPresets(const PresetDirectories& directories, bool force,
                                     const FactoryPresetFile* entries, size_t count);

// The relative paths of a table, as written.
std::unordered_set<std::string> FactoryPathSet(const FactoryPresetFile* entries, size_t count);

} // namespace orl::preset
