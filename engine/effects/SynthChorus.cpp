/*
 * Turns the mono sum of the input into a wide chorus by bending two delays in opposite directions.
 * A knob change or prepare() copies one table row into working values through
 * recomputeModeCoeffs(), so process() does no table access. Each sample then passes through both
 * lines, which share one LFO value, and their sum and difference form the stereo wet signal. The
 * makeup gain depends on both the row and the width knob, so a change to either has to end in
 * recomputeMakeup().
 */
#include "engine/effects/SynthChorus.h"

#include "engine/effects/RingRead.h"
#include "engine/effects/TriangleLfo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {

// Indexed by variant, then mode. The rows are filled by position, so their columns must keep the
// field order of ModePreset.
const SynthChorus::ModePreset SynthChorus::kModePresets[2][3] = {
    {
        {0.51, 0.0072, 0.16, 0.86, 0.92, 1.18, 7200.0, 5200.0, 1.0},
        {0.86, 0.0067, 0.24, 0.94, 0.90, 1.24, 7200.0, 5200.0, 1.0},
        {7.1, 0.0058, 0.12, 0.72, 0.95, 1.12, 7600.0, 5600.0, 1.04},
    },
    {
        {0.6, 0.0066, 0.18, 0.88, 0.90, 1.10, 8400.0, 6300.0, 1.08},
        {1.08, 0.0061, 0.28, 1.0, 0.88, 1.14, 8500.0, 6500.0, 1.14},
        {6.7, 0.0053, 0.15, 0.80, 0.92, 1.08, 9000.0, 7000.0, 1.16},
    },
};

void SynthChorus::prepare(double sampleRate)
{
    sampleRate_ = effectRate(sampleRate);
    recomputeModeCoeffs();
    reset();
}

void SynthChorus::clearSmallState()
{
    lfoPhase_ = 0.0;
    for (DelayLine* line : {&lineA_, &lineB_}) {
        line->writeIndex = 0;
        line->inState = 0.0;
        line->outState = 0.0;
    }
}

// Index 0 is line A and any other index line B; ringCount() gives two.
DelayRing& SynthChorus::ring(std::size_t k)
{
    return (k == 0 ? lineA_ : lineB_).ring;
}

void SynthChorus::setParam(int index, double value01)
{
    if (index < 0 || index >= kKnobCount)
        return;
    const double v = clampUnit(value01);
    switch (index) {
    case kVariant: {
        const int variant = roundHalfAway(v) > 0 ? 1 : 0;
        // The same setting again skips the recomputation, which includes exponentials or divisions
        // that bring no new value.
        if (variant != variant_) {
            variant_ = variant;
            recomputeModeCoeffs();
        }
        break;
    }
    case kMode: {
        // Rounds to the nearest of three modes: 0.2 gives 0, 0.5 gives 1 and 0.8 gives 2.
        const int mode = std::clamp(roundHalfAway(2.0 * v), 0, 2);
        if (mode != mode_) {
            mode_ = mode;
            recomputeModeCoeffs();
        }
        break;
    }
    case kWidth:
        width_ = 2.0 * v;
        recomputeMakeup();
        break;
    case kMix:
        mix_ = v;
        break;
    default:
        break;
    }
}

void SynthChorus::recomputeModeCoeffs()
{
    const ModePreset& p = kModePresets[variant_][mode_];
    baseDelaySamples_ = p.baseDelaySec * sampleRate_;
    modDepth_ = p.modDepth;
    wetGain_ = p.wetGain;
    directGain_ = p.directGain;
    inputGain_ = p.inputGain;
    widthFactor_ = p.widthFactor;
    inCoeff_ = onePoleCoeff(p.inputCutoffHz, sampleRate_);
    outCoeff_ = onePoleCoeff(p.outputCutoffHz, sampleRate_);
    lfoIncrement_ = 2.0 * std::numbers::pi * p.rateHz / sampleRate_;
    // Comes last because it reads the gains and the width factor set above.
    recomputeMakeup();
}

// The first mode at width 1 gives 1 / (0.86 * 1.18 + 0.92) = 0.517. Widths that bring the product
// below 1 count as 1, so narrowing the image does not raise the level of the mid signal.
void SynthChorus::recomputeMakeup()
{
    // Keeps the loudness of the wet sum near the direct path's whatever the width.
    makeup_ = 1.0 / (wetGain_ * inputGain_ * std::max(width_ * widthFactor_, 1.0) + directGain_);
}

double SynthChorus::readDelay(const DelayLine& line, double delay)
{
    return readRingLinear(line.ring, kRingSize, line.writeIndex, delay);
}

double SynthChorus::processLine(DelayLine& line, double input, double lfo, bool invert)
{
    line.inState += (input - line.inState) * inCoeff_;
    line.ring.write(static_cast<std::size_t>(line.writeIndex), line.inState);
    // The LFO scales the delay as a pitch ratio would: d = base / m.
    const double m = std::clamp(invert ? 1.0 - modDepth_ * lfo : 1.0 + modDepth_ * lfo, 0.55, 1.55);
    // At 48 kHz the first mode has a base of 345.6 samples; at an LFO value of 1, line A reads at
    // 345.6 / 1.16 = 297.9 and line B at 345.6 / 0.84 = 411.4. The upper bound keeps the read
    // inside the 4096-sample ring.
    const double d = std::clamp(baseDelaySamples_ / m, 1.0, 4092.0);
    const double read = readDelay(line, d);
    line.writeIndex = (line.writeIndex + 1) & (kRingSize - 1);
    line.outState += (read - line.outState) * outCoeff_;
    return line.outState;
}

void SynthChorus::process(double& left, double& right)
{
    const double x = (left + right) * 0.5;
    const double t = StereoTriangleLfo::shape(lfoPhase_);
    lfoPhase_ += lfoIncrement_;
    // shape() gives -1..1 only for phases within one cycle, so the phase has to be wrapped before
    // the next call.
    if (lfoPhase_ >= 2.0 * std::numbers::pi)
        lfoPhase_ -= 2.0 * std::numbers::pi;

    const double s = inputGain_ * x;
    const double yA = processLine(lineA_, s, t, false);
    const double yB = processLine(lineB_, s, t, true);

    const double mid = (yA + yB) * 0.5;
    const double side = (yA - yB) * 0.5 * width_ * widthFactor_;
    // The wet path carries the mono input as well, so a mix of 1 still holds some undelayed sound.
    const double wetL = ((mid + side) * wetGain_ + x * directGain_) * makeup_;
    const double wetR = ((mid - side) * wetGain_ + x * directGain_) * makeup_;
    left = left * (1.0 - mix_) + wetL * mix_;
    right = right * (1.0 - mix_) + wetR * mix_;
}

} // namespace orl::dsp
