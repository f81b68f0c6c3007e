// The process's X connection is made off the caller's thread: an X server
// that takes the socket and never answers costs the host's thread nothing,
// and a plug-in unloaded meanwhile stays mapped under the connecting thread.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "editor/HostWindowQueries.h"
#include "platform/XConnection.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "tests/editor/ui/XTestSupport.h"
#include "tests/instrument/InstrumentFixture.h"
#include "tools/offline_host/OfflineHost.h"

namespace orl::test {
namespace {

using Clock = std::chrono::steady_clock;

// An X server that takes connections and never answers their setup: a
// listening socket at a display number of its own, with the lock file an X
// server keeps, so that no Xvfb picks the same number meanwhile.
class SilentXServer {
public:
    SilentXServer()
    {
        for (int number = 4000 + ::getpid() % 4000, tries = 0; tries < 200 && mFd < 0; ++number, ++tries) {
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            const int lockFd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0444);
            if (lockFd < 0)
                continue;
            char pid[16];
            const int n = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
            const bool written = ::write(lockFd, pid, static_cast<size_t>(n)) == n;
            ::close(lockFd);
            mLock = lock;
            mPath = "/tmp/.X11-unix/X" + std::to_string(number);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, mPath.c_str(), sizeof(address.sun_path) - 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (written && fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 16) == 0) {
                mFd = fd;
                mName = ":" + std::to_string(number);
                break;
            }
            if (fd >= 0)
                ::close(fd);
            RemoveFiles();
        }
    }
    ~SilentXServer()
    {
        Close();
        RemoveFiles();
    }
    SilentXServer(const SilentXServer&) = delete;
    SilentXServer& operator=(const SilentXServer&) = delete;

    bool Ok() const { return mFd >= 0; }
    const std::string& Name() const { return mName; }

    // Whether a client waits on the socket (its setup request unanswered).
    bool HasWaitingClient() const
    {
        pollfd p{mFd, POLLIN, 0};
        return mFd >= 0 && ::poll(&p, 1, 0) > 0;
    }

    // Takes every waiting client and hangs up on it (their connect ends
    // with an error), and stops listening; the number of clients.
    int Close()
    {
        int clients = 0;
        if (mFd < 0)
            return clients;
        for (int client; (client = ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++clients)
            ::close(client);
        ::close(mFd);
        mFd = -1;
        return clients;
    }

private:
    void RemoveFiles()
    {
        if (!mPath.empty())
            ::unlink(mPath.c_str());
        if (!mLock.empty())
            ::unlink(mLock.c_str());
        mPath.clear();
        mLock.clear();
    }

    int mFd = -1;
    std::string mName;
    std::string mPath;
    std::string mLock;
};

// DISPLAY for the life of the object.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const std::string& name)
    {
        if (const char* old = std::getenv("DISPLAY"))
            mSaved = old;
        mHad = std::getenv("DISPLAY") != nullptr;
        ::setenv("DISPLAY", name.c_str(), 1);
    }
    ~ScopedDisplay()
    {
        if (mHad)
            ::setenv("DISPLAY", mSaved.c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;

private:
    std::string mSaved;
    bool mHad = false;
};

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Threads of this process now connecting to an X server.
int ConnectingThreads()
{
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return count;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        count += name == platform::kXConnectThreadName;
    }
    ::closedir(tasks);
    return count;
}

TEST(SharedXConnection, ASilentServerLeavesTheCallerRunningAndARealOneIsUsedOnceReady)
{
    SilentXServer silent;
    ASSERT_TRUE(silent.Ok()) << "no display socket could be made under /tmp/.X11-unix";
    ScopedDisplay display(silent.Name());

    // The host's thread: asks again and again, as its polls do. It runs on a
    // thread of its own so that a call that blocks fails the test instead of
    // hanging it.
    constexpr int kCalls = 20;
    std::atomic<int> calls{0};
    std::atomic<bool> connected{false};
    std::thread host([&] {
        for (int i = 0; i < kCalls; ++i) {
            int width = 0;
            int height = 0;
            if (platform::SharedXConnection() || editor::DisplayScreenSize(width, height))
                connected = true;
            calls.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const bool allAnswered = WaitFor([&] { return calls.load() == kCalls; }, 5000);
    const bool waitedOn = silent.HasWaitingClient();
    // One attempt for all those calls, still waiting for the setup.
    EXPECT_EQ(ConnectingThreads(), 1);
    EXPECT_EQ(silent.Close(), 1);
    host.join();
    EXPECT_TRUE(allAnswered) << "the caller's thread blocked after " << calls.load() << " calls";
    EXPECT_TRUE(waitedOn) << "the connection never reached the silent server";
    EXPECT_FALSE(connected);

    // The failed attempt is dropped; a real server is used soon after.
    XvfbDisplay xvfb;
    if (!xvfb.Problem().empty())
        GTEST_SKIP() << xvfb.Problem();
    EXPECT_EQ(platform::SharedXConnection(), nullptr); // on its way, not waited for
    ASSERT_TRUE(WaitForSharedXConnection());
    int screen = -1;
    EXPECT_NE(platform::SharedXConnection(&screen), nullptr);
    EXPECT_EQ(screen, 0);
    int width = 0;
    int height = 0;
    EXPECT_TRUE(editor::DisplayScreenSize(width, height));
    EXPECT_EQ(width, 1600);
    EXPECT_EQ(height, 1200);
}

TEST(SharedXConnection, TheModuleStaysMappedUnderAConnectingThread)
{
    SilentXServer silent;
    ASSERT_TRUE(silent.Ok()) << "no display socket could be made under /tmp/.X11-unix";
    ScopedDisplay display(silent.Name());
    TempHome home;
    const std::string library = host::Vst3Module::libraryPath(ORL_ORLUNE_BUNDLE).string();
    {
        std::string error;
        auto module = host::Vst3Module::load(ORL_ORLUNE_BUNDLE, error);
        ASSERT_NE(module, nullptr) << error;
        Steinberg::PClassInfo info;
        ASSERT_EQ(module->factory()->getClassInfo(0, &info), Steinberg::kResultOk);
        Steinberg::Vst::IComponent* component = nullptr;
        // Creating the instrument starts its X connection.
        ASSERT_EQ(module->factory()->createInstance(info.cid, Steinberg::Vst::IComponent::iid,
                                                     reinterpret_cast<void**>(&component)),
                  Steinberg::kResultOk);
        component->release();
        ASSERT_TRUE(WaitFor([&] { return silent.HasWaitingClient(); }, 5000));
        EXPECT_EQ(ConnectingThreads(), 1);
    } // the host unloads the plug-in while its thread waits on the server
    EXPECT_NE(::dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr) << "the module was unmapped";
    // The thread wakes up and returns into the module's code.
    EXPECT_EQ(silent.Close(), 1);
    EXPECT_TRUE(WaitFor([] { return ConnectingThreads() == 0; }, 5000));
}

} // namespace
} // namespace orl::test
