/*
 * Drives a simulated synthesizer entirely through SysEx frames and checks what it stores, what it
 * answers and which state it ends in. Frames go in through receive(), and the unit's own frames
 * come back through a callback into a queue that the tests empty one at a time. The first two
 * tests send whole sounds and single edits and compare the resulting parameter image with the
 * source values. The rest walk through the dump handshake in both directions, where the peer's
 * ACK, ERR or RJC decides the next step, and use injected faults, delays and reply counts to leave
 * the normal path.
 */
#include "tests/hardware/SimulatedMks80.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>

#include "hardware/Mks80Sysex.h"

namespace orl::test {
namespace {

using namespace orl::mks80;
using Fault = SimulatedMks80::Fault;
using State = SimulatedMks80::State;

// The instrument's side of the wire: what the unit sent, in order.
struct Wire {
    // Declared before the unit so that the queue exists before the callback can run and is
    // destroyed after the unit.
    std::deque<Bytes> fromUnit;
    // The callback captures this, so a Wire has to stay where it was built; a copy's callback
    // would still push into the original's queue.
    SimulatedMks80 unit{[this](const Bytes& frame) { fromUnit.push_back(frame); }};

    // Removes the oldest frame; an empty result means the unit has sent nothing more, which the
    // tests use as "no answer".
    Bytes take()
    {
        if (fromUnit.empty())
            return {};
        Bytes frame = fromUnit.front();
        fromUnit.pop_front();
        return frame;
    }
    // Consumes a whole frame and returns its third byte, the opcode. With no frame queued, or one
    // too short, it returns 0, so a 0 in an expected opcode list stands for silence.
    uint8_t takeOpcode()
    {
        const Bytes frame = take();
        return frame.size() > 2 ? frame[2] : 0;
    }
};

double valueOf(int idx, void* ctx)
{
    return static_cast<const double*>(ctx)[idx];
}

// Context for toneValueOf: the full sound array plus which of its two tones to read. The same
// tone-relative index then serves both tones.
struct ToneContext {
    const double* sound;
    bool lower;
};

double toneValueOf(int idx, void* ctx)
{
    const auto* c = static_cast<const ToneContext*>(ctx);
    return c->sound[c->lower ? idx + kToneBOffset : idx];
}

// The value a parameter has after a trip through its byte.
double onTheWire(int idx, double x)
{
    // The callback ignores the index and returns x for whatever parameter is asked for. A
    // parameter the builder refuses, shown by a length of 0, comes back as NaN, which the
    // fixture's SetUp tests for.
    Bytes frame(kIprSingleSize);
    auto constant = [](int, void* v) { return *static_cast<double*>(v); };
    if (buildParamIPR(idx, 0, constant, &x, frame.data(), kIprSingleSize) == 0)
        return std::nan("");
    return decodeIPR(frame.data(), kIprSingleSize).entries[0].value;
}

// PGR, upper and lower patch APR, tone A and tone B APR: how the instrument sends a sound.
std::vector<Bytes> wholeSoundFrames(const double* sound, int program)
{
    std::vector<Bytes> frames;
    // One scratch buffer serves all five frames. Each builder returns the length it wrote, and
    // emplace_back copies just that many bytes before the next builder overwrites them.
    Bytes buffer(64);
    frames.emplace_back(buffer.begin(), buffer.begin() + buildPatchPgr(0, program, buffer.data(), 64));
    // The builder's context is an untyped non-const pointer, hence the const_cast; valueOf only
    // reads through it.
    for (int group : {1, 2})
        frames.emplace_back(buffer.begin(),
                            buffer.begin() + buildPatchApr(group, 0, valueOf, const_cast<double*>(sound), buffer.data(), 64));
    for (bool lower : {false, true}) {
        ToneContext ctx{sound, lower};
        frames.emplace_back(buffer.begin(),
                            buffer.begin() + buildToneApr(lower ? 2 : 1, 0, toneValueOf, &ctx, buffer.data(), 64));
    }
    return frames;
}

// Holds a sound whose values have already been rounded to what a parameter byte can carry, so the
// tests can compare doubles with EXPECT_EQ instead of a tolerance.
class SimulatedMks80Sound : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixed seed gives the same sound on every run, so a failing parameter can be
        // reproduced.
        std::mt19937 random(1234);
        std::uniform_real_distribution<double> any(0.0, 1.0);
        for (int i = 0; i < SimulatedMks80::kParamCount; ++i) {
            const double carried = onTheWire(i, any(random));
            // A parameter that no IPR carries gets 0.5, which keeps NaN out of the array; NaN
            // would never compare equal.
            sound[i] = std::isnan(carried) ? 0.5 : carried;
        }
    }

