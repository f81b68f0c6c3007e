/*
 * Turns the JSON text of one page key event into a single keystroke for the host's window.
 * ForwardPageKeyEvent parses the text, holds the key back while a file dialog of this editor is
 * open, picks the dispatch mode and passes the event on to dispatchKeyEventUsingX11. That function
 * finds the target window first and only then translates a key-down through the constant tables
 * below. Key-ups travel the same path but send nothing. The one piece of state kept between calls
 * is a flag that limits a log line to once per process.
 */
#include "instrument/KeyForwarding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/IPluginConfig.h"
#include "framework/Logger.h"
#include "platform/FileDialogs.h"
#include "platform/HostKeyboard.h"

namespace orl {
namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return std::string_view(text).starts_with(prefix);
}

// Keys that only modify others: never re-created, pressed or released.
constexpr std::string_view kModifierOnlyCodes[] = {
    "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",
    "AltRight",  "MetaLeft",   "MetaRight",   "CapsLock",     "Fn",
};
// The array takes its size from its list, so this check stops the build when an entry is lost or
// added by accident. A deliberate change to the list has to change the number as well; the two
// code tables below are guarded in the same way.
static_assert(std::size(kModifierOnlyCodes) == 10);

// A table row: a physical key's code paired with an int key code in one table and a character in
// the other.
template <class Value>
struct CodeEntry {
    std::string_view code;
    Value value;
};

// The tables are small and read at typing speed: searched in order.
template <class Value, size_t N>
const Value* Find(const CodeEntry<Value> (&table)[N], std::string_view code)
{
    // The first match wins, so a second row with the same code would never be reached. The result
    // points into the constant table and stays valid for the whole run.
    for (const CodeEntry<Value>& entry : table)
        if (entry.code == code) return &entry.value;
    // A null pointer marks a miss because 0 is a real value: KeyA has key code 0.
    return nullptr;
}

// Physical keys to their virtual key codes (the ANSI layout's codes).
constexpr CodeEntry<int> kDomCodeToMacKey[] = {
    {"Escape", 53}, {"Backspace", 51}, {"Tab", 48}, {"Enter", 36}, {"NumpadEnter", 76}, {"Space", 49},
    {"Delete", 117}, {"ArrowLeft", 123}, {"ArrowRight", 124}, {"ArrowDown", 125}, {"ArrowUp", 126},
    {"Home", 115}, {"End", 119}, {"PageUp", 116}, {"PageDown", 121}, {"CapsLock", 57}, {"Insert", 114},
    {"Help", 114}, {"ContextMenu", 110}, {"NumLock", 71},
    {"F1", 122}, {"F2", 120}, {"F3", 99}, {"F4", 118}, {"F5", 96}, {"F6", 97}, {"F7", 98}, {"F8", 100},
    {"F9", 101}, {"F10", 109}, {"F11", 103}, {"F12", 111}, {"F13", 105}, {"F14", 107}, {"F15", 113},
    {"F16", 106}, {"F17", 64}, {"F18", 79}, {"F19", 80}, {"F20", 90},
    {"NumpadEqual", 81}, {"NumpadComma", 95}, {"IntlBackslash", 10}, {"IntlYen", 93}, {"IntlRo", 94},
    {"Lang1", 104}, {"Lang2", 102},
    {"Minus", 27}, {"Equal", 24}, {"BracketLeft", 33}, {"BracketRight", 30}, {"Backslash", 42},
    {"Semicolon", 41}, {"Quote", 39}, {"Comma", 43}, {"Period", 47}, {"Slash", 44}, {"Backquote", 50},
    {"Numpad0", 82}, {"Numpad1", 83}, {"Numpad2", 84}, {"Numpad3", 85}, {"Numpad4", 86}, {"Numpad5", 87},
    {"Numpad6", 88}, {"Numpad7", 89}, {"Numpad8", 91}, {"Numpad9", 92}, {"NumpadDecimal", 65},
    {"NumpadDivide", 75}, {"NumpadMultiply", 67}, {"NumpadSubtract", 78}, {"NumpadAdd", 69},
    {"ShiftLeft", 56}, {"ShiftRight", 60}, {"ControlLeft", 59}, {"ControlRight", 62}, {"AltLeft", 58},
    {"AltRight", 61}, {"MetaLeft", 55}, {"MetaRight", 54},
    {"KeyA", 0}, {"KeyS", 1}, {"KeyD", 2}, {"KeyF", 3}, {"KeyH", 4}, {"KeyG", 5}, {"KeyZ", 6}, {"KeyX", 7},
    {"KeyC", 8}, {"KeyV", 9}, {"KeyB", 11}, {"KeyQ", 12}, {"KeyW", 13}, {"KeyE", 14}, {"KeyR", 15},
    {"KeyY", 16}, {"KeyT", 17}, {"KeyO", 31}, {"KeyU", 32}, {"KeyI", 34}, {"KeyP", 35}, {"KeyL", 37},
    {"KeyJ", 38}, {"KeyK", 40}, {"KeyN", 45}, {"KeyM", 46},
    {"Digit1", 18}, {"Digit2", 19}, {"Digit3", 20}, {"Digit4", 21}, {"Digit6", 22}, {"Digit5", 23},
    {"Digit9", 25}, {"Digit7", 26}, {"Digit8", 28}, {"Digit0", 29},
};
// Two names may share a key code, as Insert and Help do with 114, so the table can't be read
// backwards to a unique name.
static_assert(std::size(kDomCodeToMacKey) == 117);

