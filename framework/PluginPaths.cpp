/*
 * Builds paths as text from two sources: a bundle's root folder, looked up by identifier, and
 * environment variables for the user's folders. The resource searches split a file name into base
 * and extension, form a candidate path and accept it only when a regular file is there;
 * LocateResource chains them. A bundle has to be registered before its identifier leads to a root.
 * The folder getters leave the caller's path untouched when their source is unknown.
 */
#include "framework/PluginPaths.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/BundlePaths.h"

namespace plugin {

namespace {
#if defined(__aarch64__)
constexpr const char* kArchFolder = "aarch64-linux";
#else
// Any target other than 64-bit ARM gets this folder name.
constexpr const char* kArchFolder = "x86_64-linux";
#endif

bool IsFile(const std::string& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes, while a folder does not.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and an empty one look the same to callers, so UserFolder falls back in
    // both cases.
    return value ? value : "";
}

bool Contains(const char* text, const char* part)
{
    return text && std::strstr(text, part) != nullptr;
}

// The registered folder of the bundle with that identifier ("" when none).
std::string BundleRoot(const char* bundleID)
{
    if (!bundleID || !*bundleID) return {};
    std::string id = bundleID;
    // The lookup uses the longer identifier, while registration stores the one it is given:
    // "a.AUv3" finds only a bundle registered as "a.AUv3Framework".
    if (IsAUv3AppExtensionBundleID(bundleID)) id += "Framework";
    return orl::platform::BundleRootForID(id);
}

// Splits fileName at its last "." and compares the extension with searchExt
// ignoring case; base receives the name without the extension.
bool MatchExtension(const char* fileName, const char* searchExt, std::string& base)
{
    if (!fileName || !searchExt) return false;
    const std::string name = fileName;
    const auto dot = name.rfind('.');
    // "web/index.html" gives base "web/index" and extension "html". Without a dot the whole name
    // is the extension and the base stays empty, which both resource searches reject.
    const std::string extension = dot == std::string::npos ? name : name.substr(dot + 1);
    base = dot == std::string::npos ? std::string() : name.substr(0, dot);
    return strcasecmp(extension.c_str(), searchExt) == 0;
}

// $<xdgVariable>, else $HOME/<fallback>; "" when neither is known.
std::string UserFolder(const char* xdgVariable, const char* fallback)
{
    const std::string xdg = Env(xdgVariable);
    if (!xdg.empty()) return xdg;
    const std::string home = Env("HOME");
    return home.empty() ? std::string() : home + "/" + fallback;
}
} // namespace

bool RegisterModuleBundle(const char* bundleID)
{
    // This function's own address identifies the module that holds this code, whichever program
    // loaded it.
    std::string module = orl::platform::ModulePathOf(reinterpret_cast<const void*>(&RegisterModuleBundle));
    // A relative module path is tied to the current directory now, because a later change of
    // directory would make it point elsewhere.
    if (!module.empty() && module[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof(cwd))) module = std::string(cwd) + "/" + module;
    }
    const std::string root = orl::platform::BundleRootFromModulePath(module);
    if (root.empty() || !bundleID || !*bundleID) return false;
    orl::platform::RegisterBundle(bundleID, root);
    return true;
}

void RegisterBundle(const char* bundleID, const char* bundleRoot)
{
    // A null root becomes an empty string, since a std::string must not be built from a null
    // pointer.
    if (bundleID) orl::platform::RegisterBundle(bundleID, bundleRoot ? bundleRoot : "");
}

bool GetResourcePathFromBundle(const char* fileName, const char* searchExt, WDL_String& path, const char* bundleID)
{
    std::string base;
    const bool matched = MatchExtension(fileName, searchExt, base);
    const std::string root = BundleRoot(bundleID);
    if (matched && !root.empty() && !base.empty()) {
        // The candidate takes searchExt's spelling, not the file name's: "index.HTML" searched
        // with "html" looks for "index.html", which matters on a case-sensitive file system.
        const std::string candidate = root + "/Contents/Resources/" + base + "." + searchExt;
        if (IsFile(candidate)) {
            path.Set(candidate.c_str());
            return true;
        }
    }
    path.Set("");
    return false;
}

bool AppIsSandboxed()
{
    return Contains(std::getenv("HOME"), "Library/Containers/") || IsFile("/.flatpak-info");
}