    double sound[SimulatedMks80::kParamCount];
    Wire wire;
};

TEST_F(SimulatedMks80Sound, WholeSoundThroughPgrAndAprLeavesTheImageEqualToTheSound)
{
    for (const Bytes& frame : wholeSoundFrames(sound, 0))
        wire.unit.receive(frame);

    // One PGR and four APR frames.
    EXPECT_EQ(wire.unit.parameterFrames(), 5);
    EXPECT_EQ(wire.unit.program(), 0);
    int carried = 0;
    for (int i = 0; i < SimulatedMks80::kParamCount; ++i) {
        // The ranges hold 14 + 48 + 48 + 11 = 121 parameters, the total checked after the loop.
        // Indices outside them must still read NaN, meaning the unit was never told their value.
        const bool inApr = (i >= 3 && i <= 16) || (i >= 18 && i <= 65) || (i >= 67 && i <= 114)
                           || (i >= 170 && i <= 180);
        if (inApr) {
            EXPECT_EQ(wire.unit.imageValue(i), sound[i]) << "parameter " << i;
            ++carried;
        } else {
            EXPECT_TRUE(std::isnan(wire.unit.imageValue(i))) << "parameter " << i << " is not part of a sound";
        }
    }
    EXPECT_EQ(carried, 121);
    EXPECT_TRUE(wire.fromUnit.empty()) << "parameter messages get no answer";
}

TEST_F(SimulatedMks80Sound, LiveIprEditsReachTheImage)
{
    for (const Bytes& frame : wholeSoundFrames(sound, 12))
        wire.unit.receive(frame);
    EXPECT_EQ(wire.unit.program(), 12);

    // The values must survive the trip through their parameter's byte exactly, because the image
    // is compared with EXPECT_EQ. Indices 169 and 0 lie outside the APR ranges, so only the
    // imageValue check covers them, not the frame comparison.
    const struct {
        int index;
        double value;
    } edits[] = {{29, 0.25}, {78, 1.0}, {70, 0.75}, {173, 1.0}, {4, 0.0}, {169, 0.4}, {0, 0.9}};
    Bytes frame(kIprSingleSize);
    for (const auto& edit : edits) {
        // A mutable copy, since the builder takes its context as a non-const pointer.
        double value = edit.value;
        ASSERT_EQ(buildParamIPR(edit.index, 0, [](int, void* v) { return *static_cast<double*>(v); }, &value,
                                frame.data(), kIprSingleSize),
                  kIprSingleSize);
        wire.unit.receive(frame);
        sound[edit.index] = edit.value;
    }
    for (const auto& edit : edits)
        EXPECT_EQ(wire.unit.imageValue(edit.index), edit.value) << "parameter " << edit.index;
    EXPECT_EQ(wire.unit.imageValue(30), sound[30]) << "an edit touches only its parameter";
    // The image, sent back as APR, reads as the edited sound would: IPR parameter bytes
    // and APR positions agree.
    const std::vector<Bytes> expected = wholeSoundFrames(sound, 12);
    const std::vector<Bytes> image = wire.unit.imageAsAprFrames();
    ASSERT_EQ(image.size(), 4u);
    // expected[0] is the PGR, which the image does not contain, so image frame i matches expected
    // frame i + 1.
    for (size_t i = 0; i < image.size(); ++i)
        EXPECT_EQ(hex(image[i]), hex(expected[i + 1])) << "APR " << i;

    // A frame for another unit number, or a malformed one, changes nothing.
    Bytes otherUnit = {0xF0, 0x41, 0x36, 0x05, 0x20, 0x20, 0x01, 24, 0, 0xF7};
    wire.unit.receive(otherUnit);
    // The value byte 0x80 has its top bit set, which MIDI does not allow for data inside a SysEx
    // message.
    Bytes damaged = {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x01, 24, 0x80, 0xF7};
    wire.unit.receive(damaged);
    EXPECT_EQ(wire.unit.imageValue(29), 0.25);
}

