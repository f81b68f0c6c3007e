// The audio path: block processing with oversampling and decimation, the tone
// mix and the output stage, the processing set-up, and MIDI input with its
// note routing. Audio thread unless a comment says otherwise.
#include <algorithm>
#include <cmath>

#include "engine/shapes/ValueCurves.h"
#include "framework/DenormalScope.h"
#include "instrument/Orlune.h"

namespace {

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

} // namespace

bool Orlune::Smoother::step() noexcept
{
    if (current == target) return false;
    current += (target - current) * coeff;
    if (std::fabs(target - current) <= (std::fabs(target) + 1.0) * 1e-9) current = target;
    return true;
}

Steinberg::tresult Orlune::process(Steinberg::Vst::ProcessData& data)
{
    // Host automation and MIDI of this block reach the engine at once.
    AudioThreadScope audio(*this);
    return plugin::IPluginVST3::process(data);
}

double Orlune::effectiveSampleRate() const
{
    const double fs = GetSampleRate();
    return fs > 0.0 && std::isfinite(fs) ? fs : kFallbackSampleRate;
}

int Orlune::oversamplingFactorFromParam(double value)
{
    const int n = static_cast<int>(value + 0.5);
    return n == 1 ? 2 : n == 2 ? 4 : 1;
}

int Orlune::polyphonyVoiceCountFromParam(double value)
{
    const int n = static_cast<int>(value + 0.5);
    return n >= 1 && n <= 4 ? 8 + 4 * n : 8;
}

void Orlune::applyOversamplingToVoices()
{
    const double rate = effectiveSampleRate() * mCurrentOversampling;
    mUpper.prepare(rate);
    mLower.prepare(rate);
    mNoise.prepare(rate);
    mNoise.waveform = orl::dsp::OscWave::Noise;
    mDecimatorLeft.clear();
    mDecimatorRight.clear();
}

void Orlune::flushArpLedger()
{
    for (int i = 0; i < mArpLedgerCount; ++i) {
        mUpper.noteOff(mArpLedger[static_cast<size_t>(i)]);
        mLower.noteOff(mArpLedger[static_cast<size_t>(i)]);
    }
    mArpLedgerCount = 0;
}

int Orlune::requestSwapMute(double seconds)
{
    const double length = seconds * effectiveSampleRate();
    const int samples = length >= 1.0 && length < 2147483647.0 ? static_cast<int>(length) : 0;
    if (samples < 1) return samples;
    if (mMuteRemaining.load(std::memory_order_acquire) >= samples) return samples;
    // Total before remaining: the audio thread reads remaining first.
    mMuteTotal.store(samples, std::memory_order_release);
    mMuteRemaining.store(samples, std::memory_order_release);
    return samples;
}

double Orlune::muteGain() noexcept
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

void Orlune::outputStage(double& left, double& right) noexcept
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

void Orlune::playArpEvent(const orl::dsp::ArpEvent& e, int keyMode, int splitPoint)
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
    bool played = true;
    switch (keyMode) {
    case 0: mUpper.noteOn(e.note, e.velocity); break;
    case 2:
        if (e.note < splitPoint)
            mLower.noteOn(e.note, e.velocity);
        else
            mUpper.noteOn(e.note, e.velocity);
        break;
    case 1:
        if (e.channel == 0)
            mUpper.noteOn(e.note, e.velocity);
        else if (e.channel == 1)
            mLower.noteOn(e.note, e.velocity);
        else
            played = false;
        break;
    default:
        mUpper.noteOn(e.note, e.velocity);
        mLower.noteOn(e.note, e.velocity);
        break;
    }
    if (played && mArpLedgerCount < kArpLedgerCapacity) mArpLedger[static_cast<size_t>(mArpLedgerCount++)] = e.note;
}

template <int F>
void Orlune::renderBlock(BlockContext& ctx)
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

