// Snapshots of a table's change-log state and the two difference lists derived from the log
// entries up to a snapshot: records changed or added since the constant part (with the
// position of their latest image) and records deleted since then. Snapshots of one table are
// shared (one per log end), counted, kept newest first in the table's list, and a new
// snapshot's lists are built from the newest built older one plus the entries after it.
#ifndef ENGINE_LOG_SNAPSHOT_H_
#define ENGINE_LOG_SNAPSHOT_H_

#include <cstdint>
#include <memory>

#include "engine/result_set.h"
#include "engine/table.h"
#include "engine/virtual_array.h"

namespace engine {

// A record address: a record number, or an image position in ".ZDR" with this bit set.
inline constexpr uint32_t kImageAddress = 0x1000000;

struct tPhoto : tResultSnapshot {
  int32_t ref_count = 0;
  tTab* table = nullptr;  // null once the table is freed
  tLogState state;
  bool built = false;
  std::unique_ptr<tVArray> deleted;  // 3-byte record numbers, ascending, no repeats
  std::unique_ptr<tVArray> changed;  // number (3) + image position (3), ascending by number

  // The end of its entries in ".ZDN"; snapshots are ordered by it.
  int64_t LogEnd() const { return state.EntriesEnd(); }
  uint32_t TotalRecords() const override { return state.total; }
};

// The table's state (from memory when it holds its log-head lock, else read under the lock
// without waiting for transactions) as a snapshot with one more reference.
tZnResult amMakePhoto(tTab& table, tPhoto*& out);
// The snapshot of `state`: an existing one of the same log end, or a new one; one more
// reference.
tPhoto* amPhotoFromHead(tTab& table, const tLogState& state);
// Counted assignment: `ref` takes `photo` (or none) and its old snapshot loses a reference.
void AssignPhoto(tPhoto*& ref, tPhoto* photo);
// A shared holder for a result set; it takes over one reference and drops it when the last
// holder goes.
std::shared_ptr<tResultSnapshot> HoldPhoto(tPhoto* photo);
void amFreePhoto(tPhoto& photo);
// The table is freed: its snapshots lose their lists and their table.
void DetachPhoto(tPhoto& photo);
// Frees unreferenced snapshots except the newest, the newest built one outside any
// transaction and the newest built one of a transaction newer than that.
void amPackPhotos(tTab& table);

// Builds the lists of `photo`. With `number` above 0 also answers where that record is in
// `address`: its image position | kImageAddress when changed or added, the number when
// untouched; -45 when deleted, -44 beyond the snapshot's records. -80 for damaged entries.
tZnResult amBuildDiffViles(tPhoto& photo, uint32_t number, uint32_t* address);
tZnResult amIsRecordExist(tTab& table, const tLogState& state, uint32_t number, uint32_t& address);

// Comparators.
int amCmpPhoto(const tPhoto* a, const tPhoto* b);  // by log end; none counts as 32
int ListComparePhoto(const tPhoto* a, const tPhoto* b);
int CmpLogState(const tLogState& a, const tLogState& b);
int amDiffKey(intptr_t data, const void* a, const void* b);    // number, then position
int amDiffIndex(intptr_t data, const void* a, const void* b);  // the same, descending
int amINDEX_Nmbr(intptr_t data, const void* a, const void* b);
// The entry order: by number only (`with_position` false) or with the position, ascending or
// descending.
void amBuildDifferRank(bool with_position, bool descending, tCmpMethod& method);

// Snapshot result sets.
tZnResult znMakePhoto(std::unique_ptr<tReqResult>& out, tTableHandle table);
// All records that exist in the source's snapshot (or a new one of `table`).
tZnResult amCreateRecPhotoSAB(tReqResult* source, std::unique_ptr<tReqResult>& out, tTab& table);
tZnResult amCopyPhoto(tReqResult& result, const tReqResult* source);

}  // namespace engine

#endif  // ENGINE_LOG_SNAPSHOT_H_
