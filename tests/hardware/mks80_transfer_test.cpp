// The two bulk-dump transfers on an injected clock, the handshake routing and the
// host-road outbox. The transfers over a real MIDI link are in Mks80LinkOverJackTest.
#include <gtest/gtest.h>

#include <deque>

#include "hardware/Mks80DumpReceiver.h"
#include "hardware/Mks80DumpSender.h"
#include "hardware/Mks80FrameOutbox.h"
#include "platform/Base64.h"
#include "tests/hardware/LogCapture.h"
#include "tests/hardware/Mks80TestBytes.h"

namespace orl::mks80 {
namespace {

using test::Bytes;
using test::datFrame;
using test::hex;
using test::shortFrame;
using Json = nlohmann::json;

// Records what the transfers send, reply and queue; the clock is the test's.
struct FakeLink : Mks80LinkIo {
    // Copies the bytes into a vector of its own, so a frame can still be checked after the
    // sender's buffer has been reused or freed.
    void sendFrame(const uint8_t* bytes, int n) override { frames.emplace_back(bytes, bytes + n); }
    int64_t nowMs() override { return now; }
    void reply(const Json& result) override { replies.push_back(result); }
    void queueReply(uint8_t opcode, uint8_t unit) override { replyCodes.push_back(MakeReplyCode(opcode, unit)); }

    // Reduces the sent frames to their third byte, so a test can compare the order of messages
    // without their contents: F0 41 4E 0C 20 F7 gives 4E. A frame of two bytes or fewer gives 0
    // instead of a read past its end.
    std::vector<uint8_t> opcodes() const
    {
        std::vector<uint8_t> ops;
        for (const Bytes& f : frames) ops.push_back(f.size() > 2 ? f[2] : 0);
        return ops;
    }

    // Moves only when a test adds to it, which is what lets the time-out tests tell 5000 ms from
    // 5001 ms exactly.
    int64_t now = 1000;
    std::vector<Bytes> frames;
    std::vector<Json> replies;
    std::vector<uint16_t> replyCodes;
};

// Takes raw bytes through the real decoder, so the transfers get the same kind of event as from a
// received frame. The check is EXPECT, not ASSERT, because ASSERT can only return from a void
// function; after a bad decode the event is still built and the test goes on, already failed.
HandshakeEvent eventOf(const Bytes& frame)
{
    const FileMessageDecodeResult r = decodeFileMessage(frame.data(), static_cast<int>(frame.size()));
    EXPECT_TRUE(r.ok) << hex(frame);
    return MakeHandshakeEvent(r);
}

Bytes wsfFrame(int unit)
{
    // The vector has its full size before the build call, because the builder writes through a
    // plain pointer and is told the room it has.
    Bytes f(kFileRequestSize);
    buildWsf(unit, f.data(), kFileRequestSize);
    return f;
}

Bytes rqfFrame(int unit)
{
    Bytes f(kFileRequestSize);
    buildRqf(unit, f.data(), kFileRequestSize);
    return f;
}

// ---------------------------------------------------------------- receiving

struct Receiving {
    // Declared before the receiver, which takes a reference to it: members are constructed in this
    // order and destroyed in reverse, so the link outlives its user.
    FakeLink link;
    Mks80DumpReceiver receiver{link};

