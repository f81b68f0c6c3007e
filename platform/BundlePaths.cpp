/*
 * Finds a bundle's folder in two independent ways: by cutting it out of a module's path, or by
 * looking an identifier up in a process-wide table guarded by a mutex. The path way is text work
 * only and does not check that the folder exists.
 */
#include "platform/BundlePaths.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace orl::platform {

std::string ModulePathOf(const void* address)
{
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

std::string BundleRootFromModulePath(const std::string& modulePath)
{
    // <bundle>/Contents/<arch>-linux/<name>.so
    const auto fileSlash = modulePath.rfind('/');
    if (fileSlash == std::string::npos || fileSlash == 0) return {};
    const std::string fileName = modulePath.substr(fileSlash + 1);
    if (fileName.size() <= 3 || fileName.compare(fileName.size() - 3, 3, ".so") != 0) return {};
    // Starting at fileSlash - 1 steps over the slash already found. The zero check above keeps
    // that subtraction from wrapping round to npos, which would search the whole path again.
    const auto archSlash = modulePath.rfind('/', fileSlash - 1);
    if (archSlash == std::string::npos || archSlash == 0) return {};
    const std::string arch = modulePath.substr(archSlash + 1, fileSlash - archSlash - 1);
    const std::string suffix = "-linux";
    if (arch.size() <= suffix.size() || arch.compare(arch.size() - suffix.size(), suffix.size(), suffix) != 0) return {};
    const auto contentsSlash = modulePath.rfind('/', archSlash - 1);
    if (contentsSlash == std::string::npos || contentsSlash == 0) return {};
    if (modulePath.compare(contentsSlash + 1, archSlash - contentsSlash - 1, "Contents") != 0) return {};
    return modulePath.substr(0, contentsSlash);
}

namespace {
// Like the table below, built on first use, so that a registration during another file's static
// initialisation finds it ready.
std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, std::string>& Registry()
{
    static std::map<std::string, std::string> bundles;
    return bundles;
}
} // namespace

void RegisterBundle(const std::string& bundleID, const std::string& bundleRoot)
{
    if (bundleID.empty()) return;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (bundleRoot.empty())
        Registry().erase(bundleID);
    else
        Registry()[bundleID] = bundleRoot;
}

std::string BundleRootForID(const std::string& bundleID)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // Uses find because operator[] would add an empty entry for each unknown identifier.
    const auto found = Registry().find(bundleID);
    return found == Registry().end() ? std::string() : found->second;
}

} // namespace orl::platform
