// Comparison routines per field type, group comparisons, null and surrogate values.
#include "engine/key_compare.h"

#include <cmath>
#include <cstring>

#include "engine/result_codes.h"

namespace engine {

namespace {

// Builds the value byte by byte, so neither the alignment of `p` nor the host's byte order
// matters; the bytes 34 12 give 0x1234. The result has 32 bits, so `n` may be at most 4, and
// LoadDouble joins two halves.
uint32_t Le(const void* p, int n) {
  const auto* b = static_cast<const uint8_t*>(p);
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

float LoadSingle(const void* p) {
  uint32_t bits = Le(p, 4);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

double LoadDouble(const void* p) {
  uint64_t bits =
      Le(p, 4) | (static_cast<uint64_t>(Le(static_cast<const uint8_t*>(p) + 4, 4)) << 32);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Compares instead of subtracting, since a difference could overflow or wrap and turn the order
// round.
template <class T>
int Sign(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Positive and negative zero come out equal. With a NaN on either side the result is -1 whichever
// way round the two are passed, so such keys have no consistent order; the index merge sees this
// as a break of its strict order and gives up.
template <class T>
int FloatSign(T a, T b) {
  if (a < b) return -1;
  if (a > b) return 1;
  if (a == b) return 0;
  return -1;  // a NaN cannot be ordered
}

// Bytes order as unsigned values, and a length of zero or less makes the two equal without reading
// them.
int CmpBytes(intptr_t length, const void* a, const void* b) {
  if (length <= 0) return 0;
  int c = std::memcmp(a, b, static_cast<size_t>(length));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
int CmpByte(intptr_t, const void* a, const void* b) {
  return Sign(Le(a, 1), Le(b, 1));
}
int CmpSmallInt(intptr_t, const void* a, const void* b) {
  // The casts to a signed type matter: FF FF must sort as -1, before 0, and not as 65535.
  return Sign(static_cast<int16_t>(Le(a, 2)), static_cast<int16_t>(Le(b, 2)));
}
int CmpWord(intptr_t, const void* a, const void* b) {
  return Sign(Le(a, 2), Le(b, 2));
}
// Upper 16 bits first, then the low byte: the numeric order of the 24-bit value.
int CmpRecNum(intptr_t, const void* a, const void* b) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  int c = Sign(Le(x + 1, 2), Le(y + 1, 2));
  return c != 0 ? c : Sign(x[0], y[0]);
}
int CmpLongInt(intptr_t, const void* a, const void* b) {
  return Sign(static_cast<int32_t>(Le(a, 4)), static_cast<int32_t>(Le(b, 4)));
}
int CmpLongWord(intptr_t, const void* a, const void* b) {
  return Sign(Le(a, 4), Le(b, 4));
}
int CmpSingle(intptr_t, const void* a, const void* b) {
  return FloatSign(LoadSingle(a), LoadSingle(b));
}
int CmpDouble(intptr_t, const void* a, const void* b) {
  return FloatSign(LoadDouble(a), LoadDouble(b));
}

// Types not listed, text and binary among them, order by their bytes. IndexRoutine must keep the
// same grouping of types, because amKeyRadixOrder goes from one table to the other by type.
tCmpRoutine KeyRoutine(int type) {
  switch (type) {
    case kFtByte:
      return CmpByte;
    case kFtSmallInt:
      return CmpSmallInt;
    case kFtWord:
    case kFtWord2:
      return CmpWord;
    case kFtRecNum:
      return CmpRecNum;
    case kFtLongInt:
      return CmpLongInt;
    case kFtLongWord:
      return CmpLongWord;
    case kFtSingle:
      return CmpSingle;
    case kFtDouble:
    case kFtDouble2:
      return CmpDouble;
    default:
      return CmpBytes;
  }
}

// Orders whole index items: the key, then the 3-byte record number right behind it, so equal keys
// still have a definite order. The fixed-width key routines ignore `width`, but it also locates
// the record number and so must be the key's true width.
template <tCmpRoutine Key>
int IndexCmp(intptr_t width, const void* a, const void* b) {
  int c = Key(width, a, b);
  if (c != 0) return c;
  return CmpRecNum(3, static_cast<const uint8_t*>(a) + width,
                   static_cast<const uint8_t*>(b) + width);
}

tCmpRoutine IndexRoutine(int type) {
  switch (type) {
    case kFtByte:
      return IndexCmp<CmpByte>;
    case kFtSmallInt:
      return IndexCmp<CmpSmallInt>;
    case kFtWord:
    case kFtWord2:
      return IndexCmp<CmpWord>;
    case kFtRecNum:
      return IndexCmp<CmpRecNum>;
    case kFtLongInt:
      return IndexCmp<CmpLongInt>;
    case kFtLongWord:
      return IndexCmp<CmpLongWord>;
    case kFtSingle:
      return IndexCmp<CmpSingle>;
    case kFtDouble:
    case kFtDouble2:
      return IndexCmp<CmpDouble>;
    default:
      return IndexCmp<CmpBytes>;
  }
}

// The key's bytes most significant first, as its key routine orders them.
bool KeyRadixOrder(tCmpRoutine routine, size_t width, tRadixOrder& order) {
  // Lists the bytes from the top one down, with the sign mask on the top byte only. For a signed
  // 4-byte key that is 3, 2, 1, 0 with 0x80 on byte 3: the top byte of -1 turns from FF into 7F
  // and sorts below that of 0, which turns into 80.
  auto little = [&](size_t bytes, uint8_t sign) {
    if (width != bytes) return false;
    for (size_t i = bytes; i-- > 0;) order.Add(i, i == bytes - 1 ? sign : 0);
    return true;
  };
  if (routine == IndexCmp<CmpBytes>) {
    // Leaves room for the three record number digits that amIndexRadixOrder adds after the key.
    if (width > tRadixOrder::kMaxDigits - 3) return false;
    for (size_t i = 0; i < width; ++i) order.Add(i);
    return true;
  }
  if (routine == IndexCmp<CmpByte>) return little(1, 0);
  if (routine == IndexCmp<CmpSmallInt>) return little(2, 0x80);
  if (routine == IndexCmp<CmpWord>) return little(2, 0);
  if (routine == IndexCmp<CmpLongInt>) return little(4, 0x80);
  if (routine == IndexCmp<CmpLongWord>) return little(4, 0);
  if (routine == IndexCmp<CmpRecNum>) return little(3, 0);
  // Floating-point keys and groups end here: no digit order is given for them, and callers have to
  // use the comparison routine.
  return false;
}

// Runs until a descriptor of length 0. Only when all fields are equal is `offset` the length of
// the whole group, such as 6 for fields of 4 and 2 bytes; after a difference it is the start of
// the field that differed.
int GroupCompare(const tGroupField* f, const uint8_t* a, const uint8_t* b, size_t& offset) {
  offset = 0;
  for (; f->length != 0; ++f) {
    int c = f->comparison(a + offset, b + offset);
    if (c != 0) return c;
    offset += static_cast<size_t>(f->length);
  }
  return 0;
}

bool AllBytes(const void* p, size_t n, uint8_t value) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != value) return false;
  }
  return true;
}

}  // namespace

// `length` counts only for types without a fixed width, and is then returned unchecked, even when
// it is zero or negative.
int32_t FieldWidth(int type, int32_t length) {
  switch (type) {
    case kFtByte:
      return 1;
    case kFtSmallInt:
    case kFtWord:
    case kFtWord2:
      return 2;
    case kFtRecNum:
      return 3;
    case kFtLongInt:
    case kFtLongWord:
    case kFtSingle:
      return 4;
    case kFtDouble:
    case kFtDouble2:
      return 8;
    default:
      return length;
  }
}

void amBuildKeyRank(int type, int32_t length, tCmpMethod& comparison) {
  SetCmpMethod(comparison, KeyRoutine(type), FieldWidth(type, length));
}

void amBuildIndexRank(int type, int32_t length, tCmpMethod& comparison) {
  SetCmpMethod(comparison, IndexRoutine(type), FieldWidth(type, length));
}

int amGroup(intptr_t descriptors, const void* a, const void* b) {
  size_t offset;
  return GroupCompare(reinterpret_cast<const tGroupField*>(descriptors),
                      static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), offset);
}

// The record number is compared only after all fields proved equal, which is when `offset` points
// just past the group.
int amGroupIndex(intptr_t descriptors, const void* a, const void* b) {
  size_t offset;
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  int c = GroupCompare(reinterpret_cast<const tGroupField*>(descriptors), x, y, offset);
  return c != 0 ? c : CmpRecNum(3, x + offset, y + offset);
}

// The array needs room for `count` + 1 entries, as the last one written is the terminator
// GroupCompare stops at. The comparison refers to the array by address, so the array must stay in
// place as long as the comparison is used.
void amBuildGroupRank(tGroupField* descriptors, int count, bool with_record_number,
                      tCmpMethod& comparison) {
  for (int i = 0; i < count; ++i) {
    amBuildKeyRank(descriptors[i].type, descriptors[i].length, descriptors[i].comparison);
  }
  descriptors[count] = tGroupField();
  SetCmpMethod(comparison, with_record_number ? amGroupIndex : amGroup,
               reinterpret_cast<intptr_t>(descriptors));
}

// Gives a digit order only if the item is exactly the key and a 3-byte record number. A 4-byte
// little-endian key yields the positions 3, 2, 1, 0, then 6, 5, 4. On false, `order` holds no
// digits.
bool amIndexRadixOrder(const tCmpMethod& comparison, size_t item_size, tRadixOrder& order) {
  order.count = 0;
  if (comparison.data < 0 || static_cast<size_t>(comparison.data) + 3 != item_size) return false;
  const auto width = static_cast<size_t>(comparison.data);
  if (!KeyRadixOrder(comparison.routine, width, order)) return false;
  for (size_t i = 3; i-- > 0;) order.Add(width + i);  // the record number, a 24-bit value
  return true;
}

// Finds a type that uses this key routine and takes the digits from its index routine, without the
// record number. Types that share a key routine share the index routine too, so the first match
// will do.
bool amKeyRadixOrder(const tCmpMethod& comparison, tRadixOrder& order) {
  order.count = 0;
  if (comparison.data < 0) return false;
  for (int type = 0; type <= kFtLastEngineType; ++type)
    if (KeyRoutine(type) == comparison.routine)
      return KeyRadixOrder(IndexRoutine(type), static_cast<size_t>(comparison.data), order);
  return false;
}

// Besides 1 and 0 this returns a negative code for an unknown type, so a plain test for nonzero
// would take an error for a null. Text is marked in its first byte and binary in its last, and
// both are never null at length 0.
int amIsFieldNull(int type, int32_t length, uint8_t null_byte, const void* value) {
  const auto* v = static_cast<const uint8_t*>(value);
  switch (type) {
    case kFtText:
      return length > 0 && v[0] == null_byte ? 1 : 0;
    case kFtByte:
      return v[0] == null_byte ? 1 : 0;
    case kFtBinary:
      return length > 0 && v[length - 1] == null_byte ? 1 : 0;
    case kFtSmallInt:
    case kFtWord:
    case kFtWord2:
    case kFtRecNum:
    case kFtLongInt:
    case kFtLongWord:
    case kFtSingle:
    case kFtDouble:
    case kFtDouble2:
      return AllBytes(v, static_cast<size_t>(FieldWidth(type, 0)), 0xFF) ? 1 : 0;
    default:
      return -kZnBadFieldType;
  }
}

int amNullField(int type, bool make_null, int32_t length, void* dest, uint8_t null_byte) {
  // Has to come before FieldWidth, which would take an unknown type for one of variable length.
  if (type < 0 || type > kFtLastEngineType) return -kZnBadFieldType;
  auto* d = static_cast<uint8_t*>(dest);
  const auto n = static_cast<size_t>(FieldWidth(type, length));
  if (n == 0 || length < 0) return 0;
  if (!make_null) {
    std::memset(d, type == kFtText ? ' ' : 0, n);
    return 0;
  }
  switch (type) {
    case kFtText:
      std::memset(d, ' ', n);
      d[0] = null_byte;
      break;
    case kFtBinary:
      std::memset(d, 0, n);
      d[n - 1] = null_byte;
      break;
    case kFtByte:
      d[0] = null_byte;
      break;
    // All bytes FF is what amIsFieldNull looks for in these types; in a signed integer the same
    // bits are -1.
    default:
      std::memset(d, 0xFF, n);
      break;
  }
  return 0;
}

// The marks differ from those of amIsFieldNull: a signed integer is a surrogate at its lowest
// value, such as -32768 for two bytes, not at all bytes FF. Returns -1 for a surrogate and 0
// otherwise, also for types not listed.
int amDomainKey(const void* value, int type, int32_t length, uint8_t null_byte) {
  const auto* v = static_cast<const uint8_t*>(value);
  bool surrogate = false;
  switch (type) {
    case kFtText:
      surrogate = length > 0 && v[0] == null_byte;
      break;
    case kFtByte:
      surrogate = v[0] == null_byte;
      break;
    case kFtBinary:
      surrogate = length > 0 && v[length - 1] == null_byte;
      break;
    case kFtSmallInt:
      surrogate = Le(v, 2) == 0x8000;
      break;
    case kFtWord:
    case kFtWord2:
      surrogate = Le(v, 2) == 0xFFFF;
      break;
    case kFtRecNum:
      surrogate = Le(v, 3) == 0xFFFFFF;
      break;
    case kFtLongInt:
      surrogate = Le(v, 4) == 0x80000000u;
      break;
    case kFtLongWord:
      surrogate = Le(v, 4) == 0xFFFFFFFFu;
      break;
    case kFtSingle:
      // Negative zero is tested by its bits because as a number it equals 0.0, which is an
      // ordinary value here.
      surrogate = std::isnan(LoadSingle(v)) || Le(v, 4) == 0x80000000u;
      break;
    case kFtDouble:
    case kFtDouble2:
      surrogate = std::isnan(LoadDouble(v)) || (Le(v + 4, 4) == 0x80000000u && Le(v, 4) == 0);
      break;
    case 21:
      surrogate = std::isnan(LoadSingle(v));
      break;
    case 22:
    case 23: {
      double d = LoadDouble(v);
      surrogate = std::isnan(d) || std::isinf(d);
      break;
    }
    default:
      break;
  }
  return surrogate ? -1 : 0;
}

int32_t bt2li(const void* p) {
  return static_cast<int32_t>(Le(p, 1));
}
int32_t wd2li(const void* p) {
  return static_cast<int32_t>(Le(p, 2));
}
// The cast to 16 bits extends the sign: FF FF gives -1 here and 65535 in wd2li.
int32_t sm2li(const void* p) {
  return static_cast<int16_t>(Le(p, 2));
}
// Unsigned values from 0x80000000 up come out negative.
int32_t li2li(const void* p) {
  return static_cast<int32_t>(Le(p, 4));
}
int32_t nm2li(const void* p) {
  return static_cast<int32_t>(Le(p, 3));
}
long double sg2ex(const void* p) {
  return LoadSingle(p);
}
long double db2ex(const void* p) {
  return LoadDouble(p);
}

}  // namespace engine
