#pragma once
// Where the patch library lives: the folder "Orlune" in the user's Documents
// folder. Main thread.
#include <filesystem>
#include <string>

namespace orl {

// $XDG_DOCUMENTS_DIR when set (an absolute path), else $HOME/Documents; with
// HOME unset as well, the current working folder itself.
std::filesystem::path DocumentsDirectory();

// The library's folder inside Documents.
inline constexpr const char* kLibraryFolderName = "Orlune";

struct PresetDirectories {
    std::filesystem::path root; // the library root
    // Why the root is not there as a folder, for the page: "The patch library
    // cannot be created: <root> (<cause>)"; empty when it is.
    std::string problem;
};

// DocumentsDirectory() / "Orlune" (an alias of that name followed), created
// with its missing parents; problem says why when that fails.
PresetDirectories EnsurePresetDirectories();

} // namespace orl
