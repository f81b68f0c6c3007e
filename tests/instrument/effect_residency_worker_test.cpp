// The residency worker: an effect type chosen on an engine's audio thread is
// made resident by the process's worker thread, which the choice itself wakes:
// it sleeps while nothing is asked, and no timer tick is needed. While the
// worker is late the slot passes its input on, touching nothing past the
// resident lead, so the instrument sounds as without the effect, and the
// effect plays once the worker comes (but offline, where it runs on); engines
// made, set up at new rates and destroyed while the worker serves others leave
// it nothing freed to touch (checked under TSan too). The thread lives only
// while an engine does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "instrument/EffectResidencyWorker.h"
#include "platform/MainThreadTimer.h"
#include "tests/instrument/InstrumentFixture.h"
#include "tests/instrument/OwnEngine.h"
#include "tests/support/Residency.h"

namespace orl::test {
namespace {

namespace P = orl::params;
using T = dsp::EffectType;

constexpr int kBlock = 64;
constexpr double kRate = 48000.0;
// What the output's DC blocker keeps of a difference in the signal that has
// ended, relative to the signal's peak: far below what the effect changes.
constexpr double kDcBlockerTail = 0.01;
// A bound for waiting on the worker that no load reaches.
constexpr auto kPatience = std::chrono::seconds(60);

struct Engine : OwnEngine {
    double rate = kRate;

