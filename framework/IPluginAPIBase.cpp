/*
 * Carries editor actions to the host and the audio thread, and brings the processor's output back
 * to the editor. Parameter edits act at once: the value is stored, the host is told, then the
 * plug-in's own hook runs. MIDI and SysEx from the editor are instead pushed onto rings, and those
 * from the processor wait in their own rings until a timer tick pops them. The timer must
 * therefore be created before anything the processor queues can reach the editor. Host
 * identification is a substring search over a fixed, ordered table.
 */
#include "framework/IPluginAPIBase.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "framework/Logger.h"

namespace plugin {

namespace {

// One row of the host table. The text must be lower case, because it is compared with a
// lower-cased copy of the host's name.
struct HostEntry {
    const char* text;
    EHostId id;
};

// Searched in this order; the first hit decides ("wavelab elements" before
// "wavelab", "standalone" and "www" last).
constexpr HostEntry kHosts[] = {
    {"reaper", kHostReaper},
    {"protools", kHostProTools},
    {"cubase", kHostCubase},
    {"nuendo", kHostNuendo},
    {"cakewalk", kHostSonar},
    {"vegas", kHostVegas},
    {"fruity", kHostFL},
    {"samplitude", kHostSamplitude},
    {"live", kHostAbletonLive},
    {"tracktion", kHostTracktion},
    {"ntracks", kHostNTracks},
    {"melodyne", kHostMelodyneStudio},
    {"vstmanlib", kHostVSTScanner},
    {"aulab", kHostAULab},
    {"forte", kHostForte},
    {"chainer", kHostChainer},
    {"audition", kHostAudition},
    {"orion", kHostOrion},
    {"bias", kHostBias},
    {"sawstudio", kHostSAWStudio},
    {"logic", kHostLogic},
    {"garageband", kHostGarageBand},
    {"digital", kHostDigitalPerformer},
    {"audiomulch", kHostAudioMulch},
    {"presonus", kHostStudioOne},
    {"vst3plugintesthost", kHostVST3TestHost},
    {"ardour", kHostArdour},
    {"renoise", kHostRenoise},
    {"openmpt", kHostOpenMPT},
    {"wavelab elements", kHostWaveLabElements},
    {"wavelab", kHostWaveLab},
    {"twistedwave", kHostTwistedWave},
    {"bitwig studio", kHostBitwig},
    {"reason", kHostReason},
    {"gwvst", kHostGoldWave5x},
    {"waveform", kHostWaveform},
    {"audacity", kHostAudacity},
    {"acoustica", kHostAcoustica},
    {"plugindoctor", kHostPluginDoctor},
    {"izotope rx", kHostiZotopeRX},
    {"savihost", kHostSAVIHost},
    {"blue cat's vst host", kHostBlueCat},
    {"mixbus", kHostMixbus},
    {"standalone", kHostStandalone},
    {"www", kHostWWW},
};
// The array length is deduced from the rows, so adding or removing a host means changing this
// count too.
static_assert(sizeof(kHosts) / sizeof(kHosts[0]) == 45, "45 host names");

} // namespace

// Null strings in the configuration become empty ones, so the name and ID fields are set in every
// case. The parameter and preset counts go to the base class, which is built before this body
// runs.
IPluginAPIBase::IPluginAPIBase(const Config& config, EAPI api) : IPluginBase(config.nParams, config.nPresets)
{
    mPluginName.Set(config.pluginName ? config.pluginName : "", kMaxNameLen);
    mProductName.Set(config.productName ? config.productName : "", kMaxNameLen);
    mMfrName.Set(config.mfrName ? config.mfrName : "", kMaxNameLen);
    mVersion = config.vendorVersion;
    mUniqueID = config.uniqueID;
    mMfrID = config.mfrID;
    SetEditorSize(config.plugWidth, config.plugHeight);
    SetSizeConstraints(config.plugMinWidth, config.plugMaxWidth, config.plugMinHeight, config.plugMaxHeight);
    mHasUI = config.plugHasUI;
    mHostResize = config.plugHostResize;
    mStateChunks = config.plugDoesChunks;
    mAPI = api;
    mBundleID.Set(config.bundleID ? config.bundleID : "");
    mAppGroupID.Set(config.appGroupID ? config.appGroupID : "");
}

IPluginAPIBase::~IPluginAPIBase()
{
    // No tick may reach a half-destroyed object.
    if (mTimer)
        mTimer->Stop();
}

// The old timer is stopped and destroyed before the new one exists, so a repeated call never
// leaves two timers ticking. The callback captures this, which is why the destructor has to stop
// the timer.
void IPluginAPIBase::CreateTimer()
{
    if (mTimer) {
        mTimer->Stop();
        mTimer.reset();
    }
    mTimer.reset(Timer::Create([this](Timer& timer) { OnTimer(timer); }, kTimerIntervalMs));
}

void IPluginAPIBase::OnTimer(Timer& /*timer*/)
{
    IMidiMsg msg;
    while (mMidiMsgsFromProcessor.Pop(msg))
        SendMidiMsgFromDelegate(msg);

    SysExData data;
    while (mSysExDataFromProcessor.Pop(data)) {
        // A record is never trusted beyond its 512 bytes.
        if (!SysExData::Fits(data.mSize))
            continue;
        // The record is reused by the next Pop, so these bytes hold this message only until the
        // call returns.
        SendSysexMsgFromDelegate(ISysEx(data.mOffset, data.mData, data.mSize));
    }

    OnIdle();
}

// Matches anywhere in the name: "Ableton Live 11" becomes "ableton live 11" and hits "live". A new
// row whose text contains an earlier row's text must go above that row, or it can never be found.
// A null or empty name matches nothing.
EHostId IPluginAPIBase::LookUpHost(const char* name)
{
    // Bounded copy: a name of any length is searched in its first 255 bytes.
    char lower[kHostNameBufferSize];
    std::size_t n = 0;
    if (name) {
        // One byte stays free for the terminator. The cast to unsigned char matters because
        // tolower is undefined for negative values other than EOF, which bytes of a non-ASCII name
        // could give.
        for (; n < sizeof(lower) - 1 && name[n]; ++n)
            lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
    }
    lower[n] = '\0';
    for (const HostEntry& entry : kHosts)
        if (std::strstr(lower, entry.text))
            return entry.id;
    return kHostUnknown;
}

// The name, id and version are stored before the two hooks run, so an override of either can
// already read them.
void IPluginAPIBase::SetHost(const char* name, int version)
{
    mHostName.Set(name ? name : "");
    mHost = LookUpHost(name);
    mHostVersion = version;
    HostSpecificInit();
    OnHostIdentified();
}

void IPluginAPIBase::SetParameterValue(int paramIdx, double normalizedValue)
{
    IParam* param = GetParam(paramIdx);
    if (!param)
        return;
    param->SetNormalized(normalizedValue);
    InformHostOfParamChange(paramIdx, normalizedValue);
    OnParamChange(paramIdx, kUI, -1);
}

void IPluginAPIBase::SendParameterValueFromUI(int paramIdx, double normalizedValue)
{
    // Checked here as well as in SetParameterValue, whose silent return would otherwise let the
    // base class call below go ahead with a bad index.
    if (!GetParam(paramIdx))
        return;
    SetParameterValue(paramIdx, normalizedValue);
    // The qualified name selects the base version; a plain call would dispatch back to this
    // override and recurse without end.
    IEditorDelegate::SendParameterValueFromUI(paramIdx, normalizedValue);
}

// Reports each parameter's current value to the host without changing it, so OnParamChange is not
// called.
void IPluginAPIBase::DirtyParametersFromUI()
{
    for (int i = 0; i < NParams(); ++i)
        InformHostOfParamChange(i, GetParam(i)->GetNormalized());
}

// Without a platform resize there is nothing to ask for and the answer is true; otherwise the
// result is that of EditorResize, which refuses unless overridden.
bool IPluginAPIBase::EditorResizeFromUI(int width, int height, bool needsPlatformResize)
{
    return needsPlatformResize ? EditorResize(width, height) : true;
}

// Calls the handler directly rather than through a ring, so OnMessage has finished with pData by
// the time this returns, unless it keeps the pointer.
void IPluginAPIBase::SendArbitraryMsgFromUI(int msgTag, int ctrlTag, int dataSize, const void* pData)
{
    OnMessage(msgTag, ctrlTag, dataSize, pData);
}

void IPluginAPIBase::DeferMidiMsg(const IMidiMsg& msg)
{
    mMidiMsgsFromEditor.Push(msg);
}

void IPluginAPIBase::DeferSysexMsg(const ISysEx& msg)
{
    // An empty message with a null pointer passes; a null pointer with a positive size is refused,
    // as there is nothing to copy from.
    if (!SysExData::Fits(msg.mSize) || (msg.mSize > 0 && !msg.mData)) {
        orl::Logger::instance().log("DeferSysexMsg: refused SysEx of %d bytes (records hold at most %d)", msg.mSize,
                                    SysExData::kMaxSize);
        return;
    }
    mSysExDataFromEditor.Push(SysExData(msg.mOffset, msg.mSize, msg.mData));
}

// No length is passed, so data must hold at least startPos + NParams() doubles. With no
// parameters, any non-null data compares equal.
bool IPluginAPIBase::CompareState(const uint8_t* data, int startPos) const
{
    if (!data || startPos < 0)
        return false;
    for (int i = 0; i < NParams(); ++i) {
        double stored = 0.0;
        // With startPos 2, parameter 1 is read from byte (2 + 1) * 8 = 24. Copying with memcpy
        // avoids needing data to be aligned for double.
        std::memcpy(&stored, data + (static_cast<std::size_t>(startPos) + static_cast<std::size_t>(i)) * sizeof(double),
                    sizeof(double));
        const float a = static_cast<float>(GetParam(i)->Value());
        const float b = static_cast<float>(stored);
        // Written as a negated "less than" so that a NaN in the stored data counts as a
        // difference. The tolerance is absolute: from 128 upwards neighbouring floats lie more
        // than 0.00001 apart, so there only identical floats match.
        if (!(std::fabs(a - b) < 0.00001f))
            return false;
    }
    return true;
}

// With 10 parameters and a count of 8 this appends 0 to 7; with 8 or fewer it leaves results
// untouched.
void IPluginAPIBase::OnHostRequestingImportantParameters(int count, std::vector<int>& results)
{
    if (NParams() > count)
        for (int i = 0; i < count; ++i)
            results.push_back(i);
}

// The default has no note names: it empties the caller's buffer, if there is one, and reports
// false.
bool IPluginAPIBase::GetMidiNoteText(int /*noteNumber*/, char* text) const
{
    if (text)
        text[0] = '\0';
    return false;
}

void IPluginAPIBase::SendParameterValueFromAPI(int paramIdx, double value, bool normalized)
{
    if (normalized) {
        const IParam* param = GetParam(paramIdx);
        if (!param)
            return;
        value = param->FromNormalized(value);
    }
    mParamChangeFromProcessor.Push(ParamIdxValue{paramIdx, value});
}

} // namespace plugin
