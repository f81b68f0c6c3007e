/*
 * Checks how bundle identifiers and the user's environment turn into file system paths. The
 * fixture builds a small bundle on disk and registers it under two identifiers, and the bundle
 * tests then look up resources, folders and the binary through those identifiers. The last test
 * needs no bundle: it rewrites HOME and XDG_CONFIG_HOME and compares the resulting text.
 * Registrations and environment variables belong to the whole process, so both are reset at the
 * end of a test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/PluginPaths.h"

namespace {

namespace fs = std::filesystem;

// A bundle laid out as the Linux VST3 bundle, registered under an identifier.
class PluginPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps two runs of the test program at the same time from sharing, and
        // deleting, one folder.
        mFolder = fs::temp_directory_path() / ("orl-paths-" + std::to_string(::getpid()));
        mBundle = mFolder / "Orlune.vst3";
        fs::create_directories(mBundle / "Contents" / "Resources" / "web");
        fs::create_directories(mBundle / "Contents" / "x86_64-linux");
        std::ofstream(mBundle / "Contents" / "Resources" / "web" / "index.html") << "<html></html>";
        std::ofstream(mBundle / "Contents" / "Resources" / "manual.pdf") << "%PDF";
        plugin::RegisterBundle("com.vsik.vst3.Orlune", mBundle.c_str());
        // The lookup with com.vsik.Orlune.AUv3 depends on this entry: that shorter identifier is
        // never registered itself, yet it must find this bundle.
        plugin::RegisterBundle("com.vsik.Orlune.AUv3Framework", mBundle.c_str());
    }
    void TearDown() override
    {
        // The registrations are not held by the fixture, so they are replaced before the folder
        // they point to is deleted.
        plugin::RegisterBundle("com.vsik.vst3.Orlune", "");
        plugin::RegisterBundle("com.vsik.Orlune.AUv3Framework", "");
        // With an error code remove_all does not throw, so a failed cleanup cannot fail the test.
        std::error_code ignored;
        fs::remove_all(mFolder, ignored);
    }

    fs::path mFolder;
    fs::path mBundle;
};

TEST_F(PluginPathsTest, ResourceFromBundle)
{
    const std::string resources = (mBundle / "Contents" / "Resources").string();
    struct Row {
        const char* fileName;
        const char* ext;
        const char* bundleID;
        const char* found; // relative to the resources folder, or null
    };
    for (const Row& row : {
             Row{"web/index.html", "html", "com.vsik.vst3.Orlune", "web/index.html"},
             Row{"web/index.HTML", "html", "com.vsik.vst3.Orlune", "web/index.html"}, // case of the extension ignored
             Row{"manual.pdf", "PDF", "com.vsik.vst3.Orlune", nullptr}, // searchExt names the file: manual.PDF
             Row{"web/index.htm", "html", "com.vsik.vst3.Orlune", nullptr},          // extension differs
             Row{"web/missing.html", "html", "com.vsik.vst3.Orlune", nullptr},
             Row{"html", "html", "com.vsik.vst3.Orlune", nullptr},                   // no base name
             Row{"web/index.html", "html", "com.nobody.else", nullptr},              // no such bundle
             Row{"web/index.html", "html", "", nullptr},
             Row{"web/index.html", "html", "com.vsik.Orlune.AUv3", "web/index.html"},
         }) {
        // The old text proves that a failed lookup overwrites the output instead of leaving a path
        // from an earlier call.
        WDL_String path("stale");
        const bool found = plugin::GetResourcePathFromBundle(row.fileName, row.ext, path, row.bundleID);
        EXPECT_EQ(found, row.found != nullptr) << row.fileName << " " << row.bundleID;
        EXPECT_EQ(std::string(path.Get()), row.found ? resources + "/" + row.found : "") << row.fileName;
    }
}

TEST_F(PluginPathsTest, BundleFolders)
{
    WDL_String path("unchanged");
    plugin::BundleResourcePath(path, "com.vsik.vst3.Orlune");
    EXPECT_EQ(std::string(path.Get()), (mBundle / "Contents" / "Resources").string());
    plugin::PluginPath(path, "com.vsik.vst3.Orlune");
    // This is the folder that holds the bundle, and it ends in a slash, unlike the resource path
    // above.
    EXPECT_EQ(std::string(path.Get()), mFolder.string() + "/");
    plugin::HostPath(path, "com.vsik.vst3.Orlune");
    // SetUp creates the folder but no Orlune.so, so the answer cannot depend on the binary being
    // there.
    EXPECT_EQ(std::string(path.Get()), (mBundle / "Contents" / "x86_64-linux" / "Orlune.so").string());
    // For an unknown identifier HostPath leaves the buffer alone, whereas
    // GetResourcePathFromBundle overwrites it.
    path.Set("unchanged");
    plugin::HostPath(path, "com.nobody.else");
    EXPECT_STREQ(path.Get(), "unchanged");
    EXPECT_TRUE(plugin::IsAUv3AppExtensionBundleID("com.vsik.Orlune.AUv3"));
    EXPECT_FALSE(plugin::IsAUv3AppExtensionBundleID(nullptr));
    // The test program lies in no bundle.
    EXPECT_FALSE(plugin::RegisterModuleBundle("com.vsik.test"));
}

TEST_F(PluginPathsTest, LocateResourceFallsBackToAFullPath)
{
    WDL_String path;
    EXPECT_FALSE(plugin::LocateResource("", "html", path, "com.vsik.vst3.Orlune", nullptr, nullptr));
    EXPECT_TRUE(plugin::LocateResource("web/index.html", "html", path, "com.vsik.vst3.Orlune", nullptr, nullptr));
    const std::string full = (mBundle / "Contents" / "Resources" / "manual.pdf").string();
    // No bundle has this identifier, so only the full path itself can lead to the file.
    EXPECT_TRUE(plugin::LocateResource(full.c_str(), "pdf", path, "com.nobody.else", nullptr, nullptr));
    EXPECT_EQ(std::string(path.Get()), full);
    EXPECT_FALSE(plugin::LocateResource("nowhere.pdf", "pdf", path, "com.nobody.else", nullptr, "Orlune"));
}

TEST(PluginPathsUser, XdgFoldersAndHome)
{
    const char* oldHome = std::getenv("HOME");
    // The values are copied because a later setenv or unsetenv may invalidate the pointers that
    // getenv returned.
    const std::string savedHome = oldHome ? oldHome : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    ::setenv("HOME", "/home/user", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    WDL_String path;
    plugin::AppSupportPath(path);
    EXPECT_STREQ(path.Get(), "/home/user/.config");
    plugin::INIPath(path, "Orlune");
    EXPECT_STREQ(path.Get(), "/home/user/.config/Orlune");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    plugin::AppSupportPath(path);
    EXPECT_STREQ(path.Get(), "/cfg");
    // The presets folder follows HOME even while XDG_CONFIG_HOME points to /cfg.
    plugin::VST3PresetsPath(path, "Vsik", "Orlune", false);
    EXPECT_STREQ(path.Get(), "/home/user/.vst3/presets/Vsik/Orlune/");
    plugin::UserHomePath(path);
    EXPECT_STREQ(path.Get(), "/home/user");
    // Only EXPECT checks stand above, and they let the test go on after a failure, so these lines
    // are still reached.
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
    if (oldConfig)
        ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
