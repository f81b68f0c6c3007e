#include "tests/hardware/JackServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "hardware/JackSharedClient.h"
#include "tests/hardware/LogCapture.h"

namespace orl::test {
namespace {

constexpr const char* kOpeningsMark = "orl-openings-mark"; // see JackClientOpenings::names()

// What libjack says, on an opening thread, just before it frees every client
// of the process once one of them has learnt that its server went away.
constexpr std::string_view kFreeingNotice = "Jack server was closed but clients are still allocated";

// The harness's own client on the running server: opened once the server
// answers and kept until it stops, so that neither the readiness check nor a
// wait for a connection opens a client of its own, and libjack's process-wide
// state (set up with a process's first client, torn down with its last) lives
// through the whole test. One call through it at a time.
std::mutex gWatchMutex;
jack_client_t* gWatch = nullptr; // under gWatchMutex
// libjack freed every client of the process at an open: the harness's
// client is never touched again.
std::atomic<bool> gWatchFreed{false};

// Clients of servers that went away (libjack frees them at the next open) and
// clients that failed to activate: never closed or called; kept reachable
// until the process ends.
std::vector<jack_client_t*>& abandonedWatches()
{
    static auto* kept = new std::vector<jack_client_t*>;
    return *kept;
}

// Any thread, libjack's included: libjack's messages go to the test's error
// output, marked as its own (CTest shows it for a test that failed or
// crashed), since a fault inside a client's own threads shows only there.
void showJackMessage(const char* message)
{
    if (message == nullptr)
        return;
    if (std::string_view(message).substr(0, kFreeingNotice.size()) == kFreeingNotice)
        gWatchFreed.store(true);
    std::fprintf(stderr, "libjack: %s\n", message);
}

void ignoreJackMessage(const char*) {}

std::string describeEnd(int status)
{
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

bool anyJackServerRuns()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && (name == "jackd" || name == "jackdbus"))
            return true;
    }
    return false;
}

// JACK keeps at most eight servers in its registry and frees a dead server's slot
// only for a server of the same name. A server killed by a crashing test leaves its
// slot (and its files) behind; with no server running on the machine at all, the
// registry and every JACK file in /dev/shm are stale.
void removeStaleJackFiles()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        if (entry.path().filename().string().rfind("jack", 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
    }
}

// The socket jackd listens on for clients (JACK's naming on Linux): a client
// is tried only once it is there, so a server still starting costs no opens.
std::string serverSocket(const std::string& name)
{
    return "/dev/shm/jack_" + name + "_" + std::to_string(::getuid()) + "_0";
}

// Opened as every client of the process is, so that it never frees a client
// of the server before that the code under test still holds.
bool openWatch(const std::string& name)
{
    jack_status_t status{};
    jack_client_t* client = JackSharedClient::openClient("orl-probe", JackNoStartServer, &status, name.c_str());
    if (client == nullptr)
        return false;
    const std::lock_guard<std::mutex> lock(gWatchMutex);
    gWatch = client;
    gWatchFreed.store(false);
    return true;
}

// close: the server still runs and answers: the client is closed; otherwise
// it is left to libjack.
void dropWatch(bool close)
{
    const std::lock_guard<std::mutex> lock(gWatchMutex);
    if (gWatch == nullptr)
        return;
    if (close && !gWatchFreed.load())
        jack_client_close(gWatch);
    else
        abandonedWatches().push_back(gWatch);
    gWatch = nullptr;
}

} // namespace

void JackServer::quietJack()
{
    jack_set_error_function(showJackMessage);
    jack_set_info_function(ignoreJackMessage);
}

void JackServer::selectMissingServer()
{
    const std::string name = "orl-none-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
}

bool JackServer::realtimeAllowed()
{
    static const bool allowed = [] {
        bool ok = false;
        std::thread probe([&ok] {
            sched_param param{};
            param.sched_priority = 1;
            ok = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
        });
        probe.join();
        return ok;
    }();
    return allowed;
}

