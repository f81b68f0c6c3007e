#include "instrument/OrlunePatchTarget.h"

namespace orl {

int OrlunePatchTarget::paramCount() const
{
    return mPlug.NParams();
}

const plugin::IParam* OrlunePatchTarget::param(int paramIdx) const
{
    return mPlug.GetParam(paramIdx);
}

void OrlunePatchTarget::setParamFromMainThread(int paramIdx, double normalized)
{
    const plugin::IParam* target = mPlug.GetParam(paramIdx);
    if (!target)
        return;
    // The value the parameter will hold, as the host should see it: rounded
    // to the step and through the shape, not the document's raw number.
    const double reported = preset::NormalizedOf(*target, target->FromNormalized(normalized));
    mPlug.BeginInformHostOfParamChange(paramIdx);
    if (Steinberg::Vst::Parameter* hostCopy =
            mPlug.parameterContainer().getParameter(static_cast<Steinberg::Vst::ParamID>(paramIdx)))
        hostCopy->setNormalized(reported);
    // The parameter object, performEdit, and the engine through the hand-over.
    mPlug.SetParameterValue(paramIdx, reported);
    mPlug.EndInformHostOfParamChange(paramIdx);
    // The page is told here, whether or not the host ever hands the value back.
    mPlug.showParamOnPage(paramIdx);
}

void OrlunePatchTarget::requestAllNotesOff()
{
    mPlug.requestAllNotesOff();
}

void OrlunePatchTarget::requestEffectsResetActive()
{
    mPlug.requestEffectsResetActive();
}

int OrlunePatchTarget::requestSwapMute(double seconds)
{
    return mPlug.requestSwapMute(seconds);
}

void OrlunePatchTarget::holdSwapMute()
{
    mPlug.holdSwapMute();
}

void OrlunePatchTarget::releaseSwapMute()
{
    mPlug.releaseSwapMute();
}

} // namespace orl
