// The hardware link's frames: the parameter echo to the unit, the unit's SysEx
// from either input classified into parameter changes, handshake events and
// replies, and the steps that the bulk-dump transfers complete. Main thread
// unless a comment says otherwise.
#include "instrument/HardwareLink.h"

#include <algorithm>
#include <cstdio>

#include "framework/Logger.h"
#include "hardware/Mks80Sysex.h"
#include "instrument/ParamIds.h"

namespace orl {

// The MKS-80 codec moves the lower tone and the lower patch group by its own
// offsets; they must be the parameter table's.
static_assert(mks80::kToneBOffset == params::kLowerToneOffset, "tone B offset");
static_assert(mks80::kLowerPatchOffset == params::kLowerPatchOffset, "lower patch offset");
// A tone message carries every tone parameter but the reserved first one.
static_assert(mks80::kToneValueCount == params::kToneBlockSize - 1, "tone values");

namespace {

constexpr int kDropLogLimit = 100;
// Host SysEx shorter than a six-byte MKS-80 frame or longer than 511 bytes is not the unit's.
constexpr int kMinUnitFrame = 6;
constexpr int kMaxHostSysEx = 511;

bool IsFromUnitToReceiver(uint8_t op)
{
    return op == mks80::kOpWsf || op == mks80::kOpDat || op == mks80::kOpEof;
}

// The MKS-80 codec's getter: a parameter's normalized value.
double NormalizedGetter(int paramIdx, void* context)
{
    return static_cast<const ParamValues*>(context)->normalized(paramIdx);
}

} // namespace

HardwareLink::HardwareLink(plugin::IEditorDelegate& plug, const ParamValues& params) : mPlug(plug), mParams(params)
{
}

// ---- frames to the unit ----

void HardwareLink::echoParam(int paramIdx)
{
    if (mSuppressEcho) return;
    uint8_t frame[mks80::kIprSingleSize];
    const int length = mks80::buildParamIPR(paramIdx, 0, NormalizedGetter, const_cast<ParamValues*>(&mParams), frame,
                                            sizeof(frame));
    if (length > 0) sendSysex(frame, length);
}

void HardwareLink::sendSysex(const uint8_t* data, int size)
{
    if (data == nullptr || size <= 0) return;
    if (mMidiPorts.isOutputOpen()) {
        mMidiPorts.send(data, static_cast<size_t>(size));
        return;
    }
    if (size >= plugin::SysExData::kMaxSize) {
        Logger::instance().log("SendMks80Sysex: host fallback dropped oversized frame (%d bytes)", size);
        return;
    }
    mPlug.SendSysexMsgFromUI(plugin::ISysEx(0, data, size));
}

void HardwareLink::sendParameterWithoutEcho(int paramIdx, double normalized)
{
    const bool previous = mSuppressEcho;
    mSuppressEcho = true;
    mPlug.SendParameterValueFromUI(paramIdx, normalized);
    mSuppressEcho = previous;
}

void HardwareLink::showAllParamsWithoutEcho(int count)
{
    const bool previous = mSuppressEcho;
    mSuppressEcho = true;
    for (int i = 0; i < count; ++i) mPlug.SendParameterValueFromDelegate(i, mParams.normalized(i), true);
    mSuppressEcho = previous;
}

void HardwareLink::applyParamRecord(const plugin::ParamIdxValue& record)
{
    if (record.idx < 0 || record.idx >= params::kNumParams) return;
    mPlug.SendParameterValueFromUI(record.idx, record.value);
    mPlug.SendParameterValueFromDelegate(record.idx, record.value, true);
}

void HardwareLink::applyUnitParams(plugin::IPluginQueue<plugin::ParamIdxValue>& bendRangeRing)
{
    const bool previous = mSuppressEcho;
    mSuppressEcho = true;
    plugin::ParamIdxValue record;
    while (mHardwareParamRing.Pop(record)) applyParamRecord(record);
    while (bendRangeRing.Pop(record)) applyParamRecord(record);
    mSuppressEcho = previous;
}

// ---- the unit's frames ----

void HardwareLink::pushHostSysEx(const plugin::ISysEx& msg)
{
    if (msg.mData == nullptr || msg.mSize < kMinUnitFrame || msg.mSize > kMaxHostSysEx || msg.mData[0] != 0xF0)
        return;
    mHostSysExRing.Push(plugin::SysExData(0, msg.mSize, msg.mData));
}

void HardwareLink::pollInputs(bool pageOpen)
{
    restorePortsIfPending(pageOpen);
    pollDirectInput();
    drainHostSysExInput();
}

void HardwareLink::drainHostSysExInput()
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
            Logger::instance().log("HostSysExFallback: first sysex accepted from host MIDI in (%d bytes)",
                                   record.mSize);
        }
        handleDirectSysEx(plugin::ISysEx(record.mOffset, record.mData, record.mSize));
    }
}

