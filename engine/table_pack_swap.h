// The swap that ends a pack and a replace: the files prepared in "$TECHTAB" beside a table
// take the place of the table's own, so that a crash at any moment leaves either the old
// table whole or a broken maintenance that znRepairBreakedMaintenance completes forward.
//
// States (CheckSwapInvariants asserts what holds in each):
//   kPrepared   old files whole; the technical copy complete and flushed: its associator and
//               data file (or, for a table that ends without a constant part, an empty pair
//               standing for none), both new log parts, maybe a head and a number table.
//               A crash here: the old table works, the copy is a leftover.
//   kProbed     every file of the table is held open exclusively, each until it is deleted:
//               nobody else uses it or can open it.
//   kCommitted  the table's data file is deleted: from here the table is a broken
//               maintenance (no data file, a technical data file), repaired forward.
//   kCleared    the table's associator, log parts (and head when the copy has one) deleted.
//   kMoved      the copy's files renamed into place, all but the data file.
//   kDone       the data file renamed last (or, without a constant part, the technical pair
//               deleted, data file first); the number table and the folder removed.
// Transitions: amSwapTableFiles walks them in order; a failure before kCommitted leaves
// everything as it was; a failure after it is a broken maintenance.
// Folder syncs: both folders before the commit (the copy's names must be found); after it the
// table's folder alone before and after the data file moves. A name a move took out of
// "$TECHTAB" that a power cut brings back names the moved file itself, which the repair and
// the tidying take for the copy's.
#ifndef ENGINE_TABLE_PACK_SWAP_H_
#define ENGINE_TABLE_PACK_SWAP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/result_codes.h"

namespace engine {

class tDBFile;
class tTab;

enum class tSwapState { kPrepared, kProbed, kCommitted, kCleared, kMoved, kDone };

struct tSwapFiles {
  std::string table;       // full name without extension
  std::string tech;        // the same name in "$TECHTAB" beside it
  bool with_head = false;  // the copy's head replaces the table's
  bool const_part = true;  // false: the table ends without associator and data file
  bool log_parts = true;   // false: only the constant part is swapped (a data repack)
  // With with_head: the table's head, open without sharing, handed over by the caller so
  // that the table is never free for other stations during the swap; the swap closes it.
  tDBFile* head = nullptr;
  // When given, the table's old files deleted while held are handed over here still open,
  // their names already gone: closing a large deleted file frees its cached pages, which takes
  // time the caller spends after it has released the table. It closes them with amClose.
  std::vector<tDBFile*>* deleted_open = nullptr;
};

// The "$TECHTAB" name of a table's full name.
std::string TechTableName(const std::string& table);

// Tells the seams' step hook (seams.h) that the step is next.
void MaintenanceStep(const char* step);

// Runs the swap. Requires: the table's files closed by this process (but a head it keeps open
// without sharing, or hands over in `head`), the copy complete.
// Answers 0; a failure before the commit (-kZnMissingFile for a missing technical file, a
// file in use, a failed delete of the data file) with the table untouched; after it, the
// failing step's code with the maintenance broken.
tZnResult amSwapTableFiles(const tSwapFiles& files);

// Writes an empty constant part (associator and data file without records) for `like` under
// the full name `name`: the stand-in for "no constant part" in the technical copy.
tZnResult amWriteEmptyConstPart(const tTab& like, const std::string& name);

// Debug builds: the files present fit `state`.
void CheckSwapInvariants(const tSwapFiles& files, tSwapState state);

}  // namespace engine

#endif  // ENGINE_TABLE_PACK_SWAP_H_
