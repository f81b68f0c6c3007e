// A bundle whose factory registers one class of a bare FUnknown object: enough
// to check module entry, factory records and reference counting.
#include <atomic>
#include <cstring>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "vst3/PluginFactory.h"

namespace {
using namespace Steinberg;

class Bare final : public FUnknown {
public:
    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(_iid, FUnknown::iid)) {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++refs_); }
    uint32 PLUGIN_API release() override {
        const int left = --refs_;
        if (left == 0) delete this;
        return static_cast<uint32>(left);
    }

private:
    std::atomic<int> refs_{1};
};

FUnknown* createBare(void*) { return new Bare; }

} // namespace

extern "C" __attribute__((visibility("default"))) IPluginFactory* GetPluginFactory() {
    // The factory is made on the first call and again after the host released it.
    plugin::PluginFactory* factory = plugin::PluginFactory::Current();
    if (factory == nullptr) {
        auto* gFactory = new plugin::PluginFactory(PFactoryInfo("Vessik", "", "", PFactoryInfo::kUnicode));
        static const TUID cid = INLINE_UID(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10);
        gFactory->registerClass(PClassInfo2(cid, PClassInfo::kManyInstances, kVstAudioEffectClass, "Fixture", 0,
                                            "Fx", "", "1.0.0", "VST 3.7.2"),
                                createBare);
        return gFactory;
    }
    factory->addRef();
    return factory;
}