void HostPath(WDL_String& path, const char* bundleID)
{
    const std::string root = BundleRoot(bundleID);
    if (root.empty()) return;
    // For root "/x/Orlune.vst3" the name becomes "Orlune" and the result on x86-64 ends in
    // "/Contents/x86_64-linux/Orlune.so". The file is not checked for existence.
    std::string name = root.substr(root.rfind('/') + 1);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0) name.resize(name.size() - 5);
    path.Set((root + "/Contents/" + kArchFolder + "/" + name + ".so").c_str());
}

void PluginPath(WDL_String& path, const char* bundleID)
{
    const std::string root = BundleRoot(bundleID);
    if (root.empty()) return;
    path.Set((root.substr(0, root.rfind('/')) + "/").c_str());
}

void BundleResourcePath(WDL_String& path, const char* bundleID)
{
    const std::string root = BundleRoot(bundleID);
    if (!root.empty()) path.Set((root + "/Contents/Resources").c_str());
}

bool IsAUv3AppExtensionBundleID(const char* bundleID)
{
    return Contains(bundleID, ".AUv3");
}

void DesktopPath(WDL_String& path)
{
    const std::string folder = UserFolder("XDG_DESKTOP_DIR", "Desktop");
    if (!folder.empty()) path.Set(folder.c_str());
}

void UserHomePath(WDL_String& path)
{
    const std::string home = Env("HOME");
    if (!home.empty()) path.Set(home.c_str());
}

void VST3PresetsPath(WDL_String& path, const char* makerName, const char* pluginName, bool isSystem)
{
    std::string base;
    if (isSystem) {
        base = "/usr/share/vst3/presets";
    } else {
        const std::string home = Env("HOME");
        if (home.empty()) return;
        base = home + "/.vst3/presets";
    }
    // A null maker or plug-in name becomes an empty path segment.
    path.SetFormatted(4096, "%s/%s/%s/", base.c_str(), makerName ? makerName : "", pluginName ? pluginName : "");
}

void INIPath(WDL_String& path, const char* pluginName)
{
    WDL_String folder;
    AppSupportPath(folder);
    // The local string starts empty, so a zero length means no configuration folder was found, and
    // path then keeps its old value.
    if (folder.GetLength() > 0) path.SetFormatted(4096, "%s/%s", folder.Get(), pluginName ? pluginName : "");
}

void AppSupportPath(WDL_String& path, bool isSystem)
{
    if (isSystem) {
        path.Set("/etc/xdg");
        return;
    }
    const std::string folder = UserFolder("XDG_CONFIG_HOME", ".config");
    if (!folder.empty()) path.Set(folder.c_str());
}

void AppGroupContainerPath(WDL_String&, const char*) {}

void SharedMusicPath(WDL_String& path)
{
    const std::string folder = UserFolder("XDG_MUSIC_DIR", "Music");
    if (!folder.empty()) path.Set(folder.c_str());
}

bool GetResourcePathFromSharedLocation(const char* fileName, const char* searchExt, WDL_String& path,
                                       const char* subPath)
{
    std::string base;
    if (MatchExtension(fileName, searchExt, base) && subPath && *subPath) {
        WDL_String music;
        SharedMusicPath(music);
        // Folders in the name are dropped: "web/index" is searched as "index" directly under
        // Resources. A base ending in "/" leaves nothing and is rejected.
        const std::string lastComponent = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
        if (music.GetLength() > 0 && !lastComponent.empty()) {
            const std::string candidate =
                std::string(music.Get()) + "/" + subPath + "/Resources/" + lastComponent + "." + searchExt;
            if (IsFile(candidate)) {
                path.Set(candidate.c_str());
                return true;
            }
        }
    }
    path.Set("");
    return false;
}

bool LocateResource(const char* name, const char* type, WDL_String& path, const char* bundleID, void*,
                    const char* subPath)
{
    if (!name || !*name) return false;
    if (GetResourcePathFromBundle(name, type, path, bundleID)) return true;
    if (GetResourcePathFromSharedLocation(name, type, path, subPath)) return true;
    // A relative name is resolved against the current directory here. When this test fails too,
    // path is already empty, because both searches above clear it on failure.
    if (IsFile(name)) {
        path.Set(name);
        return true;
    }
    return false;
}

bool IsXPCAuHost()
{
    // glibc sets this variable to the last component of the name the program was started with; the
    // comparison is case-sensitive.
    return Contains(program_invocation_short_name, "XPC");
}

bool IsOOPAuv3AppExtension()
{
    return false;
}

} // namespace plugin
