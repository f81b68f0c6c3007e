// The hardware link's frames: the parameter echo to the unit, the unit's SysEx
// from either input classified into parameter changes, handshake events and
// replies, and the steps that the bulk-dump transfers complete. Main thread
// unless a comment says otherwise.
#include "instrument/HardwareLink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "framework/SettingsFolder.h"
#include "framework/Logger.h"
#include "hardware/Mks80Sysex.h"
#include "instrument/PageMessages.h"
#include "params/ParamIds.h"
#include "library/LibraryScan.h"
#include "library/PatchTags.h"
#include "library/PresetLibrary.h"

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

// A whole-sound send: the program change and four APR frames.
constexpr int kWholeSoundFrames = mks80::kSoundFrameCount;
// The data byte of a single-parameter IPR frame (just before its F7).
constexpr int kIprValueByte = mks80::kIprSingleSize - 2;

// The MKS-80 codec's getter: a parameter's normalized value.
double NormalizedGetter(int paramIdx, void* context)
{
    return static_cast<const ParamValues*>(context)->normalized(paramIdx);
}

} // namespace

HardwareLink::HardwareLink(plugin::IEditorDelegate& plug, const ParamValues& params,
                           plugin::IPluginQueue<plugin::SysExData>& hostOut)
    : mPlug(plug), mParams(params),
      mHostOutbox([&hostOut](const uint8_t* bytes, int n) { return hostOut.Push(plugin::SysExData(0, n, bytes)); },
                  plugin::SysExData::kMaxSize - 1)
{
    forgetUnitValues();
}

// ---- frames to the unit ----

void HardwareLink::echoParam(int paramIdx)
{
    if (mSuppressEcho || paramIdx < 0 || paramIdx >= params::kNumParams) return;
    uint8_t frame[mks80::kIprSingleSize];
    const int length = mks80::buildParamIPR(paramIdx, 0, NormalizedGetter, const_cast<ParamValues*>(&mParams), frame,
                                            sizeof(frame));
    if (length != mks80::kIprSingleSize) return;
    const auto index = static_cast<size_t>(paramIdx);
    if (mUnitValues[index] == frame[kIprValueByte]) {
        // Held back earlier for a value the unit has meanwhile taken another way.
        mHeldEchoes.reset(index);
        return;
    }
    if (!absentOutputName().empty()) {
        mHeldEchoes.set(index);
        return;
    }
    mHeldEchoes.reset(index);
    sendSysex(frame, length);
}

void HardwareLink::sendHeldEchoes()
{
    if (mHeldEchoes.none()) return;
    if (mMidiPorts.chosenOutputName().empty()) {
        // "(none)" chosen meanwhile: these were for the port given up.
        mHeldEchoes.reset();
        return;
    }
    if (!mMidiPorts.isOutputOpen()) return;
    Logger::instance().log("SendMks80Sysex: %zu parameter changes held while the output was away sent",
                           mHeldEchoes.count());
    for (int i = 0; i < params::kNumParams; ++i) {
        if (mHeldEchoes.test(static_cast<size_t>(i))) echoParam(i);
    }
    mHeldEchoes.reset();
}

void HardwareLink::forgetUnitValues()
{
    mUnitValues.fill(kUnitValueUnknown);
}

void HardwareLink::noteFrameSent(const uint8_t* data, int size)
{
    namespace mks = mks80;
    if (size < kMinUnitFrame || data[0] != mks::kSysExStart || data[1] != mks::kRolandId) return;
    const uint8_t opcode = data[2];
    if (opcode == mks::kOpPgr || opcode == mks::kOpDat) {
        // The unit plays a stored program now, or its memory was written:
        // what it holds is not known until frames say so.
        forgetUnitValues();
        return;
    }
    if (opcode != mks::kOpIpr && opcode != mks::kOpApr) return;
    const mks::IPRDecodeResult sent = opcode == mks::kOpIpr ? mks::decodeIPR(data, size) : mks::decodeAPR(data, size);
    if (!sent.ok) return;
    for (int i = 0; i < sent.count && i < mks::kMaxDecodedEntries; ++i) {
        const mks::DecodedParam& entry = sent.entries[static_cast<size_t>(i)];
        if (entry.paramIdx >= 0 && entry.paramIdx < params::kNumParams)
            mUnitValues[static_cast<size_t>(entry.paramIdx)] = entry.byte;
    }
}

