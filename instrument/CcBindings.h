#pragma once
// The control-change bindings that both threads use: the runtime table that
// routes a control change to the parameter it is bound to, each entry's
// takeover state, the two navigation actions and the learn fields. The main
// thread writes the learn fields and the actions, the audio thread (or a
// thread that changes parameters while processing is stopped) the table and
// the takeover state. Every field is one relaxed atomic access (SharedField.h),
// so either thread sees a field's old or new value, never a mixture.
#include <array>
#include <cstdint>

#include "instrument/MidiLearn.h"
#include "params/ParamIds.h"
#include "instrument/ParamValues.h"

namespace orl {

class CcBindings {
public:
    static constexpr int kNumTargets = params::kNumInstrumentParams;
    static constexpr int kNumActions = 2; // patchPrev, patchNext

    // --- runtime table ---
    // Audio thread (or processing stopped): a control-change map parameter changed.
    void updateEntry(int param, double mapValue);
    // Any thread: the whole table from the map parameters; entries whose
    // binding changed (every entry when resetAll) restart their takeover.
    void rebuild(const ParamValues& params, bool resetAll);
    // Any thread: whether a parameter or an action is bound to cc.
    bool hasAssignmentForCc(int cc) const;
    // Any thread: parameter p's bound control change, -1 for none.
    int runtimeCc(int p) const;
    // Audio thread: entry p's takeover state, and its update.
    learn::TakeoverState takeover(int p) const;
    void setTakeover(int p, const learn::TakeoverState& state);

    // --- navigation actions ---
    // Any thread: action 0 (patchPrev) or 1 (patchNext) bound to cc (-1: none).
    void setActionCc(int action, int cc);
    int actionCc(int action) const;
    std::array<int, kNumActions> actionCcs() const;
    // Audio thread: whether cc's value v fires an action's step.
    bool actionFires(int action, int v);

    // --- learn fields (written on the main thread) ---
    bool learnActive() const;
    void setLearnActive(bool active);
    int learnTarget() const;
    void setLearnTarget(int target);
    uint32_t knobMode() const;
    void setKnobMode(uint32_t mode);

private:
    void resetTakeover(int p);

    std::array<int32_t, kNumTargets> mRuntimeCc{};
    std::array<int32_t, kNumTargets> mLastValue{};
    std::array<double, kNumTargets> mLastWritten{};
    std::array<double, kNumTargets> mScaleAnchor{};
    std::array<int32_t, kNumActions> mActionCc{-1, -1};
    std::array<int32_t, kNumActions> mActionLastValue{-1, -1};
    uint32_t mKnobMode = static_cast<uint32_t>(learn::KnobMode::Scale);
    int32_t mLearnTarget = -1;
    bool mLearnActive = false;
};

} // namespace orl
