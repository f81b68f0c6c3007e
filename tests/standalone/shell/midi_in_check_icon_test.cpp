// The MIDI input list's check marks, pixel by pixel where their shapes lie:
// outline and fill edges, the tick, the anti-aliased corners, the clear inside.
#include <gtest/gtest.h>

#include "standalone/shell/MidiInCheckIcon.h"

namespace {

struct Pixel {
    bool checked;
    int column, row;
    int r, g, b, a;
};

class CheckIconPixels : public ::testing::TestWithParam<Pixel> {};

TEST_P(CheckIconPixels, HaveTheirColourAndCoverage)
{
    const Pixel& p = GetParam();
    const orl::shell::CheckIconPixels icon = orl::shell::BuildMidiInCheckIcon(p.checked);
    const size_t at = static_cast<size_t>((p.row * orl::shell::kCheckIconSize + p.column) * 4);
    EXPECT_EQ(int{icon[at]}, p.r);
    EXPECT_EQ(int{icon[at + 1]}, p.g);
    EXPECT_EQ(int{icon[at + 2]}, p.b);
    EXPECT_EQ(int{icon[at + 3]}, p.a);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CheckIconPixels,
    ::testing::Values(
        // unchecked: a grey outline one pixel in from the square's edge, clear inside and out
        Pixel{false, 4, 14, 142, 142, 147, 255},  // on the outline
        Pixel{false, 14, 14, 0, 0, 0, 0},         // the middle
        Pixel{false, 1, 14, 0, 0, 0, 0},          // outside
        Pixel{false, 4, 4, 142, 142, 147, 88},    // the rounded corner, partly covered
        Pixel{false, 5, 5, 142, 142, 147, 255},
        // checked: the blue square, the white tick over it
        Pixel{true, 14, 6, 0, 122, 255, 255},     // fill away from the tick
        Pixel{true, 12, 18, 255, 255, 255, 255},  // the tick's corner
        Pixel{true, 19, 10, 255, 255, 255, 255},  // along the long stroke
        Pixel{true, 5, 5, 0, 122, 255, 193},      // the rounded corner, partly covered
        Pixel{true, 4, 4, 0, 0, 0, 0},            // outside the corner
        Pixel{true, 3, 14, 0, 0, 0, 0}));         // just outside the edge

} // namespace
