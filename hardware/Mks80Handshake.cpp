/*
 * Builds the small records of the bulk-dump handshake and decides what becomes of each incoming
 * message. RouteHandshake keeps no state: the answer follows from the opcode and the two flags
 * alone, and the caller carries it out.
 */
#include "hardware/Mks80Handshake.h"

#include <algorithm>

namespace orl::mks80 {

HandshakeEvent MakeHandshakeEvent(const FileMessageDecodeResult& file)
{
    HandshakeEvent event;
    event.opcode = file.opcode;
    event.unit = file.unit;
    event.format = file.format;
    event.checksum = file.checksum;
    // The other opcodes keep the zero bytes the event starts with.
    if (file.opcode == kOpDat) std::copy(file.data.begin(), file.data.end(), event.data);
    return event;
}

HandshakeEvent MakeRefusedDatEvent(uint8_t unit)
{
    HandshakeEvent event;
    event.opcode = kEventRefusedDat;
    event.unit = unit;
    event.format = kFormatType;
    return event;
}

bool IsReceiveTransferEvent(uint8_t opcode)
{
    return opcode == kOpWsf || opcode == kOpDat || opcode == kOpEof || opcode == kEventRefusedDat;
}

uint16_t MakeReplyCode(uint8_t opcode, uint8_t unit)
{
    // Unit 3 gives 0x03 in the high byte; BuildReplyFrame takes the two apart again.
    return static_cast<uint16_t>(opcode | (unit << 8));
}

int BuildReplyFrame(uint16_t code, uint8_t* out, int cap)
{
    const auto opcode = static_cast<uint8_t>(code & 0xFF);
    const auto unit = static_cast<uint8_t>(code >> 8);
    if (out == nullptr || cap < kShortFrameSize) return 0;
    // Checked before anything is written, so out stays untouched when 0 is returned.
    if (opcode != kOpAck && opcode != kOpErr && opcode != kOpRjc) return 0;
    const uint8_t frame[kShortFrameSize] = {kSysExStart, kRolandId, opcode, static_cast<uint8_t>(unit & 0x0F), kFormatType,
                                           kSysExEnd};
    std::copy(frame, frame + kShortFrameSize, out);
    return kShortFrameSize;
}

HandshakeRoute RouteHandshake(uint8_t opcode, bool sendArmed, bool sendRunning)
{
    HandshakeRoute route;
    switch (opcode) {
    case kOpAck:
    case kOpErr:
    case kOpRjc:
        if (sendRunning)
            route.queueEvent = true;
        else if (opcode != kOpAck)
            route.log = HandshakeRoute::Log::OutsideTransfer;
        break;
    case kOpRqf:
        if (sendArmed) {
            route.queueEvent = true;
        } else {
            // This also answers an RQF that comes while a send is running, since sendArmed is
            // false by then.
            route.reply = kOpRjc;
            route.log = HandshakeRoute::Log::NotArmed;
        }
        break;
    case kOpWsf:
    case kOpDat:
    case kOpEof:
        // The unit learns whether the frame was taken.
        route.queueEvent = true;
        route.acknowledge = true;
        break;
    default:
        break;
    }
    return route;
}

} // namespace orl::mks80
