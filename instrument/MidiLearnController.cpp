// The learn operations of the page, the learn state it is shown and the
// captures and automated values the audio thread queued. Main thread.
#include "instrument/MidiLearnController.h"

#include <set>

#include "instrument/PageMessages.h"
#include "params/ParamIds.h"

namespace orl {

MidiLearnController::MidiLearnController(plugin::IEditorDelegate& plug, const ParamValues& params,
                                         CcBindings& bindings, HardwareLink& link)
    : mPlug(plug), mParams(params), mBindings(bindings), mLink(link)
{
}

void MidiLearnController::setMapAssignment(int paramIndex, int cc)
{
    if (paramIndex < 0 || paramIndex >= params::kNumInstrumentParams) return;
    mLink.sendParameterWithoutEcho(params::ccMapParam(paramIndex), learn::MapNormalizedOfCc(cc));
}

void MidiLearnController::setActionAssignment(int action, int cc)
{
    mBindings.setActionCc(action, cc);
}

void MidiLearnController::clearAllAssignments()
{
    for (int i = params::kCcMapBase; i < params::kNumParams; ++i) mLink.sendParameterWithoutEcho(i, 0.0);
    setActionAssignment(0, -1);
    setActionAssignment(1, -1);
}

std::array<int, learn::kNumTargets> MidiLearnController::currentCcAssignments() const
{
    std::array<int, learn::kNumTargets> ccs{};
    for (int p = 0; p < learn::kNumTargets; ++p)
        ccs[static_cast<size_t>(p)] = learn::RuntimeCcOfMapValue(mParams.value(params::ccMapParam(p)));
    return ccs;
}

void MidiLearnController::sendStateToWeb()
{
    // From the map parameters: a binding just made may not have reached the
    // runtime table yet, which the audio thread updates at its next block.
    const std::array<int, learn::kNumTargets> ccs = currentCcAssignments();
    const std::string text =
        learn::MidiLearnStateJson(mBindings.learnActive(), mBindings.learnTarget(), ccs, mBindings.actionCcs());
    mPlug.SendArbitraryMsgFromDelegate(kMsgMidiLearnState, static_cast<int>(text.size()), text.data());
}

void MidiLearnController::handleMessage(const void* data, int size)
{
    const std::optional<learn::MidiLearnRequest> request = learn::ParseMidiLearnRequest(data, size);
    if (request) handleRequest(*request);
}

void MidiLearnController::handleRequest(const learn::MidiLearnRequest& request)
{
    using Op = learn::MidiLearnRequest::Op;
    switch (request.op) {
    case Op::SetActive:
        mBindings.setLearnActive(request.active);
        if (!request.active) mBindings.setLearnTarget(-1);
        break;
    case Op::SelectTarget:
        mBindings.setLearnTarget(learn::IsLearnTarget(request.paramIdx) ? static_cast<int32_t>(request.paramIdx) : -1);
        break;
    case Op::Assign:
        // Range-checked on the 64-bit values before anything narrows them.
        if (request.cc >= 0 && request.cc <= learn::kMaxLearnCc) {
            const int cc = static_cast<int>(request.cc);
            const int action = learn::ActionOfTarget(request.paramIdx);
            if (action >= 0)
                setActionAssignment(action, cc);
            else if (learn::IsLearnableParam(request.paramIdx))
                setMapAssignment(static_cast<int>(request.paramIdx), cc);
        }
        mBindings.setLearnTarget(-1);
        break;
    case Op::ClearTarget: {
        const int action = learn::ActionOfTarget(request.paramIdx);
        if (action >= 0)
            setActionAssignment(action, -1);
        else if (request.paramIdx >= 0 && request.paramIdx < params::kNumInstrumentParams)
            mLink.sendParameterWithoutEcho(params::ccMapParam(static_cast<int>(request.paramIdx)), 0.0);
        break;
    }
    case Op::ClearAll: clearAllAssignments(); break;
    case Op::Save: handleMapSaveRequest(); return;
    case Op::Load: handleMapLoadRequest(); return;
    case Op::SetDefault: handleMapSetDefaultRequest(); return;
    }
    sendStateToWeb();
}

void MidiLearnController::showAutomation(plugin::IPluginQueue<plugin::ParamIdxValue>& ring)
{
    std::set<int> changed;
    plugin::ParamIdxValue record;
    while (ring.Pop(record))
        if (record.idx >= 0 && record.idx < params::kNumInstrumentParams) changed.insert(record.idx);
    if (changed.empty()) return;
    // Shown as a host's change is: the value record the page writes the
    // value's text from, then the knob at what the parameter keeps now.
    const bool previous = mLink.echoSuppressed();
    mLink.setEchoSuppressed(true);
    for (const int idx : changed) {
        mPlug.OnParamChangeUI(idx, plugin::kHost);
        mPlug.SendParameterValueFromDelegate(idx, mParams.normalized(idx), true);
    }
    mLink.setEchoSuppressed(previous);
}

void MidiLearnController::takeCaptures(plugin::IPluginQueue<MidiLearnCapture>& ring)
{
    // The first capture of an open learn completes it; captures that the
    // audio thread queued for the same learn before it saw the learn closed
    // (or for a target the page has since replaced) are stale.
    bool used = false;
    MidiLearnCapture capture;
    while (ring.Pop(capture)) {
        if (used || capture.target != mBindings.learnTarget()) continue;
        const int action = learn::ActionOfTarget(capture.target);
        if (action >= 0 && capture.cc >= 0 && capture.cc <= learn::kMaxLearnCc) {
            setActionAssignment(action, capture.cc);
            used = true;
        } else if (learn::IsLearnableParam(capture.target) && capture.cc >= 0 && capture.cc < 128) {
            mLink.sendParameterWithoutEcho(params::ccMapParam(capture.target), learn::MapNormalizedOfCc(capture.cc));
            used = true;
        }
        if (used) mBindings.setLearnTarget(-1);
    }
    if (used) sendStateToWeb();
}

} // namespace orl