bool HardwareLink::sendSysex(const uint8_t* data, int size)
{
    if (data == nullptr || size <= 0) return false;
    bool sent = false;
    if (mMidiPorts.isOutputOpen()) {
        moveWaitingFramesToDirectPort();
        // The port logs its own errors.
        sent = mMidiPorts.send(data, static_cast<size_t>(size));
    } else if (!mMidiPorts.chosenOutputName().empty()) {
        // The unit is on a port chosen for it: the host's output is not its road.
        return false;
    } else if (size >= plugin::SysExData::kMaxSize) {
        Logger::instance().log("SendMks80Sysex: host fallback dropped oversized frame (%d bytes)", size);
        return false;
    } else {
        sent = mHostOutbox.send(data, size);
    }
    if (sent) noteFrameSent(data, size);
    return sent;
}

void HardwareLink::moveWaitingFramesToDirectPort()
{
    if (mHostOutbox.waiting() == 0 || !mMidiPorts.isOutputOpen()) return;
    const size_t moved = mHostOutbox.moveTo(
        [this](const uint8_t* bytes, int n) { mMidiPorts.send(bytes, static_cast<size_t>(n)); });
    Logger::instance().log("SendMks80Sysex: %zu frames waiting for the host sent through the direct port", moved);
}

int HardwareLink::sendCurrentPatchAsApr()
{
    constexpr int kUnit = 0;
    uint8_t frames[mks80::kSoundBytes];
    if (mks80::buildSound(kUnit, NormalizedGetter, const_cast<ParamValues*>(&mParams), frames, sizeof(frames)) == 0)
        return 0;
    int sent = 0;
    const uint8_t* frame = frames;
    for (const int size : mks80::kSoundFrameSizes) {
        if (sendSysex(frame, size)) ++sent;
        frame += size;
    }
    return sent;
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
    // The page shows what the parameter keeps: a flat stretch of its curve holds
    // several received values as one.
    mPlug.SendParameterValueFromDelegate(record.idx, mParams.normalized(record.idx), true);
}

void HardwareLink::applyUnitParams(plugin::IPluginQueue<plugin::ParamIdxValue>& bendRangeRing)
{
    const bool previous = mSuppressEcho;
    mSuppressEcho = true;
    plugin::ParamIdxValue record;
    while (mHardwareParamRing.Pop(record)) {
        applyParamRecord(record);
        // Remembered as an echo of the value kept would carry it, so that a
        // host pushing that value back sends the unit nothing.
        uint8_t frame[mks80::kIprSingleSize];
        if (record.idx >= 0 && record.idx < params::kNumParams &&
            mks80::buildParamIPR(record.idx, 0, NormalizedGetter, const_cast<ParamValues*>(&mParams), frame,
                                 sizeof(frame)) == mks80::kIprSingleSize)
            mUnitValues[static_cast<size_t>(record.idx)] = frame[kIprValueByte];
    }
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
    watchPorts();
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
    if (!file.ok) {
        const bool dat = file.opcode == mks::kOpDat;
        // Only a block the receive transfer waits on draws ERR; the transfer learns
        // of it in the order the frames came.
        const bool refused = mReceiver.refusesDamagedDat(bytes, size, file);
        if (refused) {
            const uint8_t unit = bytes[mks::kUnitByte];
            queueReply(mks::kOpErr, unit);
            mHandshakeRing.Push(mks::MakeRefusedDatEvent(unit));
        }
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
            log.log("DirectSysEx: dropped (%s)%s len=%d: %s", reason,
                    refused ? " -> replied ERR" : dat ? " -> stray, not answered" : "", size, hex);
            if (mDirectSysExDropLogCount == kDropLogLimit)
                log.log("DirectSysEx: further dropped-message logs suppressed");
        }
        return;
    }

    const mks::HandshakeRoute route = mks::RouteHandshake(file.opcode, mSender.armed(), mSender.sending());
    const bool queued = route.queueEvent && mHandshakeRing.Push(mks::MakeHandshakeEvent(file));
    if (route.acknowledge) queueReply(queued ? mks::kOpAck : mks::kOpRjc, file.unit);
    if (route.reply != 0) queueReply(route.reply, file.unit);
    if (route.log == mks::HandshakeRoute::Log::None || mDirectSysExDropLogCount >= kDropLogLimit) return;
    ++mDirectSysExDropLogCount;
    if (route.log == mks::HandshakeRoute::Log::OutsideTransfer)
        log.log("DirectSysEx: %s received outside transfer (unit=%d), ignored",
                file.opcode == mks::kOpErr ? "ERR" : "RJC", file.unit);
    else
        log.log("DirectSysEx: RQF (bulk request) received (unit=%d) but bulk send is not armed -> replied RJC",
                file.unit);
}