TEST(SimulatedMks80, SendsItsMemoryAfterRqfOneFramePerAck)
{
    Wire wire;
    Bytes rqf(13);
    buildRqf(0, rqf.data(), 13);
    wire.unit.receive(rqf);

    EXPECT_EQ(wire.unit.state(), State::SendingDump);
    ASSERT_EQ(wire.fromUnit.size(), 1u) << "nothing more before the ACK";
    EXPECT_EQ(wire.takeOpcode(), kOpWsf);
    std::vector<Bytes> blocks;
    // The first ACK answers the WSF and each later one the preceding DAT. The loop leaves on the
    // EOF without acknowledging it, so the dump is not yet counted as sent. If the unit stops
    // answering, take() returns an empty frame and the assertion ends the test.
    for (;;) {
        wire.unit.receive(shortFrame(kOpAck, 0));
        const Bytes frame = wire.take();
        ASSERT_FALSE(frame.empty());
        const FileMessageDecodeResult r = decodeFileMessage(frame.data(), static_cast<int>(frame.size()));
        ASSERT_TRUE(r.ok) << hex(frame);
        if (r.opcode == kOpEof)
            break;
        ASSERT_EQ(r.opcode, kOpDat);
        blocks.emplace_back(r.data.begin(), r.data.end());
    }
    EXPECT_EQ(blocks.size(), 4u);
    EXPECT_EQ(wire.unit.dumpsSent(), 0) << "the EOF still waits for its ACK";
    wire.unit.receive(shortFrame(kOpAck, 0));
    EXPECT_EQ(wire.unit.dumpsSent(), 1);
    EXPECT_EQ(wire.unit.state(), State::Idle);
    EXPECT_TRUE(wire.fromUnit.empty());
}

TEST(SimulatedMks80, ResendsAfterErrAndStopsOnRjc)
{
    Wire wire;
    wire.unit.setMemory({Bytes(248, 1), Bytes(248, 2)});
    // The fault spoils one DAT only, so the same block sent again after the ERR arrives intact.
    wire.unit.injectFault(Fault::DamageNextDat);
    wire.unit.startDump();
    EXPECT_EQ(wire.takeOpcode(), kOpWsf);
    wire.unit.receive(shortFrame(kOpAck, 0));

    Bytes damaged = wire.take();
    const FileMessageDecodeResult bad = decodeFileMessage(damaged.data(), static_cast<int>(damaged.size()));
    EXPECT_STREQ(bad.error, "DAT checksum mismatch");
    wire.unit.receive(shortFrame(kOpErr, 0));
    const Bytes resent = wire.take();
    EXPECT_TRUE(decodeFileMessage(resent.data(), static_cast<int>(resent.size())).ok) << "the resent frame is whole";
    EXPECT_EQ(hex(resent), hex(datFrame(0, Bytes(248, 1))));

    // This ACK moves the unit on to the second block; the RJC then arrives in the middle of the
    // dump.
    wire.unit.receive(shortFrame(kOpAck, 0));
    EXPECT_EQ(wire.takeOpcode(), kOpDat);
    wire.unit.receive(shortFrame(kOpRjc, 0));
    EXPECT_EQ(wire.unit.dumpsAborted(), 1);
    EXPECT_EQ(wire.unit.state(), State::Idle);
    wire.unit.receive(shortFrame(kOpAck, 0));
    EXPECT_TRUE(wire.fromUnit.empty()) << "an ACK after the abort is ignored";
}

