// The host state chunk through the instrument: a full round trip into a new
// instance, every truncation (a state cut inside a block is refused), damaged
// blocks, older layouts and states earlier versions saved, the binding's
// trailing bypass word and its reading of the host's stream.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "instrument/StateChunk.h"
#include "library/FactoryPresetTable.h"
#include "platform/ScriptedFileDialogs.h"
#include "public.sdk/source/common/memorystream.h"
#include "tests/hardware/LogCapture.h"
#include "tests/instrument/LearnFixture.h"
#include "tests/library/ListingPump.h"
#include "tools/patch_render/PatchRender.h"
#include "vst3/IPluginVST3ControllerBase.h"
#include "vst3/IPluginVST3State.h"
#include "params/ParamIds.h"

namespace {

namespace P = orl::params;

using orl::test::LearnTest;
constexpr int kBlock1 = orl::state::kParamBlockBytes;

void PutString(plugin::IByteChunk& chunk, const std::string& text)
{
    chunk.PutString(text.c_str());
}

// Where each block of a state chunk ends, block 1 first, read by its lengths.
std::vector<int> BlockEnds(const plugin::IByteChunk& chunk)
{
    std::vector<int> ends = {kBlock1};
    for (int block = 2; block <= 5; ++block) {
        int32_t n = 0;
        chunk.Get(&n, ends.back());
        ends.push_back(ends.back() + 4 + n);
    }
    return ends;
}

// A host stream over a copy of bytes that counts the calls that read it and
// the bytes they delivered; with falseWhenShort it answers a read shorter than
// asked with kResultFalse, as the SDK's FileStream does at its end.
class CountingStream final : public Steinberg::MemoryStream {
public:
    explicit CountingStream(const std::vector<uint8_t>& bytes)
    {
        Steinberg::int32 written = 0;
        MemoryStream::write(const_cast<uint8_t*>(bytes.data()), static_cast<Steinberg::int32>(bytes.size()), &written);
        MemoryStream::seek(0, kIBSeekSet, nullptr);
    }
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        ++reads;
        Steinberg::int32 got = 0;
        const Steinberg::tresult result = MemoryStream::read(buffer, numBytes, &got);
        delivered += got;
        if (numBytesRead) *numBytesRead = got;
        return falseWhenShort && got < numBytes ? Steinberg::kResultFalse : result;
    }
    bool falseWhenShort = false;
    int reads = 0;
    long long delivered = 0;
};

Steinberg::tresult SetStateFrom(Orlune& plug, const uint8_t* data, int size)
{
    Steinberg::MemoryStream stream;
    Steinberg::int32 written = 0;
    stream.write(const_cast<uint8_t*>(data), size, &written);
    stream.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
    return plug.setProcessorState(&stream);
}

class OrluneStateTest : public LearnTest {
protected:
    // Every parameter at a value of its own; a UI state; both actions bound.
    void Scramble(unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < Orlune::kNumParams; ++i) {
            plug->GetParam(i)->SetNormalized(unit(rng));
            // Bindings are whole control changes (or -1).
            if (i >= P::kCcMapBase) plug->GetParam(i)->Set(std::round(Value(i)));
            plug->OnParamChange(i);
        }
        // Some bindings, also one of an extension parameter (181 + 189).
        plug->GetParam(P::ccMapParam(P::kMasterTune))->Set(21);
        plug->GetParam(P::ccMapParam(P::kUpperLfo1Sync))->Set(12);
        plug->GetParam(P::ccMapParam(P::kLowerLfo2SyncDiv))->Set(125); // stored, unbound at run time
        plug->SetMidiActionAssignment(0, 3);
        plug->SetMidiActionAssignment(1, 119);
        plug->setUIState(R"({"expandedTones":true,"tab":"upper"})");
        Apply();
    }
    plugin::IByteChunk Save()
    {
        plugin::IByteChunk chunk;
        EXPECT_TRUE(plug->SerializeState(chunk));
        return chunk;
    }
    static plugin::IByteChunk Prefix(const plugin::IByteChunk& chunk, int size)
    {
        plugin::IByteChunk out;
        out.PutBytes(chunk.Data(), size);
        return out;
    }
};

TEST_F(OrluneStateTest, RoundTripIntoANewInstance)
{
    Scramble(7);
    std::vector<double> before(Orlune::kNumParams);
    for (int i = 0; i < Orlune::kNumParams; ++i) before[static_cast<size_t>(i)] = Value(i);
    plugin::IByteChunk chunk = Save();
    const int32_t bypass = 1;
    chunk.Put(&bypass); // as the binding appends it

    Build(); // a new instance
    Clear();
    const int end = plug->UnserializeState(chunk, 0);
    ASSERT_EQ(end, chunk.Size() - 4);
    int32_t readBack = 0;
    EXPECT_EQ(chunk.Get(&readBack, end), chunk.Size());
    EXPECT_EQ(readBack, 1);

    for (int i = 0; i < Orlune::kNumParams; ++i)
        EXPECT_NEAR(Value(i), before[static_cast<size_t>(i)], 1e-9) << "parameter " << i;
    EXPECT_EQ(plug->navigationCc(0), 3);
    EXPECT_EQ(plug->navigationCc(1), 119);
    EXPECT_EQ(plug->uiState(), R"({"expandedTones":true,"tab":"upper"})");
    EXPECT_EQ(plug->GetMinHeight(), Orlune::kMinEditorHeightExpanded);
    EXPECT_EQ(plug->GetEditorWidth(), 1180);
    Apply();
    EXPECT_EQ(plug->ccRuntime(P::kMasterTune), 21);
    EXPECT_EQ(plug->ccRuntime(P::kUpperLfo1Sync), 12);
    EXPECT_EQ(plug->ccRuntime(P::kLowerLfo2SyncDiv), -1);
    // No port was open when saving: empty names, restored as "closed".
    EXPECT_TRUE(plug->portRestorePending());
    EXPECT_EQ(plug->savedInputPortName(), "");

    // The page is sent every value at the next tick.
    plug->OnIdle();
    EXPECT_GE(Calls("SPVFD").size(), static_cast<size_t>(Orlune::kNumParams));

    // Saving again gives the same bytes.
    const plugin::IByteChunk again = Save();
    ASSERT_EQ(again.Size(), chunk.Size() - 4);
    EXPECT_EQ(std::memcmp(again.Data(), chunk.Data(), static_cast<size_t>(again.Size())), 0);
}

