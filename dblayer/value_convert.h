// Conversion of stored values between numeric codes and between string codes, with their
// clamping rules, and the less-than comparators that order stored values of each code.
#ifndef DBLAYER_VALUE_CONVERT_H_
#define DBLAYER_VALUE_CONVERT_H_

#include <cstddef>
#include <cstdint>

namespace dblayer {

// Codes 9 to 18 read as a number; 0 for any other code.
long double Ext(const void* value, uint8_t code);
// Clamps a value outside the range of codes 9 to 13 to the nearest value that is no empty
// marker; true when clamped.
bool IsOverFlow(long double& x, uint8_t code);
// True when the value was stored without clamping and without loss.
bool NumericConvert(const void* value, uint8_t from, void* target, uint8_t to);
// Codes 1, 5 and 6; a negative limit means the target's default (65519 for a memo, else 255).
// True when the whole string fitted.
bool StrConvert(const void* value, uint8_t from, void* target, int32_t limit, uint8_t to);

// Less-than of two stored values of one code, each `width` bytes long.
using tLessFunc = bool (*)(const void* a, const void* b, size_t width);
tLessFunc LessZarnexFunc(uint8_t code);

bool LessByte(const void* a, const void* b, size_t width);
bool LessDate(const void* a, const void* b, size_t width);
bool LessTime(const void* a, const void* b, size_t width);
bool LessInteger(const void* a, const void* b, size_t width);
bool LessWord(const void* a, const void* b, size_t width);
bool LessLongInt(const void* a, const void* b, size_t width);
// A total order: a NaN orders after every number and equal to another NaN.
bool LessSingle(const void* a, const void* b, size_t width);
bool LessDouble(const void* a, const void* b, size_t width);
bool LessPeriod(const void* a, const void* b, size_t width);
// The first 256 bytes within the width, unsigned.
bool LessBinary(const void* a, const void* b, size_t width);
// Byte by byte until they differ or the first has a zero byte, within 256 positions and the
// width.
bool LessAsciz(const void* a, const void* b, size_t width);

}  // namespace dblayer

#endif  // DBLAYER_VALUE_CONVERT_H_
