// File and path routines over the platform Env.
#include "core/files.h"

#include <atomic>
#include <cmath>

#include "core/case_tables.h"
#include "core/clock.h"
#include "core/code_pages.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/system_info.h"
#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "platform/path_map.h"

namespace core {

namespace {

// File, path and process calls go to the platform layer here, with names converted by OsFileName
// on the way in and by SystemFileName on the way back. Some functions report failure by a code,
// flag or empty result, often with the cause in the last error; others turn it into an exception.
// Retried operations run through WithRetries, which reads the two shared atomics on each failed
// round, so new settings affect waits already in progress. A directory search keeps its state in
// TSearchRec, which SFindFirst must fill before SFindNext can continue.
std::atomic<uint32_t> g_retry_delay{50};
std::atomic<uint32_t> g_retry_factor{5};

platform::Env& Env() {
  return platform::GetEnv();
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Position of the last separator, or npos.
size_t LastSeparator(std::string_view name) {
  return name.find_last_of("\\/");
}

// Runs an attempt until it succeeds, fails for good or the retry time is over.
template <class Attempt>
uint32_t WithRetries(Attempt attempt, bool (*retried)(uint32_t) = IsRetriedError) {
  // The attempt is made at least once; the time limit is looked at after a failure that may be
  // retried.
  const uint32_t start = GetTickCount();
  for (;;) {
    uint32_t rc = attempt();
    if (rc == platform::kErrorSuccess || !retried(rc)) return rc;
    uint32_t delay = g_retry_delay.load();
    // The limit is the delay times the factor: 50 * 5 = 250 ms with the initial settings. Unsigned
    // subtraction keeps the elapsed time right when the tick counter wraps round.
    if (GetTickCount() - start >= delay * g_retry_factor.load()) {
      // The code is put back as the last error because wFileOpen hands its caller just a handle.
      platform::SetLastError(rc);
      return rc;
    }
    platform::GetEnv().SleepMillis(delay);
  }
}


// The attributes are made up from two flags: an entry is either a directory or an archive file,
// with the read-only bit added where it applies.
void FillFound(TSearchRec& rec, const platform::DirEntry& e) {
  rec.Name = SystemFileName(e.name);
  rec.Size = e.info.size;
  rec.Attr = (e.info.directory ? faDirectory : faArchive) | (e.info.read_only ? faReadOnly : 0);
  rec.Time = DosDateTime(e.info.modified_millis);
}

uint32_t FindFrom(TSearchRec& rec) {
  while (rec.next < rec.entries.size()) {
    // next moves on before the filters are applied, so the following call resumes after this entry
    // whether or not it matched.
    const platform::DirEntry& e = rec.entries[rec.next++];
    // The directory bit is the one requested attribute that filters; read-only files are found
    // whatever was asked for.
    if (e.info.directory && (rec.attributes & faDirectory) == 0) continue;
    if (!platform::MatchPattern(e.name, rec.pattern)) continue;
    FillFound(rec, e);
    return platform::kErrorSuccess;
  }
  return platform::kErrorNoMoreFiles;
}

[[noreturn]] void RaiseFileError(const char* format, std::string_view a, std::string_view b = {}) {
  Raise(Exception(Format(format, std::string(a).c_str(), std::string(b).c_str())));
}

}  // namespace

int32_t DosDateTime(int64_t wall_millis) {
  platform::CivilTime t = platform::LocalFromWall(wall_millis);
  // The packed year is an offset from 1980, so earlier times become 0.
  if (t.year < 1980) return 0;
  // Seconds are stored halved, so odd ones round down. 15 March 2024, 10:30:20 packs as year 44,
  // month 3, day 15, hour 10, minute 30 and 10 half-seconds, which gives 0x586F53CA.
  return ((t.year - 1980) << 25) | (t.month << 21) | (t.day << 16) | (t.hour << 11) |
         (t.minute << 5) | (t.second / 2);
}

// --- Retries ------------------------------------------------------------------------------

uint32_t RetryDelay() {
  return g_retry_delay.load();
}
uint32_t RetryFactor() {
  return g_retry_factor.load();
}

void SetRetrySettings(uint32_t delay_millis, uint32_t factor) {
  g_retry_delay = delay_millis;
  g_retry_factor = factor;
}

void SetRetryFromHold(uint32_t hold_count, uint32_t hold_delay) {
  // The delay is hold_delay / 334 rounded up, at least 3, times 55. A hold_count of 10 and
  // hold_delay of 5000 give 15 * 55 = 825 ms and a factor of 2.5 rounded to 3, so retries go on
  // for about 2475 ms.
  uint32_t delay = std::max<uint32_t>((hold_delay + 333) / 334, 3) * 55;
  auto factor =
      static_cast<uint32_t>(std::lround(hold_count * static_cast<double>(hold_delay) / 20000.0));
  // A factor of 0 would make the time limit 0, and WithRetries would give up after the first
  // attempt.
  SetRetrySettings(delay, std::max<uint32_t>(factor, 1));
}

bool IsRetriedError(uint32_t code) {
  return code == platform::kErrorAccessDenied || code == platform::kErrorSharingViolation ||
         code == platform::kErrorLockViolation || code == platform::kErrorUnexpNetErr;
}

std::string CurrentDirectory() {
  std::string directory;
  // Failure gives an empty string. The path comes back unconverted; GetTempDirName converts it for
  // its own use.
  if (Env().GetCurrentDirectory(&directory) != 0) directory.clear();
  return directory;
}

// --- Existence and search -------------------------------------------------------------------

uint32_t SFindFirst(std::string_view pattern, int32_t attributes, TSearchRec& rec) {
  rec = TSearchRec{};
  std::string os = OsFileName(pattern);
  size_t sep = LastSeparator(os);
  // The separator stays with the directory part, so a name in the root is searched for in "/" and
  // not in an empty path.
  std::string directory = sep == std::string::npos ? "." : os.substr(0, sep + 1);
  rec.pattern = sep == std::string::npos ? os : os.substr(sep + 1);
  rec.attributes = attributes;
  // A name that ends in a separator leaves no pattern to look for and counts as not found.
  if (rec.pattern.empty()) {
    platform::SetLastError(platform::kErrorFileNotFound);
    return platform::kErrorFileNotFound;
  }
  if (uint32_t rc = Env().ListDirectory(directory, &rec.entries)) return rc;
  if (FindFrom(rec) != platform::kErrorSuccess) {
    platform::SetLastError(platform::kErrorFileNotFound);
    return platform::kErrorFileNotFound;
  }
  return platform::kErrorSuccess;
}

uint32_t SFindNext(TSearchRec& rec) {
  uint32_t rc = FindFrom(rec);
  if (rc != platform::kErrorSuccess) platform::SetLastError(rc);
  return rc;
}

// Drops the listing but leaves Name, Attr and the other found fields alone; SFileExists reads them
// after closing.
void SFindClose(TSearchRec& rec) {
  rec.entries.clear();
  rec.next = 0;
}

// The result says whether the question could be answered, and exists holds the answer. A missing
// file or path is an answer, true with exists false; other failures return false with the code in
// the last error.
bool SFileExists(std::string_view name, bool& exists) {
  exists = false;
  TSearchRec rec;
  // Only a network fault is worth waiting for here.
  uint32_t rc = WithRetries([&] { return SFindFirst(name, faAnyFile, rec); },
                            [](uint32_t code) { return code == platform::kErrorUnexpNetErr; });
  SFindClose(rec);
  if (rc == platform::kErrorFileNotFound || rc == platform::kErrorPathNotFound ||
      rc == platform::kErrorNoMoreFiles || rc == platform::kErrorBadNetName)
    return true;
  if (rc != platform::kErrorSuccess) {
    platform::SetLastError(rc);
    return false;
  }
  // A directory of that name is not a file, so exists stays false.
  if ((rec.Attr & faDirectory) != 0) return true;
  size_t sep = LastSeparator(name);
  std::string_view file = sep == std::string_view::npos ? name : name.substr(sep + 1);
  if (!file.empty() && file.back() == '.') file.remove_suffix(1);
  // The CP866 folding in every mode: a name differing in the case of Cyrillic letters is the
  // same file, so nobody creates it anew over the existing one.
  exists = SameText(file, rec.Name);
  return true;
}

bool SFileExistsE(std::string_view name) {
  bool exists = false;
  if (!SFileExists(name, exists)) {
    // The code is fetched before anything else runs, as later calls could change the last error.
    uint32_t code = platform::GetLastError();
    Raise(ELog(EError(Format("Ошибка при проверке существования файла %s. Ошибка: %s",
                             std::string(name).c_str(), platform::SysErrorMessage(code).c_str())),
               1));
  }
  return exists;
}

int32_t FileGetSize(std::string_view name) {
  TSearchRec rec;
  // Leaving out the directory bit makes FindFrom pass over directories, so a directory's name also
  // gives -1.
  if (SFindFirst(name, faAnyFile & ~faDirectory, rec) != platform::kErrorSuccess) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(rec.Size));
}

bool FileExists(std::string_view name) {
  // One dot at the end of a name is no part of it, as SFileExists takes it.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // Asks for this one name directly, with no directory listing and no retries, unlike SFileExists.
  // A name of just "." has become empty by now and gives false.
  platform::FileInfo info;
  return !name.empty() && Env().GetFileInfo(OsFileName(name), &info) == platform::kErrorSuccess &&
         !info.directory;
}

bool PathExists(std::string_view directory) {
  platform::FileInfo info;
  // An empty name stands for the current directory.
  std::string os = directory.empty() ? std::string(".") : OsFileName(directory);
  return Env().GetFileInfo(os, &info) == platform::kErrorSuccess && info.directory;
}

bool ExistsOnPath(std::string_view name, std::string& full_name) {
  // Where ExecProgram would find it: never in the current directory, which would let whoever
  // writes there choose the program.
  std::string path;
  const uint32_t rc = Env().FindProgram(OsFileName(name), &path);
  if (rc == platform::kErrorFileNotFound || rc == platform::kErrorPathNotFound) return false;
  // Failures other than a missing program or path raise, so false means the search ran and found
  // nothing. full_name is left untouched in that case.
  if (rc != platform::kErrorSuccess) Raise(Exception(platform::SysErrorMessage(rc)));
  full_name = SystemFileName(path);
  return true;
}

// --- Locks and opening ---------------------------------------------------------------------

uint32_t FileLock(FileHandle handle, uint64_t offset, uint64_t length) {
  return Env().LockRange(handle, offset, length);
}

uint32_t FileLockWait(FileHandle handle, uint64_t offset, uint64_t length, uint32_t millis) {
  return Env().LockRangeWait(handle, offset, length, millis);
}

uint32_t FileUnLock(FileHandle handle, uint64_t offset, uint64_t length) {
  return Env().UnlockRange(handle, offset, length);
}

FileHandle wFileOpen(std::string_view name, uint16_t flags) {
  FileHandle handle = kInvalidHandle;
  // SFileOpen reports failure by an invalid handle, so the attempt turns it into the last error
  // code that WithRetries judges. The final handle comes out through the captured variable.
  WithRetries([&] {
    handle = SFileOpen(name, flags);
    return handle != kInvalidHandle ? platform::kErrorSuccess : platform::GetLastError();
  });
  return handle;
}

uint32_t wFileLock(FileHandle handle, uint64_t offset, uint64_t length) {
  return WithRetries([&] { return FileLock(handle, offset, length); });
}

uint32_t FileFlush(FileHandle handle) {
  return Env().FlushFile(handle);
}

// --- Copy, delete, rename ------------------------------------------------------------------

bool CopyFile(std::string_view source, std::string_view target, bool fail_if_exists) {
  return Env().CopyFile(OsFileName(source), OsFileName(target), fail_if_exists) == 0;
}

void CopyFileE(std::string_view source, std::string_view target, bool fail_if_exists) {
  if (!CopyFile(source, target, fail_if_exists))
    RaiseFileError("Не удалось скопировать файл %s в %s.", source, target);
}

void DeleteFileE(std::string_view name) {
  std::string os = OsFileName(name);
  uint32_t rc = Env().DeleteFile(os);
  if (rc == platform::kErrorSuccess) return;
  platform::FileInfo info;
  bool missing = rc == platform::kErrorFileNotFound;
  // A read-only mark may be what stopped the deletion, so it is cleared and the deletion tried
  // once more. Missing files and directories skip this and go straight to the exception.
  if (!missing && !(Env().GetFileInfo(os, &info) == 0 && info.directory)) {
    Env().SetReadOnly(os, false);
    rc = Env().DeleteFile(os);
  }
  if (missing || rc != platform::kErrorSuccess) RaiseFileError("Не удалось удалить файл %s.", name);
}

void RenameFileE(std::string_view old_name, std::string_view new_name) {
  if (Env().RenameFile(OsFileName(old_name), OsFileName(new_name)) != 0)
    RaiseFileError("Не удалось переименовать файл %s в %s.", old_name, new_name);
}

// --- New names ------------------------------------------------------------------------------

std::string NumToName(uint32_t number) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string r;
  do {
    r.insert(r.begin(), kDigits[number % 36]);
    number /= 36;
  } while (number != 0);
  while (r.size() < 4) r.insert(r.begin(), '0');
  return r;
}

