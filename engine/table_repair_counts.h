// What a repair may believe of a table's record count. Both repairs ask the same witnesses,
// so that the numbers the log builds on are the numbers the record repair keeps.
#ifndef ENGINE_TABLE_REPAIR_COUNTS_H_
#define ENGINE_TABLE_REPAIR_COUNTS_H_

#include <cstdint>

namespace engine {

class tTab;

// A damaged or gainsaid head is not trusted beyond what the data area can hold, and intact
// records are never cut for a count that is too small.
struct tWalkCounts {
  int64_t data_end = 0;  // the data area's bytes that exist
  uint32_t limit = 0;    // the size of the record sets: the most records the data area can
                         // hold, or a sound head's count where that is more
  uint32_t least = 0;    // the records the constant part keeps at least (fillers up to it)
  uint32_t reach = 0;    // the numbers the walk follows through damage
  uint32_t base = 0;     // the constant record count the change log builds on
};

// `t` is open in repair mode.
tWalkCounts WalkCounts(tTab& t);

}  // namespace engine

#endif  // ENGINE_TABLE_REPAIR_COUNTS_H_