    // One pump tick's events; the completed dump is announced after the loop.
    void events(const std::vector<Bytes>& frames)
    {
        // One result object serves the whole batch, so a call announces at most one dump however
        // many frames it is given. A test that expects two announcements has to make two calls.
        CompletedDump completed;
        for (const Bytes& f : frames) receiver.handleEvent(eventOf(f), completed);
        if (completed.completed) receiver.liveDumpComplete(completed.bytes, completed.datCount);
    }
};

TEST(Mks80DumpReceiver, RequestedDumpIsCollectedAndAnnounced)
{
    Receiving r;
    // The request goes out addressed to unit 0, yet the frames below come from unit 2 and are
    // accepted, so the answering unit need not be the one that was asked.
    r.receiver.request();
    ASSERT_EQ(r.link.frames.size(), 1u);
    EXPECT_EQ(hex(r.link.frames[0]), hex(rqfFrame(0)));
    EXPECT_TRUE(r.receiver.awaiting());

    const Bytes a(248, 0x11), b(248, 0x22);
    // No WSF comes first here: after an RQF the first DAT opens the dump by itself.
    r.events({datFrame(2, a), datFrame(2, b), shortFrame(kOpEof, 2)});
    ASSERT_EQ(r.link.replies.size(), 1u);
    // Json objects compare by content, so the order of the keys in the expected text doesn't
    // matter.
    EXPECT_EQ(r.link.replies[0], Json::parse(R"j({"operation":"mksBulkDumpAvailable","status":"ok","datMessages":2,
                                                  "sourceName":"MKS-80 MIDI dump"})j"));
    EXPECT_FALSE(r.receiver.awaiting());
    EXPECT_FALSE(r.receiver.receiving());

    CompletedDump dump;
    // formatChoice does two things at once: it reports the chosen format and hands the pending
    // dump to the caller through the second argument. Afterwards nothing is pending, so one dump
    // can't be taken twice.
    EXPECT_EQ(r.receiver.formatChoice(Json{{"choice", "mid"}}, dump), Mks80DumpReceiver::FormatChoice::Mid);
    EXPECT_EQ(dump.datCount, 2);
    // The expected bytes are the two DAT frames end to end. The closing EOF is not part of the
    // dump.
    Bytes expected = datFrame(2, a);
    const Bytes second = datFrame(2, b);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(hex(dump.bytes), hex(expected)) << "frames are rebuilt byte for byte";
    EXPECT_FALSE(r.receiver.hasPendingDump());
}

TEST(Mks80DumpReceiver, UnrequestedWsfAndTheSecondDumpReplacesTheFirst)
{
    Receiving r;
    r.events({wsfFrame(0), datFrame(0, Bytes(248, 1)), datFrame(0, Bytes(248, 2)), datFrame(0, Bytes(248, 3)),
              shortFrame(kOpEof, 0)});
    ASSERT_EQ(r.link.replies.size(), 1u);
    EXPECT_EQ(r.link.replies[0]["datMessages"], 3);

    // The first dump has not been taken yet when this one completes. The count of 1 below, not 4,
    // shows that the new dump replaces the old one and is not appended to it.
    r.events({wsfFrame(0), datFrame(0, Bytes(248, 9)), shortFrame(kOpEof, 0)});
    ASSERT_EQ(r.link.replies.size(), 2u) << "the second dump is announced again";
    CompletedDump dump;
    r.receiver.formatChoice(Json{{"choice", "patchTone"}}, dump);
    EXPECT_EQ(dump.datCount, 1);
    EXPECT_EQ(hex(dump.bytes), hex(datFrame(0, Bytes(248, 9))));

    // A WSF in the middle of a dump starts it again; an EOF with nothing collected announces nothing.
    r.events({wsfFrame(0), datFrame(0, Bytes(248, 1)), wsfFrame(0), datFrame(0, Bytes(248, 5)),
              shortFrame(kOpEof, 0), shortFrame(kOpEof, 0)});
    ASSERT_EQ(r.link.replies.size(), 3u);
    // The first DAT is dropped by the second WSF, so only the one after it counts. The second EOF
    // adds no announcement, and it also leaves the result of the first EOF in the same batch
    // intact.
    EXPECT_EQ(r.link.replies[2]["datMessages"], 1);
}

TEST(Mks80DumpReceiver, FormatChoiceTakesThePendingDumpWhateverTheChoice)
{
    // A missing choice or one that isn't a string counts as a cancel, while a string that isn't
    // known is an error. With nothing pending even a valid choice is a cancel, so the first row
    // expects Cancel for "mid".
    const struct {
        Json request;
        bool pending;
        Mks80DumpReceiver::FormatChoice choice;
        const char* reply; // "" when the caller replies
    } rows[] = {
        {Json{{"choice", "mid"}}, false, Mks80DumpReceiver::FormatChoice::Cancel,
         R"j({"operation":"mksBulkDumpFormatChoice","status":"cancelled"})j"},
        {Json{{"choice", "cancel"}}, true, Mks80DumpReceiver::FormatChoice::Cancel,
         R"j({"operation":"mksBulkDumpFormatChoice","status":"cancelled"})j"},
        {Json{{"choice", 3}}, true, Mks80DumpReceiver::FormatChoice::Cancel,
         R"j({"operation":"mksBulkDumpFormatChoice","status":"cancelled"})j"},
        {Json::object(), true, Mks80DumpReceiver::FormatChoice::Cancel,
         R"j({"operation":"mksBulkDumpFormatChoice","status":"cancelled"})j"},
        {Json{{"choice", "xyz"}}, true, Mks80DumpReceiver::FormatChoice::Unknown,
         R"j({"operation":"mksBulkDumpFormatChoice","status":"error","message":"Unknown format choice"})j"},
        {Json{{"choice", "patchTone"}}, true, Mks80DumpReceiver::FormatChoice::PatchTone, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request.dump());
        Receiving r;
        if (row.pending) r.events({datFrame(0, Bytes(248, 1)), shortFrame(kOpEof, 0)});
        // Completing the dump has already produced its own announcement; without this the count of
        // replies below would be one too high.
        r.link.replies.clear();
        CompletedDump dump;
        EXPECT_EQ(r.receiver.formatChoice(row.request, dump), row.choice);
        // Holds for each row, the unknown choice included: after a wrong format name the dump is
        // gone and the user can't choose again.
        EXPECT_FALSE(r.receiver.hasPendingDump());
        // An empty text marks the row where the receiver stays silent, because the caller now owns
        // the dump and has to answer once it has dealt with it.
        if (*row.reply == '\0') {
            EXPECT_TRUE(r.link.replies.empty());
            EXPECT_EQ(dump.datCount, 1);
        } else {
            ASSERT_EQ(r.link.replies.size(), 1u);
            EXPECT_EQ(r.link.replies[0], Json::parse(row.reply));
        }
    }
}

// Both requested states time out after more than 5000 ms from the request; collecting
// after more than 5000 ms from the last frame.
TEST(Mks80DumpReceiver, TimesOutAfterMoreThanFiveSecondsOfSilence)
{
    const Json requestTimeout =
        Json::parse(R"j({"operation":"requestMksBulkDump","status":"error",
                        "message":"Timed out waiting for MKS-80 response (5s)"})j");
    // EarlyEof is a request answered by an EOF before any DAT. That doesn't end the request: it
    // keeps waiting and fails with the same message as one that got no answer at all.
    enum class Start { Requested, EarlyEof, Collecting };
    const struct {
        Start start;
        int64_t wait;
        bool timedOut;
    } rows[] = {
        {Start::Requested, 5000, false},  {Start::Requested, 5001, true}, {Start::EarlyEof, 5000, false},
        {Start::EarlyEof, 5001, true},    {Start::Collecting, 5000, false}, {Start::Collecting, 5001, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.start));
        SCOPED_TRACE(row.wait);
        Receiving r;
        test::LogCapture log;
        r.receiver.request();
        if (row.start == Start::EarlyEof) r.events({shortFrame(kOpEof, 0)});
        if (row.start == Start::Collecting) {
            // With the request at 1000 the frames arrive at 4000. The 5000 row checks at 9000,
            // already 8000 ms after the request, and must not time out; the 5001 row checks at
            // 9001 and must.
            r.link.now += 3000; // the silence counts from the last frame, not from the request
            r.events({wsfFrame(0), datFrame(0, Bytes(248, 1)), datFrame(0, Bytes(248, 2))});
        }
        r.link.now += row.wait;
        r.receiver.checkTimeout();
        if (!row.timedOut) {
            EXPECT_TRUE(r.link.replies.empty());
            continue;
        }
        ASSERT_EQ(r.link.replies.size(), 1u);
        if (row.start == Start::Collecting) {
            EXPECT_EQ(r.link.replies[0]["status"], "error");
            EXPECT_EQ(r.link.replies[0]["operation"], "requestMksBulkDump");
            // The count tells how far the dump got, although its frames are thrown away.
            EXPECT_EQ(r.link.replies[0]["datMessages"], 2);
            EXPECT_EQ(r.link.replies[0]["message"],
                      "MKS-80 stopped sending mid-dump: no frame for 5s after 2 DAT frames; the dump was discarded");
        } else {
            EXPECT_EQ(r.link.replies[0], requestTimeout);
        }
        EXPECT_FALSE(r.receiver.awaiting());
        EXPECT_FALSE(r.receiver.receiving());
        // The partial dump has to be gone, or the late frames below would be added to its two
        // DATs.
        EXPECT_EQ(r.receiver.datCount(), 0);

