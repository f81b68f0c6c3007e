/*
 * Works out where the settings live from the environment, and moves whole JSON documents between
 * disk and memory. Reading passes through stages that can each refuse: ReadTextFile checks type
 * and size and loads the bytes, JsonNestingWithin bounds the depth, and only then does the parser
 * run. ReadJsonFile turns a refusal into an error text for its caller. Writing goes the other way,
 * from a dump in memory to the platform layer, which replaces the file.
 */
#include "framework/SettingsFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/Logger.h"
#include "platform/AtomicFile.h"

namespace orl {

namespace {

// A variable that is set but empty counts as unset.
const char* NonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    return (value && *value) ? value : nullptr;
}

bool IsRegular(const struct stat& info)
{
    return S_ISREG(info.st_mode);
}

} // namespace

std::filesystem::path AppSettingsDirectory()
{
    // The XDG base-directory rules: an empty or relative value is ignored.
    if (const char* xdg = NonEmptyEnv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "Orlune";
    // With XDG_CONFIG_HOME=cfg and HOME=/home/u the relative value is passed over and the result
    // is /home/u/.config/Orlune.
    if (const char* home = NonEmptyEnv("HOME"))
        return std::filesystem::path(home) / ".config" / "Orlune";
    // The error_code overload reports a deleted working folder instead of throwing.
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : cwd;
}

void RemoveSettingsLeftovers(const std::filesystem::path& folder)
{
    for (const platform::RemovedLeftover& leftover : platform::RemoveDeadWriterLeftovers(folder))
        Logger::instance().log("Settings: removed %s, left by a writer that did not finish%s",
                               leftover.path.c_str(), leftover.failed ? " (failed)" : "");
}

std::filesystem::path UserPreferencesPath()
{
    return AppSettingsDirectory() / "preferences.json";
}

std::filesystem::path WindowStatePath()
{
    return AppSettingsDirectory() / "window-state.json";
}

const char* Describe(TextFileStatus status)
{
    switch (status) {
    case TextFileStatus::Ok:
        return "read";
    case TextFileStatus::CannotOpen:
        return "cannot be opened";
    case TextFileStatus::NotRegular:
        return "is not a regular file";
    case TextFileStatus::TooLarge:
        return "is too large";
    case TextFileStatus::ReadError:
        return "cannot be read";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new status lacks its text.
    return "cannot be read";
}

TextFileStatus ReadTextFile(const std::filesystem::path& path, std::uintmax_t maxBytes, std::string& text)
{
    struct stat info {};
    // The type is checked before opening, because opening a device can itself have effects. stat
    // follows symbolic links, so a link to a regular file passes.
    if (::stat(path.c_str(), &info) != 0)
        return TextFileStatus::CannotOpen;
    if (!IsRegular(info))
        return TextFileStatus::NotRegular;
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return TextFileStatus::TooLarge;
    // Non-blocking, and checked again once open: the name may have been
    // swapped for a FIFO since the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return TextFileStatus::CannotOpen;
    // From here a failure sets status instead of returning, so that the descriptor is closed on
    // every path.
    TextFileStatus status = TextFileStatus::Ok;
    if (::fstat(fd, &info) != 0 || !IsRegular(info))
        status = TextFileStatus::NotRegular;
    else if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        status = TextFileStatus::TooLarge;
    // The early returns above leave the caller's text as it was; from here on it is replaced, even
    // when the read fails.
    text.clear();
    if (status == TextFileStatus::Ok)
        text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (status == TextFileStatus::Ok) {
        // The buffer may grow to one byte past the limit, which is how an excess shows. With
        // maxBytes 100, a file of 100 bytes grows the buffer to 101, the next read gives 0 and the
        // result is Ok; if the file has grown to 150, byte 101 arrives, the loop stops and the
        // status becomes TooLarge.
        if (done == text.size()) {
            // A file that grew since the stat: read on up to the limit.
            if (text.size() >= maxBytes + 1)
                break;
            text.resize(std::min<std::uintmax_t>(maxBytes + 1, text.size() + 4096));
        }
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        // A read may deliver less than asked for, so the loop goes on from done until end of file;
        // an interrupted read is simply tried again.
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0)
            break;
        else if (errno != EINTR)
            status = TextFileStatus::ReadError;
    }
    ::close(fd);
    // Drops the zero bytes that resize added beyond what was read, also when the file shrank.
    text.resize(done);
    if (status == TextFileStatus::Ok && done > maxBytes)
        status = TextFileStatus::TooLarge;
    return status;
}

bool JsonNestingWithin(const std::string& text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash shields just the next character: in "a\"[" the inner quote does not end
            // the string, so the bracket is not counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With maxDepth 1, "[[1]]" is refused at its second bracket, without scanning the
            // rest.
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

nlohmann::json ParseJsonText(const std::string& text)
{
    // The parser and the later dump recurse per level: a pathological
    // nesting must not reach them.
    if (!JsonNestingWithin(text, kMaxJsonDepth))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    // Broken text gives a discarded value, as excess nesting does, so callers need a single test.
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
}

bool ReadJsonFile(const std::filesystem::path& path, nlohmann::json& doc, std::string& error)
{
    std::string text;
    switch (ReadTextFile(path, kMaxJsonFileBytes, text)) {
    case TextFileStatus::Ok:
        break;
    case TextFileStatus::TooLarge:
        error = "File too large: " + path.string();
        return false;
    case TextFileStatus::ReadError:
        error = "Failed to read file: " + path.string();
        return false;
    case TextFileStatus::CannotOpen:
    case TextFileStatus::NotRegular:
        error = "Failed to open file: " + path.string();
        return false;
    }
    // A failed parse leaves doc discarded, whereas a failed read returns earlier and leaves it
    // untouched.
    doc = ParseJsonText(text);
    if (doc.is_discarded()) {
        error = "Failed to parse JSON: " + path.string();
        return false;
    }
    return true;
}

bool WriteJsonFile(const std::filesystem::path& path, const nlohmann::json& doc, std::string& error)
{
    // Text that is not valid UTF-8 is replaced rather than thrown over.
    const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return platform::WriteFileCreatingFolders(path, text, true, error);
}

} // namespace orl
