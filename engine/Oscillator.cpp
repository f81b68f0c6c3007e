#include "engine/Oscillator.h"

#include "engine/Filter.h"
#include "engine/VoiceFrontLanes.h"
#include "engine/voice/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace orl::dsp {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct TriHarmonic {
    int harmonic;
    double amplitude;
};

// Added harmonics that round the triangle's tone; each fades out before it would alias.
constexpr auto kTriHarmonics = std::to_array<TriHarmonic>({
    {2, 0.0236}, {3, -0.03}, {4, 0.0098}, {5, -0.012}, {6, 0.0052}, {7, -0.0057},
    {8, 0.003}, {9, -0.0034}, {10, 0.0022}, {11, -0.0023}, {12, 0.0015}, {13, -0.00145},
    {14, 0.00095},
});
static_assert(kTriHarmonics.size() == Oscillator::kTriHarmonicCount);

using ChebyRow = std::array<double, Oscillator::kTriChebyOrder>;

// Power-basis coefficients of T_n, lowest power first: T_0 = 1, T_1 = c,
// T_(n+1) = 2c T_n - T_(n-1). cos(n theta) = T_n(cos theta) turns the harmonic sum
// into one polynomial in cos(2 pi phase).
constexpr std::array<ChebyRow, Oscillator::kTriChebyOrder> makeTriCheby()
{
    std::array<ChebyRow, Oscillator::kTriChebyOrder> t{};
    t[0][0] = 1.0;
    t[1][1] = 1.0;
    for (int n = 1; n + 1 < Oscillator::kTriChebyOrder; ++n) {
        for (int k = 0; k < Oscillator::kTriChebyOrder; ++k) {
            const double shifted = k > 0 ? 2.0 * t[n][k - 1] : 0.0;
            t[n + 1][k] = shifted - t[n - 1][k];
        }
    }
    return t;
}

constexpr auto kTriCheby = makeTriCheby();
static_assert(kTriCheby[14][14] == 8192.0, "T_14 leads with 2^13");
static_assert(kTriCheby[2][0] == -1.0 && kTriCheby[2][2] == 2.0, "T_2 = 2c^2 - 1");

double smoothstep01(double t) noexcept
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// cos(2 pi phase) for 0 <= phase < 1, as -cos(theta) with theta = 2 pi (phase - 0.5)
// in [-pi, pi): Taylor series through theta^20, error below 1e-10 on that range. Over a
// lane type L (double or Lane4): the same products and sums in the same order on both,
// so each lane of the four-wide form is bit for bit the one-wide form.
template <class L>
void cosTwoPiTaylor(L& out, const L& phase) noexcept
{
    const L theta = kTwoPi * (phase - 0.5);
    const L z = theta * theta;
    // 1 - z/2! + z^2/4! - ... + z^10/20!, Horner in z.
    L c = L{} + 1.0 / 2432902008176640000.0; // 1/20!
    c = c * z - 1.0 / 6402373705728000.0;   // 1/18!
    c = c * z + 1.0 / 20922789888000.0;     // 1/16!
    c = c * z - 1.0 / 87178291200.0;        // 1/14!
    c = c * z + 1.0 / 479001600.0;          // 1/12!
    c = c * z - 1.0 / 3628800.0;            // 1/10!
    c = c * z + 1.0 / 40320.0;              // 1/8!
    c = c * z - 1.0 / 720.0;                // 1/6!
    c = c * z + 1.0 / 24.0;                 // 1/4!
    c = c * z - 1.0 / 2.0;                  // 1/2!
    c = c * z + 1.0;
    out = -c;
}

// Power k of the harmonic sum's polynomial: one voice's coefficients, or four voices' side
// by side.
inline void harmonicCoefficient(double& out, const double* a, int k) noexcept
{
    out = a[k];
}
inline void harmonicCoefficient(Lane4& out, const double* const* a, int k) noexcept
{
    out = Lane4{a[0][k], a[1][k], a[2][k], a[3][k]};
}

// The harmonic sum at a phase: the polynomial in cos(2 pi phase), Horner's scheme.
template <class L, class Coefficients>
void harmonicSumLanes(L& out, const L& phase, Coefficients a) noexcept
{
    L c;
    cosTwoPiTaylor(c, phase);
    L sum;
    harmonicCoefficient(sum, a, Oscillator::kTriChebyOrder - 1);
    for (int k = Oscillator::kTriChebyOrder - 2; k >= 0; --k) {
        L ak;
        harmonicCoefficient(ak, a, k);
        sum = sum * c + ak;
    }
    out = sum;
}

