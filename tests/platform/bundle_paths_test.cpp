/*
 * Checks how a plug-in finds its own bundle folder: from an address in its code to the path of the
 * module holding it, and from that path to the bundle's root. The path rule is tried on plain
 * strings, and the registry that maps an identifier to a root is tested separately. The last test
 * joins the steps by loading a real module from a bundle layout, but only in builds that define
 * its path.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "platform/BundlePaths.h"

namespace {

using orl::platform::BundleRootFromModulePath;

TEST(BundlePaths, RootFromTheLinuxBundleLayout)
{
    struct Row {
        const char* module;
        const char* root;
    };
    // The root is accepted only when every level fits: a .so file in an architecture folder, in
    // Contents, in a named .vst3 folder. Each row with an empty root breaks one of these.
    for (const Row& row : {
             Row{"/usr/lib/vst3/Orlune.vst3/Contents/x86_64-linux/Orlune.so", "/usr/lib/vst3/Orlune.vst3"},
             Row{"/h/.vst3/My Synth.vst3/Contents/aarch64-linux/My Synth.so", "/h/.vst3/My Synth.vst3"},
             Row{"/usr/lib/vst3/Orlune.so", ""},                          // not in a bundle
             Row{"/x/Orlune.vst3/Contents/Resources/Orlune.so", ""},      // not an architecture folder
             Row{"/x/Orlune.vst3/Other/x86_64-linux/Orlune.so", ""},      // no Contents
             Row{"/x/Orlune.vst3/Contents/x86_64-linux/Orlune", ""},      // not a shared object
             Row{"/Contents/x86_64-linux/Orlune.so", ""},
             Row{"", ""},
         })
        EXPECT_EQ(BundleRootFromModulePath(row.module), row.root) << row.module;
}

TEST(BundlePaths, RegistryByIdentifier)
{
    orl::platform::RegisterBundle("com.test.a", "/b/A.vst3");
    EXPECT_EQ(orl::platform::BundleRootForID("com.test.a"), "/b/A.vst3");
    EXPECT_EQ(orl::platform::BundleRootForID("com.test.b"), "");
    // Registering an empty root makes the identifier read as unknown again.
    orl::platform::RegisterBundle("com.test.a", "");
    EXPECT_EQ(orl::platform::BundleRootForID("com.test.a"), "");
}

TEST(BundlePaths, DladdrFindsTheBundleOfALoadedModule)
{
    EXPECT_EQ(BundleRootFromModulePath(orl::platform::ModulePathOf(reinterpret_cast<const void*>(&BundleRootFromModulePath))),
              ""); // the test program itself lies in no bundle
    EXPECT_EQ(orl::platform::ModulePathOf(nullptr), "");
#ifdef ORL_TEST_BUNDLE_MODULE
    void* module = dlopen(ORL_TEST_BUNDLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Query = int (*)(char*, int);
    auto query = reinterpret_cast<Query>(dlsym(module, "orl_test_module_bundle"));
    ASSERT_NE(query, nullptr);
    char root[4096];
    // The module returns the length of its root, 0 when it finds no bundle and -1 when the buffer
    // is too small, so a positive result rules out both.
    ASSERT_GT(query(root, sizeof(root)), 0);
    const std::string expected = ORL_TEST_BUNDLE_MODULE;
    EXPECT_EQ(std::string(root) + "/Contents/x86_64-linux/Orlune.so", expected);
    dlclose(module);
#endif
}

} // namespace
