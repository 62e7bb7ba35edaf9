// The engine's file services over platform::Env, with CP866 names turned into the operating
// system's at this one edge.
#include "engine/file_system.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/case_tables.h"
#include "core/code_pages.h"
#include "core/file_open.h"
#include "core/files.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "platform/path_map.h"

namespace engine {

namespace {

// Carries the engine's file calls over to the platform environment: handles are range-checked,
// names are converted on the way in and paths on the way back, and status codes become true, a
// count or a pointer, or else false, -1 or null. tFileSystem holds no data, so callers share one
// object. The state kept here is the list of private work folders, under a mutex with an atomic
// count beside it, which SyncDirectory consults before it does any work.
platform::Env& Env() {
  return platform::GetEnv();
}

std::string Os(const std::string& name) {
  return core::OsFileName(name);
}

// Checks in 64 bits before narrowing, so a handle out of range becomes invalid and cannot name
// another open file: 4294967299 cut to 32 bits would be 3.
platform::FileHandle Native(tFileHandle h) {
  return h < 0 || h > INT32_MAX ? platform::kInvalidHandle : static_cast<platform::FileHandle>(h);
}

bool Ok(uint32_t rc) {
  return rc == platform::kErrorSuccess;
}

// Mount points of the process, from the platform's mount table; empty when unreadable.
std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::vector<platform::MountEntry> mounts;
  if (!Ok(Env().ListMounts(&mounts))) return points;
  for (platform::MountEntry& m : mounts) points.push_back(std::move(m.point));
  return points;
}

}  // namespace

tFileHandle tFileSystem::Open(const std::string& name, uint32_t flags) {
  platform::FileHandle h = core::SFileOpen(name, static_cast<uint16_t>(flags & 0xFFFF));
  return h == platform::kInvalidHandle ? kInvalidHandle : h;
}

bool tFileSystem::Close(tFileHandle h) {
  return Ok(Env().CloseFile(Native(h)));
}

bool tFileSystem::CloseDeleted(tFileHandle h) {
  return Ok(Env().CloseDeletedFile(Native(h)));
}

void tFileSystem::FinishDeletedCloses() {
  Env().FinishDeletedCloses();
}

// Goes on after a short read until the count is met or nothing more comes. Asking 100 bytes at 950
// of a 1000-byte file answers 50, which is no error; a failure midway answers -1 although the
// buffer already holds some bytes.
int64_t tFileSystem::ReadAt(tFileHandle h, int64_t position, void* buffer, uint32_t count) {
  auto* p = static_cast<char*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    size_t done = 0;
    if (!Ok(Env().ReadFileAt(Native(h), position + total, p + total, count - total, &done)))
      return -1;
    if (done == 0) break;  // end of file
    total += static_cast<uint32_t>(done);
  }
  return total;
}

int64_t tFileSystem::CopyRange(tFileHandle from, tFileHandle to, int64_t position,
                               uint32_t count) {
  size_t done = 0;
  if (!Ok(Env().CopyFileRange(Native(from), position, Native(to), position, count, &done)))
    return -1;
  return static_cast<int64_t>(done);
}

// Answers the full count or -1, never a part; after a failure midway the earlier bytes are already
// in the file.
int64_t tFileSystem::WriteAt(tFileHandle h, int64_t position, const void* buffer,
                                     uint32_t count) {
  const auto* p = static_cast<const char*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    size_t done = 0;
    if (!Ok(Env().WriteFileAt(Native(h), position + total, p + total, count - total, &done)))
      return -1;
    // A success that moved nothing would repeat for ever, so it is taken as a full disk. The code
    // is set by hand because the environment reported no error.
    if (done == 0) {
      platform::SetLastError(platform::kErrorDiskFull);
      return -1;
    }
    total += static_cast<uint32_t>(done);
  }
  return total;
}

int64_t tFileSystem::ReadAtOnce(tFileHandle h, int64_t position, void* buffer, uint32_t count) {
  size_t done = 0;
  if (!Ok(Env().ReadFileAtOnce(Native(h), position, buffer, count, &done))) return -1;
  return static_cast<int64_t>(done);
}

int64_t tFileSystem::Length(tFileHandle h) {
  int64_t size = 0;
  return Ok(Env().GetFileSize(Native(h), &size)) ? size : -1;
}

const uint8_t* tFileSystem::MapRead(tFileHandle h, int64_t offset, size_t length) {
  void* address = nullptr;
  if (!Ok(Env().MapView(Native(h), offset, length, false, &address))) return nullptr;
  return static_cast<const uint8_t*>(address);
}

void tFileSystem::Unmap(const uint8_t* view) {
  if (view != nullptr) Env().UnmapView(const_cast<uint8_t*>(view));
}

bool tFileSystem::SetLength(tFileHandle h, int64_t length) {
  return Ok(Env().SetFileSize(Native(h), length));
}

bool tFileSystem::Flush(tFileHandle h) {
  return Ok(Env().FlushFile(Native(h)));
}

