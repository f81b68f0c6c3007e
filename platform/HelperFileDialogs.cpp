// The file dialogs of the desktop: the GTK file chooser, shown by the UI
// helper program in a process of its own (GTK never runs inside a host's
// process). The chosen path comes back over a pipe. Run waits for it, as
// any modal dialog does; Start leaves the pipe to PumpFileDialogs, which
// reads it without waiting on every tick of the plug-in's pump.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/FileDialogs.h"
#include "platform/HelperProgram.h"
#include "platform/SaveNames.h"

namespace orl::platform {

namespace {

// How long a helper that has written its answer may take to exit.
constexpr int kExitGraceMs = 5000;

const char* ModeArgument(FileDialogRequest::Mode mode)
{
    switch (mode) {
    case FileDialogRequest::Mode::SaveFile: return "save";
    case FileDialogRequest::Mode::ChooseFolder: return "folder";
    case FileDialogRequest::Mode::OpenFile: break;
    }
    return "open";
}

// One dialog in its helper, with the read end of its answer pipe.
struct DialogProcess {
    ChildProcess child;
    int fd = -1;
    std::string path;

    ~DialogProcess()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool Start(const FileDialogRequest& request, bool blocking)
    {
        std::vector<std::string> args = {"--dialog",
                                         ModeArgument(request.mode),
                                         request.startFolder.string(),
                                         request.proposedName,
                                         request.message,
                                         std::to_string(request.parentWindow)};
        for (std::string& word : SaveNameRuleArguments(request.saveName))
            args.push_back(std::move(word));
        for (const std::string& type : request.fileTypes)
            args.push_back(type);
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC | (blocking ? 0 : O_NONBLOCK)) != 0)
            return false;
        std::string error;
        const bool started = child.Start(HelperProgramPath(), args, fds[1], error);
        ::close(fds[1]);
        fd = fds[0];
        return started; // no helper beside the module: nothing to show
    }

    // Reads what has arrived; true once the helper closed its end.
    bool ReadToEnd()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n > 0) {
                path.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    // After the pipe ended: the chosen path, or false for a cancel. Exit 1
    // is a cancel; anything else (no display, a crash) counts as one too.
    // "ended": a host's own SIGCHLD handler reaped the helper; the path it
    // wrote before exiting stands.
    bool Answer(std::filesystem::path& chosen)
    {
        child.WaitForExit(kExitGraceMs);
        const std::string status = child.ExitDescription();
        child.Terminate();
        if ((status != "exit 0" && status != "ended") || path.empty())
            return false;
        chosen = std::filesystem::path(path);
        return true;
    }
};

struct StartedDialog {
    DialogProcess process;
    preset::FileDialogAnswer answer;
    uint32_t owner = 0; // the host window it stays above
};

// Dialogs started and not answered (main thread).
std::vector<std::unique_ptr<StartedDialog>>& Started()
{
    static std::vector<std::unique_ptr<StartedDialog>> started;
    return started;
}

class HelperDialogs final : public IFileDialogs {
public:
    bool Run(const FileDialogRequest& request, std::filesystem::path& chosen) override
    {
        DialogProcess process;
        if (!process.Start(request, true))
            return false;
        process.ReadToEnd();
        return process.Answer(chosen);
    }

    void Start(const FileDialogRequest& request, preset::FileDialogAnswer answer) override
    {
        // One dialog per editor: a second click brings its open one forward
        // and asks for nothing more. Another editor's dialog is no answer to
        // this one's (two instances in one host each save on their own).
        for (const std::unique_ptr<StartedDialog>& open : Started()) {
            if (open->owner == request.parentWindow) {
                ::kill(open->process.child.Pid(), kBringDialogForwardSignal);
                answer(false, {});
                return;
            }
        }
        auto dialog = std::make_unique<StartedDialog>();
        if (!dialog->process.Start(request, false)) {
            answer(false, {});
            return;
        }
        dialog->answer = std::move(answer);
        dialog->owner = request.parentWindow;
        Started().push_back(std::move(dialog));
    }

    bool IsOpenFor(uint32_t owner) const override
    {
        for (const std::unique_ptr<StartedDialog>& open : Started()) {
            if (open->owner == owner)
                return true;
        }
        return false;
    }
};

} // namespace

IFileDialogs& HelperFileDialogs()
{
    static HelperDialogs dialogs;
    return dialogs;
}

void PumpFileDialogs()
{
    std::vector<std::unique_ptr<StartedDialog>>& started = Started();
    if (started.empty())
        return;
    // The helper writes the path and exits at once: a dialog is answered
    // when its pipe has ended and its process is gone.
    std::vector<std::unique_ptr<StartedDialog>> done;
    for (auto it = started.begin(); it != started.end();) {
        if ((*it)->process.ReadToEnd() && !(*it)->process.child.IsRunning()) {
            done.push_back(std::move(*it));
            it = started.erase(it);
        } else {
            ++it;
        }
    }
    // Answered after the list is settled: an answer may start another dialog.
    for (const std::unique_ptr<StartedDialog>& dialog : done) {
        std::filesystem::path chosen;
        const bool confirmed = dialog->process.Answer(chosen);
        dialog->answer(confirmed, chosen);
    }
}

int OpenFileDialogCount()
{
    return static_cast<int>(Started().size());
}

std::vector<int> OpenFileDialogPids()
{
    std::vector<int> pids;
    for (const std::unique_ptr<StartedDialog>& dialog : Started())
        pids.push_back(static_cast<int>(dialog->process.child.Pid()));
    return pids;
}

} // namespace orl::platform
