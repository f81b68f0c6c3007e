// MIDI learn and control-change automation: the control-change table and its
// takeover state, the audio thread's handling of every control change, the
// learn operations of the page and the learn state it is shown.
#include <algorithm>
#include <cmath>

#include "framework/Logger.h"
#include "instrument/MidiLearn.h"
#include "instrument/Orlune.h"
#include "instrument/ParamSpecs.h"
#include "instrument/SharedField.h"

using orl::LoadShared;
using orl::StoreShared;

// Forgets what the takeover knew of binding p. The value -1 lies outside 0..127 and outside a
// normalized 0..1, so it cannot be mistaken for a real controller value or position, and the next
// control change starts afresh. The index is the bound parameter, not the effect knob it may
// resolve to.
void Orlune::resetCcTakeover(int p)
{
    const auto i = static_cast<size_t>(p);
    StoreShared(mCcLastValue[i], -1);
    StoreShared(mCcLastWritten[i], -1.0);
    StoreShared(mCcScaleAnchor[i], -1.0);
}

// Resets the takeover even when the control change stays the same, unlike RebuildMidiCcRuntimeMap
// without resetAll.
void Orlune::UpdateCcRuntimeEntry(int p, double mapValue)
{
    StoreShared(mCcRuntime[static_cast<size_t>(p)], orl::learn::RuntimeCcOfMapValue(mapValue));
    resetCcTakeover(p);
}

// Brings the runtime table in line with the map parameters. Without resetAll, a binding that did
// not change keeps its takeover state, so a controller already in use carries on undisturbed.
void Orlune::RebuildMidiCcRuntimeMap(bool resetAll)
{
    for (int p = 0; p < kNumSoundParams; ++p) {
        const int cc = orl::learn::RuntimeCcOfMapValue(paramValue(orl::params::kCcMapBase + p));
        const auto i = static_cast<size_t>(p);
        const bool changed = LoadShared(mCcRuntime[i]) != cc;
        if (changed)
            StoreShared(mCcRuntime[i], cc);
        if (resetAll || changed)
            resetCcTakeover(p);
    }
}

bool Orlune::HasMidiLearnAssignmentForCc(int cc) const
{
    // An unbound navigation action holds -1, so without this check a cc of -1 would count as
    // assigned.
    if (cc < 0 || cc > orl::learn::kMaxLearnCc) return false;
    for (const int32_t& bound : mCcRuntime)
        if (LoadShared(bound) == cc) return true;
    return LoadShared(mNavCc[0]) == cc || LoadShared(mNavCc[1]) == cc;
}

// A binding to an effect knob means a position on the slot's panel, and this finds the parameter
// behind that position for the effect loaded now. The type sits at offset 0 of a slot and the
// knobs follow from 1: an offset of two strides plus 4 gives slot 2, position 3. Returns -1 when
// there is nothing to move.
int Orlune::ResolveEffectKnobTargetParam(int paramIndex) const
{
    if (!orl::learn::IsEffectKnobParam(paramIndex)) return -1;
    const int r = paramIndex - orl::params::kFxTypeBase;
    const int slot = r / orl::params::kFxSlotStride;
    const int position = r - orl::params::kFxSlotStride * slot - 1;
    const int typeParam = orl::params::kFxTypeBase + orl::params::kFxSlotStride * slot;
    const double typeValue = GetParam(typeParam)->Value();
    // Written as a negation so that NaN is turned away too, since both comparisons are false for
    // it. The cast to int further down relies on this range.
    if (!(typeValue >= 0.0 && typeValue < 13.0)) return -1; // 13..15 are reserved
    std::array<double, orl::learn::kFxKnobs> knobs{};
    for (int j = 0; j < orl::learn::kFxKnobs; ++j)
        knobs[static_cast<size_t>(j)] = std::clamp(GetParam(typeParam + 1 + j)->GetNormalized(), 0.0, 1.0);
    const int knob = orl::learn::ShownEffectKnob(static_cast<int>(typeValue), position, knobs);
    return knob < 0 ? -1 : typeParam + 1 + knob;
}

