/*
 * Loads a VST3 bundle, creates its component and controller, and drives them offline block by
 * block. The order is open(), start(), then render() or processBlock(); stop() and close() undo
 * these in reverse, and both may be called again without effect. render() cuts the timeline into
 * blocks and makes positions relative to each one, and processBlock() turns them into VST events
 * and parameter changes, calls the plug-in and appends its stereo output. position_ carries the
 * playing time across calls until the next start(). The library stays loaded until every interface
 * pointer taken from it has been released.
 */
#include "tools/offline_host/OfflineHost.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "public.sdk/source/common/memorystream.h"

namespace orl::host {
namespace Vst = Steinberg::Vst;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;

namespace {

std::string toAscii(const Vst::TChar* text) {
    std::string out;
    // Code units from 128 up become '?', so the result has one character per UTF-16 unit.
    for (; text != nullptr && *text != 0; ++text) out.push_back(*text < 128 ? static_cast<char>(*text) : '?');
    return out;
}

template <class T>
void releaseAndClear(T*& p) {
    if (p != nullptr) p->release();
    p = nullptr;
}

bool copyStream(Steinberg::MemoryStream& stream, std::vector<std::uint8_t>& out) {
    out.assign(reinterpret_cast<const std::uint8_t*>(stream.getData()),
               reinterpret_cast<const std::uint8_t*>(stream.getData()) + stream.getSize());
    return true;
}

} // namespace

// Follows the bundle layout for Linux: on an x86_64 machine, Synth.vst3 gives
// Synth.vst3/Contents/x86_64-linux/Synth.so.
std::filesystem::path Vst3Module::libraryPath(const std::filesystem::path& bundle) {
    utsname machine{};
    uname(&machine);
    return bundle / "Contents" / (std::string(machine.machine) + "-linux") /
           (bundle.stem().string() + ".so");
}

std::unique_ptr<Vst3Module> Vst3Module::load(const std::filesystem::path& bundle, std::string& error) {
    const auto library = libraryPath(bundle);
    std::unique_ptr<Vst3Module> module(new Vst3Module);
    module->handle_ = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module->handle_ == nullptr) {
        error = std::string("dlopen failed: ") + dlerror();
        return nullptr;
    }
    using Entry = bool (*)(void*);
    using GetFactory = Steinberg::IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(module->handle_, "ModuleEntry"));
    auto exitFn = dlsym(module->handle_, "ModuleExit");
    auto getFactory = reinterpret_cast<GetFactory>(dlsym(module->handle_, "GetPluginFactory"));
    if (entry == nullptr || exitFn == nullptr || getFactory == nullptr) {
        error = "bundle lacks ModuleEntry, ModuleExit or GetPluginFactory";
        dlclose(module->handle_);
        // Clearing the handle makes the destructor return at once, so the library is not closed
        // twice and ModuleExit is not called here.
        module->handle_ = nullptr;
        return nullptr;
    }
    if (!entry(module->handle_)) {
        error = "ModuleEntry returned false";
        reinterpret_cast<bool (*)()>(exitFn)();
        dlclose(module->handle_);
        module->handle_ = nullptr;
        return nullptr;
    }
    // From here on the handle stays set, so if the factory is null, destroying the module runs
    // ModuleExit and closes the library.
    module->factory_ = getFactory();
    if (module->factory_ == nullptr) {
        error = "GetPluginFactory returned null";
        return nullptr;
    }
    return module;
}

Vst3Module::~Vst3Module() {
    if (handle_ == nullptr) return;
    // The factory's code lives in the library, so it is released before ModuleExit, and the
    // library is unloaded last.
    if (factory_ != nullptr) factory_->release();
    if (auto exitFn = reinterpret_cast<bool (*)()>(dlsym(handle_, "ModuleExit"))) exitFn();
    dlclose(handle_);
}

OfflineHost::OfflineHost(std::string hostName) : hostApp_(std::move(hostName)) {}

