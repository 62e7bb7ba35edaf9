// Small routines the packing options, the run driver and the packer share: engine installs on
// a description file, the space a run needs, the temporary directory's checks, moving files,
// engine results as exceptions and the size of a table's change log.
#ifndef PACKER_PACK_UTILS_H_
#define PACKER_PACK_UTILS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_open.h"
#include "core/object_stream.h"
#include "dblayer/dbms.h"
#include "packer/current_database.h"
#include "platform/env.h"

namespace packer {

// Whole megabytes a run needs: in total on the database's drive, and for its largest table.
void EstimateDiskSpace(std::string_view database_directory, int64_t& total, int64_t& largest);
// False (with the message shown) when a drive lacks the space a run needs; false without a
// message when the temporary directory does not exist.
bool CheckFreeSpace(std::string_view description_file, std::string_view temp_directory,
                     bool move_in_hot_phase);
// The device of a path and the mount point that shows it; false when the path is missing.
bool DriveOf(const std::string& path, uint64_t& device, std::string& shown);
// Free megabytes of the path's file system; 0 when unknown.
int64_t FreeMegabytes(const std::string& path);
// True when the directory is missing or holds nothing.
bool DirIsEmpty(std::string_view directory);
// Nothing for 0, else EZNException with the code's absolute value and the name.
void CheckDataBaseError(int code, std::string_view name);
// The target deleted, the source moved onto it (renamed on one device, else copied, synced
// and deleted); each step raises on failure.
void ForceRenameE(std::string_view source, std::string_view target);
// ForceRenameE of each (source, target) in turn; the renamed files are synced side by side
// at the end, so that the moves cost about one sync. Raises at the first failure.
void ForceRenameAllE(const std::vector<std::pair<std::string, std::string>>& moves);
// The same without the sync: the moves that were renames (the others were copied and synced)
// come back for a tMovedFilesFlush.
std::vector<std::pair<std::string, std::string>> ForceRenameAllUnsyncedE(
    const std::vector<std::pair<std::string, std::string>>& moves);

// The flush of moved files, (source, name now) each, begun side by side and going on beside
// the caller until Finish, which raises "Не удалось скопировать файл" naming the failed move.
// The constructor raises so when a file cannot be opened; the destructor waits, raising
// nothing.
class tMovedFilesFlush {
 public:
  explicit tMovedFilesFlush(std::vector<std::pair<std::string, std::string>> files);
  ~tMovedFilesFlush();
  tMovedFilesFlush(const tMovedFilesFlush&) = delete;
  tMovedFilesFlush& operator=(const tMovedFilesFlush&) = delete;
  void Finish();

 private:
  uint32_t Wait(size_t* failed) noexcept;
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<platform::FileHandle> handles_;
  std::unique_ptr<platform::Env::PendingFlush> flush_;
};

// Loads every whole fixed-length record the stream holds, from its start, into the table of
// the current database; a short tail is left out. The table is closed first and its change log
// must be empty.
void StreamToTable(core::tStream& stream, dblayer::TSubSchema* table);

enum class tLogSizeUnit { kRecords, kKilobytes };
// The size of a table's change log (full name without extension).
int64_t GetLogSize(std::string_view full_name, std::string_view database_key,
                   std::string_view table_key, tLogSizeUnit unit);

// The folder inside the temporary directory where a run copies and packs the tables.
inline constexpr const char* kPackWorkFolder = "VETLANPK";

// The refusal of a temporary directory for the database of the description file: empty when
// it may be used. Refused: the root, the home directory, and any directory that is, holds or
// lies inside the database's directory or one of its tables' directories; with the schema, also
// a directory whose path leaves the engine no room for the names of a table's packed copy.
std::string TempDirRefusal(std::string_view temp_directory, std::string_view description_file,
                           const dblayer::TSchemaDef* schema);

// The name as it is spelled on the disk: the last part of a name found in another letter case
// (the engine finds files so) is given as the directory lists it; else the name as given.
std::string OnDiskName(std::string_view name);

// Checks the temporary directory of the options, telling the user what is wrong with it: not
// given, missing, or refused by TempDirRefusal.
bool CheckTempDirectory(std::string_view temp_directory, std::string_view description_file);

// The handle that marks a packing run of the database: a lock on its description file. An
// invalid handle when another run holds it.
core::FileHandle TakePackerLock(std::string_view description_file);
void ReleasePackerLock(core::FileHandle& handle);

// A path joined with the native separator.
std::string JoinPath(std::string_view directory, std::string_view name);

}  // namespace packer

#endif  // PACKER_PACK_UTILS_H_