        // Idle now: no second reply; late frames start an unrequested dump.
        r.link.now += 10000;
        r.receiver.checkTimeout();
        EXPECT_EQ(r.link.replies.size(), 1u);
        r.events({datFrame(0, Bytes(248, 7)), shortFrame(kOpEof, 0)});
        ASSERT_EQ(r.link.replies.size(), 2u);
        EXPECT_EQ(r.link.replies[1]["operation"], "mksBulkDumpAvailable");
    }
}

// ---------------------------------------------------------------- sending

struct Sending {
    // Comes before the sender for the same reason as in Receiving.
    FakeLink link;
    Mks80DumpSender sender{link};

    void event(const Bytes& frame) { sender.handleEvent(eventOf(frame)); }
};

// Builds a payload of count DAT frames that carry the given unit. Tests may let another unit
// answer, to see which of the two addresses the sender uses.
Bytes framesFile(int unit, int count)
{
    return test::datFile(unit, test::patternedBlocks(count));
}

// The page sends the frames as base64 text under "data"; the sender has to decode it and find the
// DAT frames in it.
Json startRequest(const Bytes& payload)
{
    return Json{{"operation", "dumpMidFileStart"}, {"data", Base64Encode(payload.data(), payload.size())}};
}

TEST(Mks80DumpSender, OneFrameIsSentAfterRqfAndEndsOkOnTheFinalAck)
{
    Sending s;
    test::LogCapture log;
    // Starting sends nothing. The device leads: its RQF draws the first DAT, each ACK draws the
    // next frame, and the EOF follows the ACK of the last DAT.
    s.sender.start(startRequest(framesFile(5, 1)));
    EXPECT_TRUE(s.sender.armed());
    EXPECT_TRUE(s.link.replies.empty()) << "arming is not answered";
    EXPECT_TRUE(log.contains("dumpMidFileStart: armed 1 DAT frames, awaiting RQF"));

    s.event(rqfFrame(5));
    EXPECT_TRUE(s.sender.sending());
    EXPECT_TRUE(log.contains("MidFileDump: RQF received (unit=5), sent DAT 1/1"));
    s.event(shortFrame(kOpAck, 5));
    EXPECT_EQ(s.link.opcodes(), (std::vector<uint8_t>{kOpDat, kOpEof}));
    EXPECT_EQ(hex(s.link.frames[1]), hex(shortFrame(kOpEof, 5)));
    EXPECT_TRUE(s.link.replies.empty());
    // The EOF needs an ACK of its own, so one DAT takes two ACKs and n DATs take n + 1. Success is
    // reported only at the last one.
    s.event(shortFrame(kOpAck, 5));
    ASSERT_EQ(s.link.replies.size(), 1u);
    // This one compares text, which works because the library keeps the keys sorted: datMessages,
    // operation, status.
    EXPECT_EQ(s.link.replies[0].dump(), R"j({"datMessages":1,"operation":"dumpMidFileStart","status":"ok"})j");
    EXPECT_FALSE(s.sender.sending());
    EXPECT_TRUE(log.contains("MidFileDump: final ACK received, complete (1 DATs sent)"));
    s.event(shortFrame(kOpAck, 5));
    EXPECT_EQ(s.link.replies.size(), 1u) << "an ACK after the end is ignored";
}

