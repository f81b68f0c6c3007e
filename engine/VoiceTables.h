#pragma once
// The voice's own calibration curves: mix law, VCO2's HI range, cross modulation, the
// envelope-to-VCF and envelope-to-VCA mappings and the aftertouch depth on the VCF. Read
// with lookupSorted (first breakpoint at or above the input, linear between; past the last
// breakpoint its value holds). Constant data and pure functions, any thread.
#include "engine/shapes/ValueCurves.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace orl::dsp::voicetables {

using shapes::Breakpoint;

// shapes::lookup by binary search: the voice reads several of these curves every sample.
// Same breakpoint choice, so the same result; NaN gives the last value.
// The segment: the first breakpoint from index 1 on at or above p, N when there is none.
template <std::size_t N>
inline std::size_t sortedSegment(const std::array<Breakpoint, N>& t, double p) noexcept
{
    std::size_t lo = 1;
    std::size_t hi = N;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (p <= t[mid].x)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The same segment, tried first at the hint (the segment found last time) and its two
// neighbours: an envelope moves little from one sample to the next. The hint is updated.
template <std::size_t N>
inline std::size_t sortedSegmentNear(const std::array<Breakpoint, N>& t, double p, std::size_t& hint) noexcept
{
    const auto holds = [&t, p](std::size_t i) {
        return i >= 1 && i < N && p <= t[i].x && (i == 1 || p > t[i - 1].x);
    };
    std::size_t lo = hint;
    if (!holds(lo)) {
        if (holds(lo + 1))
            ++lo;
        else if (lo >= 2 && holds(lo - 1))
            --lo;
        else
            lo = sortedSegment(t, p);
    }
    hint = lo;
    return lo;
}

// GCC 12 merges the inlined reads of two tables of different sizes (the voice's VCF
// envelope mapping reads one of two by stage) and then reports the larger table's index
// against the smaller one; lo is in 1..N-1 here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template <std::size_t N>
inline double valueInSegment(const std::array<Breakpoint, N>& t, std::size_t lo, double p) noexcept
{
    if (lo >= N)
        return t[N - 1].y;
    const double span = t[lo].x - t[lo - 1].x;
    const double f = span > 0.0 ? (p - t[lo - 1].x) / span : 0.0;
    return t[lo - 1].y + (t[lo].y - t[lo - 1].y) * f;
}
#pragma GCC diagnostic pop

template <std::size_t N>
inline double lookupSorted(const std::array<Breakpoint, N>& t, double p) noexcept
{
    return valueInSegment(t, sortedSegment(t, p), p);
}

// lookupSorted for a curve read every sample with a slowly moving input; hint as above.
template <std::size_t N>
inline double lookupSortedNear(const std::array<Breakpoint, N>& t, double p, std::size_t& hint) noexcept
{
    return valueInSegment(t, sortedSegmentNear(t, p, hint), p);
}

// The table read backwards (value -> position) for strictly rising values, by the same
// rule: the first breakpoint whose value is at or above v. With a hint, the search starts
// at the segment found last, as for lookupSortedNear.
template <std::size_t N>
inline double inverseLookupSorted(const std::array<Breakpoint, N>& t, double v, std::size_t* hint = nullptr) noexcept
{
    if (!(v > t[0].y))
        return t[0].x;
    std::size_t lo = hint != nullptr ? *hint : 0;
    if (!(lo >= 1 && lo < N && v <= t[lo].y && (lo == 1 || v > t[lo - 1].y))) {
        lo = 1;
        std::size_t hi = N;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (v <= t[mid].y)
                hi = mid;
            else
                lo = mid + 1;
        }
        if (hint != nullptr)
            *hint = lo;
    }
    if (lo >= N)
        return t[N - 1].x;
    const double span = t[lo].y - t[lo - 1].y;
    const double f = span > 0.0 ? (v - t[lo - 1].y) / span : 0.0;
    return t[lo - 1].x + (t[lo].x - t[lo - 1].x) * f;
}

