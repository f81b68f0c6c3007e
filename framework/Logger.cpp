#include "framework/Logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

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

constexpr const char* kSharedName = "orlune.log";
constexpr const char* kPreviousName = "orlune-prev.log";
constexpr const char* kOwnPrefix = "orlune-";
constexpr const char* kLogSuffix = ".log";
// Names a process tries for a log of its own: "orlune-<pid>.log", then
// "orlune-<pid>-1.log" and on while one is taken (by a file we did not make,
// or by a process of the same id in another pid namespace sharing the folder).
constexpr int kOwnNames = 4;
// A file removed between its opening and its lock is opened again, so often.
constexpr int kOpenAttempts = 3;
constexpr mode_t kLogMode = 0600;

// A file this product may have made and may write: a regular file of ours
// with no second name. A shared temporary folder may hold a planted link,
// someone else's file or a hard link to a user's file under our name.
bool IsOwnFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// The name in folder opened without following a link and without writing
// anything (no truncation): a name it refuses is left as it is.
int OpenName(int folder, const char* name, int flags)
{
    return ::openat(folder, name, flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, kLogMode);
}

enum class Lock { kTaken, kRefused, kGone };

// Locks fd, opened from name, when it is a file of ours no live process holds.
// kGone when it is no longer the file under name, or has gained a second name,
// since it was opened. Files are only removed with their lock held
// (RemoveEndedLogs), so a file locked here stays under its name.
Lock LockOwnFile(int folder, const char* name, int fd)
{
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !IsOwnFile(held) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return Lock::kRefused;
    struct stat named {};
    if (::fstat(fd, &held) == 0 && IsOwnFile(held) && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(held, named))
        return Lock::kTaken;
    return Lock::kGone;
}

// A log file of ours under name, locked for this process; -1 when the name
// holds a file that is not one of ours (left alone) or a live process holds
// its lock (which goes with the process).
int OpenOwnLog(int folder, const char* name)
{
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const int fd = OpenName(folder, name, O_RDWR | O_APPEND | O_CREAT);
        if (fd < 0) return -1;
        const Lock lock = LockOwnFile(folder, name, fd);
        if (lock == Lock::kTaken && ::fchmod(fd, kLogMode) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        ::close(fd);
        if (lock != Lock::kGone) return -1;
    }
    return -1;
}

// Frees name when it holds a file of ours; true when the name is free.
bool RemoveOwnFile(int folder, const char* name)
{
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!IsOwnFile(info)) return false;
    return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT;
}

// The last run's lines, copied from the shared log into a previous run's file
// made anew before the log is emptied. Anything under that name that is not a
// file of ours is left alone, and the last run's lines are not kept.
void KeepPreviousRun(int folder, int log)
{
    struct stat info {};
    if (::fstat(log, &info) != 0 || info.st_size == 0) return;
    if (!RemoveOwnFile(folder, kPreviousName)) return;
    const int out = ::openat(folder, kPreviousName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLogMode);
    if (out < 0) return;
    off_t at = 0;
    while (at < info.st_size) {
        const ssize_t copied = ::sendfile(out, log, &at, static_cast<size_t>(info.st_size - at));
        if (copied < 0 && errno == EINTR) continue;
        if (copied <= 0) break;
    }
    ::close(out);
}

std::string OwnLogName(int index)
{
    std::string name = kOwnPrefix;
    name += std::to_string(::getpid());
    if (index > 0) {
        name += '-';
        name += std::to_string(index);
    }
    name += kLogSuffix;
    return name;
}

// Skips the digits at text; false when there are none.
bool SkipDigits(const char*& text)
{
    const char* start = text;
    while (*text >= '0' && *text <= '9') ++text;
    return text != start;
}

// "orlune-<digits>.log" or "orlune-<digits>-<digits>.log", as OwnLogName makes them.
bool IsOwnLogName(const char* name)
{
    const size_t prefix = std::strlen(kOwnPrefix);
    if (std::strncmp(name, kOwnPrefix, prefix) != 0) return false;
    const char* at = name + prefix;
    if (!SkipDigits(at)) return false;
    if (*at == '-' && !SkipDigits(++at)) return false;
    return std::strcmp(at, kLogSuffix) == 0;
}

// The own logs of processes that have ended, but for the newest
// Logger::kKeptEndedLogs, are removed so that they do not pile up in the
// temporary folder. A log whose lock can be taken has no live writer. Only
// files of ours with no second name are removed, each with its lock held.
void RemoveEndedLogs(int folder)
{
    const int listing = ::dup(folder);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    struct Found {
        std::string name;
        struct timespec modified;
    };
    std::vector<Found> found;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (IsOwnLogName(entry->d_name) && ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            IsOwnFile(info))
            found.push_back({entry->d_name, info.st_mtim});
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
        return a.name > b.name;
    });
    int ended = 0;
    for (const Found& log : found) {
        const int fd = OpenName(folder, log.name.c_str(), O_RDONLY);
        if (fd < 0) continue;
        if (LockOwnFile(folder, log.name.c_str(), fd) == Lock::kTaken && ++ended > Logger::kKeptEndedLogs)
            ::unlinkat(folder, log.name.c_str(), 0);
        ::close(fd);
    }
}

} // namespace

void Logger::open()
{
    const char* path = std::getenv("TMPDIR");
    if (!path || !*path) path = "/tmp";
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    std::string name = kSharedName;
    int fd = OpenOwnLog(folder, name.c_str());
    if (fd >= 0) {
        KeepPreviousRun(folder, fd);
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // Another process (a second host, Orlune-FX) writes the shared log, or its
    // name holds a file that is not ours: this one keeps a log of its own
    // beside it and leaves that file alone.
    for (int index = 0; fd < 0 && index < kOwnNames; ++index) {
        name = OwnLogName(index);
        fd = OpenOwnLog(folder, name.c_str());
        if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) RemoveEndedLogs(folder);
    ::close(folder);
    if (fd < 0) return;
    mFd = fd;
    mPath = std::string(path) + "/" + name;
    const std::string header = "===== Orlune logger opened (" + mPath + ")" + " =====";
    writeLine(header.c_str());
}

} // namespace orl
