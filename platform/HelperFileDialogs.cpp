// The file dialogs of the desktop: the GTK file chooser, shown by the UI
// helper program in a process of its own (GTK never runs inside a host's
// process). The caller waits until the user has closed the dialog, as with
// any modal dialog; the chosen path comes back over a pipe.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ChildProcess.h"
#include "platform/FileDialogs.h"
#include "platform/HelperProgram.h"

namespace orl::platform {

namespace {

const char* ModeArgument(FileDialogRequest::Mode mode)
{
    switch (mode) {
    case FileDialogRequest::Mode::SaveFile: return "save";
    case FileDialogRequest::Mode::ChooseFolder: return "folder";
    case FileDialogRequest::Mode::OpenFile: break;
    }
    return "open";
}

class HelperDialogs final : public IFileDialogs {
public:
    bool Run(const FileDialogRequest& request, std::filesystem::path& chosen) override
    {
        std::vector<std::string> args = {"--dialog", ModeArgument(request.mode), request.startFolder.string(),
                                         request.proposedName, request.message};
        for (const std::string& type : request.fileTypes)
            args.push_back(type);
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        ChildProcess child;
        std::string error;
        const bool started = child.Start(HelperProgramPath(), args, fds[1], error);
        ::close(fds[1]);
        if (!started) {
            ::close(fds[0]);
            return false; // no helper beside the module: nothing to show
        }
        std::string path;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
            if (n > 0) {
                path.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        ::close(fds[0]);
        child.WaitForExit(5000);
        const std::string status = child.ExitDescription();
        child.Terminate();
        // Exit 1: cancelled; anything else (no display, a crash) counts as cancelled too.
        if (status != "exit 0" || path.empty())
            return false;
        chosen = std::filesystem::path(path);
        return true;
    }
};

} // namespace

IFileDialogs& HelperFileDialogs()
{
    static HelperDialogs dialogs;
    return dialogs;
}

} // namespace orl::platform
