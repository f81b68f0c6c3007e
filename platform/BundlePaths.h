#pragma once
// Where the plug-in's bundle lies. A Linux VST3 bundle is
//   <folder>/Orlune.vst3/Contents/x86_64-linux/Orlune.so
// with its resources in Orlune.vst3/Contents/Resources/.
#include <string>

namespace orl::platform {

// Full path of the shared object or executable that contains address
// (dladdr); empty when unknown.
std::string ModulePathOf(const void* address);

// The bundle folder ("/x/Orlune.vst3") when modulePath follows the bundle
// layout "<bundle>/Contents/<arch>-linux/<name>.so"; empty otherwise.
std::string BundleRootFromModulePath(const std::string& modulePath);

// Process-wide table of bundles by identifier, filled by whoever knows a
// bundle's identifier (the binding, for the module it lives in). Registering
// an identifier again replaces its folder; an empty folder removes it.
void RegisterBundle(const std::string& bundleID, const std::string& bundleRoot);
// The registered bundle folder, or empty.
std::string BundleRootForID(const std::string& bundleID);

} // namespace orl::platform
