#pragma once
// A folder in a state that plain files cannot put it in for a test: full (no
// space left), mounted read-only, or without write permission even for root.
// The state exists only in a child process, which gets a mount namespace of
// its own (through a user namespace when not root), so that the machine's
// mounts and the test process stay as they were. The test's work runs in the
// child and hands back a text.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orl::test {

enum class FolderState {
    Full,         // a small file system, filled: writes fail with ENOSPC
    ReadOnly,     // the folder mounted read-only: EROFS
    NoPermission, // mode 0555, root's override dropped: EACCES
};

namespace confined {

inline bool WriteText(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A mount namespace of this (single-threaded) child's own.
inline std::string OwnMounts()
{
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("unshare: ") + std::strerror(errno);
    } else {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no user namespaces: ") + std::strerror(errno);
        // The same ids inside: files keep their owner.
        if (!WriteText("/proc/self/setgroups", "deny") ||
            !WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return "the user namespace's ids cannot be mapped";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    return {};
}

// The flags a read-only remount of a bind mount must keep (a user namespace
// may not drop them).
inline unsigned long KeptFlags(const std::filesystem::path& folder)
{
    struct statvfs info {};
    unsigned long flags = 0;
    if (::statvfs(folder.c_str(), &info) != 0)
        return flags;
    if (info.f_flag & ST_NOSUID)
        flags |= MS_NOSUID;
    if (info.f_flag & ST_NODEV)
        flags |= MS_NODEV;
    if (info.f_flag & ST_NOEXEC)
        flags |= MS_NOEXEC;
    if (info.f_flag & ST_NOATIME)
        flags |= MS_NOATIME;
    if (info.f_flag & ST_RELATIME)
        flags |= MS_RELATIME;
    return flags;
}

// Puts the folder in the state; empty, or why not.
inline std::string Enter(const std::filesystem::path& folder, FolderState state)
{
    if (state == FolderState::NoPermission) {
        if (::chmod(folder.c_str(), 0555) != 0)
            return std::string("chmod: ") + std::strerror(errno);
        if (::geteuid() != 0)
            return {};
        // Root is refused too once its overrides of file modes are gone.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            return std::string("capget: ") + std::strerror(errno);
        const unsigned dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
        data[0].effective &= ~dropped;
        if (::syscall(SYS_capset, &header, data) != 0)
            return std::string("capset: ") + std::strerror(errno);
        return {};
    }
    if (std::string why = OwnMounts(); !why.empty())
        return why;
    if (state == FolderState::ReadOnly) {
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | KeptFlags(folder), nullptr) !=
                0)
            return std::string("read-only bind mount: ") + std::strerror(errno);
        return {};
    }
    // Full: a small file system over the folder, filled to the last byte.
    if (::mount("orl-full", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        return std::string("tmpfs: ") + std::strerror(errno);
    const std::string filler = (folder / ".filler").string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::string("filler: ") + std::strerror(errno);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    ::close(fd);
    return error == ENOSPC ? std::string() : std::string("filling: ") + std::strerror(error);
}

} // namespace confined

// Runs work in a child in which folder (which must exist) is in the given
// state, and returns the text it gives; nothing, with skipped set to why,
// when this machine does not let the child set the state up. A folder made
// full hides what it held. The child leaves by _exit: nothing of the test
// process is torn down twice.
inline std::optional<std::string> InConfinedFolder(const std::filesystem::path& folder, FolderState state,
                                                   const std::function<std::string()>& work, std::string& skipped)
{
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        skipped = "no pipe";
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::string why = confined::Enter(folder, state);
        const std::string text = why.empty() ? "R" + work() : "S" + why;
        if (state == FolderState::NoPermission)
            ::chmod(folder.c_str(), 0755); // back as it was, for the parent's clean-up
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (child < 0) {
        skipped = "no child process";
        return std::nullopt;
    }
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || text.empty())
        return "(the child ended without an answer, status " + std::to_string(status) + ")";
    if (text[0] == 'S') {
        skipped = text.substr(1);
        return std::nullopt;
    }
    return text.substr(1);
}

} // namespace orl::test