// One control change passes through three stages: learning, which swallows it; the two navigation
// actions; then the bound parameters. The loops do not stop at the first match, so one controller
// can step patches and move several parameters at once. Results for the main thread leave through
// rings.
void Orlune::HandleMidiCcLearnAndAutomation(int cc, int value)
{
    if (cc < 0 || cc > orl::learn::kMaxLearnCc) return;
    const int v = std::clamp(value, 0, 127);

    if (LoadShared(mLearnActive)) {
        const int target = LoadShared(mLearnTarget);
        // With learning on but no target chosen, the control change is dropped without a capture.
        // The binding itself is not made here, only reported.
        if (orl::learn::IsLearnTarget(target)) {
            orl::MidiLearnCapture capture;
            capture.target = target;
            capture.cc = cc;
            mLearnCaptureRing.Push(capture);
        }
        return; // while learning nothing moves and nothing steps
    }

    for (size_t a = 0; a < 2; ++a) {
        if (LoadShared(mNavCc[a]) != cc) continue;
        int last = LoadShared(mNavLastValue[a]);
        const bool fires = orl::learn::NavigationFires(last, v);
        // Stored whether or not the action fired, so the next value is judged against this one. If
        // both actions share a controller and both fire, -1 and +1 are pushed, and steps drained
        // together add up to 0.
        StoreShared(mNavLastValue[a], last);
        if (fires) mNavigationRing.Push(a == 0 ? -1 : 1);
    }

    // Read once, so that all parameters on this controller follow the same mode even if it is
    // switched meanwhile.
    const uint32_t mode = LoadShared(mKnobMode);
    for (int p = 0; p < kNumSoundParams; ++p) {
        const auto i = static_cast<size_t>(p);
        if (LoadShared(mCcRuntime[i]) != cc) continue;
        int target = p;
        if (orl::learn::IsEffectKnobParam(p)) {
            target = ResolveEffectKnobTargetParam(p);
            // Skipped before any takeover state is touched, so the binding resumes from its old
            // state once the position shows a knob again.
            if (target < 0) continue;
        }
        plugin::IParam* param = GetParam(target);
        const double x = std::clamp(param->ToNormalized(param->Value()), 0.0, 1.0);
        // The state is kept under the bound index i while the value x comes from the target; for
        // effect knobs the two can differ.
        const orl::learn::TakeoverState state{LoadShared(mCcLastValue[i]), LoadShared(mCcLastWritten[i]),
                                              LoadShared(mCcScaleAnchor[i])};
        orl::learn::TakeoverStep step = orl::learn::Takeover(mode, v, x, state);
        if (step.write) {
            param->Set(param->FromNormalized(step.value));
            OnParamChange(target); // on this thread: reaches the engine now
            // Read back from the parameter rather than taken from step.value, because the
            // parameter may hold a rounded or clamped value. It then has the same form as the x
            // read at the next control change.
            step.next.lastWritten = std::clamp(param->GetNormalized(), 0.0, 1.0);
        }
        // Stored even when nothing was written, so that the takeover can follow a controller that
        // has not yet caught the parameter.
        StoreShared(mCcLastValue[i], step.next.lastCc);
        StoreShared(mCcLastWritten[i], step.next.lastWritten);
        StoreShared(mCcScaleAnchor[i], step.next.anchor);
        if (step.write) {
            // The page is shown it at the next idle tick; the host is not told.
            plugin::ParamIdxValue shown;
            shown.idx = target;
            shown.value = step.value;
            mCcAutomationRing.Push(shown);
        }
    }
}

// ---- learn operations (main thread) ----

void Orlune::SendParameterValueFromUIWithoutEcho(int paramIdx, double normalized)
{
    // The earlier value is put back, not false, so a call made while the echo is already
    // suppressed does not switch it on again.
    const bool previous = mSuppressHardwareEcho;
    mSuppressHardwareEcho = true;
    SendParameterValueFromUI(paramIdx, normalized);
    mSuppressHardwareEcho = previous;
}

void Orlune::SetMidiMapAssignment(int paramIndex, int cc)
{
    if (paramIndex < 0 || paramIndex >= kNumSoundParams) return;
    SendParameterValueFromUIWithoutEcho(orl::params::kCcMapBase + paramIndex, orl::learn::MapNormalizedOfCc(cc));
}

// The navigation bindings have no map parameter: they are stored straight into the shared fields
// and take effect at once. A cc outside the learnable range unbinds the action, which is how
// callers clear it with -1.
void Orlune::SetMidiActionAssignment(int action, int cc)
{
    if (action != 0 && action != 1) return;
    const auto a = static_cast<size_t>(action);
    StoreShared(mNavCc[a], cc >= 0 && cc <= orl::learn::kMaxLearnCc ? cc : -1);
    StoreShared(mNavLastValue[a], -1);
}