TEST(SimulatedMks80, DroppedFramesAndSilenceLeaveThePeerWaiting)
{
    Wire wire;
    wire.unit.injectFault(Fault::DropNextFrame);
    wire.unit.startDump();
    EXPECT_TRUE(wire.fromUnit.empty()) << "the WSF was lost on the way";
    // The unit logs a frame as sent even when the fault keeps it from the callback.
    EXPECT_EQ(wire.unit.sentFrames().size(), 1u);
    EXPECT_EQ(wire.unit.state(), State::SendingDump) << "the unit still waits for the ACK";

    Wire deaf;
    deaf.unit.injectFault(Fault::NoAnswer);
    Bytes rqf(13);
    buildRqf(0, rqf.data(), 13);
    deaf.unit.receive(rqf);
    EXPECT_TRUE(deaf.fromUnit.empty());
    EXPECT_EQ(deaf.unit.state(), State::Idle);
    // NoAnswer lasts until it is cleared, unlike the faults that are used up by one frame. The
    // first RQF left the unit idle, so the same request has to be sent again to start the dump.
    deaf.unit.clearFaults();
    deaf.unit.receive(rqf);
    EXPECT_EQ(deaf.takeOpcode(), kOpWsf);
}

TEST(SimulatedMks80, ReceivesADumpAfterItsRqf)
{
    Wire wire;
    wire.unit.requestDump();
    EXPECT_EQ(wire.takeOpcode(), kOpRqf);
    EXPECT_EQ(wire.unit.state(), State::RequestingDump);

    const Bytes first(248, 0x11), second(248, 0x22);
    wire.unit.receive(datFrame(0, first));
    EXPECT_EQ(wire.takeOpcode(), kOpAck);

    Bytes damaged = datFrame(0, second);
    // Flips one bit in the data, 0x22 to 0x23, so the byte stays valid MIDI data but no longer
    // fits the checksum. The refused block must not be stored: the finished dump holds just first
    // and second.
    damaged[100] ^= 0x01;
    wire.unit.receive(damaged);
    EXPECT_EQ(wire.takeOpcode(), kOpErr) << "a damaged DAT is answered with ERR";
    wire.unit.receive(datFrame(0, second));
    EXPECT_EQ(wire.takeOpcode(), kOpAck);

    Bytes eof(6);
    buildEof(0, eof.data(), 6);
    wire.unit.receive(eof);
    EXPECT_EQ(wire.takeOpcode(), kOpAck);
    ASSERT_EQ(wire.unit.receivedDumps().size(), 1u);
    EXPECT_EQ(wire.unit.receivedDumps()[0], (std::vector<Bytes>{first, second}));
    EXPECT_EQ(wire.unit.state(), State::Idle);

    // Outside a transfer DAT and EOF get no answer.
    wire.unit.receive(datFrame(0, first));
    wire.unit.receive(eof);
    EXPECT_TRUE(wire.fromUnit.empty());
}

