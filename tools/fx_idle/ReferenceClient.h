#pragma once
// A JACK client that does next to nothing: two inputs copied to two outputs,
// connected as Orlune-FX's stream is. Run beside the program on the same
// server, its thread shows what the server's wake-ups alone cost a client on
// this machine, the floor under Orlune-FX's own JACK thread.
#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>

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

} // namespace orl::tools
