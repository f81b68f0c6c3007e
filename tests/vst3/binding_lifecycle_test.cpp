// The VST3 plug-in object as hosts create, set up and tear it down.
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "public.sdk/source/common/memorystream.h"

#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "tests/vst3/BindingTestSupport.h"

namespace orl::test {
namespace {
using namespace Steinberg;

TEST_F(BindingTest, FactoryDescribesBothClasses)
{
    Open();
    IPluginFactory* factory = host->factory();
    ASSERT_EQ(factory->countClasses(), 2);
    // Query hands back a reference the test owns, so the release at the end of the test pairs with
    // it.
    auto* factory2 = Query<IPluginFactory2>(factory);
    ASSERT_NE(factory2, nullptr);
    PClassInfo2 info{};
    ASSERT_EQ(factory2->getClassInfo2(0, &info), kResultOk);
    EXPECT_STREQ(info.category, kVstAudioEffectClass);
    EXPECT_STREQ(info.name, "Fixture");
    EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
    // The comparison is exact, so kDistributable must be absent: component and controller are one
    // object here and cannot be placed on separate machines.
    EXPECT_EQ(info.classFlags, static_cast<uint32>(Vst::kSimpleModeSupported));
    EXPECT_STREQ(info.subCategories, "Instrument|Synth");
    EXPECT_STREQ(info.version, "1.0.23");
    // Two classes make 0 and 1 the valid indices; 2 is the first one past the end.
    EXPECT_EQ(factory2->getClassInfo2(2, &info), kInvalidArgument);
    factory2->release();
}

TEST_F(BindingTest, OneObjectAnswersEveryInterfaceButConnectionPoint)
{
    Open();
    FUnknown* component = host->component();
    const FUID* answered[] = {&Vst::IComponent::iid,        &Vst::IAudioProcessor::iid,
                              &Vst::IEditController::iid,   &Vst::IEditController2::iid,
                              &Vst::IUnitInfo::iid,         &Vst::IMidiMapping::iid,
                              &Vst::ChannelContext::IInfoListener::iid,
                              &Vst::IProcessContextRequirements::iid, &IPluginBase::iid, &FUnknown::iid};
    for (const FUID* iid : answered) {
        void* obj = nullptr;
        ASSERT_EQ(component->queryInterface(iid->toTUID(), &obj), kResultOk);
        ASSERT_NE(obj, nullptr);
        // The cast from void* works because an interface pointer starts with the FUnknown methods,
        // whichever interface was asked for.
        auto* unknown = static_cast<FUnknown*>(obj);
        // Every interface shares the object's one reference count.
        const uint32 count = unknown->addRef();
        // The second addRef goes through the component pointer instead of the queried one. If the
        // object holds n references before the query, the query makes n+1, the first addRef n+2
        // (count) and this one n+3.
        EXPECT_EQ(host->component()->addRef(), count + 1);
        // Three releases pair with the query and the two addRef calls. All can go through this
        // pointer because the count is shared, and the next round starts from the same number.
        unknown->release();
        unknown->release();
        unknown->release();
    }
    // A non-null start value lets the check below prove that a refused query writes null itself.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(component->queryInterface(Vst::IConnectionPoint::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    TUID controllerId{};
    // A true result would send the host looking for a separate controller class. Refusing makes it
    // ask the component for IEditController instead.
    EXPECT_NE(host->component()->getControllerClassId(controllerId), kResultTrue);
}

TEST_F(BindingTest, InitializeAndTerminateTwiceAsArdourDoesAndAgainAsValidatorsDo)
{
    Open("Fixture", "Ardour 7.3");
    EXPECT_EQ(probe->hostId(), 28);
    // Held through both terminate calls and the new initialize: terminate empties the object
    // without destroying it, so this pointer can still be asked for its units afterwards.
    auto* unitInfo = Query<Vst::IUnitInfo>(host->component());
    ASSERT_NE(unitInfo, nullptr);
    const int32 params = host->controller()->getParameterCount();
    const int32 units = unitInfo->getUnitCount();
    EXPECT_EQ(params, kFxNumParams + 130);
    EXPECT_EQ(units, 6);

    // A second initialize on the same object (as controller) changes nothing.
    EXPECT_EQ(host->controller()->initialize(&host->hostApplication()), kResultOk);
    EXPECT_EQ(host->controller()->getParameterCount(), params);
    EXPECT_EQ(unitInfo->getUnitCount(), units);

    // One terminate, made through the controller, undoes two initialize calls and also removes the
    // component's buses. The calls are not counted against each other, and the second terminate
    // below still has to return kResultOk on the emptied object.
    EXPECT_EQ(host->controller()->terminate(), kResultOk);
    EXPECT_EQ(host->controller()->getParameterCount(), 0);
    EXPECT_EQ(host->component()->getBusCount(Vst::kAudio, Vst::kOutput), 0);
    EXPECT_EQ(host->component()->terminate(), kResultOk);

    // Terminate undid everything initialize built: a new initialize builds the same again.
    EXPECT_EQ(host->component()->initialize(&host->hostApplication()), kResultOk);
    EXPECT_EQ(host->controller()->getParameterCount(), params);
    EXPECT_EQ(unitInfo->getUnitCount(), units);
    EXPECT_EQ(host->component()->getBusCount(Vst::kAudio, Vst::kOutput), 1);
    unitInfo->release();
}

// Builds the object by hand from the module, because the point is to call initialize with a null
// context. The plug-in must still hear about the host once, with the id left at -1, and must still
// get its full parameter reset.
TEST_F(BindingTest, ContextWithoutHostApplicationLeavesTheHostUnidentified)
{
    std::string error;
    auto module = host::Vst3Module::load(ORL_BINDING_FIXTURE_BUNDLE, error);
    ASSERT_TRUE(module) << error;
    PClassInfo info{};
    ASSERT_EQ(module->factory()->getClassInfo(0, &info), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ(module->factory()->createInstance(info.cid, Vst::IComponent::iid, &obj), kResultOk);
    auto* component = static_cast<Vst::IComponent*>(obj);
    // obj is reused for the probe; the component pointer was already taken out of it, and each of
    // the two now holds its own reference.
    ASSERT_EQ(component->queryInterface(kFixtureProbeIid, &obj), kResultOk);
    auto* fixture = static_cast<IFixtureProbe*>(obj);
    EXPECT_EQ(component->initialize(nullptr), kResultOk);
    EXPECT_EQ(fixture->hostId(), -1);
    int hostIdentified = 0, uiChanges = 0;
    for (int32 i = 0; i < fixture->recordCount(); ++i) {
        ProbeRecord r;
        fixture->getRecord(i, r);
        // Each comparison adds 0 or 1, so the loop counts matching records, including those made
        // before the probe's first read.
        hostIdentified += r.kind == kProbeHostIdentified;
        uiChanges += r.kind == kProbeParamChangeUI && r.b == 0; // the reset of every parameter
    }
    EXPECT_EQ(hostIdentified, 1);
    EXPECT_EQ(uiChanges, kFxNumParams);
    component->terminate();
    // The probe's reference goes first, so that the component's release below is the last one. Its
    // result of 0 shows that initialize and terminate left no reference behind.
    fixture->release();
    EXPECT_EQ(component->release(), 0u);
}

TEST_F(BindingTest, BusesOfTheInstrument)
{
    Open();
    Vst::IComponent* c = host->component();
    struct Row {
        Vst::MediaType type;
        Vst::BusDirection dir;
        int32 count;
        const char* name;
        int32 channels;
    };
    const Row rows[] = {{Vst::kAudio, Vst::kInput, 0, "", 0},
                        {Vst::kAudio, Vst::kOutput, 1, "Output", 2},
                        {Vst::kEvent, Vst::kInput, 1, "MIDI Input", 1},
                        {Vst::kEvent, Vst::kOutput, 1, "MIDI Output", 1}};
    for (const Row& row : rows) {
        ASSERT_EQ(c->getBusCount(row.type, row.dir), row.count) << row.name;
        Vst::BusInfo info{};
        // The row's count is used as an index one past the last bus. For the audio input row that
        // is index 0, which is why this check comes before the skip.
        EXPECT_EQ(c->getBusInfo(row.type, row.dir, row.count, info), kInvalidArgument);
        if (row.count == 0) continue;
        ASSERT_EQ(c->getBusInfo(row.type, row.dir, 0, info), kResultTrue);
        EXPECT_EQ(Ascii(info.name), row.name);
        EXPECT_EQ(info.channelCount, row.channels);
        EXPECT_EQ(info.busType, Vst::kMain);
        EXPECT_EQ(info.flags & Vst::BusInfo::kDefaultActive, Vst::BusInfo::kDefaultActive);
    }
    Vst::SpeakerArrangement arr = 0;
    ASSERT_EQ(host->processor()->getBusArrangement(Vst::kOutput, 0, arr), kResultTrue);
    EXPECT_EQ(arr, Vst::SpeakerArr::kStereo);
}

TEST_F(BindingTest, BusArrangementsAcceptedOnlyWhenAConfigurationMatches)
{
    using Vst::SpeakerArr::kMono;
    using Vst::SpeakerArr::kStereo;
    struct Row {
        const char* className;
        const char* hostName;
        std::vector<Vst::SpeakerArrangement> ins, outs;
        tresult expected;
        int32 outChannels; // of output bus 0 afterwards
    };
    // A request has to match a configuration on both sides: the effect takes mono to mono, but not
    // stereo to mono. Under the names Ardour and Mixbus the instrument also accepts a mono output
    // or an input it has no bus for, yet its output stays at two channels.
    const Row rows[] = {
        {"Fixture", "Offline", {}, {kStereo}, kResultTrue, 2},
        {"Fixture", "Offline", {}, {kMono}, kResultFalse, 2},
        {"Fixture", "Ardour", {}, {kMono}, kResultTrue, 2}, // accepted, nothing changed
        {"Fixture", "Mixbus", {kStereo}, {kStereo}, kResultTrue, 2},
        {"FixtureFx", "Offline", {kStereo}, {kStereo}, kResultTrue, 2},
        {"FixtureFx", "Offline", {kMono}, {kMono}, kResultTrue, 1},
        {"FixtureFx", "Offline", {kStereo}, {kMono}, kResultFalse, 2},
        {"FixtureFx", "Offline", {kStereo, kStereo}, {kStereo}, kResultFalse, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.className) + " in " + row.hostName);
        // Opened anew for each row, since an accepted arrangement stays with the object: the mono
        // row leaves one channel, while the refused row after it expects the default two.
        Open(row.className, row.hostName);
        // The rows are const and setBusArrangements takes pointers to writable arrangements, so it
        // gets copies.
        auto ins = row.ins;
        auto outs = row.outs;
        EXPECT_EQ(host->processor()->setBusArrangements(ins.data(), static_cast<int32>(ins.size()), outs.data(),
                                                        static_cast<int32>(outs.size())),
                  row.expected);
        Vst::BusInfo info{};
        ASSERT_EQ(host->component()->getBusInfo(Vst::kAudio, Vst::kOutput, 0, info), kResultTrue);
        EXPECT_EQ(info.channelCount, row.outChannels);
    }
}

TEST_F(BindingTest, SetupProcessingTakesOnlyThirtyTwoAndSixtyFourBitSamples)
{
    Open();
    auto* processor = host->processor();
    EXPECT_EQ(processor->canProcessSampleSize(Vst::kSample32), kResultTrue);
    EXPECT_EQ(processor->canProcessSampleSize(Vst::kSample64), kResultTrue);
    // kSample32 is 0 and kSample64 is 1, so 2 is the first value that names no sample size.
    EXPECT_EQ(processor->canProcessSampleSize(2), kResultFalse);
    probe->clearRecords();
    Vst::ProcessSetup bad{Vst::kRealtime, 2, 256, 96000.0};
    EXPECT_EQ(processor->setupProcessing(bad), kResultFalse);
    // A refused setup must stop before the plug-in is reset; otherwise it would take on the rate
    // of a setup the host was told had failed.
    EXPECT_TRUE(Records(kProbeReset).empty());
    for (int32 size : {Vst::kSample32, Vst::kSample64}) {
        Vst::ProcessSetup setup{Vst::kRealtime, size, 256, 96000.0};
        EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
    }
    const auto resets = Records(kProbeReset);
    // One reset for each accepted setup, even though the second changes only the sample size.
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[1].value, 96000.0);
    EXPECT_EQ(probe->midiOutCapacity(), 512);
    Vst::ProcessSetup large{Vst::kRealtime, Vst::kSample32, 1500, 48000.0};
    EXPECT_EQ(processor->setupProcessing(large), kResultOk);
    // Both capacities fit the block size rounded up to a multiple of 512: 256 gives 512 and 1500
    // gives 1536, which is 3 times 512.
    EXPECT_EQ(probe->midiOutCapacity(), 1536);
}

TEST_F(BindingTest, LegalCallSequences)
{
    Open();
    Start();
    // Drops the records made by opening and starting, so the counts below cover only this test's
    // calls.
    probe->clearRecords();
    // A flush call: no samples, no buffers; parameter changes still apply.
    host::StereoBuffer out;
    Vst::ProcessData flush;
    flush.numSamples = 0;
    host::ParameterChanges changes;
    int32 index = 0;
    // index first receives the position of the new queue and is then reused for the position of
    // the point; neither value is needed later.
    changes.addParameterData(kFxVoices, index)->addPoint(0, 1.0, index);
    flush.inputParameterChanges = &changes;
    EXPECT_EQ(host->processor()->process(flush), kResultOk);
    // The normalized 1.0 arrives as the plain value 16, the top of this parameter's range.
    EXPECT_EQ(probe->paramValue(kFxVoices), 16.0);
    EXPECT_TRUE(Records(kProbeBlock).empty());

    // setProcessing off and on without a process call between: each off resets.
    EXPECT_EQ(host->processor()->setProcessing(false), kResultOk);
    EXPECT_EQ(host->processor()->setProcessing(true), kResultOk);
    EXPECT_EQ(host->processor()->setProcessing(false), kResultOk);
    // Two switches to off give two resets; the switch to on between them adds none.
    EXPECT_EQ(Records(kProbeReset).size(), 2u);
    EXPECT_EQ(host->processor()->setProcessing(true), kResultOk);
    Block(32);
    EXPECT_EQ(Records(kProbeBlock).size(), 1u);

    // State calls while processing.
    const auto state = ComponentState();
    Block(32);
    // The stream works directly on the memory it is given and wants it writable, so it gets a copy
    // that outlives it.
    std::vector<std::uint8_t> copy = state;
    Steinberg::MemoryStream stream(copy.data(), static_cast<TSize>(copy.size()));
    EXPECT_EQ(host->component()->setState(&stream), kResultOk);
    Block(32);
    // One block from before the state calls and two around them: reading or setting state neither
    // adds a block nor stops processing.
    EXPECT_EQ(Records(kProbeBlock).size(), 3u);
}

TEST_F(BindingTest, LatencyTailAndTheHostsRestart)
{
    Open();
    // The largest signed 32-bit tail stands for an endless one and is reported as kInfiniteTail,
    // which is the largest unsigned value. An ordinary tail such as the 300 below passes through
    // unchanged.
    probe->setTailAndLatency(0x7FFFFFFF, 64);
    EXPECT_EQ(host->processor()->getTailSamples(), Vst::kInfiniteTail);
    EXPECT_EQ(host->processor()->getLatencySamples(), 64u);
    ASSERT_FALSE(host->componentHandler().edits.empty());
    EXPECT_EQ(host->componentHandler().edits.back().kind, 'r');
    EXPECT_EQ(host->componentHandler().edits.back().value, Vst::kLatencyChanged);
    probe->setTailAndLatency(300, 0);
    EXPECT_EQ(host->processor()->getTailSamples(), 300u);
}

// The host's run loop offered through the factory's context drives the
// 20 ms timer on the host's thread; it is given back when the object goes.
TEST_F(BindingTest, TimerTicksOnTheRunLoopOfTheFactoryContext)
{
    // Local to the test, so it would be gone before the fixture's own cleanup. The explicit Close
    // below lets the object remove its timer while the loop still exists.
    host::ManualRunLoop runLoop;
    Open("Fixture", "Offline", &runLoop);
    ASSERT_EQ(runLoop.timers.size(), 1u);
    EXPECT_TRUE(probe->timerOnHostRunLoop());
    const int32 before = probe->idleTicks();
    runLoop.fire();
    runLoop.fire();
    // The ticks run inside fire on this thread, so the count is exact and needs no waiting.
    EXPECT_EQ(probe->idleTicks(), before + 2);
    Close();
    EXPECT_TRUE(runLoop.timers.empty());
}

// Without a host run loop our own thread ticks; every main-thread entry point
// then holds the main-thread lock, so the plug-in's main-thread code never
// runs on two threads at once.
TEST_F(BindingTest, TimerConcurrentWithHostCallsNeverOverlaps)
{
    Open();
    EXPECT_FALSE(probe->timerOnHostRunLoop());
    // One deadline covers both the wait for the first tick and the loop of host calls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (probe->idleTicks() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(probe->idleTicks(), 1);
    const int32 ticksBefore = probe->idleTicks();
    // 400 rounds can finish well before five ticks of a 20 ms timer, about 100 ms, so the loop
    // goes on until both minimums are met. The deadline check ends it if the timer stalls, and the
    // tick count below then fails.
    for (int i = 0; i < 400 || probe->idleTicks() < ticksBefore + 5; ++i) {
        const auto state = ComponentState();
        std::vector<std::uint8_t> copy = state;
        Steinberg::MemoryStream stream(copy.data(), static_cast<TSize>(copy.size()));
        host->component()->setState(&stream);
        host->controller()->setParamNormalized(kFxGain, (i % 10) / 10.0);
        if (std::chrono::steady_clock::now() > deadline) break;
    }
    EXPECT_GE(probe->idleTicks(), ticksBefore + 5);
    EXPECT_EQ(probe->overlaps(), 0);
}

// A host's attribute list reduced to reading: tests fill the two maps directly, and the setters as
// well as the float and binary getters refuse.
class AttributeList final : public Vst::IAttributeList {
public:
    std::map<std::string, int64> ints;
    std::map<std::string, std::u16string> strings;