// Physical keys to what they type without modifiers, where that is not
// their name's own letter or digit.
constexpr CodeEntry<char16_t> kBaseCharacterForDomCode[] = {
    {"Minus", 45}, {"Equal", 61}, {"BracketLeft", 91}, {"BracketRight", 93}, {"Backslash", 92},
    {"Semicolon", 59}, {"Quote", 39}, {"Comma", 44}, {"Period", 46}, {"Slash", 47}, {"Backquote", 96},
    {"IntlBackslash", 92}, {"Space", 32}, {"Enter", 13}, {"Tab", 9}, {"Backspace", 8}, {"Delete", 127},
    {"Escape", 27}, {"NumpadDivide", 47}, {"NumpadMultiply", 42}, {"NumpadSubtract", 45}, {"NumpadAdd", 43},
    {"NumpadDecimal", 46}, {"NumpadEqual", 61}, {"NumpadComma", 44}, {"NumpadEnter", 3},
};
// Letters and digits are left out since CharactersIgnoringModifiersForCode takes them from the
// code's own last character. NumpadEnter gives 3 where Enter gives 13, which keeps the two apart.
static_assert(std::size(kBaseCharacterForDomCode) == 26);

// Function-key characters (the private-use code points desktop key events use).
constexpr char16_t kUpArrowCharacter = 0xF700;
constexpr char16_t kDownArrowCharacter = 0xF701;
constexpr char16_t kLeftArrowCharacter = 0xF702;
// Also the base for function keys: CharactersForKey adds the key's number to it, so F1 becomes
// 0xF704.
constexpr char16_t kRightArrowCharacter = 0xF703;
constexpr char16_t kInsertCharacter = 0xF727;
constexpr char16_t kHomeCharacter = 0xF729;
constexpr char16_t kEndCharacter = 0xF72B;
constexpr char16_t kPageUpCharacter = 0xF72C;
constexpr char16_t kPageDownCharacter = 0xF72D;
// F35 lands on 0xF703 + 35 = 0xF726, the last code point before kInsertCharacter; a larger limit
// would run into the named keys.
constexpr int kMaxFunctionKey = 35;

