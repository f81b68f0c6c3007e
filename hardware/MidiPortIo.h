#pragma once
// The hardware link's own MIDI input and output, opened by port name with RtMidi.
// Every call comes from the main thread; RtMidi queues input on its own thread (at
// most 100 messages) until poll() takes it. Nothing here throws: RtMidi's exceptions
// become log lines and false or empty results, and a side whose RtMidi object could
// not be created stays unavailable.
//
// Each side's RtMidi object (a client of the ALSA sequencer or of JACK) is made only
// when that side is first opened by a name: an instance whose ports are never chosen
// or listed touches no MIDI system, prints nothing and can never wait on one.
// Listing uses that object when it exists and otherwise one made for the listing and
// destroyed after it. On JACK every object of one link is on the link's one client,
// which the first listing or opening makes and the link keeps (MidiPortIoJack.h).
//
// A chosen port that is not there (a device unplugged, a JACK client that ended, a
// session opened in another studio) is waited for by its name: watchPorts() opens
// it when a port of that name is listed again. On JACK a port is there only while
// our port is connected to it: a peer whose client is listed but not active yet
// (a program that starts slowly, an interface bridge coming up) refuses the
// connection, and watchPorts() asks for it again, at most every
// kConnectIntervalMs, until it holds; so it does for a connection whose peer
// port went and came back. A connection that held and was removed while both
// ports stayed is the user's (a patchbay, a MIDI monitor put between): the port
// stays chosen, is not there, and is connected again only by rescanPorts() or
// a new choice. A JACK server that goes away takes the side's object along: it
// is dropped without a call into libjack, and made again on a fresh client, at
// most once a second, while a name is waited for. So is one whose JACK client
// stopped running while its server went on, once the server runs.
//
// Our own ports are named from our side ("MKS-80 In", "MKS-80 Out"), so that a
// patchbay shows an input and an output of this program.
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

#include "hardware/LinkClientName.h"

namespace orl {

class MidiPortIoJack;

// Names of the ports that the hardware link holds open in this process (one value per
// process, not per instance): set by every successful open, emptied by every close or
// failed open. The standalone reads them to keep its own MIDI input off those ports.
std::string& DirectMidiOpenInputName();
std::string& DirectMidiOpenOutputName();

// True for a port of the hardware link's own client ("Orlune:..." or
// "Orlune (Bass):..." on ALSA and JACK, either with "-01" for a further
// instance's of the same name on JACK, and any JACK client
// this process holds, such as the standalone program's shared "Orlune-FX"): a
// connection to it from this program would make a loop.
bool IsOwnLinkPort(const std::string& name);

class MidiPortIo {
public:
    static constexpr const char* kClientName = "Orlune";
    static constexpr const char* kOwnInputPortName = "MKS-80 In";
    static constexpr const char* kOwnOutputPortName = "MKS-80 Out";
    static constexpr unsigned kInputQueueLimit = 100;
    // How often a side whose object could not be made is tried again while
    // its port is waited for.
    static constexpr int64_t kRemakeIntervalMs = 1000;
    // How often a connection that a chosen port's client refused is asked for
    // again while the port is listed (each ask is a request to the server).
    static constexpr int64_t kConnectIntervalMs = 1000;

    // Make an RtMidi object; may throw, and that side then stays unavailable.
    using InputFactory = std::function<std::unique_ptr<RtMidiIn>()>;
    using OutputFactory = std::function<std::unique_ptr<RtMidiOut>()>;

    // The factories of one link's two sides.
    struct LinkFactories {
        InputFactory input;
        OutputFactory output;
    };

    // Main thread. Objects through the desktop default, made on first need,
    // on a client named by setClientLabel.
    MidiPortIo();
    // Main thread. Objects through the given factories, made on first need (a
    // side whose creation failed stays unavailable until a port chosen for it
    // is waited for; see watchPorts()).
    MidiPortIo(const InputFactory& makeInput, const OutputFactory& makeOutput);
    explicit MidiPortIo(const LinkFactories& link) : MidiPortIo(link.input, link.output) {}
    // Main thread. Closes both ports, then destroys the output and the input.
    ~MidiPortIo();
    MidiPortIo(const MidiPortIo&) = delete;
    MidiPortIo& operator=(const MidiPortIo&) = delete;

    // Objects of one RtMidi API with our client name (the input with its queue
    // limit): kClientName, or the label's name when one is given. On JACK both
    // sides are one client (MidiPortIoJack.h), made with the first of them and
    // closed with the last object that uses it.
    static LinkFactories linkFor(RtMidi::Api api, std::shared_ptr<const LinkClientLabel> label = nullptr);
    // The ALSA sequencer, or JACK when no sequencer can be opened (logged).
    static LinkFactories defaultLink(std::shared_ptr<const LinkClientLabel> label = nullptr);
    // Main thread, before the links it is meant for are made: links made on
    // JACK from now on put their ports on the process's shared JACK client of
    // that name (the standalone program's, which its audio stream uses too)
    // instead of a client of their own named kClientName; empty goes back to
    // clients of their own (the plug-in, one per instance).
    static void shareJackClient(const std::string& clientName);

