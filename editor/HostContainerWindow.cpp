#include "editor/HostContainerWindow.h"

#include <array>
#include <cstdlib>

#include "platform/XReplies.h"

namespace orl::editor {

namespace {

// WM_NORMAL_HINTS: 18 numbers, the first the flags; PMinSize marks the
// minimum size (numbers 5 and 6), the size a socket asks of its host.
constexpr uint32_t kMinSizeFlag = 1u << 4;
constexpr int kHintsLength = 18;
constexpr int kMinWidthAt = 5;
constexpr int kMinHeightAt = 6;

uint16_t Side(int size)
{
    return static_cast<uint16_t>(size < 1 ? 1 : (size > 32767 ? 32767 : size));
}

void SetMinSize(xcb_connection_t* c, uint32_t window, int width, int height)
{
    std::array<uint32_t, kHintsLength> hints{};
    hints[0] = kMinSizeFlag;
    hints[kMinWidthAt] = Side(width);
    hints[kMinHeightAt] = Side(height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        kHintsLength, hints.data());
}

} // namespace

bool HostContainerWindow::Create(uint32_t host, int width, int height)
{
    Destroy();
    xcb_connection_t* c = host != 0 ? platform::SharedXConnection() : nullptr;
    if (!c)
        return false;
    const uint32_t window = xcb_generate_id(c);
    const xcb_void_cookie_t made = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, host, 0, 0, Side(width),
                                                             Side(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                                             XCB_COPY_FROM_PARENT, 0, nullptr);
    SetMinSize(c, window, width, height);
    xcb_map_window(c, window);
    // The helper embeds into it at once: it must exist by then.
    if (!platform::SyncXWithin(c)) {
        xcb_destroy_window(c, window);
        xcb_flush(c);
        return false;
    }
    if (xcb_generic_error_t* error = xcb_request_check(c, made)) {
        std::free(error); // the host's window is gone
        return false;
    }
    mWindow = window;
    return true;
}

void HostContainerWindow::Resize(int width, int height)
{
    xcb_connection_t* c = mWindow != 0 ? platform::SharedXConnection() : nullptr;
    if (!c)
        return;
    const uint32_t size[] = {Side(width), Side(height)};
    xcb_configure_window(c, mWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    SetMinSize(c, mWindow, width, height);
    xcb_flush(c);
}

void HostContainerWindow::Destroy()
{
    DestroyWindow(Release());
}

uint32_t HostContainerWindow::Release()
{
    const uint32_t window = mWindow;
    mWindow = 0;
    return window;
}

void HostContainerWindow::DestroyWindow(uint32_t window)
{
    if (window == 0)
        return;
    if (xcb_connection_t* c = platform::SharedXConnection()) {
        xcb_destroy_window(c, window);
        xcb_flush(c);
    }
}

void HostContainerWindow::DrainEvents()
{
    xcb_connection_t* c = platform::SharedXConnection();
    if (!c)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c))
        std::free(event);
}

} // namespace orl::editor
