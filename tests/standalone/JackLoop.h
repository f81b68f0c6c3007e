#pragma once
// A JACK client of the test's own that plays a known signal into its two
// output ports and records its two input ports: connected to a program's audio
// inputs and outputs, it shows what came back and when. Every sample of the
// signal is a float exactly, so a pass-through returns it bit for bit.
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace orl::test {

class JackLoop {
public:
    // Frames recorded per channel: a run of ten seconds with room for a
    // stream that a loaded machine starts several seconds late.
    static constexpr long kCapacity = 48000 * 30;

    // Left channel at stream position n; the right channel carries its negative.
    static float signal(long n)
    {
        uint32_t x = static_cast<uint32_t>(n) * 2654435761u;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        return static_cast<float>(static_cast<int32_t>(x) >> 8) / 16777216.0f; // [-0.5, 0.5), 24 bits
    }

    // What the client plays: channel 0 or 1 at stream position n.
    using Signal = float (*)(long n, int channel);
    // The default signal: signal(n) on the left, its negative on the right.
    static float noisePair(long n, int channel) { return channel == 0 ? signal(n) : -signal(n); }

    // Opens the client on the current JACK server and sets the server's period.
    JackLoop(const char* name, unsigned period, Signal play = &noisePair);
    ~JackLoop();
    JackLoop(const JackLoop&) = delete;
    JackLoop& operator=(const JackLoop&) = delete;

    bool ok() const { return mClient != nullptr; }
    // The server's period from now on (its clients see it from a later cycle);
    // false when the server refuses it.
    bool setPeriod(unsigned period);
    // Frames recorded so far (the signal's position runs along with it).
    long recorded() const { return mRecorded.load(std::memory_order_acquire); }
    const std::vector<float>& captured(int channel) const { return mCaptured[channel]; }
    // Cycles the server reported late since the client opened.
    int xruns() const { return mXruns.load(std::memory_order_relaxed); }
    // The recorded frame count when the last late cycle was reported (-1: none).
    long lastXrunAt() const { return mLastXrunAt.load(std::memory_order_relaxed); }

private:
    static int onProcess(jack_nframes_t frames, void* self);
    static int onXrun(void* self);

    jack_client_t* mClient = nullptr;
    jack_port_t* mOut[2] = {};
    jack_port_t* mIn[2] = {};
    std::vector<float> mCaptured[2];
    std::atomic<long> mRecorded{0};
    std::atomic<int> mXruns{0};
    std::atomic<long> mLastXrunAt{-1};
    Signal mPlay;
};

} // namespace orl::test
