// The stored layout of resource files of objects. Every number is little-endian; every
// position is relative to the base B, where the header stands in the underlying stream. All
// values here are on disk: never renumber them.
//
// Header, data, index, trailer:
//   B+0        4  "FBPR"
//   B+4        4  position of the trailer T
//   B+8        4  position of the index (12 when the file is empty)
//   B+12       …  items, each as tStream::Put wrote it; replaced and deleted ones stay as dead
//                 bytes until a pack
//   B+index    …  the index
//   B+T        4  "FBBL"
//   B+T+4      4  T + 8, the length of the whole resource file from B
//
// Index: Count, Limit, Delta (16-bit each), Count entries in case-blind key order, then the
// Duplicates byte (0). An entry: item position (32-bit), item size in bytes (32-bit), key
// (short string).
//
// The label item, kept under the key "Label": the tag (a short string of 35 characters: 00,
// "KRF2", 00, a fixed text of 28 characters, 00), two 32-bit numbers, seven short strings.
//
// Marks met while looking for the header, walking back from the stream's position:
//   "FBBL" L     a trailer: the header lies at its position + 8 − L
//   "FBHF"       16 bytes further back
//   "NB02" off   a debug-information trailer: off bytes further back
//   "NE"         a 16-bit executable's new header: the resource file ends the stream
//   "MZ"         an executable: its 16-bit field at 0x3C locates the new header
#ifndef CORE_RESOURCE_FILE_FORMAT_H_
#define CORE_RESOURCE_FILE_FORMAT_H_

#include <cstdint>
#include <string_view>

namespace core::resource_format {

inline constexpr std::string_view kHeaderMagic = "FBPR";
inline constexpr std::string_view kTrailerMagic = "FBBL";
inline constexpr std::string_view kSkipMagic = "FBHF";
inline constexpr std::string_view kDebugMagic = "NB02";
inline constexpr std::string_view kNewExeMagic = "NE";
inline constexpr std::string_view kDosExeMagic = "MZ";

inline constexpr int kHeaderSize = 12;
inline constexpr int kTrailerSize = 8;
// What the header scan reads at each candidate.
inline constexpr int kProbeSize = 8;
inline constexpr int kSkipBack = 16;
// The DOS header up to and including its new-header field.
inline constexpr int kDosHeaderSize = 0x3E;
inline constexpr int kNewHeaderField = 0x3C;
// The header scan gives up after this many moves: nothing we write needs more than four.
inline constexpr int kMaxScanSteps = 64;

// An index entry in memory and on disk: position, size, then the key.
inline constexpr int kEntryKeyOffset = 8;
inline constexpr int kEntryRecordSize = kEntryKeyOffset + 256;
// The smallest stored entry: two numbers and an empty key.
inline constexpr int kMinEntrySize = kEntryKeyOffset + 1;
inline constexpr int16_t kIndexLimit = 0;
inline constexpr int16_t kIndexDelta = 8;

inline constexpr std::string_view kLabelKey = "Label";
inline constexpr int kLabelStrings = 7;
// The tag's fixed text is ours; a file with any other tag has no label.
inline constexpr std::string_view kLabelTag{"\0KRF2\0VETLAN OBJECT RESOURCE FILE \0", 35};

}  // namespace core::resource_format

#endif  // CORE_RESOURCE_FILE_FORMAT_H_
