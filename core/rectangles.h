// Rectangles of the character-cell window system: 16-bit cell coordinates, A the top-left
// cell, B the cell just beyond the bottom-right corner. A rectangle is empty when
// A.X >= B.X or A.Y >= B.Y; the canonical empty rectangle is all zeros.
#ifndef CORE_RECTANGLES_H_
#define CORE_RECTANGLES_H_

#include <cstdint>

namespace core {

struct tPoint {
  int16_t X = 0;
  int16_t Y = 0;
  bool operator==(const tPoint&) const = default;
};

struct tRect {
  tPoint A;
  tPoint B;
  bool operator==(const tRect&) const = default;
};

void tRect_Assign(tRect& r, int16_t ax, int16_t ay, int16_t bx, int16_t by);
// A = (x, y), B = (x + width, y + height).
void tRect_AssignWH(tRect& r, int16_t x, int16_t y, int16_t width, int16_t height);
void tRect_Copy(tRect& destination, const tRect& source);
void tRect_Move(tRect& r, int16_t dx, int16_t dy);
// A moves by (-dx, -dy), B by (dx, dy); the result is made canonical.
void tRect_Grow(tRect& r, int16_t dx, int16_t dy);
// The common part, made canonical.
void tRect_Intersect(tRect& r, const tRect& other);
// The smallest rectangle holding both (not made canonical).
void tRect_Union(tRect& r, const tRect& other);
bool tRect_Contains(const tRect& r, const tPoint& p);
bool tRect_Equals(const tRect& r, const tRect& other);
bool tRect_Empty(const tRect& r);
// An empty rectangle becomes all zeros.
void tRect_CheckEmpty(tRect& r);

}  // namespace core

#endif  // CORE_RECTANGLES_H_
