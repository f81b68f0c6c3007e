#pragma once
// The host-facing half of the plug-in object, the base that a host binding
// derives from. It takes the configuration, owns the five rings between the
// editor (main thread) and the processor (audio thread), runs the 20 ms
// main-thread timer, identifies the host, and carries out the editor's
// requests. Host-specific operations are virtual; their defaults do nothing.
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/IMidiMsg.h"
#include "framework/IPluginBase.h"
#include "framework/IPluginConfig.h"
#include "framework/IPluginQueue.h"
#include "framework/Timer.h"

namespace plugin {

class IPluginAPIBase : public IPluginBase {
public:
    static constexpr int kParamRingSize = 512;
    static constexpr int kMidiRingSize = 32;
    static constexpr int kSysExRingSize = 4;
    static constexpr int kTimerIntervalMs = 20;
    static constexpr int kHostNameBufferSize = 256; // the lower-cased copy SetHost searches
    static_assert(kParamRingSize == 512 && kMidiRingSize == 32 && kSysExRingSize == 4,
                  "ring capacities between editor and processor");

    IPluginAPIBase(const Config& config, EAPI api);
    ~IPluginAPIBase() override;

    // Main thread: (re)creates the 20 ms timer whose ticks call OnTimer.
    void CreateTimer();
    Timer* GetTimer() const { return mTimer.get(); }
    // Main thread, every 20 ms: forwards MIDI and SysEx the processor queued
    // for the editor, then OnIdle().
    void OnTimer(Timer& timer);

    // Main thread (host initialisation): stores the name, finds the host id,
    // then HostSpecificInit() and OnHostIdentified().
    void SetHost(const char* name, int version);
    // The id the table gives for a host name (case-insensitive substring
    // search of at most the first 255 characters); 0 when none matches.
    static EHostId LookUpHost(const char* name);

    // --- parameter changes, main thread ---
    // Sets the parameter, tells the host the normalized value as given, and
    // calls OnParamChange(idx, kUI, -1).
    void SetParameterValue(int paramIdx, double normalizedValue);
    void SendParameterValueFromUI(int paramIdx, double normalizedValue) override;
    void BeginInformHostOfParamChangeFromUI(int paramIdx) override { BeginInformHostOfParamChange(paramIdx); }
    void EndInformHostOfParamChangeFromUI(int paramIdx) override { EndInformHostOfParamChange(paramIdx); }
    void DirtyParametersFromUI() override;
    bool EditorResizeFromUI(int width, int height, bool needsPlatformResize) override;

    // --- MIDI, SysEx and messages from the editor, main thread ---
    void SendMidiMsgFromUI(const IMidiMsg& msg) override { DeferMidiMsg(msg); }
    void SendSysexMsgFromUI(const ISysEx& msg) override { DeferSysexMsg(msg); }
    void SendArbitraryMsgFromUI(int msgTag, int ctrlTag, int dataSize, const void* pData) override;
    // Queues for the audio thread; a full ring drops the message.
    void DeferMidiMsg(const IMidiMsg& msg) override;
    // SysEx travels only in 512-byte records: a larger (or malformed) message
    // is refused with a log line; a full ring drops it.
    void DeferSysexMsg(const ISysEx& msg) override;

    // --- virtual operations with their defaults ---
    virtual void InformHostOfParameterDetailsChange() {}
    virtual bool SerializeVST3CtrlrState(IByteChunk& /*chunk*/) const { return true; }
    virtual int UnserializeVST3CtrlrState(const IByteChunk& /*chunk*/, int startPos) { return startPos; }
    virtual void InformHostOfPresetChange() {}
    // True when every parameter equals, as a float, the double at index
    // startPos + i of data (counted in doubles), within 1e-5.
    virtual bool CompareState(const uint8_t* data, int startPos) const;
    virtual bool OnHostRequestingAboutBox() { return false; }
    virtual bool OnHostRequestingProductHelp() { return false; }
    virtual void OnHostIdentified() {}
    // Appends 0..count - 1 when there are more parameters than count.
    virtual void OnHostRequestingImportantParameters(int count, std::vector<int>& results);
    virtual bool OnHostRequestingSupportedViewConfiguration(int width, int height) { return width + height == 0; }
    virtual void OnHostSelectedViewConfiguration(int /*width*/, int /*height*/) {}
    virtual bool GetMidiNoteText(int /*noteNumber*/, char* text) const;
    virtual void* GetAAXViewInterface() { return nullptr; }
    // main thread, every 20 ms
    virtual void OnIdle() {}
    virtual void GetTrackColor(int& r, int& g, int& b)
    {
        r = 0;
        g = 0;
        b = 0;
    }
    virtual void GetTrackName(WDL_String& /*str*/) {}
    virtual int GetTrackIndex() { return 0; }
    virtual void GetTrackNamespace(WDL_String& /*str*/) {}
    virtual int GetTrackNamespaceIndex() { return 0; }
    // Any thread but the consumer's: queues {idx, real value} on the
    // parameter ring (a full ring drops it).
    virtual void SendParameterValueFromAPI(int paramIdx, double value, bool normalized);
    virtual void HostSpecificInit() {}
    virtual bool EditorResize(int /*width*/, int /*height*/) { return false; }
    virtual void BeginInformHostOfParamChange(int /*paramIdx*/) {}
    virtual void EndInformHostOfParamChange(int /*paramIdx*/) {}
    virtual void InformHostOfParamChange(int /*paramIdx*/, double /*normalizedValue*/) {}
    virtual void TransmitMidiMsgFromProcessor(const IMidiMsg& /*msg*/) {}
    virtual void TransmitSysExDataFromProcessor(const SysExData& /*data*/) {}

    // --- the rings (see the table of producers and consumers) ---
    IPluginQueue<ParamIdxValue>& GetParamRing() { return mParamChangeFromProcessor; }
    IPluginQueue<IMidiMsg>& GetMidiMsgFromEditorRing() { return mMidiMsgsFromEditor; }
    IPluginQueue<IMidiMsg>& GetMidiMsgFromProcessorRing() { return mMidiMsgsFromProcessor; }
    IPluginQueue<SysExData>& GetSysExFromEditorRing() { return mSysExDataFromEditor; }
    IPluginQueue<SysExData>& GetSysExFromProcessorRing() { return mSysExDataFromProcessor; }
    // Lent to the binding as the buffer for SysEx it sends to the host.
    SysExData& GetSysExBuf() { return mSysexBuf; }

protected:
    std::unique_ptr<Timer> mTimer;
    IPluginQueue<ParamIdxValue> mParamChangeFromProcessor{kParamRingSize};
    IPluginQueue<IMidiMsg> mMidiMsgsFromEditor{kMidiRingSize};
    IPluginQueue<IMidiMsg> mMidiMsgsFromProcessor{kMidiRingSize};
    IPluginQueue<SysExData> mSysExDataFromEditor{kSysExRingSize};
    IPluginQueue<SysExData> mSysExDataFromProcessor{kSysExRingSize};
    SysExData mSysexBuf;
};

} // namespace plugin
