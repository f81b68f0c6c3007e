#pragma once
// One entry of the patch library's previous/next navigation list, kept by the
// instrument object; the library fills and reads it on the main thread.
#include <filesystem>
#include <string>

namespace orl::preset {

struct NavPatchEntry {
    std::filesystem::path path;
    std::string displayName;
    bool builtin = false;
};

} // namespace orl::preset