// The name is four characters for the day and four for the 52 ms slot within it. A day has about
// 1661538 slots, fewer than the 1679616 values of four base-36 digits, so the length stays at
// eight. While the slot still gives the previous name, the loop keeps reading the clock until the
// slot changes.
std::string NextName(std::string_view previous) {
  for (;;) {
    CivilTime now = Now();
    uint16_t day = DMYtoDate(now.day, now.month, now.year);
    uint32_t millis = ((now.hour * 60 + now.minute) * 60 + now.second) * 1000 + now.millisecond;
    // Rounded to the nearest, halves to even.
    auto slot = static_cast<uint32_t>(std::nearbyint(millis / 52.0));
    std::string name = NumToName(static_cast<uint32_t>(day)) + NumToName(slot);
    if (name != previous) return name;
  }
}

// Returns the bare name, without directory and extension, and leaves an empty file of that name
// behind as its reservation. An empty result means that no file could be created.
std::string GetNewFileName(std::string_view directory, std::string_view extension) {
  std::string dir = TrimSp(directory);
  if (!dir.empty()) dir = AddBackSlash(dir);
  std::string ext = TrimSp(extension);
  if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
  std::string candidate = NextName("");
  // Rejects a missing directory or a forbidden character in the extension before any file is
  // created.
  if (!IsValidFileName(dir + candidate + ext)) return {};
  for (;;) {
    // Created exclusively: a name that only looked free could be taken by another process
    // between the check and the caller's create.
    FileHandle h = SFileOpen(dir + candidate + ext, 0x0202);
    if (h != kInvalidHandle) {
      FileClose(h);
      return candidate;
    }
    uint32_t rc = platform::GetLastError();
    // A name already taken is worth another try with the next one; another kind of error ends the
    // search.
    if (rc != platform::kErrorFileExists && rc != platform::kErrorAlreadyExists) return {};
    candidate = NextName(candidate);
  }
}

