/*
 * Routes each host call on the plug-in object to the framework bases, the controller base or
 * SingleComponentEffect. Parameter values flow three ways: the host's arrive in
 * setParamNormalized, the page's leave through the begin, perform and end edit calls, and the
 * processor's own changes are gathered by the timer tick and may come back from the host as an
 * echo. The controller's parameter container and the framework's parameters hold the same values
 * side by side, so code that changes one must keep the other in step. The tick runs on one of up
 * to three host run loops, or on the timer's own thread, and UpdateTimerDriver has to run whenever
 * one of those loops comes or goes.
 */
#include "vst3/IPluginVST3.h"

#include <climits>
#include <cstring>

#include "framework/Logger.h"
#include "framework/PluginPaths.h"
#include "platform/HostEventLoop.h"
#include "platform/MainThread.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "vst3/IPluginVST3State.h"
#include "vst3/IPluginVST3View.h"
#include "vst3/PluginFactory.h"
#include "vst3/Vst3Text.h"

namespace plugin {

using namespace Steinberg;
using namespace Steinberg::Vst;
using orl::platform::MainThreadScope;

IPluginVST3::IPluginVST3(const InstanceInfo& /*info*/, const Config& config)
    : IPluginAPIBase(config, kAPIVST3)
    , IPluginVST3ProcessorBase(config, *this)
{
    // The controller base's Initialize dereferences its container pointer without a null test, so
    // the container is bound here, ahead of any initialize call.
    BindParameters(parameters);
    if (GetBundleID()[0] != '\0') RegisterModuleBundle(GetBundleID());
    // Created last; it ticks only once FinishConstruction enables it.
    mTimer.reset(Timer::Create([this](Timer& timer) { OnTimerTick(timer); }, kTimerIntervalMs));
}

namespace {

// Gives null both when the view has no platform part yet and when its part is of another kind, so
// callers test the result on each use.
orl::platform::PumpedPlatformPart* PumpedPart(const IWebView& view)
{
    return dynamic_cast<orl::platform::PumpedPlatformPart*>(view.GetPlatformPart());
}

} // namespace

// Members are destroyed before base classes, so the run loops go before the web view's base does.
// On the usual path beforeDestruction has already stopped the timer and this is a second stop.
IPluginVST3::~IPluginVST3()
{
    // Also for an object deleted without its last release.
    StopTimer();
    // The web view outlives the run loops below: it lets go of them first.
    if (orl::platform::PumpedPlatformPart* part = PumpedPart(*this)) part->SetFdWatcher(nullptr);
}

// Passes a null object through as null. The release store pairs with the acquire load in
// OnTimerTick: a tick that sees true also sees everything the constructors wrote. The cast names
// one base because several of them derive from FUnknown and a direct conversion would be
// ambiguous.
FUnknown* IPluginVST3::FinishConstruction(IPluginVST3* plug)
{
    if (!plug) return nullptr;
    plug->mTicksEnabled.store(true, std::memory_order_release);
    return static_cast<IAudioProcessor*>(plug);
}

// Ends the ticks while the most derived object is still whole. By the time the destructor above
// runs, derived parts are gone and a tick calling into them would use destroyed members.
void IPluginVST3::beforeDestruction()
{
    StopTimer();
}

void IPluginVST3::StopTimer()
{
    MainThreadScope mainThread;
    // Cleared before Stop, so a tick that gets in ahead of it returns at once.
    mTicksEnabled.store(false, std::memory_order_release);
    // Once Stop returns no tick runs or starts; the run loops may then go.
    if (mTimer) mTimer->Stop();
    // Points at a loop owned by one of the three unique_ptr members; cleared so that it cannot
    // outlast its owner.
    mAttachedRunLoop = nullptr;
}

void IPluginVST3::OnTimerTick(Timer& timer)
{
    if (!mTicksEnabled.load(std::memory_order_acquire)) return;
    // Each counter is a running total compared with the total last logged, so a rise from 5 to 8
    // logs 3 and an unchanged total logs nothing. The unsigned difference stays right even if the
    // counter wraps.
    const uint32_t dropped = MidiOutputDropped();
    if (dropped != mMidiDropsLogged) {
        orl::Logger::instance().log("MIDI output queue full: %u messages dropped", dropped - mMidiDropsLogged);
        mMidiDropsLogged = dropped;
    }
    const uint32_t reportsDropped = ReportsDropped();
    if (reportsDropped != mReportDropsLogged) {
        orl::Logger::instance().log("Parameter changes to report to the host: %u dropped (more than %d parameters in "
                                    "one block)",
                                    reportsDropped - mReportDropsLogged, kMaxReportsPerBlock);
        mReportDropsLogged = reportsDropped;
    }
    CollectReportsToHost();
    // Read after CollectReportsToHost, so anything that call adds to the count is logged in the
    // same tick.
    const uint32_t notAwaited = ReportsNotAwaited();
    if (notAwaited != mReportsNotAwaitedLogged) {
        orl::Logger::instance().log("Parameter changes reported to the host: %u not awaited back (the queue to the main "
                                    "thread full, or more than %d awaited for one parameter)",
                                    notAwaited - mReportsNotAwaitedLogged, ReportsAwaitingHandBack::kMaxAwaitedPerParam);
        mReportsNotAwaitedLogged = notAwaited;
    }
    OnTimer(timer);
    // Without a host run loop watching it, the editor's channel is read here.
    if (orl::platform::PumpedPlatformPart* part = PumpedPart(*this)) part->Pump();
}

// Takes the first loop present; with no frame and no factory loop, for example, the context's is
// used, and null means the timer's own thread. The timer stays attached to the old loop until this
// returns, so a caller replacing a loop must keep the old one alive across the call.
void IPluginVST3::UpdateTimerDriver()
{
    Vst3HostRunLoop* wanted = mFrameRunLoop ? mFrameRunLoop.get()
                              : mFactoryRunLoop ? mFactoryRunLoop.get()
                                                : mContextRunLoop.get();
    if (wanted == mAttachedRunLoop || !mTimer) return;
    // The downcast is unchecked and relies on Timer::Create having made a Timer_impl.
    static_cast<Timer_impl*>(mTimer.get())->AttachHostRunLoop(wanted);
    mAttachedRunLoop = wanted;
}

void IPluginVST3::AttachFrameRunLoop(FUnknown* frame)
{
    MainThreadScope mainThread;
    // The editor's channel and the timer leave the old run loop before that
    // run loop goes; the channel is then read on the new one.
    orl::platform::PumpedPlatformPart* part = PumpedPart(*this);
    if (part) part->SetFdWatcher(nullptr);
    Linux::IRunLoop* runLoop = Vst3HostRunLoop::Query(frame);
    // Moving leaves mFrameRunLoop null, which is what remains if the frame offers no run loop. The
    // old loop lives in this local until the function ends, after the timer has moved, and is
    // destroyed while the lock is still held.
    std::unique_ptr<Vst3HostRunLoop> previous = std::move(mFrameRunLoop);
    if (runLoop) {
        mFrameRunLoop = std::make_unique<Vst3HostRunLoop>(runLoop);
        runLoop->release();
    }
    UpdateTimerDriver();
    // Passes null when there is no frame loop; the channel is then read by Pump in the timer tick.
    if (part) part->SetFdWatcher(mFrameRunLoop.get());
}

bool IPluginVST3::TimerOnHostRunLoop() const
{
    return mAttachedRunLoop != nullptr;
}

// --- editor view ---

IPlugView* PLUGIN_API IPluginVST3::createView(FIDString name)
{
    MainThreadScope mainThread;
    // The null test must come before strcmp, which may not be given a null pointer.
    if (!HasUI() || !name || std::strcmp(name, ViewType::kEditor) != 0) return nullptr;
    auto* view = new IPluginVST3View<IPluginVST3>(*this);
    mView = view;
    return view;
}

// The comparison matters when views overlap: if A is created, then B, mView points to B, and
// destroying A must leave it there.
void IPluginVST3::OnViewDestroyed(IPlugView* view)
{
    if (mView == view) mView = nullptr;
}

bool IPluginVST3::EditorResize(int width, int height)
{
    MainThreadScope mainThread;
    if (!HasUI()) return true;
    if (width != GetEditorWidth() || height != GetEditorHeight()) {
        // This cast holds because createView is the one place that sets mView to a view, and it
        // makes exactly this type.
        auto* view = static_cast<IPluginVST3View<IPluginVST3>*>(mView);
        if (view && view->GetFrame()) {
            ViewRect rect(0, 0, width, height);
            view->GetFrame()->resizeView(view, &rect);
        }
    }
    // Stored whatever resizeView answered, and also when there is no view or frame to ask.
    SetEditorSize(width, height);
    return true;
}

// --- framework ---

void IPluginVST3::SetLatency(int samples)
{
    // The value is stored before the host is notified, since the host may call getLatencySamples
    // from inside restartComponent.
    IPluginProcessor::SetLatency(samples);
    if (componentHandler) componentHandler->restartComponent(kLatencyChanged);
}

// Copies every framework value into the controller's parameters first, so a host that reads a
// parameter back during the edits finds the new value. The group edit then lets a host that
// supports it treat the whole set as one change.
void IPluginVST3::DirtyParametersFromUI()
{
    for (int i = 0; i < NParams(); ++i) {
        const IParam* param = GetParam(i);
        Parameter* p = parameters.getParameter(static_cast<ParamID>(i));
        if (param && p) p->setNormalized(IPluginVST3Parameter::NormalizedOf(*param, param->Value()));
    }
    startGroupEdit();
    IPluginAPIBase::DirtyParametersFromUI();
    finishGroupEdit();
}

void IPluginVST3::SendParameterValueFromUI(int paramIdx, double normalizedValue)
{
    // A negative index names no parameter; cast to the unsigned ParamID, -1 would become
    // 4294967295.
    if (paramIdx >= 0) {
        if (Parameter* p = parameters.getParameter(static_cast<ParamID>(paramIdx))) p->setNormalized(normalizedValue);
    }
    IPluginAPIBase::SendParameterValueFromUI(paramIdx, normalizedValue);
}

// Opens the gesture that performEdit and endEdit continue, on the same ID. The index serves
// directly as the ID because the controller base registers each parameter under its index.
void IPluginVST3::BeginInformHostOfParamChange(int paramIdx)
{
    beginEdit(static_cast<ParamID>(paramIdx));
}

void IPluginVST3::InformHostOfParamChange(int paramIdx, double normalizedValue)
{
    // The host is told a value the page, a patch or the unit set: what the
    // processor reported of the parameter before is no longer awaited back.
    ForgetReportsToHost(paramIdx);
    performEdit(static_cast<ParamID>(paramIdx), normalizedValue);
}

void IPluginVST3::EndInformHostOfParamChange(int paramIdx)
{
    endEdit(static_cast<ParamID>(paramIdx));
}

void IPluginVST3::InformHostOfParameterDetailsChange()
{
    if (componentHandler) componentHandler->restartComponent(kParamTitlesChanged);
}

// --- IPluginBase ---

tresult IPluginVST3::initialize(FUnknown* context)
{
    MainThreadScope mainThread;
    // A repeated call succeeds without doing anything; running on would add every unit and
    // parameter a second time.
    if (isInitialized()) return kResultOk;
    if (SingleComponentEffect::initialize(context) != kResultOk) return kResultFalse;

    IPluginVST3ProcessorBase::Initialize(*this);
    IPluginVST3ControllerBase::Initialize(*this, *this, IsInstrument(), DoesMIDIIn());

    if (context && GetHost() == kHostUninit) {
        void* obj = nullptr;
        // A successful query returns a counted reference, given back by the release below whether
        // or not the name could be read.
        if (context->queryInterface(IHostApplication::iid, &obj) == kResultOk && obj) {
            auto* app = static_cast<IHostApplication*>(obj);
            String128 name{};
            if (app->getName(name) == kResultOk) {
                char text[128];
                vst3text::ToUtf8(name, 128, text, sizeof(text));
                SetHost(text, 0);
            }
            app->release();
        }
    }
    OnHostIdentified();

    // Headless hosts may offer their run loop only through a context.
    if (PluginFactory* factory = PluginFactory::Current()) {
        // Fetched once and kept through terminate, unlike the context's loop, which is taken anew
        // at each initialize.
        if (!mFactoryRunLoop) {
            if (Linux::IRunLoop* runLoop = Vst3HostRunLoop::Query(factory->hostContext())) {
                mFactoryRunLoop = std::make_unique<Vst3HostRunLoop>(runLoop);
                runLoop->release();
            }
        }
    }
    if (Linux::IRunLoop* runLoop = Vst3HostRunLoop::Query(context)) {
        mContextRunLoop = std::make_unique<Vst3HostRunLoop>(runLoop);
        runLoop->release();
    }
    // Called once after both loops are known, so the timer does not attach to one only to move to
    // the other.
    UpdateTimerDriver();

    OnParamReset(kReset);
    return kResultOk;
}

tresult IPluginVST3::terminate()
{
    MainThreadScope mainThread;
    if (!isInitialized()) return kResultOk;
    IPluginVST3ControllerBase::Terminate(*this);
    // The initialize context may go with terminate: its run loop goes first.
    std::unique_ptr<Vst3HostRunLoop> contextRunLoop = std::move(mContextRunLoop);
    // With the context's loop moved out, the timer falls back to the frame's loop, the factory's
    // or its own thread, and the old loop can be destroyed.
    UpdateTimerDriver();
    contextRunLoop.reset();
    return SingleComponentEffect::terminate();
}

// --- IComponent ---

tresult IPluginVST3::setActive(TBool state)
{
    MainThreadScope mainThread;
    OnActivate(state != 0);
    return SingleComponentEffect::setActive(state);
}

tresult IPluginVST3::setProcessorState(IBStream* state)
{
    MainThreadScope mainThread;
    return IPluginVST3State::SetState(*this, *this, state);
}

tresult IPluginVST3::getProcessorState(IBStream* state)
{
    MainThreadScope mainThread;
    return IPluginVST3State::GetState(*this, *this, state);
}

// --- IAudioProcessor ---

tresult IPluginVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                        int32 numOuts)
{
    MainThreadScope mainThread;
    return SetBusArrangements(*this, inputs, numIns, outputs, numOuts);
}

