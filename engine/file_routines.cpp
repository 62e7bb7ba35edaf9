// The flat file routines over tDBFile and the installed file system.
#include "engine/file_routines.h"

#include <algorithm>
#include <vector>

#include <cstring>
#include <string_view>

#include "core/case_tables.h"
#include "core/file_open.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/file_header.h"
#include "platform/last_error.h"

namespace engine {

namespace {

// Gives the engine flat calls for its files, answering a missing object, a missing I/O manager or
// a failure with a negative result. Opening goes through one helper that builds a tDBFile on the
// current I/O manager and hands it out only once it is open; the caller then owns it until
// amClose. Calls by name go to the shared file system, and where they record a failure its code is
// the platform's last error. Table names are checked twice, as given and after expansion.
uint32_t LastErrorOr(uint32_t fallback) {
  uint32_t code = platform::GetLastError();
  return code != 0 ? code : fallback;
}

// Clears `file` first, so a failure leaves it null; an object it still pointed to is not freed
// here. A failed open becomes plain -1, which keeps it apart from the not-initialised answer that
// amCreateTout tests for.
int32_t MakeAndOpen(uint32_t mode, const std::string& name, tDBFile*& file) {
  file = nullptr;
  tDataIOManager* io = CurrentIO();
  if (io == nullptr) return -kZnNotInitialised;
  auto* f = new tDBFile(*io, mode, name);
  if (f->FileReOpen() < 0) {
    delete f;
    return -1;
  }
  file = f;
  return 0;
}

constexpr size_t kMaxTableBaseName = 8;
// Besides the controls and the delimiters, what no file name may hold.
constexpr std::string_view kBadNameChars = "\"*:<>?|";

// The engine's own files are made for it alone, to read and write.
constexpr uint32_t kCreateFlags =
    core::kOpenCreateAlways | core::kOpenShareExclusive | core::kOpenAccessReadWrite;
constexpr uint32_t kCreateNewFlags =
    core::kOpenCreateNew | core::kOpenShareExclusive | core::kOpenAccessReadWrite;

std::string BaseName(const std::string& path) {
  size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

// Read-only adds no access bits and a missing shared bit means exclusive: 0 opens exclusive for
// reading and writing, 5 opens shared for reading. Other bits are dropped.
uint32_t ConvertZNMode(uint16_t flags) {
  return ((flags & kZnOpenShared) != 0 ? core::kOpenShareAll : core::kOpenShareExclusive) |
         ((flags & kZnOpenReadOnly) != 0 ? 0u : core::kOpenAccessReadWrite);
}

int32_t amCreate(const std::string& name, tDBFile*& file) {
  return MakeAndOpen(kCreateFlags, name, file);
}

int32_t amCreateTmp(std::string& name_out, tDBFile*& file) {
  int32_t r = MakeAndOpen(kCreateNewFlags | core::kOpenTemporary, std::string(), file);
  if (r == 0) name_out = BaseName(file->Name());
  return r;
}

int32_t amCreateTout(const std::string& name, const void* data, int32_t length, tDBFile*& file,
                     bool close_it) {
  int32_t r = MakeAndOpen(kCreateNewFlags, name, file);
  if (r == -kZnNotInitialised) return r;
  // The failed open does not say why, so existence is asked afterwards: a size of 0 or more means
  // the name was taken.
  if (r < 0) return FileSystem().FileSize(name) >= 0 ? 1 : -1;
  if (amWriteFile(file, 0, data, true, length) < 0) {
    // Closing and deleting can replace the error information, so the write's error is set aside
    // and restored last. amClose has nulled `file` by then, hence the way through CurrentIO.
    tErrorInfo saved = file->Manager().ErrorInfo().Info();
    amClose(file);
    FileSystem().Delete(name);
    CurrentIO()->ErrorInfo().Restore(saved);
    return -1;
  }
  if (close_it) amClose(file);
  return 0;
}

int32_t amOpen(const std::string& name, uint16_t flags, tDBFile*& file) {
  return MakeAndOpen(ConvertZNMode(flags), name, file);
}

int32_t amOpenT(const std::string& name, uint16_t flags, tDBFile*& file) {
  return MakeAndOpen(ConvertZNMode(flags) | kModeInWorkDir, name, file);
}

// Nulls the caller's variable, so a second amClose on it only deletes null; other copies of the
// pointer are left dangling.
int32_t amClose(tDBFile*& file) {
  delete file;
  file = nullptr;
  return 0;
}

int32_t amCloseDeleted(tDBFile*& file) {
  if (file != nullptr) file->FileCloseDeleted();
  return amClose(file);
}

int32_t amFileLength(tDBFile* file) {
  return file == nullptr ? -1 : file->FileLength();
}
int32_t amSetSize(tDBFile* file, int32_t length) {
  return file == nullptr ? -1 : file->SetFileLength(length);
}
int32_t amFlush(tDBFile* file) {
  return file == nullptr ? -1 : file->FileFlush();
}
int32_t amLseek(tDBFile* file, int32_t offset, int origin) {
  return file == nullptr ? -1 : file->FFileSeek(offset, origin);
}
int32_t amRead(tDBFile* file, void* buffer, int32_t count) {
  return file == nullptr ? -1 : file->FileRead(buffer, count, false);
}
int32_t amReadD(tDBFile* file, void* buffer, int32_t count) {
  return file == nullptr ? -1 : file->FileRead(buffer, count, true);
}
int32_t amReadFile(tDBFile* file, int32_t position, void* buffer, int32_t count) {
  if (file == nullptr) return -1;
  file->FFileSeek(position, 0);
  return file->FileRead(buffer, count, true);
}
int32_t amWrite(tDBFile* file, const void* buffer, int32_t count) {
  return file == nullptr ? -1 : file->FileWrite(buffer, count);
}
int32_t amWriteFile(tDBFile* file, int32_t position, const void* buffer, bool flush,
                    int32_t count) {
  if (file == nullptr) return -1;
  file->FFileSeek(position, 0);
  int32_t r = file->FileWrite(buffer, count);
  if (r < 0) return r;
  if (flush && file->FileFlush() < 0) return -1;
  return r;
}
// Takes `count` before `flush`, the reverse of amWriteFile; swapped arguments would still compile,
// as bool and int32_t convert silently.
int32_t amWriteDirect(tDBFile* file, const void* buffer, int32_t count, bool flush) {
  return amWriteFile(file, 0, buffer, flush, count);
}

// Rewinds the source only: `dest` is written from its current position, which the caller sets
// beforehand. 150000 bytes go as 65536, 65536 and 18928; a count of 0 or less copies nothing and
// answers 0.
int32_t amCopyFile(tDBFile* dest, tDBFile* src, int32_t count) {
  if (dest == nullptr || src == nullptr) return -1;
  std::vector<uint8_t> buf(65536);
  src->FFileSeek(0, 0);
  while (count > 0) {
    int32_t n = std::min<int32_t>(count, static_cast<int32_t>(buf.size()));
    int32_t got = src->FileRead(buf.data(), n, false);
    if (got < 0) return -1;
    if (got < n) {
      // FileRead gave a short count and not a failure, so the end-of-file error is recorded here;
      // otherwise -1 would come without a reason.
      src->SaveIOError(kOpRead, kOsEndOfFile);
      return -1;
    }
    if (dest->FileWrite(buf.data(), got) < 0) return -1;
    count -= got;
  }
  return 0;
}

// Reports a missing file as success with size 0, just like an empty one; amFileExists tells the
// two apart.
int32_t amFileParm(const std::string& name, int64_t& size) {
  size = 0;
  tDataIOManager* io = CurrentIO();
  if (io == nullptr) return -kZnNotInitialised;
  int64_t s = FileSystem().FileSize(name);
  if (s >= 0) {
    size = s;
    return 0;
  }
  uint32_t code = LastErrorOr(platform::kErrorGenFailure);
  if (code == platform::kErrorFileNotFound || code == platform::kErrorNoMoreFiles) return 0;
  io->ErrorInfo().IOError(name, kOpFileSize, code);
  return -1;
}

int32_t amFileExists(const std::string& name) {
  tDataIOManager* io = CurrentIO();
  if (io == nullptr) return -kZnNotInitialised;
  if (FileSystem().FileSize(name) >= 0) return 1;
  // A directory of that name lands here as file-not-found, since FileSize reports it so, and
  // counts as missing. A missing path counts too, which amFileParm treats as an error.
  uint32_t code = LastErrorOr(platform::kErrorGenFailure);
  if (code == platform::kErrorFileNotFound || code == platform::kErrorNoMoreFiles ||
      code == platform::kErrorPathNotFound) {
    return 0;
  }
  io->ErrorInfo().IOError(name, kOpFileSize, code);
  return -1;
}

int32_t amRename(const std::string& old_name, const std::string& new_name) {
  tDataIOManager* io = CurrentIO();
  if (io == nullptr) return -kZnNotInitialised;
  if (FileSystem().Rename(old_name, new_name)) return 0;
  io->ErrorInfo().IOError(old_name, kOpRename, LastErrorOr(platform::kErrorAccessDenied));
  return -1;
}

int32_t amUnlink(const std::string& name) {
  tDataIOManager* io = CurrentIO();
  if (io == nullptr) return -kZnNotInitialised;
  if (FileSystem().Delete(name)) return 0;
  io->ErrorInfo().IOError(name, kOpDelete, LastErrorOr(platform::kErrorAccessDenied));
  return -1;
}

int32_t amUnlinkIfExists(const std::string& name) {
  int32_t e = amFileExists(name);
  if (e < 0) return e;
  return e == 1 ? amUnlink(name) : 0;
}

// Ignores whether the delete worked. The name is appended directly, so WorkDirectory must end in a
// delimiter.
int32_t amUnlinkT(const std::string& name) {
  tDataIOManager* io = CurrentIO();
  if (io == nullptr) return -kZnNotInitialised;
  FileSystem().Delete(io->WorkDirectory() + name);
  return 0;
}

int32_t amLock(tDBFile* file, int32_t offset, int32_t length) {
  return file == nullptr ? -1 : file->FileLock(offset, length);
}
int32_t amUnlock(tDBFile* file, int32_t offset, int32_t length) {
  return file == nullptr ? -1 : file->FileUnLock(offset, length);
}

tZnResult amCanonizeName(std::string& dest, const std::string& name) {
  std::string full = core::UpperCase(FileSystem().FullPath(name));
  if (full.size() > kMaxCanonicalName) {
    if (tContext* c = CurrentContext()) c->error_info.SetErrorName(name);
    return -kZnNameTooLong;
  }
  dest = std::move(full);
  return 0;
}

// Checks the name as given, then expands, upper-cases, cuts and measures it; `name` is assigned
// only after the last check. A last component "orders.old.znb" ends up as "ORDERS".
tZnResult amTableName(const std::string& path, std::string& name, bool technical) {
  auto refuse = [&](int code) {
    amSetErrorName(path);
    return static_cast<tZnResult>(-code);
  };
  // The last component as given: once the path is expanded, "." and ".." have become the
  // name of a directory above.
  size_t start = path.find_last_of("/\\");
  // "C:ORDERS" has no delimiter, so the base starts at 2; from 0 its colon would get it refused.
  if (start != std::string::npos)
    ++start;
  else
    start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  const std::string_view last = std::string_view(path).substr(start);
  const std::string_view base = last.substr(0, last.find('.'));
  if (base.empty()) return refuse(kZnBadOperand);
  // The cast matters where char is signed: code page letters from 128 up would be negative and
  // pass for control characters.
  for (const char c : path)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return refuse(kZnBadOperand);
  if (base.find_first_of(kBadNameChars) != std::string_view::npos) return refuse(kZnBadOperand);
  if (base.size() > kMaxTableBaseName) return refuse(kZnNameTooLong);
  std::string full;
  if (!FileSystem().ExpandPath(path, full)) {
    const uint32_t code = platform::GetLastError();
    return refuse(code == platform::kErrorPathNotFound || code == platform::kErrorBadNetName
                      ? kZnBadDrive
                      : kZnBadOperand);
  }
  full = core::UpperCase(full);
  const size_t slash = full.find_last_of("/\\");
  // Searching from the last delimiter keeps a dot in a folder name, as in "/DB.OLD/ORDERS", from
  // cutting the path.
  if (const size_t dot = full.find('.', slash == std::string::npos ? 0 : slash + 1);
      dot != std::string::npos)
    full.resize(dot);
  // A directory that cannot be written in code page 866 comes back with '?' in it; files
  // under that name would land in another directory.
  if (full.find_first_of("?*") != std::string::npos) return refuse(kZnBadOperand);
  // Measures the name with its extension, not the bare path; the technical folder adds its own
  // length plus one for the delimiter.
  size_t longest = full.size() + ZnKindExtension(kFkHead).size();
  if (technical) longest += std::strlen(kTechTabFolder) + 1;
  if (longest > kMaxSysFileName) return refuse(kZnNameTooLong);
  name = std::move(full);
  return 0;
}

}  // namespace engine
