#pragma once
// The application-side host of Orlune-FX, one per process. It owns the plug-in
// object, keeps the device settings in "settings.ini", runs the audio device
// stream (cut into 64-frame blocks, faded in at its start and out before it
// stops) and the MIDI ports (merged inputs, virtual ports, one output).
//
// Threads: everything here is main-thread work except AudioCallback (the audio
// device's thread) and MIDICallback (the MIDI library's threads, serialised by
// one process-wide mutex). The main thread shares with them only three atomic
// flags: exiting, fade-out requested and fade-out done. The plug-in object is
// touched from the audio thread only through AppProcess while a stream runs;
// the main thread reconfigures it only while no stream runs.
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/IPluginStructs.h"
#include "standalone/AppState.h"
#include "standalone/AudioBlockCutter.h"
#include "standalone/AudioDevice.h"
#include "standalone/IPluginAPP.h"

namespace orl {
class JackSharedClient;
}

namespace plugin {

class IPluginAPPHost {
public:
    using AppState = plugin::AppState;
    using PlugMaker = std::function<std::unique_ptr<IPluginAPP>(const InstanceInfo&)>;
    using AudioDeviceMaker = std::function<std::unique_ptr<orl::standalone::AudioDevice>(orl::standalone::AudioApi)>;
    // main thread: a message box (the shell shows it; without a shell it is logged)
    using MessageBox = std::function<void(const std::string& text, const std::string& title)>;

    static constexpr const char* kSettingsFileName = "settings.ini";
    static constexpr const char* kVirtualPortName = "Orlune-FX"; // "To Orlune-FX", "From Orlune-FX"
    // The audio stream in a patchbay; on JACK the MKS-80 link's ports share its client.
    static constexpr const char* kAudioClientName = "Orlune-FX";
    static constexpr const char* kCheckAudioMessage = "Please check the audio settings";
    // The program's message boxes carry its name, as its window does.
    static constexpr const char* kMessageTitle = "Orlune-FX";
    static constexpr unsigned kMidiInputQueueLimit = 100;
    static constexpr int kMaxSysExBytes = SysExData::kMaxSize;
    // Stopping waits for the fade-out buffer at most this long (or four device
    // buffers, when longer): a device that no longer calls back cannot hang it.
    static constexpr int kFadeOutWaitMs = 500;
    // How often a stream or MIDI ports that a server took with it are tried again.
    static constexpr int64_t kDeviceRetryMs = 1000;
    // The status line's notice for a stream that stopped by itself.
    static constexpr const char* kAudioNoticeKey = "audio";
    // The status line's notice that the settings folder cannot be made or written.
    static constexpr const char* kSettingsNoticeKey = "settings";

    // Main thread: a new host, made the process's one host (a previous one is destroyed).
    static IPluginAPPHost* Create(const PlugMaker& makePlug);
    static IPluginAPPHost* Instance() { return sInstance.get(); }
    static void Destroy() { sInstance.reset(); }

    explicit IPluginAPPHost(const PlugMaker& makePlug);
    // Stops audio with its fade-out, closes every MIDI port, deletes the plug-in last.
    ~IPluginAPPHost();
    IPluginAPPHost(const IPluginAPPHost&) = delete;
    IPluginAPPHost& operator=(const IPluginAPPHost&) = delete;

    // --- start-up, settings and audio (main thread) ---
    // InitWithoutMidi, then InitMidiPorts.
    bool Init();
    // The settings, the audio driver and its devices, the plug-in reset and
    // activated: what the stream needs before it starts.
    bool InitWithoutMidi();
    // The MIDI objects, the port lists and the stored ports opened. Listing
    // ports under JACK opens and closes clients, which takes a loaded server
    // tenths of a second: the program does it once its stream runs.
    void InitMidiPorts();
    // The stored settings read, and written back. A settings folder that
    // cannot be made stops nothing: the program runs on the defaults, and
    // the window says so (SettingsNotKept).
    void InitState();
    void UpdateINI();
    // Main thread: the settings folder could not be made (made) or a file in
    // it written, for cause ("no permission", "no space left", ...): the
    // window's status line says so, naming the folder, once per run (whatever
    // fails later is only logged by its writer).
    void SettingsNotKept(bool made, const std::string& cause);
    bool TryToChangeAudioDriverType();
    void ProbeAudioIO();
    std::string GetAudioDeviceName(unsigned id) const;
    std::optional<unsigned> GetAudioDeviceID(const std::string& name) const;
    // Opens the stream of the stored settings; when that fails, says why in a
    // message box ("Please check the audio settings" and the cause).
    bool TryToChangeAudio();
    bool InitAudio(unsigned inputId, unsigned outputId, unsigned sampleRate, unsigned frames);
    void CloseAudio();
    // Main thread, from the plug-in's tick: a stream that stopped by itself (its
    // JACK server went away) is said in the window and opened again once its
    // devices are back; MIDI ports on a JACK server that went away are dropped
    // without a call into it and opened again on the next one. Tries at most
    // once every kDeviceRetryMs. Watches only once InitMidiPorts has run: the
    // timer ticks from construction on, while the seams are still being set.
    void WatchDevices();
    // audio thread: the device stream's callback
    static void AudioCallback(double* output, double* input, unsigned frames, void* host);
    // any thread: the device library's error report, written to standard error
    static void ErrorCallback(const std::string& message);

