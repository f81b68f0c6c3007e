// The instrument object: configuration, construction and teardown, and the
// road of every parameter change to the engine.
#include "instrument/Orlune.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "framework/Logger.h"
#include "hardware/Mks80Sysex.h"
#include "instrument/Apply.h"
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

// 10^(dB / 20) as exp(dB * ln(10) / 20).
double DbToGain(double db)
{
    return std::exp(0.1151292546497 * db);
}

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

// The MKS-80 codec's getter: a parameter's normalized value.
double NormalizedGetter(int paramIdx, void* context)
{
    return static_cast<const Orlune*>(context)->normalizedParamValue(paramIdx);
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
    mLower.lowerLayer = true;
    SetMaxJSStringLength(kMaxJSStringLength);

    mDecimatorLeft.setCoefficients();
    mDecimatorRight.setCoefficients();
    orl::params::initParams([this](int i) { return GetParam(i); });

    // No parameter is bound until the default MIDI map says otherwise.
    RebuildMidiCcRuntimeMap(true);
    mNavCc = {-1, -1};
    mNavLastValue = {-1, -1};
    LoadDefaultMidiMapFromDisk();
    RebuildMidiCcRuntimeMap(false);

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

// ---- the hand-over to the audio thread ----

Orlune::AudioThreadScope::AudioThreadScope(Orlune& plug) : mPlug(plug)
{
    const std::thread::id self = std::this_thread::get_id();
    mEntered = mPlug.mAudioThread.load(std::memory_order_relaxed) != self;
    if (mEntered) mPlug.mAudioThread.store(self, std::memory_order_release);
}

Orlune::AudioThreadScope::~AudioThreadScope()
{
    if (mEntered) mPlug.mAudioThread.store(std::thread::id{}, std::memory_order_release);
}

bool Orlune::onAudioThread() const
{
    return mAudioThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void Orlune::pushHandOver(const orl::HandOver& item)
{
    if (mHandOver.Push(item)) return;
    // Never lose a change: the audio thread re-applies every parameter.
    if (item.kind == orl::HandOver::kAllNotesOff)
        mNotesOffPending.store(true, std::memory_order_release);
    else
        mReapplyAllPending.store(true, std::memory_order_release);
}

void Orlune::drainHandOver()
{
    // Flags first: a value stored before its flag was raised is then read below.
    const bool notesOff = mNotesOffPending.exchange(false, std::memory_order_acq_rel);
    const bool reapplyAll = mReapplyAllPending.exchange(false, std::memory_order_acq_rel);
    if (notesOff) {
        mUpper.allNotesOff();
        mLower.allNotesOff();
    }
    orl::HandOver item;
    while (mHandOver.Pop(item)) {
        if (item.kind == orl::HandOver::kAllNotesOff) {
            mUpper.allNotesOff();
            mLower.allNotesOff();
        } else {
            applyParamChangeNow(item.paramIdx);
        }
    }
    if (reapplyAll)
        for (int i = 0; i < kNumParams; ++i) applyParamChangeNow(i);
}

void Orlune::requestAllNotesOff()
{
    if (onAudioThread()) {
        mUpper.allNotesOff();
        mLower.allNotesOff();
        return;
    }
    orl::HandOver item;
    item.kind = orl::HandOver::kAllNotesOff;
    pushHandOver(item);
}

void Orlune::requestEffectsResetActive()
{
    // The rack runs it at the start of the next block.
    mRack.requestResetActive();
}

// ---- parameter hooks ----

void Orlune::OnParamChange(int paramIdx)
{
    if (paramIdx < 0 || paramIdx >= kNumParams) return;
    if (onAudioThread()) {
        applyParamChangeNow(paramIdx);
        return;
    }
    orl::HandOver item;
    item.kind = orl::HandOver::kParam;
    item.paramIdx = paramIdx;
    pushHandOver(item);
}

void Orlune::applyParamChangeNow(int paramIdx)
{
    const plugin::IParam* param = GetParam(paramIdx);
    if (param == nullptr || paramIdx >= kNumParams) return;
    const double value = param->Value();

    if (paramIdx >= orl::params::kCcMapBase) {
        const int p = paramIdx - orl::params::kCcMapBase;
        const long c = std::lround(value);
        mCcRuntime[static_cast<size_t>(p)] = c >= 0 && c <= 119 ? static_cast<int32_t>(c) : -1;
        resetCcTakeover(p);
        return;
    }
    switch (paramIdx) {
    case 116: {
        const int voices = polyphonyVoiceCountFromParam(value);
        mUpper.setActiveVoiceCount(voices);
        mLower.setActiveVoiceCount(voices);
        return;
    }
    case 115: mRequestedOversampling = oversamplingFactorFromParam(value); return;
    case 162: return; // read by the patch library when it loads a patch
    default: break;
    }
    if (paramIdx >= 117 && paramIdx <= 161) {
        applyEffectParamChange(paramIdx);
    } else if (paramIdx >= 163 && paramIdx <= 167) {
        mRack.setSlotBypassed(paramIdx - 163, static_cast<int>(value) != 0);
    } else {
        applyParamToVoiceManager(paramIdx);
    }
}

void Orlune::applyEffectParamChange(int paramIdx)
{
    if (paramIdx < 117 || paramIdx > 161) return;
    const int r = paramIdx - 117;
    const int slot = r / 9;
    const int k = r % 9;
    const double value = paramValue(paramIdx);
    if (k >= 1) {
        mRack.setSlotParam(slot, k - 1, value);
        return;
    }
    const int t = static_cast<int>(value) - 1;
    const auto type = static_cast<orl::dsp::EffectType>(t >= 0 && t <= 11 ? t + 1 : 0);
    requestSwapMute(0.01);
    mRack.setSlotType(slot, type);
    mRack.slots[static_cast<size_t>(slot)].resetActive();
    std::array<double, orl::dsp::kEffectKnobCount> knobs{};
    for (int i = 0; i < orl::dsp::kEffectKnobCount; ++i) knobs[static_cast<size_t>(i)] = paramValue(paramIdx + 1 + i);
    mRack.reapplyAllParams(slot, knobs);
}

double Orlune::normalizedParamValue(int paramIdx) const
{
    const plugin::IParam* param = GetParam(paramIdx);
    return param ? param->GetNormalized() : 0.0;
}

void Orlune::applyPatchParamToVM(int paramIdx, int id, orl::dsp::VoiceManager& vm)
{
    orl::apply::patchParam(vm, paramIdx, id, normalizedParamValue(paramIdx));
}

void Orlune::applyToneParamToVM(int paramIdx, int id, orl::dsp::VoiceManager& vm)
{
    orl::apply::toneParam(vm, paramIdx, id, normalizedParamValue(paramIdx));
}

void Orlune::applyParamToVoiceManager(int paramIdx)
{
    const plugin::IParam* param = GetParam(paramIdx);
    if (param == nullptr) return;
    const double value = param->Value();
    switch (paramIdx) {
    case 0:
        mMasterGain = DbToGain(value);
        mOutputGainSmoother.target = mMasterGain * mPatchGain;
        return;
    case 1:
        mUpper.setMasterTune(value);
        mLower.setMasterTune(value);
        return;
    case 2:
        mUpper.setMasterDynamicsSens(value);
        mLower.setMasterDynamicsSens(value);
        return;
    case 3: mKeyMode = static_cast<int32_t>(value); return;
    case 4: mSplitPoint = static_cast<int32_t>(value); return;
    case 5:
        mBalance = value;
        mBalanceSmoother.target = value;
        return;
    case 168:
        mPatchGain = DbToGain(value);
        mOutputGainSmoother.target = mMasterGain * mPatchGain;
        return;
    case 169: mStereoMode = static_cast<int32_t>(value); return;
    case 181:
    case 182: applyToneParamToVM(paramIdx, paramIdx, mUpper); return;
    case 183:
    case 184: applyToneParamToVM(paramIdx, paramIdx - 2, mLower); return;
    case 185:
    case 186: applyPatchParamToVM(paramIdx, paramIdx, mUpper); return;
    case 187:
    case 188: applyPatchParamToVM(paramIdx, paramIdx - 2, mLower); return;
    default: break;
    }
    if (paramIdx >= 6 && paramIdx <= 16)
        applyPatchParamToVM(paramIdx, paramIdx, mUpper);
    else if (paramIdx >= 170 && paramIdx <= 180)
        applyPatchParamToVM(paramIdx, paramIdx - 164, mLower);
    else if (paramIdx >= 17 && paramIdx <= 65)
        applyToneParamToVM(paramIdx, paramIdx, mUpper);
    else if (paramIdx >= 66 && paramIdx <= 114)
        applyToneParamToVM(paramIdx, paramIdx - 49, mLower);
}

void Orlune::applyAllParamsToVoiceManager()
{
    for (int i = 0; i < kNumSoundParams; ++i) applyParamToVoiceManager(i);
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
    SendArbitraryMsgFromDelegate(207, static_cast<int>(sizeof(payload)), payload);

    if (mSuppressHardwareEcho) return;
    uint8_t frame[10];
    const int length = orl::mks80::buildParamIPR(paramIdx, 0, NormalizedGetter, this, frame, sizeof(frame));
    if (length > 0) SendMks80Sysex(frame, length);
}

void Orlune::OnParamReset(plugin::EParamSource /*source*/)
{
    for (int i = 0; i < kNumParams; ++i) OnParamChange(i);
    mParamsReset.store(true, std::memory_order_release);
}

// ---- hardware link ----

void Orlune::SendMks80Sysex(const uint8_t* data, int size)
{
    if (data == nullptr || size <= 0) return;
    if (mMidiPorts.isOutputOpen()) {
        mMidiPorts.send(data, static_cast<size_t>(size));
        return;
    }
    if (size >= plugin::SysExData::kMaxSize) {
        orl::Logger::instance().log("SendMks80Sysex: host fallback dropped oversized frame (%d bytes)", size);
        return;
    }
    SendSysexMsgFromUI(plugin::ISysEx(0, data, size));
}

// ---- creation ----

namespace plugin {

IPluginVST3* MakePlug(const InstanceInfo& info)
{
    WDL_MutexLock lock(&MakePlugMutex());
    return new Orlune(info);
}

} // namespace plugin
