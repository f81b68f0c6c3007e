#include "editor/EditorNotice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orl::editor {

namespace {

using platform::PendingXReply;

// Core font names: a bold 18-pixel face, and the one every server has.
constexpr const char* kLargeFontName = "-misc-fixed-bold-r-normal--18-*-*-*-*-*-iso8859-1";
constexpr const char* kFixedFontName = "fixed";
constexpr int kLineGap = 6;
// A core text request carries at most this many bytes.
constexpr std::size_t kMaxTextBytes = 255;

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
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    int bits = 0;
    while (shift + bits < 32 && ((mask >> (shift + bits)) & 1u) != 0)
        ++bits;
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
    const uint32_t sum = ((rgb >> 16) & 0xff) + ((rgb >> 8) & 0xff) + (rgb & 0xff);
    return sum > 3 * 128 ? screen->white_pixel : screen->black_pixel;
}

// The shared connection, when it is still the one of generation.
xcb_connection_t* Connection(uint64_t generation, int* screen = nullptr)
{
    xcb_connection_t* c = platform::SharedXConnection(screen);
    return c && platform::SharedXConnectionGeneration() == generation ? c : nullptr;
}

} // namespace

void EditorNotice::Show(uint32_t parent, int width, int height, std::vector<std::string> lines)
{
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
    const uint32_t values[] = {Pixel(screen, EditorNotice::kBackground), 0, screen->default_colormap};
    xcb_create_window(c, screen->root_depth, mWindow, mParent, 0, 0, Side(mWidth), Side(mHeight), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
    xcb_map_window(c, mWindow);
    // The server answers for each font whether it has it, and its size.
    mLargeFont = xcb_generate_id(c);
    xcb_open_font(c, mLargeFont, static_cast<uint16_t>(std::strlen(kLargeFontName)), kLargeFontName);
    mLargeInfo.Start(c, xcb_query_font(c, mLargeFont).sequence);
    mFixedFont = xcb_generate_id(c);
    xcb_open_font(c, mFixedFont, static_cast<uint16_t>(std::strlen(kFixedFontName)), kFixedFontName);
    mFixedInfo.Start(c, xcb_query_font(c, mFixedFont).sequence);
    mLargeKnown = mFixedKnown = false;
    mFont = 0;
    mDrawn = false;
}

void EditorNotice::Pump()
{
    if (mParent == 0)
        return;
    if (mWindow != 0 && !Connection(mConnection)) {
        // Gone with its connection: made again on the next one.
        mLargeInfo.Cancel();
        mFixedInfo.Cancel();
        mWindow = mLargeFont = mFixedFont = mFont = 0;
    }
    if (mWindow == 0)
        Make();
    if (mWindow == 0 || mDrawn)
        return;
    // The answers for both fonts: the large one is used when the server
    // has it; "fixed" only once that is known.
    auto look = [this](platform::PendingXReply& info, uint32_t font, bool& known) {
        if (known || !info.IsWaiting()) {
            known = true;
            return;
        }
        void* reply = nullptr;
        const PendingXReply::Status status = info.Poll(&reply);
        if (status == PendingXReply::Status::kWaiting)
            return;
        known = true;
        if (status != PendingXReply::Status::kAnswered || mFont != 0)
            return std::free(reply);
        const auto* metrics = static_cast<const xcb_query_font_reply_t*>(reply);
        mFont = font;
        mCharWidth = std::max<int>(1, metrics->max_bounds.character_width);
        mAscent = metrics->font_ascent;
        mDescent = metrics->font_descent;
        std::free(reply);
    };
    look(mLargeInfo, mLargeFont, mLargeKnown);
    if (!mLargeKnown)
        return;
    look(mFixedInfo, mFixedFont, mFixedKnown);
    if (mFont != 0 || mFixedKnown)
        Draw(); // with no font at all, the plain colour stays
}

void EditorNotice::Draw()
{
    int number = 0;
    xcb_connection_t* c = Connection(mConnection, &number);
    xcb_screen_t* screen = c ? ScreenOf(c, number) : nullptr;
    mDrawn = true;
    if (!screen || mFont == 0)
        return;
    const uint32_t picture = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, picture, mWindow, Side(mWidth), Side(mHeight));
    const uint32_t gc = xcb_generate_id(c);
    const uint32_t background[] = {Pixel(screen, EditorNotice::kBackground)};
    xcb_create_gc(c, gc, picture, XCB_GC_FOREGROUND, background);
    const xcb_rectangle_t all = {0, 0, Side(mWidth), Side(mHeight)};
    xcb_poly_fill_rectangle(c, picture, gc, 1, &all);
    const uint32_t text[] = {Pixel(screen, EditorNotice::kText), background[0], mFont};
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, text);
    const int lineHeight = mAscent + mDescent + kLineGap;
    const int total = static_cast<int>(mLines.size()) * lineHeight - kLineGap;
    int top = std::max(0, (mHeight - total) / 2);
    for (const std::string& line : mLines) {
        const std::size_t bytes = std::min(line.size(), kMaxTextBytes);
        const int width = static_cast<int>(bytes) * mCharWidth;
        const int left = std::max(0, (mWidth - width) / 2);
        xcb_image_text_8(c, static_cast<uint8_t>(bytes), picture, gc, static_cast<int16_t>(left),
                         static_cast<int16_t>(top + mAscent), line.data());
        top += lineHeight;
    }
    // The window keeps the picture as its background; the server draws it.
    const uint32_t backgroundPicture[] = {picture};
    xcb_change_window_attributes(c, mWindow, XCB_CW_BACK_PIXMAP, backgroundPicture);
    xcb_clear_area(c, 0, mWindow, 0, 0, 0, 0);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, picture);
    xcb_flush(c);
}

void EditorNotice::Resize(int width, int height)
{
    if (width == mWidth && height == mHeight)
        return;
    mWidth = width;
    mHeight = height;
    xcb_connection_t* c = mWindow != 0 ? Connection(mConnection) : nullptr;
    if (!c)
        return;
    const uint32_t size[] = {Side(width), Side(height)};
    xcb_configure_window(c, mWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    if (mDrawn) {
        mDrawn = false;
        Draw();
    }
    xcb_flush(c);
}

void EditorNotice::Hide()
{
    mLargeInfo.Cancel();
    mFixedInfo.Cancel();
    if (xcb_connection_t* c = mWindow != 0 ? Connection(mConnection) : nullptr) {
        xcb_destroy_window(c, mWindow);
        xcb_close_font(c, mLargeFont);
        xcb_close_font(c, mFixedFont);
        xcb_flush(c);
    }
    mParent = 0;
    mWindow = mLargeFont = mFixedFont = mFont = 0;
    mLines.clear();
    mDrawn = false;
}

} // namespace orl::editor
