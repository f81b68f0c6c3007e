#pragma once
// A plain notice where the editor's page would be: a few centred lines of
// text on the page's dark background, in a window of the plug-in's own
// inside the given parent. It is drawn with the X server's own requests (no
// toolkit runs in a host's process) into a picture that becomes the
// window's background, so that the server shows it again by itself
// whenever it is uncovered. Nothing here waits for the server: the window
// shows its colour at once, the text once the server has said which font
// it has (Pump). Main thread only.
#include <array>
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
    // The lines shown, empty when none.
    const std::vector<std::string>& Lines() const { return mLines; }
    // The notice's window while it exists, else 0.
    uint32_t Window() const { return mWindow; }

private:
    // A font asked of the server, and what it answered.
    struct Font {
        uint32_t id = 0;
        platform::PendingXReply info;
        bool known = false; // answered, or refused
        bool found = false;
        int ascent = 0;
        int descent = 0;
        int defaultWidth = 0;
        int firstChar = 0;
        std::vector<int16_t> widths; // from firstChar on
    };
    // Fonts tried in this order: larger faces, and "fixed", which every X
    // server has.
    static constexpr std::size_t kFonts = 3;

    void Make();
    // Takes the server's answers; the font to draw with once the best
    // there is is known, else null.
    const Font* ChooseFont();
    void Draw(const Font& font);
    int TextWidth(const Font& font, const std::string& text) const;
    void Forget();

    uint32_t mParent = 0;
    int mWidth = 0;
    int mHeight = 0;
    std::vector<std::string> mLines;
    uint32_t mWindow = 0;
    uint64_t mConnection = 0; // the generation the window and fonts were made on
    std::array<Font, kFonts> mFonts;
    const Font* mFont = nullptr; // chosen, once known
    bool mDrawn = false;
};

} // namespace orl::editor
