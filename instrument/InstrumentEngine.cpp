#include "instrument/InstrumentEngine.h"

#include <algorithm>
#include <cmath>

#include "engine/shapes/ValueCurves.h"
#include "framework/DenormalScope.h"
#include "instrument/Apply.h"

namespace orl {

namespace {

namespace P = params;
using P::KeyMode;

// 10^(dB / 20) as exp(dB * ln(10) / 20).
double DbToGain(double db)
{
    return std::exp(0.1151292546497 * db);
}

// Raises an atomic peak to at least value; the main thread only lowers it.
void RaisePeak(std::atomic<float>& peak, float value)
{
    float seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Balance gains: the louder tone keeps unity, the other follows the balance.
void BalanceGains(double b, double& gU, double& gL)
{
    const double m = std::max(b, 1.0 - b);
    if (m > 1e-9) {
        gU = b / m;
        gL = (1.0 - b) / m;
    } else {
        gU = 1.0;
        gL = 1.0;
    }
}

double UsableRate(double fs)
{
    return fs > 0.0 && std::isfinite(fs) ? fs : InstrumentEngine::kFallbackSampleRate;
}

// Control changes with a built-in meaning.
constexpr int kCcModWheel = 1;
constexpr int kCcVolume = 7;
constexpr int kCcBendRange = 31;
constexpr int kCcDamper = 64;
constexpr int kCcFirstChannelMode = 120;
constexpr int kCcFirstAllNotesOff = 123;

} // namespace

bool InstrumentEngine::Smoother::step() noexcept
{
    if (current == target) return false;
    current += (target - current) * coeff;
    if (std::fabs(target - current) <= (std::fabs(target) + 1.0) * 1e-9) current = target;
    return true;
}

InstrumentEngine::InstrumentEngine(const ParamValues& params, CcBindings& bindings)
    : mParams(params), mBindings(bindings)
{
    mLower.lowerLayer = true;
    mDecimatorLeft.setCoefficients();
    mDecimatorRight.setCoefficients();
}

// ---- the hand-over to the audio thread ----

InstrumentEngine::AudioThreadScope::AudioThreadScope(InstrumentEngine& engine) : mEngine(engine)
{
    const std::thread::id self = std::this_thread::get_id();
    mEntered = mEngine.mAudioThread.load(std::memory_order_relaxed) != self;
    if (mEntered) mEngine.mAudioThread.store(self, std::memory_order_release);
}

InstrumentEngine::AudioThreadScope::~AudioThreadScope()
{
    if (mEntered) mEngine.mAudioThread.store(std::thread::id{}, std::memory_order_release);
}

bool InstrumentEngine::onAudioThread() const
{
    return mAudioThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void InstrumentEngine::pushHandOver(const HandOver& item)
{
    if (mHandOver.Push(item)) return;
    // Never lose a change: the audio thread re-applies every parameter.
    if (item.kind == HandOver::kAllNotesOff)
        mNotesOffPending.store(true, std::memory_order_release);
    else
        mReapplyAllPending.store(true, std::memory_order_release);
}

void InstrumentEngine::drainHandOver()
{
    // Flags first: a value stored before its flag was raised is then read below.
    const bool notesOff = mNotesOffPending.exchange(false, std::memory_order_acq_rel);
    const bool reapplyAll = mReapplyAllPending.exchange(false, std::memory_order_acq_rel);
    if (notesOff) allNotesOff();
    HandOver item;
    while (mHandOver.Pop(item)) {
        if (item.kind == HandOver::kAllNotesOff)
            allNotesOff();
        else
            applyParamChange(item.paramIdx);
    }
    if (reapplyAll)
        for (int i = 0; i < P::kNumParams; ++i) applyParamChange(i);
}

void InstrumentEngine::allNotesOff()
{
    mUpper.allNotesOff();
    mLower.allNotesOff();
}

void InstrumentEngine::requestAllNotesOff()
{
    if (onAudioThread()) {
        allNotesOff();
        return;
    }
    HandOver item;
    item.kind = HandOver::kAllNotesOff;
    pushHandOver(item);
}

void InstrumentEngine::requestEffectsResetActive()
{
    // The rack runs it at the start of the next block.
    mRack.requestResetActive();
}

// ---- parameter routes ----

void InstrumentEngine::onParamChange(int paramIdx)
{
    if (paramIdx < 0 || paramIdx >= P::kNumParams) return;
    if (onAudioThread()) {
        applyParamChange(paramIdx);
        return;
    }
    HandOver item;
    item.kind = HandOver::kParam;
    item.paramIdx = paramIdx;
    pushHandOver(item);
}

void InstrumentEngine::applyParamChange(int paramIdx)
{
    if (paramIdx < 0 || paramIdx >= P::kNumParams) return;
    const double value = mParams.value(paramIdx);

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
    const int r = paramIdx - P::kFxTypeBase;
    const int slot = r / P::kFxSlotStride;
    const int k = r % P::kFxSlotStride;
    const double value = mParams.value(paramIdx);
    if (k >= 1) {
        mRack.setSlotParam(slot, k - 1, value);
        return;
    }
    // Item i is effect type i; the reserved items after the last type select none.
    const int item = static_cast<int>(value);
    const int lastType = static_cast<int>(dsp::EffectType::Arpeggiator);
    const auto type = static_cast<dsp::EffectType>(item >= 1 && item <= lastType ? item : 0);
    requestSwapMute(0.01);
    mRack.setSlotType(slot, type);
    resetEffectSlot(slot);
    std::array<double, dsp::kEffectKnobCount> knobs{};
    for (int i = 0; i < dsp::kEffectKnobCount; ++i) knobs[static_cast<size_t>(i)] = mParams.value(paramIdx + 1 + i);
    mRack.reapplyAllParams(slot, knobs);
}

void InstrumentEngine::resetEffectSlot(int slot)
{
    // Switch-over point: the rack is to get its own operation for resetting
    // one slot; until it has one, the slot is reached directly here and only here.
    mRack.slots[static_cast<size_t>(slot)].resetActive();
}

void InstrumentEngine::applyPatchParam(int paramIdx, int id, dsp::VoiceManager& vm)
{
    apply::patchParam(vm, paramIdx, id, mParams.normalized(paramIdx));
}

void InstrumentEngine::applyToneParam(int paramIdx, int id, dsp::VoiceManager& vm)
{
    apply::toneParam(vm, paramIdx, id, mParams.normalized(paramIdx));
}

void InstrumentEngine::applySoundParam(int paramIdx)
{
    if (paramIdx < 0 || paramIdx >= P::kNumParams) return;
    const double value = mParams.value(paramIdx);
    switch (paramIdx) {
    case P::kMasterVolume:
        mMasterGain = DbToGain(value);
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
    for (int i = 0; i < P::kNumInstrumentParams; ++i) applySoundParam(i);
}

int InstrumentEngine::oversamplingFactorFromParam(double value)
{
    const int n = static_cast<int>(value + 0.5);
    return n == 1 ? 2 : n == 2 ? 4 : 1;
}

int InstrumentEngine::polyphonyVoiceCountFromParam(double value)
{
    const int n = static_cast<int>(value + 0.5);
    return n >= 1 && n <= 4 ? 8 + 4 * n : 8;
}

// ---- the mute ramp ----

double InstrumentEngine::sampleRate() const
{
    return UsableRate(mHostRate.load(std::memory_order_relaxed));
}

int InstrumentEngine::requestSwapMute(double seconds)
{
    const double length = seconds * sampleRate();
    const int samples = length >= 1.0 && length < 2147483647.0 ? static_cast<int>(length) : 0;
    if (samples < 1) return samples;
    if (mMuteRemaining.load(std::memory_order_acquire) >= samples) return samples;
    // Total before remaining: the audio thread reads remaining first.
    mMuteTotal.store(samples, std::memory_order_release);
    mMuteRemaining.store(samples, std::memory_order_release);
    return samples;
}

double InstrumentEngine::muteGain() noexcept
{
    int r = mMuteRemaining.load(std::memory_order_acquire);
    if (r <= 0) return 1.0;
    for (;;) {
        const int total = mMuteTotal.load(std::memory_order_acquire);
        if (total < 1) {
            mMuteRemaining.store(0, std::memory_order_release);
            return 1.0;
        }
        int q = total / 4;
        if (q == 0) q = 1;
        const int elapsed = total - r;
        double k;
        if (elapsed < q)
            k = 1.0 - static_cast<double>(elapsed) / q;
        else if (q < r)
            k = 0.0;
        else
            k = 1.0 - static_cast<double>(r) / q;
        if (mMuteRemaining.compare_exchange_strong(r, r - 1, std::memory_order_acq_rel)) return k;
        // A new request came in between: r now holds it.
        if (r <= 0) return 1.0;
    }
}

// ---- processing ----

void InstrumentEngine::applyOversamplingToVoices()
{
    const double rate = sampleRate() * mCurrentOversampling;
    mUpper.prepare(rate);
    mLower.prepare(rate);
    mNoise.prepare(rate);
    mNoise.waveform = dsp::OscWave::Noise;
    mDecimatorLeft.clear();
    mDecimatorRight.clear();
}

void InstrumentEngine::reset(double hostRate)
{
    mHostRate.store(hostRate, std::memory_order_relaxed);
    // A host that reports no usable rate gets the fallback rate everywhere,
    // never an infinite or negative DC blocker or smoother.
    const double fs = sampleRate();

    mPeakLeft.store(0.0f, std::memory_order_relaxed);
    mPeakRight.store(0.0f, std::memory_order_relaxed);
    mNoteQueue.Clear();

    mRequestedOversampling = oversamplingFactorFromParam(mParams.value(P::kOversampling));
    mCurrentOversampling = mRequestedOversampling;
    applyOversamplingToVoices();

    const int voices = polyphonyVoiceCountFromParam(mParams.value(P::kPolyphony));
    mUpper.setActiveVoiceCount(voices);
    mLower.setActiveVoiceCount(voices);

    // 113.097... = 2 pi 18: an 18 Hz DC blocker.
    mDc = DcBlocker{};
    mDc.r = 1.0 - 113.09733552923255 / fs;

    mRack.prepare(fs);
    mRack.reset();
    for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s)
        mRack.setSlotBypassed(s, static_cast<int>(mParams.value(P::fxBypassParam(s))) != 0);

    // Processing is stopped: what other threads handed over applies now.
    drainHandOver();
    applyAllSoundParams();

    // 10 ms one-pole smoothing.
    const double c = 1.0 - std::exp(-1.0 / (fs * 10.0 * 0.001));
    mOutputGainSmoother.coeff = c;
    mMidiVolumeSmoother.coeff = c;
    mBalanceSmoother.coeff = c;
    mOutputGainSmoother.current = mOutputGainSmoother.target = mMasterGain * mPatchGain;
    mMidiVolumeSmoother.current = mMidiVolumeSmoother.target = mCc7Gain;
    mBalanceSmoother.current = mBalanceSmoother.target = mBalance;

    mBindings.rebuild(mParams, false);
}

void InstrumentEngine::outputStage(double& left, double& right) noexcept
{
    mMidiVolumeSmoother.step();
    left *= mMidiVolumeSmoother.current;
    right *= mMidiVolumeSmoother.current;
    mRack.process(left, right);
    mOutputGainSmoother.step();
    const double g = mOutputGainSmoother.current * muteGain();
    left *= g;
    right *= g;
    const double r = mDc.r;
    const double yl = left - mDc.xl + r * mDc.yl;
    mDc.xl = left;
    mDc.yl = yl;
    const double yr = right - mDc.xr + r * mDc.yr;
    mDc.xr = right;
    mDc.yr = yr;
    left = yl;
    right = yr;
}

void InstrumentEngine::flushArpLedger()
{
    for (int i = 0; i < mArpLedgerCount; ++i) {
        mUpper.noteOff(mArpLedger[static_cast<size_t>(i)]);
        mLower.noteOff(mArpLedger[static_cast<size_t>(i)]);
    }
    mArpLedgerCount = 0;
}

bool InstrumentEngine::routeNoteOn(int note, double velocity, int channel, int keyMode, int splitPoint)
{
    switch (static_cast<KeyMode>(keyMode)) {
    case KeyMode::Whole: mUpper.noteOn(note, velocity); return true;
    case KeyMode::Split2:
        // MIDI channel 1 plays the upper tone, channel 2 the lower.
        if (channel == 0) {
            mUpper.noteOn(note, velocity);
            return true;
        }
        if (channel == 1) {
            mLower.noteOn(note, velocity);
            return true;
        }
        return false;
    case KeyMode::Split1:
        if (note < splitPoint)
            mLower.noteOn(note, velocity);
        else
            mUpper.noteOn(note, velocity);
        return true;
    case KeyMode::Dual:
    default:
        mUpper.noteOn(note, velocity);
        mLower.noteOn(note, velocity);
        return true;
    }
}

void InstrumentEngine::playArpEvent(const dsp::ArpEvent& e, int keyMode, int splitPoint)
{
    if (e.isOn == 0) {
        mUpper.noteOff(e.note);
        mLower.noteOff(e.note);
        for (int i = 0; i < mArpLedgerCount; ++i) {
            if (mArpLedger[static_cast<size_t>(i)] == e.note) {
                mArpLedger[static_cast<size_t>(i)] = mArpLedger[static_cast<size_t>(mArpLedgerCount - 1)];
                --mArpLedgerCount;
                break;
            }
        }
        return;
    }
    const bool played = routeNoteOn(e.note, e.velocity, e.channel, keyMode, splitPoint);
    if (played && mArpLedgerCount < kArpLedgerCapacity) mArpLedger[static_cast<size_t>(mArpLedgerCount++)] = e.note;
}

void InstrumentEngine::dispatchNoteMsg(const plugin::IMidiMsg& msg)
{
    const int note = msg.mData1;
    dsp::Arpeggiator* arp = mRack.activeArpeggiator();
    if (msg.StatusMsg() == plugin::IMidiMsg::kNoteOn && msg.mData2 > 0) {
        const double velocity = msg.mData2 / 127.0;
        if (arp != nullptr) {
            arp->noteOn(note, velocity, msg.Channel());
            return;
        }
        routeNoteOn(note, velocity, msg.Channel(), mKeyMode, mSplitPoint);
        return;
    }
    if (arp != nullptr) {
        arp->noteOff(note);
        return;
    }
    mUpper.noteOff(note);
    mLower.noteOff(note);
}

template <int F>
void InstrumentEngine::renderBlock(BlockContext& ctx)
{
    static_assert(F == 1 || F == 2 || F == 4, "oversampling factors");
    double gU = 1.0;
    double gL = 1.0;
    BalanceGains(mBalanceSmoother.current, gU, gL);
    int eventIndex = 0;

    // One sub-sample of both tones, mixed to a stereo pair.
    auto renderPair = [&](double& l, double& r) {
        const double noise = ctx.needsNoise ? mNoise.process() : 0.0;
        const double u = mUpper.process(noise);
        const double lo = mLower.process(noise);
        if (ctx.separate) {
            l = u;
            r = lo;
        } else {
            l = r = gU * u + gL * lo;
        }
    };

    for (int i = 0; i < ctx.nFrames; ++i) {
        while (!mNoteQueue.Empty() && mNoteQueue.Peek().mOffset <= i) {
            dispatchNoteMsg(mNoteQueue.Peek());
            mNoteQueue.Remove();
        }
        while (eventIndex < ctx.nEvents && mArpEvents[static_cast<size_t>(eventIndex)].sampleOffset <= i)
            playArpEvent(mArpEvents[static_cast<size_t>(eventIndex++)], ctx.arpKeyMode, ctx.arpSplit);
        if (mBalanceSmoother.step()) BalanceGains(mBalanceSmoother.current, gU, gL);

        double left;
        double right;
        if constexpr (F == 2) {
            double l1, r1, l2, r2;
            renderPair(l1, r1);
            renderPair(l2, r2);
            left = mDecimatorLeft.process2x(l1, l2);
            right = mDecimatorRight.process2x(r1, r2);
        } else if constexpr (F == 4) {
            double l1, r1, l2, r2, l3, r3, l4, r4;
            renderPair(l1, r1);
            renderPair(l2, r2);
            renderPair(l3, r3);
            renderPair(l4, r4);
            left = mDecimatorLeft.process4x(l1, l2, l3, l4);
            right = mDecimatorRight.process4x(r1, r2, r3, r4);
        } else {
            renderPair(left, right);
        }

        outputStage(left, right);
        if (ctx.outL) ctx.outL[i] = left;
        if (ctx.outR) ctx.outR[i] = right;
        ctx.maxL = std::max(ctx.maxL, static_cast<float>(std::fabs(left)));
        ctx.maxR = std::max(ctx.maxR, static_cast<float>(std::fabs(right)));
    }
}

void InstrumentEngine::trackArpeggiator(int nFrames, const BlockContextFromHost& host, int& nEvents)
{
    nEvents = 0;
    dsp::Arpeggiator* arp = mRack.activeArpeggiator();
    if (arp != nullptr && arp == mTrackedArp) {
        if (arp->generationValue() != mTrackedArpGeneration) {
            flushArpLedger();
            mTrackedArpGeneration = arp->generationValue();
        }
    } else if (arp != mTrackedArp) {
        flushArpLedger();
        if (arp == nullptr) {
            mTrackedArp = nullptr;
            mTrackedArpGeneration = 0;
        } else {
            allNotesOff();
            arp->releaseAll();
            mTrackedArp = arp;
            mTrackedArpGeneration = arp->generationValue();
        }
    }
    if (arp != nullptr && nFrames > 0)
        nEvents = arp->tick(nFrames, mArpEvents.data(), kArpEventCapacity, host.ppqPos, host.transportRunning);
    nEvents = std::clamp(nEvents, 0, kArpEventCapacity);
}

void InstrumentEngine::processBlock(double** outputs, int nFrames, const BlockContextFromHost& host)
{
    AudioThreadScope audio(*this);
    plugin::ScopedFlushDenormals denormals;
    mHostRate.store(host.sampleRate, std::memory_order_relaxed);

    drainHandOver();
    // The rack's handed-over resets run once this block's changes are in.
    mRack.beginBlock(nFrames);

    if (mRequestedOversampling != mCurrentOversampling) {
        mCurrentOversampling = mRequestedOversampling;
        applyOversamplingToVoices();
    }

    mRack.setTempo(host.tempo);
    mUpper.setTempo(host.tempo);
    mLower.setTempo(host.tempo);

    int nEvents = 0;
    trackArpeggiator(nFrames, host, nEvents);

    BlockContext ctx;
    ctx.outL = outputs ? outputs[0] : nullptr;
    ctx.outR = outputs ? outputs[1] : nullptr;
    ctx.nFrames = nFrames;
    ctx.nEvents = nEvents;
    ctx.arpKeyMode = mKeyMode;
    ctx.arpSplit = mSplitPoint;
    ctx.needsNoise = mUpper.needsNoise || mLower.needsNoise;
    ctx.separate = mStereoMode != 0;
    // The factor is chosen once per block: each has its own loop.
    if (mCurrentOversampling == 4)
        renderBlock<4>(ctx);
    else if (mCurrentOversampling == 2)
        renderBlock<2>(ctx);
    else
        renderBlock<1>(ctx);

    mNoteQueue.Flush(nFrames);
    RaisePeak(mPeakLeft, ctx.maxL);
    RaisePeak(mPeakRight, ctx.maxR);
}

// ---- MIDI input ----

void InstrumentEngine::applyModWheelAndAftertouch()
{
    const double amount = std::max(mModWheel.load(std::memory_order_relaxed),
                                   mChannelPressure.load(std::memory_order_relaxed));
    mUpper.setAftertouch(amount);
    mLower.setAftertouch(amount);
}

void InstrumentEngine::controlChange(int cc, int value)
{
    if (cc < kCcFirstChannelMode && mBindings.hasAssignmentForCc(cc)) return;
    switch (cc) {
    case kCcModWheel:
        mModWheel.store(value / 127.0, std::memory_order_relaxed);
        applyModWheelAndAftertouch();
        break;
    case kCcVolume: {
        const double level = std::min(value / 127.0, 1.0);
        mCc7Level.store(level, std::memory_order_relaxed);
        mCc7Gain = dsp::shapes::cc7VolumeNormToGain(level);
        mMidiVolumeSmoother.target = mCc7Gain;
        break;
    }
    case kCcBendRange: {
        const double semitones = std::min(value * 12.5 / 100.0, 12.5);
        plugin::ParamIdxValue change;
        change.idx = P::kBendRange;
        change.value = semitones / 12.5;
        mBendRangeRing.Push(change);
        break;
    }
    case kCcDamper:
        if (static_cast<int>(mParams.value(P::kHold)) == static_cast<int>(P::HoldItem::Midi)) {
            const bool down = value / 127.0 >= 0.5;
            mUpper.setDamperPedal(down);
            mLower.setDamperPedal(down);
        }
        break;
    default:
        if (cc >= kCcFirstAllNotesOff && cc <= 127) {
            if (dsp::Arpeggiator* arp = mRack.activeArpeggiator()) arp->releaseAll();
            allNotesOff();
        }
        break;
    }
}

void InstrumentEngine::processMidi(const plugin::IMidiMsg& msg)
{
    switch (msg.StatusMsg()) {
    case plugin::IMidiMsg::kNoteOff:
    case plugin::IMidiMsg::kNoteOn: mNoteQueue.Add(msg); return;
    case plugin::IMidiMsg::kControlChange: controlChange(msg.mData1, msg.mData2); return;
    case plugin::IMidiMsg::kChannelAftertouch:
        mChannelPressure.store(msg.mData1 / 127.0, std::memory_order_relaxed);
        applyModWheelAndAftertouch();
        return;
    case plugin::IMidiMsg::kPitchWheel: {
        const double bend = msg.PitchWheel();
        mPitchBend.store(bend, std::memory_order_relaxed);
        mUpper.setPitchBend(bend);
        mLower.setPitchBend(bend);
        return;
    }
    default: return;
    }
}

} // namespace orl
