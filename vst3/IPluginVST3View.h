#pragma once
// The editor view the host attaches to a window of its own: a thin object
// that hands attachment, removal, size negotiation and key events to the
// plug-in's editor side. On Linux the host's window is an X11 window id
// (kPlatformTypeX11EmbedWindowID). While a view exists it holds one
// reference on the plug-in object. Every call comes on the host's main
// thread and holds the main-thread lock.
#include "framework/IKeyPress.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "public.sdk/source/common/pluginview.h"

namespace plugin {

// VST3 key codes to Windows-style virtual keys (firstChar: the key's text,
// for key code 0 and for "=").
int VSTKeyCodeToVK(int keyCode, char firstChar);
// The key press for a VST3 key event (the host's character, key code and
// modifier bits).
IKeyPress TranslateKeyMessage(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers);

template <class Plug>
class IPluginVST3View final : public Steinberg::CPluginView, public Steinberg::IPlugViewContentScaleSupport {
public:
    using tresult = Steinberg::tresult;

    // Takes a reference on the plug-in, given back by the destructor.
    explicit IPluginVST3View(Plug& plug);
    ~IPluginVST3View() override;

    tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    tresult PLUGIN_API removed() override;
    tresult PLUGIN_API onWheel(float) override { return Steinberg::kResultFalse; }
    tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    tresult PLUGIN_API onFocus(Steinberg::TBool) override { return Steinberg::kResultFalse; }
    tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    tresult PLUGIN_API canResize() override;
    tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;
    tresult PLUGIN_API setContentScaleFactor(ScaleFactor) override { return Steinberg::kResultOk; }

    // The host's frame, null until setFrame.
    Steinberg::IPlugFrame* GetFrame() const { return plugFrame; }

    tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return CPluginView::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return CPluginView::release(); }

private:
    tresult Key(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers, bool down);

    Plug& mPlug;
};

} // namespace plugin
