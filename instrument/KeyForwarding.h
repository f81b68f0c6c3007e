#pragma once
// Keys typed over the editor, given back to the host. The page reports its key
// events (application message 212); each key-down is re-created for the
// host's window that holds the editor, so that a key the page does not use
// does what it does in any plug-in window of that host while the editor has
// the focus. The translation from the page's key event to what a
// native key event carries (key code, characters, modifier flags) is
// platform-free and lives here with its tables; the window search and the
// event itself belong to the platform's host keyboard. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

namespace orl {

// One key event of the page.
struct KeyEventData {
    std::string type; // "keydown" or "keyup"
    std::string key;  // the KeyboardEvent key value ("a", "Enter", "F5" ...)
    std::string code; // the physical key ("KeyA", "Digit1", "Numpad4" ...)
    int32_t keyCode = 0; // carried, not used
    bool repeat = false;
    bool shiftKey = false;
    bool ctrlKey = false;
    bool altKey = false;
    bool metaKey = false;
};

// How a host wants its keys given back: Send hands the key over, Post queues
// it through the editor's own window (the hosts that want that are named in
// KeyDispatchModeForHost). On X11 both reach the host's window that holds the
// editor, never the host's main window (platform/HostKeyboard.h).
enum class MacKeyDispatchMode : int { Send = 0, Post = 1 };

// The page's key event from the text of message 212: missing members take
// their defaults; text that is not a JSON object, or a member of another JSON
// type (or a keyCode outside int32), gives nothing.
std::optional<KeyEventData> ParseKeyEventJson(const std::string& text);

// Post for Logic (21) and Bitwig Studio (34), Send for every other host.
MacKeyDispatchMode KeyDispatchModeForHost(int hostId);

// Message 212: parses the page's key event (ignoring anything that is not
// one), logs a key-down with the host and mode, and forwards it. view is
// the host's window that holds the editor; while a file dialog of that
// editor is open (platform::FileDialogOpenFor) the key is not forwarded.
void ForwardPageKeyEvent(const std::string& text, int hostId, void* view);

class KeyEventForwarder {
public:
    // False for a type other than "keydown" and "keyup", else the result of
    // detail::dispatchKeyEventUsingX11. view is the editor's view (an X11
    // window inside the host's window) or null.
    static bool forwardKeyEventToHost(const KeyEventData& event, void* view, MacKeyDispatchMode mode);
};

namespace detail {

// What a re-created key-down carries.
struct KeyTranslation {
    int keyCode = 0;      // the key's virtual key code; 0 when unmapped
    bool mapped = false;  // the code is in the key-code table
    uint32_t flags = 0;   // platform::KeyFlag bits
    std::u16string characters;
    std::u16string charactersIgnoringModifiers;
};

bool IsModifierOnlyCode(const std::string& code);
// The virtual key code of a physical key, -1 for a code without one.
int KeyCodeForDomCode(const std::string& code);
// The character of a key without modifiers, 0 for a code without one.
char16_t BaseCharacterForDomCode(const std::string& code);
// What a key value types: one byte as itself, a named key's character, else empty.
std::u16string CharactersForKey(const std::string& key);
// What the physical key types without modifiers, empty when not known.
std::u16string CharactersIgnoringModifiersForCode(const std::string& code);
// Key code, flags and both character strings of a key-down event.
KeyTranslation TranslateKeyDown(const KeyEventData& event);

// Re-creates a key-down for the host's window through the installed host
// keyboard. True when the key was sent or needed nothing (modifier-only key,
// key-up, nothing to type); false for another type, with no target window
// (the key is dropped; the process logs the first such key-down), or when
// the event could not be made.
bool dispatchKeyEventUsingX11(const KeyEventData& event, void* view, MacKeyDispatchMode mode);

} // namespace detail
} // namespace orl
