#pragma once
// The hardware link's own MIDI input and output, opened by port name with RtMidi.
// Every call comes from the main thread; RtMidi queues input on its own thread (at
// most 100 messages) until poll() takes it. Nothing here throws: RtMidi's exceptions
// become log lines and false or empty results, and a side whose RtMidi object could
// not be created stays unavailable.
//
// Each side's RtMidi object (a client of the ALSA sequencer or of JACK) is made only
// when that side is first opened by a name: an instance whose ports are never chosen
// touches no MIDI system, prints nothing and can never wait on one. Listing uses that
// object when it exists and otherwise one made for the listing and destroyed after
// it, so that listing leaves no client behind.
//
// A port that goes away while open (a device unplugged, a JACK client that ended) is
// closed and its name kept; watchPorts() reopens it when a port of that name is
// listed again.
//
// On Linux the objects use the ALSA sequencer, and JACK when no sequencer can be
// opened; with neither (no sequencer, no JACK server) that side is unavailable.
// Port names differ by API: ALSA's read "client:port C:P" with the numeric sequencer
// address, which changes when a device is plugged in again; JACK's read
// "client:port" and stay as long as the client keeps its name. Opening by name
// therefore tries an exact match first, then (ALSA only) a match that ignores the
// numeric address, then a match by base name (a trailing " <digits>" removed).
#include <RtMidi.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orl {

// Names of the ports that the hardware link holds open in this process (one value per
// process, not per instance): set by every successful open, emptied by every close or
// failed open. The standalone reads them to keep its own MIDI input off those ports.
std::string& DirectMidiOpenInputName();
std::string& DirectMidiOpenOutputName();

// True for a port of the hardware link's own client ("Orlune:..." on ALSA and
// JACK, "Orlune-01:..." for a further instance's on JACK, and any JACK client
// this process holds, such as the standalone program's shared "Orlune-FX"): a
// connection to it from this program would make a loop.
bool IsOwnLinkPort(const std::string& name);

class MidiPortIo {
public:
    static constexpr const char* kClientName = "Orlune";
    static constexpr unsigned kInputQueueLimit = 100;

    // Make an RtMidi object; may throw, and that side then stays unavailable.
    using InputFactory = std::function<std::unique_ptr<RtMidiIn>()>;
    using OutputFactory = std::function<std::unique_ptr<RtMidiOut>()>;

    // The factories of one link's two sides.
    struct LinkFactories {
        InputFactory input;
        OutputFactory output;
    };

    // Main thread. Objects through the desktop default, made on first need.
    MidiPortIo();
    // Main thread. Objects through the given factories, made on first need (once
    // per side: a side whose creation failed stays unavailable).
    MidiPortIo(const InputFactory& makeInput, const OutputFactory& makeOutput);
    explicit MidiPortIo(const LinkFactories& link) : MidiPortIo(link.input, link.output) {}
    // Main thread. Closes both ports, then destroys the output and the input.
    ~MidiPortIo();
    MidiPortIo(const MidiPortIo&) = delete;
    MidiPortIo& operator=(const MidiPortIo&) = delete;

    // Objects of one RtMidi API with our client name (the input with its queue
    // limit). On JACK both sides are one client (MidiPortIoJack.h), made with
    // the first of them and closed with the last object that uses it.
    static LinkFactories linkFor(RtMidi::Api api);
    // The ALSA sequencer, or JACK when no sequencer can be opened (logged).
    static LinkFactories defaultLink();
    // Main thread, before the links it is meant for are made: links made on
    // JACK from now on put their ports on the process's shared JACK client of
    // that name (the standalone program's, which its audio stream uses too)
    // instead of a client of their own named kClientName; empty goes back to
    // clients of their own (the plug-in, one per instance).
    static void shareJackClient(const std::string& clientName);

    // Every port's name in RtMidi's order but this program's own link ports (a
    // connection to them would make a loop); empty without an object or when RtMidi
    // throws.
    std::vector<std::string> inputPortNames();
    std::vector<std::string> outputPortNames();
    // The same through objects of the factories, made for the listing and destroyed
    // after it. Any thread: it touches nothing of an instance.
    static std::vector<std::string> listInputPorts(const InputFactory& make);
    static std::vector<std::string> listOutputPorts(const OutputFactory& make);
    const InputFactory& inputFactory() const { return mMakeInput; }
    const OutputFactory& outputFactory() const { return mMakeOutput; }

    // Main thread, now and then: closes an open side whose port is no longer listed
    // and keeps its name; reopens a side whose kept name is listed again. True when a
    // side opened or closed.
    bool watchPorts();
    // The name of a port that went away and is waited for, empty when none. Choosing
    // or closing that side forgets it.
    const std::string& lostInputName() const { return mLostInName; }
    const std::string& lostOutputName() const { return mLostOutName; }

    // Makes that side's object unless the name is empty (an empty name closes).
    bool openInputByName(const std::string& name);
    bool openOutputByName(const std::string& name);
    void closeInput();
    void closeOutput();
    bool isInputOpen() const;
    bool isOutputOpen() const;

    // One complete message to the output port; false when it is closed or RtMidi fails.
    bool send(const uint8_t* bytes, size_t size);
    // Takes the next queued input message into out; false when there is none.
    bool poll(std::vector<uint8_t>& out);

    // Name of the open port, empty when closed (saved in the host state).
    const std::string& openInputName() const { return mOpenInName; }
    const std::string& openOutputName() const { return mOpenOutName; }

private:
    // The side's object, made on the first call.
    RtMidiIn* input();
    RtMidiOut* output();

    InputFactory mMakeInput;
    OutputFactory mMakeOutput;
    bool mInputMade = false;
    bool mOutputMade = false;
    std::unique_ptr<RtMidiIn> mInput;
    std::unique_ptr<RtMidiOut> mOutput;
    std::string mOpenInName;
    std::string mOpenOutName;
    std::string mLostInName;
    std::string mLostOutName;
    bool mSendErrorLogged = false;
    bool mPollErrorLogged = false;
};

} // namespace orl
