#include "library/PatchDocument.h"

namespace orl::preset {

// Row order matters: documents are applied row by row, and the first 33 rows
// of the patch table are exactly those that are not effect slots.
const ParamFileId kPatchParamFileIds[kPatchParamRows] = {
    {  3, "patch.keyMode"},                     // 0
    {  4, "patch.splitPoint"},                  // 1
    {  5, "patch.balance"},                     // 2
    {  6, "patch.octaveShift"},                 // 3
    {  7, "patch.assignMode"},                  // 4
    {  8, "patch.unisonDetune"},                // 5
    {  9, "patch.holdMode"},                    // 6
    { 10, "patch.portamentoTime"},              // 7
    { 11, "patch.bendRange"},                   // 8
    { 12, "patch.vco1BendMode"},                // 9
    { 13, "patch.vco2BendMode"},                // 10
    { 14, "patch.aftertouchSensitivity"},       // 11
    { 15, "patch.lfo2Rate"},                    // 12
    { 16, "patch.lfo2Mode"},                    // 13
    {170, "patch.lower.octaveShift"},           // 14
    {171, "patch.lower.assignMode"},            // 15
    {172, "patch.lower.unisonDetune"},          // 16
    {173, "patch.lower.holdMode"},              // 17
    {174, "patch.lower.portamentoTime"},        // 18
    {175, "patch.lower.bendRange"},             // 19
    {176, "patch.lower.vco1BendMode"},          // 20
    {177, "patch.lower.vco2BendMode"},          // 21
    {178, "patch.lower.aftertouchSensitivity"}, // 22
    {179, "patch.lower.lfo2Rate"},              // 23
    {180, "patch.lower.lfo2Mode"},              // 24
    {185, "patch.lfo2Sync"},                    // 25
    {186, "patch.lfo2SyncDiv"},                 // 26
    {187, "patch.lower.lfo2Sync"},              // 27
    {188, "patch.lower.lfo2SyncDiv"},           // 28
    {  1, "patch.tune"},                        // 29
    {  2, "patch.dynamicsSens"},                // 30
    {168, "patch.volume"},                      // 31
    {169, "patch.stereoMode"},                  // 32
    {117, "patch.fx1.type"},                    // 33
    {118, "patch.fx1.p0"},                      // 34
    {119, "patch.fx1.p1"},                      // 35
    {120, "patch.fx1.p2"},                      // 36
    {121, "patch.fx1.p3"},                      // 37
    {122, "patch.fx1.p4"},                      // 38
    {123, "patch.fx1.p5"},                      // 39
    {124, "patch.fx1.p6"},                      // 40
    {125, "patch.fx1.p7"},                      // 41
    {126, "patch.fx2.type"},                    // 42
    {127, "patch.fx2.p0"},                      // 43
    {128, "patch.fx2.p1"},                      // 44
    {129, "patch.fx2.p2"},                      // 45
    {130, "patch.fx2.p3"},                      // 46
    {131, "patch.fx2.p4"},                      // 47
    {132, "patch.fx2.p5"},                      // 48
    {133, "patch.fx2.p6"},                      // 49
    {134, "patch.fx2.p7"},                      // 50
    {135, "patch.fx3.type"},                    // 51
    {136, "patch.fx3.p0"},                      // 52
    {137, "patch.fx3.p1"},                      // 53
    {138, "patch.fx3.p2"},                      // 54
    {139, "patch.fx3.p3"},                      // 55
    {140, "patch.fx3.p4"},                      // 56
    {141, "patch.fx3.p5"},                      // 57
    {142, "patch.fx3.p6"},                      // 58
    {143, "patch.fx3.p7"},                      // 59
    {144, "patch.fx4.type"},                    // 60
    {145, "patch.fx4.p0"},                      // 61
    {146, "patch.fx4.p1"},                      // 62
    {147, "patch.fx4.p2"},                      // 63
    {148, "patch.fx4.p3"},                      // 64
    {149, "patch.fx4.p4"},                      // 65
    {150, "patch.fx4.p5"},                      // 66
    {151, "patch.fx4.p6"},                      // 67
    {152, "patch.fx4.p7"},                      // 68
    {153, "patch.fx5.type"},                    // 69
    {154, "patch.fx5.p0"},                      // 70
    {155, "patch.fx5.p1"},                      // 71
    {156, "patch.fx5.p2"},                      // 72
    {157, "patch.fx5.p3"},                      // 73
    {158, "patch.fx5.p4"},                      // 74
    {159, "patch.fx5.p5"},                      // 75
    {160, "patch.fx5.p6"},                      // 76
    {161, "patch.fx5.p7"},                      // 77
};

const ParamFileId kPatchSyncExtFileIds[kPatchSyncRows] = {
    {185, "patch.lfo2Sync"},          // 0
    {186, "patch.lfo2SyncDiv"},       // 1
    {187, "patch.lower.lfo2Sync"},    // 2
    {188, "patch.lower.lfo2SyncDiv"}, // 3
};

const ParamFileId kToneParamFileIds[kToneParamRows] = {
    { 17, "rev.select"},          // 0
    { 18, "keyFollow.vco"},       // 1
    { 19, "keyFollow.vcoTarget"}, // 2
    { 20, "vco1.modMode"},        // 3
    { 21, "vco1.range"},          // 4
    { 22, "vco1.wave"},           // 5
    { 23, "vco2.modMode"},        // 6
    { 24, "vco2.range"},          // 7
    { 25, "vco2.wave"},           // 8
    { 26, "vco2.fineTune"},       // 9
    { 27, "vco.mix"},             // 10
    { 28, "hpf.cutoff"},          // 11
    { 29, "vcf.cutoff"},          // 12
    { 30, "vcf.resonance"},       // 13
    { 31, "vcf.envSelect"},       // 14
    { 32, "vcf.envPolarity"},     // 15
    { 33, "vcf.envAmount"},       // 16
    { 34, "vcf.lfoAmount"},       // 17
    { 35, "vcf.keyFollow"},       // 18
    { 36, "vca.level"},           // 19
    { 37, "vca.lfoAmount"},       // 20
    { 38, "env1.attack"},         // 21
    { 39, "env1.decay"},          // 22
    { 40, "env1.sustain"},        // 23
    { 41, "env1.release"},        // 24
    { 42, "env1.keyFollow"},      // 25
    { 43, "env1.dynamics"},       // 26
    { 44, "env2.attack"},         // 27
    { 45, "env2.decay"},          // 28
    { 46, "env2.sustain"},        // 29
    { 47, "env2.release"},        // 30
    { 48, "env2.keyFollow"},      // 31
    { 49, "env2.dynamics"},       // 32
    { 50, "lfo1.rate"},           // 33
    { 51, "lfo1.wave"},           // 34
    { 52, "lfo1.delay"},          // 35
    { 53, "vcoMod.lfoAmount"},    // 36
    { 54, "vcoMod.env1Amount"},   // 37
    { 55, "pwm.pulseWidth"},      // 38
    { 56, "pwm.amount"},          // 39
    { 57, "pwm.source"},          // 40
    { 58, "pwm.polarity"},        // 41
    { 59, "xmod.manual"},         // 42
    { 60, "xmod.env1Amount"},     // 43
    { 61, "xmod.polarity"},       // 44
    { 62, "sync.mode"},           // 45
    { 63, "dynamics.time"},       // 46
    { 64, "dynamics.level"},      // 47
    { 65, "eg.reset"},            // 48
};

const ParamFileId kToneSyncExtFileIds[kToneSyncRows] = {
    {181, "lfo1.sync"},    // 0
    {182, "lfo1.syncDiv"}, // 1
};

json CaptureParamMap(const PatchTarget& instrument, const ParamFileId* table, size_t count, int offset)
{
    json map = json::object();
    for (size_t row = 0; row < count; ++row) {
        const plugin::IParam* param = instrument.param(table[row].paramIdx + offset);
        if (param)
            map[table[row].key] = NormalizedOf(*param, param->Value());
    }
    return map;
}

json TonePayload(const PatchTarget& instrument, int offset)
{
    json params = CaptureParamMap(instrument, kToneParamFileIds, kToneParamRows, offset);
    const int syncOffset = offset == 0 ? 0 : kToneBSyncOffset;
    params.update(CaptureParamMap(instrument, kToneSyncExtFileIds, kToneSyncRows, syncOffset));
    return json{{"modelRevision", kModelRevision}, {"params", std::move(params)}};
}

json PatchDocument(const PatchTarget& instrument)
{
    json document = json::object();
    document["createdWith"] = json{{"name", kPluginName}, {"version", kPluginVersion}};
    document["format"] = kPatchFormat;
    document["formatVersion"] = 1;
    document["kind"] = kPatchKind;
    document["patch"] = json{{"params", CaptureParamMap(instrument, kPatchParamFileIds, kPatchParamRows, 0)},
                             {"toneA", TonePayload(instrument, 0)},
                             {"toneB", TonePayload(instrument, kToneBOffset)}};
    return document;
}

std::string SerializePatchDocument(const json& document)
{
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool IsPatchDocument(const json& value)
{
    if (!value.is_object())
        return false;
    const auto format = value.find("format");
    return format != value.end() && format->is_string() && format->get_ref<const std::string&>() == kPatchFormat;
}

} // namespace orl::preset

namespace orl {

// Members of the "params" objects in table order, whole numbers without a fraction.
const char* const kInitPatchJSON = R"json({
  "createdWith": {
    "name": "Orlune",
    "version": "0.0.1"
  },
  "format": "com.orlune.patch",
  "formatVersion": 1,
  "kind": "patch",
  "metadata": {
    "author": "",
    "comment": "Orlune default patch (= Init)",
    "name": "Init",
    "tags": []
  },
  "patch": {
    "params": {
      "patch.keyMode": 0,
      "patch.splitPoint": 0.4482758620689655,
      "patch.balance": 0.5,
      "patch.octaveShift": 0.5,
      "patch.assignMode": 0.75,
      "patch.unisonDetune": 0,
      "patch.holdMode": 0,
      "patch.portamentoTime": 0,
      "patch.bendRange": 0.16,
      "patch.vco1BendMode": 0.5,
      "patch.vco2BendMode": 0.5,
      "patch.aftertouchSensitivity": 0,
      "patch.lfo2Rate": 0.21121042166647297,
      "patch.lfo2Mode": 0,
      "patch.lower.octaveShift": 0.5,
      "patch.lower.assignMode": 0.75,
      "patch.lower.unisonDetune": 0,
      "patch.lower.holdMode": 0,
      "patch.lower.portamentoTime": 0,
      "patch.lower.bendRange": 0.16,
      "patch.lower.vco1BendMode": 0.5,
      "patch.lower.vco2BendMode": 0.5,
      "patch.lower.aftertouchSensitivity": 0,
      "patch.lower.lfo2Rate": 0.21121042166647297,
      "patch.lower.lfo2Mode": 0,
      "patch.lfo2Sync": 0,
      "patch.lfo2SyncDiv": 0.38095238095238093,
      "patch.lower.lfo2Sync": 0,
      "patch.lower.lfo2SyncDiv": 0.38095238095238093,
      "patch.tune": 0.5,
      "patch.dynamicsSens": 1,
      "patch.volume": 0.5,
      "patch.stereoMode": 0,
      "patch.fx1.type": 0,
      "patch.fx1.p0": 0,
      "patch.fx1.p1": 0,
      "patch.fx1.p2": 0,
      "patch.fx1.p3": 0,
      "patch.fx1.p4": 0,
      "patch.fx1.p5": 0,
      "patch.fx1.p6": 0,
      "patch.fx1.p7": 0,
      "patch.fx2.type": 0,
      "patch.fx2.p0": 0,
      "patch.fx2.p1": 0,
      "patch.fx2.p2": 0,
      "patch.fx2.p3": 0,
      "patch.fx2.p4": 0,
      "patch.fx2.p5": 0,
      "patch.fx2.p6": 0,
      "patch.fx2.p7": 0,
      "patch.fx3.type": 0,
      "patch.fx3.p0": 0,
      "patch.fx3.p1": 0,
      "patch.fx3.p2": 0,
      "patch.fx3.p3": 0,
      "patch.fx3.p4": 0,
      "patch.fx3.p5": 0,
      "patch.fx3.p6": 0,
      "patch.fx3.p7": 0,
      "patch.fx4.type": 0,
      "patch.fx4.p0": 0,
      "patch.fx4.p1": 0,
      "patch.fx4.p2": 0,
      "patch.fx4.p3": 0,
      "patch.fx4.p4": 0,
      "patch.fx4.p5": 0,
      "patch.fx4.p6": 0,
      "patch.fx4.p7": 0,
      "patch.fx5.type": 0,
      "patch.fx5.p0": 0,
      "patch.fx5.p1": 0,
      "patch.fx5.p2": 0,
      "patch.fx5.p3": 0,
      "patch.fx5.p4": 0,
      "patch.fx5.p5": 0,
      "patch.fx5.p6": 0,
      "patch.fx5.p7": 0
    },
    "toneA": {
      "metadata": {
        "author": "",
        "comment": "",
        "name": "Init",
        "tags": []
      },
      "modelRevision": "rev4",
      "params": {
        "rev.select": 0,
        "keyFollow.vco": 1,
        "keyFollow.vcoTarget": 0.5,
        "vco1.modMode": 0,
        "vco1.range": 0.5,
        "vco1.wave": 0.3333333333333333,
        "vco2.modMode": 0,
        "vco2.range": 0.5,
        "vco2.wave": 0.3333333333333333,
        "vco2.fineTune": 0.5,
        "vco.mix": 0.5,
        "hpf.cutoff": 0.19816839762137595,
        "vcf.cutoff": 0.7215047647239513,
        "vcf.resonance": 0.1,
        "vcf.envSelect": 0,
        "vcf.envPolarity": 0,
        "vcf.envAmount": 0,
        "vcf.lfoAmount": 0,
        "vcf.keyFollow": 0,
        "vca.level": 1,
        "vca.lfoAmount": 0,
        "env1.attack": 0.15205580029368576,
        "env1.decay": 0.5105568362987465,
        "env1.sustain": 0.7681382529671749,
        "env1.release": 0.5717286042654338,
        "env1.keyFollow": 0,
        "env1.dynamics": 0,
        "env2.attack": 0.15205580029368576,
        "env2.decay": 0.42242915338649434,
        "env2.sustain": 0.7681382529671749,
        "env2.release": 0.46827586552000483,
        "env2.keyFollow": 0,
        "env2.dynamics": 0,
        "lfo1.rate": 0.6724548842860111,
        "lfo1.wave": 0,
        "lfo1.delay": 0,
        "vcoMod.lfoAmount": 0,
        "vcoMod.env1Amount": 0,
        "pwm.pulseWidth": 0,
        "pwm.amount": 0,
        "pwm.source": 0.5,
        "pwm.polarity": 0,
        "xmod.manual": 0,
        "xmod.env1Amount": 0,
        "xmod.polarity": 0,
        "sync.mode": 0,
        "dynamics.time": 0,
        "dynamics.level": 0.7,
        "eg.reset": 0,
        "lfo1.sync": 0,
        "lfo1.syncDiv": 0.38095238095238093
      }
    },
    "toneB": {
      "metadata": {
        "author": "",
        "comment": "",
        "name": "Init",
        "tags": []
      },
      "modelRevision": "rev4",
      "params": {
        "rev.select": 0,
        "keyFollow.vco": 1,
        "keyFollow.vcoTarget": 0.5,
        "vco1.modMode": 0,
        "vco1.range": 0.5,
        "vco1.wave": 0.3333333333333333,
        "vco2.modMode": 0,
        "vco2.range": 0.5,
        "vco2.wave": 0.3333333333333333,
        "vco2.fineTune": 0.5,
        "vco.mix": 0.5,
        "hpf.cutoff": 0.19816839762137595,
        "vcf.cutoff": 0.7215047647239513,
        "vcf.resonance": 0.1,
        "vcf.envSelect": 0,
        "vcf.envPolarity": 0,
        "vcf.envAmount": 0,
        "vcf.lfoAmount": 0,
        "vcf.keyFollow": 0,
        "vca.level": 1,
        "vca.lfoAmount": 0,
        "env1.attack": 0.15205580029368576,
        "env1.decay": 0.5105568362987465,
        "env1.sustain": 0.7681382529671749,
        "env1.release": 0.5717286042654338,
        "env1.keyFollow": 0,
        "env1.dynamics": 0,
        "env2.attack": 0.15205580029368576,
        "env2.decay": 0.42242915338649434,
        "env2.sustain": 0.7681382529671749,
        "env2.release": 0.46827586552000483,
        "env2.keyFollow": 0,
        "env2.dynamics": 0,
        "lfo1.rate": 0.6724548842860111,
        "lfo1.wave": 0,
        "lfo1.delay": 0,
        "vcoMod.lfoAmount": 0,
        "vcoMod.env1Amount": 0,
        "pwm.pulseWidth": 0,
        "pwm.amount": 0,
        "pwm.source": 0.5,
        "pwm.polarity": 0,
        "xmod.manual": 0,
        "xmod.env1Amount": 0,
        "xmod.polarity": 0,
        "sync.mode": 0,
        "dynamics.time": 0,
        "dynamics.level": 0.7,
        "eg.reset": 0,
        "lfo1.sync": 0,
        "lfo1.syncDiv": 0.38095238095238093
      }
    }
  }
}
)json";

} // namespace orl
