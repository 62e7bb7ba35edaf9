// The field-type codes 0 to 22 that every description, record, converter and comparator of the
// layer shares: stored width, default display width and value class. Codes are stored in
// description files and records: never renumber.
#ifndef DBLAYER_FIELD_TYPES_H_
#define DBLAYER_FIELD_TYPES_H_

#include <cstdint>

namespace dblayer {

enum FieldTypeCode : uint8_t {
  ftNone = 0,
  ftAsciz = 1,     // characters ended by a zero byte; width size + 1
  ftBoolean = 2,
  ftChar = 3,
  ftDate = 4,      // unsigned 16-bit day number, 0 and 0xFFFF empty
  ftMemo = 5,      // zero-ended; width size + 1
  ftString = 6,    // length byte; width size + 1
  ftTime = 7,      // signed 32-bit
  ftMasked = 8,    // 16-bit shown as "*****"
  ftShortInt = 9,
  ftByte = 10,
  ftInteger = 11,
  ftWord = 12,
  ftLongInt = 13,
  ftSingle = 14,
  ftReal = 15,     // 6-byte real
  ftComp = 16,
  ftDouble = 17,
  ftExtended = 18,
  ftBlock32 = 19,
  ftPeriod = 20,
  ftCode = 21,     // hierarchical code; width = size
  ftBinary = 22,   // byte block; width size + 1
};
inline constexpr int kFieldTypeCount = 23;

// The fixed byte width of a code (code and 0x7F): 0 for the codes whose width comes from the
// size (1, 5, 6, 21, 22), for 0 and for codes above 22.
uint16_t FixedTypeWidth(uint8_t code);
// Byte width of a field of the code and size: size + 1 for 1, 5, 6, 22; size for 21.
uint16_t TypeWidth(uint8_t code, uint16_t size);
// The default display width; codes above 22 give 0.
uint16_t DefaultDisplayWidth(uint8_t code);
// 0 none, 1 info word, 2 bounds, 3 bounds and decimals.
uint8_t ValueClass(uint8_t code);
// Whether the code's width comes from the field's size.
bool SizedType(uint8_t code);

}  // namespace dblayer

#endif  // DBLAYER_FIELD_TYPES_H_
