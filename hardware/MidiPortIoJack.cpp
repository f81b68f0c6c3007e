#include "hardware/MidiPortIoJack.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "framework/Logger.h"
#include "hardware/JackSharedClient.h"

namespace orl {
namespace {

// Each ring holds messages as a 32-bit length and the bytes. A bulk dump's
// frames are sent paced by the link, so a few of them fit many times over.
constexpr size_t kRingBytes = 64 * 1024;
using MessageLength = std::uint32_t;
// How long what is sent waits for a new output connection to run before it
// leaves unheard, as it would on a port that nothing is connected to.
constexpr std::uint64_t kConnectionWaitSeconds = 1;

// ignoreTypes() flags, as RtMidi keeps them.
constexpr unsigned kIgnoreSysEx = 1;
constexpr unsigned kIgnoreTime = 2;
constexpr unsigned kIgnoreSense = 4;

bool ignored(const std::uint8_t* bytes, size_t size, unsigned flags)
{
    if (size == 0)
        return true;
    switch (bytes[0]) {
    case 0xF0:
        return (flags & kIgnoreSysEx) != 0;
    case 0xF1:
    case 0xF8:
        return (flags & kIgnoreTime) != 0;
    case 0xFE:
        return (flags & kIgnoreSense) != 0;
    default:
        return false;
    }
}

} // namespace

// The link's ports on a JACK client, at most one input and one output, and
// its hook there. Every call through the client is made through a Handle: once
// the server has shut the client down, nothing here reaches libjack; once it
// stalled, nothing but what closes it, and only while its server runs.
class JackLinkClient final : public JackClientHook {
public:
    // Throws RtMidiError when no server runs (a null client). own: a client
    // of the link's own, whose cycles the link watches.
    JackLinkClient(std::shared_ptr<JackSharedClient> client, bool own)
        : mShared(std::move(client))
        , mOwn(own)
        , mSerial(nextSerial())
    {
        if (mShared == nullptr)
            throw RtMidiError("no JACK server is running", RtMidiError::NO_DEVICES_FOUND);
        if (const JackSharedClient::Handle live{*mShared})
            mRate = jack_get_sample_rate(live.get());
        mIn = jack_ringbuffer_create(kRingBytes);
        mOut = jack_ringbuffer_create(kRingBytes);
    }
    // The ports go while the hook still runs (it keeps a closing output
    // empty); once it is out of the cycle, the rings can go.
    ~JackLinkClient() override
    {
        for (bool input : {true, false})
            close(input);
        if (mHooked)
            mShared->removeHook(*this);
        jack_ringbuffer_free(mIn);
        jack_ringbuffer_free(mOut);
    }
    JackLinkClient(const JackLinkClient&) = delete;
    JackLinkClient& operator=(const JackLinkClient&) = delete;

    // Any thread: false once the server has shut the client down (it quit, or
    // threw the client out) or it stalled; the link then makes a fresh one.
    bool alive() const { return mShared->alive(); }
    bool stalled() const { return mShared->stalled(); }
    // Main or listing thread: a stalled client's server runs again.
    bool serverMovedOn() const { return mShared->serverMovedOn(); }

    // Main thread: see MidiPortIoJack::checkRunning().
    bool checkRunning()
    {
        if (!mOwn || (side(true).load() == nullptr && side(false).load() == nullptr))
            return stalled();
        if (!mShared->checkCycles())
            return false;
        mOutDiscardBelow.store(mOutQueued, std::memory_order_release);
        return true;
    }

    // Main or listing thread. Names of the other clients' MIDI ports of one
    // direction (sources: ports that output). Throws RtMidiError when the
    // server is gone.
    std::vector<std::string> portNames(bool sources) const
    {
        const JackSharedClient::Handle live{*mShared};
        if (!live)
            throw RtMidiError("the JACK server went away", RtMidiError::DRIVER_ERROR);
        std::vector<std::string> names;
        const char** ports =
            jack_get_ports(live.get(), nullptr, JACK_DEFAULT_MIDI_TYPE, sources ? JackPortIsOutput : JackPortIsInput);
        if (ports == nullptr)
            return names;
        for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
        jack_free(ports);
        return names;
    }

