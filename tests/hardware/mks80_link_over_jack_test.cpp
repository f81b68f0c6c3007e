// Both bulk-dump transfers end to end: the instrument's side (LinkHarness, through
// MidiPortIo) and the simulated MKS-80 as its own JACK client on a private server.
// Time-outs run on the harness's clock, which follows real time while a test waits
// and which the tests move by hand between waits.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "hardware/Mks80DumpFile.h"
#include "platform/Base64.h"
#include "tests/hardware/FaultyMidi.h"
#include "tests/hardware/JackMks80.h"
#include "tests/hardware/JackServer.h"
#include "tests/hardware/LinkHarness.h"
#include "tests/hardware/LogCapture.h"

namespace orl {
namespace {

using namespace std::chrono_literals;
using namespace orl::mks80;
using test::Bytes;
using test::hex;
using test::JackMks80;
using test::JackServer;
using test::datFile;
using test::LinkHarness;
using test::patternedBlocks;
using test::SimulatedMks80;
using Json = nlohmann::json;

Json startRequest(const Bytes& payload)
{
    return Json{{"operation", "dumpMidFileStart"}, {"data", Base64Encode(payload.data(), payload.size())}};
}

std::vector<uint8_t> opcodesOf(const std::vector<Bytes>& frames)
{
    std::vector<uint8_t> ops;
    for (const Bytes& f : frames) ops.push_back(f.size() > 2 ? f[2] : 0);
    return ops;
}

class Mks80LinkOverJack : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::privateTestFolder();
        ASSERT_TRUE(server_.ready()) << "jackd did not start (is jackd2 installed?):\n" << server_.output();
    }

    // The unit with its number, and the instrument's ports opened to it.
    void connect(int unit = 0)
    {
        peer_ = std::make_unique<JackMks80>("mks80", "MKS-80 1", unit);
        io_ = std::make_unique<MidiPortIo>(MidiPortIo::linkFor(RtMidi::UNIX_JACK));
        ASSERT_TRUE(io_->openInputByName(peer_->outputPortName()));
        ASSERT_TRUE(io_->openOutputByName(peer_->inputPortName()));
        link_ = std::make_unique<LinkHarness>(*io_);
    }

    template <typename F>
    auto unit(F f)
    {
        return peer_->with(f);
    }
    std::vector<Bytes> heard()
    {
        return unit([](SimulatedMks80& u) { return u.heardFrames(); });
    }
    // Silence of 5000 ms on the link's clock since the last frame changes nothing;
    // 5001 ms gives one reply.
    bool timesOutAfterMoreThanFiveSeconds()
    {
        EXPECT_TRUE(link_->replies.empty()) << "a time-out before the silence was timed";
        link_->clockMs = link_->lastActivityMs + 5000;
        link_->tick();
        EXPECT_TRUE(link_->replies.empty()) << "at 5000 ms";
        link_->clockMs += 1;
        link_->tick();
        EXPECT_EQ(link_->replies.size(), 1u) << "at 5001 ms";
        return link_->replies.size() == 1;
    }
    bool waitForReplies(const std::string& op, size_t count)
    {
        return link_->tickUntil([&] { return link_->repliesFor(op).size() >= count; });
    }

    JackServer server_;
    std::unique_ptr<JackMks80> peer_;
    std::unique_ptr<MidiPortIo> io_;
    std::unique_ptr<LinkHarness> link_;
};

