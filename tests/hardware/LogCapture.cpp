/*
 * Turns the process log into lists of messages by noting how long the file is when a capture
 * begins and reading from that offset on. The folder is made once, through a function-local
 * static, and the constructor asks for it before it uses the logger. Each query reads the file
 * again, so a later one also sees what was written since.
 */
#include "tests/hardware/LogCapture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/Logger.h"

namespace orl::test {
namespace {

struct PrivateFolder {
    std::string path;
    PrivateFolder()
    {
        char pattern[] = "/tmp/orl-hardware-test-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            path = pattern;
            ::setenv("TMPDIR", path.c_str(), 1);
        }
    }
    ~PrivateFolder()
    {
        // The error code keeps a failed removal from throwing out of the destructor. An empty path
        // means that no folder was made.
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

std::string readFrom(const std::string& path, size_t offset)
{
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

const std::string& privateTestFolder()
{
    static PrivateFolder folder;
    return folder.path;
}

namespace {
// Before main, so that no test of the process logs into the shared /tmp/orlune.log
// (which other processes write and rotate) before its first capture starts.
[[maybe_unused]] const bool kFolderBeforeMain = !privateTestFolder().empty();
} // namespace

LogCapture::LogCapture()
{
    privateTestFolder();
    // Logging a line first gives the file a chance to exist before it is measured; the capture
    // starts behind that size.
    Logger::instance().log("test: log capture starts");
    path_ = Logger::instance().path();
    std::error_code error;
    start_ = static_cast<size_t>(std::filesystem::file_size(path_, error));
    if (error)
        start_ = 0;
}

std::vector<std::string> LogCapture::lines() const
{
    std::vector<std::string> messages;
    std::istringstream text(readFrom(path_, start_));
    std::string line;
    while (std::getline(text, line)) {
        // "[hh:mm:ss.mmm] message"
        const size_t end = line.find("] ");
        // In "[12:00:00.000] hello" the "] " is found at 13, so the message starts at 15. A line
        // without a stamp, such as the second line of a message, is kept whole.
        messages.push_back(line.rfind('[', 0) == 0 && end != std::string::npos ? line.substr(end + 2) : line);
    }
    return messages;
}

bool LogCapture::contains(const std::string& message) const
{
    for (const std::string& line : lines()) {
        if (line == message)
            return true;
    }
    return false;
}

std::vector<std::string> LogCapture::linesStartingWith(const std::string& prefix) const
{
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
        // Searching backwards from position 0 can match only at the start of the line.
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    }
    return found;
}

} // namespace orl::test