    // Main thread: registers our port of the side under ownName and asks for
    // its connection to peer; the client takes part in the graph from its
    // first port on. False with a reason when the port cannot be registered;
    // a connection the peer refuses (its client is not active yet) leaves the
    // port registered, not connected, and asked for again by connectAgain().
    bool open(bool input, const std::string& peer, const std::string& ownName, std::string& error)
    {
        close(input);
        if (!alive()) {
            error = stalled() ? "the JACK client stopped running" : "the JACK server went away";
            return false;
        }
        if (!mHooked) {
            if (!mShared->addHook(*this)) {
                error = "the JACK client could not be activated";
                return false;
            }
            mHooked = true;
        }
        const JackSharedClient::Handle live{*mShared};
        if (!live) {
            error = "the JACK server went away";
            return false;
        }
        jack_port_t* port = jack_port_register(live.get(), ownName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                               input ? JackPortIsInput : JackPortIsOutput, 0);
        if (port == nullptr) {
            error = "cannot register the port '" + ownName + "'";
            return false;
        }
        if (input) {
            // What came before this port opened is not its input.
            std::vector<std::uint8_t> stale;
            while (take(stale)) {
            }
        }
        {
            const std::lock_guard<std::mutex> lock(mPeerMutex);
            peerName(input) = peer;
        }
        state(input) = Link::Asking;
        acceptedAt(input) = {};
        side(input).store(port);
        if (!input)
            mOutOpen.store(true);
        if (!connect(live, input))
            Logger::instance().log("MidiPortIo: JACK did not connect '%s' to '%s'; asked again until it holds",
                                   jack_port_name(port), peer.c_str());
        return true;
    }
    // Main thread: true while the side's port is connected to the peer it was
    // opened to, or a connection JACK accepted is still on its way into the
    // graph (it runs from a later cycle, within kConnectionWaitSeconds).
    bool connected(bool input) const
    {
        if (!alive())
            return false;
        const JackSharedClient::Handle live{*mShared};
        return live && connectedUnder(live, input);
    }
    // Main thread: a connection that held was removed while its peer stayed.
    bool cut(bool input) const
    {
        return side(input).load() != nullptr && !connected(input) && state(input) == Link::Cut;
    }
    // Main thread: asks again for the connection of a side that is not
    // connected (a cut one only when evenCut); true when it holds now.
    bool connectAgain(bool input, bool evenCut)
    {
        if (!alive())
            return false;
        const JackSharedClient::Handle live{*mShared};
        if (!live || side(input).load() == nullptr)
            return false;
        if (connectedUnder(live, input))
            return true;
        if (state(input) == Link::Cut && !evenCut)
            return false;
        return connect(live, input);
    }
    // Main thread (or the thread that lets go of the link last): the hook
    // stops using the port before it goes. A client whose server stands
    // still is asked nothing: its port stays until the client is closed.
    void close(bool input)
    {
        jack_port_t* port = side(input).load();
        if (port == nullptr)
            return;
        const bool outputWasOpen = !input && mOutOpen.exchange(false);
        {
            const std::lock_guard<std::mutex> lock(mPeerMutex);
            peerName(input).clear();
        }
        state(input) = Link::Asking;
        acceptedAt(input) = {};
        if (!alive() && !serverMovedOn())
            return;
        // A cycle that saw the output closed left it empty: it keeps nothing
        // that JACK would hand its readers again once nobody clears it.
        if (outputWasOpen)
            mShared->waitForWholeCycle();
        // Sequentially consistent, as the hook's load and the client's cycle
        // flag: a cycle that still sees the port is one waitForCycleEnd() waits for.
        side(input).store(nullptr);
        mShared->waitForCycleEnd();
        if (const JackSharedClient::Handle live{*mShared})
            jack_port_unregister(live.get(), port);
    }

    void setIgnoreFlags(unsigned flags) { mIgnore.store(flags, std::memory_order_relaxed); }

