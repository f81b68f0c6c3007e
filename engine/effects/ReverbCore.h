#pragma once
// Mono-in, stereo-out reverberator behind the Reverb effect.
// prepare(sampleRate) derives every rate-dependent length and coefficient and
// clears the audio; reset() clears the audio and keeps settings; process() only
// touches the rings the core allocated at construction; a reset restarts them
// (DelayRing).
#include "engine/effects/EffectBase.h"
#include "engine/effects/DelayRing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace orl::dsp {

class ReverbCore : protected RingOwner {
public:
    // The loop gain for -60 dB in the decay time T (T = the asked time x
    // timeScale): g = clamp(10^(exponent / T), minGain, maxGain), where the
    // exponent is -3 x the loop's length in seconds.
    struct DecayLaw {
        double exponent;
        double minGain;
        double maxGain;
        double timeScale;
        double defaultSeconds;
    };

    explicit ReverbCore(const DecayLaw& law) : law_(law), decayTime_(law.defaultSeconds) { updateDecayGain(); }
    virtual ~ReverbCore() = default;
    virtual void prepare(double sampleRate) = 0;
    void setTargetRt60(double seconds)
    {
        decayTime_ = std::max(seconds * law_.timeScale, 1e-6);
        updateDecayGain();
    }
    virtual void setDamping01(double damping) = 0;
    virtual void setDiffusion01(double diffusion) = 0;
    // Writes (does not add) one stereo pair.
    virtual void process(double in, double& left, double& right) = 0;

    void reset() { resetRings(); }
    // Any thread: visit(ring) for each ring (see EffectBase::forEachRing).
    void forEachRing(RingVisitor& visit) { visitRings(visit); }

protected:
    void updateDecayGain() { decayGain_ = std::clamp(std::pow(10.0, law_.exponent / decayTime_), law_.minGain, law_.maxGain); }

    double sampleRate_ = 48000.0;
    double decayGain_ = 0.5;

private:
    DecayLaw law_;
    double decayTime_;
};

// A sample count from seconds: trunc(t x rate + 0.5), at least 1 below 2, at most maxLength.
inline int reverbLength(double seconds, double sampleRate, int maxLength) {
    const double x = seconds * sampleRate + 0.5;
    if (!(x < static_cast<double>(maxLength))) {
        return maxLength; // also keeps a huge rate out of the int conversion
    }
    const int n = static_cast<int>(x);
    return n < 2 ? 1 : n;
}

// Rate not above 0 counts as 48000 Hz.
inline double reverbRate(double sampleRate) { return sampleRate > 0.0 ? sampleRate : 48000.0; }

} // namespace orl::dsp