OfflineHost::~OfflineHost() { close(); }

// Opens the first audio effect class, or the one whose name equals className. A failure after
// loading returns with the pieces gathered so far still held; close(), run by the next open() or
// by the destructor, releases them.
bool OfflineHost::open(const std::filesystem::path& bundle, std::string& error, const std::string& className,
                       bool factoryContext) {
    close();
    module_ = Vst3Module::load(bundle, error);
    if (!module_) return false;
    Steinberg::IPluginFactory* factory = module_->factory();
    if (factoryContext) {
        // The host context needs the third factory interface; older factories do not offer it and
        // are used without one. The reference added by Query is given back straight away.
        if (auto* factory3 = Query<Steinberg::IPluginFactory3>(factory)) {
            factory3->setHostContext(&hostApp_);
            factory3->release();
        }
    }
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i) {
        Steinberg::PClassInfo info{};
        if (factory->getClassInfo(i, &info) != kResultOk) continue;
        if (std::strcmp(info.category, kVstAudioEffectClass) != 0) continue;
        if (!className.empty() && className != info.name) continue;
        void* obj = nullptr;
        if (factory->createInstance(info.cid, Vst::IComponent::iid, &obj) != kResultOk || obj == nullptr) {
            error = "createInstance failed";
            return false;
        }
        component_ = static_cast<Vst::IComponent*>(obj);
        break;
    }
    if (component_ == nullptr) {
        error = "bundle registers no audio module class";
        return false;
    }
    if (component_->initialize(&hostApp_) != kResultOk) {
        error = "initialize failed";
        return false;
    }
    processor_ = Query<Vst::IAudioProcessor>(component_);
    if (processor_ == nullptr) {
        error = "component has no IAudioProcessor";
        return false;
    }
    // A component may be its own controller, which the query finds. Otherwise the controller is a
    // second object, made from the class ID that the component names. A plug-in with neither still
    // opens, with controller_ left null.
    controller_ = Query<Vst::IEditController>(component_);
    if (controller_ == nullptr) {
        Steinberg::TUID controllerId{};
        void* obj = nullptr;
        if (component_->getControllerClassId(controllerId) == kResultTrue &&
            factory->createInstance(controllerId, Vst::IEditController::iid, &obj) == kResultOk && obj != nullptr) {
            controller_ = static_cast<Vst::IEditController*>(obj);
            // Remembers that this controller was initialized on its own and so needs its own
            // terminate() in close().
            separateController_ = true;
            controller_->initialize(&hostApp_);
        }
    }
    if (controller_ != nullptr) {
        controller_->setComponentHandler(&handler_);
        midiMapping_ = Query<Vst::IMidiMapping>(controller_);
    }
    // Activates all audio and event buses in both directions while the component is still
    // inactive, before start() calls setActive().
    for (auto type : {Vst::kAudio, Vst::kEvent}) {
        for (auto dir : {Vst::kInput, Vst::kOutput}) {
            for (Steinberg::int32 b = 0; b < component_->getBusCount(type, dir); ++b) {
                component_->activateBus(type, dir, b, true);
            }
        }
    }
    return true;
}

void OfflineHost::close() {
    // Processing must end while processor_ and component_ are still valid.
    stop();
    releaseAndClear(midiMapping_);
    if (controller_ != nullptr) {
        // Detaches handler_ first, so the controller no longer holds a pointer to it while it
        // shuts down.
        controller_->setComponentHandler(nullptr);
        if (separateController_) controller_->terminate();
    }
    releaseAndClear(controller_);
    releaseAndClear(processor_);
    // When component and controller are one object, this single terminate() covers both.
    if (component_ != nullptr) component_->terminate();
    releaseAndClear(component_);
    separateController_ = false;
    // Unloads the library last, because the release() and terminate() calls above run code inside
    // it.
    module_.reset();
}

