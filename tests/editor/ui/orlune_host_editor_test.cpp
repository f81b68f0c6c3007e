// orlune-host --editor on the built bundle, as a user would run it under a
// private X server: the editor opens, its page moves a parameter, the window
// is resized, and the screenshot shows the page.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/editor/ui/EditorTestSupport.h"
#include "tools/offline_host/PngFile.h"

extern char** environ;

namespace orl::test {
namespace {

// Runs program with args; its standard output and exit status.
std::string RunAndRead(const std::vector<std::string>& args, int& status)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while (rc == 0 && (n = ::read(fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    status = -1;
    if (rc == 0) ::waitpid(pid, &status, 0);
    return out;
}

TEST(OrluneHostEditor, OpensTheEditorTheShotShowsThePageAndThePageMovedAParameter)
{
    XvfbDisplay xvfb;
    if (!xvfb.Problem().empty()) GTEST_SKIP() << xvfb.Problem();
    const BundleCopy copy("<!doctype html><html><head><style>body{margin:0;background:#2a6}"
                          "h1{background:#c33;color:#fff;margin:40px}</style></head><body><h1 id='root'>Orlune</h1>"
                          "<script>IPluginSendMsg({msg: 'SPVFUI', paramIdx: 168, value: 0.75});</script></body></html>\n");
    ASSERT_TRUE(copy.Ok());
    const std::string png = (copy.Folder() / "editor.png").string();

    int status = -1;
    std::string out;
    {
        ScopedChildHome home(copy.Folder()); // the host saves the editor size there
        out = RunAndRead({ORL_ORLUNE_HOST, copy.Bundle().string(), "--editor", png}, status);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("editor: 1180x760, resized to 1280x820"), std::string::npos) << out;
    EXPECT_NE(out.find("the page moved parameter 168 "), std::string::npos) << out;
    EXPECT_NE(out.find(" to 0.750000"), std::string::npos) << out;
    // Its test resize is not kept as the size the user chose.
    std::ifstream saved(copy.Folder() / "Orlune/window-state.json");
    if (saved) {
        const nlohmann::json size = nlohmann::json::parse(saved, nullptr, false);
        EXPECT_EQ(size.value("editorWidth", 0), 1180) << size.dump();
        EXPECT_EQ(size.value("editorHeight", 0), 760) << size.dump();
    }

    host::RgbImage image;
    std::string error;
    ASSERT_TRUE(host::readPng(png, image, error)) << error;
    EXPECT_EQ(image.width, 1280);
    EXPECT_EQ(image.height, 820);
    // Not blank: the page's green background and its red heading are there.
    std::set<uint32_t> colours;
    bool green = false, red = false;
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
        const uint8_t r = image.rgb[i], g = image.rgb[i + 1], b = image.rgb[i + 2];
        colours.insert((uint32_t{r} << 16) | (uint32_t{g} << 8) | b);
        green = green || (r == 0x22 && g == 0x66 && b == 0x66) || (r == 0x22 && g == 0xaa && b == 0x66);
        red = red || (r == 0xcc && g == 0x33 && b == 0x33);
    }
    EXPECT_GT(colours.size(), 2u);
    EXPECT_TRUE(green) << "the page's background";
    EXPECT_TRUE(red) << "the page's heading";
}

} // namespace
} // namespace orl::test