void HardwareLink::sendQueuedReplies()
{
    uint16_t code = 0;
    while (mReplyRing.Pop(code)) {
        uint8_t frame[mks80::kShortFrameSize];
        const int length = mks80::BuildReplyFrame(code, frame, static_cast<int>(sizeof(frame)));
        if (length > 0) sendSysex(frame, length);
    }
}

void HardwareLink::runTransfers()
{
    sendHeldEchoes();
    moveWaitingFramesToDirectPort();
    mHostOutbox.flush();
    sendQueuedReplies();
    CompletedMks80Dump completed;
    Mks80HandshakeEvent event;
    while (mHandshakeRing.Pop(event)) {
        if (mks80::IsReceiveTransferEvent(event.opcode))
            handleReceiveEvent(event, completed);
        else
            handleSendEvent(event);
    }
    if (completed.completed) handleLiveDumpComplete(completed.bytes, completed.datCount);
    checkReceiveTimeout();
    checkSendTimeout();
}

// ---- the transfers' and the dump page's road to the outside ----

int64_t HardwareLink::nowMs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

void HardwareLink::reply(const nlohmann::json& result)
{
    SendJsonToPage(mPlug, kMsgActionResult, result);
}

void HardwareLink::queueReply(uint8_t opcode, uint8_t unit)
{
    mReplyRing.Push(mks80::MakeReplyCode(opcode, unit));
}

// ---- the preset protocol's dump operations ----

bool HardwareLink::HandleDumpAction(preset::PresetLibrary& library, const std::string& operation,
                                    const nlohmann::json& request, const std::filesystem::path& libraryRoot,
                                    const std::string& /*defaultName*/)
{
    if (operation == "importMksDump") {
        mDumpPage.importMksDump(libraryRoot);
    } else if (operation == "bulkImportComplete") {
        // A replaced patch keeps its tags; past the folder limit the folder
        // imported into is listed without pushing another out.
        const mks80::PatchDocumentWriter write = [&libraryRoot](const std::filesystem::path& path,
                                                                const nlohmann::json& doc) {
            nlohmann::json document = doc;
            preset::CarryOverPatchTags(document, path);
            std::string error;
            if (!WriteJsonFile(path, document, error))
                return false;
            preset::KeepFolderListed(libraryRoot, path.parent_path());
            return true;
        };
        if (mDumpPage.bulkImportComplete(request, libraryRoot, write)) library.SendPresetLibrarySnapshot();
    } else {
        return handleUnitAction(operation, request, libraryRoot);
    }
    return true;
}

std::string HardwareLink::NotThereText(const char* direction, const std::string& name)
{
    return std::string("The MIDI ") + direction + " \"" + name +
           "\" is not there now; it is opened again when it returns.";
}

std::string HardwareLink::NotConnectedText(const char* direction, const std::string& name)
{
    return std::string("The MIDI ") + direction + " \"" + name +
           "\" is not connected: its connection was removed. \"Rescan Ports\" or choosing it again connects it.";
}

std::string HardwareLink::NotRunningText(const std::string& name)
{
    return "The MIDI output \"" + name + "\" is not running: it took nothing within " +
           std::to_string(kSendTakenLimitMs / 1000) + " seconds, and nothing was sent.";
}

std::string HardwareLink::awayText(bool output) const
{
    const std::string name = output ? absentOutputName() : absentInputName();
    if (name.empty()) return {};
    const char* direction = output ? "output" : "input";
    const bool cut = output ? mMidiPorts.isOutputCut() : mMidiPorts.isInputCut();
    return cut ? NotConnectedText(direction, name) : NotThereText(direction, name);
}

