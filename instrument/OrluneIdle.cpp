// The main-thread pump and the hardware link's incoming SysEx: every 20 ms
// the pump empties the rings that the audio thread and the SysEx classifier
// filled, applies or shows what they carry, and refreshes the meters.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "framework/Logger.h"
#include "hardware/Mks80Sysex.h"
#include "instrument/MidiLearn.h"
#include "instrument/Orlune.h"
#include "instrument/ParamSpecs.h"
#include "instrument/SharedField.h"

using orl::LoadShared;
using orl::StoreShared;

namespace {

constexpr int kDropLogLimit = 100;
constexpr int kMaxPolledMessagesPerTick = 64;
constexpr float kMeterDecay = 0.93f;

bool IsFromUnitToReceiver(uint8_t op)
{
    return op == orl::mks80::kOpWsf || op == orl::mks80::kOpDat || op == orl::mks80::kOpEof;
}

// The peak held now, replaced by 0.93 times itself; a peak the audio thread
// raises meanwhile is decayed from its new value.
float TakeDecayedPeak(std::atomic<float>& peak)
{
    float held = peak.load(std::memory_order_relaxed);
    while (!peak.compare_exchange_weak(held, held * kMeterDecay, std::memory_order_relaxed)) {
    }
    return held;
}

double MeterDb(float value)
{
    if (!(value > 0.0f)) return -60.0;
    return std::max(20.0 * std::log10(static_cast<double>(value)), -60.0);
}

} // namespace

void Orlune::OnIdle()
{
    SyncMacVST3EditorBounds();

    // Resets log here: they may have run on the audio thread.
    ResetNote note;
    while (mResetNotes.Pop(note)) {
        orl::Logger::instance().log("OnReset: sampleRate=%.1f", note.sampleRate);
        orl::Logger::instance().log("OnReset: done (OS=%dx, poly=%d)", note.oversampling, note.voices);
    }
    if (const uint32_t dropped = mResetNotesDropped.exchange(0, std::memory_order_relaxed); dropped > 0)
        orl::Logger::instance().log("OnReset: %u more resets not logged", dropped);

    if (mParamsReset.exchange(false, std::memory_order_acq_rel)) {
        const bool previous = mSuppressHardwareEcho;
        mSuppressHardwareEcho = true;
        for (int i = 0; i < kNumParams; ++i)
            SendParameterValueFromDelegate(i, paramNormalized(i), true);
        mSuppressHardwareEcho = previous;
    }

    RestoreDirectMidiPortsIfPending();
    PollDirectMidiInput();
    DrainHostSysExInput();

    {
        const bool previous = mSuppressHardwareEcho;
        mSuppressHardwareEcho = true;
        plugin::ParamIdxValue record;
        while (mHardwareParamRing.Pop(record)) ApplyHardwareParamRecord(record);
        while (mBendRangeRing.Pop(record)) ApplyHardwareParamRecord(record);
        mSuppressHardwareEcho = previous;
    }

    {
        // Already applied on the audio thread: the page sees the last value
        // of each parameter once.
        std::map<int, double> shown;
        plugin::ParamIdxValue record;
        while (mCcAutomationRing.Pop(record))
            if (record.idx >= 0 && record.idx < kNumSoundParams) shown[record.idx] = record.value;
        if (!shown.empty()) {
            const bool previous = mSuppressHardwareEcho;
            mSuppressHardwareEcho = true;
            for (const auto& [idx, value] : shown) SendParameterValueFromDelegate(idx, value, true);
            mSuppressHardwareEcho = previous;
        }
    }

    {
        // The first capture of an open learn completes it; captures that the
        // audio thread queued for the same learn before it saw the learn
        // closed (or for a target the page has since replaced) are stale.
        bool used = false;
        orl::MidiLearnCapture capture;
        while (mLearnCaptureRing.Pop(capture)) {
            if (used || capture.target != LoadShared(mLearnTarget)) continue;
            const int action = orl::learn::ActionOfTarget(capture.target);
            if (action >= 0 && capture.cc >= 0 && capture.cc <= orl::learn::kMaxLearnCc) {
                SetMidiActionAssignment(action, capture.cc);
                used = true;
            } else if (orl::learn::IsLearnableParam(capture.target) && capture.cc >= 0 && capture.cc < 128) {
                SendParameterValueFromUIWithoutEcho(orl::params::kCcMapBase + capture.target,
                                                    orl::learn::MapNormalizedOfCc(capture.cc));
                used = true;
            }
            if (used) StoreShared(mLearnTarget, -1);
        }
        if (used) SendMidiLearnStateToWeb();
    }

    {
        int sum = 0;
        int32_t step = 0;
        while (mNavigationRing.Pop(step)) sum += step;
        if (sum != 0) HandlePatchNavigationSteps(sum);
    }

    SendQueuedMks80Replies();

    {
        CompletedMks80Dump completed;
        orl::Mks80HandshakeEvent event;
        while (mHandshakeRing.Pop(event)) {
            if (IsFromUnitToReceiver(event.opcode))
                HandleMks80ReceiveEvent(event, completed);
            else
                HandleMks80SendEvent(event);
        }
        if (completed.completed) HandleMks80LiveDumpComplete(completed.bytes, completed.datCount);
    }
    CheckMks80ReceiveTimeout();
    CheckMks80SendTimeout();

    SendMeters();

    TrackActualEditorSizeForPersistence();
    PersistGlobalEditorSize(false);
}

