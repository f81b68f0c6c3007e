#pragma once
// A window of the plug-in's own inside the host's editor window, made
// through the process's X connection; the UI helper's page sits in it, not
// in the host's window. Some hosts (a GtkSocket, as in Ardour) destroy their
// window as soon as the window embedded in it goes away: with this window
// between them, a helper that dies takes only its own window with it, and
// a new helper finds its parent still there. Main thread only.
#include <cstdint>

namespace orl::editor {

class HostContainerWindow {
public:
    HostContainerWindow() = default;
    ~HostContainerWindow() { Destroy(); }
    HostContainerWindow(const HostContainerWindow&) = delete;
    HostContainerWindow& operator=(const HostContainerWindow&) = delete;

    // Makes the window, mapped, filling host at width x height; false when
    // the X connection is not ready yet or host is gone (nothing is made).
    bool Create(uint32_t host, int width, int height);
    // Sizes the window and the size it asks of its parent.
    void Resize(int width, int height);
    // Destroys the window (harmless when the host destroyed it already).
    void Destroy();
    // Hands the window over to be destroyed later (DestroyWindow): a helper
    // that is closing takes its page down inside it first.
    uint32_t Release();
    static void DestroyWindow(uint32_t window);
    uint32_t Id() const { return mWindow; }

    // Reads and drops what the server sent this process unasked: the
    // messages a host's socket sends its embedded window, and the errors of
    // requests on windows that are gone. Without this they pile up.
    static void DrainEvents();

private:
    uint32_t mWindow = 0;
};

} // namespace orl::editor
