// Calls through one shared JACK client from several threads, as the link's
// listing thread and the main thread make them.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hardware/JackSharedClient.h"
#include "tests/hardware/JackServer.h"

namespace {

using orl::JackSharedClient;
using orl::test::JackServer;

// libjack has no lock of its own around a client's requests: without the
// client's call lock, two threads' requests interleave on the channel, the
// server reads a garbled request and waits for the rest of it, and every
// call of every client of that server then waits for good.
TEST(JackSharedClientCalls, ThreadsCallingThroughOneClientAtOnceLeaveTheServerAnswering)
{
    JackServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    const std::shared_ptr<JackSharedClient> client = JackSharedClient::open("orl-calls");
    ASSERT_NE(client, nullptr);

    constexpr int kThreads = 3;
    constexpr int kRounds = 150;
    std::atomic<int> finished{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const JackSharedClient::Handle live{*client};
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                jack_port_t* port = live ? jack_port_register(live.get(), name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                              JackPortIsInput, 0)
                                         : nullptr;
                if (port == nullptr) {
                    ++refused;
                    continue;
                }
                jack_port_unregister(live.get(), port);
            }
            ++finished;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (finished.load() < kThreads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool allFinished = finished.load() == kThreads;
    // A call waiting on a wedged server returns only once that server is gone.
    if (!allFinished)
        server.kill(SIGKILL);
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(allFinished) << "the server stopped answering:\n" << server.output();
    EXPECT_EQ(refused.load(), 0);

    // And it still answers a new client.
    jack_status_t status{};
    jack_client_t* other = JackSharedClient::openClient("orl-calls-after", JackNoStartServer, &status);
    ASSERT_NE(other, nullptr);
    jack_client_close(other);
}

// A client left open when its last owner lets go (here one that stalled while
// its server stands still, which would not answer a close) is still called by
// libjack: its process thread once the server runs again, its notice thread
// for every port of the server that goes. Those calls must find the object
// they were set up with, or they write into freed memory of the host's.
TEST(JackSharedClientCalls, AClientLeftOpenIsCalledSafelyOnceItsServerRunsAgain)
{
    JackServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    struct Cycles final : orl::JackClientHook {
        std::atomic<int> count{0};
        void process(jack_nframes_t) override { ++count; }
    };
    Cycles hook;
    int ranBefore = 0;
    std::shared_ptr<JackSharedClient> client = JackSharedClient::open("orl-left-open");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->addHook(hook));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hook.count.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(hook.count.load(), 0);
    {
        const JackServer::StandStill still(server);
        EXPECT_FALSE(client->checkCycles());
        std::this_thread::sleep_for(JackSharedClient::kStallLimit + std::chrono::milliseconds(200));
        ASSERT_TRUE(client->checkCycles());
        ASSERT_FALSE(client->serverMovedOn());
        client->removeHook(hook);
        client.reset(); // left open: a close would wait for the server
        ranBefore = hook.count.load();
    }
    // The server runs again: the client left open takes its cycles, and
    // hears of a port of another client that goes.
    jack_status_t status{};
    jack_client_t* other = JackSharedClient::openClient("orl-port-goes", JackNoStartServer, &status);
    ASSERT_NE(other, nullptr);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "p" + std::to_string(i);
        jack_port_t* port = jack_port_register(other, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        ASSERT_NE(port, nullptr);
        jack_port_unregister(other, port);
    }
    jack_client_close(other);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(hook.count.load(), ranBefore) << "a hook removed before the client was let go ran again";
}

} // namespace
