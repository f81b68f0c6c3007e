// The hardware link over the host's MIDI, through the VST3 process call. The
// instrument is made as the factory makes it and driven through its VST3
// interfaces; the test plays host with a simulated MKS-80 on the host's MIDI:
// SysEx the plug-in puts in a block's output events goes to the unit, and the
// unit's answers come back as input events of the next block. The pump runs
// when the test moves the 20 ms timer's manual clock, as in the instrument's
// own tests.
#include "tests/vst3/HostPathFixture.h"

namespace {

TEST_F(HostPathTest, CurrentSoundLeavesThroughTheProcessCallAndTheUnitHoldsIt)
{
    // A sound of the host's own making: every parameter the unit holds, through automation.
    std::vector<std::pair<int, double>> changes;
    for (int idx = 0; idx < SimulatedMks80::kParamCount; ++idx)
        changes.emplace_back(idx, std::fmod(0.21 + 0.377 * idx, 1.0));
    Block(true, changes);
    Tick();
    ASSERT_TRUE(toUnit.empty()) << "automation is not echoed to the unit";

    PageAction({{"operation", "dumpCurrentToMidi"}});
    ASSERT_TRUE(RunUntil(Quiet()));
    EXPECT_EQ(Replies("dumpCurrentToMidi"),
              std::vector<Json>({{{"operation", "dumpCurrentToMidi"}, {"status", "ok"}, {"sysexMessages", 5}}}));
    ASSERT_EQ(toUnit.size(), 5u) << "every frame arrives, once";
    EXPECT_EQ(toUnit[0][2], orl::mks80::kOpPgr);
    EXPECT_GE(blocksWithSysEx.size(), 2u) << "five frames do not fit the host's four-slot queue at once";
    EXPECT_EQ(unit.program(), 0);
    const std::vector<Bytes> expected = AprFramesOf(*plug);
    const std::vector<Bytes> image = unit.imageAsAprFrames();
    ASSERT_EQ(image.size(), expected.size());
    for (size_t i = 0; i < image.size(); ++i)
        EXPECT_EQ(orl::test::hex(image[i]), orl::test::hex(expected[i])) << "APR frame " << i;
}

// A dump file played into the unit: the unit's RQF starts it, each of its ACKs
// (an input event) lets the next frame out (an output event), then EOF.
TEST_F(HostPathTest, BulkDumpSendIsPacedByTheUnitsAcksAndEndsComplete)
{
    const std::vector<Bytes> dumpBlocks = orl::test::patternedBlocks(3, 5);
    const Bytes file = orl::test::datFile(0, dumpBlocks);
    PageAction({{"operation", "dumpMidFileStart"}, {"data", orl::Base64Encode(file.data(), file.size())}});
    EXPECT_TRUE(plug->hardwareLink().sender().armed());
    unit.requestDump();
    ASSERT_TRUE(RunUntil(ReplyArrived("dumpMidFileStart")));

    EXPECT_EQ(Replies("dumpMidFileStart"),
              std::vector<Json>({{{"operation", "dumpMidFileStart"}, {"status", "ok"}, {"datMessages", 3}}}));
    ASSERT_EQ(unit.receivedDumps().size(), 1u);
    EXPECT_EQ(unit.receivedDumps()[0], dumpBlocks);
    // One frame per answer: never two DATs (or a DAT and the EOF) in one block.
    for (const std::vector<Bytes>& sysex : blocksWithSysEx) EXPECT_EQ(sysex.size(), 1u);
    ASSERT_EQ(toUnit.size(), 4u);
    EXPECT_EQ(toUnit.back(), orl::test::shortFrame(orl::mks80::kOpEof, 0));
    EXPECT_FALSE(plug->hardwareLink().sender().sending());
}

// The unit's dump asked for with RQF, received WSF, DAT by DAT and EOF, each
// acknowledged through the next block, and saved as a MIDI file.
TEST_F(HostPathTest, BulkDumpReceivedFromTheUnitIsSavedAsAMidiFile)
{
    orl::platform::ScriptedFileDialogs dialogs;
    orl::platform::ScopedFileDialogs scoped(dialogs);
    unit.setMemory(orl::test::patternedBlocks(3));
    PageAction({{"operation", "requestMksBulkDump"}});
    ASSERT_TRUE(RunUntil(ReplyArrived("mksBulkDumpAvailable")));
    EXPECT_EQ(Replies("mksBulkDumpAvailable").back().value("datMessages", 0), 3);
    ASSERT_TRUE(RunUntil([&] { return unit.dumpsSent() == 1; })) << "the EOF's ACK reaches the unit";
    ASSERT_FALSE(toUnit.empty());
    EXPECT_EQ(toUnit.front()[2], orl::mks80::kOpRqf);
    // RQF, then an ACK for the WSF, each DAT and the EOF.
    EXPECT_EQ(toUnit.size(), 6u);

    const fs::path chosen = home.path() / "Dumps" / "Unit";
    dialogs.QueueChoice(chosen);
    PageAction({{"operation", "mksBulkDumpFormatChoice"}, {"choice", "mid"}});
    const std::vector<Json> saved = Replies("mksBulkDumpFormatChoice");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].value("status", ""), "ok");
    EXPECT_EQ(saved[0].value("filePath", ""), (home.path() / "Dumps" / "Unit.mid").string());
    EXPECT_EQ(orl::test::hex(ReadFile(home.path() / "Dumps" / "Unit.mid")),
              orl::test::hex(ReadFile(ORL_HARDWARE_TEST_DATA "/dump-3dat-unit0.mid")));
}

