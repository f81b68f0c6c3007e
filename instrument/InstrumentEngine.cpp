// The engine's life and its block: the hand-over, the mute ramp, the
// processing set-up and the sample loop with its output stage.
#include "instrument/InstrumentEngine.h"

#include <algorithm>
#include <cmath>

#include "framework/DenormalScope.h"
#include "instrument/EffectResidencyWorker.h"

namespace orl {

namespace {

namespace P = params;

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
    EffectResidencyWorker::join(*this);
}

InstrumentEngine::~InstrumentEngine()
{
    EffectResidencyWorker::leave(*this);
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
    if (item.kind == HandOver::kNotesOff)
        mNotesOffPending.fetch_or(item.paramIdx, std::memory_order_acq_rel);
    else
        mReapplyAllPending.store(true, std::memory_order_release);
}

void InstrumentEngine::drainHandOver()
{
    // The hold before the changes: once a release is seen, every change made
    // under the hold is in the ring and is applied below, in this block.
    mMuteHeld = mMuteHolds.load(std::memory_order_acquire) > 0;
    // Flags first: a value stored before its flag was raised is then read below.
    const int32_t pendingNotesOff = mNotesOffPending.exchange(0, std::memory_order_acq_rel);
    const bool reapplyAll = mReapplyAllPending.exchange(false, std::memory_order_acq_rel);
    if (pendingNotesOff != 0) notesOff(pendingNotesOff);
    HandOver item;
    while (mHandOver.Pop(item)) {
        if (item.kind == HandOver::kNotesOff)
            notesOff(item.paramIdx);
        else
            applyParamChange(item.paramIdx);
    }
    if (reapplyAll)
        for (int i = 0; i < P::kNumParams; ++i) applyParamChange(i);
}

void InstrumentEngine::notesOff(int32_t tones)
{
    if (tones & kUpperTone) mUpper.allNotesOff();
    if (tones & kLowerTone) mLower.allNotesOff();
}

void InstrumentEngine::requestNotesOff(int32_t tones)
{
    if (onAudioThread()) {
        notesOff(tones);
        return;
    }
    HandOver item;
    item.kind = HandOver::kNotesOff;
    item.paramIdx = tones;
    pushHandOver(item);
}

void InstrumentEngine::requestEffectsResetActive()
{
    // The rack runs it at the start of the next block.
    mRack.requestResetActive();
}

// ---- the mute ramp ----

double InstrumentEngine::sampleRate() const
{
    return UsableRate(mHostRate.load(std::memory_order_relaxed));
}

double InstrumentEngine::MuteRamp::gain() const noexcept
{
    const int q = fadeSamples();
    const int elapsed = total - remaining;
    if (elapsed < q) return 1.0 - static_cast<double>(elapsed) / q;
    if (q < remaining) return 0.0;
    return 1.0 - static_cast<double>(remaining) / q;
}

InstrumentEngine::MuteRamp InstrumentEngine::MuteRamp::joined(int samples) const noexcept
{
    // Long enough to end no sooner than this one: at most a quarter of it
    // lies before the point joined.
    const int64_t longer = (int64_t{4} * remaining + 2) / 3;
    MuteRamp next;
    next.total = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(samples, longer), INT32_MAX));
    // Entered where its fade-out has come down to the gain of the last sample
    // played: the next is at most one of its steps quieter, never louder.
    const double reached = remaining < total ? MuteRamp{total, remaining + 1}.gain() : 1.0;
    const int q = next.fadeSamples();
    const double down = std::ceil((1.0 - reached) * q - 1e-9);
    const int elapsed = static_cast<int>(std::clamp(down, 0.0, static_cast<double>(q)));
    next.remaining = next.total - elapsed;
    return next;
}