void Orlune::ApplyHardwareParamRecord(const plugin::ParamIdxValue& record)
{
    if (record.idx < 0 || record.idx >= kNumParams) return;
    SendParameterValueFromUI(record.idx, record.value);
    SendParameterValueFromDelegate(record.idx, record.value, true);
}

void Orlune::SendMeters()
{
    SendControlValueFromDelegate(0, MeterDb(TakeDecayedPeak(mPeakLeft)));
    SendControlValueFromDelegate(1, MeterDb(TakeDecayedPeak(mPeakRight)));
    SendControlValueFromDelegate(2, (mPitchBend.load(std::memory_order_relaxed) + 1.0) * 0.5);
    SendControlValueFromDelegate(3, mModWheel.load(std::memory_order_relaxed));
    SendControlValueFromDelegate(4, mCc7Level.load(std::memory_order_relaxed));
    SendControlValueFromDelegate(5, GetTempo() / 1000.0);
}

// ---- incoming SysEx ----

void Orlune::DrainHostSysExInput()
{
    plugin::SysExData record;
    if (mMidiPorts.isInputOpen()) {
        // The direct port carries the unit; the host's copy would be a duplicate.
        while (mHostSysExRing.Pop(record)) {
        }
        return;
    }
    while (mHostSysExRing.Pop(record)) {
        if (record.mSize < 2 || record.mSize > plugin::SysExData::kMaxSize || record.mData[0] != 0xF0) continue;
        if (!mHostSysExFirstLogged) {
            mHostSysExFirstLogged = true;
            orl::Logger::instance().log("HostSysExFallback: first sysex accepted from host MIDI in (%d bytes)",
                                        record.mSize);
        }
        HandleDirectSysEx(plugin::ISysEx(record.mOffset, record.mData, record.mSize));
    }
}

