#pragma once
// A file-dialog double for tests: records every request and answers from a
// script of choices queued beforehand; an empty script answers "cancelled".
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

    bool Run(const FileDialogRequest& request, std::filesystem::path& chosen) override;

    std::vector<FileDialogRequest> Requests() const;

private:
    mutable std::mutex mMutex;
    std::deque<std::optional<std::filesystem::path>> mScript;
    std::vector<FileDialogRequest> mRequests;
};

} // namespace orl::platform
