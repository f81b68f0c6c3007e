/*
 * Reads a regular file in one go, sizing the buffer from the end position of the opened stream.
 */
#include "platform/FileBytes.h"

#include <fstream>

namespace orl::platform {

bool ReadFileBytes(const std::filesystem::path& file, std::vector<uint8_t>& bytes, std::string& error)
{
    std::error_code ec;
    std::ifstream in;
    if (std::filesystem::is_regular_file(file, ec)) in.open(file, std::ios::binary | std::ios::ate);
    if (!in.is_open() || !in) {
        error = "Failed to open file: " + file.string();
        return false;
    }
    // The stream was opened at its end, so its position is the size.
    const std::streamoff size = in.tellg();
    if (size < 0) {
        error = "Failed to get file size: " + file.string();
        return false;
    }
    in.seekg(0, std::ios::beg);
    bytes.assign(static_cast<size_t>(size), 0);
    if (size > 0) in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // A file that shrank after it was measured gives a short read, which sets the fail state and
    // ends here.
    if (!in) {
        error = "Failed to read file: " + file.string();
        return false;
    }
    return true;
}

} // namespace orl::platform