    // Main thread: false when the message does not fit the ring now, or the
    // client is gone.
    bool queue(const std::uint8_t* bytes, size_t size)
    {
        if (!alive())
            return false;
        const MessageLength length = static_cast<MessageLength>(size);
        if (size > kRingBytes || jack_ringbuffer_write_space(mOut) < sizeof length + size)
            return false;
        jack_ringbuffer_write(mOut, reinterpret_cast<const char*>(&length), sizeof length);
        jack_ringbuffer_write(mOut, reinterpret_cast<const char*>(bytes), size);
        ++mOutQueued;
        return true;
    }

    // Main thread: where what was queued so far ends, and what became of it.
    JackLinkMark mark() const { return {mSerial, mOutQueued}; }
    JackLinkDelivery delivery(const JackLinkMark& from, const JackLinkMark& to) const
    {
        if (from.client != mSerial || to.client != mSerial)
            return JackLinkDelivery::Lost;
        if (mOutTaken.load(std::memory_order_acquire) < to.count)
            return JackLinkDelivery::Waiting;
        return mOutLostThrough.load(std::memory_order_acquire) > from.count ? JackLinkDelivery::Lost
                                                                            : JackLinkDelivery::Taken;
    }
    void dropWaiting(const JackLinkMark& through)
    {
        if (through.client == mSerial && through.count > mOutDiscardBelow.load(std::memory_order_relaxed))
            mOutDiscardBelow.store(through.count, std::memory_order_release);
    }

    // Main thread: the next message of the input ring.
    bool take(std::vector<std::uint8_t>& out)
    {
        MessageLength length = 0;
        // The callback writes a message's length before its bytes.
        if (jack_ringbuffer_peek(mIn, reinterpret_cast<char*>(&length), sizeof length) != sizeof length ||
            jack_ringbuffer_read_space(mIn) < sizeof length + length)
            return false;
        jack_ringbuffer_read_advance(mIn, sizeof length);
        out.resize(length);
        jack_ringbuffer_read(mIn, reinterpret_cast<char*>(out.data()), length);
        return true;
    }

    // JACK's process thread: no allocation, lock or system call.
    void process(jack_nframes_t frames) override
    {
        receive(frames);
        send(frames);
    }

