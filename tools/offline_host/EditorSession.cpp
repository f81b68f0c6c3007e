/*
 * Opens a plug-in's editor in an X11 window of its own, lets it run, resizes it, saves a picture
 * of it and reports which parameters moved meanwhile. RunEditorSession leads; EditorFrame is the
 * host side the view talks to, both as its frame and as its run loop. Handlers and timers are
 * called only while EditorFrame::Run is looping, on the caller's thread, so each wait in the
 * session is a call to Run. Screenshot reads the result back from the X server.
 */
#include "tools/offline_host/EditorSession.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace orl::host {

using namespace Steinberg;

// Gives back the reference taken at each registration that was not unregistered.
EditorFrame::~EditorFrame()
{
    for (auto& [fd, handler] : mHandlers) handler->release();
    for (Linux::ITimerHandler* timer : mTimers) timer->release();
}

// The order is the window first, then the view, so that the view hears of its new size once the
// resize of its parent has been requested. An empty onResize is allowed and leaves only the view's
// part.
tresult PLUGIN_API EditorFrame::resizeView(IPlugView* view, ViewRect* rect)
{
    if (!view || !rect) return kInvalidArgument;
    if (onResize) onResize(rect->getWidth(), rect->getHeight());
    return view->onSize(rect);
}

tresult PLUGIN_API EditorFrame::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (!handler) return kInvalidArgument;
    handler->addRef();
    mHandlers.emplace_back(fd, handler);
    return kResultTrue;
}

// Removes one registration per call, the first that holds this handler, along with the one
// reference taken for it. An unknown handler gives kInvalidArgument.
tresult PLUGIN_API EditorFrame::unregisterEventHandler(Linux::IEventHandler* handler)
{
    for (auto it = mHandlers.begin(); it != mHandlers.end(); ++it) {
        if (it->second != handler) continue;
        mHandlers.erase(it);
        handler->release();
        return kResultTrue;
    }
    return kInvalidArgument;
}

// The requested interval is not used: every registered timer fires on the 20 ms beat kept by Run.
tresult PLUGIN_API EditorFrame::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval)
{
    if (!handler) return kInvalidArgument;
    handler->addRef();
    mTimers.push_back(handler);
    return kResultTrue;
}

tresult PLUGIN_API EditorFrame::unregisterTimer(Linux::ITimerHandler* handler)
{
    for (auto it = mTimers.begin(); it != mTimers.end(); ++it) {
        if (*it != handler) continue;
        mTimers.erase(it);
        handler->release();
        return kResultTrue;
    }
    return kInvalidArgument;
}

// Each interface is a separate base with its own address, so the casts must name the base asked
// for. FUnknown is reached through IPlugFrame because both bases derive from it and a direct cast
// would be ambiguous.
tresult PLUGIN_API EditorFrame::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
        *obj = static_cast<Linux::IRunLoop*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// Returns true as soon as done() holds and false once the timeout has passed. done() is asked
// first, so a condition that already holds succeeds even with a timeout of 0. A handler that runs
// long delays the return, as the deadline is checked only between passes.
bool EditorFrame::Run(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto nextTick = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::vector<pollfd> fds;
        // Rebuilt on every pass, since handlers may come and go between passes. The 5 ms limit on
        // the poll keeps done(), the deadline and the timers served when no descriptor is ready.
        for (const auto& [fd, handler] : mHandlers) fds.push_back({fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 5);
        // A handler may unregister itself (or another) while it runs.
        const auto watched = mHandlers;
        // Entry i of both lists is the same registration, because mHandlers does not change
        // between the two copies.
        for (std::size_t i = 0; i < fds.size() && i < watched.size(); ++i)
            if (fds[i].revents != 0) watched[i].second->onFDIsSet(watched[i].first);
        if (std::chrono::steady_clock::now() >= nextTick) {
            // Steps from the planned time, not from now, so lateness does not add up: a tick due
            // at 40 ms but run at 47 ms is still followed by one due at 60 ms. After a long stall
            // the missed ticks are made up one per pass.
            nextTick += std::chrono::milliseconds(20);
            const auto ticking = mTimers;
            for (Linux::ITimerHandler* timer : ticking) timer->onTimer();
        }
    }
    return true;
}

namespace {

struct XcbDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// The window's pixels as the screen shows them (read from the root window,
// so that the editor's own windows inside it are included).
bool Screenshot(xcb_connection_t* c, xcb_window_t window, RgbImage& image, std::string& error)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // XCB replies are allocated with malloc and belong to the caller, hence std::free as the
    // deleter. A failed request gives a null reply.
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr),
        &std::free);
    if (!geometry || !origin) {
        error = "cannot measure the editor window";
        return false;
    }
    const int w = geometry->width, h = geometry->height;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> shot(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, origin->dst_x, origin->dst_y,
                                          static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u),
                            nullptr),
        &std::free);
    // Four bytes a pixel are required before the copy below: a 100 by 50 window needs 20000. The
    // reply is also null if the rectangle reaches beyond the root window.
    if (!shot || xcb_get_image_data_length(shot.get()) < w * h * 4) {
        error = "cannot read the editor window's pixels (a 24-bit screen is needed)";
        return false;
    }
    const uint8_t* pixels = xcb_get_image_data(shot.get()); // BGRX, 32 bits a pixel
    image.width = w;
    image.height = h;
    image.rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    // Swaps blue and red and drops the fourth byte: 10, 20, 30, 0 becomes 30, 20, 10.
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * static_cast<std::size_t>(h); ++i) {
        image.rgb[3 * i] = pixels[4 * i + 2];
        image.rgb[3 * i + 1] = pixels[4 * i + 1];
        image.rgb[3 * i + 2] = pixels[4 * i];
    }
    return true;
}

} // namespace

