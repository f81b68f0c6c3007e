#pragma once
// Questions about the host's X11 windows asked from the host's UI thread,
// through the process's X connection (no GTK here), each answer waited for
// within the bound of platform/XReplies.h. Until that connection is ready
// (it is made in the background) every answer is "unknown": callers ask
// again later. Main thread only.
#include <cstdint>

namespace orl::editor {

// Size of the window; false when unknown (no display or connection yet, no
// such window, no answer in time).
bool QueryWindowSize(uint32_t window, int& width, int& height);

// Whether the window and every window above it are mapped (what a user can
// see); false in viewable when a host unmapped its editor window. False
// when unknown.
bool QueryWindowViewable(uint32_t window, bool& viewable);

// Whether the window exists (the server knows it); false when unknown (no
// connection yet, no answer in time).
bool QueryWindowExists(uint32_t window, bool& exists);

// How much larger than the window the top-level window holding it is (the
// host's own bars and borders around its editor window, and a window
// manager's frame); false when unknown.
bool QueryTopLevelMargin(uint32_t window, int& width, int& height);

// The size of the display's default screen, from what the server told at
// connection (no request); false without a display or connection yet.
bool DisplayScreenSize(int& width, int& height);

} // namespace orl::editor
