// The rectangle's edges and extent: those of the standardised rectangle, with
// the platform's arithmetic for infinite and not-a-number sizes.
#include "Rect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {

// Equal as doubles, with not-a-number equal to itself.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(Rect, EdgesAreThoseOfTheStandardisedRectangle) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        double origin, size;
        double min, max, extent;
    } cases[] = {
        {"positive size", 10, 30, 10, 40, 30},
        {"negative size: measured from the other edge", 40, -30, 10, 40, 30},
        {"zero size", 10, 0, 10, 10, 0},
        {"negative zero size", 10, -0.0, 10, 10, 0},
        {"size +infinity", 10, inf, 10, inf, inf},
        {"size -infinity: far edge not a number", 190, -inf, -inf, nan, inf},
        {"size not a number", 10, nan, 10, nan, nan},
        {"origin -infinity", -inf, 30, -inf, -inf, 30},
        {"origin not a number", nan, 30, nan, nan, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same rule along both axes.
        const Rect horizontal{c.origin, 5, c.size, 7};
        EXPECT_TRUE(same(horizontal.minX(), c.min)) << horizontal.minX();
        EXPECT_TRUE(same(horizontal.maxX(), c.max)) << horizontal.maxX();
        EXPECT_TRUE(same(horizontal.width(), c.extent)) << horizontal.width();
        const Rect vertical{5, c.origin, 7, c.size};
        EXPECT_TRUE(same(vertical.minY(), c.min)) << vertical.minY();
        EXPECT_TRUE(same(vertical.maxY(), c.max)) << vertical.maxY();
        EXPECT_TRUE(same(vertical.height(), c.extent)) << vertical.height();
    }
}

TEST(Rect, StandardisedKeepsTheAreaWithAnOriginAtTheMinimumCorner) {
    EXPECT_EQ((Rect{450, 480, -50, -20}.standardised()), (Rect{400, 460, 50, 20}));
    EXPECT_EQ((Rect{1, 2, 3, 4}.standardised()), (Rect{1, 2, 3, 4}));
    // Equality is field for field, as reported.
    EXPECT_NE((Rect{450, 480, -50, -20}), (Rect{400, 460, 50, 20}));
}

}  // namespace
}  // namespace velmora
