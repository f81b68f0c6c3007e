#pragma once
// A window of the plug-in's own inside the host's editor window, made
// through the process's X connection; the UI helper's page sits in it, not
// in the host's window. Some hosts (a GtkSocket, as in Ardour) destroy their
// window as soon as the window embedded in it goes away: with this window
// between them, a helper that dies takes only its own window with it, and
// a new helper finds its parent still there. Nothing here waits for the X
// server: the window is asked for, and whether it exists is learnt on a
// later turn (Poll), however long the server takes. Main thread only.
#include <cstdint>

#include "platform/XReplies.h"

namespace orl::editor {

class HostContainerWindow {
public:
    enum class State {
        kNone,   // not asked for, or the connection it was made on broke
        kMaking, // asked for, the server has not made it yet
        kReady,  // the window exists
        kFailed, // the host's window is gone (nothing was made)
    };

    // A host may hand its window over before the server has made it (its
    // request still on its way): the window is asked for again, this often,
    // before the host's is taken as gone. Counted in the server's answers,
    // so that a slow server gets as many chances as a quick one.
    static constexpr int kMaxTries = 100;
    static constexpr int kRetryMs = 50;

    HostContainerWindow() = default;
    ~HostContainerWindow() { Destroy(); }
    HostContainerWindow(const HostContainerWindow&) = delete;
    HostContainerWindow& operator=(const HostContainerWindow&) = delete;

    // Asks for the window, mapped, filling host at width x height; false
    // (kNone) when the process's X connection is not ready yet: ask again on
    // a later turn.
    bool Create(uint32_t host, int width, int height);
    // The state, after looking for the server's answer without waiting.
    State Poll();
    // Sizes the window and the size it asks of its parent.
    void Resize(int width, int height);
    // Destroys the window (harmless when the host destroyed it already).
    void Destroy();
    // Hands the window over to be destroyed later (DestroyWindow): a helper
    // that is closing takes its page down inside it first.
    struct Released {
        uint32_t window = 0;
        uint64_t connection = 0; // the connection's generation it was made on
    };
    Released Release();
    static void DestroyWindow(const Released& window);
    // The window once it exists, else 0.
    uint32_t Id() const { return mState == State::kReady ? mWindow : 0; }

    // Reads and drops what the server sent this process unasked: the
    // messages a host's socket sends its embedded window, and the errors of
    // requests on windows that are gone. Without this they pile up.
    static void DrainEvents();

private:
    // Sends the requests that make the window.
    void Ask(xcb_connection_t* c);

    State mState = State::kNone;
    uint32_t mHost = 0;
    int mWidth = 0;
    int mHeight = 0;
    uint32_t mWindow = 0;
    uint64_t mConnection = 0;
    platform::PendingXRequest mMade;
    int mTries = 0;
    int64_t mRetryAtMs = 0; // 0: a request is on its way
};

} // namespace orl::editor
