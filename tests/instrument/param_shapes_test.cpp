/*
 * Checks the curves that convert instrument parameters between normalized 0..1 positions and real
 * values, in both directions. Most tests build a ParamSet, fetch a parameter's shape and pass that
 * same parameter back into the conversion call. The forward direction is compared with
 * normalizedToReal(), which acts as the reference. The inverse is checked by round trips, by a
 * table of worked figures and by values past the curve's ends. The remaining tests cover NaN
 * input, heap use during conversion and ranges that start at zero.
 */
#include "params/ParamShapes.h"
#include "params/ParamSpecs.h"
#include "tests/instrument/ParamSet.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace orl::params;
using orl::test::ParamSet;
using plugin::IParam;

// Indices of the parameters that own one of the instrument's shapes: exactly
// the rows with a curve.
std::vector<int> shapedParams()
{
    std::vector<int> out;
    // getSpec() is dereferenced without a null check, so each index below kNumParams must have a
    // row.
    for (int i = 0; i < kNumParams; ++i)
        if (getSpec(i)->curve != nullptr)
            out.push_back(i);
    return out;
}

// The tolerance is absolute (1e-12) while b is within ±1 and grows with b beyond that: for b =
// 30000 it is 3e-8. b is the reference value. A NaN on either side makes the comparison false.
bool sameValue(double a, double b)
{
    return std::abs(a - b) <= 1e-12 * std::max(1.0, std::abs(b));
}

TEST(ParamShapes, FortyNineParametersUseTheTwentyFourShapes)
{
    // No ParamSet is built in this test, so it runs initSpecs() itself before shapedParams() reads
    // the rows.
    initSpecs();
    EXPECT_EQ(shapedParams().size(), 49u);
    // The ids are cast from a plain counter, so the ShapeId values must stay contiguous from 1 up
    // to kNumInstrumentShapes.
    for (int id = 1; id <= kNumInstrumentShapes; ++id) {
        const auto shape = makeShape(static_cast<ShapeId>(id));
        // ASSERT rather than EXPECT, because the next line calls through the pointer.
        ASSERT_NE(shape, nullptr);
        // Clone() hands back a raw pointer that the caller owns; the unique_ptr frees it.
        const std::unique_ptr<IParam::Shape> clone(shape->Clone());
        EXPECT_EQ(clone->GetDisplayType(), shape->GetDisplayType()) << id;
        // A plain linear shape returned for some id would still pass the checks above, so the cast
        // to ShapeLinear has to fail.
        EXPECT_EQ(dynamic_cast<const IParam::ShapeLinear*>(shape.get()), nullptr) << id;
    }
}

// Forward, every shape gives its row's curve (normalizedToReal) at every
// normalized value, outside 0..1 included; a clone converts the same way.
TEST(ParamShapes, ForwardEqualsTheSpecCurve)
{
    const ParamSet set;
    for (const int index : shapedParams()) {
        SCOPED_TRACE("parameter " + std::to_string(index) + " " + set[index].GetName());
        const IParam& p = set[index];
        const IParam::Shape& shape = *p.GetShape();
        const std::unique_ptr<IParam::Shape> clone(shape.Clone());
        // Runs n from -0.1 to 1.1 in steps of 0.001, so input below 0 and above 1 must also agree
        // with the reference.
        for (int i = -100; i <= 1100; ++i) {
            const double n = i / 1000.0;
            const double expected = normalizedToReal(index, n);
            // Exact equality, not a tolerance: the shape and normalizedToReal() must yield the
            // same double, so a change to the arithmetic of just one of them can fail here.
            EXPECT_EQ(shape.NormalizedToValue(n, p), expected) << n;
            EXPECT_EQ(clone->NormalizedToValue(n, p), expected) << n;
        }
        // Exactly on each 5 % breakpoint too.
        for (int k = 0; k <= 20; ++k)
            EXPECT_EQ(shape.NormalizedToValue(k / 20.0, p), normalizedToReal(index, k / 20.0)) << k;
    }
}

