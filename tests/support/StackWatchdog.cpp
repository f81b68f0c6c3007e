#include "tests/support/StackWatchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace orl::test {
namespace {

// How long gdb may take to attach, read the symbols and walk every stack
// before it is ended (the process stands still meanwhile).
constexpr std::chrono::seconds kGdbLimit{90};

// gdb's full path from PATH: the child execs it without a search, which
// could allocate after fork.
std::string findGdb()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/gdb";
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Runs gdb on this process, its output on our error output, and waits for it.
void runGdb(const std::string& gdb)
{
    const std::string pid = std::to_string(getpid());
    std::vector<std::string> args = {gdb, "-p", pid, "-batch", "-nx", "-iex", "set debuginfod enabled off",
                                     "-ex", "thread apply all bt"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The child waits until this process allows it to trace us (Yama lets a
    // process trace only its descendants unless told otherwise).
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "[ WATCHDOG ] no pipe for gdb: errno %d\n", errno);
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec. A process that
        // ended meanwhile closed its end: nothing to trace.
        close(go[1]);
        char byte = 0;
        ssize_t got = 0;
        while ((got = read(go[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1)
            _exit(0);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(go[0]);
    if (child < 0) {
        std::fprintf(stderr, "[ WATCHDOG ] cannot start gdb: errno %d\n", errno);
        close(go[1]);
        return;
    }
    prctl(PR_SET_PTRACER, child, 0, 0, 0); // fails harmlessly without Yama
    const char byte = 'g';
    (void)!write(go[1], &byte, 1);
    close(go[1]);

    const auto giveUp = std::chrono::steady_clock::now() + kGdbLimit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fprintf(stderr, "[ WATCHDOG ] gdb took over %lld s; ended\n",
                         static_cast<long long>(kGdbLimit.count()));
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "[ WATCHDOG ] gdb ended with status %d\n", status);
}

} // namespace

StackWatchdog::StackWatchdog(std::chrono::milliseconds limit) : mLimit(limit), mThread([this] { run(); }) {}

StackWatchdog::~StackWatchdog()
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mWake.notify_all();
    mThread.join();
}

void StackWatchdog::arm(const std::string& what)
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mArmed = true;
        mWhat = what;
        mArmedAt = std::chrono::steady_clock::now();
        mDumpsThisArming = 0;
    }
    mWake.notify_all();
}

void StackWatchdog::disarm()
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mArmed = false;
    }
    mWake.notify_all();
}

int StackWatchdog::dumps() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mDumps;
}

void StackWatchdog::run()
{
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStop) {
        if (!mArmed || mDumpsThisArming >= kDumpsPerArming) {
            mWake.wait(lock);
            continue;
        }
        const auto due = mArmedAt + mLimit * (mDumpsThisArming + 1);
        if (std::chrono::steady_clock::now() < due) {
            mWake.wait_until(lock, due);
            continue;
        }
        const std::string what = mWhat;
        const auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - mArmedAt);
        ++mDumpsThisArming;
        lock.unlock();
        dump(what, ran);
        lock.lock();
        ++mDumps;
    }
}

void StackWatchdog::dump(const std::string& what, std::chrono::seconds ran)
{
    std::fflush(stdout);
    std::fprintf(stderr, "[ WATCHDOG ] %s has run for %lld s (limit %lld ms); every thread's stack follows\n",
                 what.c_str(), static_cast<long long>(ran.count()), static_cast<long long>(mLimit.count()));
    const std::string gdb = findGdb();
    if (gdb.empty())
        std::fprintf(stderr, "[ WATCHDOG ] no gdb on PATH: no stacks\n");
    else
        runGdb(gdb);
    std::fprintf(stderr, "[ WATCHDOG ] end of the stacks of %s\n", what.c_str());
    std::fflush(stderr);
}

} // namespace orl::test