double harmonicSum(double phase, const double* a) noexcept
{
    double sum;
    harmonicSumLanes(sum, phase, a);
    return sum;
}

// harmonicSum of four phases, each with its own coefficients.
[[gnu::target("avx2"), gnu::flatten]] void harmonicSum4(const double* phases, const double* const* a,
                                                          double* sums) noexcept
{
    Lane4 phase;
    std::memcpy(&phase, phases, sizeof phase);
    Lane4 sum;
    harmonicSumLanes(sum, phase, a);
    std::memcpy(sums, &sum, sizeof sum);
}

// One-pole smoothing coefficient dt / (RC + dt), RC = 1 / (2 pi fc).
double onePoleCoeff(double sampleRate, double cutoffHz) noexcept
{
    const double dt = 1.0 / sampleRate;
    const double rc = 1.0 / (kTwoPi * cutoffHz);
    return dt / (rc + dt);
}

} // namespace

void Oscillator::prepare(double sampleRate)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const double hz = std::clamp(*phaseIncrement_ * sampleRate_, -rate * 0.5, rate * 0.5);
    *phaseIncrement_ = hz / rate;
    sampleRate_ = rate;

    noiseGain_ = std::sqrt(rate / 96000.0) * 0.632;
    transientTimeConstant_ = rate / 96000.0 * 4.0;

    ampClockIncrement_ = 29.3 / rate;
    ampSmootherCoeff_ = onePoleCoeff(rate, 1000.0);
    outSmootherCoeff_ = onePoleCoeff(rate, 1.0e6);
    rumbleClockIncrement_ = 1000.0 / rate;
    whiteClockIncrement_ = 1.0; // the white register steps once per sample

    lowShelf_.setLowShelf(rate, 62.0, 10.7, 0.94);
    highShelfA_.setHighShelf(rate, 14678.61, -7.91, 0.799);
    highShelfB_.setHighShelf(rate, 2931.0, -15.6, 0.53);
    rumbleLowPass_.setLowPass(rate, 35.0, 5.0);
    rumblePeak_.setPeaking(rate, 55.0, -3.0, 2.0);

    reset();
}

void Oscillator::reset()
{
    *phase_ = 0.0;
    *wrapped_ = 0.0;
    *lastOutput_ = 0.0;
    *previousPhase_ = 0.0;
    syncPending_ = false;
    valueBeforeSync_ = 0.0;
    transientPosition_ = 1e9;
    outSmoother_ = 0.0;
    whiteClockPhase_ = 0.0;
    whiteValue_ = 0.0;
    ampClockPhase_ = 0.0;
    ampLevel_ = 0.5;
    ampSmoother_ = 0.0;
    rumbleClockPhase_ = 0.0;
    rumbleValue_ = 0.0;
    highShelfA_.clear();
    lowShelf_.clear();
    highShelfB_.clear();
    rumbleLowPass_.clear();
    rumblePeak_.clear();
}

void Oscillator::setFrequency(double hz) noexcept
{
    const double half = sampleRate_ * 0.5;
    *phaseIncrement_ = std::clamp(hz, -half, half) / sampleRate_; // cycles per sample
}

void Oscillator::setPulseWidth(double width) noexcept
{
    pulseWidth_ = std::clamp(width, 0.0, 1.0);
}

void Oscillator::setPhase(double phase) noexcept
{
    *phase_ = wrapUnit(phase);
}

void Oscillator::setNoiseSeed(unsigned int seed) noexcept
{
    whiteLfsr_ = seed != 0 ? static_cast<std::uint32_t>(seed) : 0xACE1ACE1u;
    const auto ampBits = static_cast<std::uint8_t>((seed >> 16) & 0xFFu);
    ampLfsr_ = ampBits != 0 ? ampBits : std::uint8_t{0x77};
}

void Oscillator::syncReset() noexcept
{
    *phase_ = 0.0;
    valueBeforeSync_ = *lastOutput_;
    syncPending_ = true;
}

void Oscillator::applySyncReset(double fraction) noexcept
{
    // Where this oscillator stood when the master wrapped.
    const double phaseAtReset = wrapUnit(*previousPhase_ + (1.0 - fraction) * *phaseIncrement_);
    valueBeforeSync_ = naiveWaveValue(phaseAtReset);
    // The time since the reset has already run at this oscillator's speed. Kept inside
    // 0..1 also for a backwards-running slave.
    *phase_ = wrapUnit(*phaseIncrement_ * fraction);
    syncPending_ = true;
    transientPosition_ = 0.0;
}

