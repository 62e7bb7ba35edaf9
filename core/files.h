// File and path routines of the system: existence checks that ride out short network faults,
// byte-range locks, opening and locking with timed retries for files shared between stations,
// copy, delete and rename with the system's messages, unique names from the date and time,
// the program's temporary directory, path text helpers, tree clearing, directory creation,
// file-name validation and the start of outside programs.
//
// Names are the system's CP866 text and may be written the Windows way; they reach the
// operating system through core/file_open.h. Lower routines answer Windows error codes, the
// ones ending in E raise.
#ifndef CORE_FILES_H_
#define CORE_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_open.h"
#include "platform/env.h"

namespace core {

// --- Retries ------------------------------------------------------------------------------
// A retrying routine waits RetryDelay between attempts and gives up once RetryDelay ×
// RetryFactor milliseconds have passed since its first attempt (250 ms at start).
uint32_t RetryDelay();
uint32_t RetryFactor();
void SetRetrySettings(uint32_t delay_millis, uint32_t factor);
// The settings made from the network configuration's HoldCount and HoldDelay.
void SetRetryFromHold(uint32_t hold_count, uint32_t hold_delay);
// Whether an error of opening or locking is worth another attempt (5, 32, 33, 59).
bool IsRetriedError(uint32_t code);
// The process's current directory as the operating system spells it (UTF-8), from the Env;
// empty when it cannot be read.
std::string CurrentDirectory();

// --- Existence and search -------------------------------------------------------------------
inline constexpr int32_t faReadOnly = 0x01;
inline constexpr int32_t faHidden = 0x02;
inline constexpr int32_t faSysFile = 0x04;
inline constexpr int32_t faVolumeID = 0x08;
inline constexpr int32_t faDirectory = 0x10;
inline constexpr int32_t faArchive = 0x20;
inline constexpr int32_t faAnyFile = 0x3F;

struct TSearchRec {
  int32_t Time = 0;  // DOS date and time of the last change, local
  int64_t Size = 0;
  int32_t Attr = 0;
  std::string Name;  // CP866
  // The search in progress.
  std::vector<platform::DirEntry> entries;
  size_t next = 0;
  std::string pattern;
  int32_t attributes = 0;
};

// 0 when an entry matching the pattern (wildcards * and ?) was found; files are always
// found, directories only with faDirectory asked. 2 when nothing matches.
// The DOS date and time (local) of a wall-clock time; 0 before 1980.
int32_t DosDateTime(int64_t wall_millis);
uint32_t SFindFirst(std::string_view pattern, int32_t attributes, TSearchRec& rec);
// 0, or 18 when there are no more entries.
uint32_t SFindNext(TSearchRec& rec);
void SFindClose(TSearchRec& rec);

// Whether the check could be made; `exists` is true only for a file (not a directory) whose
// name equals the name asked, ignoring case with the CP866 folding.
bool SFileExists(std::string_view name, bool& exists);
// `exists`, or raises when the check could not be made.
bool SFileExistsE(std::string_view name);
// Size (low 32 bits) of the first file found by the name, -1 when none.
int32_t FileGetSize(std::string_view name);
// Whether a file (not a directory) of that name is there, found as every open finds it, with
// the answer of SFileExists where that can look; an empty name, or one that cannot be looked
// at, is none.
bool FileExists(std::string_view name);
// Whether the directory exists; empty means the current directory.
bool PathExists(std::string_view directory);
// Whether the program is found where ExecProgram looks (a name with a directory as it is, a
// bare name on the absolute PATH entries only); `full_name` gets its path. A failure other
// than "not found" raises the system's error.
bool ExistsOnPath(std::string_view name, std::string& full_name);

// --- Locks and opening ---------------------------------------------------------------------
// 0 or the error code; 64-bit offsets and lengths cover the 32-bit form as well.
uint32_t FileLock(FileHandle handle, uint64_t offset, uint64_t length);
uint32_t FileUnLock(FileHandle handle, uint64_t offset, uint64_t length);
// SFileOpen retried on the retried errors.
FileHandle wFileOpen(std::string_view name, uint16_t flags);
// FileLock that waits up to `millis` for other handles to let the range go; 33 after that.
uint32_t FileLockWait(FileHandle handle, uint64_t offset, uint64_t length, uint32_t millis);
// FileLock retried on the retried errors; the last result.
uint32_t wFileLock(FileHandle handle, uint64_t offset, uint64_t length);
uint32_t FileFlush(FileHandle handle);
inline FileHandle SFileCreate(std::string_view name) {
  return SFileOpen(name, 274);
}

// --- Copy, delete, rename ------------------------------------------------------------------
bool CopyFile(std::string_view source, std::string_view target, bool fail_if_exists);
void CopyFileE(std::string_view source, std::string_view target, bool fail_if_exists);
void DeleteFileE(std::string_view name);
// Never replaces an existing target.
void RenameFileE(std::string_view old_name, std::string_view new_name);

// --- New names ------------------------------------------------------------------------------
std::string NumToName(uint32_t number);
std::string NextName(std::string_view previous);
// A new 8-character name part in the directory; the file is created empty there, so no other
// caller (in any process) can get the same name. Empty when no valid name can be made.
std::string GetNewFileName(std::string_view directory, std::string_view extension);

// --- Temporary directory and files ----------------------------------------------------------
std::string GetTempDirRelName();
std::string GetTempDirName();
bool CreateTempDir();
std::string GetTempDir();
// A new empty file with a unique name in the directory (the program's temporary directory
// when empty); its full name, or empty on failure.
std::string GetTempFileName(std::string_view directory, std::string_view prefix);
std::string CreateRedirectFile();

// --- Paths -----------------------------------------------------------------------------------
std::string AddBackSlash(std::string_view path);
std::string DeleteBackSlash(std::string_view path);
// 0 network, 1 absolute with a drive, 2 rooted, 3 relative.
int PathStyle(std::string_view path);
std::string GetPathForView(std::string_view name, size_t width);
// Deletes everything inside the directory; never follows links out of it.
bool ClearPath(std::string_view directory);
bool RemoveDirTree(std::string_view directory);
std::string RelativeDir(std::string_view base, std::string_view target);
bool SCreateDir(std::string_view directory);
bool IsValidFileName(std::string_view name);
void CheckValidFileName(std::string_view name);

// --- Programs --------------------------------------------------------------------------------
struct TProcessInformation {
  platform::ProcessId hProcess = 0;
};
// Splits the command by the Windows quoting rules and starts the program with that argument
// vector, never through a command interpreter. With an output file, standard output and
// error go to it (from its start, not emptied) and standard input is empty. With wait, true
// when the program ended with exit code 0.
bool ExecProgram(std::string_view command, std::string_view output_file, bool hidden, bool wait);
// Raises EError when the program cannot be started.
void ExecProgramEx(std::string_view command, std::string_view directory, FileHandle input,
                   TProcessInformation& info, bool hidden, FileHandle output, FileHandle error);

}  // namespace core

#endif  // CORE_FILES_H_
