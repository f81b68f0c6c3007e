#pragma once
// Both sides of the hardware link on one JACK client. RtMidi gives each of its
// objects a client of its own, and every JACK client is woken on every cycle,
// so a link with both ports chosen cost twice a client's idle time. Here the
// link's input and output are RtMidi objects whose back end is one shared
// client with at most one input and one output port.
//
// The client is one of its own (the plug-in: each instance's link apart from
// the others) or the process's shared client of that name (the standalone
// program, whose audio stream is on it too; see JackSharedClient.h).
//
// The client is opened by the first listing or choice and kept: libjack can
// leave a client opened just after another of the process closed waiting for
// cycles that never come, so a listing and a choice never close one and open
// another. It takes part in the graph (is activated) from its first port on.
// A client of its own whose cycles stop is stalled and made anew, as after a
// server loss: the new one opens before the old one closes.
//
// Threads: the main thread opens, closes, lists, sends and takes input; the
// link's hook on the client (JACK's process thread) moves bytes between the
// ports and two lock-free rings that the link owns, and counts what it took
// from the output's ring (a send is "sent" only once it is on the port). No
// port or ring is freed under the hook: a port goes only after the cycle that
// may use it has ended, the rings only after the hook is removed. A closed
// output is kept empty by the hook until it goes: JACK hands a port's last
// events to its readers again on every cycle that does not clear it.
//
// A connection JACK refused (the peer not active yet) is asked for again, and
// so is one whose peer port went and came back (a client that ended or
// deactivated; libjack's notice thread says so). One that held and was removed
// while its peer port stayed is a patchbay's doing and stays cut until a
// rescan or a new choice.
#include <RtMidi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orl {

class JackLinkClient;

// Where one link's two sides find their client: made by the first side (or
// listing) that needs it and kept for the link's life, so that listing and
// choosing ports never close a client and open another; made anew only when
// the server shut the last one down or it stalled. Any thread: the port
// lister lists from its own.
class JackLinkClientSlot {
public:
    // shared: on the process's shared client of that name, else a client of
    // its own. The name is asked for each time a client is made.
    JackLinkClientSlot(std::function<std::string()> clientName, bool shared)
        : mClientName(std::move(clientName)), mShared(shared)
    {
    }
    // The link's sides on the slot's client. Throw RtMidiError when no JACK
    // server runs, or while a stalled client's server stands still.
    std::unique_ptr<RtMidiIn> makeInput(unsigned queueLimit);
    std::unique_ptr<RtMidiOut> makeOutput();

private:
    std::shared_ptr<JackLinkClient> acquire();

    const std::function<std::string()> mClientName;
    const bool mShared;
    std::mutex mMutex;
    std::shared_ptr<JackLinkClient> mClient; // under mMutex
};

// Where what the link's output queued so far ends: the frames of one request
// lie between two marks.
struct JackLinkMark {
    std::uint64_t client = 0; // which client queued them (never 0)
    std::uint64_t count = 0;  // messages queued before the mark
};
enum class JackLinkDelivery {
    Taken,   // the output's process callback put every one on the port
    Waiting, // some are still queued
    Lost,    // some were dropped (the port closed, or they were given up)
};

// The link's input and output as RtMidi objects on the shared client.
class JackLinkInput : public RtMidiIn {
public:
    JackLinkInput(std::shared_ptr<JackLinkClient> client, unsigned queueLimit);
    // Main thread: the next message that arrived, honouring ignoreTypes(); false when none.
    bool takeMessage(std::vector<std::uint8_t>& out);
    JackLinkClient& linkClient() const { return *mClient; }

private:
    const std::shared_ptr<JackLinkClient> mClient;
};

class JackLinkOutput : public RtMidiOut {
public:
    explicit JackLinkOutput(std::shared_ptr<JackLinkClient> client);
    JackLinkClient& linkClient() const { return *mClient; }

private:
    const std::shared_ptr<JackLinkClient> mClient;
};

// The JACK side of one MidiPortIo: what the port IO asks of its two objects
// when they are the link's sides on JACK, with the answer for any other object
// (an ALSA one, a test's) beside it. It knows each side's link client from the
// object the port IO made, which it is told of (track()) after every change.
class MidiPortIoJack {
public:
    // Main thread: the port IO's objects now (null for a side not made); the
    // clients found stay valid while those objects live.
    void track(RtMidiIn* input, RtMidiOut* output);

    // Any thread: true for a side of the link on JACK whose server has shut its
    // client down, or whose client stalled. Such an object calls nothing of
    // libjack any more and can only be dropped; false for any other object.
    bool serverGone(bool input) const;
    // Main thread: for the link on a JACK client of its own, watches the
    // client's cycles (JackSharedClient::checkCycles()) through the output, or
    // the input without one, while a port is registered; true once it stalled.
    // What its output had queued never leaves.
    bool checkRunning();
    // Any thread: the side's client stalled (see checkRunning).
    bool stalled(bool input) const;
    // Main thread: for an open side of the link on JACK, true while its port is
    // connected to the port it was opened to (a peer whose client is not active
    // yet refuses the connection), or while a connection JACK just accepted is
    // on its way into the graph. True for any other object with an open port.
    bool connected(bool input) const;
    // Main thread: for an open side of the link on JACK, true when a connection
    // that held was removed while its peer port stayed (a patchbay undid it):
    // it is not asked for again but by connectAgain(input, true).
    bool cut(bool input) const;
    // Main thread: asks JACK again for the connection of an open side of the
    // link that is not connected, a cut one only when evenCut (a rescan, a
    // choice); true when it holds now (any other object: whether its port is open).
    bool connectAgain(bool input, bool evenCut);
    // Main thread, for the link's output on JACK: where what it queued so far
    // ends; false for any other object (which sends at once).
    bool sendMark(JackLinkMark& mark) const;
    // Main thread: what became of what the output queued between two marks.
    JackLinkDelivery delivery(const JackLinkMark& from, const JackLinkMark& to) const;
    // Main thread: what the output queued before the mark and still holds never leaves.
    void dropWaiting(const JackLinkMark& through);
    // Main thread: the input is the link's on JACK, whose messages take() hands
    // out (any other object is read through RtMidi).
    bool takesInput() const { return mLinkInput != nullptr; }
    // Main thread: the next message that arrived at the link's input, honouring
    // ignoreTypes(); false when none.
    bool take(std::vector<std::uint8_t>& out);

private:
    struct Side {
        RtMidi* midi = nullptr;
        JackLinkClient* client = nullptr; // null: not a side of the link on JACK
    };
    const Side& side(bool input) const { return input ? mInput : mOutput; }

    Side mInput;
    Side mOutput;
    JackLinkInput* mLinkInput = nullptr; // the input, when it is the link's on JACK
};

} // namespace orl
