// The public table routines of the engine: open, close, create, copy (also hot, while other
// stations append), rename and drop a table; its head without the table; what an open table
// is; handles; a maintenance that was broken off; and the small result-set routines. Unless
// marked otherwise each runs inside the engine bracket, answers -87 without a started
// engine, -7 for a missing handle where one is needed, else 0 or the first failing step's code.
//
// The packer's road through here: znTableCopy (a hot copy into a temporary database), then
// the pack of the copy, the copy's files moved into "$TECHTAB" beside the live table, and
// the replace; znIsTableMaintenanceBreaked / znRepairBreakedMaintenance mend a road that was
// cut between the move and the replace.
#ifndef ENGINE_TABLE_API_H_
#define ENGINE_TABLE_API_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/head_file.h"
#include "engine/result_set.h"
#include "engine/table.h"

namespace engine {

struct tTableInfo {
  std::string directory;  // with its trailing delimiter
  std::string base_name;
  uint16_t fields = 0;
  uint16_t compound_keys = 0;
  uint16_t part_keys = 0;
  uint32_t record_length = 0;  // less the 3-byte record number
  uint32_t mode = 0;           // as the table was opened
};

struct tTableState {
  uint32_t const_records = 0;
  uint32_t added = 0;
  uint32_t changed = 0;
  uint32_t deleted = 0;
  uint32_t surrogate = 0;
};

// Opening and closing.
tZnResult znTableOpen(const std::string& path, const std::string& access_password,
                      const std::string& second_password, tTableHandle& handle, uint32_t mode);
// The same over zero-terminated texts, without a bracket of its own.
tZnResult amTableOpenC(const char* path, const char* access_password, const char* second_password,
                       tTableHandle& handle, uint32_t mode);
tZnResult znTableClose(tTableHandle& handle);
tZnResult znTableCreate(const std::string& path, const std::string& data_password,
                        const std::string& access_password, tTableHandle& handle,
                        const std::vector<tElemDesc>& elements, uint32_t mode,
                        const std::string& second_password);
tZnResult znDupTableHandle(tTableHandle handle, tTableHandle& out);
// -32 when no table of that name is open in the calling thread's context.
tZnResult znTableHandleByName(const std::string& path, tTableHandle& out);

// Whole tables.
// Copies the table `source` as of one state of its change log: its head, associator and
// data file whole, its log parts up to the end of that state, the copy's log head without a
// transaction identifier. -41 when both name one table. A copy that fails deletes what it
// had written at the destination.
// What the answer of a copy promises of its files.
enum class tCopyFlush : uint8_t {
  kOnDevice,  // every copied file flushed: the source may be dropped after it
  // Left to the system's write-back: a private work copy that nothing reads after a power cut
  // (the packer's, packed and deleted within its run; what it keeps is flushed where it moves).
  // Files deleted before their write-back never reach the disk.
  kWorkCopy,
};
// While it lives, `folder` and everything under it is a private work area that nothing reads
// after a power cut (the packer's work copy and its pack, whose results are flushed where they
// move): the engine flushes none of its files and syncs none of its folders; large files go
// to the device while written in larger steps. Process-wide; scopes nest.
class tUnflushedFolderScope {
 public:
  explicit tUnflushedFolderScope(const std::string& folder);
  ~tUnflushedFolderScope();
  tUnflushedFolderScope(const tUnflushedFolderScope&) = delete;
  tUnflushedFolderScope& operator=(const tUnflushedFolderScope&) = delete;

 private:
  std::string declared_;
};
tZnResult znTableCopy(const std::string& destination, const std::string& source,
                      const std::string& access_password, uint32_t mode,
                      tCopyFlush flush = tCopyFlush::kOnDevice);
// -56 when a table of the new name is open here, -55 when its head exists. Moves the
// associator, data file and log parts, then the head; a failing step puts the files already
// moved back, so the table stays whole under its old name. Across drives: a copy and a drop.
tZnResult znTableRename(const std::string& path, const std::string& access_password,
                        const std::string& second_password, const std::string& new_path);
// Deletes the table's files, the head last; 0 when there is no head. A wrong password fails
// with -9 and deletes nothing.
tZnResult znDropTable(const std::string& path, const std::string& access_password,
                      const std::string& second_password);

// The head alone.
tZnResult znTableHeadOpen(const std::string& name, const std::string& data_password,
                          const std::string& access_password, tTableHeadRec* head, uint16_t flags,
                          const std::string& second_password);
tZnResult znTableHeadClose(tTableHeadRec* head);
tZnResult znTableHeadRead(tTableHeadRec* head, std::vector<tElemDesc>& elements);

// An open table.
tZnResult znTableInfo(tTableHandle handle, tTableInfo& info);  // no bracket
tZnResult znTableState(tTableHandle handle, tTableState& state);
tZnResult znTableElement(tTableHandle handle, int number, tElemDesc& element);
tZnResult znTableElementList(tTableHandle handle, std::vector<tElemDesc>& elements);
// The key comparison of element `number` (0: the record number); -20 out of range.
tZnResult znGetElementRank(tTableHandle handle, int number, tCmpMethod& rank);

// A broken maintenance (no bracket; file names only).
bool znIsTableMaintenanceBreaked(const std::string& path);
// The technical copy's data file: the table's directory, "$TECHTAB", its name, ".ZDT".
tZnResult znTableTechFileName(const std::string& path, std::string& name);
// The number the first record added through the log got, 0 without a usable ".ZDN".
int32_t znGetTableZDNStart(const std::string& path);
// Mode 0: the log parts deleted, then as 1. Mode 1: every file the table lacks moved back
// from the technical copy (the data file last), then the copy's leftovers deleted. Mode 2
// or more: only the leftovers deleted, stopping at the first failure. While the table's
// data file is missing and the copy's is there, modes other than 1 answer -43 and touch
// nothing. "$TECHTAB" is removed when it is left empty.
tZnResult znRepairBreakedMaintenance(const std::string& path, int mode);

// Result sets.
int32_t znResultsRecCount(const tReqResult* result);
void znClearResults(std::unique_ptr<tReqResult>& result);  // no bracket
tZnResult znCopyResults(std::unique_ptr<tReqResult>& out, const tReqResult* source);

}  // namespace engine

#endif  // ENGINE_TABLE_API_H_
