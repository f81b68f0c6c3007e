/*
 * Checks the breakpoint tables and the conversions built on them. One pass over a list of tables
 * tests the shape that lookup and its inverse rely on: known row counts, rising positions, values
 * that never fall and breakpoints that read back exactly. Separate tests compare the stored log2
 * cutoff values with std::log2 and read them during static initialisation. A list of worked
 * examples then pins interpolation, flat runs, clamping and NaN handling to fixed numbers.
 */
#include "engine/shapes/ValueCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace orl::dsp::shapes;

// One table with the size and end position it should have. Both are written out here instead of
// being read from the table, so a lost row or a shifted end is noticed. A table gets the shape
// checks only if it is listed in allTables().
struct NamedTable {
    const char* name;
    Table table;
    std::size_t rows;
    // The x of the last row: 100, 127 or 1, depending on the scale the table's positions use.
    double lastPosition;
};

const std::vector<NamedTable>& allTables()
{
    static const std::vector<NamedTable> tables{
        {"kVco2FineTable", kVco2FineTable, 21, 100},
        {"kHpfCutoffTable", kHpfCutoffTable, 21, 100},
        {"kVcfEnvAmountTable", kVcfEnvAmountTable, 21, 100},
        {"kVcfLfoAmountTable", kVcfLfoAmountTable, 21, 100},
        {"kVcaLevelTable", kVcaLevelTable, 21, 100},
        {"kVcaLfoAmountTable", kVcaLfoAmountTable, 21, 100},
        {"kEnv2AttackTable", kEnv2AttackTable, 21, 100},
        {"kEnv1DecayTable", kEnv1DecayTable, 21, 100},
        {"kEnvSustainTable", kEnvSustainTable, 21, 100},
        {"kEnv1ReleaseTable", kEnv1ReleaseTable, 21, 100},
        {"kEnv2DecayTable", kEnv2DecayTable, 21, 100},
        {"kEnv2ReleaseTable", kEnv2ReleaseTable, 21, 100},
        {"kLfo1DelayTable", kLfo1DelayTable, 21, 100},
        {"kVcoModLfoAmountTable", kVcoModLfoAmountTable, 21, 100},
        {"kVcoModEnvAmountTable", kVcoModEnvAmountTable, 21, 100},
        {"kPwmAmountTable", kPwmAmountTable, 21, 100},
        {"kDynamicsTimeTable", kDynamicsTimeTable, 21, 100},
        {"kEnv2SustainTable", kEnv2SustainTable, 21, 100},
        {"kLfo1RandomRateTable", kLfo1RandomRateTable, 21, 100},
        {"kBalanceLut", kBalanceLut, 21, 1},
        {"kEnv2KeyFollowTable", kEnv2KeyFollowTable, 11, 100},
        {"kVcfCutoffTable", kVcfCutoffTable, 19, 100},
        {"kLfo1RateTable", kLfo1RateTable, 20, 100},
        {"kCc7VolumeTable", kCc7VolumeTable, 19, 127},
        {"kVcfEnvDepthPanelsTable", kVcfEnvDepthPanelsTable, 17, 100},
        {"kEnv1VcfAttackScaleTable", kEnv1VcfAttackScaleTable, 16, 100},
        {"kDynamicsLevelTable", kDynamicsLevelTable, 5, 1},
    };
    return tables;
}

