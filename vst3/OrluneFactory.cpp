// The instrument's factory: the one class record of Orlune and the exported
// GetPluginFactory. Compiled only into the Orlune bundle, which also links the
// instrument's plugin::MakePlug (the instrument core provides it).
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "editor/HostWindowQueries.h"
#include "editor/RemoteWebView.h"
#include "instrument/EditorViewSize.h"
#include "platform/MainThread.h"
#include "platform/XConnection.h"
#include "vst3/IPluginVST3.h"
#include "vst3/PluginFactory.h"

namespace plugin {
// Allocates and constructs the instrument under its own process-wide lock;
// the caller owns the result. Throws when allocation fails.
IPluginVST3* MakePlug(const InstanceInfo& info);
} // namespace plugin

namespace {
using namespace Steinberg;

// Four-character codes, first character most significant.
constexpr uint32 FourCC(const char (&code)[5])
{
    return (static_cast<uint32>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<uint32>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<uint32>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<uint32>(static_cast<unsigned char>(code[3]));
}

constexpr uint32 kMfrCode = FourCC("Vsik");
constexpr uint32 kUniqueCode = FourCC("Orl1");

FUnknown* createInstance(void* /*context*/)
{
    // Construction is main-thread work; the timer ticks once it is complete.
    orl::platform::MainThreadScope mainThread;
    // In a host the editor is the web view of the UI helper program, and
    // its size is measured on the host's X11 window.
    orl::editor::InstallRemoteWebView();
    orl::EditorViewOps ops;
    ops.hostSize = &orl::editor::RemoteViewHostSize;
    ops.hostWindow = &orl::editor::RemoteViewHostWindow;
    ops.screenSize = &orl::editor::RemoteViewScreenSize;
    orl::SetEditorViewOps(ops);
    // The X connection the editor measures with is made in the background;
    // starting it now has it ready before a view opens.
    orl::platform::PrepareSharedXConnection();
    return plugin::IPluginVST3::FinishConstruction(plugin::MakePlug(plugin::InstanceInfo{}));
}

const PClassInfo2& ClassInfo()
{
    static const TUID cid = INLINE_UID(0xF2AEE70D, 0x00DE4F4E, kMfrCode, kUniqueCode);
    static const PClassInfo2 info(cid, PClassInfo::kManyInstances, kVstAudioEffectClass, "Orlune",
                                  Vst::kSimpleModeSupported, "Instrument|Synth", "", "1.0.23", "VST 3.8.0");
    return info;
}

} // namespace

extern "C" __attribute__((visibility("default"))) IPluginFactory* GetPluginFactory()
{
    // The factory is made on the first call and again after the host released it.
    plugin::PluginFactory* factory = plugin::PluginFactory::Current();
    if (factory == nullptr) {
        auto* gFactory = new plugin::PluginFactory(
            PFactoryInfo("Vessik", "https://vessik.com", "support@vessik.com", PFactoryInfo::kUnicode));
        gFactory->registerClass(ClassInfo(), createInstance);
        return gFactory;
    }
    factory->addRef();
    return factory;
}