bool OfflineHost::start(const RenderOptions& options, std::string& error) {
    if (processor_ == nullptr) {
        error = "no plug-in open";
        return false;
    }
    // VST3 allows setupProcessing() only while the component is inactive, so a running session is
    // stopped before it is set up anew.
    stop();
    // Stored before mainTickSamples() is called below, which reads the sample rate from it.
    options_ = options;
    const auto size = options.doublePrecision ? Vst::kSample64 : Vst::kSample32;
    if (processor_->canProcessSampleSize(size) != kResultTrue) {
        error = "plug-in refuses the sample size";
        return false;
    }
    Vst::ProcessSetup setup{Vst::kOffline, size, options.blockSize, options.sampleRate};
    if (processor_->setupProcessing(setup) != kResultOk) {
        error = "setupProcessing failed";
        return false;
    }
    if (component_->setActive(true) != kResultOk) {
        error = "setActive failed";
        return false;
    }
    processor_->setProcessing(true);
    // Set once setActive() has succeeded; processBlock() refuses to run without it, and stop()
    // does nothing without it.
    active_ = true;
    position_ = 0;
    nextMainTick_ = mainTickSamples();
    return true;
}

// Hands the values over in a block of zero samples, which yields no audio and leaves position_
// where it was, then switches processing off and on. It needs a successful start() before it.
bool OfflineHost::startFrom(const std::vector<ParamChange>& values) {
    StereoBuffer none;
    if (!processBlock(0, {}, values, none)) return false;
    processor_->setProcessing(false);
    processor_->setProcessing(true);
    return true;
}

void OfflineHost::stop() {
    if (!active_) return;
    processor_->setProcessing(false);
    component_->setActive(false);
    active_ = false;
}

// Fills inputEvents_ for one block, and adds controller messages to changes. Positions must
// already be relative to the block, because they are used as sample offsets unchanged.
void OfflineHost::toVstEvents(const std::vector<MidiEvent>& midi, ParameterChanges& changes) {
    inputEvents_.events.clear();
    sysexHold_.clear();
    // A SysEx event points into the copy held here. Reserving room for all messages keeps the
    // copies from moving, and they must last until process() has returned.
    sysexHold_.reserve(midi.size());
    for (const MidiEvent& m : midi) {
        // An F7 block without content in a MIDI file gives a message with no bytes, and status
        // could not be read from it.
        if (m.bytes.empty()) continue;
        Vst::Event e{};
        e.sampleOffset = static_cast<Steinberg::int32>(m.sample);
        const std::uint8_t status = m.bytes[0];
        const auto channel = static_cast<Steinberg::int16>(status & 0x0F);
        const std::uint8_t d1 = m.bytes.size() > 1 ? m.bytes[1] : 0;
        const std::uint8_t d2 = m.bytes.size() > 2 ? m.bytes[2] : 0;
        if (status == 0xF0) {
            sysexHold_.push_back(m.bytes);
            e.type = Vst::Event::kDataEvent;
            e.data.type = Vst::DataEvent::kMidiSysEx;
            e.data.size = static_cast<Steinberg::uint32>(sysexHold_.back().size());
            e.data.bytes = sysexHold_.back().data();
            inputEvents_.events.push_back(e);
            continue;
        }
        Steinberg::int16 controller = -1;
        double value = 0.0;
        switch (status & 0xF0) {
        case 0x90:
            // A note-on with velocity 0 means note-off in MIDI, so it falls through to the next
            // case. The note ID of -1 says that none is given.
            if (d2 > 0) {
                e.type = Vst::Event::kNoteOnEvent;
                e.noteOn = {channel, static_cast<Steinberg::int16>(d1), 0.f, d2 / 127.f, 0, -1};
                inputEvents_.events.push_back(e);
                continue;
            }
            [[fallthrough]];
        case 0x80:
            e.type = Vst::Event::kNoteOffEvent;
            e.noteOff = {channel, static_cast<Steinberg::int16>(d1), d2 / 127.f, -1, 0.f};
            inputEvents_.events.push_back(e);
            continue;
        case 0xA0:
            e.type = Vst::Event::kPolyPressureEvent;
            e.polyPressure = {channel, static_cast<Steinberg::int16>(d1), d2 / 127.f, -1};
            inputEvents_.events.push_back(e);
            continue;
        case 0xB0: controller = d1; value = d2 / 127.0; break;
        case 0xD0: controller = Vst::kAfterTouch; value = d1 / 127.0; break;
        // Joins two 7-bit halves, low first, into 0 to 16383. The centre, d1 = 0 and d2 = 64, is
        // 8192 / 16383, or about 0.50003.
        case 0xE0: controller = Vst::kPitchBend; value = (d1 | (d2 << 7)) / 16383.0; break;
        // Program changes and the system messages other than SysEx end here and are dropped.
        default: continue;
        }
        // Control changes, pressure and bend reach a VST3 plug-in only as changes
        // of the parameter its MIDI mapping names.
        Vst::ParamID id = 0;
        // Without a mapping for this controller the message is dropped. The assignment is asked
        // for on event bus 0.
        if (midiMapping_ != nullptr &&
            midiMapping_->getMidiControllerAssignment(0, channel, controller, id) == kResultTrue) {
            Steinberg::int32 index = 0;
            if (auto* queue = changes.addParameterData(id, index)) queue->addPoint(e.sampleOffset, value, index);
        }
    }
}

