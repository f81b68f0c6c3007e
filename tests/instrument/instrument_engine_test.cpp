// The audio engine on its own: built over a parameter set of the test's, with
// neither the plug-in's bases nor a home folder, it takes a parameter change
// through the hand-over, routes notes by key mode, and has an effect's memory
// resident before the audio thread first writes it: whole where the main thread
// chooses it, and for an effect chosen on the audio thread the start of its
// rings from the set-up of processing on, the rest from the main thread's next
// turn (its reads touch no page its rings have not written).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "instrument/InstrumentEngine.h"
#include "params/ParamSpecs.h"
#include "tests/instrument/ParamSet.h"
#include "tests/instrument/ParamSetValues.h"
#include "tests/support/Residency.h"

namespace orl::test {
namespace {

namespace P = orl::params;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { engine->reset(48000.0); }

    void Set(int idx, double value)
    {
        params.at(idx)->Set(value);
        engine->onParamChange(idx);
    }
    void Render(int n)
    {
        left.assign(static_cast<size_t>(n), 0.0);
        right.assign(static_cast<size_t>(n), 0.0);
        double* outs[2] = {left.data(), right.data()};
        orl::BlockContextFromHost host;
        host.sampleRate = 48000.0;
        engine->processBlock(outs, n, host);
    }
    void NoteOn(int channel, int note)
    {
        engine->processMidi(plugin::IMidiMsg(0, static_cast<uint8_t>(0x90 + channel), static_cast<uint8_t>(note), 100));
    }

