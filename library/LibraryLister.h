#pragma once
// Lists the patch library on a thread of its own, so that the host's UI
// thread never waits for the file system: the factory installation, the walk,
// the summaries and the navigation list are made there, and the main thread
// takes the finished listing whole. Patch saves are written there too (a
// durable write waits for the disk, tens of milliseconds), ahead of any
// listing still waiting, and each save's outcome is taken back the same way.
// One per instrument. The worker owns everything it makes until it hands it
// over under the mutex; the main thread asks and takes, nothing more.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/FactoryInstall.h"
#include "library/LibraryListing.h"
#include "library/PatchNavigation.h"

namespace orl::preset {

// What one listing is asked to do besides listing.
struct ListingRequest {
    bool forceFactory = false; // install the missing factory files first, whatever the record says
    bool whole = false;        // the page waits for the whole snapshot: it is made with the listing
};

// Everything a snapshot tells the page, made off the main thread.
struct FinishedListing {
    ListingRequest request;
    std::filesystem::path root;
    std::error_code probe; // of listing the root at all
    FactorySyncResult factory;
    // Why the library cannot be written (or read), for the page: the root
    // that cannot be made or listed, or the factory install's failure.
    std::string problem;
    ScanReport report;
    std::vector<ListedPatch> listing;
    LogicalPathCache logicalPaths;
    NavLibrary navigation; // the listing's entries, then the built-in Init
    bool factoryPresetsMissing = false;
    uint64_t serial = 0; // of the latest request this listing answers
    // Where the request asked for the whole snapshot: its text (the members
    // ListingMembers() gives, the entries, the built-in Init), and what the
    // host prepared to send it; empty otherwise.
    std::string wholeText;
    std::string wholePrepared;
};

// One patch file to write: the request's operation and library root, the
// file the user chose and the document; the worker fills in the outcome.
struct PatchSave {
    std::string operation;
    std::filesystem::path root;
    std::filesystem::path file;
    nlohmann::json document;
    bool written = false; // the file is complete and durable
    std::string error;    // why not, for the page
};

// The snapshot's members beside "patches" that a listing tells (no "listing").
nlohmann::json ListingMembers(const FinishedListing& done);

// The work of one listing, on the calling thread. cancel (may be null) stops
// the walk between folders and files; what was found so far is returned.
FinishedListing MakeListing(ListingRequest request, const FactoryPresetFile* factory, size_t factoryCount,
                            const std::unordered_set<std::string>& factoryPaths, const std::atomic<bool>* cancel);

class LibraryLister {
public:
    // The work of one listing, on the lister's thread; it should return soon
    // once cancel is set.
    using Work = std::function<FinishedListing(const ListingRequest& request, const std::atomic<bool>& cancel)>;
    // The writing of one save, on the lister's thread: sets written or error.
    using SaveWork = std::function<void(PatchSave& save)>;

    explicit LibraryLister(Work work, SaveWork save = {});
    // Stops a listing under way at its next folder or file, writes the saves
    // still waiting (their outcome is dropped: the file is what counts) and
    // joins the thread.
    ~LibraryLister();
    LibraryLister(const LibraryLister&) = delete;
    LibraryLister& operator=(const LibraryLister&) = delete;

    // Main thread: asks for a listing and returns its serial. Asked while
    // one runs, it is made after that one; requests still waiting merge.
    uint64_t Request(ListingRequest request);
    // Main thread: the oldest finished listing not taken yet.
    std::optional<FinishedListing> Take();
    // Main thread: hands back what a taken listing replaced, to be freed on
    // the lister's thread: freeing ten thousand entries is felt on the host's.
    void Discard(FinishedListing old);
    // Main thread: a listing is asked for, under way, or finished and not taken.
    bool busy() const;
    // Main thread: hands a save to the lister's thread and returns at once.
    void Save(PatchSave save);
    // Main thread: the oldest save written (or failed) and not taken yet.
    std::optional<PatchSave> TakeSaved();
    // Main thread: a save is waiting, being written, or done and not taken.
    bool saving() const;
    // Main thread: the serial of the last request, 0 before the first.
    uint64_t lastRequested() const { return mSerial; }

private:
    // Worker thread: the saves first, then one listing after the other,
    // until stopped.
    void Run();
    // Main thread: the worker runs (started by the first request or save).
    void StartWorker();

    const Work mWork;
    const SaveWork mSaveWork;
    uint64_t mSerial = 0; // main thread

    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::optional<ListingRequest> mWaiting; // with its serial below
    uint64_t mWaitingSerial = 0;
    bool mWorking = false;
    std::deque<FinishedListing> mFinished;
    std::vector<FinishedListing> mDiscarded;
    std::deque<PatchSave> mSaves;   // waiting to be written
    bool mSaveWriting = false;
    std::deque<PatchSave> mSaved;   // written or failed, not taken yet
    std::atomic<bool> mStop{false};
    std::thread mThread; // started by the first request
};

} // namespace orl::preset