// Named key values and their characters, compared in this order.
struct NamedKey {
    const char* name;
    char16_t character;
};
// Names are matched exactly, including case. The space bar's usual key value is a single blank,
// which CharactersForKey returns before it gets here.
constexpr NamedKey kNamedKeys[] = {
    {"Tab", 9},        {"Enter", 13},         {"Return", 13},         {"Backspace", 8},
    {"NumpadEnter", 3}, {"Delete", 127},      {"Escape", 27},         {"Space", 32},
    {"ArrowUp", kUpArrowCharacter}, {"ArrowDown", kDownArrowCharacter}, {"ArrowLeft", kLeftArrowCharacter},
    {"ArrowRight", kRightArrowCharacter}, {"Home", kHomeCharacter}, {"End", kEndCharacter},
    {"PageUp", kPageUpCharacter}, {"PageDown", kPageDownCharacter}, {"Insert", kInsertCharacter},
};

// Compares plain chars, so a negative one is simply no digit and needs no cast, unlike with the
// cctype functions.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

const char* ModeName(MacKeyDispatchMode mode)
{
    return mode == MacKeyDispatchMode::Post ? "post" : "send";
}

// A member of the expected type, or its default when missing; false when present with another type.
bool ReadString(const nlohmann::json& doc, const char* key, std::string& out)
{
    const auto it = doc.find(key);
    // A missing member leaves out untouched, so the default set in KeyEventData stands. A member
    // that is present but null counts as the wrong type and fails.
    if (it == doc.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Accepts just JSON true and false; 0, 1 or "true" make the whole event fail.
bool ReadBool(const nlohmann::json& doc, const char* key, bool& out)
{
    const auto it = doc.find(key);
    if (it == doc.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

bool ReadInt32(const nlohmann::json& doc, const char* key, int32_t& out)
{
    const auto it = doc.find(key);
    if (it == doc.end()) return true;
    // Unsigned has to be tested first, because is_number_integer is also true for unsigned values
    // and a huge one read as int64 would come out negative. 4294967306 is above 2147483647 and is
    // refused here instead of being narrowed to 10.
    if (it->is_number_unsigned()) {
        const auto v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(INT32_MAX)) return false;
        out = static_cast<int32_t>(v);
        return true;
    }
    // Floating-point numbers are refused even when whole, so 65.0 fails where 65 passes.
    if (!it->is_number_integer()) return false;
    const auto v = it->get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

} // namespace

std::optional<KeyEventData> ParseKeyEventJson(const std::string& text)
{
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // is no object and so ends at the next line.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    KeyEventData event;
    // The chain stops at the first member of a wrong type, and the half-filled event is then
    // thrown away. The text of type isn't judged here; forwardKeyEventToHost does that.
    const bool ok = ReadString(doc, "type", event.type) && ReadString(doc, "key", event.key) &&
                    ReadString(doc, "code", event.code) && ReadInt32(doc, "keyCode", event.keyCode) &&
                    ReadBool(doc, "repeat", event.repeat) && ReadBool(doc, "shiftKey", event.shiftKey) &&
                    ReadBool(doc, "ctrlKey", event.ctrlKey) && ReadBool(doc, "altKey", event.altKey) &&
                    ReadBool(doc, "metaKey", event.metaKey);
    if (!ok) return std::nullopt;
    return event;
}

MacKeyDispatchMode KeyDispatchModeForHost(int hostId)
{
    // Comparison binds tighter than ||, and || tighter than ?:, so either host id alone selects
    // Post.
    return hostId == plugin::kHostLogic || hostId == plugin::kHostBitwig ? MacKeyDispatchMode::Post
                                                                          : MacKeyDispatchMode::Send;
}

bool KeyEventForwarder::forwardKeyEventToHost(const KeyEventData& event, void* view, MacKeyDispatchMode mode)
{
    if (event.type != "keydown" && event.type != "keyup") return false;
    return detail::dispatchKeyEventUsingX11(event, view, mode);
}

namespace detail {

bool IsModifierOnlyCode(const std::string& code)
{
    return std::find(std::begin(kModifierOnlyCodes), std::end(kModifierOnlyCodes), code) != std::end(kModifierOnlyCodes);
}

int KeyCodeForDomCode(const std::string& code)
{
    // The miss value is -1 and not 0, since 0 would read as KeyA.
    const int* keyCode = Find(kDomCodeToMacKey, code);
    return keyCode ? *keyCode : -1;
}

char16_t BaseCharacterForDomCode(const std::string& code)
{
    // 0 is free to mean "none" because no row of the table holds it.
    const char16_t* character = Find(kBaseCharacterForDomCode, code);
    return character ? *character : 0;
}

std::u16string CharactersForKey(const std::string& key)
{
    if (key.empty()) return {};
    // The step through unsigned char keeps a byte above 127 from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9. A non-ASCII character takes several bytes in UTF-8, so it falls through
    // to the empty result and TranslateKeyDown uses the physical key. A typed "F" also returns
    // here and is never taken for a function key.
    if (key.size() == 1) return std::u16string(1, static_cast<char16_t>(static_cast<unsigned char>(key[0])));
    for (const NamedKey& named : kNamedKeys)
        if (key == named.name) return std::u16string(1, named.character);
    if (key[0] == 'F' && key.size() >= 2 && IsDigit(key[1])) {
        int n = 0;
        // The limit inside the loop stops a long run of digits from overflowing n: "F999" ends at
        // 99 and is rejected below. "F5" gives 0xF703 + 5 = 0xF708, and "F0" gives nothing.
        for (size_t i = 1; i < key.size() && IsDigit(key[i]) && n <= kMaxFunctionKey; ++i) n = n * 10 + (key[i] - '0');
        if (n >= 1 && n <= kMaxFunctionKey) return std::u16string(1, static_cast<char16_t>(kRightArrowCharacter + n));
    }
    return {};
}

std::u16string CharactersIgnoringModifiersForCode(const std::string& code)
{
    // The exact length makes the index valid and leaves one character after the prefix: "KeyA"
    // gives "a", always in lower case because Shift is ignored here.
    if (code.size() == 4 && startsWith(code, "Key"))
        return std::u16string(1, static_cast<char16_t>(std::tolower(static_cast<unsigned char>(code[3]))));
    if (code.size() == 6 && startsWith(code, "Digit") && IsDigit(code[5]))
        return std::u16string(1, static_cast<char16_t>(code[5]));
    if (const char16_t base = BaseCharacterForDomCode(code)) return std::u16string(1, base);
    // The digit comes from the physical key whatever the key value says. With code "Numpad4" and
    // key "ArrowLeft", characters holds 0xF702 while this string holds "4".
    if (code.size() == 7 && startsWith(code, "Numpad") && IsDigit(code[6]))
        return std::u16string(1, static_cast<char16_t>(code[6]));
    return {};
}

KeyTranslation TranslateKeyDown(const KeyEventData& event)
{
    KeyTranslation t;
    const int keyCode = KeyCodeForDomCode(event.code);
    t.mapped = keyCode >= 0;
    // An unmapped key gets 0, the same number as KeyA, so readers must look at mapped before they
    // trust keyCode.
    t.keyCode = t.mapped ? keyCode : 0;
    if (event.shiftKey) t.flags |= platform::kKeyFlagShift;
    if (event.ctrlKey) t.flags |= platform::kKeyFlagControl;
    if (event.altKey) t.flags |= platform::kKeyFlagAlt;
    if (event.metaKey) t.flags |= platform::kKeyFlagMeta;
    // Decided by the code's prefix alone: NumpadEnter gets the flag, while NumLock and the
    // separate arrow keys don't.
    if (startsWith(event.code, "Numpad")) t.flags |= platform::kKeyFlagNumericPad;
    t.characters = CharactersForKey(event.key);
    t.charactersIgnoringModifiers = CharactersIgnoringModifiersForCode(event.code);
    // Fallback for key values that name no single character, such as "Dead" or a non-ASCII letter:
    // the physical key's plain character stands in.
    if (t.characters.empty() && !t.charactersIgnoringModifiers.empty()) {
        t.characters = t.charactersIgnoringModifiers;
        // Shift is applied to the letters a to z only, as other shifted characters depend on the
        // keyboard layout. Shift with KeyA gives "A", but Shift with Digit1 stays "1".
        if (event.shiftKey)
            for (char16_t& c : t.characters)
                if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    // The reverse fallback, for a code outside the tables. Both strings stay empty when neither
    // the key nor the code yields a character.
    if (t.charactersIgnoringModifiers.empty()) t.charactersIgnoringModifiers = t.characters;
    return t;
}

bool dispatchKeyEventUsingX11(const KeyEventData& event, void* view, MacKeyDispatchMode mode)
{
    const bool keyUp = event.type == "keyup";
    if (!keyUp && event.type != "keydown") return false;
    // Answered before the window search, so a lone Shift counts as handled even when there is no
    // target and doesn't use up the single log line.
    if (IsModifierOnlyCode(event.code)) return true;

    platform::IHostKeyboard& keyboard = platform::CurrentHostKeyboard();
    platform::KeyTarget target;
    // The search also runs for key-ups, so their result still tells whether a target window
    // exists.
    if (!keyboard.FindTarget(view, mode == MacKeyDispatchMode::Post, target)) {
        // Once per process: a host that hides the editor's window does so for every key.
        static bool droppedBefore = false; // main thread
        // A key-up without a target fails silently and leaves the flag alone, so that the one
        // logged line describes a key-down.
        if (!keyUp && !droppedBefore) {
            droppedBefore = true;
            Logger::instance().log("KeyFwd(linux): code=%s dropped: no top-level window holding the editor was "
                                   "found (view=0x%llx focused=0x%llx); later ones are dropped unlogged",
                                   event.code.c_str(),
                                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(view)),
                                   static_cast<unsigned long long>(target.keyWindow));
        }
        return false;
    }
    // Sending something here as well would make the host see the key twice.
    if (keyUp) return true; // a key-down is re-created as a whole keystroke

    Logger::instance().log("KeyFwd(linux): code=%s post=%d pluginWin=0x%llx main=0x%llx key=0x%llx target=0x%llx",
                           event.code.c_str(), target.post ? 1 : 0,
                           static_cast<unsigned long long>(target.pluginWindow),
                           static_cast<unsigned long long>(target.mainWindow),
                           static_cast<unsigned long long>(target.keyWindow),
                           static_cast<unsigned long long>(target.window));
    const KeyTranslation t = TranslateKeyDown(event);
    // Both tests must fail before the key is skipped: ContextMenu has no character but is mapped,
    // so it is still sent.
    if (t.characters.empty() && !t.mapped) return true; // nothing this key would type
    platform::KeyStroke stroke;
    // The stroke names the key by the page's code, not by its virtual key code; the key-code table
    // only took part in the check above.
    stroke.code = event.code;
    stroke.characters = t.characters;
    stroke.flags = t.flags;
    stroke.repeat = event.repeat;
    return keyboard.SendKeyStroke(target, stroke);
}

} // namespace detail

void ForwardPageKeyEvent(const std::string& text, int hostId, void* view)
{
    const std::optional<KeyEventData> event = ParseKeyEventJson(text);
    if (!event) return;
    // Keys typed while this editor's file dialog comes up (a second on a
    // busy machine) or stays up are meant for the dialog: the host would
    // take them as its commands, and Ardour's mixer deletes its selected
    // plug-in, this one, on Backspace.
    const auto owner = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(view));
    // The view's value is used as a 32-bit X11 window id. A null view gives 0, which names no
    // editor, so the dialog check is skipped and the key goes on.
    if (owner != 0 && platform::FileDialogOpenFor(owner)) {
        // Key-ups are held back too, but without a log line.
        if (event->type == "keydown")
            Logger::instance().log("KeyFwd: code=%s kept from the host: a file dialog of this editor is open",
                                   event->code.c_str());
        return;
    }
    const MacKeyDispatchMode mode = KeyDispatchModeForHost(hostId);
    if (event->type == "keydown")
        Logger::instance().log("KeyFwd: host=%d mode=%s code=%s", hostId, ModeName(mode), event->code.c_str());
    // The result is dropped: the page gets no answer, and the log is the only trace of a key that
    // found no window.
    KeyEventForwarder::forwardKeyEventToHost(*event, view, mode);
}

} // namespace orl
