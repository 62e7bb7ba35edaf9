// Byte layouts of the shared page cache: the dictionary file and the pool files that every
// engine process of one work directory maps. All integers 32-bit little-endian. The layouts
// hold offsets only, never addresses: each process maps the files where it likes.
//
// Dictionary "DBCDict":
//   offset size
//        0    4  0x10000, written when the file is first initialised
//        4    4  used size in bytes (16 when empty; 0 means not initialised)
//        8    4  number of group records
//       12    4  number of resource records
//       16       group records, then resource records, packed
//   group record (one per directory), length = name length + 9:
//        0    4  record length
//        4    4  0
//        8       directory, upper case, with its trailing delimiter, zero-terminated
//   resource record (one per cached object), length = name length + key length + 17:
//        0    4  record length
//        4    4  id, unique among the records
//        8    4  offset of its group record from the start of the file
//       12    4  user count
//       16       file name, upper case, zero-terminated, then the key bytes
//   New groups go after the last group (the resources move up); new resources are appended.
//   Every process that counts itself among a resource's users holds a shared byte-range lock
//   on byte kDictUserLockBase + id of the dictionary file (beyond its end) for as long as it
//   does: a count without a holder of that byte was left by processes that died.
//
// Pool files "<pool>_A" (allocation area) and "<pool>_R" (data area) each begin with a file
// header; the area follows at kPoolHeaderSize and its offsets count from there.
//        0    8  magic "VTCPOOLA" (_A) or "VTCPOOLR" (_R)
//        8    4  kind: 0 small, 1 paged
//       12    4  (_A only) change in progress: set while an area is rewritten in several
//                steps, so that the next taker of an abandoned mutex knows to reset the pool
//       16    4  (_A only) used size of the allocation area
//       20    4  (_A only) used size of the data area
//       24    4  (_A only) change count: odd while a change is in progress, raised again
//                when it ends and at every reset, so that a reader who copied bytes
//                without the mutex knows whether anything moved meanwhile
//       28    4  0
//
// Small pool ("CRP", "IRP") allocation area: entry count (4), then the entries, each as long
// as its image kind says: id (4), data offset in the data area (4), data size (4), then the
// image's own fields. The data area holds the objects' data back to back in entry order.
//
// Paged pool ("PPool") allocation area (P slots, O objects):
//        0    4  P            | 16   4  clock
//        4    4  free slots   | 20   4  hits
//        8    4  used slots   | 24   4  misses
//       12    4  used length of the index array in bytes (used x 4)
//       28    4  O
//       32  16P  page descriptors: owner id (0 free), page address | (valid length - 1),
//                time of last access, popularity
//   32+16P   16  0
//   48+16P   4P  index array: the used part sorted by (owner, address), then free slots
//   48+20P   4P  slot array: the used slots (in the order of the last eviction), then free
//   48+24P  20O  objects sorted by id: id, size, uncached size, time, popularity
// The data area holds the page of slot s at byte s x 4096.
#ifndef ENGINE_PAGE_CACHE_FORMAT_H_
#define ENGINE_PAGE_CACHE_FORMAT_H_

#include <cstdint>

namespace engine::cache_format {

inline constexpr uint32_t kDictMagic = 0x10000;
inline constexpr uint32_t kDictHeader = 16;
inline constexpr uint32_t kDictStep = 4096;
inline constexpr uint32_t kGroupFixed = 9;      // length + 0 + terminator
inline constexpr uint32_t kResourceFixed = 17;  // length + id + group + users + terminator
// Dictionary header fields.
inline constexpr uint32_t kDictUsedOffset = 4;
inline constexpr uint32_t kDictGroupsOffset = 8;
inline constexpr uint32_t kDictResourcesOffset = 12;
// Fields of a group or resource record, from its start.
inline constexpr uint32_t kRecordLengthOffset = 0;
inline constexpr uint32_t kRecordIdOffset = 4;  // 0 in a group record
inline constexpr uint32_t kGroupNameOffset = 8;
inline constexpr uint32_t kResourceGroupOffset = 8;
inline constexpr uint32_t kResourceUsersOffset = 12;
inline constexpr uint32_t kResourceNameOffset = 16;
// The first of the users' lock bytes (see above): every process relies on it, never move it.
inline constexpr uint64_t kDictUserLockBase = uint64_t{1} << 32;

inline constexpr uint32_t kPoolHeaderSize = 32;
inline constexpr char kAllocMagic[8] = {'V', 'T', 'C', 'P', 'O', 'O', 'L', 'A'};
inline constexpr char kDataMagic[8] = {'V', 'T', 'C', 'P', 'O', 'O', 'L', 'R'};
inline constexpr uint32_t kPoolKindOffset = 8;
inline constexpr uint32_t kPoolBusyOffset = 12;
inline constexpr uint32_t kPoolAllocSizeOffset = 16;
inline constexpr uint32_t kPoolDataSizeOffset = 20;
inline constexpr uint32_t kPoolChangesOffset = 24;
// Pool kinds: on disk, never renumber.
inline constexpr uint32_t kSmallPool = 0;
inline constexpr uint32_t kPagedPool = 1;

inline constexpr uint32_t kSmallEntryBase = 12;
// Fields of a small pool's entry, after the entry count.
inline constexpr uint32_t kEntryCountSize = 4;
inline constexpr uint32_t kEntryId = 0, kEntryDataAt = 4, kEntryDataSize = 8;

inline constexpr uint32_t kPageSize = 4096;
inline constexpr uint32_t kPagedHead = 32;
inline constexpr uint32_t kDescSize = 16;
inline constexpr uint32_t kObjectSize = 20;
inline constexpr uint32_t kFirstSlots = 32;
inline constexpr uint32_t kFirstDataSize = 131072;
inline constexpr uint32_t kReservedObjects = 4096;
// Field offsets of the paged allocation area's head.
inline constexpr uint32_t kSlots = 0, kFree = 4, kUsed = 8, kUsedLength = 12, kClock = 16,
                          kHits = 20, kMisses = 24, kObjects = 28;
// Field offsets of a page descriptor and of an object record.
inline constexpr uint32_t kDescOwner = 0, kDescPage = 4, kDescTime = 8, kDescPopularity = 12;
inline constexpr uint32_t kObjId = 0, kObjSize = 4, kObjUncached = 8, kObjTime = 12,
                          kObjPopularity = 16;
// Both keep a time of last access followed by a popularity.
inline constexpr uint32_t kStampTime = 0, kStampPopularity = 4;

inline constexpr uint32_t IndexOffset(uint32_t p) {
  return 48 + 16 * p;
}
inline constexpr uint32_t SlotArrayOffset(uint32_t p) {
  return 48 + 20 * p;
}
inline constexpr uint32_t ObjectTableOffset(uint32_t p) {
  return 48 + 24 * p;
}
inline constexpr uint32_t PagedAllocSize(uint32_t p, uint32_t o) {
  return 48 + 24 * p + 20 * o;
}

}  // namespace engine::cache_format

#endif  // ENGINE_PAGE_CACHE_FORMAT_H_
