/*
 * Turns preset file and folder prompts into FileDialogRequests and hands them to the installed
 * IFileDialogs, or to HelperFileDialogs when none is installed. The Start functions deliver the
 * result through an answer callback, while the Prompt functions call Run and return it. Each
 * request takes its parent window from the thread's current owner, or else from the registered
 * provider. A DialogOwnerScope sets that owner, and answers passed through StartDialog run inside
 * one, so that a follow-up dialog gets the same parent.
 */
#include "platform/FileDialogs.h"

#include <atomic>

namespace orl::platform {
namespace {
std::atomic<DialogParentProvider> gParentProvider{nullptr};

// The host window of the editor whose page (or whose dialog's answer) is
// being handled on this thread.
thread_local bool tHasOwner = false;
// Meaningful only while tHasOwner is set. The separate flag lets 0 be a real owner value:
// DefaultParent then returns 0 without asking the provider.
thread_local uint32_t tOwner = 0;

uint32_t DefaultParent()
{
    if (tHasOwner)
        return tOwner;
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // replaces the provider in between.
    const DialogParentProvider provider = gParentProvider.load(std::memory_order_acquire);
    return provider ? provider() : 0;
}

// The answer, called within the owner of the dialog it answers.
preset::FileDialogAnswer AnsweredWithin(uint32_t owner, preset::FileDialogAnswer answer)
{
    // The owner is captured by value because the scope that was active when the dialog started may
    // be long gone when the answer arrives.
    return [owner, answer = std::move(answer)](bool chosen, const std::filesystem::path& path) {
        const DialogOwnerScope scope(owner);
        answer(chosen, path);
    };
}
} // namespace
} // namespace orl::platform

namespace orl::preset {

std::vector<std::string> FileDialogTypes(FileDialogKind kind)
{
    switch (kind) {
    case FileDialogKind::Patch: return {"olp"};
    case FileDialogKind::Tone: return {"olt"};
    case FileDialogKind::MidiOrSysEx: return {"mid", "midi", "syx"};
    case FileDialogKind::MidiMap: return {"olm"};
    }
    // Reached only by a value that is none of the enumerators; the switch has no default case.
    return {};
}

std::string FileDialogSaveSuffix(FileDialogKind kind)
{
    switch (kind) {
    case FileDialogKind::Patch: return ".olp";
    case FileDialogKind::Tone: return ".olt";
    case FileDialogKind::MidiOrSysEx: return ".mid";
    case FileDialogKind::MidiMap: return ".olm";
    }
    return {};
}

platform::SaveNameRule SaveNameRuleFor(FileDialogKind kind)
{
    switch (kind) {
    case FileDialogKind::Patch: return {".olp", {".olp"}};
    case FileDialogKind::Tone: return {".olt", {".olt"}};
    case FileDialogKind::MidiOrSysEx: return {".mid", {".mid", ".midi", ".syx"}};
    case FileDialogKind::MidiMap: return {".olm", {}, true};
    }
    return {};
}

std::string ProposedSaveName(FileDialogKind kind, const std::string& defaultName)
{
    std::string name = defaultName.empty() ? std::string("Init") : defaultName;
    const std::string suffix = FileDialogSaveSuffix(kind);
    // For a patch, "Lead" becomes "Lead.olp", "Lead.olp" stays as it is and an empty name gives
    // "Init.olp".
    if (!name.ends_with(suffix))
        name += suffix;
    return name;
}

namespace {

platform::FileDialogRequest FileRequest(FileDialogKind kind, FileDialogAction action,
                                        const std::filesystem::path& startDir, const std::string& defaultName,
                                        const platform::SaveNameRule& rule)
{
    platform::FileDialogRequest request;
    request.startFolder = startDir;
    request.fileTypes = FileDialogTypes(kind);
    // The owner is thread-local, so the request has to be built on the thread that is handling the
    // editor's page or answer.
    request.parentWindow = platform::DefaultParent();
    if (action == FileDialogAction::Save) {
        request.mode = platform::FileDialogRequest::Mode::SaveFile;
        request.proposedName = ProposedSaveName(kind, defaultName);
        request.saveName = rule;
    } else {
        // An open request leaves proposedName and saveName at their defaults, so defaultName and
        // rule have no effect here.
        request.mode = platform::FileDialogRequest::Mode::OpenFile;
    }
    return request;
}

platform::FileDialogRequest FolderRequest(const std::filesystem::path& startDir, const std::string& prompt)
{
    platform::FileDialogRequest request;
    request.mode = platform::FileDialogRequest::Mode::ChooseFolder;
    request.startFolder = startDir;
    request.message = prompt;
    request.parentWindow = platform::DefaultParent();
    return request;
}

// Its answer runs within the dialog's owner.
void StartDialog(const platform::FileDialogRequest& request, FileDialogAnswer answer)
{
    // The window that parents the dialog is also the owner restored for its answer, so the two
    // cannot differ.
    platform::CurrentFileDialogs().Start(request, platform::AnsweredWithin(request.parentWindow, std::move(answer)));
}

} // namespace

void StartPresetFileDialog(FileDialogKind kind, FileDialogAction action, const std::filesystem::path& startDir,
                           const std::string& defaultName, FileDialogAnswer answer)
{
    StartDialog(FileRequest(kind, action, startDir, defaultName, SaveNameRuleFor(kind)), std::move(answer));
}

void StartSaveFileDialog(FileDialogKind kind, const platform::SaveNameRule& rule, const std::filesystem::path& startDir,
                         const std::string& defaultName, FileDialogAnswer answer)
{
    StartDialog(FileRequest(kind, FileDialogAction::Save, startDir, defaultName, rule), std::move(answer));
}

bool PromptForPresetFile(void*, FileDialogKind kind, FileDialogAction action, const std::filesystem::path& startDir,
                         const std::string& defaultName, std::filesystem::path& outPath)
{
    // Run hands its result back to this call, so there is no answer to wrap and the caller's own
    // owner scope still applies afterwards.
    const platform::FileDialogRequest request =
        FileRequest(kind, action, startDir, defaultName, SaveNameRuleFor(kind));
    std::filesystem::path chosen;
    if (!platform::CurrentFileDialogs().Run(request, chosen))
        return false;
    // Written only after a confirmed choice; a cancelled dialog leaves the caller's path as it
    // was.
    outPath = chosen;
    return true;
}

void StartFolderDialog(const std::filesystem::path& startDir, const std::string& prompt, FileDialogAnswer answer)
{
    StartDialog(FolderRequest(startDir, prompt), std::move(answer));
}

bool PromptForFolder(void*, const std::filesystem::path& startDir, const std::string& prompt,
                     std::filesystem::path& outPath)
{
    std::filesystem::path chosen;
    if (!platform::CurrentFileDialogs().Run(FolderRequest(startDir, prompt), chosen))
        return false;
    outPath = chosen;
    return true;
}

} // namespace orl::preset