double Oscillator::naiveWaveValue(double phase) const noexcept
{
    switch (waveform) {
    case OscWave::Triangle:
        return phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
    case OscWave::Sawtooth:
        return 2.0 * phase - 1.0;
    case OscWave::Pulse:
        return pulseWidth_ > phase ? 1.0 : -1.0;
    case OscWave::Square:
        return 0.5 > phase ? 1.0 : -1.0;
    case OscWave::Noise:
        return *lastOutput_;
    }
    return 0.0;
}

double Oscillator::polyBlamp(double x) const noexcept
{
    if (x < -1.0 || x >= 1.0)
        return 0.0;
    const double r = 1.0 - std::fabs(x);
    return r * r * r / 12.0;
}

namespace {

// Narrow pulses lose level, as the hardware's do: the factor below a width of 0.05.
double narrowPulseScale(double width) noexcept
{
    const double s = smoothstep01((width - 0.014) / 0.036);
    return 0.59 + 0.41 * s;
}

} // namespace

double Oscillator::genPulse(double width) const noexcept
{
    const double value = pulseCore(width);
    if (width >= 0.05)
        return value;
    return value * narrowPulseScale(width);
}

void Oscillator::bindLanes(OscillatorLanes& o, int i) noexcept
{
    phase_ = &o.phase[i];
    phaseIncrement_ = &o.increment[i];
    previousPhase_ = &o.previousPhase[i];
    lastOutput_ = &o.lastOutput[i];
    wrapped_ = &o.wrapped[i];
}

void Oscillator::saveTuning(OscillatorLanes& o, int i) const noexcept
{
    o.saw[i] = waveform == OscWave::Sawtooth ? 1.0 : 0.0;
    const bool pulse = waveform == OscWave::Pulse;
    o.width[i] = pulse ? pulseWidth_ : 0.5; // a square is pulseCore(0.5)
    o.scale[i] = pulse && pulseWidth_ < 0.05 ? narrowPulseScale(pulseWidth_) : 1.0;
}

void Oscillator::updateTriangleCache() noexcept
{
    const bool first = triIncrementSeen_ == -1.0;
    triIncrementSeen_ = *phaseIncrement_;
    const double dt = std::fabs(*phaseIncrement_);

    // Weights fall with the harmonic number. While the highest harmonic stays at or below
    // 0.38 cycles per sample every weight is 1; when the cache already holds that (its
    // highest weight is 1), nothing changes: vibrato at low pitches ends here.
    if (!first && kTriHarmonics.back().harmonic * dt <= 0.38 && triWeights_.back() == 1.0)
        return;

    bool changed = first;
    for (int i = 0; i < kTriHarmonicCount; ++i) {
        // Fade each harmonic between 0.38 and 0.47 cycles per sample.
        const double x = kTriHarmonics[static_cast<std::size_t>(i)].harmonic * dt;
        double w;
        if (x <= 0.38)
            w = 1.0;
        else if (x >= 0.47)
            w = 0.0;
        else
            w = 1.0 - smoothstep01((x - 0.38) / 0.09);
        if (w != triWeights_[static_cast<std::size_t>(i)]) {
            triWeights_[static_cast<std::size_t>(i)] = w;
            changed = true;
        }
    }
    if (!changed)
        return;

    // Vibrato changes the increment every sample, so this runs often: rows of weight 0
    // add nothing, and T_n has only the powers n, n - 2, ... (the others are 0).
    triCoeffs_.fill(0.0);
    triActive_ = false;
    for (std::size_t i = 0; i < kTriHarmonics.size(); ++i) {
        if (!(triWeights_[i] > 0.0))
            continue;
        triActive_ = true;
        const double a = kTriHarmonics[i].amplitude * triWeights_[i];
        const auto n = static_cast<std::size_t>(kTriHarmonics[i].harmonic);
        const ChebyRow& t = kTriCheby[n];
        for (std::size_t k = n % 2; k <= n; k += 2)
            triCoeffs_[k] += a * t[k];
    }
}

double Oscillator::triangleHarmonics() const noexcept
{
    return harmonicSum(*phase_, triCoeffs_.data());
}

void Oscillator::triangleHarmonicsBatch(const double* phases, const double* const* coefficients, double* sums,
                                        int count) noexcept
{
    int i = 0;
    if (kHasAvx2) {
        for (; i + 4 <= count; i += 4)
            harmonicSum4(phases + i, coefficients + i, sums + i);
    }
    for (; i < count; ++i)
        sums[i] = harmonicSum(phases[i], coefficients[i]);
}

