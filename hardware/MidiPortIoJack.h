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
// Threads: the main thread opens, closes, lists, sends and takes input; the
// link's hook on the client (JACK's process thread) moves bytes between the
// ports and two lock-free rings that the link owns. No port or ring is freed
// under the hook: a port goes only after the cycle that may use it has ended,
// the rings only after the hook is removed.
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

// Where one link's two sides find their shared client: made by the first side
// (or listing) that needs it, closed when the last object using it is gone.
// Any thread: the port lister lists from its own.
class JackLinkClientSlot {
public:
    // shared: on the process's shared client of that name, else a client of
    // its own. The name is asked for each time a client is made.
    JackLinkClientSlot(std::function<std::string()> clientName, bool shared)
        : mClientName(std::move(clientName)), mShared(shared)
    {
    }
    // The link's sides on the slot's client, made anew when the server shut
    // the last one down. Throw RtMidiError when no JACK server runs.
    std::unique_ptr<RtMidiIn> makeInput(unsigned queueLimit);
    std::unique_ptr<RtMidiOut> makeOutput();

private:
    std::shared_ptr<JackLinkClient> acquire();

    const std::function<std::string()> mClientName;
    const bool mShared;
    std::mutex mMutex;
    std::weak_ptr<JackLinkClient> mClient;
};

// The link's input and output as RtMidi objects on the shared client.
// Any thread: true for a side of the link on JACK whose server has shut its
// client down. Such an object calls nothing of libjack any more and can only
// be dropped; false for any other object.
bool JackLinkServerGone(const RtMidi* side);
// Main thread: for an open side of the link on JACK, true while its port is
// connected to the port it was opened to (a peer whose client is not active
// yet refuses the connection), or while a connection JACK just accepted is
// on its way into the graph. True for any other object with an open port.
bool JackLinkConnected(const RtMidi* side);
// Main thread: asks JACK again for the connection of an open side of the link
// that is not connected; true when it holds now (any other object: whether
// its port is open).
bool JackLinkConnectAgain(RtMidi* side);

class JackLinkInput : public RtMidiIn {
public:
    JackLinkInput(std::shared_ptr<JackLinkClient> client, unsigned queueLimit);
    // Main thread: the next message that arrived, honouring ignoreTypes(); false when none.
    bool takeMessage(std::vector<std::uint8_t>& out);

private:
    friend bool JackLinkServerGone(const RtMidi* side);
    friend bool JackLinkConnected(const RtMidi* side);
    friend bool JackLinkConnectAgain(RtMidi* side);
    const std::shared_ptr<JackLinkClient> mClient;
};

class JackLinkOutput : public RtMidiOut {
public:
    explicit JackLinkOutput(std::shared_ptr<JackLinkClient> client);

private:
    friend bool JackLinkServerGone(const RtMidi* side);
    friend bool JackLinkConnected(const RtMidi* side);
    friend bool JackLinkConnectAgain(RtMidi* side);
    const std::shared_ptr<JackLinkClient> mClient;
};



} // namespace orl
