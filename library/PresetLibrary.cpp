/*
 * Carries out the page's preset requests and keeps the page's view of the patch library current.
 * HandlePresetAction parses a request and hands it to one method per larger operation, while
 * folder walks run on the lister's thread and come back through Pump to TakeListing. A page is
 * sent the whole listing once and changes after that, tracked by mPageHasListing and mPageWaits.
 * mListing stays sorted by logical path, and mNavLibrary holds the same patches at the same
 * indices, so an insertion must go into both.
 */
#include "library/PresetLibrary.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "framework/Logger.h"
#include "library/FactoryInstall.h"
#include "library/LibraryRoot.h"
#include "library/PatchApply.h"
#include "library/PatchDocument.h"
#include "library/PatchFiles.h"
#include "library/PatchRefs.h"
#include "library/PatchSummary.h"
#include "library/PatchTags.h"

namespace orl::preset {

namespace fs = std::filesystem;
using nlohmann::json;

// The factory paths are gathered once here, so that marking an entry as factory later is a plain
// lookup.
PresetLibrary::PresetLibrary(PresetHost& host, PresetHardwareLink& hardware, FactoryTable factory)
    : mHost(host), mHardware(hardware), mFactory(factory),
      mFactoryPaths(FactoryPathSet(factory.entries, factory.count))
{
}

void PresetLibrary::SendReply(const json& reply)
{
    mHost.sendToPage(kPresetActionReplyTag, PageJsonText(reply));
}

bool PresetLibrary::ResolvePatchPath(const std::string& logicalPath, const fs::path& root, fs::path& out) const
{
    // The qualifier is needed: without it the name would find this member instead of the free
    // function. The cache comes from the last listing taken.
    return preset::ResolvePatchPath(logicalPath, root, mLogicalPathCache, out);
}

void PresetLibrary::HandlePresetAction(const std::string& requestText)
{
    // Exceptions are off: bad text gives a discarded value, which is no object, and so takes the
    // same error reply as a valid array or number.
    const json request = json::parse(requestText, nullptr, false, false);
    if (!request.is_object()) {
        SendReply(ActionResult("unknown", "error", "Failed to parse preset action JSON"));
        return;
    }
    const std::string operation = JsonString(request, "operation", "");

    // 1-6: no library folder needed.
    if (operation == "setNavScope") {
        // Cleared before the check, so a request without a "paths" array removes the scope.
        // Elements that are no strings are skipped.
        mNavScopePaths.clear();
        if (const auto paths = request.find("paths"); paths != request.end() && paths->is_array())
            for (const json& path : *paths)
                if (path.is_string())
                    mNavScopePaths.push_back(path.get<std::string>());
        return;
    }
    if (operation == "setBrowserState") {
        const auto state = request.find("state");
        mBrowserState = (state != request.end() && state->is_object()) ? *state : json();
        return;
    }
    if (operation == "captureSnapshot") {
        // The sound and the path it came from are kept as a pair; restoring one without the other
        // would make navigation start from the wrong patch.
        mRestorePoint = PatchDocument(mHost.patchTarget());
        mRestorePointPatchPath = mCurrentPatchPath;
        return;
    }
    if (operation == "discardSnapshot") {
        mRestorePoint = json();
        mRestorePointPatchPath.clear();
        return;
    }
    if (operation == "restoreSnapshot") {
        RestoreSnapshot(operation);
        return;
    }
    if (operation == "checkFactoryPresets") {
        // The folder as it stands: this operation creates nothing.
        json reply = ActionResult(operation, "ok", "");
        reply["factoryPresetsMissing"] =
            HasMissingFactoryPresets(DocumentsDirectory() / kLibraryFolderName, mFactory.entries, mFactory.count);
        SendReply(reply);
        return;
    }

    // Everything not handled above gets here, an unknown operation too, so the folders are
    // prepared before the name is finally refused.
    const fs::path root = EnsurePresetDirectories().root;
    if (operation == "refreshLibrary") {
        SendPresetLibrarySnapshot();
        return;
    }
    if (operation == "setTags") {
        SetTags(operation, request, root);
        return;
    }
    if (operation == "addMissingFactoryPresets") {
        AddMissingFactoryPresets();
        return;
    }
    const std::string defaultName = JsonString(request, "defaultName", "Init");
    if (operation == "savePatch") {
        SavePatch(operation, root, defaultName);
        return;
    }
    if (operation == "loadPatch") {
        LoadPatch(operation, request, root);
        return;
    }
    if (operation == "readPatchDocuments") {
        ReadPatchDocuments(operation, request, root);
        return;
    }
    // The link may decline an operation of its own list by returning false; it is then answered
    // like an unknown one.
    for (const std::string_view hardwareOperation : kHardwareOperations) {
        if (operation != hardwareOperation)
            continue;
        if (!mHardware.HandleDumpAction(*this, operation, request, root, defaultName))
            Unsupported(operation);
        return;
    }
    if (operation == "loadTone") {
        LoadTone(operation, request, root);
        return;
    }
    Unsupported(operation);
}

void PresetLibrary::Unsupported(const std::string& operation)
{
    const std::string shown = operation.empty() ? "unknown" : operation;
    Logger::instance().log("HandlePresetAction: unsupported operation '%s'", shown.c_str());
    SendReply(ActionResult(shown, "error", "Unsupported preset action: " + shown));
}

void PresetLibrary::RestoreSnapshot(const std::string& operation)
{
    // A null restore point means none was captured or it was discarded.
    if (!mRestorePoint.is_object()) {
        SendReply(ActionResult(operation, "error", "No restore point"));
        return;
    }
    json values = json::object();
    ApplyPatchDocumentToParams(mHost.patchTarget(), JsonObjectChild(mRestorePoint, "patch"), values);
    // Must follow the parameter changes, because it sends the sound as it now stands. The restore
    // point is kept, so it can be restored again.
    mHardware.SendCurrentPatchAsApr();
    mCurrentPatchPath = mRestorePointPatchPath;
    json reply = ActionResult(operation, "ok", "");
    reply["values"] = std::move(values);
    SendReply(reply);
}

void PresetLibrary::SetTags(const std::string& operation, const json& request, const fs::path& root)
{
    const std::string path = JsonString(request, "path", "");
    fs::path file;
    // The order matters: file is filled in by ResolvePatchPath, and the extension check reads it.
    // The built-in init patch is refused by its path before any lookup.
    if (path.empty() || path == kBuiltinInitPatchPath || !ResolvePatchPath(path, root, file) ||
        !HasLibraryExtension(file, FileDialogKind::Patch)) {
        json reply = ActionResult(operation, "error", "This patch cannot be tagged");
        reply["path"] = path;
        SendReply(reply);
        return;
    }
    // Without an array the optional stays empty and the tags are removed, while "tags": [] stores
    // an empty list. The reply mirrors this with null or [].
    std::optional<std::vector<std::string>> tags;
    if (const auto given = request.find("tags"); given != request.end() && given->is_array())
        tags = SanitizeTags(*given);
    std::string error;
    if (!WritePatchTags(file, tags, error)) {
        json reply = ActionResult(operation, "error", error);
        reply["path"] = path;
        SendReply(reply);
        return;
    }
    // The cache trusts size and modification time, and swapping a tag for one of equal length
    // keeps the size. Dropping the entry before the listing is updated forces a fresh read.
    LibrarySummaryCache().Invalidate(file);
    json reply = ActionResult(operation, "ok", "");
    reply["path"] = path;
    reply["tags"] = tags ? json(*tags) : json();
    SendReply(reply);
    ShowChangedFile(file, root);
}

// Replies are counted rather than sent: TakeListing pays them off when a listing with forceFactory
// comes in. Two requests met by one such listing therefore both get its result.
void PresetLibrary::AddMissingFactoryPresets()
{
    // Answered with the installation's outcome once its listing is taken.
    ++mFactoryRepliesOwed;
    RequestListing({true});
}

void PresetLibrary::SendPresetLibrarySnapshot()
{
    RequestListing({});
}

void PresetLibrary::SendLibraryToNewPage()
{
    mPageHasListing = false;
    if (mListed) {
        // Requested before the send, so that SnapshotMembers can report the running listing. The
        // page gets the held listing at once and the new one later as changes.
        mLister.Request({});
        SendWholeListing();
        return;
    }
    RequestListing({});
}

void PresetLibrary::RequestListing(ListingRequest request)
{
    // The full text is asked for only when the page has no listing yet; otherwise changes are
    // enough and the text would be wasted work.
    request.whole = !mPageHasListing;
    mLister.Request(request);
    mPageWaits = true;
    mHost.sendToPage(kLibrarySnapshotTag, PageJsonText(json{{"listing", true}}));
}

// Does the costly joining of the whole snapshot along with the walk, away from the main thread. It
// reads just the factory data and calls preparePageMessage, which any thread may call; main-thread
// state such as mListing must stay out of it. After a cancel wholeText stays empty, and
// TakeListing then has the text built on the main thread if the page waits.
FinishedListing PresetLibrary::MakeListingFor(const ListingRequest& request, const std::atomic<bool>& cancel) const
{
    FinishedListing done = MakeListing(request, mFactory.entries, mFactory.count, mFactoryPaths, &cancel);
    if (request.whole && !cancel.load(std::memory_order_relaxed)) {
        done.wholeText = ObjectTextWithListing(ListingMembers(done), "patches", done.listing,
                                               PageJsonText(BuiltinInitPatchRef()));
        done.wholePrepared = mHost.preparePageMessage(kLibrarySnapshotTag, done.wholeText);
    }
    return done;
}

// Must run on the main thread, since taking a result sends messages to the page. Both queues are
// drained, saves ahead of listings.
void PresetLibrary::Pump()
{
    while (std::optional<PatchSave> saved = mLister.TakeSaved())
        SavePatchWritten(*saved);
    while (std::optional<FinishedListing> done = mLister.Take())
        TakeListing(std::move(*done));
}

// Installs a finished listing, brings it up to date with files changed meanwhile, tells the page,
// and then settles what waited for it: factory replies and navigation steps.
void PresetLibrary::TakeListing(FinishedListing done)
{
    // What is replaced goes back to the lister's thread to be freed there.
    std::swap(mListing, done.listing);
    std::swap(mLogicalPathCache, done.logicalPaths);
    std::swap(mNavLibrary, done.navigation);
    // After the swap done.listing is the old listing, so this reference is good until done is
    // moved into Discard below.
    const std::vector<ListedPatch>& before = done.listing;
    mListingReport = done.report;
    mListingRoot = done.root;
    mListed = true;
    mMembers = ListingMembers(done);
    // Read before the flags change: the text made ahead is of use only to a page that still waits
    // for its first listing.
    const bool sendMade = !mPageHasListing && mPageWaits && !done.wholeText.empty();

    // The walk may have passed a file before it was saved or tagged: taken
    // in again as it is now. (A file that cannot be waits for the next
    // listing the user asks for: asking here could ask for ever.)
    std::optional<std::vector<ListedPatch>> asMade;
    // The ready text shows the listing without the files taken in below. This copy keeps that
    // state, so that the difference can follow as changes.
    if (sendMade && !mChangedWhileListing.empty())
        asMade = mListing;
    for (const fs::path& file : mChangedWhileListing)
        TakeSavedIntoListing(file, done.root);
    // While another listing runs, its walk may have passed the same files too early as well, so
    // the list is kept for it.
    if (!mLister.busy())
        mChangedWhileListing.clear();

    // A page with a listing gets the difference; one that waits gets the ready text or, without
    // it, a text built now. A page that did not ask gets nothing.
    if (mPageHasListing)
        SendListingChanges(before);
    else if (sendMade)
        SendMadeWholeListing(done, asMade ? &*asMade : nullptr);
    else if (mPageWaits)
        SendWholeListing();

    // An ordinary listing leaves the owed replies standing for the forced one.
    if (done.request.forceFactory) {
        for (; mFactoryRepliesOwed > 0; --mFactoryRepliesOwed) {
            json reply = ActionResult("addMissingFactoryPresets", done.factory.failed == 0 ? "ok" : "error",
                                      done.factory.error);
            reply["copied"] = done.factory.copied;
            reply["failed"] = done.factory.failed;
            SendReply(reply);
        }
    }
    mLister.Discard(std::move(done));
    if (mWaitingSteps != 0) {
        const int steps = mWaitingSteps;
        // Zeroed before the call, so that the same steps cannot be taken twice. Steps add up while
        // waiting: two forward and one back load one patch, not three.
        mWaitingSteps = 0;
        HandlePatchNavigationSteps(steps);
    }
}

json PresetLibrary::SnapshotMembers() const
{
    json members = mMembers;
    // Added at sending time, because the lister's state can change after mMembers was stored.
    if (mLister.busy())
        members["listing"] = true;
    return members;
}

void PresetLibrary::SendWholeListing()
{
    mPageHasListing = true;
    mPageWaits = false;
    // The entries' texts are joined as they are: building them into one
    // document to dump it again is most of what a listing of an unchanged
    // library would cost.
    mHost.sendToPage(kLibrarySnapshotTag, ObjectTextWithListing(SnapshotMembers(), "patches", mListing,
                                                                PageJsonText(BuiltinInitPatchRef())));
}

void PresetLibrary::SendMadeWholeListing(const FinishedListing& done, const std::vector<ListedPatch>* changed)
{
    mPageHasListing = true;
    mPageWaits = false;
    mHost.sendPreparedToPage(kLibrarySnapshotTag, done.wholeText, done.wholePrepared);
    // The ready text was made before it was known whether another listing would follow.
    // SendListingChanges carries that mark through SnapshotMembers; without changes a short
    // message brings it.
    if (changed != nullptr)
        SendListingChanges(*changed);
    else if (mLister.busy())
        mHost.sendToPage(kLibrarySnapshotTag, PageJsonText(json{{"listing", true}}));
}

void PresetLibrary::SendListingChanges(const std::vector<ListedPatch>& before)
{
    // Here before is what the page holds, and mListing what it should hold after the message.
    mHost.sendToPage(kLibrarySnapshotTag,
                     ObjectTextWithMember(SnapshotMembers(), "changes", ListingChangesText(before, mListing)));
}

// Shows one saved or tagged file without a new walk where possible. A file that does not fit into
// the held listing leads to a full request instead.
void PresetLibrary::ShowChangedFile(const fs::path& file, const fs::path& root)
{
    // Noted even if the file fits in now, because the running walk may have read its old state and
    // would bring that back.
    if (mLister.busy())
        mChangedWhileListing.push_back(file);
    if (!TakeSavedIntoListing(file, root)) {
        RequestListing({});
        return;
    }
    if (!mPageHasListing)
        return; // the whole listing the page waits for has it
    const std::string logicalPath = file.lexically_relative(root).generic_string();
    const auto byPath = [](const ListedPatch& patch, const std::string& path) { return patch.logicalPath < path; };
    // Finds the entry itself: TakeSavedIntoListing has just put it there under the same logical
    // path, so it can be dereferenced.
    const auto it = std::lower_bound(mListing.begin(), mListing.end(), logicalPath, byPath);
    const std::string changes = ObjectTextWithMember(json{{"removed", json::array()}}, "entries",
                                                     JoinedArrayText({it->text.get()}));
    mHost.sendToPage(kLibrarySnapshotTag, ObjectTextWithMember(SnapshotMembers(), "changes", changes));
}

// Replaces or inserts the entry of one file, or returns false and leaves both lists as they were
// when the listing cannot be trusted to place it: none taken yet, another root, an unlisted root
// or a foreign extension.
bool PresetLibrary::TakeSavedIntoListing(const fs::path& file, const fs::path& root)
{
    if (!mListed || mListingRoot != root || mListingReport.rootUnlisted || !HasPatchExtension(file))
        return false;
    const fs::path relative = file.lexically_relative(root);
    // The path must be normalized and lie below the root; the root itself gives "." and is
    // refused.
    if (file != file.lexically_normal() || IsUnsafeRelativePath(relative) || *relative.begin() == ".")
        return false;
    const std::string logicalPath = relative.generic_string();
    const size_t slash = logicalPath.rfind('/');
    // The slash is kept: "Bass/Sub/Deep" gives "Bass/Sub/", so a folder "Bass/Subtle" does not
    // match. A file in the root gives an empty prefix.
    const std::string folderPrefix = slash == std::string::npos ? std::string() : logicalPath.substr(0, slash + 1);
    const auto byPath = [](const ListedPatch& patch, const std::string& path) { return patch.logicalPath < path; };

    // The folder counts as listed by this path when one of its own patches
    // was listed under it, reached through the same folder path. (The
    // root's own patches need none: the root is always listed.)
    bool folderListed = folderPrefix.empty();
    // Paths with one prefix lie together in the sorted list, so the scan starts at the first and
    // stops at the first without it. For "Bass/", "Bass/Sub/X" is passed over as a subfolder's
    // patch, while "Bass/Z" counts if its file has the same parent folder.
    for (auto it = std::lower_bound(mListing.begin(), mListing.end(), folderPrefix, byPath);
         !folderListed && it != mListing.end() && it->logicalPath.compare(0, folderPrefix.size(), folderPrefix) == 0;
         ++it)
        folderListed = it->logicalPath.find('/', folderPrefix.size()) == std::string::npos &&
                       it->file.parent_path() == file.parent_path();
    if (!folderListed || mLogicalPathCache.count(logicalPath) > 0)
        return false;

    const std::optional<FileStamp> stamp = StampOf(file);
    if (!stamp)
        return false;
    // The stamp just taken goes along with the entry, tying it to the state of the file seen here.
    ListedPatch entry = ListedEntry({file, logicalPath, false, stamp}, mFactoryPaths.count(logicalPath) > 0);
    const auto at = std::lower_bound(mListing.begin(), mListing.end(), logicalPath, byPath);
    if (at != mListing.end() && at->logicalPath == logicalPath) {
        *at = std::move(entry); // the same path and name: navigation unchanged
        return true;
    }
    // The index is taken before either insertion, and navigation copies the path and name before
    // entry is moved from.
    const auto index = at - mListing.begin();
    mNavLibrary.insert(mNavLibrary.begin() + index, {entry.logicalPath, entry.name, false});
    mListing.insert(at, std::move(entry));
    return true;
}

// The path set by a load or restore goes first; without one, the saved UI state names the patch.
std::string PresetLibrary::CurrentPatchPathForNav() const
{
    if (!mCurrentPatchPath.empty())
        return mCurrentPatchPath;
    return PatchPathOfUIState(mHost.uiStateText());
}

void PresetLibrary::HandlePatchNavigationSteps(int steps)
{
    const std::string current = CurrentPatchPathForNav();
    if (current.empty())
        return;
    if (!mListed) {
        // Without a listing there are no neighbours to step to, so the steps wait for TakeListing.
        mWaitingSteps += steps;
        if (!mLister.busy())
            mLister.Request({}); // no page asked: none is told
        return;
    }
    // Steps follow the scope set by setNavScope and the listing's order; an empty result means
    // there is nowhere to go.
    const std::string target = adjacentScopedPatchPath(mNavScopePaths, mNavLibrary, current, steps);
    if (target.empty())
        return;
    // Goes through the ordinary request path, so a step loads a patch just as a click on the page
    // does.
    HandlePresetAction(PageJsonText(json{{"operation", "loadPatch"}, {"path", target}}));
}

} // namespace orl::preset
