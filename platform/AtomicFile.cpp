#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orl::platform {

namespace {

constexpr int kStagingAttempts = 20;
// Links followed to the file a replacement writes, as the kernel's own limit.
constexpr int kMaxLinksFollowed = 40;
constexpr auto kLeftoverMinAge = std::chrono::minutes(1);
constexpr std::string_view kLegacyTempMarker = ".tmp-";

std::atomic<unsigned long long> gStagingCounter{0};

std::error_code Errno(int value)
{
    return std::error_code(value, std::generic_category());
}

// Writes every byte, syncs and closes. 0 on success, else the first failure's errno
// (a full disk reads as ENOSPC, not as a generic I/O error).
int WriteSyncedFile(const std::filesystem::path& file, std::string_view content)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int error = 0;
    size_t done = 0;
    while (error == 0 && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            error = n < 0 ? errno : EIO;
    }
    // Synced before the rename: a crash after it must find the whole content.
    if (::fsync(fd) != 0 && error == 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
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

// The file that replacing target writes: target itself, or when it is a
// symbolic link, what the link names (followed link by link, a relative one
// from the link's folder), so that the link stays and the linked file gets
// the content. A link to nothing names the file to create. ELOOP for links
// without end.
bool FileBehindLinks(const std::filesystem::path& target, std::filesystem::path& file, std::error_code& ec)
{
    file = target;
    for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
        std::error_code statusEc;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, statusEc)))
            return true;
        const std::filesystem::path named = std::filesystem::read_symlink(file, ec);
        if (ec)
            return false;
        file = named.is_absolute() ? named : file.parent_path() / named;
    }
    ec = Errno(ELOOP);
    return false;
}

void SyncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The writer's process id at the start of text ("<pid>-<digits>..."), when
// the text has that form.
std::optional<pid_t> LeadingPid(std::string_view text)
{
    long long pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end == text.data() || end == text.data() + text.size() || *end != '-')
        return std::nullopt;
    if (pid <= 0 || pid > static_cast<long long>(INT32_MAX))
        return std::nullopt; // zero or less would name a process group
    const std::string_view rest(end + 1, static_cast<size_t>(text.data() + text.size() - end - 1));
    if (rest.empty())
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The process that wrote a leftover-looking name, when the name has one of
// the writers' forms.
std::optional<pid_t> WriterOfName(std::string_view name)
{
    const std::string_view prefix = kStagingFolderPrefix;
    if (name.substr(0, prefix.size()) == prefix)
        return LeadingPid(name.substr(prefix.size()));
    const size_t marker = name.rfind(kLegacyTempMarker);
    if (name.empty() || name[0] != '.' || marker == std::string_view::npos)
        return std::nullopt;
    const std::string_view tail = name.substr(marker + kLegacyTempMarker.size());
    if (tail.find_first_not_of("0123456789-") != std::string_view::npos)
        return std::nullopt;
    return LeadingPid(tail);
}

bool ProcessIsGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

bool IsDeadWriterLeftover(const std::filesystem::path& entry)
{
    const std::string name = entry.filename().string();
    const std::optional<pid_t> writer = WriterOfName(name);
    if (!writer || !ProcessIsGone(*writer))
        return false;
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0)
        return false;
    const auto modified = std::chrono::system_clock::from_time_t(info.st_mtime);
    return std::chrono::system_clock::now() - modified >= kLeftoverMinAge;
}