    // libjack's notice thread: a peer port that went makes its connection's
    // loss the peer's doing, not a patchbay's.
    void portGone(const char* name) override
    {
        const std::lock_guard<std::mutex> lock(mPeerMutex);
        for (bool input : {true, false}) {
            if (!peerName(input).empty() && peerName(input) == name)
                peerGone(input).fetch_add(1, std::memory_order_acq_rel);
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    // A side's connection: asked for (refused, or not seen in the graph
    // yet), holding, or cut while its peer stayed.
    enum class Link { Asking, Held, Cut };

    static std::uint64_t nextSerial()
    {
        static std::atomic<std::uint64_t> serial{0};
        return ++serial;
    }

    std::atomic<jack_port_t*>& side(bool input) { return input ? mInPort : mOutPort; }
    const std::atomic<jack_port_t*>& side(bool input) const { return input ? mInPort : mOutPort; }
    std::string& peerName(bool input) { return input ? mInPeer : mOutPeer; }
    const std::string& peerName(bool input) const { return input ? mInPeer : mOutPeer; }
    Clock::time_point& acceptedAt(bool input) const { return input ? mInAcceptedAt : mOutAcceptedAt; }
    Link& state(bool input) const { return input ? mInState : mOutState; }
    std::atomic<unsigned>& peerGone(bool input) { return input ? mInPeerGone : mOutPeerGone; }
    const std::atomic<unsigned>& peerGone(bool input) const { return input ? mInPeerGone : mOutPeerGone; }
    unsigned& goneAtHold(bool input) const { return input ? mInGoneAtHold : mOutGoneAtHold; }

    // Main thread, through a live handle: jack_port_connected_to and
    // jack_port_by_name read the graph in the client's shared memory, without
    // a request to the server. A connection seen in the graph once is there
    // only while the graph shows it; once it is not, it was cut unless its
    // peer port went meanwhile.
    bool connectedUnder(const JackSharedClient::Handle& live, bool input) const
    {
        jack_port_t* port = side(input).load();
        if (port == nullptr)
            return false;
        const char* peer = peerName(input).c_str();
        const unsigned gone = peerGone(input).load(std::memory_order_acquire);
        if (jack_port_connected_to(port, peer) != 0) {
            state(input) = Link::Held;
            acceptedAt(input) = {};
            goneAtHold(input) = gone;
            return true;
        }
        const Clock::time_point accepted = acceptedAt(input);
        if (accepted != Clock::time_point{} && Clock::now() - accepted < std::chrono::seconds(kConnectionWaitSeconds) &&
            jack_port_by_name(live.get(), peer) != nullptr)
            return true;
        const bool peerWent = gone != goneAtHold(input);
        if (state(input) == Link::Held && !peerWent) {
            state(input) = Link::Cut;
            Logger::instance().log("MidiPortIo: the connection of '%s' to '%s' was removed; it is made again at a "
                                   "rescan or a new choice",
                                   jack_port_name(port), peer);
        } else if (peerWent) {
            state(input) = Link::Asking;
        }
        return false;
    }

    // Main thread, through a live handle: asks JACK for the side's connection;
    // true when it was accepted.
    bool connect(const JackSharedClient::Handle& live, bool input)
    {
        jack_port_t* port = side(input).load();
        const char* peer = peerName(input).c_str();
        state(input) = Link::Asking;
        const int result = input ? jack_connect(live.get(), peer, jack_port_name(port))
                                 : jack_connect(live.get(), jack_port_name(port), peer);
        if (result != 0 && result != EEXIST) {
            acceptedAt(input) = {};
            return false;
        }
        acceptedAt(input) = Clock::now();
        if (!input) {
            // A connection made now runs from a later cycle: what is sent
            // before then waits for it rather than go nowhere.
            mOutHeldFrames.store(0, std::memory_order_relaxed);
            mOutAwaitsConnection.store(true, std::memory_order_release);
        }
        return true;
    }

    void receive(jack_nframes_t frames)
    {
        jack_port_t* port = mInPort.load();
        if (port == nullptr)
            return;
        void* buffer = jack_port_get_buffer(port, frames);
        const unsigned flags = mIgnore.load(std::memory_order_relaxed);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || ignored(event.buffer, event.size, flags))
                continue;
            const MessageLength length = static_cast<MessageLength>(event.size);
            // A full ring drops the message, as RtMidi's full queue does.
            if (jack_ringbuffer_write_space(mIn) < sizeof length + event.size)
                continue;
            jack_ringbuffer_write(mIn, reinterpret_cast<const char*>(&length), sizeof length);
            jack_ringbuffer_write(mIn, reinterpret_cast<const char*>(event.buffer), event.size);
        }
    }

    // Every message taken from the ring is counted; one that does not go on
    // the port (closed, or given up) is counted as lost.
    void send(jack_nframes_t frames)
    {
        jack_port_t* port = mOutPort.load();
        void* buffer = port != nullptr ? jack_port_get_buffer(port, frames) : nullptr;
        if (buffer != nullptr)
            jack_midi_clear_buffer(buffer);
        const bool open = buffer != nullptr && mOutOpen.load();
        if (open && awaitingConnection(port, frames))
            return;
        const std::uint64_t discardBelow = mOutDiscardBelow.load(std::memory_order_acquire);
        std::uint64_t taken = mOutTaken.load(std::memory_order_relaxed);
        MessageLength length = 0;
        while (jack_ringbuffer_peek(mOut, reinterpret_cast<char*>(&length), sizeof length) == sizeof length) {
            if (jack_ringbuffer_read_space(mOut) < sizeof length + length)
                return; // the main thread is still writing it
            const bool drop = !open || taken < discardBelow;
            jack_midi_data_t* event = nullptr;
            if (!drop) {
                // A message that does not fit this cycle waits for the next.
                if (jack_midi_max_event_size(buffer) < length)
                    return;
                event = jack_midi_event_reserve(buffer, 0, length);
                if (event == nullptr)
                    return;
            }
            jack_ringbuffer_read_advance(mOut, sizeof length);
            if (event != nullptr)
                jack_ringbuffer_read(mOut, reinterpret_cast<char*>(event), length);
            else
                jack_ringbuffer_read_advance(mOut, length);
            ++taken;
            if (drop)
                mOutLostThrough.store(taken, std::memory_order_release);
            mOutTaken.store(taken, std::memory_order_release);
        }
    }

