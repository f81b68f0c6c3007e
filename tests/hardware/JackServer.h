#pragma once
// A private JACK server (dummy driver, no sound card) for one test: chosen for every
// JACK client of the process through JACK_DEFAULT_SERVER, and stopped again by the
// destructor. JACK serves at most eight servers per machine, so test processes take
// turns: each holds a lock on a shared file while its server runs. Under CTest the
// tests that start a server are given that turn by CTest itself (ORL_JACK_TURN says
// which tests have it), so the lock is theirs at once. While its server runs, the
// harness keeps one client of its own on it (never activated) for its checks, rather
// than open one per check.
#include <jack/jack.h>
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace orl::test {

class JackServer {
public:
    // Normal: jackd and its clients run at ordinary priority, as most tests need.
    // Realtime: the server and its clients' process threads are scheduled ahead of
    // the machine's other work where this process may ask for that (see realtime()),
    // for a test that holds the stream to no late cycle on a busy machine.
    enum class Priority { Normal, Realtime };

    // Starts jackd and waits until a client can connect (at most 20 s).
    explicit JackServer(Priority priority = Priority::Normal);
    ~JackServer(); // stops it
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // The servers' period in frames. jackd 1.9.21 in synchronous mode can stop
    // for good when a client activates or deactivates at an unlucky moment of a
    // cycle (see start()). A program that only starts and stops a client, on a
    // busy machine, met that 4 times in 26,000 at 256 frames, and not once in
    // 40,000 at 1024 frames.
    static constexpr unsigned kPeriod = 1024;

    bool ready() const { return ready_; }
    // True when the server was started with real-time scheduling.
    bool realtime() const { return realtime_; }
    // Whether a thread of this process may take real-time scheduling (probed once).
    static bool realtimeAllowed();
    const std::string& name() const { return name_; }
    // What jackd printed (for failure messages).
    std::string output() const;
    void stop(); // the server goes away now (SIGTERM, SIGKILL after 5 s)
    // The server goes away now by the signal (SIGTERM: it shuts its clients
    // down; SIGKILL: they find it gone), keeping this test's turn, so that no
    // other test's server takes the name meanwhile; start() brings it back.
    void kill(int signal);
    // Starts the server again after kill(); true once a client can connect.
    bool restart();
    // The server stands still (SIGSTOP) until resume(): it answers no client
    // and sends no notice meanwhile.
    void suspend();
    void resume();
    // suspend() while it lives, resumed however the test ends: a client that
    // is closed at the end would wait for the server's answer for ever.
    class StandStill {
    public:
        explicit StandStill(JackServer& server) : server_(server) { server_.suspend(); }
        ~StandStill() { server_.resume(); }
        StandStill(const StandStill&) = delete;
        StandStill& operator=(const StandStill&) = delete;

    private:
        JackServer& server_;
    };

    // Points JACK clients of this process at a server name that nothing serves.
    static void selectMissingServer();
    // libjack's messages go to the test's error output marked as its own
    // (CTest shows it only for a test that failed), its info messages nowhere.
    static void quietJack();
    // Waits until the port (a full name, "client:port") has a connection and the server
    // has run two whole cycles since: a connection takes effect only from a later cycle
    // than the one it was made in, and a message sent before then is lost. False when no
    // connection comes in time.
    static bool waitUntilConnectionRuns(const std::string& port,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    bool start(); // one attempt: true once a client can connect
    // Ends the process (the signal, then SIGKILL after 5 s) and removes what
    // JACK left of the server's clients.
    void end(int signal);
    void releaseLock();

    int lock_ = -1;
    pid_t pid_ = -1;
    std::string name_;
    std::string log_;
    std::string ended_; // how a server that ended before it was stopped ended
    bool ready_ = false;
    bool realtime_ = false;
    bool suspended_ = false; // held still by suspend()
};

// The names of the clients that open on the server from its construction on, as
// JACK announces them to a client of its own: a client opened and closed at once
// is counted all the same.
class JackClientOpenings {
public:
    JackClientOpenings();
    ~JackClientOpenings();
    JackClientOpenings(const JackClientOpenings&) = delete;
    JackClientOpenings& operator=(const JackClientOpenings&) = delete;

    bool ready() const { return client_ != nullptr; }
    // The clients opened so far, in order. Waits until JACK has announced
    // everything opened before this call: it opens a client of its own as a
    // marker, announced after them.
    std::vector<std::string> names() const;

private:
    static void onRegistration(const char* name, int registered, void* self);

    jack_client_t* client_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> names_; // under mutex_
};

} // namespace orl::test
