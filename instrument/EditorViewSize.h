#pragma once
// Measuring and fitting the editor's platform view against the host's view.
// The view is what the web view handed out as the editor's platform view; only
// the desktop web view knows its window hierarchy, so it installs its
// operations here. Without them (headless, tests) a view cannot be measured or
// fitted and both answer false. Main thread only.
#include <cstdint>

namespace orl {

struct EditorViewOps {
    // Size of the view's host (its parent window when it has one, else the
    // view itself), rounded to whole pixels; false when unknown.
    bool (*hostSize)(void* view, int& width, int& height) = nullptr;
    // Fits the view and its direct children to the host's size when they
    // differ; true with the new size only when something changed.
    bool (*fitToHost)(void* view, int& width, int& height) = nullptr;
    // The host's X11 window that holds the view; 0 when unknown.
    uintptr_t (*hostWindow)(void* view) = nullptr;
    // Size of the screen editors open on; false when unknown.
    bool (*screenSize)(int& width, int& height) = nullptr;
};

// Installs the desktop view's operations; a default record removes them.
void SetEditorViewOps(const EditorViewOps& ops);

// False for a null view; true, with both values written, only when both are
// at least 1.
bool GetHostEditorViewSize(void* view, int& width, int& height);

// False for a null view, a view without a host, or when nothing had to change.
bool SyncEditorViewToHost(void* view, int& width, int& height);

// The host's X11 window that holds the view (where keys the page does not use
// are handed back); 0 for a null view or when unknown.
uintptr_t HostEditorWindow(void* view);

// The largest editor the screen can show; false (both untouched) when the
// screen is unknown.
bool GetEditorScreenSize(int& width, int& height);

// True when the process is FL Studio, whose editor views need fitting by hand.
// FL Studio has no Linux build, so this is false here.
bool IsFLStudioApplication();

} // namespace orl
