#pragma once
// Two threads that do next to nothing, run beside Orlune-FX to show what
// their wake-ups alone cost on this machine at this time:
//   - a JACK client with two inputs copied to two outputs, connected as the
//     program's stream is: the floor under the program's JACK thread;
//   - a thread that waits in poll for 20 ms at a time: the floor under the
//     main thread's 20 ms tick.
#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <thread>

namespace orl::tools {

// Main thread, except the process callback (the client's JACK thread).
class ReferenceClient {
public:
    ReferenceClient() = default;
    ~ReferenceClient();
    ReferenceClient(const ReferenceClient&) = delete;
    ReferenceClient& operator=(const ReferenceClient&) = delete;

    // Opens the client on the default server and starts it; false when there is none.
    bool Start();
    // The thread that runs the process callback; 0 until it has run once.
    pid_t ThreadId() const { return mThread.load(std::memory_order_acquire); }

private:
    static constexpr int kChannels = 2;

    // JACK thread.
    static int Process(jack_nframes_t frames, void* self);

    jack_client_t* mClient = nullptr;
    jack_port_t* mInputs[kChannels] = {};
    jack_port_t* mOutputs[kChannels] = {};
    std::atomic<pid_t> mThread{0};
};

// A thread that wakes every kTickMs and does nothing else, as an idle tick does.
class ReferenceTicker {
public:
    static constexpr int kTickMs = 20;

    ReferenceTicker();
    // Stops the thread (within one tick).
    ~ReferenceTicker();
    ReferenceTicker(const ReferenceTicker&) = delete;
    ReferenceTicker& operator=(const ReferenceTicker&) = delete;

    // 0 until the thread has started.
    pid_t ThreadId() const { return mThreadId.load(std::memory_order_acquire); }

private:
    std::atomic<bool> mStop{false};
    std::atomic<pid_t> mThreadId{0};
    std::thread mThread;
};

} // namespace orl::tools
