// Byte layout of the number table ".ZNN" that a pack writes for a later replace: the state of
// the packed table when it was packed, then the new number of every old record. All integers
// little-endian. On disk, never renumber.
//   offset size  field
//        0   10  common header, kind 8, minor 1
//       10    4  records of the constant part at the pack
//       14    4  end of the change-log entries then: 32 + 6 * (added + modified + deleted)
//       18    4  highest record number then
//       22    4  added      (note: added, modified, deleted here; the log head stores
//       26    4  modified    added, deleted, modified)
//       30    4  deleted
//       34    4  live records: the records of the packed table
//       38    4  last surrogate value then
//       42    6  zero
//       48  4*k  entry of old record n at 48 + 4 * (n - 1): its new number, 0 when dropped.
//                Present only when the pack dropped a record.
#ifndef ENGINE_NUMBER_TABLE_FORMAT_H_
#define ENGINE_NUMBER_TABLE_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace engine {

inline constexpr size_t kNumberTableHeadSize = 48;
inline constexpr size_t kNtConstRecords = 10, kNtLogEnd = 14, kNtTotal = 18, kNtAdded = 22,
                        kNtModified = 26, kNtDeleted = 30, kNtLive = 34, kNtSurrogate = 38;

struct tNumberTableHead {
  uint32_t const_records = 0;
  uint32_t log_end = 32;
  uint32_t total = 0;
  uint32_t added = 0;
  uint32_t modified = 0;
  uint32_t deleted = 0;
  uint32_t live = 0;
  uint32_t surrogate = 0;

  uint32_t Images() const { return added + modified; }
  // Records of the copy the pack dropped.
  uint32_t Dropped() const { return total >= live ? total - live : 0; }
};

}  // namespace engine

#endif  // ENGINE_NUMBER_TABLE_FORMAT_H_