    // JACK's process thread: true while a connection just asked for is not
    // yet in the graph this cycle runs (jack_port_connected reads that graph,
    // without a lock or a system call), for at most kConnectionWaitSeconds.
    bool awaitingConnection(jack_port_t* port, jack_nframes_t frames)
    {
        if (!mOutAwaitsConnection.load(std::memory_order_acquire))
            return false;
        const std::uint64_t held = mOutHeldFrames.load(std::memory_order_relaxed);
        if (jack_port_connected(port) == 0 && held < std::uint64_t{mRate} * kConnectionWaitSeconds) {
            mOutHeldFrames.store(held + frames, std::memory_order_relaxed);
            return true;
        }
        mOutAwaitsConnection.store(false, std::memory_order_relaxed);
        return false;
    }

    std::shared_ptr<JackSharedClient> mShared;
    const bool mOwn;
    const std::uint64_t mSerial;
    bool mHooked = false; // main thread: the hook was added (the client activated)
    jack_nframes_t mRate = 48000;
    jack_ringbuffer_t* mIn = nullptr;
    jack_ringbuffer_t* mOut = nullptr;
    std::atomic<jack_port_t*> mInPort{nullptr};
    std::atomic<jack_port_t*> mOutPort{nullptr};
    // The output port is written only while open; registered, it is cleared every cycle.
    std::atomic<bool> mOutOpen{false};
    std::atomic<unsigned> mIgnore{kIgnoreSysEx | kIgnoreTime | kIgnoreSense};
    // The peer each side was opened to (written on the main thread under
    // mPeerMutex, read by the notice thread under it), and how many times
    // that peer's port went.
    std::mutex mPeerMutex;
    std::string mInPeer;
    std::string mOutPeer;
    std::atomic<unsigned> mInPeerGone{0};
    std::atomic<unsigned> mOutPeerGone{0};
    // Main thread: each side's connection, when JACK last accepted it until
    // the graph shows it (zero: refused, none asked for, or seen in the
    // graph), and the peer's count of goings when it was last seen holding.
    mutable Link mInState = Link::Asking;
    mutable Link mOutState = Link::Asking;
    mutable Clock::time_point mInAcceptedAt{};
    mutable Clock::time_point mOutAcceptedAt{};
    mutable unsigned mInGoneAtHold = 0;
    mutable unsigned mOutGoneAtHold = 0;
    // Set by the main thread when JACK accepts the output's connection, then
    // cleared by the hook once the connection runs.
    std::atomic<bool> mOutAwaitsConnection{false};
    std::atomic<std::uint64_t> mOutHeldFrames{0};
    // What the output's ring carried: queued (main thread), taken by the
    // hook, the last one taken that did not go on the port, and below which
    // the hook drops what it takes (given up by the main thread).
    std::uint64_t mOutQueued = 0;
    std::atomic<std::uint64_t> mOutTaken{0};
    std::atomic<std::uint64_t> mOutLostThrough{0};
    std::atomic<std::uint64_t> mOutDiscardBelow{0};
};

std::shared_ptr<JackLinkClient> JackLinkClientSlot::acquire()
{
    // The port lister lists through the same client from its own thread.
    std::lock_guard<std::mutex> lock(mMutex);
    if (mClient != nullptr && mClient->alive())
        return mClient;
    // A server that stands still answers no open: a stalled client's
    // successor waits until it runs again.
    if (mClient != nullptr && mClient->stalled() && !mClient->serverMovedOn())
        throw RtMidiError("the JACK client stopped running, and its server runs no cycle",
                          RtMidiError::DRIVER_ERROR);
    const std::string name = mClientName();
    auto client = std::make_shared<JackLinkClient>(mShared ? JackSharedClient::shared(name)
                                                           : JackSharedClient::open(name),
                                                   !mShared);
    // The new client opens before the old one closes: libjack keeps the
    // process's clients' wake-ups by a number the server hands out again
    // once a client closes.
    std::shared_ptr<JackLinkClient> old = std::exchange(mClient, client);
    old.reset();
    return client;
}

// A side is made under the process's open lock: the first one opens RtMidi's
// client (see emptySide()), and every one moves from the same donor.
std::unique_ptr<RtMidiIn> JackLinkClientSlot::makeInput(unsigned queueLimit)
{
    std::shared_ptr<JackLinkClient> client = acquire();
    const auto lock = JackSharedClient::openLock();
    return std::make_unique<JackLinkInput>(std::move(client), queueLimit);
}

std::unique_ptr<RtMidiOut> JackLinkClientSlot::makeOutput()
{
    std::shared_ptr<JackLinkClient> client = acquire();
    const auto lock = JackSharedClient::openLock();
    return std::make_unique<JackLinkOutput>(std::move(client));
}

namespace {

// The RtMidi back ends of the two sides. Opening by index follows the order of
// portNames(); our own port takes the peer's name, as RtMidi's back ends do.
template <typename Api>
class JackLinkSide : public Api {
public:
    template <typename... Args>
    JackLinkSide(std::shared_ptr<JackLinkClient> client, bool input, Args... args)
        : Api(args...)
        , mClient(std::move(client))
        , mInput(input)
    {
    }
    ~JackLinkSide() override { closePort(); }

