#pragma once
// A file-dialog double for tests: records every request and answers from a
// script of choices queued beforehand; an empty script answers "cancelled".
// A choice in a save dialog is the name the user typed: the dialog makes it
// final by the request's rule and, when that replaces a file, asks, as the
// desktop's dialog does; the question is recorded and answered by the
// choice. Declined, the dialog stays open and takes the script's next entry.
// Started dialogs answer at once, or, while held, when the test says so (a
// user who has not closed the dialog yet).
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/FileDialogs.h"

namespace orl::platform {

class ScriptedFileDialogs final : public IFileDialogs {
public:
    // What the user answers when a save dialog asks to replace a file.
    enum class Replace { Yes, No };

    // The next dialog confirms this path (a save dialog: this typed name).
    void QueueChoice(const std::filesystem::path& path, Replace replace = Replace::Yes);
    // The next dialog is cancelled.
    void QueueCancel();

    // While on, started dialogs wait for AnswerHeld.
    void HoldStarted(bool hold);
    // Answers the waiting dialogs from the script, oldest first; how many.
    int AnswerHeld();

    bool Run(const FileDialogRequest& request, std::filesystem::path& chosen) override;
    void Start(const FileDialogRequest& request, preset::FileDialogAnswer answer) override;
    // A held dialog of owner's waits.
    bool IsOpenFor(uint32_t owner) const override;

    std::vector<FileDialogRequest> Requests() const;
    // The files save dialogs asked about replacing, in order.
    std::vector<std::filesystem::path> ReplaceQuestions() const;

private:
    struct Choice {
        std::filesystem::path path;
        Replace replace = Replace::Yes;
    };

    // The answer of one dialog from the script; false for a cancel. Called locked.
    bool TakeNext(const FileDialogRequest& request, std::filesystem::path& chosen);

    mutable std::mutex mMutex;
    bool mHold = false;
    std::vector<std::pair<FileDialogRequest, preset::FileDialogAnswer>> mHeld;
    std::deque<std::optional<Choice>> mScript;
    std::vector<FileDialogRequest> mRequests;
    std::vector<std::filesystem::path> mReplaceQuestions;
};

} // namespace orl::platform