tresult IPluginVST3::setupProcessing(ProcessSetup& setup)
{
    MainThreadScope mainThread;
    if (SetupProcessing(*this, setup) != kResultOk) return kResultFalse;
    // Reset follows an accepted setup, so it works with the new settings; a refused setup resets
    // nothing.
    OnReset();
    return kResultOk;
}

tresult IPluginVST3::setProcessing(TBool state)
{
    // The reset happens on stopping, so the next start begins from the reset state. Starting does
    // nothing here.
    if (!state) OnReset();
    return kResultOk;
}

tresult IPluginVST3::process(ProcessData& data)
{
    // Messages from the editor reach the audio thread through these rings, which is how the block
    // is processed without taking the main-thread lock.
    Process(data, mProcessSetup, mAudioInputs, mAudioOutputs, GetMidiMsgFromEditorRing(), GetMidiMsgFromProcessorRing(),
            GetSysExFromEditorRing());
    return kResultOk;
}

uint32 IPluginVST3::getLatencySamples()
{
    // Clamped before the cast, as a latency of -1 would otherwise be reported as 4294967295
    // samples.
    return static_cast<uint32>(std::max(GetLatency(), 0));
}

uint32 IPluginVST3::getTailSamples()
{
    const int tail = GetTailSize();
    // INT_MAX stands for an endless tail and becomes the VST3 constant; a tail of 48000 passes as
    // it is, and a negative one becomes 0.
    if (tail == INT_MAX) return kInfiniteTail;
    return static_cast<uint32>(std::max(tail, 0));
}

