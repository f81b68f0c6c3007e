// Module entry points and the plug-in factory, through a real bundle.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include "tools/offline_host/OfflineHost.h"

namespace {
using namespace Steinberg;

TEST(Vst3Module, BundleExportsOnlyTheThreeEntryPoints) {
    const auto library = orl::host::Vst3Module::libraryPath(ORL_FACTORY_FIXTURE_BUNDLE);
    // dlsym on this handle searches the library and those it depends on; RTLD_LOCAL keeps its
    // symbols out of the global scope.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name : {"GetPluginFactory", "ModuleEntry", "ModuleExit"}) {
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    }
    // SDK and factory symbols stay inside the bundle.
    for (const char* name : {"_ZN9Steinberg7FObject7releaseEv", "_ZN6plugin10InitModuleEv"}) {
        // These are mangled C++ names, which dlsym matches literally: after a rename or a changed
        // parameter list the lookup finds nothing whatever the bundle exports, so the strings have
        // to follow the code.
        EXPECT_EQ(dlsym(handle, name), nullptr) << name;
    }
    dlclose(handle);
}

TEST(Vst3Module, FactoryReportsItsClassAndIsShared) {
    std::string error;
    auto module = orl::host::Vst3Module::load(ORL_FACTORY_FIXTURE_BUNDLE, error);
    ASSERT_TRUE(module) << error;
    IPluginFactory* factory = module->factory();
    PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Vessik");
    EXPECT_EQ(info.flags & PFactoryInfo::kUnicode, PFactoryInfo::kUnicode);
    ASSERT_EQ(factory->countClasses(), 1);

    void* obj = nullptr;
    // A successful query adds a reference, given back by the release below; the count of 1
    // expected at the end depends on that.
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, &obj), kResultOk);
    auto* factory3 = static_cast<IPluginFactory3*>(obj);
    PClassInfoW unicode{};
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &unicode), kResultOk);
    EXPECT_STREQ(unicode.category, kVstAudioEffectClass);
    // The name is UTF-16 here, which EXPECT_STREQ does not take, so only the first letter of
    // "Fixture" is compared.
    EXPECT_EQ(unicode.name[0], u'F');
    EXPECT_EQ(factory3->getClassInfoUnicode(1, &unicode), kInvalidArgument);
    factory3->release();

    // A second GetPluginFactory hands out the same factory with one more reference.
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(
        dlsym(dlopen(orl::host::Vst3Module::libraryPath(ORL_FACTORY_FIXTURE_BUNDLE).c_str(), RTLD_NOW | RTLD_NOLOAD),
              "GetPluginFactory"));
    ASSERT_NE(getFactory, nullptr);
    // RTLD_NOLOAD opens only what is already loaded, so this runs in the module's own image, where
    // PluginFactory::Current() is set and the call takes the addRef branch.
    IPluginFactory* again = getFactory();
    EXPECT_EQ(again, factory);
    // Two references go back to one, the module's own.
    EXPECT_EQ(again->release(), 1u);
}

TEST(Vst3Module, CreateInstanceHandsOverExactlyOneReference) {
    std::string error;
    auto module = orl::host::Vst3Module::load(ORL_FACTORY_FIXTURE_BUNDLE, error);
    ASSERT_TRUE(module) << error;
    PClassInfo info{};
    ASSERT_EQ(module->factory()->getClassInfo(0, &info), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ(module->factory()->createInstance(info.cid, FUnknown::iid, &obj), kResultOk);
    auto* instance = static_cast<FUnknown*>(obj);
    // Bare starts with a count of 1, so the steps are 2, 1, then 0, where it deletes itself. A
    // reference left over from the factory would show as 2 at the first release.
    instance->addRef();
    EXPECT_EQ(instance->release(), 1u);
    EXPECT_EQ(instance->release(), 0u);

    // Unknown class or interface: null and kNoInterface.
    const TUID unknown = INLINE_UID(1, 2, 3, 4);
    // The non-null start value lets the check below prove that createInstance cleared the pointer.
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(module->factory()->createInstance(unknown, FUnknown::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // The class is known this time, but Bare answers only to FUnknown::iid, so the query for
    // another interface fails.
    EXPECT_EQ(module->factory()->createInstance(info.cid, IPluginFactory::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

TEST(Vst3Module, MissingBundleIsAnErrorNotACrash) {
    std::string error;
    EXPECT_FALSE(orl::host::Vst3Module::load("/nonexistent/Nothing.vst3", error));
    EXPECT_NE(error.find("dlopen"), std::string::npos);
}

} // namespace

namespace {
using namespace Steinberg;

// The instrument's own class record, read through its factory.
TEST(Vst3Module, OrluneClassRecord)
{
    std::string error;
    auto module = orl::host::Vst3Module::load(ORL_ORLUNE_FACTORY_BUNDLE, error);
    ASSERT_TRUE(module) << error;
    IPluginFactory* factory = module->factory();
    PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Vessik");
    // The whole word is compared, where the fixture's test masks one bit, so any additional flag
    // fails here.
    EXPECT_EQ(info.flags, 16);
    ASSERT_EQ(factory->countClasses(), 1);

    void* obj = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, &obj), kResultOk);
    auto* factory2 = static_cast<IPluginFactory2*>(obj);
    PClassInfo2 record{};
    ASSERT_EQ(factory2->getClassInfo2(0, &record), kResultOk);
    factory2->release();
    // 0xF2AEE70D, 0x00DE4F4E, "Vsik", "Orl1", each most significant byte first.
    const unsigned char cid[16] = {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E,
                                   'V',  's',  'i',  'k',  'O',  'r',  'l',  '1'};
    // The id is sixteen raw bytes with no terminator and a zero at index 4, where a string
    // comparison would stop.
    EXPECT_EQ(std::memcmp(record.cid, cid, 16), 0);
    EXPECT_EQ(record.cardinality, 2147483647);
    EXPECT_STREQ(record.category, "Audio Module Class");
    EXPECT_STREQ(record.name, "Orlune");
    EXPECT_EQ(record.classFlags, 2u);
    EXPECT_STREQ(record.subCategories, "Instrument|Synth");
    EXPECT_STREQ(record.vendor, "");
    EXPECT_STREQ(record.version, "1.0.23");
    EXPECT_STREQ(record.sdkVersion, "VST 3.8.0");

    // A construction that throws reaches the host as a failure, not an exception.
    obj = reinterpret_cast<void*>(1);
    // MakePlug throws std::bad_alloc in this bundle. Any code but kResultOk will do, as long as
    // the pointer is cleared too.
    EXPECT_NE(factory->createInstance(record.cid, FUnknown::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
}

} // namespace
