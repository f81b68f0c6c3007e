/*
 * Answers questions about window and screen sizes from the X server or the connection's setup
 * data. The two free query functions block for one reply, while TopLevelMarginQuery keeps a single
 * request under way and advances a step with each answer that Poll collects. Its steps run from
 * the inner window's size up the chain of parents to the outermost window's size. Results are
 * written only when there is an answer.
 */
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

bool QueryWindowExists(uint32_t window, bool& exists)
{
    xcb_connection_t* c = window != 0 ? platform::SharedXConnection() : nullptr;
    if (!c)
        return false;
    // A missing reply alone is ambiguous: with refused set the server said there is no such
    // window, without it nothing is known and exists stays untouched.
    bool refused = false;
    void* reply = platform::WaitForXReply(c, xcb_get_geometry(c, window).sequence, &refused);
    std::free(reply);
    if (!reply && !refused)
        return false;
    exists = reply != nullptr;
    return true;
}

bool TopLevelMarginQuery::Start(uint32_t window)
{
    // An answer still due for an earlier window must not be taken as this one's.
    mReply.Cancel();
    xcb_connection_t* c = window != 0 ? platform::SharedXConnection() : nullptr;
    if (!c)
        return false;
    Ask(c, Step::kInnerSize, window);
    return true;
}

void TopLevelMarginQuery::Ask(xcb_connection_t* c, Step step, uint32_t window)
{
    // Poll casts the reply by mStep, so step and request have to change together.
    mStep = step;
    mCurrent = window;
    mReply.Start(c, step == Step::kParent ? xcb_query_tree(c, window).sequence : xcb_get_geometry(c, window).sequence);
}

TopLevelMarginQuery::QueryState TopLevelMarginQuery::Poll(int& width, int& height)
{
    if (!mReply.IsWaiting())
        return QueryState::kIdle;
    void* reply = nullptr;
    const platform::PendingXReply::ReplyState status = mReply.Poll(&reply);
    if (status == platform::PendingXReply::ReplyState::kWaiting)
        return QueryState::kWaiting;
    if (status != platform::PendingXReply::ReplyState::kAnswered)
        return QueryState::kFailed;
    xcb_connection_t* c = platform::SharedXConnection();
    switch (mStep) {
    case Step::kInnerSize: {
        const auto* geometry = static_cast<const xcb_get_geometry_reply_t*>(reply);
        mInnerWidth = geometry->width;
        mInnerHeight = geometry->height;
        std::free(reply);
        Ask(c, Step::kParent, mCurrent);
        return QueryState::kWaiting;
    }
    case Step::kParent: {
        // Up to the child of the root: the outermost window on the screen.
        const auto* tree = static_cast<const xcb_query_tree_reply_t*>(reply);
        // Read before the reply is freed. For a window in H in a frame F, the answers are H, then
        // F, then the root; at the root mCurrent is still F, whose size is asked next.
        const uint32_t parent = tree->parent;
        const bool top = parent == tree->root || parent == 0;
        std::free(reply);
        Ask(c, top ? Step::kOuterSize : Step::kParent, top ? mCurrent : parent);
        return QueryState::kWaiting;
    }
    case Step::kOuterSize: {
        const auto* geometry = static_cast<const xcb_get_geometry_reply_t*>(reply);
        // An outer 1010x640 around an inner 1000x600 gives 10 and 40. The two sizes come from
        // different turns and either window may be the larger, so a negative difference counts as
        // 0.
        width = std::max(0, geometry->width - mInnerWidth);
        height = std::max(0, geometry->height - mInnerHeight);
        std::free(reply);
        return QueryState::kDone;
    }
    }
    std::free(reply);
    return QueryState::kFailed;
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
    // The list ran out before reaching the default screen's number.
    if (it.rem == 0 || !it.data)
        return false;
    width = it.data->width_in_pixels;
    height = it.data->height_in_pixels;
    return width > 0 && height > 0;
}

} // namespace orl::editor
