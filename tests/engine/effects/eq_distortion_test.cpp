/*
 * Measures the EQ and the distortion from outside and compares them with closed-form values. The
 * EQ is linear, so one unit impulse per knob set captures its whole response, and a
 * single-frequency Fourier sum turns that into a level in dB. The distortion is not linear, so its
 * curves are checked sample by sample against their formulas. Each table row that processes audio
 * gets its own instance, so no filter memory or knob setting carries over.
 */
#include "engine/effects/Distortion.h"
#include "engine/effects/EQ3Band.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

using orl::dsp::Distortion;
using orl::dsp::EQ3Band;

constexpr double kPi = std::numbers::pi;

// Inverts an exponential knob law of the form low x base^v. A low band running from 50 to 500 Hz
// has base 10, so 200 Hz needs v = log10(200 / 50) = 0.602.
double logBase(double base, double x)
{
    return std::log(x) / std::log(base);
}

// Gain in dB of the left channel at hz, from the impulse response.
double responseDb(const std::vector<double>& impulse, double hz, double sampleRate)
{
    std::complex<double> sum;
    // Radians per sample. It need not fall on an FFT bin, so a shelf corner or Nyquist itself can
    // be probed.
    const double w = 2.0 * kPi * hz / sampleRate;
    for (std::size_t n = 0; n < impulse.size(); ++n) {
        sum += impulse[n] * std::polar(1.0, -w * static_cast<double>(n));
    }
    return 20.0 * std::log10(std::abs(sum));
}

struct EqRow {
    double sampleRate;
    std::array<double, 6> knobs; // low gain, low Hz, mid gain, mid Hz, high gain, high Hz
    double probeHz;
    double expectedDb;
    double toleranceDb;
};

// The bands run as 50 x 10^v, 200 x 25^v and 2000 x 6^v Hz, which puts these three knobs at about
// 0.602, 0.5 and 0.511.
const double kLow200 = logBase(10.0, 200.0 / 50.0);
const double kMid1000 = logBase(25.0, 1000.0 / 200.0);
const double kHigh5000 = logBase(6.0, 5000.0 / 2000.0);

TEST(EQ3BandTest, MagnitudeResponseTable)
{
    const EqRow rows[] = {
        // flat
        {48000.0, {0.5, kLow200, 0.5, kMid1000, 0.5, kHigh5000}, 100.0, 0.0, 1e-9},
        {48000.0, {0.5, kLow200, 0.5, kMid1000, 0.5, kHigh5000}, 1000.0, 0.0, 1e-9},
        {48000.0, {0.5, kLow200, 0.5, kMid1000, 0.5, kHigh5000}, 15000.0, 0.0, 1e-9},
        // low shelf: full gain at DC, half of it (in dB) at the shelf frequency
        {48000.0, {0.0, kLow200, 0.5, kMid1000, 0.5, kHigh5000}, 0.0, -36.0, 1e-6},
        {48000.0, {0.0, kLow200, 0.5, kMid1000, 0.5, kHigh5000}, 200.0, -18.0, 0.01},
        {48000.0, {0.0, kLow200, 0.5, kMid1000, 0.5, kHigh5000}, 10000.0, 0.0, 0.05},
        {48000.0, {1.0, 0.0, 0.5, kMid1000, 0.5, kHigh5000}, 0.0, 12.0, 1e-6},
        {48000.0, {1.0, 0.0, 0.5, kMid1000, 0.5, kHigh5000}, 50.0, 6.0, 0.01},
        {48000.0, {1.0, 1.0, 0.5, kMid1000, 0.5, kHigh5000}, 500.0, 6.0, 0.01},
        {48000.0, {0.25, kLow200, 0.5, kMid1000, 0.5, kHigh5000}, 0.0, -18.0, 1e-6},
        // peak: full gain at its frequency, Q 1
        {48000.0, {0.5, kLow200, 0.0, kMid1000, 0.5, kHigh5000}, 1000.0, -36.0, 1e-6},
        {48000.0, {0.5, kLow200, 0.0, kMid1000, 0.5, kHigh5000}, 20.0, 0.0, 0.2},
        {48000.0, {0.5, kLow200, 1.0, 0.0, 0.5, kHigh5000}, 200.0, 12.0, 1e-6},
        {44100.0, {0.5, kLow200, 0.75, 1.0, 0.5, kHigh5000}, 5000.0, 6.0, 1e-6},
        // high shelf: full gain at Nyquist, half at the shelf frequency
        {48000.0, {0.5, kLow200, 0.5, kMid1000, 0.0, kHigh5000}, 24000.0, -36.0, 1e-6},
        {48000.0, {0.5, kLow200, 0.5, kMid1000, 0.0, kHigh5000}, 5000.0, -18.0, 0.01},
        {48000.0, {0.5, kLow200, 0.5, kMid1000, 0.0, kHigh5000}, 100.0, 0.0, 0.05},
        {96000.0, {0.5, kLow200, 0.5, kMid1000, 1.0, 1.0}, 12000.0, 6.0, 0.01},
        // 12 kHz at 22050 Hz is held at 0.45 x 22050 = 9922.5 Hz
        {22050.0, {0.5, kLow200, 0.5, kMid1000, 0.0, 1.0}, 9922.5, -18.0, 0.01},
        // all three bands at once
        {96000.0, {1.0, 0.0, 0.0, kMid1000, 1.0, 1.0}, 0.0, 12.0, 1e-6},
        {96000.0, {1.0, 0.0, 0.0, kMid1000, 1.0, 1.0}, 1000.0, -36.0, 0.3},
    };
    for (const EqRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "rate " << row.sampleRate << " probe " << row.probeHz << " knobs "
                                        << row.knobs[0] << " " << row.knobs[1] << " " << row.knobs[2] << " "
                                        << row.knobs[3] << " " << row.knobs[4] << " " << row.knobs[5]);
        EQ3Band eq;
        for (int k = 0; k < 6; ++k) {
            eq.setParam(k, row.knobs[static_cast<std::size_t>(k)]);
        }
        eq.prepare(row.sampleRate); // settings made before prepare are kept and rebuilt for the rate
        std::vector<double> impulse;
        // The response must have died away by the end, or the cut tail would show as an error in
        // dB. At 48 kHz this is about 1.37 seconds.
        for (int n = 0; n < 65536; ++n) {
            double l = n == 0 ? 1.0 : 0.0;
            double r = l;
            eq.process(l, r);
            impulse.push_back(l);
            // Exact equality here lets the left side stand for both in the response.
            ASSERT_EQ(l, r);
        }
        EXPECT_NEAR(responseDb(impulse, row.probeHz, row.sampleRate), row.expectedDb, row.toleranceDb);
    }
}

