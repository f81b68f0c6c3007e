#pragma once
// The instrument's editor with the real UI helper under a private X server,
// opened inside a top-level window of the test's own that stands in for the
// host's (a child of it is the host's editor window). The page sends
// application messages as its protocol module does and records what the
// instrument sends it. For the clipboard and key forwarding tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "instrument/EditorViewSize.h"
#include "params/ParamIds.h"
#include "platform/Base64.h"
#include "platform/MainThread.h"
#include "tests/editor/ui/EditorTestSupport.h"
#include "tests/instrument/InstrumentFixture.h"

// Last: Xlib's macros (None, Status, Bool ...) would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orl::test {

class EditorInHostWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Problem().empty())
            GTEST_SKIP() << xvfb.Problem();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const int width = Orlune::kDefaultEditorWidth;
        const int height = Orlune::kDefaultEditorHeight;
        topLevel = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
        editorWindow = XCreateSimpleWindow(display, topLevel, 0, 0, width, height, 0, 0, 0);
        XSelectInput(display, topLevel, KeyPressMask | KeyReleaseMask);
        XMapWindow(display, topLevel);
        XMapWindow(display, editorWindow);
        XSync(display, False);
        // As the plug-in's factory does: the view is measured, and keys go
        // back, through the host's X11 window.
        EditorViewOps ops;
        ops.hostSize = &editor::RemoteViewHostSize;
        ops.hostWindow = &editor::RemoteViewHostWindow;
        SetEditorViewOps(ops);
        plug = MakeOrlune();
        Remote(*plug).SetFdWatcher(&loop);
        // The plug-in's main-thread timer (not started in this test) pumps too.
        loop.tick = [this] {
            Remote(*plug).Pump();
            if (onTick)
                onTick();
        };
    }
    void TearDown() override
    {
        loop.tick = nullptr;
        CloseEditor();
        plug.reset();
        SetEditorViewOps({});
        if (display)
            XCloseDisplay(display);
    }

    // Opens the editor in the host's window and waits for the initial push
    // to end (its last message, 219).
    void OpenEditor()
    {
        {
            platform::MainThreadScope mainThread;
            plug->OpenWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(editorWindow)));
        }
        ASSERT_TRUE(loop.RunUntil(
            [&] {
                const nlohmann::json calls = CallsNow();
                return !calls.empty() && calls.back()[0] == "SAMFD" && calls.back()[1] == kMsgMidiLearnState;
            },
            30000))
            << "no initial push";
    }
    void CloseEditor()
    {
        if (!plug)
            return;
        platform::MainThreadScope mainThread;
        plug->CloseWindow();
    }

    nlohmann::json CallsNow()
    {
        if (!Remote(*plug).IsOpen() || Remote(*plug).IsLoading())
            return nlohmann::json::array();
        return PageCalls(*plug, loop);
    }

    // The page sends an application message (no payload: no "data").
    void PageSends(int tag, const std::string* bytes)
    {
        std::string script = "IPluginSendMsg({msg: 'SAMFUI', msgTag: " + std::to_string(tag) + ", ctrlTag: -1";
        if (bytes)
            script += ", data: '" +
                      Base64Encode(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()) + "'";
        plug->EvaluateJavaScript((script + "});").c_str());
    }

    // Waits for the first application message with tag the page received
    // since its record was last cleared; its payload bytes, or false.
    bool PageReceived(int tag, std::string& bytes, int timeoutMs = 30000)
    {
        nlohmann::json found;
        loop.RunUntil(
            [&] {
                for (const nlohmann::json& call : CallsNow())
                    if (call[0] == "SAMFD" && call[1] == tag) {
                        found = call;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        if (found.is_null())
            return false;
        // The page keeps the decoded bytes as characters 0..255.
        bytes.clear();
        for (const char32_t c : Utf32(found[4].get<std::string>()))
            bytes.push_back(static_cast<char>(c));
        EXPECT_EQ(found[3].get<size_t>(), bytes.size()) << "the page keeps texts up to 256 bytes";
        return true;
    }

    void ClearPageRecord() { plug->EvaluateJavaScript("__calls = [];"); }

    XvfbDisplay xvfb;
    TempHome home;
    ScopedRemoteWebViews remote;
    TestRunLoop loop;
    std::function<void()> onTick; // more work for the host's loop
    PlugPtr plug;
    Display* display = nullptr;
    Window topLevel = 0;
    Window editorWindow = 0;

private:
    static std::u32string Utf32(const std::string& utf8)
    {
        std::u32string out;
        for (size_t i = 0; i < utf8.size();) {
            const auto lead = static_cast<unsigned char>(utf8[i]);
            const int more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
            char32_t c = more == 0 ? lead : lead & (0x3F >> more);
            for (int k = 1; k <= more && i + static_cast<size_t>(k) < utf8.size(); ++k)
                c = (c << 6) | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
            out.push_back(c);
            i += static_cast<size_t>(more) + 1;
        }
        return out;
    }
};

} // namespace orl::test
