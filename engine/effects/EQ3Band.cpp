/*
 * Runs each stereo sample through seven second-order filter sections in series, the output of one
 * being the input of the next. Knob changes store a gain or frequency and recompute only the band
 * concerned, leaving the sample histories alone so that the sound runs on. Both channels share a
 * section's coefficients but have separate histories. The coefficients depend on the sample rate,
 * so prepare() sets the rate before it rebuilds all three bands, and clears the histories last.
 */
#include "engine/effects/EQ3Band.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {

namespace {

// Angular frequency per sample, held between 10 Hz and 0.45 x the rate.
double angular(double frequencyHz, double sampleRate) noexcept
{
    // The upper limit keeps the angle below pi, where the filter formulas hold: at 8000 Hz a 12000
    // Hz setting is held to 3600 Hz.
    const double f = frequencyHz < 10.0 ? 10.0 : std::min(0.45 * sampleRate, frequencyHz);
    return 2.0 * std::numbers::pi * f / sampleRate;
}

void clearState(EQ3Band::Biquad& s) noexcept
{
    s.xL1 = s.xL2 = s.yL1 = s.yL2 = 0.0;
    s.xR1 = s.xR2 = s.yR1 = s.yR2 = 0.0;
}

} // namespace

double EQ3Band::gainDbFromValue01(double value01) noexcept
{
    const double v = clampUnit(value01);
    // Two straight lines meet at 0 dB: 0.25 gives -18 dB and 0.75 gives +6 dB.
    return v < 0.5 ? -36.0 * (1.0 - 2.0 * v) : 12.0 * 2.0 * (v - 0.5);
}

void EQ3Band::prepare(double sampleRate)
{
    sampleRate_ = effectRate(sampleRate);
    updateLowBand();
    updateMidBand();
    updateHighBand();
    reset();
}

void EQ3Band::reset()
{
    for (Biquad& s : sections_) {
        clearState(s);
    }
}

void EQ3Band::setParam(int index, double value01)
{
    const double v = clampUnit(value01);
    switch (index) {
    case kLowGain:
        lowGainDb_ = gainDbFromValue01(v);
        updateLowBand();
        break;
    case kLowFrequency:
        lowHz_ = 50.0 * std::pow(10.0, v); // 50 .. 500 Hz
        updateLowBand();
        break;
    case kMidGain:
        midGainDb_ = gainDbFromValue01(v);
        updateMidBand();
        break;
    case kMidFrequency:
        midHz_ = 200.0 * std::pow(25.0, v); // 200 .. 5000 Hz
        updateMidBand();
        break;
    case kHighGain:
        highGainDb_ = gainDbFromValue01(v);
        updateHighBand();
        break;
    case kHighFrequency:
        highHz_ = 2000.0 * std::pow(6.0, v); // 2000 .. 12000 Hz
        updateHighBand();
        break;
    default:
        break;
    }
}

void EQ3Band::computeShelfCoeffs(Biquad& biquad, ShelfKind kind, double frequencyHz, double gainDb) const noexcept
{
    // Cookbook shelf with slope S = 1; each of the band's three sections carries a third.
    const double w = angular(frequencyHz, sampleRate_);
    // Decibels add along a cascade, so a -36 dB band asks -12 dB of each section, making A about
    // 0.501. At 0 dB A is 1, the b and a terms become equal, and the section passes its input
    // unchanged.
    const double A = std::pow(10.0, gainDb / 3.0 / 40.0);
    const double cosw = std::cos(w);
    const double twoSqrtAAlpha = 2.0 * std::sqrt(A) * std::sin(w) / std::numbers::sqrt2;
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a0 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    if (kind == ShelfKind::Low) {
        b0 = A * ((A + 1.0) - (A - 1.0) * cosw + twoSqrtAAlpha);
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cosw);
        b2 = A * ((A + 1.0) - (A - 1.0) * cosw - twoSqrtAAlpha);
        a0 = (A + 1.0) + (A - 1.0) * cosw + twoSqrtAAlpha;
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cosw);
        a2 = (A + 1.0) + (A - 1.0) * cosw - twoSqrtAAlpha;
    } else {
        b0 = A * ((A + 1.0) + (A - 1.0) * cosw + twoSqrtAAlpha);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cosw);
        b2 = A * ((A + 1.0) + (A - 1.0) * cosw - twoSqrtAAlpha);
        a0 = (A + 1.0) - (A - 1.0) * cosw + twoSqrtAAlpha;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cosw);
        a2 = (A + 1.0) - (A - 1.0) * cosw - twoSqrtAAlpha;
    }
    // Dividing by a0 here saves process() a division per sample and lets it treat the leading
    // output coefficient as 1.
    biquad.b0 = b0 / a0;
    biquad.b1 = b1 / a0;
    biquad.b2 = b2 / a0;
    biquad.a1 = a1 / a0;
    biquad.a2 = a2 / a0;
}