TEST(EQ3BandTest, GainCurveAndFlatPassThrough)
{
    // Two straight lines meet at 0.5: 72 dB per unit of knob below it, 24 above. So 0.25 gives -36
    // + 18 = -18 dB and 0.75 gives 6 dB, while -1 and 2 are clamped to the ends.
    const double curve[][2] = {{0.0, -36.0}, {0.25, -18.0}, {0.5, 0.0}, {0.75, 6.0}, {1.0, 12.0}, {-1.0, -36.0}, {2.0, 12.0}};
    for (const auto& row : curve) {
        EXPECT_DOUBLE_EQ(EQ3Band::gainDbFromValue01(row[0]), row[1]) << row[0];
    }
    EQ3Band eq;
    eq.prepare(48000.0);
    for (int k = 0; k < 6; ++k) {
        // Even indexes are the gains, set to 0 dB; odd ones are the frequencies, since a flat band
        // must be transparent wherever it sits.
        eq.setParam(k, k % 2 == 0 ? 0.5 : 0.3);
    }
    for (int n = 0; n < 2000; ++n) {
        const double in = std::sin(n * 0.1) + 0.2 * std::sin(n * 1.3);
        double l = in;
        double r = -in;
        eq.process(l, r);
        ASSERT_NEAR(l, in, 1e-12);
        ASSERT_NEAR(r, -in, 1e-12);
    }
}

struct CurveRow {
    double curveKnob;
    double driveKnob;
    double input;
    double expected;
};