    RtMidi::Api getCurrentApi() override { return RtMidi::UNIX_JACK; }
    void openPort(unsigned int index, const std::string& ownName) override
    {
        const std::vector<std::string> peers = mClient->portNames(mInput);
        if (index >= peers.size()) {
            this->error(RtMidiError::INVALID_PARAMETER, "no port " + std::to_string(index));
            return;
        }
        std::string error;
        if (!mClient->open(mInput, peers[index], ownName, error)) {
            this->error(RtMidiError::DRIVER_ERROR, error);
            return;
        }
        this->connected_ = true;
    }
    void openVirtualPort(const std::string& /*name*/) override
    {
        this->error(RtMidiError::INVALID_USE, "the link opens no virtual port");
    }
    // Only the object that opened the side closes it: an object made for a
    // listing shares the client and must leave the link's ports alone.
    void closePort() override
    {
        if (!this->connected_)
            return;
        mClient->close(mInput);
        this->connected_ = false;
    }
    void setClientName(const std::string& /*name*/) override {}
    void setPortName(const std::string& /*name*/) override {}
    unsigned int getPortCount() override { return static_cast<unsigned>(mClient->portNames(mInput).size()); }
    std::string getPortName(unsigned int index) override
    {
        const std::vector<std::string> peers = mClient->portNames(mInput);
        return index < peers.size() ? peers[index] : std::string();
    }

protected:
    void initialize(const std::string& /*clientName*/) override {}