int InstrumentEngine::requestSwapMute(double seconds)
{
    const double length = seconds * sampleRate();
    const int samples = length >= 1.0 && length < 2147483647.0 ? static_cast<int>(length) : 0;
    if (samples < 1) return samples;
    uint64_t seen = mMute.load(std::memory_order_acquire);
    for (;;) {
        const MuteRamp running = MuteRamp::of(seen);
        // A ramp that starts again from full gain while the sound is down
        // would step it up at once: a shorter one left running is carried on.
        MuteRamp next{samples, samples};
        if (running.remaining >= samples)
            return samples;
        if (running.remaining > 0)
            next = running.joined(samples);
        if (mMute.compare_exchange_weak(seen, next.word(), std::memory_order_acq_rel, std::memory_order_acquire))
            return samples;
    }
}

double InstrumentEngine::muteGain() noexcept
{
    uint64_t seen = mMute.load(std::memory_order_acquire);
    for (;;) {
        MuteRamp ramp = MuteRamp::of(seen);
        if (ramp.remaining <= 0) return 1.0;
        const double k = ramp.gain();
        // Held where the fade-in would start (gain 0 there): a switch still
        // making its changes is not heard half made. A fade-in already begun
        // waits where it is rather than drop.
        if (mMuteHeld && ramp.fadingIn()) return k;
        --ramp.remaining;
        // A request in between: seen now holds it.
        if (mMute.compare_exchange_weak(seen, ramp.word(), std::memory_order_acq_rel, std::memory_order_acquire))
            return k;
    }
}

// ---- processing ----

bool InstrumentEngine::mayHoldEffects(const BlockContextFromHost& host) const
{
    return !host.offline && mServedByWorker.load(std::memory_order_relaxed);
}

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

    // Sized only when the rate changes (setupProcessing), with the residency
    // worker kept off the rings until they are resident; at the same rate this
    // allocates nothing and locks nothing, so a reset from the audio thread is
    // real-time safe.
    std::unique_lock<std::mutex> excluded;
    if (!mRack.preparedFor(fs)) excluded = EffectResidencyWorker::exclude();
    mRack.prepare(fs);
    for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s)
        mRack.setSlotBypassed(s, static_cast<int>(mParams.value(P::fxBypassParam(s))) != 0);

    // Processing is stopped: what other threads handed over applies now, and
    // the rack starts from silence with the types chosen, none fading in.
    drainHandOver();
    mRack.reset();
    // The selected effects' lines, new at a new rate, and the starts of every
    // ring the audio thread may choose in its first blocks are supplied here,
    // on the host's thread before the first block, rather than on the audio thread.
    noteResidencyError(mRack.makeSelectedResident());
    if (excluded) excluded.unlock();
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
    if (!mResetNotes.Push(ResetNote{hostRate, mCurrentOversampling, voices}))
        mResetNotesDropped.fetch_add(1, std::memory_order_relaxed);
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

void InstrumentEngine::renderTones(int samples, bool needsNoise) noexcept
{
    // One noise sample per sub-sample, the same for both tones; without it they get
    // silence, never their own noise.
    double* noise = mNoiseSamples.data();
    if (needsNoise)
        for (int i = 0; i < samples; ++i) noise[i] = mNoise.process();
    else
        std::fill_n(noise, samples, 0.0);
    // One tone through the whole stretch, then the other: cheaper than the two taking
    // turns sample by sample.
    mUpper.processBlock(noise, mUpperSamples.data(), samples);
    mLower.processBlock(noise, mLowerSamples.data(), samples);
}

