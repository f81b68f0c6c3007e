#pragma once
// What the editor's tests need of a desktop without one: a private X server
// (Xvfb on a display number it picks itself), a plain X11 window standing
// for a host's editor window, and a host run loop that watches descriptors.
#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/HostEventLoop.h"

namespace orl::test {

// Xvfb for the life of the object, with DISPLAY pointing at it.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Empty when the server runs; else why not (for GTEST_SKIP).
    const std::string& Problem() const { return mProblem; }
    const std::string& Name() const { return mName; }

private:
    platform::ChildProcess mServer;
    std::string mProblem;
    std::string mName;
    std::string mSavedDisplay;
    bool mHadDisplay = false;
};

// Waits until the process's X connection, made in the background, is ready
// (as a host's loop would ask again later); false after timeoutMs.
bool WaitForSharedXConnection(int timeoutMs = 5000);

// A top-level X11 window, as a host makes for a plug-in's editor.
class HostWindow {
public:
    HostWindow(int width, int height);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    bool Ok() const { return mWindow != 0; }
    uint32_t Id() const { return mWindow; }
    void* AsParent() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(mWindow)); }
    // Windows the plug-in's side has put inside this one.
    int ChildCount() const;
    void Resize(int width, int height);
    // As a host closes a plug-in's window and opens it again.
    void Unmap();
    void Map();

private:
    xcb_connection_t* mConnection = nullptr;
    uint32_t mWindow = 0;
};

// A host UI loop: calls the watched targets when their descriptors are
// readable, and the test's condition in between.
class TestRunLoop final : public platform::HostFdWatcher {
public:
    bool WatchFd(int fd, platform::FdEventTarget* target) override;
    void UnwatchFd(platform::FdEventTarget* target) override;
    int Watched() const { return static_cast<int>(mWatched.size()); }

    // Runs until done() is true or timeoutMs pass; the result of done().
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);

    // Called every 20 ms under the main-thread lock, as the plug-in's
    // main-thread timer runs (it sends what the helper could not take yet).
    std::function<void()> tick;

private:
    std::vector<std::pair<int, platform::FdEventTarget*>> mWatched;
};

} // namespace orl::test
