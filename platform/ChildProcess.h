#pragma once
// A helper program run as a child process: started from an absolute path
// with an argument list (no shell, no search path), optionally handed one
// descriptor as its fd 3, and never left behind: Terminate (and the
// destructor) ends and reaps it. Owner's thread only.
#include <string>
#include <sys/types.h>
#include <vector>

namespace orl::platform {

class ChildProcess {
public:
    // The descriptor number the child finds its channel on.
    static constexpr int kChannelFd = 3;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program (an absolute path) with args (without argv[0]); when
    // channelFd >= 0 the child gets it as kChannelFd. Other descriptors are
    // not passed on unless the caller leaked them without close-on-exec.
    // False with a reason in error when it cannot start.
    bool Start(const std::string& program, const std::vector<std::string>& args, int channelFd, std::string& error);

    bool IsStarted() const { return mPid > 0; }
    pid_t Pid() const { return mPid; }
    // Without waiting: true while the child runs. Once it has ended, its
    // status is kept (ExitDescription) and the process is reaped.
    bool IsRunning();
    // "exit 0", "signal 9", ... of the ended child; empty while it runs.
    const std::string& ExitDescription() const { return mExit; }

    // Asks the child to end (SIGTERM), waits up to graceMs, then kills it.
    void Terminate(int graceMs = 1000);
    // Waits up to timeoutMs for the child to end by itself; true when it has.
    bool WaitForExit(int timeoutMs);

private:
    bool Reap(bool block);

    pid_t mPid = -1;
    std::string mExit;
};

} // namespace orl::platform
