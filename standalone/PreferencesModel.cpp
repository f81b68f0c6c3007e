/*
 * Keeps the contents and selections of the dialog's lists and turns user actions into changes of
 * the host's AppState and devices. Open fills the lists from that state and copies it to
 * TempState, which Cancel compares with and restores. Select writes choices straight into the
 * state; audio settings wait there for TryToChangeAudio in OK or Apply, but a new driver type is
 * passed on at once, as are MIDI device choices. The populate functions rebuild lists from the
 * host's state, so they must run after that state has been updated.
 */
#include "standalone/PreferencesModel.h"

#include <algorithm>

#include "hardware/MidiPortIo.h"
#include "standalone/IPluginAPP.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/MidiInputList.h"

namespace plugin {

using orl::standalone::AudioDeviceInfo;
using K = PrefControlKind;

// The right-hand channel pair sits 7 units further right than it was first
// drawn, so that "Output 1 (L)" ends before "Output 2 (R)" begins in the
// desktop's fonts.
const std::array<PrefControl, 33> kPreferencesLayout = {{
    {kPrefOK, K::DefaultButton, "OK", 110, 372, 50, 14},
    {kPrefApply, K::Button, "Apply", 54, 372, 50, 14},
    {kPrefCancel, K::Button, "Cancel", 166, 372, 50, 14},
    {kPrefStatic, K::GroupBox, "Audio Device Settings", 5, 10, 210, 170},
    {kPrefStatic, K::Label, "Driver Type", 22, 25, 38, 8},
    {kPrefDriver, K::ComboBox, "", 20, 35, 100, 100},
    {kPrefStatic, K::Label, "Input Device", 20, 55, 42, 8},
    {kPrefAudioInput, K::ComboBox, "", 20, 65, 100, 200},
    {kPrefStatic, K::Label, "Output Device", 20, 85, 47, 8},
    {kPrefAudioOutput, K::ComboBox, "", 20, 95, 100, 200},
    {kPrefStatic, K::Label, "Buffer Size", 137, 25, 46, 8},
    {kPrefBufferSize, K::ComboBox, "", 135, 35, 65, 100},
    {kPrefStatic, K::Label, "Sampling Rate", 135, 85, 47, 8},
    {kPrefSampleRate, K::ComboBox, "", 135, 95, 65, 200},
    {kPrefAudioStatus, K::StatusText, "", 135, 113, 75, 38},
    {kPrefConfig, K::Button, "Config...", 135, 155, 65, 14},
    {kPrefStatic, K::Label, "Input 1 (L)", 20, 115, 33, 8},
    {kPrefInputLeft, K::ComboBox, "", 20, 125, 40, 200},
    {kPrefStatic, K::Label, "Input 2 (R)", 72, 115, 34, 8},
    {kPrefInputRight, K::ComboBox, "", 72, 126, 40, 200},
    {kPrefStatic, K::Label, "Output 1 (L)", 20, 145, 38, 8},
    {kPrefOutputLeft, K::ComboBox, "", 20, 155, 40, 200},
    {kPrefStatic, K::Label, "Output 2 (R)", 72, 145, 40, 8},
    {kPrefOutputRight, K::ComboBox, "", 72, 155, 40, 200},
    {kPrefStatic, K::GroupBox, "MIDI Device Settings", 5, 190, 210, 172},
    {kPrefStatic, K::Label, "Input Devices", 15, 205, 60, 8},
    {kPrefMidiInputList, K::CheckList, "", 15, 215, 190, 80},
    {kPrefStatic, K::Label, "Input Channel", 15, 302, 45, 8},
    {kPrefMidiInChannel, K::ComboBox, "", 15, 312, 50, 200},
    {kPrefStatic, K::Label, "Output Device", 15, 332, 47, 8},
    {kPrefMidiOutput, K::ComboBox, "", 15, 342, 100, 200},
    {kPrefStatic, K::Label, "Output Channel", 125, 332, 50, 8},
    {kPrefMidiOutChannel, K::ComboBox, "", 125, 342, 50, 200},
}};

// Shown when IsPortHeldByOwnMks80 recognises the refused port, so it can say where in the program
// to release it.
const char* const kMidiPortHeldMessage =
    "This port is in use by Orlune's MKS-80 connection\n(the MIDI icon next to the SYSEX label).\n"
    "Select \"None\" there to release the port.\n\n"
    "このポートは Orlune の MKS-80 接続\n(SYSEX ラベル横の MIDI アイコンメニュー) が使用しています。\n"
    "同メニューで None を選ぶと解放できます。";
// The fallback when the refused port is not known to be held by the program itself.
const char* const kMidiPortFailedMessage =
    "The MIDI port could not be opened.\n(It may be held by another application or by Orlune's MKS-80 port.)\n\n"
    "ポートを開けませんでした。\n(他のアプリまたは Orlune の MKS-80 用ポートが使用している可能性があります)";

// The match is by exact name and separate for each direction. It only picks the message after a
// failed open; it does not prevent the attempt.
bool IsPortHeldByOwnMks80(const std::string& name, bool input)
{
    const std::string& held = input ? orl::DirectMidiOpenInputName() : orl::DirectMidiOpenOutputName();
    return !held.empty() && held == name;
}

namespace {

using Choice = PreferencesModel::Choice;

// items and data must stay the same length, because Select reads both with one index. data stays 0
// where the text alone is used, as for drivers and MIDI outputs.
void add(Choice& choice, const std::string& text, int data = 0)
{
    choice.items.push_back(text);
    choice.data.push_back(data);
}

// A fresh Choice also resets selected to -1 and enabled to true, so a buffer size list that was
// locked for a running JACK stream can be used again once it is refilled.
void clear(Choice& choice)
{
    choice = Choice();
}

int indexOf(const Choice& choice, const std::string& text)
{
    const auto it = std::find(choice.items.begin(), choice.items.end(), text);
    return it == choice.items.end() ? -1 : static_cast<int>(it - choice.items.begin());
}

// An index outside the list becomes -1 instead of being clamped, so a stored setting that the list
// does not offer shows as no selection. This also takes the -1 of indexOf. The items must be
// filled before the call.
void selectIndex(Choice& choice, int index)
{
    choice.selected = index >= 0 && index < static_cast<int>(choice.items.size()) ? index : -1;
}

// Left list 1..n-1, right list 1..n (a pair needs a channel to its right).
void populateChannels(Choice& left, Choice& right, unsigned channels, int storedLeft, int storedRight)
{
    clear(left);
    clear(right);
    // Four channels give 1, 2, 3 on the left and 1, 2, 3, 4 on the right. A mono device gets an
    // empty left list and a right list holding just 1.
    for (unsigned c = 1; c <= channels; ++c) {
        if (c < channels)
            add(left, std::to_string(c), static_cast<int>(c));
        add(right, std::to_string(c), static_cast<int>(c));
    }
    // Stored channels count from 1 and list entries from 0: the pair 3 and 4 selects entries 2 and
    // 3. The stored values stay as they are even when the device has no such channel.
    selectIndex(left, storedLeft - 1);
    selectIndex(right, storedRight - 1);
}

} // namespace

// The pointer leads into items, so it must not be kept across a refill of the list.
const std::string* PreferencesModel::Choice::selectedText() const
{
    return selected >= 0 && selected < static_cast<int>(items.size()) ? &items[static_cast<size_t>(selected)] : nullptr;
}

PreferencesModel::PreferencesModel(IPluginAPPHost& host) : mHost(host) {}

// The one mapping from control id to list, shared by List and Select. A new drop-down list needs a
// case here and another in Select to have an effect.
PreferencesModel::Choice* PreferencesModel::list(EPreferencesControl control)
{
    switch (control) {
    case kPrefDriver: return &mDriver;
    case kPrefAudioInput: return &mAudioIn;
    case kPrefAudioOutput: return &mAudioOut;
    case kPrefBufferSize: return &mBufferSize;
    case kPrefSampleRate: return &mSampleRate;
    case kPrefInputLeft: return &mInLeft;
    case kPrefInputRight: return &mInRight;
    case kPrefOutputLeft: return &mOutLeft;
    case kPrefOutputRight: return &mOutRight;
    case kPrefMidiOutput: return &mMidiOut;
    case kPrefMidiInChannel: return &mMidiInChan;
    case kPrefMidiOutChannel: return &mMidiOutChan;
    default: return nullptr;
    }
}

const PreferencesModel::Choice* PreferencesModel::List(EPreferencesControl control) const
{
    // The cast lets the const accessor reuse the switch in list(), which changes nothing itself.
    return const_cast<PreferencesModel*>(this)->list(control);
}

void PreferencesModel::Open()
{
    clear(mDriver);
    for (orl::standalone::AudioApi api : orl::standalone::AvailableAudioApis())
        add(mDriver, orl::standalone::AudioApiName(api));
    // The stored driver type is a position in AvailableAudioApis(), not an AudioApi value, so this
    // list has to keep that order.
    selectIndex(mDriver, mHost.State().mAudioDriverType);
    PopulateAudioDialogs();
    mHost.ProbeMidiIO();
    PopulateMidiDialogs();
    // Copied last because PopulateMidiDialogs may replace a MIDI output that is not listed with
    // "off". The copy then includes that replacement, and Cancel does not take it for a change by
    // the user.
    mHost.TempState() = mHost.State();
}

std::string PreferencesModel::AudioStatus() const
{
    return mHost.AudioStatus();
}

void PreferencesModel::PopulateAudioDialogs()
{
    PopulateDriverSpecificControls();
    clear(mBufferSize);
    // A JACK server runs its clients at its own buffer size: while the stream
    // runs, that size is shown, and there is nothing to choose.
    const orl::standalone::AudioDevice* device = mHost.GetAudioDevice();
    if (device != nullptr && device->isStreamRunning() && orl::standalone::ServerSetsStreamFormat(device->api())) {
        const unsigned running = mHost.StreamBufferSize();
        add(mBufferSize, std::to_string(running), static_cast<int>(running));
        mBufferSize.selected = 0;
        mBufferSize.enabled = false;
        return;
    }
    for (const char* size : kBufferSizeOptions)
        add(mBufferSize, size, std::stoi(size));
    // A stored size that is not among the options shows as no selection and stays in the state
    // until another is chosen.
    selectIndex(mBufferSize, indexOf(mBufferSize, std::to_string(mHost.State().mBufferSize)));
}

// The device lists come first, since the channel counts and sample rates are read from the devices
// selected in them. Select calls this alone after a device change, which leaves the buffer size
// list untouched.
void PreferencesModel::PopulateDriverSpecificControls()
{
    AppState& state = mHost.State();
    auto fillDevices = [&](Choice& choice, const std::vector<unsigned>& ids, const std::string& stored) {
        clear(choice);
        // data keeps the device id, because an id need not equal the entry's position. The
        // deviceInfo queries below depend on it.
        for (unsigned id : ids)
            add(choice, mHost.GetAudioDeviceName(id), static_cast<int>(id));
        // The last entry of that name, else the first.
        int selected = ids.empty() ? -1 : 0;
        for (size_t i = 0; i < choice.items.size(); ++i) {
            if (choice.items[i] == stored)
                selected = static_cast<int>(i);
        }
        selectIndex(choice, selected);
    };
    fillDevices(mAudioIn, mHost.AudioInputDevices(), state.mAudioInDev);
    fillDevices(mAudioOut, mHost.AudioOutputDevices(), state.mAudioOutDev);

    AudioDeviceInfo input;
    AudioDeviceInfo output;
    orl::standalone::AudioDevice* device = mHost.GetAudioDevice();
    const bool haveInput = device != nullptr && mAudioIn.selected >= 0 &&
                           device->deviceInfo(static_cast<unsigned>(mAudioIn.data[static_cast<size_t>(mAudioIn.selected)]), input);
    const bool haveOutput = device != nullptr && mAudioOut.selected >= 0 &&
                            device->deviceInfo(static_cast<unsigned>(mAudioOut.data[static_cast<size_t>(mAudioOut.selected)]), output);
    if (haveInput)
        populateChannels(mInLeft, mInRight, input.inputChannels, state.mAudioInChanL, state.mAudioInChanR);
    if (haveOutput)
        populateChannels(mOutLeft, mOutRight, output.outputChannels, state.mAudioOutChanL, state.mAudioOutChanR);

    // The input device's rates that the output device also supports.
    clear(mSampleRate);
    // Inputs at 44100, 48000 and 96000 with outputs at 48000 and 44100 give 44100 and 48000, in
    // the input's order. If either side has no rates, the list stays empty.
    for (unsigned rate : input.sampleRates) {
        if (std::find(output.sampleRates.begin(), output.sampleRates.end(), rate) != output.sampleRates.end())
            add(mSampleRate, std::to_string(rate), static_cast<int>(rate));
    }
    selectIndex(mSampleRate, indexOf(mSampleRate, std::to_string(state.mAudioSR)));
}

void PreferencesModel::PopulateMidiDialogs()
{
    if (!mHost.MidiAvailable() || mHost.MidiInputNames().empty())
        return;
    AppState& state = mHost.State();
    const bool all = state.mMidiInDev == kMidiAllInputs;
    const std::vector<std::string> selected = ParseMidiInputList(state.mMidiInDev.c_str());
    mMidiInRows.clear();
    for (const std::string& name : mHost.MidiInputNames()) {
        // These entries stand for whole selections, not single ports: "off" appears as no ticks,
        // the merged one as many.
        if (name == kMidiOff || name == kMidiAllInputs)
            continue;
        // The merged setting ticks each listed row but the virtual input; otherwise the stored
        // names decide.
        const bool checked = all ? name != kMidiVirtualInput
                                 : std::find(selected.begin(), selected.end(), name) != selected.end();
        mMidiInRows.push_back({name, checked});
    }

    clear(mMidiOut);
    for (const std::string& name : mHost.MidiOutputNames())
        add(mMidiOut, name);
    const int out = indexOf(mMidiOut, state.mMidiOutDev);
    // A stored output that the host does not list is replaced by "off" and written out at once,
    // and the first entry is shown.
    if (out < 0) {
        state.mMidiOutDev = kMidiOff;
        mHost.UpdateINI();
    }
    selectIndex(mMidiOut, out < 0 ? 0 : out);

    // "all" is entry 0 and channel n is entry n, so index and stored setting are the same number.
    // Select relies on this when it stores the index.
    for (Choice* channels : {&mMidiInChan, &mMidiOutChan}) {
        clear(*channels);
        add(*channels, "all", 0);
        for (int c = 1; c <= 16; ++c)
            add(*channels, std::to_string(c), c);
    }
    selectIndex(mMidiInChan, state.mMidiInChan);
    selectIndex(mMidiOutChan, state.mMidiOutChan);
}

void PreferencesModel::Select(EPreferencesControl control, int index)
{
    AppState& state = mHost.State();
    Choice* found = list(control);
    // Checked before the state is touched, so an index that does not fit the list changes nothing.
    if (found == nullptr || index < 0 || index >= static_cast<int>(found->items.size()))
        return;
    Choice& choice = *found;
    // Copied, not referenced, because some cases below rebuild this very list.
    const std::string text = choice.items[static_cast<size_t>(index)];
    const int data = choice.data[static_cast<size_t>(index)];
    choice.selected = index;
    switch (control) {
    case kPrefDriver:
        // Choosing the current driver again keeps the chosen devices and channels.
        if (index == state.mAudioDriverType)
            break;
        state.mAudioDriverType = index;
        // The order matters: the driver is changed, its devices are probed, and then the first
        // device of each direction replaces a name that belonged to the previous driver. The lists
        // are rebuilt last, from the finished state. Where no device is found, the previous name
        // stays.
        mHost.TryToChangeAudioDriverType();
        mHost.ProbeAudioIO();
        if (!mHost.AudioInputDevices().empty())
            state.mAudioInDev = mHost.GetAudioDeviceName(mHost.AudioInputDevices().front());
        if (!mHost.AudioOutputDevices().empty())
            state.mAudioOutDev = mHost.GetAudioDeviceName(mHost.AudioOutputDevices().front());
        state.mAudioOutChanL = 1;
        state.mAudioOutChanR = 2;
        PopulateAudioDialogs();
        break;
    case kPrefAudioInput:
        state.mAudioInDev = text;
        // The new device may have fewer channels, so the pair returns to 1 and 2 before the
        // channel lists and common rates are rebuilt.
        state.mAudioInChanL = 1;
        state.mAudioInChanR = 2;
        PopulateDriverSpecificControls();
        break;
    case kPrefAudioOutput:
        state.mAudioOutDev = text;
        state.mAudioOutChanL = 1;
        state.mAudioOutChanR = 2;
        PopulateDriverSpecificControls();
        break;
    case kPrefBufferSize: state.mBufferSize = data; break;
    case kPrefSampleRate: state.mAudioSR = data; break;
    // The right channel always follows the left one.
    case kPrefInputLeft:
        // Entry 2 is channel 3, so the pair becomes 3 and 4 and the right list shows its entry 3.
        // The left list ends one channel early, so there is a channel to its right.
        state.mAudioInChanL = index + 1;
        state.mAudioInChanR = index + 2;
        selectIndex(mInRight, state.mAudioInChanR - 1);
        break;
    // A right channel picked by hand is undone: the selection was already moved above, and this
    // puts it back to the stored channel.
    case kPrefInputRight: selectIndex(mInRight, state.mAudioInChanR - 1); break;
    case kPrefOutputLeft:
        state.mAudioOutChanL = index + 1;
        state.mAudioOutChanR = index + 2;
        selectIndex(mOutRight, state.mAudioOutChanR - 1);
        break;
    case kPrefOutputRight: selectIndex(mOutRight, state.mAudioOutChanR - 1); break;
    case kPrefMidiOutput:
        state.mMidiOutDev = text;
        // On a refusal, list and state both return to the first entry before the message appears,
        // so they agree while it is shown. A failure of the first entry itself is not reported, as
        // there is nothing to fall back to.
        if (!mHost.SelectMIDIDevice(kOutput, text) && index > 0) {
            selectIndex(mMidiOut, 0);
            state.mMidiOutDev = mMidiOut.items.front();
            mHost.ShowMessage(IsPortHeldByOwnMks80(text, false) ? kMidiPortHeldMessage : kMidiPortFailedMessage,
                              plugin::IPluginAPPHost::kMessageTitle);
        }
        break;
    case kPrefMidiInChannel: state.mMidiInChan = index; break;
    case kPrefMidiOutChannel: state.mMidiOutChan = index; break;
    default: break;
    }
}

void PreferencesModel::ToggleMidiInput(int row)
{
    if (row < 0 || row >= static_cast<int>(mMidiInRows.size()))
        return;
    // Flipped before the attempt; ApplyMidiInListSelection takes the tick back if the port does
    // not open.
    mMidiInRows[static_cast<size_t>(row)].checked = !mMidiInRows[static_cast<size_t>(row)].checked;
    ApplyMidiInListSelection();
}

// Requests the whole checked set, not just the changed row, then reduces the ticks and the stored
// text to what opened. With A and B ticked and only A opened, B loses its tick, one message
// appears and "A" is stored. If nothing opens, "off" is stored.
void PreferencesModel::ApplyMidiInListSelection()
{
    std::vector<std::string> wanted;
    for (const MidiInputRow& row : mMidiInRows) {
        if (row.checked)
            wanted.push_back(row.name);
    }
    std::vector<std::string> opened;
    mHost.SelectMIDIInputs(wanted, &opened);
    if (opened.size() < wanted.size()) {
        bool held = false;
        for (MidiInputRow& row : mMidiInRows) {
            if (row.checked && std::find(opened.begin(), opened.end(), row.name) == opened.end()) {
                row.checked = false;
                // One port held by the program among several failures is enough to choose the
                // message that says how to release it.
                held = held || IsPortHeldByOwnMks80(row.name, true);
            }
        }
        mHost.ShowMessage(held ? kMidiPortHeldMessage : kMidiPortFailedMessage, plugin::IPluginAPPHost::kMessageTitle);
    }
    // Stores the opened names one by one, so the first toggle also replaces a merged setting with
    // an explicit list.
    mHost.State().mMidiInDev = EncodeMidiInputList(opened);
    mHost.UpdateINI();
}

int PreferencesModel::OK()
{
    // Skipped when the active state already equals the edited one, so an OK with nothing to change
    // leaves the audio alone.
    if (!(mHost.ActiveState() == mHost.State()))
        mHost.TryToChangeAudio();
    // The main window writes the settings after an OK.
    mHost.UpdateINI();
    return kPrefOK;
}

void PreferencesModel::Apply()
{
    // Not compared with the active state as in OK, so Apply can also retry unchanged settings.
    mHost.TryToChangeAudio();
    // The device may have taken another buffer size or rate than was asked.
    PopulateAudioDialogs();
}

int PreferencesModel::Cancel()
{
    const AppState& opened = mHost.TempState();
    // With neither audio nor MIDI settings changed, Cancel ends without touching a device.
    if (AudioSettingsInStateAreEqual(mHost.State(), opened) && MIDISettingsInStateAreEqual(mHost.State(), opened))
        return kPrefCancel;
    mHost.State() = opened;
    // The state is restored first because these calls work from it. As in a driver change, the
    // probe follows the driver, and the audio change comes last.
    mHost.TryToChangeAudioDriverType();
    mHost.ProbeAudioIO();
    mHost.TryToChangeAudio();
    return kPrefCancel;
}

} // namespace plugin
