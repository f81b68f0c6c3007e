#pragma once
// The standalone plug-in base: in Orlune-FX the instrument class derives from it
// where the plug-in derives from the VST3 binding. It takes the device audio that
// the host has cut into 64-frame blocks, feeds the MIDI and SysEx that the host's
// MIDI callback queued into processing, sends MIDI and SysEx straight to the
// host's MIDI output port, resizes the main window when the editor asks for
// another size, and runs the standalone form of the 20 ms main-thread tick.
// There is no host to inform of parameter or preset changes.
//
// Threads: AppProcess runs on the audio device's thread and is the one consumer
// of the device rings; the host's MIDI callback (serialised by one mutex) is
// their one producer. Everything else is main-thread work.
#include <array>
#include <string>

#include "framework/IPluginAPIBase.h"
#include "framework/IPluginProcessor.h"
#include "framework/StatusNotices.h"
#include "standalone/AudioBlockCutter.h"
#include "standalone/InstanceInfo.h"

namespace plugin {

// The buffer sizes the Preferences dialog offers, in frames.
inline constexpr std::array<const char*, 11> kBufferSizeOptions = {"32",  "64",   "96",   "128",  "192", "256",
                                                                   "512", "1024", "2048", "4096", "8192"};

// Outer and client rectangles of a window, top-left origin, y downwards.
struct AppWindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The program's main window as the shell offers it (main thread).
class IAppWindow {
public:
    virtual ~IAppWindow() = default;
    virtual AppWindowRect ClientRect() const = 0;
    virtual AppWindowRect OuterRect() const = 0;
    virtual void SetOuterRect(const AppWindowRect& rect) = 0;
};

class IPluginAPP : public IPluginAPIBase, public IPluginProcessor, public AppBlockProcessor {
public:
    static constexpr int kDeviceMidiRingSize = 32;
    static constexpr int kDeviceSysExRingSize = 4;
    static constexpr int kInitialBlockSize = 512; // until the host opens a stream
    static_assert(kDeviceMidiRingSize == 32 && kDeviceSysExRingSize == 4, "device ring capacities");

    // Main thread: keeps the host (not owned: the host owns this object) and
    // connects every channel. The 20 ms tick starts with StartTimer.
    IPluginAPP(const InstanceInfo& info, const Config& config);
    ~IPluginAPP() override;

    // Main thread: the host starts the tick once the most derived constructor
    // has returned, and stops it before destruction begins, so that no tick
    // reaches a half-built or half-destroyed object.
    void StartTimer();
    void StopTimer();

    // audio thread: one block of the current block size (the host sets it to 64)
    void AppProcess(double** inputs, double** outputs, int nFrames) override;

    // any thread: sent at once on the host's MIDI output port; false without
    // MIDI output in the configuration, without a port, or when sending fails
    bool SendMidiMsg(const IMidiMsg& msg) override;
    bool SendSysEx(const ISysEx& msg) override;
    // main thread: sent at once, never queued
    void SendSysexMsgFromUI(const ISysEx& msg) override { SendSysEx(msg); }
    // main thread: resizes the main window around an editor of that size,
    // keeping its top-left corner; false for the current size or without a window
    bool EditorResize(int width, int height) override;

    // The standalone has no host to inform.
    void BeginInformHostOfParamChange(int /*paramIdx*/) override {}
    void InformHostOfParamChange(int /*paramIdx*/, double /*normalizedValue*/) override {}
    void EndInformHostOfParamChange(int /*paramIdx*/) override {}
    void InformHostOfPresetChange() override {}

    // main thread, every 20 ms: the parameter ring, then the editor's MIDI and
    // SysEx streams, then OnIdle, then the editor's helper program and dialogs,
    // then the host's look at its devices
    void OnAppTimer(Timer& timer);
    // main thread: what the host has to say in the window (a device that
    // stopped), on the page's status line under key until the same key comes
    // with an empty text, also on pages that load later. The base shows nothing.
    virtual void SetStatusNotice(const std::string& /*key*/, const std::string& /*text*/, NoticeKind /*kind*/) {}
    // main thread: what the host has to say once (a settings folder it cannot
    // write), on the page's status line now or on the next page that loads,
    // then forgotten. The base shows nothing.
    virtual void ShowStatusNoticeOnce(const std::string& /*key*/, const std::string& /*text*/, NoticeKind /*kind*/) {}

    IPluginAPPHost* GetAppHost() const { return mAppHost; }
    // Producer: the host's MIDI callback (one at a time, under its mutex).
    IPluginQueue<IMidiMsg>& GetDeviceMidiRing() { return mDeviceMidi; }
    IPluginQueue<SysExData>& GetDeviceSysExRing() { return mDeviceSysEx; }

private:
    IPluginAPPHost* mAppHost;
    IPluginQueue<IMidiMsg> mDeviceMidi{kDeviceMidiRingSize};
    IPluginQueue<SysExData> mDeviceSysEx{kDeviceSysExRingSize};
};

} // namespace plugin
