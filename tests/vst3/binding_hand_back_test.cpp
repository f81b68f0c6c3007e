// What reaches the MKS-80 in a host that hands back every value the plug-in
// reports (as Ardour does: each edit is set back through setParamNormalized,
// as a float, from the host's user-interface thread a moment later) and in one
// that never does: what the user did, once, and nothing else. The unit sits
// on the host's MIDI (the fixture's simulated MKS-80).
#include <algorithm>
#include <map>
#include <optional>

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/common/memorystream.h"
#include "tests/vst3/HostPathFixture.h"
#include "vst3/ReportsAwaitingHandBack.h"

namespace {

// The unit's own frame for one parameter, at a normalized value.
Bytes UnitIpr(int paramIdx, double normalized)
{
    uint8_t frame[orl::mks80::kIprSingleSize];
    const int n = orl::mks80::buildParamIPR(
        paramIdx, 0, [](int, void* value) { return *static_cast<double*>(value); }, &normalized, frame,
        sizeof frame);
    return Bytes(frame, frame + n);
}

// The value byte of a single-parameter IPR frame.
constexpr size_t kIprValueByte = orl::mks80::kIprSingleSize - 2;

// A host with the component handler above, whose controller the test drives.
class ControllerHostTest : public HostPathTest {
protected:
    void SetUp() override
    {
        HostPathTest::SetUp();
        controller = Query<Vst::IEditController>(component);
        ASSERT_NE(controller, nullptr);
        ASSERT_EQ(controller->setComponentHandler(&handler), Steinberg::kResultOk);
    }
    void TearDown() override
    {
        afterBlock = nullptr;
        if (controller) {
            controller->setComponentHandler(nullptr);
            controller->release();
        }
        HostPathTest::TearDown();
    }

    void PageKnob(int paramIdx, double normalized)
    {
        plug->OnMessageFromWebView(
            Json{{"msg", "SPVFUI"}, {"paramIdx", paramIdx}, {"value", normalized}}.dump().c_str());
    }
    // The frames the unit got since the last call, and forgets them.
    std::vector<Bytes> TakeFrames()
    {
        std::vector<Bytes> frames = std::move(toUnit);
        toUnit.clear();
        return frames;
    }
    static std::vector<uint8_t> Opcodes(const std::vector<Bytes>& frames)
    {
        std::vector<uint8_t> ops;
        for (const Bytes& frame : frames) ops.push_back(frame.size() > 2 ? frame[2] : 0);
        return ops;
    }

    HandBackHandler handler;
    Vst::IEditController* controller = nullptr;
};

// GetParam() is true for a host that hands values back.
class HandBackTest : public ControllerHostTest, public ::testing::WithParamInterface<bool> {
protected:
    // The host's user-interface thread a moment later, then blocks and pump
    // ticks until every frame left for the unit.
    void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            if (GetParam()) handler.handBack(*controller);
            Block();
            Tick();
        }
        ASSERT_TRUE(RunUntil(Quiet()));
    }
    // The unit's own edit arrives and is taken.
    void UnitSends(int paramIdx, double normalized)
    {
        fromUnit.push_back(UnitIpr(paramIdx, normalized));
        Block();
        Tick();
        Settle();
    }
};

INSTANTIATE_TEST_SUITE_P(Hosts, HandBackTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& host) {
                             return host.param ? "HandingBack" : "NeverHandingBack";
                         });

TEST_P(HandBackTest, APortChoiceSendsTheUnitNothingAndMarksTheProjectChanged)
{
    Settle();
    TakeFrames();
    const std::string select = Json({{"direction", "out"}, {"name", ""}}).dump();
    ASSERT_TRUE(plug->OnMessage(orl::kMsgMidiPortSelect, 0, static_cast<int>(select.size()), select.data()));
    EXPECT_TRUE(handler.performed.empty()) << "no value is reported for a port choice";
    EXPECT_EQ(handler.dirtyCalls, 1);
    Settle();
    EXPECT_TRUE(TakeFrames().empty());
}

