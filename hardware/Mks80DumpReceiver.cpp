/*
 * Collects the DAT frames of a dump into one buffer and ends each transfer as a completed dump, a
 * refused one, a timeout or an abandoned one. request() sets both awaiting_ and receiving_; the
 * first WSF or good DAT clears awaiting_, and checkTimeout() then measures from the last frame
 * instead of the request. A finished dump leaves handleEvent() through CompletedDump.
 * liveDumpComplete() parks a dump in pending_ until formatChoice() takes it out.
 */
#include "hardware/Mks80DumpReceiver.h"

#include <cstdio>

#include "framework/Logger.h"

namespace orl::mks80 {
namespace {

constexpr const char* kRequestOperation = "requestMksBulkDump";
constexpr const char* kChoiceOperation = "mksBulkDumpFormatChoice";

} // namespace

// Clears only what was collected. The awaiting_ and receiving_ flags are left to the callers, and
// a dump parked in pending_ survives a new transfer.
void Mks80DumpReceiver::reset()
{
    buffer_.clear();
    datCount_ = 0;
    unit_ = -1;
    refusedPending_ = false;
}

bool Mks80DumpReceiver::refusesDamagedDat(const uint8_t* bytes, int n, const FileMessageDecodeResult& file) const
{
    // The size is checked before the unit byte is read. Only a full-size DAT that failed to decode
    // counts, and only during a transfer.
    if (file.ok || file.opcode != kOpDat || bytes == nullptr || n != kDatSize) return false;
    if (!awaiting_ && !receiving_) return false;
    const uint8_t unit = bytes[kUnitByte];
    // Until a frame has fixed unit_, any unit in range is accepted; after that only the same one.
    return unit <= kMaxUnit && (unit_ < 0 || unit == unit_);
}

void Mks80DumpReceiver::request()
{
    requestMs_ = io_.nowMs();
    awaiting_ = true;
    receiving_ = true;
    reset();
    uint8_t frame[kFileRequestSize];
    const int n = buildRqf(0, frame, sizeof frame);
    io_.sendFrame(frame, n);
    orl::Logger::instance().log("requestMksBulkDump: sent RQF (%d bytes)", n);
}

void Mks80DumpReceiver::handleEvent(const HandshakeEvent& event, CompletedDump& completed)
{
    switch (event.opcode) {
    case kOpWsf:
        reset();
        unit_ = event.unit;
        receiving_ = true;
        awaiting_ = false;
        lastFrameMs_ = io_.nowMs();
        break;
    case kOpDat: {
        // A DAT with no WSF before it starts a dump of its own.
        if (!receiving_) {
            reset();
            receiving_ = true;
        }
        if (unit_ < 0) unit_ = event.unit;
        // A good block after a refused one is the refused block sent again.
        refusedPending_ = false;
        awaiting_ = false;
        lastFrameMs_ = io_.nowMs();
        // The frame is put together again from its decoded parts, so the buffer holds complete F0
        // .. F7 frames back to back, the form BuildBulkDumpMidiFile splits up again.
        const uint8_t header[] = {kSysExStart, kRolandId, kOpDat, static_cast<uint8_t>(event.unit & 0x0F), event.format};
        buffer_.insert(buffer_.end(), header, header + sizeof header);
        buffer_.insert(buffer_.end(), event.data, event.data + kDatDataSize);
        buffer_.push_back(event.checksum);
        buffer_.push_back(kSysExEnd);
        ++datCount_;
        break;
    }
    case kEventRefusedDat:
        if (!receiving_) break;
        refusedPending_ = true;
        lastFrameMs_ = io_.nowMs();
        break;
    case kOpEof:
        // Tested before the buffer: the good blocks already collected would otherwise pass for a
        // whole dump although one block is missing.
        if (receiving_ && refusedPending_) {
            refusedDumpEnded();
        } else if (receiving_ && !buffer_.empty()) {
            completed.completed = true;
            completed.bytes = std::move(buffer_);
            completed.datCount = datCount_;
        }
        // Must come after the count and bytes were handed over, since it sets datCount_ to 0.
        reset();
        receiving_ = false;
        break;
    default:
        break;
    }
}

void Mks80DumpReceiver::refusedDumpEnded()
{
    // Blocks are numbered from 1, so after 3 good ones the refused block is reported as 4.
    // handleEvent() does the reset once this returns.
    const int good = datCount_;
    awaiting_ = false;
    char message[200];
    std::snprintf(message, sizeof message,
                  "The MKS-80 ended the dump without sending again block %d, which arrived damaged and was refused "
                  "(ERR); the %d good blocks were discarded",
                  good + 1, good);
    nlohmann::json result = ActionResult(kRequestOperation, "error", message);
    result["datMessages"] = good;
    io_.reply(result);
    orl::Logger::instance().log("requestMksBulkDump: EOF after refused DAT %d, dump of %d DATs discarded", good + 1,
                                good);
}

void Mks80DumpReceiver::liveDumpComplete(const std::vector<uint8_t>& dump, int datCount)
{
    if (dump.empty()) return;
    // A newer dump replaces one whose format has not been chosen yet.
    pending_ = dump;
    pendingCount_ = datCount;
    awaiting_ = false;
    nlohmann::json result = ActionResult("mksBulkDumpAvailable", "ok");
    result["datMessages"] = datCount;
    result["sourceName"] = kDumpSourceName;
    io_.reply(result);
}

void Mks80DumpReceiver::checkTimeout()
{
    const int64_t now = io_.nowMs();
    if (awaiting_) {
        if (now - requestMs_ <= kTransferTimeoutMs) return;
        awaiting_ = false;
        receiving_ = false;
        reset();
        io_.reply(ActionResult(kRequestOperation, "error", "Timed out waiting for MKS-80 response (5s)"));
        return;
    }
    // Collecting: a unit that stopped mid-dump.
    if (!receiving_ || now - lastFrameMs_ <= kTransferTimeoutMs) return;
    // Saved before reset() clears the count, since the message and the reply both need it.
    const int received = datCount_;
    receiving_ = false;
    reset();
    char message[160];
    std::snprintf(message, sizeof message,
                  "MKS-80 stopped sending mid-dump: no frame for 5s after %d DAT frames; the dump was discarded",
                  received);
    nlohmann::json result = ActionResult(kRequestOperation, "error", message);
    result["datMessages"] = received;
    io_.reply(result);
    orl::Logger::instance().log("requestMksBulkDump: no frame for 5s while collecting (%d DATs), discarded", received);
}

void Mks80DumpReceiver::abandon(const std::string& cause)
{
    // With no transfer under way there is nobody to answer, so no reply is sent.
    if (!awaiting_ && !receiving_) return;
    const int received = datCount_;
    awaiting_ = false;
    receiving_ = false;
    reset();
    nlohmann::json result = ActionResult(kRequestOperation, "error", cause);
    result["datMessages"] = received;
    io_.reply(result);
    orl::Logger::instance().log("requestMksBulkDump: ended after %d DATs: %s", received, cause.c_str());
}

Mks80DumpReceiver::FormatChoice Mks80DumpReceiver::formatChoice(const nlohmann::json& request, CompletedDump& dump)
{
    // A missing or non-string choice counts as a cancel.
    std::string choice = "cancel";
    if (request.is_object()) {
        const auto it = request.find("choice");
        if (it != request.end() && it->is_string()) choice = it->get<std::string>();
    }
    // The parked dump is taken out whatever the choice, an unknown one included, so a second
    // choice for the same dump finds nothing and is answered as cancelled.
    dump.bytes = std::move(pending_);
    dump.datCount = pendingCount_;
    dump.completed = !dump.bytes.empty();
    pending_.clear();
    pendingCount_ = 0;

    if (choice == "cancel" || !dump.completed) {
        io_.reply(ActionResult(kChoiceOperation, "cancelled"));
        return FormatChoice::Cancel;
    }
    // PatchTone and Mid send no reply here; the caller goes on with the dump it was handed.
    if (choice == "patchTone") return FormatChoice::PatchTone;
    if (choice == "mid") return FormatChoice::Mid;
    io_.reply(ActionResult(kChoiceOperation, "error", "Unknown format choice"));
    return FormatChoice::Unknown;
}

} // namespace orl::mks80