    // --- editor (main thread) ---
    bool OpenWindow(void* parent);
    void CloseWindow();

    // --- MIDI (main thread unless noted) ---
    bool InitMidi();
    void ProbeMidiIO();
    bool SelectMIDIDevice(ERoute direction, const std::string& name);
    void SelectMIDIInputs(const std::vector<std::string>& wanted, std::vector<std::string>* opened = nullptr);
    bool SelectAllMIDIInputs();
    void CloseMergedMIDIInputs();
    int GetMIDIPortNumber(ERoute direction, const std::string& name) const;
    // MIDI library threads
    static void MIDICallback(double time, std::vector<unsigned char>* message, void* host);

    // --- settings records ---
    AppState& State() { return mState; }             // what the settings file holds
    AppState& TempState() { return mTempState; }     // the Preferences dialog's copy
    const AppState& ActiveState() const { return mActiveState; } // the running stream's

    // --- seams and modes, set before Init ---
    void SetNoIO(bool noIO) { mNoIO = noIO; }
    bool NoIO() const { return mNoIO || !mScreenshotPath.empty(); }
    void SetScreenshotPath(const std::string& path) { mScreenshotPath = path; }
    const std::string& ScreenshotPath() const { return mScreenshotPath; }
    void SetAudioDeviceMaker(AudioDeviceMaker maker) { mMakeAudioDevice = std::move(maker); }
    void SetMessageBox(MessageBox show) { mShowMessage = std::move(show); }
    void ShowMessage(const std::string& text, const std::string& title) const;
    void SetMainWindow(IAppWindow* window) { mMainWindow = window; }
    IAppWindow* MainWindow() const { return mMainWindow; }

    // --- what the rest of the program reads ---
    IPluginAPP* GetPlug() const { return mPlug.get(); }
    orl::standalone::AudioDevice* GetAudioDevice() const { return mAudio.get(); }
    RtMidiOut* GetMidiOutput() const { return mMidiOut.get(); } // null while no output port is chosen
    bool MidiAvailable() const { return mMidiAvailable; }
    const std::filesystem::path& SettingsPath() const { return mINIPath; }
    const std::vector<unsigned>& AudioInputDevices() const { return mAudioInputDevs; }
    const std::vector<unsigned>& AudioOutputDevices() const { return mAudioOutputDevs; }
    const std::vector<std::string>& MidiInputNames() const { return mMidiInputDevNames; }
    const std::vector<std::string>& MidiOutputNames() const { return mMidiOutputDevNames; }
    std::vector<std::string> OpenMergedInputNames() const;
    bool VirtualInputOpen() const { return mVirtualInputOpen; }
    unsigned StreamBufferSize() const { return mBufferSize; }
    uint32_t ProcessedSamples() const { return mCutter.processedSamples(); }
    bool StreamStaged() const { return mCutter.staged(); }
    bool Exiting() const { return mExiting.load(std::memory_order_acquire); }
    // What the audio device really does now: its rate and buffer size while a
    // stream runs, else why none runs.
    std::string AudioStatus() const;
    // Why the last attempt to start audio failed; empty after a success.
    const std::string& AudioProblem() const { return mAudioProblem; }
    // The status line's words for a stream that stopped by itself (its server
    // or device went away), naming the devices it waits for. alsoLost and
    // alsoWaitedFor add, in the same sentence, what else the stop took along
    // ("no MKS-80") and what that waits for (its ports), so that a line cut
    // to its first words still names them.
    std::string StoppedStreamNotice(const std::string& alsoLost = {}, const std::string& alsoWaitedFor = {}) const;

private:
    struct MergedInput {
        std::string name;
        std::unique_ptr<RtMidiIn> input;
    };