TEST(ValueCurves, EveryTableHasItsRowsRisingPositionsAndValuesThatNeverFall)
{
    for (const auto& t : allTables()) {
        SCOPED_TRACE(t.name);
        // ASSERT leaves the test on a wrong size, before front() and back() could touch an empty
        // table; tables later in the list then go unchecked.
        ASSERT_EQ(t.table.size(), t.rows);
        EXPECT_EQ(t.table.front().x, 0.0);
        EXPECT_EQ(t.table.back().x, t.lastPosition);
        for (std::size_t i = 1; i < t.table.size(); ++i) {
            // Two equal positions would leave a segment of width 0 to interpolate across.
            EXPECT_GT(t.table[i].x, t.table[i - 1].x) << "row " << i;
            // Equal neighbours are allowed: kHpfCutoffTable holds 30.39 at both 20 and 25.
            EXPECT_GE(t.table[i].y, t.table[i - 1].y) << "row " << i;
        }
        // Every breakpoint reads back exactly, and the inverse of a breakpoint
        // on a rising stretch is its own position.
        for (std::size_t i = 0; i < t.table.size(); ++i) {
            EXPECT_EQ(lookup(t.table, t.table[i].x), t.table[i].y) << "row " << i;
            // On a flat run the inverse returns the first position holding the value: 30.39 in
            // kHpfCutoffTable gives 20, not 25, so later rows of a run are left out. Testing i ==
            // 0 first also keeps i - 1 from wrapping round.
            const bool startsRun = i == 0 || t.table[i].y > t.table[i - 1].y;
            if (startsRun) {
                // The default interpolation will do even for tables read geometrically elsewhere,
                // since both kinds agree at the breakpoints.
                EXPECT_NEAR(inverseLookup(t.table, t.table[i].y), t.table[i].x, 1e-9) << "row " << i;
            }
        }
    }
    // The glide curve is kept as two arrays, so their sizes have to match for an index to name one
    // point. Both must rise strictly; flat runs are not allowed here.
    ASSERT_EQ(kGlideLutNorm.size(), 7u);
    ASSERT_EQ(kGlideLutMs.size(), 7u);
    for (std::size_t i = 1; i < kGlideLutNorm.size(); ++i) {
        EXPECT_GT(kGlideLutNorm[i], kGlideLutNorm[i - 1]);
        EXPECT_GT(kGlideLutMs[i], kGlideLutMs[i - 1]);
    }
}

TEST(ValueCurves, Log2CutoffTableHoldsTheLogarithmOfEveryHzValue)
{
    ASSERT_EQ(kVcfCutoffTableLog2Hz.size(), kVcfCutoffTable.size());
    for (std::size_t i = 0; i < kVcfCutoffTable.size(); ++i) {
        volatile double hz = kVcfCutoffTable[i].y; // computed at run time
        // The match must be exact, so a literal rounded in its last digits fails. Without the
        // volatile above, the compiler could fold the logarithm and the run-time library would go
        // unused.
        EXPECT_EQ(kVcfCutoffTableLog2Hz[i], std::log2(hz)) << "row " << i;
    }
    // The ends are log2 of 5 Hz and of 30000 Hz.
    EXPECT_NEAR(kVcfCutoffTableLog2Hz.front(), 2.3219281, 1e-7);
    EXPECT_NEAR(kVcfCutoffTableLog2Hz.back(), 14.8726749, 1e-7);
}

// The log2 table is constant data, usable during another translation unit's
// static initialisation.
const double gCutoffAtStartUp = lookupLog2Hz(50.0);

TEST(ValueCurves, CutoffLookupIsReadyDuringStaticInitialisation)
{
    // The global is set during dynamic initialisation, whose order across translation units is not
    // fixed. A log2 table filled in that same phase could still be all zeros when read, and the
    // result would not be 548.75 Hz.
    EXPECT_NEAR(gCutoffAtStartUp, 548.75, 1e-9);
}

// One named check. The call is wrapped in a function so that it runs inside the loop, where a
// mismatch is reported with its description.
struct Example {
    const char* what;
    std::function<double()> f;
    double expected;
};

