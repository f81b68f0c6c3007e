/*
 * Makes a child window inside the host's and follows its creation as a small state machine. Create
 * records the wanted size and Ask sends the requests; repeated Poll calls move kMaking to kReady,
 * to kFailed, or through a timed retry back to Ask. The window id is used only together with the
 * connection generation it was made on. Release passes that pair out, so the window can outlive
 * this object until DestroyWindow gets it.
 */
#include "editor/HostContainerWindow.h"

#include <array>
#include <chrono>
#include <cstdlib>

namespace orl::editor {

namespace {

using platform::PendingXReply;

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

// Replaces the whole property; the fields left at zero have no flag set and so say nothing.
void SetMinSize(xcb_connection_t* c, uint32_t window, int width, int height)
{
    std::array<uint32_t, kHintsLength> hints{};
    hints[0] = kMinSizeFlag;
    hints[kMinWidthAt] = Side(width);
    hints[kMinHeightAt] = Side(height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        kHintsLength, hints.data());
}

// The shared connection, when window was made on it (a replaced
// connection's windows went with it, and their ids may be another's now).
xcb_connection_t* ConnectionOf(uint32_t window, uint64_t generation)
{
    return window != 0 ? platform::SharedXConnectionOf(generation) : nullptr;
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

bool HostContainerWindow::Create(uint32_t host, int width, int height)
{
    Destroy();
    xcb_connection_t* c = host != 0 ? platform::SharedXConnection() : nullptr;
    if (!c)
        return false;
    mHost = host;
    mWidth = width;
    mHeight = height;
    // Reset here and not in Ask, so that the count covers all the retries of one Create.
    mTries = 0;
    Ask(c);
    return true;
}

void HostContainerWindow::Ask(xcb_connection_t* c)
{
    mWindow = xcb_generate_id(c);
    mConnection = platform::SharedXConnectionGeneration();
    // The checked form ties a refusal to this cookie, where mMade finds it. The requests after it
    // are unchecked: their errors arrive as events, which DrainEvents drops.
    const xcb_void_cookie_t made = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, mWindow, mHost, 0, 0,
                                                             Side(mWidth), Side(mHeight), 0,
                                                             XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0,
                                                             nullptr);
    SetMinSize(c, mWindow, mWidth, mHeight);
    xcb_map_window(c, mWindow);
    mMade.Start(c, made);
    mState = State::kMaking;
    mRetryAtMs = 0;
    ++mTries;
}

HostContainerWindow::State HostContainerWindow::Poll()
{
    // A ready window has no request left to report a broken connection, so the generation is
    // compared on each call.
    if (mState == State::kReady && !ConnectionOf(mWindow, mConnection))
        mState = State::kNone; // gone with its connection
    if (mState != State::kMaking)
        return mState;
    if (mRetryAtMs != 0) {
        // Asked again once the host has had time to make its window.
        if (xcb_connection_t* c = platform::SharedXConnectionOf(mConnection)) {
            if (NowMs() >= mRetryAtMs)
                Ask(c);
        } else {
            mState = State::kNone;
        }
        return mState;
    }
    uint8_t error = 0;
    switch (mMade.Poll(&error)) {
    case PendingXReply::ReplyState::kWaiting: break;
    case PendingXReply::ReplyState::kAnswered: mState = State::kReady; break;
    case PendingXReply::ReplyState::kRefused:
        // Nothing was made under this id, so Resize and Destroy must not send requests for it.
        mWindow = 0;
        // Only a bad window id is worth another try. The 100th refusal fails, after 99 pauses of
        // 50 ms, so at least 4.95 s after the first.
        if (error == XCB_WINDOW && mTries < kMaxTries) {
            mRetryAtMs = NowMs() + kRetryMs; // no such host window, yet
            break;
        }
        mState = State::kFailed; // the host's window is gone
        break;
    default: // the connection broke: the window went with it
        mWindow = 0;
        mState = State::kNone;
        break;
    }
    return mState;
}

void HostContainerWindow::Resize(int width, int height)
{
    // Kept even when there is no window to resize: a retry through Ask then makes it at the new
    // size.
    mWidth = width;
    mHeight = height;
    xcb_connection_t* c = ConnectionOf(mWindow, mConnection);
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

// Also works while the window is still being made, as its id is already chosen. Afterwards this
// object holds no window, so a following Destroy sends nothing.
HostContainerWindow::Released HostContainerWindow::Release()
{
    const Released released{mWindow, mConnection};
    mMade.Cancel();
    mWindow = 0;
    mState = State::kNone;
    mRetryAtMs = 0;
    return released;
}

void HostContainerWindow::DestroyWindow(const Released& window)
{
    if (xcb_connection_t* c = ConnectionOf(window.window, window.connection)) {
        xcb_destroy_window(c, window.window);
        xcb_flush(c);
    }
}

void HostContainerWindow::DrainEvents()
{
    xcb_connection_t* c = platform::SharedXConnection();
    if (!c)
        return;
    // Takes every event queued on the shared connection, not just this window's, so no other code
    // in the process can count on seeing events there. Each one is ours to free.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c))
        std::free(event);
}

} // namespace orl::editor
