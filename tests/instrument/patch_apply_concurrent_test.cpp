// Applying a patch from the main thread while the audio thread renders: no
// race, the held notes are released, and the first block that sounds again
// after the mute already plays the whole new patch.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "instrument/OrlunePatchTarget.h"
#include "library/PatchApply.h"
#include "library/PatchDocument.h"
#include "tests/instrument/InstrumentFixture.h"

namespace {

using orl::preset::json;

// What the engine plays with, read on the thread that renders.
struct EngineView {
    struct Tone {
        int assignMode, holdMode, lfo1SyncDiv, lfo2SyncDiv, gated;
        bool lfo1SyncOn, lfo2SyncOn;
        double unisonDetune, lfo1RateHz, lfo2RateHz;
        bool operator==(const Tone&) const = default;
    };
    int keyMode, splitPoint, stereoMode;
    double patchGain, balance;
    std::array<int, 5> fxTypes;
    Tone upper, lower;
    bool operator==(const EngineView&) const = default;
};

EngineView::Tone ViewTone(orl::dsp::VoiceManager& vm)
{
    return {static_cast<int>(vm.assignMode), static_cast<int>(vm.holdMode), vm.lfo1SyncDiv, vm.lfo2SyncDiv, vm.gatedVoiceCount(), vm.lfo1SyncOn,
            vm.lfo2SyncOn, vm.unisonDetune, vm.lfo1RateHz, vm.lfo2RateHz};
}

EngineView View(Orlune& plug)
{
    EngineView view{plug.keyMode(), plug.splitPoint(), plug.stereoMode(), plug.patchGain(), plug.balance(), {},
                    ViewTone(plug.upperEngine()), ViewTone(plug.lowerEngine())};
    for (size_t s = 0; s < view.fxTypes.size(); ++s) view.fxTypes[s] = static_cast<int>(plug.rack().slots[s].type);
    return view;
}

// A patch far from the defaults: random values, both tones' sync on, every slot busy.
json TestPatch()
{
    orl::test::PlugPtr source = orl::test::MakeOrlune();
    std::mt19937 random(4242);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    orl::OrlunePatchTarget target(*source);
    json patch = orl::preset::PatchDocument(target)["patch"];
    for (json* map : {&patch["params"], &patch["toneA"]["params"], &patch["toneB"]["params"]})
        for (auto& [key, value] : map->items()) value = unit(random);
    patch["params"]["patch.keyMode"] = 1.0; // Dual: both tones play
    for (int slot = 1; slot <= 5; ++slot)
        patch["params"]["patch.fx" + std::to_string(slot) + ".type"] = slot / 12.0;
    return patch;
}

class PatchApplyConcurrentTest : public orl::test::InstrumentTest {};

TEST_F(PatchApplyConcurrentTest, AudioThreadHearsTheWholeNewPatchOnceTheMuteOpens)
{
    const json patch = TestPatch();

    // What the engine holds once the patch has arrived, without a second thread.
    orl::test::PlugPtr reference = orl::test::MakeOrlune();
    reference->SetSampleRate(48000.0);
    reference->OnReset();
    {
        orl::OrlunePatchTarget target(*reference);
        json values = json::object();
        orl::preset::ApplyPatchDocumentToParams(target, patch, values);
        double* outs[2] = {nullptr, nullptr};
        reference->ProcessBlock(nullptr, outs, 0);
    }
    const EngineView expected = View(*reference);
    ASSERT_FALSE(expected == View(*plug)); // the patch changes what is checked

    // A chord held on the instrument under test.
    Set(3, 3.0); // Dual
    Apply();
    for (int note : {60, 64, 67}) Midi(0, 0x90, note, 100);
    Render(256);
    ASSERT_GT(plug->upperEngine().gatedVoiceCount(), 0);

    std::atomic<bool> stop{false};
    std::atomic<bool> captured{false};
    EngineView heard{};
    std::thread audio([&] {
        constexpr int kBlock = 64;
        std::vector<double> blockLeft(kBlock), blockRight(kBlock);
        double* outs[2] = {blockLeft.data(), blockRight.data()};
        bool muting = false;
        while (!stop.load()) {
            const int remaining = plug->muteRemaining();
            const int total = plug->muteTotal();
            muting = muting || remaining > 0;
            plug->ProcessBlock(nullptr, outs, kBlock);
            // The block that starts the fade back in (or comes after the ramp).
            if (muting && !captured.load() && remaining <= total / 4) {
                heard = View(*plug);
                captured.store(true);
            }
            // A little slower than real time (64 frames are 1.33 ms at 48 kHz).
            std::this_thread::sleep_for(std::chrono::microseconds(2000));
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    orl::OrlunePatchTarget target(*plug);
    json values = json::object();
    orl::preset::ApplyPatchDocumentToParams(target, patch, values);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!captured.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    audio.join();

    ASSERT_TRUE(captured.load());
    EXPECT_EQ(heard.upper.gated, 0);
    EXPECT_EQ(heard.lower.gated, 0);
    EXPECT_TRUE(heard == expected);
    EXPECT_EQ(heard.keyMode, expected.keyMode);
    EXPECT_EQ(heard.fxTypes, expected.fxTypes);
    EXPECT_EQ(heard.upper.lfo1RateHz, expected.upper.lfo1RateHz);
    EXPECT_EQ(heard.lower.assignMode, expected.lower.assignMode);
}

} // namespace
