#pragma once
// The VST3 plug-in object: one object that is the component with its audio
// processor and the edit controller of that component. It turns every host
// call into calls on the framework bases and the instrument's hooks.
//
// Threads: process, setProcessing and getMidiControllerAssignment run on the
// host's audio thread and take no lock. Every other host call is main-thread
// work and holds the process's main-thread lock, as do the 20 ms timer's
// ticks, so main-thread code never runs concurrently with itself whether the
// host's run loop or our own timer thread drives the ticks. Ticks start only
// once construction has completed (FinishConstruction) and stop before
// destruction begins (the last release).
#include <atomic>
#include <memory>

#include "framework/IPluginAPIBase.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "vst3/IPluginVST3ControllerBase.h"
#include "vst3/IPluginVST3ProcessorBase.h"
#include "vst3/InstanceInfo.h"
#include "vst3/SingleComponentEffect.h"
#include "vst3/Vst3RunLoop.h"

namespace plugin {

class IPluginVST3 : public IPluginAPIBase,
                    public IPluginVST3ProcessorBase,
                    public IPluginVST3ControllerBase,
                    public SingleComponentEffect,
                    public Steinberg::Vst::IMidiMapping,
                    public Steinberg::Vst::ChannelContext::IInfoListener {
public:
    using tresult = Steinberg::tresult;
    using int32 = Steinberg::int32;
    using ParamID = Steinberg::Vst::ParamID;
    using ParamValue = Steinberg::Vst::ParamValue;

    IPluginVST3(const InstanceInfo& info, const Config& config);
    ~IPluginVST3() override;

    // The factory's last step once the most derived constructor has returned:
    // lets the timer tick and hands out the object's audio-processor
    // interface, with the object's one reference.
    static Steinberg::FUnknown* FinishConstruction(IPluginVST3* plug);

    // Main thread: the timer ticks, and the editor's channel is watched, on
    // this host's run loop when the object answers Steinberg::Linux::IRunLoop
    // (the editor's frame); null goes back to the run loop of the factory or
    // initialize context, else our thread.
    void AttachFrameRunLoop(Steinberg::FUnknown* frame);
    bool TimerOnHostRunLoop() const;

    // --- editor view (main thread) ---
    // "editor" gives a new view holding a reference on this object; any
    // other name, or no editor, gives none.
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;
    // The view's destructor: forgets it.
    void OnViewDestroyed(Steinberg::IPlugView* view);
    // Asks the host's frame to resize the view when the size changed, then
    // stores the size. Re-entrant: the host may call onSize meanwhile.
    bool EditorResize(int width, int height) override;

    // --- framework ---
    void SetLatency(int samples) override;
    void DirtyParametersFromUI() override;
    // IComponentHandler2::setDirty, where the host has it.
    void InformHostOfStateChangeFromUI() override { setDirty(true); }
    void SendParameterValueFromUI(int paramIdx, double normalizedValue) override;
    void BeginInformHostOfParamChange(int paramIdx) override;
    void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
    void EndInformHostOfParamChange(int paramIdx) override;
    void InformHostOfParameterDetailsChange() override;
    void GetTrackColor(int& r, int& g, int& b) override { IPluginVST3ControllerBase::GetTrackColor(r, g, b); }
    void GetTrackName(WDL_String& str) override { IPluginVST3ControllerBase::GetTrackName(str); }
    int GetTrackIndex() override { return IPluginVST3ControllerBase::GetTrackIndex(); }
    void GetTrackNamespace(WDL_String& str) override { IPluginVST3ControllerBase::GetTrackNamespace(str); }
    int GetTrackNamespaceIndex() override { return IPluginVST3ControllerBase::GetTrackNamespaceIndex(); }

    // --- IPluginBase ---
    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    tresult PLUGIN_API terminate() override;

    // --- IComponent ---
    tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    tresult setProcessorState(Steinberg::IBStream* state) override;
    tresult getProcessorState(Steinberg::IBStream* state) override;

    // --- IAudioProcessor ---
    tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, int32 numIns,
                                          Steinberg::Vst::SpeakerArrangement* outputs, int32 numOuts) override;
    tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // --- IEditController ---
    tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    tresult setEditorState(Steinberg::IBStream* state) override;
    tresult getEditorState(Steinberg::IBStream* state) override;
    int32 PLUGIN_API getParameterCount() override;
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
    tresult PLUGIN_API getParamStringByValue(ParamID tag, ParamValue valueNormalized,
                                             Steinberg::Vst::String128 string) override;
    tresult PLUGIN_API getParamValueByString(ParamID tag, Steinberg::Vst::TChar* string,
                                             ParamValue& valueNormalized) override;
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID tag, ParamValue valueNormalized) override;
    ParamValue PLUGIN_API plainParamToNormalized(ParamID tag, ParamValue plainValue) override;
    ParamValue PLUGIN_API getParamNormalized(ParamID tag) override;
    tresult PLUGIN_API setParamNormalized(ParamID tag, ParamValue value) override;
    tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;

    // --- IUnitInfo ---
    int32 PLUGIN_API getUnitCount() override;
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    int32 PLUGIN_API getProgramListCount() override { return 0; }
    tresult PLUGIN_API getProgramListInfo(int32 listIndex, Steinberg::Vst::ProgramListInfo& info) override;
    tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, int32 programIndex,
                                      Steinberg::Vst::String128 name) override;

    // --- IMidiMapping (audio thread too: no lock) ---
    tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, Steinberg::int16 channel,
                                                   Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                   ParamID& id) override;

    // --- ChannelContext::IInfoListener ---
    tresult PLUGIN_API setChannelContextInfos(Steinberg::Vst::IAttributeList* list) override;

    // --- FUnknown ---
    tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return SingleComponentEffect::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return SingleComponentEffect::release(); }

    OBJ_METHODS(IPluginVST3, SingleComponentEffect)

protected:
    void beforeDestruction() override;

private:
    // Main thread, every 20 ms once ticks are enabled.
    void OnTimerTick(Timer& timer);
    void StopTimer();
    // Moves the timer to the best run loop on offer (frame, factory context,
    // initialize context) or back to our own thread.
    void UpdateTimerDriver();

    std::atomic<bool> mTicksEnabled{false};
    uint32_t mMidiDropsLogged = 0;
    uint32_t mReportDropsLogged = 0;
    uint32_t mReportsNotAwaitedLogged = 0;
    std::unique_ptr<Vst3HostRunLoop> mFrameRunLoop;
    std::unique_ptr<Vst3HostRunLoop> mFactoryRunLoop;
    std::unique_ptr<Vst3HostRunLoop> mContextRunLoop;
    Vst3HostRunLoop* mAttachedRunLoop = nullptr;
    // The live view, not owned (it owns a reference on this object).
    Steinberg::IPlugView* mView = nullptr;
};

} // namespace plugin
