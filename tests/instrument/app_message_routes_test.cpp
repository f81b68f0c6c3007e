// The dispatcher's routes to the instrument's operations, through a host that
// records them: what each tag calls, with which text, and in which order.
// (The operations themselves are tested through the instrument.)
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/AppMessages.h"

namespace orl::test {
namespace {

// Appends each operation with an effect to calls as one line of text, so that a test compares
// names, payloads and order in one go. The queries return fixed values and leave no trace.
class RecordingAppHost final : public AppMessageHost {
public:
    void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data) override
    {
        // Copies exactly dataSize bytes, so the data needs no terminating zero; a null pointer is
        // recorded as empty text.
        calls.push_back("send " + std::to_string(msgTag) + " " +
                        (data ? std::string(static_cast<const char*>(data), static_cast<size_t>(dataSize)) : ""));
    }
    // Unlike the 1000x900 of the resize test, so that request is not taken for the size the editor
    // already has.
    int GetEditorWidth() const override { return 1180; }
    int GetEditorHeight() const override { return 760; }
    // Leaves both numbers alone, so the resize test sees them as the page sent them.
    void ConstrainEditorSize(int&, int&) const override {}
    void EditorResizeFromUI(int width, int height) override
    {
        calls.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    }
    void BeginActualEditorSizeTracking() override { calls.push_back("track"); }
    void SetUIState(const std::string& text) override { calls.push_back("uiState " + text); }
    void SetExpandedTones(bool expanded) override { calls.push_back(expanded ? "expanded" : "collapsed"); }
    void UpdateEditorSizeConstraintsForExpandedState() override { calls.push_back("constraints"); }
    void SaveUIPrefsToDisk(const std::string& text) override { calls.push_back("savePrefs " + text); }
    void ClearUIPrefs() override { calls.push_back("clearPrefs"); }
    void SyncKnobModeFromUIPrefs() override { calls.push_back("syncKnobMode"); }
    void HandlePresetAction(const std::string& text) override
    {
        // Fails before anything is recorded, for the test that an exception stops at the
        // dispatcher.
        if (text == "throw") throw std::runtime_error("disk full");
        calls.push_back("preset " + text);
    }
    void HandleMidiPortSelect(const std::string& text) override { calls.push_back("portSelect " + text); }
    void SendMidiPortListToWeb(const std::string& direction, const std::string& name) override
    {
        calls.push_back("portList '" + direction + "' '" + name + "'");
    }
    void HandleMidiLearnMessage(const void* data, int size) override
    {
        // Needs a non-null pointer; the row with a missing learn payload expects that this is not
        // reached.
        calls.push_back("learn " + std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
    }
    void SendInitialStateToUI() override { calls.push_back("initialPush"); }
    int HostId() const override { return 0; }
    void* KeyForwardingView() const override { return nullptr; }

    std::vector<std::string> calls;
};

TEST(AppMessageRoutes, EachTagCallsItsOperations)
{
    using Calls = std::vector<std::string>;
    struct Row {
        int tag;
        const char* payload; // null: missing
        Calls calls;
    };
    // A missing payload means something different for each tag: UI state is stored empty and
    // collapsed, preferences are cleared, a preset action is answered with an error, a port
    // selection turns into a list request, and a learn message calls nothing.
    const Row rows[] = {
        {kMsgResizeEditor, nullptr, {}},
        {kMsgUIState, R"({"expandedTones":true})", {R"(uiState {"expandedTones":true})", "expanded", "constraints"}},
        {kMsgUIState, nullptr, {"uiState ", "collapsed", "constraints"}},
        {kMsgPresetAction, R"({"operation":"scanLibrary"})", {R"(preset {"operation":"scanLibrary"})"}},
        {kMsgPresetAction, nullptr,
         {R"(send 203 {"message":"Preset action payload is empty","operation":"unknown","status":"error"})"}},
        {kMsgUIPrefs, R"({"lang":"ja"})", {R"(savePrefs {"lang":"ja"})", "syncKnobMode"}},
        {kMsgUIPrefs, nullptr, {"clearPrefs", "syncKnobMode"}},
        {kMsgMidiPortSelect, R"({"direction":"out","name":"X"})", {R"(portSelect {"direction":"out","name":"X"})"}},
        {kMsgMidiPortSelect, nullptr, {"portList '' ''"}},
        {kMsgMidiPortListRequest, nullptr, {"portList '' ''"}},
        {kMsgMidiPortListRequest, "ignored", {"portList '' ''"}},
        {kMsgMidiLearn, R"({"op":"save"})", {R"(learn {"op":"save"})"}},
        {kMsgMidiLearn, nullptr, {}},
        {kMsgRequestInit, nullptr, {"initialPush"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.tag) + " " + (row.payload ? row.payload : "(missing)"));
        RecordingAppHost host;
        AppMessageDispatcher dispatcher(host);
        const std::string text = row.payload ? row.payload : "";
        // Missing goes out as a null pointer with size 0, not as a pointer to an empty string.
        const bool handled = dispatcher.OnMessage(row.tag, 0, static_cast<int>(text.size()), row.payload ? text.data() : nullptr);
        // Only the resize without its two integers is refused; the learn message without data
        // counts as handled although it calls nothing.
        EXPECT_EQ(handled, row.tag != kMsgResizeEditor);
        EXPECT_EQ(host.calls, row.calls);
    }
}

TEST(AppMessageRoutes, ResizeAsksTheHostThenTracksTheRealSize)
{
    RecordingAppHost host;
    AppMessageDispatcher dispatcher(host);
    // Width and height take 8 bytes. The size passed below is 9, and the third integer makes sure
    // that the extra byte exists.
    const int32_t size[3] = {1000, 900, 7};
    EXPECT_TRUE(dispatcher.OnMessage(kMsgResizeEditor, 0, 9, size)); // extra bytes are not read
    EXPECT_EQ(host.calls, (std::vector<std::string>{"resize 1000x900", "track"}));
}

TEST(AppMessageRoutes, AFailingOperationNeverThrowsToThePage)
{
    RecordingAppHost host;
    AppMessageDispatcher dispatcher(host);
    bool handled = false;
    // handled starts as false and is set only if the call returns, so the check below also proves
    // that a failed operation still counts as a handled message.
    EXPECT_NO_THROW(handled = dispatcher.OnMessage(kMsgPresetAction, 0, 5, "throw"));
    EXPECT_TRUE(handled);
}

} // namespace
} // namespace orl::test