// --- IEditController: the component's data also arrives through IComponent::setState ---

tresult IPluginVST3::setComponentState(IBStream* /*state*/)
{
    return kResultOk;
}

tresult IPluginVST3::setEditorState(IBStream* /*state*/)
{
    return kResultOk;
}

tresult IPluginVST3::getEditorState(IBStream* /*state*/)
{
    return kResultOk;
}

int32 IPluginVST3::getParameterCount()
{
    // This override and the similar ones below add only the lock, so a host calling from another
    // thread cannot read the parameters or units while main-thread code changes them.
    MainThreadScope mainThread;
    return SingleComponentEffect::getParameterCount();
}

tresult IPluginVST3::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    MainThreadScope mainThread;
    return SingleComponentEffect::getParameterInfo(paramIndex, info);
}

tresult IPluginVST3::getParamStringByValue(ParamID tag, ParamValue valueNormalized, String128 string)
{
    MainThreadScope mainThread;
    return SingleComponentEffect::getParamStringByValue(tag, valueNormalized, string);
}

tresult IPluginVST3::getParamValueByString(ParamID tag, TChar* string, ParamValue& valueNormalized)
{
    MainThreadScope mainThread;
    return SingleComponentEffect::getParamValueByString(tag, string, valueNormalized);
}

ParamValue IPluginVST3::normalizedParamToPlain(ParamID tag, ParamValue valueNormalized)
{
    MainThreadScope mainThread;
    return SingleComponentEffect::normalizedParamToPlain(tag, valueNormalized);
}

