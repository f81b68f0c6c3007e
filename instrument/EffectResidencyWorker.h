#pragma once
// One thread for the whole process that makes resident the memory of the
// effect types the live engines' audio threads chose (host automation, a new
// instance's effects with its first block), so that it comes within the rings'
// resident lead (EffectsRack::kStartLeadSeconds) even while the host's UI
// thread, which runs the instance's timer, is busy for longer. Where it comes
// later (a loaded machine), the slot holds silent until it does
// (dsp::EffectSlot::process()): the audio thread never runs into memory that
// is not resident.
//
// Threads. Engines join and leave on the main thread (construction,
// destruction), which also says whether each is processing. The worker runs
// while any engine has joined, asleep while none processes. The audio thread
// never calls in: it only notes its requests in the rack
// (EffectSlot::changeType), which cannot wake a sleeping thread without a
// system call. So while an engine processes the worker looks for them every
// kLookEvery for kStayQuickFor after anything was asked of it (a request
// served, an engine activated, a wake()), and every kLookAtLeast after that;
// the instances' timers wake it as soon as they see a request (wake()).
// Everything that changes a rack's memory or its residency off the audio
// thread holds the worker's lock (exclude()), which the worker holds for each
// pass: so an engine that has left is never touched again, and no rack is
// served while its rings are replaced. Waking it takes another lock, never
// held through a pass: it does not wait for one.
#include <chrono>
#include <mutex>

namespace orl {

class InstrumentEngine;

class EffectResidencyWorker {
public:
    // How often the worker looks for requests while they come: a small part
    // of the lead, so that a look held up by the machine still comes in time.
    static constexpr std::chrono::milliseconds kLookEvery{10};
    // How long it keeps looking that often after anything was asked of it:
    // a host's changes come together (a preset, a new instance's first blocks).
    static constexpr std::chrono::milliseconds kStayQuickFor{1000};
    // How often it looks otherwise: what a type first chosen while every
    // instance's timer is held (the host's UI thread busy) may wait, silent,
    // past its lead.
    static constexpr std::chrono::milliseconds kLookAtLeast{100};

    // main thread: the engine is served from now on; the first starts the thread.
    static void join(InstrumentEngine& engine);
    // main thread: once this returns the worker no longer touches the engine;
    // the last stops the thread and waits for it.
    static void leave(InstrumentEngine& engine);
    // main thread: whether the engine's audio thread may run (the host's
    // setActive), so that the worker looks for its requests.
    static void setProcessing(InstrumentEngine& engine, bool processing);
    // any thread but the audio thread: the worker looks now, and often for a while.
    static void wake();
    // any thread but the audio thread: keeps the worker out of every rack
    // while held.
    [[nodiscard]] static std::unique_lock<std::mutex> exclude();

private:
    // The worker thread.
    static void run();
};

} // namespace orl
