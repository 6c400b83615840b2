// The helper's one rectangle: element frames, screen regions, text boxes and
// the rectangles of label candidates.
#pragma once

#include <cmath>

namespace velmora {

// A rectangle as the platform's geometry (CGRect) understands it: an origin
// and a size kept exactly as reported, where a negative width or height
// measures from the other edge. The edges and the extent are those of the
// standardised rectangle, computed as the platform computes them:
//
//   min = origin + size when size < 0, else origin
//   max = min + |size|
//
// so a width of -infinity gives minX -infinity and maxX not-a-number, and a
// not-a-number size gives not-a-number for the far edge and the extent. Every
// comparison with such an edge is false; min and max (std::min, std::max)
// return their first argument when the second is not a number, so where an
// overlap takes min and max of two rectangles' edges the argument order
// decides which rectangle's edge stands in.
struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    double minX() const { return w < 0 ? x + w : x; }
    double minY() const { return h < 0 ? y + h : y; }
    double width() const { return std::fabs(w); }
    double height() const { return std::fabs(h); }
    double maxX() const { return minX() + width(); }
    double maxY() const { return minY() + height(); }

    // The same area with a size of no sign: origin at the minimum corner.
    Rect standardised() const { return Rect{minX(), minY(), width(), height()}; }

    // Field for field, as reported (not standardised).
    bool operator==(const Rect&) const = default;
};

}  // namespace velmora
