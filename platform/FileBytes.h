#pragma once
// Reading a whole file as bytes, for the patch library and the hardware link's
// dump files alike. Stateless; any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orl::platform {

// The whole file. Only a regular file is read (a folder opens as a stream on
// Linux and reports a nonsense size). Errors: "Failed to open file: <path>",
// "Failed to get file size: <path>", "Failed to read file: <path>".
bool ReadFileBytes(const std::filesystem::path& file, std::vector<uint8_t>& bytes, std::string& error);

} // namespace orl::platform
