// The application messages from the page, tag by tag, through the instrument
// and its headless page: replies, effects, and the edge cases of each tag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "instrument/AppMessages.h"
#include "tests/instrument/AppMessagesFixture.h"

namespace orl::test {
namespace {

// Width is held between 910 and 100000; height is at least 650, or 1000 with expanded tones. So
// 200000x700 while expanded changes in both directions and becomes 100000x1000.
TEST_F(AppMessagesTest, ResizeEditorClampsAndAsksTheHost)
{
    struct Row {
        const char* what;
        bool expanded;
        int32_t width, height;
        int wantWidth, wantHeight;
    };
    const Row rows[] = {
        {"too narrow, tall", false, 500, 5000, 910, 5000},
        {"too wide, short, expanded", true, 200000, 700, 100000, 1000},
        {"too short, collapsed", false, 1000, 100, 1000, 650},
        {"negative", false, -5, -5, 910, 650},
        {"within", false, 1200, 800, 1200, 800},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Comes before the resize because it decides which minimum height applies; {} holds no
        // true flag and so collapses.
        Send(kMsgUIState, row.expanded ? R"({"expandedTones":true})" : "{}");
        // Every row starts from a size that no row ends up with, since a request for the current
        // size is not passed on. The log line quotes it as current.
        plug->SetEditorSize(1180, 760);
        messages->resizeRequests.clear();
        LogCapture log;
        EXPECT_TRUE(SendSize(kMsgResizeEditor, row.width, row.height));
        ASSERT_EQ(messages->resizeRequests.size(), 1u);
        EXPECT_EQ(messages->resizeRequests[0], std::make_pair(row.wantWidth, row.wantHeight));
        const std::string size = std::to_string(row.wantWidth) + "x" + std::to_string(row.wantHeight);
        EXPECT_TRUE(log.contains("OnMessage[ResizeEditor]: logical=" + size + ", toHost=" + size + ", current=1180x760"));
        // The fixture grants the request within the call, so the size read back afterwards is
        // already the clamped one.
        EXPECT_TRUE(log.contains("OnMessage[ResizeEditor]: after EditorResize, current=" + size));
    }
}

TEST_F(AppMessagesTest, ResizeEditorToTheCurrentSizeAsksNothing)
{
    plug->SetEditorSize(1180, 760);
    LogCapture log;
    EXPECT_TRUE(SendSize(kMsgResizeEditor, 1180, 760));
    EXPECT_TRUE(messages->resizeRequests.empty());
    // A resize that reaches the host logs a line before and a line after the call, as in the test
    // above. With one line the message ended before the host was asked.
    EXPECT_EQ(log.linesStartingWith("OnMessage[ResizeEditor]").size(), 1u);
}

TEST_F(AppMessagesTest, ResizeEditorRefusesShortPayloads)
{
    const int32_t size[2] = {1000, 1000};
    LogCapture log;
    // Two 32-bit integers need 8 bytes: 7 is one short, 8 with a null pointer has nothing to read,
    // and -8 would look like a huge size if it were compared as unsigned.
    EXPECT_FALSE(plug->OnMessage(kMsgResizeEditor, 0, 7, size));
    EXPECT_FALSE(plug->OnMessage(kMsgResizeEditor, 0, 8, nullptr));
    EXPECT_FALSE(plug->OnMessage(kMsgResizeEditor, 0, -8, size));
    EXPECT_TRUE(log.contains("OnMessage[ResizeEditor]: bad payload (size=7)"));
    EXPECT_TRUE(log.contains("OnMessage[ResizeEditor]: bad payload (size=8)"));
    EXPECT_TRUE(messages->resizeRequests.empty());
}

TEST_F(AppMessagesTest, UIStateStoresTheTextAndOnlyAJsonTrueExpands)
{
    struct Row {
        const char* text;
        int minHeight;
    };
    const Row rows[] = {
        {R"({"expandedTones":true})", 1000}, {R"({"expandedTones":"true"})", 650}, {R"({"expandedTones":1})", 650},
        {R"({"expandedTones":false})", 650}, {"not json {", 650},                  {R"([{"expandedTones":true}])", 650},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Expands first, so that a row which merely left the flag alone would show 1000 instead of
        // the expected 650.
        EXPECT_TRUE(Send(kMsgUIState, R"({"expandedTones":true})"));
        EXPECT_TRUE(Send(kMsgUIState, row.text));
        // The text is kept as it came, even when it is not JSON; only the flag falls back to
        // false.
        EXPECT_EQ(plug->uiState(), row.text);
        EXPECT_EQ(plug->GetMinHeight(), row.minHeight);
        EXPECT_EQ(plug->GetMinWidth(), 910);
        EXPECT_EQ(plug->GetMaxHeight(), 100000);
        // Height 0 is below both minimums, so the constrained height is the minimum itself.
        int width = 910, height = 0;
        plug->ConstrainEditorResize(width, height);
        EXPECT_EQ(height, row.minHeight); // the flag itself, as resizing reads it
    }
}

TEST_F(AppMessagesTest, EmptyUIStateClearsTextAndFlag)
{
    Send(kMsgUIState, R"({"expandedTones":true})");
    // 1200 is above both minimum heights, 650 and 1000, so a changed height could not be put down
    // to clamping.
    plug->SetEditorSize(1180, 1200);
    EXPECT_TRUE(SendEmpty(kMsgUIState));
    EXPECT_EQ(plug->uiState(), "");
    EXPECT_EQ(plug->GetMinHeight(), 650);
    EXPECT_EQ(plug->GetEditorHeight(), 1200); // the size itself is left alone
}

TEST_F(AppMessagesTest, ExtractExpandedTonesReadsOnlyATopLevelBoolean)
{
    // Text without an object at its top, such as an empty text or a bare true, counts as collapsed
    // and not as an error; a nested flag is not searched for.
    EXPECT_TRUE(ExtractExpandedTonesFromJson(R"({"expandedTones":true})"));
    EXPECT_FALSE(ExtractExpandedTonesFromJson(""));
    EXPECT_FALSE(ExtractExpandedTonesFromJson(R"({"a":{"expandedTones":true}})"));
    EXPECT_FALSE(ExtractExpandedTonesFromJson(R"({"expandedTones":null})"));
    EXPECT_FALSE(ExtractExpandedTonesFromJson("true"));
}

TEST_F(AppMessagesTest, PresetActionsAreAlwaysAnswered)
{
    struct Row {
        const char* what;
        std::optional<std::string> payload;
        const char* reply;
    };
    // An operation that is not a string is reported as unknown, as with 7, while an unsupported
    // name is repeated in both the message and the operation field, so the page can match the
    // reply to its request.
    const Row rows[] = {
        {"empty", std::nullopt, R"({"message":"Preset action payload is empty","operation":"unknown","status":"error"})"},
        {"array", "[1]", R"({"message":"Failed to parse preset action JSON","operation":"unknown","status":"error"})"},
        {"not json", "load it", R"({"message":"Failed to parse preset action JSON","operation":"unknown","status":"error"})"},
        {"unknown operation", R"({"operation":"noSuchOperation"})",
         R"({"message":"Unsupported preset action: noSuchOperation","operation":"noSuchOperation","status":"error"})"},
        {"numeric operation", R"({"operation":7})",
         R"({"message":"Unsupported preset action: unknown","operation":"unknown","status":"error"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Clear();
        EXPECT_TRUE(row.payload ? Send(kMsgPresetAction, *row.payload) : SendEmpty(kMsgPresetAction));
        // Compares the whole list, so a second reply to the same action would fail too.
        EXPECT_EQ(Messages(kMsgActionResult), std::vector<std::string>{row.reply});
    }
}

TEST_F(AppMessagesTest, ActionResultLeavesOutAnEmptyMessage)
{
    // An empty message drops its key altogether instead of sending an empty string. Keys come out
    // in alphabetical order, which the literal replies in these tests rely on.
    EXPECT_EQ(PageJsonText(ActionResult("browserState", "ok", "")), R"({"operation":"browserState","status":"ok"})");
    // Characters outside ASCII stay UTF-8 and are not turned into escapes.
    EXPECT_EQ(PageJsonText(ActionResult("x", "error", "Größe")), "{\"message\":\"Größe\",\"operation\":\"x\",\"status\":\"error\"}");
}

TEST_F(AppMessagesTest, OpenUrlTakesOnlyWebAddresses)
{
    struct Row {
        const char* url;
        bool opened;
        bool rejectedLine;
    };
    // The scheme must match in lower case from the first character, so capitals or a leading space
    // give the rejected line. An address with a good scheme can still fail on a space or a line
    // break; then nothing opens and that line is not logged.
    const Row rows[] = {
        {"https://orlune.example/manual", true, false},
        {"http://", true, false},
        {"HTTPS://orlune.example", false, true},
        {"Http://orlune.example", false, true},
        {"file:///etc/passwd", false, true},
        {"javascript:alert(1)", false, true},
        {" https://orlune.example", false, true},
        {"https://orlune.example/a b", false, false}, // not a URL the system can take
        {"https://orlune.example/\n--help", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        opener.opened.clear();
        LogCapture log;
        // True for a refused address as well: the result says that the tag was recognised, not
        // that something was opened.
        EXPECT_TRUE(Send(kMsgOpenUrl, row.url));
        EXPECT_EQ(opener.opened, row.opened ? std::vector<std::string>{row.url} : std::vector<std::string>{});
        EXPECT_EQ(log.contains("OnMessage[OpenUrl]: rejected non-http(s) url"), row.rejectedLine);
    }
    EXPECT_TRUE(SendEmpty(kMsgOpenUrl));
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(AppMessagesTest, ClipboardSetAndGet)
{
    EXPECT_TRUE(Send(kMsgSetClipboard, "Größe 1"));
    EXPECT_EQ(clipboard.content, "Größe 1");
    EXPECT_TRUE(Send(kMsgSetClipboard, std::string("\xff\xfe", 2))); // not UTF-8: refused
    EXPECT_EQ(clipboard.content, "Größe 1");
    // An empty message does not empty the clipboard; the earlier text stays.
    EXPECT_TRUE(SendEmpty(kMsgSetClipboard));
    EXPECT_EQ(clipboard.content, "Größe 1");

    Clear();
    // The clipboard in memory answers within this call unless answerLater is set, so the reply can
    // be checked right away.
    EXPECT_TRUE(SendEmpty(kMsgGetClipboard));
    EXPECT_EQ(Messages(kMsgClipboardText), std::vector<std::string>{"Größe 1"});
}

TEST_F(AppMessagesTest, EmptyClipboardAnswersWithSizeZero)
{
    for (const bool holdsEmptyText : {false, true}) {
        SCOPED_TRACE(holdsEmptyText);
        clipboard.content = holdsEmptyText ? std::optional<std::string>("") : std::nullopt;
        Clear();
        EXPECT_TRUE(SendEmpty(kMsgGetClipboard));
        // No text and an empty text give the page the same message, so it cannot tell them apart.
        // The raw script is compared because that also pins the size argument to 0.
        EXPECT_EQ(view()->Scripts(), std::vector<std::string>{"SAMFD(217, 0, '')"});
    }
}

TEST_F(AppMessagesTest, WithoutTheEditorHelperThereIsNoClipboard)
{
    platform::SetClipboard(nullptr);
    EXPECT_FALSE(SetSystemClipboardText("x"));
    int replies = 0;
    // Without a clipboard the callback must still run, once and before the request returns;
    // otherwise the count below would be wrong and the page would wait for a reply.
    RequestSystemClipboardText([&replies](bool hasText, const std::string& text) {
        ++replies;
        EXPECT_FALSE(hasText);
        EXPECT_EQ(text, "");
    });
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(SendEmpty(kMsgGetClipboard));
    EXPECT_EQ(view()->Scripts().back(), "SAMFD(217, 0, '')");
}

// The real clipboard answers from the helper process, later.
TEST_F(AppMessagesTest, AClipboardThatAnswersLaterIsAnsweredWhenItDoes)
{
    // Holds the answer back until AnswerWaiting(), so the test decides when it arrives.
    clipboard.answerLater = true;
    clipboard.content = "later";
    Clear();
    EXPECT_TRUE(SendEmpty(kMsgGetClipboard));
    // Nothing is sent in the meantime, not even the size-zero message that stands for no text.
    EXPECT_TRUE(Messages(kMsgClipboardText).empty());
    clipboard.AnswerWaiting();
    EXPECT_EQ(Messages(kMsgClipboardText), std::vector<std::string>{"later"});
}

TEST_F(AppMessagesTest, AClipboardAnswerAfterTheInstrumentsMessagesAreGoneGoesNowhere)
{
    clipboard.answerLater = true;
    clipboard.content = "late";
    EXPECT_TRUE(SendEmpty(kMsgGetClipboard));
    // The same order as in TearDown: the instrument lets go of the messages before they are
    // destroyed, or it would keep a dangling pointer. TearDown repeats both steps on null.
    plug->setAppMessages(nullptr);
    messages.reset();
    Clear();
    clipboard.AnswerWaiting(); // must not reach the destroyed dispatcher
    EXPECT_TRUE(Messages(kMsgClipboardText).empty());
}

TEST_F(AppMessagesTest, MidiLearnOperationsReachTheInstrument)
{
    // The value that an assignment to paramIdx 66 would change is read at index 189 + 66 = 255.
    const int map66 = 189 + 66;
    const double before = Value(map66);
    EXPECT_TRUE(Send(kMsgMidiLearn, R"({"op":"selectTarget","paramIdx":5})"));
    EXPECT_EQ(plug->learnTarget(), 5);
    Clear();
    EXPECT_TRUE(Send(kMsgMidiLearn, R"({"op":"assign","paramIdx":66,"cc":10})"));
    EXPECT_EQ(Value(map66), before); // a reserved tone slot: nothing assigned
    // Although nothing was assigned, the target 5 chosen before is dropped and the page gets one
    // new state.
    EXPECT_EQ(plug->learnTarget(), -1);
    EXPECT_EQ(Messages(kMsgMidiLearnState).size(), 1u);

    // MIDI keeps controllers 120 to 127 for channel mode messages, so 120 is refused and 119 is
    // the highest that can be assigned. paramIdx 10001 is read back as navigation entry 1.
    EXPECT_TRUE(Send(kMsgMidiLearn, R"({"op":"assign","paramIdx":10001,"cc":120})"));
    EXPECT_EQ(plug->navigationCc(1), -1);
    EXPECT_TRUE(Send(kMsgMidiLearn, R"({"op":"assign","paramIdx":10001,"cc":119})"));
    EXPECT_EQ(plug->navigationCc(1), 119);

    // Sets a target first, so that the -1 below shows that choosing 17 clears it instead of
    // leaving 5 in place.
    EXPECT_TRUE(Send(kMsgMidiLearn, R"({"op":"selectTarget","paramIdx":5})"));
    EXPECT_TRUE(Send(kMsgMidiLearn, R"({"op":"selectTarget","paramIdx":17})"));
    EXPECT_EQ(plug->learnTarget(), -1);

    Clear();
    EXPECT_TRUE(Send(kMsgMidiLearn, "{op:"));
    EXPECT_TRUE(SendEmpty(kMsgMidiLearn));
    EXPECT_EQ(ScriptCount(), 0u); // malformed or missing: no reply
}

TEST_F(AppMessagesTest, PortMessagesAnswerWithThePortList)
{
    EXPECT_TRUE(SendEmpty(kMsgMidiPortListRequest));
    EXPECT_EQ(Messages(kMsgMidiPortList).size(), 1u);
    Clear();
    EXPECT_TRUE(SendEmpty(kMsgMidiPortSelect)); // missing: as a list request
    EXPECT_EQ(Messages(kMsgMidiPortList).size(), 1u);
    Clear();
    // A port that does not exist is no error: the request is answered with one list, and the
    // chosen name is in it.
    EXPECT_TRUE(Send(kMsgMidiPortSelect, R"({"direction":"in","name":"No Such Port"})"));
    const auto lists = Messages(kMsgMidiPortList);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_NE(lists[0].find("No Such Port"), std::string::npos);
}

TEST_F(AppMessagesTest, UIPrefsAreSavedAndSetTheKnobMode)
{
    // One message has three effects by the time the call returns: the text is kept as sent, jump
    // becomes knob mode 0, and the preferences file exists in the temporary home.
    EXPECT_TRUE(Send(kMsgUIPrefs, R"({"knobMode":"jump","lang":"en"})"));
    EXPECT_EQ(plug->uiPrefs(), R"({"knobMode":"jump","lang":"en"})");
    EXPECT_EQ(plug->knobMode(), 0);
    EXPECT_TRUE(std::filesystem::exists(home.settings() / "preferences.json"));
}

TEST_F(AppMessagesTest, RequestInitIsLogged)
{
    LogCapture log;
    // Only the log line is checked here; that this tag leads to the initial push is covered by the
    // routes test.
    EXPECT_TRUE(SendEmpty(kMsgRequestInit));
    EXPECT_TRUE(log.contains("OnMessage[RequestInit]: re-sending initial state to UI"));
}

TEST_F(AppMessagesTest, TagsThePageMustNotSendAreNotHandled)
{
    const std::string uiState = plug->uiState();
    // Among these are tags that the instrument itself sends, such as 203 for an action result and
    // 217 for clipboard text, so a reply echoed by the page cannot act as a command.
    for (const int tag : {0, -1, 99, 101, 201, 203, 204, 207, 208, 211, 213, 214, 217, 219, 220, 223, 1000}) {
        SCOPED_TRACE(tag);
        // The payload holds keys that both the learn and the UI state message use, so a tag routed
        // to either by mistake could leave a mark in the checks below.
        EXPECT_FALSE(Send(tag, R"({"op":"clearAll","expandedTones":true})"));
        EXPECT_FALSE(SendEmpty(tag));
    }
    // Counts from the clearing at the end of Build(), so attaching the messages in SetUp must not
    // have sent anything either.
    EXPECT_EQ(ScriptCount(), 0u);
    EXPECT_EQ(plug->uiState(), uiState);
    EXPECT_TRUE(messages->resizeRequests.empty());
    EXPECT_TRUE(opener.opened.empty());
}

// Moves both places where a manual is looked for into the temporary home: the system folder
// through the dispatcher, and the user's through XDG_DATA_HOME, where files belong in the Orlune
// subfolder. A manual installed on the machine cannot change the result.
class ManualTest : public AppMessagesTest {
protected:
    void SetUp() override
    {
        // Must run first, as it creates the messages whose dispatcher is given the folder below.
        AppMessagesTest::SetUp();
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        messages->dispatcher().SetSystemManualFolder(home.path() / "system");
    }
    void TearDown() override
    {
        ::unsetenv("XDG_DATA_HOME");
        AppMessagesTest::TearDown();
    }
    std::filesystem::path Place(const std::filesystem::path& folder, const char* name)
    {
        std::filesystem::create_directories(folder);
        // A header line is enough content, because the recording opener is only asked which path
        // it was given.
        std::ofstream(folder / name) << "%PDF-1.4\n";
        return folder / name;
    }
};

TEST_F(ManualTest, LanguageChoosesTheFileAndTheSystemFolderWins)
{
    // English lies in both folders and Japanese only in the user's, so the rows show both that the
    // system folder is preferred and that the other is still searched.
    const auto systemEn = Place(home.path() / "system", "Orlune-Manual-en.pdf");
    Place(home.path() / "data" / "Orlune", "Orlune-Manual-en.pdf");
    const auto userJa = Place(home.path() / "data" / "Orlune", "Orlune-Manual-ja.pdf");
    struct Row {
        std::optional<std::string> payload;
        std::filesystem::path opened;
    };
    // ja-JP counts as ja. A lone j does not, and goes to English like a missing payload.
    const Row rows[] = {{"ja-JP", userJa}, {"ja", userJa}, {"j", systemEn}, {"en", systemEn}, {std::nullopt, systemEn}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.payload.value_or("(none)"));
        opener.opened.clear();
        EXPECT_TRUE(row.payload ? Send(kMsgOpenManualPdf, *row.payload) : SendEmpty(kMsgOpenManualPdf));
        EXPECT_EQ(opener.opened, std::vector<std::string>{row.opened.string()});
    }
}

TEST_F(ManualTest, MissingManualIsLoggedAndThePageIsTold)
{
    LogCapture log;
    // No manual was placed in either folder. The message still counts as handled, and both the log
    // and the reply name the file that was looked for.
    EXPECT_TRUE(Send(kMsgOpenManualPdf, "ja"));
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(log.contains("OnMessage[OpenManualPdf]: manual PDF not found (Orlune-Manual-ja.pdf)"));
    EXPECT_EQ(Messages(kMsgActionResult),
              std::vector<std::string>{R"({"message":"No manual is installed (Orlune-Manual-ja.pdf was not found).",)"
                                       R"("operation":"openManual","status":"error"})"});
}

TEST_F(AppMessagesTest, FrameworkKeyMessagesAreDroppedOthersDelivered)
{
    // Only an object whose msg is exactly SKPFUI counts. The word in another field or as a key, a
    // longer name, a msg that is not a string, broken JSON and null are all turned down.
    EXPECT_TRUE(IsFrameworkKeyMessage(R"({"msg":"SKPFUI","keyCode":65,"utf8":"a","S":false,"C":false,"A":false,"isUp":false})"));
    EXPECT_FALSE(IsFrameworkKeyMessage(R"({"msg":"SPVFUI","paramIdx":5,"value":0.5,"note":"SKPFUI"})"));
    EXPECT_FALSE(IsFrameworkKeyMessage(R"({"msg":"SKPFUIX"})"));
    EXPECT_FALSE(IsFrameworkKeyMessage(R"({"msg":7,"SKPFUI":1})"));
    EXPECT_FALSE(IsFrameworkKeyMessage("SKPFUI {"));
    EXPECT_FALSE(IsFrameworkKeyMessage(nullptr));

    // A parameter message that merely mentions the key message still moves its parameter.
    const double before = Normalized(5);
    // Picks a value at least 0.25 away from the present one, so the check cannot pass with an
    // unmoved parameter: 0.6 leads to 0.25, and 0.5 leads to 0.75.
    const double wanted = before > 0.5 ? 0.25 : 0.75;
    const std::string text = R"({"msg":"SPVFUI","paramIdx":5,"value":)" + std::to_string(wanted) + R"(,"note":"SKPFUI"})";
    plug->OnMessageFromWebView(text.c_str());
    EXPECT_NEAR(Normalized(5), wanted, 1e-6);
}

TEST_F(AppMessagesTest, KeyEventsAreForwardedByHostMode)
{
    // A number carried in a pointer, which the test only compares and does not dereference.
    void* const editorView = reinterpret_cast<void*>(uintptr_t{0x2a00001}); // an X11 window id
    messages->view = editorView;
    struct Row {
        int host;
        bool post;
    };
    // Of the ids tried, 21 and 34 have the key posted and 0 and 2 have it sent; the log line must
    // name the same mode.
    for (const Row row : {Row{0, false}, Row{21, true}, Row{34, true}, Row{2, false}}) {
        SCOPED_TRACE(row.host);
        messages->hostId = row.host;
        keyboard.strokes.clear();
        LogCapture log;
        EXPECT_TRUE(Send(kMsgKeyEvent, R"({"type":"keydown","key":"a","code":"KeyA"})"));
        ASSERT_EQ(keyboard.strokes.size(), 1u);
        // Only strokes is cleared for each row, so the newest entry of the other two lists belongs
        // to this key.
        EXPECT_EQ(keyboard.views.back(), editorView);
        EXPECT_EQ(keyboard.postModes.back(), row.post);
        EXPECT_TRUE(log.contains("KeyFwd: host=" + std::to_string(row.host) + " mode=" + (row.post ? "post" : "send") +
                                 " code=KeyA"));
    }
}

TEST_F(AppMessagesTest, KeyPayloadsThatAreNotKeyEventsDoNothing)
{
    // One field of the wrong type spoils the whole event, even beside a good code. The last
    // keyCode is 2^32 + 65, which would turn into 65 if it were cut to 32 bits, so it has to be
    // refused before it is narrowed.
    for (const char* text : {"", "{", "[]", "\"keydown\"", R"({"type":"keydown","code":5})",
                             R"({"type":"keydown","code":"KeyA","shiftKey":"yes"})",
                             R"({"type":"keydown","code":"KeyA","keyCode":4294967361})"}) {
        SCOPED_TRACE(text);
        LogCapture log;
        EXPECT_TRUE(Send(kMsgKeyEvent, text));
        EXPECT_TRUE(log.linesStartingWith("KeyFwd").empty());
    }
    // Nothing is cleared between the payloads, so a single key forwarded by one of them would
    // still show here.
    EXPECT_TRUE(keyboard.views.empty());
    EXPECT_TRUE(keyboard.strokes.empty());
}

} // namespace
} // namespace orl::test