TEST_P(HandBackTest, OneKnobMoveIsOneFrame)
{
    Settle();
    TakeFrames();
    PageKnob(P::kVcfCutoff, 0.42);
    Settle();
    const std::vector<Bytes> frames = TakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], UnitIpr(P::kVcfCutoff, 0.42));

    // A drag: each value that changes what the unit holds goes once.
    for (const double value : {0.43, 0.431, 0.44, 0.45}) PageKnob(P::kVcfCutoff, value);
    Settle();
    std::vector<int> bytes;
    for (const Bytes& frame : TakeFrames()) bytes.push_back(frame[kIprValueByte]);
    EXPECT_EQ(bytes, std::vector<int>({43, 44, 45}));
}

TEST_P(HandBackTest, APatchLoadSendsItsProgramChangeAndFourAprFramesOnly)
{
    PageKnob(P::kVcfCutoff, 0.9);
    Settle();
    TakeFrames();
    PageAction({{"operation", "loadPatch"}, {"path", "builtin:init"}});
    ASSERT_EQ(Replies("loadPatch").back().value("status", ""), "ok");
    Settle();
    EXPECT_EQ(Opcodes(TakeFrames()), std::vector<uint8_t>({orl::mks80::kOpPgr, orl::mks80::kOpApr, orl::mks80::kOpApr,
                                                            orl::mks80::kOpApr, orl::mks80::kOpApr}));
}

TEST_P(HandBackTest, AValueTheParameterHoldsIsNoChange)
{
    PageKnob(P::kBalance, 0.3);
    Settle();
    TakeFrames();
    Clear();
    for (int idx = 0; idx < P::kNumParams; ++idx)
        controller->setParamNormalized(static_cast<Vst::ParamID>(idx),
                                       static_cast<float>(plug->GetParam(idx)->GetNormalized()));
    Settle();
    EXPECT_TRUE(TakeFrames().empty());
    EXPECT_TRUE(Messages(orl::kMsgParamValues).empty()) << "nothing moved, nothing to show";
}

TEST_P(HandBackTest, AProjectReopenedSendsNothing)
{
    PageKnob(P::kVcfCutoff, 0.61);
    PageKnob(P::kBalance, 0.2);
    Settle();
    TakeFrames();
    Steinberg::MemoryStream saved;
    ASSERT_EQ(component->getState(&saved), Steinberg::kResultOk);

    // A host reopening the project: the state, then every value it kept itself.
    saved.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(component->setState(&saved), Steinberg::kResultOk);
    for (int idx = 0; idx < P::kNumInstrumentParams; ++idx)
        handler.performed.emplace_back(static_cast<Vst::ParamID>(idx), plug->GetParam(idx)->GetNormalized());
    if (!GetParam()) handler.performed.clear();
    Settle();
    EXPECT_TRUE(TakeFrames().empty());
}

// The unit's idea of its sound follows every frame it is sent: after the unit
// was given another value, a move back to the one it once sent itself goes.
TEST_P(HandBackTest, AMoveBackToTheUnitsOwnEarlierValueIsSentOnceTheUnitHoldsAnother)
{
    struct Case {
        const char* name;
        std::function<void()> giveTheUnitAnother;
    };
    const double unitsOwn = 0.8;
    const Case cases[] = {
        {"a patch load",
         [&] {
             PageAction({{"operation", "loadPatch"}, {"path", "builtin:init"}});
             Settle();
         }},
        {"a tone load",
         [&] {
             PageAction({{"operation", "loadTone"}, {"path", "builtin:init"}, {"slot", "upper"}});
             Settle();
         }},
        {"a snapshot recalled",
         [&] {
             PageAction({{"operation", "restoreSnapshot"}});
             Settle();
         }},
        {"the current sound sent",
         [&] {
             Block(true, {{P::kVcfCutoff, 0.3}}); // automation: not sent by itself
             Tick();
             PageAction({{"operation", "dumpCurrentToMidi"}});
             Settle();
         }},
        {"a single change",
         [&] {
             PageKnob(P::kVcfCutoff, 0.3);
             Settle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageKnob(P::kVcfCutoff, 0.3);
        PageAction({{"operation", "captureSnapshot"}});
        UnitSends(P::kVcfCutoff, unitsOwn);
        ASSERT_NEAR(plug->GetParam(P::kVcfCutoff)->GetNormalized(), unitsOwn, 1e-9);
        c.giveTheUnitAnother();
        ASSERT_NE(unit.imageValue(P::kVcfCutoff), unitsOwn) << "the unit holds another value now";
        TakeFrames();

        PageKnob(P::kVcfCutoff, unitsOwn);
        Settle();
        const std::vector<Bytes> frames = TakeFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], UnitIpr(P::kVcfCutoff, unitsOwn));
        EXPECT_DOUBLE_EQ(unit.imageValue(P::kVcfCutoff), unitsOwn);
    }
}

