#pragma once
// Questions about the host's X11 windows asked from the host's UI thread,
// through the process's X connection (no GTK here), each answer waited for
// within the bound of platform/XReplies.h, or looked for on later turns
// (TopLevelMarginQuery). Until that connection is ready (it is made in the
// background) every answer is "unknown": callers ask again later. Main
// thread only.
#include <cstdint>

#include "platform/XReplies.h"

namespace orl::editor {

// Size of the window; false when unknown (no display or connection yet, no
// such window, no answer in time).
bool QueryWindowSize(uint32_t window, int& width, int& height);

// Whether the window exists (the server knows it); false when unknown (no
// connection yet, no answer in time).
bool QueryWindowExists(uint32_t window, bool& exists);

// How much larger than a window the top-level window holding it is (the
// host's own bars and borders around its editor window, and a window
// manager's frame), found over a few turns: one request at a time, up the
// window's ancestors, each answer looked for on a later Poll.
class TopLevelMarginQuery {
public:
    enum class QueryState { kIdle, kWaiting, kDone, kFailed };

    // Starts over for window; false (kIdle) without an X connection yet.
    bool Start(uint32_t window);
    // Takes the answers that came and asks the next question; kDone writes
    // the margin. kFailed: no such window, or the connection broke.
    QueryState Poll(int& width, int& height);
    bool IsWaiting() const { return mReply.IsWaiting(); }
    void Cancel() { mReply.Cancel(); }

private:
    enum class Step { kInnerSize, kParent, kOuterSize };
    void Ask(xcb_connection_t* c, Step step, uint32_t window);

    platform::PendingXReply mReply;
    Step mStep = Step::kInnerSize;
    uint32_t mCurrent = 0;
    int mInnerWidth = 0;
    int mInnerHeight = 0;
};

// The size of the display's default screen, from what the server told at
// connection (no request); false without a display or connection yet.
bool DisplayScreenSize(int& width, int& height);

} // namespace orl::editor
