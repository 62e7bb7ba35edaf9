// Repairs of a damaged table. `znRepairTable` rebuilds the associator from the data file:
// records out of sequence are renumbered or skipped, gaps get filler records, records with
// invalid values are marked; the new associator (and, after damage, a new data file) is built
// in "$TECHTAB" and put in place by the maintenance swap, data file last; then the fillers and
// the marked records are deleted through the change log.
//
// `znRepairTableLog`: repair of a damaged change log (`znRepairTableLog`): every record version
// whose values are valid is kept, deletions of existing records are kept, impossible versions
// become filler additions deleted at once; the new log is written under temporary names and swapped
// in, the old parts kept as backups (names in table_repair_format.h) for the caller to delete.
#ifndef ENGINE_TABLE_REPAIR_H_
#define ENGINE_TABLE_REPAIR_H_

#include <string>

#include "engine/result_codes.h"

namespace engine {

// Opens the table itself in repair mode. The records deleted (fillers and rejected records:
// wrong number, invalid values, duplicates of a unique key when the indexes are rebuilt), 0
// when the table has no data file, or a negative result. A failure before the swap's commit
// leaves the table as it was. `copy_rejects`: the rejected records (not the fillers) are
// copied into "PROBLEM" before their deletion.
tZnResult znRepairTable(const std::string& path, const std::string& access_password,
                        const std::string& second_password, bool rebuild_indexes,
                        bool copy_rejects);
tZnResult amRepairTable(const std::string& path, const std::string& access_password,
                        const std::string& second_password, bool rebuild_indexes,
                        bool copy_rejects);

// 0, -1 when a rename of the swap failed (the files then stand as far as the renames got),
// or a negative result. `committed_only`: versions beyond the old head's counters are
// written but not counted (also when the old head carries a transaction mark). Versions and
// deletions past what a log can hold (kMaxRecNum entries and record numbers) are dropped.
tZnResult znRepairTableLog(const std::string& path, const std::string& access_password,
                           const std::string& second_password, bool committed_only);
tZnResult amRepairTableLog(const std::string& path, const std::string& access_password,
                           const std::string& second_password, bool committed_only);
// Lowers the log's capacity (kMaxRecNum entries and record numbers) for the next log repairs.
void TEST_SetLogRepairCapacity(uint32_t capacity);

}  // namespace engine

#endif  // ENGINE_TABLE_REPAIR_H_
