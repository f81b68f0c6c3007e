#include "instrument/EffectResidencyWorker.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "instrument/InstrumentEngine.h"

namespace orl {

namespace {

struct Member {
    InstrumentEngine* engine = nullptr;
    bool processing = false;
};

// The worker's state. `lock` guards the members and `stop` and is held
// through every pass; `bell` wakes the worker, and takes no lock, so that
// neither the audio thread nor the main thread ever waits for a pass;
// `lifetime` makes a join wait for a thread that a leave is stopping.
struct Worker {
    std::mutex lifetime;
    std::mutex lock;
    std::vector<Member> members;
    bool stop = false;
    std::thread thread;
    dsp::ResidencyBell bell;
};

// Never destroyed: an engine still alive at exit leaves a running thread,
// which a destroyed std::thread would end with std::terminate; and the racks
// keep the bell's address.
Worker& TheWorker()
{
    static Worker* const worker = new Worker;
    return *worker;
}

} // namespace

void EffectResidencyWorker::run()
{
    pthread_setname_np(pthread_self(), "orl-residency");
    // Ahead of every ordinary thread, where the system allows it (a user who
    // may run real-time audio may): a loaded machine then holds its passes
    // up no longer than the audio threads above it do. Its work is only
    // what was asked of it, and it sleeps otherwise.
    sched_param realTime{};
    realTime.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);
    Worker& w = TheWorker();
    for (;;) {
        // Taken before the pass: a ring during it brings another.
        const std::uint32_t seen = w.bell.answer();
        {
            const std::lock_guard<std::mutex> held(w.lock);
            if (w.stop) return;
            for (const Member& m : w.members)
                if (m.processing) m.engine->serveEffectResidencyRequests();
        }
        w.bell.sleep(seen);
    }
}

void EffectResidencyWorker::join(InstrumentEngine& engine)
{
    Worker& w = TheWorker();
    const std::lock_guard<std::mutex> life(w.lifetime);
    const std::lock_guard<std::mutex> held(w.lock);
    engine.mRack.setResidencyBell(&w.bell);
    w.members.push_back(Member{&engine, false});
    if (!w.thread.joinable()) {
        w.stop = false;
        w.thread = std::thread(run);
    }
}

void EffectResidencyWorker::leave(InstrumentEngine& engine)
{
    Worker& w = TheWorker();
    const std::lock_guard<std::mutex> life(w.lifetime);
    std::thread ending;
    {
        const std::lock_guard<std::mutex> held(w.lock);
        std::erase_if(w.members, [&engine](const Member& m) { return m.engine == &engine; });
        if (w.members.empty()) {
            w.stop = true;
            ending = std::move(w.thread);
        }
    }
    if (!ending.joinable()) return;
    w.bell.ring();
    ending.join();
}

void EffectResidencyWorker::setProcessing(InstrumentEngine& engine, bool processing)
{
    Worker& w = TheWorker();
    {
        const std::lock_guard<std::mutex> held(w.lock);
        for (Member& m : w.members)
            if (m.engine == &engine) m.processing = processing;
    }
    // What its audio thread noted while it was not served.
    if (processing) w.bell.ring();
}

std::unique_lock<std::mutex> EffectResidencyWorker::exclude()
{
    return std::unique_lock<std::mutex>(TheWorker().lock);
}

} // namespace orl
