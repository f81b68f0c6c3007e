#pragma once
// The process-wide spec table: one row per parameter index with the real range,
// the default and the rule that turns a normalized value 0..1 into the real
// value the engine is given, taken from the parameter table (ParamTable.h).
// initSpecs() fills it once; afterwards it is read-only and any thread may
// read it without locks.
#include <cstdint>

#include "params/ParamIds.h"

namespace orl::params {

// A row's own curve: the real value of a normalized value on the range min..max.
using CurveFn = double (*)(double normalized, double min, double max);

struct ParamSpec {
    double min;
    double max;
    double defaultValue;
    double exponent;      // power of the plain linear rule; 1 in every row
    bool isDiscrete;      // whole values 0 .. numValues - 1
    std::int32_t numValues;
    bool logScale;        // plain rule min * (max/min)^x; false in every row
    bool isGain;          // a level in dB (rows 0 and 168)
    CurveFn curve;        // null: the plain rule

    constexpr bool operator==(const ParamSpec&) const = default;
};

// Fills the table on the first call; later calls do nothing. Safe to call from
// several threads at once: every caller returns with the table filled.
void initSpecs();

// Row `index`; for an index outside 0..377 a row of zeros with a null curve.
const ParamSpec* getSpec(int index);

// Real value of a normalized value for row `index`: the normalized value is
// clamped to 0..1, a NaN gives the row's default; 0.0 outside 0..377.
// any thread: real-time safe
double normalizedToReal(int index, double normalized);

// The row curves. x is clamped to 0..1 (NaN counts as 0) and p = 100 x is the
// panel position of the breakpoint tables.
namespace shapes_wrap {

double balance(double normalized, double min, double max);
double glide(double normalized, double min, double max);
double lfo2Rate(double normalized, double min, double max);
double vco2Fine(double normalized, double min, double max);
double hpfCutoff(double normalized, double min, double max);
double vcfCutoff(double normalized, double min, double max);
double vcfEnvAmount(double normalized, double min, double max);
double vcfLfoAmount(double normalized, double min, double max);
double vcaLevel(double normalized, double min, double max);
double vcaLfo(double normalized, double min, double max);
double env1Atk(double normalized, double min, double max);
double env1Dec(double normalized, double min, double max);
double envSustain(double normalized, double min, double max);
double env1Rel(double normalized, double min, double max);
double env2Atk(double normalized, double min, double max);
double env2Dec(double normalized, double min, double max);
double env2Rel(double normalized, double min, double max);
double lfo1Rate(double normalized, double min, double max);
double lfo1Delay(double normalized, double min, double max);
double vcoModLfo(double normalized, double min, double max);
double vcoModEnv(double normalized, double min, double max);
double pulseWidthPct(double normalized, double min, double max);
double pwm(double normalized, double min, double max);
double dynamicsTime(double normalized, double min, double max);

} // namespace shapes_wrap

} // namespace orl::params
