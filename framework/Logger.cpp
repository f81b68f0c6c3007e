#include "framework/Logger.h"

#include <fcntl.h>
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

void Logger::open()
{
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    mPath = std::string(folder) + "/" + "orlune.log";
    const std::string previous = std::string(folder) + "/" + "orlune-prev.log";
    std::remove(previous.c_str());
    std::rename(mPath.c_str(), previous.c_str());

    // A shared temporary folder may hold a planted link or someone else's
    // file under our name: never follow a link, never write into a file we
    // do not own or that is not a regular file, and keep the log private.
    const int fd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        ::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    mFd = fd;
    const std::string header = "===== Orlune logger opened (" + mPath + ")" + " =====";
    writeLine(header.c_str());
}

} // namespace orl
