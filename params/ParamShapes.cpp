/*
 * Turns normalized knob positions into displayed values and displayed values back into positions.
 * makeShape picks a stateless class for a ShapeId, and CurveShape gives these classes their
 * framework side: it replaces a NaN, reads the range from the parameter and passes both to the
 * static forward or inverse of the derived class. Forward calls go to the shapes_wrap functions
 * that also supply the curves of the spec table, so display and engine agree. Where a curve rests
 * on a breakpoint table, its inverse here searches the same table, so curve, table and
 * interpolation have to change together.
 */
#include "params/ParamShapes.h"

#include "engine/Clamp.h"
#include "engine/shapes/ValueCurves.h"
#include "params/ParamSpecs.h"

#include <algorithm>
#include <cmath>

namespace orl::params {

namespace {

namespace dsp = orl::dsp::shapes;
namespace sw = shapes_wrap;
using plugin::IParam;
using orl::dsp::clampTo;
using orl::dsp::clampUnit;

// Bracket inverse over a percent table: at or below the first value 0, at or
// above the last value 1 (unless the table's top has no such step), otherwise
// the position where the value is first reached, / 100.
double bracketInverse(dsp::Table table, double v, dsp::Interpolation mode, bool topStep = true)
{
    // A value at the floor is answered before the search, so a table that starts flat gives its
    // lowest position.
    if (v <= table.front().y)
        return 0.0;
    // With topStep false the top value goes on to the lookup instead, so a table with a flat top
    // can answer with the start of that flat part rather than 1.
    if (topStep && v >= table.back().y)
        return 1.0;
    // Table positions run on the panel scale 0..100, so a found position of 42 becomes 0.42.
    return clampUnit(dsp::inverseLookup(table, v, mode) / 100.0);
}

// Inverse of the envelope-time shapes: the segment that contains the value,
// else the breakpoint nearest to it (ties keep the earlier one).
double nearestInverse(dsp::Table table, double value, double min, double max)
{
    // The clamp uses the parameter's range, not the table's, so v may still lie outside the table;
    // bestX then decides.
    const double v = clampTo(value, min, max);
    double bestX = table[0].x;
    double bestDistance = std::abs(v - table[0].y);
    for (std::size_t i = 1; i < table.size(); ++i) {
        const double y0 = table[i - 1].y;
        const double y1 = table[i].y;
        // A segment may rise or fall, so its two ends are ordered before the containment test.
        const double lo = std::min(y0, y1);
        const double hi = std::max(y0, y1);
        // The test lo < hi leaves out flat segments, where y1 - y0 would be a division by zero
        // below. The first segment that contains v wins, even if a later one reaches the same
        // value.
        if (lo < hi && lo <= v && v <= hi) {
            // Between (20, 10) and (30, 50) a value of 20 gives 20 + 10 * 10 / 40 = 22.5, returned
            // as 0.225. In a falling segment numerator and divisor are both negative, so the
            // fraction stays within 0..1.
            const double x = table[i - 1].x + (table[i].x - table[i - 1].x) * (v - y0) / (y1 - y0);
            return clampUnit(x / 100.0);
        }
        // Measuring the segment's end is enough: its start was measured in the pass before, or
        // ahead of the loop for the first segment.
        const double distance = std::abs(v - y1);
        if (distance < bestDistance) {
            bestDistance = distance;
            bestX = table[i].x;
        }
    }
    // Reached when no segment contains v, for example when it lies below or above the whole table.
    return clampUnit(bestX / 100.0);
}

// Common frame of every shape: no state, the clone is a new object of the same
// class, and a NaN on either side stands for the parameter's default so that it
// never reaches a table search.
template <class Derived, int kDisplayType>
class CurveShape : public IParam::Shape {
public:
    // The derived classes have no members, so a default-constructed object equals this one.
    // Nothing here keeps the pointer; the caller has to delete it.
    IParam::Shape* Clone() const override { return new Derived(); }
    int GetDisplayType() const override { return kDisplayType; }

    // Derived::forward is a static call bound at compile time. The normalized value is passed on
    // unclamped, because the shapes_wrap curves clamp it themselves.
    double NormalizedToValue(double normalized, const IParam& param) const override
    {
        // The default is already a real value, so it is returned directly and skips the curve.
        if (std::isnan(normalized))
            return param.GetDefault();
        return Derived::forward(normalized, param.GetMin(), param.GetMax());
    }

