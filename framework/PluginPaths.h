#pragma once
// Files inside the plug-in's bundle and the user's standard folders, as text.
// A Linux bundle is Orlune.vst3/Contents/x86_64-linux/Orlune.so with its
// resources in Orlune.vst3/Contents/Resources/. A bundle identifier names a
// bundle once someone registers it (RegisterModuleBundle, usually the
// binding, for the module it lives in). Nothing here raises an error: a
// search that finds nothing reports false and leaves the path empty.
#include "platform/WDL_String.h"

namespace plugin {

// Registers the bundle that contains this code (found with dladdr) under
// bundleID. False when the module does not lie in a bundle.
bool RegisterModuleBundle(const char* bundleID);
// Registers bundleRoot (the ".vst3" folder) under bundleID.
void RegisterBundle(const char* bundleID, const char* bundleRoot);

// Resources folder of the bundle / file name: true and the full path when
// fileName's extension matches searchExt (ignoring case) and the file exists;
// else false and the empty path. fileName may hold folders ("web/index.html").
bool GetResourcePathFromBundle(const char* fileName, const char* searchExt, WDL_String& path,
                               const char* bundleID);

// True inside a Flatpak sandbox, or when HOME lies in a macOS-style container.
bool AppIsSandboxed();
// The shared object of the bundle with that identifier (unchanged when none).
void HostPath(WDL_String& path, const char* bundleID);
// The folder that contains the bundle, followed by "/" (unchanged when none).
void PluginPath(WDL_String& path, const char* bundleID);
// The bundle's resources folder (unchanged when none).
void BundleResourcePath(WDL_String& path, const char* bundleID);
bool IsAUv3AppExtensionBundleID(const char* bundleID);
// $XDG_DESKTOP_DIR, else $HOME/Desktop.
void DesktopPath(WDL_String& path);
// $HOME (unchanged when unset).
void UserHomePath(WDL_String& path);
// "<presets>/<maker>/<plugin>/" under ~/.vst3/presets, or /usr/share/vst3/presets when isSystem.
void VST3PresetsPath(WDL_String& path, const char* makerName, const char* pluginName, bool isSystem);
// AppSupportPath followed by "/<plugin>".
void INIPath(WDL_String& path, const char* pluginName);
// $XDG_CONFIG_HOME, else $HOME/.config; /etc/xdg when isSystem.
void AppSupportPath(WDL_String& path, bool isSystem = false);
// Linux has no application-group containers: the path is left unchanged.
void AppGroupContainerPath(WDL_String& path, const char* appGroupID);
// $XDG_MUSIC_DIR, else $HOME/Music.
void SharedMusicPath(WDL_String& path);
// Music folder / subPath / "Resources" / base name of fileName "." searchExt,
// when the extension matches and that file exists; else false and "".
bool GetResourcePathFromSharedLocation(const char* fileName, const char* searchExt, WDL_String& path,
                                       const char* subPath);
// The bundle resource, then the shared location, then name as a full path.
bool LocateResource(const char* name, const char* type, WDL_String& path, const char* bundleID,
                    void* instance, const char* subPath);
// The process name contains "XPC".
bool IsXPCAuHost();
// Always false on Linux: there are no app extensions.
bool IsOOPAuv3AppExtension();

} // namespace plugin