// Runs one block of n samples, with event and change positions counted from the block's start.
// Input buses receive silence. Audio is appended to out, so successive calls build one continuous
// recording. False means that the host is not started or that the plug-in's process() failed.
bool OfflineHost::processBlock(int n, const std::vector<MidiEvent>& midi, const std::vector<ParamChange>& changes,
                               StereoBuffer& out) {
    if (!active_) return false;
    inputChanges_.clear();
    outputChanges_.clear();
    outputEvents_.events.clear();
    // These changes go in before those from MIDI. If both set the same parameter at the same
    // offset, the MIDI value wins, because addPoint() replaces a point at an existing offset.
    for (const ParamChange& c : changes) {
        Steinberg::int32 index = 0;
        if (auto* queue = inputChanges_.addParameterData(c.id, index)) {
            queue->addPoint(static_cast<Steinberg::int32>(c.sample), c.normalized, index);
        }
    }
    toVstEvents(midi, inputChanges_);
    // Must follow toVstEvents(), which clears the list. Raw events go at the end, whatever their
    // offsets.
    for (const Vst::Event& e : blockOptions.rawEvents) inputEvents_.events.push_back(e);

    const auto busCount = [&](Vst::BusDirection dir) { return component_->getBusCount(Vst::kAudio, dir); };
    std::vector<Vst::AudioBusBuffers> buses[2];
    std::vector<std::vector<float>> floatData;
    std::vector<std::vector<double>> doubleData;
    std::vector<std::vector<void*>> pointers;
    // At least one frame is allocated, so channel pointers stay valid even in a block of zero
    // samples.
    const std::size_t frames = static_cast<std::size_t>(std::max(n, 1));
    for (int d = 0; d < 2; ++d) {
        const auto dir = d == 0 ? Vst::kInput : Vst::kOutput;
        for (Steinberg::int32 b = 0; b < busCount(dir); ++b) {
            Vst::BusInfo info{};
            component_->getBusInfo(Vst::kAudio, dir, b, info);
            std::vector<void*> channels;
            for (Steinberg::int32 c = 0; c < info.channelCount; ++c) {
                if (options_.doublePrecision) {
                    // The outer vector may grow later, but that moves the inner vectors without
                    // moving their samples, so the pointer taken here stays good.
                    doubleData.emplace_back(frames, 0.0);
                    channels.push_back(doubleData.back().data());
                } else {
                    floatData.emplace_back(frames, 0.f);
                    channels.push_back(floatData.back().data());
                }
            }
            pointers.push_back(std::move(channels));
            Vst::AudioBusBuffers buffers{};
            buffers.numChannels = info.channelCount;
            buses[d].push_back(buffers);
        }
    }
    // The channel arrays were stored with all input buses first, then all outputs; this walk must
    // use the same order for next to match each bus with its own array.
    std::size_t next = 0;
    for (auto& bus : buses) {
        for (auto& buffers : bus) {
            void** channels = pointers[next++].data();
            if (options_.doublePrecision) {
                buffers.channelBuffers64 = reinterpret_cast<Vst::Sample64**>(channels);
            } else {
                buffers.channelBuffers32 = reinterpret_cast<Vst::Sample32**>(channels);
            }
        }
    }

    const double seconds = static_cast<double>(position_) / options_.sampleRate;
    context_ = {};
    context_.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid |
                     Vst::ProcessContext::kTimeSigValid | Vst::ProcessContext::kProjectTimeMusicValid;
    context_.sampleRate = options_.sampleRate;
    context_.projectTimeSamples = position_;
    // The musical position counts quarter notes: sample 96000 at 48000 Hz and 120 BPM is 2 * 120 /
    // 60 = 4.0. It is the position at the block's start, as position_ moves on after process().
    context_.projectTimeMusic = seconds * options_.tempo / 60.0;
    context_.tempo = options_.tempo;
    context_.timeSigNumerator = 4;
    context_.timeSigDenominator = 4;

    Vst::ProcessData data;
    data.processMode = Vst::kOffline;
    data.symbolicSampleSize = options_.doublePrecision ? Vst::kSample64 : Vst::kSample32;
    data.numSamples = n;
    data.numInputs = static_cast<Steinberg::int32>(buses[0].size());
    data.numOutputs = static_cast<Steinberg::int32>(buses[1].size());
    data.inputs = buses[0].empty() ? nullptr : buses[0].data();
    data.outputs = buses[1].empty() ? nullptr : buses[1].data();
    data.inputParameterChanges = &inputChanges_;
    data.outputParameterChanges = &outputChanges_;
    data.inputEvents = &inputEvents_;
    data.outputEvents = blockOptions.outputEvents ? &outputEvents_ : nullptr;
    data.processContext = blockOptions.processContext ? &context_ : nullptr;
    if (processor_->process(data) != kResultOk) return false;
    position_ += n;

    // The result comes from the first two channels of the first output bus; with fewer channels
    // there, or with n = 0, nothing is appended.
    if (!buses[1].empty() && buses[1][0].numChannels >= 2 && n > 0) {
        for (int c = 0; c < 2; ++c) {
            auto& target = c == 0 ? out.left : out.right;
            if (options_.doublePrecision) {
                const double* src = buses[1][0].channelBuffers64[c];
                target.insert(target.end(), src, src + n);
            } else {
                const float* src = buses[1][0].channelBuffers32[c];
                target.insert(target.end(), src, src + n);
            }
        }
    }
    return true;
}

