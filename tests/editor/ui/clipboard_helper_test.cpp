// The desktop's clipboard through the editor's UI helper under a private X
// server: text the page sets (message 215) is read back (216, answered by
// 217) and by another X11 program; another program's text reaches the page;
// a clipboard without text answers with nothing; the text outlives the
// editor where a clipboard manager runs; without an editor there is no
// clipboard, and nothing waits for one.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/Clipboard.h"
#include "tests/editor/ui/HostKeysAndClipboardFixture.h"

#include <X11/Xatom.h>

namespace orl::test {
namespace {

// Another program on the display: reads the CLIPBOARD selection as
// UTF8_STRING, and can own it with text of its own, or with no text at all.
// As a clipboard manager, asked to save the clipboard it reads the text and
// then owns the clipboard with it.
class OtherProgram {
public:
    OtherProgram()
    {
        // A requestor that went away before its answer is no fault of ours:
        // Xlib's own handler would end the whole test program for it.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        mDisplay = XOpenDisplay(nullptr);
        if (!mDisplay)
            return;
        mWindow = XCreateSimpleWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, 1, 1, 0, 0, 0);
        mClipboard = XInternAtom(mDisplay, "CLIPBOARD", False);
        mUtf8 = XInternAtom(mDisplay, "UTF8_STRING", False);
        mTargets = XInternAtom(mDisplay, "TARGETS", False);
        mProperty = XInternAtom(mDisplay, "ORL_CLIPBOARD", False);
        mManager = XInternAtom(mDisplay, "CLIPBOARD_MANAGER", False);
        mSaveTargets = XInternAtom(mDisplay, "SAVE_TARGETS", False);
        XSync(mDisplay, False);
    }
    ~OtherProgram()
    {
        if (mDisplay)
            XCloseDisplay(mDisplay);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    bool Ok() const { return mDisplay != nullptr; }

    // The clipboard's text as UTF8_STRING; nothing when no owner gives it.
    std::optional<std::string> Read()
    {
        XConvertSelection(mDisplay, mClipboard, mUtf8, mProperty, mWindow, CurrentTime);
        XFlush(mDisplay);
        XEvent event;
        if (!WaitForSelectionNotify(event, 10000) || event.xselection.property == 0)
            return std::nullopt;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(mDisplay, mWindow, mProperty, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        std::optional<std::string> text;
        if (type == mUtf8 && format == 8)
            text = std::string(reinterpret_cast<const char*>(data), count);
        if (data)
            XFree(data);
        return text;
    }

    // Takes the clipboard; nothing offers no text target.
    void Own(std::optional<std::string> text)
    {
        mOffered = std::move(text);
        XSetSelectionOwner(mDisplay, mClipboard, mWindow, CurrentTime);
        XSync(mDisplay, False);
    }
    bool Owns() { return XGetSelectionOwner(mDisplay, mClipboard) == mWindow; }

    void BecomeClipboardManager()
    {
        XSetSelectionOwner(mDisplay, mManager, mWindow, CurrentTime);
        XSync(mDisplay, False);
    }

    // Answers the requests that have arrived, after waiting up to waitMs
    // for the first.
    void Serve(int waitMs = 0)
    {
        if (waitMs > 0 && !XPending(mDisplay)) {
            pollfd p{ConnectionNumber(mDisplay), POLLIN, 0};
            ::poll(&p, 1, waitMs);
        }
        while (XPending(mDisplay)) {
            XEvent event;
            XNextEvent(mDisplay, &event);
            Answer(event);
        }
    }

private:
    bool WaitForSelectionNotify(XEvent& event, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (XPending(mDisplay)) {
                XNextEvent(mDisplay, &event);
                if (event.type == SelectionNotify)
                    return true;
                Answer(event);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{ConnectionNumber(mDisplay), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
    }

    void Answer(const XEvent& event)
    {
        if (event.type != SelectionRequest)
            return;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = 0; // refused
        if (request.selection == mManager) {
            if (request.target == mSaveTargets && Save())
                reply.property = request.property;
        } else if (request.target == mTargets) {
            const Atom targets[] = {mTargets, mUtf8};
            XChangeProperty(mDisplay, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets), mOffered ? 2 : 1);
            reply.property = request.property;
        } else if (request.target == mUtf8 && mOffered) {
            XChangeProperty(mDisplay, request.requestor, request.property, mUtf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(mOffered->data()),
                            static_cast<int>(mOffered->size()));
            reply.property = request.property;
        }
        XSendEvent(mDisplay, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(mDisplay);
    }

    // Takes the clipboard's text from its owner, who waits for this to end.
    bool Save()
    {
        std::optional<std::string> text = Read();
        if (!text)
            return false;
        Own(std::move(text));
        return true;
    }

    Display* mDisplay = nullptr;
    Window mWindow = 0;
    Atom mClipboard = 0;
    Atom mUtf8 = 0;
    Atom mTargets = 0;
    Atom mProperty = 0;
    Atom mManager = 0;
    Atom mSaveTargets = 0;
    std::optional<std::string> mOffered;
};

// A desktop's clipboard manager, served on a thread and a connection of its
// own (the instrument's main thread waits while a closing editor hands its
// text over).
class ClipboardManager {
public:
    ClipboardManager()
    {
        if (!mProgram.Ok())
            return;
        mProgram.BecomeClipboardManager();
        mThread = std::thread([this] {
            while (!mStop)
                mProgram.Serve(20);
        });
    }
    ~ClipboardManager()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
    }
    ClipboardManager(const ClipboardManager&) = delete;
    ClipboardManager& operator=(const ClipboardManager&) = delete;

    bool Ok() const { return mProgram.Ok(); }

private:
    OtherProgram mProgram;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

class ClipboardHelperTest : public EditorInHostWindowTest {
protected:
    void SetUp() override
    {
        EditorInHostWindowTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(other.Ok());
        onTick = [this] { other.Serve(); };
    }

    // What the page receives for message 216; nothing when no answer came.
    std::optional<std::string> PageReadsClipboard()
    {
        ClearPageRecord();
        PageSends(kMsgGetClipboard, nullptr);
        std::string bytes;
        if (!PageReceived(kMsgClipboardText, bytes))
            return std::nullopt;
        return bytes;
    }
    void PageSetsClipboard(const std::string& text) { PageSends(kMsgSetClipboard, &text); }

    OtherProgram other;
};

TEST_F(ClipboardHelperTest, TextThePageSetsIsReadBackAndByAnotherProgram)
{
    OpenEditor();
    for (const std::string text : {"Orlune", "Größe ♪ 音色", "two\nlines\tand a tab"}) {
        SCOPED_TRACE(text);
        PageSetsClipboard(text);
        EXPECT_EQ(PageReadsClipboard(), text);
        EXPECT_EQ(other.Read(), text);
        EXPECT_FALSE(other.Owns());
    }
}

// The other program answers only from the host's loop, as a host that owns
// the clipboard does: a plug-in that waited for the text on the host's UI
// thread would never get it.
TEST_F(ClipboardHelperTest, AnotherProgramsTextReachesThePageAndThePageTakesTheClipboardBack)
{
    OpenEditor();
    other.Own("from another program ✓");
    EXPECT_EQ(PageReadsClipboard(), "from another program ✓");
    PageSetsClipboard("ours again");
    EXPECT_EQ(PageReadsClipboard(), "ours again");
    EXPECT_FALSE(other.Owns());
    EXPECT_EQ(other.Read(), "ours again");
}

TEST_F(ClipboardHelperTest, AClipboardWithoutTextAnswersWithSizeZero)
{
    OpenEditor();
    struct Row {
        const char* what;
        bool owned;
        std::optional<std::string> offered;
    };
    const Row rows[] = {
        {"nobody owns the clipboard", false, std::nullopt},
        {"its owner offers no text", true, std::nullopt},
        {"its owner offers empty text", true, std::string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.owned)
            other.Own(row.offered);
        EXPECT_EQ(PageReadsClipboard(), std::string());
    }
}

TEST_F(ClipboardHelperTest, TextThatIsNotUtf8LeavesTheClipboardAsItWas)
{
    OpenEditor();
    PageSetsClipboard("kept");
    ASSERT_EQ(PageReadsClipboard(), "kept");
    struct Row {
        const char* what;
        std::string bytes;
        bool fromThePage; // else straight to the helper, past the instrument's check
    };
    const Row rows[] = {
        {"the page's bytes ff fe", std::string("\xff\xfe", 2), true},
        {"a broken sequence to the helper", std::string("\xc3\x28", 2), false},
        {"a zero byte to the helper", std::string("a\0b", 3), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.fromThePage)
            PageSetsClipboard(row.bytes);
        else
            Remote(*plug).SetClipboardText(row.bytes);
        EXPECT_EQ(PageReadsClipboard(), "kept");
        EXPECT_EQ(other.Read(), "kept");
    }
}

// The helper owns the text it set; when the editor closes, a clipboard
// manager (where the desktop runs one) keeps it, else it goes with the helper.
TEST_F(ClipboardHelperTest, TextOutlivesTheEditorOnlyWithAClipboardManager)
{
    for (const bool withManager : {false, true}) {
        SCOPED_TRACE(withManager);
        std::unique_ptr<ClipboardManager> manager;
        if (withManager) {
            manager = std::make_unique<ClipboardManager>();
            ASSERT_TRUE(manager->Ok());
        }
        OpenEditor();
        PageSetsClipboard("after the editor");
        ASSERT_EQ(PageReadsClipboard(), "after the editor");
        CloseEditor();
        // The helper ends on its own after the editor closed (nothing waits for
        // it), so the text goes a moment later; within seconds either way.
        const std::optional<std::string> expected =
            withManager ? std::optional<std::string>("after the editor") : std::nullopt;
        loop.RunUntil([&] { return other.Read() == expected; }, 10000);
        EXPECT_EQ(other.Read(), expected);
    }
}

TEST_F(ClipboardHelperTest, WithoutAnOpenEditorThereIsNoClipboardAndNothingWaits)
{
    struct Reply {
        int count = 0;
        bool hasText = false;
        std::string text;
    };
    auto request = [] {
        auto reply = std::make_shared<Reply>();
        RequestSystemClipboardText([reply](bool hasText, const std::string& text) {
            ++reply->count;
            reply->hasText = hasText;
            reply->text = text;
        });
        return reply;
    };
    for (const bool editorOpen : {false, true, false}) {
        SCOPED_TRACE(editorOpen);
        if (editorOpen)
            OpenEditor();
        else
            CloseEditor();
        EXPECT_EQ(SetSystemClipboardText("x"), editorOpen);
        const std::shared_ptr<Reply> reply = request();
        if (!editorOpen) {
            EXPECT_EQ(reply->count, 1) << "answered at once";
            EXPECT_FALSE(reply->hasText);
            continue;
        }
        ASSERT_TRUE(loop.RunUntil([&] { return reply->count > 0; }, 30000));
        EXPECT_TRUE(reply->hasText);
        EXPECT_EQ(reply->text, "x");
    }
}

TEST_F(ClipboardHelperTest, ARequestStillWaitingWhenTheEditorClosesIsAnsweredWithNoText)
{
    OpenEditor();
    onTick = nullptr; // the other program owns the clipboard but never answers
    other.Own("never given");
    int replies = 0;
    bool hadText = true;
    RequestSystemClipboardText([&](bool hasText, const std::string&) {
        ++replies;
        hadText = hasText;
    });
    loop.RunUntil([] { return false; }, 500);
    EXPECT_EQ(replies, 0);
    CloseEditor();
    EXPECT_EQ(replies, 1);
    EXPECT_FALSE(hadText);
}

} // namespace
} // namespace orl::test
