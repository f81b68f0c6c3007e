#pragma once
// Where the patch library lives: the folder "Orlune" in the user's Documents
// folder. Main thread.
#include <filesystem>

namespace orl {

// $XDG_DOCUMENTS_DIR when set (an absolute path), else $HOME/Documents; with
// HOME unset as well, the current working folder itself.
std::filesystem::path DocumentsDirectory();

// The library's folder inside Documents.
inline constexpr const char* kLibraryFolderName = "Orlune";

struct PresetDirectories {
    std::filesystem::path root; // the library root
};

// DocumentsDirectory() / "Orlune" (an alias of that name followed), created
// with its missing parents. A
// failure to create is not reported here: whoever lists the library finds the
// folder unreadable and says so.
PresetDirectories EnsurePresetDirectories();

} // namespace orl
