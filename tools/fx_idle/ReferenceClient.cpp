/*
 * Runs a JACK client that copies its inputs to its outputs and a thread that sleeps in poll, each
 * publishing its kernel thread id through an atomic for another thread to read. Start prepares and
 * connects the client; from activation on, JACK calls Process on a thread of its own. The
 * destructors end both.
 */
#include "tools/fx_idle/ReferenceClient.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace orl::tools {

ReferenceClient::~ReferenceClient()
{
    if (mClient != nullptr) jack_client_close(mClient);
}

// A false return can leave the client open with some ports registered; the destructor closes it.
bool ReferenceClient::Start()
{
    mClient = jack_client_open("orlune-fx-idle-reference", JackNoStartServer, nullptr);
    if (mClient == nullptr) return false;
    for (int c = 0; c < kChannels; ++c) {
        const std::string n = std::to_string(c + 1);
        mInputs[c] = jack_port_register(mClient, ("in_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        mOutputs[c] = jack_port_register(mClient, ("out_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (mInputs[c] == nullptr || mOutputs[c] == nullptr) return false;
    }
    // JACK accepts a process callback only while the client is inactive and connects only an
    // active client's ports, so activation stands between the two.
    jack_set_process_callback(mClient, &ReferenceClient::Process, this);
    if (jack_activate(mClient) != 0) return false;
    // As the program's stream: the server's first capture and playback pair.
    const char* own = jack_get_client_name(mClient);
    for (int c = 0; c < kChannels; ++c) {
        const std::string n = std::to_string(c + 1);
        jack_connect(mClient, ("system:capture_" + n).c_str(), (std::string(own) + ":in_" + n).c_str());
        jack_connect(mClient, (std::string(own) + ":out_" + n).c_str(), ("system:playback_" + n).c_str());
    }
    return true;
}

int ReferenceClient::Process(jack_nframes_t frames, void* self)
{
    auto* client = static_cast<ReferenceClient*>(self);
    // A measuring tool's thread: one gettid on the first cycle is not the program's path.
    if (client->mThread.load(std::memory_order_relaxed) == 0)
        client->mThread.store(::gettid(), std::memory_order_release);
    // Port buffers are valid for the current cycle only, so they are fetched anew each time.
    for (int c = 0; c < kChannels; ++c) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(client->mInputs[c], frames));
        auto* out = static_cast<float*>(jack_port_get_buffer(client->mOutputs[c], frames));
        std::memcpy(out, in, frames * sizeof(float));
    }
    return 0;
}

// The thread may run before the constructor body does; mThread is declared last so that both
// atomics exist by then.
ReferenceTicker::ReferenceTicker()
    : mThread([this] {
          mThreadId.store(::gettid(), std::memory_order_release);
          while (!mStop.load(std::memory_order_acquire)) ::poll(nullptr, 0, kTickMs);
      })
{
}

ReferenceTicker::~ReferenceTicker()
{
    mStop.store(true, std::memory_order_release);
    mThread.join();
}

} // namespace orl::tools