// Every prefix of a saved state, read into one instance under the sanitizers:
// never a read outside the bytes. A prefix is taken, up to its end, only where
// it ends between two blocks (an earlier layout); one that ends inside a block
// is refused.
TEST_F(OrluneStateTest, TruncationSweepOverEveryPrefix)
{
    Scramble(11);
    const plugin::IByteChunk full = Save();
    std::vector<int> taken;
    for (int size = 0; size <= full.Size(); ++size) {
        const plugin::IByteChunk prefix = Prefix(full, size);
        const int end = plug->UnserializeState(prefix, 0);
        if (end == -1)
            continue;
        ASSERT_EQ(end, size);
        taken.push_back(size);
    }
    EXPECT_EQ(taken, BlockEnds(full));
    EXPECT_EQ(plug->UnserializeState(full, -3), -3);
}

// A damaged length with nothing after it to follow: the rest of the chunk is
// the block's text (here no JSON object), later blocks take their defaults,
// and the log says so, naming the block.
TEST_F(OrluneStateTest, DamagedLengthsTakeTheDefaultsFromThereOn)
{
    const struct {
        const char* name;
        int32_t uiLength;
        const char* past; // what the log adds about the length
    } cases[] = {
        {"negative", -8, ""},
        {"most negative", INT_MIN, ""},
        {"above what a block holds", orl::state::kMaxBlockTextBytes + 1,
         ", more than the 1048576 bytes a block holds, 1048513 bytes past the state's end"},
        {"overflowing end", INT_MAX,
         ", more than the 1048576 bytes a block holds, 2147483583 bytes past the state's end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scramble(3);
        plugin::IByteChunk chunk;
        ASSERT_TRUE(plug->SerializeChunkV1Params(chunk));
        chunk.Put(&c.uiLength);
        const std::vector<uint8_t> tail(64, 'x');
        chunk.PutBytes(tail.data(), 64);
        const orl::test::LogCapture log;
        EXPECT_EQ(plug->UnserializeState(chunk, 0), chunk.Size());
        EXPECT_TRUE(log.contains("State: the length of the UI state block is damaged (" +
                                 std::to_string(c.uiLength) + " at byte 2896" + c.past +
                                 "); the 64 bytes up to the state's end are read as the UI state; the MIDI input "
                                 "port, MIDI output port and extension blocks take their defaults"));
        EXPECT_EQ(plug->uiState(), "");
        EXPECT_EQ(plug->GetMinHeight(), Orlune::kMinEditorHeight);
        EXPECT_EQ(plug->navigationCc(0), -1);
        EXPECT_EQ(Value(P::ccMapParam(P::kUpperLfo1Sync)), -1.0);
        EXPECT_NEAR(Value(P::kUpperLfo1Sync), plug->GetParam(P::kUpperLfo1Sync)->GetDefault(), 1e-12);
        // What the extension held is named as it is reset.
        EXPECT_EQ(log.linesStartingWith("State: without the extension block, the controllers of "),
                  std::vector<std::string>{"State: without the extension block, the controllers of Patch Prev (CC 3) "
                                           "and Patch Next (CC 119) are cleared"});
    }

    // A length a writer gives, one byte past the end with nothing after it:
    // the bytes end inside the block, as in a state cut there. Refused.
    Scramble(3);
    plugin::IByteChunk chunk;
    ASSERT_TRUE(plug->SerializeChunkV1Params(chunk));
    const int32_t pastTheEnd = 65;
    chunk.Put(&pastTheEnd);
    const std::vector<uint8_t> tail(64, 'x');
    chunk.PutBytes(tail.data(), 64);
    Scramble(4);
    const std::vector<uint8_t> before = [&] {
        const plugin::IByteChunk now = Save();
        return std::vector<uint8_t>(now.Data(), now.Data() + now.Size());
    }();
    const orl::test::LogCapture log;
    EXPECT_EQ(plug->UnserializeState(chunk, 0), -1);
    EXPECT_EQ(log.linesStartingWith("State: "),
              std::vector<std::string>{"State: the state ends inside its UI state block (at byte 2896: 68 of its 69 "
                                       "bytes, 2964 bytes in all); it is cut short, so the state is refused and the "
                                       "instrument keeps what it had"});
    const plugin::IByteChunk after = Save();
    EXPECT_EQ(std::vector<uint8_t>(after.Data(), after.Data() + after.Size()), before);
}

// A saved state whose UI-state length is damaged loads everything after it:
// the LFO sync values, their bindings, the actions, the ports and the UI state.
TEST_F(OrluneStateTest, DamagedUIStateLengthKeepsTheBlocksAfterIt)
{
    Scramble(3);
    plugin::IByteChunk saved;
    ASSERT_TRUE(plug->SerializeChunkV1Params(saved));
    PutString(saved, plug->uiState());
    PutString(saved, "In A");
    PutString(saved, "Out B");
    PutString(saved, plug->BuildChunkExtJson());
    const double sync = Normalized(P::kUpperLfo1Sync);
    std::vector<uint8_t> bytes(saved.Data(), saved.Data() + saved.Size());
    const int32_t damaged = INT_MAX;
    std::memcpy(bytes.data() + kBlock1, &damaged, 4);
    plugin::IByteChunk chunk;
    chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));

    Scramble(4);
    plug->GetParam(P::ccMapParam(P::kUpperLfo1Sync))->Set(-1);
    plug->SetMidiActionAssignment(0, -1);
    plug->setUIState("");
    const orl::test::LogCapture log;
    EXPECT_EQ(plug->UnserializeState(chunk, 0), chunk.Size());
    EXPECT_NEAR(Normalized(P::kUpperLfo1Sync), sync, 1e-12);
    EXPECT_EQ(Value(P::ccMapParam(P::kUpperLfo1Sync)), 12.0);
    EXPECT_EQ(plug->navigationCc(0), 3);
    EXPECT_EQ(plug->navigationCc(1), 119);
    EXPECT_EQ(plug->uiState(), R"({"expandedTones":true,"tab":"upper"})");
    EXPECT_EQ(plug->savedInputPortName(), "In A");
    EXPECT_EQ(plug->savedOutputPortName(), "Out B");
    EXPECT_TRUE(log.contains("State: the length of the UI state block is damaged (2147483647 at byte 2896, more "
                             "than the 1048576 bytes a block holds); the UI state, MIDI input port, MIDI output port "
                             "and extension blocks were found by the chunk's layout and are kept"));
}