// --- Temporary directory and files ----------------------------------------------------------

std::string GetTempDirRelName() {
  return "TEMP";
}
// Joined with "/" like the other names built on the start directory, a POSIX path.
std::string GetTempDirName() {
  std::string start = StartDir();
  // Without a start directory the current one is used, converted from the platform's UTF-8 to the
  // OEM encoding.
  if (start.empty()) start = Utf8ToOem(CurrentDirectory());
  if (start.empty() || start.back() != '/') start += '/';
  return start + GetTempDirRelName();
}
bool CreateTempDir() {
  return SCreateDir(GetTempDirName());
}
// An empty result means the directory could not be created; GetTempFileName tests for that.
std::string GetTempDir() {
  return CreateTempDir() ? GetTempDirName() : std::string();
}

std::string GetTempFileName(std::string_view directory, std::string_view prefix) {
  // The program's temporary folder is made on first use, whoever asks for it first.
  std::string dir = directory.empty() ? GetTempDir() : std::string(directory);
  if (dir.empty()) return {};
  std::string name;
  // The call creates the file as well as choosing its name, so the caller has to delete it, as the
  // temporary stream does.
  if (Env().CreateUniqueFile(OsFileName(dir), OsFileName(prefix), &name) != 0) return {};
  return SystemFileName(name);
}

