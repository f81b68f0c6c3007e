#pragma once
// The hardware link as the instrument runs it on the main thread: the direct
// MIDI ports to an MKS-80 and the page's choice of them, the unit's SysEx
// from the direct input or the host's input, the parameter echo to the unit,
// the handshake replies, the bulk-dump transfers and the dump page operations.
#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/IEditorDelegate.h"
#include "framework/IMidiMsg.h"
#include "framework/IPluginQueue.h"
#include "hardware/MidiPortIo.h"
#include "hardware/MidiPortLister.h"
#include "hardware/Mks80DumpPage.h"
#include "hardware/Mks80DumpReceiver.h"
#include "hardware/Mks80DumpSender.h"
#include "hardware/Mks80FrameOutbox.h"
#include "hardware/Mks80Handshake.h"
#include "instrument/ParamValues.h"
#include "params/ParamIds.h"
#include "library/PresetHost.h"

namespace orl {

// An MKS-80 handshake event as the hardware link queues it.
using Mks80HandshakeEvent = mks80::HandshakeEvent;

// Main-thread state, but for the host SysEx ring the audio thread fills.
class HardwareLink final : public mks80::Mks80LinkIo, public preset::PresetHardwareLink {
public:
    static constexpr int kHardwareParamRingSize = 256;
    static constexpr int kHandshakeRingSize = 64;
    static constexpr int kReplyRingSize = 64;
    static constexpr int kHostSysExRingSize = 64;
    static_assert(kHostSysExRingSize == 64, "ring capacities");

    // Main thread. Frames go out through the direct output port, else into
    // hostOut, the editor-to-processor SysEx queue the audio thread hands to the
    // host; parameter changes and page messages go through plug.
    HardwareLink(plugin::IEditorDelegate& plug, const ParamValues& params,
                 plugin::IPluginQueue<plugin::SysExData>& hostOut);

    // --- parameter echo and frames to the unit (main thread) ---
    // A parameter the page or the host changed, echoed to the unit unless held
    // back. A value the unit is known to hold already (the last frame either
    // way carried it) is not sent again: a host handing back every value, the
    // unit's own edit, a sound just sent. While the direct output chosen is
    // not there, the change waits, its latest value per parameter, until the
    // port is connected.
    void echoParam(int paramIdx);
    // One complete frame to the unit. True when the direct port took it or the
    // host road accepted it (queued behind earlier frames if need be); false
    // when the direct port chosen is not there now. What a frame that went
    // sets on the unit is remembered as the unit's.
    bool sendSysex(const uint8_t* data, int size);
    // Frames still waiting for the host road when the direct output port is
    // open leave through that port, oldest first, before anything newer; frames
    // the host's queue already took leave through the host.
    void moveWaitingFramesToDirectPort();
    // The whole current sound for unit 0: a program change and the four APR
    // frames. Returns the frames actually handed on (5 when all were).
    int sendCurrentPatchAsApr();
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
    // Main thread, every pump tick: the echoes and frames waiting for their
    // road, the replies, then the transfers' steps.
    void runTransfers();
    void drainHostSysExInput();
    void handleDirectSysEx(const plugin::ISysEx& msg);
    void sendQueuedReplies();

