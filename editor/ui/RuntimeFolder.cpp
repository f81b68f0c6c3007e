#include "editor/ui/RuntimeFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orl::ui {

namespace {

constexpr const char* kFolderPrefix = "orlune-runtime-";
// Held locked by the helper that uses the folder, for as long as it runs.
constexpr const char* kLockName = "lock";
// A folder without its lock file may be one that another helper has just
// made and not locked yet; only older ones are taken as left behind.
constexpr auto kUnlockedGrace = std::chrono::minutes(1);

std::string gMadeFolder;
int gLock = -1;

// Whether folder was left by a helper that has ended: its lock is free, or
// it has none and is not new.
bool IsLeftBehind(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    const int fd = ::open((folder / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const auto made = std::chrono::system_clock::from_time_t(info.st_mtime);
        return std::chrono::system_clock::now() - made > kUnlockedGrace;
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Runtime folders of helpers that ended without removing theirs (killed,
// crashed) go when the next helper starts.
void RemoveLeftBehind(const std::filesystem::path& parent)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
        if (entry.path().filename().string().rfind(kFolderPrefix, 0) != 0 || !IsLeftBehind(entry.path()))
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

// Whether the desktop gives a runtime folder: then no helper makes one.
bool HasRuntimeFolder()
{
    const char* current = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    return current && *current && ::stat(current, &info) == 0 && S_ISDIR(info.st_mode);
}

// Where helpers make their folders.
std::string FoldersParent()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

} // namespace

void EnsureRuntimeFolder()
{
    if (HasRuntimeFolder())
        return;
    const std::string parent = FoldersParent();
    RemoveLeftBehind(parent);
    std::string pattern = parent + "/" + kFolderPrefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) // mode 0700
        return;
    gMadeFolder = pattern;
    gLock = ::open((gMadeFolder + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (gLock >= 0)
        ::flock(gLock, LOCK_EX | LOCK_NB);
    ::setenv("XDG_RUNTIME_DIR", gMadeFolder.c_str(), 1);
}

void RemoveLeftBehindRuntimeFolders()
{
    if (!HasRuntimeFolder())
        RemoveLeftBehind(FoldersParent());
}

void RemoveRuntimeFolder()
{
    if (gMadeFolder.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(gMadeFolder, ec);
    gMadeFolder.clear();
    if (gLock >= 0)
        ::close(gLock);
    gLock = -1;
}

} // namespace orl::ui
