/*
 * Follows the kernel's /proc/self/exe link to the running program and steps from its folder to the
 * editor page.
 */
#include "standalone/shell/ProgramFolders.h"

#include <filesystem>
#include <system_error>

namespace orl::shell {

std::string ExecutableFolder()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

std::string EditorPagePath()
{
    const std::filesystem::path folder = ExecutableFolder();
    // An empty executable folder leaves the relative path Resources/web/index.html.
    return (folder.parent_path() / "Resources" / "web" / "index.html").string();
}

} // namespace orl::shell
