/*
 * Assembles the parameter rows at compile time in two stages. The arrays in namespace table hold
 * the hand-written rows and their item names, and small functions derive the numbered effect rows
 * and the lower tone's copies from them. buildParamTable then passes the rows to ParamTable::add,
 * which stores each under its index and notes the sequence of the calls in `order`. Storage
 * follows the index, while document order follows the loops, so moving a loop changes the order in
 * which a document applies its values. everyIndexOnce finally rejects a table with gaps,
 * duplicates or a curve on the wrong kind of row.
 */
#pragma once
// The instrument's parameters 0..188, one row each: title, group, document key,
// range, default, step, unit, shape, items and the normalized Init value. The
// upper tone's rows are written once and the lower tone's derived from them.
// Registration, the value curves, the patch document's key tables and the Init
// patch are all built from kParamTable. Compile-time data: any thread may read it.
#include "params/ParamIds.h"
#include "params/ParamRow.h"

#include <array>
#include <cstddef>

namespace orl::params {

namespace table {

// N has to equal the number of names: more names do not compile, and fewer would leave null
// pointers at the end. A choice row's real value is the position in its array, so inserting a name
// shifts the number of the ones behind it and can move the row's default to another name.
template <std::size_t N>
using ItemArray = std::array<const char*, N>;

// Both positions show the same text, so the display does not tell the row's two values apart.
inline constexpr ItemArray<2> kReserved{"Reserved", "Reserved"};
// Off is item 0, so a default of 0 in a row with these items means switched off.
inline constexpr ItemArray<2> kOffOn{"Off", "On"};
// In the three dynamics and reset switches On is item 0 and the default,
// unlike every other switch of the instrument.
inline constexpr ItemArray<2> kOnOff{"On", "Off"};
// Shared by the VCF envelope, PWM and cross modulation polarity rows; an edit here changes all
// three in both tones.
inline constexpr ItemArray<2> kPolarities{"NRM", "INV"};
// Off is the middle item, so the default 0 of the VCO mod rows means NRM and not off.
inline constexpr ItemArray<3> kModModes{"NRM", "Off", "INV"};
// Off sits between the two targets as item 1, which is the default the row names.
inline constexpr ItemArray<3> kKeyFollowTargets{"VCO-1", "Off", "VCO-2"};
// The VCO1 range row defaults to item 2, which is 8'.
inline constexpr ItemArray<5> kVco1Ranges{"32'", "16'", "8'", "4'", "2'"};
inline constexpr ItemArray<4> kVco1Waves{"Triangle", "Sawtooth", "Pulse", "Square"};
// LOW and HI enclose the five footages, so a footage is one item further on than in kVco1Ranges:
// 8' is item 3 here and item 2 there. The two range rows therefore have different default numbers
// for the same pitch.
inline constexpr ItemArray<7> kVco2Ranges{"LOW", "32'", "16'", "8'", "4'", "2'", "HI"};
// The first three items agree with kVco1Waves, but item 3 is Noise here and Square there, so one
// oscillator's wave number cannot be used for the other unchecked.
inline constexpr ItemArray<4> kVco2Waves{"Triangle", "Sawtooth", "Pulse", "Noise"};
// Item 0 is the first envelope, so the numbers are one below those in the names.
inline constexpr ItemArray<2> kEnvSelects{"ENV-1", "ENV-2"};
inline constexpr ItemArray<5> kLfoWaves{"Triangle", "Saw Up", "Saw Down", "Square", "Random"};
// The row's default is item 1, LFO-1, not the first item.
inline constexpr ItemArray<3> kPwmSources{"ENV-1", "LFO-1", "KBD"};
inline constexpr ItemArray<3> kSyncModes{"Off", "1->2", "2->1"};
// The hardware's order: Split-2 before Split-1.
inline constexpr ItemArray<4> kKeyModes{"Whole", "Split-2", "Split-1", "Dual"};
// Norm is item 2, so the shift in octaves is the item minus 2: item 0 is -2 and item 4 is +2.
inline constexpr ItemArray<5> kOctaves{"-2", "-1", "Norm", "+1", "+2"};
// The default 3 is Poly-1, since the solo and unison modes come first.
inline constexpr ItemArray<5> kAssignModes{"Solo", "Unison-1", "Unison-2", "Poly-1", "Poly-2"};
// MIDI is item 0 and the default; Off is the last item, unlike in kOffOn.
inline constexpr ItemArray<3> kHoldItems{"MIDI", "On", "Off"};
// Both bend rows of a tone default to item 1, Norm; item 0 is Wide and not off.
inline constexpr ItemArray<3> kBendModes{"Wide", "Norm", "Off"};
inline constexpr ItemArray<2> kAftertouchModes{"VCO", "VCF"};
inline constexpr ItemArray<2> kStereoModes{"Mix", "Separate"};
inline constexpr ItemArray<3> kOversamplings{"Off", "2x", "4x"};
// The names are texts, and the value a row gives is the item: item i is labelled 8 + 4 * i, so 16
// is item 2. Code that needs the number has to convert the item first.
inline constexpr ItemArray<5> kPolyphonies{"8", "12", "16", "20", "24"};
// Item i is effect type i.
inline constexpr ItemArray<16> kFxTypes{
    "Off",        "Synth Chorus", "Studio Chorus", "Digital Chorus", "Delay",      "Phaser",     "Flanger",    "EQ",
    "Compressor", "Distortion",   "Reverb",        "Pitch Chorus",   "Arpeggiator", "(reserved)", "(reserved)", "(reserved)",
};
// Default item 8, "1/4".
inline constexpr ItemArray<22> kSyncDivisions{
    "8/1",   "4/1",  "2/1",  "1/1",   "1/2.",  "1/2",   "1/4.",  "1/2T",
    "1/4",   "1/8.", "1/4T", "1/8",   "1/16.", "1/8T",  "1/16",  "1/32.",
    "1/16T", "1/32", "1/64.", "1/32T", "1/64", "1/64T",
};
// Has to follow any insertion ahead of "1/4" in kSyncDivisions. The list runs from the longest to
// the shortest length, with dotted and triplet values sorted in by duration: "1/4." at 0.375 of a
// whole note stands before "1/2T" at 0.333, and "1/4" at 0.25 comes after both, as item 8.
inline constexpr int kSyncDivisionDefault = 8;

using S = ShapeId;

// Columns:
//   real  (index, title, group, key, min, max, default, step, label, unit[, shape, Init])
//   choice(index, title, group, key, default item, items[, flags])
//   gain  (index, title,        key, min, max, default)
// An empty key: no document holds the parameter.

// Key mode, split and balance.
inline constexpr ParamRow kKeyRows[] = {
    choice(kKeyMode,    "Key Mode",    "Patch", "patch.keyMode",    0, kKeyModes),
    real  (kSplitPoint, "Split Point", "Patch", "patch.splitPoint", 21.0, 108.0, 60.0, 1.0,   "note", kCustom),
    real  (kBalance,    "Balance",     "Patch", "patch.balance",    0.0,  1.0,   0.5,  0.001, "",     kCustom, S::Balance, 0.5),
};

// The upper tone's performance settings; the lower tone's are these with
// "Lower " before the title, "patch.lower." for "patch." and their index
// kLowerPatchOffset further on.
inline constexpr ParamRow kPerformanceRows[] = {
    choice(kOctaveShift,    "Octave Shift",  "Patch", "patch.octaveShift",           2, kOctaves),
    choice(kAssignMode,     "Assign Mode",   "Patch", "patch.assignMode",            3, kAssignModes),
    real  (kUnisonDetune,   "Unison Detune", "Patch", "patch.unisonDetune",          0.0,   1.0,    0.0, 0.001, "",   kCustom),
    choice(kHold,           "Hold",          "Patch", "patch.holdMode",              0, kHoldItems),
    real  (kPortamento,     "Portamento",    "Patch", "patch.portamentoTime",        0.0,   2645.0, 0.0, 0.1,   "ms", kCustom, S::GlideTime, 0.0),
    real  (kBendRange,      "Bend Range",    "Patch", "patch.bendRange",             0.0,   12.5,   2.0, 0.1,   "st", kCustom),
    choice(kVco1Bend,       "VCO1 Bend",     "Patch", "patch.vco1BendMode",          1, kBendModes),
    choice(kVco2Bend,       "VCO2 Bend",     "Patch", "patch.vco2BendMode",          1, kBendModes),
    real  (kAftertouchSens, "AT Sens",       "Patch", "patch.aftertouchSensitivity", 0.0,   1.0,    0.0, 0.001, "",   kCustom),
    real  (kLfo2Rate,       "LFO2 Rate",     "Patch", "patch.lfo2Rate",              0.016, 16.0,   1.0, 0.001, "Hz", kHz,     S::Lfo2Rate,  0.21121042166647297),
    choice(kAftertouchMode, "AT Mode",       "Patch", "patch.lfo2Mode",              0, kAftertouchModes),
};

// LFO-2's tempo sync; the lower tone's derived as the performance rows are,
// kLowerSyncOffset further on.
inline constexpr ParamRow kLfo2SyncRows[] = {
    choice(kLfo2Sync,    "LFO2 Sync",     "Patch", "patch.lfo2Sync",    0, kOffOn),
    choice(kLfo2SyncDiv, "LFO2 Sync Div", "Patch", "patch.lfo2SyncDiv", kSyncDivisionDefault, kSyncDivisions),
};

// Tune, dynamics and the patch's level; then the rows no document holds.
inline constexpr ParamRow kLevelRows[] = {
    real  (kMasterTune,   "Tune",          "Master", "patch.tune",         -100.0, 100.0, 0.0, 0.1,   "cents", kCustom),
    real  (kDynamicsSens, "Dynamics Sens", "Master", "patch.dynamicsSens", 0.0,    1.0,   1.0, 0.001, "",      kCustom),
    gain  (kPatchVolume,  "Patch Volume",            "patch.volume",       -12.0,  12.0,  0.0),
    choice(kStereoMode,   "Stereo",        "Patch",  "patch.stereoMode",   0, kStereoModes),
};
// The empty keys are what keep these rows out of documents: add gives a row without a key the part
// None whatever part it is passed.
inline constexpr ParamRow kUnsavedRows[] = {
    gain  (kMasterVolume, "Master",                    "", -30.0, 0.0, -12.0),
    choice(kOversampling, "Oversampling",  "Settings", "", 0, kOversamplings),
    choice(kPolyphony,    "Polyphony",     "Settings", "", 0, kPolyphonies),
    choice(kFxChainLock,  "FX Chain Lock", "Settings", "", 0, kOffOn),
};

// One tone: the upper tone's, registered as "Upper <title>" in "Upper <group>";
// the lower tone's is "Lower ..." kLowerToneOffset further on, under the same keys.
inline constexpr ParamRow kToneRows[] = {
    choice(kToneReserved,       "Reserved",           "Reserved",   "rev.select",          0, kReserved, kNoAutomation),
    real  (kVcoKeyFollow,       "VCO Key Follow",     "Key Follow", "keyFollow.vco",       0.0,   1.0,     1.0,    0.001, "",      kCustom),
    choice(kVcoKeyFollowSelect, "VCO Key Follow Sel", "Key Follow", "keyFollow.vcoTarget", 1, kKeyFollowTargets),
    choice(kVco1Mod,            "VCO1 Mod",           "VCO1",       "vco1.modMode",        0, kModModes),
    choice(kVco1Range,          "VCO1 Range",         "VCO1",       "vco1.range",          2, kVco1Ranges),
    choice(kVco1Wave,           "VCO1 Wave",          "VCO1",       "vco1.wave",           1, kVco1Waves),
    choice(kVco2Mod,            "VCO2 Mod",           "VCO2",       "vco2.modMode",        0, kModModes),
    choice(kVco2Range,          "VCO2 Range",         "VCO2",       "vco2.range",          3, kVco2Ranges),
    choice(kVco2Wave,           "VCO2 Wave",          "VCO2",       "vco2.wave",           1, kVco2Waves),
    real  (kVco2Fine,           "VCO2 Fine",          "VCO2",       "vco2.fineTune",       -50.0, 50.0,    0.0,    0.1,   "cents", kCustom, S::Vco2Fine,     0.5),
    real  (kVcoMix,             "VCO Mix",            "VCO",        "vco.mix",             0.0,   1.0,     0.5,    0.001, "",      kCustom),
    real  (kHpfCutoff,          "HPF Cutoff",         "HPF",        "hpf.cutoff",          20.0,  1550.0,  30.0,   0.01,  "Hz",    kHz,     S::HpfCutoff,    0.19816839762137595),
    real  (kVcfCutoff,          "VCF Cutoff",         "VCF",        "vcf.cutoff",          5.0,   30000.0, 4000.0, 0.01,  "Hz",    kHz,     S::VcfCutoff,    0.7215047647239513),
    real  (kVcfResonance,       "VCF Resonance",      "VCF",        "vcf.resonance",       0.0,   1.0,     0.1,    0.001, "",      kCustom),
    choice(kVcfEnvSelect,       "VCF Env Select",     "VCF",        "vcf.envSelect",       0, kEnvSelects),
    choice(kVcfEnvPolarity,     "VCF Env Polarity",   "VCF",        "vcf.envPolarity",     0, kPolarities),
    real  (kVcfEnvAmount,       "VCF Env Amount",     "VCF",        "vcf.envAmount",       0.0,   9.1168,  0.0,    0.001, "oct",   kCustom, S::VcfEnvAmount, 0.0),
    real  (kVcfLfoAmount,       "VCF LFO Amount",     "VCF",        "vcf.lfoAmount",       0.0,   5.73,    0.0,    0.001, "oct",   kCustom, S::VcfLfoAmount, 0.0),
    real  (kVcfKeyFollow,       "VCF Key Follow",     "VCF",        "vcf.keyFollow",       0.0,   1.0,     0.0,    0.001, "",      kCustom),
    real  (kVcaLevel,           "VCA Level",          "VCA",        "vca.level",           0.0,   1.0,     1.0,    0.001, "",      kCustom, S::VcaLevel,     1.0),
    real  (kVcaLfoAmount,       "VCA LFO Amount",     "VCA",        "vca.lfoAmount",       0.0,   1.0,     0.0,    0.001, "",      kCustom, S::VcaLfoAmount, 0.0),
    real  (kEnv1Attack,         "ENV1 Attack",        "ENV1",       "env1.attack",         2.0,   20352.1, 10.0,   0.1,   "ms",    kCustom, S::Env1Attack,   0.15205580029368576),
    real  (kEnv1Decay,          "ENV1 Decay",         "ENV1",       "env1.decay",          0.1,   10000.0, 200.0,  0.1,   "ms",    kCustom, S::Env1Decay,    0.5105568362987465),
    real  (kEnv1Sustain,        "ENV1 Sustain",       "ENV1",       "env1.sustain",        0.0,   1.0,     0.7,    0.001, "",      kCustom, S::EnvSustain,   0.7681382529671749),
    real  (kEnv1Release,        "ENV1 Release",       "ENV1",       "env1.release",        0.1,   10000.0, 300.0,  0.1,   "ms",    kCustom, S::Env1Release,  0.5717286042654338),
    real  (kEnv1KeyFollow,      "ENV1 Key Follow",    "ENV1",       "env1.keyFollow",      0.0,   1.0,     0.0,    0.001, "",      kCustom),
    choice(kEnv1Dynamics,       "ENV1 Dynamics",      "ENV1",       "env1.dynamics",       0, kOnOff),
    real  (kEnv2Attack,         "ENV2 Attack",        "ENV2",       "env2.attack",         2.0,   20352.1, 10.0,   0.1,   "ms",    kCustom, S::Env2Attack,   0.15205580029368576),
    real  (kEnv2Decay,          "ENV2 Decay",         "ENV2",       "env2.decay",          0.1,   20000.0, 200.0,  0.1,   "ms",    kCustom, S::Env2Decay,    0.42242915338649434),
    real  (kEnv2Sustain,        "ENV2 Sustain",       "ENV2",       "env2.sustain",        0.0,   1.0,     0.7,    0.001, "",      kCustom, S::EnvSustain,   0.7681382529671749),
    real  (kEnv2Release,        "ENV2 Release",       "ENV2",       "env2.release",        0.1,   20000.0, 300.0,  0.1,   "ms",    kCustom, S::Env2Release,  0.46827586552000483),
    real  (kEnv2KeyFollow,      "ENV2 Key Follow",    "ENV2",       "env2.keyFollow",      0.0,   1.0,     0.0,    0.001, "",      kCustom),
    choice(kEnv2Dynamics,       "ENV2 Dynamics",      "ENV2",       "env2.dynamics",       0, kOnOff),
    real  (kLfo1Rate,           "LFO Rate",           "LFO",        "lfo1.rate",           0.02,  65.11,   5.0,    0.01,  "Hz",    kCustom, S::Lfo1Rate,     0.6724548842860111),
    choice(kLfo1Wave,           "LFO Wave",           "LFO",        "lfo1.wave",           0, kLfoWaves),
    real  (kLfo1Delay,          "LFO Delay",          "LFO",        "lfo1.delay",          0.0,   3955.0,  0.0,    0.1,   "ms",    kCustom, S::Lfo1Delay,    0.0),
    real  (kVcoModLfo,          "VCO Mod LFO",        "VCO Mod",    "vcoMod.lfoAmount",    0.0,   61.0,    0.0,    0.001, "st",    kCustom, S::VcoModLfo,    0.0),
    real  (kVcoModEnv1,         "VCO Mod ENV1",       "VCO Mod",    "vcoMod.env1Amount",   0.0,   24.06,   0.0,    0.001, "st",    kCustom, S::VcoModEnv,    0.0),
    real  (kPulseWidth,         "Pulse Width",        "PWM",        "pwm.pulseWidth",      0.0,   50.0,    50.0,   0.1,   "%",     kCustom, S::PulseWidth,   0.0),
    real  (kPwmAmount,          "PWM Amount",         "PWM",        "pwm.amount",          0.0,   1.0,     0.0,    0.001, "",      kCustom, S::PwmAmount,    0.0),
    choice(kPwmSource,          "PWM Source",         "PWM",        "pwm.source",          1, kPwmSources),
    choice(kPwmPolarity,        "PWM Polarity",       "PWM",        "pwm.polarity",        0, kPolarities),
    real  (kCrossMod,           "Cross Mod",          "XMod",       "xmod.manual",         0.0,   1.0,     0.0,    0.001, "",      kCustom),
    real  (kCrossModEnv1,       "Cross Mod ENV1",     "XMod",       "xmod.env1Amount",     0.0,   1.0,     0.0,    0.001, "",      kCustom),
    choice(kCrossModPolarity,   "Cross Mod Polarity", "XMod",       "xmod.polarity",       0, kPolarities),
    choice(kVcoSync,            "VCO Sync",           "Sync",       "sync.mode",           0, kSyncModes),
    real  (kDynamicsTime,       "Dynamics Time",      "Dynamics",   "dynamics.time",       0.0,   1.0,     0.0,    0.001, "",      kCustom, S::DynamicsTime, 0.0),
    real  (kDynamicsLevel,      "Dynamics Level",     "Dynamics",   "dynamics.level",      0.0,   1.0,     0.7,    0.001, "",      kCustom),
    choice(kEnvReset,           "ENV Reset",          "Dynamics",   "eg.reset",            0, kOnOff),
};

// LFO-1's tempo sync, named as the tone rows; the lower tone's kLowerSyncOffset further on.
inline constexpr ParamRow kToneSyncRows[] = {
    choice(kUpperLfo1Sync,    "LFO Sync",     "LFO", "lfo1.sync",    0, kOffOn),
    choice(kUpperLfo1SyncDiv, "LFO Sync Div", "LFO", "lfo1.syncDiv", kSyncDivisionDefault, kSyncDivisions),
};

// Effect slot rows: "FX <n> Type", "FX <n> P<k>" under "patch.fx<n>.type" and
// "patch.fx<n>.p<k>", and "FX <n> Bypass", for slot s = n - 1.
constexpr ParamRow fxTypeRow(int slot)
{
    // The row is first built with the beginnings of its title and key, and the number is appended
    // afterwards. Slot 0 becomes "FX 1 Type" under "patch.fx1.type"; the index is computed from
    // the slot as counted from 0.
    ParamRow row = choice(fxTypeParam(slot), "FX ", "Effects", "patch.fx", 0, kFxTypes);
    row.title.appendDigit(slot + 1).append(" Type");
    row.key.appendDigit(slot + 1).append(".type");
    return row;
}

// The slot is shown counted from 1 but the knob as it is passed in, and buildParamTable counts
// knobs from 0. Slot 1 with knob 0 becomes "FX 2 P0" under "patch.fx2.p0".
constexpr ParamRow fxKnobRow(int slot, int knob)
{
    ParamRow row = real(fxKnobParam(slot, knob), "FX ", "Effects", "patch.fx", 0.0, 1.0, 0.0, 0.001, "", kCustom);
    row.title.appendDigit(slot + 1).append(" P").appendDigit(knob);
    // Title and key have to be numbered alike, or a document would name another slot than the one
    // the title shows.
    row.key.appendDigit(slot + 1).append(".p").appendDigit(knob);
    return row;
}

constexpr ParamRow fxBypassRow(int slot)
{
    // The key is empty and stays so, so nothing is appended to it; add then files the row under no
    // document part, although the slot's type and knobs belong to the patch.
    ParamRow row = choice(fxBypassParam(slot), "FX ", "Settings", "", 0, kOffOn);
    row.title.appendDigit(slot + 1).append(" Bypass");
    return row;
}

// Starts a new text with the prefix and appends the old one, leaving the argument as it was:
// "Lower" and "VCF" give "Lower VCF".
constexpr RowText prefixed(const char* prefix, const RowText& text)
{
    RowText joined(prefix);
    return joined.append(" ").append(text.c_str());
}

// A tone row as the given tone registers it.
constexpr ParamRow toneRow(ParamRow row, const char* tone, int offset)
{
    // The row was passed by value, so the shared constants in kToneRows stay unchanged and can be
    // used again for the other tone.
    row.index += offset;
    row.title = prefixed(tone, row.title);
    row.group = prefixed(tone, row.group);
    // The offset also tells the tones apart: 0 means upper, so the lower tone needs an offset
    // other than zero. The key is not changed, which leaves this flag to separate two rows that
    // share a key.
    row.lowerTone = offset != 0;
    return row;
}

// The lower tone's copy of a performance or LFO-2 sync row.
constexpr ParamRow lowerPatchRow(ParamRow row, int offset)
{
    // Has to stay the length of "patch.", and a row passed in needs a key that begins with it,
    // because the prefix is skipped without being checked. All rows of kPerformanceRows and
    // kLfo2SyncRows meet this.
    constexpr std::size_t kScope = 6; // "patch."
    RowText key("patch.lower.");
    // Skipping the first six characters turns "patch.octaveShift" into "patch.lower.octaveShift".
    key.append(row.key.c_str() + kScope);
    // Group and lowerTone are not touched: unlike a tone row, this copy stays in the group "Patch"
    // and is told apart by its key.
    row.index += offset;
    row.title = prefixed("Lower", row.title);
    row.key = key;
    return row;
}

} // namespace table

// Rows by index; `order` lists the indices in the order the rows are written,
// which is the order a document lists and applies them.
struct ParamTable {
    // Indexed by parameter number, so a lookup needs no search.
    std::array<ParamRow, kNumInstrumentParams> rows{};
    std::array<int, kNumInstrumentParams> order{};
    // The number of add calls so far, and with it the next free place in `order`.
    int count = 0;

