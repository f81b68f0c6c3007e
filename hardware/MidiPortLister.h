#pragma once
// The MIDI port list, made off the main thread: listing opens a client of the ALSA
// sequencer or of JACK, which can take long (a JACK server that answers slowly), and
// the host's UI thread must never wait on it. request() starts a listing on a worker
// thread; the main thread's pump takes the finished lists with take(). Each listing
// makes its own RtMidi objects and destroys them; on JACK they are on the link's
// one client, which stays (MidiPortIoJack.h), and on ALSA no client stays behind.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hardware/MidiPortIo.h"

namespace orl {

struct MidiPortLists {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// Main-thread object; its worker thread touches only the lists it fills.
class MidiPortLister {
public:
    MidiPortLister(MidiPortIo::InputFactory makeInput, MidiPortIo::OutputFactory makeOutput);
    // Main thread: waits for a listing under way (bounded by the MIDI system's own
    // time-outs).
    ~MidiPortLister();
    MidiPortLister(const MidiPortLister&) = delete;
    MidiPortLister& operator=(const MidiPortLister&) = delete;

    // Main thread: starts a listing, or asks for one more after the one under way.
    void request();
    // Main thread: true with the lists when a listing has finished since the last take.
    bool take(MidiPortLists& lists);
    bool busy() const { return running_; }

private:
    void start();

    MidiPortIo::InputFactory makeInput_;
    MidiPortIo::OutputFactory makeOutput_;
    std::thread worker_;
    std::atomic<bool> done_{false}; // the worker filled result_ (release); read with acquire
    bool running_ = false;          // a worker was started and not joined yet
    bool again_ = false;            // a request came while a listing was under way
    MidiPortLists result_;
};

} // namespace orl
