#pragma once
// The plug-in factory a VST3 host reads through GetPluginFactory: factory
// information, one class record per registered class, and instance creation.
// It also keeps the host context that IPluginFactory3::setHostContext hands over,
// which is the only place a host can offer its run loop to a plug-in without an
// open editor.
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"

namespace plugin {

// Makes a new object with one reference and returns it as FUnknown, or null.
using CreateInstanceFunc = Steinberg::FUnknown* (*)(void* context);

class PluginFactory final : public Steinberg::IPluginFactory3 {
public:
    explicit PluginFactory(const Steinberg::PFactoryInfo& info);
    ~PluginFactory();

    void registerClass(const Steinberg::PClassInfo2& info, CreateInstanceFunc create);

    // The context the host gave through setHostContext (with a reference held), or null.
    Steinberg::FUnknown* hostContext() const { return hostContext_; }
    // The module's factory while it exists (each bundle has its own), or null.
    static PluginFactory* Current();

    // IPluginFactory
    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString interfaceId,
                                                 void** obj) override;
    // IPluginFactory2
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
    // IPluginFactory3
    Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
    Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown* context) override;
    // FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

private:
    struct Entry {
        Steinberg::PClassInfo2 info;
        CreateInstanceFunc create;
    };
    Steinberg::PFactoryInfo info_;
    std::vector<Entry> classes_;
    Steinberg::FUnknown* hostContext_ = nullptr;
    Steinberg::int32 refCount_ = 1;
};

} // namespace plugin
