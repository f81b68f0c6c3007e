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

void ScriptedFileDialogs::HoldStarted(bool hold)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mHold = hold;
}

void ScriptedFileDialogs::Start(const FileDialogRequest& request, preset::FileDialogAnswer answer)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mHold) {
            mRequests.push_back(request);
            mHeld.push_back(std::move(answer));
            return;
        }
    }
    IFileDialogs::Start(request, std::move(answer));
}

int ScriptedFileDialogs::AnswerHeld()
{
    std::vector<preset::FileDialogAnswer> held;
    std::vector<std::pair<bool, std::filesystem::path>> answers;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        held.swap(mHeld);
        for (std::size_t i = 0; i < held.size(); ++i) {
            std::filesystem::path chosen;
            const bool confirmed = TakeNext(chosen);
            answers.emplace_back(confirmed, chosen);
        }
    }
    // Unlocked: an answer may start another dialog.
    for (std::size_t i = 0; i < held.size(); ++i) held[i](answers[i].first, answers[i].second);
    return static_cast<int>(held.size());
}

bool ScriptedFileDialogs::Run(const FileDialogRequest& request, std::filesystem::path& chosen)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRequests.push_back(request);
    return TakeNext(chosen);
}

bool ScriptedFileDialogs::TakeNext(std::filesystem::path& chosen)
{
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