std::string CreateRedirectFile() {
  return GetTempFileName("", "");
}

// --- Paths -----------------------------------------------------------------------------------

std::string AddBackSlash(std::string_view path) {
  std::string r(path);
  // An empty path stays empty; a separator added to it would turn "here" into the root.
  if (!r.empty() && !IsSeparator(r.back())) r += '\\';
  return r;
}

std::string DeleteBackSlash(std::string_view path) {
  std::string r(path);
  if (r.empty() || !IsSeparator(r.back())) return r;
  // These prefixes and a drive root such as "C:\" keep their separator, since without it they
  // would mean something else. Otherwise a single trailing separator is removed.
  if (r == "\\\\" || r == "/") return r;
  if (r.size() >= 2 && r[r.size() - 2] == ':') return r;
  r.pop_back();
  return r;
}

// Returns 0 for a network path, 1 for a drive with a separator, 2 for a path from the root and 3
// for anything else, including "C:NAME". The double backslash has to be tested before the single
// separator, which it would also match.
int PathStyle(std::string_view path) {
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return 0;
  if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) return 1;
  if (!path.empty() && IsSeparator(path[0])) return 2;
  return 3;
}

// Shortens a name by keeping its tail, and its drive if that fits. "C:\DATA\REPORT.TXT" at width
// 12 becomes "C:\...RT.TXT". A width below 3 still gives the three dots for a longer name.
std::string GetPathForView(std::string_view name, size_t width) {
  if (name.size() <= width) return std::string(name);
  std::string head = "...";
  if (name.size() >= 2 && name[1] == ':') {
    std::string drive = std::string(name.substr(0, 2)) + "\\...";
    if (drive.size() <= width) head = drive;
  }
  size_t room = width > head.size() ? width - head.size() : 0;
  return head + std::string(name.substr(name.size() - room));
}

