/*
 * Plays the user of file dialogs from a queue of scripted answers. Run answers at once through
 * TakeNext, while Start either parks the dialog in mHeld or passes it to the base class;
 * AnswerHeld later answers the parked ones. mMutex guards the script, the records and the held
 * list, and is released before the replies to held dialogs run.
 */
#include "platform/ScriptedFileDialogs.h"

namespace orl::platform {

void ScriptedFileDialogs::QueueChoice(const std::filesystem::path& path, Replace replace)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mScript.emplace_back(Choice{path, replace});
}

void ScriptedFileDialogs::QueueCancel()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // An empty entry is a cancel and uses up its place in the script.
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
        // The inner block frees the lock before the base class's Start: mMutex is not recursive,
        // and Run locks it too.
        std::lock_guard<std::mutex> lock(mMutex);
        if (mHold) {
            // Recorded now, as a held dialog does not pass through Run.
            mRequests.push_back(request);
            mHeld.emplace_back(request, std::move(answer));
            return;
        }
    }
    IFileDialogs::Start(request, std::move(answer));
}

bool ScriptedFileDialogs::IsOpenFor(uint32_t owner) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& [request, answer] : mHeld) {
        if (request.parentWindow == owner)
            return true;
    }
    return false;
}

int ScriptedFileDialogs::AnswerHeld()
{
    std::vector<std::pair<FileDialogRequest, preset::FileDialogAnswer>> held;
    std::vector<std::pair<bool, std::filesystem::path>> answers;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Emptying mHeld first means that a dialog started by a reply while holding is on waits
        // for the next AnswerHeld.
        held.swap(mHeld);
        for (const auto& [request, answer] : held) {
            std::filesystem::path chosen;
            // Every answer is taken before the first reply runs, so a dialog started by a reply
            // cannot use up an entry due to a held one.
            const bool confirmed = TakeNext(request, chosen);
            answers.emplace_back(confirmed, chosen);
        }
    }
    // Unlocked: an answer may start another dialog.
    for (std::size_t i = 0; i < held.size(); ++i) held[i].second(answers[i].first, answers[i].second);
    return static_cast<int>(held.size());
}

bool ScriptedFileDialogs::Run(const FileDialogRequest& request, std::filesystem::path& chosen)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRequests.push_back(request);
    return TakeNext(request, chosen);
}

bool ScriptedFileDialogs::TakeNext(const FileDialogRequest& request, std::filesystem::path& chosen)
{
    while (!mScript.empty()) {
        std::optional<Choice> next = std::move(mScript.front());
        mScript.pop_front();
        if (!next)
            return false;
        std::filesystem::path path = next->path;
        if (request.mode == FileDialogRequest::Mode::SaveFile) {
            path = FinalSaveName(request.saveName, path);
            if (SaveReplacesAFile(path)) {
                mReplaceQuestions.push_back(path);
                // The refused entry is already gone: the next one answers the same dialog, and if
                // none is left the dialog counts as cancelled.
                if (next->replace == Replace::No)
                    continue; // the dialog stays open
            }
        }
        chosen = path;
        return true;
    }
    return false;
}

std::vector<FileDialogRequest> ScriptedFileDialogs::Requests() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

std::vector<std::filesystem::path> ScriptedFileDialogs::ReplaceQuestions() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mReplaceQuestions;
}

} // namespace orl::platform
