#include "vst3/IPluginVST3ControllerBase.h"

#include <cstdio>
#include <vector>

#include "vst3/Vst3Text.h"

namespace plugin {

using namespace Steinberg;
using namespace Steinberg::Vst;

IPluginVST3ControllerBase::IPluginVST3ControllerBase() = default;
IPluginVST3ControllerBase::~IPluginVST3ControllerBase() = default;

void IPluginVST3ControllerBase::Initialize(IPluginAPIBase& plug, SingleComponentEffect& effect, bool plugIsInstrument,
                                           bool midiIn)
{
    ParameterContainer& parameters = *mParameters;
    UnitInfo rootInfo{};
    rootInfo.id = kRootUnitId;
    rootInfo.parentUnitId = kNoParentUnitId;
    vst3text::ToUtf16("Root", rootInfo.name, 128);
    rootInfo.programListId = kNoProgramListId;

    if (!plugIsInstrument) {
        String128 title, off, on;
        vst3text::ToUtf16("Bypass", title, 128);
        mBypassParameter = new IPluginVST3BypassParameter(
            title, kBypassParam, nullptr, ParameterInfo::kCanAutomate | ParameterInfo::kIsList | ParameterInfo::kIsBypass);
        vst3text::ToUtf16("off", off, 128);
        vst3text::ToUtf16("on", on, 128);
        mBypassParameter->appendString(off);
        mBypassParameter->appendString(on);
        parameters.addParameter(mBypassParameter);
    }

    // addUnit and addParameter take over the new object's one reference.
    effect.addUnit(new Unit(rootInfo));
    int nUnits = 1;

    ParamGroupList& groups = plug.GetParamGroups();
    for (int i = 0; i < plug.NParams(); ++i) {
        IParam* param = plug.GetParam(i);
        UnitID unitID = kRootUnitId;
        const char* group = param->GetGroup();
        if (group[0] != '\0') {
            int found = groups.Find(group);
            if (found < 0) {
                const int position = groups.Add(group);
                String128 name;
                vst3text::ToUtf16(group, name, 128);
                effect.addUnit(new Unit(name, position, kRootUnitId));
                ++nUnits;
                found = position - 1;
            }
            unitID = found + 1;
        }
        parameters.addParameter(new IPluginVST3Parameter(param, static_cast<ParamID>(i), unitID));
    }

    if (midiIn) {
        String128 name;
        vst3text::ToUtf16("MIDI CCs", name, 128);
        const UnitID ccUnit = nUnits + 1;
        effect.addUnit(new Unit(name, ccUnit, kRootUnitId));
        ++nUnits;
        char channelName[16];
        std::snprintf(channelName, sizeof(channelName), "CH%i", 1);
        vst3text::ToUtf16(channelName, name, 128);
        const UnitID channelUnit = nUnits + 1;
        effect.addUnit(new Unit(name, channelUnit, ccUnit));
        ++nUnits;

        for (int ctrl = 0; ctrl < kCountCtrlNumber; ++ctrl) {
            const char* title = ctrl < 128                      ? IMidiMsg::CCNameStr(ctrl)
                                : ctrl == kChannelPressureCtrl ? "Channel Aftertouch"
                                                               : "Pitch Bend";
            String128 title16;
            vst3text::ToUtf16(title, title16, 128);
            const double defaultValue = ctrl == kPitchBendCtrl ? 0.5 : 0.0;
            parameters.addParameter(new Parameter(title16, kMIDICCParamStartIdx + static_cast<ParamID>(ctrl), nullptr,
                                                  defaultValue, 0, ParameterInfo::kNoFlags, channelUnit));
        }
    }
}

void IPluginVST3ControllerBase::Terminate(IPluginAPIBase& plug)
{
    mBypassParameter = nullptr;
    plug.GetParamGroups().Clear();
}

void IPluginVST3ControllerBase::UpdateParams(IPluginAPIBase& plug, double bypass)
{
    if (!mParameters) return;
    for (int i = 0; i < plug.NParams(); ++i) {
        const IParam* param = plug.GetParam(i);
        Parameter* p = mParameters->getParameter(static_cast<ParamID>(i));
        if (param && p) p->setNormalized(IPluginVST3Parameter::NormalizedOf(*param, param->Value()));
    }
    if (mBypassParameter) mBypassParameter->setNormalized(bypass);
}

tresult IPluginVST3ControllerBase::SetParamNormalized(IPluginAPIBase& plug, ParamID tag, ParamValue value)
{
    Parameter* parameter = mParameters ? mParameters->getParameter(tag) : nullptr;
    if (!parameter) return kResultFalse;
    if (tag < kBypassParam && static_cast<int>(tag) < plug.NParams()) {
        const int idx = static_cast<int>(tag);
        IParam* param = plug.GetParam(idx);
        // What the controller and the parameter both hold already is no change:
        // a host handing back the edits it was told of, or setting every value
        // again after a state load. Nothing moves and nothing reaches the unit.
        if (param && SameHostValue(value, parameter->getNormalized()) &&
            SameHostValue(IPluginVST3Parameter::NormalizedOf(*param, param->FromNormalized(value)),
                          IPluginVST3Parameter::NormalizedOf(*param, param->Value())))
            return kResultOk;
        parameter->setNormalized(value);
        if (param) param->SetNormalized(value);
        plug.OnParamChangeUI(idx, kHost);
        // The page shows what the parameter keeps, which a step or a flat
        // stretch of its curve can make other than the host's value.
        plug.SendParameterValueFromDelegate(idx, param ? param->GetNormalized() : value, true);
        return kResultOk;
    }
    parameter->setNormalized(value);
    return kResultOk;
}

bool IPluginVST3ControllerBase::MidiControllerParam(int32 bus, int16 channel, int16 controller, ParamID& id)
{
    if (bus != 0 || channel != 0 || controller < 0 || controller >= kCountCtrlNumber) return false;
    id = kMIDICCParamStartIdx + static_cast<ParamID>(kCountCtrlNumber * channel + controller);
    return true;
}

namespace {

// Room for a channel text, in UTF-16 units with the terminator. The length
// the host gives beside a text is only a hint (Ardour gives that of its track's
// id there, not its name's), so the whole text is read into a buffer this size
// and taken up to its terminator.
constexpr std::size_t kChannelTextUnits = 4096;

// The text the list holds under key, as UTF-8; false when it holds none.
bool ReadListString(IAttributeList* list, const char* key, WDL_String& out)
{
    std::vector<TChar> buffer(kChannelTextUnits, 0);
    if (list->getString(key, buffer.data(), static_cast<uint32>(buffer.size() * sizeof(TChar))) != kResultTrue)
        return false;
    buffer.back() = 0;
    std::vector<char> utf8(buffer.size() * 3 + 1);
    vst3text::ToUtf8(buffer.data(), static_cast<int>(buffer.size()), utf8.data(), utf8.size());
    out.Set(utf8.data());
    return true;
}

} // namespace

tresult IPluginVST3ControllerBase::SetChannelContextInfos(IAttributeList* list)
{
    if (!list) return kResultFalse;
    ReadListString(list, "channel name", mChannelName);
    ReadListString(list, "channel uid", mChannelUID);
    int64 number = 0;
    if (list->getInt("channel index", number) == kResultTrue) mChannelIndex = static_cast<int>(number);
    if (list->getInt("channel color", number) == kResultTrue) mChannelColor = static_cast<uint32_t>(number);
    if (list->getInt("channel index namespace order", number) == kResultTrue)
        mChannelNamespaceIndex = static_cast<int>(number);
    ReadListString(list, "channel index namespace", mChannelNamespace);
    list->getInt("channel plugin location", number);
    return kResultOk;
}

} // namespace plugin
