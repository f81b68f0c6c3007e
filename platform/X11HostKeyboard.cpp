// Key forwarding on X11: the host's windows are found by walking up from the
// editor's window, and each key is sent as a synthetic KeyPress and KeyRelease
// through the process's X connection. Every request is answered within the
// bound of XReplies.h; the first one that is not (or fails) ends the search
// or the key, so a stuck server costs one bounded pause per key.
#include <X11/keysym.h> // the keysym values only; nothing of Xlib is linked
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string_view>

#include "platform/HostKeyboard.h"
#include "platform/XReplies.h"

namespace orl::platform {
namespace {

using Keysym = uint32_t;
constexpr Keysym kNoSymbol = 0;

struct CodeKeysym {
    std::string_view code;
    Keysym keysym;
};

// Physical keys as the page names them, to X keysyms: every key the editor
// knows a key code for, and F21 to F24, which X keyboards have. Keys on the
// numeric pad are their NumLock-on forms; the NumLock modifier goes with them.
constexpr CodeKeysym kDomCodeKeysyms[] = {
    {"Escape", XK_Escape}, {"Backspace", XK_BackSpace}, {"Tab", XK_Tab}, {"Enter", XK_Return},
    {"NumpadEnter", XK_KP_Enter}, {"Space", XK_space}, {"Delete", XK_Delete}, {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right}, {"ArrowDown", XK_Down}, {"ArrowUp", XK_Up}, {"Home", XK_Home},
    {"End", XK_End}, {"PageUp", XK_Prior}, {"PageDown", XK_Next}, {"CapsLock", XK_Caps_Lock},
    {"Insert", XK_Insert}, {"Help", XK_Help}, {"ContextMenu", XK_Menu}, {"NumLock", XK_Num_Lock},
    {"F1", XK_F1}, {"F2", XK_F2}, {"F3", XK_F3}, {"F4", XK_F4}, {"F5", XK_F5}, {"F6", XK_F6},
    {"F7", XK_F7}, {"F8", XK_F8}, {"F9", XK_F9}, {"F10", XK_F10}, {"F11", XK_F11}, {"F12", XK_F12},
    {"F13", XK_F13}, {"F14", XK_F14}, {"F15", XK_F15}, {"F16", XK_F16}, {"F17", XK_F17}, {"F18", XK_F18},
    {"F19", XK_F19}, {"F20", XK_F20}, {"F21", XK_F21}, {"F22", XK_F22}, {"F23", XK_F23}, {"F24", XK_F24},
    {"NumpadEqual", XK_KP_Equal}, {"NumpadComma", XK_KP_Separator}, {"IntlBackslash", XK_less},
    {"IntlYen", XK_yen}, {"IntlRo", XK_backslash}, {"Lang1", XK_Hangul}, {"Lang2", XK_Hangul_Hanja},
    {"Minus", XK_minus}, {"Equal", XK_equal}, {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright}, {"Backslash", XK_backslash}, {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe}, {"Comma", XK_comma}, {"Period", XK_period}, {"Slash", XK_slash},
    {"Backquote", XK_grave},
    {"Numpad0", XK_KP_0}, {"Numpad1", XK_KP_1}, {"Numpad2", XK_KP_2}, {"Numpad3", XK_KP_3},
    {"Numpad4", XK_KP_4}, {"Numpad5", XK_KP_5}, {"Numpad6", XK_KP_6}, {"Numpad7", XK_KP_7},
    {"Numpad8", XK_KP_8}, {"Numpad9", XK_KP_9}, {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadDivide", XK_KP_Divide}, {"NumpadMultiply", XK_KP_Multiply}, {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadAdd", XK_KP_Add},
    {"ShiftLeft", XK_Shift_L}, {"ShiftRight", XK_Shift_R}, {"ControlLeft", XK_Control_L},
    {"ControlRight", XK_Control_R}, {"AltLeft", XK_Alt_L}, {"AltRight", XK_Alt_R}, {"MetaLeft", XK_Super_L},
    {"MetaRight", XK_Super_R},
    {"KeyA", XK_a}, {"KeyB", XK_b}, {"KeyC", XK_c}, {"KeyD", XK_d}, {"KeyE", XK_e}, {"KeyF", XK_f},
    {"KeyG", XK_g}, {"KeyH", XK_h}, {"KeyI", XK_i}, {"KeyJ", XK_j}, {"KeyK", XK_k}, {"KeyL", XK_l},
    {"KeyM", XK_m}, {"KeyN", XK_n}, {"KeyO", XK_o}, {"KeyP", XK_p}, {"KeyQ", XK_q}, {"KeyR", XK_r},
    {"KeyS", XK_s}, {"KeyT", XK_t}, {"KeyU", XK_u}, {"KeyV", XK_v}, {"KeyW", XK_w}, {"KeyX", XK_x},
    {"KeyY", XK_y}, {"KeyZ", XK_z},
    {"Digit0", XK_0}, {"Digit1", XK_1}, {"Digit2", XK_2}, {"Digit3", XK_3}, {"Digit4", XK_4},
    {"Digit5", XK_5}, {"Digit6", XK_6}, {"Digit7", XK_7}, {"Digit8", XK_8}, {"Digit9", XK_9},
};
static_assert(std::size(kDomCodeKeysyms) == 117 + 4);

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Requests of one search or one key on the shared connection. After the
// first request without an answer (no reply in time, an X error) every
// later one fails at once.
class Requests {
public:
    explicit Requests(xcb_connection_t* c) : mC(c) {}
    xcb_connection_t* c() const { return mC; }
    bool failed() const { return mFailed; }