    ParamSet params;
    ParamSetValues values{params};
    orl::CcBindings bindings;
    std::unique_ptr<orl::InstrumentEngine> engine = std::make_unique<orl::InstrumentEngine>(values, bindings);
    std::vector<double> left, right;
};

TEST_F(EngineTest, ChangesFromThisThreadWaitForTheNextBlock)
{
    Set(P::kKeyMode, static_cast<double>(P::KeyMode::Split1));
    Set(P::kSplitPoint, 64.0);
    Set(P::ccMapParam(P::kBalance), 21.0);
    EXPECT_EQ(engine->keyMode(), static_cast<int>(P::KeyMode::Whole));
    Render(0);
    EXPECT_EQ(engine->keyMode(), static_cast<int>(P::KeyMode::Split1));
    EXPECT_EQ(engine->splitPoint(), 64);
    EXPECT_EQ(bindings.runtimeCc(P::kBalance), 21);
}

// A curved parameter's value reaches the engine exactly as the parameter holds it, the
// curve's value for its normalized value, on both tones: not turned into a normalized value
// and back, which left 3,033 of these 100,001 VCF Cutoff values off in the last places.
TEST_F(EngineTest, CurvedValuesReachTheEngineExactlyAsTheParameterHoldsThem)
{
    using Read = double (*)(const dsp::VoiceManager&);
    struct Probe {
        int index;
        Read read;
    };
    constexpr std::size_t kLast = dsp::VoiceManager::kMaxVoices - 1;
    const Read cutoff = [](const dsp::VoiceManager& vm) { return vm.voices[kLast].cutoffTarget; };
    const Probe probes[] = {
        {P::kVcfCutoff, cutoff},
        {P::kVcfCutoff + P::kLowerToneOffset, cutoff},
        {P::kHpfCutoff, [](const dsp::VoiceManager& vm) { return vm.voices[kLast].hpf.cutoff(); }},
        {P::kVco2Fine, [](const dsp::VoiceManager& vm) { return vm.voices[kLast].vco2FineTune(); }},
        {P::kLfo1Rate, [](const dsp::VoiceManager& vm) { return vm.lfo1RateHz; }},
        {P::kLfo2Rate, [](const dsp::VoiceManager& vm) { return vm.lfo2RateHz; }},
    };
    constexpr int kSteps = 100000;
    orl::InstrumentEngine::AudioThreadScope audio(*engine);
    for (const Probe& probe : probes) {
        plugin::IParam& param = *params.at(probe.index);
        const dsp::VoiceManager& tone = probe.index >= P::kLowerToneBase ? engine->lower() : engine->upper();
        int off = 0;
        for (int k = 0; k <= kSteps; ++k) {
            const double normalized = static_cast<double>(k) / kSteps;
            Set(probe.index, param.FromNormalized(normalized));
            const double curve = P::normalizedToReal(probe.index, normalized);
            ASSERT_EQ(param.Value(), curve) << param.GetName() << " at " << normalized;
            if (probe.read(tone) != curve && off++ == 0)
                ADD_FAILURE() << param.GetName() << " at " << normalized << ": the engine has "
                              << probe.read(tone) << ", the parameter " << curve;
        }
        EXPECT_EQ(off, 0) << param.GetName() << ": values off among " << kSteps + 1;
    }
}

TEST_F(EngineTest, NotesSoundOnTheTonesTheirKeyModeSelects)
{
    Set(P::kKeyMode, static_cast<double>(P::KeyMode::Split1));
    Render(0);
    NoteOn(0, 59);
    NoteOn(0, 72);
    Render(256);
    EXPECT_TRUE(engine->lower().isNoteGated(59));
    EXPECT_FALSE(engine->upper().isNoteGated(59));
    EXPECT_TRUE(engine->upper().isNoteGated(72));
    EXPECT_FALSE(engine->lower().isNoteGated(72));
    double energy = 0.0;
    for (double v : left) energy += v * v;
    EXPECT_GT(energy, 0.0);
    for (double v : left) ASSERT_TRUE(std::isfinite(v));
}

constexpr int kBlock = 64;

TEST_F(EngineTest, AnEffectChosenHereIsResidentBeforeAnyBlockAndItsFirstBlocksTakeNoPageFault)
{
    if (!systemMakesResident()) GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    dsp::EffectsRack& rack = engine->rack();
    dsp::EffectSlot& slot = rack.slots[1];
    {
        // The audio thread's path, run once with the rack empty.
        orl::InstrumentEngine::AudioThreadScope audio(*engine);
        for (int i = 0; i < 16; ++i) Render(kBlock);
    }
    Set(P::fxTypeParam(1), static_cast<double>(dsp::EffectType::Reverb));

    // Before any block: the chosen Reverb is resident; of every other
    // instance only the starts of its rings are.
    const std::size_t lead = dsp::EffectsRack::startLeadSamples(48000.0);
    const PageCount chosen = residentPages(slot.reverb);
    EXPECT_GT(chosen.total, 256u);
    EXPECT_EQ(chosen.resident, chosen.total);
    for (int t = 1; t <= static_cast<int>(dsp::EffectType::Arpeggiator); ++t) {
        if (t != static_cast<int>(dsp::EffectType::Reverb)) {
            dsp::EffectBase& other = *slot.resolve(static_cast<dsp::EffectType>(t));
            EXPECT_EQ(residentPages(other).resident, pagesOfRingStarts(other, lead)) << "type " << t;
        }
    }
    EXPECT_EQ(residentPages(rack.slots[0].reverb).resident, pagesOfRingStarts(rack.slots[0].reverb, lead));
    EXPECT_EQ(residentPages(rack.slots[2].reverb).resident, pagesOfRingStarts(rack.slots[2].reverb, lead));
    if (!kPageFaultsMeasurable) GTEST_SKIP() << "the thread sanitizer takes page faults of its own";
    if (const PageFaultProbe probe = probePageFaults(); !probe.counted()) GTEST_SKIP() << probe.why();
    touchShadowOf(slot.reverb);

    // The audio thread takes the change and runs the Reverb from that block on:
    // nothing to clear, and no page fault.
    orl::InstrumentEngine::AudioThreadScope audio(*engine);
    const long before = minorFaultsOfThisThread();
    Render(kBlock);
    EXPECT_EQ(slot.active, &slot.reverb);
    for (int i = 0; i < 32; ++i) Render(kBlock);
    EXPECT_EQ(minorFaultsOfThisThread() - before, 0) << "page faults in 33 blocks";
}

TEST_F(EngineTest, AnEffectChosenOnTheAudioThreadIsMadeResidentAtTheMainThreadsTurn)
{
    if (!systemMakesResident()) GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    dsp::EffectSlot& slot = engine->rack().slots[2];
    {
        // Host automation: the change comes with a block.
        orl::InstrumentEngine::AudioThreadScope audio(*engine);
        Set(P::fxTypeParam(2), static_cast<double>(dsp::EffectType::Delay));
        Render(kBlock);
    }
    ASSERT_EQ(slot.active, &slot.delay);
    const PageCount before = residentPages(slot.delay);
    EXPECT_LT(before.resident, before.total);
    // The main thread's pump.
    engine->makeRequestedEffectMemoryResident();
    const PageCount after = residentPages(slot.delay);
    EXPECT_EQ(after.resident, after.total);
    // The set-up of processing made the start of every other ring resident,
    // so that a type the host chooses later writes until the next turn
    // without a fault; the turn made no more of them resident.
    const std::size_t lead = dsp::EffectsRack::startLeadSamples(48000.0);
    EXPECT_GT(pagesOfRingStarts(slot.reverb, lead), 0u);
    EXPECT_EQ(residentPages(slot.reverb).resident, pagesOfRingStarts(slot.reverb, lead));
}

TEST_F(EngineTest, TheSetUpOfProcessingMakesResidentTheStartOfEveryEffectTheAudioThreadMayChoose)
{
    // Before any block or turn of the main thread, at each rate the host sets
    // up: the selected effects whole, every other instance's ring starts.
    if (!systemMakesResident()) GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    Set(P::fxTypeParam(0), static_cast<double>(dsp::EffectType::Delay));
    for (const double rate : {48000.0, 96000.0}) {
        engine->reset(rate);
        const std::size_t lead = dsp::EffectsRack::startLeadSamples(rate);
        for (dsp::EffectSlot& slot : engine->rack().slots) {
            for (int t = 1; t <= static_cast<int>(dsp::EffectType::Arpeggiator); ++t) {
                const auto type = static_cast<dsp::EffectType>(t);
                dsp::EffectBase& effect = *slot.resolve(type);
                const PageCount pages = residentPages(effect);
                EXPECT_EQ(pages.resident, type == slot.type ? pages.total : pagesOfRingStarts(effect, lead))
                    << rate << " Hz, type " << t << ", " << pages.total << " pages";
            }
        }
    }
    ASSERT_EQ(engine->rack().slots[0].type, dsp::EffectType::Delay);
}

TEST_F(EngineTest, TypesTheHostChoosesTakeNoPageFaultBeforeTheMainThreadsFirstTurn)
{
    // Five effects with large rings chosen by host automation in one block,
    // under a held chord, before the main thread has turned once, which then
    // comes a turn and a half late.
    constexpr dsp::EffectType kTypes[] = {dsp::EffectType::Reverb, dsp::EffectType::Delay,
                                          dsp::EffectType::PitchChorus, dsp::EffectType::Flanger,
                                          dsp::EffectType::DigitalChorus};
    constexpr int kBlocksBeforeTurn = 22; // 29 ms, the pump turns every 20 ms
    static_assert(kBlocksBeforeTurn * kBlock < 48000.0 * dsp::EffectsRack::kStartLeadSeconds);
    if (!systemMakesResident()) GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    if (!kPageFaultsMeasurable) GTEST_SKIP() << "the thread sanitizer takes page faults of its own";
    if (const PageFaultProbe probe = probePageFaults(); !probe.counted()) GTEST_SKIP() << probe.why();
    dsp::EffectsRack& rack = engine->rack();
    orl::InstrumentEngine::AudioThreadScope audio(*engine);
    for (int note : {48, 55, 60, 64}) NoteOn(0, note);
    // The same path once with a type without rings, so that only the rings
    // can fault below.
    for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s)
        Set(P::fxTypeParam(s), static_cast<double>(dsp::EffectType::Distortion));
    for (int i = 0; i < kBlocksBeforeTurn; ++i) Render(kBlock);
    for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s) {
        dsp::EffectSlot& slot = rack.slots[static_cast<size_t>(s)];
        touchShadowOf(*slot.resolve(kTypes[s]));
    }
    const long before = minorFaultsOfThisThread();
    for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s) Set(P::fxTypeParam(s), static_cast<double>(kTypes[s]));
    for (int i = 0; i < kBlocksBeforeTurn; ++i) Render(kBlock);
    EXPECT_EQ(minorFaultsOfThisThread() - before, 0) << "page faults before the main thread's first turn";
    for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s) ASSERT_EQ(rack.slots[static_cast<size_t>(s)].type, kTypes[s]);
}

