#pragma once
// Opening a web address in the user's browser, or a document in the user's
// viewer, the way the desktop would: xdg-open is started without a shell,
// with the address or path as its single argument, and never waited for (its
// child is reaped in the background, so no zombie stays behind and the
// caller's thread is never blocked). Tests install a RecordingOpener.
#include <string>
#include <vector>

namespace orl::platform {

class IDesktopOpener {
public:
    virtual ~IDesktopOpener() = default;
    // Hands target (a URL or an absolute path) to the desktop; true when the
    // opener was started, else false with the reason in error.
    virtual bool Open(const std::string& target, std::string& error) = 0;
};

// xdg-open from /usr/bin (never looked up in PATH); process-wide.
IDesktopOpener& XdgOpener();

// Installs the opener the editor uses; null restores XdgOpener.
// The caller keeps the object alive while it is installed.
void SetDesktopOpener(IDesktopOpener* opener);
IDesktopOpener& CurrentDesktopOpener();

// Starts program (an absolute path) with argument as its only argument: no
// shell, a new session, default signal handling, standard input from
// /dev/null and none of the caller's other descriptors. The child is reaped
// by a background thread. False with the reason in error when it could not be
// started or the argument holds a zero byte.
bool SpawnDetached(const std::string& program, const std::string& argument, std::string& error);

// Records what it is asked to open, for tests.
class RecordingOpener final : public IDesktopOpener {
public:
    bool Open(const std::string& target, std::string& /*error*/) override
    {
        opened.push_back(target);
        return true;
    }
    std::vector<std::string> opened;
};

} // namespace orl::platform
