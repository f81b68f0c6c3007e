/*
 * Acquire tries an exclusive flock without waiting; the winner records its process id in the file
 * and keeps the descriptor until destruction, while a loser reads that id and closes its own. The
 * lock alone decides the result, so a stale id left in the file does no harm.
 */
#include "standalone/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "standalone/AppState.h"

namespace plugin {

namespace {

constexpr size_t kPidTextBytes = 32;

long ReadPid(int fd)
{
    char text[kPidTextBytes] = {};
    // An empty file, as between the holder's lock and its write, leaves pid at 0.
    const ssize_t got = ::pread(fd, text, sizeof(text) - 1, 0);
    long pid = 0;
    if (got > 0)
        std::from_chars(text, text + got, pid);
    return pid;
}

} // namespace

InstanceLock::~InstanceLock()
{
    if (mFd >= 0)
        ::close(mFd); // releases the lock; the file stays for the next copy
}

InstanceLock::Result InstanceLock::Acquire(const std::filesystem::path& folder, long& holderPid)
{
    holderPid = 0;
    std::error_code ec;
    if (!CreatePrivateFolder(folder, ec))
        return Result::Unavailable;
    // Close-on-exec: the helper programs the editor starts must not inherit the lock.
    const std::filesystem::path path = folder / kFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Taken before ReadPid and close, which may overwrite errno.
        const bool held = errno == EWOULDBLOCK;
        if (held)
            holderPid = ReadPid(fd);
        ::close(fd);
        return held ? Result::HeldByAnother : Result::Unavailable;
    }
    char text[kPidTextBytes];
    const int length = std::snprintf(text, sizeof(text), "%ld\n", static_cast<long>(::getpid()));
    // Only the lock's holder gets here, so no running holder's id is erased. A failed write still
    // counts as acquired.
    if (::ftruncate(fd, 0) == 0 && length > 0)
        (void)!::pwrite(fd, text, static_cast<size_t>(length), 0);
    mFd = fd;
    return Result::Acquired;
}

} // namespace plugin
