// Repair of a damaged change log (`znRepairTableLog`): every record version whose values are
// valid is kept, deletions of existing records are kept, impossible versions become filler
// additions deleted at once; the new log is written under temporary names and swapped in,
// the old parts kept as backups (names in table_repair_format.h) for the caller to delete.
#ifndef ENGINE_TABLE_REPAIR_H_
#define ENGINE_TABLE_REPAIR_H_

#include <string>

#include "engine/result_codes.h"

namespace engine {

// 0, -1 when a rename of the swap failed (the files then stand as far as the renames got),
// or a negative result. `committed_only`: versions beyond the old head's counters are
// written but not counted (also when the old head carries a transaction mark).
tZnResult znRepairTableLog(const std::string& path, const std::string& access_password,
                           const std::string& second_password, bool committed_only);
tZnResult amRepairTableLog(const std::string& path, const std::string& access_password,
                           const std::string& second_password, bool committed_only);

}  // namespace engine

#endif  // ENGINE_TABLE_REPAIR_H_
