#include "platform/DesktopOpener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace orl::platform {
namespace {

constexpr const char* kXdgOpenPath = "/usr/bin/xdg-open";

class XdgOpenOpener final : public IDesktopOpener {
public:
    bool Open(const std::string& target, std::string& error) override
    {
        return SpawnDetached(kXdgOpenPath, target, error);
    }
};

IDesktopOpener* gOpener = nullptr;

// Owns the spawn attributes and file actions for the length of one spawn.
struct SpawnSetup {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    bool ok = false;

    SpawnSetup()
    {
        if (posix_spawnattr_init(&attr) != 0) return;
        if (posix_spawn_file_actions_init(&actions) != 0) {
            posix_spawnattr_destroy(&attr);
            return;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // The host may block or catch signals; the opener starts clean, in a
        // session of its own so that the host's terminal signals spare it.
        ok = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID) == 0 &&
             posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
             posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
             posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    }
    ~SpawnSetup()
    {
        if (!ok) return;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

IDesktopOpener& XdgOpener()
{
    static XdgOpenOpener opener;
    return opener;
}

void SetDesktopOpener(IDesktopOpener* opener)
{
    gOpener = opener;
}

IDesktopOpener& CurrentDesktopOpener()
{
    return gOpener ? *gOpener : XdgOpener();
}

bool SpawnDetached(const std::string& program, const std::string& argument, std::string& error)
{
    if (argument.find('\0') != std::string::npos) {
        error = "argument holds a zero byte";
        return false;
    }
    SpawnSetup setup;
    if (!setup.ok) {
        error = "spawn setup failed";
        return false;
    }
    std::string arg0 = program;
    std::string arg1 = argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv, environ);
    if (rc != 0) {
        error = program + ": " + std::strerror(rc);
        return false;
    }
    // A browser started by xdg-open may run for hours: wait for it off the caller's thread.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace orl::platform