    template <typename T>
    Reply<T> ask(unsigned int sequence)
    {
        if (mFailed) {
            xcb_discard_reply(mC, sequence);
            return nullptr;
        }
        Reply<T> reply(static_cast<T*>(platform::WaitForXReply(mC, sequence)));
        mFailed = reply == nullptr;
        return reply;
    }

    // Whether every checked request before was handled without an error.
    bool check(const xcb_void_cookie_t* cookies, int count)
    {
        const bool synced = !mFailed && platform::SyncXWithin(mC);
        bool ok = synced;
        for (int i = 0; i < count; ++i) {
            if (!synced) {
                xcb_discard_reply(mC, cookies[i].sequence);
                continue;
            }
            xcb_generic_error_t* error = xcb_request_check(mC, cookies[i]); // answered already: no wait
            ok = ok && error == nullptr;
            std::free(error);
        }
        mFailed = !ok;
        return ok;
    }

private:
    xcb_connection_t* mC;
    bool mFailed = false;
};

xcb_window_t RootWindow(xcb_connection_t* c, int screen)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem > 0 && i < screen; ++i)
        xcb_screen_next(&it);
    return it.rem > 0 && it.data ? it.data->root : XCB_NONE;
}

// The client top-level window holding window: the first one up the tree that
// the window manager marked with WM_STATE, else the last one below the root.
xcb_window_t TopLevelOf(Requests& x, xcb_window_t window)
{
    static constexpr std::string_view kWmState = "WM_STATE";
    const auto atom = x.ask<xcb_intern_atom_reply_t>(
        xcb_intern_atom(x.c(), 0, static_cast<uint16_t>(kWmState.size()), kWmState.data()).sequence);
    if (!atom) return XCB_NONE;
    xcb_window_t current = window;
    for (int depth = 0; depth < 64 && current != XCB_NONE; ++depth) {
        const auto state = x.ask<xcb_get_property_reply_t>(
            xcb_get_property(x.c(), 0, current, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0).sequence);
        if (!state) return XCB_NONE;
        if (state->type != XCB_NONE) return current;
        const auto tree = x.ask<xcb_query_tree_reply_t>(xcb_query_tree(x.c(), current).sequence);
        if (!tree) return XCB_NONE;
        if (tree->parent == tree->root || tree->parent == XCB_NONE) return current;
        current = tree->parent;
    }
    return XCB_NONE;
}

