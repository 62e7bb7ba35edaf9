// Byte layouts of a table's files. All integers little-endian; record numbers 24-bit. Every
// file starts with the 10-byte common header (file_header.h). On disk, never renumber.
//
// Head ".ZNB": 48-byte header, then one 16-byte descriptor per element (fields, then keys).
//   offset size  header field
//        0   10  common header, kind 0, minor 1
//       10    2  number of elements (fields + keys), 1..4095
//       12    2  number of fields
//       14    2  number of elements with a key kind
//       16    2  total length of the fields (record length - 3)
//       18    8  prepared data password (all zero: not enciphered)
//       26    8  prepared access password
//       34    8  prepared second password
//       42    1  code page (160: the platform's case conversion for keys)
//       43    5  zero
//   offset size  element descriptor
//        0   10  name, zero padded, no terminator at 10 characters
//       10    1  bits 6-7 element kind, bits 4-5 key kind, bits 0-3 field type (fields)
//       11    1  part key: length of the part; else 0
//       12    2  key: 0-based number of its (first) field; field: 0, and then byte 13 is
//       13    1    field flags: bit 0 element flag 0x80 (length <= 384),
//                  bit 1 element flag 0x40 (key kind 2, type 2..8)
//       14    2  field: length; compound key: number of fields; part key: 0-based start
//
// Associator ".ZAS":
//        0   10  common header, kind 1, minor 3
//       10    4  CRC-32 of the 28 header bytes with this field zero (from 0xFFFFFFFF,
//                no final inversion)
//       14    4  header size: 28
//       18    4  records in the constant part (N)
//       22    2  number of elements (K)
//       24    4  indexed mark: 0xFFFFFFFF indexes valid, 0 not
//       28  4(N+1) record offsets in the data area; entry N is the data area's end
//  32+4N   12K   key heads: 0 (4), index area offset (4), index area size (4)
//
// Data ".ZDT" (minor 4): header (H bytes), data area (D), header copy (H), trailer (18:
// the first 18 header bytes with the CRC recomputed over them).
//        0   10  common header, kind 2, minor 4
//       10    4  CRC-32 of the H header bytes with this field zero
//       14    4  H: 52, plus record length + fields + 1 for storage kind 2; <= 65536
//       18    4  storage kind 0, 1 or 2
//       22    4  D, data area length
//       26    2  record length
//       28    4  records in the constant part
//       32    8  prepared data password
//       40    4  highest surrogate key value in the constant part
//       44    4  CRC-32 chained over every record image, from 0xFFFFFFFF
//       48    4  record changes folded in since the last whole rebuild
//       52  RL   kind 2 only: the record template
//   52+RL  F+1   kind 2 only: per field slot (0 = record number) 1 when it may be left out
// Minor 2: the same with a 44-byte header. Minor 1: a 32-byte header and no copy/trailer:
//   0 common, 10 record length (2), 12 records (4), 16 data password (8), 24 surrogate (4),
//   28 reserved (4); data area to the end of file; storage kind 0.
//
// Change log ".ZDN": 32-byte header, then A + X + M entries of 6 bytes (record number,
// 1-based image position in ".ZDR" or 0 for a deletion).
//        0   10  common header, kind 3, minor 1
//       10    4  highest surrogate value so far
//       14    3  total records (constant part + added)
//       17    3  added (A)
//       20    3  deletion entries (X)
//       23    3  change entries (M)
//       26    6  transaction identifier holding the table, zero when none
// Change log ".ZDR": 32-byte header, then A + M full record images from offset 32.
//        0   10  common header, kind 4, minor 1
//       10    2  record length
//       12    8  prepared data password
//       20   12  zero
#ifndef ENGINE_TABLE_FORMAT_H_
#define ENGINE_TABLE_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace engine {

inline constexpr size_t kHeadHeaderSize = 48;
inline constexpr size_t kHeadDescSize = 16;
inline constexpr size_t kElemDescSize = 18;  // the API's element description
inline constexpr size_t kAssocHeaderSize = 28;
inline constexpr size_t kKeyHeadSize = 12;
inline constexpr size_t kDataHeaderSize = 52;
inline constexpr size_t kDataHeaderSizeMinor2 = 44;
inline constexpr size_t kDataHeaderSizeMinor1 = 32;
inline constexpr size_t kDataTrailerSize = 18;
inline constexpr size_t kMaxDataHeaderSize = 65536;
inline constexpr size_t kLogHeaderSize = 32;
inline constexpr size_t kLogEntrySize = 6;
inline constexpr size_t kRecNumSize = 3;

// Head header offsets.
inline constexpr size_t kHeadElements = 10, kHeadFields = 12, kHeadKeyed = 14,
                        kHeadFieldLength = 16, kHeadDataPswd = 18, kHeadAccessPswd = 26,
                        kHeadSecondPswd = 34, kHeadCodePage = 42;
// Associator header offsets.
inline constexpr size_t kAssocCrc = 10, kAssocHeaderLen = 14, kAssocRecords = 18,
                        kAssocElements = 22, kAssocIndexed = 24;
// Data header offsets.
inline constexpr size_t kDataCrc = 10, kDataHeaderLen = 14, kDataStorage = 18, kDataLength = 22,
                        kDataRecordLength = 26, kDataRecords = 28, kDataPswd = 32,
                        kDataSurrogate = 40, kDataConstCrc = 44, kDataChangesFolded = 48,
                        kDataTemplate = 52;
// ".ZDN" header offsets.
inline constexpr size_t kLogSurrogate = 10, kLogTotal = 14, kLogAdded = 17, kLogDeleted = 20,
                        kLogChanged = 23, kLogTransId = 26;
// ".ZDR" header offsets.
inline constexpr size_t kImgRecordLength = 10, kImgPswd = 12;

// Element kinds, key kinds and code pages as stored.
enum : uint8_t { kElemField = 0, kElemCompound = 1, kElemPart = 2 };
enum : uint8_t { kKeyNone = 0, kKeyDuplicates = 1, kKeyUnique = 2, kKeySurrogate = 3 };
inline constexpr uint8_t kCodePagePlatform = 160;
inline constexpr uint32_t kIndexedMark = 0xFFFFFFFF;
// Storage kinds of the data area.
enum : uint32_t { kStoreTrimCiphered = 0, kStoreTrim = 1, kStoreTemplate = 2 };

// Limits.
inline constexpr uint32_t kMaxKeyFieldLength = 384;  // longest keyed field, longest key
inline constexpr uint32_t kMaxRecNum = 0xFFFFFE;
inline constexpr uint32_t kMaxElements = 4095;

}  // namespace engine

#endif  // ENGINE_TABLE_FORMAT_H_