void Orlune::HandleDirectSysEx(const plugin::ISysEx& msg)
{
    namespace mks = orl::mks80;
    if (msg.mData == nullptr || msg.mSize < 6) return;
    const uint8_t* bytes = msg.mData;
    const int size = msg.mSize;
    orl::Logger& log = orl::Logger::instance();

    mks::IPRDecodeResult params = mks::decodeIPR(bytes, size);
    const char* iprError = params.error;
    const char* aprError = nullptr;
    if (!params.ok) {
        params = mks::decodeAPR(bytes, size);
        aprError = params.error;
    }
    if (params.ok) {
        if (!mDirectSysExFirstLogged) {
            mDirectSysExFirstLogged = true;
            log.log("DirectSysEx: first IPR/APR accepted (op=0x%02X, %d changes)", bytes[2], params.count);
        }
        for (int i = 0; i < params.count && i < mks::kMaxDecodedEntries; ++i) {
            plugin::ParamIdxValue change;
            change.idx = params.entries[static_cast<size_t>(i)].paramIdx;
            change.value = params.entries[static_cast<size_t>(i)].value;
            mHardwareParamRing.Push(change);
        }
        return;
    }

    const mks::FileMessageDecodeResult file = mks::decodeFileMessage(bytes, size);
    auto queueReply = [this](uint8_t opcode, uint8_t unit) {
        mReplyRing.Push(static_cast<uint16_t>(opcode | (unit << 8)));
    };
    if (!file.ok) {
        const bool dat = file.opcode == mks::kOpDat;
        if (dat) queueReply(mks::kOpErr, file.unit);
        if (mDirectSysExDropLogCount < kDropLogLimit) {
            ++mDirectSysExDropLogCount;
            const char* reason = iprError ? iprError
                : aprError                ? aprError
                : file.error              ? file.error
                : bytes[1] != 0x41        ? "non-Roland manufacturer ID"
                                          : "unrecognized Roland opcode";
            char hex[80] = {};
            int at = 0;
            const int shown = std::min(size, 16);
            for (int i = 0; i < shown; ++i)
                at += std::snprintf(hex + at, sizeof(hex) - static_cast<size_t>(at), i ? " %02X" : "%02X", bytes[i]);
            if (size > 16) std::snprintf(hex + at, sizeof(hex) - static_cast<size_t>(at), " ...");
            log.log("DirectSysEx: dropped (%s)%s len=%d: %s", reason, dat ? " -> replied ERR" : "", size, hex);
            if (mDirectSysExDropLogCount == kDropLogLimit)
                log.log("DirectSysEx: further dropped-message logs suppressed");
        }
        return;
    }

    orl::Mks80HandshakeEvent event;
    event.opcode = file.opcode;
    event.unit = file.unit;
    event.format = file.format;
    event.checksum = file.checksum;
    if (file.opcode == mks::kOpDat) std::copy(file.data.begin(), file.data.end(), event.data);
    switch (file.opcode) {
    case mks::kOpAck:
    case mks::kOpErr:
    case mks::kOpRjc:
        if (mDumpSending) {
            mHandshakeRing.Push(event);
        } else if (file.opcode != mks::kOpAck && mDirectSysExDropLogCount < kDropLogLimit) {
            ++mDirectSysExDropLogCount;
            log.log("DirectSysEx: %s received outside transfer (unit=%d), ignored",
                    file.opcode == mks::kOpErr ? "ERR" : "RJC", file.unit);
        }
        return;
    case mks::kOpRqf:
        if (mDumpSendArmed) {
            mHandshakeRing.Push(event);
            return;
        }
        if (mDirectSysExDropLogCount < kDropLogLimit) {
            ++mDirectSysExDropLogCount;
            log.log("DirectSysEx: RQF (bulk request) received (unit=%d) but bulk send is not armed -> replied RJC",
                    file.unit);
        }
        queueReply(mks::kOpRjc, file.unit);
        return;
    default:
        // WSF, DAT, EOF: the unit learns whether the frame was taken.
        queueReply(mHandshakeRing.Push(event) ? mks::kOpAck : mks::kOpRjc, file.unit);
        return;
    }
}

void Orlune::SendQueuedMks80Replies()
{
    uint16_t code = 0;
    while (mReplyRing.Pop(code)) {
        const auto opcode = static_cast<uint8_t>(code & 0xFF);
        const auto unit = static_cast<uint8_t>(code >> 8);
        if (opcode != orl::mks80::kOpAck && opcode != orl::mks80::kOpErr && opcode != orl::mks80::kOpRjc) continue;
        const uint8_t frame[6] = {0xF0, 0x41, opcode, static_cast<uint8_t>(unit & 0x0F), 0x20, 0xF7};
        if (mMidiPorts.isOutputOpen())
            mMidiPorts.send(frame, sizeof(frame));
        else
            SendSysexMsgFromUI(plugin::ISysEx(0, frame, static_cast<int>(sizeof(frame))));
    }
}

// ---- steps that the bulk-dump transfers and the patch library complete ----

void Orlune::HandleMks80ReceiveEvent(const orl::Mks80HandshakeEvent& event, CompletedMks80Dump& /*completed*/)
{
    static bool logged = false; // one line per process: the unit may send many frames
    if (!logged) {
        logged = true;
        orl::Logger::instance().log("Mks80Receive: bulk-dump receiving not available yet (op=0x%02X ignored)",
                                    event.opcode);
    }
}

void Orlune::HandleMks80SendEvent(const orl::Mks80HandshakeEvent& event)
{
    static bool logged = false;
    if (!logged) {
        logged = true;
        orl::Logger::instance().log("Mks80Send: bulk-dump sending not available yet (op=0x%02X ignored)",
                                    event.opcode);
    }
}

void Orlune::HandleMks80LiveDumpComplete(const std::vector<uint8_t>& dump, int datCount)
{
    orl::Logger::instance().log("Mks80Receive: received dump of %zu bytes (%d DAT) not handled yet", dump.size(),
                                datCount);
}

void Orlune::CheckMks80ReceiveTimeout()
{
    // No receive transfer can be running yet.
}

void Orlune::CheckMks80SendTimeout()
{
    // No send transfer can be running yet.
}

void Orlune::HandlePatchNavigationSteps(int steps)
{
    orl::Logger::instance().log("PatchNav: step %d ignored (patch navigation not available yet)", steps);
}
