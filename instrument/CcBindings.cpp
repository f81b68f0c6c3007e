/*
 * Keeps which control change drives which parameter, with the takeover progress of each entry, the
 * two navigation actions and the learn settings. Map parameters fill the table through updateEntry
 * or rebuild; CcAutomation then reads it for each message and stores the new takeover state back.
 */
#include "instrument/CcBindings.h"

#include "instrument/SharedField.h"

namespace orl {

void CcBindings::resetTakeover(int p)
{
    // -1 marks each field as having no history, which no control value or normalized value can
    // equal.
    const auto i = static_cast<size_t>(p);
    StoreShared(mLastValue[i], -1);
    StoreShared(mLastWritten[i], -1.0);
    StoreShared(mScaleAnchor[i], -1.0);
}

void CcBindings::updateEntry(int param, double mapValue)
{
    // Restarts the takeover even if the binding stays the same, whereas rebuild leaves an
    // unchanged entry alone unless told to reset all.
    StoreShared(mRuntimeCc[static_cast<size_t>(param)], learn::RuntimeCcOfMapValue(mapValue));
    resetTakeover(param);
}

void CcBindings::rebuild(const ParamValues& params, bool resetAll)
{
    for (int p = 0; p < kNumTargets; ++p) {
        const int cc = learn::RuntimeCcOfMapValue(params.value(params::ccMapParam(p)));
        const auto i = static_cast<size_t>(p);
        // Compared before the store; afterwards the old binding is gone and the change could not
        // be seen.
        const bool changed = LoadShared(mRuntimeCc[i]) != cc;
        if (changed)
            StoreShared(mRuntimeCc[i], cc);
        if (resetAll || changed)
            resetTakeover(p);
    }
}

bool CcBindings::hasAssignmentForCc(int cc) const
{
    // Keeps -1 out of the search, where it would match every entry that has no binding.
    if (cc < 0 || cc > learn::kMaxLearnCc) return false;
    for (const int32_t& bound : mRuntimeCc)
        if (LoadShared(bound) == cc) return true;
    return LoadShared(mActionCc[0]) == cc || LoadShared(mActionCc[1]) == cc;
}

int CcBindings::runtimeCc(int p) const
{
    return p >= 0 && p < kNumTargets ? LoadShared(mRuntimeCc[static_cast<size_t>(p)]) : -1;
}

learn::TakeoverState CcBindings::takeover(int p) const
{
    const auto i = static_cast<size_t>(p);
    return {LoadShared(mLastValue[i]), LoadShared(mLastWritten[i]), LoadShared(mScaleAnchor[i])};
}

void CcBindings::setTakeover(int p, const learn::TakeoverState& state)
{
    const auto i = static_cast<size_t>(p);
    StoreShared(mLastValue[i], state.lastCc);
    StoreShared(mLastWritten[i], state.lastWritten);
    StoreShared(mScaleAnchor[i], state.anchor);
}

void CcBindings::setActionCc(int action, int cc)
{
    if (action != 0 && action != 1) return;
    const auto a = static_cast<size_t>(action);
    StoreShared(mActionCc[a], cc >= 0 && cc <= learn::kMaxLearnCc ? cc : -1);
    // The last value belonged to the old binding, so the new one must not be compared with it.
    StoreShared(mActionLastValue[a], -1);
}

int CcBindings::actionCc(int action) const
{
    return action == 0 || action == 1 ? LoadShared(mActionCc[static_cast<size_t>(action)]) : -1;
}

std::array<int, CcBindings::kNumActions> CcBindings::actionCcs() const
{
    return {LoadShared(mActionCc[0]), LoadShared(mActionCc[1])};
}

bool CcBindings::actionFires(int action, int v)
{
    const auto a = static_cast<size_t>(action);
    int last = LoadShared(mActionLastValue[a]);
    const bool fires = learn::NavigationFires(last, v);
    // Stored whether or not the step fires, so the next value is judged against the state this one
    // left.
    StoreShared(mActionLastValue[a], last);
    return fires;
}

bool CcBindings::learnActive() const
{
    return LoadShared(mLearnActive);
}

void CcBindings::setLearnActive(bool active)
{
    StoreShared(mLearnActive, active);
}

int CcBindings::learnTarget() const
{
    return LoadShared(mLearnTarget);
}

void CcBindings::setLearnTarget(int target)
{
    StoreShared(mLearnTarget, target);
}

uint32_t CcBindings::knobMode() const
{
    return LoadShared(mKnobMode);
}

void CcBindings::setKnobMode(uint32_t mode)
{
    StoreShared(mKnobMode, mode);
}

} // namespace orl
