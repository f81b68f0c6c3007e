#include "framework/Logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/NumberText.h"

namespace orl {

Logger& Logger::instance()
{
    static Logger logger;
    return logger;
}

Logger::Logger() = default;

Logger::~Logger()
{
    if (mFd >= 0) ::close(mFd);
}

std::string Logger::path() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mPath;
}

void Logger::FormatTime(int hours, int minutes, int seconds, long long milliseconds, char* out)
{
    std::snprintf(out, 64, "%02d:%02d:%02d.%03lld", hours, minutes, seconds, milliseconds);
}

void Logger::log(const char* format, ...)
{
    if (!format) return;
    char message[kMaxMessage];
    {
        platform::CLocaleScope cLocale;
        va_list args;
        va_start(args, format);
        if (std::vsnprintf(message, sizeof(message), format, args) < 0) message[0] = '\0';
        va_end(args);
    }
    std::lock_guard<std::mutex> lock(mLock);
    if (mFd < 0) open();
    if (mFd < 0) return;
    writeLine(message);
}

void Logger::writeLine(const char* message)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    char time[64];
    FormatTime(local.tm_hour, local.tm_min, local.tm_sec, (micros / 1000) % 1000, time);

    std::string line;
    line.reserve(std::strlen(message) + 80);
    line += '[';
    line += time;
    line += "] ";
    line += message;
    line += '\n';
    // One write per line, straight to the file: nothing is held back, so a
    // crash loses no written line. Write errors are ignored.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(mFd, p, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        p += written;
        left -= static_cast<size_t>(written);
    }
}

namespace {

// A log file of ours to write, opened without following a link: a shared
// temporary folder may hold a planted link or someone else's file under our
// name, so a link, a file we do not own or one that is not a regular file is
// refused. -1 when it cannot be used.
int OpenOwnFile(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The shared log locked for this process, -1 while a live process holds it
// (its lock goes with it) or when it cannot be used. The file is never
// renamed or removed, only emptied by its holder, so a lock on it is a lock
// on the name; one removed by hand since it was opened is not taken.
int OpenSharedLog(const std::string& path)
{
    const int fd = OpenOwnFile(path, O_RDWR | O_APPEND);
    if (fd < 0) return -1;
    struct stat held {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The last run's lines, copied from the shared log into the previous run's
// file (made anew, never written through a link) before the log is emptied.
void KeepPreviousRun(int log, const std::string& previous)
{
    struct stat info {};
    if (::fstat(log, &info) != 0 || info.st_size == 0) return;
    ::unlink(previous.c_str());
    const int out = ::open(previous.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return;
    off_t at = 0;
    while (at < info.st_size) {
        const ssize_t copied = ::sendfile(out, log, &at, static_cast<size_t>(info.st_size - at));
        if (copied < 0 && errno == EINTR) continue;
        if (copied <= 0) break;
    }
    ::close(out);
}

} // namespace

void Logger::open()
{
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    const std::string shared = std::string(folder) + "/" + "orlune.log";
    int fd = OpenSharedLog(shared);
    if (fd >= 0) {
        KeepPreviousRun(fd, std::string(folder) + "/" + "orlune-prev.log");
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            fd = -1;
        }
        mPath = shared;
    }
    if (fd < 0) {
        // Another process (a second host, Orlune-FX) writes the shared log:
        // this one keeps a log of its own beside it rather than take it away.
        mPath = std::string(folder) + "/orlune-" + std::to_string(::getpid()) + ".log";
        fd = OpenOwnFile(mPath, O_WRONLY | O_APPEND);
        if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return;
    mFd = fd;
    const std::string header = "===== Orlune logger opened (" + mPath + ")" + " =====";
    writeLine(header.c_str());
}

} // namespace orl