TEST(Mks80DumpSender, ErrOrRjcAbortsWithTheAcknowledgedCountAndRjcToTheUnit)
{
    for (uint8_t answer : {kOpErr, kOpRjc}) {
        Sending s;
        // The file's frames carry unit 0 but the handshake comes from unit 3. The RJC expected
        // below goes to 3, so its address comes from the device's messages and not from the
        // payload.
        s.sender.start(startRequest(framesFile(0, 3)));
        s.event(rqfFrame(3));
        s.event(shortFrame(kOpAck, 3));
        s.event(shortFrame(kOpAck, 3));
        // RQF sent DAT 1 and the two ACKs sent DAT 2 and 3, so this answer is for DAT 3 while 2
        // are acknowledged.
        s.event(shortFrame(answer, 3));
        ASSERT_EQ(s.link.replies.size(), 1u);
        const std::string message = answer == kOpErr
            ? "The MKS-80 answered ERR to DAT 3 of 3 (it received that frame damaged); 2 acknowledged"
            : "The MKS-80 refused DAT 3 of 3 (RJC); 2 acknowledged";
        EXPECT_EQ(s.link.replies[0], Json({{"operation", "dumpMidFileStart"}, {"status", "error"},
                                           {"message", message}, {"datMessages", 2}}));
        // The RJC leaves through the reply queue and not through sendFrame, so it doesn't show up
        // among the opcodes checked below.
        EXPECT_EQ(s.link.replyCodes, (std::vector<uint16_t>{MakeReplyCode(kOpRjc, 3)}));
        EXPECT_FALSE(s.sender.sending());
        EXPECT_EQ(s.link.opcodes(), (std::vector<uint8_t>{kOpDat, kOpDat, kOpDat})) << "no EOF after an abort";
    }
}