TEST_F(OrluneStateTest, NonFiniteValuesTakeTheDefault)
{
    plugin::IByteChunk chunk;
    for (int i = 0; i < orl::state::kParamBlockValues; ++i) {
        // Block values up to the lower patch group are their parameters' own.
        const double v = i == P::kMasterTune             ? std::numeric_limits<double>::quiet_NaN()
                       : i == P::kBalance                ? std::numeric_limits<double>::infinity()
                       : i == P::kOctaveShift            ? -std::numeric_limits<double>::infinity()
                       : i == P::kLowerPatchLast + 1     ? std::numeric_limits<double>::quiet_NaN() // parameter 189
                                  : plug->GetParam(orl::state::ParamIndexOfBlockValue(i))->Value();
        chunk.Put(&v);
    }
    const int kept[] = {P::kMasterTune, P::kBalance, P::kOctaveShift, P::kCcMapBase};
    for (int idx : kept) plug->GetParam(idx)->Set(plug->GetParam(idx)->GetMax());
    const orl::test::LogCapture log;
    EXPECT_EQ(plug->UnserializeState(chunk, 0), kBlock1);
    for (int idx : kept) EXPECT_EQ(Value(idx), plug->GetParam(idx)->GetDefault()) << idx;
    EXPECT_TRUE(log.contains("State: 4 parameter values not finite (defaults taken), 0 out of range (clamped); "
                             "the first is parameter 1 = nan"));
}

// A damaged state still loads what it can; every value it had to change and
// a UI state that is no JSON object are each told in the log.
TEST_F(OrluneStateTest, DamagedValuesAreClampedOrRefusedWithALogLine)
{
    Scramble(3);
    plugin::IByteChunk good = Save();
    plugin::IByteChunk chunk;
    for (int i = 0; i < orl::state::kParamBlockValues; ++i) {
        double v = 0;
        good.Get(&v, i * 8);
        const plugin::IParam* param = plug->GetParam(orl::state::ParamIndexOfBlockValue(i));
        if (i == P::kBalance) v = param->GetMax() + 1000.0;
        if (i == P::kOctaveShift) v = param->GetMin() - 5.0;
        if (i == P::kMasterTune) v = std::numeric_limits<double>::quiet_NaN();
        chunk.Put(&v);
    }
    PutString(chunk, R"({"expandedTones":true,"tab":)"); // cut short
    PutString(chunk, "");
    PutString(chunk, "");
    PutString(chunk, R"({"params":{"upper.lfo1.sync":7},"ccMap":{"lower.lfo1.sync":300},"v":2})");

    const orl::test::LogCapture log;
    ASSERT_EQ(plug->UnserializeState(chunk, 0), chunk.Size());
    EXPECT_EQ(Value(P::kBalance), plug->GetParam(P::kBalance)->GetMax());
    EXPECT_EQ(Value(P::kOctaveShift), plug->GetParam(P::kOctaveShift)->GetMin());
    EXPECT_EQ(Value(P::kMasterTune), plug->GetParam(P::kMasterTune)->GetDefault());
    EXPECT_EQ(plug->uiState(), "");
    EXPECT_EQ(plug->GetMinWidth(), 910); // the default, not the expanded view's
    EXPECT_NEAR(Normalized(P::kUpperLfo1Sync), 1.0, 1e-12);
    EXPECT_EQ(Value(P::ccMapParam(P::kLowerLfo1Sync)), -1.0);
    EXPECT_EQ(log.linesStartingWith("State: ").size(), 5u);
    EXPECT_TRUE(log.contains("State: 1 parameter values not finite (defaults taken), 2 out of range (clamped); "
                             "the first is parameter 1 = nan"));
    EXPECT_TRUE(log.contains("State: the UI state (28 bytes) is not a JSON object; the default is used"));
    EXPECT_TRUE(log.contains("State: the extension's \"params\" value \"upper.lfo1.sync\" is 7, outside 0..1; it is "
                             "clamped to that range"));
    EXPECT_TRUE(log.contains("State: the extension's \"ccMap\" value \"lower.lfo1.sync\" is 300, outside 0..127; its "
                             "learned controller is cleared"));
    EXPECT_TRUE(log.contains("State: the extension's \"params\" lacks 7 of its 8 values; they take their defaults"));

    // A sound state is read without a word.
    const orl::test::LogCapture quiet;
    ASSERT_EQ(plug->UnserializeState(good, 0), good.Size());
    EXPECT_TRUE(quiet.linesStartingWith("State: ").empty());
}