// Positions in midi and changes count from the start of this call, not from position_. Both lists
// must be sorted by sample, because each index moves forward once and stops at the first entry
// beyond the block. Entries at or after length are not sent.
bool OfflineHost::render(const std::vector<MidiEvent>& midi, const std::vector<ParamChange>& changes,
                         std::int64_t length, StereoBuffer& out) {
    std::vector<MidiEvent> blockMidi;
    std::vector<ParamChange> blockChanges;
    std::size_t nextMidi = 0;
    std::size_t nextChange = 0;
    const std::int64_t begin = position_;
    for (std::int64_t at = 0, n = 0; at < length; at += n) {
        n = std::min<std::int64_t>(options_.blockSize, length - at);
        // A block ends where the main thread's next tick falls.
        if (mainLoop_ != nullptr) n = std::min(n, std::max<std::int64_t>(1, nextMainTick_ - position_));
        blockMidi.clear();
        blockChanges.clear();
        for (; nextMidi < midi.size() && midi[nextMidi].sample < at + n; ++nextMidi) {
            // A sample at 700 in a block that starts at 512 becomes offset 188; negative positions
            // are raised to 0.
            blockMidi.push_back({std::max<std::int64_t>(0, midi[nextMidi].sample - at), midi[nextMidi].bytes});
        }
        for (; nextChange < changes.size() && changes[nextChange].sample < at + n; ++nextChange) {
            ParamChange c = changes[nextChange];
            c.sample = std::max<std::int64_t>(0, c.sample - at);
            blockChanges.push_back(c);
        }
        if (!processBlock(static_cast<int>(n), blockMidi, blockChanges, out)) return false;
        // The tick runs between blocks on the calling thread, so timer handlers do not overlap
        // process(). Adding the interval to the planned time, not to position_, keeps ticks from
        // drifting.
        if (mainLoop_ != nullptr && position_ >= nextMainTick_) {
            mainLoop_->fire();
            nextMainTick_ += mainTickSamples();
        }
    }
    return position_ - begin == length;
}

