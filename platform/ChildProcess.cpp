/*
 * Runs one child at a time through posix_spawn and tracks it by mPid, which is positive from a
 * successful Start until the child is reaped. IsRunning, WaitForExit and Terminate all end up in
 * Reap, the one place that calls waitpid, records the exit text and resets mPid. Once that has
 * happened the object can be started again.
 */
#include "platform/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace orl::platform {

ChildProcess::~ChildProcess()
{
    Terminate();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, int channelFd,
                         std::string& error)
{
    if (IsStarted()) {
        error = "already started";
        return false;
    }
    if (program.empty() || program.front() != '/') {
        error = "not an absolute path: " + program;
        return false;
    }
    std::vector<char*> argv;
    // The pointers borrow the strings of program and args, which outlive the spawn call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // dup2 clears close-on-exec on the copy, so only the channel is passed on.
    if (channelFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, channelFd, kChannelFd);
    // The host may block or ignore signals; the helper starts with defaults.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these two flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so the message is built from rc and not from
    // errno.
    if (rc != 0) {
        error = std::string("cannot start ") + program + ": " + std::strerror(rc);
        return false;
    }
    mPid = pid;
    // Drops the previous child's exit text, so that the description stays empty while this one
    // runs.
    mExit.clear();
    return true;
}

bool ChildProcess::Reap(bool block)
{
    if (mPid <= 0)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(mPid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // Only the WNOHANG form gives 0: the child exists and has not ended yet.
    if (r == 0)
        return false;
    if (r < 0) {
        // Someone else reaped it (a host's own SIGCHLD handler): it has ended.
        mExit = "ended";
    } else if (WIFEXITED(status)) {
        mExit = "exit " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        mExit = "signal " + std::to_string(WTERMSIG(status));
    } else {
        mExit = "ended";
    }
    // Once reaped, the number may be given to an unrelated process, so it must be forgotten before
    // anyone can signal it.
    mPid = -1;
    return true;
}

bool ChildProcess::IsRunning()
{
    return mPid > 0 && !Reap(false);
}

bool ChildProcess::WaitForExit(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (IsRunning()) {
        // The child is tested before the clock, so a timeout of 0 still polls once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ChildProcess::Terminate(int graceMs)
{
    if (mPid <= 0)
        return;
    ::kill(mPid, SIGTERM);
    if (WaitForExit(graceMs))
        return;
    ::kill(mPid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait has no timeout.
    Reap(true);
}

} // namespace orl::platform
