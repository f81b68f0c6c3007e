#pragma once
// The instrument's calibration: breakpoint tables that map a position on a
// parameter's panel scale to a physical value, the lookups that interpolate
// them, and conversions from a normalized value to the unit an engine setter
// takes. Everything here is constant data or a pure function: any thread may
// call it at any time, nothing allocates, locks or waits.
//
// Most tables lie over the panel position 0..100 (normalized value x 100);
// kBalanceLut, the glide pair and kDynamicsLevelTable use the normalized value
// itself, kCc7VolumeTable the MIDI value 0..127.
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

namespace orl::dsp::shapes {

struct Breakpoint {
    double x; // position
    double y; // value at that position
};

using Table = std::span<const Breakpoint>;

namespace detail {

// Positions 0, last/(N-1), ..., last. i * last / (N - 1) is exact for the
// grids used here (0..100 in steps of 5 or 10) and rounds to the same double
// as the literal for 0..1 in steps of 0.05.
template <std::size_t N>
constexpr std::array<Breakpoint, N> onEvenPositions(double last, const double (&y)[N])
{
    std::array<Breakpoint, N> table{};
    for (std::size_t i = 0; i < N; ++i)
        table[i] = Breakpoint{last * static_cast<double>(i) / static_cast<double>(N - 1), y[i]};
    return table;
}

template <std::size_t N>
constexpr bool positionsRise(const std::array<Breakpoint, N>& t)
{
    for (std::size_t i = 1; i < N; ++i)
        if (!(t[i].x > t[i - 1].x))
            return false;
    return true;
}

template <std::size_t N>
constexpr bool valuesNeverFall(const std::array<Breakpoint, N>& t)
{
    for (std::size_t i = 1; i < N; ++i)
        if (t[i].y < t[i - 1].y)
            return false;
    return true;
}

template <std::size_t N>
constexpr bool wellFormed(const std::array<Breakpoint, N>& t)
{
    return N >= 2 && t[0].x == 0.0 && positionsRise(t) && valuesNeverFall(t);
}

} // namespace detail

// ---------------------------------------------------------------------------
// Tables on the panel position 0, 5, 10, ..., 100 (21 breakpoints).

// Cents. Not symmetric about the centre (30 gives -13.99539, 70 gives
// +16.78102): that is the calibration, not a typo.
inline constexpr auto kVco2FineTable = detail::onEvenPositions<21>(100.0, {
    -49.862823, -41.65164,  -33.40094,  -27.878933, -22.338869, -19.562175, -13.99539,  //  0..30
    -11.20527,  -8.411038,  -5.611897,   0.0,        5.611897,   8.411038,  11.20527,   // 35..65
     16.78102,  19.562175,  22.338869,  27.878933,  33.40094,   41.65164,   49.862823,  // 70..100
});

// Hz; read with lookupGeometric.
inline constexpr auto kHpfCutoffTable = detail::onEvenPositions<21>(100.0, {
    20.0,    20.0,    20.0,    21.36,   30.39,   30.39,   63.4,     //  0..30
    108.6,   158.3,   249.1,   250.6,   334.6,   527.2,   624.2,    // 35..65
    845.7,   861.2,   1085.0,  1214.0,  1390.0,  1550.0,  1550.0,   // 70..100
});

// Octaves.
inline constexpr auto kVcfEnvAmountTable = detail::onEvenPositions<21>(100.0, {
    0.0,     0.1327,  0.6052,  1.1161,  1.4792,  2.077,   2.6477,   //  0..30
    2.9836,  3.5283,  4.1195,  4.5259,  5.133,   5.6712,  6.1801,   // 35..65
    6.8328,  7.3465,  7.7244,  8.2371,  8.5147,  9.1168,  9.1168,   // 70..100
});

// Octaves.
inline constexpr auto kVcfLfoAmountTable = detail::onEvenPositions<21>(100.0, {
    0.0,     0.37,    0.59,    0.94,    1.23,    1.57,    1.93,     //  0..30
    2.15,    2.48,    2.81,    3.25,    3.58,    3.88,    4.08,     // 35..65
    4.48,    4.83,    5.06,    5.31,    5.65,    5.7,     5.73,     // 70..100
});

// Gain.
inline constexpr auto kVcaLevelTable = detail::onEvenPositions<21>(100.0, {
    0.039865, 0.04622,  0.053867, 0.064282, 0.074862, 0.087344, 0.104054,  //  0..30
    0.12128,  0.141106, 0.168578, 0.196273, 0.234615, 0.273448, 0.318464,  // 35..65
    0.380579, 0.443032, 0.523016, 0.61727,  0.718845, 0.837279, 1.0,       // 70..100
});

// Depth.
inline constexpr auto kVcaLfoAmountTable = detail::onEvenPositions<21>(100.0, {
    0.0,     0.0,     0.056,   0.1566,  0.2422,  0.2431,  0.353,    //  0..30
    0.4447,  0.5244,  0.611,   0.611,   0.6835,  0.7415,  0.8021,   // 35..65
    0.8444,  0.8444,  0.8835,  0.9147,  0.9401,  0.9603,  0.9612,   // 70..100
});

// ms. Both attack parameters read this table; there is no ENV1 attack table.
inline constexpr auto kEnv2AttackTable = detail::onEvenPositions<21>(100.0, {
    2.5312,     5.2917,     7.2292,     9.7396,     16.0729,    23.0208,    36.3333,     //  0..30
    54.6354,    84.1146,    136.3021,   206.625,    338.3333,   506.3646,   787.9167,    // 35..65
    1271.5208,  1930.0729,  2897.3125,  4811.4479,  7411.0625,  11648.1458, 20352.0833,  // 70..100
});

// ms.
inline constexpr auto kEnv1DecayTable = detail::onEvenPositions<21>(100.0, {
    6.7813,     7.4792,     8.1771,     8.875,      10.7604,    15.0521,    25.0104,     //  0..30
    43.8958,    72.0,       115.7604,   175.3542,   292.0833,   456.5625,   666.2604,    // 35..65
    1061.0729,  1617.5417,  2329.0938,  3576.6458,  4952.0,     7337.2604,  9775.0104,   // 70..100
});

// Level 0..1.
inline constexpr auto kEnvSustainTable = detail::onEvenPositions<21>(100.0, {
    0.0,      0.00236,  0.003851, 0.01448,  0.036966, 0.072806, 0.126002,  //  0..30
    0.176539, 0.231638, 0.298115, 0.356732, 0.426194, 0.486129, 0.546498,  // 35..65
    0.617368, 0.678085, 0.738496, 0.809543, 0.870302, 0.931318, 1.0,       // 70..100
});

// ms.
inline constexpr auto kEnv1ReleaseTable = detail::onEvenPositions<21>(100.0, {
    7.2188,     8.7188,     10.2188,    11.7188,    13.2188,    16.5625,    25.5729,     //  0..30
    40.3958,    61.7604,    99.75,      151.0417,   246.7604,   369.2708,   575.1667,    // 35..65
    935.5729,   1415.6771,  2096.1458,  3351.1146,  4745.0938,  6993.4688,  9445.7917,   // 70..100
});

// ms.
inline constexpr auto kEnv2DecayTable = detail::onEvenPositions<21>(100.0, {
    7.5,        7.6042,     8.1875,     11.8854,    22.6042,    35.0729,    60.2917,     //  0..30
    99.5312,    155.4688,   254.7396,   388.8438,   631.6875,   942.1979,   1446.25,     // 35..65
    2314.2708,  3451.4896,  4974.4271,  7606.6458,  10442.0104, 14915.8229, 19744.8125,  // 70..100
});

// ms.
inline constexpr auto kEnv2ReleaseTable = detail::onEvenPositions<21>(100.0, {
    9.8125,     10.2604,    11.9271,    16.8333,    26.125,     39.3229,    63.9583,     //  0..30
    102.6146,   156.6146,   252.5208,   382.4167,   626.0312,   924.8646,   1427.625,    // 35..65
    2266.0625,  3387.5417,  4839.0312,  7458.625,   10199.6667, 14410.7708, 19191.2292,  // 70..100
});

// ms.
inline constexpr auto kLfo1DelayTable = detail::onEvenPositions<21>(100.0, {
    0.0,     85.0,    495.0,   745.0,   1010.0,  1010.0,  1200.0,   //  0..30
    1455.0,  1715.0,  1940.0,  1945.0,  2205.0,  2450.0,  2695.0,   // 35..65
    2985.0,  2985.0,  3205.0,  3410.0,  3695.0,  3955.0,  3955.0,   // 70..100
});

// Semitones.
inline constexpr auto kVcoModLfoAmountTable = detail::onEvenPositions<21>(100.0, {
    0.0,     0.0,     0.009,   0.0249,  0.0393,  0.0647,  0.1128,   //  0..30
    0.1749,  0.2638,  0.4515,  0.6816,  1.1277,  1.6979,  2.7455,   // 35..65
    4.3609,  7.0074,  10.2156, 15.9918, 24.4271, 37.5491, 60.9951,  // 70..100
});

// Semitones.
inline constexpr auto kVcoModEnvAmountTable = detail::onEvenPositions<21>(100.0, {
    0.0,     0.0,     0.0,     0.0328,  0.0328,  0.0328,  0.0655,   //  0..30
    0.0655,  0.1307,  0.1956,  0.2926,  0.485,   0.7382,  1.1419,   // 35..65
    1.7155,  2.7248,  4.0976,  6.5543,  9.8746,  14.8087, 24.0573,  // 70..100
});

// Depth.
inline constexpr auto kPwmAmountTable = detail::onEvenPositions<21>(100.0, {
    0.0,      0.045886, 0.103088, 0.161056, 0.219943, 0.274495, 0.335086,  //  0..30
    0.378351, 0.426351, 0.488286, 0.604,    0.64,     0.702,    0.726,     // 35..65
    0.771,    0.785223, 0.812446, 0.855,    0.888,    0.91983,  0.945437,  // 70..100
});

// 0..1.
inline constexpr auto kDynamicsTimeTable = detail::onEvenPositions<21>(100.0, {
    0.0,     0.0,     0.034,   0.0582,  0.0838,  0.0838,  0.1179,   //  0..30
    0.1491,  0.1875,  0.2443,  0.2443,  0.2983,  0.3636,  0.4318,   // 35..65
    0.5142,  0.5185,  0.6222,  0.7344,  0.8452,  1.0,     1.0,      // 70..100
});

// Level 0..1.
inline constexpr auto kEnv2SustainTable = detail::onEvenPositions<21>(100.0, {
    0.0,      0.001171, 0.001391, 0.003908, 0.012936, 0.035735, 0.080657,  //  0..30
    0.129161, 0.18366,  0.251542, 0.3125,   0.385647, 0.449707, 0.513671,  // 35..65
    0.589481, 0.654561, 0.719888, 0.795591, 0.860003, 0.925316, 1.0,       // 70..100
});

// Hz.
inline constexpr auto kLfo1RandomRateTable = detail::onEvenPositions<21>(100.0, {
    0.02,    0.035,   0.05,    0.06,    0.08,    0.12,    0.16,     //  0..30
    0.23,    0.36,    0.6,     0.745,   2.034,   2.665,   3.527,    // 35..65
    4.623,   5.749,   11.266,  17.044,  24.852,  31.795,  124.449,  // 70..100
});

// ---------------------------------------------------------------------------
// Tables on other even positions.

// 0..1 over the normalized value 0, 0.05, ..., 1.
inline constexpr auto kBalanceLut = detail::onEvenPositions<21>(1.0, {
    0.0,     0.016,   0.04,    0.101,   0.16,    0.209,   0.288,    // 0.00..0.30
    0.359,   0.408,   0.462,   0.5,     0.514,   0.567,   0.62,     // 0.35..0.65
    0.693,   0.757,   0.811,   0.891,   0.945,   0.984,   1.0,      // 0.70..1.00
});

// Amount over the panel position 0, 10, ..., 100.
inline constexpr auto kEnv2KeyFollowTable = detail::onEvenPositions<11>(100.0, {
    0.0,      0.072521, 0.225826, 0.301446, 0.446591, 0.515702,  //  0..50
    0.683884, 0.808058, 0.869938, 0.980785, 1.021178,            // 60..100
});

// ---------------------------------------------------------------------------
// Tables on uneven positions.

// Hz; read in log2 Hz (lookupLog2Hz) through kVcfCutoffTableLog2Hz.
inline constexpr std::array<Breakpoint, 19> kVcfCutoffTable{{
    {0.0, 5.0},       {15.0, 20.0},      {20.0, 55.6},      {25.0, 72.59},
    {30.0, 112.22},   {35.0, 164.6},     {40.0, 239.85},    {45.0, 370.23},
    {50.0, 548.75},   {55.0, 869.63},    {60.0, 1320.47},   {65.0, 2013.03},
    {70.0, 3351.5},   {75.0, 5056.53},   {80.0, 8046.93},   {85.0, 12324.85},
    {90.0, 17010.45}, {95.0, 23661.1},   {100.0, 30000.0},
}};

// Hz; read with lookupGeometric. No breakpoint at 5.
inline constexpr std::array<Breakpoint, 20> kLfo1RateTable{{
    {0.0, 0.02},      {10.0, 0.0337},    {15.0, 0.0673},    {20.0, 0.102},
    {25.0, 0.1361},   {30.0, 0.2128},    {35.0, 0.3191},    {40.0, 0.4255},
    {45.0, 0.7447},   {50.0, 1.1702},    {55.0, 1.8085},    {60.0, 2.6596},
    {65.0, 4.0426},   {70.0, 6.4894},    {75.0, 9.2553},    {80.0, 14.4681},
    {85.0, 21.7021},  {90.0, 32.5532},   {95.0, 43.4043},   {100.0, 65.1064},
}};

// Gain over the MIDI value 0..127 of control change 7.
inline constexpr std::array<Breakpoint, 19> kCc7VolumeTable{{
    {0.0, 0.002039},   {5.0, 0.003852},   {10.0, 0.011373},  {20.0, 0.034703},
    {30.0, 0.086487},  {40.0, 0.143969},  {50.0, 0.216561},  {60.0, 0.294219},
    {70.0, 0.36057},   {80.0, 0.489801},  {90.0, 0.600745},  {95.0, 0.664997},
    {100.0, 0.736326}, {105.0, 0.815277}, {110.0, 0.815277}, {115.0, 0.903358},
    {120.0, 1.0},      {125.0, 1.0},      {127.0, 1.0},
}};

// Panel units of the VCF envelope depth.
inline constexpr std::array<Breakpoint, 17> kVcfEnvDepthPanelsTable{{
    {0.0, 0.0},       {25.0, 21.02},     {30.0, 25.56},     {35.0, 28.58},
    {40.0, 32.77},    {45.0, 37.36},     {50.0, 40.43},     {55.0, 44.85},
    {60.0, 50.05},    {65.0, 52.92},     {70.0, 57.62},     {75.0, 62.0},
    {80.0, 65.14},    {85.0, 69.51},     {90.0, 73.46},     {95.0, 78.51},
    {100.0, 82.34},
}};

// Factor on the attack time of ENV1's copy that drives the VCF.
inline constexpr std::array<Breakpoint, 16> kEnv1VcfAttackScaleTable{{
    {0.0, 0.5},       {30.0, 0.5},       {35.0, 0.52},      {40.0, 0.56},
    {45.0, 0.62},     {50.0, 0.68},      {55.0, 0.74},      {60.0, 0.8},
    {65.0, 0.85},     {70.0, 0.89},      {75.0, 0.93},      {80.0, 0.96},
    {85.0, 0.98},     {90.0, 1.0},       {95.0, 1.0},       {100.0, 1.0},
}};

// Depth over the normalized value 0..1.
inline constexpr std::array<Breakpoint, 5> kDynamicsLevelTable{{
    {0.0, 0.0}, {0.26, 0.342}, {0.52, 0.58}, {0.78, 0.811}, {1.0, 1.0},
}};

// Portamento: normalized positions and milliseconds, two parallel arrays.
inline constexpr std::array<double, 7> kGlideLutNorm{0.0, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
inline constexpr std::array<double, 7> kGlideLutMs{0.0, 28.0, 65.0, 163.0, 378.0, 965.0, 2645.0};

// log2 of kVcfCutoffTable's Hz values. Computed by the compiler, so it exists
// before any code runs and no static initialisation order can reach it empty.
inline constexpr std::array<double, 19> kVcfCutoffTableLog2Hz = [] {
    std::array<double, 19> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::log2(kVcfCutoffTable[i].y);
    return out;
}();

static_assert(kVco2FineTable.size() == 21 && kHpfCutoffTable.size() == 21
              && kVcfEnvAmountTable.size() == 21 && kVcfLfoAmountTable.size() == 21
              && kVcaLevelTable.size() == 21 && kVcaLfoAmountTable.size() == 21
              && kEnv2AttackTable.size() == 21 && kEnv1DecayTable.size() == 21
              && kEnvSustainTable.size() == 21 && kEnv1ReleaseTable.size() == 21
              && kEnv2DecayTable.size() == 21 && kEnv2ReleaseTable.size() == 21
              && kLfo1DelayTable.size() == 21 && kVcoModLfoAmountTable.size() == 21
              && kVcoModEnvAmountTable.size() == 21 && kPwmAmountTable.size() == 21
              && kDynamicsTimeTable.size() == 21 && kEnv2SustainTable.size() == 21
              && kLfo1RandomRateTable.size() == 21 && kBalanceLut.size() == 21);
static_assert(kEnv2KeyFollowTable.size() == 11 && kVcfCutoffTable.size() == 19
              && kLfo1RateTable.size() == 20 && kCc7VolumeTable.size() == 19
              && kVcfEnvDepthPanelsTable.size() == 17 && kEnv1VcfAttackScaleTable.size() == 16
              && kDynamicsLevelTable.size() == 5);
// Every lookup below relies on rising positions from 0 and values that never fall.
static_assert(detail::wellFormed(kVco2FineTable) && detail::wellFormed(kHpfCutoffTable)
              && detail::wellFormed(kVcfEnvAmountTable) && detail::wellFormed(kVcfLfoAmountTable)
              && detail::wellFormed(kVcaLevelTable) && detail::wellFormed(kVcaLfoAmountTable)
              && detail::wellFormed(kEnv2AttackTable) && detail::wellFormed(kEnv1DecayTable)
              && detail::wellFormed(kEnvSustainTable) && detail::wellFormed(kEnv1ReleaseTable)
              && detail::wellFormed(kEnv2DecayTable) && detail::wellFormed(kEnv2ReleaseTable)
              && detail::wellFormed(kLfo1DelayTable) && detail::wellFormed(kVcoModLfoAmountTable)
              && detail::wellFormed(kVcoModEnvAmountTable) && detail::wellFormed(kPwmAmountTable)
              && detail::wellFormed(kDynamicsTimeTable) && detail::wellFormed(kEnv2SustainTable)
              && detail::wellFormed(kLfo1RandomRateTable) && detail::wellFormed(kBalanceLut)
              && detail::wellFormed(kEnv2KeyFollowTable) && detail::wellFormed(kVcfCutoffTable)
              && detail::wellFormed(kLfo1RateTable) && detail::wellFormed(kCc7VolumeTable)
              && detail::wellFormed(kVcfEnvDepthPanelsTable)
              && detail::wellFormed(kEnv1VcfAttackScaleTable)
              && detail::wellFormed(kDynamicsLevelTable));
static_assert(kVcfCutoffTable.front().y == 5.0 && kVcfCutoffTable.back().y == 30000.0);

// ---------------------------------------------------------------------------
// Lookups. The caller clamps the position into the table's range first; a
// position above the last breakpoint (or NaN) gives the last value.

namespace detail {

// First breakpoint i >= 1 whose position is at or above p; t within segment
// (i-1, i). i == size() when none qualifies.
struct Segment {
    std::size_t i;
    double t;
};

inline Segment findSegment(Table table, double p)
{
    const std::size_t n = table.size();
    for (std::size_t i = 1; i < n; ++i) {
        if (p <= table[i].x) {
            const double span = table[i].x - table[i - 1].x;
            return {i, span > 0.0 ? (p - table[i - 1].x) / span : 0.0};
        }
    }
    return {n, 0.0};
}

} // namespace detail

// Linear interpolation; a position on a breakpoint gives that breakpoint's y.
inline double lookup(Table table, double position)
{
    const auto [i, t] = detail::findSegment(table, position);
    if (i >= table.size())
        return table.back().y;
    const double y0 = table[i - 1].y;
    return y0 + (table[i].y - y0) * t;
}

// Geometric interpolation y0 * (y1/y0)^t within rising segments with y0 > 0;
// linear elsewhere, so flat stretches stay flat.
inline double lookupGeometric(Table table, double position)
{
    const auto [i, t] = detail::findSegment(table, position);
    if (i >= table.size())
        return table.back().y;
    const double y0 = table[i - 1].y;
    const double y1 = table[i].y;
    // On a breakpoint give its value exactly; y0 * (y1/y0) can miss it by an
    // ulp, which would put its inverse into the next segment.
    if (t >= 1.0)
        return y1;
    if (y0 > 0.0 && y1 > y0)
        return y0 * std::pow(y1 / y0, t);
    return y0 + (y1 - y0) * t;
}

// VCF cutoff in Hz from a panel position: 2^(L0 + (L1 - L0) t) over the log2
// table, one exp2 per call. Above position 100 gives 30000 Hz.
inline double lookupLog2Hz(double position)
{
    const auto [i, t] = detail::findSegment(kVcfCutoffTable, position);
    if (i >= kVcfCutoffTable.size())
        return kVcfCutoffTable.back().y;
    const double l0 = kVcfCutoffTableLog2Hz[i - 1];
    return std::exp2(l0 + (kVcfCutoffTableLog2Hz[i] - l0) * t);
}

// How an inverse lookup places a value inside its segment; matches the
// forward lookup the table is read with (the VCF cutoff has its own inverse).
enum class Interpolation { Linear, Geometric };

// Position of a value, for tables whose y never falls. The value is clamped to
// the table's y range (NaN counts as the lowest value); a value on a flat run
// maps to the start of the run.
double inverseLookup(Table table, double value, Interpolation mode = Interpolation::Linear);

// Position of a VCF cutoff in Hz: at or below 5 Hz gives 0, at or above
// 30000 Hz gives 100.
double inverseLookupLog2Hz(double hz);

// ---------------------------------------------------------------------------
// Conversions from a parameter's normalized value to the unit an engine setter
// takes. The argument is clamped to 0..1 first (NaN counts as 0); p = 100 x.

double cc7VolumeNormToGain(double normalized);             // gain 0.002039..1
double vcfEnvDepthNormToPanels(double normalized);         // panel units 0..82.34
double env1AttackInternalEnvMsFromNorm(double normalized);    // ms
double env1AttackVcfInternalEnvMsFromNorm(double normalized); // ms
double env1DecayInternalEnvMsFromNorm(double normalized);     // ms
double env1DecayVcfInternalEnvMsFromNorm(double normalized);  // ms
double env1ReleaseInternalEnvMsFromNorm(double normalized);   // ms
double env1ReleaseVcfInternalEnvMsFromNorm(double normalized);// ms
double env2AttackInternalEnvMsFromNorm(double normalized);    // ms
double env2DecayInternalEnvMsFromNorm(double normalized);     // ms
double env2SustainNormToLevel(double normalized);          // level 0..1
double env2ReleaseInternalEnvMsFromNorm(double normalized);   // ms
double env2KeyFollowNormToAmount(double normalized);       // amount 0..1.021178
double lfo1RandomRateNormToHz(double normalized);          // Hz 0.02..124.449
double dynamicsLevelNormToDepth(double normalized);        // depth 0..1

} // namespace orl::dsp::shapes
