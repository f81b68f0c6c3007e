#pragma once
// The page's patch librarian on the instrument side: the preset actions
// (application message 202, answered with 203), the library snapshot (204),
// patch navigation and stepping by control change. One per instrument, main
// thread only: every member is touched from the page's messages and the 20 ms
// pump, which both run there; the listing itself is made by LibraryLister on
// its own thread and taken over by the pump. Nothing here is part of the host
// state.
//
// Message 204 takes one of three forms: {"listing": true} while a listing is
// made; the whole snapshot ("patches"), the first the page gets; and after
// that what changed ("changes": {"entries": [the entries added or changed],
// "removed": [paths gone]}). The last two carry every other member of the
// snapshot as it now stands, and "listing": true when another listing follows
// (a whole snapshot made with its listing on the lister's thread carries it
// in a {"listing": true} after it).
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
#include "library/LibraryLister.h"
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
    // Main thread: the steps the pump summed up in one tick (-1 previous, +1
    // next). Before the first listing they wait for it.
    void HandlePatchNavigationSteps(int steps);
    // Main thread: asks for the factory installation (not forced) and a fresh
    // listing; the page is told that it runs, and gets what changed once the
    // pump takes it.
    void SendPresetLibrarySnapshot();
    // Main thread: a newly loaded page has no listing: it gets the last one
    // whole at once, when there is one, and what changed once a fresh one is made.
    void SendLibraryToNewPage();
    // Main thread, from the 20 ms pump: takes the listings finished since.
    void Pump();
    // Main thread: a listing is asked for, under way or not taken yet.
    bool listingUnderWay() const { return mLister.busy(); }
    // Main thread: a patch save is being written or its answer not sent yet.
    bool saveUnderWay() const { return mLister.saving(); }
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
    // Asks for a listing and tells the page that one is under way.
    void RequestListing(ListingRequest request);
    // The lister's thread: one listing, and the whole snapshot's message
    // where the request asks for it, so that handing it to a page that waits
    // for it costs the main thread nothing more than sending it.
    FinishedListing MakeListingFor(const ListingRequest& request, const std::atomic<bool>& cancel) const;
    // A finished listing becomes the kept one; the page gets it whole or
    // what changed, and what waited for it follows.
    void TakeListing(FinishedListing done);
    // The snapshot's members beside "patches", with "listing" when another
    // listing follows.
    nlohmann::json SnapshotMembers() const;
    // The kept listing whole (message 204).
    void SendWholeListing();
    // A finished listing's whole snapshot, made with it, to a page that waits
    // for it; then what the text could not know when it was made: files taken
    // into the listing since (changed is the listing as the text has it) and
    // another listing under way.
    void SendMadeWholeListing(const FinishedListing& done, const std::vector<ListedPatch>* changed);
    // What changed from before to the kept listing (message 204).
    void SendListingChanges(const std::vector<ListedPatch>& before);
    // Takes a patch file just saved or tagged into the kept listing and
    // sends the change; where it cannot be, a fresh listing is asked for.
    void ShowChangedFile(const std::filesystem::path& file, const std::filesystem::path& root);
    // Takes a patch file into the kept listing, in place of a fresh one, when
    // that is sure to give what a fresh one would from the library as last
    // listed: the listing is of this root, and the file lies in a folder that
    // it lists by this very path (a save creates no folder, so past the folder
    // limit the same folders are taken). False when a fresh listing is needed.
    bool TakeSavedIntoListing(const std::filesystem::path& file, const std::filesystem::path& root);
    void SetTags(const std::string& operation, const nlohmann::json& request, const std::filesystem::path& root);
    void AddMissingFactoryPresets();
    void RestoreSnapshot(const std::string& operation);
    // Saving and loading patches and tones.
    // Starts the save dialog; FinishSavePatch runs when it answers and hands
    // the document to the lister's thread, which writes it durably (the
    // host's thread never waits for the disk); the pump then takes the
    // outcome to SavePatchWritten, which answers the page.
    void SavePatch(const std::string& operation, const std::filesystem::path& root, const std::string& defaultName);
    // Where the save dialog opens: the current patch's folder
    // (CurrentPatchPathForNav), so that a copy lands beside it; else the root
    // (or, when the root cannot be made, the nearest folder above it that is
    // there).
    std::filesystem::path SaveStartFolder(const std::filesystem::path& root) const;
    void FinishSavePatch(const std::string& operation, const std::filesystem::path& root, bool chosen,
                         const std::filesystem::path& file);
    // The lister's thread: the chosen file's tags carried over, the file
    // written and synced, its folder kept listed.
    static void WritePatchSave(PatchSave& save);
    void SavePatchWritten(const PatchSave& save);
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
    // Read by the lister's thread too: never changed after construction.
    const FactoryTable mFactory;
    const std::unordered_set<std::string> mFactoryPaths;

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
    // The snapshot's members beside "patches" as last listed (no "listing").
    nlohmann::json mMembers = nlohmann::json::object();
    // The page holds a listing to which changes apply; else, whether it
    // waits for one (it was told that a listing is under way).
    bool mPageHasListing = false;
    bool mPageWaits = false;
    // Files saved or tagged while a listing was under way: it may have read
    // them before the change.
    std::vector<std::filesystem::path> mChangedWhileListing;
    // Navigation steps waiting for the first listing.
    int mWaitingSteps = 0;
    // addMissingFactoryPresets requests answered when their listing is taken.
    int mFactoryRepliesOwed = 0;
    // Answers of dialogs still open hold a weak reference: none arrives here
    // once this library is gone.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
    // Last: its thread is stopped and joined before anything it reads goes.
    LibraryLister mLister{[this](const ListingRequest& request, const std::atomic<bool>& cancel) {
                              return MakeListingFor(request, cancel);
                          },
                          &PresetLibrary::WritePatchSave};
};

} // namespace orl::preset
