#pragma once
// The page's patch librarian on the instrument side: the preset actions
// (application message 202, answered with 203), the library snapshot (204),
// patch navigation and stepping by control change. One per instrument, main
// thread only: every member is touched from the page's messages and the 20 ms
// pump, which both run there. Nothing here is part of the host state.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/PageReply.h"
#include "library/FactoryPresetTable.h"
#include "library/LibraryListing.h"
#include "library/PatchNavigation.h"
#include "library/PresetHost.h"

namespace orl::preset {

// Application message tags of the protocol.
inline constexpr int kPresetActionTag = 202;
inline constexpr int kPresetActionReplyTag = 203;
inline constexpr int kLibrarySnapshotTag = 204;

// The dump operations, in the order the dispatcher compares them (after
// readPatchDocuments, before loadTone); the hardware link carries them.
inline constexpr std::array<std::string_view, 9> kHardwareOperations = {
    "importMksDump",    "bulkImportComplete", "exportCurrentAsMid",      "dumpCurrentToMidi", "requestMksBulkDump",
    "loadMksMidForDump", "dumpMidFileStart",  "dumpMidFileCancel", "mksBulkDumpFormatChoice"};

// Output mute while one tone is replaced.
inline constexpr double kToneSwitchMuteSeconds = 0.02;

struct FactoryTable {
    const FactoryPresetFile* entries = nullptr;
    size_t count = 0;
};
// The product's factory library.
FactoryTable ProductFactoryTable();

class PresetLibrary {
public:
    PresetLibrary(PresetHost& host, PresetHardwareLink& hardware, FactoryTable factory);

    // Main thread: one preset action (the payload of message 202).
    void HandlePresetAction(const std::string& requestText);
    // Main thread: the steps the pump summed up in one tick (-1 previous, +1 next).
    void HandlePatchNavigationSteps(int steps);
    // Main thread: the factory installation (not forced), a fresh listing,
    // the navigation list, then message 204.
    void SendPresetLibrarySnapshot();
    // Main thread: a fresh listing and navigation list, nothing sent.
    void RefreshNavLibraryFromDisk();
    // Main thread: the patch a step starts from: the current patch, else the
    // one the instance UI state names.
    std::string CurrentPatchPathForNav() const;
    // Main thread: a logical path from the page to a file (see ResolvePatchPath).
    bool ResolvePatchPath(const std::string& logicalPath, const std::filesystem::path& root,
                          std::filesystem::path& out) const;
    // Main thread: a reply (message 203).
    void SendReply(const nlohmann::json& reply);

    const std::string& currentPatchPath() const { return mCurrentPatchPath; }
    const nlohmann::json& restorePoint() const { return mRestorePoint; }
    const std::string& restorePointPatchPath() const { return mRestorePointPatchPath; }
    // An object or null; the page's initial push sends an object back.
    const nlohmann::json& browserState() const { return mBrowserState; }
    const std::vector<std::string>& navScopePaths() const { return mNavScopePaths; }
    const NavLibrary& navLibrary() const { return mNavLibrary; }
    const LogicalPathCache& logicalPathCache() const { return mLogicalPathCache; }

private:
    // A fresh listing of the library into mListing; the navigation list
    // (with the built-in Init patch added) and the alias cache are refilled
    // from it.
    void ListLibrary(const std::filesystem::path& root);
    // Takes a patch file just saved into the kept listing, in place of a
    // fresh one, when that is sure to give what a fresh one would from the
    // library as last listed: the listing is whole and of this root, and the
    // file lies in a folder that it lists by this very path. False when a
    // fresh listing is needed.
    bool TakeSavedIntoListing(const std::filesystem::path& file, const std::filesystem::path& root);
    // The snapshot (message 204) of the kept listing after a save of file,
    // or of a fresh one.
    void SendSnapshot(const std::filesystem::path* saved);
    void SetTags(const std::string& operation, const nlohmann::json& request, const std::filesystem::path& root);
    void AddMissingFactoryPresets(const std::string& operation, const std::filesystem::path& root);
    void RestoreSnapshot(const std::string& operation);
    // Saving and loading patches and tones.
    // Starts the save dialog; FinishSavePatch runs when it answers.
    void SavePatch(const std::string& operation, const std::filesystem::path& root, const std::string& defaultName);
    void FinishSavePatch(const std::string& operation, const std::filesystem::path& root, bool chosen,
                         std::filesystem::path file);
    // The document and reference of "builtin:init" or a library patch; on
    // failure replies with the error and returns false.
    bool ReadPatchForLoad(const std::string& operation, const std::string& path, const std::filesystem::path& root,
                          nlohmann::json& document, nlohmann::json& reference);
    void LoadPatch(const std::string& operation, const nlohmann::json& request, const std::filesystem::path& root);
    void LoadTone(const std::string& operation, const nlohmann::json& request, const std::filesystem::path& root);
    void ReadPatchDocuments(const std::string& operation, const nlohmann::json& request,
                            const std::filesystem::path& root);
    void Unsupported(const std::string& operation);

    PresetHost& mHost;
    PresetHardwareLink& mHardware;
    FactoryTable mFactory;
    std::unordered_set<std::string> mFactoryPaths;

    std::string mCurrentPatchPath;
    nlohmann::json mRestorePoint;
    std::string mRestorePointPatchPath;
    nlohmann::json mBrowserState;
    std::vector<std::string> mNavScopePaths;
    LogicalPathCache mLogicalPathCache;
    NavLibrary mNavLibrary;
    // The last listing, what its scan left out, and its root.
    std::vector<ListedPatch> mListing;
    ScanReport mListingReport;
    std::filesystem::path mListingRoot;
    bool mListed = false;
    // Answers of dialogs still open hold a weak reference: none arrives here
    // once this library is gone.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

} // namespace orl::preset