// The mend: a unit that stops answering is an incomplete transfer, not a success.
TEST(Mks80DumpSender, SilenceAfterMoreThanFiveSecondsEndsWithAnErrorAndTheAcknowledgedCount)
{
    for (const int64_t wait : {5000, 5001}) {
        SCOPED_TRACE(wait);
        Sending s;
        test::LogCapture log;
        s.sender.start(startRequest(framesFile(0, 3)));
        s.link.now += 60000;
        s.sender.checkTimeout();
        EXPECT_TRUE(s.sender.armed()) << "the armed state waits without limit";
        s.event(rqfFrame(0));
        // The RQF comes at 61000 and DAT 2 leaves at 61100. In the 5000 row the check is at 66100,
        // which is 5100 ms after DAT 1, and must still find the transfer running; at 66101 it must
        // fail.
        s.link.now += 100;
        s.event(shortFrame(kOpAck, 0)); // DAT 2 leaves now; the silence counts from here
        s.link.now += wait;
        s.sender.checkTimeout();
        if (wait == 5000) {
            EXPECT_TRUE(s.sender.sending());
            EXPECT_TRUE(s.link.replies.empty());
            continue;
        }
        EXPECT_EQ(s.link.opcodes(), (std::vector<uint8_t>{kOpDat, kOpDat, kOpEof})) << "EOF closes the unit's side";
        ASSERT_EQ(s.link.replies.size(), 1u);
        // DAT 2 was sent but never acknowledged, so it is named in the message and left out of
        // datMessages.
        EXPECT_EQ(s.link.replies[0], Json::parse(R"j({"operation":"dumpMidFileStart","status":"error",
            "message":"No answer from the MKS-80 within 5 s to DAT 2 of 3 (the frame may not have reached it); 1 of 3 DAT frames acknowledged",
            "datMessages":1})j"));
        EXPECT_FALSE(s.sender.sending());
        EXPECT_TRUE(log.contains("MidFileDump: ACK timeout (5s), sent EOF and gave up (1 DATs ACKed)"));
        s.link.now += 10000;
        s.sender.checkTimeout();
        EXPECT_EQ(s.link.replies.size(), 1u);
    }
}

