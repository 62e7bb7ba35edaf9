// The description file ".ZST", byte by byte. Integers little-endian. A short string is a
// length byte and its characters (absent: one zero byte). A fixed name of capacity c is c + 1
// bytes: the length and c positions, written as they stand. A collection is Count, Limit,
// Delta (16-bit each) and its items; a sorted one adds a Duplicates byte. An object item is a
// 16-bit type number and the object's record; 0 alone is an absent item.
//
//   tag            6   05 'N' F8 and "1.7" | "1.8" | "1.9" | "2.0"
//   name           9   fixed name, capacity 8
//   title          ss
//   directory      ss  as written; the reader puts the file's own directory instead
//   aliases        sorted collection of 13-byte items: name (fixed, 10), field index (i16)
//   schema fields  sorted collection of items 1002, 1003, 1004, 1008
//   tables         sorted collection of items 1005
//   further value  2
//   flags          1   bit 0 key follows, bit 1 extension value follows
//   key            9   bit 0: fixed name, capacity 8, characters scrambled
//   extension      4   bit 1
//   projects       rest: "kv_projects 1.7", name collection, per project a table-name
//                  collection; then, when some project has properties, "kv_subprop 1.7" and
//                  per project a record collection of 11-byte records (table name as a fixed
//                  name of capacity 8, table flags, access level)
//
// Schema field 1002: name (fixed, 10), title ss, type 1, visual 1, size 2, picture ss, usage
// list ss (one character per use: the table's index; one zero byte from 256 tables on).
//   1008 adds the characteristic (1); 1003 adds the low and high bound texts (ss, ss);
//   1004 is 1003 and the decimals (1).
// Table 1005: name (fixed, 8), directory ss, title ss, kind 1, maximum data number 4, further
// byte 1, table flags 1, open mode 2, field collection (items 1007, no Duplicates byte),
// stored flags 1 (bit 0 access level follows, bit 1 protection level and key follow), access
// level 1, protection level 1, key 9 (scrambled).
// Table field 1007: flag word 4, access level 1, alias marker 4 (0: no alias), alias name
// (fixed, 10) and alias title ss when the marker is not 0, schema-field index (i16, -1 none),
// one zero byte.
#ifndef DBLAYER_SCHEMA_FILE_FORMAT_H_
#define DBLAYER_SCHEMA_FILE_FORMAT_H_

#include <cstdint>
#include <string_view>

namespace dblayer::zst_format {

inline constexpr int kTagSize = 6;
// On disk, never change.
inline constexpr uint8_t kTag17[kTagSize] = {0x05, 'N', 0xF8, '1', '.', '7'};
inline constexpr uint8_t kTag18[kTagSize] = {0x05, 'N', 0xF8, '1', '.', '8'};
inline constexpr uint8_t kTag19[kTagSize] = {0x05, 'N', 0xF8, '1', '.', '9'};
inline constexpr uint8_t kTag20[kTagSize] = {0x05, 'N', 0xF8, '2', '.', '0'};

inline constexpr std::string_view kProjectsMark = "kv_projects 1.7";
inline constexpr std::string_view kSubPropMark = "kv_subprop 1.7";
inline constexpr uint16_t kPropRecordSize = 11;

inline constexpr uint8_t kDefHasKey = 1;
inline constexpr uint8_t kDefHasExtension = 2;
inline constexpr uint8_t kTableHasAccess = 1;
inline constexpr uint8_t kTableHasProtection = 2;
// Any value but 0 announces an alias; readers test only against 0.
inline constexpr uint32_t kAliasMarker = 1;
// Usage lists are written only below this many tables.
inline constexpr int kUsageTableLimit = 256;

}  // namespace dblayer::zst_format

#endif  // DBLAYER_SCHEMA_FILE_FORMAT_H_