TEST_F(OrluneStateTest, OlderLayoutsWithFewerBlocks)
{
    Scramble(5);
    plugin::IByteChunk v1;
    ASSERT_TRUE(plug->SerializeChunkV1Params(v1));

    // Block 1 only: port names of an earlier load stay, everything else defaults.
    plugin::IByteChunk withPorts = v1;
    PutString(withPorts, "{}");
    PutString(withPorts, "In A");
    PutString(withPorts, "Out B");
    ASSERT_EQ(plug->UnserializeState(withPorts, 0), withPorts.Size());
    EXPECT_EQ(plug->savedOutputPortName(), "Out B");
    plug->SetEditorSize(1500, 900);
    EXPECT_EQ(plug->UnserializeState(v1, 0), kBlock1);
    EXPECT_EQ(plug->GetEditorWidth(), 1180);
    EXPECT_EQ(plug->GetEditorHeight(), 760);
    EXPECT_EQ(plug->GetMinHeight(), 650);
    EXPECT_EQ(plug->savedInputPortName(), "In A");
    EXPECT_EQ(plug->savedOutputPortName(), "Out B");
    for (int idx = P::kUpperLfo1Sync; idx <= P::kLowerLfo2SyncDiv; ++idx) {
        EXPECT_NEAR(Value(idx), plug->GetParam(idx)->GetDefault(), 1e-12) << idx;
        EXPECT_EQ(Value(P::ccMapParam(idx)), -1.0) << idx;
    }
    EXPECT_EQ(plug->navigationCc(0), -1);
    EXPECT_EQ(plug->navigationCc(1), -1);

    // Blocks 1 to 3: the input port is restored, the output name cleared.
    plugin::IByteChunk v3 = v1;
    PutString(v3, R"({"expandedTones":false})");
    PutString(v3, "In C");
    EXPECT_EQ(plug->UnserializeState(v3, 0), v3.Size());
    EXPECT_TRUE(plug->portRestorePending());
    EXPECT_EQ(plug->savedInputPortName(), "In C");
    EXPECT_EQ(plug->savedOutputPortName(), "");

    // Blocks 1 to 4 followed by the binding's bypass word: the reader stops
    // before it, so the binding still finds its word.
    plugin::IByteChunk v4 = v3;
    PutString(v4, "Out D");
    const int bypassAt = v4.Size();
    const int32_t bypass = 1;
    v4.Put(&bypass);
    EXPECT_EQ(plug->UnserializeState(v4, 0), bypassAt);
    EXPECT_EQ(plug->savedOutputPortName(), "Out D");
}

TEST_F(OrluneStateTest, ExtensionValuesFallBackKeyByKey)
{
    plugin::IByteChunk chunk;
    ASSERT_TRUE(plug->SerializeChunkV1Params(chunk));
    PutString(chunk, "");
    PutString(chunk, "");
    PutString(chunk, "");
    PutString(chunk, R"({"params":{"upper.lfo1.sync":1.7,"lower.lfo1.sync":"on"},)"
                     R"("ccMap":{"upper.lfo1.sync":12.0,"lower.lfo1.sync":33},"ccActions":{"patchPrev":125,"patchNext":7}})");
    const orl::test::LogCapture log;
    EXPECT_EQ(plug->UnserializeState(chunk, 0), chunk.Size());
    // Each value the reader could not take is named, with what it held and what became of it.
    EXPECT_EQ(log.linesStartingWith("State: the extension's \""),
              (std::vector<std::string>{
                  "State: the extension's \"params\" lacks 6 of its 8 values; they take their defaults",
                  R"(State: the extension's "params" value "upper.lfo1.sync" is 1.7, outside 0..1; it is clamped )"
                  R"(to that range)",
                  R"(State: the extension's "ccMap" value "upper.lfo1.sync" is 12.0, not an integer; its learned )"
                  R"(controller is cleared)",
                  R"(State: the extension's "params" value "lower.lfo1.sync" is "on", not a number; the parameter )"
                  R"(takes its default)",
                  R"(State: the extension's "ccActions" value "patchPrev" is 125, outside 0..119; the action's )"
                  R"(controller is cleared)"}));
    EXPECT_NEAR(Normalized(P::kUpperLfo1Sync), 1.0, 1e-12);
    EXPECT_NEAR(Value(P::kLowerLfo1Sync), plug->GetParam(P::kLowerLfo1Sync)->GetDefault(), 1e-12);
    EXPECT_EQ(Value(P::ccMapParam(P::kUpperLfo1Sync)), -1.0);
    EXPECT_EQ(Value(P::ccMapParam(P::kLowerLfo1Sync)), 33.0);
    EXPECT_EQ(plug->navigationCc(0), -1);
    EXPECT_EQ(plug->navigationCc(1), 7);

    // Written back: nothing bound gives the bare form.
    Build();
    const std::string ext = plug->BuildChunkExtJson();
    EXPECT_EQ(ext.rfind(R"({"params":{)", 0), 0u) << ext;
    EXPECT_NE(ext.find(R"(},"v":2})"), std::string::npos) << ext;
}