bool ClearPath(std::string_view directory) {
  return Env().ClearDirectory(OsFileName(directory)) == platform::kErrorSuccess;
}

bool RemoveDirTree(std::string_view directory) {
  // The order matters: the directory must be emptied before it can be removed, and each step runs
  // just when the one before succeeded.
  return PathExists(directory) && ClearPath(directory) &&
         Env().RemoveDirectory(OsFileName(directory)) == platform::kErrorSuccess;
}

// From "C:\A\B" to "C:\A\C\D" the first two parts agree, so the result is "..\C\D\". Equal
// directories give an empty string. When the two are not on the same drive letter, the target
// comes back whole, in upper case with backslashes.
std::string RelativeDir(std::string_view base, std::string_view target) {
  auto prepare = [](std::string_view s) {
    std::string r = AddBackSlash(s);
    for (char& c : r) {
      // Folds just the Latin letters, so directories that differ in the case of Cyrillic letters
      // count as different.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (c == '/') c = '\\';
    }
    return r;
  };
  std::string b = prepare(base), t = prepare(target);
  if (b.size() > 2 && t.size() > 2 && PathStyle(b) == 1 && PathStyle(t) == 1 && b[0] == t[0]) {
    if (b == t) return {};
    // Each part is stored when its closing backslash is met; the last one is not lost because
    // prepare has added a backslash at the end.
    auto split = [](const std::string& s) {
      std::vector<std::string> parts;
      size_t start = 0;
      for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
          parts.push_back(s.substr(start, i - start));
          start = i + 1;
        }
      }
      return parts;
    };
    std::vector<std::string> bp = split(b), tp = split(t);
    size_t common = 0;
    while (common < bp.size() && common < tp.size() && bp[common] == tp[common]) ++common;
    std::string r;
    for (size_t i = common; i < bp.size(); ++i) r += "..\\";
    for (size_t i = common; i < tp.size(); ++i) r += tp[i] + "\\";
    return r;
  }
  return t;
}

bool SCreateDir(std::string_view directory) {
  // An empty name means the current directory, so there is nothing to create.
  if (directory.empty()) return true;
  std::string full;
  if (Env().FullPath(OsFileName(directory), &full) != platform::kErrorSuccess) return false;
  // Native from here on: FullPath gives the operating system's absolute spelling.
  struct Local {
    static bool Create(const std::string& path) {
      platform::FileInfo info;
      // Ends the climb at the nearest existing ancestor. If that is a file, the result is false
      // and nothing is created beneath it.
      if (Env().GetFileInfo(path, &info) == platform::kErrorSuccess) return info.directory;
      if (path == "/") return false;
      size_t slash = path.find_last_of('/');
      std::string parent = slash == 0 ? "/" : path.substr(0, slash);
      // A path without a slash would be its own parent; the comparison stops the recursion there.
      // Parents are created before the directory itself.
      if (parent == path || !Create(parent)) return false;
      uint32_t rc = Env().CreateDirectory(path);
      // Another process may create the directory after the check above, so an existing one counts
      // as success.
      return rc == platform::kErrorSuccess || rc == platform::kErrorAlreadyExists;
    }
  };
  return Local::Create(full);
}

