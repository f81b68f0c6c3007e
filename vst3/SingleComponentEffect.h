#pragma once
// One object that is the VST3 component, its audio processor and its edit
// controller (with units and a parameter container), so a host never has to
// connect two objects. The SDK copy we build against lacks such a base.
//
// IComponent::setState/getState and IEditController::setState/getState share
// their C++ names but are different vtable slots with different meanings (the
// processor's state and the controller's own state). One C++ override would
// fill both, so each pair is routed to its own name here: the component's to
// setProcessorState/getProcessorState, the controller's to
// setEditorState/getEditorState.
//
// IConnectionPoint is refused: there is no second object to talk to.
#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

namespace plugin {

namespace detail {

// The edit controller with its two state slots renamed.
class EditorStateSlots : public Steinberg::Vst::EditControllerEx1 {
public:
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) final { return setEditorState(state); }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) final { return getEditorState(state); }
    // The controller's own state; nothing by default.
    virtual Steinberg::tresult setEditorState(Steinberg::IBStream* /*state*/) { return Steinberg::kResultOk; }
    virtual Steinberg::tresult getEditorState(Steinberg::IBStream* /*state*/) { return Steinberg::kResultOk; }
};

// The component with its two state slots renamed.
class ProcessorStateSlots : public Steinberg::Vst::IComponent {
public:
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) final { return setProcessorState(state); }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) final { return getProcessorState(state); }
    virtual Steinberg::tresult setProcessorState(Steinberg::IBStream* state) = 0;
    virtual Steinberg::tresult getProcessorState(Steinberg::IBStream* state) = 0;
};

} // namespace detail

class SingleComponentEffect : public detail::EditorStateSlots,
                              public detail::ProcessorStateSlots,
                              public Steinberg::Vst::IAudioProcessor,
                              public Steinberg::Vst::IProcessContextRequirements {
public:
    using tresult = Steinberg::tresult;
    using int32 = Steinberg::int32;

    SingleComponentEffect();
    ~SingleComponentEffect() override;

    // --- IPluginBase (component and controller alike) ---
    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    tresult PLUGIN_API terminate() override;

    // --- IComponent ---
    tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir, int32 index,
                                  Steinberg::Vst::BusInfo& bus) override;
    tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                      Steinberg::Vst::RoutingInfo& outInfo) override;
    tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir, int32 index,
                                   Steinberg::TBool state) override;
    tresult PLUGIN_API setActive(Steinberg::TBool state) override;

    // --- IAudioProcessor ---
    tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, int32 numIns,
                                          Steinberg::Vst::SpeakerArrangement* outputs, int32 numOuts) override;
    tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, int32 index,
                                         Steinberg::Vst::SpeakerArrangement& arr) override;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing(Steinberg::TBool /*state*/) override { return Steinberg::kResultOk; }
    Steinberg::uint32 PLUGIN_API getTailSamples() override { return Steinberg::Vst::kNoTail; }

    // --- IProcessContextRequirements ---
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

    // --- IEditController / IUnitInfo: index look-ups checked (the SDK's throw) ---
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;

    // --- FUnknown: one reference count for every interface ---
    tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return FObject::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override;

    // --- buses (main thread, processing stopped) ---
    Steinberg::Vst::AudioBus* addAudioInput(const Steinberg::Vst::TChar* name, Steinberg::Vst::SpeakerArrangement arr,
                                            Steinberg::Vst::BusType type, int32 flags);
    Steinberg::Vst::AudioBus* addAudioOutput(const Steinberg::Vst::TChar* name, Steinberg::Vst::SpeakerArrangement arr,
                                             Steinberg::Vst::BusType type, int32 flags);
    Steinberg::Vst::EventBus* addEventInput(const Steinberg::Vst::TChar* name, int32 channels,
                                            Steinberg::Vst::BusType type, int32 flags);
    Steinberg::Vst::EventBus* addEventOutput(const Steinberg::Vst::TChar* name, int32 channels,
                                             Steinberg::Vst::BusType type, int32 flags);
    void removeAudioBusses();
    void removeAllBusses();

    Steinberg::Vst::BusList& audioInputBuses() { return mAudioInputs; }
    Steinberg::Vst::BusList& audioOutputBuses() { return mAudioOutputs; }
    Steinberg::Vst::ParameterContainer& parameterContainer() { return parameters; }
    const Steinberg::Vst::ProcessSetup& processSetup() const { return mProcessSetup; }
    bool isInitialized() const { return mInitialized; }

    OBJ_METHODS(SingleComponentEffect, Steinberg::Vst::EditControllerEx1)

protected:
    // Runs once, when the last reference goes and before any destructor:
    // the place to stop anything that could still call into the object.
    virtual void beforeDestruction() {}
    Steinberg::Vst::BusList* busList(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir);

    Steinberg::Vst::BusList mAudioInputs{Steinberg::Vst::kAudio, Steinberg::Vst::kInput};
    Steinberg::Vst::BusList mAudioOutputs{Steinberg::Vst::kAudio, Steinberg::Vst::kOutput};
    Steinberg::Vst::BusList mEventInputs{Steinberg::Vst::kEvent, Steinberg::Vst::kInput};
    Steinberg::Vst::BusList mEventOutputs{Steinberg::Vst::kEvent, Steinberg::Vst::kOutput};
    Steinberg::Vst::ProcessSetup mProcessSetup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 1024, 44100.0};
    bool mInitialized = false;
};

} // namespace plugin