// VCF cutoff in Hz from a knob percent, interpolated in log2 Hz as shapes::lookupLog2Hz.
// hint as for lookupSortedNear.
inline double cutoffHzFromPercent(double p, std::size_t& hint) noexcept
{
    const auto& t = shapes::kVcfCutoffTable;
    constexpr std::size_t n = shapes::kVcfCutoffTable.size();
    const std::size_t lo = sortedSegmentNear(t, p, hint);
    if (lo >= n)
        return t[n - 1].y;
    const double span = t[lo].x - t[lo - 1].x;
    const double f = span > 0.0 ? (p - t[lo - 1].x) / span : 0.0;
    const double l0 = shapes::kVcfCutoffTableLog2Hz[lo - 1];
    return std::exp2(l0 + (shapes::kVcfCutoffTableLog2Hz[lo] - l0) * f);
}

inline double cutoffHzFromPercent(double p) noexcept
{
    std::size_t hint = 1;
    return cutoffHzFromPercent(p, hint);
}

// Mix percent -> mix position 0..1.
inline constexpr auto kVcoMixTable = shapes::detail::onEvenPositions<21>(100.0, {
    0.0,      0.0,      0.114414, 0.202283, 0.247065, 0.296895, 0.363533,  //  0..30
    0.39845,  0.446443, 0.507926, 0.553077, 0.612642, 0.658534, 0.709,     // 35..65
    0.740727, 0.775134, 0.814711, 0.875086, 0.925168, 0.98,     1.0,       // 70..100
});

// VCO2 fine percent -> semitone offset of the HI range.
inline constexpr auto kVco2HiFineOffsetTable = shapes::detail::onEvenPositions<21>(100.0, {
    23.9,  25.9,  28.9,  30.89, 33.9,  35.9,  38.89,  //  0..30
    40.89, 43.89, 45.88, 48.89, 50.88, 53.88, 55.88,  // 35..65
    58.89, 60.89, 63.91, 65.92, 68.94, 70.95, 71.96,  // 70..100
});

// Cross-modulation percent -> octaves per unit of VCO2 signal.
inline constexpr auto kXModAmountTable = shapes::detail::onEvenPositions<21>(100.0, {
    0.0,  0.0,  0.08, 0.18, 0.4,  0.68, 0.95,  //  0..30
    1.15, 1.35, 1.58, 1.82, 2.05, 2.25, 2.45,  // 35..65
    2.7,  2.9,  3.1,  3.3,  3.52, 3.75, 3.95,  // 70..100
});

// VCF envelope level (up to the highest velocity peak, 2.264) -> mapped value.
inline constexpr std::array<Breakpoint, 26> kEnv1RiseToVcfModTable{{
    {0.0, 0.0},       {0.0024, 0.0159}, {0.0039, 0.0259}, {0.0145, 0.0961}, {0.037, 0.2453},
    {0.0728, 0.2898}, {0.126, 0.3325},  {0.1765, 0.3624}, {0.2316, 0.4148}, {0.2981, 0.4652},
    {0.3567, 0.5188}, {0.4262, 0.566},  {0.4861, 0.6132}, {0.5465, 0.6557}, {0.6174, 0.7156},
    {0.6781, 0.7568}, {0.7385, 0.8049}, {0.81, 0.8457},   {0.87, 0.9131},   {0.93, 0.9593},
    {1.0, 1.0},       {1.2991, 1.09},   {1.637, 1.34},    {1.915, 1.53},    {2.113, 1.65},
    {2.264, 1.77},
}};

// The same levels during the attack, which rises more slowly at first.
inline constexpr std::array<Breakpoint, 21> kEnv1AttackToVcfModTable{{
    {0.0, 0.0},      {0.0024, 0.0005}, {0.0039, 0.001},  {0.0145, 0.004},  {0.037, 0.012},
    {0.0728, 0.03},  {0.126, 0.07},    {0.1765, 0.115},  {0.2316, 0.16},   {0.2981, 0.22},
    {0.3567, 0.28},  {0.4262, 0.355},  {0.4861, 0.43},   {0.5465, 0.51},   {0.6174, 0.59},
    {0.6781, 0.66},  {0.7385, 0.86},   {0.81, 0.91},     {0.87, 0.95},     {0.93, 0.98},
    {1.0, 1.0},
}};

