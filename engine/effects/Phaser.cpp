/*
 * Sweeps a chain of all-pass sections per channel and averages its output with the dry input, so
 * frequencies the chain turns by half a cycle cancel. For each sample process() moves the LFO,
 * computes fresh coefficients for each side, adds the conditioned previous chain output to the
 * input and runs the chain. Because coefficients are rebuilt from centre, depth and Q each time,
 * those knobs need no conversion when prepare() changes the rate.
 */
#include "engine/effects/Phaser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {

namespace {
constexpr double kTwoPi = StereoTriangleLfo::kTwoPi;
} // namespace

void Phaser::prepare(double sampleRate)
{
    sampleRate_ = effectRate(sampleRate);
    if (lfo_.increment == 0.0) {
        lfo_.setRate(0.4, sampleRate_);
    }
    // Feedback path: DC blocker at 140 Hz, then a 9 kHz low-pass.
    feedbackPath_.prepare(140.0, 9000.0, sampleRate_);
    reset();
}

void Phaser::reset()
{
    sectionsL_ = {};
    sectionsR_ = {};
    lastOutL_ = lastOutR_ = 0.0;
    feedbackPath_.clear();
    lfo_.restart();
}

void Phaser::setParam(int index, double value01)
{
    const double v = clampUnit(value01);
    switch (index) {
    case kRate:
        lfo_.increment = kTwoPi * 0.05 * std::pow(200.0, v) / sampleRate_; // 0.05 .. 10 Hz
        break;
    case kDepth:
        depth_ = v;
        break;
    case kFeedback:
        feedback_ = 0.97 * v;
        break;
    case kSectionCount:
        // The knob rounds to an index 0..3: v = 0.4 gives round(1.2) = 1 and so 3 sections, v =
        // 0.5 gives round(1.5) = 2 and so 4.
        sectionCount_ = kSectionOptions[static_cast<std::size_t>(std::clamp(static_cast<int>(std::round(3.0 * v)), 0, 3))];
        break;
    case kCentreFrequency:
        centreHz_ = 200.0 * std::pow(20.0, v); // 200 .. 4000 Hz
        break;
    case kStereo:
        lfo_.setStereoKnob(v);
        break;
    case kMix:
        mix_ = v;
        break;
    case kQ:
        q_ = 0.5 * std::exp2(3.0 * v); // 0.5 .. 4
        break;
    default:
        break;
    }
}

void Phaser::computeApCoeffs(double frequencyHz, double& a, double& b) const noexcept
{
    // The sweep can leave the usable band: 4000 Hz raised by 3 octaves is 32000 Hz, held to 21600
    // Hz at a rate of 48000.
    const double omega = frequencyHz < 20.0 ? kTwoPi * 20.0 : kTwoPi * std::min(0.45 * sampleRate_, frequencyHz);
    const double w = omega / sampleRate_;
    // The limits above keep w between 0 and pi, so alpha is positive and |a| < 1, which the
    // recursion needs for stability. q_ must stay above zero.
    const double alpha = std::sin(w) / (2.0 * q_);
    a = (1.0 - alpha) / (1.0 + alpha);
    b = -(1.0 + a) * std::cos(w);
}

double Phaser::processCascade(std::array<AllPass2, kMaxSections>& sections, double a, double b, int count,
                              double x) noexcept
{
    const int n = std::min(count, kMaxSections);
    for (int i = 0; i < n; ++i) {
        AllPass2& s = sections[static_cast<std::size_t>(i)];
        // One coefficient pair serves every section; only the histories differ, and each output
        // becomes the next section's input.
        const double y = a * x + b * s.x1 + s.x2 - b * s.y1 - a * s.y2;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        x = y;
    }
    return x;
}

void Phaser::process(double& left, double& right)
{
    double tL = 0.0;
    double tR = 0.0;
    lfo_.next(tL, tR);

    // Up to +-3 octaves around the centre.
    double aL = 0.0;
    double bL = 0.0;
    double aR = 0.0;
    double bR = 0.0;
    // At depth 0.5 the sweep spans 1.5 octaves each way, so a 700 Hz centre reaches about 1980 Hz
    // at the top.
    computeApCoeffs(centreHz_ * std::exp2(3.0 * depth_ * tL), aL, bL);
    computeApCoeffs(centreHz_ * std::exp2(3.0 * depth_ * tR), aR, bR);

    double fbL = 0.0;
    double fbR = 0.0;
    feedbackPath_.process(lastOutL_, lastOutR_, feedback_, fbL, fbR);
    const double xL = left + fbL;
    const double xR = right + fbR;
    const double yL = processCascade(sectionsL_, aL, bL, sectionCount_, xL);
    const double yR = processCascade(sectionsR_, aR, bR, sectionCount_, xR);
    // The chain output is stored before the mix, so the mix knob does not alter the feedback loop.
    lastOutL_ = yL;
    lastOutR_ = yR;

    left = (1.0 - mix_) * left + mix_ * 0.5 * (yL + left);
    right = (1.0 - mix_) * right + mix_ * 0.5 * (yR + right);
}

} // namespace orl::dsp