void Orlune::ProcessBlock(double** /*inputs*/, double** outputs, int nFrames)
{
    AudioThreadScope audio(*this);
    plugin::ScopedFlushDenormals denormals;

    drainHandOver();
    // The rack's handed-over resets run once this block's changes are in.
    mRack.beginBlock(nFrames);

    if (mRequestedOversampling != mCurrentOversampling) {
        mCurrentOversampling = mRequestedOversampling;
        applyOversamplingToVoices();
    }

    const plugin::ITransportInfo& transport = GetTransport();
    mRack.setTempo(transport.mTempo);
    mUpper.setTempo(transport.mTempo);
    mLower.setTempo(transport.mTempo);

    int nEvents = 0;
    orl::dsp::Arpeggiator* arp = mRack.activeArpeggiator();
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
            mUpper.allNotesOff();
            mLower.allNotesOff();
            arp->releaseAll();
            mTrackedArp = arp;
            mTrackedArpGeneration = arp->generationValue();
        }
    }
    if (arp != nullptr && nFrames > 0)
        nEvents = arp->tick(nFrames, mArpEvents.data(), kArpEventCapacity, transport.mPPQPos,
                            transport.mTransportIsRunning);
    nEvents = std::clamp(nEvents, 0, kArpEventCapacity);

    const int arpKeyMode = mKeyMode;
    const int arpSplit = mSplitPoint;
    BlockContext ctx;
    ctx.outL = outputs ? outputs[0] : nullptr;
    ctx.outR = outputs ? outputs[1] : nullptr;
    ctx.nFrames = nFrames;
    ctx.nEvents = nEvents;
    ctx.arpKeyMode = arpKeyMode;
    ctx.arpSplit = arpSplit;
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

void Orlune::OnReset()
{
    const double hostRate = GetSampleRate();
    // A host that reports no usable rate gets the fallback rate everywhere,
    // never an infinite or negative DC blocker or smoother.
    const double fs = effectiveSampleRate();

    mPeakLeft.store(0.0f, std::memory_order_relaxed);
    mPeakRight.store(0.0f, std::memory_order_relaxed);
    mNoteQueue.Clear();

    mRequestedOversampling = oversamplingFactorFromParam(paramValue(115));
    mCurrentOversampling = mRequestedOversampling;
    applyOversamplingToVoices();

    const int voices = polyphonyVoiceCountFromParam(paramValue(116));
    mUpper.setActiveVoiceCount(voices);
    mLower.setActiveVoiceCount(voices);

    // 113.097... = 2 pi 18: an 18 Hz DC blocker.
    mDc = DcBlocker{};
    mDc.r = 1.0 - 113.09733552923255 / fs;

    // Sized only when the rate changes (setupProcessing); at the same rate this
    // allocates nothing, so a reset from the audio thread is real-time safe.
    mRack.prepare(fs);
    mRack.reset();
    for (int s = 0; s < orl::dsp::EffectsRack::kSlotCount; ++s)
        mRack.setSlotBypassed(s, static_cast<int>(paramValue(163 + s)) != 0);

    // Processing is stopped: what other threads handed over applies now.
    drainHandOver();
    applyAllParamsToVoiceManager();

    // 10 ms one-pole smoothing.
    const double c = 1.0 - std::exp(-1.0 / (fs * 10.0 * 0.001));
    mOutputGainSmoother.coeff = c;
    mMidiVolumeSmoother.coeff = c;
    mBalanceSmoother.coeff = c;
    mOutputGainSmoother.current = mOutputGainSmoother.target = mMasterGain * mPatchGain;
    mMidiVolumeSmoother.current = mMidiVolumeSmoother.target = mCc7Gain;
    mBalanceSmoother.current = mBalanceSmoother.target = mBalance;

    RebuildMidiCcRuntimeMap(false);
    if (!mResetNotes.Push(ResetNote{hostRate, mCurrentOversampling, voices}))
        mResetNotesDropped.fetch_add(1, std::memory_order_relaxed);
}

