#include "instrument/ParamSpecs.h"

#include "engine/shapes/ValueCurves.h"

#include <array>
#include <cmath>

namespace orl::params {

namespace shapes_wrap {

namespace {

namespace dsp = orl::dsp::shapes;

// 0 below 0 and for NaN, 1 above 1.
double clampUnit(double v)
{
    if (!(v > 0.0))
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

double clampTo(double v, double lo, double hi)
{
    if (v < lo)
        return lo;
    return v > hi ? hi : v;
}

double panel(double normalized)
{
    return 100.0 * clampUnit(normalized);
}

} // namespace

double balance(double normalized, double, double)
{
    return dsp::lookup(dsp::kBalanceLut, clampUnit(normalized));
}

double glide(double normalized, double min, double max)
{
    const double p = clampUnit(normalized);
    const auto& pos = dsp::kGlideLutNorm;
    const auto& ms = dsp::kGlideLutMs;
    std::size_t k = 1;
    while (k + 1 < pos.size() && pos[k] < p)
        ++k;
    const double t = (p - pos[k - 1]) / (pos[k] - pos[k - 1]);
    return clampTo(ms[k - 1] + (ms[k] - ms[k - 1]) * t, min, max);
}

// The exponent is 0.33, not 1/3: the knob's calibration.
double lfo2Rate(double normalized, double min, double max)
{
    if (!(min > 0.0) || !(max > min))
        return min;
    return min * std::pow(max / min, std::pow(clampUnit(normalized), 0.33));
}

double vco2Fine(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kVco2FineTable, panel(normalized)), min, max);
}

double hpfCutoff(double normalized, double min, double max)
{
    return clampTo(dsp::lookupGeometric(dsp::kHpfCutoffTable, panel(normalized)), min, max);
}

double vcfCutoff(double normalized, double min, double max)
{
    if (!(min > 0.0) || !(max > min))
        return min;
    return clampTo(dsp::lookupLog2Hz(panel(normalized)), min, max);
}

double vcfEnvAmount(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kVcfEnvAmountTable, panel(normalized)), min, max);
}

double vcfLfoAmount(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kVcfLfoAmountTable, panel(normalized)), min, max);
}

double vcaLevel(double normalized, double, double)
{
    return clampTo(dsp::lookup(dsp::kVcaLevelTable, panel(normalized)), 0.0, 1.0);
}

double vcaLfo(double normalized, double, double)
{
    return clampTo(dsp::lookup(dsp::kVcaLfoAmountTable, panel(normalized)), 0.0, 1.0);
}

// Both attacks show the ENV2 attack table; there is no ENV1 attack table.
double env1Atk(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kEnv2AttackTable, panel(normalized)), min, max);
}

double env1Dec(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kEnv1DecayTable, panel(normalized)), min, max);
}

double envSustain(double normalized, double, double)
{
    return clampTo(dsp::lookup(dsp::kEnvSustainTable, panel(normalized)), 0.0, 1.0);
}

double env1Rel(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kEnv1ReleaseTable, panel(normalized)), min, max);
}

double env2Atk(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kEnv2AttackTable, panel(normalized)), min, max);
}

double env2Dec(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kEnv2DecayTable, panel(normalized)), min, max);
}

double env2Rel(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kEnv2ReleaseTable, panel(normalized)), min, max);
}

double lfo1Rate(double normalized, double min, double max)
{
    return clampTo(dsp::lookupGeometric(dsp::kLfo1RateTable, panel(normalized)), min, max);
}

double lfo1Delay(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kLfo1DelayTable, panel(normalized)), min, max);
}

double vcoModLfo(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kVcoModLfoAmountTable, panel(normalized)), min, max);
}

double vcoModEnv(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kVcoModEnvAmountTable, panel(normalized)), min, max);
}

// Runs backwards: normalized 0 is 50 % (a square wave), 1 is 0 %.
double pulseWidthPct(double normalized, double, double)
{
    return 50.0 * (1.0 - clampUnit(normalized));
}

double pwm(double normalized, double, double)
{
    return clampTo(dsp::lookup(dsp::kPwmAmountTable, panel(normalized)), 0.0, 1.0);
}

double dynamicsTime(double normalized, double, double)
{
    return clampTo(dsp::lookup(dsp::kDynamicsTimeTable, panel(normalized)), 0.0, 1.0);
}

} // namespace shapes_wrap

