#pragma once
// What the standalone host hands to plugin::MakePlug and on to the plug-in
// constructors: the host itself, which owns the plug-in object. The VST3
// binding has its own InstanceInfo: a program links one binding only (the
// effects build links orl_instrument_core, never orl_instrument).
namespace plugin {

class IPluginAPPHost;

struct InstanceInfo {
    IPluginAPPHost* mAppHost = nullptr;
};

} // namespace plugin
