// The stored layout of named-item files, the layout of a Windows 32-bit resource file (.RES).
// Every number is little-endian; every item starts at a multiple of 4. All values here are on
// disk: never renumber them.
//
// The file opens with an empty entry of 32 bytes:
//   00 00 00 00  20 00 00 00  FF FF 00 00  FF FF 00 00  then 16 zero bytes
// Then each item:
//   +0  4  data size D
//   +4  4  header size H = 24 + size of type + size of name, rounded up to a multiple of 4
//   +8  …  the type, then the name: each an ordinal (FF FF and a 16-bit number, 4 bytes) or
//          UTF-16 characters ended by a zero character; names are written in upper case
//   …  16  data version (4), memory flags (2), language id (2), version (4),
//          characteristics (4)
//   …      zero bytes up to H (the padding follows the 16-byte block, not the name)
//   +H  D  the data, then zero bytes up to a multiple of 4
//
// In memory a type or a name is a short string in CP866; an ordinal is the 4 characters FF FF
// and its number's two bytes.
#ifndef CORE_RES_FORMAT_H_
#define CORE_RES_FORMAT_H_

#include <cstdint>

namespace core::res_format {

inline constexpr uint16_t kOrdinalMark = 0xFFFF;
inline constexpr int kOrdinalSize = 4;
// Data size and header size.
inline constexpr int kSizesSize = 8;
inline constexpr int kBlockSize = 16;
// The header without type and name.
inline constexpr int kFixedHeaderSize = kSizesSize + kBlockSize;
inline constexpr int kEmptyEntrySize = 32;
inline constexpr int kAlignment = 4;
// Characters of a type or name kept when reading.
inline constexpr int kMaxNameChars = 255;

// Offsets in the 16-byte block.
inline constexpr int kMemoryFlagsAt = 4;
inline constexpr int kLanguageAt = 6;
// Memory flags of a new item: movable, pure, discardable.
inline constexpr uint16_t kNewItemMemoryFlags = 0x1030;

// The type of items that hold an object stream.
inline constexpr uint16_t kObjectType = 55;

}  // namespace core::res_format

#endif  // CORE_RES_FORMAT_H_
