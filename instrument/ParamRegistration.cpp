#include "instrument/ParamRegistration.h"

#include "instrument/ParamShapes.h"
#include "instrument/ParamSpecs.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

namespace orl::params {

namespace {

using plugin::IParam;

constexpr IParam::EParamUnit kDb = IParam::kUnitDB;
constexpr IParam::EParamUnit kHz = IParam::kUnitFrequency;
constexpr IParam::EParamUnit kCustom = IParam::kUnitCustom;
constexpr int kNoAutomation = IParam::kFlagCannotAutomate;

// Items of the four LFO sync-division parameters; default 8, "1/4".
constexpr std::array<const char*, 22> kSyncDivisions{
    "8/1",   "4/1",  "2/1",  "1/1",   "1/2.",  "1/2",   "1/4.",  "1/2T",
    "1/4",   "1/8.", "1/4T", "1/8",   "1/16.", "1/8T",  "1/16",  "1/32.",
    "1/16T", "1/32", "1/64.", "1/32T", "1/64", "1/64T",
};
constexpr int kSyncDivisionDefault = 8;

// Registers into the accessor's parameters; in a tone block every name and
// group is the prefix, one space and the given text.
class Registrar {
public:
    Registrar(const ParamAccessor& paramAt, std::string prefix = {})
        : mParamAt(paramAt), mPrefix(std::move(prefix))
    {
    }

    // Enum of n items; the value runs 0..n-1 and item i is the text of value i.
    void choice(int index, const char* name, int def, const char* group,
                std::initializer_list<const char*> items, int flags = 0) const
    {
        if (IParam* p = mParamAt(index))
            p->InitEnum(join(name).c_str(), def, items, flags, join(group).c_str());
    }

    // Double whose range and default come from spec row `index`.
    void real(int index, const char* name, double step, const char* label, const char* group,
              IParam::EParamUnit unit, ShapeId shape = ShapeId::Linear, int flags = 0) const
    {
        IParam* p = mParamAt(index);
        if (p == nullptr)
            return;
        const ParamSpec* s = getSpec(index);
        const auto curve = makeShape(shape);
        p->InitDouble(join(name).c_str(), s->defaultValue, s->min, s->max, step, label, flags,
                      join(group).c_str(), *curve, unit);
    }

    // Level in dB, step 0.5, no group; range and default from spec row `index`.
    void gain(int index, const char* name) const
    {
        IParam* p = mParamAt(index);
        if (p == nullptr)
            return;
        const ParamSpec* s = getSpec(index);
        p->InitGain(name, s->defaultValue, s->min, s->max, 0.5, 0, "");
    }

    void syncDivision(int index, const char* name, const char* group) const
    {
        IParam* p = mParamAt(index);
        if (p == nullptr)
            return;
        p->InitEnum(name, kSyncDivisionDefault, static_cast<int>(kSyncDivisions.size()), "", 0, group,
                    nullptr);
        for (std::size_t i = 0; i < kSyncDivisions.size(); ++i)
            p->SetDisplayText(static_cast<double>(i), kSyncDivisions[i]);
    }

private:
    std::string join(const char* text) const
    {
        if (mPrefix.empty())
            return text;
        return mPrefix + " " + text;
    }

