#pragma once
// One JACK client that several parts of the process put their ports on. Every
// JACK client is woken on every cycle, so the standalone program's audio stream
// and both directions of its hardware link share one: a second client would
// double what the program costs idle.
//
// A user registers its own ports on handle() and adds a hook: the client's one
// process callback runs every hook that is set, in slot order. Removing a hook
// returns only once the callback can no longer be inside it, so that the user
// may then unregister its ports and free what the hook touched. The client is
// activated with its first hook and closed when the last owner lets go; the
// object is freed only after that close, which stops the callbacks. A client
// that is left open (below) keeps its object: libjack goes on calling its
// callbacks with it.
//
// Threads: acquiring, releasing, adding and removing hooks happen on the main
// thread or a listing thread (never on JACK's); hooks run on JACK's process
// thread; shutdown() runs on a thread of this client's own (never inside
// JACK's shutdown callback, which only wakes that thread).
//
// A server that goes away leaves its clients allocated in libjack, and the
// process's next jack_client_open frees every one of them: a call through
// such a client afterwards reads freed memory. So the process opens its JACK
// clients under one lock held alone (openClient), and every call through a
// client's handle off JACK's threads holds it shared and is made only while
// the server has not shut the client down (Handle): no open can come between
// that check and the call. A client the server shut down is never called
// through again, closing included; libjack frees it.
//
// libjack sends a client's requests down one channel to the server and reads
// the answer back, with no lock of its own: two threads' requests on one client
// at once garble the channel, and the server then waits for the rest of a
// request that never comes, no longer answering any client. So a Handle also
// holds its client's call lock: one call through a client at a time.
//
// libjack gives a new thread about a second to start. On a busy machine a
// client's process thread can take longer: jack_activate then fails, but the
// thread starts later all the same, and closing the client (which stops no
// thread of a client that is not active) frees the client under it; a second
// activation would start a second one. So a client that failed to activate is
// taken for shut down: never called through again, closing included, and
// replaced by a fresh one.
//
// libjack frees every client at that open once any one client of the process
// has learnt that its server went away (the server quit, or threw that client
// out), including clients whose notice has not come yet; those get no notice
// at all. An open under the lock that does so marks every client of this class
// shut down, as the notice would. An open made outside the lock (a host's own
// JACK client) is not seen.
//
// A client can also stop being run while its server goes on: libjack keeps a
// process-wide table of the clients' wake-up objects, and a client opened just
// after another of the process closed can be left waiting on one that the
// server never signals (jackd then says "<client> was not finished" every
// cycle). Its user watches its cycles (checkCycles()): one that ran none for
// kStallLimit while active is stalled, no longer alive, and is replaced by its
// user; it is closed once its server is seen to run (a server that stands still
// answers no request), else left to libjack.
#include <jack/jack.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

namespace orl {

// What a user of the shared client runs.
class JackClientHook {
public:
    virtual ~JackClientHook() = default;
    // JACK's process thread: this user's work for one cycle. No allocation,
    // lock or system call.
    virtual void process(jack_nframes_t frames) = 0;
    // The client's own notice thread: the server closed the client (it quit, or
    // threw the client out). The client's ports are gone; no hook runs again.
    virtual void shutdown(const char* reason) { (void)reason; }
    // libjack's notice thread: a port of the server ("client:port") went, as
    // JACK last named it; a client that deactivates takes its ports along
    // until it is active again.
    virtual void portGone(const char* name) { (void)name; }
};

class JackSharedClient {
public:
    static constexpr int kMaxHooks = 4;
    // How long an active client may run no cycle before it counts as stalled.
    static constexpr std::chrono::milliseconds kStallLimit{2000};

    // Any thread but JACK's: a call through a client's handle. The handle is
    // null once the server has shut the client down (or it failed to
    // activate); a stalled client's is not, for its user to close it. It
    // stays valid while this object lives, which no client opening outlasts,
    // and no other thread calls through the client meanwhile. One Handle of a client per
    // thread at a time, and none held while adding or removing a hook.
    class Handle {
    public:
        explicit Handle(const JackSharedClient& client);
        explicit operator bool() const { return mHandle != nullptr; }
        jack_client_t* get() const { return mHandle; }

    private:
        std::shared_lock<std::shared_mutex> mLock;
        std::unique_lock<std::mutex> mCall;
        jack_client_t* mHandle = nullptr;
    };

    // Any thread but JACK's: jack_client_open under the process's client lock
    // held alone. Every JACK client of the process is opened through here
    // (RtMidi's JACK objects are made under openLock()). server may be null.
    static jack_client_t* openClient(const char* name, jack_options_t options, jack_status_t* status,
                                     const char* server = nullptr);
    // Any thread but JACK's: the client lock held alone, for code that opens a
    // JACK client inside a library (RtMidi's JACK objects). While it is held,
    // libjack's messages pass through a watch for the freeing described above.
    class OpenLock {
    public:
        OpenLock();
        ~OpenLock();
        OpenLock(const OpenLock&) = delete;
        OpenLock& operator=(const OpenLock&) = delete;

    private:
        std::unique_lock<std::shared_mutex> mLock;
        void (*mMessages)(const char*) = nullptr; // libjack's error callback before
    };
    static OpenLock openLock();
    // Any thread: how many times a client of this process learnt that its
    // server went away. An object made on JACK when this read n is on a
    // server that is gone once it reads more.
    static unsigned serverLosses();

