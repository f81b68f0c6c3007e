#include "platform/ScriptedFileDialogs.h"

namespace orl::platform {

void ScriptedFileDialogs::QueueChoice(const std::filesystem::path& path)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mScript.emplace_back(path);
}

void ScriptedFileDialogs::QueueCancel()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mScript.emplace_back(std::nullopt);
}

bool ScriptedFileDialogs::Run(const FileDialogRequest& request, std::filesystem::path& chosen)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRequests.push_back(request);
    if (mScript.empty())
        return false;
    std::optional<std::filesystem::path> next = std::move(mScript.front());
    mScript.pop_front();
    if (!next)
        return false;
    chosen = *next;
    return true;
}

std::vector<FileDialogRequest> ScriptedFileDialogs::Requests() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

} // namespace orl::platform
