/*
 * Works out the helper's path on each call: the override if one is set, otherwise the fixed
 * program name in the folder of the module found from Anchor's address; an empty string if that
 * lookup fails.
 */
#include "platform/HelperProgram.h"

#include <filesystem>
#include <mutex>

#include "platform/BundlePaths.h"

namespace orl::platform {

namespace {

std::mutex gMutex;
std::string gOverride;

// Only its address matters: it lies in the module whose path is wanted.
void Anchor() {}

} // namespace

std::string HelperProgramPath()
{
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!gOverride.empty())
            return gOverride;
    }
    const std::string module = ModulePathOf(reinterpret_cast<const void*>(&Anchor));
    if (module.empty())
        return {};
    // A module loaded by a relative path reports that path.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(module, ec);
    if (ec)
        return {};
    return (absolute.parent_path() / kHelperProgramName).string();
}

void SetHelperProgramPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gOverride = path;
}

} // namespace orl::platform