    // --- direct MIDI ports (main thread) ---
    // Message 208 with the ports last listed and the ports open now; lists nothing.
    void sendPortListToWeb(const std::string& failedDirection, const std::string& failedName);
    // The page's request or rescan: connections of chosen ports that did not
    // hold are asked for now, and the ports listed off the main thread; the
    // pump sends message 208 when the lists are ready.
    void requestPortList();
    // Main thread, from the pump: a finished listing goes to the page, and the
    // open ports are looked after (see MidiPortIo::watchPorts).
    void watchPorts();
    void handlePortSelect(const std::string& text);
    void pollDirectInput();
    // Opens the ports a state load named, but on a side the user has chosen
    // for since; the page, when open, is shown the list.
    void restorePortsIfPending(bool pageOpen);
    // The ports a state load names, opened at the next pump tick.
    void setPortsToRestore(const std::string& input, const std::string& output);
    void clearPortsToRestore();
    bool portRestorePending() const { return mPortRestorePending; }
    const std::string& savedInputPortName() const { return mRestoreInPortName; }
    const std::string& savedOutputPortName() const { return mRestoreOutPortName; }
    // The names a state save writes: on each side the port a state load
    // named, until a port is chosen from it (open, or waited for) or the user
    // chooses for that side; else the port chosen. A save at any moment
    // after a load, before the pump has opened its ports or after they
    // failed to open, names the same ports.
    std::string inputNameToSave() const { return mKeepRestoreIn ? mRestoreInPortName : chosenInputName(); }
    std::string outputNameToSave() const { return mKeepRestoreOut ? mRestoreOutPortName : chosenOutputName(); }
    // The names of the ports open now, empty for a closed one.
    std::string openInputName() const;
    std::string openOutputName() const;
    // The ports chosen: open ones, or ones that went away and are waited for.
    std::string chosenInputName() const;
    std::string chosenOutputName() const;
    // The output port chosen but not there now (its device or JACK server
    // gone, its client refusing the connection), empty when it is there or
    // none is chosen: frames for the unit then go nowhere, and say so.
    std::string absentOutputName() const;
    // The same for the input port: the unit's answers cannot come.
    std::string absentInputName() const;
    // What a request that needs a chosen port that is away is told:
    // direction is "input" or "output".
    static std::string NotThereText(const char* direction, const std::string& name);
    // The same for a chosen port whose connection was removed (a patchbay).
    static std::string NotConnectedText(const char* direction, const std::string& name);
    // The chosen port of that side that is away, in those words (empty when
    // it is there or none is chosen).
    std::string awayText(bool output) const;
    // What "Send Current Sound" is told when the direct output did not take
    // its frames in time.
    static std::string NotRunningText(const std::string& name);
    // How long "Send Current Sound" waits for the direct output to take its
    // frames (on JACK: its process callback) before saying it is not running.
    static constexpr int64_t kSendTakenLimitMs = 2000;

    // --- bulk-dump transfers (main thread, the pump's steps) ---
    using CompletedMks80Dump = mks80::CompletedDump;
    void handleReceiveEvent(const Mks80HandshakeEvent& event, CompletedMks80Dump& completed)
    {
        mReceiver.handleEvent(event, completed);
    }
    void handleSendEvent(const Mks80HandshakeEvent& event) { mSender.handleEvent(event); }
    void handleLiveDumpComplete(const std::vector<uint8_t>& dump, int datCount)
    {
        mReceiver.liveDumpComplete(dump, datCount);
    }
    void checkReceiveTimeout() { mReceiver.checkTimeout(); }
    void checkSendTimeout() { mSender.checkTimeout(); }
    const mks80::Mks80DumpReceiver& receiver() const { return mReceiver; }
    mks80::Mks80DumpReceiver& receiver() { return mReceiver; }
    const mks80::Mks80DumpSender& sender() const { return mSender; }
    const mks80::Mks80FrameOutbox& hostOutbox() const { return mHostOutbox; }

    // --- Mks80LinkIo, for the transfers and the dump page (main thread) ---
    void sendFrame(const uint8_t* bytes, int n) override { sendSysex(bytes, n); }
    int64_t nowMs() override;
    void reply(const nlohmann::json& result) override;
    void queueReply(uint8_t opcode, uint8_t unit) override;

    // --- the preset protocol's hardware share (main thread) ---
    void SendCurrentPatchAsApr() override { sendCurrentPatchAsApr(); }
    bool HandleDumpAction(preset::PresetLibrary& library, const std::string& operation, const nlohmann::json& request,
                          const std::filesystem::path& libraryRoot, const std::string& defaultName) override;
    // The dump operations that reach the unit or move dump files, none of
    // which touches the patch library: requesting, receiving and saving a dump,
    // sending a dump file, sending and saving the current sound. File dialogs
    // start in dialogFolder. Replies through the link; false for any other operation.
    bool handleUnitAction(const std::string& operation, const nlohmann::json& request,
                          const std::filesystem::path& dialogFolder);