TEST_F(Mks80LinkOverJack, RequestedDumpBecomesTheGoldenMidiFile)
{
    connect();
    unit([](SimulatedMks80& u) {
        u.setMemory(patternedBlocks(3));
        // Well beyond the 150 ms looked at below, so that a loaded machine
        // that stretches those ticks cannot let the answer in early, and well
        // within the transfer's 5 s time-out.
        u.setRqfAnswerDelayMs(1500);
    });
    link_->receiver.request();
    link_->tickFor(150ms);
    EXPECT_TRUE(link_->receiver.awaiting()) << "the unit holds its answer back";
    EXPECT_EQ(link_->receiver.datCount(), 0);

    ASSERT_TRUE(waitForReplies("mksBulkDumpAvailable", 1));
    EXPECT_EQ(link_->replies.back(), Json::parse(R"j({"operation":"mksBulkDumpAvailable","status":"ok",
                                                      "datMessages":3,"sourceName":"MKS-80 MIDI dump"})j"));
    ASSERT_TRUE(link_->tickUntil([&] { return unit([](SimulatedMks80& u) { return u.dumpsSent(); }) == 1; }))
        << "every frame, the EOF too, was acknowledged";
    EXPECT_EQ(opcodesOf(heard()), (std::vector<uint8_t>{kOpRqf, kOpAck, kOpAck, kOpAck, kOpAck, kOpAck}));

    CompletedDump dump;
    ASSERT_EQ(link_->receiver.formatChoice(Json{{"choice", "mid"}}, dump), Mks80DumpReceiver::FormatChoice::Mid);
    std::ifstream in(ORL_TEST_DATA_DIR "/dump-3dat-unit0.mid", std::ios::binary);
    const Bytes golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(hex(BuildBulkDumpMidiFile(dump.bytes, dump.datCount)), hex(golden));

    link_->clockMs += 60000;
    link_->tick();
    EXPECT_EQ(link_->replies.size(), 1u) << "no time-out after a completed dump";
}

TEST_F(Mks80LinkOverJack, UnrequestedDumpsBackToBackTheSecondReplacesTheFirst)
{
    connect();
    unit([](SimulatedMks80& u) {
        u.setMemory(patternedBlocks(3));
        u.queueDump(patternedBlocks(2, 5));
        u.startDump();
    });
    ASSERT_TRUE(waitForReplies("mksBulkDumpAvailable", 2));
    const auto announced = link_->repliesFor("mksBulkDumpAvailable");
    EXPECT_EQ(announced[0]["datMessages"], 3);
    EXPECT_EQ(announced[1]["datMessages"], 2);
    CompletedDump dump;
    link_->receiver.formatChoice(Json{{"choice", "patchTone"}}, dump);
    EXPECT_EQ(dump.datCount, 2);
    EXPECT_EQ(hex(dump.bytes), hex(datFile(0, patternedBlocks(2, 5))));
    ASSERT_TRUE(link_->tickUntil([&] { return unit([](SimulatedMks80& u) { return u.dumpsSent(); }) == 2; }));
    EXPECT_TRUE(link_->repliesFor("requestMksBulkDump").empty());
}

TEST_F(Mks80LinkOverJack, DamagedFrameIsAnsweredWithErrAndSentAgain)
{
    connect();
    unit([](SimulatedMks80& u) {
        u.setMemory(patternedBlocks(3));
        u.damageDat(2);
        u.startDump();
    });
    ASSERT_TRUE(waitForReplies("mksBulkDumpAvailable", 1));
    EXPECT_EQ(link_->replies.back()["datMessages"], 3);
    CompletedDump dump;
    link_->receiver.formatChoice(Json{{"choice", "mid"}}, dump);
    EXPECT_EQ(hex(dump.bytes), hex(datFile(0, patternedBlocks(3))));
    ASSERT_TRUE(link_->tickUntil([&] { return unit([](SimulatedMks80& u) { return u.dumpsSent(); }) == 1; }));
    EXPECT_EQ(opcodesOf(heard()), (std::vector<uint8_t>{kOpAck, kOpAck, kOpErr, kOpAck, kOpAck, kOpAck}));
}

