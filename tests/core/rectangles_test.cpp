// Rectangles: growing, intersecting and joining, containment on the exclusive edges.
#include "core/rectangles.h"

#include <gtest/gtest.h>

namespace core {
namespace {

tRect R(int16_t ax, int16_t ay, int16_t bx, int16_t by) {
  tRect r;
  tRect_Assign(r, ax, ay, bx, by);
  return r;
}

TEST(RectanglesTest, GrowIntersectUnion) {
  tRect r = R(0, 0, 2, 2);
  // Each edge moves in by 1, which gives (1, 1, 1, 1): no width is left, so the result becomes all
  // zeros.
  tRect_Grow(r, -1, -1);
  EXPECT_EQ(r, R(0, 0, 0, 0));  // empty, made canonical
  r = R(2, 2, 4, 5);
  // A moves out by (1, 2) and B does too: 2-1, 2-2, 4+1, 5+2.
  tRect_Grow(r, 1, 2);
  EXPECT_EQ(r, R(1, 0, 5, 7));

  const tRect left = R(0, 0, 3, 3);
  const tRect right = R(5, 1, 8, 4);
  r = left;
  // The overlap would start at x = 5 and end at x = 3, so there is none.
  tRect_Intersect(r, right);
  EXPECT_EQ(r, R(0, 0, 0, 0));
  r = left;
  tRect_Intersect(r, R(1, 2, 9, 9));
  EXPECT_EQ(r, R(1, 2, 3, 3));
  r = left;
  tRect_Union(r, right);
  EXPECT_EQ(r, R(0, 0, 8, 4));
  // The inverted argument adds nothing: min(0, 9) stays 0, max(8, 1) stays 8 and max(4, 1) stays
  // 4.
  tRect_Union(r, R(9, 9, 1, 1));  // not made canonical
  EXPECT_EQ(r, R(0, 0, 8, 4));
}

TEST(RectanglesTest, ContainsMoveAndSizes) {
  tRect r;
  tRect_AssignWH(r, 10, 5, 3, 2);
  EXPECT_EQ(r, R(10, 5, 13, 7));
  EXPECT_TRUE(tRect_Contains(r, {10, 5}));
  EXPECT_TRUE(tRect_Contains(r, {12, 6}));
  EXPECT_FALSE(tRect_Contains(r, {13, 6}));  // on B's edges
  EXPECT_FALSE(tRect_Contains(r, {12, 7}));
  tRect_Move(r, -10, 1);
  EXPECT_TRUE(tRect_Equals(r, R(0, 6, 3, 8)));
  tRect copy;
  tRect_Copy(copy, r);
  EXPECT_EQ(copy, r);
  EXPECT_FALSE(tRect_Empty(r));
  // Equal x edges mean no width; in the next check B's y lies above A's, which counts as empty
  // too.
  EXPECT_TRUE(tRect_Empty(R(3, 0, 3, 9)));
  EXPECT_TRUE(tRect_Empty(R(0, 4, 9, 3)));
}

}  // namespace
}  // namespace core
