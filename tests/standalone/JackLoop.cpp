/*
 * Runs a JACK client that plays a signal and records its inputs in the process callback. The
 * constructor opens the client, registers ports, sets the callbacks, activates and then sets the
 * period; if opening, activating or the period fails, mClient ends up null. mRecorded is both the
 * play position and the write index, and links the process thread to readers.
 */
#include "tests/standalone/JackLoop.h"

#include <algorithm>
#include <string>

#include "hardware/JackSharedClient.h"

namespace orl::test {

JackLoop::JackLoop(const char* name, unsigned period, Signal play) : mPlay(play)
{
    // Allocated in full up front, so the process callback never allocates and the samples never
    // move under a reader.
    for (auto& channel : mCaptured)
        channel.assign(kCapacity, 0.0f);
    jack_status_t status{};
    // Opened as every client of the process is (see JackSharedClient.h).
    mClient = JackSharedClient::openClient(name, JackNoStartServer, &status);
    if (mClient == nullptr)
        return;
    for (int c = 0; c < 2; ++c) {
        const std::string index = std::to_string(c + 1);
        mOut[c] = jack_port_register(mClient, ("out_" + index).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        mIn[c] = jack_port_register(mClient, ("in_" + index).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    // Both callbacks are set before activation, because JACK may call them as soon as the client
    // is active.
    jack_set_process_callback(mClient, &JackLoop::onProcess, this);
    jack_set_xrun_callback(mClient, &JackLoop::onXrun, this);
    if (jack_activate(mClient) != 0) {
        // Its process thread may start yet: the client is left open, as the
        // program leaves its own (see JackSharedClient.h).
        mClient = nullptr;
        return;
    }
    if (!setPeriod(period)) {
        jack_client_close(mClient);
        mClient = nullptr;
    }
}

JackLoop::~JackLoop()
{
    if (mClient != nullptr)
        jack_client_close(mClient);
}

bool JackLoop::setPeriod(unsigned period)
{
    // The server is asked only if the period differs; mClient must not be null here.
    return jack_get_buffer_size(mClient) == period || jack_set_buffer_size(mClient, period) == 0;
}

int JackLoop::onProcess(jack_nframes_t frames, void* self)
{
    auto* loop = static_cast<JackLoop*>(self);
    // Relaxed is enough: only this callback writes the counter.
    const long start = loop->mRecorded.load(std::memory_order_relaxed);
    auto* left = static_cast<float*>(jack_port_get_buffer(loop->mOut[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(loop->mOut[1], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
        left[i] = loop->mPlay(start + i, 0);
        right[i] = loop->mPlay(start + i, 1);
    }
    // Near the end only the remaining space is filled: with 100 frames left and 256 arriving, room
    // is 100, and 0 from then on.
    const long room = std::max(0L, std::min<long>(frames, kCapacity - start));
    for (int c = 0; c < 2; ++c) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(loop->mIn[c], frames));
        std::copy(in, in + room, loop->mCaptured[c].begin() + start);
    }
    // Stored after the copies with release, which pairs with the acquire in recorded(): samples
    // below the count a reader gets are complete.
    loop->mRecorded.store(start + room, std::memory_order_release);
    return 0;
}

int JackLoop::onXrun(void* self)
{
    auto* loop = static_cast<JackLoop*>(self);
    loop->mXruns.fetch_add(1, std::memory_order_relaxed);
    loop->mLastXrunAt.store(loop->mRecorded.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return 0;
}

} // namespace orl::test