TEST(Mks80DumpSender, CancelWhileArmedAndWhileSending)
{
    {
        Sending s;
        test::LogCapture log;
        s.sender.start(startRequest(framesFile(0, 3)));
        // Cancel answers the start request at once. As no DAT has left, the device has no open
        // transfer that an EOF would have to close.
        s.sender.cancel();
        EXPECT_TRUE(s.link.frames.empty()) << "no EOF while only armed";
        ASSERT_EQ(s.link.replies.size(), 1u);
        EXPECT_EQ(s.link.replies[0].dump(), R"j({"datMessages":0,"operation":"dumpMidFileStart","status":"cancelled"})j");
        EXPECT_TRUE(log.contains("dumpMidFileCancel: aborted (0 DATs sent before cancel, no EOF, was awaiting RQF)"));
        s.event(rqfFrame(0));
        EXPECT_FALSE(s.sender.sending()) << "an RQF after the cancel starts nothing";
    }
    {
        Sending s;
        test::LogCapture log;
        s.sender.start(startRequest(framesFile(4, 3)));
        s.event(rqfFrame(4));
        s.event(shortFrame(kOpAck, 4));
        // DAT 1 is acknowledged and DAT 2 is on its way, so the count is 1 although two DATs
        // appear among the opcodes. The EOF goes to unit 4, which asked for the dump.
        s.sender.cancel();
        EXPECT_EQ(s.link.opcodes(), (std::vector<uint8_t>{kOpDat, kOpDat, kOpEof}));
        EXPECT_EQ(hex(s.link.frames.back()), hex(shortFrame(kOpEof, 4)));
        ASSERT_EQ(s.link.replies.size(), 1u);
        EXPECT_EQ(s.link.replies[0]["status"], "cancelled");
        EXPECT_EQ(s.link.replies[0]["datMessages"], 1);
        EXPECT_TRUE(log.contains("dumpMidFileCancel: aborted (1 DATs sent before cancel, EOF sent)"));
        s.link.now += 60000;
        s.sender.checkTimeout();
        EXPECT_EQ(s.link.replies.size(), 1u) << "no time-out after a cancel";
    }
}

TEST(Mks80DumpSender, BadPageDataIsRefusedAndARestartEndsTheOldSendWithoutEof)
{
    // The last payload has three near misses: a message that ends before its third byte, a
    // complete one with another opcode, and a DAT opcode with no closing F7. All must be passed
    // over, leaving nothing to arm.
    const struct {
        Json request;
        const char* message;
    } rows[] = {
        {Json{{"operation", "dumpMidFileStart"}}, "Empty payload"},
        {Json{{"data", ""}}, "Empty payload"},
        {Json{{"data", 12}}, "Empty payload"},
        {Json{{"data", "8EFC!"}}, "base64 decode failed"},
        {startRequest({0xF0, 0x41, 0xF7, 0xF0, 0x41, 0x43, 0x00, 0xF7, 0xF0, 0x41, 0x42}),
         "No MKS-80 DAT frames found in payload"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request.dump());
        Sending s;
        s.sender.start(row.request);
        ASSERT_EQ(s.link.replies.size(), 1u);
        EXPECT_EQ(s.link.replies[0], Json({{"operation", "dumpMidFileStart"}, {"status", "error"},
                                           {"message", row.message}}));
        EXPECT_FALSE(s.sender.armed());
    }

    // A restart during a transfer: no EOF for the old one, and its reply says it was replaced.
    Sending s;
    s.sender.start(startRequest(framesFile(0, 3)));
    s.event(rqfFrame(0));
    s.event(shortFrame(kOpAck, 0));
    // One call does both jobs: it answers the old send as cancelled and arms the new payload. The
    // single reply belongs to the old one, since arming itself is silent.
    s.sender.start(startRequest({0xF0, 0x41, 0x42, 0xF7}));
    ASSERT_EQ(s.link.replies.size(), 1u);
    EXPECT_EQ(s.link.replies[0], Json::parse(R"j({"operation":"dumpMidFileStart","status":"cancelled",
        "message":"Replaced by a new send before it finished","datMessages":1,"replaced":true})j"));
    EXPECT_EQ(s.link.opcodes(), (std::vector<uint8_t>{kOpDat, kOpDat})) << "no EOF for the old send";
    EXPECT_TRUE(s.sender.armed());
    EXPECT_EQ(s.sender.frameCount(), 1u);
    // The new send waits for an RQF of its own; the one that started the old transfer doesn't
    // carry over.
    s.event(rqfFrame(0));
    EXPECT_EQ(hex(s.link.frames.back()), "F0 41 42 F7") << "a frame is sent as it stands";
}

// ---------------------------------------------------------------- routing

