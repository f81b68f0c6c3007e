#pragma once
// Stereo echo, free (1 ms .. 2 s) or synced to the host tempo, with a
// tone-filtered feedback path, ping-pong, width and an equal-power mix.
// prepare(sampleRate) sizes both lines (2.5 s each) when the rate changes and
// derives the crossfade length; reset() clears lines, filters and any crossfade
// and keeps the knobs; process() touches only the lines sized in prepare.
#include "engine/effects/RingEffect.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orl::dsp {

class Delay final : public RingEffect {
public:
    // Knob indices, as setParam() takes them.
    enum Knob : int {
        kTimeMode = 0, kSyncDivision = 1, kFreeTime = 2, kPingPong = 3,
        kFeedback = 4, kTone = 5, kWidth = 6, kMix = 7,
    };
    static constexpr int kKnobCount = kMix + 1;
    // Note divisions in beats (quarter notes) at the host tempo, by sync-division index.
    static constexpr std::array<double, 12> kSyncDivBeats{
        1.0 / 16.0, 1.0 / 8.0, 1.0 / 6.0, 1.0 / 4.0, 1.0 / 3.0, 3.0 / 8.0,
        1.0 / 2.0,  2.0 / 3.0, 3.0 / 4.0, 1.0,       1.5,       2.0};

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate) override;
    void setParam(int index, double value01) override;
    void setTempo(double bpm) override;
    // audio thread
    void process(double& left, double& right) override;

    // For tests and meters.
    int bufferLength() const noexcept { return length_; }
    int crossfadeLength() const noexcept { return xfadeLength_; }
    bool crossfading() const noexcept { return xfadePos_ < xfadeLength_; }
    double targetDelaySamples() const noexcept { return targetDelay_; }
    // The latest time asked for; the taps reach it one crossfade after another.
    double requestedDelaySamples() const noexcept { return requestedDelay_; }

private:
    double delayTimeSamples() const noexcept;
    void recomputeTimeSamples(bool smooth) noexcept;
    void clearSmallState() override;
    std::size_t ringCount() const override { return 2; }
    DelayRing& ring(std::size_t k) override { return k == 0 ? bufferL_ : bufferR_; }
    double readDelay(const DelayRing& buffer, double delay) const noexcept;

    double sampleRate_ = 48000.0;
    double tempo_ = 120.0;
    DelayRing bufferL_;
    DelayRing bufferR_;
    std::int32_t length_ = 0;
    std::int32_t writeIndex_ = 0;
    double toneStateL_ = 0.0;
    double toneStateR_ = 0.0;
    double toneCoeff_ = 1.0;
    std::int32_t timeMode_ = 0; // 0 tempo-synced, 1 free
    std::int32_t syncIndex_ = 3;
    double freeTimeMs_ = 350.0;
    std::int32_t pingPong_ = 0;
    double feedback_ = 0.0;
    EqualPowerMix mix_;
    double width_ = 1.0;
    double targetDelay_ = 0.0;
    double previousDelay_ = 0.0;
    std::int32_t xfadePos_ = 0;
    std::int32_t xfadeLength_ = 0;
    // A time that arrives during a crossfade waits here until that crossfade
    // ends, so the output never leaves the mix it is in.
    double requestedDelay_ = 0.0;
};

} // namespace orl::dsp