JackServer::JackServer(Priority priority)
    : realtime_(priority == Priority::Realtime && realtimeAllowed())
{
    quietJack();
    // A test CTest runs beside others, not knowing it starts a server, would wait
    // here for another test's server on its own time limit.
    if (const char* turn = std::getenv("ORL_JACK_TURN"); turn != nullptr && std::string(turn) == "none")
        ADD_FAILURE() << "this test starts a JACK server, but CTest does not give it the JACK turn: "
                         "add it to JACK_TESTS where its executable's tests are registered";
    lock_ = ::open("/tmp/orl-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ >= 0) {
        while (::flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    // Servers take turns through the lock, so one name serves them all; a server of
    // this name that died takes its registry slot back when the next one starts.
    name_ = "orl-test";
    log_ = privateTestFolder() + "/" + name_ + ".log";
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    if (start())
        return;
    // A server of this name whose test process just died (an abort, a sanitizer report)
    // is killed with it, but stays registered as active until the system reaps it, which
    // can take seconds: the next server waits for that rather than fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (output().find("already active") != std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (start())
            return;
    }
    // Slots of other names that crashed servers left behind can fill the registry.
    // Clearing it is safe only when no server runs, and it is left alone otherwise:
    // a process that already read the registry keeps using the one it read.
    if (output().find("Too many servers") != std::string::npos && !anyJackServerRuns()) {
        removeStaleJackFiles();
        start();
    }
}

bool JackServer::start()
{
    const std::string& log = log_;
    // Synchronous mode and a long client time-out: on a loaded machine (sanitizers,
    // parallel tests) an asynchronous server drops the MIDI and audio of a client
    // that ends its cycle late (the JACK suites lose a few tests a run that way),
    // and the default half second makes clients fail to connect.
    // jackd 1.9.21 in synchronous mode has a fault of its own: a client that
    // activates or deactivates at an unlucky moment can leave the cycle waiting for
    // ten times the time-out (100 s here), after which the server runs no cycle and
    // refuses new clients ("Driver is not running"). A program of a few lines that
    // only starts and stops a client meets it, with no code of ours involved; how
    // often depends on the period (kPeriod). A test that meets it shows
    // "XRun = 1000…" in the server's output.
    std::vector<std::string> args = {"jackd", realtime_ ? "--realtime" : "--no-realtime", "-S", "-t", "10000",
                                     "-n", name_, "-d", "dummy", "-r", "48000", "-p", std::to_string(kPeriod)};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test process that dies (an abort, a sanitizer report) takes its server along.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in >= 0)
            ::dup2(in, STDIN_FILENO);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execvp("jackd", argv.data());
        ::_exit(127);
    }
    if (pid_ < 0) {
        pid_ = -1;
        return false;
    }

    const std::string socket = serverSocket(name_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::error_code ignored;
        if (std::filesystem::exists(socket, ignored) && openWatch(name_)) {
            ready_ = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string JackServer::output() const
{
    std::ifstream file(log_);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

JackServer::~JackServer()
{
    stop();
    // What the server said is the first thing to read when a test on it failed.
    if (::testing::Test::HasFailure())
        std::fprintf(stderr, "jackd's output (%s):\n%s%s\n", log_.c_str(), output().c_str(), ended_.c_str());
}

void JackServer::stop()
{
    end(SIGTERM);
    releaseLock();
}

void JackServer::kill(int signal)
{
    end(signal);
}

bool JackServer::restart()
{
    if (lock_ < 0 || pid_ > 0)
        return false;
    return start();
}

void JackServer::suspend()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGSTOP);
        suspended_ = true;
    }
}

void JackServer::resume()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
        suspended_ = false;
    }
}

void JackServer::end(int signal)
{
    ready_ = false;
    if (pid_ <= 0) {
        dropWatch(false);
        return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        dropWatch(false);
        ended_ += "jackd ended before it was stopped: " + describeEnd(status) + "\n";
    } else {
        // The harness's client goes while the server still answers it: the
        // test's clients meet the server's end as they would without it.
        dropWatch(!suspended_);
        ::kill(pid_, signal);
        ::kill(pid_, SIGCONT); // a suspended server takes the signal too
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    pid_ = -1;
    suspended_ = false;

    // JACK leaves its clients' semaphores behind; they carry the server's name.
    std::error_code ignored;
    const std::string mark = "_" + name_ + "_";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("jack", 0) == 0 && file.find(mark) != std::string::npos)
            std::filesystem::remove(entry.path(), ignored);
    }
}

void JackServer::releaseLock()
{
    if (lock_ >= 0) {
        ::flock(lock_, LOCK_UN);
        ::close(lock_);
        lock_ = -1;
    }
}

bool JackServer::waitUntilConnectionRuns(const std::string& port, std::chrono::milliseconds timeout)
{
    // Through the harness's client, which is never activated: the graph and
    // the server's frame count are read from JACK's shared memory.
    const std::lock_guard<std::mutex> lock(gWatchMutex);
    const auto usable = [] { return gWatch != nullptr && !gWatchFreed.load(); };
    if (!usable())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto wait = [&](auto done) {
        while (usable() && !done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return usable();
    };
    const bool connected = wait([&] {
        jack_port_t* p = jack_port_by_name(gWatch, port.c_str());
        return p != nullptr && jack_port_connected(p) > 0;
    });
    if (!connected)
        return false;
    // The server's frame count moves on as each cycle begins: three moves
    // seen from here are two whole cycles (a move missed between two looks
    // only makes the wait longer).
    jack_nframes_t last = jack_last_frame_time(gWatch);
    int beginnings = 0;
    return wait([&] {
        const jack_nframes_t now = jack_last_frame_time(gWatch);
        if (now != last) {
            ++beginnings;
            last = now;
        }
        return beginnings >= 3;
    });
}

JackClientOpenings::JackClientOpenings()
{
    jack_status_t status{};
    jack_client_t* client = JackSharedClient::openClient("orl-openings", JackNoStartServer, &status);
    if (client == nullptr)
        return;
    if (jack_set_client_registration_callback(client, &JackClientOpenings::onRegistration, this) != 0) {
        jack_client_close(client);
        return;
    }
    // A client that failed to activate may still get its process thread later;
    // closing it would free it under that thread (see JackSharedClient).
    if (jack_activate(client) != 0) {
        abandonedWatches().push_back(client);
        return;
    }
    client_ = client;
}

JackClientOpenings::~JackClientOpenings()
{
    if (client_ != nullptr)
        jack_client_close(client_);
}

void JackClientOpenings::onRegistration(const char* name, int registered, void* self)
{
    if (registered == 0)
        return;
    auto* openings = static_cast<JackClientOpenings*>(self);
    const std::lock_guard<std::mutex> lock(openings->mutex_);
    openings->names_.emplace_back(name);
}

std::vector<std::string> JackClientOpenings::names() const
{
    // A client of our own opened now is announced after everything before it.
    const auto marks = [this] {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::count(names_.begin(), names_.end(), kOpeningsMark);
    };
    const auto before = marks();
    jack_status_t status{};
    if (jack_client_t* mark = JackSharedClient::openClient(kOpeningsMark, JackNoStartServer, &status)) {
        jack_client_close(mark);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (marks() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    std::copy_if(names_.begin(), names_.end(), std::back_inserter(names),
                 [](const std::string& name) { return name != kOpeningsMark; });
    return names;
}

} // namespace orl::test
