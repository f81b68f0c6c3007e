#include "hardware/Mks80DumpSender.h"

#include <cstdio>

#include "framework/Logger.h"
#include "platform/Base64.h"

namespace orl::mks80 {
namespace {

constexpr const char* kOperation = "dumpMidFileStart";

} // namespace

void Mks80DumpSender::result(const char* status, const std::string& message)
{
    nlohmann::json reply = ActionResult(kOperation, status, message);
    reply["datMessages"] = acks_;
    io_.reply(reply);
}

void Mks80DumpSender::finish()
{
    sending_ = false;
    payload_.clear();
    frames_.clear();
    sent_ = 0;
}

void Mks80DumpSender::reset()
{
    // A running transfer ends here without EOF and without reply.
    sending_ = false;
    armed_ = false;
    payload_.clear();
    frames_.clear();
    sent_ = 0;
    acks_ = 0;
    lastActivityMs_ = 0;
}

void Mks80DumpSender::start(const nlohmann::json& request)
{
    reset();
    std::string data;
    if (request.is_object()) {
        const auto it = request.find("data");
        if (it != request.end() && it->is_string()) data = it->get<std::string>();
    }
    if (data.empty()) {
        io_.reply(ActionResult(kOperation, "error", "Empty payload"));
        return;
    }
    std::vector<uint8_t> payload;
    if (!Base64DecodeLenient(data, payload)) {
        io_.reply(ActionResult(kOperation, "error", "base64 decode failed"));
        return;
    }
    arm(std::move(payload));
}

void Mks80DumpSender::arm(std::vector<uint8_t> payload)
{
    reset();
    payload_ = std::move(payload);
    frames_ = ParseDatFrameBoundaries(payload_);
    if (frames_.empty()) {
        payload_.clear();
        io_.reply(ActionResult(kOperation, "error", "No MKS-80 DAT frames found in payload"));
        return;
    }
    armed_ = true;
    orl::Logger::instance().log("dumpMidFileStart: armed %zu DAT frames, awaiting RQF", frames_.size());
}

void Mks80DumpSender::sendFrame(size_t k)
{
    // A frame outside the payload is not sent but still counts; the unit's silence
    // then ends the transfer.
    const MidFileDumpFrame& f = frames_[k];
    if (f.length != 0 && f.offset + f.length <= payload_.size())
        io_.sendFrame(payload_.data() + f.offset, static_cast<int>(f.length));
    ++sent_;
    lastActivityMs_ = io_.nowMs();
}

void Mks80DumpSender::sendEof()
{
    uint8_t frame[kShortFrameSize];
    io_.sendFrame(frame, buildEof(unit_, frame, sizeof frame));
}

void Mks80DumpSender::handleEvent(const HandshakeEvent& event)
{
    orl::Logger& log = orl::Logger::instance();
    if (event.opcode == kOpRqf) {
        if (!armed_ || frames_.empty()) return;
        armed_ = false;
        sending_ = true;
        unit_ = event.unit;
        sent_ = 0;
        acks_ = 0;
        sendFrame(0);
        log.log("MidFileDump: RQF received (unit=%d), sent DAT 1/%zu", unit_, frames_.size());
        return;
    }
    if (!sending()) return;
    const auto n = static_cast<int>(frames_.size());
    switch (event.opcode) {
    case kOpAck:
        if (sent_ < n) {
            ++acks_;
            sendFrame(static_cast<size_t>(sent_));
        } else if (sent_ == n) {
            ++acks_;
            sendEof();
            ++sent_;
            lastActivityMs_ = io_.nowMs();
            log.log("MidFileDump: sent EOF, awaiting final ACK");
        } else {
            result("ok", {});
            finish();
            log.log("MidFileDump: final ACK received, complete (%d DATs sent)", acks_);
        }
        break;
    case kOpErr:
    case kOpRjc:
        io_.queueReply(kOpRjc, unit_);
        result("error", "MKS-80 reported a communication error");
        finish();
        log.log("MidFileDump: aborted on ERR/RJC from MKS-80");
        break;
    default:
        break;
    }
}

void Mks80DumpSender::checkTimeout()
{
    if (!sending() || lastActivityMs_ <= 0 || io_.nowMs() - lastActivityMs_ <= kTransferTimeoutMs) return;
    // The unit stopped answering: close its side with EOF, and tell the page how far it got.
    sendEof();
    char message[160];
    std::snprintf(message, sizeof message,
                  "MKS-80 stopped answering: no ACK for 5s; %d of %zu DAT frames acknowledged", acks_, frames_.size());
    result("error", message);
    finish();
    lastActivityMs_ = 0;
    orl::Logger::instance().log("MidFileDump: ACK timeout (5s), sent EOF and gave up (%d DATs ACKed)", acks_);
}

void Mks80DumpSender::cancel()
{
    const bool wasSending = sending_;
    const int n = acks_;
    if (wasSending) sendEof();
    reset();
    nlohmann::json reply = ActionResult(kOperation, "cancelled");
    reply["datMessages"] = n;
    io_.reply(reply);
    orl::Logger::instance().log("dumpMidFileCancel: aborted (%d DATs sent before cancel, %s)", n,
                                wasSending ? "EOF sent" : "no EOF, was awaiting RQF");
}

} // namespace orl::mks80