TEST_P(HandBackTest, TheUnitsOwnEditIsNotSentBack)
{
    UnitSends(P::kVcfResonance, 0.37);
    EXPECT_NEAR(plug->GetParam(P::kVcfResonance)->GetNormalized(), 0.37, 1e-9);
    EXPECT_TRUE(TakeFrames().empty());
}

// A learned controller's move: the host is told with the block and keeps it;
// the page shows it as it shows a host's change; the unit hears nothing, also
// when the host hands the value back.
TEST_P(HandBackTest, ALearnedControllerMoveReachesTheHostAndThePageButNotTheUnit)
{
    constexpr int kCc = 20;
    Learn(R"({"op":"assign","paramIdx":5,"cc":20})");
    Settle();
    TakeFrames();
    reportedToHost.clear();
    Clear();

    // The first move sets where the controller is; the second moves the knob.
    const Vst::ParamID ccParam = plugin::kMIDICCParamStartIdx + kCc;
    Block(true, {{static_cast<int>(ccParam), 90 / 127.0}});
    ASSERT_TRUE(reportedToHost.empty());
    Block(true, {{static_cast<int>(ccParam), 100 / 127.0}});
    ASSERT_EQ(reportedToHost.size(), 1u);
    EXPECT_EQ(reportedToHost[0].first, P::kBalance);
    const double kept = plug->GetParam(P::kBalance)->GetNormalized();
    EXPECT_DOUBLE_EQ(reportedToHost[0].second, kept);
    // The host keeps what it was told and, in a handing-back host, sets it back.
    if (GetParam()) handler.performed.emplace_back(static_cast<Vst::ParamID>(P::kBalance), kept);
    Tick();
    Settle();
    EXPECT_TRUE(TakeFrames().empty()) << "a learned move is not sent to the unit";
    EXPECT_DOUBLE_EQ(plug->GetParam(P::kBalance)->GetNormalized(), kept);
    if (GetParam()) {
        EXPECT_NEAR(controller->getParamNormalized(P::kBalance), kept, 1e-6) << "the controller keeps it";
    }

    // Shown as a host change of the same value is shown: the value record
    // (which the page writes the text from) and the knob.
    const std::vector<std::string> learned = Messages(orl::kMsgParamValues);
    const auto learnedKnob = Calls("SPVFD");
    ASSERT_FALSE(learned.empty());
    ASSERT_FALSE(learnedKnob.empty());
    Clear();
    controller->setParamNormalized(P::kBalance, 0.5);
    controller->setParamNormalized(P::kBalance, kept);
    const std::vector<std::string> byHost = Messages(orl::kMsgParamValues);
    ASSERT_EQ(byHost.size(), 2u);
    EXPECT_EQ(learned.back(), byHost.back());
    EXPECT_EQ(learnedKnob.back(), Calls("SPVFD").back());
}


// Hosts that hand back the values the processor reports (a learned
// controller's moves): every one in order, some blocks late; only the latest
// now and then; or never. Ardour sets the edits it was told of back as well.
class ReportHandBackTest : public ControllerHostTest {
protected:
    using Kind = ReportHandingHost::Kind;
    // The 20 ms timer ticks once every 15 blocks of 64 frames at 48 kHz.
    static constexpr int kBlocksPerTick = 15;