// ---- MIDI input ----

void Orlune::applyModWheelAndAftertouch()
{
    const double amount = std::max(mModWheel.load(std::memory_order_relaxed),
                                   mChannelPressure.load(std::memory_order_relaxed));
    mUpper.setAftertouch(amount);
    mLower.setAftertouch(amount);
}

void Orlune::ProcessMidiMsg(const plugin::IMidiMsg& msg)
{
    AudioThreadScope audio(*this);
    SendMidiMsg(msg);
    switch (msg.StatusMsg()) {
    case plugin::IMidiMsg::kNoteOff:
    case plugin::IMidiMsg::kNoteOn: mNoteQueue.Add(msg); return;
    case plugin::IMidiMsg::kControlChange: {
        const int c = msg.mData1;
        const int v = msg.mData2;
        const bool isFree = c >= 120 || !HasMidiLearnAssignmentForCc(c);
        if (isFree) {
            switch (c) {
            case 1:
                mModWheel.store(v / 127.0, std::memory_order_relaxed);
                applyModWheelAndAftertouch();
                break;
            case 7: {
                const double level = std::min(v / 127.0, 1.0);
                mCc7Level.store(level, std::memory_order_relaxed);
                mCc7Gain = orl::dsp::shapes::cc7VolumeNormToGain(level);
                mMidiVolumeSmoother.target = mCc7Gain;
                break;
            }
            case 31: {
                const double semitones = std::min(v * 12.5 / 100.0, 12.5);
                plugin::ParamIdxValue change;
                change.idx = 11;
                change.value = semitones / 12.5;
                mBendRangeRing.Push(change);
                break;
            }
            case 64:
                if (static_cast<int>(paramValue(9)) == 0) {
                    const bool down = v / 127.0 >= 0.5;
                    mUpper.setDamperPedal(down);
                    mLower.setDamperPedal(down);
                }
                break;
            case 123:
            case 124:
            case 125:
            case 126:
            case 127:
                if (orl::dsp::Arpeggiator* arp = mRack.activeArpeggiator()) arp->releaseAll();
                mUpper.allNotesOff();
                mLower.allNotesOff();
                break;
            default: break;
            }
        }
        HandleMidiCcLearnAndAutomation(c, v);
        return;
    }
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

void Orlune::dispatchNoteMsg(const plugin::IMidiMsg& msg)
{
    const int note = msg.mData1;
    orl::dsp::Arpeggiator* arp = mRack.activeArpeggiator();
    if (msg.StatusMsg() == plugin::IMidiMsg::kNoteOn && msg.mData2 > 0) {
        const double velocity = msg.mData2 / 127.0;
        if (arp != nullptr) {
            arp->noteOn(note, velocity, msg.Channel());
            return;
        }
        switch (mKeyMode) {
        case 0: mUpper.noteOn(note, velocity); break;
        case 1:
            if (msg.Channel() == 0)
                mUpper.noteOn(note, velocity);
            else if (msg.Channel() == 1)
                mLower.noteOn(note, velocity);
            break;
        case 2:
            if (note < mSplitPoint)
                mLower.noteOn(note, velocity);
            else
                mUpper.noteOn(note, velocity);
            break;
        default:
            mUpper.noteOn(note, velocity);
            mLower.noteOn(note, velocity);
            break;
        }
        return;
    }
    if (arp != nullptr) {
        arp->noteOff(note);
        return;
    }
    mUpper.noteOff(note);
    mLower.noteOff(note);
}

void Orlune::ProcessSysEx(const plugin::ISysEx& msg)
{
    if (msg.mData == nullptr || msg.mSize < 6 || msg.mSize > 511 || msg.mData[0] != 0xF0) return;
    mHostSysExRing.Push(plugin::SysExData(0, msg.mSize, msg.mData));
}