    // Processing stopped: the host's set-up at `hostRate`.
    void reset(double hostRate)
    {
        rate = hostRate;
        engine->reset(hostRate);
    }
    // One block; its output is appended to out when given.
    void render(bool offline = false, std::vector<double>* out = nullptr)
    {
        std::vector<double> l(kBlock), r(kBlock);
        double* outs[2] = {l.data(), r.data()};
        orl::BlockContextFromHost host;
        host.sampleRate = rate;
        host.offline = offline;
        engine->processBlock(outs, kBlock, host);
        if (out != nullptr)
            for (int i = 0; i < kBlock; ++i) out->insert(out->end(), {l[static_cast<size_t>(i)], r[static_cast<size_t>(i)]});
    }
    // Audio thread: a chord struck, as the block's MIDI.
    void strikeChord()
    {
        for (int key : {48, 55, 60, 64, 67, 72})
            engine->processMidi(plugin::IMidiMsg(0, 0x90, static_cast<uint8_t>(key), 100));
    }
    // A block of the audio thread that first chooses `type` in `slot`, as host automation does.
    void chooseOnAudioThread(int slot, T type)
    {
        orl::InstrumentEngine::AudioThreadScope audio(*engine);
        set(P::fxTypeParam(slot), static_cast<double>(type));
        render();
    }
};

bool WholeResident(dsp::EffectBase& effect)
{
    const PageCount pages = residentPages(effect);
    return pages.resident == pages.total;
}

template <class Done>
bool WaitFor(Done&& done)
{
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The ids of the threads of this process named as the worker names its thread.
std::vector<std::string> WorkerThreadIds()
{
    std::vector<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "orl-residency") ids.push_back(task.path().filename().string());
    }
    return ids;
}

int WorkerThreads()
{
    return static_cast<int>(WorkerThreadIds().size());
}

// The times the thread went to sleep of its own accord: it woke as often.
long Sleeps(const std::string& tid)
{
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

TEST(EffectResidencyWorkerConcurrent, ATypeChosenOnTheAudioThreadIsMadeResidentWithoutTheMainThread)
{
    if (!systemMakesResident()) GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    Engine e;
    e.reset(kRate);
    // One block on an audio thread of its own; the main thread has no pump
    // here, and no block writes the rings while the worker serves them.
    std::thread audio([&e] { e.chooseOnAudioThread(2, T::Delay); });
    audio.join();
    dsp::EffectSlot& slot = e.engine->rack().slots[2];
    ASSERT_EQ(slot.active, &slot.delay);
    // Not served while the host has not activated the engine.
    EXPECT_FALSE(WholeResident(slot.delay));
    e.engine->setActive(true);
    EXPECT_TRUE(WaitFor([&slot] { return WholeResident(slot.delay); })) << "the delay never became resident";
    // Only what was chosen: another instance keeps only its ring starts.
    const std::size_t lead = dsp::EffectsRack::startLeadSamples(kRate);
    EXPECT_EQ(residentPages(slot.reverb).resident, pagesOfRingStarts(slot.reverb, lead));
}

TEST(EffectResidencyWorkerConcurrent, TheChoiceItselfWakesTheWorkerWhichSleepsWhileNothingIsAsked)
{
    if (!systemMakesResident()) GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    // A whole instance whose timer never ticks, as while a host's UI thread is
    // busy: nothing but the choice can wake the worker.
    TempHome home;
    platform::ManualClock clock;
    PlugPtr plug = MakeOrlune();
    plug->SetSampleRate(kRate);
    plug->OnReset();
    plug->setActive(true);
    const std::vector<std::string> worker = WorkerThreadIds();
    ASSERT_EQ(worker.size(), 1u);
    std::vector<double> l(kBlock), r(kBlock);
    double* outs[2] = {l.data(), r.data()};
    const auto block = [&] {
        orl::InstrumentEngine::AudioThreadScope audio(plug->engine());
        plug->ProcessBlock(nullptr, outs, kBlock);
    };
    // Blocks while nothing is asked: the worker, done with the activation,
    // sleeps through them.
    std::thread([&] {
        for (int b = 0; b < 100; ++b) block();
    }).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long asleep = Sleeps(worker[0]);
    std::thread([&] {
        for (int b = 0; b < 200; ++b) {
            block();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).join();
    EXPECT_EQ(Sleeps(worker[0]), asleep) << "the worker woke with nothing asked of it";

    // Host automation chooses a Delay with a block: served without a tick.
    dsp::EffectSlot& slot = plug->engine().rack().slots[3];
    std::thread([&] {
        orl::InstrumentEngine::AudioThreadScope audio(plug->engine());
        plug->GetParam(P::fxTypeParam(3))->Set(static_cast<double>(T::Delay));
        plug->OnParamChange(P::fxTypeParam(3));
        plug->ProcessBlock(nullptr, outs, kBlock);
    }).join();
    ASSERT_EQ(slot.active, &slot.delay);
    EXPECT_TRUE(WaitFor([&slot] { return WholeResident(slot.delay); })) << "the worker never came";
    EXPECT_GT(Sleeps(worker[0]), asleep);
    EXPECT_EQ(clock.NowMs(), 0u);
    plug->setActive(false);
}

TEST(EffectResidencyWorkerConcurrent, ASlotPassesItsInputWhileTheWorkerIsLateAndPlaysOnceItComes)
{
    if (!systemMakesResident()) GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    const std::size_t lead = dsp::EffectsRack::startLeadSamples(kRate);
    const auto fade = static_cast<std::size_t>(std::ceil(kRate * dsp::EffectSlot::kFadeSeconds));
    const int pastLead = static_cast<int>(lead) / kBlock + 20;
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        Engine e;
        e.reset(kRate);
        e.engine->setActive(true);
        // The same chord where slot 0 stays empty: what reaches the slot.
        Engine without;
        without.reset(kRate);
        dsp::EffectSlot& slot = e.engine->rack().slots[0];
        std::atomic<bool> resident{false};
        std::atomic<bool> heldPastLead{false};
        std::atomic<bool> playing{false};
        std::vector<double> heard, dry;
        {
            // The worker kept off every rack, as a loaded machine keeps it off the processor.
            std::unique_lock<std::mutex> late = EffectResidencyWorker::exclude();
            std::thread audio([&] {
                orl::InstrumentEngine::AudioThreadScope scope(*e.engine);
                orl::InstrumentEngine::AudioThreadScope withoutScope(*without.engine);
                e.strikeChord();
                without.strikeChord();
                e.set(P::fxTypeParam(0), static_cast<double>(T::Delay));
                for (int b = 0; b < pastLead; ++b) {
                    e.render(offline, &heard);
                    without.render(offline, &dry);
                }
                heldPastLead = slot.holding();
            });
            audio.join();
            EXPECT_EQ(heldPastLead.load(), !offline);
            const PageCount pages = residentPages(slot.delay);
            if (offline) {
                EXPECT_GT(pages.resident, pagesOfRingStarts(slot.delay, lead)) << "the effect ran on";
            } else {
                EXPECT_EQ(pages.resident, pagesOfRingStarts(slot.delay, lead)) << "touched past the lead";
                // The effect sounded at first; from the end of the crossfade
                // on, the chord goes on as without it (but for the tail of
                // the output's DC blocker, which saw the effect).
                const auto largestDifference = [&](std::size_t from, std::size_t to) {
                    double d = 0.0;
                    for (std::size_t n = 2 * from; n < 2 * to; ++n) d = std::max(d, std::fabs(heard[n] - dry[n]));
                    return d;
                };
                double peak = 0.0;
                for (double x : dry) peak = std::max(peak, std::fabs(x));
                ASSERT_GT(peak, 0.01) << "the chord was not heard";
                EXPECT_GT(largestDifference(0, lead - fade), 0.1 * peak);
                EXPECT_LT(largestDifference(lead, heard.size() / 2), kDcBlockerTail * peak);
            }
        }
        // Released, the worker serves the request it was woken for.
        std::thread audio([&] {
            orl::InstrumentEngine::AudioThreadScope scope(*e.engine);
            EXPECT_TRUE(WaitFor([&] {
                e.render(offline);
                return !slot.waiting();
            })) << "the worker never came";
            for (int b = 0; b < pastLead; ++b) e.render(offline);
            playing = !slot.holding() && slot.active == &slot.delay;
            resident = WholeResident(slot.delay);
        });
        audio.join();
        EXPECT_TRUE(playing.load());
        EXPECT_TRUE(resident.load());
    }
}

TEST(EffectResidencyWorkerConcurrent, EnginesComeAndGoAndChangeRateWhileTheWorkerServesAnother)
{
    static constexpr T kTypes[] = {T::Delay, T::Reverb, T::PitchChorus, T::Flanger, T::DigitalChorus, T::Off};
    static constexpr int kTypeCount = static_cast<int>(std::size(kTypes));
    constexpr int kEngines = 6;

    // One engine plays throughout, its audio thread changing types, so that
    // the worker keeps serving it.
    auto steady = std::make_unique<Engine>();
    steady->reset(kRate);
    steady->engine->setActive(true);
    EXPECT_EQ(WorkerThreads(), 1);
    std::atomic<bool> done{false};
    std::thread audio([&steady, &done] {
        for (int block = 0; !done.load(std::memory_order_acquire); ++block) {
            if (block % 8 == 0) {
                steady->chooseOnAudioThread(block / 8 % dsp::EffectsRack::kSlotCount, kTypes[block / 8 % kTypeCount]);
                continue;
            }
            orl::InstrumentEngine::AudioThreadScope scope(*steady->engine);
            steady->render();
        }
    });

    for (int i = 0; i < kEngines; ++i) {
        Engine e;
        e.reset(kRate);
        e.engine->setActive(i % 2 == 0);
        for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s) e.chooseOnAudioThread(s, kTypes[(i + s) % kTypeCount]);
        // New rings at a new rate while the worker may serve this engine.
        e.reset(2.0 * kRate);
        e.set(P::fxTypeParam(0), static_cast<double>(T::Reverb));
        e.engine->setActive(true);
        e.chooseOnAudioThread(1, T::Delay);
        if (i % 3 == 0) {
            dsp::EffectSlot& slot = e.engine->rack().slots[1];
            EXPECT_TRUE(WaitFor([&slot] { return WholeResident(slot.delay); })) << "engine " << i;
        }
        // Destroyed active or not, served or not.
        if (i % 2 == 1) e.engine->setActive(false);
    }

    done.store(true, std::memory_order_release);
    audio.join();
    steady.reset();
    EXPECT_EQ(WorkerThreads(), 0) << "the worker outlived the last engine";
}

} // namespace
} // namespace orl::test
