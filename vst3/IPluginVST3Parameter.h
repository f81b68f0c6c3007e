#pragma once
// The host's view of one framework parameter: a VST3 parameter object that
// converts between the host's normalized values and texts and the IParam's
// real values, and the bypass parameter of effects. Main thread.
#include <cmath>

#include "framework/IParam.h"
#include "public.sdk/source/vst/vstparameters.h"

namespace plugin {

// Two normalized values are one as a host keeps them: hosts that store values
// as 32-bit floats hand ours back rounded (a float resolves 6e-8 near 1).
inline constexpr double kHostValueTolerance = 1e-6;
inline bool SameHostValue(double a, double b)
{
    return std::abs(a - b) <= kHostValueTolerance;
}

class IPluginVST3Parameter : public Steinberg::Vst::Parameter {
public:
    // Fills the host's parameter record once, from the IParam (not owned).
    IPluginVST3Parameter(IParam* param, Steinberg::Vst::ParamID tag, Steinberg::Vst::UnitID unitID);
    ~IPluginVST3Parameter() override;

    void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const override;
    // Accepts what a user types into a host's value field.
    bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& valueNormalized) const override;
    Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue valueNormalized) const override;
    Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plainValue) const override;

    // The real value as a normalized value (rounded, clamped, through the shape).
    static double NormalizedOf(const IParam& param, double value);

    OBJ_METHODS(IPluginVST3Parameter, Parameter)

private:
    IParam* mIPluginParam;
};

class IPluginVST3BypassParameter : public Steinberg::Vst::StringListParameter {
public:
    IPluginVST3BypassParameter(const Steinberg::Vst::TChar* title, Steinberg::Vst::ParamID tag,
                               const Steinberg::Vst::TChar* units, Steinberg::int32 flags)
        : StringListParameter(title, tag, units, flags)
    {
    }

    OBJ_METHODS(IPluginVST3BypassParameter, StringListParameter)
};

} // namespace plugin
