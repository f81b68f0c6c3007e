#pragma once
// The instrument with its page open in the headless web view (LearnTest), its
// application messages sent through Orlune's page hooks to a
// TestAppMessages in front of the instrument's own, and the desktop services replaced: a clipboard in memory, an
// opener that records, a host keyboard that records. The host's side of an
// editor resize is played by the fixture: it records the request and gives
// the editor that size.
#include <cstdint>
#include <string>
#include <vector>

#include "instrument/OrluneAppMessages.h"
#include "platform/Clipboard.h"
#include "platform/DesktopOpener.h"
#include "platform/HostKeyboard.h"
#include "platform/MemoryClipboard.h"
#include "tests/hardware/LogCapture.h"
#include "tests/instrument/LearnFixture.h"

namespace orl::test {

class TestAppMessages final : public orl::OrluneAppMessages {
public:
    explicit TestAppMessages(Orlune& plug) : OrluneAppMessages(plug) {}

    void EditorResizeFromUI(int width, int height) override
    {
        resizeRequests.emplace_back(width, height);
        mPlug.SetEditorSize(width, height);
    }
    int HostId() const override { return hostId; }
    void* KeyForwardingView() const override { return view; }

    std::vector<std::pair<int, int>> resizeRequests;
    int hostId = 0;
    void* view = nullptr;
};

class AppMessagesTest : public LearnTest {
protected:
    void SetUp() override
    {
        privateTestFolder(); // before the first log line: a log of this process's own
        LearnTest::SetUp();
        messages = std::make_unique<TestAppMessages>(*plug);
        plug->setAppMessages(messages.get());
        platform::SetClipboard(&clipboard);
        platform::SetDesktopOpener(&opener);
        platform::SetHostKeyboard(&keyboard);
    }
    void TearDown() override
    {
        platform::SetClipboard(nullptr);
        platform::SetDesktopOpener(nullptr);
        platform::SetHostKeyboard(nullptr);
        plug->setAppMessages(nullptr);
        messages.reset();
        LearnTest::TearDown();
    }

    bool Send(int tag, const std::string& text) { return plug->OnMessage(tag, 0, static_cast<int>(text.size()), text.data()); }
    bool SendEmpty(int tag) { return plug->OnMessage(tag, 0, 0, nullptr); }
    bool SendSize(int tag, int32_t width, int32_t height)
    {
        const int32_t size[2] = {width, height};
        return plug->OnMessage(tag, 0, sizeof size, size);
    }
    // Every script sent to the page since the last Clear.
    size_t ScriptCount() { return view()->Scripts().size(); }

    std::unique_ptr<TestAppMessages> messages;
    platform::MemoryClipboard clipboard;
    platform::RecordingOpener opener;
    platform::RecordingHostKeyboard keyboard;
};

} // namespace orl::test