namespace orl::platform {

namespace {
std::atomic<IFileDialogs*> gInstalled{nullptr};
}

void IFileDialogs::Start(const FileDialogRequest& request, preset::FileDialogAnswer answer)
{
    // Start for an implementation that only supplies Run: the answer is called before Start
    // returns, and also when nothing was confirmed.
    std::filesystem::path chosen;
    const bool confirmed = Run(request, chosen);
    answer(confirmed, chosen);
}

bool IFileDialogs::IsOpenFor(uint32_t) const
{
    // Fits the Start above, which leaves no dialog open once it has returned.
    return false;
}

bool FileDialogOpenFor(uint32_t owner)
{
    return CurrentFileDialogs().IsOpenFor(owner);
}

void SetDialogParentProvider(DialogParentProvider provider)
{
    gParentProvider.store(provider, std::memory_order_release);
}

// Saves the flag and the window together so that scopes nest: with 9 opened inside 7, leaving the
// inner scope makes 7 the owner again. A scope must end on the thread that began it, innermost
// first.
DialogOwnerScope::DialogOwnerScope(uint32_t hostWindow) : mHadOwner(tHasOwner), mPrevious(tOwner)
{
    tHasOwner = true;
    tOwner = hostWindow;
}

DialogOwnerScope::~DialogOwnerScope()
{
    tHasOwner = mHadOwner;
    tOwner = mPrevious;
}

void SetFileDialogs(IFileDialogs* dialogs)
{
    gInstalled.store(dialogs, std::memory_order_release);
}

IFileDialogs& CurrentFileDialogs()
{
    // One load serves both the test and the dereference. It does not keep the object alive, so
    // whoever installs one must not destroy it while it can still be used.
    IFileDialogs* installed = gInstalled.load(std::memory_order_acquire);
    return installed ? *installed : HelperFileDialogs();
}

// The exchange installs the new object and fetches the old one in a single step, so no
// installation made in between is lost. The destructor puts the old one back unconditionally, so
// nested scopes must end in reverse order.
ScopedFileDialogs::ScopedFileDialogs(IFileDialogs& dialogs)
    : mPrevious(gInstalled.exchange(&dialogs, std::memory_order_acq_rel))
{
}

ScopedFileDialogs::~ScopedFileDialogs()
{
    gInstalled.store(mPrevious, std::memory_order_release);
}

} // namespace orl::platform