// The inverse undoes the forward wherever the curve is strictly monotonic, and
// the forward undoes the inverse for every value the curve reaches (a value on
// a flat run maps to the run's start, whose forward is that value).
TEST(ParamShapes, InverseRoundTrips)
{
    const ParamSet set;
    for (const int index : shapedParams()) {
        SCOPED_TRACE("parameter " + std::to_string(index) + " " + set[index].GetName());
        const IParam& p = set[index];
        const IParam::Shape& shape = *p.GetShape();
        const auto forward = [&](double n) { return shape.NormalizedToValue(n, p); };
        // Step to the neighbours used to detect a flat run. It is smaller than the 0.001 grid, and
        // since i stays within 1..999, n - h and n + h stay inside 0..1.
        const double h = 1e-4;
        for (int i = 1; i < 1000; ++i) {
            const double n = i / 1000.0;
            const double v = forward(n);
            // On a flat run many positions share one value, so the inverse cannot recover n. For
            // kVcfEnvAmount both 0.95 and 0.97 give 9.1168. Equality on one side is enough to
            // skip, which also leaves out the run's edges.
            if (forward(n - h) == v || forward(n + h) == v)
                continue; // flat run
            EXPECT_NEAR(shape.ValueToNormalized(v, p), n, 1e-9) << n;
        }
        // A curve may fall: kPulseWidth goes from 50 at 0 to 0 at 1, so the ends must be sorted
        // before the values between them are stepped through.
        const double lo = std::min(forward(0.0), forward(1.0));
        const double hi = std::max(forward(0.0), forward(1.0));
        for (int i = 0; i <= 1000; ++i) {
            // Steps evenly in value rather than position. For kPulseWidth, i = 500 gives v = 25,
            // which maps to n = 0.5 and back to 25. This holds only for a curve without jumps,
            // since each value between the ends must be reachable.
            const double v = lo + (hi - lo) * i / 1000.0;
            const double n = shape.ValueToNormalized(v, p);
            EXPECT_GE(n, 0.0);
            EXPECT_LE(n, 1.0);
            EXPECT_NEAR(forward(n), v, 1e-9 * std::max(1.0, std::abs(v))) << v;
        }
    }
}

TEST(ParamShapes, NanStandsForTheDefault)
{
    const ParamSet set;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const int index : shapedParams()) {
        const IParam& p = set[index];
        EXPECT_EQ(p.GetShape()->NormalizedToValue(nan, p), p.GetDefault()) << index;
        // The inverse of NaN is compared with the inverse of the default through sameValue(),
        // which leaves room for rounding, whereas the forward result above must be exactly the
        // default.
        EXPECT_TRUE(sameValue(p.GetShape()->ValueToNormalized(nan, p),
                              p.GetShape()->ValueToNormalized(p.GetDefault(), p)))
            << index;
        // FromNormalized() is expected to return the default after Constrain(), hence the
        // constrained value on the right.
        EXPECT_EQ(p.FromNormalized(nan), p.Constrain(p.GetDefault())) << index;
    }
}

enum class Dir { Forward, Inverse };

struct Example {
    int index;
    Dir dir;
    // Normalized position for Dir::Forward, real value in the parameter's own units for
    // Dir::Inverse; expected is the opposite kind.
    double input;
    double expected;
};

