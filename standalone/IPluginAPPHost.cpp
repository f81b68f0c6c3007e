#include "standalone/IPluginAPPHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "framework/EParamSource.h"
#include "framework/Logger.h"
#include "hardware/JackSharedClient.h"
#include "hardware/MidiPortIo.h"
#include "platform/AtomicFile.h"

namespace plugin {

using orl::Logger;
using orl::standalone::AudioDeviceInfo;
using orl::standalone::AudioStreamRequest;

std::unique_ptr<IPluginAPPHost> IPluginAPPHost::sInstance;

IPluginAPPHost* IPluginAPPHost::Create(const PlugMaker& makePlug)
{
    // The previous host goes first: one host, one set of devices per process.
    sInstance.reset();
    sInstance = std::make_unique<IPluginAPPHost>(makePlug);
    return sInstance.get();
}

IPluginAPPHost::IPluginAPPHost(const PlugMaker& makePlug)
    : mMakeAudioDevice(
          [](orl::standalone::AudioApi api) { return orl::standalone::MakeAudioDevice(api, kAudioClientName); })
{
    // The hardware link's JACK ports go on the audio stream's client: one
    // client woken per cycle, not one more for the link. Set before the plug-in
    // makes its link.
    orl::MidiPortIo::shareJackClient(kAudioClientName);
    InstanceInfo info;
    info.mAppHost = this;
    mPlug = makePlug(info);
    if (mPlug)
        mPlug->StartTimer();
}

IPluginAPPHost::~IPluginAPPHost()
{
    mExiting.store(true, std::memory_order_release);
    // No tick watches the devices while they are taken down.
    if (mPlug)
        mPlug->StopTimer();
    StopStream();
    // MIDI objects of a server that went away are never closed.
    if (mJackMidiWatch && !mJackMidiWatch->alive())
        AbandonJackMidiObjects();
    try {
        CloseMergedMIDIInputs();
        if (mMidiIn)
            mMidiIn->cancelCallback();
        if (mMidiOut)
            mMidiOut->closePort();
    } catch (...) {
        Logger::instance().log("~IPluginAPPHost: exception while closing MIDI (ignored)");
    }
    // Links made from now on (no host) are clients of their own again; the
    // plug-in's own keeps the client it was made with.
    orl::MidiPortIo::shareJackClient("");
    // The members go in reverse order of declaration: the plug-in last.
}

void IPluginAPPHost::ShowMessage(const std::string& text, const std::string& title) const
{
    if (mShowMessage)
        mShowMessage(text, title);
    else
        Logger::instance().log("%s: %s", title.c_str(), text.c_str());
}

bool IPluginAPPHost::Init()
{
    if (!InitWithoutMidi())
        return false;
    InitMidiPorts();
    return true;
}

bool IPluginAPPHost::InitWithoutMidi()
{
    if (!mPlug)
        return false;
    mPlug->SetHost("standalone", mPlug->GetPluginVersion(false));
    InitState();
    // A step that fails leaves the program running without that device.
    TryToChangeAudioDriverType();
    ProbeAudioIO();
    mPlug->OnParamReset(kReset);
    mPlug->OnActivate(true);
    return true;
}

void IPluginAPPHost::InitMidiPorts()
{
    if (!mPlug)
        return;
    InitMidi();
    ProbeMidiIO();
    SelectMIDIDevice(kInput, mState.mMidiInDev);
    SelectMIDIDevice(kOutput, mState.mMidiOutDev);
    mDevicesUp.store(true, std::memory_order_release);
}

void IPluginAPPHost::InitState()
{
    const std::filesystem::path folder = StandaloneSettingsFolder();
    std::error_code ec;
    const bool existed = std::filesystem::is_directory(folder, ec);
    // Later writes try again: a folder mended meanwhile keeps what is set then.
    mINIPath = folder / kSettingsFileName;
    if (!existed && !CreatePrivateFolder(folder, ec)) {
        const std::string cause = orl::platform::FolderFailureCause(folder, ec);
        Logger::instance().log("InitState: cannot create the settings folder %s (%s); running on the defaults",
                               folder.c_str(), cause.c_str());
        SettingsNotKept(true, cause);
        return;
    }
    if (existed && std::filesystem::exists(mINIPath, ec))
        ReadSettingsIni(mINIPath, mState);
    UpdateINI();
}

void IPluginAPPHost::UpdateINI()
{
    if (mINIPath.empty())
        return;
    std::error_code ec;
    if (WriteSettingsIni(mINIPath, mState, ec))
        return;
    const std::string cause = orl::platform::WriteFailureCause(ec);
    Logger::instance().log("UpdateINI: cannot write %s (%s)", mINIPath.c_str(), cause.c_str());
    SettingsNotKept(false, cause);
}

void IPluginAPPHost::SettingsNotKept(bool made, const std::string& cause)
{
    // The rack's last write comes from the plug-in's destructor: no window then.
    if (mSettingsNoticeGiven || !mPlug || Exiting())
        return;
    mSettingsNoticeGiven = true;
    // What is lost first, so that a line cut short still says it.
    mPlug->ShowStatusNoticeOnce(kSettingsNoticeKey,
                                "The devices and the effects rack are not kept for the next start: the settings "
                                "folder " + StandaloneSettingsFolder().string() + " cannot be " +
                                    (made ? "made" : "written") + " (" + cause + ").",
                                NoticeKind::Error);
}

bool IPluginAPPHost::TryToChangeAudioDriverType()
{
    // Closed until the user applies the new driver's devices.
    mAudioWanted = false;
    if (mAudio) {
        StopStream();
        mAudio.reset();
    }
    mAudioProblem.clear();
    if (NoIO())
        return true;
    const auto apis = orl::standalone::AvailableAudioApis();
    const int type = mState.mAudioDriverType;
    if (type < 0 || type >= static_cast<int>(apis.size()) || !mMakeAudioDevice) {
        mAudioProblem = "Audio driver " + std::to_string(type) + " is not offered by this build.";
        return false;
    }
    const orl::standalone::AudioApi api = apis[static_cast<size_t>(type)];
    mAudio = mMakeAudioDevice(api);
    if (!mAudio)
        mAudioProblem = std::string(orl::standalone::AudioApiName(api)) + " cannot be used here.";
    return mAudio != nullptr;
}

void IPluginAPPHost::ProbeAudioIO()
{
    mAudioInputDevs.clear();
    mAudioOutputDevs.clear();
    if (!mAudio)
        return;
    for (unsigned id : mAudio->deviceIds()) {
        AudioDeviceInfo info;
        if (!mAudio->deviceInfo(id, info))
            continue;
        if (info.inputChannels > 0)
            mAudioInputDevs.push_back(id);
        if (info.outputChannels > 0)
            mAudioOutputDevs.push_back(id);
        // A later probe that finds no default keeps the previous one.
        if (info.isDefaultInput)
            mDefaultInputDev = id;
        if (info.isDefaultOutput)
            mDefaultOutputDev = id;
    }
}

std::string IPluginAPPHost::GetAudioDeviceName(unsigned id) const
{
    AudioDeviceInfo info;
    if (!mAudio || !mAudio->deviceInfo(id, info))
        return {};
    // "maker: device" shows as " device": everything after the first colon.
    const size_t colon = info.name.find(':');
    return colon == std::string::npos ? info.name : info.name.substr(colon + 1);
}

std::optional<unsigned> IPluginAPPHost::GetAudioDeviceID(const std::string& name) const
{
    if (!mAudio)
        return std::nullopt;
    for (unsigned id : mAudio->deviceIds()) {
        if (GetAudioDeviceName(id) == name)
            return id;
    }
    return std::nullopt;
}

namespace {

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

} // namespace

bool IPluginAPPHost::TryToChangeAudio()
{
    return OpenStoredAudio(true);
}

bool IPluginAPPHost::OpenStoredAudio(bool tellUser)
{
    if (NoIO())
        return true;
    // Asked for: kept open from now on, and opened again if it stops by itself.
    mAudioWanted = true;
    const auto tell = [&] {
        if (tellUser)
            ShowMessage(std::string(kCheckAudioMessage) + "\n\n" + mAudioProblem, kMessageTitle);
    };
    // Driver problems are found before any device is looked up.
    if (!mAudio) {
        if (mAudioProblem.empty())
            mAudioProblem = "No audio driver is open.";
        tell();
        return false;
    }
    // A stored device that is not offered gives way to the default, which is
    // stored; with nothing offered at all (a server that is not running) the
    // stored names stay, to be opened when it runs.
    bool fellBack = false;
    auto resolve = [&](std::string& stored, const std::optional<unsigned>& fallback,
                       const std::vector<unsigned>& list) -> std::optional<unsigned> {
        if (const auto id = GetAudioDeviceID(stored))
            return id;
        if (!fallback || list.empty())
            return std::nullopt;
        stored = GetAudioDeviceName(*fallback);
        fellBack = true;
        return fallback;
    };
    const auto input = resolve(mState.mAudioInDev, mDefaultInputDev, mAudioInputDevs);
    const auto output = resolve(mState.mAudioOutDev, mDefaultOutputDev, mAudioOutputDevs);
    if (fellBack)
        UpdateINI();
    if (!input || !output) {
        const std::string api = orl::standalone::AudioApiName(mAudio->api());
        if (mAudio->deviceIds().empty()) {
            mAudioProblem = (mAudio->api() == orl::standalone::AudioApi::Jack
                                 ? std::string("No JACK server is running")
                                 : api + " offers no audio device") +
                            "; the input " + Quoted(mState.mAudioInDev) + " and the output " +
                            Quoted(mState.mAudioOutDev) + " are opened when it " +
                            (mAudio->api() == orl::standalone::AudioApi::Jack ? "runs." : "offers them.");
        } else if (!input) {
            // A stored name may be another driver's device: it is named only
            // when this driver offers devices of that side to choose instead.
            mAudioProblem = mAudioInputDevs.empty() ? api + " offers no input device."
                                                    : "There is no input device " + Quoted(mState.mAudioInDev) +
                                                          ", and " + api + " names no default input.";
        } else {
            mAudioProblem = mAudioOutputDevs.empty() ? api + " offers no output device."
                                                     : "There is no output device " + Quoted(mState.mAudioOutDev) +
                                                           ", and " + api + " names no default output.";
        }
        tell();
        return false;
    }
    // A JACK server runs at its own rate and refuses a stream at any other,
    // where CoreAudio would switch the device: a device that names the rates it
    // offers and lacks the stored one is opened at the offered rate nearest to
    // it, which is then stored.
    AudioDeviceInfo info;
    const unsigned stored = static_cast<unsigned>(mState.mAudioSR);
    if (mAudio->deviceInfo(*output, info) && !info.sampleRates.empty() &&
        std::find(info.sampleRates.begin(), info.sampleRates.end(), stored) == info.sampleRates.end()) {
        const auto distance = [stored](unsigned rate) { return rate > stored ? rate - stored : stored - rate; };
        const unsigned nearest = *std::min_element(info.sampleRates.begin(), info.sampleRates.end(),
                                                   [&](unsigned a, unsigned b) { return distance(a) < distance(b); });
        Logger::instance().log("TryToChangeAudio: the device offers no %u Hz; using %u Hz", stored, nearest);
        mState.mAudioSR = static_cast<int>(nearest);
        UpdateINI();
    }
    const unsigned rate = static_cast<unsigned>(mState.mAudioSR);
    const unsigned frames = static_cast<unsigned>(mState.mBufferSize);
    if (InitAudio(*input, *output, rate, frames))
        return true;
    const std::string error = mAudio->lastError();
    mAudioProblem = "Cannot open input " + Quoted(mState.mAudioInDev) + " and output " + Quoted(mState.mAudioOutDev) +
                    " at " + std::to_string(rate) + " Hz with " + std::to_string(frames) + " frames" +
                    (error.empty() ? std::string(".") : ": " + error);
    tell();
    return false;
}

namespace {

int64_t NowMs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

} // namespace

void IPluginAPPHost::SetAudioNotice(const std::string& text)
{
    Logger::instance().log("WatchDevices: %s", text.empty() ? "the audio runs again" : text.c_str());
    if (mPlug)
        mPlug->SetStatusNotice(kAudioNoticeKey, text, NoticeKind::Error);
}

void IPluginAPPHost::WatchDevices()
{
    if (!mDevicesUp.load(std::memory_order_acquire) || NoIO())
        return;
    const int64_t now = NowMs();
    WatchJackMidi(now);
    if (!mAudioWanted || !mAudio || mAudio->isStreamRunning())
        return;
    if (!mAudioStopped) {
        // First look since it stopped: what is left of the stream goes, and
        // the window says so (a stream that never ran was told at its start).
        mAudioStopped = true;
        mNextAudioTryMs = now + kDeviceRetryMs;
        const bool ran = mStreamRan;
        StopStream();
        if (!ran)
            return;
        mAudioProblem = StoppedStreamNotice();
        SetAudioNotice(mAudioProblem);
        return;
    }
    if (now < mNextAudioTryMs)
        return;
    mNextAudioTryMs = now + kDeviceRetryMs;
    // Nothing offered yet: the server is still away, and the stored names stay as they are.
    ProbeAudioIO();
    if (mAudioInputDevs.empty() && mAudioOutputDevs.empty())
        return;
    if (!OpenStoredAudio(false))
        return;
    SetAudioNotice("");
}

std::string IPluginAPPHost::StoppedStreamNotice(const std::string& alsoLost, const std::string& alsoWaitedFor) const
{
    const bool jack = mAudio && mAudio->api() == orl::standalone::AudioApi::Jack;
    return std::string(jack ? "The JACK server stopped" : "The audio device stopped") + ": no sound" +
           (alsoLost.empty() ? "" : " and " + alsoLost) + " until the input " + Quoted(mState.mAudioInDev) +
           (alsoWaitedFor.empty() ? " and the output " + Quoted(mState.mAudioOutDev)
                                  : ", the output " + Quoted(mState.mAudioOutDev) + " and " + alsoWaitedFor) +
           " are back; they are opened again then.";
}

std::string IPluginAPPHost::AudioStatus() const
{
    if (NoIO())
        return "No audio device in this mode.";
    if (mAudio && mAudio->isStreamRunning())
        return "Running at " + std::to_string(static_cast<unsigned>(mSampleRate)) + " Hz, " +
               std::to_string(mBufferSize) + " frames.";
    return "Not running. " + (mAudioProblem.empty() ? std::string("No stream is open.") : mAudioProblem);
}

bool IPluginAPPHost::InitAudio(unsigned inputId, unsigned outputId, unsigned sampleRate, unsigned frames)
{
    // Without a device library (no settings folder, an unknown driver type) there is nothing to open.
    if (!mAudio || !mPlug)
        return false;
    StopStream();

    AudioStreamRequest request;
    request.inputDevice = inputId;
    request.inputChannels = static_cast<unsigned>(mPlug->MaxNChannels(kInput));
    request.outputDevice = outputId;
    request.outputChannels = static_cast<unsigned>(mPlug->MaxNChannels(kOutput));
    request.sampleRate = sampleRate;
    request.bufferFrames = frames;
    request.clientName = kAudioClientName;

    mSampleRate = sampleRate;
    mBufferSize = frames;
    mPlug->SetBlockSize(AudioBlockCutter::kBlockSize);
    mPlug->SetSampleRate(sampleRate);
    mPlug->OnReset();

    if (!mAudio->openStream(request, mBufferSize, &IPluginAPPHost::AudioCallback, this,
                            &IPluginAPPHost::ErrorCallback))
        return false;
    // A server (JACK) runs every client at its own buffer size: the stored
    // size becomes the one the device chose, so the settings show what runs.
    if (mBufferSize != frames) {
        Logger::instance().log("InitAudio: the device runs at %u frames, not %u", mBufferSize, frames);
        mState.mBufferSize = static_cast<int>(mBufferSize);
        UpdateINI();
    }
    // No callback runs before the stream starts.
    mCutter.prepare(mPlug.get(), static_cast<int>(request.inputChannels), static_cast<int>(request.outputChannels),
                    mBufferSize);
    if (!mAudio->startStream()) {
        mAudio->closeStream();
        return false;
    }
    mActiveState = mState;
    mAudioProblem.clear();
    mAudioStopped = false;
    mStreamRan = true;
    return true;
}

void IPluginAPPHost::CloseAudio()
{
    mAudioWanted = false;
    StopStream();
}

void IPluginAPPHost::StopStream()
{
    mStreamRan = false;
    if (!mAudio || !mAudio->isStreamOpen())
        return;
    if (mAudio->isStreamRunning()) {
        mCutter.requestFadeOut();
        const double bufferMs = mSampleRate > 0 ? 1000.0 * mBufferSize / mSampleRate : 0.0;
        const auto limit = std::chrono::milliseconds(std::max(kFadeOutWaitMs, static_cast<int>(4 * bufferMs)));
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!mCutter.fadeOutDone() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!mCutter.fadeOutDone())
            Logger::instance().log("CloseAudio: the device sent no buffer for the fade-out within %lld ms; "
                                   "stopping without it",
                                   static_cast<long long>(limit.count()));
        mAudio->abortStream();
    }
    mAudio->closeStream();
}

void IPluginAPPHost::AudioCallback(double* output, double* input, unsigned frames, void* host)
{
    static_cast<IPluginAPPHost*>(host)->mCutter.process(output, input, frames);
}

void IPluginAPPHost::ErrorCallback(const std::string& message)
{
    std::fprintf(stderr, "\nerrorCallback: %s\n\n", message.c_str());
}

bool IPluginAPPHost::OpenWindow(void* parent)
{
    return mPlug && mPlug->OpenWindow(parent) != nullptr;
}

void IPluginAPPHost::CloseWindow()
{
    if (mPlug)
        mPlug->CloseWindow();
}

} // namespace plugin