// A member of the extension that is missing or of the wrong kind resets what
// it held, as a damaged value does, and says so in the log.
TEST_F(OrluneStateTest, ADamagedExtensionMemberIsToldWithWhatItResets)
{
    Scramble(3);
    const nlohmann::json saved = nlohmann::json::parse(plug->BuildChunkExtJson());
    ASSERT_TRUE(saved.contains("ccMap") && saved.contains("ccActions"));
    const auto without = [&](const char* key, const nlohmann::json& replacement) {
        nlohmann::json ext = saved;
        if (replacement.is_null())
            ext.erase(key);
        else
            ext[key] = replacement;
        return ext.dump();
    };
    nlohmann::json oneParam = saved;
    oneParam["params"] = {{"upper.lfo1.sync", saved["params"]["upper.lfo1.sync"]}};
    nlohmann::json unbound = saved;
    unbound.erase("ccMap");
    unbound.erase("ccActions");
    const struct {
        const char* name;
        std::string extension;
        const char* logged;
        bool syncReset;     // the LFO sync values take their defaults
        bool bindingsGone;  // their learned controllers are cleared
        bool actionsGone;   // both action controllers are cleared
    } cases[] = {
        {"params missing", without("params", nullptr),
         "State: the extension has no \"params\"; the 8 LFO sync values take their defaults", true, false, false},
        {"params no object", without("params", nlohmann::json::array()),
         "State: the extension's \"params\" is not an object; the 8 LFO sync values take their defaults", true, false,
         false},
        {"params short of 7", oneParam.dump(),
         "State: the extension's \"params\" lacks 7 of its 8 values; they take their defaults", true, false, false},
        {"ccMap no object", without("ccMap", nlohmann::json::array()),
         "State: the extension's \"ccMap\" is not an object; the learned controllers of the 8 LFO sync values are "
         "cleared",
         false, true, false},
        {"ccActions no object", without("ccActions", nlohmann::json::array()),
         "State: the extension's \"ccActions\" is not an object; both action controllers are cleared", false, false,
         true},
        // Left out by the writer when nothing is bound: no damage.
        {"ccMap and ccActions missing", unbound.dump(), nullptr, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scramble(3);
        const double lowerSync = Value(P::kLowerLfo2SyncDiv); // not the one "params short of 7" keeps
        plugin::IByteChunk chunk;
        ASSERT_TRUE(plug->SerializeChunkV1Params(chunk));
        PutString(chunk, plug->uiState());
        PutString(chunk, "");
        PutString(chunk, "");
        PutString(chunk, c.extension);
        Scramble(4);
        const orl::test::LogCapture log;
        ASSERT_EQ(plug->UnserializeState(chunk, 0), chunk.Size());
        EXPECT_EQ(log.linesStartingWith("State: "),
                  c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
        const plugin::IParam& sync = *plug->GetParam(P::kLowerLfo2SyncDiv);
        EXPECT_NEAR(Value(P::kLowerLfo2SyncDiv), c.syncReset ? sync.GetDefault() : lowerSync, 1e-9);
        EXPECT_EQ(Value(P::ccMapParam(P::kUpperLfo1Sync)), c.bindingsGone ? -1.0 : 12.0);
        EXPECT_EQ(plug->navigationCc(0), c.actionsGone ? -1 : 3);
    }
}

// Through the binding, a state that lacks its trailing bypass word: the
// binding keeps the extension's last four bytes back as the word, and the
// extension then runs four bytes past the end, as in a state cut there. It is
// refused, and nothing of it is taken.
TEST_F(OrluneStateTest, AStateWithoutItsBypassWordIsRefused)
{
    Scramble(11);
    const plugin::IByteChunk state = Save(); // no bypass word after it
    const int extensionLength = static_cast<int>(plug->BuildChunkExtJson().size());
    const int extensionAt = state.Size() - 4 - extensionLength;
    Scramble(12);
    const plugin::IByteChunk before = Save();
    const orl::test::LogCapture log;
    EXPECT_EQ(SetStateFrom(*plug, state.Data(), state.Size()), Steinberg::kResultFalse);
    EXPECT_EQ(log.linesStartingWith("State: "),
              std::vector<std::string>{"State: the state ends inside its extension block (at byte " +
                                       std::to_string(extensionAt) + ": " + std::to_string(extensionLength) +
                                       " of its " + std::to_string(extensionLength + 4) + " bytes, " +
                                       std::to_string(state.Size() - 4) +
                                       " bytes in all); it is cut short, so the state is refused and the "
                                       "instrument keeps what it had"});
    const plugin::IByteChunk after = Save();
    ASSERT_EQ(after.Size(), before.Size());
    EXPECT_EQ(std::memcmp(after.Data(), before.Data(), static_cast<size_t>(after.Size())), 0);
}

// Everything of an instance that a state can change, as seen from outside.
struct InstanceSnapshot {
    std::vector<double> values;      // every parameter's plain value
    std::vector<double> controller;  // every parameter's normalized value as the host reads it
    std::vector<int> runtimeCcs;     // the learned controller each parameter answers to
    std::vector<uint8_t> state;      // what a save would write now
    std::array<int, 2> actions{};
    std::string input, output;
    bool restorePending = false;
    int width = 0, height = 0, minHeight = 0;

    static InstanceSnapshot Of(Orlune& plug)
    {
        InstanceSnapshot s;
        for (int i = 0; i < Orlune::kNumParams; ++i) {
            s.values.push_back(plug.GetParam(i)->Value());
            s.runtimeCcs.push_back(plug.ccRuntime(i));
        }
        for (Steinberg::int32 i = 0; i < plug.getParameterCount(); ++i) {
            Steinberg::Vst::ParameterInfo info{};
            plug.getParameterInfo(i, info);
            s.controller.push_back(plug.getParamNormalized(info.id));
        }
        plugin::IByteChunk chunk;
        EXPECT_TRUE(plug.SerializeState(chunk));
        s.state.assign(chunk.Data(), chunk.Data() + chunk.Size());
        s.actions = {plug.navigationCc(0), plug.navigationCc(1)};
        s.input = plug.savedInputPortName();
        s.output = plug.savedOutputPortName();
        s.restorePending = plug.portRestorePending();
        s.width = plug.GetEditorWidth();
        s.height = plug.GetEditorHeight();
        s.minHeight = plug.GetMinHeight();
        return s;
    }
    bool operator==(const InstanceSnapshot&) const = default;
};

const orl::preset::json& FactoryPatch(const std::string& path)
{
    static std::map<std::string, orl::preset::json> parsed;
    auto it = parsed.find(path);
    if (it == parsed.end()) {
        for (std::size_t i = 0; i < orl::kFactoryPresetCount; ++i)
            if (path == orl::kFactoryPresets[i].relativePath)
                it = parsed.emplace(path, orl::preset::json::parse(orl::kFactoryPresets[i].text)).first;
    }
    EXPECT_NE(it, parsed.end()) << path;
    return it->second;
}

// A state cut anywhere before its parameter block is whole is refused, and
// the refusal leaves the instance as it was: every parameter, the host's view
// of them, the bindings, the actions, the UI state, the ports and the sound,
// sample for sample. (Taking the values up to the cut once played a mix of
// both sounds, louder than either.)
TEST_F(OrluneStateTest, ARefusedStateLeavesTheInstanceAsItWas)
{
    // The state offered: another factory patch, at full master level, with a
    // UI state, ports, bindings and actions of its own, saved as the host
    // saves it (the bypass word after it).
    orl::render::ApplyDocument(*plug, FactoryPatch("Keys/Bell Keys.olp"));
    plug->GetParam(P::kMasterVolume)->Set(plug->GetParam(P::kMasterVolume)->GetMax());
    plug->OnParamChange(P::kMasterVolume);
    plug->GetParam(P::ccMapParam(P::kUpperLfo1Sync))->Set(40);
    plug->SetMidiActionAssignment(0, 90);
    plug->setUIState(R"({"expandedTones":false,"tab":"lower"})");
    plugin::IByteChunk offered = Save();
    const int32_t bypassOn = 1;
    offered.Put(&bypassOn);
    ASSERT_GT(offered.Size(), kBlock1 + 4);

    // The instance as it was: a patch from the library with its effects off
    // (their memory is made resident off the audio path, at times of its
    // own), bindings, actions, an expanded UI state.
    const auto setUp = [&] {
        Build();
        orl::render::ApplyDocument(*plug, FactoryPatch("Keys/Poly Piano.olp"));
        for (int slot = 0; slot < P::kFxSlotCount; ++slot) {
            plug->GetParam(P::fxTypeParam(slot))->Set(0);
            plug->OnParamChange(P::fxTypeParam(slot));
        }
        plug->GetParam(P::ccMapParam(P::kMasterVolume))->Set(7);
        plug->OnParamChange(P::ccMapParam(P::kMasterVolume));
        plug->SetMidiActionAssignment(1, 20);
        plug->setUIState(R"({"expandedTones":true})");
        Apply();
        plug->OnIdle();
        Clear();
    };
    const orl::render::Phrase chord = orl::render::MakePhrase(orl::render::PhraseKind::Chord, 0.3);
    setUp();
    const InstanceSnapshot before = InstanceSnapshot::Of(*plug);
    const orl::render::StereoAudio heard = orl::render::PlayPhrase(*plug, chord);
    ASSERT_GT(orl::render::Measure(heard, chord).peak, 0.01) << "the sound must be there to compare";

    // Cuts inside the parameter block, at its end, and before the bypass
    // word could be read at all; then cuts inside the later blocks: in a
    // length, in a text, where the bypass word should be (a later block's
    // length stands there) and inside the bypass word. (The bytes of a cut
    // that ends where an empty port name starts are those of an earlier
    // layout: it loads, and is left out here.)
    const std::vector<int> ends = BlockEnds(offered); // the bypass word follows the last
    const int cuts[] = {0, 3, 4, 5, 417, 2000, kBlock1 - 1, kBlock1, kBlock1 + 3,
                        kBlock1 + 4 + 2, kBlock1 + 4 + 4, ends[1] - 1 + 4, ends[3] + 4, ends[3] + 4 + 3,
                        ends[4], ends[4] + 3};
    for (const int cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " bytes");
        setUp();
        Steinberg::MemoryStream stream;
        Steinberg::int32 written = 0;
        stream.write(const_cast<uint8_t*>(offered.Data()), cut, &written);
        stream.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
        const orl::test::LogCapture log;
        EXPECT_EQ(plug->setProcessorState(&stream), Steinberg::kResultFalse);
        if (cut >= 4 && cut < kBlock1 + 4) {
            EXPECT_TRUE(log.contains("State: the parameter block is cut short (" + std::to_string((cut - 4) / 8) +
                                     " of its 362 values, " + std::to_string(cut - 4) +
                                     " bytes in all); the state is refused and the instrument keeps what it had"));
        } else if (cut >= kBlock1 + 4) {
            const std::vector<std::string> lines = log.lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("is refused") != std::string::npos;
            })) << "the refusal is told";
        }
        // The controller's view is the host's: the component's state leaves it alone too.
        plug->setComponentState(&stream);
        EXPECT_TRUE(InstanceSnapshot::Of(*plug) == before);
        plug->OnIdle();
        EXPECT_TRUE(Calls("SPVFD").empty()) << "the page is sent no values";
        const orl::render::StereoAudio after = orl::render::PlayPhrase(*plug, chord);
        ASSERT_EQ(after.size(), heard.size());
        EXPECT_TRUE(after.left == heard.left && after.right == heard.right) << "the sound is not the same";
    }

    // The whole state, through the same path, is taken: the comparison sees a change.
    setUp();
    Steinberg::MemoryStream whole;
    Steinberg::int32 written = 0;
    whole.write(const_cast<uint8_t*>(offered.Data()), offered.Size(), &written);
    whole.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(plug->setProcessorState(&whole), Steinberg::kResultOk);
    EXPECT_FALSE(InstanceSnapshot::Of(*plug) == before);
    EXPECT_NE(orl::render::PlayPhrase(*plug, chord).left, heard.left);
}