xcb_window_t FocusedTopLevel(Requests& x, xcb_window_t root)
{
    const auto focus = x.ask<xcb_get_input_focus_reply_t>(xcb_get_input_focus(x.c()).sequence);
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == root)
        return XCB_NONE;
    return TopLevelOf(x, focus->focus);
}

xcb_window_t TransientFor(Requests& x, xcb_window_t window)
{
    const auto owner = x.ask<xcb_get_property_reply_t>(
        xcb_get_property(x.c(), 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1).sequence);
    if (!owner || owner->format != 32 || xcb_get_property_value_length(owner.get()) < 4) return XCB_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(owner.get()));
}

// The server's keyboard: the keysyms of every keycode, column by column.
class KeyboardMap {
public:
    KeyboardMap(Requests& x)
        : mFirst(xcb_get_setup(x.c())->min_keycode),
          mReply(x.ask<xcb_get_keyboard_mapping_reply_t>(
              xcb_get_keyboard_mapping(x.c(), mFirst,
                                       static_cast<uint8_t>(xcb_get_setup(x.c())->max_keycode - mFirst + 1))
                  .sequence))
    {
    }

    // The first keycode with keysym in the lowest column that has it; 0 for none.
    xcb_keycode_t codeOf(Keysym keysym) const
    {
        if (!mReply) return 0;
        const int columns = mReply->keysyms_per_keycode;
        const int codes = columns > 0 ? xcb_get_keyboard_mapping_keysyms_length(mReply.get()) / columns : 0;
        for (int column = 0; column < columns; ++column)
            for (int code = 0; code < codes; ++code)
                if (at(code, column) == keysym) return static_cast<xcb_keycode_t>(mFirst + code);
        return 0;
    }

    // The keysym on one column (level) of keycode.
    Keysym symbolOf(xcb_keycode_t keycode, int column) const
    {
        if (!mReply || keycode < mFirst || column >= mReply->keysyms_per_keycode) return kNoSymbol;
        return at(keycode - mFirst, column);
    }

private:
    Keysym at(int code, int column) const
    {
        return xcb_get_keyboard_mapping_keysyms(mReply.get())[code * mReply->keysyms_per_keycode + column];
    }

    xcb_keycode_t mFirst;
    Reply<xcb_get_keyboard_mapping_reply_t> mReply;
};

// The modifier bit that NumLock sets on this server (Mod2 on most).
uint16_t NumLockMask(Requests& x, const KeyboardMap& keys)
{
    const xcb_keycode_t numLock = keys.codeOf(XK_Num_Lock);
    uint16_t mask = XCB_MOD_MASK_2;
    const auto map = x.ask<xcb_get_modifier_mapping_reply_t>(xcb_get_modifier_mapping(x.c()).sequence);
    if (!map || numLock == 0) return mask;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int k = 0; k < perModifier; ++k)
            if (codes[modifier * perModifier + k] == numLock) mask = static_cast<uint16_t>(1u << modifier);
    return mask;
}

