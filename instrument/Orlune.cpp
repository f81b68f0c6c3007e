// The instrument object: configuration, construction and teardown, and the
// parameter hooks, each a forward to the engine or the hardware link.
#include "instrument/Orlune.h"

#include <chrono>

#include "framework/SettingsFolder.h"
#include "framework/Logger.h"
#include "instrument/ParamRegistration.h"
#include "instrument/PageAndPump.h"
#include "params/ParamSpecs.h"
#include "instrument/ProductInfo.h"
#include "platform/WDL_Mutex.h"

namespace {

// The steady clock never steps back when the system time is set. Its starting point is arbitrary,
// so only the difference between two readings has a meaning.
int64_t SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The process-wide lock that makes instruments one at a time; never destroyed
// before the last instrument is made.
WDL_Mutex& MakePlugMutex()
{
    static WDL_Mutex mutex;
    return mutex;
}

} // namespace

int64_t (*Orlune::sNowMs)() = SteadyNowMs;

// Static because the constructor calls it to initialise the base, before any member of the
// instrument exists.
plugin::Config Orlune::MakeConfig()
{
    plugin::Config c;
    c.nParams = kNumParams;
    c.nPresets = 1;
    c.channelIOStr = "0-2";
    c.pluginName = "Orlune";
    c.productName = "Orlune";
    c.mfrName = orl::product::kMakerName;
    c.vendorVersion = orl::product::kVendorVersion;
    c.uniqueID = orl::product::FourCC("Orl1");
    c.mfrID = orl::product::FourCC("Vsik");
    c.latency = 0;
    c.plugDoesMidiIn = true;
    c.plugDoesMidiOut = true;
    c.plugDoesMPE = false;
    c.plugDoesChunks = false;
    c.plugType = 1;
    c.plugHasUI = true;
    c.plugWidth = kDefaultEditorWidth;
    c.plugHeight = kDefaultEditorHeight;
    c.plugMinWidth = kMinEditorWidth;
    // One shared maximum, 100000, for width and height; the practical limit is the screen's,
    // applied later by FitEditorToScreen.
    c.plugMaxWidth = kMaxEditorSize;
    c.plugMinHeight = kMinEditorHeight;
    c.plugMaxHeight = kMaxEditorSize;
    c.plugHostResize = true;
    c.bundleID = "com.vessik.orlune";
    c.appGroupID = "";
    return c;
}

// The order matters: parameters are set up before the default map is stored in them, and the
// preferences are loaded before the knob mode is taken from them.
Orlune::Orlune(const plugin::InstanceInfo& info) : plugin::IPluginVST3(info, MakeConfig())
{
    orl::Logger& log = orl::Logger::instance();
    log.log("ctor: kNumParams=%d, maxJSStringLength=%d", kNumParams, kMaxJSStringLength);
    log.log("ctor: %s v%s %s", "Orlune", orl::product::kVersionText, GetAPIStr());

    orl::params::initSpecs();
    SetMaxJSStringLength(kMaxJSStringLength);
    orl::params::initParams([this](int i) { return GetParam(i); });

    // No parameter is bound until the default MIDI map says otherwise.
    mBindings.rebuild(mParams, true);
    mLearn.loadDefaultMapFromDisk();
    // The map was stored in the parameters directly, so the table is built a second time to pick
    // it up.
    mBindings.rebuild(mParams, false);

    SetEnableDevTools(false);
    orl::RemoveSettingsLeftovers();
    LoadUIPrefsFromDisk();
    SyncKnobModeFromUIPrefs();
    LoadGlobalEditorSize();

    // The page is loaded inside this function, not by the constructor itself.
    SetEditorInitFunc([this]() {
        LoadIndexHtmlForCurrentBuild();
        EnableScroll(false);
    });
}

// Members go in reverse declaration order; the base then stops the timer.
Orlune::~Orlune() = default;

// ---- parameter hooks ----

void Orlune::OnParamChange(int paramIdx)
{
    mEngine.onParamChange(paramIdx);
}

void Orlune::OnParamChangeUI(int paramIdx, plugin::EParamSource /*source*/)
{
    const plugin::IParam* param = GetParam(paramIdx);
    if (param == nullptr || paramIdx >= kNumParams) return;
    orl::SendParamValueToPage(*this, paramIdx, param->Value());
    // HardwareLink decides whether the echo goes out; MidiLearnController::showAutomation
    // suppresses it around its calls to this hook.
    mLink.echoParam(paramIdx);
}

void Orlune::showParamOnPage(int paramIdx)
{
    const plugin::IParam* param = GetParam(paramIdx);
    if (param == nullptr || paramIdx >= kNumParams) return;
    orl::SendParamValueToPage(*this, paramIdx, param->Value());
    // The value record above takes the real value, while the knob takes the normalized one. No
    // echoParam follows, which is what keeps the unit out of it.
    SendParameterValueFromDelegate(paramIdx, param->GetNormalized(), true);
}

void Orlune::OnParamReset(plugin::EParamSource /*source*/)
{
    for (int i = 0; i < kNumParams; ++i) OnParamChange(i);
    // Raised after the loop, with release order, so a pump that takes the flag also sees the
    // changes made before it. Several resets before one tick end in a single refresh.
    mParamsReset.store(true, std::memory_order_release);
}

Steinberg::tresult Orlune::setChannelContextInfos(Steinberg::Vst::IAttributeList* list)
{
    // The base goes first so that GetTrackName can give the new name; its result is returned
    // unchanged.
    const Steinberg::tresult result = plugin::IPluginVST3::setChannelContextInfos(list);
    WDL_String track;
    GetTrackName(track);
    mLink.midiPorts().setClientLabel(track.Get());
    return result;
}

// ---- creation ----

namespace plugin {

IPluginVST3* MakePlug(const InstanceInfo& info)
{
    WDL_MutexLock lock(&MakePlugMutex());
    // The constructor runs while the lock is held, and the lock is released on return or when
    // construction throws.
    return new Orlune(info);
}

} // namespace plugin