// Every cut of a state as the host stores it (the bypass word after it), from
// the end of the parameter block on, through the binding. An earlier layout
// ends where a later block starts, and its bypass word follows: a cut that
// leaves part of a block, or a block's length where the bypass word should be,
// is refused and changes nothing. Only a cut the bytes cannot tell from an
// earlier layout (the next block's length reads as a bypass word of 0: an
// empty port name) is taken, and the log names each thing it reset.
TEST_F(OrluneStateTest, ACutInsideALaterBlockIsRefusedWhereTheBytesTell)
{
    // The instance: LFO sync values, learned controllers and actions of its own.
    const auto setUp = [&] {
        Build();
        Scramble(21);
        for (const orl::state::ChunkExtParam& ext : orl::state::kChunkExtParamIds) {
            plug->GetParam(ext.paramIdx)->SetToDefault();
            plug->GetParam(P::ccMapParam(ext.paramIdx))->Set(-1);
        }
        plug->GetParam(P::kUpperLfo1Sync)->Set(1);
        plug->GetParam(P::ccMapParam(P::kLowerLfo2SyncDiv))->Set(40);
        plug->SetMidiActionAssignment(0, -1);
        plug->SetMidiActionAssignment(1, 20);
        for (int i = 0; i < Orlune::kNumParams; ++i) plug->OnParamChange(i);
        Apply();
    };
    // The states offered: one whose every block holds text, one as saved with
    // the ports closed (empty names).
    Scramble(22);
    plugin::IByteChunk everyBlock;
    ASSERT_TRUE(plug->SerializeChunkV1Params(everyBlock));
    PutString(everyBlock, R"({"tab":"lower"})");
    PutString(everyBlock, "In A");
    PutString(everyBlock, "Out B");
    PutString(everyBlock, plug->BuildChunkExtJson());
    plugin::IByteChunk portsClosed = Save();
    const int32_t bypassOff = 0;
    everyBlock.Put(&bypassOff);
    portsClosed.Put(&bypassOff);
    const std::vector<int> closedEnds = BlockEnds(portsClosed);
    const std::vector<std::string> resets = {
        "State: without the extension block, Upper LFO Sync takes its default",
        "State: without the extension block, the learned controller of Lower LFO2 Sync Div (CC 40) is cleared",
        "State: without the extension block, the controller of Patch Next (CC 20) is cleared"};
    const auto endsAfter = [](const char* block, const char* defaults) {
        return std::string("State: the state ends after its ") + block +
               " block, as states of earlier versions do; " + defaults;
    };
    const struct {
        const char* name;
        const plugin::IByteChunk& state;
        std::map<int, std::string> taken; // cut -> the first log line
    } cases[] = {
        {"every block holds text", everyBlock, {}},
        {"ports closed", portsClosed,
         {{closedEnds[1] + 4, endsAfter("UI state", "the MIDI input port, MIDI output port and extension blocks take "
                                                    "their defaults")},
          {closedEnds[2] + 4, endsAfter("MIDI input port", "the MIDI output port and extension blocks take their "
                                                           "defaults")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUp();
        InstanceSnapshot before = InstanceSnapshot::Of(*plug);
        std::map<int, std::string> taken;
        for (int cut = kBlock1 + 4; cut < c.state.Size(); ++cut) {
            const orl::test::LogCapture log;
            if (SetStateFrom(*plug, c.state.Data(), cut) == Steinberg::kResultFalse) {
                ASSERT_TRUE(InstanceSnapshot::Of(*plug) == before) << "cut at " << cut;
                continue;
            }
            std::vector<std::string> lines = log.linesStartingWith("State: ");
            ASSERT_FALSE(lines.empty()) << "cut at " << cut;
            taken[cut] = lines.front();
            EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), resets) << "cut at " << cut;
            setUp();
            before = InstanceSnapshot::Of(*plug);
        }
        EXPECT_EQ(taken, c.taken);
    }
}

// A UI-state block of 32 MB (no state written reaches a megabyte) is read in
// a few large calls, no further than the largest state the instrument writes,
// and is not taken: its length is damage, the parameters load, the later
// blocks take their defaults and the log says so.
TEST_F(OrluneStateTest, AHugeUIStateBlockIsReadInAFewCallsAndNotTaken)
{
    Scramble(31);
    const plugin::IByteChunk saved = Save();
    const double balance = Value(P::kBalance);
    const int32_t uiBytes = 32 << 20;
    std::vector<uint8_t> bytes(saved.Data(), saved.Data() + kBlock1);
    const auto put = [&bytes](int32_t n) {
        const auto* p = reinterpret_cast<const uint8_t*>(&n);
        bytes.insert(bytes.end(), p, p + 4);
    };
    put(uiBytes);
    bytes.push_back('{');
    bytes.insert(bytes.end(), static_cast<size_t>(uiBytes - 2), ' ');
    bytes.push_back('}');
    bytes.insert(bytes.end(), saved.Data() + BlockEnds(saved)[1], saved.Data() + saved.Size());
    put(0); // the bypass word
    Scramble(32);

    CountingStream stream(bytes);
    const orl::test::LogCapture log;
    EXPECT_EQ(plug->setProcessorState(&stream), Steinberg::kResultOk);
    const int limit = plug->MaxStateBytes() + 4;
    EXPECT_LE(stream.reads, 8) << "a few large calls";
    EXPECT_EQ(stream.delivered, limit + 1) << "one byte past the bound tells the stream goes on";
    EXPECT_TRUE(log.contains("setState: the stream holds more than " + std::to_string(limit) +
                             " bytes, the most the plug-in's state and the bypass word take; what follows is not "
                             "read"));
    EXPECT_TRUE(log.contains("State: the length of the UI state block is damaged (33554432 at byte 2896, more than "
                             "the 1048576 bytes a block holds); the UI state, MIDI input port, MIDI output port and "
                             "extension blocks cannot be read and take their defaults"));
    EXPECT_EQ(Value(P::kBalance), balance);
    EXPECT_EQ(plug->uiState(), "");
}

// A host may hand over a file stream, which answers its last, short read with
// kResultFalse: a state longer than the first read (a large UI state) is
// still taken whole.
TEST_F(OrluneStateTest, AStateFromAStreamThatAnswersItsShortLastReadWithFalseIsTakenWhole)
{
    Scramble(51);
    const std::string ui = R"({"tab":"upper","note":")" + std::string(100000, 'x') + R"("})";
    plug->setUIState(ui);
    std::vector<double> values(Orlune::kNumParams);
    for (int i = 0; i < Orlune::kNumParams; ++i) values[static_cast<size_t>(i)] = Value(i);
    const plugin::IByteChunk saved = Save();
    ASSERT_GT(saved.Size(), plugin::IPluginVST3State::kFirstReadBytes);
    std::vector<uint8_t> bytes(saved.Data(), saved.Data() + saved.Size());
    bytes.insert(bytes.end(), 4, 0); // the bypass word
    Scramble(52);
    plug->setUIState("");

    CountingStream stream(bytes);
    stream.falseWhenShort = true;
    EXPECT_EQ(plug->setProcessorState(&stream), Steinberg::kResultOk);
    EXPECT_EQ(stream.delivered, static_cast<long long>(bytes.size()));
    EXPECT_EQ(plug->uiState(), ui);
    for (int i = 0; i < Orlune::kNumParams; ++i) EXPECT_EQ(Value(i), values[static_cast<size_t>(i)]) << i;
}

// States that earlier versions saved (kept as the state fuzzer's seeds: a
// parameter block alone, the default, LFO sync and master level set, a
// damaged UI-state length), handed back by a host with their bypass word,
// load as they did: every parameter value of the block and the LFO sync.
TEST_F(OrluneStateTest, StatesSavedByEarlierVersionsStillLoad)
{
    const std::filesystem::path folder = std::filesystem::path(ORL_TEST_DATA_DIR) / "../../../fuzz/files/seeds/state";
    const struct {
        const char* name;
        double upperLfoSync; // normalized, as its extension holds it
    } states[] = {{"parameters-only", 0.0}, {"default", 0.0}, {"lfo-sync-and-master", 1.0},
                  {"damaged-ui-state-length", 1.0}};
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        std::ifstream file(folder / state.name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), static_cast<size_t>(kBlock1));
        bytes.insert(bytes.end(), 4, 0); // the bypass word, off
        Build();
        Scramble(41);
        ASSERT_EQ(SetStateFrom(*plug, bytes.data(), static_cast<int>(bytes.size())), Steinberg::kResultOk);
        for (int i = 0; i < orl::state::kParamBlockValues; ++i) {
            double saved = 0.0;
            std::memcpy(&saved, bytes.data() + i * 8, 8);
            ASSERT_EQ(Value(orl::state::ParamIndexOfBlockValue(i)), saved) << "block value " << i;
        }
        EXPECT_EQ(Normalized(P::kUpperLfo1Sync), state.upperLfoSync);
    }
}

