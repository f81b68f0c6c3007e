/*
 * Lists the patch library and writes patches on one worker thread, handing the results back
 * through queues. The main thread leaves work in mWaiting, mSaves or mDiscarded under mMutex, then
 * starts the worker if needed and wakes it. Run() takes one piece at a time, does it with the
 * mutex released and queues listings and saves for Take() and TakeSaved() to fetch. MakeListing()
 * does a whole listing on the calling thread: folders, factory install, walk and navigation list.
 */
#include "library/LibraryLister.h"

#include <utility>

#include "framework/Logger.h"
#include "library/LibraryRoot.h"
#include "library/PatchRefs.h"
#include "platform/AtomicFile.h"

namespace orl::preset {

namespace fs = std::filesystem;

FinishedListing MakeListing(ListingRequest request, const FactoryPresetFile* factory, size_t factoryCount,
                            const std::unordered_set<std::string>& factoryPaths, const std::atomic<bool>* cancel)
{
    FinishedListing done;
    done.request = request;
    const PresetDirectories directories = EnsurePresetDirectories();
    done.root = directories.root;
    done.problem = directories.problem;

    (void)fs::directory_iterator(done.root, done.probe); // can the root be listed at all?
    if (done.probe) {
        Logger::instance().log("PresetLibrary access error: %s (%d) root=%s", done.probe.message().c_str(),
                               done.probe.value(), done.root.c_str());
        if (done.problem.empty())
            done.problem = "The patch library cannot be read: " + done.root.string() + " (" +
                           platform::WriteFailureCause(done.probe) + ")";
    } else {
        // The install comes before the walk, so the files it copies are in this same listing. Its
        // error replaces a problem found with the folders, while the notice about deleted patches
        // is used only where there is no other.
        done.factory = SyncFactoryPresets(directories, request.forceFactory, factory, factoryCount);
        if (!done.factory.error.empty())
            done.problem = "Factory patches cannot be installed: " + done.factory.error;
        else if (done.factory.unrecorded && done.problem.empty())
            done.problem = "Deleted factory patches come back at every start, as their record cannot be written: " +
                           done.factory.recordError;
    }

    done.listing = ListPresetLibrary(done.root, done.logicalPaths, factoryPaths, &done.report, cancel);
    done.navigation.reserve(done.listing.size() + 1);
    for (const ListedPatch& patch : done.listing)
        done.navigation.push_back({patch.logicalPath, patch.name, false});
    const nlohmann::json init = BuiltinInitPatchRef();
    done.navigation.push_back({JsonString(init, "path", ""), JsonString(init, "name", ""), true});
    // Asked after the install, so it tells what is still missing now, whether the install failed,
    // was skipped or left files out.
    done.factoryPresetsMissing = HasMissingFactoryPresets(done.root, factory, factoryCount);
    return done;
}

nlohmann::json ListingMembers(const FinishedListing& done)
{
    // accessError, libraryProblem and foldersNotScanned are left out when there is nothing to
    // report; the other two members are there each time.
    nlohmann::json members = nlohmann::json::object();
    members["presetRoot"] = done.root.string();
    if (done.probe)
        members["accessError"] = true;
    if (!done.problem.empty())
        members["libraryProblem"] = done.problem;
    if (done.report.foldersNotScanned > 0)
        members["foldersNotScanned"] = done.report.foldersNotScanned;
    members["factoryPresetsMissing"] = done.factoryPresetsMissing;
    return members;
}

LibraryLister::LibraryLister(Work work, SaveWork save) : mWork(std::move(work)), mSaveWork(std::move(save)) {}

LibraryLister::~LibraryLister()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Set under the mutex although it is atomic: the worker could otherwise test its wait
        // condition just before the store, begin to wait just after the notify and never wake,
        // leaving join() stuck.
        mStop.store(true, std::memory_order_relaxed);
    }
    mWake.notify_one();
    if (mThread.joinable())
        mThread.join();
}

uint64_t LibraryLister::Request(ListingRequest request)
{
    const uint64_t serial = ++mSerial;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mWaiting) {
            // The waiting request is replaced but its flags are kept. If request 4 with
            // forceFactory still waits when a plain request 5 comes, one listing is made, with
            // forceFactory set and serial 5.
            request.forceFactory = request.forceFactory || mWaiting->forceFactory;
            request.whole = request.whole || mWaiting->whole;
        }
        mWaiting = request;
        mWaitingSerial = serial;
    }
    StartWorker();
    mWake.notify_one();
    return serial;
}

void LibraryLister::StartWorker()
{
    if (!mThread.joinable())
        mThread = std::thread([this] { Run(); });
}

void LibraryLister::Save(PatchSave save)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mSaves.push_back(std::move(save));
    }
    StartWorker();
    mWake.notify_one();
}

std::optional<PatchSave> LibraryLister::TakeSaved()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mSaved.empty())
        return std::nullopt;
    PatchSave save = std::move(mSaved.front());
    mSaved.pop_front();
    return save;
}

bool LibraryLister::saving() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // A save passes from mSaves to mSaveWriting to mSaved, each step within one hold of the mutex,
    // so it is never seen in none of them.
    return !mSaves.empty() || mSaveWriting || !mSaved.empty();
}

std::optional<FinishedListing> LibraryLister::Take()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFinished.empty())
        return std::nullopt;
    FinishedListing done = std::move(mFinished.front());
    mFinished.pop_front();
    return done;
}

void LibraryLister::Discard(FinishedListing old)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mDiscarded.push_back(std::move(old));
    }
    StartWorker();
    mWake.notify_one();
}

bool LibraryLister::busy() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mWaiting.has_value() || mWorking || !mFinished.empty();
}

void LibraryLister::Run()
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWake.wait(lock, [this] {
            return mStop.load(std::memory_order_relaxed) || mWaiting.has_value() || !mDiscarded.empty() ||
                   !mSaves.empty();
        });
        // A save the user asked for is written even while the instrument
        // closes; a listing is not needed then.
        if (!mSaves.empty()) {
            PatchSave save = std::move(mSaves.front());
            mSaves.pop_front();
            mSaveWriting = true;
            lock.unlock();
            if (mSaveWork)
                mSaveWork(save);
            else
                save.error = "Saving is not available";
            lock.lock();
            mSaveWriting = false;
            mSaved.push_back(std::move(save));
            continue;
        }
        if (mStop.load(std::memory_order_relaxed))
            return;
        if (!mDiscarded.empty()) {
            // Moved to a local vector so that the entries are freed with the mutex released and
            // the main thread is not held up meanwhile.
            std::vector<FinishedListing> discarded = std::move(mDiscarded);
            mDiscarded.clear();
            lock.unlock();
            discarded.clear();
            lock.lock();
            continue;
        }
        // Saves, stop and discards have each left this pass above, so only a waiting request can
        // have ended the wait and mWaiting holds a value.
        const ListingRequest request = *mWaiting;
        const uint64_t serial = mWaitingSerial;
        // Emptied before the work starts, so a request made while it runs is not merged into this
        // one but gets a listing of its own.
        mWaiting.reset();
        mWorking = true;
        lock.unlock();
        FinishedListing done = mWork(request, mStop);
        done.serial = serial;
        lock.lock();
        mWorking = false;
        if (mStop.load(std::memory_order_relaxed))
            continue; // cut short: nobody takes it; saves asked for meanwhile are still written
        mFinished.push_back(std::move(done));
    }
}

} // namespace orl::preset