void Orlune::ClearAllMidiLearnAssignments()
{
    // Runs to the end of the parameter list, so a parameter added behind the map block would be
    // set to 0 as well.
    for (int i = orl::params::kCcMapBase; i < kNumParams; ++i)
        SendParameterValueFromUIWithoutEcho(i, 0.0);
    SetMidiActionAssignment(0, -1);
    SetMidiActionAssignment(1, -1);
}

std::array<int, Orlune::kNumSoundParams> Orlune::CurrentCcAssignments() const
{
    std::array<int, kNumSoundParams> ccs{};
    for (int p = 0; p < kNumSoundParams; ++p)
        ccs[static_cast<size_t>(p)] = orl::learn::RuntimeCcOfMapValue(paramValue(orl::params::kCcMapBase + p));
    return ccs;
}

std::array<int, 2> Orlune::CurrentActionCcs() const
{
    return {LoadShared(mNavCc[0]), LoadShared(mNavCc[1])};
}

bool Orlune::learnActive() const
{
    return LoadShared(mLearnActive);
}

int Orlune::learnTarget() const
{
    return LoadShared(mLearnTarget);
}

void Orlune::SendJsonMessageToWeb(int msgTag, const nlohmann::json& value)
{
    // Bytes that are not valid UTF-8, as a file path can contain, are replaced; the default
    // handler would throw.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    SendArbitraryMsgFromDelegate(msgTag, static_cast<int>(text.size()), text.data());
}

void Orlune::SendMidiLearnStateToWeb()
{
    // From the map parameters: a binding just made may not have reached the
    // runtime table yet, which the audio thread updates at its next block.
    const std::array<int, kNumSoundParams> ccs = CurrentCcAssignments();
    const std::string text =
        orl::learn::MidiLearnStateJson(LoadShared(mLearnActive), LoadShared(mLearnTarget), ccs, CurrentActionCcs());
    SendArbitraryMsgFromDelegate(219, static_cast<int>(text.size()), text.data());
}

void Orlune::HandleMidiLearnMessage(const void* data, int size)
{
    // A message that does not parse is dropped without a reply.
    const std::optional<orl::learn::MidiLearnRequest> request = orl::learn::ParseMidiLearnRequest(data, size);
    if (request) HandleMidiLearnRequest(*request);
}

// Operations that break out of the switch end with the learn state being sent to the page. The
// three file operations return instead, because they send their own replies.
void Orlune::HandleMidiLearnRequest(const orl::learn::MidiLearnRequest& request)
{
    using Op = orl::learn::MidiLearnRequest::Op;
    switch (request.op) {
    case Op::SetActive:
        StoreShared(mLearnActive, request.active);
        // Leaving learn mode drops the target, so a later session does not capture for a stale
        // one.
        if (!request.active) StoreShared(mLearnTarget, -1);
        break;
    case Op::SelectTarget:
        StoreShared(mLearnTarget,
                    orl::learn::IsLearnTarget(request.paramIdx) ? static_cast<int32_t>(request.paramIdx) : -1);
        break;
    case Op::Assign:
        // Range-checked on the 64-bit values before anything narrows them.
        if (request.cc >= 0 && request.cc <= orl::learn::kMaxLearnCc) {
            const int cc = static_cast<int>(request.cc);
            const int action = orl::learn::ActionOfTarget(request.paramIdx);
            if (action >= 0)
                SetMidiActionAssignment(action, cc);
            else if (orl::learn::IsLearnableParam(request.paramIdx))
                SetMidiMapAssignment(static_cast<int>(request.paramIdx), cc);
        }
        // The target is cleared even when the cc was out of range and nothing was bound; learn
        // mode itself stays on.
        StoreShared(mLearnTarget, -1);
        break;
    case Op::ClearTarget: {
        const int action = orl::learn::ActionOfTarget(request.paramIdx);
        // Only the range is tested here, not IsLearnableParam as in Assign, so an entry that came
        // from a map file can be cleared as well.
        if (action >= 0)
            SetMidiActionAssignment(action, -1);
        else if (request.paramIdx >= 0 && request.paramIdx < kNumSoundParams)
            SendParameterValueFromUIWithoutEcho(orl::params::kCcMapBase + static_cast<int>(request.paramIdx), 0.0);
        break;
    }
    case Op::ClearAll: ClearAllMidiLearnAssignments(); break;
    case Op::Save: HandleMidiMapSaveRequest(); return;
    case Op::Load: HandleMidiMapLoadRequest(); return;
    case Op::SetDefault: HandleMidiMapSetDefaultRequest(); return;
    }
    SendMidiLearnStateToWeb();
}
