#pragma once
// A small offline VST3 host: loads a bundle by path, creates its instrument,
// sets it up, renders MIDI to audio block by block, and saves and restores its
// state, calling the plug-in in the order real hosts do.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "tools/offline_host/HostClasses.h"
#include "tools/offline_host/MidiFile.h"
#include "tools/offline_host/WavFile.h"

namespace orl::host {

// A loaded bundle: dlopen, ModuleEntry, GetPluginFactory; undone in reverse.
class Vst3Module {
public:
    static std::unique_ptr<Vst3Module> load(const std::filesystem::path& bundle, std::string& error);
    ~Vst3Module();
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    Steinberg::IPluginFactory* factory() const { return factory_; }
    // The .so inside the bundle for this machine.
    static std::filesystem::path libraryPath(const std::filesystem::path& bundle);

private:
    Vst3Module() = default;
    void* handle_ = nullptr;
    Steinberg::IPluginFactory* factory_ = nullptr;
};

struct ParamChange {
    std::int64_t sample = 0; // absolute position
    ParamID id = 0;
    ParamValue normalized = 0.0;
};

struct RenderOptions {
    double sampleRate = 48000.0;
    int blockSize = 512;
    bool doublePrecision = false;
    double tempo = 120.0;
};

class OfflineHost {
public:
    explicit OfflineHost(std::string hostName = "Orlune Offline Host");
    ~OfflineHost();
    OfflineHost(const OfflineHost&) = delete;
    OfflineHost& operator=(const OfflineHost&) = delete;

    // Loads the bundle and creates the first "Audio Module Class" it registers
    // (or the one named className), initialised as component and (same object
    // or its own) controller. With factoryContext set, the factory first gets
    // the host application as its host context (IPluginFactory3).
    bool open(const std::filesystem::path& bundle, std::string& error, const std::string& className = "",
              bool factoryContext = false);
    void close();

    Steinberg::Vst::IComponent* component() const { return component_; }
    Steinberg::Vst::IAudioProcessor* processor() const { return processor_; }
    Steinberg::Vst::IEditController* controller() const { return controller_; }
    Steinberg::IPluginFactory* factory() const { return module_ ? module_->factory() : nullptr; }
    RecordingComponentHandler& componentHandler() { return handler_; }

    // setupProcessing, setActive(true), setProcessing(true).
    bool start(const RenderOptions& options, std::string& error);
    // setProcessing(false), setActive(false).
    void stop();
    // After start(): the values become the plug-in's starting point rather
    // than changes it glides to. One process call of no samples hands them
    // over, then processing restarts (setProcessing false, then true), which
    // a plug-in answers with a reset that settles on them, as after a state.
    bool startFrom(const std::vector<ParamChange>& values);

    // One process call of n samples (n may be 0) at the current position. Events
    // and changes carry offsets within this block. Output audio is appended to
    // `out`; output events the plug-in produced are left in outputEvents().
    bool processBlock(int n, const std::vector<MidiEvent>& midi, const std::vector<ParamChange>& changes,
                      StereoBuffer& out);
    const EventList& outputEvents() const { return outputEvents_; }

    // What the next process calls carry besides the MIDI and changes given.
    struct BlockOptions {
        bool outputEvents = true;   // hand the plug-in an output event list
        bool processContext = true; // hand the plug-in a process context
        std::vector<Steinberg::Vst::Event> rawEvents; // input events as they stand (offsets within the block)
    };
    BlockOptions blockOptions;
    HostApplication& hostApplication() { return hostApp_; }

    // The plug-in's main thread runs in rendered time: its timers (registered with
    // the host's run loop, offered through the host context) fire between blocks,
    // every kMainThreadTickMs of rendered audio, so that what the main thread does
    // (a SysEx applied, a page message) lands at the same sample on every run. Call
    // before open(); the loop outlives the host.
    static constexpr int kMainThreadTickMs = 20;
    void runMainThreadInRenderedTime(ManualRunLoop& loop)
    {
        mainLoop_ = &loop;
        hostApp_.runLoop = &loop;
    }

    // Renders `length` samples; events and changes carry absolute positions.
    bool render(const std::vector<MidiEvent>& midi, const std::vector<ParamChange>& changes, std::int64_t length,
                StereoBuffer& out);

    // Component state, then controller state, as hosts store them.
    bool saveState(std::vector<std::uint8_t>& component, std::vector<std::uint8_t>& controller);
    // Component setState, the controller's setComponentState, then its setState.
    bool restoreState(const std::vector<std::uint8_t>& component, const std::vector<std::uint8_t>& controller);

    // Parameter id by its title, or -1.
    std::int64_t findParameter(const std::string& title);

private:
    void toVstEvents(const std::vector<MidiEvent>& midi, ParameterChanges& changes);
    std::int64_t mainTickSamples() const;

    HostApplication hostApp_;
    RecordingComponentHandler handler_;
    std::unique_ptr<Vst3Module> module_;
    Steinberg::Vst::IComponent* component_ = nullptr;
    Steinberg::Vst::IAudioProcessor* processor_ = nullptr;
    Steinberg::Vst::IEditController* controller_ = nullptr;
    Steinberg::Vst::IMidiMapping* midiMapping_ = nullptr;
    bool separateController_ = false;
    bool active_ = false;
    RenderOptions options_;
    std::int64_t position_ = 0;
    ManualRunLoop* mainLoop_ = nullptr;
    std::int64_t nextMainTick_ = 0; // rendered position of the next main-thread tick
    EventList inputEvents_;
    EventList outputEvents_;
    ParameterChanges inputChanges_;
    ParameterChanges outputChanges_;
    Steinberg::Vst::ProcessContext context_{};
    std::vector<std::vector<std::uint8_t>> sysexHold_; // keeps SysEx bytes alive during process
};

} // namespace orl::host
