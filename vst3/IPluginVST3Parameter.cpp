/*
 * Lets a host show, edit and type one framework parameter through VST3's normalized 0..1 values.
 * The constructor copies the name, range and default into the host's record, while the conversions
 * ask the IParam afresh on each call. Typed text and real values both end in NormalizedOf, so they
 * are constrained and clamped alike. The IParam is held by plain pointer and must outlive this
 * object.
 */
#include "vst3/IPluginVST3Parameter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/NumberText.h"
#include "vst3/Vst3Text.h"

namespace plugin {

using namespace Steinberg;
using namespace Steinberg::Vst;

IPluginVST3Parameter::IPluginVST3Parameter(IParam* param, ParamID tag, UnitID unitID) : mIPluginParam(param)
{
    vst3text::ToUtf16(param->GetName(), info.title, 128);
    info.shortTitle[0] = 0;
    vst3text::ToUtf16(param->GetLabel(), info.units, 128);
    // Zero steps means continuous to a VST3 host. Otherwise the count is one less than the number
    // of values, so a switch with range 1 reports 1.
    info.stepCount = param->Type() == IParam::kTypeDouble ? 0 : static_cast<int32>(param->GetRange());
    info.defaultNormalizedValue = valueNormalized = NormalizedOf(*param, param->GetDefault());
    info.unitId = unitID;
    info.id = tag;
    info.flags = param->GetCanAutomate() ? ParameterInfo::kCanAutomate : ParameterInfo::kNoFlags;
    if (param->Type() == IParam::kTypeEnum) info.flags |= ParameterInfo::kIsList;
    precision = param->GetDisplayPrecision();
}

IPluginVST3Parameter::~IPluginVST3Parameter() = default;

double IPluginVST3Parameter::NormalizedOf(const IParam& param, double value)
{
    return std::clamp(param.ToNormalized(param.Constrain(value)), 0.0, 1.0);
}

void IPluginVST3Parameter::toString(ParamValue normalized, String128 string) const
{
    WDL_String display;
    mIPluginParam->GetDisplay(normalized, true, display, true);
    vst3text::ToUtf16(display.Get(), string, 128);
}

bool IPluginVST3Parameter::fromString(const TChar* string, ParamValue& normalized) const
{
    char utf8[512];
    vst3text::ToUtf8(string, 128, utf8, sizeof(utf8));

    // Only these four blanks are trimmed, from both ends.
    auto isBlank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    std::string text(utf8);
    const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    // Text made only of blanks leaves first at the end and last at the beginning; the comparison
    // turns that into an empty string instead of an invalid range.
    text = first < last ? std::string(first, last) : std::string();

    const IParam& param = *mIPluginParam;
    double value = 0.0;
    bool found = false;
    if (param.NDisplayTexts() > 0) {
        if (param.MapDisplayText(text.c_str(), &value)) {
            found = true;
        } else {
            // The whole text matched nothing, so its first word is tried: "On now" can still find
            // a display text "On".
            const auto blank = std::find_if(text.begin(), text.end(), isBlank);
            if (blank != text.end() && param.MapDisplayText(std::string(text.begin(), blank).c_str(), &value))
                found = true;
        }
    }
    if (!found && (param.Type() == IParam::kTypeBool || param.Type() == IParam::kTypeEnum)) {
        std::size_t consumed = 0;
        const double number = orl::platform::ParseDouble(text.c_str(), &consumed);
        // The number must use up the whole text: "3x" consumes 1 of 2 characters and is refused
        // when the parameter has display texts.
        if (consumed > 0 && consumed == text.size()) {
            value = number;
            found = true;
        } else if (param.NDisplayTexts() > 0) {
            return false;
        }
    }
    if (!found) value = param.StringToValue(text.c_str());
    normalized = NormalizedOf(param, value);
    return true;
}

ParamValue IPluginVST3Parameter::toPlain(ParamValue normalized) const
{
    return mIPluginParam->FromNormalized(normalized);
}

ParamValue IPluginVST3Parameter::toNormalized(ParamValue plain) const
{
    return NormalizedOf(*mIPluginParam, plain);
}

} // namespace plugin