    // --- rings, for the pump and tests ---
    MidiPortIo& midiPorts() { return mMidiPorts; }
    plugin::IPluginQueue<plugin::SysExData>& hostSysExRing() { return mHostSysExRing; }
    plugin::IPluginQueue<plugin::ParamIdxValue>& hardwareParamRing() { return mHardwareParamRing; }
    plugin::IPluginQueue<Mks80HandshakeEvent>& handshakeRing() { return mHandshakeRing; }
    plugin::IPluginQueue<uint16_t>& replyRing() { return mReplyRing; }
    // Main thread: a parameter change that came from the unit, applied and shown
    // as the parameter keeps it.
    void applyParamRecord(const plugin::ParamIdxValue& record);

private:
    static constexpr int16_t kUnitValueUnknown = -1;

    // Sends the current value of every parameter whose echo waited for the
    // direct output, once that is there.
    void sendHeldEchoes();
    // The unit's last word on each parameter is forgotten (another port, a
    // unit that came back, a program change or a dump that replaces its sound).
    void forgetUnitValues();
    // Follows a frame that went to the unit in what it is known to hold.
    void noteFrameSent(const uint8_t* data, int size);
    // Answers each "Send Current Sound" whose frames the direct output took,
    // or did not take in time (those never leave), oldest first.
    void answerSoundSends();

    plugin::IEditorDelegate& mPlug;
    const ParamValues& mParams;

    // Rings: the unit's parameter changes, handshake events and replies.
    plugin::IPluginQueue<plugin::ParamIdxValue> mHardwareParamRing{kHardwareParamRingSize};
    plugin::IPluginQueue<Mks80HandshakeEvent> mHandshakeRing{kHandshakeRingSize};
    plugin::IPluginQueue<uint16_t> mReplyRing{kReplyRingSize};
    // Direct ports and the host's input.
    MidiPortIo mMidiPorts;
    MidiPortLister mPortLister{mMidiPorts.inputFactory(), mMidiPorts.outputFactory()};
    MidiPortLists mPortLists; // the last listing, shown until the next one
    int64_t mLastPortWatchMs = 0;
    std::vector<uint8_t> mDirectInputBuffer;
    plugin::IPluginQueue<plugin::SysExData> mHostSysExRing{kHostSysExRingSize};
    // Logging and echo flags.
    bool mHostSysExFirstLogged = false;
    bool mSuppressEcho = false;
    int32_t mDirectSysExDropLogCount = 0;
    bool mDirectSysExFirstLogged = false;
    // Direct ports to reopen after a state load, and the sides whose name is
    // saved in place of the port chosen (inputNameToSave()).
    std::string mRestoreInPortName;
    std::string mRestoreOutPortName;
    bool mPortRestorePending = false;
    bool mKeepRestoreIn = false;
    bool mKeepRestoreOut = false;
    // Per parameter, the data byte the unit is known to hold: the last frame
    // sent that carried it, or the unit's own last frame (as an echo of the
    // value the parameter kept would carry it); kUnitValueUnknown when none.
    std::array<int16_t, params::kNumParams> mUnitValues{};
    // Parameters whose echo waits for the direct output chosen.
    std::bitset<params::kNumParams> mHeldEchoes;
    // Frames for the host road, kept in order until the 4-slot queue takes them.
    mks80::Mks80FrameOutbox mHostOutbox;
    // "Send Current Sound" requests whose frames the direct output holds, answered once it took them.
    struct SoundSend {
        MidiPortIo::SendMark from;
        MidiPortIo::SendMark to;
        int64_t deadlineMs = 0;
        std::string output;
    };
    std::vector<SoundSend> mSoundSends;
    // The transfers and the dump page operations.
    mks80::Mks80DumpReceiver mReceiver{*this};
    mks80::Mks80DumpSender mSender{*this};
    mks80::Mks80DumpPage mDumpPage{*this};
};

} // namespace orl
