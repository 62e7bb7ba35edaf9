// The data I/O manager: settings, the marked work directory, cluster sizes, free space and
// the recovery after a lost handle.
#include "engine/data_io_manager.h"

#include <algorithm>
#include <cstdio>

#include "core/case_tables.h"
#include "core/clock.h"
#include "engine/cache_dictionary.h"
#include "platform/last_error.h"

namespace engine {

namespace {

tCacheDictionaryFactory g_dictionary_factory = MakeCRDictionary;
constexpr uint64_t kOneMB = 1048576;
constexpr uint32_t kFlagsExclusiveRW = 0x12;
constexpr uint32_t kFlagsCreateNewRW = 0x212;
constexpr uint32_t kFlagsSharedRW = 0x42;

uint32_t LastErrorOr(uint32_t fallback) {
  uint32_t code = platform::GetLastError();
  return code != 0 ? code : fallback;
}

}  // namespace

tCacheDictionaryFactory SetCacheDictionaryFactory(tCacheDictionaryFactory factory) {
  tCacheDictionaryFactory old = g_dictionary_factory;
  g_dictionary_factory = factory;
  return old;
}

bool IsPlainStationName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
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
  tFileSystem& fs = FileSystem();
  const std::string dir = work_directory_.substr(0, work_directory_.size() - 1);
  const std::string marker = work_directory_ + kWorkDirMarker;
  if (fs.DirectoryExists(dir)) {
    // Only a directory the engine marked is ever emptied.
    if (fs.FileSize(marker) < 0) {
      ErrorInfo().IOError(dir, kOpMakeDir, platform::kErrorAlreadyExists);
      return -kZnIOError;
    }
    tFileHandle alone = fs.Open(marker, kFlagsExclusiveRW);
    if (alone != kInvalidHandle) {
      bool cleared = fs.ClearDirectory(dir, kWorkDirMarker);
      uint32_t code = LastErrorOr(platform::kErrorAccessDenied);
      fs.Close(alone);
      if (!cleared) {
        ErrorInfo().IOError(dir, kOpDelete, code);
        return -kZnIOError;
      }
    } else if (platform::GetLastError() != platform::kErrorSharingViolation) {
      ErrorInfo().IOError(marker, kOpOpen, LastErrorOr(platform::kErrorGenFailure));
      return -kZnIOError;
    }
  } else {
    if (!fs.MakeDirectory(dir)) {
      ErrorInfo().IOError(dir, kOpMakeDir, LastErrorOr(platform::kErrorAccessDenied));
      return -kZnIOError;
    }
    tFileHandle h = fs.Open(marker, kFlagsCreateNewRW);
    if (h == kInvalidHandle) {
      ErrorInfo().IOError(marker, kOpCreate, LastErrorOr(platform::kErrorGenFailure));
      return -kZnIOError;
    }
    fs.Close(h);
  }
  marker_ = fs.Open(marker, kFlagsSharedRW);
  if (marker_ == kInvalidHandle) {
    ErrorInfo().IOError(marker, kOpOpen, LastErrorOr(platform::kErrorGenFailure));
    return -kZnIOError;
  }
  own_directory_ = true;
  if (g_dictionary_factory != nullptr) {
    try {
      dictionary_ = g_dictionary_factory(work_directory_, context_);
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

void tDataIOManager::ReleaseWorkDirectory() {
  tFileSystem& fs = FileSystem();
  if (marker_ != kInvalidHandle) {
    fs.Close(marker_);
    marker_ = kInvalidHandle;
  }
  if (!own_directory_) return;
  own_directory_ = false;
  const std::string dir = work_directory_.substr(0, work_directory_.size() - 1);
  // Removed only by its last live user: another engine process keeps the marker open. The
  // marker stays held while the rest goes, and goes last, so a process arriving meanwhile
  // finds either its files untouched or no marker to join.
  const std::string marker = work_directory_ + kWorkDirMarker;
  tFileHandle alone = fs.Open(marker, kFlagsExclusiveRW);
  if (alone == kInvalidHandle) return;
  const bool cleared = fs.ClearDirectory(dir, kWorkDirMarker);
  fs.Close(alone);
  if (cleared && fs.Delete(marker)) fs.RemoveDirectory(dir);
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
  auto* c = dynamic_cast<tContextIO*>(CurrentContext());
  return c != nullptr ? &c->io : nullptr;
}

}  // namespace engine