    constexpr void add(ParamRow row, DocPart part)
    {
        // An empty key overrides the part the caller passed.
        row.part = row.key.empty() ? DocPart::None : part;
        // Works the other way round as well: a row added with part None loses any key it has, so a
        // row outside the documents never carries one.
        if (row.part == DocPart::None)
            row.key = RowText();
        // The place is taken for rows without a key too, so `order` covers the whole table. One
        // row too many, or an index past the end, would write outside the arrays, which is an
        // error in constant evaluation and stops the build.
        order[static_cast<std::size_t>(count++)] = row.index;
        // A second row with the same index replaces the first without notice here; everyIndexOnce
        // finds the damage afterwards, because another index is then left without its row.
        rows[static_cast<std::size_t>(row.index)] = row;
    }
};

// The sequence of the loops is the document order and is independent of the indices: patch rows
// first, then the rows outside the documents, then the tones.
constexpr ParamTable buildParamTable()
{
    using namespace table;
    ParamTable t;
    for (const ParamRow& row : kKeyRows)
        t.add(row, DocPart::Patch);
    for (const ParamRow& row : kPerformanceRows)
        t.add(row, DocPart::Patch);
    // Reads the upper tone's rows a second time, so an edit to kPerformanceRows reaches both tones
    // and the two cannot drift apart.
    for (const ParamRow& row : kPerformanceRows)
        t.add(lowerPatchRow(row, kLowerPatchOffset), DocPart::Patch);
    for (const ParamRow& row : kLfo2SyncRows)
        t.add(row, DocPart::PatchSync);
    for (const ParamRow& row : kLfo2SyncRows)
        t.add(lowerPatchRow(row, kLowerSyncOffset), DocPart::PatchSync);
    for (const ParamRow& row : kLevelRows)
        t.add(row, DocPart::Patch);
    // Goes slot by slot, so a slot's type is listed, and therefore applied, before its own knobs.
    for (int slot = 0; slot < kFxSlotCount; ++slot) {
        t.add(fxTypeRow(slot), DocPart::Patch);
        for (int knob = 0; knob < kFxKnobCount; ++knob)
            t.add(fxKnobRow(slot, knob), DocPart::Patch);
    }
    // Passes None although the empty keys would lead add to the same result.
    for (const ParamRow& row : kUnsavedRows)
        t.add(row, DocPart::None);
    for (int slot = 0; slot < kFxSlotCount; ++slot)
        t.add(fxBypassRow(slot), DocPart::None);
    // Offset 0 keeps the written indices and still puts "Upper" before title and group.
    for (const ParamRow& row : kToneRows)
        t.add(toneRow(row, "Upper", 0), DocPart::Tone);
    // The complete lower tone follows the complete upper tone; the two are not interleaved.
    for (const ParamRow& row : kToneRows)
        t.add(toneRow(row, "Lower", kLowerToneOffset), DocPart::Tone);
    // The sync rows go through toneRow like the others but have their own part and, for the lower
    // tone, their own offset, since they are not in the tone block.
    for (const ParamRow& row : kToneSyncRows)
        t.add(toneRow(row, "Upper", 0), DocPart::ToneSync);
    for (const ParamRow& row : kToneSyncRows)
        t.add(toneRow(row, "Lower", kLowerSyncOffset), DocPart::ToneSync);
    return t;
}

// Being constexpr, the table is built by the compiler and costs nothing at start-up; inline gives
// all files that include this header one shared object.
inline constexpr ParamTable kParamTable = buildParamTable();

// Every index 0..188 written exactly once, and a curve only on a continuous row.
constexpr bool everyIndexOnce()
{
    // The count alone does not rule out duplicates: one index written twice and another left out
    // still add up. The loop below looks for the index that was left out.
    if (kParamTable.count != kNumInstrumentParams)
        return false;
    for (int i = 0; i < kNumInstrumentParams; ++i) {
        const ParamRow& row = kParamTable.rows[static_cast<std::size_t>(i)];
        // An index that was never written shows up by a number that does not match its place or,
        // where the number happens to match, by its missing title.
        if (row.index != i || row.title.empty())
            return false;
        // specOf gives choice and gain rows no curve, so a shape on one of them would alter the
        // displayed value without altering the engine's.
        if (row.shape != ShapeId::Linear && row.kind != RowKind::Real)
            return false;
    }
    return true;
}
static_assert(everyIndexOnce());

} // namespace orl::params
