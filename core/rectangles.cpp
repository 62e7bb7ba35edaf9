// Rectangle arithmetic of the window system.
#include "core/rectangles.h"

#include <algorithm>

namespace core {

namespace {
// Changes rectangles in place with 16-bit sums that wrap: the addition is done in int and cast
// back, so 32767 + 1 gives -32768. Grow and Intersect end in tRect_CheckEmpty, which turns a
// result without cells into all zeros, while Move and Union leave theirs as computed.
int16_t Add(int16_t a, int16_t b) {
  return static_cast<int16_t>(a + b);
}
}  // namespace

void tRect_Assign(tRect& r, int16_t ax, int16_t ay, int16_t bx, int16_t by) {
  r = tRect{{ax, ay}, {bx, by}};
}

void tRect_AssignWH(tRect& r, int16_t x, int16_t y, int16_t width, int16_t height) {
  tRect_Assign(r, x, y, Add(x, width), Add(y, height));
}

void tRect_Copy(tRect& destination, const tRect& source) {
  destination = source;
}

void tRect_Move(tRect& r, int16_t dx, int16_t dy) {
  r.A.X = Add(r.A.X, dx);
  r.B.X = Add(r.B.X, dx);
  r.A.Y = Add(r.A.Y, dy);
  r.B.Y = Add(r.B.Y, dy);
}

// Negative amounts shrink: (0,0)-(4,4) grown by (-2, 0) has both X at 2, so it is empty and
// becomes all zeros.
void tRect_Grow(tRect& r, int16_t dx, int16_t dy) {
  r.A.X = Add(r.A.X, static_cast<int16_t>(-dx));
  r.A.Y = Add(r.A.Y, static_cast<int16_t>(-dy));
  r.B.X = Add(r.B.X, dx);
  r.B.Y = Add(r.B.Y, dy);
  tRect_CheckEmpty(r);
}

void tRect_Intersect(tRect& r, const tRect& other) {
  r.A.X = std::max(r.A.X, other.A.X);
  r.A.Y = std::max(r.A.Y, other.A.Y);
  r.B.X = std::min(r.B.X, other.B.X);
  r.B.Y = std::min(r.B.Y, other.B.Y);
  tRect_CheckEmpty(r);
}

// An empty operand is not skipped: all zeros joined with (5,5)-(9,9) gives (0,0)-(9,9).
void tRect_Union(tRect& r, const tRect& other) {
  r.A.X = std::min(r.A.X, other.A.X);
  r.A.Y = std::min(r.A.Y, other.A.Y);
  r.B.X = std::max(r.B.X, other.B.X);
  r.B.Y = std::max(r.B.Y, other.B.Y);
}

bool tRect_Contains(const tRect& r, const tPoint& p) {
  return p.X >= r.A.X && p.X < r.B.X && p.Y >= r.A.Y && p.Y < r.B.Y;
}

bool tRect_Equals(const tRect& r, const tRect& other) {
  // Compares coordinates, so two empty rectangles are equal only if both have the same ones.
  return r == other;
}

bool tRect_Empty(const tRect& r) {
  return r.A.X >= r.B.X || r.A.Y >= r.B.Y;
}

void tRect_CheckEmpty(tRect& r) {
  if (tRect_Empty(r)) r = tRect();
}

}  // namespace core