bool WriteAtomic(const std::filesystem::path& given, std::string_view content, bool replace, std::error_code& ec,
                 AtomicWriteStep* failedStep)
{
    ec.clear();
    auto failAt = [&](AtomicWriteStep step) {
        if (failedStep)
            *failedStep = step;
    };
    // Staged beside the file written: the rename stays on its file system.
    std::filesystem::path target = given;
    if (replace && !FileBehindLinks(given, target, ec)) {
        failAt(AtomicWriteStep::Stage);
        return false;
    }
    const std::filesystem::path parent = target.parent_path();
    std::filesystem::path staging;
    bool created = false;
    for (int attempt = 0; attempt < kStagingAttempts && !created; ++attempt) {
        const long long ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        const unsigned long long serial = gStagingCounter.fetch_add(1, std::memory_order_relaxed);
        // The process id lets a later scan tell a dead writer's leftover.
        staging = parent / (std::string(kStagingFolderPrefix) + std::to_string(::getpid()) + "-" +
                            std::to_string(ticks) + "-" + std::to_string(serial));
        if (::mkdir(staging.c_str(), 0700) == 0)
            created = true;
        else if (errno != EEXIST) {
            ec = Errno(errno);
            failAt(AtomicWriteStep::Stage);
            return false;
        }
    }
    if (!created) {
        ec = Errno(EEXIST);
        failAt(AtomicWriteStep::Stage);
        return false;
    }

    const std::filesystem::path staged = staging / "content";
    if (const int error = WriteSyncedFile(staged, content); error != 0) {
        ec = Errno(error);
        failAt(AtomicWriteStep::Write);
    } else {
        if (!(replace ? Replace(staged, target) : CreateOnly(staged, target))) {
            ec = Errno(errno);
            failAt(AtomicWriteStep::Rename);
        } else
            SyncFolder(parent); // makes the rename itself durable
    }

    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    return !ec;
}

std::string WriteFailureCause(const std::error_code& ec)
{
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        switch (ec.value()) {
        case ENOSPC:
        case EDQUOT:
            return "no space left";
        case EACCES:
        case EPERM:
        case EROFS:
            return "no permission";
        case ENOTDIR:
            return "not a folder";
        default:
            break;
        }
    }
    return ec.message();
}

std::string FolderFailureCause(const std::filesystem::path& folder, const std::error_code& ec)
{
    // The nearest part of the path that is there tells whether one is a file.
    for (std::filesystem::path part = folder; !part.empty(); part = part.parent_path()) {
        std::error_code statusEc;
        const std::filesystem::file_status status = std::filesystem::status(part, statusEc);
        if (status.type() == std::filesystem::file_type::not_found) {
            if (part == part.parent_path())
                break;
            continue;
        }
        if (status.type() == std::filesystem::file_type::directory)
            break;
        return part == folder ? std::string("not a folder") : part.string() + " is not a folder";
    }
    return WriteFailureCause(ec);
}

bool WriteFileCreatingFolders(const std::filesystem::path& target, std::string_view content, bool replace,
                              std::string& error)
{
    std::error_code ec;
    const std::filesystem::path folder = target.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            error = "Failed to create destination folder: " + folder.string() + " (" + FolderFailureCause(folder, ec) +
                    ")";
            return false;
        }
    }
    AtomicWriteStep failedStep = AtomicWriteStep::Stage;
    if (WriteAtomic(target, content, replace, ec, &failedStep))
        return true;
    if (!replace && failedStep == AtomicWriteStep::Rename && ec == std::errc::file_exists) {
        error = "File already exists: " + target.string();
        return false;
    }
    error = failedStep == AtomicWriteStep::Stage ? "Failed to open file for writing: " : "Failed to write file: ";
    error += target.string() + " (" + WriteFailureCause(ec) + ")";
    return false;
}

std::vector<RemovedLeftover> RemoveDeadWriterLeftovers(const std::filesystem::path& folder)
{
    std::vector<RemovedLeftover> removed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path entry = it->path();
        const std::string name = entry.filename().string();
        if (name.empty() || name[0] != '.' || !IsDeadWriterLeftover(entry))
            continue;
        std::error_code removeEc;
        std::filesystem::remove_all(entry, removeEc);
        removed.push_back({entry, static_cast<bool>(removeEc)});
    }
    return removed;
}

bool ReplaceFileAtomic(const std::filesystem::path& target, std::string_view content, std::error_code& ec)
{
    return WriteAtomic(target, content, true, ec);
}

} // namespace orl::platform