ParamValue IPluginVST3::plainParamToNormalized(ParamID tag, ParamValue plainValue)
{
    MainThreadScope mainThread;
    return SingleComponentEffect::plainParamToNormalized(tag, plainValue);
}

ParamValue IPluginVST3::getParamNormalized(ParamID tag)
{
    MainThreadScope mainThread;
    return SingleComponentEffect::getParamNormalized(tag);
}

tresult IPluginVST3::setParamNormalized(ParamID tag, ParamValue value)
{
    MainThreadScope mainThread;
    // Bypass and MIDI controller IDs fail this test and go straight to SetParamNormalized.
    // Comparing the unsigned tag first also keeps out huge IDs that would turn negative as an int.
    if (tag < kBypassParam && static_cast<int>(tag) < NParams()) {
        const int idx = static_cast<int>(tag);
        // Suppose the processor reported 0.7 and has since moved to 0.8. The host's echo of 0.7
        // updates the controller alone; passing it on would drag the parameter back to 0.7 and
        // call OnParamChangeUI for a change the host did not make.
        if (TakeReportHandedBack(idx, value)) {
            // The host hands back a value the processor itself set and
            // reported: the controller keeps it; the parameter holds it or has
            // moved on since, and the page is shown it from the processor's
            // own record.
            if (Parameter* parameter = parameters.getParameter(tag)) parameter->setNormalized(value);
            return kResultOk;
        }
        // A value of the host's own, which supersedes what was reported before.
        ForgetReportsToHost(idx);
    }
    // Fails for an ID with no parameter, and returns early without notifying the unit when the
    // value changes nothing.
    return SetParamNormalized(*this, tag, value);
}

