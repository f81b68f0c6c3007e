#include "standalone/IPluginAPP.h"

#include <exception>
#include <vector>

#include "platform/HostEventLoop.h"
#include "standalone/IPluginAPPHost.h"

namespace plugin {

IPluginAPP::IPluginAPP(const InstanceInfo& info, const Config& config)
    : IPluginAPIBase(config, kAPIAPP), IPluginProcessor(config, kAPIAPP), mAppHost(info.mAppHost)
{
    SetChannelConnections(kInput, 0, MaxNChannels(kInput), true);
    SetChannelConnections(kOutput, 0, MaxNChannels(kOutput), true);
    SetBlockSize(kInitialBlockSize);
}

IPluginAPP::~IPluginAPP()
{
    StopTimer();
}

void IPluginAPP::StartTimer()
{
    StopTimer();
    mTimer.reset(Timer::Create([this](Timer& timer) { OnAppTimer(timer); }, kTimerIntervalMs));
}

void IPluginAPP::StopTimer()
{
    if (mTimer)
        mTimer->Stop();
}

void IPluginAPP::AppProcess(double** inputs, double** outputs, int /*nFrames*/)
{
    const int blockSize = GetBlockSize();
    // An instrument takes no device input; a stream without input leaves the
    // inputs on their (silent) scratch buffers instead of a stale device buffer.
    const bool inputsConnected = !IsInstrument() && inputs != nullptr;
    SetChannelConnections(kInput, 0, MaxNChannels(kInput), inputsConnected);
    SetChannelConnections(kOutput, 0, MaxNChannels(kOutput), outputs != nullptr);
    if (inputsConnected)
        AttachBuffers(kInput, 0, MaxNChannels(kInput), inputs, blockSize);
    if (outputs != nullptr)
        AttachBuffers(kOutput, 0, MaxNChannels(kOutput), outputs, blockSize);

    IMidiMsg msg;
    while (mDeviceMidi.Pop(msg)) {
        ProcessMidiMsg(msg);
        // The editor sees device MIDI too; a full ring costs the editor the copy only.
        mMidiMsgsFromProcessor.Push(msg);
    }
    SysExData record;
    while (mDeviceSysEx.Pop(record)) {
        ProcessSysEx(ISysEx(record.mOffset, record.mData, record.mSize));
        mSysExDataFromProcessor.Push(record);
    }
    // Editor MIDI is processed but not echoed back to the editor.
    while (mMidiMsgsFromEditor.Pop(msg))
        ProcessMidiMsg(msg);

    ProcessBuffers(0.0, blockSize);
}

bool IPluginAPP::SendMidiMsg(const IMidiMsg& msg)
{
    RtMidiOut* port = mAppHost ? mAppHost->GetMidiOutput() : nullptr;
    if (!DoesMIDIOut() || port == nullptr)
        return false;
    try {
        const std::vector<unsigned char> bytes = {msg.mStatus, msg.mData1, msg.mData2};
        port->sendMessage(&bytes);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool IPluginAPP::SendSysEx(const ISysEx& msg)
{
    RtMidiOut* port = mAppHost ? mAppHost->GetMidiOutput() : nullptr;
    if (!DoesMIDIOut() || port == nullptr || msg.mSize <= 0 || msg.mData == nullptr)
        return false;
    try {
        const std::vector<unsigned char> bytes(msg.mData, msg.mData + msg.mSize);
        port->sendMessage(&bytes);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool IPluginAPP::EditorResize(int width, int height)
{
    if (width == GetEditorWidth() && height == GetEditorHeight())
        return false;
    IAppWindow* window = mAppHost ? mAppHost->MainWindow() : nullptr;
    if (window == nullptr)
        return false;
    const AppWindowRect client = window->ClientRect();
    AppWindowRect outer = window->OuterRect();
    outer.width = width + (outer.width - client.width);
    outer.height = height + (outer.height - client.height);
    window->SetOuterRect(outer); // x and y stay: the top-left corner does not move
    SetEditorSize(width, height);
    return true;
}

void IPluginAPP::OnAppTimer(Timer& timer)
{
    ParamIdxValue change;
    while (mParamChangeFromProcessor.Pop(change))
        SendParameterValueFromDelegate(change.idx, change.value, false);
    OnTimer(timer);
    // The editor's channel is also read from the loop's descriptor watch, but
    // only a tick notices the time has come to restart a helper that died or
    // to answer a file dialog the user closed.
    if (auto* part = dynamic_cast<orl::platform::PumpedPlatformPart*>(GetPlatformPart()))
        part->Pump();
    if (mAppHost != nullptr)
        mAppHost->WatchDevices();
}

} // namespace plugin
