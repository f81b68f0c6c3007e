/*
 * Plays the instrument's end of the dump handshake and keeps the parameter values it is sent.
 * receive() filters the frames and hands them to the parameter image or to the handshake, where
 * state_ decides the answer. A dump leaves one frame at a time, the next when the last is
 * acknowledged. Outgoing frames pass through send(), which may hold them until advance() reaches
 * their time, and then transmit(), which records them. Faults are set beforehand and mostly used
 * up by the reply or frame they spoil; deafness and silence last until clearFaults().
 */
#include "tests/hardware/SimulatedMks80.h"

#include <algorithm>
#include <limits>

#include "hardware/Mks80Sysex.h"

namespace orl::test {

using namespace orl::mks80;

SimulatedMks80::SimulatedMks80(Sender send, int unit) : sender_(std::move(send)), unit_(unit & 0x0F)
{
    // NaN marks a parameter that no frame has set yet; 0 could not, as it may be a real value.
    for (double& value : image_)
        value = std::numeric_limits<double>::quiet_NaN();
    // A small memory with a recognisable pattern, so that a dump has content by default.
    for (int block = 0; block < 4; ++block) {
        Bytes data(kDatDataSize);
        // Block 1, byte 20 holds (140 + 31) & 0x7F = 43. These are the same bytes that
        // patternedBlocks(4) gives.
        for (int i = 0; i < kDatDataSize; ++i)
            data[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 7 + block * 31) & 0x7F);
        memory_.push_back(std::move(data));
    }
}

double SimulatedMks80::imageValue(int paramIdx) const
{
    if (paramIdx < 0 || paramIdx >= kParamCount)
        return std::numeric_limits<double>::quiet_NaN();
    return image_[paramIdx];
}

std::vector<Bytes> SimulatedMks80::imageAsAprFrames() const
{
    struct Context {
        const SimulatedMks80* unit;
        int offset; // tone B reads the tone A index plus kToneBOffset
    };
    auto value = [](int idx, void* ctx) {
        const auto* c = static_cast<const Context*>(ctx);
        const double v = c->unit->imageValue(idx + c->offset);
        return std::isnan(v) ? 0.0 : v;
    };
    std::vector<Bytes> frames;
    Bytes frame(kToneAprSize);
    for (int group : {1, 2}) {
        Context c{this, 0};
        // The builder's result is the frame's length, so the buffer is cut to it for the copy and
        // grown again before the next build, which is told it has kToneAprSize bytes.
        frame.resize(static_cast<size_t>(buildPatchApr(group, unit_, value, &c, frame.data(), kToneAprSize)));
        frames.push_back(frame);
        frame.resize(kToneAprSize);
    }
    for (int group : {1, 2}) {
        Context c{this, group == 2 ? kToneBOffset : 0};
        buildToneApr(group, unit_, value, &c, frame.data(), kToneAprSize);
        frames.push_back(frame);
    }
    return frames;
}

void SimulatedMks80::injectFault(Fault fault)
{
    switch (fault) {
    case Fault::NoAnswer: deaf_ = true; break;
    case Fault::ReplyErr: pendingReplyFault_ = kOpErr; break;
    case Fault::ReplyRjc: pendingReplyFault_ = kOpRjc; break;
    case Fault::DropNextFrame: dropNext_ = true; break;
    case Fault::DamageNextDat: damageNextDat_ = true; break;
    }
}

// Faults alone are reset: a transfer under way and frames already scheduled carry on.
void SimulatedMks80::clearFaults()
{
    deaf_ = false;
    pendingReplyFault_ = 0;
    acksBeforeFault_ = 0;
    silenceCountdown_ = -1;
    silent_ = false;
    dropNext_ = false;
    damageNextDat_ = false;
    damageDatAt_ = -1;
    dropDatAt_ = -1;
    moveOnAfterErr_ = false;
}

void SimulatedMks80::replyAfterAcks(uint8_t opcode, int acks)
{
    // With acks = 2 the first two ACKs go out as they are and the third is replaced by opcode,
    // once.
    pendingReplyFault_ = opcode;
    acksBeforeFault_ = acks;
}