void HardwareLink::answerSoundSends()
{
    while (!mSoundSends.empty()) {
        const SoundSend& send = mSoundSends.front();
        MidiPortIo::Delivery delivery = mMidiPorts.delivery(send.from, send.to);
        if (delivery == MidiPortIo::Delivery::Waiting) {
            if (nowMs() < send.deadlineMs) return;
            // Said not to have gone: it never goes later.
            mMidiPorts.dropWaiting(send.to);
            delivery = mMidiPorts.delivery(send.from, send.to);
        }
        const char* operation = "dumpCurrentToMidi";
        if (delivery == MidiPortIo::Delivery::Taken) {
            nlohmann::json result = ActionResult(operation, "ok", "");
            result["sysexMessages"] = kWholeSoundFrames;
            reply(result);
            Logger::instance().log("dumpCurrentToMidi: the output took %d of %d frames", kWholeSoundFrames,
                                   kWholeSoundFrames);
        } else {
            // The unit's idea of its sound followed frames that never left.
            forgetUnitValues();
            reply(ActionResult(operation, "error", NotRunningText(send.output)));
            Logger::instance().log("dumpCurrentToMidi: '%s' did not take the frames in time", send.output.c_str());
        }
        mSoundSends.erase(mSoundSends.begin());
    }
}

bool HardwareLink::handleUnitAction(const std::string& operation, const nlohmann::json& request,
                                    const std::filesystem::path& dialogFolder)
{
    using FormatChoice = mks80::Mks80DumpReceiver::FormatChoice;
    // What must reach the unit is refused at once while its port is away,
    // rather than sent nowhere and waited for.
    const auto refuse = [&](bool output) {
        const std::string name = output ? absentOutputName() : absentInputName();
        reply(ActionResult(operation, "error", awayText(output)));
        Logger::instance().log("%s: not sent, the %s '%s' is not there", operation.c_str(),
                               output ? "output" : "input", name.c_str());
        return true;
    };
    const bool toUnit =
        operation == "requestMksBulkDump" || operation == "dumpMidFileStart" || operation == "dumpCurrentToMidi";
    if (toUnit && !absentOutputName().empty()) return refuse(true);
    // The unit's answers come through the input chosen for it: while that is
    // not there, a request would only time out.
    const bool fromUnit = operation == "requestMksBulkDump" || operation == "dumpMidFileStart";
    if (fromUnit && !absentInputName().empty()) return refuse(false);
    if (operation == "requestMksBulkDump") {
        mReceiver.request();
    } else if (operation == "mksBulkDumpFormatChoice") {
        mks80::CompletedDump dump;
        const FormatChoice choice = mReceiver.formatChoice(request, dump);
        if (choice == FormatChoice::PatchTone)
            mDumpPage.dispatchAsPatchTone(dump.bytes, dump.datCount, dialogFolder);
        else if (choice == FormatChoice::Mid)
            mDumpPage.dispatchAsMidiFile(dump.bytes, dump.datCount, dialogFolder);
    } else if (operation == "dumpMidFileStart") {
        mSender.start(request);
    } else if (operation == "dumpMidFileCancel") {
        mSender.cancel();
    } else if (operation == "exportCurrentAsMid") {
        mDumpPage.exportCurrentAsMid(request, dialogFolder);
    } else if (operation == "loadMksMidForDump") {
        mDumpPage.loadMksMidForDump(dialogFolder);
    } else if (operation == "dumpCurrentToMidi") {
        const MidiPortIo::SendMark before = mMidiPorts.sendMark();
        const int sent = sendCurrentPatchAsApr();
        const MidiPortIo::SendMark after = mMidiPorts.sendMark();
        Logger::instance().log("dumpCurrentToMidi: sent %d of %d frames", sent, kWholeSoundFrames);
        // Through the direct output, "sent" waits until the port took the frames (a pump tick answers).
        if (sent == kWholeSoundFrames && after != before) {
            mSoundSends.push_back({before, after, nowMs() + kSendTakenLimitMs, mMidiPorts.openOutputName()});
            answerSoundSends();
            return true;
        }
        nlohmann::json result = ActionResult(operation, sent == kWholeSoundFrames ? "ok" : "error",
                                             sent == kWholeSoundFrames ? "" : "Failed to build APR sequence.");
        result["sysexMessages"] = sent;
        reply(result);
    } else {
        return false;
    }
    return true;
}

} // namespace orl
