#pragma once
// The instrument made as the factory makes it and driven through its VST3
// interfaces, by a test that plays host with a simulated MKS-80 on the host's
// MIDI: SysEx the plug-in puts in a block's output events goes to the unit, and
// the unit's answers come back as input events of the next block. The pump
// runs when the test moves the 20 ms timer's manual clock, as in the
// instrument's own tests. Each test file that includes it has its own copy.
#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "hardware/Mks80Sysex.h"
#include "platform/Base64.h"
#include "platform/ScriptedFileDialogs.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "tests/hardware/JackMks80.h"
#include "tests/hardware/JackServer.h"
#include "tests/hardware/LogCapture.h"
#include "tests/hardware/SimulatedMks80.h"
#include "tests/instrument/LearnFixture.h"
#include "tools/offline_host/HostClasses.h"

namespace {

namespace Vst = Steinberg::Vst;
namespace fs = std::filesystem;
namespace P = orl::params;
using orl::test::Bytes;
using orl::test::SimulatedMks80;
using Json = nlohmann::json;

constexpr int kBlockSize = 64;
constexpr std::uint64_t kTickMs = 20;

using orl::host::Query;
using Steinberg::tresult;
using Steinberg::FUnknownPrivate::iidEqual;

// The instrument's own sound as the four APR frames (patch upper, patch lower,
// tone A, tone B) that carry it to the unit.
inline std::vector<Bytes> AprFramesOf(Orlune& plug)
{
    struct Context {
        Orlune* plug;
        int offset;
    };
    const auto getter = [](int idx, void* context) {
        const auto* c = static_cast<const Context*>(context);
        return c->plug->GetParam(idx + c->offset)->GetNormalized();
    };
    Context patch{&plug, 0}, toneA{&plug, 0}, toneB{&plug, P::kLowerToneOffset};
    std::vector<Bytes> frames;
    uint8_t out[64];
    frames.emplace_back(out, out + orl::mks80::buildPatchApr(1, 0, getter, &patch, out, sizeof out));
    frames.emplace_back(out, out + orl::mks80::buildPatchApr(2, 0, getter, &patch, out, sizeof out));
    frames.emplace_back(out, out + orl::mks80::buildToneApr(1, 0, getter, &toneA, out, sizeof out));
    frames.emplace_back(out, out + orl::mks80::buildToneApr(2, 0, getter, &toneB, out, sizeof out));
    return frames;
}

inline Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Reports = std::vector<std::pair<int, double>>; // (parameter, value)

// A host's user-interface thread as it treats the values the processor
// reports: it sets them back on the controller as it keeps them (floats),
// every one in order lagBlocks blocks after the block that carried it, or
// every lagBlocks blocks only the latest of each parameter, or never.
class ReportHandingHost {
public:
    enum class Kind { EveryReportInOrder, OnlyTheLatest, Never };

    ReportHandingHost(Kind kind, int lagBlocks) : mKind(kind), mLag(lagBlocks > 0 ? lagBlocks : 1) {}

    // After each block, with the reports it carried.
    void AfterBlock(const Reports& reports, Vst::IEditController& controller)
    {
        if (mKind == Kind::Never) return;
        mWaiting.push_back(reports);
        if (mKind == Kind::EveryReportInOrder) {
            while (static_cast<int>(mWaiting.size()) > mLag) {
                for (const auto& [id, value] : mWaiting.front()) HandBack(controller, id, value);
                mWaiting.pop_front();
            }
            return;
        }
        if (static_cast<int>(mWaiting.size()) < mLag) return;
        std::map<int, double> latest;
        for (const Reports& block : mWaiting)
            for (const auto& [id, value] : block) latest[id] = value;
        mWaiting.clear();
        for (const auto& [id, value] : latest) HandBack(controller, id, value);
    }
    int handedBack() const { return mHandedBack; }

private:
    void HandBack(Vst::IEditController& controller, int id, double value)
    {
        controller.setParamNormalized(static_cast<Vst::ParamID>(id), static_cast<float>(value));
        ++mHandedBack;
    }

    Kind mKind;
    int mLag;
    std::deque<Reports> mWaiting; // per block, oldest first
    int mHandedBack = 0;
};

// A host's component handler. It records what the plug-in reports; a handing
// back host later sets every edited value back on the controller.
class HandBackHandler final : public Vst::IComponentHandler, public Vst::IComponentHandler2 {
public:
    std::vector<std::pair<Vst::ParamID, Vst::ParamValue>> performed;
    int dirtyCalls = 0;

