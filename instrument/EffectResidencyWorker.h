#pragma once
// One thread for the whole process that makes resident the memory of the
// effect types the live engines' audio threads chose (host automation, a new
// instance's effects with its first block), so that it comes within the rings'
// resident lead (EffectsRack::kStartLeadSeconds) whatever the host's UI
// thread, which runs the instances' timers, is doing. Where it comes later (a
// loaded machine), the slot passes its input on, its effect stopped, until it
// does (dsp::EffectSlot::process()): the audio thread never runs into memory
// that is not resident, and the sound goes on.
//
// Threads. Engines join and leave on the main thread (construction,
// destruction), which also says whether each is processing. The worker runs
// while any engine has joined and sleeps on its ResidencyBell while nothing is
// asked of it: no timer, no look of its own. An audio thread that notes a
// request rings the bell (dsp::EffectsRack::changeSlotType), which wakes the
// worker at once without a lock (a futex wake); an engine activated, and the
// last one leaving, ring it too. Everything that changes a rack's memory or
// its residency off the audio thread holds the worker's lock (exclude()),
// which the worker holds for each pass: so an engine that has left is never
// touched again, and no rack is served while its rings are replaced.
#include <mutex>

namespace orl {

class InstrumentEngine;

class EffectResidencyWorker {
public:
    // main thread: the engine is served from now on, its rack rings the
    // worker's bell; the first starts the thread.
    static void join(InstrumentEngine& engine);
    // main thread, processing stopped: once this returns the worker no longer
    // touches the engine; the last stops the thread and waits for it.
    static void leave(InstrumentEngine& engine);
    // main thread: whether the engine's audio thread may run (the host's
    // setActive), so that the worker serves its requests.
    static void setProcessing(InstrumentEngine& engine, bool processing);
    // any thread but the audio thread: keeps the worker out of every rack
    // while held.
    [[nodiscard]] static std::unique_lock<std::mutex> exclude();

private:
    // The worker thread.
    static void run();
};

} // namespace orl
