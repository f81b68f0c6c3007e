#pragma once
// The two pickers through which the user chooses every file or folder: an
// open or save dialog for one kind of file, and a folder chooser with a
// prompt. The free functions build the request (allowed types, proposed
// name) and hand it to the installed backend: the GTK file chooser shown by
// the UI helper program (HelperFileDialogs.cpp) unless a test has installed a
// double (ScriptedFileDialogs). The Prompt functions block the calling thread
// until the user closes the dialog; the Start functions return at once and
// answer on the main thread when the user has chosen (a host's UI thread
// must never wait for a user). A save dialog answers with the file to write:
// the typed name made final by its rule (platform/SaveNames.h), confirmed by
// the user when it replaces a file. Callers write exactly that path.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/SaveNames.h"

namespace orl::preset {

// Values are fixed by the page and the callers; any other value is accepted
// and allows no file types.
enum class FileDialogKind : int { Patch = 0, Tone = 1, MidiOrSysEx = 2, MidiMap = 3 };
// Every value other than Save opens an open dialog.
enum class FileDialogAction : int { Open = 0, Save = 1 };

// A modal open or save dialog for one kind of file. True when the user
// confirmed a file; outPath is written only then. parentWindow is not used:
// the dialog is application-modal.
bool PromptForPresetFile(void* parentWindow, FileDialogKind kind, FileDialogAction action,
                         const std::filesystem::path& startDir, const std::string& defaultName,
                         std::filesystem::path& outPath);

// A modal folder chooser that may create folders; prompt is shown as its
// message when not empty. True when the user confirmed a folder; outPath is
// written only then.
bool PromptForFolder(void* parentWindow, const std::filesystem::path& startDir, const std::string& prompt,
                     std::filesystem::path& outPath);

// What the user chose: chosen is false when the dialog was cancelled (or
// could not be shown). Main thread.
using FileDialogAnswer = std::function<void(bool chosen, const std::filesystem::path& path)>;

// PromptForPresetFile without waiting: answer is called later on the main
// thread (at once by a backend that has nothing to wait for), within the
// dialog's owner (platform::DialogOwnerScope), so that a dialog started by
// the answer belongs to the same editor.
void StartPresetFileDialog(FileDialogKind kind, FileDialogAction action, const std::filesystem::path& startDir,
                           const std::string& defaultName, FileDialogAnswer answer);
// A save dialog of this kind whose typed names become files by rule instead
// of the kind's own rule.
void StartSaveFileDialog(FileDialogKind kind, const platform::SaveNameRule& rule,
                         const std::filesystem::path& startDir, const std::string& defaultName,
                         FileDialogAnswer answer);

// PromptForFolder without waiting, answered as StartPresetFileDialog is.
void StartFolderDialog(const std::filesystem::path& startDir, const std::string& prompt, FileDialogAnswer answer);

// Extensions without dot that a dialog of this kind lets the user pick.
std::vector<std::string> FileDialogTypes(FileDialogKind kind);
// ".olp", ".olt", ".mid", ".olm", or empty for another kind.
std::string FileDialogSaveSuffix(FileDialogKind kind);
// The name a save dialog proposes: defaultName ("Init" when empty) with the
// kind's suffix appended unless it already ends with it (byte for byte).
std::string ProposedSaveName(FileDialogKind kind, const std::string& defaultName);
// How a save dialog of this kind names the file: a patch or a tone always
// gets its own extension (".olp" or ".olt", kept in any letter case); a MIDI
// file keeps ".mid", ".midi" or ".syx" and else gets ".mid"; a MIDI map keeps
// any extension and a bare name gets ".olm". Another kind keeps every name.
platform::SaveNameRule SaveNameRuleFor(FileDialogKind kind);

} // namespace orl::preset

namespace orl::platform {

// What one dialog shows.
struct FileDialogRequest {
    enum class Mode { OpenFile, SaveFile, ChooseFolder };
    Mode mode = Mode::OpenFile;
    std::filesystem::path startFolder; // handed over unchanged, even when missing
    std::vector<std::string> fileTypes; // extensions without dot; files only
    std::string proposedName;           // save dialogs only
    SaveNameRule saveName;              // save dialogs only
    std::string message;                // folder chooser only; empty shows none
    uint32_t parentWindow = 0;          // X11 window the dialog stays above; 0 none
};

// A dialog service. Run shows the dialog modally and returns true with the
// chosen path when the user confirmed one; false on cancel (chosen untouched).
// A save dialog makes the typed name final by request.saveName and asks
// before that file replaces another; declined, the dialog stays open with
// the final name in place. Start shows it and returns at once; answer comes
// on the main thread. The default Start runs Run and answers at once. The
// helper's Start shows one dialog per owner (the window it stays above):
// while an editor's dialog is open, another Start for that editor brings it
// forward and is answered at once as cancelled; another editor gets its own.
class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    virtual bool Run(const FileDialogRequest& request, std::filesystem::path& chosen) = 0;
    virtual void Start(const FileDialogRequest& request, preset::FileDialogAnswer answer);
    // Whether a dialog started for owner (the window it stays above) waits
    // for its answer. The default Start answers at once: none waits.
    virtual bool IsOpenFor(uint32_t owner) const;
};

// Main thread, from the plug-in's pump: answers the started dialogs that the
// user has closed. Returns at once.
void PumpFileDialogs();
// Dialogs started and not answered yet.
int OpenFileDialogCount();
// Whether the installed backend has a dialog of owner's open (Start), from
// the moment it is asked for until it is answered. Main thread.
bool FileDialogOpenFor(uint32_t owner);
// Process ids of the helpers showing started dialogs (tests close them).
std::vector<int> OpenFileDialogPids();

// The X11 window a dialog stays above when its caller names none and no
// DialogOwnerScope is open (the latest editor's host window); 0 for none.
// Main thread.
using DialogParentProvider = uint32_t (*)();
void SetDialogParentProvider(DialogParentProvider provider);

// While it lives, dialogs started on this thread belong to the editor whose
// host window is given: they stay above it, and each editor has its own. The
// editor opens one around the page's messages; a dialog's answer runs within
// its dialog's owner. Scopes nest.
class DialogOwnerScope {
public:
    explicit DialogOwnerScope(uint32_t hostWindow);
    ~DialogOwnerScope();
    DialogOwnerScope(const DialogOwnerScope&) = delete;
    DialogOwnerScope& operator=(const DialogOwnerScope&) = delete;

private:
    bool mHadOwner;
    uint32_t mPrevious;
};

// The GTK 3 file chooser in the UI helper program; process-wide.
IFileDialogs& HelperFileDialogs();

// Installs the backend the free functions use; null restores the helper's.
// The caller keeps the object alive while it is installed.
void SetFileDialogs(IFileDialogs* dialogs);
IFileDialogs& CurrentFileDialogs();

// Installs a backend for the life of the scope and restores the previous one.
class ScopedFileDialogs {
public:
    explicit ScopedFileDialogs(IFileDialogs& dialogs);
    ~ScopedFileDialogs();
    ScopedFileDialogs(const ScopedFileDialogs&) = delete;
    ScopedFileDialogs& operator=(const ScopedFileDialogs&) = delete;

private:
    IFileDialogs* mPrevious;
};

} // namespace orl::platform