    // The host's user-interface thread: the latest value reported of each
    // parameter since the last call goes back to the controller, as the host
    // keeps it (a float).
    void handBack(Vst::IEditController& controller)
    {
        std::map<Vst::ParamID, Vst::ParamValue> latest;
        for (const auto& [id, value] : performed) latest[id] = value;
        performed.clear();
        for (const auto& [id, value] : latest)
            controller.setParamNormalized(id, static_cast<Vst::ParamValue>(static_cast<float>(value)));
    }
    // The same with every value reported, one by one in order.
    void handBackEvery(Vst::IEditController& controller)
    {
        const auto reports = std::move(performed);
        performed.clear();
        for (const auto& [id, value] : reports)
            controller.setParamNormalized(id, static_cast<Vst::ParamValue>(static_cast<float>(value)));
    }

    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return Steinberg::kResultOk; }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override
    {
        performed.emplace_back(id, value);
        return Steinberg::kResultOk;
    }
    tresult PLUGIN_API endEdit(Vst::ParamID) override { return Steinberg::kResultOk; }
    tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }
    tresult PLUGIN_API setDirty(Steinberg::TBool state) override
    {
        if (state) ++dirtyCalls;
        return Steinberg::kResultOk;
    }
    tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString) override { return Steinberg::kResultFalse; }
    tresult PLUGIN_API startGroupEdit() override { return Steinberg::kResultOk; }
    tresult PLUGIN_API finishGroupEdit() override { return Steinberg::kResultOk; }
    tresult PLUGIN_API queryInterface(const Steinberg::TUID asked, void** obj) override
    {
        if (iidEqual(asked, Vst::IComponentHandler::iid) || iidEqual(asked, Steinberg::FUnknown::iid)) {
            *obj = static_cast<Vst::IComponentHandler*>(this);
            return Steinberg::kResultOk;
        }
        if (iidEqual(asked, Vst::IComponentHandler2::iid)) {
            *obj = static_cast<Vst::IComponentHandler2*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

class HostPathTest : public orl::test::LearnTest {
protected:
    void SetUp() override
    {
        orl::test::privateTestFolder(); // before the first log line: a log of this process's own
        orl::test::JackServer::quietJack();
        ::setenv("XDG_DOCUMENTS_DIR", (home.path() / "Documents").c_str(), 1);
        // As the factory makes it; the host then initializes and starts it.
        plug = orl::test::MakeOrlune();
        Steinberg::FUnknown* made = plugin::IPluginVST3::FinishConstruction(plug.get());
        component = Query<Vst::IComponent>(made);
        processor = Query<Vst::IAudioProcessor>(made);
        ASSERT_NE(component, nullptr);
        ASSERT_NE(processor, nullptr);
        ASSERT_EQ(component->initialize(&hostApp), Steinberg::kResultOk);
        for (auto type : {Vst::kAudio, Vst::kEvent})
            for (auto dir : {Vst::kInput, Vst::kOutput})
                for (Steinberg::int32 b = 0; b < component->getBusCount(type, dir); ++b)
                    component->activateBus(type, dir, b, true);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlockSize, 48000.0};
        ASSERT_EQ(processor->setupProcessing(setup), Steinberg::kResultOk);
        ASSERT_EQ(component->setActive(true), Steinberg::kResultOk);
        processor->setProcessing(true);
        plug->OpenWindow(nullptr);
        view()->FinishLoading();
        Tick();
        Clear();
    }
    void TearDown() override
    {
        if (processor) {
            processor->setProcessing(false);
            component->setActive(false);
            component->terminate();
            processor->release();
            component->release();
        }
        // The instrument itself goes with the fixture's pointer.
        orl::test::LearnTest::TearDown();
    }

    // One process call. The unit's answers since the last block are its input
    // events; the SysEx among its output events goes to the unit, whose answers
    // wait for the next block. With outputList false the host offers no output
    // event list. Returns the SysEx the plug-in put out.
    std::vector<Bytes> Block(bool outputList = true, const std::vector<std::pair<int, double>>& changes = {})
    {
        orl::host::EventList in, out;
        orl::host::ParameterChanges inChanges, outChanges;
        const std::vector<Bytes> answers = std::move(fromUnit);
        fromUnit.clear();
        for (const Bytes& frame : answers) {
            Vst::Event e{};
            e.type = Vst::Event::kDataEvent;
            e.data.type = Vst::DataEvent::kMidiSysEx;
            e.data.size = static_cast<Steinberg::uint32>(frame.size());
            e.data.bytes = frame.data();
            in.events.push_back(e);
        }
        for (const auto& [id, value] : changes) {
            Steinberg::int32 index = 0;
            if (auto* queue = inChanges.addParameterData(static_cast<Vst::ParamID>(id), index))
                queue->addPoint(0, value, index);
        }
        std::vector<float> left(kBlockSize), right(kBlockSize);
        float* channels[2] = {left.data(), right.data()};
        Vst::AudioBusBuffers bus{};
        bus.numChannels = 2;
        bus.channelBuffers32 = channels;
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = kBlockSize;
        data.numOutputs = 1;
        data.outputs = &bus;
        data.inputParameterChanges = &inChanges;
        data.outputParameterChanges = &outChanges;
        data.inputEvents = &in;
        data.outputEvents = outputList ? &out : nullptr;
        EXPECT_EQ(processor->process(data), Steinberg::kResultOk);
        // The parameters the plug-in reported as changed by itself, the last
        // point of each.
        Reports reported;
        for (Steinberg::int32 q = 0; q < outChanges.getParameterCount(); ++q) {
            Vst::IParamValueQueue* queue = outChanges.getParameterData(q);
            Steinberg::int32 offset = 0;
            Vst::ParamValue value = 0;
            if (queue && queue->getPointCount() > 0 &&
                queue->getPoint(queue->getPointCount() - 1, offset, value) == Steinberg::kResultOk)
                reported.emplace_back(static_cast<int>(queue->getParameterId()), value);
        }
        reportedToHost.insert(reportedToHost.end(), reported.begin(), reported.end());
        if (afterBlock) afterBlock(reported);
        // The event's bytes are valid only until the call returns: copied now.
        std::vector<Bytes> sysex;
        for (const Vst::Event& e : out.events)
            if (e.type == Vst::Event::kDataEvent && e.data.type == Vst::DataEvent::kMidiSysEx)
                sysex.emplace_back(e.data.bytes, e.data.bytes + e.data.size);
        for (const Bytes& frame : sysex) {
            toUnit.push_back(frame);
            unit.receive(frame);
        }
        if (!sysex.empty()) blocksWithSysEx.push_back(sysex);
        return sysex;
    }
    // One pump tick on this thread.
    void Tick() { clock.Advance(kTickMs); }
    // Blocks and ticks in turn until done() or maxSteps steps.
    bool RunUntil(const std::function<bool()>& done, int maxSteps = 200)
    {
        for (int step = 0; step < maxSteps; ++step) {
            if (done()) return true;
            Block();
            unit.advance(static_cast<int64_t>(clock.NowMs()));
            Tick();
        }
        return done();
    }
    void PageAction(const Json& request)
    {
        const std::string text = request.dump();
        ASSERT_TRUE(plug->OnMessage(orl::kMsgPresetAction, 0, static_cast<int>(text.size()), text.data()));
    }
    // The page replies of one operation, in order.
    std::vector<Json> Replies(const std::string& operation)
    {
        std::vector<Json> out;
        for (const std::string& text : Messages(orl::kMsgActionResult)) {
            Json reply = Json::parse(text, nullptr, false);
            if (reply.is_object() && reply.value("operation", "") == operation) out.push_back(reply);
        }
        return out;
    }
    std::function<bool()> ReplyArrived(const std::string& operation)
    {
        return [this, operation] { return !Replies(operation).empty(); };
    }
    std::function<bool()> Quiet()
    {
        return [this] {
            orl::HardwareLink& link = plug->hardwareLink();
            return fromUnit.empty() && link.replyRing().Available() == 0 && link.hostOutbox().waiting() == 0 &&
                   plug->GetSysExFromEditorRing().Available() == 0;
        };
    }

    orl::host::HostApplication hostApp{"Orlune Hardware Host"};
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    std::vector<Bytes> fromUnit;
    std::vector<Bytes> toUnit;
    std::vector<std::vector<Bytes>> blocksWithSysEx;
    Reports reportedToHost; // in block order
    // The host's user-interface thread after each block, given its reports.
    std::function<void(const Reports&)> afterBlock;
    SimulatedMks80 unit{[this](const Bytes& frame) { fromUnit.push_back(frame); }};
};

} // namespace