TEST(ValueCurves, WorkedExamples)
{
    // Geometric lookups interpolate the logarithm: cutoff 17.5 lies midway between 20 and 55.6 Hz
    // and gives sqrt(20 * 55.6), about 33.3, where a linear one would give 37.8. Input outside a
    // table is held to its ends: CC7 position 200 reads 1.0, and the inverse of 3 Hz is position
    // 0. On a flat run the inverse takes the lowest position, so a dynamics time of 1.0 gives 95.
    // NaN counts as position 0 in both directions. Inverse results divided by 100 are compared as
    // settings from 0 to 1.
    const std::vector<Example> examples{
        {"lookup env amount on breakpoint 25", [] { return lookup(kVcfEnvAmountTable, 25); }, 2.077},
        {"lookup env amount at 0", [] { return lookup(kVcfEnvAmountTable, 0); }, 0.0},
        {"lookup env amount at 100", [] { return lookup(kVcfEnvAmountTable, 100); }, 9.1168},
        {"hpf flat start at 0", [] { return lookup(kHpfCutoffTable, 0); }, 20.0},
        {"hpf flat start at 7.3", [] { return lookupGeometric(kHpfCutoffTable, 7.3); }, 20.0},
        {"hpf flat start at 10", [] { return lookupGeometric(kHpfCutoffTable, 10); }, 20.0},
        {"hpf flat run at 20", [] { return lookupGeometric(kHpfCutoffTable, 20); }, 30.39},
        {"hpf flat run at 22.5", [] { return lookupGeometric(kHpfCutoffTable, 22.5); }, 30.39},
        {"hpf flat run at 25", [] { return lookupGeometric(kHpfCutoffTable, 25); }, 30.39},
        {"cc7 flat 105", [] { return lookup(kCc7VolumeTable, 105); }, 0.815277},
        {"cc7 flat 108", [] { return lookup(kCc7VolumeTable, 108); }, 0.815277},
        {"cc7 flat 110", [] { return lookup(kCc7VolumeTable, 110); }, 0.815277},
        {"cc7 flat 123", [] { return lookup(kCc7VolumeTable, 123); }, 1.0},
        {"cc7 flat 127", [] { return lookup(kCc7VolumeTable, 127); }, 1.0},
        {"above the last position", [] { return lookup(kCc7VolumeTable, 200); }, 1.0},
        {"cc7 gain 0", [] { return cc7VolumeNormToGain(0.0); }, 0.002039},
        {"cc7 gain 64", [] { return cc7VolumeNormToGain(64.0 / 127.0); }, 0.3207594},
        {"cc7 gain 100", [] { return cc7VolumeNormToGain(100.0 / 127.0); }, 0.736326},
        {"cc7 gain 127", [] { return cc7VolumeNormToGain(1.0); }, 1.0},
        {"cc7 gain below 0", [] { return cc7VolumeNormToGain(-0.5); }, 0.002039},
        {"cc7 gain above 1", [] { return cc7VolumeNormToGain(3.0); }, 1.0},
        {"env1 vcf attack 0", [] { return env1AttackVcfInternalEnvMsFromNorm(0.0); }, 1.77184},
        {"env1 vcf attack 0.5", [] { return env1AttackVcfInternalEnvMsFromNorm(0.5); }, 196.707},
        {"env1 vcf attack 1", [] { return env1AttackVcfInternalEnvMsFromNorm(1.0); }, 28492.91662},
        {"env1 attack 0", [] { return env1AttackInternalEnvMsFromNorm(0.0); }, 2.5312},
        {"env1 decay 1", [] { return env1DecayInternalEnvMsFromNorm(1.0); }, 19744.8125},
        {"env1 decay vcf 0", [] { return env1DecayVcfInternalEnvMsFromNorm(0.0); }, 7.5},
        {"env1 release 1", [] { return env1ReleaseInternalEnvMsFromNorm(1.0); }, 19191.2292},
        {"env1 release vcf 0", [] { return env1ReleaseVcfInternalEnvMsFromNorm(0.0); }, 9.8125},
        {"env2 attack 0", [] { return env2AttackInternalEnvMsFromNorm(0.0); }, 3.1488128},
        {"env2 attack 1", [] { return env2AttackInternalEnvMsFromNorm(1.0); }, 25317.9916252},
        {"env2 decay 0", [] { return env2DecayInternalEnvMsFromNorm(0.0); }, 4.8},
        {"env2 decay 1", [] { return env2DecayInternalEnvMsFromNorm(1.0); }, 12636.68},
        {"env2 release 0", [] { return env2ReleaseInternalEnvMsFromNorm(0.0); }, 8.536875},
        {"env2 release 0.5", [] { return env2ReleaseInternalEnvMsFromNorm(0.5); }, 332.702529},
        {"env2 release 1", [] { return env2ReleaseInternalEnvMsFromNorm(1.0); }, 16696.369404},
        {"env2 sustain 0.5", [] { return env2SustainNormToLevel(0.5); }, 0.3125},
        {"env2 sustain 1", [] { return env2SustainNormToLevel(1.0); }, 1.0},
        {"dynamics level 0.39", [] { return dynamicsLevelNormToDepth(0.39); }, 0.461},
        {"dynamics level 1", [] { return dynamicsLevelNormToDepth(1.0); }, 1.0},
        {"env2 key follow 0.55", [] { return env2KeyFollowNormToAmount(0.55); }, 0.599793},
        {"env2 key follow 1", [] { return env2KeyFollowNormToAmount(1.0); }, 1.021178},
        {"random lfo rate 1", [] { return lfo1RandomRateNormToHz(1.0); }, 124.449},
        {"random lfo rate 0", [] { return lfo1RandomRateNormToHz(0.0); }, 0.02},
        {"env depth panels 0.125", [] { return vcfEnvDepthNormToPanels(0.125); }, 10.51},
        {"env depth panels 1", [] { return vcfEnvDepthNormToPanels(1.0); }, 82.34},
        {"cutoff 17.5", [] { return lookupLog2Hz(17.5); }, std::sqrt(20.0 * 55.6)},
        {"cutoff 7.5", [] { return lookupLog2Hz(7.5); }, 10.0},
        {"cutoff 0", [] { return lookupLog2Hz(0.0); }, 5.0},
        {"cutoff 100", [] { return lookupLog2Hz(100.0); }, 30000.0},
        {"cutoff above 100", [] { return lookupLog2Hz(150.0); }, 30000.0},
        {"lfo rate 5", [] { return lookupGeometric(kLfo1RateTable, 5.0); }, std::sqrt(0.02 * 0.0337)},
        {"inverse cutoff 4000", [] { return inverseLookupLog2Hz(4000.0) / 100.0; }, 0.72150476},
        {"inverse cutoff 3 Hz", [] { return inverseLookupLog2Hz(3.0); }, 0.0},
        {"inverse cutoff 40 kHz", [] { return inverseLookupLog2Hz(40000.0); }, 100.0},
        {"inverse hpf 30", [] { return inverseLookup(kHpfCutoffTable, 30.0, Interpolation::Geometric) / 100.0; }, 0.19816840},
        {"inverse hpf on flat run", [] { return inverseLookup(kHpfCutoffTable, 30.39, Interpolation::Geometric); }, 20.0},
        {"inverse lfo rate 5", [] { return inverseLookup(kLfo1RateTable, 5.0, Interpolation::Geometric) / 100.0; }, 0.67245488},
        {"inverse fine 10", [] { return inverseLookup(kVco2FineTable, 10.0) / 100.0; }, 0.62843289},
        {"inverse fine below range", [] { return inverseLookup(kVco2FineTable, -50.0); }, 0.0},
        {"inverse fine above range", [] { return inverseLookup(kVco2FineTable, 50.0); }, 100.0},
        {"inverse sustain 0.7", [] { return inverseLookup(kEnvSustainTable, 0.7) / 100.0; }, 0.76813825},
        {"inverse delay flat run", [] { return inverseLookup(kLfo1DelayTable, 1010.0); }, 20.0},
        {"inverse balance 0.75", [] { return inverseLookup(kBalanceLut, 0.75); }, 0.74453125},
        {"inverse dynamics time top", [] { return inverseLookup(kDynamicsTimeTable, 1.0); }, 95.0},
        {"inverse of NaN is the first position", [] { return inverseLookup(kVco2FineTable, std::nan("")); }, 0.0},
        {"conversion of NaN is that of 0", [] { return env2AttackInternalEnvMsFromNorm(std::nan("")); }, 3.1488128},
    };
    // The tolerance is absolute, so it is very tight for times such as 25317.99 and looser in
    // proportion for gains such as 0.002039. Expected values that are not exact need at least six
    // correct decimals.
    for (const auto& e : examples)
        EXPECT_NEAR(e.f(), e.expected, 1e-6) << e.what;
}

TEST(ValueCurves, Vco2FineKeepsItsAsymmetry)
{
    // Positions 30 and 70 lie equally far from the centre, yet give about -14.0 and +16.8. A curve
    // mirrored about 50 would fail here, while 50 itself must give exactly 0, with no leftover
    // detuning.
    EXPECT_EQ(lookup(kVco2FineTable, 30.0), -13.99539);
    EXPECT_EQ(lookup(kVco2FineTable, 70.0), 16.78102);
    EXPECT_EQ(lookup(kVco2FineTable, 50.0), 0.0);
}

} // namespace