// A block refused with ERR that the unit never sends again (it goes on with EOF) is a
// failed dump: the page hears an error with the good blocks counted, and nothing is
// offered for saving.
TEST_F(Mks80LinkOverJack, RefusedBlockFollowedByEofEndsInErrorAndOffersNothing)
{
    connect();
    unit([](SimulatedMks80& u) {
        u.setMemory(patternedBlocks(2));
        u.damageDat(2);
        u.moveOnAfterErr();
    });
    link_->receiver.request();
    ASSERT_TRUE(waitForReplies("requestMksBulkDump", 1));
    const Json reply = link_->repliesFor("requestMksBulkDump")[0];
    EXPECT_EQ(reply["status"], "error");
    EXPECT_EQ(reply["datMessages"], 1);
    EXPECT_NE(reply["message"].get<std::string>().find("block 2"), std::string::npos) << reply.dump();
    ASSERT_TRUE(link_->tickUntil([&] { return heard().size() >= 5; })) << "the EOF was acknowledged";
    link_->tickFor(100ms);
    EXPECT_TRUE(link_->repliesFor("mksBulkDumpAvailable").empty());
    EXPECT_FALSE(link_->receiver.hasPendingDump());
    EXPECT_FALSE(link_->receiver.receiving());
    EXPECT_EQ(opcodesOf(heard()), (std::vector<uint8_t>{kOpRqf, kOpAck, kOpAck, kOpErr, kOpAck}));
    // Nothing is left over: the next request completes as usual.
    unit([](SimulatedMks80& u) { u.clearFaults(); });
    link_->receiver.request();
    ASSERT_TRUE(waitForReplies("mksBulkDumpAvailable", 1));
    EXPECT_EQ(link_->replies.back()["datMessages"], 2);
    EXPECT_EQ(link_->repliesFor("requestMksBulkDump").size(), 1u);
}

// Malformed frames that no handshake waits on arrive in the middle of a dump: a short
// DAT, a whole DAT of another unit with a bad checksum, and garbage. None draws ERR,
// so the unit sends each block once and the dump holds each once, in order.
TEST_F(Mks80LinkOverJack, StrayMalformedFramesNeitherRepeatNorLoseABlock)
{
    connect();
    const std::vector<Bytes> blocks = patternedBlocks(4, 3);
    unit([&](SimulatedMks80& u) { u.setMemory(blocks); });
    link_->receiver.request();
    ASSERT_TRUE(link_->tickUntil([&] { return link_->receiver.datCount() == 2; }));
    Bytes otherUnit = test::datFrame(7, blocks[0]);
    otherUnit[kDatSize - 2] ^= 0x01;
    for (const Bytes& stray : {Bytes{0xF0, 0x41, kOpDat, 0x00, 0x20, 0xF7}, otherUnit,
                               Bytes{0xF0, 0x41, kOpDat, 0x00, 0x20, 0x01, 0x02, 0xF7}})
        peer_->sendRaw(stray);
    ASSERT_TRUE(waitForReplies("mksBulkDumpAvailable", 1));
    EXPECT_EQ(link_->replies.back()["datMessages"], 4);
    CompletedDump dump;
    link_->receiver.formatChoice(Json{{"choice", "mid"}}, dump);
    EXPECT_EQ(hex(dump.bytes), hex(datFile(0, blocks)));
    ASSERT_TRUE(link_->tickUntil([&] { return unit([](SimulatedMks80& u) { return u.dumpsSent(); }) == 1; }))
        << "the EOF was acknowledged";
    link_->tickFor(100ms);
    EXPECT_EQ(opcodesOf(heard()), (std::vector<uint8_t>{kOpRqf, kOpAck, kOpAck, kOpAck, kOpAck, kOpAck, kOpAck}))
        << "WSF, four DATs and EOF, each ACKed once";
    EXPECT_EQ(unit([](SimulatedMks80& u) { return u.dumpsSent(); }), 1);
}