TEST(Mks80Handshake, RoutesEachMessageByTheSendTransfersState)
{
    using Log = HandshakeRoute::Log;
    const struct {
        uint8_t opcode;
        bool armed, sending;
        // Queueing passes the event on to a transfer, acknowledging asks for an ACK, and reply
        // holds an opcode to answer with, 0 meaning none. An RQF is accepted only while armed:
        // during a running send it gets an RJC, so it can't restart the transfer. A stray ACK is
        // dropped without a word, while a stray ERR or RJC is logged.
        bool queue, acknowledge;
        uint8_t reply;
        Log log;
    } rows[] = {
        {kOpWsf, false, false, true, true, 0, Log::None},
        {kOpDat, false, true, true, true, 0, Log::None},
        {kOpEof, false, false, true, true, 0, Log::None},
        {kOpRqf, true, false, true, false, 0, Log::None},
        {kOpRqf, false, false, false, false, kOpRjc, Log::NotArmed},
        {kOpRqf, false, true, false, false, kOpRjc, Log::NotArmed},
        {kOpAck, false, true, true, false, 0, Log::None},
        {kOpAck, true, false, false, false, 0, Log::None},
        {kOpErr, false, true, true, false, 0, Log::None},
        {kOpErr, false, false, false, false, 0, Log::OutsideTransfer},
        {kOpRjc, false, false, false, false, 0, Log::OutsideTransfer},
    };
    for (const auto& row : rows) {
        // The opcode is widened to int because a stream prints a uint8_t as a character, even
        // after std::hex.
        SCOPED_TRACE(testing::Message() << std::hex << int{row.opcode} << " armed " << row.armed << " sending "
                                        << row.sending);
        const HandshakeRoute route = RouteHandshake(row.opcode, row.armed, row.sending);
        EXPECT_EQ(route.queueEvent, row.queue);
        EXPECT_EQ(route.acknowledge, row.acknowledge);
        EXPECT_EQ(route.reply, row.reply);
        EXPECT_EQ(route.log, row.log);
        EXPECT_EQ(IsReceiveTransferEvent(row.opcode), row.opcode == kOpWsf || row.opcode == kOpDat
                                                          || row.opcode == kOpEof);
    }

    uint8_t frame[8] = {};
    // Unit 0x1C becomes 0C in the frame. The two calls below build nothing and return 0: an EOF is
    // not a reply, and five bytes of room are too few for a six-byte frame.
    EXPECT_EQ(BuildReplyFrame(MakeReplyCode(kOpErr, 0x1C), frame, sizeof frame), kShortFrameSize);
    EXPECT_EQ(hex(Bytes(frame, frame + 6)), "F0 41 4E 0C 20 F7") << "the unit's low four bits";
    EXPECT_EQ(BuildReplyFrame(MakeReplyCode(kOpEof, 0), frame, sizeof frame), 0);
    EXPECT_EQ(BuildReplyFrame(MakeReplyCode(kOpAck, 0), frame, 5), 0);
}

// ---------------------------------------------------------------- host road

// The host's SysEx queue: four slots, emptied by the audio thread once per block.
struct HostQueue {
    static constexpr size_t kSlots = 4;
    std::deque<Bytes> slots;
    std::vector<Bytes> delivered;

    // Returns false when all slots are taken and stores nothing, so the frame stays the caller's
    // to keep and offer again.
    bool push(const uint8_t* bytes, int n)
    {
        if (slots.size() >= kSlots) return false;
        slots.emplace_back(bytes, bytes + n);
        return true;
    }
    void processBlock()
    {
        for (Bytes& f : slots) delivered.push_back(std::move(f));
        slots.clear();
    }
};

