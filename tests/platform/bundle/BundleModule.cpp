// Loaded by the platform tests from inside a bundle layout.
#include <cstring>
#include <string>

#include "platform/BundlePaths.h"

extern "C" __attribute__((visibility("default"))) int orl_test_module_bundle(char* out, int size)
{
    const std::string root = orl::platform::BundleRootFromModulePath(
        orl::platform::ModulePathOf(reinterpret_cast<const void*>(&orl_test_module_bundle)));
    if (size <= 0 || root.size() >= static_cast<size_t>(size)) return -1;
    std::memcpy(out, root.c_str(), root.size() + 1);
    return static_cast<int>(root.size());
}
