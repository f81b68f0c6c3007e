/*
 * Draws a check mark without any drawing library: for each pixel centre it computes the distance
 * to a rounded square and, when checked, to a tick of two line segments, and turns that distance
 * into alpha. All lengths are pixels of the 28 by 28 grid, whose middle is 14.
 */
#include "standalone/shell/MidiInCheckIcon.h"

#include <algorithm>
#include <cmath>

namespace orl::shell {

namespace {

constexpr double kCentre = 14.0;
constexpr double kInnerHalf = 5.5;  // half-size 10.5 less the corner radius
constexpr double kCornerRadius = 5.0;
constexpr double kTickHalfWidth = 2.2;

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kOutline = {142, 142, 147};
constexpr Rgb kFill = {0, 122, 255};
constexpr Rgb kTick = {255, 255, 255};

double Clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// Signed distance to the rounded square, negative inside.
double SquareDistance(double x, double y)
{
    const double qx = std::abs(x - kCentre) - kInnerHalf;
    const double qy = std::abs(y - kCentre) - kInnerHalf;
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - kCornerRadius;
}

double SegmentDistance(double x, double y, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax;
    const double dy = by - ay;
    // t is the nearest point's place along the segment, held between its ends; the two ends must
    // differ, or this divides by zero.
    const double t = Clamp01(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy));
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

double TickDistance(double x, double y)
{
    return std::min(SegmentDistance(x, y, 8.0, 14.5, 12.0, 18.5), SegmentDistance(x, y, 12.0, 18.5, 20.0, 9.5));
}

} // namespace

CheckIconPixels BuildMidiInCheckIcon(bool checked)
{
    CheckIconPixels pixels{};
    for (int row = 0; row < kCheckIconSize; ++row) {
        for (int column = 0; column < kCheckIconSize; ++column) {
            const double x = column + 0.5;
            const double y = row + 0.5;
            const double d = SquareDistance(x, y);
            Rgb colour = checked ? kFill : kOutline;
            // The filled square reaches full strength one pixel in from its edge; the outline is
            // full from the edge to 2 pixels in and fades over one pixel on each side. At x 14.5,
            // y 4.5 d is -1, so both give 1.
            double coverage = checked ? Clamp01(-d) : Clamp01(2.0 - std::abs(d + 1.0));
            if (checked) {
                if (const double tick = TickDistance(x, y); tick < kTickHalfWidth) {
                    colour = kTick;
                    coverage = Clamp01(kTickHalfWidth - tick);
                }
            }
            if (coverage <= 0.0)
                continue; // fully transparent
            uint8_t* p = &pixels[static_cast<size_t>((row * kCheckIconSize + column) * 4)];
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = static_cast<uint8_t>(std::lround(coverage * 255.0));
        }
    }
    return pixels;
}

} // namespace orl::shell
