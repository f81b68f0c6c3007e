/*
 * Lets a test play host, editor page and audio callback against one plug-in object and then
 * inspect what came out. Outgoing calls such as host edits, MIDI and resizes end in plain vectors
 * instead of reaching a real host, while parameter changes and resets are logged and then passed
 * to the base, so its own handling still runs. The records grow for the life of the object and
 * nothing here clears them.
 */
#pragma once
// A small plug-in built on the framework bases, driven the way a host binding
// and an editor page would: parameters of each kind, a processor half, and a
// record of every notification the bases deliver.
#include <string>
#include <vector>

#include "framework/IPluginAPIBase.h"
#include "framework/IPluginProcessor.h"
#include "platform/HeadlessWebView.h"

namespace orl::test {

// The values double as parameter indices and kNumTestParams sizes the config, so a new entry goes
// before it and needs its own Init call in the constructor.
enum TestParams {
    kGain = 0,   // double -70..24 dB, step 0.5
    kCutoff,     // frequency 20..20000 Hz, exponential
    kVoices,     // int 1..16
    kWave,       // enum of 4
    kActive,     // bool
    kDrive,      // double 0..1, power curve 2, step 0.01
    kNumTestParams
};

inline plugin::Config MakeTestConfig(const char* channelIO = "0-2", int nPresets = 1)
{
    plugin::Config config;
    config.nParams = kNumTestParams;
    config.nPresets = nPresets;
    config.channelIOStr = channelIO;
    config.pluginName = "Fixture";
    config.productName = "Fixture Product";
    config.mfrName = "Maker";
    // The low byte 0x17 is 23 in decimal, the byte above it is the 0, and the upper 16 bits hold
    // the 1.
    config.vendorVersion = 0x00010017; // 1.0.23
    // Packs four characters with the first in the top byte, giving 0x46697874 here. ASCII codes
    // stay below 0x80, so the top shift never reaches the sign bit.
    config.uniqueID = ('F' << 24) | ('i' << 16) | ('x' << 8) | 't';
    config.mfrID = ('M' << 24) | ('a' << 16) | ('k' << 8) | 'r';
    config.plugType = 1;
    config.plugDoesMidiIn = true;
    config.plugDoesMidiOut = true;
    config.plugHasUI = true;
    config.plugWidth = 1180;
    config.plugHeight = 760;
    config.plugMinWidth = 910;
    config.plugMaxWidth = 100000;
    config.plugMinHeight = 650;
    config.plugMaxHeight = 100000;
    config.plugHostResize = true;
    config.bundleID = "com.example.fixture";
    return config;
}

class TestPlugin : public plugin::IPluginAPIBase, public plugin::IPluginProcessor {
public:
    // Here value is the parameter's real value, not the normalized one. Entries in uiChanges carry
    // fixed zeros for offset and value.
    struct ParamChange {
        int idx;
        plugin::EParamSource source;
        int offset;
        double value;
    };
    // The normalized field has meaning only for 'P'; begin and end entries store 0.
    struct HostEdit {
        char kind; // 'B' begin, 'P' perform, 'E' end
        int idx;
        double normalized;
    };
    // hadData separates a null pointer from a zero-length payload, since both leave data empty.
    struct Message {
        int msgTag;
        int ctrlTag;
        std::vector<unsigned char> data;
        bool hadData;
    };

    explicit TestPlugin(const plugin::Config& config = MakeTestConfig())
        : IPluginAPIBase(config, plugin::kAPIVST3), IPluginProcessor(config, plugin::kAPIVST3)
    {
        GetParam(kGain)->InitGain("Gain", 0., -70., 24., 0.5);
        GetParam(kCutoff)->InitFrequency("Cutoff", 1000., 20., 20000., 1.);
        GetParam(kVoices)->InitInt("Voices", 8, 1, 16);
        GetParam(kWave)->InitEnum("Wave", 0, 4, "", 0, "", "Tri", "Saw", "Pulse", "Square");
        GetParam(kActive)->InitBool("Active", true);
        GetParam(kDrive)->InitDouble("Drive", 0.25, 0., 1., 0.01, "", 0, "", plugin::IParam::ShapePowCurve(2.));
        SetChannelConnections(plugin::kInput, 0, MaxNChannels(plugin::kInput), true);
        SetChannelConnections(plugin::kOutput, 0, MaxNChannels(plugin::kOutput), true);
        SetBlockSize(64);
    }

    // --- what a host binding does ---
    // Host automation on the audio thread.
    void HostSetParam(int idx, double normalized, int sampleOffset)
    {
        // The value must be set before the notification, because OnParamChange reads it back for
        // its record and would otherwise log the old one.
        GetParam(idx)->SetNormalized(normalized);
        OnParamChange(idx, plugin::kHost, sampleOffset);
    }