// Aftertouch percent -> VCF octaves.
inline constexpr std::array<Breakpoint, 6> kAtVcfDepthTable{{
    {0.0, 0.0}, {20.0, 0.99}, {40.0, 2.22}, {60.0, 3.47}, {80.0, 4.62}, {100.0, 5.17},
}};

// Normalised ENV-2 attack -> VCA gain.
inline constexpr auto kEnv2AttackToVcaTable = shapes::detail::onEvenPositions<21>(1.0, {
    0.0,    0.0002, 0.0002, 0.0003, 0.0005, 0.0016, 0.0044,  // 0.00..0.30
    0.0119, 0.0292, 0.0612, 0.097,  0.1491, 0.2115, 0.2753,  // 0.35..0.65
    0.3529, 0.4369, 0.5305, 0.631,  0.7704, 0.8813, 1.0,     // 0.70..1.00
});

// Positions of the two 30-point VCA tables: 0..0.05 by 0.005, then 0.1..1 by 0.05.
inline constexpr std::array<double, 30> kVcaCurvePositions{
    0.0,  0.005, 0.01, 0.015, 0.02, 0.025, 0.03, 0.035, 0.04, 0.045, 0.05,
    0.1,  0.15,  0.2,  0.25,  0.3,  0.35,  0.4,  0.45,  0.5,  0.55,  0.6,
    0.65, 0.7,   0.75, 0.8,   0.85, 0.9,   0.95, 1.0,
};

namespace detail {
constexpr std::array<Breakpoint, 30> onVcaPositions(const double (&y)[30])
{
    std::array<Breakpoint, 30> t{};
    for (std::size_t i = 0; i < 30; ++i)
        t[i] = Breakpoint{kVcaCurvePositions[i], y[i]};
    return t;
}
} // namespace detail

// Normalised ENV-2 decay (above the sustain) -> VCA gain; the envelope's own decay shaping
// reads the same curve.
inline constexpr auto kEnv2DecayToVcaTable = detail::onVcaPositions({
    0.0,    0.0009, 0.0046, 0.0137, 0.0266, 0.0418, 0.0599, 0.0766, 0.0917, 0.1056,
    0.1214, 0.239,  0.3251, 0.3999, 0.4561, 0.5175, 0.5606, 0.6074, 0.6475, 0.6835,
    0.7247, 0.763,  0.7915, 0.8173, 0.8379, 0.8609, 0.8886, 0.921,  0.9581, 1.0,
});

// ENV-2 release level relative to its start -> VCA gain relative to its start.
inline constexpr auto kEnv2ReleaseToVcaTable = detail::onVcaPositions({
    0.0,    0.0003, 0.0006, 0.0011, 0.0021, 0.0042, 0.0066, 0.0112, 0.0152, 0.0233,
    0.0306, 0.1168, 0.2029, 0.2817, 0.3461, 0.4087, 0.4707, 0.5222, 0.5694, 0.61,
    0.646,  0.6836, 0.7196, 0.7614, 0.8102, 0.8449, 0.8661, 0.9,    0.9481, 1.0,
});

static_assert(shapes::detail::wellFormed(kVcoMixTable)
              && shapes::detail::wellFormed(kVco2HiFineOffsetTable)
              && shapes::detail::wellFormed(kXModAmountTable)
              && shapes::detail::wellFormed(kEnv1RiseToVcfModTable)
              && shapes::detail::wellFormed(kEnv1AttackToVcfModTable)
              && shapes::detail::wellFormed(kAtVcfDepthTable)
              && shapes::detail::wellFormed(kEnv2AttackToVcaTable)
              && shapes::detail::wellFormed(kEnv2DecayToVcaTable)
              && shapes::detail::wellFormed(kEnv2ReleaseToVcaTable));

} // namespace orl::dsp::voicetables