    tresult PLUGIN_API setInt(AttrID, int64) override { return kResultFalse; }
    tresult PLUGIN_API getInt(AttrID id, int64& value) override
    {
        auto it = ints.find(id);
        // A missing key is reported and value is left untouched, which is how the listener can
        // tell an absent attribute from a zero.
        if (it == ints.end()) return kResultFalse;
        value = it->second;
        return kResultTrue;
    }
    tresult PLUGIN_API setFloat(AttrID, double) override { return kResultFalse; }
    tresult PLUGIN_API getFloat(AttrID, double&) override { return kResultFalse; }
    tresult PLUGIN_API setString(AttrID, const Vst::TChar*) override { return kResultFalse; }
    tresult PLUGIN_API getString(AttrID id, Vst::TChar* out, uint32 sizeInBytes) override
    {
        auto it = strings.find(id);
        if (it == strings.end()) return kResultFalse;
        // The size is in bytes and a TChar takes two, with one unit kept for the terminator: a
        // 128-byte buffer holds at most 63 units of text, and longer strings are cut.
        const std::size_t units = std::min<std::size_t>(it->second.size(), sizeInBytes / 2 - 1);
        std::memcpy(out, it->second.data(), units * 2);
        out[units] = 0;
        return kResultTrue;
    }
    tresult PLUGIN_API setBinary(AttrID, const void*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API getBinary(AttrID, const void*&, uint32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The lists live on the test's stack, so the count is a constant and release deletes nothing.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

TEST_F(BindingTest, ChannelContextFillsOnlyTheKeysTheListKnows)
{
    Open();
    auto* listener = Query<Vst::ChannelContext::IInfoListener>(host->component());
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->setChannelContextInfos(nullptr), kResultFalse);

    AttributeList onlyIndex;
    onlyIndex.ints["channel index"] = 7;
    EXPECT_EQ(listener->setChannelContextInfos(&onlyIndex), kResultOk);
    EXPECT_EQ(probe->trackIndex(), 7);
    char text[64];
    probe->trackName(text, sizeof(text));
    EXPECT_STREQ(text, "");
    EXPECT_EQ(probe->trackColor(), 0u);

    AttributeList full;
    full.strings["channel name"] = u"Synth \u00e9";
    full.ints["channel name length"] = 7;
    full.strings["channel index namespace"] = u"Rack";
    full.ints["channel index namespace length"] = 4;
    full.ints["channel index namespace order"] = 3;
    full.ints["channel color"] = 0xFF102030;
    EXPECT_EQ(listener->setChannelContextInfos(&full), kResultOk);
    probe->trackName(text, sizeof(text));
    // The seven UTF-16 units come back as UTF-8, where the accented letter takes two bytes.
    EXPECT_STREQ(text, "Synth \xc3\xa9");
    probe->trackNamespace(text, sizeof(text));
    EXPECT_STREQ(text, "Rack");
    EXPECT_EQ(probe->trackNamespaceIndex(), 3);
    // The top byte of 0xFF102030, its alpha, is dropped.
    EXPECT_EQ(probe->trackColor(), 0x102030u);
    // The second list has no index key, so the 7 from the first call must survive.
    EXPECT_EQ(probe->trackIndex(), 7);
    listener->release();
}

// The length a host gives beside the track's name is a hint only: Ardour gives
// the length of its track's id there. The name is read whole whatever it says.
TEST_F(BindingTest, ChannelNameIsReadWholeWhateverLengthTheHostGives)
{
    struct Case {
        std::u16string name;
        int64 length; // -1: the host gives none
        const char* expected;
    };
    // The lengths are in turn too short, too long, absent and right. The empty name comes last,
    // after a real one, so it also shows that an empty string clears the stored name.
    const Case cases[] = {
        {u"Lead Synth", 3, "Lead Synth"},
        {u"Bass L", 3, "Bass L"},
        {u"Bass", 40, "Bass"},
        {u"Synth", -1, "Synth"},
        {u"", 0, ""},
    };
    Open();
    auto* listener = Query<Vst::ChannelContext::IInfoListener>(host->component());
    ASSERT_NE(listener, nullptr);
    for (const Case& c : cases) {
        // A new list for each case keeps the previous length from leaking into the case that gives
        // none.
        AttributeList list;
        list.strings["channel name"] = c.name;
        if (c.length >= 0) list.ints["channel name length"] = c.length;
        EXPECT_EQ(listener->setChannelContextInfos(&list), kResultOk);
        char text[64];
        probe->trackName(text, sizeof(text));
        EXPECT_STREQ(text, c.expected) << "length " << c.length;
    }
    listener->release();
}

} // namespace
} // namespace orl::test