// Returns true only if the picture was taken and written; otherwise error says why. Parameters
// that moved are listed in the report and do not affect the result.
bool RunEditorSession(Vst::IEditController& controller, const std::string& pngPath, int waitMs, EditorReport& report,
                      std::string& error)
{
    IPlugView* view = controller.createView(Vst::ViewType::kEditor);
    if (!view) {
        error = "the plug-in has no editor";
        return false;
    }
    struct ViewReleaser {
        IPlugView* v;
        ~ViewReleaser() { v->release(); }
    } releaser{view};
    if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
        error = "the editor does not embed in X11 windows";
        return false;
    }
    std::unique_ptr<xcb_connection_t, XcbDeleter> c(xcb_connect(nullptr, nullptr));
    // xcb_connect returns a connection object even on failure, so the error has to be asked for;
    // the deleter frees that object too.
    if (xcb_connection_has_error(c.get())) {
        error = "no X display (set DISPLAY)";
        return false;
    }
    // These dimensions stand if getSize leaves the rectangle untouched.
    ViewRect size(0, 0, 1180, 760);
    view->getSize(&size);
    report.width = size.getWidth();
    report.height = size.getHeight();
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
    const xcb_window_t window = xcb_generate_id(c.get());
    const uint32_t background[] = {screen->black_pixel};
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                      static_cast<uint16_t>(report.width), static_cast<uint16_t>(report.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, background);
    xcb_map_window(c.get(), window);
    xcb_flush(c.get());
    auto resizeWindow = [&](int w, int h) {
        const uint32_t values[] = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
        xcb_configure_window(c.get(), window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        xcb_flush(c.get());
    };

    EditorFrame frame;
    frame.onResize = resizeWindow;
    // Set before attached(), so that the view can already reach the run loop while it attaches.
    view->setFrame(&frame);
    std::vector<double> before;
    const int32 count = controller.getParameterCount();
    std::vector<Vst::ParamID> ids;
    for (int32 i = 0; i < count; ++i) {
        Vst::ParameterInfo info{};
        if (controller.getParameterInfo(i, info) != kResultOk) continue;
        // Both lists grow together, which keeps ids[i] and before[i] paired even when a parameter
        // is skipped.
        ids.push_back(info.id);
        before.push_back(controller.getParamNormalized(info.id));
    }
    auto anyMoved = [&] {
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (std::abs(controller.getParamNormalized(ids[i]) - before[i]) > 1e-9) return true;
        return false;
    };

    if (view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window)), kPlatformTypeX11EmbedWindowID) !=
        kResultTrue) {
        // The frame is a local object, so the view must let go of it before this return destroys
        // it.
        view->setFrame(nullptr);
        error = "the editor refused the window";
        return false;
    }
    // Ends at the first parameter that moves, or after waitMs; running out of time is not an error
    // here.
    frame.Run(anyMoved, waitMs);
    frame.Run([] { return false; }, 500); // let the page paint

    // The host's resize, as a user dragging the window's corner.
    ViewRect resized(0, 0, report.width + 100, report.height + 60);
    // The view may alter the rectangle, so the window, the view and the report all take the size
    // it settled on. An editor of 1180 by 760 is asked for 1280 by 820.
    view->checkSizeConstraint(&resized);
    resizeWindow(resized.getWidth(), resized.getHeight());
    view->onSize(&resized);
    frame.Run([] { return false; }, 700);
    report.resizedWidth = resized.getWidth();
    report.resizedHeight = resized.getHeight();

    RgbImage image;
    // A failed screenshot skips the file but not the steps below, which must still restore the
    // size and detach the view.
    const bool shot = Screenshot(c.get(), window, image, error) && writePng(pngPath, image, error);
    // Back to the size it opened at: this test resize is not the user's
    // choice, and must not become the size new editors open at.
    // The plug-in reads the window's size over its own connection, so the
    // server must have applied the resize (a round trip on ours) before the
    // view hears of it and closes.
    ViewRect original(0, 0, report.width, report.height);
    resizeWindow(report.width, report.height);
    // The server handles one connection's requests in order, so any reply shows that the resize
    // before it was processed; the reply itself is discarded.
    std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    view->onSize(&original);
    frame.Run([] { return false; }, 300);
    view->removed();
    view->setFrame(nullptr);
    // Compares end values with those read before attaching, so a parameter that moved and came
    // back is not listed.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const double after = controller.getParamNormalized(ids[i]);
        if (std::abs(after - before[i]) > 1e-9) report.moved.push_back({ids[i], before[i], after});
    }
    xcb_destroy_window(c.get(), window);
    xcb_flush(c.get());
    return shot;
}

} // namespace orl::host