// A handle out of range keeps its place as an invalid one, so the index in `failed` fits the
// caller's array.
bool tFileSystem::FlushAll(const tFileHandle* hs, size_t count, size_t& failed) {
  std::vector<platform::FileHandle> natives;
  natives.reserve(count);
  for (size_t i = 0; i < count; ++i) natives.push_back(Native(hs[i]));
  return Ok(Env().FlushFiles(natives.data(), count, &failed));
}

// The array of native handles is gone when this returns, so StartFlushFiles must take what it
// needs before it comes back.
std::unique_ptr<tFileSystem::tPendingFlush> tFileSystem::StartFlushAll(const tFileHandle* hs,
                                                                        size_t count) {
  std::vector<platform::FileHandle> natives;
  natives.reserve(count);
  for (size_t i = 0; i < count; ++i) natives.push_back(Native(hs[i]));
  return std::make_unique<tPendingFlush>(Env().StartFlushFiles(natives.data(), count));
}

bool tFileSystem::StartWriteBack(tFileHandle h, int64_t position, int64_t length) {
  return Ok(Env().StartWriteBack(Native(h), position, length));
}

bool tFileSystem::Lock(tFileHandle h, int64_t offset, int64_t length) {
  return Ok(
      Env().LockRange(Native(h), static_cast<uint64_t>(offset), static_cast<uint64_t>(length)));
}

bool tFileSystem::LockWait(tFileHandle h, int64_t offset, int64_t length, uint32_t millis) {
  return Ok(Env().LockRangeWait(Native(h), static_cast<uint64_t>(offset),
                                static_cast<uint64_t>(length), millis));
}

bool tFileSystem::Unlock(tFileHandle h, int64_t offset, int64_t length) {
  return Ok(
      Env().UnlockRange(Native(h), static_cast<uint64_t>(offset), static_cast<uint64_t>(length)));
}

bool tFileSystem::UnlockRanges(tFileHandle h, const platform::Env::LockedRange* ranges,
                               size_t count) {
  return Ok(Env().UnlockRanges(Native(h), ranges, count));
}

bool tFileSystem::LockShared(tFileHandle h, int64_t offset, int64_t length, bool wait) {
  return Ok(Env().LockRangeShared(Native(h), static_cast<uint64_t>(offset),
                                  static_cast<uint64_t>(length), wait));
}

// False means either another file or a comparison that failed, so it does not prove that the files
// differ.
bool tFileSystem::SameFile(tFileHandle h, const std::string& name) {
  bool same = false;
  return Ok(Env().SameFile(Native(h), Os(name), &same)) && same;
}

bool tFileSystem::DeleteOpen(tFileHandle h, const std::string& name) {
  return Ok(Env().DeleteOpenFile(Native(h), Os(name)));
}

int64_t tFileSystem::FileSize(const std::string& name) {
  platform::FileInfo info;
  if (!Ok(Env().GetFileInfo(Os(name), &info))) return -1;
  // The environment describes directories too; the error set here makes amFileExists and
  // amFileParm see one as a missing file.
  if (info.directory) {
    platform::SetLastError(platform::kErrorFileNotFound);
    return -1;
  }
  return info.size;
}

bool tFileSystem::Delete(const std::string& name) {
  return Ok(Env().DeleteFile(Os(name)));
}

bool tFileSystem::Rename(const std::string& from, const std::string& to) {
  return Ok(Env().RenameFile(Os(from), Os(to)));
}

bool tFileSystem::DirectoryExists(const std::string& name) {
  platform::FileInfo info;
  return Ok(Env().GetFileInfo(Os(name), &info)) && info.directory;
}

bool tFileSystem::MakeDirectory(const std::string& name) {
  return Ok(Env().CreateDirectory(Os(name)));
}

// Works in the operating system's spelling throughout: `keep` is converted once for the
// comparison, and listed names are joined without conversion. The first failure ends the loop, and
// what was deleted before it stays deleted.
bool tFileSystem::ClearDirectory(const std::string& name, const std::string& keep) {
  const std::string dir = Os(name);
  const std::string kept = Os(keep);
  std::vector<platform::DirEntry> entries;
  if (!Ok(Env().ListDirectory(dir, &entries))) return false;
  for (const platform::DirEntry& e : entries) {
    if (platform::SameName(e.name, kept)) continue;
    const std::string path = dir + (dir.ends_with('/') ? "" : "/") + e.name;
    // Deleting takes away a link of any kind itself, never what it points to; only a real
    // directory is refused, and that one is cleared by the tree routine that opens nothing
    // through a link.
    uint32_t rc = Env().DeleteFile(path);
    // Both tests are needed, as access can be denied on a plain file too, and that must remain a
    // failure. The directory is emptied first; a failed clearing skips the removal, so its code is
    // the one reported.
    if (rc == platform::kErrorAccessDenied && e.info.directory) {
      rc = Env().ClearDirectory(path);
      if (Ok(rc)) rc = Env().RemoveDirectory(path);
    }
    if (!Ok(rc)) {
      platform::SetLastError(rc);
      return false;
    }
  }
  return true;
}

bool tFileSystem::RemoveDirectory(const std::string& name) {
  return core::RemoveDirTree(name);
}

