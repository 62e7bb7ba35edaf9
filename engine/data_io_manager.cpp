// The data I/O manager: settings, the marked work directory, cluster sizes, free space and
// the recovery after a lost handle.
#include "engine/data_io_manager.h"

#include <algorithm>
#include <cstdio>

#include "core/case_tables.h"
#include "core/clock.h"
#include "core/file_open.h"
#include "engine/cache_dictionary.h"
#include "engine/io_state.h"
#include "platform/last_error.h"

namespace engine {

namespace {

constexpr uint64_t kOneMB = 1048576;
constexpr uint32_t kFlagsSharedRW = core::kOpenShareAll | core::kOpenAccessReadWrite;
constexpr uint32_t kFlagsOpenAlwaysSharedRW = kFlagsSharedRW | core::kOpenCreateIfMissing;
// Byte 0 of the marker: every user holds it shared, the one emptying the directory alone.
constexpr int64_t kUseByte = 0;
// Between tries while another process makes or removes the directory.
constexpr uint32_t kJoinNap = 10;
// An empty directory left unmarked this long was left by a process that died while making or
// removing it: nobody is about to mark it any more.
constexpr uint32_t kUnmarkedGraceMs = 2000;

uint32_t LastErrorOr(uint32_t fallback) {
  uint32_t code = platform::GetLastError();
  return code != 0 ? code : fallback;
}

}  // namespace

bool IsPlainStationName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // '?' is also what a name that cannot be written in code page 866 arrives as: two such
    // stations would share one folder.
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    if (std::string_view("\"*:<>?|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

tDataIOManager::tDataIOManager(tContext& context) : context_(context) {
  SetParams(800, 5, 3, 32, "TEMP", "USER");
}

tDataIOManager::~tDataIOManager() {
  dictionary_.reset();
  // Files still registered belong to their owners; they only forget the manager's list.
  files_.clear();
  ReleaseWorkDirectory();
}

void tDataIOManager::SetParams(int32_t max_handles, int32_t time_out, int32_t stations,
                               uint32_t cache_kb, const std::string& temp_directory,
                               const std::string& station_name) {
  max_handles_ = std::max(200, max_handles);
  time_out_ = std::max(1, time_out);
  stations_ = std::clamp(stations, 0, 360);
  cache_kb_ = cache_kb;
  std::string dir = FileSystem().FullPath(temp_directory);
  const char delim = FileSystem().PathDelimiter();
  if (dir.empty() || (dir.back() != delim && dir.back() != '/' && dir.back() != '\\')) {
    dir += delim;
  }
  station_name_ = station_name;
  work_directory_ = dir + station_name + delim;
  max_memory_array_ = context_.memory_budget / 6;
}

bool tDataIOManager::TakeBreakRequest() {
  bool was = break_request_;
  break_request_ = false;
  return was;
}

bool tDataIOManager::TakeFatalErrorHappened() {
  bool was = fatal_happened_;
  fatal_happened_ = false;
  return was;
}

std::string tDataIOManager::NextTempName() {
  // Uniqueness comes from the exclusive creation; the name only has to vary.
  uint32_t v = core::GetTickCount() * 2654435761u + ++temp_counter_ * 40503u;
  char buf[16];
  std::snprintf(buf, sizeof buf, "Z%07X.TMP", v & 0xFFFFFFF);
  return buf;
}

void tDataIOManager::RemoveFile(tDBFile* file) {
  files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
}

tZnResult tDataIOManager::Activate() {
  dictionary_.reset();
  ReleaseWorkDirectory();
  if (!IsPlainStationName(station_name_)) {
    ErrorInfo().SetErrorName(station_name_);
    return -kZnBadStationName;
  }
  // So is a folder that cannot: the directory made would be another one.
  if (work_directory_.find_first_of("?*") != std::string::npos) {
    ErrorInfo().SetErrorName(work_directory_);
    return -kZnBadOperand;
  }
  const uint32_t start = core::GetTickCount();
  for (;;) {
    const tJoin join = JoinWorkDirectory();
    if (join == tJoin::kFailed) return -kZnIOError;
    if (join == tJoin::kJoined) break;
    // Only an empty directory is removed: one holding anything is never ours to take.
    if (core::GetTickCount() - start > kUnmarkedGraceMs &&
        FileSystem().RemoveEmptyDirectory(work_directory_.substr(0, work_directory_.size() - 1)))
      continue;
    // Another process is making or removing the directory; the error of the last try stays.
    if (core::GetTickCount() - start > static_cast<uint32_t>(time_out_) * 1000) {
      return -kZnIOError;
    }
    EngineSleep(kJoinNap);
  }
  own_directory_ = true;
  RemoveLeftWorkDirectories();
  const std::string dir = work_directory_.substr(0, work_directory_.size() - 1);
  if (const tCacheDictionaryFactory make = Seams().cache_dictionary) {
    try {
      dictionary_ = make(work_directory_, context_);
      if (dictionary_) dictionary_->SetCacheSize(cache_kb_);
    } catch (const core::Exception& e) {
      ErrorInfo().IOError(dir, kOpWrite, e.SystemErrorCode());
      return -kZnIOError;
    } catch (const std::exception&) {
      ErrorInfo().IOError(dir, kOpWrite, 0);
      return -kZnIOError;
    }
  }
  return 0;
}

tDataIOManager::tJoin tDataIOManager::JoinWorkDirectory() {
  tFileSystem& fs = FileSystem();
  const std::string dir = work_directory_.substr(0, work_directory_.size() - 1);
  const std::string marker = work_directory_ + kWorkDirMarker;
  bool made = false;
  if (!fs.DirectoryExists(dir)) {
    if (!fs.MakeDirectory(dir)) {
      const uint32_t code = LastErrorOr(platform::kErrorAccessDenied);
      ErrorInfo().IOError(dir, kOpMakeDir, code);
      return code == platform::kErrorAlreadyExists ? tJoin::kAgain : tJoin::kFailed;
    }
    made = true;
  }
  // The marker is made only in a directory made here, so a foreign one is never joined.
  tFileHandle h = fs.Open(marker, made ? kFlagsOpenAlwaysSharedRW : kFlagsSharedRW);
  if (h == kInvalidHandle) {
    const uint32_t code = LastErrorOr(platform::kErrorGenFailure);
    if (!made && (code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound)) {
      // Unmarked, or another process is between making it and marking it, or between
      // deleting the marker and removing it.
      ErrorInfo().IOError(dir, kOpMakeDir, platform::kErrorAlreadyExists);
      return tJoin::kAgain;
    }
    ErrorInfo().IOError(marker, made ? kOpCreate : kOpOpen, code);
    return tJoin::kFailed;
  }
  auto fail = [&](int16_t operation, const std::string& name, uint32_t fallback) {
    ErrorInfo().IOError(name, operation, LastErrorOr(fallback));
    fs.Close(h);
    return tJoin::kFailed;
  };
  // Taking the use byte alone proves no other user; otherwise wait while one empties the
  // directory, then share it.
  if (fs.Lock(h, kUseByte, 1)) {
    if (fs.SameFile(h, marker)) {
      if (!made && !fs.ClearDirectory(dir, kWorkDirMarker)) {
        return fail(kOpDelete, dir, platform::kErrorAccessDenied);
      }
      if (!fs.LockShared(h, kUseByte, 1, false)) {
        return fail(kOpLock, marker, platform::kErrorGenFailure);
      }
      marker_ = h;
      return tJoin::kJoined;
    }
  } else if (platform::GetLastError() != platform::kErrorLockViolation ||
             !fs.LockShared(h, kUseByte, 1, true)) {
    return fail(kOpLock, marker, platform::kErrorGenFailure);
  } else if (fs.SameFile(h, marker)) {
    marker_ = h;
    return tJoin::kJoined;
  }
  // The last user deleted this marker after it was opened here.
  ErrorInfo().IOError(marker, kOpOpen, platform::kErrorFileNotFound);
  fs.Close(h);
  return tJoin::kAgain;
}

void tDataIOManager::RemoveLeftWorkDirectories() {
  // A one-off command's directory is named after its process ("Z" and the process id) and is
  // never joined again: the process that finds it without a user removes it.
  tFileSystem& fs = FileSystem();
  const std::string base =
      work_directory_.substr(0, work_directory_.size() - 1 - station_name_.size());
  std::vector<std::string> names;
  if (!fs.ListDirectories(base, names)) return;
  for (const std::string& name : names) {
    if (name.size() < 2 || name[0] != 'Z' || core::CompareText(name, station_name_) == 0 ||
        !std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const std::string dir = base + name;
    const std::string marker = dir + fs.PathDelimiter() + kWorkDirMarker;
    const tFileHandle h = fs.Open(marker, kFlagsSharedRW);
    if (h == kInvalidHandle) continue;  // unmarked: not one of ours, or being made
    // The use byte taken alone proves that nobody uses it; held, as the last user holds it
    // while it removes the directory.
    if (fs.Lock(h, kUseByte, 1) && fs.SameFile(h, marker) &&
        fs.ClearDirectory(dir, kWorkDirMarker) && fs.DeleteOpen(h, marker)) {
      fs.RemoveEmptyDirectory(dir);
    }
    fs.Close(h);
  }
  platform::SetLastError(0);
}

void tDataIOManager::ReleaseWorkDirectory() {
  own_directory_ = false;
  if (marker_ == kInvalidHandle) return;
  tFileSystem& fs = FileSystem();
  const tFileHandle h = marker_;
  marker_ = kInvalidHandle;
  const std::string dir = work_directory_.substr(0, work_directory_.size() - 1);
  const std::string marker = work_directory_ + kWorkDirMarker;
  // Removed only by its last user: the one that, after letting its share go, takes the use
  // byte alone (of two leaving together the later one does). It holds the byte while the rest
  // goes and deletes the marker last, so a process arriving meanwhile waits and then finds
  // the marker gone, or holds it open and keeps the directory.
  fs.Unlock(h, kUseByte, 1);
  if (fs.Lock(h, kUseByte, 1) && fs.SameFile(h, marker) && fs.ClearDirectory(dir, kWorkDirMarker) &&
      fs.DeleteOpen(h, marker)) {
    fs.RemoveEmptyDirectory(dir);
  }
  fs.Close(h);
}

tZnResult tDataIOManager::DefineClusterSize(const std::string& path, uint32_t& size) {
  tFileSystem& fs = FileSystem();
  const bool unc = path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
  std::string root;
  if (unc) {
    // \\SERVER\SHARE\ is the root of a network path.
    size_t n = 0, i = 2;
    for (; i < path.size(); ++i) {
      if (path[i] == '\\' && ++n == 2) break;
    }
    root = path.substr(0, i);
  } else {
    root = fs.DriveRoot(fs.FullPath(path));
  }
  if (root.empty() || (root.back() != '\\' && root.back() != '/')) root += fs.PathDelimiter();
  const std::string key = core::UpperCase(root);
  auto it = cluster_sizes_.find(key);
  if (it != cluster_sizes_.end()) {
    size = it->second;
    return 0;
  }
  uint32_t value = 3072;
  if (!unc) {
    if (!fs.ClusterSize(root, value)) {
      ErrorInfo().IOError(root, kOpClusterSize, LastErrorOr(platform::kErrorGenFailure));
      return -1;
    }
    value = std::min<uint32_t>(value, 65536);
  }
  cluster_sizes_[key] = value;
  size = value;
  return 0;
}

tZnResult tDataIOManager::FreeSpaceExists(const std::string& path, bool& enough, uint64_t work_need,
                                          uint64_t path_need) {
  enough = false;
  tFileSystem& fs = FileSystem();
  const std::string path_root = fs.DriveRoot(fs.FullPath(path));
  const std::string work_root = fs.DriveRoot(work_directory_);
  uint64_t path_free = 0, work_free = 0;
  if (path_need != 0 && !fs.FreeSpace(path_root, path_free)) {
    ErrorInfo().IOError(path_root, kOpFreeSpace, LastErrorOr(platform::kErrorGenFailure));
    return -1;
  }
  if (work_need != 0 && !fs.FreeSpace(work_root, work_free)) {
    ErrorInfo().IOError(work_root, kOpFreeSpace, LastErrorOr(platform::kErrorGenFailure));
    return -1;
  }
  auto kb = [](uint64_t bytes) { return static_cast<int64_t>(bytes / 1024); };
  if (core::CompareText(path_root, work_root) != 0) {
    const bool path_short = path_need != 0 && path_free < path_need + kOneMB;
    const bool work_short = work_need != 0 && work_free < work_need + kOneMB;
    if (!path_short && !work_short) {
      enough = true;
    } else if (work_need == 0) {
      ErrorInfo().InfoMessage(0, {kb(path_need + kOneMB), path_root});
    } else if (path_need != 0) {
      ErrorInfo().InfoMessage(1, {kb(path_need), path_root, kb(work_need), work_root});
    } else {
      ErrorInfo().InfoMessage(0, {kb(work_need + kOneMB), work_root});
    }
    return 0;
  }
  const uint64_t total = work_need + path_need + kOneMB;
  if (std::max(path_free, work_free) < total) {
    ErrorInfo().InfoMessage(0, {kb(total), path_root});
  } else {
    enough = true;
  }
  return 0;
}

bool tDataIOManager::FreeHandles(int32_t n) const {
  int64_t left = static_cast<int64_t>(max_handles_) - n;
  for (const tDBFile* f : files_) {
    if (f->IsOpened()) --left;
  }
  return left >= 0;
}

void tDataIOManager::HandleFatalError() {
  if (!fatal_pending_) return;
  fatal_pending_ = false;
  fatal_happened_ = true;
  const tErrorInfo saved = ErrorInfo().Info();
  std::vector<tDBFile*> open;
  for (tDBFile* f : files_) {
    if (f->IsOpened()) open.push_back(f);
  }
  for (tDBFile* f : open) f->FileClose();
  for (tDBFile* f : open) f->FileReOpen();
  ErrorInfo().Restore(saved);
}

tDataIOManager* CurrentIO() {
  tContext* context = CurrentContext();
  tContextIO* c = context != nullptr ? context->AsIO() : nullptr;
  return c != nullptr ? &c->io : nullptr;
}

}  // namespace engine
