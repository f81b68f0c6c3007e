/*
 * Finds the Documents folder from the environment, then makes the library folder below it; a
 * failure to create it comes back as text beside the path, which is filled in either way.
 */
#include "library/LibraryRoot.h"

#include <cstdlib>
#include <system_error>

#include "library/LibraryScan.h"
#include "platform/AtomicFile.h"

namespace orl {

namespace {
const char* NonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    // Empty counts as unset: an empty HOME would otherwise give the relative path "Documents".
    return (value && *value) ? value : nullptr;
}
} // namespace

std::filesystem::path DocumentsDirectory()
{
    // As with the other XDG folders, an empty or relative value is ignored.
    if (const char* xdg = NonEmptyEnv("XDG_DOCUMENTS_DIR"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg);
    if (const char* home = NonEmptyEnv("HOME"))
        return std::filesystem::path(home) / "Documents";
    // The error_code overload does not throw when the working folder has been deleted; "." stands
    // in.
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : cwd;
}

PresetDirectories EnsurePresetDirectories()
{
    PresetDirectories dirs;
    dirs.root = preset::ResolvePresetLibraryRoot(DocumentsDirectory() / kLibraryFolderName);
    std::error_code ec;
    std::filesystem::create_directories(dirs.root, ec);
    // A creation error skips the folder test, which would overwrite ec before the message uses it.
    if (ec || !std::filesystem::is_directory(dirs.root, ec))
        dirs.problem = "The patch library cannot be created: " + dirs.root.string() + " (" +
                       platform::FolderFailureCause(dirs.root, ec) + ")";
    return dirs;
}

} // namespace orl