TEST(SimulatedMks80, InjectedRepliesAndRejectedRequests)
{
    Wire wire;
    wire.unit.requestDump();
    wire.take();
    wire.unit.injectFault(Fault::ReplyErr);
    wire.unit.receive(datFrame(0, Bytes(248, 3)));
    EXPECT_EQ(wire.takeOpcode(), kOpErr);
    // The injected RJC replaces the reply without ending the transfer, so the next DAT is still
    // acknowledged. An RJC received from the peer, as below, does return the unit to idle.
    wire.unit.injectFault(Fault::ReplyRjc);
    wire.unit.receive(datFrame(0, Bytes(248, 3)));
    EXPECT_EQ(wire.takeOpcode(), kOpRjc);
    wire.unit.receive(datFrame(0, Bytes(248, 3)));
    EXPECT_EQ(wire.takeOpcode(), kOpAck) << "each injected reply replaces one ACK";

    Wire rejected;
    rejected.unit.requestDump();
    rejected.take();
    rejected.unit.receive(shortFrame(kOpRjc, 0));
    EXPECT_EQ(rejected.unit.requestsRejected(), 1);
    EXPECT_EQ(rejected.unit.state(), State::Idle);

    // A WSF offers a dump without a request.
    Bytes wsf(13);
    buildWsf(0, wsf.data(), 13);
    rejected.unit.receive(wsf);
    EXPECT_EQ(rejected.takeOpcode(), kOpAck);
    EXPECT_EQ(rejected.unit.state(), State::ReceivingDump);
}

TEST(SimulatedMks80, HoldsItsRqfAnswerBackAndSendsQueuedDumpsBackToBack)
{
    Wire wire;
    wire.unit.setMemory({Bytes(248, 1)});
    wire.unit.queueDump({Bytes(248, 2), Bytes(248, 3)});
    wire.unit.setRqfAnswerDelayMs(300);
    // advance() takes an absolute time in milliseconds, not a step. The request arrives at 1000
    // with a delay of 300, so nothing is sent at 1299 and the WSF goes out at 1300.
    wire.unit.advance(1000);
    Bytes rqf(13);
    buildRqf(0, rqf.data(), 13);
    wire.unit.receive(rqf);
    wire.unit.advance(1299);
    EXPECT_TRUE(wire.fromUnit.empty());
    wire.unit.advance(1300);
    EXPECT_EQ(wire.takeOpcode(), kOpWsf);

    std::vector<uint8_t> opcodes;
    // The queue must be empty before each ACK, so the loop stops early if one ACK ever yields two
    // frames. The one-block memory gives DAT, EOF; the ACK of that EOF brings the queued dump's
    // WSF, then DAT, DAT, EOF. The last three ACKs get nothing, recorded as 0.
    for (int i = 0; i < 9 && wire.fromUnit.empty(); ++i) {
        wire.unit.receive(shortFrame(kOpAck, 0));
        opcodes.push_back(wire.takeOpcode());
    }
    EXPECT_EQ(opcodes, (std::vector<uint8_t>{kOpDat, kOpEof, kOpWsf, kOpDat, kOpDat, kOpEof, 0, 0, 0}));
    EXPECT_EQ(wire.unit.dumpsSent(), 2);
}

TEST(SimulatedMks80, AnswersErrOrFallsSilentAfterSoManyAcks)
{
    Wire wire;
    // Two ACKs are given first, the third DAT gets the ERR, and the fourth is acknowledged again:
    // the reply is used once.
    wire.unit.replyAfterAcks(kOpErr, 2);
    wire.unit.requestDump();
    wire.take();
    std::vector<uint8_t> answers;
    for (int k = 0; k < 4; ++k) {
        wire.unit.receive(datFrame(0, Bytes(248, static_cast<uint8_t>(k))));
        answers.push_back(wire.takeOpcode());
    }
    EXPECT_EQ(answers, (std::vector<uint8_t>{kOpAck, kOpAck, kOpErr, kOpAck}));

    Wire silent;
    // Silence, by contrast, lasts: after one ACK the remaining two DATs get no answer, though all
    // three are logged as heard.
    silent.unit.silenceAfterAcks(1);
    silent.unit.requestDump();
    silent.take();
    answers.clear();
    for (int k = 0; k < 3; ++k) {
        silent.unit.receive(datFrame(0, Bytes(248, 1)));
        answers.push_back(silent.takeOpcode());
    }
    EXPECT_EQ(answers, (std::vector<uint8_t>{kOpAck, 0, 0}));
    EXPECT_EQ(silent.unit.heardFrames().size(), 3u) << "a silent unit still hears";
}

} // namespace
} // namespace orl::test