void SimulatedMks80::advance(int64_t nowMs)
{
    now_ = nowMs;
    while (!scheduled_.empty() && scheduled_.front().first <= now_) {
        Bytes frame = std::move(scheduled_.front().second);
        // The frame leaves the queue before it is transmitted, because a sender_ that answers at
        // once can lead back into send(), which reads and extends the queue.
        scheduled_.pop_front();
        transmit(std::move(frame));
    }
}

void SimulatedMks80::send(Bytes frame, int64_t delayMs)
{
    // Nothing overtakes a frame that is held back.
    if (delayMs > 0 || !scheduled_.empty()) {
        // A due time is never earlier than the one before it, which keeps the queue sorted for
        // advance(). At time 100, a frame delayed by 50 is due at 150, and one sent right after it
        // without delay is due at 150 too, behind it.
        const int64_t due = std::max(now_ + delayMs, scheduled_.empty() ? now_ : scheduled_.back().first);
        scheduled_.emplace_back(due, std::move(frame));
        return;
    }
    transmit(std::move(frame));
}

void SimulatedMks80::transmit(Bytes frame)
{
    // A dropped frame is recorded as well: sent_ tells what the unit sent, not what arrived.
    sent_.push_back(frame);
    if (dropNext_) {
        dropNext_ = false;
        return;
    }
    if (sender_)
        sender_(frame);
}

void SimulatedMks80::reply(uint8_t opcode)
{
    // A countdown of 2 lets two ACKs pass; the third is withheld, and from then on receive()
    // records frames without acting on them.
    if (opcode == kOpAck && silenceCountdown_ >= 0) {
        if (silenceCountdown_ == 0) {
            silenceCountdown_ = -1;
            silent_ = true;
            return;
        }
        --silenceCountdown_;
    }
    if (opcode == kOpAck && pendingReplyFault_ != 0 && acksBeforeFault_-- == 0) {
        opcode = static_cast<uint8_t>(pendingReplyFault_);
        pendingReplyFault_ = 0;
        acksBeforeFault_ = 0;
    }
    send(shortFrame(opcode, unit_));
}

void SimulatedMks80::startDump()
{
    if (state_ != State::Idle)
        return;
    startDumpAfter(0);
}

void SimulatedMks80::startDumpAfter(int64_t delayMs)
{
    dumpFrames_.clear();
    Bytes frame(kFileRequestSize);
    buildWsf(unit_, frame.data(), kFileRequestSize);
    dumpFrames_.push_back(frame);
    for (const Bytes& block : memory_)
        dumpFrames_.push_back(datFrame(unit_, block));
    frame.resize(kShortFrameSize);
    buildEof(unit_, frame.data(), kShortFrameSize);
    dumpFrames_.push_back(frame);
    // Position 0 is the WSF, the blocks follow from 1, and the EOF is last: four blocks make six
    // frames. damageDatAt_ and dropDatAt_ count in these positions, so 1 is the first DAT.
    dumpPosition_ = 0;
    state_ = State::SendingDump;
    sendCurrentDumpFrame(delayMs);
}

void SimulatedMks80::requestDump()
{
    if (state_ != State::Idle)
        return;
    incoming_.clear();
    // The state changes before the frame leaves, so that an answer given from within sender_
    // already meets the right state.
    state_ = State::RequestingDump;
    Bytes frame(kFileRequestSize);
    buildRqf(unit_, frame.data(), kFileRequestSize);
    send(frame);
}

void SimulatedMks80::sendCurrentDumpFrame(int64_t delayMs)
{
    // Damage is done to a copy, so a repeat after ERR sends the frame intact.
    Bytes frame = dumpFrames_[dumpPosition_];
    const bool dat = frame.size() == kDatSize && frame[2] == kOpDat;
    if (dat && static_cast<int>(dumpPosition_) == damageDatAt_) {
        damageDatAt_ = -1;
        damageNextDat_ = true;
    }
    if (dat && static_cast<int>(dumpPosition_) == dropDatAt_) {
        dropDatAt_ = -1;
        dropNext_ = true;
    }
    if (damageNextDat_ && dat) {
        damageNextDat_ = false;
        // Byte 253 is the checksum, after 5 header and 248 data bytes. The mask keeps it a 7-bit
        // value: 0x7F becomes 0x00.
        frame[253] = static_cast<uint8_t>((frame[253] + 1) & 0x7F);
    }
    send(std::move(frame), delayMs);
}