    void UseHost(Kind kind, int lagBlocks)
    {
        host = std::make_unique<ReportHandingHost>(kind, lagBlocks);
        afterBlock = [this, kind](const Reports& reports) {
            if (kind != Kind::Never) handler.handBack(*controller);
            host->AfterBlock(reports, *controller);
        };
    }
    // One block, with the pump's tick when one falls due.
    void HostBlock(const Reports& changes = {})
    {
        Block(true, changes);
        unit.advance(static_cast<int64_t>(clock.NowMs()));
        if (++blocksRun % kBlocksPerTick == 0) Tick();
    }
    void ControllerTo(int cc, int value)
    {
        HostBlock({{static_cast<int>(plugin::kMIDICCParamStartIdx) + cc, value / 127.0}});
    }
    // Long enough for the latest hand-back of the slowest host, then until
    // every frame left for the unit.
    void Settle()
    {
        for (int i = 0; i < 4 * kBlocksPerTick; ++i) HostBlock();
        ASSERT_TRUE(RunUntil(Quiet()));
    }
    // The values the page's knob of the parameter was shown, in order.
    std::vector<double> PageKnobValues(int paramIdx)
    {
        std::vector<double> shown;
        for (const auto& [idx, value] : Calls("SPVFD"))
            if (idx == paramIdx) shown.push_back(value);
        return shown;
    }
    // The value the page's knob of the parameter last showed.
    std::optional<double> PageShows(int paramIdx)
    {
        const std::vector<double> shown = PageKnobValues(paramIdx);
        if (shown.empty()) return std::nullopt;
        return shown.back();
    }
    // The user sets a value in the host: its controller, then its processor.
    void HostSets(int paramIdx, double value)
    {
        controller->setParamNormalized(static_cast<Vst::ParamID>(paramIdx), static_cast<float>(value));
        HostBlock({{paramIdx, static_cast<float>(value)}});
    }

    std::unique_ptr<ReportHandingHost> host;
    int blocksRun = 0;
};

struct HandingHost {
    const char* name;
    ReportHandingHost::Kind kind;
    int lagBlocks;
};

void PrintTo(const HandingHost& host, std::ostream* out)
{
    *out << host.name;
}

class ReportHandingHostsTest : public ReportHandBackTest, public ::testing::WithParamInterface<HandingHost> {
protected:
    static constexpr int kSweepCc = 20;

    void SetUp() override
    {
        ReportHandBackTest::SetUp();
        UseHost(GetParam().kind, GetParam().lagBlocks);
    }
    // Balance learned, its knob and the controller both at 0.
    void LearnBalance()
    {
        Learn(Json{{"op", "assign"}, {"paramIdx", P::kBalance}, {"cc", kSweepCc}}.dump());
        PageKnob(P::kBalance, 0.0);
        Settle();
        mSweepCcAt = 0;
        ControllerTo(kSweepCc, mSweepCcAt);
        Settle();
    }
    // The controller moved 2 a step from where it is to ccValue, then the
    // hosts' hand-backs; returns what the parameter kept at each step. The
    // page and the unit are taken as having seen it.
    std::vector<double> LearnedSweepTo(int ccValue)
    {
        std::vector<double> kept;
        const int step = ccValue > mSweepCcAt ? 2 : -2;
        for (; mSweepCcAt != ccValue; mSweepCcAt += step) {
            ControllerTo(kSweepCc, mSweepCcAt + step);
            kept.push_back(Normalized(P::kBalance));
        }
        Settle();
        TakeFrames();
        Clear();
        return kept;
    }

private:
    int mSweepCcAt = 0;
};

