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
    // The server's process (tests stop it to play a server too busy to answer).
    int Pid() const { return mServer.Pid(); }

private:
    platform::ChildProcess mServer;
    std::string mProblem;
    std::string mName;
    std::string mSavedDisplay;
    bool mHadDisplay = false;
};

// Waits until the process's X connection, made in the background, is ready
// and answers (as a host's loop would ask again later); false after
// timeoutMs.
bool WaitForSharedXConnection(int timeoutMs = 5000);

// A top-level X11 window, as a host makes for a plug-in's editor.
class HostWindow {
public:
    // How the window treats the window embedded in it: a plain parent keeps
    // going; a socket (as GTK's GtkSocket, which Ardour uses) destroys
    // itself once a window that was embedded in it goes.
    enum class Kind { Plain, Socket };

    // With made false only the window's id is taken: hosts may hand a window
    // over before the server has made it. Make() then makes it.
    HostWindow(int width, int height, Kind kind = Kind::Plain, bool made = true);
    void Make();
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    bool Ok() const { return mWindow != 0; }
    uint32_t Id() const { return mWindow; }
    void* AsParent() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(mWindow)); }
    // Windows the plug-in's side has put inside this one.
    int ChildCount() const;
    // Mapped windows at any depth inside this one (the plug-in's and its
    // helper's).
    int MappedWindowsInside() const;
    void Resize(int width, int height);
    // A mapped window inside this one (a host's editor window below its own
    // bar); 0 when it could not be made. It goes with this one.
    uint32_t MakeChild(int x, int y, int width, int height);
    // As a host closes a plug-in's window and opens it again.
    void Unmap();
    void Map();
    // Handles what the server reported (a socket's reaction to its embedded
    // window going); the test loop calls it on each tick.
    void Pump();
    void Destroy();
    // Whether the server still knows the window.
    bool Exists() const;
    // Mapped windows standing on their own on the screen (children of the
    // root), this one included while it is there.
    int MappedTopLevels() const;
    // What the screen shows where this window is (what the plug-in's
    // windows inside it show included), as 0xRRGGBB, row by row; empty
    // when unknown. With a width and height, only that part of it (quicker
    // to read, for tests that look many times a second).
    std::vector<uint32_t> Pixels(int x = 0, int y = 0, int width = 0, int height = 0) const;

private:
    xcb_connection_t* mConnection = nullptr;
    uint32_t mWindow = 0;
    Kind mKind = Kind::Plain;
    int mWidth = 0;
    int mHeight = 0;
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
