#include "library/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orl::preset {

namespace {

constexpr int kStagingAttempts = 20;

std::atomic<unsigned long long> gStagingCounter{0};

std::error_code Errno(int value)
{
    return std::error_code(value, std::generic_category());
}

// Writes every byte, syncs and closes. False on any failure.
bool WriteSyncedFile(const std::filesystem::path& file, const std::string& content)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }
    // Synced before the rename: a crash after it must find the whole content.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

bool Replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// Fails with EEXIST when `to` exists, in one step either way.
bool CreateOnly(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    // A file system without the flag: a hard link is created only when the
    // name is free, atomically too; the staged name goes with its folder.
    return ::link(from.c_str(), to.c_str()) == 0;
}

void SyncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool WriteAtomic(const std::filesystem::path& target, const std::string& content, bool replace, std::error_code& ec)
{
    ec.clear();
    const std::filesystem::path parent = target.parent_path();
    std::filesystem::path staging;
    bool created = false;
    for (int attempt = 0; attempt < kStagingAttempts && !created; ++attempt) {
        const long long ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        const unsigned long long serial = gStagingCounter.fetch_add(1, std::memory_order_relaxed);
        staging = parent / (std::string(kStagingFolderPrefix) + std::to_string(ticks) + "-" + std::to_string(serial));
        if (::mkdir(staging.c_str(), 0700) == 0)
            created = true;
        else if (errno != EEXIST) {
            ec = Errno(errno);
            return false;
        }
    }
    if (!created) {
        ec = Errno(EEXIST);
        return false;
    }

    const std::filesystem::path staged = staging / "content";
    if (!WriteSyncedFile(staged, content)) {
        ec = Errno(EIO);
    } else {
        if (!(replace ? Replace(staged, target) : CreateOnly(staged, target)))
            ec = Errno(errno);
        else
            SyncFolder(parent); // makes the rename itself durable
    }

    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    return !ec;
}

bool ReplaceFileAtomic(const std::filesystem::path& target, const std::string& content, std::error_code& ec)
{
    return WriteAtomic(target, content, true, ec);
}

} // namespace orl::preset
