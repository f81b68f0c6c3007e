#pragma once
// The instrument's side of the MKS-80 link without the instrument: the two transfers
// wired to a MidiPortIo as the main-thread pump wires them, on a clock of its own.
// One tick polls the input, classifies what arrived, sends the queued handshake
// replies, hands the events to the transfers and runs their time-outs. While a test
// waits (tickUntil, tickFor) the clock follows real time, so that the transfers'
// time-outs run on the clock the wait runs on; between waits the test moves it.
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "hardware/MidiPortIo.h"
#include "hardware/Mks80DumpReceiver.h"
#include "hardware/Mks80DumpSender.h"
#include "tests/hardware/Mks80TestBytes.h"

namespace orl::test {

class LinkHarness : public mks80::Mks80LinkIo {
public:
    static constexpr size_t kEventRingSize = 64;
    static constexpr int kPollLimit = 64;

    explicit LinkHarness(MidiPortIo& io) : io_(io) {}

    void sendFrame(const uint8_t* bytes, int n) override
    {
        lastActivityMs = clockMs;
        if (++framesSent == loseFrame) return; // lost on the way
        if (bytes != nullptr && n > 0) io_.send(bytes, static_cast<size_t>(n));
    }
    int64_t nowMs() override { return clockMs; }
    void reply(const nlohmann::json& result) override { replies.push_back(result); }
    void queueReply(uint8_t opcode, uint8_t unit) override { replyCodes_.push_back(mks80::MakeReplyCode(opcode, unit)); }

    // A message that reached the instrument by another road (the host's MIDI input).
    void deliver(const Bytes& message) { inbox_.push_back(message); }

    void tick()
    {
        Bytes message;
        for (int i = 0; i < kPollLimit && io_.poll(message); ++i) classify(message);
        while (!inbox_.empty()) {
            classify(inbox_.front());
            inbox_.pop_front();
        }
        for (uint16_t code : replyCodes_) {
            uint8_t frame[mks80::kShortFrameSize];
            const int n = mks80::BuildReplyFrame(code, frame, sizeof frame);
            if (n > 0) sendFrame(frame, n);
        }
        replyCodes_.clear();
        mks80::CompletedDump completed;
        for (const mks80::HandshakeEvent& event : events_) {
            if (mks80::IsReceiveTransferEvent(event.opcode))
                receiver.handleEvent(event, completed);
            else
                sender.handleEvent(event);
        }
        events_.clear();
        if (completed.completed) receiver.liveDumpComplete(completed.bytes, completed.datCount);
        receiver.checkTimeout();
        sender.checkTimeout();
    }

    // Ticks every 2 ms until done(), or false once the clock, following real time, has
    // moved by the limit: a frame lost on the way then shows as the transfer's own
    // time-out (5 s) well within the wait.
    template <typename Predicate>
    bool tickUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
    {
        const auto start = std::chrono::steady_clock::now();
        const int64_t startMs = clockMs;
        while (!done()) {
            if (clockMs - startMs > limit.count()) return false;
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto elapsed = std::chrono::steady_clock::now() - start;
            clockMs = startMs + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        }
        return true;
    }
    // Ticks for a while of real time (to show that nothing more happens).
    void tickFor(std::chrono::milliseconds span)
    {
        tickUntil([] { return false; }, span);
    }

    // Replies for the page whose "operation" is op.
    std::vector<nlohmann::json> repliesFor(const std::string& op) const
    {
        std::vector<nlohmann::json> found;
        for (const auto& r : replies)
            if (r.value("operation", "") == op) found.push_back(r);
        return found;
    }

    int64_t clockMs = 1;
    int64_t lastActivityMs = 0; // the clock when a frame last left or arrived
    int framesSent = 0;
    int loseFrame = 0; // the frame (1-based, counted by sendFrame) that never arrives; 0 none
    std::vector<nlohmann::json> replies;
    mks80::Mks80DumpReceiver receiver{*this};
    mks80::Mks80DumpSender sender{*this};

private:
    void classify(const Bytes& message)
    {
        lastActivityMs = clockMs;
        const mks80::FileMessageDecodeResult file =
            mks80::decodeFileMessage(message.data(), static_cast<int>(message.size()));
        if (!file.ok) {
            if (receiver.refusesDamagedDat(message.data(), static_cast<int>(message.size()), file)) {
                const uint8_t unit = message[mks80::kUnitByte];
                queueReply(mks80::kOpErr, unit);
                if (events_.size() < kEventRingSize) events_.push_back(mks80::MakeRefusedDatEvent(unit));
            }
            return;
        }
        const mks80::HandshakeRoute route = mks80::RouteHandshake(file.opcode, sender.armed(), sender.sending());
        bool queued = false;
        if (route.queueEvent && events_.size() < kEventRingSize) {
            events_.push_back(mks80::MakeHandshakeEvent(file));
            queued = true;
        }
        if (route.acknowledge) queueReply(queued ? mks80::kOpAck : mks80::kOpRjc, file.unit);
        if (route.reply != 0) queueReply(route.reply, file.unit);
    }

    MidiPortIo& io_;
    std::deque<Bytes> inbox_;
    std::vector<uint16_t> replyCodes_;
    std::vector<mks80::HandshakeEvent> events_;
};

} // namespace orl::test
