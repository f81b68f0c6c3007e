#pragma once
// The Preferences dialog of Orlune-FX without its window: what every control
// lists and selects, and what choosing, toggling, OK, Apply and Cancel do to the
// host's settings and devices. A view shows the controls of kPreferencesLayout
// and forwards the user's actions here. Audio changes take effect on OK or
// Apply; MIDI changes at once; Cancel restores the settings of the moment the
// dialog opened. Main thread only.
#include <array>
#include <string>
#include <vector>

namespace plugin {

class IPluginAPPHost;

enum EPreferencesControl {
    kPrefOK = 1,
    kPrefCancel = 2,
    kPrefDriver = 40009,
    kPrefAudioInput = 40010,
    kPrefAudioOutput = 40011,
    kPrefBufferSize = 40012,
    kPrefSampleRate = 40013,
    kPrefInputLeft = 40014,
    kPrefInputRight = 40015,
    kPrefOutputRight = 40016,
    kPrefOutputLeft = 40017,
    kPrefMidiOutput = 40019,
    kPrefMidiInChannel = 40020,
    kPrefMidiOutChannel = 40021,
    kPrefConfig = 40022,
    kPrefApply = 40024,
    kPrefMidiInputList = 40031,
    kPrefAudioStatus = 40032, // what the audio device runs at, or why it does not run
    kPrefStatic = -1, // labels and group boxes
};

enum class PrefControlKind { DefaultButton, Button, GroupBox, Label, ComboBox, CheckList, StatusText };

// One control of the dialog; positions in dialog units (the view scales them by 1.5).
struct PrefControl {
    int id;
    PrefControlKind kind;
    const char* text;
    int x, y, width, height;
};

inline constexpr const char* kPreferencesTitle = "Preferences";
inline constexpr int kPreferencesWidth = 334; // pixels
inline constexpr int kPreferencesHeight = 594;
inline constexpr double kDialogUnitScale = 1.5;
extern const std::array<PrefControl, 33> kPreferencesLayout;

extern const char* const kMidiPortHeldMessage;
extern const char* const kMidiPortFailedMessage;

// True when the hardware link holds the port of that name (an empty held name never matches).
bool IsPortHeldByOwnMks80(const std::string& name, bool input);

class PreferencesModel {
public:
    // A drop-down list: its texts, a number per entry, and the selection (-1 for none).
    struct Choice {
        std::vector<std::string> items;
        std::vector<int> data;
        int selected = -1;
        bool enabled = true; // false where the choice is not ours to make (a JACK server's buffer size)
        const std::string* selectedText() const;
    };
    struct MidiInputRow {
        std::string name;
        bool checked = false;
    };

    explicit PreferencesModel(IPluginAPPHost& host);

    // Fills every control from the host's settings and takes the copy Cancel restores.
    void Open();

    // Null for a control that is no drop-down list.
    const Choice* List(EPreferencesControl control) const;
    const std::vector<MidiInputRow>& MidiInputRows() const { return mMidiInRows; }
    // The text of kPrefAudioStatus: the running stream's rate and buffer size, or why none runs.
    std::string AudioStatus() const;

    // A selection change of a drop-down list.
    void Select(EPreferencesControl control, int index);
    // A click on a row of the MIDI input list: toggles it and applies the checked set.
    void ToggleMidiInput(int row);
    // The buttons; OK and Cancel end the dialog with their id (1 and 2).
    int OK();
    void Apply();
    int Cancel();

private:
    Choice* list(EPreferencesControl control);
    void PopulateAudioDialogs();
    void PopulateDriverSpecificControls();
    void PopulateMidiDialogs();
    void ApplyMidiInListSelection();

    IPluginAPPHost& mHost;
    Choice mDriver, mAudioIn, mAudioOut, mBufferSize, mSampleRate;
    Choice mInLeft, mInRight, mOutLeft, mOutRight;
    Choice mMidiOut, mMidiInChan, mMidiOutChan;
    std::vector<MidiInputRow> mMidiInRows;
};

} // namespace plugin
