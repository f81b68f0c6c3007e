// The instrument object: configuration, construction and teardown, and the
// parameter hooks, each a forward to the engine or the hardware link.
#include "instrument/Orlune.h"

#include <chrono>
#include <cstring>

#include "framework/Logger.h"
#include "instrument/ParamRegistration.h"
#include "instrument/ParamSpecs.h"
#include "platform/WDL_Mutex.h"

namespace {

constexpr int32_t FourCC(const char (&code)[5])
{
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
                                static_cast<uint32_t>(static_cast<unsigned char>(code[3])));
}

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
constexpr int kVersionPatch = 23;
constexpr const char* kVersionText = "1.0.23";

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

plugin::Config Orlune::MakeConfig()
{
    plugin::Config c;
    c.nParams = kNumParams;
    c.nPresets = 1;
    c.channelIOStr = "0-2";
    c.pluginName = "Orlune";
    c.productName = "Orlune";
    c.mfrName = "Vessik";
    c.vendorVersion = (kVersionMajor << 16) + (kVersionMinor << 8) + kVersionPatch;
    c.uniqueID = FourCC("Orl1");
    c.mfrID = FourCC("Vsik");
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
    c.plugMaxWidth = kMaxEditorSize;
    c.plugMinHeight = kMinEditorHeight;
    c.plugMaxHeight = kMaxEditorSize;
    c.plugHostResize = true;
    c.bundleID = "com.vessik.orlune";
    c.appGroupID = "";
    return c;
}

Orlune::Orlune(const plugin::InstanceInfo& info) : plugin::IPluginVST3(info, MakeConfig())
{
    orl::Logger& log = orl::Logger::instance();
    log.log("ctor: kNumParams=%d, maxJSStringLength=%d", kNumParams, kMaxJSStringLength);
    log.log("ctor: %s v%s %s", "Orlune", kVersionText, GetAPIStr());

    orl::params::initSpecs();
    SetMaxJSStringLength(kMaxJSStringLength);
    orl::params::initParams([this](int i) { return GetParam(i); });

    // No parameter is bound until the default MIDI map says otherwise.
    mBindings.rebuild(mParams, true);
    mLearn.loadDefaultMapFromDisk();
    mBindings.rebuild(mParams, false);

    SetEnableDevTools(false);
    LoadUIPrefsFromDisk();
    SyncKnobModeFromUIPrefs();
    LoadGlobalEditorSize();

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
    uint8_t payload[12];
    const int32_t index = paramIdx;
    const double value = param->Value();
    std::memcpy(payload, &index, sizeof(index));
    std::memcpy(payload + 4, &value, sizeof(value));
    SendArbitraryMsgFromDelegate(orl::kMsgParamValues, static_cast<int>(sizeof(payload)), payload);
    mLink.echoParam(paramIdx);
}

void Orlune::OnParamReset(plugin::EParamSource /*source*/)
{
    for (int i = 0; i < kNumParams; ++i) OnParamChange(i);
    mParamsReset.store(true, std::memory_order_release);
}

// ---- creation ----

namespace plugin {

IPluginVST3* MakePlug(const InstanceInfo& info)
{
    WDL_MutexLock lock(&MakePlugMutex());
    return new Orlune(info);
}

} // namespace plugin
