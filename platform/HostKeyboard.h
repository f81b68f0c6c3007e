#pragma once
// Keys given back to the host. While the editor page has the keyboard focus
// the host never sees key presses; the editor reports them and they are
// re-created here as key events for the host's window. On Linux that is a
// synthetic X11 KeyPress followed by a KeyRelease sent to the host's
// top-level window that holds the editor (X11HostKeyboard, through XCB: its
// errors never reach the host's handlers, and no request waits unbounded), so
// that a key does what it does in any plug-in window of that host. Tests
// install a RecordingHostKeyboard. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

namespace orl::platform {

// Modifier flags of a key stroke (the values of the editor's key translation).
enum KeyFlag : uint32_t {
    kKeyFlagShift = 0x20000,
    kKeyFlagControl = 0x40000,
    kKeyFlagAlt = 0x80000,
    kKeyFlagMeta = 0x100000,
    kKeyFlagNumericPad = 0x200000,
};

// The windows involved in one forwarded key (X11 window ids; 0 for none).
struct KeyTarget {
    uint64_t pluginWindow = 0; // the top-level window that holds the editor
    uint64_t mainWindow = 0;   // the host's main window: the one the editor's window belongs to
    uint64_t keyWindow = 0;    // the top-level window that has the input focus
    uint64_t window = 0;       // the one that receives the key
    bool post = false;         // queued through the editor's own window rather than handed to another
};

// One key to re-create.
struct KeyStroke {
    std::string code;          // the page's physical key code ("KeyA", "F5", "Numpad4" ...)
    std::u16string characters; // what the key types with its modifiers (at most one unit); may be empty
    uint32_t flags = 0;        // KeyFlag bits
    bool repeat = false;
};

class IHostKeyboard {
public:
    virtual ~IHostKeyboard() = default;
    // Finds the windows for a key typed in the editor shown in view (an X11
    // window id inside the host's window, or null): the editor's top-level
    // window, in either mode (the mode is kept in the target for the log).
    // False when there is none: the key is dropped, never sent to the
    // focused window (which may be the host's main window); the windows
    // found are still filled in for the log.
    virtual bool FindTarget(void* view, bool postMode, KeyTarget& target) = 0;
    // Sends the stroke (press then release) to target.window; false when it
    // cannot be made (no key for it) or the window is gone.
    virtual bool SendKeyStroke(const KeyTarget& target, const KeyStroke& stroke) = 0;
};

// Xlib on $DISPLAY; process-wide.
IHostKeyboard& X11HostKeyboard();

// Installs the keyboard the editor uses; null restores X11HostKeyboard.
// The caller keeps the object alive while it is installed.
void SetHostKeyboard(IHostKeyboard* keyboard);
IHostKeyboard& CurrentHostKeyboard();

// The X keysym of a physical key code, 0 for a code without one.
uint32_t KeysymForDomCode(const std::string& code);
// The X keysym that types one character (Latin-1 printable characters), 0 otherwise.
uint32_t KeysymForCharacter(char16_t character);

// Records targets asked for and strokes sent, for tests; the target it finds
// is the one it is given.
class RecordingHostKeyboard final : public IHostKeyboard {
public:
    bool FindTarget(void* view, bool postMode, KeyTarget& target) override
    {
        views.push_back(view);
        postModes.push_back(postMode);
        target = nextTarget;
        target.post = postMode;
        return target.window != 0;
    }
    bool SendKeyStroke(const KeyTarget& target, const KeyStroke& stroke) override
    {
        targets.push_back(target);
        strokes.push_back(stroke);
        return true;
    }

    KeyTarget nextTarget{1, 2, 3, 2, false};
    std::vector<void*> views;
    std::vector<bool> postModes;
    std::vector<KeyTarget> targets;
    std::vector<KeyStroke> strokes;
};

} // namespace orl::platform