INSTANTIATE_TEST_SUITE_P(Hosts, ReportHandingHostsTest,
                         ::testing::Values(HandingHost{"InOrderLag1", ReportHandingHost::Kind::EveryReportInOrder, 1},
                                           HandingHost{"InOrderLag4", ReportHandingHost::Kind::EveryReportInOrder, 4},
                                           HandingHost{"InOrderLag10", ReportHandingHost::Kind::EveryReportInOrder, 10},
                                           HandingHost{"InOrderLag40", ReportHandingHost::Kind::EveryReportInOrder, 40},
                                           HandingHost{"OnlyTheLatest", ReportHandingHost::Kind::OnlyTheLatest, 15},
                                           HandingHost{"Never", ReportHandingHost::Kind::Never, 1}),
                         [](const ::testing::TestParamInfo<HandingHost>& host) { return host.param.name; });

// In the default Scale takeover a knob that starts where the controller is
// follows it: 2/127 a step, to 120/127 after 60 steps, never set back, and
// the unit hears none of it. A host value taken for its own change would set
// the knob back, the takeover would go on from there, and the unit would hear it.
TEST_P(ReportHandingHostsTest, ALearnedSweepEndsWhereTheControllerTookItAndTheUnitHearsNothing)
{
    constexpr int kCc = 20;
    constexpr int kSteps = 60;
    Learn(R"({"op":"assign","paramIdx":5,"cc":20})");
    PageKnob(P::kBalance, 0.0);
    Settle();
    ControllerTo(kCc, 0); // where the controller is: nothing moves
    Settle();
    TakeFrames();
    Clear();

    std::vector<double> kept;
    for (int step = 1; step <= kSteps; ++step) {
        ControllerTo(kCc, 2 * step);
        kept.push_back(Normalized(P::kBalance));
    }
    Settle();
    // Where the controller went, as the parameter keeps it.
    const plugin::IParam& balance = *plug->GetParam(P::kBalance);
    const double end = balance.ToNormalized(balance.FromNormalized(2.0 * kSteps / 127.0));
    EXPECT_NEAR(Normalized(P::kBalance), end, 1e-9);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end())) << "never set back to an older value";
    EXPECT_TRUE(TakeFrames().empty()) << "a learned move is not sent to the unit";
    EXPECT_NEAR(PageShows(P::kBalance).value_or(-1.0), end, 1e-6);
    if (GetParam().kind == ReportHandingHost::Kind::EveryReportInOrder) {
        EXPECT_EQ(host->handedBack(), kSteps);
    }
    if (GetParam().kind != ReportHandingHost::Kind::Never) {
        EXPECT_NEAR(controller->getParamNormalized(P::kBalance), end, 1e-6) << "the host's copy";
    }
}

// The host's own value soon after a learned sweep, one the sweep passed
// through (as automation played back soon after a take is): not the host's
// copy of a report, whichever way the host hands reports back. The engine, the
// page and the unit take it, the page and the unit once.
TEST_P(ReportHandingHostsTest, AHostValueTheLearnedSweepPassedThroughReachesTheEngineThePageAndTheUnit)
{
    LearnBalance();
    const std::vector<double> kept = LearnedSweepTo(120);
    const double passed = kept[kept.size() / 2];
    ASSERT_GT(Normalized(P::kBalance) - passed, 0.1) << "the sweep went on past it";

    HostSets(P::kBalance, passed);
    Settle();
    EXPECT_NEAR(Normalized(P::kBalance), passed, 1e-6) << "the engine";
    const std::vector<double> shown = PageKnobValues(P::kBalance);
    ASSERT_EQ(shown.size(), 1u) << "the page";
    EXPECT_NEAR(shown[0], passed, 1e-6) << "the page";
    EXPECT_EQ(TakeFrames(), std::vector<Bytes>({UnitIpr(P::kBalance, passed)})) << "the unit";
}

