// The stored layout of object streams: object tags, string lengths, the versioned data block
// and the graph header with its reference table. Every number is little-endian. All values
// here are on disk: never renumber them.
//
// Object (written by tStream::Put):
//   nil      2  00 00
//   object   2  FF FF
//            1+ class name as a short string (length byte, characters as the class is named)
//            …  the object's own data (its Store)
//            …  graph mode only, when handlers attached objects: a versioned block of version 1
//               holding each attached object as written by Put
//   old      2  a numeric tag (the StoreID a class was registered under), then its data
//
// Strings:
//   short    1 length byte, characters (nil: one zero byte)
//   ansi     4 signed length, characters (below 1: empty)
//   counted  2 length, characters without terminator (nil: length 0)
//   compact  n+1 bytes holding length*4 + n, then characters; n is 0 up to 63, 1 up to 16383,
//            2 up to 4194303, 3 above
//
// Versioned data block, header then data:
//   +0 1  FA
//   +1 1  version
//   +2 2  length from the FA byte to the end of the data, header included (at most 65535)
//   +4 1  FB
//
// Graph around one top-level object (P is the position right after the magic):
//   +0 4  magic D4 02 96 49
//   +4 4  offset of the reference table from P, 0 when the graph has no references
//   +8 …  the object
//   table: magic (4), entry count (2), per entry: object number (2) and the object's tag
//          position minus P (4, signed)
// An object reference inside the data is its number (2), FFFF for nil. The older magic
// D2 02 96 49 has absolute positions and an absolute table offset.
#ifndef CORE_OBJECT_STREAM_FORMAT_H_
#define CORE_OBJECT_STREAM_FORMAT_H_

#include <cstdint>

namespace core::stream_format {

inline constexpr int16_t kNilTag = 0;
inline constexpr int16_t kNamedTag = -1;

inline constexpr uint8_t kBlockStart = 0xFA;
inline constexpr uint8_t kBlockEnd = 0xFB;
inline constexpr int kBlockHeaderSize = 5;
inline constexpr int32_t kMaxBlockLength = 0xFFFF;
// ReadVersion's answer where no block header stands.
inline constexpr uint8_t kNoVersion = 255;

// Compact lengths: the largest length of each width.
inline constexpr uint32_t kCompact1Max = 63;
inline constexpr uint32_t kCompact2Max = 16383;
inline constexpr uint32_t kCompact3Max = 4194303;
inline constexpr uint32_t kCompact4Max = 0x3FFFFFFF;

inline constexpr uint32_t kGraphMagic = 0x499602D4;     // positions relative to P
inline constexpr uint32_t kOldGraphMagic = 0x499602D2;  // absolute positions
inline constexpr int kGraphHeaderSize = 8;
inline constexpr int kGraphEntrySize = 6;
inline constexpr uint16_t kNilRef = 0xFFFF;
// Object numbers run from 1 to this.
inline constexpr uint16_t kMaxGraphObjects = 65534;
inline constexpr uint8_t kAttachedVersion = 1;

// Pieces of the long string forms.
inline constexpr int32_t kWritePiece = 65535;
inline constexpr int32_t kReadPiece = 16384;
// Text lines are looked for in windows of this many bytes.
inline constexpr int32_t kLineWindow = 255;

}  // namespace core::stream_format

#endif  // CORE_OBJECT_STREAM_FORMAT_H_