void SimulatedMks80::receive(const uint8_t* bytes, int n)
{
    if (bytes == nullptr || n < 6 || bytes[0] != 0xF0)
        return;
    // A deaf unit does not even record the frame, whereas a silent one does.
    if (deaf_)
        return;
    heard_.emplace_back(bytes, bytes + n);
    if (silent_)
        return;
    if (bytes[1] != 0x41 || bytes[3] != unit_)
        return;
    const uint8_t op = bytes[2];
    if (op == kOpIpr || op == kOpApr || op == kOpPgr)
        applyParameters(bytes, n);
    else if (op >= 0x40 && op <= 0x4F)
        handleFileMessage(bytes, n);
}

void SimulatedMks80::applyParameters(const uint8_t* bytes, int n)
{
    if (bytes[2] == kOpPgr) {
        if (n == kPgrSize && bytes[4] == 0x20 && bytes[5] == 0x30 && bytes[6] == 0 && bytes[7] < 0x80
            && bytes[8] == 0 && bytes[9] == 0xF7) {
            program_ = bytes[7];
            ++parameterFrames_;
        }
        return;
    }
    const IPRDecodeResult r = bytes[2] == kOpIpr ? decodeIPR(bytes, n) : decodeAPR(bytes, n);
    // A frame that fails to decode changes no value and is not counted.
    if (!r.ok)
        return;
    for (int i = 0; i < r.count; ++i) {
        const DecodedParam& e = r.entries[static_cast<size_t>(i)];
        image_[e.paramIdx] = e.value;
    }
    ++parameterFrames_;
}

void SimulatedMks80::handleFileMessage(const uint8_t* bytes, int n)
{
    const FileMessageDecodeResult r = decodeFileMessage(bytes, n);
    const bool receiving = state_ == State::RequestingDump || state_ == State::ReceivingDump;
    if (!r.ok) {
        // The state and the blocks collected so far stay as they are, so the sender can repeat the
        // damaged block.
        if (r.opcode == kOpDat && receiving)
            reply(kOpErr);
        return;
    }
    switch (r.opcode) {
    case kOpRqf:
        if (state_ == State::Idle)
            startDumpAfter(rqfDelayMs_);
        else
            reply(kOpRjc);
        break;
    case kOpWsf:
        if (state_ == State::Idle || state_ == State::RequestingDump) {
            incoming_.clear();
            state_ = State::ReceivingDump;
            reply(kOpAck);
        } else {
            reply(kOpRjc);
        }
        break;
    case kOpDat:
        // A DAT straight after the unit's own request is accepted too, without a WSF before it.
        if (receiving) {
            incoming_.emplace_back(r.data.begin(), r.data.end());
            state_ = State::ReceivingDump;
            reply(kOpAck);
        }
        break;
    case kOpEof:
        if (receiving) {
            reply(kOpAck);
            // An EOF that answers a request before any WSF or DAT ends the transfer without
            // recording a dump.
            if (state_ == State::ReceivingDump)
                receivedDumps_.push_back(incoming_);
            incoming_.clear();
            state_ = State::Idle;
        }
        break;
    case kOpErr:
        // ERR repeats the current frame, with no limit on the number of times. With
        // moveOnAfterErr_ it counts as an ACK instead.
        if (state_ == State::SendingDump && !moveOnAfterErr_) {
            sendCurrentDumpFrame();
            break;
        }
        [[fallthrough]];
    case kOpAck:
        if (state_ == State::SendingDump) {
            ++dumpPosition_;
            // With six frames, the ACK for the EOF moves the position from 5 to 6 and completes
            // the dump.
            if (dumpPosition_ == dumpFrames_.size()) {
                ++dumpsSent_;
                // startDump() does nothing unless the unit is idle, so this must come before a
                // following memory is sent.
                state_ = State::Idle;
                if (!following_.empty()) {
                    memory_ = std::move(following_.front());
                    following_.pop_front();
                    startDump();
                }
            } else {
                sendCurrentDumpFrame();
            }
        }
        break;
    case kOpRjc:
        // RJC ends a transfer in either direction. A dump being received is discarded without
        // being counted here.
        if (state_ == State::SendingDump)
            ++dumpsAborted_;
        else if (state_ == State::RequestingDump)
            ++requestsRejected_;
        incoming_.clear();
        state_ = State::Idle;
        break;
    default:
        break;
    }
}

} // namespace orl::test
