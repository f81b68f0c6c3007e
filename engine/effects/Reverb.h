#pragma once
// Reverb effect: pre-delay, 9 kHz input low-pass, one of three reverberator
// cores (hall, plate, room; a core change crossfades over 50 ms), output tone
// low-pass, width and an equal-power dry/wet mix.
// prepare(sampleRate) prepares the cores and clears everything; the pre-delay
// and tone knobs are converted when set, so the owner sends the knobs again
// after preparing. reset() clears all audio state and ends any crossfade; it
// keeps the settings. process() only touches the rings allocated at construction.
// The tanks are megabytes, but a reset only restarts their rings (DelayRing).
#include "engine/effects/EffectBase.h"
#include "engine/effects/ReverbHall.h"
#include "engine/effects/ReverbPlate.h"
#include "engine/effects/ReverbRoom.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace orl::dsp {

class Reverb final : public EffectBase {
public:
    // Knob indices, as setParam() takes them.
    enum Knob : int {
        kMode = 0, kPreDelay = 1, kDecayTime = 2, kDamping = 3,
        kDiffusion = 4, kTone = 5, kWidth = 6, kMix = 7,
    };
    static constexpr int kKnobCount = kMix + 1;
    static_assert(kKnobCount == kEffectKnobCount);
    static constexpr int kPreDelaySize = 65536;
    static constexpr double kMaxPreDelaySamples = 65532.0; // below the ring length
    static_assert((kPreDelaySize & (kPreDelaySize - 1)) == 0, "ring size is a power of two");

    enum Mode : std::int32_t { kHall = 0, kPlate = 1, kRoom = 2 };

    void prepare(double sampleRate) override;
    void reset() override;
    void setParam(int index, double value01) override;
    void process(double& left, double& right) override;

    void forEachRing(RingVisitor& visit) override;

private:
    ReverbCore& core(int mode);
    void retargetGainsForMode(int mode);
    void recomputeCrossfadeStep();
    void setMode(int mode);
    void clearSmallState();

    double sampleRate_ = 48000.0;
    reverb::Line<kPreDelaySize> preDelay_;
    double preDelaySamples_ = 0.0;
    double inputLowPassState_ = 0.0;
    double inputLowPassCoeff_ = 1.0;
    HallCore hall_{};
    PlateCore plate_{};
    RoomCore room_{};
    std::array<double, 3> gain_ = {0.0, 1.0, 0.0};   // hall, plate, room
    std::array<double, 3> target_ = {0.0, 1.0, 0.0}; // hall, plate, room
    double crossfadeStep_ = 1.0;
    std::int32_t mode_ = kPlate;
    double toneStateL_ = 0.0;
    double toneStateR_ = 0.0;
    double toneCoeff_ = 1.0;
    double width_ = 1.0;
    EqualPowerMix mix_;
};

} // namespace orl::dsp
