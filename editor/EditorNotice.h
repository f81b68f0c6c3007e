#pragma once
// A plain notice where the editor's page would be: a few centred lines of
// text on the page's dark background, in a window of the plug-in's own
// inside the given parent. It is drawn with the X server's own requests (no
// toolkit runs in a host's process) into a picture that becomes the
// window's background, so that the server shows it again by itself
// whenever it is uncovered. Nothing here waits for the server: the window
// shows its colour at once, the text once the server has said which font
// it has (Pump). Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/XReplies.h"

namespace orl::editor {

class EditorNotice {
public:
    // The page's background and text colours (0xRRGGBB).
    static constexpr uint32_t kBackground = 0x17191d;
    static constexpr uint32_t kText = 0xd9dde5;

    EditorNotice() = default;
    ~EditorNotice() { Hide(); }
    EditorNotice(const EditorNotice&) = delete;
    EditorNotice& operator=(const EditorNotice&) = delete;

    // Shows lines in parent at width x height, in place of one shown
    // before. Without an X connection yet it shows once there is one (Pump).
    void Show(uint32_t parent, int width, int height, std::vector<std::string> lines);
    void Resize(int width, int height);
    void Hide();
    // Makes what could not be made before, draws the text once the font is
    // known. From the pump.
    void Pump();
    bool IsShown() const { return mParent != 0; }
    // The notice's window while it exists, else 0.
    uint32_t Window() const { return mWindow; }

private:
    void Make();
    void Draw();

    uint32_t mParent = 0;
    int mWidth = 0;
    int mHeight = 0;
    std::vector<std::string> mLines;
    uint32_t mWindow = 0;
    uint64_t mConnection = 0; // the generation the window and fonts were made on
    // The larger font is used when the server has it, else "fixed", which
    // every X server has.
    uint32_t mLargeFont = 0;
    uint32_t mFixedFont = 0;
    platform::PendingXReply mLargeInfo;
    platform::PendingXReply mFixedInfo;
    bool mLargeKnown = false;
    bool mFixedKnown = false;
    uint32_t mFont = 0; // the font chosen, once known
    int mCharWidth = 0;
    int mAscent = 0;
    int mDescent = 0;
    bool mDrawn = false;
};

} // namespace orl::editor