TEST(Mks80FrameOutbox, AWholeSoundOverTheHostRoadArrivesWholeAndInOrder)
{
    HostQueue host;
    // The outbox gets the host only as a push function and the largest frame it may offer, here
    // 511 bytes. The lambda refers to host, which therefore has to be declared first.
    Mks80FrameOutbox outbox([&](const uint8_t* b, int n) { return host.push(b, n); }, 511);
    std::vector<Bytes> sound;
    for (int k = 0; k < 5; ++k) sound.push_back(Bytes{0xF0, 0x41, 0x35, static_cast<uint8_t>(k), 0xF7});

    // Counts accepted frames, not delivered ones: send also returns true for a frame that has to
    // wait. Four fill the host's slots and the fifth is kept, giving 5 accepted and 1 waiting.
    int counted = 0;
    for (const Bytes& f : sound) counted += outbox.send(f.data(), static_cast<int>(f.size())) ? 1 : 0;
    EXPECT_EQ(counted, 5);
    EXPECT_EQ(outbox.waiting(), 1u) << "the fifth frame waits for room";
    const Bytes reply = shortFrame(kOpAck, 0);
    // The reply must line up behind the waiting fifth frame. If it could go ahead, it would split
    // the sound.
    EXPECT_TRUE(outbox.send(reply.data(), 6));
    outbox.flush();
    EXPECT_EQ(outbox.waiting(), 2u) << "no block ran yet";
    // The first block frees the four slots, the flush moves both waiting frames into them, and the
    // second block delivers those. Without the flush in between they would stay in the outbox.
    host.processBlock();
    outbox.flush(); // the next pump tick
    host.processBlock();
    EXPECT_EQ(outbox.waiting(), 0u);
    sound.push_back(reply);
    ASSERT_EQ(host.delivered.size(), sound.size());
    for (size_t i = 0; i < sound.size(); ++i) EXPECT_EQ(hex(host.delivered[i]), hex(sound[i]));

    // Refusals: nothing to send, too large for the host queue, and a full outbox (not counted).
    const Bytes big(512, 0x00);
    // One byte above the limit of 511. Such a frame is refused at once, as it could never leave
    // and would block those behind it.
    EXPECT_FALSE(outbox.send(big.data(), 512));
    EXPECT_FALSE(outbox.send(reply.data(), 0));
    EXPECT_FALSE(outbox.send(nullptr, 6));
    // The host is empty again, so its four slots fill first and kCapacity more frames wait. Only
    // the one after that is refused.
    for (size_t i = 0; i < Mks80FrameOutbox::kCapacity + HostQueue::kSlots; ++i)
        EXPECT_TRUE(outbox.send(reply.data(), 6));
    EXPECT_FALSE(outbox.send(reply.data(), 6));
    outbox.clear();
    EXPECT_EQ(outbox.waiting(), 0u);
}

// A direct port opens while frames wait for the host: the waiting ones leave
// through it, oldest first; what the host queue already took stays with the host.
TEST(Mks80FrameOutbox, WaitingFramesMoveToANewRoadInOrderAndOnce)
{
    HostQueue host;
    Mks80FrameOutbox outbox([&](const uint8_t* b, int n) { return host.push(b, n); }, 511);
    std::vector<Bytes> frames;
    // Four of the seven fill the host's slots, so numbers 4 to 6 wait. The number inside each
    // frame lets the end of the test check the order across both roads.
    for (int k = 0; k < 7; ++k) frames.push_back(Bytes{0xF0, 0x41, 0x35, static_cast<uint8_t>(k), 0xF7});
    for (const Bytes& f : frames) ASSERT_TRUE(outbox.send(f.data(), static_cast<int>(f.size())));
    ASSERT_EQ(outbox.waiting(), 3u);

    std::vector<Bytes> direct;
    EXPECT_EQ(outbox.moveTo([&](const uint8_t* b, int n) { direct.emplace_back(b, b + n); }), 3u);
    EXPECT_EQ(outbox.waiting(), 0u);
    // If moveTo had left copies behind, this flush and block would deliver them a second time and
    // the host's count would exceed 4.
    outbox.flush();
    host.processBlock();
    ASSERT_EQ(host.delivered.size(), 4u);
    ASSERT_EQ(direct.size(), 3u);
    // Joins the two roads into one sequence: frame 3 is the host's last, and frame 5 is direct[1].
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(hex(i < 4 ? host.delivered[i] : direct[i - 4]), hex(frames[i])) << i;
    EXPECT_EQ(outbox.moveTo([&](const uint8_t* b, int n) { direct.emplace_back(b, b + n); }), 0u);
    EXPECT_EQ(direct.size(), 3u) << "each frame leaves once";
}

} // namespace
} // namespace orl::mks80