// The mend: a unit that stops mid-dump (here its second DAT is lost, so both sides
// wait) does not hold the transfer open: more than 5 s without a frame ends it.
TEST_F(Mks80LinkOverJack, DumpThatStopsMidwayTimesOut)
{
    connect();
    unit([](SimulatedMks80& u) {
        u.setMemory(patternedBlocks(3));
        u.dropDat(2);
    });
    link_->receiver.request();
    ASSERT_TRUE(link_->tickUntil([&] { return link_->receiver.datCount() == 1 && heard().size() == 3; }));
    link_->tickFor(100ms);
    EXPECT_TRUE(link_->receiver.receiving());
    ASSERT_TRUE(timesOutAfterMoreThanFiveSeconds());
    EXPECT_EQ(link_->replies[0]["operation"], "requestMksBulkDump");
    EXPECT_EQ(link_->replies[0]["status"], "error");
    EXPECT_EQ(link_->replies[0]["datMessages"], 1);
    EXPECT_FALSE(link_->receiver.receiving());
    EXPECT_FALSE(link_->receiver.hasPendingDump());
}

TEST_F(Mks80LinkOverJack, SilentUnitTimesTheRequestOut)
{
    connect();
    unit([](SimulatedMks80& u) { u.injectFault(SimulatedMks80::Fault::NoAnswer); });
    link_->receiver.request();
    link_->tickFor(200ms);
    ASSERT_TRUE(timesOutAfterMoreThanFiveSeconds());
    EXPECT_EQ(link_->replies[0]["message"], "Timed out waiting for MKS-80 response (5s)");
    EXPECT_FALSE(link_->receiver.awaiting());
}

TEST_F(Mks80LinkOverJack, SendsADumpFileOfThreeFramesToUnitFive)
{
    connect(5);
    const std::vector<Bytes> blocks = patternedBlocks(3, 9);
    link_->sender.start(startRequest(datFile(5, blocks)));
    ASSERT_TRUE(link_->sender.armed());
    unit([](SimulatedMks80& u) { u.requestDump(); });
    ASSERT_TRUE(waitForReplies("dumpMidFileStart", 1));
    EXPECT_EQ(link_->replies[0].dump(), R"({"datMessages":3,"operation":"dumpMidFileStart","status":"ok"})");
    const auto received = unit([](SimulatedMks80& u) { return u.receivedDumps(); });
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], blocks) << "the unit checked and kept every byte";
    EXPECT_EQ(opcodesOf(heard()), (std::vector<uint8_t>{kOpDat, kOpDat, kOpDat, kOpEof}));
    EXPECT_FALSE(link_->sender.sending());
}

TEST_F(Mks80LinkOverJack, ErrAfterTheSecondAckAbortsWithRjcToTheUnit)
{
    connect(5);
    link_->sender.start(startRequest(datFile(5, patternedBlocks(3))));
    unit([](SimulatedMks80& u) {
        u.replyAfterAcks(kOpErr, 2);
        u.requestDump();
    });
    ASSERT_TRUE(waitForReplies("dumpMidFileStart", 1));
    EXPECT_EQ(link_->replies[0], Json::parse(R"j({"operation":"dumpMidFileStart","status":"error",
        "message":"The MKS-80 answered ERR to DAT 3 of 3 (it received that frame damaged); 2 acknowledged",
        "datMessages":2})j"));
    ASSERT_TRUE(link_->tickUntil([&] { return heard().size() == 4; }));
    EXPECT_EQ(opcodesOf(heard()), (std::vector<uint8_t>{kOpDat, kOpDat, kOpDat, kOpRjc}));
    EXPECT_EQ(unit([](SimulatedMks80& u) { return u.state(); }), SimulatedMks80::State::Idle);
    EXPECT_TRUE(unit([](SimulatedMks80& u) { return u.receivedDumps(); }).empty());
}

