/*
 * Turns the host's calls on the editor window into calls on the plug-in object, and key events
 * into IKeyPress records. The attachment state is the systemWindow held by CPluginView: attached
 * sets it before the editor opens, and removed closes the editor only while it is set, then lets
 * the base clear it. The destructor runs the same steps when the host skipped them. Outside REAPER
 * a key event passes through TranslateKeyMessage and VSTKeyCodeToVK before it reaches the plug-in,
 * whose answer tells the host whether the key was used.
 */
#include "vst3/IPluginVST3View.h"

#include <cstring>

#include "platform/MainThread.h"
#include "vst3/IPluginVST3.h"

namespace plugin {

using namespace Steinberg;
using orl::platform::MainThreadScope;

namespace {

// VST3 key codes (VirtualKeyCodes) this view names.
enum VstKey : int {
    kVstKeyNone = 0, kVstKeyBack = 1, kVstKeyTab = 2, kVstKeyClear = 3, kVstKeyReturn = 4, kVstKeyPause = 5,
    kVstKeyEscape = 6, kVstKeySpace = 7, kVstKeyNext = 8, kVstKeyEnd = 9, kVstKeyHome = 10, kVstKeyLeft = 11,
    kVstKeyUp = 12, kVstKeyRight = 13, kVstKeyDown = 14, kVstKeyPageUp = 15, kVstKeyPageDown = 16,
    kVstKeySelect = 17, kVstKeyPrint = 18, kVstKeyEnter = 19, kVstKeySnapshot = 20, kVstKeyInsert = 21,
    // Only the ends of the numpad, operator and function-key runs are named; VSTKeyCodeToVK counts
    // from the first of each.
    kVstKeyDelete = 22, kVstKeyHelp = 23, kVstKeyNumpad0 = 24, kVstKeyNumpad9 = 33, kVstKeyMultiply = 34,
    kVstKeyDivide = 39, kVstKeyF1 = 40, kVstKeyF12 = 51, kVstKeyNumLock = 52, kVstKeyScroll = 53,
    kVstKeyShift = 54, kVstKeyControl = 55, kVstKeyAlt = 56, kVstKeyEquals = 57, kVstKeyAsciiBase = 128,
};
// The ASCII block of the key codes starts at the digit 0 (48).
constexpr int kAsciiOffset = kVstKeyAsciiBase - '0';

// Modifier bits of a VST3 key event.
constexpr int16 kShiftBit = 1;
constexpr int16 kAlternateBit = 2;
constexpr int16 kCommandBit = 4;

// Bits other than these three are ignored: modifiers of 5 sets S and C and clears A.
IKeyPress WithModifiers(IKeyPress press, int16 modifiers)
{
    press.S = (modifiers & kShiftBit) != 0;
    press.C = (modifiers & kCommandBit) != 0;
    press.A = (modifiers & kAlternateBit) != 0;
    return press;
}

bool IsX11(FIDString type)
{
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0;
}

} // namespace

int VSTKeyCodeToVK(int keyCode, char firstChar)
{
    // These two codes do not settle the key, so the text decides. Letters fold to upper case
    // because virtual keys have one code per letter: 'a' and 'A' both give 65. Other text gives 0,
    // no key.
    if (keyCode == kVstKeyNone || keyCode == kVstKeyEquals) {
        if ((firstChar >= '0' && firstChar <= '9') || (firstChar >= 'A' && firstChar <= 'Z'))
            return firstChar;
        if (firstChar >= 'a' && firstChar <= 'z')
            return firstChar - 'a' + 'A';
        return 0;
    }
    // Runs that are consecutive in both numberings need only a shift: numpad 9 is 33, giving 96 +
    // 9 = 105, and F12 is 51, giving 112 + 11 = 123.
    if (keyCode >= kVstKeyNumpad0 && keyCode <= kVstKeyNumpad9)
        return 96 + (keyCode - kVstKeyNumpad0);
    if (keyCode >= kVstKeyMultiply && keyCode <= kVstKeyDivide)
        return 106 + (keyCode - kVstKeyMultiply);
    if (keyCode >= kVstKeyF1 && keyCode <= kVstKeyF12)
        return 112 + (keyCode - kVstKeyF1);
    // Code 145 gives 145 - 80 = 65, the virtual key of A.
    if (keyCode >= kVstKeyAsciiBase)
        return keyCode - kAsciiOffset;
    switch (keyCode) {
    case kVstKeyBack: return 8;
    case kVstKeyTab: return 9;
    case kVstKeyClear: return 12;
    case kVstKeyReturn:
    case kVstKeyEnter: return 13;
    case kVstKeyPause: return 19;
    case kVstKeyEscape: return 27;
    case kVstKeySpace: return 32;
    case kVstKeyNext:
    case kVstKeyPageDown: return 34;
    case kVstKeyEnd: return 35;
    case kVstKeyHome: return 36;
    case kVstKeyLeft: return 37;
    case kVstKeyUp: return 38;
    case kVstKeyRight: return 39;
    case kVstKeyDown: return 40;
    case kVstKeyPageUp: return 33;
    case kVstKeySelect: return 41;
    case kVstKeyPrint: return 42;
    case kVstKeySnapshot: return 44;
    case kVstKeyInsert: return 45;
    case kVstKeyDelete: return 46;
    case kVstKeyHelp: return 47;
    case kVstKeyNumLock: return 144;
    case kVstKeyScroll: return 145;
    case kVstKeyShift: return 16;
    case kVstKeyControl: return 17;
    case kVstKeyAlt: return 18;
    default: return 0; // context menu, media keys and the rest
    }
}

IKeyPress TranslateKeyMessage(char16 key, int16 keyCode, int16 modifiers)
{
    char16 character = key;
    // A host may send only a key code. Space and the ASCII block still yield text then: code 129
    // becomes 129 - 80 = 49, the digit 1.
    if (character == 0) {
        if (keyCode == kVstKeySpace)
            character = ' ';
        else if (keyCode >= kVstKeyAsciiBase && keyCode <= 255)
            character = static_cast<char16>(keyCode - kAsciiOffset);
    }
    IKeyPress press;
    // Only a character that is one byte of UTF-8 becomes the text.
    if (character != 0 && character < 0x80)
        press.utf8[0] = static_cast<char>(character);
    // Needs utf8 filled in first, since key code 0 is resolved from the text. Without text it
    // passes 0, which matches no digit or letter.
    press.VK = VSTKeyCodeToVK(keyCode, press.utf8[0]);
    return WithModifiers(press, modifiers);
}

template <class Plug>
IPluginVST3View<Plug>::IPluginVST3View(Plug& plug) : CPluginView(nullptr), mPlug(plug)
{
    mPlug.addRef();
}

template <class Plug>
IPluginVST3View<Plug>::~IPluginVST3View()
{
    {
        // The scope covers the teardown but ends before the release below, which may drop the last
        // reference to the plug-in. The editor closes first, while the frame is still set.
        MainThreadScope mainThread;
        // A host that releases an attached view without removing it first.
        if (isAttached())
            removed();
        if (plugFrame)
            setFrame(nullptr);
        mPlug.OnViewDestroyed(this);
    }
    mPlug.release();
}

template <class Plug>
tresult PLUGIN_API IPluginVST3View<Plug>::queryInterface(const TUID _iid, void** obj)
{
    // The object has two interface bases, so each id needs its own cast to give the caller the
    // right pointer. The reference added here belongs to the caller.
    if (FUnknownPrivate::iidEqual(_iid, IPlugViewContentScaleSupport::iid)) {
        addRef();
        *obj = static_cast<IPlugViewContentScaleSupport*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(_iid, IPlugView::iid)) {
        addRef();
        *obj = static_cast<IPlugView*>(this);
        return kResultOk;
    }
    return CPluginView::queryInterface(_iid, obj);
}

template <class Plug>
tresult PLUGIN_API IPluginVST3View<Plug>::isPlatformTypeSupported(FIDString type)
{
    return mPlug.HasUI() && IsX11(type) ? kResultTrue : kResultFalse;
}

template <class Plug>
tresult PLUGIN_API IPluginVST3View<Plug>::attached(void* parent, FIDString type)
{
    MainThreadScope mainThread;
    if (!mPlug.HasUI() || !IsX11(type) || parent == nullptr)
        return kResultFalse;
    // Marks the view as attached, which removed and the destructor test later; without it the
    // editor would never be closed.
    systemWindow = parent;
    mPlug.OpenWindow(parent);
    return kResultTrue;
}

template <class Plug>
tresult PLUGIN_API IPluginVST3View<Plug>::removed()
{
    MainThreadScope mainThread;
    // A second removal, or one without an attachment, finds no window set and leaves the editor
    // alone.
    if (mPlug.HasUI() && isAttached())
        mPlug.CloseWindow();
    return CPluginView::removed();
}

template <class Plug>
tresult IPluginVST3View<Plug>::Key(char16 key, int16 keyCode, int16 modifiers, bool down)
{
    MainThreadScope mainThread;
    IKeyPress press;
    // For the space bar the press is built from constants, whatever character the host sent; only
    // the modifiers are taken from the event.
    if (mPlug.GetHost() == kHostReaper) {
        // REAPER passes its own shortcuts only when the space bar is ours.
        if (keyCode != kVstKeySpace)
            return kResultFalse;
        press.VK = 32;
        press.utf8[0] = ' ';
        press = WithModifiers(press, modifiers);
    } else {
        press = TranslateKeyMessage(key, keyCode, modifiers);
    }
    const bool handled = down ? mPlug.OnKeyDown(press) : mPlug.OnKeyUp(press);
    return handled ? kResultTrue : kResultFalse;
}

template <class Plug>
tresult PLUGIN_API IPluginVST3View<Plug>::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    return Key(key, keyCode, modifiers, true);
}

