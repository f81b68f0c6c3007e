#pragma once
// The controller half of the VST3 plug-in object: the parameter objects and
// units the host sees (one per framework parameter, grouped into units by
// parameter group, plus the MIDI-controller parameters that carry control
// changes, channel pressure and pitch bend as automation), and the channel
// context the host reports. Main thread.
#include <cstdint>

#include "framework/IPluginAPIBase.h"
#include "platform/WDL_String.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "vst3/IPluginVST3Parameter.h"
#include "vst3/SingleComponentEffect.h"

namespace plugin {

// Parameter identifiers beyond the plug-in's own.
inline constexpr Steinberg::Vst::ParamID kBypassParam = 65536;
inline constexpr Steinberg::Vst::ParamID kPresetParam = 65537;
inline constexpr Steinberg::Vst::ParamID kMIDICCParamStartIdx = 65538;
inline constexpr int kCountCtrlNumber = 130; // control changes 0..127, channel pressure, pitch bend
inline constexpr int kChannelPressureCtrl = 128;
inline constexpr int kPitchBendCtrl = 129;
static_assert(kMIDICCParamStartIdx == kBypassParam + 2, "identifiers after bypass and program change");

class IPluginVST3ControllerBase {
public:
    IPluginVST3ControllerBase();
    ~IPluginVST3ControllerBase();
    IPluginVST3ControllerBase(const IPluginVST3ControllerBase&) = delete;
    IPluginVST3ControllerBase& operator=(const IPluginVST3ControllerBase&) = delete;

    // Binds the SDK base's parameter container (once it exists).
    void BindParameters(Steinberg::Vst::ParameterContainer& parameters) { mParameters = &parameters; }

    // Builds bypass parameter (effects only), units and parameters.
    void Initialize(IPluginAPIBase& plug, SingleComponentEffect& effect, bool plugIsInstrument, bool midiIn);
    // Forgets what Initialize built (the SDK base drops the objects).
    void Terminate(IPluginAPIBase& plug);

    // Every controller parameter takes the framework parameter's value; the
    // bypass parameter, where it exists, the bypass word.
    void UpdateParams(IPluginAPIBase& plug, double bypass);
    // The host's parameter set: kResultFalse for an identifier not registered.
    Steinberg::tresult SetParamNormalized(IPluginAPIBase& plug, Steinberg::Vst::ParamID tag,
                                          Steinberg::Vst::ParamValue value);
    Steinberg::tresult SetChannelContextInfos(Steinberg::Vst::IAttributeList* list);

    // The identifier the host's controller number maps to; false for other
    // buses and channels.
    static bool MidiControllerParam(Steinberg::int32 bus, Steinberg::int16 channel, Steinberg::int16 controller,
                                    Steinberg::Vst::ParamID& id);

    IPluginVST3BypassParameter* GetBypassParameter() const { return mBypassParameter; }
    void GetTrackName(WDL_String& str) const { str.Set(mChannelName.Get()); }
    void GetTrackNamespace(WDL_String& str) const { str.Set(mChannelNamespace.Get()); }
    int GetTrackIndex() const { return mChannelIndex; }
    int GetTrackNamespaceIndex() const { return mChannelNamespaceIndex; }
    void GetTrackColor(int& r, int& g, int& b) const
    {
        r = static_cast<int>((mChannelColor >> 16) & 0xFF);
        g = static_cast<int>((mChannelColor >> 8) & 0xFF);
        b = static_cast<int>(mChannelColor & 0xFF);
    }
    const char* GetTrackUID() const { return mChannelUID.Get(); }

protected:
    Steinberg::Vst::ParameterContainer* mParameters = nullptr;
    IPluginVST3BypassParameter* mBypassParameter = nullptr;
    WDL_String mChannelName;
    WDL_String mChannelNamespace;
    WDL_String mChannelUID;
    int mChannelNamespaceIndex = 0;
    int mChannelIndex = 0;
    uint32_t mChannelColor = 0;
};

} // namespace plugin
