#pragma once
// What the patch library needs of an instrument to read its parameters into a
// patch document and to apply one: the parameter objects, a main-thread
// parameter change reported to the host, and the hand-over of the patch
// switch (mute ramp, notes-off, effect reset) to the audio thread. The
// instrument implements it; tests use a recording double.
#include "framework/IParam.h"

namespace orl::preset {

class PatchTarget {
public:
    virtual ~PatchTarget() = default;

    // Any thread.
    virtual int paramCount() const = 0;
    // Any thread: null outside 0..paramCount() - 1.
    virtual const plugin::IParam* param(int paramIdx) const = 0;

    // Main thread: sets the parameter as if the editor had moved its control:
    // the parameter object takes the value (rounded to its step, clamped), the
    // host is told in one begin, perform, end edit and its copy of the value
    // is current, and the change is handed to the sound engine.
    virtual void setParamFromMainThread(int paramIdx, double normalized) = 0;

    // Main thread: both are carried out on the audio thread ahead of the
    // parameter changes that follow them; nothing of the engine is touched here.
    virtual void requestAllNotesOff() = 0;
    virtual void requestEffectsResetActive() = 0;
    // Any thread: fade out, silence, fade in over `seconds`; a longer ramp
    // already running is not shortened. Returns the length in samples.
    virtual int requestSwapMute(double seconds) = 0;
    // Main thread: while a hold is on, a running swap mute stays silent where
    // it would start to fade in, so that every parameter change of one switch
    // is heard together however long the main thread takes to make them.
    // Every hold is released (SwapMuteHold).
    virtual void holdSwapMute() {}
    virtual void releaseSwapMute() {}
};

// Holds the swap mute for its lifetime.
class SwapMuteHold {
public:
    explicit SwapMuteHold(PatchTarget& target) : mTarget(target) { mTarget.holdSwapMute(); }
    ~SwapMuteHold() { mTarget.releaseSwapMute(); }
    SwapMuteHold(const SwapMuteHold&) = delete;
    SwapMuteHold& operator=(const SwapMuteHold&) = delete;

private:
    PatchTarget& mTarget;
};

// The normalized form of a real value: rounded to the step when stepped
// (halves away from zero), clamped to the range, through the shape, clamped
// to 0..1. What the framework reports to the host for that value.
inline double NormalizedOf(const plugin::IParam& param, double value)
{
    return param.ToNormalized(param.Constrain(value));
}

} // namespace orl::preset