    // Main or listing thread. A client of its own under the name (JACK adds
    // "-01" and so on where the name is taken); null when no server runs.
    static std::shared_ptr<JackSharedClient> open(const std::string& name);
    // Main or listing thread. The process's client of that name: the live one
    // when another part holds it, else a new one (a client the server has shut
    // down is replaced); null when no server runs.
    static std::shared_ptr<JackSharedClient> shared(const std::string& name);
    // Any thread but JACK's: true for a port ("client:port") of a client that
    // this process holds open through this class, under the name JACK gave it.
    static bool ownsPortName(const std::string& portName);

    JackSharedClient(const JackSharedClient&) = delete;
    JackSharedClient& operator=(const JackSharedClient&) = delete;

    // The name JACK gave the client.
    const std::string& name() const { return mName; }
    // False once the server has shut the client down, it failed to activate,
    // or it stalled.
    bool alive() const { return callable() && !mStalled.load(std::memory_order_acquire); }
    // Any thread: the client ran no cycle for kStallLimit while active.
    bool stalled() const { return mStalled.load(std::memory_order_acquire); }

    // Main thread, now and then, by the one user that watches the client: true
    // once the client, active, has run no cycle for kStallLimit (from then on
    // it is stalled). A client not active yet is never stalled.
    bool checkCycles();
    // Main or listing thread: a stalled client's server has begun a cycle
    // since the client stalled (read in JACK's shared memory: no request), so
    // it answers requests; false while it stands still, and for a client
    // that is not stalled.
    bool serverMovedOn() const;

    // Main or listing thread: the hook runs from the next cycle on (the client
    // is activated with its first hook). False when every slot is taken or
    // JACK refuses to activate the client (which is then no longer alive).
    bool addHook(JackClientHook& hook);
    // Main or listing thread: the hook no longer runs when this returns.
    void removeHook(JackClientHook& hook);
    // Main or listing thread: returns once a cycle that may have begun before this call
    // has ended (bounded: a server that stopped calling back cannot hang it).
    void waitForCycleEnd() const;
    // Main or listing thread: returns once a whole cycle has begun and ended
    // after this call (bounded likewise; at once for a client that is not
    // alive): what a hook changed before the call has been seen by a cycle.
    void waitForWholeCycle() const;

private:
    explicit JackSharedClient(jack_client_t* client);
    // The last owner's release: the client is closed and the object freed,
    // or, when the client is left open (shut down, failed to activate, or
    // stalled on a server that stands still), the object is kept for the
    // process's life. libjack goes on calling such a client's callbacks with
    // this object (a port that goes, a process thread that starts late).
    static void release(JackSharedClient* client);
    ~JackSharedClient();
    // Closes the client when it may be, and stops the notice thread; false
    // when the client is left open.
    bool closeOrKeep();

    // JACK's process thread.
    static int onProcess(jack_nframes_t frames, void* self);
    // JACK's shutdown callback: async-signal-safe work only.
    static void onShutdown(jack_status_t code, const char* reason, void* self);
    // libjack's notice thread: a port registered or went.
    static void onPortRegistration(jack_port_id_t port, int registered, void* self);
    // Neither shut down nor failed to activate: calls through it are possible.
    bool callable() const
    {
        return !mShutDown.load(std::memory_order_acquire) && !mActivationFailed.load(std::memory_order_acquire);
    }
    // The server's frame time read through a live handle.
    bool serverMovedOnUnder(jack_client_t* live) const;
    // Any thread: the client is shut down from now on; the notice thread tells the hooks.
    void markShutDown(const char* reason);
    // The opening thread, under the client lock held alone: libjack's error messages.
    static void watchMessage(const char* message);
    // The notice thread: waits for a shutdown, then tells the hooks.
    void watch();

    jack_client_t* mClient = nullptr;
    std::string mName;
    std::array<std::atomic<JackClientHook*>, kMaxHooks> mHooks{};
    std::atomic<bool> mInProcess{false};
    std::atomic<unsigned> mCycles{0};
    std::mutex mHookMutex; // the slots and activation (never taken on JACK's threads)
    mutable std::mutex mCalls; // one call through the client at a time (Handle), taken after mHookMutex
    bool mActive = false;  // under mHookMutex
    std::atomic<bool> mShutDown{false};
    std::atomic<bool> mActivationFailed{false}; // set under mHookMutex
    std::atomic<bool> mActiveSeen{false};       // set under mHookMutex once activated
    std::atomic<bool> mStalled{false};          // set by checkCycles()
    // checkCycles()'s watch (its one thread): the count last seen, when it
    // was seen, and the server's frame time when the client stalled.
    unsigned mWatchedCycles = 0;
    std::chrono::steady_clock::time_point mWatchedAt{};
    jack_nframes_t mStallFrame = 0;
    // Held while the notice thread tells the hooks of a port that went, and
    // by removeHook() once its slot is empty: the notice is then out of the hook.
    std::mutex mNoticeMutex;
    std::atomic<bool> mClosing{false};
    sem_t mNotice;
    char mReason[256] = {};
    std::thread mWatcher;
};

} // namespace orl