std::int64_t OfflineHost::mainTickSamples() const {
    // Rounded to whole samples and at least 1, so that nextMainTick_ always advances.
    return std::max<std::int64_t>(1, std::llround(options_.sampleRate * kMainThreadTickMs / 1000.0));
}

bool OfflineHost::saveState(std::vector<std::uint8_t>& component, std::vector<std::uint8_t>& controller) {
    if (component_ == nullptr) return false;
    Steinberg::MemoryStream componentStream;
    if (component_->getState(&componentStream) != kResultOk) return false;
    copyStream(componentStream, component);
    // The controller's state is optional: if there is no controller or it fails to save, the
    // vector stays empty and the call still succeeds.
    controller.clear();
    if (controller_ != nullptr) {
        Steinberg::MemoryStream controllerStream;
        if (controller_->getState(&controllerStream) == kResultOk) copyStream(controllerStream, controller);
    }
    return true;
}

// Restores in the order VST3 expects: the component's state, the same state shown to the
// controller, then the controller's own state. A failure midway returns false and leaves the
// earlier steps applied.
bool OfflineHost::restoreState(const std::vector<std::uint8_t>& component, const std::vector<std::uint8_t>& controller) {
    if (component_ == nullptr) return false;
    // MemoryStream takes a writable pointer, so it works on a copy and not on the caller's const
    // data.
    std::vector<std::uint8_t> componentCopy = component;
    Steinberg::MemoryStream componentStream(componentCopy.data(), static_cast<Steinberg::TSize>(componentCopy.size()));
    if (component_->setState(&componentStream) != kResultOk) return false;
    if (controller_ != nullptr) {
        // The component's setState() has moved the read position, so the stream is rewound before
        // the controller reads the same bytes.
        componentStream.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
        if (controller_->setComponentState(&componentStream) != kResultOk) return false;
        std::vector<std::uint8_t> controllerCopy = controller;
        Steinberg::MemoryStream controllerStream(controllerCopy.data(),
                                                 static_cast<Steinberg::TSize>(controllerCopy.size()));
        // An empty vector, as saveState() leaves when there was nothing to save, skips this step.
        if (!controllerCopy.empty() && controller_->setState(&controllerStream) != kResultOk) return false;
    }
    return true;
}

// Returns the first parameter whose title matches exactly. The 64-bit result keeps -1 apart from
// all 32-bit parameter IDs. Titles are compared after toAscii(), so a character outside ASCII has
// to be given as '?'.
std::int64_t OfflineHost::findParameter(const std::string& title) {
    if (controller_ == nullptr) return -1;
    for (Steinberg::int32 i = 0; i < controller_->getParameterCount(); ++i) {
        Vst::ParameterInfo info{};
        if (controller_->getParameterInfo(i, info) == kResultOk && toAscii(info.title) == title) return info.id;
    }
    return -1;
}

} // namespace orl::host