TEST_F(Mks80LinkOverJack, CancelWhileArmedAndWhileSending)
{
    connect();
    link_->sender.start(startRequest(datFile(0, patternedBlocks(3))));
    link_->sender.cancel();
    EXPECT_EQ(link_->replies.back()["status"], "cancelled");
    EXPECT_EQ(link_->replies.back()["datMessages"], 0);
    unit([](SimulatedMks80& u) { u.requestDump(); });
    ASSERT_TRUE(link_->tickUntil([&] { return heard().size() == 1; })) << "the RQF is answered";
    EXPECT_EQ(opcodesOf(heard()), (std::vector<uint8_t>{kOpRjc})) << "a cancelled transfer is not armed";

    link_->sender.start(startRequest(datFile(0, patternedBlocks(3))));
    unit([](SimulatedMks80& u) {
        u.silenceAfterAcks(1);
        u.requestDump();
    });
    ASSERT_TRUE(link_->tickUntil([&] { return heard().size() == 3; }));
    EXPECT_TRUE(link_->sender.sending());
    link_->sender.cancel();
    ASSERT_TRUE(link_->tickUntil([&] { return heard().size() == 4; }));
    EXPECT_EQ(opcodesOf(heard()), (std::vector<uint8_t>{kOpRjc, kOpDat, kOpDat, kOpEof}));
    EXPECT_EQ(link_->replies.back()["status"], "cancelled");
    EXPECT_EQ(link_->replies.back()["datMessages"], 1);
}

// The mend: a unit that falls silent mid-send ends the transfer with an error that
// says how far it got, not with "ok".
TEST_F(Mks80LinkOverJack, SilentUnitEndsASendWithAnError)
{
    connect();
    link_->sender.start(startRequest(datFile(0, patternedBlocks(3))));
    unit([](SimulatedMks80& u) {
        u.silenceAfterAcks(1);
        u.requestDump();
    });
    ASSERT_TRUE(link_->tickUntil([&] { return heard().size() == 2; }));
    link_->tickFor(100ms);
    ASSERT_TRUE(timesOutAfterMoreThanFiveSeconds());
    EXPECT_EQ(link_->replies[0], Json::parse(R"j({"operation":"dumpMidFileStart","status":"error",
        "message":"No answer from the MKS-80 within 5 s to DAT 2 of 3 (the frame may not have reached it); 1 of 3 DAT frames acknowledged",
        "datMessages":1})j"));
    ASSERT_TRUE(link_->tickUntil([&] { return heard().size() == 3; }));
    EXPECT_EQ(opcodesOf(heard()), (std::vector<uint8_t>{kOpDat, kOpDat, kOpEof}));
}

// A second send while the first is running replaces it as before: the unit gets no EOF
// for the first. The page hears that the first send ended, then the second completes.
TEST_F(Mks80LinkOverJack, SendReplacedMidwayTellsThePageTheFirstEnded)
{
    connect();
    link_->sender.start(startRequest(datFile(0, patternedBlocks(3, 1))));
    unit([](SimulatedMks80& u) {
        u.silenceAfterAcks(1);
        u.requestDump();
    });
    ASSERT_TRUE(link_->tickUntil([&] { return heard().size() == 2; }));
    link_->tickFor(50ms);
    ASSERT_TRUE(link_->replies.empty());

    const std::vector<Bytes> second = patternedBlocks(2, 2);
    link_->sender.start(startRequest(datFile(0, second)));
    ASSERT_EQ(link_->replies.size(), 1u);
    EXPECT_EQ(link_->replies[0], Json::parse(R"j({"operation":"dumpMidFileStart","status":"cancelled",
        "message":"Replaced by a new send before it finished","datMessages":1,"replaced":true})j"));
    EXPECT_TRUE(link_->sender.armed());
    link_->tickFor(50ms);
    EXPECT_EQ(opcodesOf(heard()), (std::vector<uint8_t>{kOpDat, kOpDat})) << "no EOF for the first send";

    // The unit's user stops the first load and asks again: the second file arrives whole.
    unit([](SimulatedMks80& u) {
        u.clearFaults();
        u.abandon();
        u.requestDump();
    });
    ASSERT_TRUE(waitForReplies("dumpMidFileStart", 2));
    EXPECT_EQ(link_->replies[1], Json::parse(R"j({"operation":"dumpMidFileStart","status":"ok","datMessages":2})j"));
    const auto dumps = unit([](SimulatedMks80& u) { return u.receivedDumps(); });
    ASSERT_FALSE(dumps.empty());
    EXPECT_EQ(dumps.back(), second);
}

