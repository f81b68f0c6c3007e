#include "editor/HostWindowQueries.h"

#include <algorithm>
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

bool QueryWindowExists(uint32_t window, bool& exists)
{
    xcb_connection_t* c = window != 0 ? platform::SharedXConnection() : nullptr;
    if (!c)
        return false;
    bool refused = false;
    void* reply = platform::WaitForXReply(c, xcb_get_geometry(c, window).sequence, &refused);
    std::free(reply);
    if (!reply && !refused)
        return false;
    exists = reply != nullptr;
    return true;
}

bool QueryTopLevelMargin(uint32_t window, int& width, int& height)
{
    xcb_connection_t* c = window != 0 ? platform::SharedXConnection() : nullptr;
    int innerWidth = 0;
    int innerHeight = 0;
    if (!c || !QueryWindowSize(window, innerWidth, innerHeight))
        return false;
    // Up to the child of the root: the outermost window on the screen.
    uint32_t current = window;
    for (;;) {
        auto* tree = static_cast<xcb_query_tree_reply_t*>(
            platform::WaitForXReply(c, xcb_query_tree(c, current).sequence));
        if (!tree)
            return false;
        const uint32_t parent = tree->parent;
        const uint32_t root = tree->root;
        std::free(tree);
        if (parent == root || parent == 0)
            break;
        current = parent;
    }
    int outerWidth = 0;
    int outerHeight = 0;
    if (!QueryWindowSize(current, outerWidth, outerHeight))
        return false;
    width = std::max(0, outerWidth - innerWidth);
    height = std::max(0, outerHeight - innerHeight);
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
