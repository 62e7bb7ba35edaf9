// The pack of one table (`znUpdateTable`): its change log folded into a new constant part,
// deleted records dropped, the survivors renumbered 1..n in record-number order, every index
// rebuilt, optionally a number table ".ZNN" written for a later replace, and the new files
// put in the place of the old ones by the swap of table_pack_swap.h.
//
// The packer's road: znTableCopy of the live table into a temporary database, znUpdateTable
// of the copy with kPackNumberTable | kPackSpaceCheck, the copy's ".ZAS", ".ZDT" and ".ZNN"
// moved into "$TECHTAB" beside the live table (amMovePackedFiles), then znTableReplace.
#ifndef ENGINE_TABLE_PACK_H_
#define ENGINE_TABLE_PACK_H_

#include <cstdint>
#include <string>

#include "engine/result_codes.h"

namespace engine {

// The flag word of znUpdateTable.
enum : uint32_t {
  kPackLoaderBits = 0x03,
  kPackCopyRejects = 0x08,
  kPackRebuildIndexes = 0x10,
  kPackSpaceCheck = 0x20,
  kPackNumberTable = 0x40,
  kPackRepack = 0x80,
  kPackRepackLarge = 0x100,
  kPackVerify = 0x200,
};

// Opens the table itself (mode 0x300) and closes it on every way out. The records rejected
// for duplicate unique keys (under kPackNumberTable: found and kept), or a negative result.
tZnResult znUpdateTable(const std::string& path, const std::string& access_password,
                        const std::string& second_password, uint32_t flags);
tZnResult amUpdateTable(const std::string& path, const std::string& access_password,
                        const std::string& second_password, uint32_t flags);

// Moves the packed ".ZAS", ".ZDT" and ".ZNN" of the table `packed` into "$TECHTAB" beside
// the table `live` (the folder made when missing), the data file last; stale files there are
// replaced. The packed table keeps its head and log.
tZnResult amMovePackedFiles(const std::string& packed, const std::string& live);

}  // namespace engine

#endif  // ENGINE_TABLE_PACK_H_
