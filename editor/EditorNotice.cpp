/*
 * Paints centred text once into a pixmap and hands that to the server as the window's background.
 * Show stores what to display and Make sends the window and font requests; Pump then collects the
 * font answers over later turns, settles on a font and calls Draw. mParent says that a notice is
 * wanted, mWindow that its window was asked for, mDrawn that no painting is due. Window and font
 * ids count only on the connection generation in mConnection, so Pump starts over when that
 * generation is gone.
 */
#include "editor/EditorNotice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orl::editor {

namespace {

using platform::PendingXReply;

// Core font names, best first: a scalable sans face (servers with Type 1
// fonts have it), an 18-pixel bitmap face, and the one every server has.
constexpr std::array<const char*, 3> kFontNames = {
    "-*-helvetica-medium-r-normal--17-*-*-*-p-*-iso8859-1",
    "-misc-fixed-medium-r-normal--18-*-*-*-*-*-iso8859-1",
    "fixed",
};
constexpr int kLineGap = 6;
// A core text request carries at most this many bytes.
constexpr std::size_t kMaxTextBytes = 255;

// X sizes are 16 bits wide and a window or pixmap of size 0 is refused, so 0 becomes 1.
uint16_t Side(int size)
{
    return static_cast<uint16_t>(std::clamp(size, 1, 32767));
}

xcb_screen_t* ScreenOf(xcb_connection_t* c, int number)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem > 0 && i < number; ++i)
        xcb_screen_next(&it);
    return it.rem > 0 ? it.data : nullptr;
}

// One colour channel of rgb placed where mask says.
uint32_t Channel(uint32_t value8, uint32_t mask)
{
    // An empty mask has no lowest set bit, so the search below would never find its end.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    int bits = 0;
    while (shift + bits < 32 && ((mask >> (shift + bits)) & 1u) != 0)
        ++bits;
    // Keeps the top bits for a narrow channel and widens for a deep one: 0x17 under mask 0xf800 (5
    // bits, shift 11) gives 2, placed as 0x1000.
    const uint32_t scaled = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
    return (scaled << shift) & mask;
}

// The screen's pixel for rgb (0xRRGGBB) on its default visual; on a visual
// without direct colour, black or white, whichever is nearer.
uint32_t Pixel(xcb_screen_t* screen, uint32_t rgb)
{
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id != screen->root_visual)
                continue;
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR)
                return Channel((rgb >> 16) & 0xff, v.data->red_mask) | Channel((rgb >> 8) & 0xff, v.data->green_mask) |
                       Channel(rgb & 0xff, v.data->blue_mask);
        }
    }
    // Compares the channel average with 128: kBackground sums to 77 and turns black, kText to 667
    // and turns white, so the text stays readable.
    const uint32_t sum = ((rgb >> 16) & 0xff) + ((rgb >> 8) & 0xff) + (rgb & 0xff);
    return sum > 3 * 128 ? screen->white_pixel : screen->black_pixel;
}

} // namespace

void EditorNotice::Show(uint32_t parent, int width, int height, std::vector<std::string> lines)
{
    // Must run while mWindow and the font ids still name the old notice. lines is a copy of its
    // own, so clearing mLines here cannot empty it.
    Hide();
    if (parent == 0)
        return;
    mParent = parent;
    mWidth = width;
    mHeight = height;
    mLines = std::move(lines);
    Make();
}