void EQ3Band::computePeakCoeffs(Biquad& biquad, double frequencyHz, double gainDb, double q) const noexcept
{
    const double w = angular(frequencyHz, sampleRate_);
    // The gain at the centre frequency is A squared, hence 40 and not 20 in the exponent: +12 dB
    // gives A of about 1.995 and a peak gain of about 3.98.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double alpha = std::sin(w) / (2.0 * q);
    const double cosw = std::cos(w);
    const double a0 = 1.0 + alpha / A;
    biquad.b0 = (1.0 + alpha * A) / a0;
    biquad.b1 = -2.0 * cosw / a0;
    biquad.b2 = (1.0 - alpha * A) / a0;
    biquad.a1 = -2.0 * cosw / a0;
    biquad.a2 = (1.0 - alpha / A) / a0;
}

void EQ3Band::updateLowBand() noexcept
{
    computeShelfCoeffs(sections_[0], ShelfKind::Low, lowHz_, lowGainDb_);
    for (int i = 1; i < 3; ++i) {
        // Only the coefficients are copied. Each section filters a different signal, so assigning
        // the whole struct would overwrite its history with that of the first section and disturb
        // the output.
        Biquad& s = sections_[static_cast<std::size_t>(i)];
        s.b0 = sections_[0].b0;
        s.b1 = sections_[0].b1;
        s.b2 = sections_[0].b2;
        s.a1 = sections_[0].a1;
        s.a2 = sections_[0].a2;
    }
}

void EQ3Band::updateMidBand() noexcept
{
    // The fixed Q of 1 means that the gain and frequency knobs are all that shape this band.
    computePeakCoeffs(sections_[3], midHz_, midGainDb_, 1.0);
}

void EQ3Band::updateHighBand() noexcept
{
    computeShelfCoeffs(sections_[4], ShelfKind::High, highHz_, highGainDb_);
    for (int i = 5; i < 7; ++i) {
        Biquad& s = sections_[static_cast<std::size_t>(i)];
        s.b0 = sections_[4].b0;
        s.b1 = sections_[4].b1;
        s.b2 = sections_[4].b2;
        s.a1 = sections_[4].a1;
        s.a2 = sections_[4].a2;
    }
}

void EQ3Band::process(double& left, double& right)
{
    double l = left;
    double r = right;
    for (Biquad& s : sections_) {
        // The output is computed from the old history before anything shifts. Each older value
        // must then be replaced before the newer one is overwritten, or both slots would hold the
        // same sample.
        const double yl = s.b0 * l + s.b1 * s.xL1 + s.b2 * s.xL2 - s.a1 * s.yL1 - s.a2 * s.yL2;
        s.xL2 = s.xL1;
        s.xL1 = l;
        s.yL2 = s.yL1;
        s.yL1 = yl;
        l = yl;
        const double yr = s.b0 * r + s.b1 * s.xR1 + s.b2 * s.xR2 - s.a1 * s.yR1 - s.a2 * s.yR2;
        s.xR2 = s.xR1;
        s.xR1 = r;
        s.yR2 = s.yR1;
        s.yR1 = yr;
        r = yr;
    }
    left = l;
    right = r;
}

} // namespace orl::dsp
