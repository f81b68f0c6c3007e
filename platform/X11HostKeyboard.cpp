// Key forwarding on X11: the host's windows are found by walking up from the
// editor's window, and each key is sent as a synthetic KeyPress and KeyRelease
// through a display connection of our own, opened for the one key (keys are
// typed at human speed; a long-lived connection would outlive the server in
// tests and, on an I/O error, make Xlib end the host's process).
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/HostKeyboard.h"

namespace orl::platform {
namespace {

struct CodeKeysym {
    std::string_view code;
    KeySym keysym;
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

// Collects the X errors of our own connection while it lives; errors of other
// connections in the process (the host's) go to the handler that was there.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : mDisplay(display)
    {
        sTrapped = display;
        sFailed = false;
        mPrevious = XSetErrorHandler(&Handle);
        sPrevious = mPrevious;
    }
    ~ErrorTrap()
    {
        XSync(mDisplay, False);
        XSetErrorHandler(mPrevious);
        sTrapped = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Flushes and tells whether any request so far failed.
    bool Failed() const
    {
        XSync(mDisplay, False);
        return sFailed;
    }

private:
    static int Handle(Display* display, XErrorEvent* event)
    {
        if (display == sTrapped) {
            sFailed = true;
            return 0;
        }
        return sPrevious ? sPrevious(display, event) : 0;
    }

    Display* mDisplay;
    XErrorHandler mPrevious = nullptr;
    static inline Display* sTrapped = nullptr;
    static inline bool sFailed = false;
    static inline XErrorHandler sPrevious = nullptr;
};

// One connection for one key.
class Connection {
public:
    Connection() : mDisplay(XOpenDisplay(nullptr)) {}
    ~Connection()
    {
        if (mDisplay) XCloseDisplay(mDisplay);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return mDisplay; }

private:
    Display* mDisplay;
};

bool HasProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                      &after, &data);
    if (data) XFree(data);
    return rc == Success && type != None;
}

// The client top-level window holding window: the first one up the tree that
// the window manager marked with WM_STATE, else the last one below the root.
Window TopLevelOf(Display* display, Window window, const ErrorTrap& trap)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    Window current = window;
    for (int depth = 0; depth < 64 && current != None; ++depth) {
        if (HasProperty(display, current, wmState)) return current;
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        const Status ok = XQueryTree(display, current, &root, &parent, &children, &count);
        if (children) XFree(children);
        if (!ok || trap.Failed()) return None;
        if (parent == root || parent == None) return current;
        current = parent;
    }
    return None;
}

Window FocusedTopLevel(Display* display, const ErrorTrap& trap)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(display)) return None;
    return TopLevelOf(display, focus, trap);
}

Window TransientFor(Display* display, Window window, const ErrorTrap& trap)
{
    Window owner = None;
    if (!XGetTransientForHint(display, window, &owner) || trap.Failed()) return None;
    return owner;
}

// The modifier bit that NumLock sets on this server (Mod2 on most).
unsigned int NumLockMask(Display* display)
{
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    unsigned int mask = Mod2Mask;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return mask;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (numLock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == numLock)
                mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask;
}

class X11Keyboard final : public IHostKeyboard {
public:
    bool FindTarget(void* view, bool postMode, KeyTarget& target) override
    {
        target = KeyTarget{};
        Connection connection;
        Display* display = connection.get();
        if (!display) return false;
        ErrorTrap trap(display);
        const auto viewWindow = static_cast<Window>(reinterpret_cast<uintptr_t>(view));
        const Window plugin = viewWindow != None ? TopLevelOf(display, viewWindow, trap) : None;
        const Window owner = plugin != None ? TransientFor(display, plugin, trap) : None;
        const Window key = FocusedTopLevel(display, trap);
        Window chosen = None;
        if (postMode) {
            chosen = plugin != None ? plugin : key;
            target.post = true;
        } else {
            Window other = owner;
            if (other == None || other == plugin) other = key;
            target.post = other == None || other == plugin;
            chosen = other != None ? other : plugin;
        }
        target.pluginWindow = plugin;
        target.mainWindow = owner;
        target.keyWindow = key;
        target.window = chosen;
        return chosen != None && !trap.Failed();
    }

    bool SendKeyStroke(const KeyTarget& target, const KeyStroke& stroke) override
    {
        if (target.window == 0) return false;
        Connection connection;
        Display* display = connection.get();
        if (!display) return false;
        KeySym keysym = KeysymForDomCode(stroke.code);
        const bool fromCharacter = keysym == NoSymbol;
        if (fromCharacter && stroke.characters.size() == 1) keysym = KeysymForCharacter(stroke.characters[0]);
        if (keysym == NoSymbol) return false;
        const KeyCode keycode = XKeysymToKeycode(display, keysym);
        if (keycode == 0) return false; // the server's keyboard has no such key

        unsigned int state = 0;
        if (stroke.flags & kKeyFlagShift) state |= ShiftMask;
        if (stroke.flags & kKeyFlagControl) state |= ControlMask;
        if (stroke.flags & kKeyFlagAlt) state |= Mod1Mask;
        if (stroke.flags & kKeyFlagMeta) state |= Mod4Mask;
        if (stroke.flags & kKeyFlagNumericPad) state |= NumLockMask(display);
        // A character found on the shifted level of its key needs Shift to type it.
        if (fromCharacter && XkbKeycodeToKeysym(display, keycode, 0, 0) != keysym &&
            XkbKeycodeToKeysym(display, keycode, 0, 1) == keysym)
            state |= ShiftMask;

        ErrorTrap trap(display);
        const auto window = static_cast<Window>(target.window);
        XKeyEvent event{};
        event.display = display;
        event.window = window;
        event.root = DefaultRootWindow(display);
        event.subwindow = None;
        event.time = CurrentTime;
        event.x = event.y = event.x_root = event.y_root = 1;
        event.same_screen = True;
        event.state = state;
        event.keycode = keycode;
        event.type = KeyPress;
        XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&event));
        event.type = KeyRelease;
        XSendEvent(display, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
        return !trap.Failed();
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
