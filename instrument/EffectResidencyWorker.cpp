#include "instrument/EffectResidencyWorker.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

#include "instrument/InstrumentEngine.h"

namespace orl {

namespace {

struct Member {
    InstrumentEngine* engine = nullptr;
    bool processing = false;
};

// The worker's state. `lock` guards all of it and is held through every pass;
// `lifetime` makes a join wait for a thread that a leave is stopping.
struct Worker {
    std::mutex lifetime;
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Member> members;
    bool stop = false;
    std::thread thread;

    bool anyProcessing() const
    {
        return std::any_of(members.begin(), members.end(), [](const Member& m) { return m.processing; });
    }
};

// Never destroyed: an engine still alive at exit leaves a running thread,
// which a destroyed std::thread would end with std::terminate.
Worker& TheWorker()
{
    static Worker* const worker = new Worker;
    return *worker;
}

} // namespace

void EffectResidencyWorker::run()
{
    pthread_setname_np(pthread_self(), "orl-residency");
    Worker& w = TheWorker();
    std::unique_lock<std::mutex> held(w.lock);
    while (!w.stop) {
        if (!w.anyProcessing()) {
            w.wake.wait(held, [&w] { return w.stop || w.anyProcessing(); });
            continue;
        }
        for (const Member& m : w.members)
            if (m.processing) m.engine->serveEffectResidencyRequests();
        w.wake.wait_for(held, kLookEvery, [&w] { return w.stop; });
    }
}

void EffectResidencyWorker::join(InstrumentEngine& engine)
{
    Worker& w = TheWorker();
    const std::lock_guard<std::mutex> life(w.lifetime);
    const std::lock_guard<std::mutex> held(w.lock);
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
    w.wake.notify_all();
    if (ending.joinable()) ending.join();
}

void EffectResidencyWorker::setProcessing(InstrumentEngine& engine, bool processing)
{
    Worker& w = TheWorker();
    {
        const std::lock_guard<std::mutex> held(w.lock);
        for (Member& m : w.members)
            if (m.engine == &engine) m.processing = processing;
    }
    w.wake.notify_all();
}

std::unique_lock<std::mutex> EffectResidencyWorker::exclude()
{
    return std::unique_lock<std::mutex>(TheWorker().lock);
}

} // namespace orl