TEST_F(OrluneStateTest, UiStateIsWrittenUpToAZeroByte)
{
    plug->setUIState(std::string("{}\0junk", 7));
    const plugin::IByteChunk chunk = Save();
    int32_t n = -1;
    chunk.Get(&n, kBlock1);
    EXPECT_EQ(n, 2);
}

// Through the binding, an older layout is followed by the bypass word; the
// reader must not take that word for a next block (a word of 0 reads as an
// empty one, and the state was then refused).
TEST_F(OrluneStateTest, OlderLayoutsLoadThroughTheBindingWhateverTheBypassWord)
{
    Scramble(11);
    plugin::IByteChunk layouts[4];
    ASSERT_TRUE(plug->SerializeChunkV1Params(layouts[0]));
    const char* blocks[] = {"{}", "In A", "Out B"};
    for (int n = 1; n < 4; ++n) {
        layouts[n] = layouts[n - 1];
        PutString(layouts[n], blocks[n - 1]);
    }
    plugin::IParam& cutoffParam = *plug->GetParam(P::kBalance);
    const double cutoff = cutoffParam.Value();
    const double other = cutoff == cutoffParam.GetMin() ? cutoffParam.GetMax() : cutoffParam.GetMin();
    for (int n = 0; n < 4; ++n) {
        for (const int32_t bypass : {0, 1}) {
            SCOPED_TRACE("blocks 1 to " + std::to_string(n + 1) + ", bypass " + std::to_string(bypass));
            plugin::IByteChunk state = layouts[n];
            state.Put(&bypass);
            cutoffParam.Set(other);
            Steinberg::MemoryStream stream;
            Steinberg::int32 written = 0;
            stream.write(state.Data(), state.Size(), &written);
            stream.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
            EXPECT_EQ(plug->setProcessorState(&stream), Steinberg::kResultOk);
            EXPECT_EQ(Value(P::kBalance), cutoff);
            Steinberg::int64 at = -1;
            stream.tell(&at);
            EXPECT_EQ(at, state.Size()) << "left after the bypass word";
            EXPECT_EQ(plug->savedInputPortName(), n >= 2 ? "In A" : "");
        }
    }
}