    // The cast is unchecked, so this may be called only while a platform part exists and is a
    // HeadlessWebView.
    plugin::HeadlessWebView& View() { return *static_cast<plugin::HeadlessWebView*>(GetPlatformPart()); }

    // Opens the editor and finishes the page load the editor-init function
    // started; the page is then ready for script calls.
    void OpenEditorAndLoadPage()
    {
        // The init function has to be in place before the window opens. It captures this, so the
        // object must stay at its address while the function is held.
        SetEditorInitFunc([this] { LoadHTML("<html></html>"); });
        OpenWindow(nullptr);
        View().FinishLoading();
    }

    // --- overrides that record ---
    void OnParamChange(int idx, plugin::EParamSource source, int sampleOffset) override
    {
        // Logged before forwarding, so any notification the base triggers in turn lands later in
        // the list.
        changes.push_back({idx, source, sampleOffset, GetParam(idx)->Value()});
        IEditorDelegate::OnParamChange(idx, source, sampleOffset);
    }
    using IEditorDelegate::OnParamChange;
    void OnParamChangeUI(int idx, plugin::EParamSource source) override { uiChanges.push_back({idx, source, 0, 0.}); }
    void OnParamReset(plugin::EParamSource source) override
    {
        resets.push_back(source);
        IEditorDelegate::OnParamReset(source);
    }
    // The three gesture calls share one vector, so a test can check their order as well as their
    // number.
    void InformHostOfParamChange(int idx, double normalized) override { hostEdits.push_back({'P', idx, normalized}); }
    void BeginInformHostOfParamChange(int idx) override { hostEdits.push_back({'B', idx, 0.}); }
    void EndInformHostOfParamChange(int idx) override { hostEdits.push_back({'E', idx, 0.}); }
    bool EditorResize(int width, int height) override
    {
        resizes.push_back({width, height});
        return true;
    }
    bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData) override
    {
        // Copies the bytes, so the record doesn't depend on the sender's buffer. A null pointer
        // yields an empty vector whatever dataSize says.
        const auto* bytes = static_cast<const unsigned char*>(pData);
        messages.push_back({msgTag, ctrlTag,
                            bytes ? std::vector<unsigned char>(bytes, bytes + dataSize) : std::vector<unsigned char>(),
                            pData != nullptr});
        return true;
    }
    bool OnKeyDown(const plugin::IKeyPress& key) override
    {
        // The flag is false for a press and true for a release; both go into one list to keep
        // their order.
        keys.push_back({key, false});
        return true;
    }
    bool OnKeyUp(const plugin::IKeyPress& key) override
    {
        keys.push_back({key, true});
        return true;
    }
    void OnSysexMsgUI(const plugin::ISysEx& msg) override { sysexToUI.push_back(msg.mSize); }
    void OnIdle() override { ++idleTicks; }
    void OnHostIdentified() override { hostIdentifiedAt = GetHost(); }

    bool SendMidiMsg(const plugin::IMidiMsg& msg) override
    {
        // The attempt is logged even when sendSucceeds is false, so a test can simulate a refused
        // send and still see the message.
        midiOut.push_back(msg);
        return sendSucceeds;
    }
    void ProcessBlock(double** inputs, double** outputs, int nFrames) override
    {
        ++blocks;
        lastFrames = nFrames;
        // Taken before any processing, so it shows the transport as this block saw it on entry.
        blockTransport = GetTransport();
        // A set customProcess replaces the base processing entirely; an empty one falls through to
        // it.
        if (customProcess)
            customProcess(inputs, outputs, nFrames);
        else
            IPluginProcessor::ProcessBlock(inputs, outputs, nFrames);
    }

    std::vector<ParamChange> changes;
    std::vector<ParamChange> uiChanges;
    std::vector<plugin::EParamSource> resets;
    std::vector<HostEdit> hostEdits;
    std::vector<std::pair<int, int>> resizes;
    std::vector<Message> messages;
    std::vector<std::pair<plugin::IKeyPress, bool>> keys;
    std::vector<int> sysexToUI;
    std::vector<plugin::IMidiMsg> midiOut;
    bool sendSucceeds = true;
    int idleTicks = 0;
    // Stays at -2 until OnHostIdentified runs, which stores the host value seen at that moment.
    int hostIdentifiedAt = -2;
    int blocks = 0;
    int lastFrames = -1;
    plugin::ITransportInfo blockTransport;
    std::function<void(double**, double**, int)> customProcess;
};

} // namespace orl::test
