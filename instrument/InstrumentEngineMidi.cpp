// Notes and controllers: the one note router for every key mode, the notes
// of the queue and of the arpeggiator, and MIDI input.
#include <algorithm>

#include "engine/shapes/ValueCurves.h"
#include "instrument/InstrumentEngine.h"

namespace orl {

namespace {

namespace P = params;
using P::KeyMode;

// Control changes with a built-in meaning.
constexpr int kCcModWheel = 1;
constexpr int kCcVolume = 7;
constexpr int kCcBendRange = 31;
constexpr int kCcDamper = 64;
// MIDI reserves controllers 120 to 127 for channel mode messages, so controlChange() never lets a
// learned binding take them.
constexpr int kCcFirstChannelMode = 120;
// In the MIDI standard 123 is all notes off, and 124 to 127 imply it.
constexpr int kCcFirstAllNotesOff = 123;

} // namespace

// ---- notes ----

void InstrumentEngine::flushArpLedger()
{
    // The ledger holds note numbers, not the tone that routeNoteOn() chose, so each note-off goes
    // to both tones.
    for (int i = 0; i < mArpLedgerCount; ++i) {
        mUpper.noteOff(mArpLedger[static_cast<size_t>(i)]);
        mLower.noteOff(mArpLedger[static_cast<size_t>(i)]);
    }
    mArpLedgerCount = 0;
}

// Tells the caller whether a tone took the note; playArpEvent() records only those that did.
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
        // The split note itself belongs to the upper tone: at a split point of 60, note 59 plays
        // the lower tone and 60 the upper.
        if (note < splitPoint)
            mLower.noteOn(note, velocity);
        else
            mUpper.noteOn(note, velocity);
        return true;
    case KeyMode::Dual:
    // A key mode value outside the enumeration plays like Dual.
    default:
        mUpper.noteOn(note, velocity);
        mLower.noteOn(note, velocity);
        return true;
    }
}

void InstrumentEngine::playArpEvent(const dsp::ArpEvent& e, int keyMode, int splitPoint)
{
    // The off goes to both tones without consulting the key mode, which may have changed since the
    // note started.
    if (e.isOn == 0) {
        mUpper.noteOff(e.note);
        mLower.noteOff(e.note);
        for (int i = 0; i < mArpLedgerCount; ++i) {
            if (mArpLedger[static_cast<size_t>(i)] == e.note) {
                // The order of the ledger has no meaning, so the last entry fills the gap:
                // removing 60 from {60, 64, 67} leaves {67, 64}. One off removes one entry, even
                // if the note is listed twice.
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

// While an arpeggiator is active it takes the keys in place of the tones; the tones then sound
// through playArpEvent().
void InstrumentEngine::dispatchNoteMsg(const plugin::IMidiMsg& msg)
{
    dsp::Arpeggiator* arp = mRack.activeArpeggiator();
    if (arp == nullptr) {
        dispatchNoteToTones(msg);
        return;
    }
    // A note-on with velocity 0 is a note-off in MIDI, so it takes the other branch. Velocity 127
    // becomes 1.0.
    if (msg.StatusMsg() == plugin::IMidiMsg::kNoteOn && msg.mData2 > 0)
        arp->noteOn(msg.mData1, msg.mData2 / 127.0, msg.Channel());
    else
        arp->noteOff(msg.mData1);
}

void InstrumentEngine::dispatchNoteToTones(const plugin::IMidiMsg& msg)
{
    const int note = msg.mData1;
    if (msg.StatusMsg() == plugin::IMidiMsg::kNoteOn && msg.mData2 > 0) {
        routeNoteOn(note, msg.mData2 / 127.0, msg.Channel(), mKeyMode, mSplitPoint);
        return;
    }
    // As for arpeggiator notes, both tones are told, so a key held across a change of key mode or
    // split point is still released.
    mUpper.noteOff(note);
    mLower.noteOff(note);
}

void InstrumentEngine::trackArpeggiator(int nFrames, const BlockContextFromHost& host, int& nEvents)
{
    nEvents = 0;
    dsp::Arpeggiator* arp = mRack.activeArpeggiator();
    // The same arpeggiator with a new generation number has its ledger notes released here, before
    // tick() adds events for this block.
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
            // Keys already sounding went straight to the tones, but from now on dispatchNoteMsg()
            // sends their note-offs to the arpeggiator. Without this release they would hang.
            allNotesOff();
            arp->releaseAll();
            mTrackedArp = arp;
            mTrackedArpGeneration = arp->generationValue();
        }
    }
    if (arp != nullptr && nFrames > 0)
        nEvents = arp->tick(nFrames, mArpEvents.data(), kArpEventCapacity, host.ppqPos, host.transportRunning);
    // Keeps the count within mArpEvents for whoever walks the events.
    nEvents = std::clamp(nEvents, 0, kArpEventCapacity);
}

// ---- MIDI input ----

void InstrumentEngine::applyModWheelAndAftertouch()
{
    // The larger of the two wins rather than their sum: wheel 0.3 with pressure 0.7 gives 0.7, and
    // letting go of the pressure falls back to 0.3.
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
        // Only the target moves; the smoother carries the audible volume there in steps.
        mMidiVolumeSmoother.target = mCc7Gain;
        break;
    }
    case kCcBendRange: {
        // Each controller step is an eighth of a semitone: 2 gives 0.25, and from 100 upward the
        // range stays at 12.5, which is 1.0 once normalized.
        const double semitones = std::min(value * 12.5 / 100.0, 12.5);
        plugin::ParamIdxValue change;
        change.idx = P::kBendRange;
        change.value = semitones / 12.5;
        mBendRangeRing.Push(change);
        break;
    }
    case kCcDamper:
        if (static_cast<int>(mParams.value(P::kHold)) == static_cast<int>(P::HoldItem::Midi)) {
            // Value 64 (0.504) is pedal down and 63 (0.496) is pedal up.
            const bool down = value / 127.0 >= 0.5;
            mUpper.setDamperPedal(down);
            mLower.setDamperPedal(down);
        }
        break;
    default:
        // 120 to 122 fall through here without effect.
        if (cc >= kCcFirstAllNotesOff && cc <= 127) {
            // With an arpeggiator active the keys are held there, so releasing the tones alone
            // would not cover them.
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
    // Channel pressure carries its amount in the first data byte; it has no second.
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