bool tFileSystem::RemoveEmptyDirectory(const std::string& name) {
  return Ok(Env().RemoveDirectory(Os(name)));
}

// Answers bare names in the engine's code page, not paths. The list is cleared first, so a failure
// leaves it empty.
bool tFileSystem::ListDirectories(const std::string& name,
                                          std::vector<std::string>& names) {
  names.clear();
  std::vector<platform::DirEntry> entries;
  if (!Ok(Env().ListDirectory(Os(name), &entries))) return false;
  for (const platform::DirEntry& e : entries)
    if (e.info.directory) names.push_back(core::Utf8ToOem(e.name));
  return true;
}

// Private work folders are answered first, so true for one of them does not mean its entries are
// durable.
bool tFileSystem::SyncDirectory(const std::string& name) {
  if (InUnflushedFolder(name)) return true;
  return Ok(Env().SyncDirectory(Os(name)));
}

// Falls back to the name as given, so a caller cannot see a failure; amTableName uses ExpandPath,
// which reports it.
std::string tFileSystem::FullPath(const std::string& name) {
  std::string full;
  if (!Ok(Env().FullPath(Os(name), &full))) return name;
  return core::SystemFileName(full);
}

bool tFileSystem::ExpandPath(const std::string& name, std::string& full) {
  std::string native;
  if (!Ok(Env().FullPath(Os(name), &native))) return false;
  full = core::SystemFileName(native);
  return true;
}

// Picks the longest mount point that holds the path on a component boundary. With "/", "/data" and
// "/data/db", the path "/data/db/x" gives "/data/db/", while "/database/x" gives "/".
std::string tFileSystem::DriveRoot(const std::string& full_path) {
  const std::string path = Os(full_path);
  std::string best = "/";
  for (const std::string& point : MountPoints()) {
    // `best` ends in '/', so one less is the length of its mount point: after "/data/", points of
    // up to 5 characters are passed over, whatever order the table has.
    if (point.size() <= best.size() - 1 || !path.starts_with(point)) continue;
    if (path.size() == point.size() || path[point.size()] == '/' || point == "/") {
      best = point == "/" ? point : point + "/";
    }
  }
  return core::SystemFileName(best);
}

bool tFileSystem::FreeSpace(const std::string& root, uint64_t& bytes) {
  platform::DiskSpace space;
  if (!Ok(Env().GetDiskSpace(Os(root), &space))) return false;
  bytes = space.free_bytes;
  return true;
}

bool tFileSystem::ClusterSize(const std::string& root, uint32_t& bytes) {
  platform::DiskSpace space;
  if (!Ok(Env().GetDiskSpace(Os(root), &space))) return false;
  bytes = space.cluster_bytes;
  return true;
}

tFileSystem& FileSystem() {
  static tFileSystem fs;
  return fs;
}

namespace {

// The declared private work folders, full, upper case, each ending in '/'; a folder declared
// twice is there twice until both withdraw it.
struct tUnflushedFolders {
  std::mutex mutex;
  std::vector<std::string> prefixes;
  // Kept equal to the size of `prefixes` so that readers can test it without the mutex; written
  // only while the mutex is held.
  std::atomic<size_t> count{0};
};

tUnflushedFolders& UnflushedFolders() {
  static tUnflushedFolders folders;
  return folders;
}

}  // namespace

bool InUnflushedFolder(const std::string& name) {
  tUnflushedFolders& f = UnflushedFolders();
  if (f.count.load(std::memory_order_acquire) == 0) return false;
  std::string upper = core::UpperCase(name);
  std::replace(upper.begin(), upper.end(), '\\', '/');
  // With the slash "/WORK" matches the prefix "/WORK/", while "/WORK2" does not.
  upper += '/';  // the folder itself counts
  std::lock_guard<std::mutex> lock(f.mutex);
  for (const std::string& prefix : f.prefixes)
    if (upper.starts_with(prefix)) return true;
  return false;
}

// Expands the name before taking the lock, so the mutex is not held over a file system call. The
// answer is the stored text itself and must come back unchanged, as RemoveUnflushedFolder compares
// it exactly.
std::string AddUnflushedFolder(const std::string& folder) {
  std::string prefix = core::UpperCase(FileSystem().FullPath(folder));
  std::replace(prefix.begin(), prefix.end(), '\\', '/');
  if (!prefix.ends_with('/')) prefix += '/';
  tUnflushedFolders& f = UnflushedFolders();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.prefixes.push_back(prefix);
  f.count.store(f.prefixes.size(), std::memory_order_release);
  return prefix;
}

// Takes out one match only, which lets a folder declared twice outlast the first withdrawal;
// unknown text changes nothing.
void RemoveUnflushedFolder(const std::string& declared) {
  tUnflushedFolders& f = UnflushedFolders();
  std::lock_guard<std::mutex> lock(f.mutex);
  const auto it = std::find(f.prefixes.begin(), f.prefixes.end(), declared);
  if (it != f.prefixes.end()) f.prefixes.erase(it);
  f.count.store(f.prefixes.size(), std::memory_order_release);
}

}  // namespace engine