double Oscillator::genTriangle() noexcept
{
    const double dt = std::fabs(*phaseIncrement_);
    const double phase = *phase_;
    double value = phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;

    if (dt > 0.0) {
        // Slope changes of 8 (from +4 to -4 per cycle) at the peak and the trough.
        const double uPeak = (phase - 0.5) / dt;
        if (std::fabs(uPeak) < 1.0)
            value -= 8.0 * dt * polyBlamp(uPeak);
        if (dt > phase)
            value += 8.0 * dt * polyBlamp(phase / dt);
        else if (phase > 1.0 - dt)
            value += 8.0 * dt * polyBlamp((phase - 1.0) / dt);
    }

    if (*phaseIncrement_ != triIncrementSeen_)
        updateTriangleCache();
    if (triActive_)
        value += harmonicsGiven_ ? givenHarmonics_ : triangleHarmonics();
    harmonicsGiven_ = false;
    return value;
}

double Oscillator::genNoise() noexcept
{
    // White: a 32-bit Galois LFSR clocked once per sample.
    whiteClockPhase_ += whiteClockIncrement_;
    bool stepped = false;
    while (whiteClockPhase_ >= 1.0) {
        whiteClockPhase_ -= 1.0;
        const std::uint32_t out = whiteLfsr_ & 1u;
        whiteLfsr_ >>= 1;
        if (out != 0)
            whiteLfsr_ ^= 0xD0000001u;
        stepped = true;
    }
    if (stepped)
        whiteValue_ = static_cast<double>(static_cast<std::int32_t>(whiteLfsr_)) * 0x1p-31;

    // Slow random amplitude: an 8-bit LFSR picks a new level 0.6..1.0 at 29.3 Hz.
    ampClockPhase_ += ampClockIncrement_;
    if (ampClockPhase_ >= 1.0) {
        ampClockPhase_ -= 1.0;
        const unsigned out = ampLfsr_ & 1u;
        ampLfsr_ = static_cast<std::uint8_t>(ampLfsr_ >> 1);
        if (out != 0)
            ampLfsr_ = static_cast<std::uint8_t>(ampLfsr_ ^ 0xB8u);
        const int s = static_cast<std::int8_t>(ampLfsr_);
        ampLevel_ = std::abs(s) / 128.0 * 0.4 + 0.6;
    }
    const double target = 0.5 + 0.5 * ampLevel_ * (0.5 - 0.5 * std::cos(kTwoPi * ampClockPhase_));
    ampSmoother_ += (target - ampSmoother_) * ampSmootherCoeff_;

    double x = ampSmoother_ * whiteValue_ * noiseGain_;
    x = lowShelf_.process(x);
    x = highShelfA_.process(x);
    x = highShelfB_.process(x);

    // Rumble: a held random value at 1 kHz through a resonant 35 Hz low-pass.
    rumbleClockPhase_ += rumbleClockIncrement_;
    if (rumbleClockPhase_ >= 1.0) {
        rumbleClockPhase_ -= 1.0;
        const std::uint32_t out = rumbleLfsr_ & 1u;
        rumbleLfsr_ >>= 1;
        if (out != 0)
            rumbleLfsr_ ^= 0xE10000u;
        const auto held = static_cast<std::int64_t>(rumbleLfsr_ & 0xFFFFFFu) - 0x800000;
        rumbleValue_ = static_cast<double>(held) * 0x1p-23;
    }
    const double r = rumblePeak_.process(rumbleLowPass_.process(rumbleValue_));

    outSmoother_ += (x + 0.082 * r - outSmoother_) * outSmootherCoeff_;
    return outSmoother_;
}

double Oscillator::processNoise() noexcept
{
    *wrapped_ = 0.0;
    const double value = genNoise();
    *lastOutput_ = value;
    syncPending_ = false;
    return value;
}

double Oscillator::syncCorrection(double value) noexcept
{
    // The waveform's value just before its own wrap: its own step correction at phase
    // 0 covers that part of a reset, the sync correction the rest.
    double syncStart = 0.0;
    switch (waveform) {
    case OscWave::Sawtooth: syncStart = 1.0; break;
    case OscWave::Triangle:
    case OscWave::Pulse:
    case OscWave::Square: syncStart = -1.0; break;
    case OscWave::Noise: break;
    }
    if (syncPending_ && *phaseIncrement_ != 0.0)
        value += (syncStart - valueBeforeSync_) * 0.5 * polyBlep(*phase_, std::fabs(*phaseIncrement_));
    syncPending_ = false;

    if (transientPosition_ < 8.0 * transientTimeConstant_) {
        value += -1.2 * std::exp(-transientPosition_ / transientTimeConstant_);
        transientPosition_ += 1.0;
    }
    return value;
}

} // namespace orl::dsp
