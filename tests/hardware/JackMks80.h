#pragma once
// The simulated MKS-80 as a JACK MIDI client of its own: one client with a virtual
// input port ("<client>-rx:<port>", where the instrument's output connects) and one
// with a virtual output port ("<client>-tx:<port>", which the instrument's input
// opens). Frames are handed to the unit on RtMidi's input thread under a lock; a
// clock thread moves the unit's clock (milliseconds since construction) so that
// answers it holds back leave on time.
#include <RtMidi.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/hardware/SimulatedMks80.h"

namespace orl::test {

class JackMks80 {
public:
    JackMks80(const std::string& client = "mks80", const std::string& port = "MKS-80 1", int unit = 0);
    ~JackMks80();
    JackMks80(const JackMks80&) = delete;
    JackMks80& operator=(const JackMks80&) = delete;

    // Full JACK names, as the instrument's port lists show them.
    const std::string& inputPortName() const { return inputName_; }  // the unit listens here
    const std::string& outputPortName() const { return outputName_; } // the unit talks here

    // Runs f(unit) under the lock and returns its result.
    template <typename F>
    auto with(F f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(unit_);
    }

    // Puts any message on the unit's output.
    void sendRaw(const Bytes& message);

    // A unit whose JACK server went away: its RtMidi clients must never be
    // called again (closing included), so it is stopped and kept, unused,
    // until the process ends.
    static void abandon(std::unique_ptr<JackMks80> unit);

private:
    static void onMessage(double, std::vector<unsigned char>* message, void* self);
    int64_t elapsedMs() const;
    void runClock();

    std::mutex mutex_;
    RtMidiOut out_;
    SimulatedMks80 unit_;
    RtMidiIn in_; // destroyed before the unit, so no callback reaches a dead unit
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<bool> running_{true};
    std::thread clock_; // last: started when everything else exists
    std::string inputName_;
    std::string outputName_;
};

} // namespace orl::test
