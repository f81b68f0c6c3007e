/*
 * Forwards the editor's size and window queries to a table of platform functions, and answers
 * false or 0 when the needed function is not installed.
 */
#include "instrument/EditorViewSize.h"

namespace orl {

namespace {
EditorViewOps gOps;
} // namespace

void SetEditorViewOps(const EditorViewOps& ops)
{
    gOps = ops;
}

bool GetHostEditorViewSize(void* view, int& width, int& height)
{
    if (view == nullptr || gOps.hostSize == nullptr) return false;
    int w = 0;
    int h = 0;
    // Measured into locals first, so the caller's width and height stay untouched on failure; a
    // size of 0 by 600 counts as one.
    if (!gOps.hostSize(view, w, h) || w < 1 || h < 1) return false;
    width = w;
    height = h;
    return true;
}

uintptr_t HostEditorWindow(void* view)
{
    if (view == nullptr || gOps.hostWindow == nullptr) return 0;
    return gOps.hostWindow(view);
}

bool SyncEditorViewToHost(void* view, int& width, int& height)
{
    if (view == nullptr || gOps.fitToHost == nullptr) return false;
    int w = 0;
    int h = 0;
    if (!gOps.fitToHost(view, w, h) || w < 1 || h < 1) return false;
    width = w;
    height = h;
    return true;
}

bool GetEditorScreenSize(int& width, int& height)
{
    int w = 0;
    int h = 0;
    if (gOps.screenSize == nullptr || !gOps.screenSize(w, h) || w < 1 || h < 1) return false;
    width = w;
    height = h;
    return true;
}

bool IsFLStudioApplication()
{
    return false;
}

} // namespace orl
