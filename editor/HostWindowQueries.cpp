#include "editor/HostWindowQueries.h"

#include <cstdlib>

#include "platform/XReplies.h"

namespace orl::editor {

bool QueryWindowSize(uint32_t window, int& width, int& height)
{
    xcb_connection_t* c = window != 0 ? platform::SharedXConnection() : nullptr;
    if (!c)
        return false;
    auto* reply =
        static_cast<xcb_get_geometry_reply_t*>(platform::WaitForXReply(c, xcb_get_geometry(c, window).sequence));
    if (!reply)
        return false;
    width = reply->width;
    height = reply->height;
    std::free(reply);
    return true;
}

bool QueryWindowViewable(uint32_t window, bool& viewable)
{
    xcb_connection_t* c = window != 0 ? platform::SharedXConnection() : nullptr;
    if (!c)
        return false;
    auto* reply = static_cast<xcb_get_window_attributes_reply_t*>(
        platform::WaitForXReply(c, xcb_get_window_attributes(c, window).sequence));
    if (!reply)
        return false;
    // Viewable: mapped, and so is every ancestor.
    viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return true;
}

bool DisplayScreenSize(int& width, int& height)
{
    int screen = 0;
    xcb_connection_t* c = platform::SharedXConnection(&screen);
    if (!c)
        return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem > 0 && i < screen; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0 || !it.data)
        return false;
    width = it.data->width_in_pixels;
    height = it.data->height_in_pixels;
    return width > 0 && height > 0;
}

} // namespace orl::editor