    double ValueToNormalized(double value, const IParam& param) const override
    {
        // Unlike the forward direction, the default still has to pass through the inverse to
        // become a position: a NaN pulse width is read as 50 % and gives 0.0.
        if (std::isnan(value))
            value = param.GetDefault();
        return Derived::inverse(value, param.GetMin(), param.GetMax());
    }
};

// Display types: 0 linear, 1 logarithmic, 6 steep power curve.
constexpr int kLinear = 0;
constexpr int kLog = 1;
constexpr int kSteep = 6;

// Table in normalized units; no clamp forward.
class BalanceShape : public CurveShape<BalanceShape, kLinear> {
public:
    // The range is passed to keep the common signature; sw::balance ignores it.
    static double forward(double n, double min, double max) { return sw::balance(n, min, max); }
    static double inverse(double value, double, double)
    {
        const double v = clampUnit(value);
        if (v <= 0.0)
            return 0.0;
        if (v >= 1.0)
            return 1.0;
        // This table's positions already run 0..1, so there is no division by 100 as in
        // bracketInverse.
        return dsp::inverseLookup(dsp::kBalanceLut, v);
    }
};

// The lower half of the knob covers only 0..28 ms.
class GlideTimeShape : public CurveShape<GlideTimeShape, kLinear> {
public:
    static double forward(double n, double min, double max) { return sw::glide(n, min, max); }
    static double inverse(double value, double min, double max)
    {
        // Two parallel arrays: pos[k] and ms[k] together form one breakpoint, the same pairs that
        // sw::glide walks by position.
        const auto& pos = dsp::kGlideLutNorm;
        const auto& ms = dsp::kGlideLutMs;
        const double v = clampTo(value, min, max);
        if (v <= ms.front())
            return 0.0;
        if (v >= ms.back())
            return 1.0;
        std::size_t k = 1;
        // The loop needs no bound check: v is below ms.back() here, so it stops at the last entry
        // at the latest.
        while (ms[k] < v)
            ++k;
        // The loop ends with ms[k - 1] < v <= ms[k], so the divisor is above zero even if the
        // table repeats a time. If 100 ms sat at 0.6 and 200 ms at 0.7, then 150 ms would give t =
        // 0.5 and the position 0.65.
        const double t = (v - ms[k - 1]) / (ms[k] - ms[k - 1]);
        return pos[k - 1] + (pos[k] - pos[k - 1]) * t;
    }
};

// min * (max/min)^(n^0.33) on the parameter's own range.
class Lfo2RateShape : public CurveShape<Lfo2RateShape, kLog> {
public:
    static double forward(double n, double min, double max) { return sw::lfo2Rate(n, min, max); }
    static double inverse(double value, double min, double max)
    {
        // The two range tests keep the logarithms below defined; sw::lfo2Rate answers such a range
        // with min, which matches position 0.
        if (value <= min || min <= 0.0 || max <= min)
            return 0.0;
        if (value >= max)
            return 1.0;
        // Solves the forward formula for n. On 0.016..16 Hz a rate of 1 Hz gives log(62.5) /
        // log(1000) = 0.5986, and raised to 1 / 0.33 that is about 0.2112, the row's Init value.
        return std::pow(clampUnit(std::log(value / min) / std::log(max / min)), 1.0 / 0.33);
    }
};

class Vco2FineShape : public CurveShape<Vco2FineShape, kLinear> {
public:
    static double forward(double n, double min, double max) { return sw::vco2Fine(n, min, max); }
    static double inverse(double value, double, double)
    {
        const auto& t = dsp::kVco2FineTable;
        // The value is held to the table's own end values, not to the parameter's range, so
        // anything beyond them lands on 0 or 1.
        return bracketInverse(t, clampTo(value, t.front().y, t.back().y), dsp::Interpolation::Linear);
    }
};

class HpfCutoffShape : public CurveShape<HpfCutoffShape, kLog> {
public:
    static double forward(double n, double min, double max) { return sw::hpfCutoff(n, min, max); }
    static double inverse(double v, double, double)
    {
        // The mode has to match the lookupGeometric call in sw::hpfCutoff; a linear search would
        // return a different position between breakpoints.
        return bracketInverse(dsp::kHpfCutoffTable, v, dsp::Interpolation::Geometric);
    }
};

// Has a lookup pair of its own, lookupLog2Hz forward and inverseLookupLog2Hz back, so it repeats
// the end checks of bracketInverse instead of calling it.
class VcfCutoffShape : public CurveShape<VcfCutoffShape, kLog> {
public:
    static double forward(double n, double min, double max) { return sw::vcfCutoff(n, min, max); }
    static double inverse(double v, double, double)
    {
        if (v <= dsp::kVcfCutoffTable.front().y)
            return 0.0;
        if (v >= dsp::kVcfCutoffTable.back().y)
            return 1.0;
        return clampUnit(dsp::inverseLookupLog2Hz(v) / 100.0);
    }
};

// Linear forward with the parameter's range as clamp, bracket inverse without
// an input clamp.
template <class Derived, double (*kCurve)(double, double, double), const auto& kTable>
class PlainTableShape : public CurveShape<Derived, kLinear> {
public:
    // Curve and table are template arguments, so the object itself stays empty and Clone needs
    // nothing to copy.
    static double forward(double n, double min, double max) { return kCurve(n, min, max); }
    static double inverse(double v, double, double)
    {
        return bracketInverse(kTable, v, dsp::Interpolation::Linear);
    }
};

// These classes pair a curve with the table that curve reads in ParamSpecs.cpp. Changing one side
// alone would make the inverse search the wrong table.
class VcfEnvAmountShape : public PlainTableShape<VcfEnvAmountShape, sw::vcfEnvAmount, dsp::kVcfEnvAmountTable> {};
class VcfLfoAmountShape : public PlainTableShape<VcfLfoAmountShape, sw::vcfLfoAmount, dsp::kVcfLfoAmountTable> {};
class Lfo1DelayShape : public PlainTableShape<Lfo1DelayShape, sw::lfo1Delay, dsp::kLfo1DelayTable> {};
class VcoModLfoShape : public PlainTableShape<VcoModLfoShape, sw::vcoModLfo, dsp::kVcoModLfoAmountTable> {};
class VcoModEnvShape : public PlainTableShape<VcoModEnvShape, sw::vcoModEnv, dsp::kVcoModEnvAmountTable> {};

// Amounts 0..1: forward clamps to 0..1, inverse clamps its input to 0..1.
template <class Derived, double (*kCurve)(double, double, double), const auto& kTable, bool kTopStep = true>
class UnitTableShape : public CurveShape<Derived, kLinear> {
public:
    static double forward(double n, double min, double max) { return kCurve(n, min, max); }
    static double inverse(double v, double, double)
    {
        // An input of 1.2 is treated as 1.0, and kTopStep then decides whether 1.0 means position
        // 1 or is searched for.
        return bracketInverse(kTable, clampUnit(v), dsp::Interpolation::Linear, kTopStep);
    }
};

class VcaLevelShape : public UnitTableShape<VcaLevelShape, sw::vcaLevel, dsp::kVcaLevelTable> {};
class VcaLfoAmountShape : public UnitTableShape<VcaLfoAmountShape, sw::vcaLfo, dsp::kVcaLfoAmountTable> {};
// Serves both envelopes: the ENV1 and ENV2 sustain rows name the same ShapeId.
class EnvSustainShape : public UnitTableShape<EnvSustainShape, sw::envSustain, dsp::kEnvSustainTable> {};
class PwmAmountShape : public UnitTableShape<PwmAmountShape, sw::pwm, dsp::kPwmAmountTable> {};
// Its top two rows are both 1.0 and the inverse keeps no top step, so 1.0 maps
// to 0.95, the first position that reaches it.
class DynamicsTimeShape
    : public UnitTableShape<DynamicsTimeShape, sw::dynamicsTime, dsp::kDynamicsTimeTable, false> {};

// Envelope times: linear forward, nearest-breakpoint inverse on the range.
template <class Derived, double (*kCurve)(double, double, double), const auto& kTable>
class EnvTimeShape : public CurveShape<Derived, kSteep> {
public:
    static double forward(double n, double min, double max) { return kCurve(n, min, max); }
    // The range matters here, unlike in the bracket inverses: an attack of 0 ms is first raised to
    // the row's minimum of 2 ms.
    static double inverse(double v, double min, double max) { return nearestInverse(kTable, v, min, max); }
};

// The ENV2 table belongs here because sw::env1Atk reads it too, so 10 ms sits at the same position
// on both attacks.
class Env1AttackShape : public EnvTimeShape<Env1AttackShape, sw::env1Atk, dsp::kEnv2AttackTable> {};
class Env1DecayShape : public EnvTimeShape<Env1DecayShape, sw::env1Dec, dsp::kEnv1DecayTable> {};
class Env1ReleaseShape : public EnvTimeShape<Env1ReleaseShape, sw::env1Rel, dsp::kEnv1ReleaseTable> {};
class Env2AttackShape : public EnvTimeShape<Env2AttackShape, sw::env2Atk, dsp::kEnv2AttackTable> {};
class Env2DecayShape : public EnvTimeShape<Env2DecayShape, sw::env2Dec, dsp::kEnv2DecayTable> {};
class Env2ReleaseShape : public EnvTimeShape<Env2ReleaseShape, sw::env2Rel, dsp::kEnv2ReleaseTable> {};

// Geometric in every segment (the table rises everywhere).
class Lfo1RateShape : public CurveShape<Lfo1RateShape, kLog> {
public:
    static double forward(double n, double min, double max) { return sw::lfo1Rate(n, min, max); }
    static double inverse(double v, double, double)
    {
        return bracketInverse(dsp::kLfo1RateTable, v, dsp::Interpolation::Geometric);
    }
};

// A reversed straight line that ignores the parameter's range.
class PulseWidthShape : public CurveShape<PulseWidthShape, kLinear> {
public:
    static double forward(double n, double min, double max) { return sw::pulseWidthPct(n, min, max); }
    static double inverse(double value, double, double)
    {
        // Below zero the answer is the position of 0 %, which is the far end because the line runs
        // backwards.
        if (value < 0.0)
            return 1.0;
        // A width of 12.5 % gives 1 - 0.25 = 0.75; anything above 50 % counts as 50 and gives 0.
        return 1.0 - std::min(value, 50.0) / 50.0;
    }
};

} // namespace

// The class chosen here and the function curveOf picks in ParamSpecs.cpp must belong together for
// an id, or the displayed value departs from the one the engine is given. A new ShapeId needs a
// case in both switches.
std::unique_ptr<IParam::Shape> makeShape(ShapeId id)
{
    switch (id) {
    case ShapeId::Linear:       return std::make_unique<IParam::ShapeLinear>();
    case ShapeId::Balance:      return std::make_unique<BalanceShape>();
    case ShapeId::GlideTime:    return std::make_unique<GlideTimeShape>();
    case ShapeId::Lfo2Rate:     return std::make_unique<Lfo2RateShape>();
    case ShapeId::Vco2Fine:     return std::make_unique<Vco2FineShape>();
    case ShapeId::HpfCutoff:    return std::make_unique<HpfCutoffShape>();
    case ShapeId::VcfCutoff:    return std::make_unique<VcfCutoffShape>();
    case ShapeId::VcfEnvAmount: return std::make_unique<VcfEnvAmountShape>();
    case ShapeId::VcfLfoAmount: return std::make_unique<VcfLfoAmountShape>();
    case ShapeId::VcaLevel:     return std::make_unique<VcaLevelShape>();
    case ShapeId::VcaLfoAmount: return std::make_unique<VcaLfoAmountShape>();
    case ShapeId::Env1Attack:   return std::make_unique<Env1AttackShape>();
    case ShapeId::Env1Decay:    return std::make_unique<Env1DecayShape>();
    case ShapeId::EnvSustain:   return std::make_unique<EnvSustainShape>();
    case ShapeId::Env1Release:  return std::make_unique<Env1ReleaseShape>();
    case ShapeId::Env2Attack:   return std::make_unique<Env2AttackShape>();
    case ShapeId::Env2Decay:    return std::make_unique<Env2DecayShape>();
    case ShapeId::Env2Release:  return std::make_unique<Env2ReleaseShape>();
    case ShapeId::Lfo1Rate:     return std::make_unique<Lfo1RateShape>();
    case ShapeId::Lfo1Delay:    return std::make_unique<Lfo1DelayShape>();
    case ShapeId::VcoModLfo:    return std::make_unique<VcoModLfoShape>();
    case ShapeId::VcoModEnv:    return std::make_unique<VcoModEnvShape>();
    case ShapeId::PulseWidth:   return std::make_unique<PulseWidthShape>();
    case ShapeId::PwmAmount:    return std::make_unique<PwmAmountShape>();
    case ShapeId::DynamicsTime: return std::make_unique<DynamicsTimeShape>();
    }
    // Reached for a number that is no enumerator; the caller gets a linear shape, not a null
    // pointer.
    return std::make_unique<IParam::ShapeLinear>();
}

} // namespace orl::params
