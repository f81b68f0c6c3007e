/*
 * Builds a one-parameter effect on IPluginAPP. StandInConfig fills the Config that the constructor
 * hands to the base; the constructor then sets up the parameter and leaves a callback that loads
 * the editor page. Callers get the object as an IPluginAPP, because the class itself is local to
 * this file.
 */
#include "standalone/shell/StandInEffectsPlug.h"

#include "standalone/shell/ProgramFolders.h"

namespace plugin {

namespace {

constexpr int kEditorWidth = 900;
constexpr int kEditorHeight = 200;

Config StandInConfig()
{
    Config config;
    config.nParams = 1;
    config.nPresets = 1;
    config.channelIOStr = "2-2";
    config.pluginName = "Orlune";
    config.productName = "Orlune FX";
    config.mfrName = "Orlune";
    config.vendorVersion = 0x00010017;
    config.plugType = 0; // effect
    config.plugDoesMidiIn = true;
    config.plugHasUI = true;
    config.plugWidth = kEditorWidth;
    config.plugHeight = kEditorHeight;
    // Minimum and maximum are equal, so 900 x 200 is the one size within the limits.
    config.plugMinWidth = kEditorWidth;
    config.plugMaxWidth = kEditorWidth;
    config.plugMinHeight = kEditorHeight;
    config.plugMaxHeight = kEditorHeight;
    config.plugHostResize = true;
    return config;
}

class StandInEffectsPlug final : public IPluginAPP {
public:
    explicit StandInEffectsPlug(const InstanceInfo& info) : IPluginAPP(info, StandInConfig())
    {
        // Index 0 is the single slot that nParams = 1 allows.
        GetParam(0)->InitDouble("Level", 1., 0., 1., 0.01);
        // main thread: the editor page, loaded whenever the view opens
        SetEditorInitFunc([this] { LoadFile(orl::shell::EditorPagePath().c_str(), nullptr); });
    }
};

} // namespace

std::unique_ptr<IPluginAPP> MakeStandInEffectsPlug(const InstanceInfo& info)
{
    return std::make_unique<StandInEffectsPlug>(info);
}

} // namespace plugin