TEST(ParamShapes, WorkedExamples)
{
    const ParamSet set;
    // Inverse rows also fix the choice on flat runs: 1010 on kLfo1Delay gives the run's start,
    // 0.2, while 9.1168 on the flat top of kVcfEnvAmount gives 1.0. Input out of reach goes to the
    // nearer end, so on the falling kPulseWidth 60 gives 0.0 and -1 gives 1.0.
    const std::vector<Example> examples{
        {kBalance, Dir::Forward, 0.25, 0.209},         // Balance
        {kBalance, Dir::Forward, 0.525, 0.507},
        {kBalance, Dir::Inverse, 0.209, 0.25},
        {kBalance, Dir::Inverse, 0.75, 0.74453125},
        {kPortamento, Dir::Forward, 0.25, 14.0},       // Portamento
        {kPortamento, Dir::Forward, 0.5, 28.0},
        {kPortamento, Dir::Forward, 0.55, 46.5},
        {kPortamento, Dir::Forward, 0.95, 1805.0},
        {kPortamento, Dir::Inverse, 100.0, 0.63571429},
        {kLfo2Rate, Dir::Forward, 0.0, 0.016},         // LFO2 Rate
        {kLfo2Rate, Dir::Forward, 0.5, 3.8969913},
        {kLfo2Rate, Dir::Forward, 1.0, 16.0},
        {kLfo2Rate, Dir::Inverse, 1.0, 0.21121042},
        {kLfo2Rate, Dir::Inverse, 20.0, 1.0},
        {kLfo2Rate, Dir::Inverse, 0.01, 0.0},
        {kVco2Fine, Dir::Forward, 0.0, -49.862823},    // VCO2 Fine
        {kVco2Fine, Dir::Forward, 0.5, 0.0},
        {kVco2Fine, Dir::Forward, 0.75, 19.562175},
        {kVco2Fine, Dir::Forward, 1.0, 49.862823},
        {kVco2Fine, Dir::Inverse, -50.0, 0.0},
        {kVco2Fine, Dir::Inverse, 50.0, 1.0},
        {kVco2Fine, Dir::Inverse, 10.0, 0.62843289},
        {kHpfCutoff, Dir::Forward, 0.1, 20.0},         // HPF Cutoff
        {kHpfCutoff, Dir::Forward, 0.125, 20.668817},
        {kHpfCutoff, Dir::Forward, 0.2, 30.39},
        {kHpfCutoff, Dir::Forward, 0.5, 250.6},
        {kHpfCutoff, Dir::Inverse, 30.39, 0.2},
        {kHpfCutoff, Dir::Inverse, 30.0, 0.19816840},
        {kVcfCutoff, Dir::Forward, 0.0, 5.0},          // VCF Cutoff
        {kVcfCutoff, Dir::Forward, 0.075, 10.0},
        {kVcfCutoff, Dir::Forward, 0.5, 548.75},
        {kVcfCutoff, Dir::Forward, 1.0, 30000.0},
        {kVcfCutoff, Dir::Inverse, 4000.0, 0.72150476},
        {kVcfEnvAmount, Dir::Forward, 0.95, 9.1168},   // VCF Env Amount, flat top
        {kVcfEnvAmount, Dir::Forward, 0.97, 9.1168},
        {kVcfEnvAmount, Dir::Forward, 1.0, 9.1168},
        {kVcfEnvAmount, Dir::Inverse, 9.1168, 1.0},
        {kVcaLevel, Dir::Forward, 0.0, 0.039865},      // VCA Level
        {kVcaLevel, Dir::Inverse, 0.02, 0.0},
        {kEnv1Attack, Dir::Forward, 0.0, 2.5312},      // ENV1 Attack
        {kEnv1Attack, Dir::Inverse, 2.0, 0.0},
        {kEnv1Attack, Dir::Inverse, 10.0, 0.15205580},
        {kEnv2Attack, Dir::Forward, 0.0, 2.5312},      // ENV2 Attack
        {kEnv2Attack, Dir::Inverse, 10.0, 0.15205580},
        {kEnv1Decay, Dir::Inverse, 200.0, 0.51055684}, // ENV1 Decay
        {kEnv2Decay, Dir::Inverse, 200.0, 0.42242915}, // ENV2 Decay
        {kEnv1Sustain, Dir::Forward, 0.5, 0.356732},   // ENV1 Sustain
        {kEnv1Sustain, Dir::Inverse, 0.7, 0.76813825},
        {kEnv2Sustain, Dir::Inverse, 0.7, 0.76813825}, // ENV2 Sustain
        {kLfo1Rate, Dir::Forward, 0.05, 0.02596151},   // LFO Rate
        {kLfo1Rate, Dir::Forward, 0.1, 0.0337},
        {kLfo1Rate, Dir::Inverse, 5.0, 0.67245488},
        {kLfo1Delay, Dir::Forward, 0.2, 1010.0},       // LFO Delay
        {kLfo1Delay, Dir::Forward, 0.25, 1010.0},
        {kLfo1Delay, Dir::Inverse, 1010.0, 0.2},
        {kLfo1Delay, Dir::Inverse, 3955.0, 1.0},
        {kVcoModEnv1, Dir::Forward, 0.15, 0.0328},     // VCO Mod ENV1
        {kVcoModEnv1, Dir::Forward, 0.2, 0.0328},
        {kVcoModEnv1, Dir::Forward, 0.25, 0.0328},
        {kVcoModEnv1, Dir::Inverse, 0.0328, 0.15},
        {kVcoModEnv1, Dir::Inverse, 0.0655, 0.3},
        {kPulseWidth, Dir::Forward, 0.0, 50.0},        // Pulse Width
        {kPulseWidth, Dir::Forward, 0.5, 25.0},
        {kPulseWidth, Dir::Forward, 1.0, 0.0},
        {kPulseWidth, Dir::Inverse, 50.0, 0.0},
        {kPulseWidth, Dir::Inverse, 60.0, 0.0},
        {kPulseWidth, Dir::Inverse, -1.0, 1.0},
        {kDynamicsTime, Dir::Inverse, 1.0, 0.95},      // Dynamics Time: no top step
        {kDynamicsTime, Dir::Inverse, 0.0838, 0.2},
        {kDynamicsTime, Dir::Forward, 0.95, 1.0},
    };
    for (const auto& e : examples) {
        const IParam& p = set[e.index];
        const double got = e.dir == Dir::Forward ? p.GetShape()->NormalizedToValue(e.input, p)
                                                 : p.GetShape()->ValueToNormalized(e.input, p);
        // Rounding a figure to six decimals shifts it by at most 5e-7, which fits in this limit.
        // The limit is absolute, so large results such as 30000 are held to it as well.
        EXPECT_NEAR(got, e.expected, 1e-6) << p.GetName() << (e.dir == Dir::Forward ? " forward " : " inverse ")
                                           << e.input;
    }
}

