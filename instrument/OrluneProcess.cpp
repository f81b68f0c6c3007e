// The instrument's audio-thread hooks, each a forward into the engine (and,
// for control changes, into MIDI learn's audio side), and the processing
// set-up while processing is stopped.
#include "instrument/Orlune.h"

Steinberg::tresult Orlune::process(Steinberg::Vst::ProcessData& data)
{
    // Host automation and MIDI of this block reach the engine at once.
    orl::InstrumentEngine::AudioThreadScope audio(mEngine);
    return plugin::IPluginVST3::process(data);
}

void Orlune::ProcessBlock(double** /*inputs*/, double** outputs, int nFrames)
{
    const plugin::ITransportInfo& transport = GetTransport();
    orl::BlockContextFromHost host;
    host.sampleRate = GetSampleRate();
    host.tempo = transport.mTempo;
    host.ppqPos = transport.mPPQPos;
    host.transportRunning = transport.mTransportIsRunning;
    host.offline = GetRenderingOffline();
    mEngine.processBlock(outputs, nFrames, host);
}

void Orlune::OnReset()
{
    mEngine.reset(GetSampleRate());
}

void Orlune::OnActivate(bool active)
{
    mEngine.setActive(active);
}

void Orlune::ProcessMidiMsg(const plugin::IMidiMsg& msg)
{
    orl::InstrumentEngine::AudioThreadScope audio(mEngine);
    SendMidiMsg(msg);
    mEngine.processMidi(msg);
    if (msg.StatusMsg() == plugin::IMidiMsg::kControlChange)
        mCcAutomation.handle(msg.mData1, msg.mData2, msg.mOffset, mParams, mEngine, *this);
}

void Orlune::ProcessSysEx(const plugin::ISysEx& msg)
{
    mLink.pushHostSysEx(msg);
}
