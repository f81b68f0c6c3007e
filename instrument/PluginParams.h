#pragma once
// The plug-in's parameter objects seen as ParamValues, with the one write the
// audio thread makes itself (a control change taking over a parameter).
#include "framework/IEditorDelegate.h"
#include "instrument/ParamValues.h"

namespace orl {

class PluginParams final : public ParamValues {
public:
    explicit PluginParams(const plugin::IEditorDelegate& plug) : mPlug(plug) {}

    double value(int paramIdx) const override
    {
        const plugin::IParam* param = mPlug.GetParam(paramIdx);
        return param ? param->Value() : 0.0;
    }
    double normalized(int paramIdx) const override
    {
        const plugin::IParam* param = mPlug.GetParam(paramIdx);
        return param ? param->GetNormalized() : 0.0;
    }
    // Any thread: real-time safe. Sets a parameter from a normalized value;
    // the caller tells the engine.
    void setNormalized(int paramIdx, double normalized) const
    {
        if (plugin::IParam* param = mPlug.GetParam(paramIdx)) param->Set(param->FromNormalized(normalized));
    }

private:
    const plugin::IEditorDelegate& mPlug;
};

} // namespace orl