TEST_F(EngineTest, AHostsTypeChangesTouchOnlyThePagesTheirRingsWriteAndNoneAfterTheMainThreadsTurn)
{
    // Five effects with large rings chosen by host automation in one block,
    // under a held chord: until the main thread's turn, their reads behind the
    // write positions touch no page, so the memory in use is what the rings
    // wrote (past the starts made resident ahead, which a turn this late
    // leaves behind).
    constexpr dsp::EffectType kTypes[] = {dsp::EffectType::Reverb, dsp::EffectType::Delay,
                                          dsp::EffectType::PitchChorus, dsp::EffectType::Flanger,
                                          dsp::EffectType::DigitalChorus};
    constexpr int kBlocksBeforeTurn = 45;
    static_assert(kBlocksBeforeTurn * kBlock > 48000.0 * dsp::EffectsRack::kStartLeadSeconds);
    dsp::EffectsRack& rack = engine->rack();
    orl::InstrumentEngine::AudioThreadScope audio(*engine);
    for (int note : {48, 55, 60, 64}) NoteOn(0, note);
    Render(kBlock);
    for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s) Set(P::fxTypeParam(s), static_cast<double>(kTypes[s]));
    for (int i = 0; i < kBlocksBeforeTurn; ++i) Render(kBlock);
    for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s) {
        dsp::EffectSlot& slot = rack.slots[static_cast<size_t>(s)];
        ASSERT_EQ(slot.type, kTypes[s]);
        const PageCount pages = residentPages(*slot.active);
        EXPECT_GT(pages.resident, 0u) << "slot " << s;
        EXPECT_LE(pages.resident, pagesOfRingStarts(*slot.active, kBlocksBeforeTurn * kBlock))
            << "slot " << s << " of " << pages.total << " pages";
    }

    if (!systemMakesResident()) GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    engine->makeRequestedEffectMemoryResident();
    if (!kPageFaultsMeasurable) GTEST_SKIP() << "the thread sanitizer takes page faults of its own";
    if (const PageFaultProbe probe = probePageFaults(); !probe.counted()) GTEST_SKIP() << probe.why();
    for (const dsp::EffectSlot& slot : rack.slots) touchShadowOf(*slot.active);
    const long before = minorFaultsOfThisThread();
    for (int i = 0; i < 200; ++i) Render(kBlock);
    EXPECT_EQ(minorFaultsOfThisThread() - before, 0) << "page faults in 200 blocks after the main thread's turn";
}

