/*
 * Thickens a stereo signal with copies whose delay sweeps slowly. For each sample process() takes
 * one triangle value, lengthens the left delay and shortens the right by the same amount, and
 * sends each channel through processLine(). That filters, compresses, stores, reads back and
 * expands the sample; the two results are then rebalanced as mid and side. prepare() has to come
 * before audio, because the LFO stands still until a rate is set. A mode change recomputes the
 * mode's values and leaves the lines running.
 */
#include "engine/effects/StudioChorus.h"

#include "engine/effects/RingRead.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {

double StudioChorus::dbToAmp(double db)
{
    return std::pow(10.0, db / 20.0);
}

void StudioChorus::prepare(double sampleRate)
{
    sampleRate_ = effectRate(sampleRate);
    constexpr double twoPi = 2.0 * std::numbers::pi;
    hpCoeff_ = std::exp(-twoPi * 80.0 / sampleRate_);
    lpCoeff_ = onePoleCoeff(9000.0, sampleRate_);
    // Time constants of 3 ms and 90 ms: at 48 kHz the envelope covers 63% of a rise in 144 samples
    // and the same share of a fall in 4320.
    attackCoeff_ = std::exp(-1.0 / (0.003 * sampleRate_));
    releaseCoeff_ = std::exp(-1.0 / (0.09 * sampleRate_));
    mode_ = std::clamp(mode_, 0, 3);
    // Needs sampleRate_ set first, since the table's seconds become samples here.
    recomputeModeCoeffs();
    reset();
}

void StudioChorus::clearSmallState()
{
    lfoPhase_ = 0.0;
    for (DelayLine& line : lines_) {
        line.writeIndex = 0;
        line.hpPrevInput = 0.0;
        line.hpOutput = 0.0;
        line.inState = 0.0;
        line.outState = 0.0;
        line.envelope = 0.0;
    }
}

DelayRing& StudioChorus::ring(std::size_t k)
{
    return lines_[k].ring;
}

void StudioChorus::setParam(int index, double value01)
{
    if (index < 0 || index >= kKnobCount)
        return;
    const double v = clampUnit(value01);
    if (index == kMode) {
        mode_ = std::clamp(roundHalfAway(3.0 * v), 0, 3);
        recomputeModeCoeffs();
    } else {
        width_ = 2.0 * v;
    }
}

void StudioChorus::recomputeModeCoeffs()
{
    // Mode 3 shares the timing of mode 2 and differs only in its louder wet gain.
    const BaseMode& row = kBaseModes[std::min(mode_, 2)];
    baseDelay_ = row.baseDelaySec * sampleRate_;
    // Base plus depth must stay inside the ring.
    modDepth_ = std::min(std::max(kRingSize - baseDelay_ - 4.0, 0.0), row.depthSec * sampleRate_);
    lfoIncrement_ = 2.0 * std::numbers::pi * row.rateHz / sampleRate_;
    wetGain_ = dbToAmp(20.0 * kWetExponent[mode_ == 3 ? 1 : 0]);
}

double StudioChorus::triangleLfo(double phase)
{
    // 0 at phase 0, +1 at pi/2, -1 at 3 pi/2.
    return std::asin(std::sin(phase)) * (2.0 / std::numbers::pi);
}

double StudioChorus::readDelay(const DelayLine& line, double delay)
{
    return readRingLinear(line.ring, kRingSize, line.writeIndex, delay);
}

double StudioChorus::processLine(int lineIndex, double input, double delay)
{
    DelayLine& line = lines_[static_cast<std::size_t>(lineIndex)];
    // 80 Hz high-pass keeps low end out of the compander and the line.
    const double h = (line.hpOutput + input - line.hpPrevInput) * hpCoeff_;
    line.hpPrevInput = input;
    line.hpOutput = h;
    const double a = line.inState += (h - line.inState) * lpCoeff_;
    const double c = std::fabs(a) > line.envelope ? attackCoeff_ : releaseCoeff_;
    line.envelope = c * line.envelope + (1.0 - c) * std::fabs(a);
    // An envelope of 1 gives sqrt(2.6) = 1.61, so the ring holds about 0.73 of the sample; the
    // return line undoes the same factor, which cancels at a steady level.
    const double companding = std::sqrt(1.0 + 1.6 * line.envelope);
    line.ring.write(static_cast<std::size_t>(line.writeIndex), a * 1.18 / companding);
    // The current sample stays at writeIndex until the step below, so a delay of 1 means the
    // sample before it.
    const double read = readDelay(line, std::max(delay, 1.0));
    line.writeIndex = (line.writeIndex + 1) & (kRingSize - 1);
    line.outState += (read - line.outState) * lpCoeff_;
    return line.outState * companding / 1.18;
}

void StudioChorus::process(double& left, double& right)
{
    const double t = triangleLfo(lfoPhase_);
    lfoPhase_ += lfoIncrement_;
    if (lfoPhase_ >= 2.0 * std::numbers::pi)
        lfoPhase_ -= 2.0 * std::numbers::pi;

    const double m = t * modDepth_;
    const double yL = processLine(0, left, baseDelay_ + m);
    const double yR = processLine(1, right, baseDelay_ - m);

    // Width 0 makes both wet sides equal; width 1 weighs side by 0.9 and mid by 0.4.
    const double side = (yL - yR) * 0.5 * width_ * 1.8;
    const double mid = (yL + yR) * 0.5 * 0.8;
    left += (mid + side) * wetGain_;
    right += (mid - side) * wetGain_;
}

} // namespace orl::dsp