template <class Plug>
tresult PLUGIN_API IPluginVST3View<Plug>::onKeyUp(char16 key, int16 keyCode, int16 modifiers)
{
    return Key(key, keyCode, modifiers, false);
}

template <class Plug>
tresult PLUGIN_API IPluginVST3View<Plug>::getSize(ViewRect* size)
{
    MainThreadScope mainThread;
    if (!mPlug.HasUI() || !size)
        return kResultFalse;
    *size = ViewRect(0, 0, mPlug.GetEditorWidth(), mPlug.GetEditorHeight());
    return kResultTrue;
}

template <class Plug>
tresult PLUGIN_API IPluginVST3View<Plug>::onSize(ViewRect* newSize)
{
    MainThreadScope mainThread;
    // A refused size leaves the stored rect as it was.
    if (!newSize || !mPlug.HasUI() || !mPlug.GetHostResizeEnabled())
        return kResultFalse;
    rect = *newSize;
    mPlug.OnParentWindowResize(newSize->getWidth(), newSize->getHeight());
    return kResultTrue;
}

template <class Plug>
tresult PLUGIN_API IPluginVST3View<Plug>::setFrame(IPlugFrame* frame)
{
    MainThreadScope mainThread;
    CPluginView::setFrame(frame);
    // A null frame is passed on too, which is how the destructor ends the plug-in's use of the
    // host's frame.
    mPlug.AttachFrameRunLoop(frame);
    return kResultTrue;
}

template <class Plug>
tresult PLUGIN_API IPluginVST3View<Plug>::canResize()
{
    MainThreadScope mainThread;
    return mPlug.HasUI() && mPlug.GetHostResizeEnabled() ? kResultTrue : kResultFalse;
}

template <class Plug>
tresult PLUGIN_API IPluginVST3View<Plug>::checkSizeConstraint(ViewRect* r)
{
    MainThreadScope mainThread;
    if (!r)
        return kResultTrue;
    int w = r->getWidth();
    int h = r->getHeight();
    // The size goes back into the rectangle with its left and top kept: with left 10 and a width
    // constrained to 600, right becomes 610. The answer is kResultTrue either way, as the
    // rectangle carries the result.
    if (!mPlug.ConstrainEditorResize(w, h)) {
        r->right = r->left + w;
        r->bottom = r->top + h;
    }
    return kResultTrue;
}

// The member templates are defined in this source file, so this line generates their code; another
// plug-in type would need its own instantiation.
template class IPluginVST3View<IPluginVST3>;

} // namespace plugin