// Values the parameter may hold beyond its curve's reach go to 0 or 1.
TEST(ParamShapes, ValuesBeyondTheCurveGoToItsEnds)
{
    const ParamSet set;
    // Each value lies past what the curve reaches. kVco2Fine, for example, tops out at 49.862823,
    // so 49.95 must give 1.0, and kVcaLevel starts at 0.039865, so 0.01 must give 0.0.
    const struct {
        int index;
        double value;
        double expected;
    } cases[] = {
        {kVco2Fine, 49.95, 1.0},
        {kVco2Fine, -49.95, 0.0},
        {kVcaLevel, 0.01, 0.0},
        {kVcaLfoAmount, 0.99, 1.0},
        {kEnv1Attack, 20352.1, 1.0},
        {kEnv1Decay, 9900.0, 1.0},
        {kEnv1Decay, 1.0, 0.0},
        {kEnv1Release, 5.0, 0.0},
        {kEnv2Decay, 19900.0, 1.0},
        {kEnv2Release, 19500.0, 1.0},
        {kLfo1Rate, 65.11, 1.0},
        {kVcoModLfo, 61.0, 1.0},
        {kVcoModEnv1, 24.06, 1.0},
        {kPwmAmount, 0.99, 1.0},
    };
    for (const auto& c : cases) {
        const IParam& p = set[c.index];
        // Compared exactly: the result has to be 0 or 1 itself, not a number close to it.
        EXPECT_EQ(p.GetShape()->ValueToNormalized(c.value, p), c.expected) << p.GetName() << " " << c.value;
    }
}

// Host automation and learned control changes convert on the audio thread.
TEST(ParamShapes, ConversionsDoNotAllocate)
{
    const ParamSet set;
    // Summing the results keeps the conversions from being optimized away, and a single NaN or
    // infinity among them leaves the sum non-finite for the last check.
    double sink = 0.0;
    // Opened after the ParamSet is built, so that the set's own allocations stay out of the count.
    orl::test::AllocationScope scope;
    // Covers each parameter, not just those with a curve.
    for (int index = 0; index < kNumParams; ++index) {
        const IParam& p = set[index];
        for (int i = 0; i <= 100; ++i) {
            const double n = i / 100.0;
            sink += normalizedToReal(index, n);
            sink += p.GetShape()->ValueToNormalized(p.GetShape()->NormalizedToValue(n, p), p);
        }
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

// The worked examples start these two curves above zero, at 0.016 and 5.0. Here the minimum is 0,
// and the conversions must return 0.0 rather than NaN or infinity.
TEST(ParamShapes, DegenerateRangesAreGuarded)
{
    IParam p;
    const auto lfo2 = makeShape(ShapeId::Lfo2Rate);
    const auto cutoff = makeShape(ShapeId::VcfCutoff);
    p.InitDouble("x", 0.0, 0.0, 16.0, 0.001, "", 0, "", *lfo2);
    EXPECT_EQ(p.GetShape()->NormalizedToValue(0.5, p), 0.0);
    // 3.0 lies well inside 0..16, so the 0.0 comes from the zero minimum and not from clamping at
    // an end.
    EXPECT_EQ(p.GetShape()->ValueToNormalized(3.0, p), 0.0);
    // Sets the same parameter up again with the other shape, so GetShape() has to be called afresh
    // afterwards.
    p.InitDouble("x", 0.0, 0.0, 30000.0, 0.01, "", 0, "", *cutoff);
    EXPECT_EQ(p.GetShape()->NormalizedToValue(0.5, p), 0.0);
}

} // namespace
