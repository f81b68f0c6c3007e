#pragma once
// Sending a stored bulk dump to the MKS-80 (main thread only). "dumpMidFileStart"
// arms the transfer with the DAT frames of the page's data; the unit's RQF starts it;
// each ACK sends the next frame, then EOF, and the final ACK ends it with "ok". ERR or
// RJC from the unit, more than kTransferTimeoutMs without an answer, or
// "dumpMidFileCancel" end it early. Every reply carries the operation
// "dumpMidFileStart" and "datMessages", the count of frames the unit acknowledged.
//
// States (armed, sending): idle (false, false); armed (true, false), waiting for RQF
// without limit; sending (false, true).
#include <cstdint>
#include <string>
#include <vector>

#include "hardware/Mks80DumpFile.h"
#include "hardware/Mks80Handshake.h"

namespace orl::mks80 {

class Mks80DumpSender {
public:
    explicit Mks80DumpSender(Mks80LinkIo& io) : io_(io) {}

    // "dumpMidFileStart" {"data": base64}: ends any armed or running transfer without
    // EOF (its reply: "cancelled", "replaced" true), then arms, or replies the error
    // ("Empty payload", "base64 decode failed", no DAT frames).
    void start(const nlohmann::json& request);
    // The same with the payload already decoded.
    void arm(std::vector<uint8_t> payload);
    // RQF, ACK, ERR or RJC from the pump.
    void handleEvent(const HandshakeEvent& event);
    // Pump step: the unit's silence while sending.
    void checkTimeout();
    // "dumpMidFileCancel".
    void cancel();

    // Read by the classifier: RQF is queued only while armed, ACK/ERR/RJC while sending.
    bool armed() const { return armed_; }
    bool sending() const { return sending_; }
    size_t frameCount() const { return frames_.size(); }
    int framesSent() const { return sent_; }
    int acks() const { return acks_; }

private:
    void reset();
    // A new send ends the one armed or running: its reply says so.
    void endReplaced();
    // The frame whose answer is awaited, for the page's messages.
    std::string outstandingFrame() const;
    void sendFrame(size_t k);
    void sendEof();
    void finish();
    void result(const char* status, const std::string& message);

    Mks80LinkIo& io_;
    bool armed_ = false;
    bool sending_ = false;
    std::vector<uint8_t> payload_;
    std::vector<MidFileDumpFrame> frames_;
    int sent_ = 0; // frames handed out, the EOF counted as one more
    int acks_ = 0; // ACKs of a DAT or the EOF (the final ACK is not counted)
    uint8_t unit_ = 0;
    int64_t lastActivityMs_ = 0; // the last frame sent; 0 = none
};

} // namespace orl::mks80