tresult IPluginVST3::setComponentHandler(IComponentHandler* handler)
{
    MainThreadScope mainThread;
    return SingleComponentEffect::setComponentHandler(handler);
}

// --- IUnitInfo ---

int32 IPluginVST3::getUnitCount()
{
    MainThreadScope mainThread;
    return SingleComponentEffect::getUnitCount();
}

tresult IPluginVST3::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    MainThreadScope mainThread;
    return SingleComponentEffect::getUnitInfo(unitIndex, info);
}

tresult IPluginVST3::getProgramListInfo(int32 /*listIndex*/, ProgramListInfo& /*info*/)
{
    return kResultFalse;
}

tresult IPluginVST3::getProgramName(ProgramListID listId, int32 programIndex, String128 name)
{
    MainThreadScope mainThread;
    // Answers for the single list whose ID equals the preset parameter's, and only when presets
    // exist.
    if (listId != static_cast<ProgramListID>(kPresetParam) || NPresets() < 1 || !name) return kResultFalse;
    vst3text::ToUtf16(GetPresetName(programIndex), name, 128);
    return kResultOk;
}

// --- IMidiMapping ---

tresult IPluginVST3::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                 ParamID& id)
{
    if (!DoesMIDIIn()) return kResultFalse;
    // Accepts bus 0 and channel 0 only. Controller 7 maps to kMIDICCParamStartIdx + 7, the ID
    // under which Initialize registered it; when refused, id is left untouched.
    return MidiControllerParam(busIndex, channel, midiControllerNumber, id) ? kResultTrue : kResultFalse;
}

// --- ChannelContext::IInfoListener ---

tresult IPluginVST3::setChannelContextInfos(IAttributeList* list)
{
    MainThreadScope mainThread;
    // Attributes the list lacks keep their earlier values, so a host may send only what changed; a
    // null list is refused.
    return SetChannelContextInfos(list);
}

// --- FUnknown ---

tresult IPluginVST3::queryInterface(const TUID _iid, void** obj)
{
    // The macro returns from the function on a match. These two interfaces are added by this
    // class, so they are tried before the base handles the rest.
    QUERY_INTERFACE(_iid, obj, IMidiMapping::iid, IMidiMapping)
    QUERY_INTERFACE(_iid, obj, ChannelContext::IInfoListener::iid, ChannelContext::IInfoListener)
    return SingleComponentEffect::queryInterface(_iid, obj);
}

} // namespace plugin