// A host that hands back the latest value it keeps only when it saves the
// project (Ardour with the editor closed), seconds after a learned sweep: the
// value is what the parameter keeps, no change for the unit (a learned move
// does not reach it) nor for the page; the host's copy on the controller holds it.
TEST_P(ReportHandingHostsTest, TheLatestOfALearnedSweepHandedBackAtASaveSecondsLaterChangesNothing)
{
    const struct {
        int sweepTo;
        std::uint64_t saveAfterMs;
    } cases[] = {{120, 3000}, {20, 5000}};
    LearnBalance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saveAfterMs);
        const double latest = LearnedSweepTo(c.sweepTo).back();
        clock.Advance(c.saveAfterMs);

        controller->setParamNormalized(P::kBalance, static_cast<float>(latest));
        Settle();
        EXPECT_TRUE(TakeFrames().empty()) << "the unit";
        EXPECT_TRUE(PageKnobValues(P::kBalance).empty()) << "the page's knob";
        EXPECT_TRUE(Messages(orl::kMsgParamValues).empty()) << "the page's value";
        EXPECT_DOUBLE_EQ(Normalized(P::kBalance), latest) << "the engine";
        EXPECT_NEAR(controller->getParamNormalized(P::kBalance), latest, 1e-6) << "the controller";
    }
}

class NeverHandingBackTest : public ReportHandBackTest {
protected:
    void SetUp() override
    {
        ReportHandBackTest::SetUp();
        UseHost(Kind::Never, 1);
        Learn(Json{{"op", "assign"}, {"paramIdx", P::kVcfCutoff}, {"cc", kCc}}.dump());
        Settle();
        ControllerTo(kCc, 50); // where the controller is
        Settle();
    }
    // A learned move of the cutoff; the value reported to the host.
    double LearnedMove(int ccValue)
    {
        reportedToHost.clear();
        ControllerTo(kCc, ccValue);
        EXPECT_EQ(reportedToHost.size(), 1u);
        return reportedToHost.empty() ? -1.0 : reportedToHost.back().second;
    }
    static constexpr int kCc = 21;
};

// Once the page, a patch, a tone, Recall or the unit changed the parameter,
// a report of it before is not handed back any more: the host's value equal
// to it is the host's change, which the engine, the page and the unit take.
TEST_F(NeverHandingBackTest, AValueEqualToAnEarlierReportIsTheHostsOnceThePluginChangedTheParameter)
{
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    PageKnob(P::kVcfCutoff, 0.3);
    PageAction({{"operation", "captureSnapshot"}});
    const Case cases[] = {
        {"a page knob", [&] { PageKnob(P::kVcfCutoff, 0.6); }},
        {"Recall", [&] { PageAction({{"operation", "restoreSnapshot"}}); }},
        {"a patch load", [&] { PageAction({{"operation", "loadPatch"}, {"path", "builtin:init"}}); }},
        {"a tone load",
         [&] { PageAction({{"operation", "loadTone"}, {"path", "builtin:init"}, {"slot", "upper"}}); }},
        {"the unit's edit", [&] { fromUnit.push_back(UnitIpr(P::kVcfCutoff, 0.8)); }},
    };
    int ccValue = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ccValue += 12;
        const double reported = LearnedMove(ccValue);
        Settle();
        c.change();
        Settle();
        ASSERT_GT(std::abs(Normalized(P::kVcfCutoff) - reported), 0.01) << "the change moved the cutoff";
        TakeFrames();
        Clear();

        HostSets(P::kVcfCutoff, reported);
        Settle();
        EXPECT_NEAR(Normalized(P::kVcfCutoff), reported, 1e-6) << "the engine";
        EXPECT_NEAR(PageShows(P::kVcfCutoff).value_or(-1.0), reported, 1e-6) << "the page";
        EXPECT_EQ(TakeFrames(), std::vector<Bytes>({UnitIpr(P::kVcfCutoff, reported)})) << "the unit";
    }
}

