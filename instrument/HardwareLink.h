#pragma once
// The hardware link as the instrument runs it on the main thread: the direct
// MIDI ports to an MKS-80 and the page's choice of them, the unit's SysEx
// from the direct input or the host's input, the parameter echo to the unit,
// the handshake replies, and the state of the bulk-dump transfers. The
// transfers themselves are still to come: their steps are marked below.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/IEditorDelegate.h"
#include "framework/IMidiMsg.h"
#include "framework/IPluginQueue.h"
#include "hardware/MidiPortIo.h"
#include "instrument/ParamValues.h"

namespace orl {

// An MKS-80 handshake event as the hardware link queues it.
struct Mks80HandshakeEvent {
    uint8_t opcode = 0;
    uint8_t unit = 0;
    uint8_t format = 0;
    uint8_t checksum = 0;
    uint8_t data[248] = {};
};
static_assert(sizeof(Mks80HandshakeEvent) == 252, "252-byte handshake events");

class HardwareLink {
public:
    static constexpr int kHardwareParamRingSize = 256;
    static constexpr int kHandshakeRingSize = 64;
    static constexpr int kReplyRingSize = 64;
    static constexpr int kHostSysExRingSize = 64;
    static_assert(kHostSysExRingSize == 64, "ring capacities");

    // Main thread. Frames go out through the direct output port, else through
    // the plug-in's host output; parameter changes and page messages through plug.
    HardwareLink(plugin::IEditorDelegate& plug, const ParamValues& params);

    // --- parameter echo and frames to the unit (main thread) ---
    // A parameter the page changed, echoed to the unit unless held back.
    void echoParam(int paramIdx);
    void sendSysex(const uint8_t* data, int size);
    bool echoSuppressed() const { return mSuppressEcho; }
    void setEchoSuppressed(bool on) { mSuppressEcho = on; }
    // Main thread: sets a parameter as the page would, without echoing it to the unit.
    void sendParameterWithoutEcho(int paramIdx, double normalized);
    // Main thread: shows the page every parameter's value without echoing it.
    void showAllParamsWithoutEcho(int count);

    // --- input (the audio thread fills the host ring, the pump drains it) ---
    // Audio thread: a SysEx from the host's MIDI input.
    void pushHostSysEx(const plugin::ISysEx& msg);
    // Main thread, every pump tick, in this order: the ports a state load
    // named (the port list shown when the page is open), then the unit's
    // frames from the direct input and the host's.
    void pollInputs(bool pageOpen);
    // Main thread, every pump tick: the unit's parameter changes, then the
    // bend ranges the audio thread queued, each applied and shown, not echoed.
    void applyUnitParams(plugin::IPluginQueue<plugin::ParamIdxValue>& bendRangeRing);
    // Main thread, every pump tick: the replies, then the transfers' steps.
    void runTransfers();
    void drainHostSysExInput();
    void handleDirectSysEx(const plugin::ISysEx& msg);
    void sendQueuedReplies();

    // --- direct MIDI ports (main thread) ---
    void sendPortListToWeb(const std::string& failedDirection, const std::string& failedName);
    void handlePortSelect(const std::string& text);
    void pollDirectInput();
    // Opens the ports a state load named; the page, when open, is shown the list.
    void restorePortsIfPending(bool pageOpen);
    // The ports a state load names, opened at the next pump tick.
    void setPortsToRestore(const std::string& input, const std::string& output);
    void clearPortsToRestore();
    bool portRestorePending() const { return mPortRestorePending; }
    const std::string& savedInputPortName() const { return mRestoreInPortName; }
    const std::string& savedOutputPortName() const { return mRestoreOutPortName; }
    // The names of the ports open now, empty for a closed one.
    std::string openInputName() const;
    std::string openOutputName() const;

    // --- bulk-dump transfers: left for the hardware transfers to complete ---
    // Each logs that it is not available yet and does nothing else.
    // A dump that the receive transfer completed during one pump tick.
    struct CompletedMks80Dump {
        bool completed = false;
        std::vector<uint8_t> bytes;
        int datCount = 0;
    };
    void handleReceiveEvent(const Mks80HandshakeEvent& event, CompletedMks80Dump& completed);
    void handleSendEvent(const Mks80HandshakeEvent& event);
    void handleLiveDumpComplete(const std::vector<uint8_t>& dump, int datCount);
    void checkReceiveTimeout();
    void checkSendTimeout();

    // --- rings, for the pump and tests ---
    MidiPortIo& midiPorts() { return mMidiPorts; }
    plugin::IPluginQueue<plugin::SysExData>& hostSysExRing() { return mHostSysExRing; }
    plugin::IPluginQueue<plugin::ParamIdxValue>& hardwareParamRing() { return mHardwareParamRing; }
    plugin::IPluginQueue<Mks80HandshakeEvent>& handshakeRing() { return mHandshakeRing; }
    plugin::IPluginQueue<uint16_t>& replyRing() { return mReplyRing; }
    // Main thread: a parameter change that came from the unit, applied and shown.
    void applyParamRecord(const plugin::ParamIdxValue& record);

private:
    struct FrameSpan {
        int32_t offset = 0;
        int32_t length = 0;
    };

    plugin::IEditorDelegate& mPlug;
    const ParamValues& mParams;

    // Rings: the unit's parameter changes, handshake events and replies.
    plugin::IPluginQueue<plugin::ParamIdxValue> mHardwareParamRing{kHardwareParamRingSize};
    plugin::IPluginQueue<Mks80HandshakeEvent> mHandshakeRing{kHandshakeRingSize};
    plugin::IPluginQueue<uint16_t> mReplyRing{kReplyRingSize};
    // Receive state of a dump.
    std::vector<uint8_t> mDumpRxBuffer;
    int32_t mDumpRxDatCount = 0;
    bool mDumpReceiving = false;
    // Direct ports and the host's input.
    MidiPortIo mMidiPorts;
    std::vector<uint8_t> mDirectInputBuffer;
    plugin::IPluginQueue<plugin::SysExData> mHostSysExRing{kHostSysExRingSize};
    // Logging and echo flags.
    bool mHostSysExFirstLogged = false;
    bool mSuppressEcho = false;
    int32_t mDirectSysExDropLogCount = 0;
    bool mDirectSysExFirstLogged = false;
    // Direct ports to reopen after a state load.
    std::string mRestoreInPortName;
    std::string mRestoreOutPortName;
    bool mPortRestorePending = false;
    // A received dump waiting for the patch library.
    std::vector<uint8_t> mPendingDump;
    int32_t mPendingDumpDatCount = 0;
    bool mPendingDumpAwaiting = false;
    int64_t mPendingDumpRequestMs = 0;
    // Send state of a dump.
    bool mDumpSendArmed = false;
    bool mDumpSending = false;
    std::vector<uint8_t> mDumpSendPayload;
    std::vector<FrameSpan> mDumpSendFrames;
    int32_t mDumpFramesSent = 0;
    int64_t mDumpLastActivityMs = 0;
    uint8_t mDumpUnit = 0;
    int32_t mDumpAcks = 0;
};

} // namespace orl