void HardwareLink::handleDirectSysEx(const plugin::ISysEx& msg)
{
    namespace mks = mks80;
    if (msg.mData == nullptr || msg.mSize < kMinUnitFrame) return;
    const uint8_t* bytes = msg.mData;
    const int size = msg.mSize;
    Logger& log = Logger::instance();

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

    Mks80HandshakeEvent event;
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

void HardwareLink::sendQueuedReplies()
{
    uint16_t code = 0;
    while (mReplyRing.Pop(code)) {
        const auto opcode = static_cast<uint8_t>(code & 0xFF);
        const auto unit = static_cast<uint8_t>(code >> 8);
        if (opcode != mks80::kOpAck && opcode != mks80::kOpErr && opcode != mks80::kOpRjc) continue;
        const uint8_t frame[mks80::kShortFrameSize] = {0xF0, 0x41, opcode, static_cast<uint8_t>(unit & 0x0F), 0x20,
                                                       0xF7};
        if (mMidiPorts.isOutputOpen())
            mMidiPorts.send(frame, sizeof(frame));
        else
            mPlug.SendSysexMsgFromUI(plugin::ISysEx(0, frame, static_cast<int>(sizeof(frame))));
    }
}

void HardwareLink::runTransfers()
{
    sendQueuedReplies();
    CompletedMks80Dump completed;
    Mks80HandshakeEvent event;
    while (mHandshakeRing.Pop(event)) {
        if (IsFromUnitToReceiver(event.opcode))
            handleReceiveEvent(event, completed);
        else
            handleSendEvent(event);
    }
    if (completed.completed) handleLiveDumpComplete(completed.bytes, completed.datCount);
    checkReceiveTimeout();
    checkSendTimeout();
}

// ---- steps that the bulk-dump transfers and the patch library complete ----

void HardwareLink::handleReceiveEvent(const Mks80HandshakeEvent& event, CompletedMks80Dump& /*completed*/)
{
    static bool logged = false; // one line per process: the unit may send many frames
    if (!logged) {
        logged = true;
        Logger::instance().log("Mks80Receive: bulk-dump receiving not available yet (op=0x%02X ignored)",
                               event.opcode);
    }
}

void HardwareLink::handleSendEvent(const Mks80HandshakeEvent& event)
{
    static bool logged = false;
    if (!logged) {
        logged = true;
        Logger::instance().log("Mks80Send: bulk-dump sending not available yet (op=0x%02X ignored)", event.opcode);
    }
}

void HardwareLink::handleLiveDumpComplete(const std::vector<uint8_t>& dump, int datCount)
{
    Logger::instance().log("Mks80Receive: received dump of %zu bytes (%d DAT) not handled yet", dump.size(),
                           datCount);
}

void HardwareLink::checkReceiveTimeout()
{
    // No receive transfer can be running yet.
}

void HardwareLink::checkSendTimeout()
{
    // No send transfer can be running yet.
}

} // namespace orl
