// The flat file routines of the engine's storage core, over the calling thread's data I/O
// manager. Each answers 0 (or a count) on success and -1 on failure with the error
// information filled; a missing file object gives -1 and no context gives -87.
// File objects made here are freed with amClose; they must not outlive the context.
#ifndef ENGINE_FILE_ROUTINES_H_
#define ENGINE_FILE_ROUTINES_H_

#include <cstdint>
#include <string>

#include "engine/db_file.h"
#include "engine/result_codes.h"

namespace engine {

// Engine open flags: bit 0 read-only, bit 2 shared (deny none).
inline constexpr uint16_t kZnOpenReadOnly = 1;
inline constexpr uint16_t kZnOpenShared = 4;
uint32_t ConvertZNMode(uint16_t flags);

int32_t amCreate(const std::string& name, tDBFile*& file);
int32_t amCreateTmp(std::string& name_out, tDBFile*& file);
// 1 when the file exists already (left alone).
int32_t amCreateTout(const std::string& name, const void* data, int32_t length, tDBFile*& file,
                     bool close_it);
int32_t amOpen(const std::string& name, uint16_t flags, tDBFile*& file);
int32_t amOpenT(const std::string& name, uint16_t flags, tDBFile*& file);
int32_t amClose(tDBFile*& file);
// For a file deleted through its handle: the caller does not wait while its space is freed.
int32_t amCloseDeleted(tDBFile*& file);
int32_t amFileLength(tDBFile* file);
int32_t amSetSize(tDBFile* file, int32_t length);
int32_t amFlush(tDBFile* file);
int32_t amLseek(tDBFile* file, int32_t offset, int origin);
int32_t amRead(tDBFile* file, void* buffer, int32_t count);
int32_t amReadD(tDBFile* file, void* buffer, int32_t count);
int32_t amReadFile(tDBFile* file, int32_t position, void* buffer, int32_t count);
int32_t amWrite(tDBFile* file, const void* buffer, int32_t count);
int32_t amWriteFile(tDBFile* file, int32_t position, const void* buffer, bool flush, int32_t count);
int32_t amWriteDirect(tDBFile* file, const void* buffer, int32_t count, bool flush);
int32_t amCopyFile(tDBFile* dest, tDBFile* src, int32_t count);
int32_t amFileParm(const std::string& name, int64_t& size);
int32_t amFileExists(const std::string& name);
int32_t amRename(const std::string& old_name, const std::string& new_name);
int32_t amUnlink(const std::string& name);
int32_t amUnlinkIfExists(const std::string& name);
int32_t amUnlinkT(const std::string& name);
int32_t amLock(tDBFile* file, int32_t offset, int32_t length);
int32_t amUnlock(tDBFile* file, int32_t offset, int32_t length);

// The full path of a name in upper case; a result longer than 139 characters is refused
// with -62 (a cut name would address another table) and `dest` is left alone.
tZnResult amCanonizeName(std::string& dest, const std::string& name);

// The one rule by which a path names a table: the full path in upper case, without the
// extension (from the first dot of the last component). Every routine that reaches a table's
// files by name asks it first, so that no two of them can disagree on which files a name
// means. Refused, with `name` left alone and the path as the error name:
//   -5  an empty base name (".", "..", a trailing delimiter, ".ZNB"), a control character, or
//       a character no file name may hold (" * : < > ? |; '?' is also what a name that
//       cannot be written in code page 866 arrives as);
//   -16 a drive or share that is not mapped, -5 a name that climbs out of its mapped root;
//   -62 a base name longer than 8 characters, or a name one of whose files (extension, and
//       with `technical` the copy in "$TECHTAB" beside it) would be longer than 139.
tZnResult amTableName(const std::string& path, std::string& name, bool technical = false);

}  // namespace engine

#endif  // ENGINE_FILE_ROUTINES_H_