    // Fades a running stream out (bounded wait), aborts and closes it.
    void StopStream();
    // The stored devices opened; tellUser: a failure is shown in a message box,
    // else it is only kept in AudioProblem().
    bool OpenStoredAudio(bool tellUser);
    // The window's status line, through the plug-in: what stops the sound
    // stays there until it runs again (empty text).
    void SetAudioNotice(const std::string& text);
    void WatchJackMidi(int64_t now);
    // Main thread: a JACK MIDI object is about to be made; the server it will
    // be on is watched from now on (see WatchJackMidi). False when no server runs.
    bool WatchJackMidiServer() const;
    // RtMidi's objects on a JACK server that went away, kept unused (never
    // closed: their client is gone) until the process ends.
    void AbandonJackMidiObjects();
    std::unique_ptr<RtMidiIn> MakeMidiInput() const;
    std::unique_ptr<RtMidiOut> MakeMidiOutput() const;
    // Main thread: the route's port names, in the order its objects open them
    // by index. False (logged as the caller's) when the MIDI system cannot be
    // reached or the listing broke off; names then hold what was gathered.
    // On JACK it lists through the server's watch client and opens none.
    bool ListMidiPorts(ERoute direction, const char* caller, std::vector<std::string>& names) const;
    void InstallInputCallback(RtMidiIn& input);
    bool SelectSinglePort(ERoute direction, const std::string& name);
    // Destroys the route's single port object (its port closes with it).
    void DropPortlessObject(ERoute direction);

    static std::unique_ptr<IPluginAPPHost> sInstance;

    // Declaration order is destruction order in reverse: the plug-in goes last.
    std::unique_ptr<IPluginAPP> mPlug;
    std::unique_ptr<orl::standalone::AudioDevice> mAudio;
    // The port objects exist only while they hold a port: under JACK each is a
    // client woken every period, and idle ones cost the program its quiet.
    std::unique_ptr<RtMidiIn> mMidiIn; // the virtual input port only
    std::vector<MergedInput> mMergedInputs;
    bool mVirtualInputOpen = false;
    std::unique_ptr<RtMidiOut> mMidiOut;
    bool mMidiAvailable = false; // InitMidi found a MIDI system
    AppState mState;
    AppState mTempState;
    AppState mActiveState;
    double mSampleRate = 44100.0;
    unsigned mBufferSize = 512; // asked of the device, then what it chose
    AudioBlockCutter mCutter;   // the audio thread's state and the two fade flags
    std::atomic<bool> mExiting{false};
    std::atomic<bool> mDevicesUp{false}; // set after InitMidiPorts: the timer may watch
    bool mNoIO = false;
    std::optional<unsigned> mDefaultInputDev;
    std::optional<unsigned> mDefaultOutputDev;
    std::filesystem::path mINIPath;
    std::string mScreenshotPath;
    std::vector<unsigned> mAudioInputDevs;
    std::vector<unsigned> mAudioOutputDevs;
    std::vector<std::string> mMidiInputDevNames;
    std::vector<std::string> mMidiOutputDevNames;
    AudioDeviceMaker mMakeAudioDevice;
    MessageBox mShowMessage;
    IAppWindow* mMainWindow = nullptr;
    std::string mAudioProblem;
    bool mSettingsNoticeGiven = false; // SettingsNotKept has spoken in this run
    // The device watch (main thread).
    bool mAudioWanted = false;  // the stored stream is asked for: kept open, reopened when it stops
    bool mAudioStopped = false; // it stopped by itself and waits for its devices
    bool mStreamRan = false;    // the stream that stopped had run
    int64_t mNextAudioTryMs = 0;
    // A client of the server the JACK MIDI objects are on, never activated
    // (no cost per cycle), made before them: when it is shut down, so are they.
    mutable std::shared_ptr<orl::JackSharedClient> mJackMidiWatch;
    bool mMidiReopenPending = false;
    int64_t mNextMidiTryMs = 0;
};

} // namespace plugin
