#pragma once
// The records that carry the MKS-80's bulk-dump handshake between the incoming-SysEx
// classifier, the pump and the two transfers, and the interface through which the
// transfers reach the outside (the unit, the clock, the page).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <type_traits>

#include "framework/PageReply.h"
#include "hardware/Mks80Sysex.h"

namespace orl::mks80 {

// Silence after which a transfer gives up (more than this many milliseconds).
inline constexpr int64_t kTransferTimeoutMs = 5000;

// One handshake message as the classifier queues it: for WSF, DAT and EOF the decoded
// format and checksum (0 for WSF and EOF) and a DAT's data; ACK, ERR, RJC and RQF
// carry format 0x20, checksum 0 and zero data.
struct HandshakeEvent {
    uint8_t opcode = 0;
    uint8_t unit = 0;
    uint8_t format = 0;
    uint8_t checksum = 0;
    uint8_t data[kDatDataSize] = {};
};
static_assert(sizeof(HandshakeEvent) == 252, "252-byte handshake events");
static_assert(std::is_trivially_copyable_v<HandshakeEvent>, "handshake events travel in a ring");

HandshakeEvent MakeHandshakeEvent(const FileMessageDecodeResult& file);

// Not an opcode of the unit's: the classifier answered a damaged DAT of the receive
// transfer with ERR, and tells the transfer in the order the frames came.
inline constexpr uint8_t kEventRefusedDat = 0x80 | kOpDat;
HandshakeEvent MakeRefusedDatEvent(uint8_t unit);

// WSF, DAT, EOF and a refused DAT go to the receive transfer; RQF, ACK, ERR and RJC to
// the send transfer.
bool IsReceiveTransferEvent(uint8_t opcode);

// The reply ring's record: low byte the opcode (ACK, ERR or RJC), high byte the unit.
uint16_t MakeReplyCode(uint8_t opcode, uint8_t unit);
// The 6-byte frame of a reply code; 0 for an opcode that is no reply, or cap < 6.
int BuildReplyFrame(uint16_t code, uint8_t* out, int cap);

// What the classifier does with a well-formed bulk-dump message.
struct HandshakeRoute {
    enum class Log { None, OutsideTransfer, NotArmed };
    bool queueEvent = false;    // hand the event to the transfers
    bool acknowledge = false;   // reply ACK when the event was queued, RJC when the ring was full
    uint8_t reply = 0;          // a reply queued in any case (0: none)
    Log log = Log::None;        // a counted log line
};
// sendArmed and sendRunning are the send transfer's flags.
HandshakeRoute RouteHandshake(uint8_t opcode, bool sendArmed, bool sendRunning);

// How the transfers reach the outside. Implemented by the instrument's hardware link;
// every call comes from the main thread.
class Mks80LinkIo {
public:
    virtual ~Mks80LinkIo() = default;
    // One complete frame to the unit (the direct port, else the host's MIDI output).
    virtual void sendFrame(const uint8_t* bytes, int n) = 0;
    // Milliseconds of a monotonic clock.
    virtual int64_t nowMs() = 0;
    // An operation reply for the page (message 203).
    virtual void reply(const nlohmann::json& result) = 0;
    // A handshake reply for the unit, sent by the pump's reply step.
    virtual void queueReply(uint8_t opcode, uint8_t unit) = 0;
};

} // namespace orl::mks80