TEST_F(EngineTest, AtANewRateTheChosenEffectsNewLinesAreResidentBeforeProcessing)
{
    if (!systemMakesResident()) GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    Set(P::fxTypeParam(3), static_cast<double>(dsp::EffectType::Delay));
    // Longer lines at 96 kHz: new memory, which the audio thread would otherwise fault in.
    engine->reset(96000.0);
    dsp::EffectSlot& slot = engine->rack().slots[3];
    ASSERT_EQ(slot.active, &slot.delay);
    const PageCount lines = residentPages(slot.delay);
    EXPECT_GT(lines.total, 0u);
    EXPECT_EQ(lines.resident, lines.total);
    dsp::EffectBase& other = engine->rack().slots[2].delay;
    EXPECT_EQ(residentPages(other).resident, pagesOfRingStarts(other, dsp::EffectsRack::startLeadSamples(96000.0)));
}

TEST_F(EngineTest, ConcurrentTypeChoicesReachTheAudioThreadInOrder)
{
    std::atomic<bool> done{false};
    std::thread audio([this, &done] {
        orl::InstrumentEngine::AudioThreadScope scope(*engine);
        std::vector<double> l(kBlock), r(kBlock);
        double* outs[2] = {l.data(), r.data()};
        orl::BlockContextFromHost host;
        host.sampleRate = 48000.0;
        while (!done.load(std::memory_order_acquire)) engine->processBlock(outs, kBlock, host);
        // Takes what was handed over last.
        engine->processBlock(outs, kBlock, host);
    });
    using T = dsp::EffectType;
    constexpr T kTypes[] = {T::Delay, T::Reverb, T::PitchChorus, T::Off, T::Flanger};
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round)
        for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s)
            Set(P::fxTypeParam(s), static_cast<double>(kTypes[(round + s) % 5]));
    done.store(true, std::memory_order_release);
    audio.join();
    for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s)
        EXPECT_EQ(engine->rack().slots[static_cast<size_t>(s)].type, kTypes[(kRounds - 1 + s) % 5]) << "slot " << s;
}

} // namespace
} // namespace orl::test
