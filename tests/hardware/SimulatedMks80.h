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
//
// Time: the unit's clock moves only through advance(now). An answer to RQF can be
// held back by a delay; it leaves at the first advance() at or after its time.
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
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
    // The unit's sound as the four APR frames (patch upper, patch lower, tone A, tone B)
    // that would carry it; a parameter it never heard about goes out as byte 0.
    std::vector<Bytes> imageAsAprFrames() const;
    int program() const { return program_; }
    int parameterFrames() const { return parameterFrames_; }

    // What the unit sends in its dumps: blocks of 248 data bytes.
    void setMemory(std::vector<Bytes> blocks) { memory_ = std::move(blocks); }
    void startDump();
    void requestDump();
    // Its user stops whatever transfer runs: back to idle, what it collected dropped.
    void abandon()
    {
        incoming_.clear();
        state_ = State::Idle;
    }
    // Dumps sent right after the current one ends, each a list of blocks (back to back).
    void queueDump(std::vector<Bytes> blocks) { following_.push_back(std::move(blocks)); }
    // Its answer to an RQF (the WSF of its dump) leaves this many milliseconds later.
    void setRqfAnswerDelayMs(int64_t ms) { rqfDelayMs_ = ms; }
    // Moves the unit's clock; frames whose time has come leave now.
    void advance(int64_t nowMs);
    int64_t now() const { return now_; }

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
    // As a receiver: gives `acks` ACKs, then answers `opcode` (ERR or RJC) instead of the next.
    void replyAfterAcks(uint8_t opcode, int acks);
    // As a receiver: gives `acks` ACKs, then falls silent (it still records what it hears).
    void silenceAfterAcks(int acks) { silenceCountdown_ = acks; }
    // In its own dumps: DAT number k (1-based) leaves once with a wrong checksum, or is lost.
    void damageDat(int k) { damageDatAt_ = k; }
    void dropDat(int k) { dropDatAt_ = k; }
    // In its own dumps: an ERR makes it go on with the next frame instead of sending the
    // refused one again (a unit that gives up on a block).
    void moveOnAfterErr() { moveOnAfterErr_ = true; }

private:
    void send(Bytes frame, int64_t delayMs = 0);
    void transmit(Bytes frame);
    void reply(uint8_t opcode);
    void startDumpAfter(int64_t delayMs);
    void sendCurrentDumpFrame(int64_t delayMs = 0);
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
    int pendingReplyFault_ = 0; // 0 none, else the opcode that replaces an ACK
    int acksBeforeFault_ = 0;   // ACKs still given before pendingReplyFault_ takes over
    int silenceCountdown_ = -1; // ACKs still given before it falls silent; -1 never
    bool silent_ = false;       // hears and records, answers nothing
    bool dropNext_ = false;
    bool damageNextDat_ = false;
    int damageDatAt_ = -1;
    int dropDatAt_ = -1;
    bool moveOnAfterErr_ = false;
    std::deque<std::vector<Bytes>> following_;

    int64_t now_ = 0;
    int64_t rqfDelayMs_ = 0;
    std::deque<std::pair<int64_t, Bytes>> scheduled_; // (time, frame), in time order

    std::vector<Bytes> sent_;
    std::vector<Bytes> heard_;
};

} // namespace orl::test