// Save As in a new instance, before its page has stored any UI state of its
// own: the host's state keeps the saved patch, and a new instance shows it.
TEST_F(OrluneStateTest, SaveAsInANewInstanceKeepsItsNameThroughTheHostState)
{
    ASSERT_EQ(plug->uiState(), "");
    orl::platform::ScriptedFileDialogs dialogs;
    orl::platform::ScopedFileDialogs scope{dialogs};
    const std::filesystem::path folder = home.path() / "Patches";
    std::filesystem::create_directories(folder);
    dialogs.QueueChoice(folder / "My Rubber Bass.olp");
    plug->HandlePresetAction(R"({"operation":"savePatch"})");
    // The file is written off this thread; the pump takes the answer.
    ASSERT_TRUE(orl::test::PumpUntilListed(plug->presetLibrary()));
    const plugin::IByteChunk chunk = Save();

    Build();
    ASSERT_GT(plug->UnserializeState(chunk, 0), 0);
    const nlohmann::json restored = nlohmann::json::parse(plug->uiState(), nullptr, false);
    ASSERT_TRUE(restored.is_object()) << plug->uiState();
    EXPECT_EQ(restored["patch"].value("name", ""), "My Rubber Bass");
    EXPECT_EQ(restored["upperTone"].value("name", ""), "My Rubber Bass");
}

} // namespace
