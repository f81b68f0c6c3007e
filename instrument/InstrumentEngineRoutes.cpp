// The routes from a parameter change to the engine setting it changes: one
// switch on the index, then the tone and patch routes of Apply.h.
#include <atomic>
#include <cmath>
#include <cstring>

#include "framework/Logger.h"
#include "instrument/Apply.h"
#include "instrument/EffectResidencyWorker.h"
#include "instrument/InstrumentEngine.h"

namespace orl {

namespace {

namespace P = params;

// 10^(dB / 20) as exp(dB * ln(10) / 20).
double DbToGain(double db)
{
    // 0 dB gives 1.0, 20 dB gives 10 and -6 dB about 0.501.
    return std::exp(0.1151292546497 * db);
}

// Item i is effect type i; the reserved items after the last type select none.
dsp::EffectType EffectTypeFromParam(double value)
{
    const int item = static_cast<int>(value);
    // The upper limit relies on Arpeggiator being the last effect type: one added after it would
    // be taken for a reserved item and select none.
    const int lastType = static_cast<int>(dsp::EffectType::Arpeggiator);
    return static_cast<dsp::EffectType>(item >= 1 && item <= lastType ? item : 0);
}

bool IsFxTypeParam(int paramIdx)
{
    // Each slot's parameters lie together with the type first, so a type sits at a whole multiple
    // of the stride from the base.
    return paramIdx >= P::kFxTypeBase && paramIdx <= P::kFxLast && (paramIdx - P::kFxTypeBase) % P::kFxSlotStride == 0;
}

} // namespace

void InstrumentEngine::onParamChange(int paramIdx)
{
    if (paramIdx < 0 || paramIdx >= P::kNumParams) return;
    if (onAudioThread()) {
        applyParamChange(paramIdx);
        return;
    }
    // An effect chosen here finds its memory resident when the audio thread
    // runs it.
    if (IsFxTypeParam(paramIdx)) makeEffectMemoryResident(paramIdx);
    // Only the index travels. applyParamChange() reads the value when it runs, so two queued
    // changes of one parameter both apply the newest value.
    HandOver item;
    item.kind = HandOver::kParam;
    item.paramIdx = paramIdx;
    pushHandOver(item);
}

void InstrumentEngine::makeEffectMemoryResident(int typeParamIdx)
{
    const int slot = (typeParamIdx - P::kFxTypeBase) / P::kFxSlotStride;
    // Held until the function returns, which keeps the residency worker out while the rack works
    // on the slot.
    const auto excluded = EffectResidencyWorker::exclude();
    noteResidencyError(mRack.makeResident(slot, EffectTypeFromParam(mParams.value(typeParamIdx))));
}

void InstrumentEngine::makeRequestedEffectMemoryResident()
{
    // serveEffectResidencyRequests() expects its caller to hold this lock.
    const auto excluded = EffectResidencyWorker::exclude();
    serveEffectResidencyRequests();
}

bool InstrumentEngine::serveEffectResidencyRequests()
{
    bool served = false;
    // The return value is the error code; whether anything was chosen comes back through the
    // pointer.
    noteResidencyError(mRack.makeRequestedResident(&served));
    return served;
}

void InstrumentEngine::setActive(bool active)
{
    mServedByWorker.store(active, std::memory_order_relaxed);
    EffectResidencyWorker::setProcessing(*this, active);
}

void InstrumentEngine::noteResidencyError(int error)
{
    // One flag for all engines in the process. The exchange lets just one of several threads
    // failing together write the line, and a call without an error leaves the flag unset.
    static std::atomic<bool> logged{false};
    if (error != 0 && !logged.exchange(true, std::memory_order_relaxed))
        Logger::instance().log("Effects: cannot make a selected effect's memory resident ahead (%s); "
                               "the audio thread faults it in",
                               std::strerror(error));
}

void InstrumentEngine::applyParamChange(int paramIdx)
{
    if (paramIdx < 0 || paramIdx >= P::kNumParams) return;
    const double value = mParams.value(paramIdx);

    // Everything from kCcMapBase upward is a control-change map entry, numbered from 0 in the
    // bindings.
    if (paramIdx >= P::kCcMapBase) {
        mBindings.updateEntry(paramIdx - P::kCcMapBase, value);
        return;
    }
    switch (paramIdx) {
    case P::kPolyphony: {
        const int voices = polyphonyVoiceCountFromParam(value);
        mUpper.setActiveVoiceCount(voices);
        mLower.setActiveVoiceCount(voices);
        return;
    }
    // Only the request is stored here; mCurrentOversampling, the factor in use, stays as it is.
    case P::kOversampling: mRequestedOversampling = oversamplingFactorFromParam(value); return;
    case P::kFxChainLock: return; // read by the patch library when it loads a patch
    default: break;
    }
    if (paramIdx >= P::kFxTypeBase && paramIdx <= P::kFxLast) {
        applyEffectParamChange(paramIdx);
    } else if (paramIdx >= P::kFxBypassBase && paramIdx < P::kFxBypassBase + P::kFxSlotCount) {
        mRack.setSlotBypassed(paramIdx - P::kFxBypassBase, static_cast<int>(value) != 0);
    } else {
        applySoundParam(paramIdx);
    }
}

void InstrumentEngine::applyEffectParamChange(int paramIdx)
{
    // Splits the index into slot and position: k = 0 is the effect type, and k = 2 sets knob 1 of
    // that slot.
    const int r = paramIdx - P::kFxTypeBase;
    const int slot = r / P::kFxSlotStride;
    const int k = r % P::kFxSlotStride;
    const double value = mParams.value(paramIdx);
    if (k >= 1) {
        mRack.setSlotParam(slot, k - 1, value);
        return;
    }
    const dsp::EffectType type = EffectTypeFromParam(value);
    // The mute is requested before the slot changes. At 48 kHz 0.01 s is about 480 samples, with
    // roughly 120 fading out, 240 silent and 120 fading in.
    requestSwapMute(0.01);
    mRack.changeSlotType(slot, type);
    // The knobs follow the type in the parameter list. All are read again because the slot now
    // holds a newly selected effect, which needs the values the parameters hold at this moment.
    std::array<double, dsp::kEffectKnobCount> knobs{};
    for (int i = 0; i < dsp::kEffectKnobCount; ++i) knobs[static_cast<size_t>(i)] = mParams.value(paramIdx + 1 + i);
    mRack.reapplyAllParams(slot, knobs);
}

// The value the parameter holds goes to the engine as it is: turned into a normalized
// value and back it would be off in the last places.
void InstrumentEngine::applyPatchParam(int paramIdx, int id, dsp::VoiceManager& vm)
{
    // paramIdx says where the value is read, id which setting it changes. For the lower tone they
    // differ: id is the index of the matching upper parameter.
    apply::patchParam(vm, id, mParams.value(paramIdx));
}

void InstrumentEngine::applyToneParam(int paramIdx, int id, dsp::VoiceManager& vm)
{
    apply::toneParam(vm, id, mParams.value(paramIdx), mParams.normalized(paramIdx));
}

void InstrumentEngine::applySoundParam(int paramIdx)
{
    if (paramIdx < 0 || paramIdx >= P::kNumParams) return;
    const double value = mParams.value(paramIdx);
    switch (paramIdx) {
    case P::kMasterVolume:
        mMasterGain = DbToGain(value);
        // Master and patch volume share one smoother, so either change recomputes the product: -6
        // dB on both gives about 0.25.
        mOutputGainSmoother.target = mMasterGain * mPatchGain;
        return;
    case P::kMasterTune:
        mUpper.setMasterTune(value);
        mLower.setMasterTune(value);
        return;
    case P::kDynamicsSens:
        mUpper.setMasterDynamicsSens(value);
        mLower.setMasterDynamicsSens(value);
        return;
    // Notes already sounding are left alone; their note-offs reach both tones whatever the mode.
    case P::kKeyMode: mKeyMode = static_cast<int32_t>(value); return;
    case P::kSplitPoint: mSplitPoint = static_cast<int32_t>(value); return;
    case P::kBalance:
        mBalance = value;
        mBalanceSmoother.target = value;
        return;
    case P::kPatchVolume:
        mPatchGain = DbToGain(value);
        mOutputGainSmoother.target = mMasterGain * mPatchGain;
        return;
    case P::kStereoMode: mStereoMode = static_cast<int32_t>(value); return;
    // The sync parameters are picked out ahead of the ranges below because their lower versions
    // use an offset of their own. LFO 1 takes the tone route and LFO 2 the patch route.
    case P::kUpperLfo1Sync:
    case P::kUpperLfo1SyncDiv: applyToneParam(paramIdx, paramIdx, mUpper); return;
    case P::kLowerLfo1Sync:
    case P::kLowerLfo1SyncDiv: applyToneParam(paramIdx, paramIdx - P::kLowerSyncOffset, mLower); return;
    case P::kLfo2Sync:
    case P::kLfo2SyncDiv: applyPatchParam(paramIdx, paramIdx, mUpper); return;
    case P::kLowerLfo2Sync:
    case P::kLowerLfo2SyncDiv: applyPatchParam(paramIdx, paramIdx - P::kLowerSyncOffset, mLower); return;
    default: break;
    }
    // Subtracting the offset turns a lower index into its upper counterpart, so both tones share
    // one set of ids. An index outside all four ranges changes nothing.
    if (paramIdx >= P::kUpperPatchFirst && paramIdx <= P::kUpperPatchLast)
        applyPatchParam(paramIdx, paramIdx, mUpper);
    else if (paramIdx >= P::kLowerPatchFirst && paramIdx <= P::kLowerPatchLast)
        applyPatchParam(paramIdx, paramIdx - P::kLowerPatchOffset, mLower);
    else if (paramIdx >= P::kUpperToneBase && paramIdx <= P::kUpperToneLast)
        applyToneParam(paramIdx, paramIdx, mUpper);
    else if (paramIdx >= P::kLowerToneBase && paramIdx <= P::kLowerToneLast)
        applyToneParam(paramIdx, paramIdx - P::kLowerToneOffset, mLower);
}

void InstrumentEngine::applyAllSoundParams()
{
    // Calls applySoundParam() directly, so the cases applyParamChange() handles itself, such as
    // polyphony, oversampling and the effects, are not applied by this loop.
    for (int i = 0; i < P::kNumInstrumentParams; ++i) applySoundParam(i);
}

int InstrumentEngine::oversamplingFactorFromParam(double value)
{
    // Adding 0.5 before the cast rounds to the nearest item: 0 gives factor 1, 1 gives 2 and 2
    // gives 4. Anything else falls back to 1.
    const int n = static_cast<int>(value + 0.5);
    return n == 1 ? 2 : n == 2 ? 4 : 1;
}

int InstrumentEngine::polyphonyVoiceCountFromParam(double value)
{
    const int n = static_cast<int>(value + 0.5);
    // Items 1 to 4 give 12, 16, 20 and 24 voices; item 0 and values out of range give 8.
    return n >= 1 && n <= 4 ? 8 + 4 * n : 8;
}

} // namespace orl
