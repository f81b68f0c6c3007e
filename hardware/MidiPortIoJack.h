#pragma once
// Both sides of the hardware link on one JACK client. RtMidi gives each of its
// objects a client of its own, and every JACK client is woken on every cycle,
// so a link with both ports chosen cost twice a client's idle time. Here the
// link's input and output are RtMidi objects whose back end is one shared
// client with at most one input and one output port.
//
// Threads: the main thread opens, closes, lists, sends and takes input; the
// client's process callback (JACK's real-time thread) moves bytes between the
// ports and two lock-free rings that the client owns, so that no port, ring or
// object is freed under the callback: the rings go only after the client is
// closed, which stops its callback.
#include <RtMidi.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orl {

class JackLinkClient;

// Where one link's two sides find their shared client: made by the first side
// (or listing) that needs it, closed when the last object using it is gone.
// Any thread: the port lister lists from its own.
class JackLinkClientSlot {
public:
    explicit JackLinkClientSlot(const char* clientName) : mClientName(clientName) {}
    // Throws RtMidiError when no JACK server runs.
    std::shared_ptr<JackLinkClient> acquire();

private:
    const char* mClientName;
    std::mutex mMutex;
    std::weak_ptr<JackLinkClient> mClient;
};

// The link's input and output as RtMidi objects on the shared client.
class JackLinkInput : public RtMidiIn {
public:
    JackLinkInput(std::shared_ptr<JackLinkClient> client, unsigned queueLimit);
    // Main thread: the next message that arrived, honouring ignoreTypes(); false when none.
    bool takeMessage(std::vector<std::uint8_t>& out);
};

class JackLinkOutput : public RtMidiOut {
public:
    explicit JackLinkOutput(std::shared_ptr<JackLinkClient> client);
};

} // namespace orl
