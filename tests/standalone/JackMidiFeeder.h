#pragma once
// A JACK MIDI output port of the test's own, named "<client>:out", and the wait for a
// connection to run before anything is sent through it.
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orl::test {

// Waits until the JACK port has a connection and the server has run two whole cycles
// since: a connection takes effect only from a later cycle than the one it was made in,
// and a message sent before then is lost. False when no connection comes in time.
inline bool waitUntilConnectionRuns(const std::string& port,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    struct Cycles {
        static int count(jack_nframes_t, void* arg)
        {
            static_cast<std::atomic<int>*>(arg)->fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
    };
    std::atomic<int> cycles{0};
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("orl-port-probe", JackNoStartServer, &status);
    if (probe == nullptr)
        return false;
    jack_set_process_callback(probe, &Cycles::count, &cycles);
    bool running = jack_activate(probe) == 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto wait = [&](auto done) {
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    running = running && wait([&] {
        jack_port_t* p = jack_port_by_name(probe, port.c_str());
        return p != nullptr && jack_port_connected(p) > 0;
    });
    const int seen = cycles.load(std::memory_order_relaxed);
    running = running && wait([&] { return cycles.load(std::memory_order_relaxed) >= seen + 3; });
    jack_client_close(probe);
    return running;
}

struct JackMidiFeeder {
    explicit JackMidiFeeder(const std::string& client) : out(RtMidi::UNIX_JACK, client)
    {
        out.openVirtualPort("out");
        name = client + ":out";
    }
    void send(std::vector<unsigned char> bytes) { out.sendMessage(&bytes); }

    // See waitUntilConnectionRuns().
    bool waitUntilRead() const { return waitUntilConnectionRuns(name); }

    RtMidiOut out;
    std::string name;
};

} // namespace orl::test
