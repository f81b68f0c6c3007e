/*
 * Converts normalized parameter values into engine units and finds the table position that belongs
 * to a given value. The conversions clamp their input, scale it to the table's own positions,
 * interpolate, and in some cases bound or scale the result. The inverse lookups clamp the value
 * and walk up the table to the first segment that reaches it, which works because the values never
 * fall. Nothing is stored between calls, so they can run in any order.
 */
#include "engine/shapes/ValueCurves.h"

#include "engine/Clamp.h"

#include <algorithm>

namespace orl::dsp::shapes {

namespace {

double panel(double normalized)
{
    return 100.0 * clampUnit(normalized);
}

} // namespace

double inverseLookup(Table table, double value, Interpolation mode)
{
    const double first = table.front().y;
    const double last = table.back().y;
    // NaN is replaced first, since it compares false with every number and could not be placed in
    // a segment.
    const double v = std::isnan(value) ? first : clampTo(value, first, last);
    if (v <= first)
        return table.front().x;
    for (std::size_t i = 1; i < table.size(); ++i) {
        const double y0 = table[i - 1].y;
        const double y1 = table[i].y;
        // Stopping at the first segment that reaches v gives the start of a flat run: 30.39 Hz in
        // kHpfCutoffTable gives 20, not 25.
        if (v > y1)
            continue;
        double t = 0.0;
        if (mode == Interpolation::Geometric) {
            // Keeps the logarithms defined and the divisor above zero. Between 21.36 at 15 and
            // 30.39 at 20, a value of 25.48 gives t = 0.5 and position 17.5.
            if (y1 > y0 && y0 > 0.0)
                t = std::log(v / y0) / std::log(y1 / y0);
        } else if (y1 > y0) {
            t = (v - y0) / (y1 - y0);
        }
        return table[i - 1].x + (table[i].x - table[i - 1].x) * t;
    }
    return table.back().x;
}

double inverseLookupLog2Hz(double hz)
{
    const Table table = kVcfCutoffTable;
    const double v = std::isnan(hz) ? table.front().y : clampTo(hz, table.front().y, table.back().y);
    if (v <= table.front().y)
        return table.front().x;
    const double l = std::log2(v);
    for (std::size_t i = 1; i < table.size(); ++i) {
        // The segment is chosen in Hz and only the place within it in log2: 10 Hz lies halfway
        // between 5 and 20 in octaves, so it gives position 7.5.
        if (v > table[i].y)
            continue;
        const double l0 = kVcfCutoffTableLog2Hz[i - 1];
        const double l1 = kVcfCutoffTableLog2Hz[i];
        const double t = l1 > l0 ? (l - l0) / (l1 - l0) : 0.0;
        return table[i - 1].x + (table[i].x - table[i - 1].x) * t;
    }
    return table.back().x;
}

double cc7VolumeNormToGain(double normalized)
{
    // An input of 0.5 is MIDI 63.5, which gives about 0.317; full gain is reached from MIDI 120
    // on.
    return clampTo(lookup(kCc7VolumeTable, 127.0 * clampUnit(normalized)), 0.0, 1.0);
}

double vcfEnvDepthNormToPanels(double normalized)
{
    return lookup(kVcfEnvDepthPanelsTable, panel(normalized));
}

// ENV1 runs on the ENV2 tables: the ENV1 tables only give the shown times.
double env1AttackInternalEnvMsFromNorm(double normalized)
{
    return clampTo(lookup(kEnv2AttackTable, panel(normalized)), 2.0, 22000.0);
}

double env1AttackVcfInternalEnvMsFromNorm(double normalized)
{
    const double p = panel(normalized);
    // The limits apply before the two factors. At 0.5 this gives 1.4 * 206.625 * 0.68 = 196.7 ms,
    // against 206.6 ms for the plain ENV1 attack.
    return 1.4 * clampTo(lookup(kEnv2AttackTable, p), 2.0, 22000.0)
         * lookup(kEnv1VcfAttackScaleTable, p);
}

double env1DecayInternalEnvMsFromNorm(double normalized)
{
    return clampTo(lookup(kEnv2DecayTable, panel(normalized)), 0.1, 20000.0);
}

double env1DecayVcfInternalEnvMsFromNorm(double normalized)
{
    // Only the attack has a separate VCF time; decay and release are the same for both copies.
    return env1DecayInternalEnvMsFromNorm(normalized);
}

double env1ReleaseInternalEnvMsFromNorm(double normalized)
{
    return clampTo(lookup(kEnv2ReleaseTable, panel(normalized)), 0.1, 20000.0);
}

double env1ReleaseVcfInternalEnvMsFromNorm(double normalized)
{
    return env1ReleaseInternalEnvMsFromNorm(normalized);
}

double env2AttackInternalEnvMsFromNorm(double normalized)
{
    // The factor sets ENV2 apart from ENV1 on the same table: 0.5 gives 257.0 ms here.
    return 1.244 * clampTo(lookup(kEnv2AttackTable, panel(normalized)), 0.1, 40000.0);
}

double env2DecayInternalEnvMsFromNorm(double normalized)
{
    return 0.64 * clampTo(lookup(kEnv2DecayTable, panel(normalized)), 0.1, 40000.0);
}

double env2SustainNormToLevel(double normalized)
{
    return clampTo(lookup(kEnv2SustainTable, panel(normalized)), 0.0, 1.0);
}

double env2ReleaseInternalEnvMsFromNorm(double normalized)
{
    return 0.87 * clampTo(lookup(kEnv2ReleaseTable, panel(normalized)), 0.1, 40000.0);
}

double env2KeyFollowNormToAmount(double normalized)
{
    // Left unclamped, so the amount passes 1 near the top: 0.95 gives about 1.001.
    return lookup(kEnv2KeyFollowTable, panel(normalized));
}

double lfo1RandomRateNormToHz(double normalized)
{
    return lookup(kLfo1RandomRateTable, panel(normalized));
}

// The table lies over 0..1 itself, not over the panel position.
double dynamicsLevelNormToDepth(double normalized)
{
    // Going through panel() would put 0.13 at position 13, past the last breakpoint, and return 1
    // instead of 0.171.
    return lookup(kDynamicsLevelTable, clampUnit(normalized));
}

} // namespace orl::dsp::shapes
