// The API base's rings with a real main thread and audio thread: the editor's
// MIDI and SysEx reach the processor in order, and what the processor saw
// reaches the page through the timer's forwarding.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/framework/TestPluginFixture.h"

namespace {

using namespace orl::test;

TEST(PluginAPIBaseConcurrent, EditorMessagesReachTheAudioThreadInOrder)
{
    TestPlugin plug;
    constexpr int kCount = 2000;
    std::atomic<bool> done{false};
    int midiSeen = 0;
    int sysexSeen = 0;
    bool inOrder = true;

    std::thread audio([&] {
        plugin::IMidiMsg msg;
        plugin::SysExData data;
        while (!done.load(std::memory_order_acquire) || plug.GetMidiMsgFromEditorRing().Available() > 0 ||
               plug.GetSysExFromEditorRing().Available() > 0) {
            while (plug.GetMidiMsgFromEditorRing().Pop(msg)) {
                inOrder = inOrder && msg.mData1 == midiSeen % 128 && msg.mOffset == 0;
                ++midiSeen;
            }
            while (plug.GetSysExFromEditorRing().Pop(data)) {
                inOrder = inOrder && data.mSize == 3 && data.mData[1] == sysexSeen % 128;
                ++sysexSeen;
            }
        }
    });

    // Main thread: a full ring drops, so wait for room as a page would not;
    // this checks order, not the drop policy.
    for (int i = 0; i < kCount; ++i) {
        while (plug.GetMidiMsgFromEditorRing().Available() >= plugin::IPluginAPIBase::kMidiRingSize)
            std::this_thread::yield();
        plug.SendMidiMsgFromUI(plugin::IMidiMsg(0, 0x90, static_cast<uint8_t>(i % 128), 1));
        while (plug.GetSysExFromEditorRing().Available() >= plugin::IPluginAPIBase::kSysExRingSize)
            std::this_thread::yield();
        const uint8_t bytes[3] = {0xF0, static_cast<uint8_t>(i % 128), 0xF7};
        plug.SendSysexMsgFromUI(plugin::ISysEx(0, bytes, 3));
    }
    done.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(midiSeen, kCount);
    EXPECT_EQ(sysexSeen, kCount);
    EXPECT_TRUE(inOrder);
}

TEST(PluginAPIBaseConcurrent, ProcessorMidiReachesThePageThroughTheTimer)
{
    TestPlugin plug;
    plug.OpenEditorAndLoadPage();
    plug.View().ClearScripts();
    constexpr int kCount = 500;
    std::thread audio([&] {
        for (int i = 0; i < kCount;) {
            if (plug.GetMidiMsgFromProcessorRing().Push(plugin::IMidiMsg(0, 0xB0, 1, static_cast<uint8_t>(i % 128)))) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });
    size_t forwarded = 0;
    while (forwarded < static_cast<size_t>(kCount)) {
        // The tick itself, as the timer would call it on the main thread.
        struct NoTimer : plugin::Timer {
            void Stop() override {}
        } tick;
        plug.OnTimer(tick);
        forwarded = plug.View().Scripts().size();
    }
    audio.join();
    ASSERT_EQ(plug.View().Scripts().size(), static_cast<size_t>(kCount));
    EXPECT_EQ(plug.View().Scripts()[0], "SMMFD(176, 1, 0)");
    EXPECT_EQ(plug.View().Scripts()[kCount - 1], "SMMFD(176, 1, 115)"); // 499 % 128
    EXPECT_GE(plug.idleTicks, 1);
}

} // namespace
