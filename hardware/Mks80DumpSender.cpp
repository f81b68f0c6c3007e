/*
 * Plays the DAT frames of a stored dump to the unit one at a time, paced by the unit's own
 * answers. start decodes the page's base64 and hands the bytes to arm, which cuts them into frames
 * and waits; handleEvent then moves on with every RQF or ACK. Progress is sent_ measured against
 * frames_.size(), and frames_ holds offsets into payload_, so the two are filled and cleared
 * together. The ways out differ in what the unit gets: an EOF on time-out or cancel, a queued RJC
 * after its ERR or RJC, nothing when a new send takes over.
 */
#include "hardware/Mks80DumpSender.h"

#include <cstdio>

#include "framework/Logger.h"
#include "platform/Base64.h"

namespace orl::mks80 {
namespace {

constexpr const char* kOperation = "dumpMidFileStart";

} // namespace

// Reads acks_ at the moment of the call, so it must run before a reset.
void Mks80DumpSender::result(const char* status, const std::string& message)
{
    nlohmann::json reply = ActionResult(kOperation, status, message);
    reply["datMessages"] = acks_;
    io_.reply(reply);
}

// Leaves acks_ standing, because the log lines after it still report the count.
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

// Must run before reset, which clears the flags and the count it reads. arm calls it again after
// start has, but by then both flags are false and no second reply goes out.
void Mks80DumpSender::endReplaced()
{
    if (!armed_ && !sending_) return;
    // The unit gets no EOF, as before; the page learns that its first send is over.
    nlohmann::json reply = ActionResult(kOperation, "cancelled", "Replaced by a new send before it finished");
    reply["datMessages"] = acks_;
    reply["replaced"] = true;
    io_.reply(reply);
    orl::Logger::instance().log("dumpMidFileStart: replaced a send that was %s (%d DATs acknowledged, no EOF)",
                                sending_ ? "running" : "armed", acks_);
}

// With three frames, sent_ 2 gives "DAT 2 of 3" and sent_ 4 gives "the EOF after DAT 3 of 3". Call
// it before finish, which empties frames_ and sent_.
std::string Mks80DumpSender::outstandingFrame() const
{
    const auto n = frames_.size();
    char text[64];
    if (sent_ > static_cast<int>(n))
        std::snprintf(text, sizeof text, "the EOF after DAT %zu of %zu", n, n);
    else
        std::snprintf(text, sizeof text, "DAT %d of %zu", sent_, n);
    return text;
}

void Mks80DumpSender::start(const nlohmann::json& request)
{
    // The old transfer ends first, even when the new request then proves empty or undecodable.
    endReplaced();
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
    endReplaced();
    reset();
    payload_ = std::move(payload);
    // Parsed from the member after the move, since the frames' offsets are applied to payload_
    // later.
    frames_ = ParseDatFrameBoundaries(payload_);
    if (frames_.empty()) {
        payload_.clear();
        io_.reply(ActionResult(kOperation, "error", "No MKS-80 DAT frames found in payload"));
        return;
    }
    armed_ = true;
    orl::Logger::instance().log("dumpMidFileStart: armed %zu DAT frames, awaiting RQF", frames_.size());
}

// k must be below frames_.size(); handleEvent passes 0 for a non-empty list or a sent_ below n.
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
        // A repeated RQF during a running transfer lands here too, because armed_ is already
        // false, and does not restart it.
        if (!armed_ || frames_.empty()) return;
        armed_ = false;
        sending_ = true;
        // Taken from the RQF, so the EOF and RJC of this transfer go to the unit that asked.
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
    // With two frames: RQF sends DAT 1 (sent_ 1), the first ACK sends DAT 2 (sent_ 2), the second
    // sends EOF (sent_ 3), and the third finds sent_ above n and ends with "ok" and acks_ 2.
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
    case kOpRjc: {
        // Say what the unit answered, and to which frame.
        io_.queueReply(kOpRjc, unit_);
        char message[200];
        if (event.opcode == kOpErr)
            std::snprintf(message, sizeof message,
                          "The MKS-80 answered ERR to %s (it received that frame damaged); %d acknowledged",
                          outstandingFrame().c_str(), acks_);
        else
            std::snprintf(message, sizeof message, "The MKS-80 refused %s (RJC); %d acknowledged",
                          outstandingFrame().c_str(), acks_);
        result("error", message);
        finish();
        log.log("MidFileDump: aborted on %s from MKS-80", event.opcode == kOpErr ? "ERR" : "RJC");
        break;
    }
    default:
        break;
    }
}

void Mks80DumpSender::checkTimeout()
{
    // Exactly kTransferTimeoutMs of silence is still waited out. An armed transfer is not timed.
    if (!sending() || lastActivityMs_ <= 0 || io_.nowMs() - lastActivityMs_ <= kTransferTimeoutMs) return;
    // No answer came: the frame may never have reached the unit, so nothing is said of
    // the unit's verdict. Its side is closed with EOF; the page hears how far it got.
    const std::string outstanding = outstandingFrame();
    sendEof();
    char message[200];
    std::snprintf(message, sizeof message,
                  "No answer from the MKS-80 within 5 s to %s (the frame may not have reached it); %d of %zu DAT "
                  "frames acknowledged",
                  outstanding.c_str(), acks_, frames_.size());
    result("error", message);
    finish();
    lastActivityMs_ = 0;
    orl::Logger::instance().log("MidFileDump: ACK timeout (5s), sent EOF and gave up (%d DATs ACKed)", acks_);
}

void Mks80DumpSender::cancel()
{
    // Both values are copied because reset clears them before the reply and the log line need
    // them.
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
