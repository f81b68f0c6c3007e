#pragma once
// A Roland MKS-80 for tests: hears complete SysEx frames through receive() and answers
// through the sender it was given, synchronously. It keeps an image of its sound
// (normalized values by the instrument's parameter index, as the codec decodes them),
// answers both bulk-dump handshakes with the codec's frames, and can be told to
// misbehave. Not thread-safe: a transport that calls it from several threads locks
// around it.
//
// Handshakes (unit side):
//  - it sends a dump after the peer's RQF, or on its own with startDump(): WSF, then
//    one DAT per memory block, then EOF, each frame after the peer's ACK of the one
//    before; an ERR makes it send the same frame again, an RJC ends the dump;
//  - it asks for a dump with requestDump() (RQF), or accepts one offered by WSF:
//    every good DAT and the EOF get ACK, a damaged DAT gets ERR; the blocks count as
//    received once the EOF arrives. An RJC to its RQF ends the request.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/hardware/Mks80TestBytes.h"

namespace orl::test {

class SimulatedMks80 {
public:
    using Sender = std::function<void(const Bytes&)>;

    enum class Fault {
        NoAnswer,      // the unit goes deaf: it ignores everything until clearFaults()
        ReplyErr,      // the next ACK it would give is ERR instead
        ReplyRjc,      // the next ACK it would give is RJC instead
        DropNextFrame, // the next frame it sends is lost on the way (it still waits for the answer)
        DamageNextDat, // the next DAT it sends carries a wrong checksum
    };

    enum class State {
        Idle,
        SendingDump,   // a frame of its dump is out, waiting for ACK
        RequestingDump, // RQF sent, waiting for the peer's first DAT
        ReceivingDump, // collecting the peer's DAT frames until EOF
    };

    static constexpr int kParamCount = 189;

    explicit SimulatedMks80(Sender send, int unit = 0);

    // One complete message as it arrived; anything not for this unit is ignored.
    void receive(const uint8_t* bytes, int n);
    void receive(const Bytes& frame) { receive(frame.data(), static_cast<int>(frame.size())); }

    // Sound image: NaN for a parameter the unit never heard about.
    double imageValue(int paramIdx) const;
    int program() const { return program_; }
    int parameterFrames() const { return parameterFrames_; }

    // What the unit sends in its dumps: blocks of 248 data bytes.
    void setMemory(std::vector<Bytes> blocks) { memory_ = std::move(blocks); }
    void startDump();
    void requestDump();

    // Completed dumps received from the peer, each a list of 248-byte blocks.
    const std::vector<std::vector<Bytes>>& receivedDumps() const { return receivedDumps_; }
    int dumpsSent() const { return dumpsSent_; }
    int dumpsAborted() const { return dumpsAborted_; }
    int requestsRejected() const { return requestsRejected_; }
    State state() const { return state_; }

    // Every frame the unit put on the wire (dropped ones included) and every frame it heard.
    const std::vector<Bytes>& sentFrames() const { return sent_; }
    const std::vector<Bytes>& heardFrames() const { return heard_; }

    void injectFault(Fault fault);
    void clearFaults();

private:
    void send(Bytes frame);
    void reply(uint8_t opcode);
    void sendCurrentDumpFrame();
    void applyParameters(const uint8_t* bytes, int n);
    void handleFileMessage(const uint8_t* bytes, int n);

    Sender sender_;
    int unit_;
    double image_[kParamCount];
    int program_ = -1;
    int parameterFrames_ = 0;

    std::vector<Bytes> memory_;
    std::vector<Bytes> dumpFrames_; // WSF, DATs, EOF of the dump being sent
    size_t dumpPosition_ = 0;
    std::vector<Bytes> incoming_;
    std::vector<std::vector<Bytes>> receivedDumps_;
    int dumpsSent_ = 0;
    int dumpsAborted_ = 0;
    int requestsRejected_ = 0;
    State state_ = State::Idle;

    bool deaf_ = false;
    int pendingReplyFault_ = 0; // 0 none, else the opcode that replaces the next ACK
    bool dropNext_ = false;
    bool damageNextDat_ = false;

    std::vector<Bytes> sent_;
    std::vector<Bytes> heard_;
};

} // namespace orl::test
