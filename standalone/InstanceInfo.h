#pragma once
// What the standalone host hands to plugin::MakePlug and on to the plug-in
// constructors: the host itself, which owns the plug-in object.
namespace plugin {

class IPluginAPPHost;

struct InstanceInfo {
    IPluginAPPHost* mAppHost = nullptr;
};

} // namespace plugin