template <int F>
void InstrumentEngine::renderBlock(BlockContext& ctx)
{
    static_assert(F == 1 || F == 2 || F == 4, "oversampling factors");
    static_assert(kToneStretchSamples % F == 0, "whole frames in a stretch");
    constexpr int kMaxFrames = kToneStretchSamples / F;
    double gU = 1.0;
    double gL = 1.0;
    BalanceGains(mBalanceSmoother.current, gU, gL);
    int eventIndex = 0;

    for (int start = 0; start < ctx.nFrames;) {
        while (!mNoteQueue.Empty() && mNoteQueue.Peek().mOffset <= start) {
            dispatchNoteMsg(mNoteQueue.Peek());
            mNoteQueue.Remove();
        }
        while (eventIndex < ctx.nEvents && mArpEvents[static_cast<size_t>(eventIndex)].sampleOffset <= start)
            playArpEvent(mArpEvents[static_cast<size_t>(eventIndex++)], ctx.arpKeyMode, ctx.arpSplit);
        // The tones render up to the next frame where a note is due.
        int end = std::min(ctx.nFrames, start + kMaxFrames);
        if (!mNoteQueue.Empty()) end = std::min(end, mNoteQueue.Peek().mOffset);
        if (eventIndex < ctx.nEvents) end = std::min(end, mArpEvents[static_cast<size_t>(eventIndex)].sampleOffset);
        renderTones(F * (end - start), ctx.needsNoise);

        const double* upper = mUpperSamples.data();
        const double* lower = mLowerSamples.data();
        for (int i = start; i < end; ++i, upper += F, lower += F) {
            if (mBalanceSmoother.step()) BalanceGains(mBalanceSmoother.current, gU, gL);
            // The frame's sub-samples mixed to stereo pairs.
            std::array<double, F> l;
            std::array<double, F> r;
            for (size_t k = 0; k < F; ++k) {
                if (ctx.separate) {
                    l[k] = upper[k];
                    r[k] = lower[k];
                } else {
                    l[k] = r[k] = gU * upper[k] + gL * lower[k];
                }
            }
            double left;
            double right;
            if constexpr (F == 2) {
                left = mDecimatorLeft.process2x(l[0], l[1]);
                right = mDecimatorRight.process2x(r[0], r[1]);
            } else if constexpr (F == 4) {
                left = mDecimatorLeft.process4x(l[0], l[1], l[2], l[3]);
                right = mDecimatorRight.process4x(r[0], r[1], r[2], r[3]);
            } else {
                left = l[0];
                right = r[0];
            }

            outputStage(left, right);
            if (ctx.outL) ctx.outL[i] = left;
            if (ctx.outR) ctx.outR[i] = right;
            ctx.maxL = std::max(ctx.maxL, static_cast<float>(std::fabs(left)));
            ctx.maxR = std::max(ctx.maxR, static_cast<float>(std::fabs(right)));
        }
        start = end;
    }
}

void InstrumentEngine::processBlock(double** outputs, int nFrames, const BlockContextFromHost& host)
{
    AudioThreadScope audio(*this);
    plugin::ScopedFlushDenormals denormals;
    mHostRate.store(host.sampleRate, std::memory_order_relaxed);

    drainHandOver();
    // The rack's handed-over resets run once this block's changes are in.
    mRack.beginBlock(mayHoldEffects(host));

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

void InstrumentEngine::processEffectsBlock(double** inputs, double** outputs, int nFrames,
                                           const BlockContextFromHost& host)
{
    AudioThreadScope audio(*this);
    plugin::ScopedFlushDenormals denormals;
    mHostRate.store(host.sampleRate, std::memory_order_relaxed);

    drainHandOver();
    mRack.beginBlock(mayHoldEffects(host));
    mRack.setTempo(host.tempo);

    const double* inL = inputs ? inputs[0] : nullptr;
    const double* inR = inputs && inputs[1] ? inputs[1] : inL;
    double* outL = outputs ? outputs[0] : nullptr;
    double* outR = outputs ? outputs[1] : nullptr;
    float maxL = 0.0f;
    float maxR = 0.0f;
    for (int i = 0; i < nFrames; ++i) {
        while (!mNoteQueue.Empty() && mNoteQueue.Peek().mOffset <= i) {
            dispatchNoteToTones(mNoteQueue.Peek());
            mNoteQueue.Remove();
        }
        double left = inL ? inL[i] : 0.0;
        double right = inR ? inR[i] : 0.0;
        outputStage(left, right);
        if (outL) outL[i] = left;
        if (outR) outR[i] = right;
        maxL = std::max(maxL, static_cast<float>(std::fabs(left)));
        maxR = std::max(maxR, static_cast<float>(std::fabs(right)));
    }

    mNoteQueue.Flush(nFrames);
    RaisePeak(mPeakLeft, maxL);
    RaisePeak(mPeakRight, maxR);
}

} // namespace orl
