// The engine's twelve field types: their widths, key and index comparisons, group
// comparisons, null values and the surrogate values a key may not take. Numbers are stored
// little-endian.
#ifndef ENGINE_KEY_COMPARE_H_
#define ENGINE_KEY_COMPARE_H_

#include <cstddef>
#include <cstdint>

#include "engine/sort_search.h"

namespace engine {

// Field types; stored in table descriptions: never renumber.
enum : int16_t {
  kFtText = 0,
  kFtBinary = 1,
  kFtByte = 2,
  kFtSmallInt = 3,
  kFtWord = 4,
  kFtWord2 = 5,
  kFtRecNum = 6,
  kFtLongInt = 7,
  kFtLongWord = 8,
  kFtSingle = 9,
  kFtDouble = 10,
  kFtDouble2 = 11,
  kFtLastEngineType = 11,
};

// The width of a type, or `length` for the sized types 0 and 1 (and types above 11).
int32_t FieldWidth(int type, int32_t length);

// Builds the comparison of two keys of the type; a type above 11 counts as type 0.
void amBuildKeyRank(int type, int32_t length, tCmpMethod& comparison);
// Keys, then the 24-bit record numbers that follow them.
void amBuildIndexRank(int type, int32_t length, tCmpMethod& comparison);
// The byte order an index comparison of items of `item_size` bytes (key, then record number)
// amounts to, for the types that have one (not the floating ones): false when it has none.
bool amIndexRadixOrder(const tCmpMethod& comparison, size_t item_size, tRadixOrder& order);
// The same for a key comparison (amBuildKeyRank) alone: keys it calls equal are then equal
// byte for byte.
bool amKeyRadixOrder(const tCmpMethod& comparison, tRadixOrder& order);

// One field of a group; the array ends with an entry of length 0.
struct tGroupField {
  tCmpMethod comparison;
  int32_t length = 0;
  int16_t type = 0;
};
// Fills the comparisons of the `count` fields, writes the end entry at index `count` (the
// array must hold count + 1 entries) and builds the group comparison, which with
// `with_record_number` orders equal groups by the record numbers following the fields.
// The descriptors must outlive the comparison.
void amBuildGroupRank(tGroupField* descriptors, int count, bool with_record_number,
                      tCmpMethod& comparison);
int amGroup(intptr_t descriptors, const void* a, const void* b);
int amGroupIndex(intptr_t descriptors, const void* a, const void* b);

// 1 when the value is null, 0 when not; -18 for a type above 11.
int amIsFieldNull(int type, int32_t length, uint8_t null_byte, const void* value);
// Writes the null value (make_null) or the empty value; -18 and nothing written for a type
// above 11, else 0.
int amNullField(int type, bool make_null, int32_t length, void* dest, uint8_t null_byte);
// -1 (true) for a value a key may not take, else 0.
int amDomainKey(const void* value, int type, int32_t length, uint8_t null_byte);

// Conversions of stored numbers.
int32_t bt2li(const void* p);
int32_t wd2li(const void* p);
int32_t sm2li(const void* p);
int32_t li2li(const void* p);
int32_t nm2li(const void* p);
long double sg2ex(const void* p);
long double db2ex(const void* p);

}  // namespace engine

#endif  // ENGINE_KEY_COMPARE_H_