    const ParamAccessor& mParamAt;
    std::string mPrefix;
};

std::string format(const char* fmt, int n)
{
    char text[64];
    std::snprintf(text, sizeof text, fmt, n);
    return text;
}

std::string format(const char* fmt, int n, int k)
{
    char text[64];
    std::snprintf(text, sizeof text, fmt, n, k);
    return text;
}

} // namespace

void initToneSlotParams(const ParamAccessor& paramAt, int base, const char* prefix)
{
    const Registrar r(paramAt, prefix);
    // In the three "On", "Off" enums (26, 32, 48) On is item 0 and the default,
    // unlike every other switch of the instrument.
    const int b = base;
    // choice: index, name, default, group, items, flags
    // real:   index, name, step, label, group, unit code, shape
    r.choice(b +  0, "Reserved",                0, "Reserved",   {"Reserved", "Reserved"}, kNoAutomation);
    r.real  (b +  1, "VCO Key Follow",       0.001, "",      "Key Follow", kCustom);
    r.choice(b +  2, "VCO Key Follow Sel",      1, "Key Follow", {"VCO-1", "Off", "VCO-2"});
    r.choice(b +  3, "VCO1 Mod",                0, "VCO1",       {"NRM", "Off", "INV"});
    r.choice(b +  4, "VCO1 Range",              2, "VCO1",       {"32'", "16'", "8'", "4'", "2'"});
    r.choice(b +  5, "VCO1 Wave",               1, "VCO1",       {"Triangle", "Sawtooth", "Pulse", "Square"});
    r.choice(b +  6, "VCO2 Mod",                0, "VCO2",       {"NRM", "Off", "INV"});
    r.choice(b +  7, "VCO2 Range",              3, "VCO2",       {"LOW", "32'", "16'", "8'", "4'", "2'", "HI"});
    r.choice(b +  8, "VCO2 Wave",               1, "VCO2",       {"Triangle", "Sawtooth", "Pulse", "Noise"});
    r.real  (b +  9, "VCO2 Fine",            0.1,   "cents", "VCO2",       kCustom, ShapeId::Vco2Fine);
    r.real  (b + 10, "VCO Mix",              0.001, "",      "VCO",        kCustom);
    r.real  (b + 11, "HPF Cutoff",           0.01,  "Hz",    "HPF",        kHz,     ShapeId::HpfCutoff);
    r.real  (b + 12, "VCF Cutoff",           0.01,  "Hz",    "VCF",        kHz,     ShapeId::VcfCutoff);
    r.real  (b + 13, "VCF Resonance",        0.001, "",      "VCF",        kCustom);
    r.choice(b + 14, "VCF Env Select",          0, "VCF",        {"ENV-1", "ENV-2"});
    r.choice(b + 15, "VCF Env Polarity",        0, "VCF",        {"NRM", "INV"});
    r.real  (b + 16, "VCF Env Amount",       0.001, "oct",   "VCF",        kCustom, ShapeId::VcfEnvAmount);
    r.real  (b + 17, "VCF LFO Amount",       0.001, "oct",   "VCF",        kCustom, ShapeId::VcfLfoAmount);
    r.real  (b + 18, "VCF Key Follow",       0.001, "",      "VCF",        kCustom);
    r.real  (b + 19, "VCA Level",            0.001, "",      "VCA",        kCustom, ShapeId::VcaLevel);
    r.real  (b + 20, "VCA LFO Amount",       0.001, "",      "VCA",        kCustom, ShapeId::VcaLfoAmount);
    r.real  (b + 21, "ENV1 Attack",          0.1,   "ms",    "ENV1",       kCustom, ShapeId::Env1Attack);
    r.real  (b + 22, "ENV1 Decay",           0.1,   "ms",    "ENV1",       kCustom, ShapeId::Env1Decay);
    r.real  (b + 23, "ENV1 Sustain",         0.001, "",      "ENV1",       kCustom, ShapeId::EnvSustain);
    r.real  (b + 24, "ENV1 Release",         0.1,   "ms",    "ENV1",       kCustom, ShapeId::Env1Release);
    r.real  (b + 25, "ENV1 Key Follow",      0.001, "",      "ENV1",       kCustom);
    r.choice(b + 26, "ENV1 Dynamics",           0, "ENV1",       {"On", "Off"});
    r.real  (b + 27, "ENV2 Attack",          0.1,   "ms",    "ENV2",       kCustom, ShapeId::Env2Attack);
    r.real  (b + 28, "ENV2 Decay",           0.1,   "ms",    "ENV2",       kCustom, ShapeId::Env2Decay);
    r.real  (b + 29, "ENV2 Sustain",         0.001, "",      "ENV2",       kCustom, ShapeId::EnvSustain);
    r.real  (b + 30, "ENV2 Release",         0.1,   "ms",    "ENV2",       kCustom, ShapeId::Env2Release);
    r.real  (b + 31, "ENV2 Key Follow",      0.001, "",      "ENV2",       kCustom);
    r.choice(b + 32, "ENV2 Dynamics",           0, "ENV2",       {"On", "Off"});
    r.real  (b + 33, "LFO Rate",             0.01,  "Hz",    "LFO",        kCustom, ShapeId::Lfo1Rate);
    r.choice(b + 34, "LFO Wave",                0, "LFO",        {"Triangle", "Saw Up", "Saw Down", "Square", "Random"});
    r.real  (b + 35, "LFO Delay",            0.1,   "ms",    "LFO",        kCustom, ShapeId::Lfo1Delay);
    r.real  (b + 36, "VCO Mod LFO",          0.001, "st",    "VCO Mod",    kCustom, ShapeId::VcoModLfo);
    r.real  (b + 37, "VCO Mod ENV1",         0.001, "st",    "VCO Mod",    kCustom, ShapeId::VcoModEnv);
    r.real  (b + 38, "Pulse Width",          0.1,   "%",     "PWM",        kCustom, ShapeId::PulseWidth);
    r.real  (b + 39, "PWM Amount",           0.001, "",      "PWM",        kCustom, ShapeId::PwmAmount);
    r.choice(b + 40, "PWM Source",              1, "PWM",        {"ENV-1", "LFO-1", "KBD"});
    r.choice(b + 41, "PWM Polarity",            0, "PWM",        {"NRM", "INV"});
    r.real  (b + 42, "Cross Mod",            0.001, "",      "XMod",       kCustom);
    r.real  (b + 43, "Cross Mod ENV1",       0.001, "",      "XMod",       kCustom);
    r.choice(b + 44, "Cross Mod Polarity",      0, "XMod",       {"NRM", "INV"});
    r.choice(b + 45, "VCO Sync",                0, "Sync",       {"Off", "1->2", "2->1"});
    r.real  (b + 46, "Dynamics Time",        0.001, "",      "Dynamics",   kCustom, ShapeId::DynamicsTime);
    r.real  (b + 47, "Dynamics Level",       0.001, "",      "Dynamics",   kCustom);
    r.choice(b + 48, "ENV Reset",               0, "Dynamics",   {"On", "Off"});
    static_assert(kToneBlockSize == 49);
}

void initParams(const ParamAccessor& paramAt)
{
    initSpecs();
    const Registrar r(paramAt);

    // choice: index, name, default, group, items
    // real:   index, name, step, label, group, unit code, shape
    // Master.
    r.gain  (  0, "Master");
    r.real  (  1, "Tune",                 0.1,   "cents", "Master",     kCustom);
    r.real  (  2, "Dynamics Sens",        0.001, "",      "Master",     kCustom);
    r.gain  (168, "Patch Volume");
    r.choice(169, "Stereo",                  0, "Patch",      {"Mix", "Separate"});

    // Patch: key mode and the upper tone's performance settings. The key-mode
    // items keep the hardware's order (Split-2 before Split-1).
    r.choice(  3, "Key Mode",                0, "Patch",      {"Whole", "Split-2", "Split-1", "Dual"});
    r.real  (  4, "Split Point",          1.0,   "note",  "Patch",      kCustom);
    r.real  (  5, "Balance",              0.001, "",      "Patch",      kCustom, ShapeId::Balance);
    r.choice(  6, "Octave Shift",            2, "Patch",      {"-2", "-1", "Norm", "+1", "+2"});
    r.choice(  7, "Assign Mode",             3, "Patch",      {"Solo", "Unison-1", "Unison-2", "Poly-1", "Poly-2"});
    r.real  (  8, "Unison Detune",        0.001, "",      "Patch",      kCustom);
    r.choice(  9, "Hold",                    0, "Patch",      {"MIDI", "On", "Off"});
    r.real  ( 10, "Portamento",           0.1,   "ms",    "Patch",      kCustom, ShapeId::GlideTime);
    r.real  ( 11, "Bend Range",           0.1,   "st",    "Patch",      kCustom);
    r.choice( 12, "VCO1 Bend",               1, "Patch",      {"Wide", "Norm", "Off"});
    r.choice( 13, "VCO2 Bend",               1, "Patch",      {"Wide", "Norm", "Off"});
    r.real  ( 14, "AT Sens",              0.001, "",      "Patch",      kCustom);
    r.real  ( 15, "LFO2 Rate",            0.001, "Hz",    "Patch",      kHz,     ShapeId::Lfo2Rate);
    r.choice( 16, "AT Mode",                 0, "Patch",      {"VCO", "VCF"});

    // The lower tone's copies of 6..16.
    r.choice(170, "Lower Octave Shift",      2, "Patch",      {"-2", "-1", "Norm", "+1", "+2"});
    r.choice(171, "Lower Assign Mode",       3, "Patch",      {"Solo", "Unison-1", "Unison-2", "Poly-1", "Poly-2"});
    r.real  (172, "Lower Unison Detune",  0.001, "",      "Patch",      kCustom);
    r.choice(173, "Lower Hold",              0, "Patch",      {"MIDI", "On", "Off"});
    r.real  (174, "Lower Portamento",     0.1,   "ms",    "Patch",      kCustom, ShapeId::GlideTime);
    r.real  (175, "Lower Bend Range",     0.1,   "st",    "Patch",      kCustom);
    r.choice(176, "Lower VCO1 Bend",         1, "Patch",      {"Wide", "Norm", "Off"});
    r.choice(177, "Lower VCO2 Bend",         1, "Patch",      {"Wide", "Norm", "Off"});
    r.real  (178, "Lower AT Sens",        0.001, "",      "Patch",      kCustom);
    r.real  (179, "Lower LFO2 Rate",      0.001, "Hz",    "Patch",      kHz,     ShapeId::Lfo2Rate);
    r.choice(180, "Lower AT Mode",           0, "Patch",      {"VCO", "VCF"});

    // LFO tempo sync: each switch, then its division.
    r.choice(181, "Upper LFO Sync",          0, "Upper LFO",  {"Off", "On"});
    r.syncDivision(182, "Upper LFO Sync Div", "Upper LFO");
    r.choice(183, "Lower LFO Sync",          0, "Lower LFO",  {"Off", "On"});
    r.syncDivision(184, "Lower LFO Sync Div", "Lower LFO");
    r.choice(185, "LFO2 Sync",               0, "Patch",      {"Off", "On"});
    r.syncDivision(186, "LFO2 Sync Div", "Patch");
    r.choice(187, "Lower LFO2 Sync",         0, "Patch",      {"Off", "On"});
    r.syncDivision(188, "Lower LFO2 Sync Div", "Patch");

    // Settings.
    r.choice(115, "Oversampling",            0, "Settings",   {"Off", "2x", "4x"});
    r.choice(116, "Polyphony",               0, "Settings",   {"8", "12", "16", "20", "24"});

    // Effect slots n = 1..5: type at 117 + 9s, knobs P0..P7 after it.
    for (int n = 1; n <= 5; ++n) {
        const int type = 117 + 9 * (n - 1);
        // Item i is effect type i.
        r.choice(type, format("FX %d Type", n).c_str(), 0, "Effects",
                 {"Off", "Synth Chorus", "Studio Chorus", "Digital Chorus", "Delay", "Phaser",
                  "Flanger", "EQ", "Compressor", "Distortion", "Reverb", "Pitch Chorus",
                  "Arpeggiator", "(reserved)", "(reserved)", "(reserved)"});
        for (int k = 0; k < 8; ++k)
            r.real(type + 1 + k, format("FX %d P%d", n, k).c_str(), 0.001, "", "Effects", kCustom);
    }

    r.choice(162, "FX Chain Lock",           0, "Settings",   {"Off", "On"});
    for (int n = 1; n <= 5; ++n)
        r.choice(162 + n, format("FX %d Bypass", n).c_str(), 0, "Settings", {"Off", "On"});

    initToneSlotParams(paramAt, kUpperToneBase, "Upper");
    initToneSlotParams(paramAt, kLowerToneBase, "Lower");

    // CC map, last: each copies the name of the parameter it binds.
    for (int index = kCcMapBase; index < kNumParams; ++index) {
        IParam* p = paramAt(index);
        if (p == nullptr)
            continue;
        const IParam* target = paramAt(index - kCcMapBase);
        const std::string name = std::string("CC Map: ") + (target ? target->GetName() : "");
        const ParamSpec* s = getSpec(index);
        p->InitDouble(name.c_str(), s->defaultValue, s->min, s->max, 1.0, "", kNoAutomation, "MIDI Learn",
                      IParam::ShapeLinear(), kCustom);
    }
}

} // namespace orl::params