void EditorNotice::Make()
{
    int number = 0;
    xcb_connection_t* c = platform::SharedXConnection(&number);
    xcb_screen_t* screen = c ? ScreenOf(c, number) : nullptr;
    if (!screen)
        return; // no connection yet: Pump makes it
    mConnection = platform::SharedXConnectionGeneration();
    // The screen's own depth and colours, whatever the parent's are.
    mWindow = xcb_generate_id(c);
    // Values follow the order of the mask bits. Border pixel and colormap are given because the
    // defaults come from the parent, and the server refuses those when the depth or visual
    // differs.
    const uint32_t values[] = {Pixel(screen, EditorNotice::kBackground), 0, screen->default_colormap};
    xcb_create_window(c, screen->root_depth, mWindow, mParent, 0, 0, Side(mWidth), Side(mHeight), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
    xcb_map_window(c, mWindow);
    // The server answers for each font whether it has it, and its sizes.
    static_assert(kFontNames.size() == kFonts);
    for (std::size_t i = 0; i < kFonts; ++i) {
        Font& font = mFonts[i];
        font.known = font.found = false;
        font.widths.clear();
        // The query follows the open without waiting. If the font is missing, the id names nothing
        // and the query is refused too, which ChooseFont takes as not found.
        font.id = xcb_generate_id(c);
        xcb_open_font(c, font.id, static_cast<uint16_t>(std::strlen(kFontNames[i])), kFontNames[i]);
        font.info.Start(c, xcb_query_font(c, font.id).sequence);
    }
    mFont = nullptr;
    mDrawn = false;
}

// Goes through the fonts in order of preference and stops at the first one still unanswered. With
// the first refused and the second waiting it returns null; once the second is found it is
// returned, and the third is never polled.
const EditorNotice::Font* EditorNotice::ChooseFont()
{
    for (Font& font : mFonts) {
        if (!font.known) {
            void* reply = nullptr;
            const PendingXReply::ReplyState status = font.info.Poll(&reply);
            if (status == PendingXReply::ReplyState::kWaiting)
                return nullptr; // a better font may still come
            font.known = true;
            if (status == PendingXReply::ReplyState::kAnswered) {
                const auto* metrics = static_cast<const xcb_query_font_reply_t*>(reply);
                font.found = true;
                font.ascent = metrics->font_ascent;
                font.descent = metrics->font_descent;
                font.defaultWidth = std::max<int>(1, metrics->max_bounds.character_width);
                font.firstChar = metrics->min_char_or_byte2;
                // A font whose characters all share one size may send no list; widths then stays
                // empty and TextWidth uses defaultWidth throughout.
                const xcb_charinfo_t* chars = xcb_query_font_char_infos(metrics);
                for (int i = 0; i < xcb_query_font_char_infos_length(metrics); ++i)
                    font.widths.push_back(chars[i].character_width);
            }
            std::free(reply);
        }
        if (font.found)
            return &font;
    }
    return nullptr;
}

int EditorNotice::TextWidth(const Font& font, const std::string& text) const
{
    int width = 0;
    // Bytes are read as unsigned, so that those above 127 do not become negative indexes. With
    // firstChar 32, 'A' (65) reads widths[33]; a byte outside the table counts as defaultWidth.
    for (unsigned char ch : text) {
        const int at = static_cast<int>(ch) - font.firstChar;
        width += at >= 0 && at < static_cast<int>(font.widths.size()) ? font.widths[static_cast<std::size_t>(at)]
                                                                      : font.defaultWidth;
    }
    return width;
}

// Drops the local state and sends the server nothing. mParent, the size and mLines stay, which
// lets Pump make the same notice again.
void EditorNotice::Forget()
{
    for (Font& font : mFonts)
        font.info.Cancel();
    mWindow = 0;
    mFont = nullptr;
    mDrawn = false;
}

void EditorNotice::Pump()
{
    if (mParent == 0)
        return;
    if (mWindow != 0 && !platform::SharedXConnectionOf(mConnection))
        Forget(); // gone with its connection: made again on the next one
    if (mWindow == 0)
        Make();
    if (mWindow == 0 || mDrawn)
        return;
    if (!mFont)
        mFont = ChooseFont();
    // ChooseFont returns null both while an answer is due and when no font exists; only with every
    // font known is it the latter, and polling can end.
    const bool allKnown = std::all_of(mFonts.begin(), mFonts.end(), [](const Font& f) { return f.known; });
    if (mFont)
        Draw(*mFont);
    else if (allKnown)
        mDrawn = true; // no font at all: the plain colour stays
}

void EditorNotice::Draw(const Font& font)
{
    int number = 0;
    xcb_connection_t* c = platform::SharedXConnectionOf(mConnection, &number);
    xcb_screen_t* screen = c ? ScreenOf(c, number) : nullptr;
    // Set before the screen check, so a failed attempt is not repeated on each Pump; Forget clears
    // it when the connection is replaced.
    mDrawn = true;
    if (!screen)
        return;
    const uint32_t picture = xcb_generate_id(c);
    // A background pixmap must have the window's depth, and Make used root_depth as well.
    xcb_create_pixmap(c, screen->root_depth, picture, mWindow, Side(mWidth), Side(mHeight));
    const uint32_t gc = xcb_generate_id(c);
    const uint32_t background[] = {Pixel(screen, EditorNotice::kBackground)};
    xcb_create_gc(c, gc, picture, XCB_GC_FOREGROUND, background);
    const xcb_rectangle_t all = {0, 0, Side(mWidth), Side(mHeight)};
    // A new pixmap's contents are undefined until filled.
    xcb_poly_fill_rectangle(c, picture, gc, 1, &all);
    const uint32_t text[] = {Pixel(screen, EditorNotice::kText), background[0], font.id};
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, text);
    const int lineHeight = font.ascent + font.descent + kLineGap;
    // The last line has no gap below it. Two lines of ascent 14 and descent 4 give 2 * 24 - 6 =
    // 42; in a height of 400 the first top is 179 and its baseline 193.
    const int total = static_cast<int>(mLines.size()) * lineHeight - kLineGap;
    int top = std::max(0, (mHeight - total) / 2);
    for (const std::string& full : mLines) {
        // The length is sent as a uint8_t, so 256 bytes would wrap to 0.
        const std::string line = full.substr(0, kMaxTextBytes);
        const int left = std::max(0, (mWidth - TextWidth(font, line)) / 2);
        xcb_image_text_8(c, static_cast<uint8_t>(line.size()), picture, gc, static_cast<int16_t>(left),
                         static_cast<int16_t>(top + font.ascent), line.data());
        top += lineHeight;
    }
    // The window keeps the picture as its background; the server draws it.
    const uint32_t backgroundPicture[] = {picture};
    // Changing the background repaints nothing by itself; the clear does, and its zero width and
    // height reach to the window's far edges.
    xcb_change_window_attributes(c, mWindow, XCB_CW_BACK_PIXMAP, backgroundPicture);
    xcb_clear_area(c, 0, mWindow, 0, 0, 0, 0);
    xcb_free_gc(c, gc);
    // Gives up only the id: the server keeps the pixmap for as long as the window uses it as
    // background.
    xcb_free_pixmap(c, picture);
    xcb_flush(c);
}

void EditorNotice::Resize(int width, int height)
{
    if (width == mWidth && height == mHeight)
        return;
    // Stored even without a window, so that a later Make or first Draw uses the new size.
    mWidth = width;
    mHeight = height;
    xcb_connection_t* c = mWindow != 0 ? platform::SharedXConnectionOf(mConnection) : nullptr;
    if (!c)
        return;
    const uint32_t size[] = {Side(width), Side(height)};
    xcb_configure_window(c, mWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    // The old picture has the old size and would be tiled or cut off in the resized window.
    if (mDrawn && mFont)
        Draw(*mFont);
    xcb_flush(c);
}

void EditorNotice::Hide()
{
    if (xcb_connection_t* c = mWindow != 0 ? platform::SharedXConnectionOf(mConnection) : nullptr) {
        xcb_destroy_window(c, mWindow);
        for (const Font& font : mFonts)
            xcb_close_font(c, font.id);
        xcb_flush(c);
    }
    // Runs without a connection too, since pending answers must be dropped either way. Clearing
    // mParent then keeps Pump from making the window again.
    Forget();
    mParent = 0;
    mLines.clear();
}

} // namespace orl::editor
