#pragma once
// Opening a plug-in's editor as a Linux host does: an X11 window of our own,
// a plug frame whose run loop watches descriptors and runs timers, the size
// negotiation, and a screenshot of what the editor drew.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "tools/offline_host/PngFile.h"

namespace orl::host {

// The host's plug frame and UI run loop; Run drives both.
class EditorFrame final : public Steinberg::IPlugFrame, public Steinberg::Linux::IRunLoop {
public:
    ~EditorFrame();
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* rect) override;
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Runs the loop (timers every 20 ms) until done() or timeoutMs; done()'s answer.
    bool Run(const std::function<bool()>& done, int timeoutMs);
    int WatchedDescriptors() const { return static_cast<int>(mHandlers.size()); }
    // Called when the plug-in asks for a new size (resizeView).
    std::function<void(int, int)> onResize;

private:
    std::vector<std::pair<int, Steinberg::Linux::IEventHandler*>> mHandlers;
    std::vector<Steinberg::Linux::ITimerHandler*> mTimers;
};

struct EditorReport {
    int width = 0, height = 0;               // as the view asked
    int resizedWidth = 0, resizedHeight = 0; // after the host's resize
    // Parameters the page moved: id, before, after (normalized).
    struct Moved {
        Steinberg::Vst::ParamID id;
        double before, after;
    };
    std::vector<Moved> moved;
};

// Opens the controller's editor in a new window on the X display, waits up
// to waitMs for the page to move a parameter, resizes the window, writes a
// screenshot to pngPath and closes the editor. False with error on failure.
bool RunEditorSession(Steinberg::Vst::IEditController& controller, const std::string& pngPath, int waitMs,
                      EditorReport& report, std::string& error);

} // namespace orl::host
