/*
 * Works out where the per-user JSON files live and moves whole documents between them and memory.
 * Both file paths hang a fixed name on AppSettingsDirectory, which reads the environment anew, so
 * a changed variable shows in the next call. Reading hands the open stream to the parser; writing
 * turns the document into text, then goes through CreateTempBeside, WriteAll and a rename. The one
 * state kept between calls is the counter behind the temporary names.
 */
#include "editor/SettingsFolder.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace orl {

namespace {

// Folds unset and empty into null, so callers have one case to test. The pointer belongs to the
// environment and must not be freed.
const char* NonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    return (value && *value) ? value : nullptr;
}

// Writes all bytes, retrying short writes and interrupted calls.
bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // write may take fewer bytes than asked: with 10 bytes and a return of 4, data moves on by
        // 4 and 6 remain for the next round.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Creates a fresh temporary file beside target; mode 0666 so that the umask
// gives the replaced file the same permissions an in-place write would.
int CreateTempBeside(const std::filesystem::path& target, std::filesystem::path& tempPath)
{
    // Process-wide, so calls in one process draw different numbers while the pid keeps processes
    // apart. The first name for preferences.json in process 4711 is
    // ".preferences.json.tmp-4711-0".
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(1, '.');
        name += target.filename().string();
        name += ".tmp-";
        name += std::to_string(::getpid());
        name += '-';
        name += std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        tempPath = folder.empty() ? std::filesystem::path(name) : folder / name;
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // O_EXCL fails with EEXIST when the name is taken, and only then is the next number tried.
        // Other errors return -1 at once.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

std::filesystem::path AppSettingsDirectory()
{
    // The XDG base-directory rules: an empty or relative value is ignored.
    if (const char* xdg = NonEmptyEnv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "Orlune";
    if (const char* home = NonEmptyEnv("HOME"))
        return std::filesystem::path(home) / ".config" / "Orlune";
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : cwd;
}

std::filesystem::path UserPreferencesPath()
{
    return AppSettingsDirectory() / "preferences.json";
}

std::filesystem::path WindowStatePath()
{
    return AppSettingsDirectory() / "window-state.json";
}

bool ReadJsonFile(const std::filesystem::path& path, nlohmann::json& doc, std::string& error)
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        error = "Failed to open file: " + path.string();
        return false;
    }
    // With exceptions off, bad syntax yields a discarded value, so doc has lost its former content
    // even when false is returned.
    doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (doc.is_discarded()) {
        error = "Failed to parse JSON: " + path.string();
        return false;
    }
    return true;
}

bool WriteJsonFile(const std::filesystem::path& path, const nlohmann::json& doc, std::string& error)
{
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            error = "Failed to create destination folder: " + folder.string();
            return false;
        }
    }

    // Text that is not valid UTF-8 is replaced rather than thrown over.
    const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    std::filesystem::path tempPath;
    const int fd = CreateTempBeside(path, tempPath);
    if (fd < 0) {
        error = "Failed to open file for writing: " + path.string();
        return false;
    }
    bool ok = WriteAll(fd, text.data(), text.size());
    // Syncing before the rename keeps the new name from reaching the disk ahead of its data. The
    // call stands left of && so that it runs even after a failed write, as does close below, which
    // frees the descriptor in either case.
    ok = (::fsync(fd) == 0) && ok;
    ok = (::close(fd) == 0) && ok;
    // Here ok comes first: after any failure the rename is skipped, or an incomplete file would
    // replace the good one.
    ok = ok && std::rename(tempPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        error = "Failed to write file: " + path.string();
        return false;
    }
    // Make the rename itself durable; a folder that cannot be synced still
    // holds a complete file.
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace orl
