// The library snapshot of a large library reaches the (headless) page whole
// through the editor delegate's script call, at the script limit meant for it,
// its script made with the listing off the main thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "PresetFixture.h"
#include "platform/Base64.h"
#include "tests/framework/TestPluginFixture.h"

namespace {

namespace fs = std::filesystem;
using orl::preset::json;

// The host double's page is a real editor delegate with a headless view.
class PageHost final : public orl::preset::PresetHost {
public:
    explicit PageHost(orl::test::TestPlugin& plug) : mPlug(plug) {}
    orl::preset::PatchTarget& patchTarget() override { return instrument; }
    void sendToPage(int msgTag, const std::string& text) override
    {
        mPlug.SendArbitraryMsgFromDelegate(msgTag, static_cast<int>(text.size()), text.data());
    }
    std::string preparePageMessage(int msgTag, const std::string& text) const override
    {
        preparedOn = std::this_thread::get_id();
        return orl::test::TestPlugin::ArbitraryMsgScript(msgTag, text);
    }
    void sendPreparedToPage(int msgTag, const std::string& text, const std::string& prepared) override
    {
        ++preparedSent;
        mPlug.SendArbitraryMsgWithScript(msgTag, text, prepared);
    }
    std::string uiStateText() const override { return {}; }
    void recordPatchReferences(const json&, const json&, const json&) override {}
    void requestToneNotesOff(int) override {}

    orl::test::ToyInstrument instrument;
    mutable std::thread::id preparedOn;
    int preparedSent = 0;

private:
    orl::test::TestPlugin& mPlug;
};

// A small patch document with a summary and three tags, as a user library holds.
std::string SmallPatch(int i)
{
    json document = {{"format", "com.orlune.patch"},
                     {"kind", "patch"},
                     {"meta", {{"tags", {"Category " + std::to_string(i % 9), "Warm", "Analog Brass"}}}},
                     {"patch", {{"params", {{"patch.keyMode", (i % 4) / 3.0}, {"patch.assignMode", (i % 5) / 4.0}}}}}};
    return document.dump();
}

TEST(SnapshotPage, TenThousandPatchesReachThePageWhole)
{
    orl::test::TemporaryHome home;
    constexpr int kPatches = 10000;
    for (int i = 0; i < kPatches; ++i) {
        const fs::path folder = home.Library() / ("Sound Category " + std::to_string(i / 250));
        if (i % 250 == 0)
            fs::create_directories(folder);
        orl::test::WriteFile(folder / ("Patch With A Longer Name " + std::to_string(i) + ".olp"), SmallPatch(i));
    }

    orl::test::TestPlugin plug;
    plug.SetMaxJSStringLength(plugin::WebViewEditorDelegate::kLargePageMessageScriptLength);
    plug.OpenEditorAndLoadPage();
    plug.View().ClearScripts();
    PageHost host(plug);
    orl::preset::UnavailableHardwareLink hardware;
    orl::preset::PresetLibrary library(host, hardware, {});
    library.HandlePresetAction(R"({"operation":"refreshLibrary"})");
    ASSERT_TRUE(orl::test::PumpUntilListed(library));

    const auto& scripts = plug.View().Scripts();
    ASSERT_EQ(scripts.size(), 2u); // that a listing runs, then the listing
    EXPECT_EQ(host.preparedSent, 1);
    EXPECT_NE(host.preparedOn, std::thread::id{});
    EXPECT_NE(host.preparedOn, std::this_thread::get_id()) << "the script was made on the main thread";
    const std::string& script = scripts[1];
    std::printf("snapshot of %d patches: %zu bytes as a script (limit %d)\n", kPatches, script.size(),
                plugin::WebViewEditorDelegate::kLargePageMessageScriptLength);
    ASSERT_EQ(script.rfind("SAMFD(204, ", 0), 0u);
    ASSERT_EQ(script.substr(script.size() - 2), "')");
    const size_t open = script.find('\'');
    const std::string b64 = script.substr(open + 1, script.size() - open - 3);
    std::vector<unsigned char> bytes(b64.size());
    const int n = wdl_base64decode(b64.c_str(), bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_GT(n, 0);
    const json snapshot = json::parse(bytes.begin(), bytes.begin() + n, nullptr, false);
    ASSERT_TRUE(snapshot.is_object());
    ASSERT_EQ(snapshot["patches"].size(), static_cast<size_t>(kPatches) + 1);
    EXPECT_EQ(snapshot["patches"][0]["tags"].size(), 3u);
    EXPECT_EQ(snapshot["patches"][kPatches]["path"], "builtin:init");
    // Eight times the measured size fits under the limit.
    EXPECT_LT(script.size() * 8, static_cast<size_t>(plugin::WebViewEditorDelegate::kLargePageMessageScriptLength));
}

} // namespace