namespace {

namespace sw = shapes_wrap;

// Row builders: a continuous range with an optional curve, a discrete choice of
// n whole values 0..n-1, a level in dB.
constexpr ParamSpec real(double min, double max, double def, CurveFn curve = nullptr)
{
    return ParamSpec{min, max, def, 1.0, false, 0, false, false, curve};
}

constexpr ParamSpec items(std::int32_t n, double def)
{
    return ParamSpec{0.0, static_cast<double>(n - 1), def, 1.0, true, n, false, false, nullptr};
}

constexpr ParamSpec gain(double min, double max, double def)
{
    return ParamSpec{min, max, def, 1.0, false, 0, false, true, nullptr};
}

// Rows 0..16: master and patch.
constexpr std::array<ParamSpec, 17> kPatchRows{{
    //                                     min      max      default  curve
    /*   0 Master (dB)                */ gain( -30.0,    0.0,   -12.0),
    /*   1 Tune (cents)               */ real(-100.0,  100.0,     0.0),
    /*   2 Dynamics Sens              */ real(   0.0,    1.0,     1.0),
    /*   3 Key Mode                   */ items(4, 0),
    /*   4 Split Point (note)         */ real(  21.0,  108.0,    60.0),
    /*   5 Balance                    */ real(   0.0,    1.0,     0.5,  sw::balance),
    /*   6 Octave Shift               */ items(5, 2),
    /*   7 Assign Mode                */ items(5, 3),
    /*   8 Unison Detune              */ real(   0.0,    1.0,     0.0),
    /*   9 Hold                       */ items(3, 0),
    /*  10 Portamento (ms)            */ real(   0.0, 2645.0,     0.0,  sw::glide),
    /*  11 Bend Range (semitones)     */ real(   0.0,   12.5,     2.0),
    /*  12 VCO1 Bend                  */ items(3, 1),
    /*  13 VCO2 Bend                  */ items(3, 1),
    /*  14 AT Sens                    */ real(   0.0,    1.0,     0.0),
    /*  15 LFO2 Rate (Hz)             */ real( 0.016,   16.0,     1.0,  sw::lfo2Rate),
    /*  16 AT Mode                    */ items(2, 0),
}};

// One tone block, slot k; the upper tone takes it at 17 + k, the lower at 66 + k.
constexpr std::array<ParamSpec, kToneBlockSize> kToneRows{{
    //                                     min      max      default  curve
    /* k  0 Reserved                  */ items(2, 0),
    /* k  1 VCO Key Follow            */ real(   0.0,    1.0,     1.0),
    /* k  2 VCO Key Follow Sel        */ items(3, 1),
    /* k  3 VCO1 Mod                  */ items(3, 0),
    /* k  4 VCO1 Range                */ items(5, 2),
    /* k  5 VCO1 Wave                 */ items(4, 1),
    /* k  6 VCO2 Mod                  */ items(3, 0),
    /* k  7 VCO2 Range                */ items(7, 3),
    /* k  8 VCO2 Wave                 */ items(4, 1),
    /* k  9 VCO2 Fine (cents)         */ real( -50.0,   50.0,     0.0,  sw::vco2Fine),
    /* k 10 VCO Mix                   */ real(   0.0,    1.0,     0.5),
    /* k 11 HPF Cutoff (Hz)           */ real(  20.0, 1550.0,    30.0,  sw::hpfCutoff),
    /* k 12 VCF Cutoff (Hz)           */ real(   5.0, 30000.0, 4000.0,  sw::vcfCutoff),
    /* k 13 VCF Resonance             */ real(   0.0,    1.0,     0.1),
    /* k 14 VCF Env Select            */ items(2, 0),
    /* k 15 VCF Env Polarity          */ items(2, 0),
    /* k 16 VCF Env Amount (octaves)  */ real(   0.0, 9.1168,     0.0,  sw::vcfEnvAmount),
    /* k 17 VCF LFO Amount (octaves)  */ real(   0.0,   5.73,     0.0,  sw::vcfLfoAmount),
    /* k 18 VCF Key Follow            */ real(   0.0,    1.0,     0.0),
    /* k 19 VCA Level                 */ real(   0.0,    1.0,     1.0,  sw::vcaLevel),
    /* k 20 VCA LFO Amount            */ real(   0.0,    1.0,     0.0,  sw::vcaLfo),
    /* k 21 ENV1 Attack (ms)          */ real(   2.0, 20352.1,   10.0,  sw::env1Atk),
    /* k 22 ENV1 Decay (ms)           */ real(   0.1, 10000.0,  200.0,  sw::env1Dec),
    /* k 23 ENV1 Sustain              */ real(   0.0,    1.0,     0.7,  sw::envSustain),
    /* k 24 ENV1 Release (ms)         */ real(   0.1, 10000.0,  300.0,  sw::env1Rel),
    /* k 25 ENV1 Key Follow           */ real(   0.0,    1.0,     0.0),
    /* k 26 ENV1 Dynamics             */ items(2, 0),
    /* k 27 ENV2 Attack (ms)          */ real(   2.0, 20352.1,   10.0,  sw::env2Atk),
    /* k 28 ENV2 Decay (ms)           */ real(   0.1, 20000.0,  200.0,  sw::env2Dec),
    /* k 29 ENV2 Sustain              */ real(   0.0,    1.0,     0.7,  sw::envSustain),
    /* k 30 ENV2 Release (ms)         */ real(   0.1, 20000.0,  300.0,  sw::env2Rel),
    /* k 31 ENV2 Key Follow           */ real(   0.0,    1.0,     0.0),
    /* k 32 ENV2 Dynamics             */ items(2, 0),
    /* k 33 LFO Rate (Hz)             */ real(  0.02,  65.11,     5.0,  sw::lfo1Rate),
    /* k 34 LFO Wave                  */ items(5, 0),
    /* k 35 LFO Delay (ms)            */ real(   0.0, 3955.0,     0.0,  sw::lfo1Delay),
    /* k 36 VCO Mod LFO (semitones)   */ real(   0.0,   61.0,     0.0,  sw::vcoModLfo),
    /* k 37 VCO Mod ENV1 (semitones)  */ real(   0.0,  24.06,     0.0,  sw::vcoModEnv),
    /* k 38 Pulse Width (%)           */ real(   0.0,   50.0,    50.0,  sw::pulseWidthPct),
    /* k 39 PWM Amount                */ real(   0.0,    1.0,     0.0,  sw::pwm),
    /* k 40 PWM Source                */ items(3, 1),
    /* k 41 PWM Polarity              */ items(2, 0),
    /* k 42 Cross Mod                 */ real(   0.0,    1.0,     0.0),
    /* k 43 Cross Mod ENV1            */ real(   0.0,    1.0,     0.0),
    /* k 44 Cross Mod Polarity        */ items(2, 0),
    /* k 45 VCO Sync                  */ items(3, 0),
    /* k 46 Dynamics Time             */ real(   0.0,    1.0,     0.0,  sw::dynamicsTime),
    /* k 47 Dynamics Level            */ real(   0.0,    1.0,     0.7),
    /* k 48 ENV Reset                 */ items(2, 0),
}};

// Rows 115..188: settings, effect slots, patch extensions.
constexpr std::array<ParamSpec, 74> kSettingsRows{{
    //                                     min      max      default  curve
    /* 115 Oversampling               */ items(3, 0),
    /* 116 Polyphony                  */ items(5, 0),
    /* 117 FX 1 Type                  */ items(16, 0),
    /* 118 FX 1 P0                    */ real(   0.0,    1.0,     0.0),
    /* 119 FX 1 P1                    */ real(   0.0,    1.0,     0.0),
    /* 120 FX 1 P2                    */ real(   0.0,    1.0,     0.0),
    /* 121 FX 1 P3                    */ real(   0.0,    1.0,     0.0),
    /* 122 FX 1 P4                    */ real(   0.0,    1.0,     0.0),
    /* 123 FX 1 P5                    */ real(   0.0,    1.0,     0.0),
    /* 124 FX 1 P6                    */ real(   0.0,    1.0,     0.0),
    /* 125 FX 1 P7                    */ real(   0.0,    1.0,     0.0),
    /* 126 FX 2 Type                  */ items(16, 0),
    /* 127 FX 2 P0                    */ real(   0.0,    1.0,     0.0),
    /* 128 FX 2 P1                    */ real(   0.0,    1.0,     0.0),
    /* 129 FX 2 P2                    */ real(   0.0,    1.0,     0.0),
    /* 130 FX 2 P3                    */ real(   0.0,    1.0,     0.0),
    /* 131 FX 2 P4                    */ real(   0.0,    1.0,     0.0),
    /* 132 FX 2 P5                    */ real(   0.0,    1.0,     0.0),
    /* 133 FX 2 P6                    */ real(   0.0,    1.0,     0.0),
    /* 134 FX 2 P7                    */ real(   0.0,    1.0,     0.0),
    /* 135 FX 3 Type                  */ items(16, 0),
    /* 136 FX 3 P0                    */ real(   0.0,    1.0,     0.0),
    /* 137 FX 3 P1                    */ real(   0.0,    1.0,     0.0),
    /* 138 FX 3 P2                    */ real(   0.0,    1.0,     0.0),
    /* 139 FX 3 P3                    */ real(   0.0,    1.0,     0.0),
    /* 140 FX 3 P4                    */ real(   0.0,    1.0,     0.0),
    /* 141 FX 3 P5                    */ real(   0.0,    1.0,     0.0),
    /* 142 FX 3 P6                    */ real(   0.0,    1.0,     0.0),
    /* 143 FX 3 P7                    */ real(   0.0,    1.0,     0.0),
    /* 144 FX 4 Type                  */ items(16, 0),
    /* 145 FX 4 P0                    */ real(   0.0,    1.0,     0.0),
    /* 146 FX 4 P1                    */ real(   0.0,    1.0,     0.0),
    /* 147 FX 4 P2                    */ real(   0.0,    1.0,     0.0),
    /* 148 FX 4 P3                    */ real(   0.0,    1.0,     0.0),
    /* 149 FX 4 P4                    */ real(   0.0,    1.0,     0.0),
    /* 150 FX 4 P5                    */ real(   0.0,    1.0,     0.0),
    /* 151 FX 4 P6                    */ real(   0.0,    1.0,     0.0),
    /* 152 FX 4 P7                    */ real(   0.0,    1.0,     0.0),
    /* 153 FX 5 Type                  */ items(16, 0),
    /* 154 FX 5 P0                    */ real(   0.0,    1.0,     0.0),
    /* 155 FX 5 P1                    */ real(   0.0,    1.0,     0.0),
    /* 156 FX 5 P2                    */ real(   0.0,    1.0,     0.0),
    /* 157 FX 5 P3                    */ real(   0.0,    1.0,     0.0),
    /* 158 FX 5 P4                    */ real(   0.0,    1.0,     0.0),
    /* 159 FX 5 P5                    */ real(   0.0,    1.0,     0.0),
    /* 160 FX 5 P6                    */ real(   0.0,    1.0,     0.0),
    /* 161 FX 5 P7                    */ real(   0.0,    1.0,     0.0),
    /* 162 FX Chain Lock              */ items(2, 0),
    /* 163 FX 1 Bypass                */ items(2, 0),
    /* 164 FX 2 Bypass                */ items(2, 0),
    /* 165 FX 3 Bypass                */ items(2, 0),
    /* 166 FX 4 Bypass                */ items(2, 0),
    /* 167 FX 5 Bypass                */ items(2, 0),
    /* 168 Patch Volume (dB)          */ gain( -12.0,   12.0,     0.0),
    /* 169 Stereo                     */ items(2, 0),
    /* 170 Lower Octave Shift         */ items(5, 2),
    /* 171 Lower Assign Mode          */ items(5, 3),
    /* 172 Lower Unison Detune        */ real(   0.0,    1.0,     0.0),
    /* 173 Lower Hold                 */ items(3, 0),
    /* 174 Lower Portamento (ms)      */ real(   0.0, 2645.0,     0.0,  sw::glide),
    /* 175 Lower Bend Range           */ real(   0.0,   12.5,     2.0),
    /* 176 Lower VCO1 Bend            */ items(3, 1),
    /* 177 Lower VCO2 Bend            */ items(3, 1),
    /* 178 Lower AT Sens              */ real(   0.0,    1.0,     0.0),
    /* 179 Lower LFO2 Rate (Hz)       */ real( 0.016,   16.0,     1.0,  sw::lfo2Rate),
    /* 180 Lower AT Mode              */ items(2, 0),
    /* 181 Upper LFO Sync             */ items(2, 0),
    /* 182 Upper LFO Sync Div         */ items(22, 8),
    /* 183 Lower LFO Sync             */ items(2, 0),
    /* 184 Lower LFO Sync Div         */ items(22, 8),
    /* 185 LFO2 Sync                  */ items(2, 0),
    /* 186 LFO2 Sync Div              */ items(22, 8),
    /* 187 Lower LFO2 Sync            */ items(2, 0),
    /* 188 Lower LFO2 Sync Div        */ items(22, 8),
}};

// Rows 189..377: the CC bound to parameter p, -1 (none) .. 127.
constexpr ParamSpec kCcMapRow = real(-1.0, 127.0, -1.0);

constexpr std::array<ParamSpec, kNumParams> buildTable()
{
    std::array<ParamSpec, kNumParams> table{};
    int row = 0;
    for (const auto& spec : kPatchRows)
        table[row++] = spec;
    for (const int base : {kUpperToneBase, kLowerToneBase})
        for (int k = 0; k < kToneBlockSize; ++k)
            table[base + k] = kToneRows[k];
    row = 115;
    for (const auto& spec : kSettingsRows)
        table[row++] = spec;
    for (row = kCcMapBase; row < kNumParams; ++row)
        table[row] = kCcMapRow;
    return table;
}

constexpr std::array<ParamSpec, kNumParams> kTable = buildTable();

constexpr bool toneBlocksMirror()
{
    for (int k = 0; k < kToneBlockSize; ++k)
        if (!(kTable[kUpperToneBase + k] == kTable[kLowerToneBase + k]))
            return false;
    return true;
}

// Rows 170..180 repeat the upper tone's performance rows 6..16 for the lower tone.
constexpr bool lowerPerformanceRowsMirror()
{
    for (int j = 0; j <= 10; ++j)
        if (!(kTable[170 + j] == kTable[6 + j]))
            return false;
    return true;
}

constexpr bool everyRowIsWellFormed()
{
    for (const auto& s : kTable) {
        if (s.exponent != 1.0 || s.logScale || !(s.max > s.min))
            return false;
        if (s.defaultValue < s.min || s.defaultValue > s.max)
            return false;
        if (s.isDiscrete != (s.numValues > 0))
            return false;
        if (s.isDiscrete && (s.min != 0.0 || s.max != s.numValues - 1 || s.curve != nullptr))
            return false;
    }
    return true;
}

constexpr int countGainRows()
{
    int n = 0;
    for (const auto& s : kTable)
        n += s.isGain ? 1 : 0;
    return n;
}

static_assert(kPatchRows.size() == 17 && kToneRows.size() == 49 && kSettingsRows.size() == 74);
static_assert(17 + 2 * kToneBlockSize == 115 && 115 + 74 == kCcMapBase);
static_assert(toneBlocksMirror(), "lower tone rows must equal the upper tone rows shifted by 49");
static_assert(lowerPerformanceRowsMirror(), "rows 170..180 must equal rows 6..16");
static_assert(everyRowIsWellFormed());
static_assert(countGainRows() == 2 && kTable[0].isGain && kTable[168].isGain);
static_assert(kTable[kUpperToneBase + 12].curve == &sw::vcfCutoff
              && kTable[kLowerToneBase + 12].curve == &sw::vcfCutoff);
static_assert(kTable[174].curve == &sw::glide && kTable[179].curve == &sw::lfo2Rate);

// Filled by initSpecs; zeros until then.
std::array<ParamSpec, kNumParams> gSpecs{};
constexpr ParamSpec gZeroSpec{};

} // namespace

void initSpecs()
{
    // A function-local static is initialised exactly once even when instruments
    // (or tests) are built on several threads at once, outside any construction
    // mutex; a concurrent caller waits until the fill is complete.
    static const bool filled = [] {
        gSpecs = kTable;
        return true;
    }();
    (void)filled;
}

const ParamSpec* getSpec(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kNumParams))
        return &gZeroSpec;
    return &gSpecs[static_cast<std::size_t>(index)];
}

double normalizedToReal(int index, double normalized)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kNumParams))
        return 0.0;
    const ParamSpec& s = gSpecs[static_cast<std::size_t>(index)];
    // A NaN would survive the clamp and poison rounding and the table searches.
    if (std::isnan(normalized))
        return s.defaultValue;
    const double x = normalized < 0.0 ? 0.0 : (normalized > 1.0 ? 1.0 : normalized);
    if (s.isDiscrete)
        return std::round(x * (s.numValues - 1)); // halves away from zero; min is 0
    if (s.curve != nullptr)
        return s.curve(x, s.min, s.max);
    if (s.logScale)
        return s.min * std::pow(s.max / s.min, x);
    return s.min + (s.max - s.min) * std::pow(x, s.exponent);
}

} // namespace orl::params