    // Main thread: the track (or other label) the link's client is named
    // after, "Orlune (label)", from the next time a client is made (the first
    // open or listing, or after a lost server); empty names it "Orlune". Only
    // the desktop default's objects take it.
    void setClientLabel(const std::string& label);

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
    // (or whose JACK server went away, or whose JACK client stopped running)
    // and keeps its name; reopens a side whose kept name is listed again; asks
    // again for a connection that was refused or whose peer port went and came
    // back (at most every kConnectIntervalMs), but not for one that held and
    // was removed while its peer stayed (a patchbay's doing). True when a side
    // opened, closed, connected or lost its connection.
    bool watchPorts();
    // Main thread, at the user's rescan: watchPorts() that asks for every
    // connection that is not there at once, a removed one included.
    bool rescanPorts();
    // The name of a chosen port that is not open and is waited for, empty when none.
    // Choosing another or closing that side forgets it.
    const std::string& lostInputName() const { return mLostInName; }
    const std::string& lostOutputName() const { return mLostOutName; }
    // The port chosen for the side: the open one, else the one waited for.
    const std::string& chosenInputName() const { return mOpenInName.empty() ? mLostInName : mOpenInName; }
    const std::string& chosenOutputName() const { return mOpenOutName.empty() ? mLostOutName : mOpenOutName; }

    // Makes that side's object unless the name is empty (an empty name closes). A
    // name whose port is not listed (or whose side has no object) stays chosen and
    // is waited for; one that is listed but does not open is forgotten; one whose
    // connection is refused stays chosen and is connected when it can be. True
    // when the port is there (open and connected).
    bool openInputByName(const std::string& name);
    bool openOutputByName(const std::string& name);
    void closeInput();
    void closeOutput();
    // The object exists, its port is open and connected to the port chosen, and
    // its server (JACK) still runs: the chosen port is there.
    bool isInputOpen() const;
    bool isOutputOpen() const;
    // Main thread: the side's port is open but its connection, which held,
    // was removed while the port chosen stayed (on JACK, a patchbay undid it):
    // it is connected again by rescanPorts() or by choosing the port again.
    bool isInputCut() const;
    bool isOutputCut() const;

    // Where what send() handed on so far ends: the frames of one request lie
    // between two marks.
    struct SendMark {
        std::uint64_t client = 0; // 0: an output that sends at once
        std::uint64_t count = 0;
        bool operator==(const SendMark&) const = default;
    };
    enum class Delivery {
        Taken,   // all of it is on its way (on JACK: the process callback put it on the port)
        Waiting, // not all of it yet
        Lost,    // some of it never left (the port closed or went, or it was given up)
    };
    // Main thread.
    SendMark sendMark() const;
    Delivery delivery(const SendMark& from, const SendMark& to) const;
    // Main thread: what was handed on before the mark and still waits never leaves.
    void dropWaiting(const SendMark& through);

    // One complete message to the output port; false when it is not there (closed,
    // not connected) or RtMidi fails.
    bool send(const uint8_t* bytes, size_t size);
    // Takes the next queued input message into out; false when there is none.
    bool poll(std::vector<uint8_t>& out);

    // Name of the port the side holds open, connected or not; empty when closed.
    const std::string& openInputName() const { return mOpenInName; }
    const std::string& openOutputName() const { return mOpenOutName; }

private:
    explicit MidiPortIo(std::shared_ptr<LinkClientLabel> label);

    // The side's object, made on the first call.
    RtMidiIn* input();
    RtMidiOut* output();
    // Drops a side whose JACK server went away (its open port is then waited
    // for); true when one was dropped.
    bool dropSidesOfAGoneServer();
    // Makes the object again for a side whose port is waited for, at most once
    // every kRemakeIntervalMs.
    void remakeWaitedForSides();
    // watchPorts(); connectNow: connections that did not hold are asked for
    // now; evenCut: removed ones too.
    bool watch(bool connectNow, bool evenCut);

    std::shared_ptr<LinkClientLabel> mClientLabel = std::make_shared<LinkClientLabel>();
    InputFactory mMakeInput;
    OutputFactory mMakeOutput;
    bool mInputMade = false;
    bool mOutputMade = false;
    bool mInputFailLogged = false;  // a failed creation was logged; later ones are quiet
    bool mOutputFailLogged = false;
    int64_t mNextRemakeMs = 0;
    int64_t mNextConnectMs = 0;
    // Whether each side was there at the last open or watch.
    bool mInputWasThere = false;
    bool mOutputWasThere = false;
    std::unique_ptr<RtMidiIn> mInput;
    std::unique_ptr<RtMidiOut> mOutput;
    // What is asked of the sides when they are the link's on JACK; told of
    // every object made or dropped.
    const std::unique_ptr<MidiPortIoJack> mJack;
    std::string mOpenInName;
    std::string mOpenOutName;
    std::string mLostInName;
    std::string mLostOutName;
    bool mSendErrorLogged = false;
    bool mPollErrorLogged = false;
    std::uint64_t mSends = 0; // sends handed on: the marks of an output that sends at once
};

} // namespace orl