// DAT 2 never reaches the unit: the unit is silent, and the message says that no
// answer came to that frame, without blaming the unit for refusing it.
TEST_F(Mks80LinkOverJack, LostFrameIsReportedAsNoAnswerNotAsARefusal)
{
    connect();
    link_->loseFrame = 2;
    link_->sender.start(startRequest(datFile(0, patternedBlocks(3))));
    unit([](SimulatedMks80& u) { u.requestDump(); });
    ASSERT_TRUE(link_->tickUntil([&] { return link_->sender.framesSent() == 2; }));
    link_->tickFor(100ms);
    EXPECT_EQ(opcodesOf(heard()), (std::vector<uint8_t>{kOpDat})) << "DAT 2 was lost on the way";
    ASSERT_TRUE(timesOutAfterMoreThanFiveSeconds());
    const std::string message = link_->replies[0]["message"];
    EXPECT_EQ(message, "No answer from the MKS-80 within 5 s to DAT 2 of 3 (the frame may not have reached it); "
                       "1 of 3 DAT frames acknowledged");
    for (const char* blame : {"ERR", "refus", "reject"}) EXPECT_EQ(message.find(blame), std::string::npos) << blame;
    ASSERT_TRUE(link_->tickUntil([&] { return heard().size() == 2; }));
    EXPECT_EQ(opcodesOf(heard()), (std::vector<uint8_t>{kOpDat, kOpEof}));
}

// The instrument's output port starts to fail mid-send: the failure is logged once,
// and the unit's resulting silence ends the transfer with the true count.
TEST(Mks80LinkFaults, PortThatStartsFailingMidTransfer)
{
    test::privateTestFolder();
    JackServer::quietJack();
    JackServer::selectMissingServer();
    test::FaultPlan inPlan;
    test::FaultPlan outPlan;
    MidiPortIo io([&] { return std::make_unique<test::FaultyInput>(inPlan); },
                  [&] { return std::make_unique<test::FaultyOutput>(outPlan); });
    ASSERT_TRUE(io.openOutputByName("Faulty Port 1"));
    LinkHarness link(io);
    SimulatedMks80 peer([&](const Bytes& frame) { link.deliver(frame); });
    outPlan.onSend = [&](const unsigned char* bytes, size_t n) {
        peer.receive(bytes, static_cast<int>(n));
        if (peer.heardFrames().size() == 2) outPlan.throwOnSend = true; // after DAT 2
    };

    test::LogCapture log;
    link.sender.start(startRequest(datFile(0, patternedBlocks(3))));
    peer.requestDump();
    for (int i = 0; i < 10; ++i) link.tick();
    EXPECT_EQ(opcodesOf(peer.heardFrames()), (std::vector<uint8_t>{kOpDat, kOpDat}));
    EXPECT_EQ(log.linesStartingWith("MidiPortIo[out]: send FAILED").size(), 1u);
    EXPECT_TRUE(link.replies.empty());

    link.clockMs += 5001;
    link.tick();
    ASSERT_EQ(link.replies.size(), 1u);
    EXPECT_EQ(link.replies[0]["status"], "error");
    EXPECT_EQ(link.replies[0]["datMessages"], 2);
    EXPECT_EQ(link.replies[0]["message"], "No answer from the MKS-80 within 5 s to DAT 3 of 3 (the frame may not have "
                                          "reached it); 2 of 3 DAT frames acknowledged");
    EXPECT_EQ(log.linesStartingWith("MidiPortIo[out]: send FAILED").size(), 1u) << "logged once per opening";
}

} // namespace
} // namespace orl