// The unit answers the second DAT with ERR: the transfer ends with the error
// reply counting the two acknowledged frames, and RJC goes back to the unit.
TEST_F(HostPathTest, AnErrFromTheUnitEndsTheSendWithTheErrorReply)
{
    const Bytes file = orl::test::datFile(0, orl::test::patternedBlocks(3));
    PageAction({{"operation", "dumpMidFileStart"}, {"data", orl::Base64Encode(file.data(), file.size())}});
    unit.replyAfterAcks(orl::mks80::kOpErr, 2);
    unit.requestDump();
    ASSERT_TRUE(RunUntil(ReplyArrived("dumpMidFileStart")));
    ASSERT_TRUE(RunUntil(Quiet()));

    EXPECT_EQ(Replies("dumpMidFileStart"),
              std::vector<Json>({{{"operation", "dumpMidFileStart"}, {"status", "error"},
                                  {"message", "The MKS-80 answered ERR to DAT 3 of 3 (it received that frame damaged); 2 acknowledged"}, {"datMessages", 2}}}));
    ASSERT_FALSE(toUnit.empty());
    EXPECT_EQ(toUnit.back(), orl::test::shortFrame(orl::mks80::kOpRjc, 0));
    EXPECT_TRUE(unit.receivedDumps().empty());
    EXPECT_FALSE(plug->hardwareLink().sender().sending());
}

// The direct output port opens while frames wait for a host that offered no
// output event list: those still in the hardware link's outbox leave through
// the port, oldest first and before anything newer; those the host's queue
// already took leave through the host. Every frame leaves once.
class HostPathAndDirectPortTest : public HostPathTest {
protected:
    // The server runs before the instrument makes its MIDI clients. Only one
    // test here has one: a process cannot start a second JACK server.
    void SetUp() override
    {
        orl::test::privateTestFolder();
        orl::test::JackServer::quietJack();
        server = std::make_unique<orl::test::JackServer>();
        ASSERT_TRUE(server->ready()) << server->output();
        HostPathTest::SetUp();
    }
    void TearDown() override
    {
        HostPathTest::TearDown();
        server.reset();
    }
    std::unique_ptr<orl::test::JackServer> server;
};

TEST_F(HostPathAndDirectPortTest, FramesWaitingForTheHostMoveToTheDirectPortInOrder)
{
    orl::test::JackMks80 direct("mks80-direct");
    ASSERT_EQ(plugin::IPluginAPIBase::kSysExRingSize, 4) << "the case this test is about";

    EXPECT_EQ(plug->hardwareLink().sendCurrentPatchAsApr(), 5);
    const Bytes reply = orl::test::shortFrame(orl::mks80::kOpAck, 0);
    plug->hardwareLink().sendFrame(reply.data(), static_cast<int>(reply.size()));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Block(false).empty());
        Tick();
    }
    ASSERT_EQ(plug->hardwareLink().hostOutbox().waiting(), 2u) << "tone B and the ACK wait";

    orl::test::LogCapture log;
    const std::string select = Json({{"direction", "out"}, {"name", direct.inputPortName()}}).dump();
    ASSERT_TRUE(plug->OnMessage(orl::kMsgMidiPortSelect, 0, static_cast<int>(select.size()), select.data()));
    ASSERT_TRUE(plug->midiPorts().isOutputOpen());
    EXPECT_EQ(plug->hardwareLink().hostOutbox().waiting(), 0u);
    EXPECT_TRUE(log.contains("SendMks80Sysex: 2 frames waiting for the host sent through the direct port"));
    plug->SendParameterValueFromUI(P::kBalance, 0.25); // a live edit, newer than both

    const std::vector<Bytes> host = Block();
    ASSERT_EQ(host.size(), 4u) << "the frames the host's queue held";
    const std::vector<uint8_t> hostOps = {orl::mks80::kOpPgr, orl::mks80::kOpApr, orl::mks80::kOpApr,
                                          orl::mks80::kOpApr};
    for (size_t i = 0; i < host.size(); ++i) EXPECT_EQ(host[i][2], hostOps[i]) << i;
    EXPECT_EQ(host[3][6], 0x01) << "tone A";

    auto heard = [&] { return direct.with([](SimulatedMks80& u) { return u.heardFrames(); }); };
    for (int i = 0; i < 500 && heard().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<Bytes> frames = heard();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0][2], orl::mks80::kOpApr);
    EXPECT_EQ(frames[0][6], 0x02) << "tone B first";
    EXPECT_EQ(frames[1], reply);
    EXPECT_EQ(frames[2][2], orl::mks80::kOpIpr) << "the live edit last";
    Tick();
    EXPECT_TRUE(Block().empty()) << "nothing left for the host";
}

} // namespace
