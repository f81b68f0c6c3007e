#pragma once
// Receiving a bulk dump from the MKS-80 (main thread only). The page asks for one with
// "requestMksBulkDump" (RQF to the unit), or the unit starts one with WSF; its DAT
// frames are collected until EOF, and the completed dump waits for the page's format
// choice. The classifier has already answered every good frame with ACK.
//
// A damaged DAT draws ERR only when it can be the frame the unit's handshake waits on
// (refusesDamagedDat); anything else is a stray frame and gets no answer, so that the
// unit never takes an ERR meant for nothing as the answer to its block and sends a
// block twice. A block refused with ERR must come again before the EOF: a dump that
// ends with a refused block not sent again ends in error and is not offered.
//
// States (awaiting, receiving): idle (false, false); requested (true, true);
// requested after an early EOF (true, false); collecting (false, true). Both requested
// states and collecting end after more than kTransferTimeoutMs without an answer or a
// frame, with an error reply, so that a unit that stops mid-dump cannot hold the
// transfer open.
#include <cstdint>
#include <string>
#include <vector>

#include "hardware/Mks80Handshake.h"

namespace orl::mks80 {

// A dump that the receive transfer completed during one pump tick, or the pending
// dump handed to the format choice.
struct CompletedDump {
    bool completed = false;
    std::vector<uint8_t> bytes; // DAT frames of 255 bytes, in arrival order
    int datCount = 0;
};

inline constexpr const char* kDumpSourceName = "MKS-80 MIDI dump";

class Mks80DumpReceiver {
public:
    enum class FormatChoice { PatchTone, Mid, Cancel, Unknown };

    explicit Mks80DumpReceiver(Mks80LinkIo& io) : io_(io) {}

    // "requestMksBulkDump": sends RQF for unit 0 and waits for the unit.
    void request();
    // Whether a message that failed to decode (n bytes, decoded as far as `file`) is
    // answered with ERR: a whole DAT, with a valid unit byte, while a dump is requested
    // or collected, from the unit that sends it.
    bool refusesDamagedDat(const uint8_t* bytes, int n, const FileMessageDecodeResult& file) const;
    // WSF, DAT, EOF or a refused DAT from the pump; a dump completed by an EOF lands in
    // `completed`.
    void handleEvent(const HandshakeEvent& event, CompletedDump& completed);
    // After the pump's event loop: keeps a non-empty dump as the pending one and
    // announces it ("mksBulkDumpAvailable"); it replaces a pending dump not chosen for yet.
    void liveDumpComplete(const std::vector<uint8_t>& dump, int datCount);
    // Pump step: the time-outs.
    void checkTimeout();
    // The road to the unit went away (its port, its JACK server): a requested
    // or collecting dump ends now with cause as its error, and the blocks
    // collected go. Nothing happens when no dump is requested or collected.
    void abandon(const std::string& cause);

    // "mksBulkDumpFormatChoice": takes the pending dump out whatever the choice; replies
    // "cancelled" for "cancel" (or a missing choice, or no pending dump) and the error for
    // an unknown choice. For PatchTone and Mid the caller hands `dump` on and replies.
    FormatChoice formatChoice(const nlohmann::json& request, CompletedDump& dump);

    bool awaiting() const { return awaiting_; }
    bool receiving() const { return receiving_; }
    int datCount() const { return datCount_; }
    bool hasPendingDump() const { return !pending_.empty(); }

private:
    void reset();
    // An EOF came while a refused block was still owed.
    void refusedDumpEnded();

    Mks80LinkIo& io_;
    bool awaiting_ = false;
    int64_t requestMs_ = 0;
    bool receiving_ = false;
    int64_t lastFrameMs_ = 0; // the last WSF or DAT while collecting
    int unit_ = -1;               // the unit of the dump being collected; -1 not known yet
    bool refusedPending_ = false; // a block was refused with ERR and has not come again
    std::vector<uint8_t> buffer_;
    int datCount_ = 0;
    std::vector<uint8_t> pending_;
    int pendingCount_ = 0;
};

} // namespace orl::mks80
