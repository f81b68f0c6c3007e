/*
 * Computes the real value of a parameter from its normalized value and holds the specs this needs.
 * The rows are derived from kParamTable at compile time, completed with the CC map rows and
 * checked by static_asserts, so an inconsistent row stops the build. initSpecs copies the result
 * into gSpecs, which getSpec and normalizedToReal read; called earlier, they see zeros. The curves
 * in shapes_wrap are shared with the display shapes in ParamShapes.cpp, so a change to one moves
 * both the displayed value and the engine's.
 */
#include "params/ParamSpecs.h"

#include "engine/shapes/ValueCurves.h"
#include "params/ParamTable.h"

#include <array>
#include <cmath>

namespace orl::params {

namespace shapes_wrap {

namespace {

namespace dsp = orl::dsp::shapes;

// 0 below 0 and for NaN, 1 above 1.
double clampUnit(double v)
{
    // The negated comparison is what catches NaN, since any comparison with NaN is false; a test
    // for v <= 0.0 would let it through.
    if (!(v > 0.0))
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

// A NaN fails both tests and comes back unchanged, so callers have to remove it beforehand, as the
// curves do by clamping the normalized value first.
double clampTo(double v, double lo, double hi)
{
    if (v < lo)
        return lo;
    return v > hi ? hi : v;
}

// Clamps before scaling, so a table search receives a position within 0..100; 0.25 becomes 25.
double panel(double normalized)
{
    return 100.0 * clampUnit(normalized);
}

} // namespace

// Takes the clamped value without panel(), because this table's positions run 0..1. The
// parameter's range has no effect.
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
    // The test on k + 1 stops at the last segment, so p = 1 is interpolated there and not searched
    // for past the end. At p = 0 the loop does not run and the first segment is used.
    while (k + 1 < pos.size() && pos[k] < p)
        ++k;
    // The positions have to rise strictly, or this divides by zero.
    const double t = (p - pos[k - 1]) / (pos[k] - pos[k - 1]);
    return clampTo(ms[k - 1] + (ms[k] - ms[k - 1]) * t, min, max);
}

// The exponent is 0.33, not 1/3: the knob's calibration.
double lfo2Rate(double normalized, double min, double max)
{
    // An empty range or one that does not start above zero has no usable ratio. The negated tests
    // also catch a NaN limit.
    if (!(min > 0.0) || !(max > min))
        return min;
    // Position 0 gives min and 1 gives max. On 0.016..16 Hz, 0.5 gives 1000^0.7955 * 0.016, about
    // 3.9 Hz, where an exponent of 1 would give about 0.5 Hz.
    return min * std::pow(max / min, std::pow(clampUnit(normalized), 0.33));
}

// The pattern of most curves below: clamp and scale to the panel position, look up the table, then
// hold the result to the row's range.
double vco2Fine(double normalized, double min, double max)
{
    return clampTo(dsp::lookup(dsp::kVco2FineTable, panel(normalized)), min, max);
}

// Interpolates geometrically, which HpfCutoffShape has to mirror when it searches the same table.
double hpfCutoff(double normalized, double min, double max)
{
    return clampTo(dsp::lookupGeometric(dsp::kHpfCutoffTable, panel(normalized)), min, max);
}

double vcfCutoff(double normalized, double min, double max)
{
    // The same answer as lfo2Rate for an unusable range: min, with no lookup.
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

// The amount curves ignore the parameter's range and clamp to a fixed 0..1, so giving such a row
// another range would not rescale its values.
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

// Used by the sustain rows of both envelopes.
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

// The curve each instrument shape gives the engine.
constexpr CurveFn curveOf(ShapeId shape)
{
    // A null curve sends normalizedToReal to its plain linear rule, so Linear needs no function of
    // its own.
    switch (shape) {
    case ShapeId::Linear: return nullptr;
    case ShapeId::Balance: return sw::balance;
    case ShapeId::GlideTime: return sw::glide;
    case ShapeId::Lfo2Rate: return sw::lfo2Rate;
    case ShapeId::Vco2Fine: return sw::vco2Fine;
    case ShapeId::HpfCutoff: return sw::hpfCutoff;
    case ShapeId::VcfCutoff: return sw::vcfCutoff;
    case ShapeId::VcfEnvAmount: return sw::vcfEnvAmount;
    case ShapeId::VcfLfoAmount: return sw::vcfLfoAmount;
    case ShapeId::VcaLevel: return sw::vcaLevel;
    case ShapeId::VcaLfoAmount: return sw::vcaLfo;
    case ShapeId::Env1Attack: return sw::env1Atk;
    case ShapeId::Env1Decay: return sw::env1Dec;
    case ShapeId::EnvSustain: return sw::envSustain;
    case ShapeId::Env1Release: return sw::env1Rel;
    case ShapeId::Env2Attack: return sw::env2Atk;
    case ShapeId::Env2Decay: return sw::env2Dec;
    case ShapeId::Env2Release: return sw::env2Rel;
    case ShapeId::Lfo1Rate: return sw::lfo1Rate;
    case ShapeId::Lfo1Delay: return sw::lfo1Delay;
    case ShapeId::VcoModLfo: return sw::vcoModLfo;
    case ShapeId::VcoModEnv: return sw::vcoModEnv;
    case ShapeId::PulseWidth: return sw::pulseWidthPct;
    case ShapeId::PwmAmount: return sw::pwm;
    case ShapeId::DynamicsTime: return sw::dynamicsTime;
    }
    return nullptr;
}

// ParamSpec is filled by position, so reordering its fields means changing these initialisers and
// kCcMapRow as well.
constexpr ParamSpec specOf(const ParamRow& row)
{
    switch (row.kind) {
    case RowKind::Choice:
        // A choice starts at 0, so its real value is the item's position. Any shape on the row
        // would be dropped here, which everyIndexOnce in ParamTable.h rules out.
        return ParamSpec{0.0, row.max, row.defaultValue, 1.0, true, row.itemCount(), false, false, nullptr};
    case RowKind::Gain:
        return ParamSpec{row.min, row.max, row.defaultValue, 1.0, false, 0, false, true, nullptr};
    case RowKind::Real:
        break;
    }
    return ParamSpec{row.min, row.max, row.defaultValue, 1.0, false, 0, false, false, curveOf(row.shape)};
}

// Rows 189..377: the CC bound to parameter p, -1 (none) .. 127.
constexpr ParamSpec kCcMapRow{-1.0, 127.0, -1.0, 1.0, false, 0, false, false, nullptr};

constexpr std::array<ParamSpec, kNumParams> buildTable()
{
    // The rows start as zeros. An index that neither loop fills keeps max equal to min and fails
    // everyRowIsWellFormed at compile time.
    std::array<ParamSpec, kNumParams> table{};
    for (int row = 0; row < kNumInstrumentParams; ++row)
        table[row] = specOf(kParamTable.rows[row]);
    // These rows are continuous, not discrete: 0 gives -1 and 0.5 gives -1 + 128 * 0.5 = 63, but
    // positions in between give fractions.
    for (int row = kCcMapBase; row < kNumParams; ++row)
        table[row] = kCcMapRow;
    return table;
}

constexpr std::array<ParamSpec, kNumParams> kTable = buildTable();

// The lower tone's rows are the upper tone's, block for block.
constexpr bool lowerRowsMirror()
{
    // Whole specs are compared, including the curve pointer, so a lower row with the right range
    // but another curve is caught too.
    for (int k = 0; k < kToneBlockSize; ++k)
        if (!(kTable[kUpperToneBase + k] == kTable[kLowerToneBase + k]))
            return false;
    for (int p = kUpperPatchFirst; p <= kUpperPatchLast; ++p)
        if (!(kTable[p] == kTable[p + kLowerPatchOffset]))
            return false;
    // The tempo sync rows shift by an offset of their own and are therefore listed one by one.
    for (const int p : {kUpperLfo1Sync, kUpperLfo1SyncDiv, kLfo2Sync, kLfo2SyncDiv})
        if (!(kTable[p] == kTable[p + kLowerSyncOffset]))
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
        // normalizedToReal returns a discrete value without adding min, so the range has to be
        // exactly 0..numValues - 1: five items need a max of 4.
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

static_assert(lowerRowsMirror(), "the lower tone's rows must equal the upper tone's");
static_assert(everyRowIsWellFormed());
// A count of two together with the two named rows proves that no other row is a gain.
static_assert(countGainRows() == 2 && kTable[kMasterVolume].isGain && kTable[kPatchVolume].isGain);
static_assert(kTable[kVcfCutoff].curve == &sw::vcfCutoff && kTable[kVcfCutoff + kLowerToneOffset].curve == &sw::vcfCutoff);

// Filled by initSpecs; zeros until then.
std::array<ParamSpec, kNumParams> gSpecs{};
// Stands in for an index outside the table, so getSpec never returns null.
constexpr ParamSpec gZeroSpec{};

} // namespace

void initSpecs()
{
    // A function-local static is initialised exactly once even when instruments
    // (or tests) are built on several threads at once, outside any construction
    // mutex; a concurrent caller waits until the fill is complete.
    static const bool filled = [] {
        // The one place that writes gSpecs; readers need no lock once this copy is done.
        gSpecs = kTable;
        return true;
    }();
    (void)filled;
}

const ParamSpec* getSpec(int index)
{
    // The cast turns a negative index into a very large number, so a single comparison covers both
    // ends of the range.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kNumParams))
        return &gZeroSpec;
    // Points into static storage, so the pointer stays valid and a caller need not copy the row.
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
    // With five items 0.4 gives round(1.6) = 2, and 0.625 gives round(2.5) = 3.
    if (s.isDiscrete)
        return std::round(x * (s.numValues - 1)); // halves away from zero; min is 0
    // The curve replaces the plain rule completely and receives the row's own limits.
    if (s.curve != nullptr)
        return s.curve(x, s.min, s.max);
    if (s.logScale)
        return s.min * std::pow(s.max / s.min, x);
    // The master volume runs from -30 to 0 dB, so 0.6 gives -30 + 30 * 0.6 = -12 dB.
    return s.min + (s.max - s.min) * std::pow(x, s.exponent);
}

} // namespace orl::params
