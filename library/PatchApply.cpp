#include "library/PatchApply.h"

#include <algorithm>
#include <string>

namespace orl::preset {

namespace {

// A usable member: any JSON number; every other type counts as missing.
const json* NumberMember(const json& params, const char* key)
{
    if (!params.is_object())
        return nullptr;
    const auto it = params.find(key);
    return it != params.end() && it->is_number() ? &*it : nullptr;
}

void Set(PatchTarget& instrument, int paramIdx, double normalized, json& values)
{
    instrument.setParamFromMainThread(paramIdx, normalized);
    values[std::to_string(paramIdx)] = normalized;
}

} // namespace

json JsonObjectChild(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : json();
}

int ApplyParamMap(PatchTarget& instrument, const json& params, const ParamFileId* table, size_t count, int offset,
                  json& values)
{
    int set = 0;
    for (size_t row = 0; row < count; ++row) {
        const json* member = NumberMember(params, table[row].key);
        if (!member)
            continue;
        // NaN cannot come out of a JSON parse; an infinity clamps like any number.
        const double v = std::clamp(member->get<double>(), 0.0, 1.0);
        Set(instrument, table[row].paramIdx + offset, v, values);
        ++set;
    }
    return set;
}

int ApplyDefaultsForMissingKeys(PatchTarget& instrument, const json& params, const ParamFileId* table, size_t count,
                                int offset, json& values)
{
    int set = 0;
    for (size_t row = 0; row < count; ++row) {
        if (NumberMember(params, table[row].key))
            continue;
        const int paramIdx = table[row].paramIdx + offset;
        const plugin::IParam* param = instrument.param(paramIdx);
        if (!param)
            continue;
        Set(instrument, paramIdx, NormalizedOf(*param, param->GetDefault()), values);
        ++set;
    }
    return set;
}

void ApplyToneParamMap(PatchTarget& instrument, const json& toneParams, int offset, json& values)
{
    const int syncOffset = offset == 0 ? 0 : kToneBSyncOffset;
    ApplyParamMap(instrument, toneParams, kToneParamFileIds, kToneParamRows, offset, values);
    ApplyParamMap(instrument, toneParams, kToneSyncExtFileIds, kToneSyncRows, syncOffset, values);
    ApplyDefaultsForMissingKeys(instrument, toneParams, kToneSyncExtFileIds, kToneSyncRows, syncOffset, values);
}

void ApplyPatchDocumentToParams(PatchTarget& instrument, const json& patch, json& values)
{
    const plugin::IParam* lockParam = instrument.param(kFxChainLockParam);
    const bool fxLocked = lockParam && static_cast<int>(lockParam->Value()) != 0;

    // Requested before any parameter changes, so that the audio thread carries
    // them out first: the switch is silent and no note or echo of the old
    // patch runs on into the new one. The mute stays silent until the last
    // change is made: choosing an effect makes its memory resident here, which
    // can outlast the ramp.
    const SwapMuteHold hold(instrument);
    instrument.requestSwapMute(kPatchSwitchMuteSeconds);
    instrument.requestAllNotesOff();
    if (!fxLocked)
        instrument.requestEffectsResetActive();

    const json params = JsonObjectChild(patch, "params");
    ApplyParamMap(instrument, params, kPatchParamFileIds, fxLocked ? kPatchNonEffectRows : kPatchParamRows, 0,
                  values);

    // Documents from before the lower tone had its own play settings: the
    // lower tone plays like the upper.
    if (params.is_object() && !params.contains("patch.lower.octaveShift")) {
        for (int p = kUpperPlayParamFirst; p <= kUpperPlayParamLast; ++p) {
            const plugin::IParam* upper = instrument.param(p);
            if (upper)
                Set(instrument, p + kLowerPlayParamShift, NormalizedOf(*upper, upper->Value()), values);
        }
    }
    ApplyDefaultsForMissingKeys(instrument, params, kPatchSyncExtFileIds, kPatchSyncRows, 0, values);

    ApplyToneParamMap(instrument, JsonObjectChild(JsonObjectChild(patch, "toneA"), "params"), 0, values);
    ApplyToneParamMap(instrument, JsonObjectChild(JsonObjectChild(patch, "toneB"), "params"), kToneBOffset, values);
}

} // namespace orl::preset