// A report before the newest is awaited back for a bounded time: after it,
// the host's value equal to it is the host's own change. Until then it is the
// host's copy, and the parameter keeps the newer value.
TEST_F(NeverHandingBackTest, AReportIsAwaitedBackForTwoSeconds)
{
    constexpr auto kWindowMs = static_cast<std::uint64_t>(plugin::ReportsAwaitingHandBack::kHandBackWindowMs);
    const struct {
        std::uint64_t laterMs;
        size_t framesToUnit; // 0: taken as the host's copy of the report
    } cases[] = {{kWindowMs - 100, 0}, {kWindowMs + 100, 1}};
    int ccValue = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.laterMs);
        const double reported = LearnedMove(ccValue += 12);
        const double newer = LearnedMove(ccValue += 12);
        clock.Advance(c.laterMs);
        TakeFrames();
        Clear();
        controller->setParamNormalized(P::kVcfCutoff, static_cast<float>(reported));
        ASSERT_TRUE(RunUntil(Quiet()));
        EXPECT_EQ(TakeFrames().size(), c.framesToUnit);
        EXPECT_NEAR(Normalized(P::kVcfCutoff), c.framesToUnit == 0 ? newer : reported, 1e-6);
    }
}

// The record itself, per parameter: the host's copy of the oldest report
// awaited (in order) or of one of the newest few (the latest the host read,
// which ends every report before it), each once. Reports expire but the
// newest, which waits while the parameter holds it; past its bound the
// oldest is forgotten and counted.
TEST(ReportsAwaitingHandBackRecord, TakesTheOldestOrTheLatestReportOnceUpToItsBound)
{
    using plugin::ReportsAwaitingHandBack;
    constexpr int kMax = ReportsAwaitingHandBack::kMaxAwaitedPerParam;
    static_assert(ReportsAwaitingHandBack::kLatestReadDepth == 4, "the newest four are 0.5 to 0.8 below");
    plugin::IPluginQueue<plugin::ParamIdxValue> queue(kMax + 1);
    ReportsAwaitingHandBack record(2);
    const auto take = [&record](int paramIdx, double value, int64_t nowMs = 0, std::optional<double> held = {}) {
        return record.Take(paramIdx, value, held.value_or(value), nowMs);
    };
    for (const double value : {0.1, 0.2, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}) queue.Push({0, value});
    queue.Push({1, 0.7});
    record.Collect(queue, 0);
    const struct {
        int paramIdx;
        double value;
        bool taken;
    } takes[] = {{0, 0.1, true},  {1, 0.1, false}, {0, 0.2, true},  {0, 0.2, true},
                 {0, 0.2, false}, {0, 0.4, false}, {0, 0.6, true},  {0, 0.3, false},
                 {0, 0.8, true},  {0, 0.7, false}, {1, static_cast<float>(0.7), true}, {1, 0.7, false}};
    for (const auto& t : takes) EXPECT_EQ(take(t.paramIdx, t.value), t.taken) << t.paramIdx << " " << t.value;

    constexpr int64_t kLater = ReportsAwaitingHandBack::kHandBackWindowMs + 1;
    for (const double value : {0.1, 0.2}) queue.Push({0, value});
    record.Collect(queue, 0);
    EXPECT_FALSE(take(0, 0.1, kLater)) << "expired";
    EXPECT_FALSE(take(0, 0.2, kLater, 0.3)) << "the parameter holds another value";
    EXPECT_TRUE(take(0, 0.2, kLater)) << "the newest waits while the parameter holds it";

    queue.Push({0, 0.4});
    record.Collect(queue, 0);
    record.EndWait(0);
    EXPECT_FALSE(take(0, 0.4)) << "the wait ended";

    for (int i = 0; i <= kMax; ++i) queue.Push({1, i / (2.0 * kMax)});
    record.Collect(queue, 0);
    EXPECT_EQ(record.Forgotten(), 1u);
    EXPECT_FALSE(take(1, 0.0)) << "the oldest was forgotten";
    EXPECT_TRUE(take(1, 1 / (2.0 * kMax)));
    EXPECT_FALSE(take(1, 2 / (2.0 * kMax), kLater)) << "expired";

    for (int i = 0; i < kMax; ++i) queue.Push({0, 0.25});
    record.Collect(queue, 0);
    queue.Push({0, 0.75});
    record.Collect(queue, kLater);
    EXPECT_EQ(record.Forgotten(), 1u) << "the older ones expired, none was forgotten";
    EXPECT_FALSE(take(0, 0.25, kLater));
    EXPECT_TRUE(take(0, 0.75, kLater));
}

} // namespace