bool IsValidFileName(std::string_view name) {
  size_t sep = LastSeparator(name);
  std::string_view dir = sep == std::string_view::npos ? std::string_view() : name.substr(0, sep);
  std::string_view file = sep == std::string_view::npos ? name : name.substr(sep + 1);
  // A drive prefix without a separator ("C:NAME") keeps its colon out of the file part.
  if (sep == std::string_view::npos && file.size() >= 2 && file[1] == ':') {
    dir = file.substr(0, 2);
    file = file.substr(2);
  }
  // A bare drive such as "C:" gets a backslash, so that its root is tested and not the current
  // directory on it.
  if (!dir.empty() && !PathExists(dir.back() == ':' ? std::string(dir) + "\\" : std::string(dir)))
    return false;
  for (char c : file) {
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) {
      // A zero last error marks a forbidden character, which lets CheckValidFileName choose the
      // message without a system code.
      platform::SetLastError(0);
      return false;
    }
  }
  return true;
}

void CheckValidFileName(std::string_view name) {
  if (IsValidFileName(name)) return;
  uint32_t e = platform::GetLastError();
  std::string n(name);
  if (e != 0)
    Raise(EError(Format("Неверное имя файла - \"%s\".\rОшибка ОС.  Код: %d.\r\n%s", n.c_str(),
                        static_cast<int>(e), platform::SysErrorMessage(e).c_str())));
  Raise(EError(Format("Неверное имя файла - \"%s\"", n.c_str())));
}

// --- Programs --------------------------------------------------------------------------------

namespace {

// The start of a command line with standard handles; an empty command starts nothing.
platform::ProcessStart StartOf(std::string_view command, std::string_view directory,
                               FileHandle input, FileHandle output, FileHandle error) {
  platform::ProcessStart start;
  start.argv = platform::SplitCommandLine(OsFileName(command));
  if (!directory.empty()) start.directory = OsFileName(directory);
  // Once at least one standard handle is given, a missing input is marked as null input. With none
  // given, null_input stays false.
  bool any = input != kInvalidHandle || output != kInvalidHandle || error != kInvalidHandle;
  start.input = input;
  start.null_input = any && input == kInvalidHandle;
  start.output = output;
  start.error = error;
  return start;
}

[[noreturn]] void CannotExecute(std::string_view command) {
  Raise(EError(Format("Невозможно выполнить команду\r\n\"%s\".", std::string(command).c_str())));
}

}  // namespace

// Starts the program without waiting for it. The process is handed to the caller in info.hProcess.
void ExecProgramEx(std::string_view command, std::string_view directory, FileHandle input,
                   TProcessInformation& info, bool /*hidden: no windows here*/, FileHandle output,
                   FileHandle error) {
  platform::ProcessStart start = StartOf(command, directory, input, output, error);
  // The empty command is tested first, so StartProcess is not called without a program name.
  if (start.argv.empty() || Env().StartProcess(start, &info.hProcess) != 0) CannotExecute(command);
}

bool ExecProgram(std::string_view command, std::string_view output_file, bool /*hidden*/,
                 bool wait) {
  FileHandle output = kInvalidHandle;
  if (!output_file.empty()) {
    output = SFileOpen(output_file, kOpenOrCreateShared);
    if (output == kInvalidHandle) CannotExecute(command);
  }
  // The same handle serves as output and error, so both streams of the program end up in one file.
  platform::ProcessStart start = StartOf(command, "", kInvalidHandle, output, output);
  platform::ProcessId process = 0;
  // An empty command is treated as a missing file without starting anything. A program to be
  // waited for needs the process id from StartProcess; a detached one gives none.
  const uint32_t rc = start.argv.empty() ? platform::kErrorFileNotFound
                      : wait             ? Env().StartProcess(start, &process)
                                         : Env().StartDetachedProcess(start);
  // This side's handle is closed before the result is tested, so it is not left open when the
  // start failed.
  FileClose(output);
  if (rc != 0) CannotExecute(command);
  // Without waiting, true says no more than that the program was started.
  if (!wait) return true;
  uint32_t code = 1;
  if (Env().WaitProcess(process, &code) != 0) return false;
  // After waiting, true means the program ended with exit code 0; a failed wait gives false as
  // well.
  return code == 0;
}

}  // namespace core