    std::shared_ptr<JackLinkClient> mClient;
    bool mInput;
};

class JackLinkInApi final : public JackLinkSide<MidiInApi> {
public:
    JackLinkInApi(std::shared_ptr<JackLinkClient> client, unsigned queueLimit)
        : JackLinkSide<MidiInApi>(std::move(client), true, queueLimit)
    {
    }
    void ignoreTypes(bool sysex, bool time, bool sense) override
    {
        MidiInApi::ignoreTypes(sysex, time, sense);
        mClient->setIgnoreFlags((sysex ? kIgnoreSysEx : 0u) | (time ? kIgnoreTime : 0u) |
                                (sense ? kIgnoreSense : 0u));
    }
    bool take(std::vector<std::uint8_t>& out) { return isPortOpen() && mClient->take(out); }
};

class JackLinkOutApi final : public JackLinkSide<MidiOutApi> {
public:
    explicit JackLinkOutApi(std::shared_ptr<JackLinkClient> client)
        : JackLinkSide<MidiOutApi>(std::move(client), false)
    {
    }
    void sendMessage(const unsigned char* bytes, size_t size) override
    {
        if (!isPortOpen())
            error(RtMidiError::INVALID_USE, "the port is not open");
        else if (!mClient->queue(bytes, size))
            error(RtMidiError::DRIVER_ERROR, "the output is full");
    }
};

} // namespace

namespace {

// RtMidi's constructors always build a back end of their own, for JACK a client
// opened, activated and closed again when a link side replaces it: on a loaded
// machine libjack can give up on that client's threads and still start them, and
// closing the client then frees it under them. A link side is therefore moved
// from this object, whose back end was taken once: a moved-from RtMidi holds
// none, so the side starts without one and opens no client. The one RtMidi
// client this costs is opened at the process's first link side. Under
// JackSharedClient's open lock: every move writes the donor.
template <typename Side>
Side& emptySide()
{
    static Side donor(RtMidi::UNIX_JACK, "orl-link");
    static const bool emptied = (Side(std::move(donor)), true);
    (void)emptied;
    return donor;
}

} // namespace

JackLinkInput::JackLinkInput(std::shared_ptr<JackLinkClient> client, unsigned queueLimit)
    : RtMidiIn(std::move(emptySide<RtMidiIn>()))
    , mClient(client)
{
    delete rtapi_; // none
    rtapi_ = new JackLinkInApi(std::move(client), queueLimit);
}

bool JackLinkInput::takeMessage(std::vector<std::uint8_t>& out)
{
    return static_cast<JackLinkInApi*>(rtapi_)->take(out);
}

JackLinkOutput::JackLinkOutput(std::shared_ptr<JackLinkClient> client)
    : RtMidiOut(std::move(emptySide<RtMidiOut>()))
    , mClient(client)
{
    delete rtapi_; // none
    rtapi_ = new JackLinkOutApi(std::move(client));
}

void MidiPortIoJack::track(RtMidiIn* input, RtMidiOut* output)
{
    mLinkInput = dynamic_cast<JackLinkInput*>(input);
    auto* linkOutput = dynamic_cast<JackLinkOutput*>(output);
    mInput = {input, mLinkInput != nullptr ? &mLinkInput->linkClient() : nullptr};
    mOutput = {output, linkOutput != nullptr ? &linkOutput->linkClient() : nullptr};
}

bool MidiPortIoJack::serverGone(bool input) const
{
    const JackLinkClient* client = side(input).client;
    return client != nullptr && !client->alive();
}

bool MidiPortIoJack::checkRunning()
{
    // Both sides are on one client, watched through either.
    JackLinkClient* client = (mOutput.midi != nullptr ? mOutput : mInput).client;
    return client != nullptr && client->checkRunning();
}

bool MidiPortIoJack::stalled(bool input) const
{
    const JackLinkClient* client = side(input).client;
    return client != nullptr && client->stalled();
}

bool MidiPortIoJack::connected(bool input) const
{
    const Side& s = side(input);
    if (s.midi == nullptr || !s.midi->isPortOpen())
        return false;
    return s.client == nullptr || s.client->connected(input);
}

bool MidiPortIoJack::cut(bool input) const
{
    const Side& s = side(input);
    if (s.midi == nullptr || !s.midi->isPortOpen())
        return false;
    return s.client != nullptr && s.client->cut(input);
}

bool MidiPortIoJack::connectAgain(bool input, bool evenCut)
{
    const Side& s = side(input);
    if (s.midi == nullptr || !s.midi->isPortOpen())
        return false;
    return s.client == nullptr || s.client->connectAgain(input, evenCut);
}

bool MidiPortIoJack::sendMark(JackLinkMark& mark) const
{
    if (mOutput.client == nullptr)
        return false;
    mark = mOutput.client->mark();
    return true;
}

JackLinkDelivery MidiPortIoJack::delivery(const JackLinkMark& from, const JackLinkMark& to) const
{
    return mOutput.client == nullptr ? JackLinkDelivery::Lost : mOutput.client->delivery(from, to);
}

void MidiPortIoJack::dropWaiting(const JackLinkMark& through)
{
    if (mOutput.client != nullptr)
        mOutput.client->dropWaiting(through);
}

bool MidiPortIoJack::take(std::vector<std::uint8_t>& out)
{
    return mLinkInput != nullptr && mLinkInput->takeMessage(out);
}

} // namespace orl
