// The effects build: configuration, construction, the parameter hooks and
// the audio-thread hooks, each a forward to the engine, MIDI learn or the
// hardware link; and plugin::MakePlug, which Orlune-FX's host calls.
#include "instrument/OrluneFx.h"

#include "framework/SettingsFolder.h"
#include "editor/UIPreferences.h"
#include "framework/Logger.h"
#include "instrument/PageAndPump.h"
#include "instrument/ParamRegistration.h"
#include "params/ParamSpecs.h"
#include "instrument/ProductInfo.h"
#include "standalone/AppState.h"
#include "standalone/MakePlug.h"

namespace {

constexpr int kEffectPlugType = 0;

} // namespace

plugin::Config OrluneFx::MakeConfig()
{
    plugin::Config c;
    c.nParams = kNumParams;
    c.nPresets = 1;
    c.channelIOStr = "2-2";
    c.pluginName = "Orlune FX";
    c.productName = "Orlune FX";
    c.mfrName = orl::product::kMakerName;
    c.vendorVersion = orl::product::kVendorVersion;
    c.uniqueID = orl::product::FourCC("Orl2");
    c.mfrID = orl::product::FourCC("Vsik");
    c.latency = 0;
    c.plugDoesMidiIn = false;
    c.plugDoesMidiOut = false;
    c.plugDoesMPE = false;
    c.plugDoesChunks = false;
    c.plugType = kEffectPlugType;
    c.plugHasUI = true;
    c.plugWidth = kEditorWidth;
    c.plugHeight = kEditorHeight;
    c.plugMinWidth = kEditorWidth;
    c.plugMaxWidth = kEditorWidth;
    c.plugMinHeight = kEditorHeight;
    c.plugMaxHeight = kEditorHeight;
    c.plugHostResize = true;
    c.bundleID = "com.vessik.orlune-fx";
    c.appGroupID = "";
    return c;
}

OrluneFx::OrluneFx(const plugin::InstanceInfo& info) : plugin::IPluginAPP(info, MakeConfig())
{
    orl::Logger& log = orl::Logger::instance();
    log.log("ctor: kNumParams=%d, maxJSStringLength=%d", kNumParams, kMaxJSStringLength);
    log.log("ctor: %s v%s %s", "Orlune FX", orl::product::kVersionText, GetAPIStr());

    orl::params::initSpecs();
    SetMaxJSStringLength(kMaxJSStringLength);
    orl::params::initParams([this](int i) { return GetParam(i); });
    // This build loads no default MIDI map: nothing is bound at the start.
    mBindings.rebuild(mParams, true);

    RunDumpModesIfAsked();

    SetEnableDevTools(false);
    // The instrument's settings folder (the MKS-80 ports are kept there) and the program's own.
    orl::RemoveSettingsLeftovers();
    orl::RemoveSettingsLeftovers(plugin::StandaloneSettingsFolder());
    orl::LoadUIPrefsFromDisk(mUIPrefs);
    SyncKnobModeFromUIPrefs();
    LoadStandaloneMidiPortPrefs();
    mSavedRack = RackValues();
    LoadRack();
    mLastSeenRack = mSavedRack;

    SetEditorInitFunc([this]() {
        LoadIndexHtmlForCurrentBuild();
        EnableScroll(false);
    });
}

// The host has stopped the tick; members go in reverse declaration order.
OrluneFx::~OrluneFx()
{
    SaveRackIfChanged();
}

// ---- parameter hooks ----

void OrluneFx::OnParamChange(int paramIdx)
{
    mEngine.onParamChange(paramIdx);
}

void OrluneFx::OnParamChangeUI(int paramIdx, plugin::EParamSource /*source*/)
{
    const plugin::IParam* param = GetParam(paramIdx);
    if (param == nullptr || paramIdx >= kNumParams) return;
    orl::SendParamValueToPage(*this, paramIdx, param->Value());
    mLink.echoParam(paramIdx);
}

void OrluneFx::OnParamReset(plugin::EParamSource /*source*/)
{
    for (int i = 0; i < kNumParams; ++i) OnParamChange(i);
    mParamsReset.store(true, std::memory_order_release);
}

// ---- audio-thread hooks ----

void OrluneFx::ProcessBlock(double** inputs, double** outputs, int nFrames)
{
    // No host transport: the tempo stays at its default.
    orl::BlockContextFromHost host;
    host.sampleRate = GetSampleRate();
    host.tempo = GetTempo();
    mEngine.processEffectsBlock(inputs, outputs, nFrames, host);
}

void OrluneFx::OnReset()
{
    mEngine.reset(GetSampleRate());
}

void OrluneFx::OnActivate(bool active)
{
    mEngine.setActive(active);
}

void OrluneFx::ProcessMidiMsg(const plugin::IMidiMsg& msg)
{
    orl::InstrumentEngine::AudioThreadScope audio(mEngine);
    SendMidiMsg(msg);
    mEngine.processMidi(msg);
    if (msg.StatusMsg() == plugin::IMidiMsg::kControlChange)
        mCcAutomation.handle(msg.mData1, msg.mData2, msg.mOffset, mParams, mEngine, *this);
}

void OrluneFx::ProcessSysEx(const plugin::ISysEx& msg)
{
    mLink.pushHostSysEx(msg);
}

// ---- creation ----

namespace plugin {

std::unique_ptr<IPluginAPP> MakePlug(const InstanceInfo& info)
{
    return std::make_unique<OrluneFx>(info);
}

} // namespace plugin
