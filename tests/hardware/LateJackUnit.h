#pragma once
// A unit's JACK client that registers its MIDI ports a while before it is
// active, as a program that starts slowly or an interface bridge coming up
// does: its ports ("<client>:in", where the unit listens, and "<client>:out",
// where it talks) are listed at once, and JACK refuses connections to them
// until activate(). What reaches its input is kept; send() puts a message on
// its output at the next cycle.
#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/hardware/Mks80TestBytes.h"

namespace orl::test {

class LateJackUnit {
public:
    // Opens the client (under the process's JACK client lock) and registers
    // its ports, not active; ok() says whether that worked.
    explicit LateJackUnit(const std::string& client);
    ~LateJackUnit();
    LateJackUnit(const LateJackUnit&) = delete;
    LateJackUnit& operator=(const LateJackUnit&) = delete;

    bool ok() const { return client_ != nullptr && in_ != nullptr && out_ != nullptr; }
    // The client takes part in the graph from now on; connections to it hold.
    bool activate();
    // The client leaves the graph, and its connections with it, until activate().
    bool deactivate();

    const std::string& inputPortName() const { return inputName_; }
    const std::string& outputPortName() const { return outputName_; }

    // Main thread: every message the unit heard so far, in order.
    const std::vector<Bytes>& heard();
    // Main thread: a message for the unit's output.
    void send(const Bytes& message);

    // A unit whose JACK server went away: its client must never be called
    // again (closing included), so it is kept, unused, until the process ends.
    static void abandon(std::unique_ptr<LateJackUnit> unit);

private:
    static int onProcess(jack_nframes_t frames, void* self);

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_ringbuffer_t* heardRing_ = nullptr; // process thread -> main thread
    jack_ringbuffer_t* sendRing_ = nullptr;  // main thread -> process thread
    std::vector<Bytes> heard_;
    std::string inputName_;
    std::string outputName_;
};

} // namespace orl::test
