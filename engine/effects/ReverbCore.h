#pragma once
// Mono-in, stereo-out reverberator behind the Reverb effect.
// prepare(sampleRate) derives every rate-dependent length and coefficient and
// clears the audio; reset() clears the audio and keeps settings; process() only
// touches the fixed rings inside the object.
#include <cstddef>
#include <span>

namespace orl::dsp {

class ReverbCore {
public:
    virtual ~ReverbCore() = default;
    virtual void prepare(double sampleRate) = 0;
    virtual void reset() = 0;
    virtual void setTargetRt60(double seconds) = 0;
    virtual void setDamping01(double damping) = 0;
    virtual void setDiffusion01(double diffusion) = 0;
    // Writes (does not add) one stereo pair.
    virtual void process(double in, double& left, double& right) = 0;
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
