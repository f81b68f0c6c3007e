#include "hardware/JackSharedClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "framework/Logger.h"

namespace orl {
namespace {

// A cycle that began before a hook was removed ends within a period; a server
// that stopped calling back (gone, or stalled) must not hold the caller longer.
constexpr auto kCycleEndLimit = std::chrono::seconds(2);

// Room for a full port name ("client:port"; jackd allows 64 + 256 bytes).
constexpr size_t kPortNameBytes = 512;

// Held alone while a client of the process opens, shared by every call
// through a client's handle (see the header).
std::shared_mutex& clientLock()
{
    static std::shared_mutex lock;
    return lock;
}

std::atomic<unsigned> gServerLosses{0};

// What libjack says, on the opening thread, just before it frees every client
// of the process (see the header).
constexpr std::string_view kFreeingNotice = "Jack server was closed but clients are still allocated";

// The error callback that the watch passes libjack's messages on to; written
// under the client lock held alone.
std::atomic<void (*)(const char*)> gPassMessagesTo{nullptr};

// The process's clients: by name those that parts share, and every live one
// for the port check. Never touched on JACK's threads.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<JackSharedClient>> shared;
    std::vector<JackSharedClient*> live;
    // Objects whose client libjack still holds (see release()): the list
    // itself is never destroyed either, since libjack may call into them
    // while the process exits.
    std::vector<JackSharedClient*>* kept = new std::vector<JackSharedClient*>;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

JackSharedClient::Handle::Handle(const JackSharedClient& client)
    : mLock(clientLock())
    , mCall(client.mCalls)
{
    if (client.callable())
        mHandle = client.mClient;
}

jack_client_t* JackSharedClient::openClient(const char* name, jack_options_t options, jack_status_t* status,
                                            const char* server)
{
    const OpenLock lock = openLock();
    if (server != nullptr)
        return jack_client_open(name, static_cast<jack_options_t>(options | JackServerName), status, server);
    return jack_client_open(name, options, status);
}

JackSharedClient::OpenLock JackSharedClient::openLock()
{
    return OpenLock();
}

JackSharedClient::OpenLock::OpenLock()
    : mLock(clientLock())
    , mMessages(jack_error_callback)
{
    gPassMessagesTo.store(mMessages);
    jack_error_callback = &JackSharedClient::watchMessage;
}

JackSharedClient::OpenLock::~OpenLock()
{
    jack_error_callback = mMessages;
}

void JackSharedClient::watchMessage(const char* message)
{
    if (message != nullptr && std::string_view(message).substr(0, kFreeingNotice.size()) == kFreeingNotice) {
        Registry& r = registry();
        const std::lock_guard<std::mutex> lock(r.mutex);
        for (JackSharedClient* client : r.live)
            client->markShutDown("the JACK library let the client go");
    }
    if (void (*passTo)(const char*) = gPassMessagesTo.load())
        passTo(message);
}

unsigned JackSharedClient::serverLosses()
{
    return gServerLosses.load(std::memory_order_acquire);
}

std::shared_ptr<JackSharedClient> JackSharedClient::open(const std::string& name)
{
    // Set up under the lock too: no other open can free the client meanwhile.
    const OpenLock lock = openLock();
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (client == nullptr)
        return nullptr;
    return std::shared_ptr<JackSharedClient>(new JackSharedClient(client), &JackSharedClient::release);
}

std::shared_ptr<JackSharedClient> JackSharedClient::shared(const std::string& name)
{
    Registry& r = registry();
    // Every reference is let go after the registry's lock: the last owner's
    // close takes that lock again, and the client lock, which an open holds
    // while it takes the registry's lock.
    std::shared_ptr<JackSharedClient> known;
    {
        const std::lock_guard<std::mutex> lock(r.mutex);
        known = r.shared[name].lock();
        if (known && known->alive())
            return known;
    }
    known.reset();
    // Opened outside the registry's lock: a server that answers slowly holds up no one else.
    std::shared_ptr<JackSharedClient> client = open(name);
    if (client == nullptr)
        return nullptr;
    std::shared_ptr<JackSharedClient> first;
    {
        const std::lock_guard<std::mutex> lock(r.mutex);
        first = r.shared[name].lock();
        // Another thread may have opened one meanwhile: the first stays the shared one.
        if (!first || !first->alive()) {
            r.shared[name] = client;
            return client;
        }
    }
    return first;
}

bool JackSharedClient::ownsPortName(const std::string& portName)
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return std::any_of(r.live.begin(), r.live.end(), [&](const JackSharedClient* client) {
        const std::string& own = client->name();
        return portName.size() > own.size() && portName.compare(0, own.size(), own) == 0 &&
               portName[own.size()] == ':';
    });
}

JackSharedClient::JackSharedClient(jack_client_t* client)
    : mClient(client)
    , mName(jack_get_client_name(client))
{
    sem_init(&mNotice, 0, 0);
    jack_set_process_callback(mClient, &JackSharedClient::onProcess, this);
    jack_on_info_shutdown(mClient, &JackSharedClient::onShutdown, this);
    jack_set_port_registration_callback(mClient, &JackSharedClient::onPortRegistration, this);
    mWatcher = std::thread([this] { watch(); });
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.live.push_back(this);
}

void JackSharedClient::release(JackSharedClient* client)
{
    if (client->closeOrKeep()) {
        delete client;
        return;
    }
    // libjack still holds the client and may call its callbacks at any time
    // (its notice thread on every port that goes, its process thread once
    // it runs): the object they are given stays, its hooks empty, for the
    // rest of the process.
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.kept->push_back(client);
}

bool JackSharedClient::closeOrKeep()
{
    // Closing stops the process callback; the notice thread goes after it. A
    // client the server shut down is left to libjack: closing it once the
    // process has opened a client on a new server crashes inside libjack. One
    // that failed to activate is left open (see the header), and so is a
    // stalled one whose server stands still: closing is a request that it
    // would not answer.
    mClosing.store(true, std::memory_order_release);
    bool closed = false;
    {
        // Out of the registry under the handle's lock: no open can free the
        // client between the two unseen.
        const Handle live{*this};
        {
            Registry& r = registry();
            const std::lock_guard<std::mutex> lock(r.mutex);
            r.live.erase(std::remove(r.live.begin(), r.live.end(), this), r.live.end());
        }
        if (live && (!stalled() || serverMovedOnUnder(live.get()))) {
            jack_client_close(live.get());
            closed = true;
        }
    }
    sem_post(&mNotice);
    mWatcher.join();
    return closed;
}

JackSharedClient::~JackSharedClient()
{
    sem_destroy(&mNotice);
}

bool JackSharedClient::addHook(JackClientHook& hook)
{
    const std::lock_guard<std::mutex> lock(mHookMutex);
    auto free = std::find(mHooks.begin(), mHooks.end(), nullptr);
    if (free == mHooks.end())
        return false;
    if (!mActive) {
        const Handle live{*this};
        if (!live)
            return false;
        if (jack_activate(live.get()) != 0) {
            // Its process thread may start yet (see the header).
            mActivationFailed.store(true, std::memory_order_release);
            Logger::instance().log("JackSharedClient: '%s' could not be activated", mName.c_str());
            return false;
        }
        mActive = true;
        mActiveSeen.store(true, std::memory_order_release);
    }
    free->store(&hook);
    return true;
}

void JackSharedClient::removeHook(JackClientHook& hook)
{
    {
        const std::lock_guard<std::mutex> lock(mHookMutex);
        for (auto& slot : mHooks) {
            if (slot.load() == &hook)
                slot.store(nullptr);
        }
    }
    // A port's notice that read the slot before it emptied is over once this lock is had.
    { const std::lock_guard<std::mutex> notices(mNoticeMutex); }
    waitForCycleEnd();
}

void JackSharedClient::waitForCycleEnd() const
{
    // The callback raises mInProcess before it reads the hooks and counts the
    // cycle before it lowers it (all sequentially consistent): a callback seen
    // outside, or a count that moved, means no cycle still runs an old hook.
    // A stalled client's callback may run again: it is waited for too.
    const unsigned before = mCycles.load();
    if (!mInProcess.load() || !callable())
        return;
    const auto deadline = std::chrono::steady_clock::now() + kCycleEndLimit;
    while (mCycles.load() == before && mInProcess.load() && callable()) {
        if (std::chrono::steady_clock::now() > deadline) {
            Logger::instance().log("JackSharedClient: '%s' did not end its cycle in time", mName.c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void JackSharedClient::waitForWholeCycle() const
{
    // A count that moved twice holds a cycle that began after this call.
    const unsigned before = mCycles.load();
    if (!alive() || !mActiveSeen.load(std::memory_order_acquire))
        return;
    const auto deadline = std::chrono::steady_clock::now() + kCycleEndLimit;
    while (mCycles.load() - before < 2 && alive()) {
        if (std::chrono::steady_clock::now() > deadline) {
            Logger::instance().log("JackSharedClient: '%s' ran no whole cycle in time", mName.c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool JackSharedClient::checkCycles()
{
    if (stalled())
        return true;
    if (!alive() || !mActiveSeen.load(std::memory_order_acquire))
        return false;
    const unsigned cycles = mCycles.load();
    const auto now = std::chrono::steady_clock::now();
    if (cycles != mWatchedCycles || mWatchedAt == std::chrono::steady_clock::time_point{}) {
        mWatchedCycles = cycles;
        mWatchedAt = now;
        return false;
    }
    if (now - mWatchedAt < kStallLimit)
        return false;
    {
        const Handle live{*this};
        if (!live)
            return false;
        mStallFrame = jack_last_frame_time(live.get());
    }
    mStalled.store(true, std::memory_order_release);
    Logger::instance().log("JackSharedClient: '%s' ran no cycle for %lld ms; it is made anew", mName.c_str(),
                           static_cast<long long>(kStallLimit.count()));
    return true;
}

bool JackSharedClient::serverMovedOn() const
{
    const Handle live{*this};
    return live && serverMovedOnUnder(live.get());
}

bool JackSharedClient::serverMovedOnUnder(jack_client_t* live) const
{
    return stalled() && jack_last_frame_time(live) != mStallFrame;
}

int JackSharedClient::onProcess(jack_nframes_t frames, void* self)
{
    auto* client = static_cast<JackSharedClient*>(self);
    client->mInProcess.store(true);
    for (auto& slot : client->mHooks) {
        if (JackClientHook* hook = slot.load())
            hook->process(frames);
    }
    client->mCycles.fetch_add(1);
    client->mInProcess.store(false);
    return 0;
}

void JackSharedClient::onShutdown(jack_status_t /*code*/, const char* reason, void* self)
{
    static_cast<JackSharedClient*>(self)->markShutDown(reason);
}

void JackSharedClient::onPortRegistration(jack_port_id_t port, int registered, void* self)
{
    if (registered != 0)
        return;
    auto* client = static_cast<JackSharedClient*>(self);
    // The port's name as the graph in shared memory still holds it (no request).
    char name[kPortNameBytes];
    name[0] = '\0';
    if (const jack_port_t* gone = jack_port_by_id(client->mClient, port)) {
        if (const char* known = jack_port_name(gone)) {
            std::strncpy(name, known, sizeof name - 1);
            name[sizeof name - 1] = '\0';
        }
    }
    if (name[0] == '\0')
        return;
    const std::lock_guard<std::mutex> lock(client->mNoticeMutex);
    for (auto& slot : client->mHooks) {
        if (JackClientHook* hook = slot.load())
            hook->portGone(name);
    }
}

void JackSharedClient::markShutDown(const char* reason)
{
    // Once only (the notice and the watch may both come), and a bounded byte
    // copy and a semaphore post: all a signal handler may do.
    if (mShutDown.exchange(true, std::memory_order_acq_rel))
        return;
    size_t i = 0;
    for (; reason != nullptr && reason[i] != '\0' && i + 1 < sizeof mReason; ++i)
        mReason[i] = reason[i];
    mReason[i] = '\0';
    gServerLosses.fetch_add(1, std::memory_order_acq_rel);
    sem_post(&mNotice);
}

void JackSharedClient::watch()
{
    while (sem_wait(&mNotice) != 0) {
    }
    if (mClosing.load(std::memory_order_acquire))
        return;
    Logger::instance().log("JackSharedClient: the server shut '%s' down: %s", mName.c_str(), mReason);
    const std::lock_guard<std::mutex> lock(mHookMutex);
    for (auto& slot : mHooks) {
        if (JackClientHook* hook = slot.load())
            hook->shutdown(mReason);
    }
}

} // namespace orl