class X11Keyboard final : public IHostKeyboard {
public:
    bool FindTarget(void* view, bool postMode, KeyTarget& target) override
    {
        target = KeyTarget{};
        int screen = 0;
        xcb_connection_t* c = platform::SharedXConnection(&screen);
        if (!c) return false;
        Requests x(c);
        const auto viewWindow = static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(view));
        const xcb_window_t plugin = viewWindow != XCB_NONE ? TopLevelOf(x, viewWindow) : XCB_NONE;
        const xcb_window_t owner = plugin != XCB_NONE ? TransientFor(x, plugin) : XCB_NONE;
        const xcb_window_t key = FocusedTopLevel(x, RootWindow(c, screen));
        // In either mode the key goes where a key typed in a native editor
        // would: to the host's own window that holds the editor, which treats
        // it as it treats keys in every plug-in window. The host's main window
        // is never handed it directly: Ardour's mixer there takes Backspace
        // and Delete for deleting its selected plug-in, this one. Without that
        // window there is no target: the focused one may be the main window.
        target.post = postMode;
        target.pluginWindow = plugin;
        target.mainWindow = owner;
        target.keyWindow = key;
        target.window = plugin;
        return plugin != XCB_NONE && !x.failed();
    }

    bool SendKeyStroke(const KeyTarget& target, const KeyStroke& stroke) override
    {
        if (target.window == 0) return false;
        int screen = 0;
        xcb_connection_t* c = platform::SharedXConnection(&screen);
        if (!c) return false;
        Keysym keysym = KeysymForDomCode(stroke.code);
        const bool fromCharacter = keysym == kNoSymbol;
        if (fromCharacter && stroke.characters.size() == 1) keysym = KeysymForCharacter(stroke.characters[0]);
        if (keysym == kNoSymbol) return false;
        Requests x(c);
        const KeyboardMap keys(x);
        const xcb_keycode_t keycode = keys.codeOf(keysym);
        if (keycode == 0) return false; // the server's keyboard has no such key (or did not answer)

        uint16_t state = 0;
        if (stroke.flags & kKeyFlagShift) state |= XCB_MOD_MASK_SHIFT;
        if (stroke.flags & kKeyFlagControl) state |= XCB_MOD_MASK_CONTROL;
        if (stroke.flags & kKeyFlagAlt) state |= XCB_MOD_MASK_1;
        if (stroke.flags & kKeyFlagMeta) state |= XCB_MOD_MASK_4;
        if (stroke.flags & kKeyFlagNumericPad) state |= NumLockMask(x, keys);
        // A character found on the shifted level of its key needs Shift to type it.
        if (fromCharacter && keys.symbolOf(keycode, 0) != keysym && keys.symbolOf(keycode, 1) == keysym)
            state |= XCB_MOD_MASK_SHIFT;
        if (x.failed()) return false;

        const auto window = static_cast<xcb_window_t>(target.window);
        xcb_key_press_event_t event{};
        event.detail = keycode;
        event.time = XCB_CURRENT_TIME;
        event.root = RootWindow(c, screen);
        event.event = window;
        event.child = XCB_NONE;
        event.root_x = event.root_y = event.event_x = event.event_y = 1;
        event.state = state;
        event.same_screen = 1;
        xcb_void_cookie_t sent[2];
        event.response_type = XCB_KEY_PRESS;
        sent[0] = xcb_send_event_checked(c, 1, window, XCB_EVENT_MASK_KEY_PRESS, reinterpret_cast<const char*>(&event));
        event.response_type = XCB_KEY_RELEASE;
        sent[1] =
            xcb_send_event_checked(c, 1, window, XCB_EVENT_MASK_KEY_RELEASE, reinterpret_cast<const char*>(&event));
        return x.check(sent, 2);
    }
};

IHostKeyboard* gKeyboard = nullptr;

} // namespace

uint32_t KeysymForDomCode(const std::string& code)
{
    // Keys come at typing speed: a search in order is enough.
    for (const CodeKeysym& entry : kDomCodeKeysyms)
        if (entry.code == code) return static_cast<uint32_t>(entry.keysym);
    return 0;
}

uint32_t KeysymForCharacter(char16_t character)
{
    // Latin-1 keysyms are the characters themselves.
    if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF)) return character;
    return 0;
}

IHostKeyboard& X11HostKeyboard()
{
    static X11Keyboard keyboard;
    return keyboard;
}

void SetHostKeyboard(IHostKeyboard* keyboard)
{
    gKeyboard = keyboard;
}

IHostKeyboard& CurrentHostKeyboard()
{
    return gKeyboard ? *gKeyboard : X11HostKeyboard();
}

} // namespace orl::platform
