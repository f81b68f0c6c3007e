// Applying a patch from the main thread while the audio thread renders: no
// race, the held notes are released, and the first block that sounds again
// after the mute already plays the whole new patch, however long the applying
// thread is held up midway.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <cmath>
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

// The instrument as a patch target whose main thread stops before one
// parameter change, as a preempted thread would, until the audio thread lets
// it go on.
class StoppingTarget final : public orl::preset::PatchTarget {
public:
    StoppingTarget(Orlune& plug, int stopBefore) : mInner(plug), mStopBefore(stopBefore) {}

    int paramCount() const override { return mInner.paramCount(); }
    const plugin::IParam* param(int paramIdx) const override { return mInner.param(paramIdx); }
    void setParamFromMainThread(int paramIdx, double normalized) override
    {
        if (mChanges++ == mStopBefore) {
            stopped.store(true);
            while (!goOn.load()) std::this_thread::yield();
        }
        mInner.setParamFromMainThread(paramIdx, normalized);
    }
    void requestAllNotesOff() override { mInner.requestAllNotesOff(); }
    void requestEffectsResetActive() override { mInner.requestEffectsResetActive(); }
    int requestSwapMute(double seconds) override { return mInner.requestSwapMute(seconds); }
    void holdSwapMute() override { mInner.holdSwapMute(); }
    void releaseSwapMute() override { mInner.releaseSwapMute(); }

    std::atomic<bool> stopped{false};
    std::atomic<bool> goOn{false};

private:
    orl::OrlunePatchTarget mInner;
    const int mStopBefore;
    int mChanges = 0;
};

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

    // The applying thread stops after its first two changes and stays stopped
    // for five times the mute's length of audio.
    StoppingTarget target(*plug, 2);
    constexpr int kBlock = 64;
    const int heldBlocks = 5 * static_cast<int>(orl::preset::kPatchSwitchMuteSeconds * 48000.0) / kBlock;
    std::atomic<bool> done{false};
    std::atomic<bool> opened{false};
    EngineView heard{};
    double lastStoppedPeak = -1.0; // the output's peak in the stop's last block
    int openedWhileStopped = 0;
    std::thread audio([&] {
        std::vector<double> blockLeft(kBlock), blockRight(kBlock);
        double* outs[2] = {blockLeft.data(), blockRight.data()};
        int stoppedBlocks = 0;
        int blocksAfterApply = 0;
        bool muting = false;
        while (!opened.load()) {
            const bool stopped = target.stopped.load() && !target.goOn.load();
            plug->ProcessBlock(nullptr, outs, kBlock);
            const int remaining = plug->muteRemaining();
            const int quarter = std::max(1, plug->muteTotal() / 4);
            muting = muting || remaining > 0;
            // The fade back in has started (or run out): what this block played with.
            const bool fadingIn = muting && remaining < quarter;
            if (stopped) {
                lastStoppedPeak = 0.0;
                for (int i = 0; i < kBlock; ++i)
                    lastStoppedPeak = std::max({lastStoppedPeak, std::fabs(blockLeft[i]), std::fabs(blockRight[i])});
                if (fadingIn) ++openedWhileStopped;
                if (++stoppedBlocks == heldBlocks) target.goOn.store(true);
            } else if (fadingIn) {
                heard = View(*plug);
                opened.store(true);
            }
            // A mute that never opens fails below rather than hanging here.
            if (done.load() && ++blocksAfterApply > 100 * heldBlocks) break;
        }
    });

    json values = json::object();
    orl::preset::ApplyPatchDocumentToParams(target, patch, values);
    done.store(true);
    audio.join();

    ASSERT_TRUE(target.goOn.load()) << "the applying thread never stopped";
    EXPECT_EQ(openedWhileStopped, 0) << "the mute opened while the patch was half made";
    // Only the DC blocker's tail, long decayed, is left to hear.
    EXPECT_GE(lastStoppedPeak, 0.0);
    EXPECT_LT(lastStoppedPeak, 1e-6);
    ASSERT_TRUE(opened.load());
    EXPECT_EQ(heard.upper.gated, 0);
    EXPECT_EQ(heard.lower.gated, 0);
    EXPECT_TRUE(heard == expected);
    EXPECT_EQ(heard.keyMode, expected.keyMode);
    EXPECT_EQ(heard.fxTypes, expected.fxTypes);
    EXPECT_EQ(heard.upper.lfo1RateHz, expected.upper.lfo1RateHz);
    EXPECT_EQ(heard.lower.assignMode, expected.lower.assignMode);
}

} // namespace