TEST(DistortionTest, StaticCurves)
{
    // The drive knob spans 0 to 36 dB: position 1 multiplies by about 63.1 and 0.5 by about 7.94.
    // An input of 0.1 at full drive becomes 6.31 and clips to 1, while -0.005 becomes -0.316 and
    // stays on the straight part.
    const double drive36 = std::pow(10.0, 36.0 / 20.0);
    const double drive18 = std::pow(10.0, 18.0 / 20.0);
    const CurveRow rows[] = {
        {0.0, 1.0, 0.1, 1.0},                                     // hard clip
        {0.0, 1.0, -0.005, -0.005 * drive36},
        {0.0, 0.0, -3.0, -1.0},
        {0.25, 0.0, 0.5, std::tanh(0.5)},                          // tanh
        {0.25, 0.5, -0.2, std::tanh(-0.2 * drive18)},
        {0.5, 0.5, 0.1, 0.1 * drive18 / (1.0 + 0.1 * drive18)},    // x / (1 + |x|)
        {0.5, 0.0, -1.0, -0.5},
        {0.75, 0.0, 1.0, std::tanh(1.2)},                          // asymmetric tanh
        {0.75, 0.0, -1.0, std::tanh(-0.7)},
        {1.0, 0.0, 1.0, 1.0 / std::sqrt(2.0)},                     // x / sqrt(1 + x^2)
        {1.0, 1.0, -1.0, -drive36 / std::sqrt(1.0 + drive36 * drive36)},
    };
    for (const CurveRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "curve " << row.curveKnob << " drive " << row.driveKnob << " in " << row.input);
        Distortion d;
        d.prepare(48000.0);
        d.setParam(Distortion::kCurve, row.curveKnob);
        d.setParam(Distortion::kDrive, row.driveKnob);
        d.setParam(Distortion::kOutputGain, 0.5); // 0 dB
        d.setParam(Distortion::kMix, 1.0);
        double l = row.input;
        // The mirrored input tests symmetry in the same call. The asymmetric curve scales by 1.2
        // above zero and 0.7 below, so its two sides do not mirror.
        double r = -row.input;
        d.process(l, r);
        EXPECT_NEAR(l, row.expected, 1e-12);
        if (row.curveKnob != 0.75) { // the other curves are odd
            EXPECT_NEAR(r, -row.expected, 1e-12);
        }
    }
    Distortion d;
    // The knob picks the nearest of five curves: 0.124 x 4 = 0.496 rounds to 0, 0.125 x 4 = 0.5
    // rounds up to 1, and 0.875 x 4 = 3.5 up to 4.
    d.setParam(Distortion::kCurve, 0.124);
    EXPECT_EQ(d.curve(), 0);
    d.setParam(Distortion::kCurve, 0.125);
    EXPECT_EQ(d.curve(), 1);
    d.setParam(Distortion::kCurve, 0.875);
    EXPECT_EQ(d.curve(), 4);
}

TEST(DistortionTest, OutputLevelAndMix)
{
    const double levels[][2] = {{0.0, -24.0}, {0.25, -12.0}, {0.5, 0.0}, {0.75, 6.0}, {1.0, 12.0}};
    for (const auto& row : levels) {
        Distortion d;
        d.setParam(Distortion::kCurve, 0.0); // hard clip, linear for small input
        d.setParam(Distortion::kDrive, 0.0); // drive 1
        d.setParam(Distortion::kOutputGain, row[0]);
        // Far below the clip level, so output over input is the output gain alone.
        double l = 0.001;
        double r = 0.001;
        d.process(l, r);
        EXPECT_NEAR(20.0 * std::log10(l / 0.001), row[1], 1e-9) << row[0];
    }

    // A quiet sine driven 36 dB into the clipper comes out a near-square of amplitude 1.
    Distortion d;
    d.setParam(Distortion::kCurve, 0.0);
    d.setParam(Distortion::kDrive, 1.0);
    double peak = 0.0;
    double sumSquares = 0.0;
    const int count = 48000;
    for (int n = 0; n < count; ++n) {
        double l = 0.1 * std::sin(2.0 * kPi * 100.0 * n / 48000.0);
        double r = l;
        d.process(l, r);
        peak = std::max(peak, std::fabs(l));
        sumSquares += l * l;
    }
    EXPECT_DOUBLE_EQ(peak, 1.0);
    // The driven sine reaches 6.31, so only about a tenth of each cycle lies below the clip level.
    // That puts the RMS near 0.966, against 0.707 for a plain sine of peak 1.
    EXPECT_GT(std::sqrt(sumSquares / count), 0.95);

    // Drive is still at full, so 2.5 coming back unclipped and exactly equal shows that nothing of
    // the wet side is left.
    d.setParam(Distortion::kMix, 0.0);
    for (double in : {0.3, -0.9, 2.5}) {
        double l = in;
        double r = in;
        d.process(l, r);
        EXPECT_EQ(l, in);
    }
    d.setParam(Distortion::kMix, 0.5);
    double l = 0.5;
    double r = 0.5;
    d.process(l, r);
    EXPECT_NEAR(l, 0.5 * 0.5 + 0.5 * 1.0, 1e-12);
}

} // namespace
