#pragma once
// A file-dialog double for tests: records every request and answers from a
// script of choices queued beforehand; an empty script answers "cancelled".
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
    // The next dialog confirms this path.
    void QueueChoice(const std::filesystem::path& path);
    // The next dialog is cancelled.
    void QueueCancel();

    // While on, started dialogs wait for AnswerHeld.
    void HoldStarted(bool hold);
    // Answers the waiting dialogs from the script, oldest first; how many.
    int AnswerHeld();

    bool Run(const FileDialogRequest& request, std::filesystem::path& chosen) override;
    void Start(const FileDialogRequest& request, preset::FileDialogAnswer answer) override;

    std::vector<FileDialogRequest> Requests() const;

private:
    // The next scripted answer; false for a cancel. Called locked.
    bool TakeNext(std::filesystem::path& chosen);

    mutable std::mutex mMutex;
    bool mHold = false;
    std::vector<preset::FileDialogAnswer> mHeld;
    std::deque<std::optional<std::filesystem::path>> mScript;
    std::vector<FileDialogRequest> mRequests;
};

} // namespace orl::platform
