// Files keyed by their folded full name, so that a name finds its file whatever its case; the
// spelling a file was created with is kept for listings and full names.
#include "platform/testing/memory_env.h"

#include <algorithm>
#include <cstring>

#include "platform/last_error.h"
#include "platform/name_resolution.h"
#include "platform/path_map.h"

namespace platform {

namespace {

// Room a first view reserves beyond the file's end, so that the file may still grow a little.
constexpr size_t kViewSlack = 1 << 20;
// Answered by GetDiskSpace for the root mount; writing files does not reduce it.
constexpr uint64_t kDefaultFree = uint64_t{1} << 40;
constexpr uint32_t kDefaultCluster = 4096;

// Sets the last error and hands the same code back, so that a method can report and return in one
// expression.
uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

// "/a/b" gives "/a", and "/a" gives "/". The root is its own parent, which walks over the
// directories have to allow for.
std::string ParentOf(const std::string& full) {
  const size_t slash = full.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : full.substr(0, slash);
}

// Strictly below: a directory is not under itself, and the check for the slash keeps "/ab" from
// counting as under "/a". The text is compared as it is, so callers pass both names folded or both
// unfolded.
bool Under(const std::string& path, const std::string& dir) {
  if (dir == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

struct Range {
  FileHandle owner;
  uint64_t offset, length;
  bool shared;
  // Ranges are half open: 0 to 10 and a range starting at 10 do not meet, while one starting at 9
  // does. An empty range meets nothing.
  bool Overlaps(uint64_t o, uint64_t l) const {
    return l > 0 && length > 0 && o < offset + length && offset < o + l;
  }
};

}  // namespace

// The whole file system in maps, guarded by MemoryEnv's mutex_: the methods here take no lock and
// expect the caller to hold it. A name leads to a File, and that to a Node with the bytes. Handles
// and views share the Node, not the name, so the contents outlive a deleted name for as long as
// something still holds them. Lookups go by FoldName of the full name, while the spelled names
// serve only for answers.
struct MemoryEnv::State {
  struct Node {
    // A mapped view points straight into this buffer, so it must not move to other memory while
    // `views` is above zero.
    std::vector<uint8_t> data;
    // Kept with the contents, so that every handle on the file meets the same locks whatever name
    // it was opened by.
    std::vector<Range> locks;
    int views = 0;
    bool read_only = false;
    int64_t modified = 0;
  };
  struct File {
    std::string spelled;  // the full name as created
    std::shared_ptr<Node> node;
  };
  struct Dir {
    std::string spelled;
    bool read_only = false;
  };
  struct Handle {
    // Stays as it was at opening, even when the name is deleted later.
    std::string key;  // folded full name; empty for memory without a name
    std::shared_ptr<Node> node;
    bool read = false, write = false, share_read = false, share_write = false;
    // Each handle has its own position, so two handles on one file read independently.
    int64_t position = 0;
    std::string shared_name;  // of shared memory
  };
  struct Object {
    NamedKind kind;
    bool manual_reset = false;
    bool signalled = false;
    // The handle that holds the mutex. Ownership goes by handle, not by thread.
    FileHandle holder = kInvalidHandle;
  };
  struct Mounted {
    std::string point;
    DiskSpace space;
  };

  std::map<std::string, File> files;
  std::map<std::string, Dir> dirs;
  std::map<FileHandle, Handle> handles;
  // Holding the Node here keeps a view's memory alive after its file handle is closed.
  std::map<void*, std::shared_ptr<Node>> views;
  // Weak, so that shared memory ends with its last handle or view and the name then starts again
  // from empty.
  std::map<std::string, std::weak_ptr<Node>> shared;
  // Strong, unlike `shared`: a named object and its state remain after the last handle to it is
  // closed.
  std::map<std::string, std::shared_ptr<Object>> objects;
  std::map<FileHandle, std::shared_ptr<Object>> object_handles;
  // The root mount is first. A place in the list also gives the device number, so entries may be
  // added at the end but not moved.
  std::vector<Mounted> mounts;
  std::string cwd = "/";
  // File and object handles are drawn from this one counter, so no number stands for both.
  FileHandle next = 1000000;
  uint64_t unique = 0;

  // The full name of a name as given (mapped, made absolute, "." and ".." folded).
  uint32_t Full(std::string_view name, std::string* full) const {
    std::string mapped;
    if (uint32_t rc = MapPath(name, &mapped)) return rc;
    // A relative name is joined to the current directory before NormalizePath folds it, so ".."
    // can climb out of that directory.
    if (mapped.front() != '/') mapped = cwd + "/" + mapped;
    *full = internal::NormalizePath(mapped);
    return kErrorSuccess;
  }
  File* FindFile(const std::string& full) {
    auto it = files.find(FoldName(full));
    return it == files.end() ? nullptr : &it->second;
  }
  Dir* FindDir(const std::string& full) {
    auto it = dirs.find(FoldName(full));
    return it == dirs.end() ? nullptr : &it->second;
  }
  // The name spelled with the existing directory above it and its own last part as given.
  std::string Spelled(const std::string& full) {
    const std::string parent = ParentOf(full);
    const Dir* d = FindDir(parent);
    const std::string base = d != nullptr ? d->spelled : parent;
    // With a directory made as "/Docs", the name "/docs/a.txt" becomes "/Docs/a.txt". The root
    // adds nothing, since the last part brings its own slash.
    return (base == "/" ? "" : base) + full.substr(full.find_last_of('/'));
  }
  // 0 when the name's directory exists, else 3.
  uint32_t ParentExists(const std::string& full) {
    return FindDir(ParentOf(full)) != nullptr ? kErrorSuccess : kErrorPathNotFound;
  }
  // Chooses the error for a name that was not found: kErrorFileNotFound when its directory exists,
  // kErrorPathNotFound when that is missing too.
  uint32_t Missing(const std::string& full) {
    return ParentExists(full) == kErrorSuccess ? kErrorFileNotFound : kErrorPathNotFound;
  }
  Handle* FindHandle(FileHandle h) {
    auto it = handles.find(h);
    return it == handles.end() ? nullptr : &it->second;
  }
  // Looks for handles on the contents, whichever name they were opened by; `except` leaves out the
  // caller's own. Mapped views are not counted.
  bool HeldOpen(const std::shared_ptr<Node>& node, FileHandle except = kInvalidHandle) const {
    for (const auto& [h, hd] : handles)
      if (h != except && hd.node == node) return true;
    return false;
  }
  // The room the file may take: unlimited unless it is mapped.
  static bool Fits(const Node& node, uint64_t size) {
    // MapView reserves the capacity. Growth within it leaves the buffer where it is, and growth
    // beyond it would move the bytes away from the views.
    return node.views == 0 || size <= node.data.capacity();
  }
  void DropHandle(FileHandle h) {
    auto it = handles.find(h);
    if (it == handles.end()) return;
    // Locks go with the handle that took them, so closing a file releases what was not unlocked.
    std::erase_if(it->second.node->locks, [h](const Range& r) { return r.owner == h; });
    // Copied out first, because erasing the handle destroys the string. The erase must also come
    // before the expired() test, as this handle may be the last owner of the memory.
    const std::string name = it->second.shared_name;
    handles.erase(it);
    if (!name.empty()) {
      auto s = shared.find(name);
      if (s != shared.end() && s->second.expired()) shared.erase(s);
    }
  }
  // The longest mount point that holds the name wins: with "/" and "/data" mounted, "/data/x"
  // belongs to "/data" and "/database/x" to "/". The result must be a reference into `mounts`,
  // since DeviceOf works out its place from the address.
  const Mounted& MountOf(const std::string& full) const {
    const Mounted* best = &mounts.front();
    for (const Mounted& m : mounts)
      if ((m.point == full || Under(full, m.point)) && m.point.size() >= best->point.size())
        best = &m;
    return *best;
  }
  uint64_t DeviceOf(const std::string& full) const {
    // The place in the list plus one, so the root is device 1; ListMounts numbers its entries the
    // same way.
    return static_cast<uint64_t>(&MountOf(full) - mounts.data()) + 1;
  }
};

MemoryEnv::MemoryEnv(Env* target)
    : EnvWrapper(target != nullptr ? target : &GetEnv()), state_(std::make_unique<State>()) {
  // The root directory and its mount exist from the start: ParentExists needs the one for names
  // right under "/", and MountOf takes the first mount as given.
  state_->dirs["/"] = State::Dir{"/"};
  state_->mounts.push_back({"/", DiskSpace{kDefaultFree, kDefaultFree, kDefaultCluster}});
}

// Defined here, where State is complete, as destroying the unique_ptr to it requires.
MemoryEnv::~MemoryEnv() = default;

void MemoryEnv::MakeDirectories(std::string_view directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string full;
  if (state_->Full(directory, &full) != kErrorSuccess) return;
  std::string at;
  // Begins after the leading slash and takes one more part each time: "/a/b" gives "/a", then
  // "/a/b". Going from the top down lets Spelled find each parent already made.
  size_t from = 1;
  while (from <= full.size()) {
    size_t slash = full.find('/', from);
    if (slash == std::string::npos) slash = full.size();
    at = full.substr(0, slash);
    if (state_->FindDir(at) == nullptr)
      state_->dirs[FoldName(at)] = State::Dir{state_->Spelled(at)};
    from = slash + 1;
  }
}

// The lock ends on return while the pointer goes on into the live contents, so the caller must see
// to it that no one deletes or changes the file meanwhile.
std::vector<uint8_t>* MemoryEnv::FileData(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string full;
  if (state_->Full(name, &full) != kErrorSuccess) return nullptr;
  State::File* f = state_->FindFile(full);
  return f == nullptr ? nullptr : &f->node->data;
}

std::vector<std::pair<FileHandle, std::string>> MemoryEnv::OpenHandles() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<FileHandle, std::string>> open;
  for (const auto& [h, hd] : state_->handles) {
    if (hd.key.empty()) continue;
    auto f = state_->files.find(hd.key);
    // The spelling of the name is used only while it still leads to the same contents. After a
    // deletion, or when a new file has taken the name, the folded name from the opening is given.
    open.emplace_back(h, f != state_->files.end() && f->second.node == hd.node ? f->second.spelled
                                                                               : hd.key);
  }
  return open;
}

void MemoryEnv::ForgetHandle(FileHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlike CloseFile, an unknown handle is passed over without an error. Locks go as they do on a
  // normal close.
  state_->DropHandle(handle);
}

// Mounting on a point already in the list only changes its space, so its device number stays. The
// directory itself is not created.
void MemoryEnv::Mount(std::string_view point, const DiskSpace& space) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string full;
  if (state_->Full(point, &full) != kErrorSuccess) return;
  for (State::Mounted& m : state_->mounts) {
    if (m.point == full) {
      m.space = space;
      return;
    }
  }
  state_->mounts.push_back({full, space});
}

// Every check comes before the first change, so a refused open neither empties nor creates a file.
// A new file needs an existing directory; an existing one must also agree with the sharing of each
// handle already on it.
uint32_t MemoryEnv::OpenFile(std::string_view name, const OpenMode& mode, FileHandle* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  *handle = kInvalidHandle;
  State& s = *state_;
  std::string full;
  if (uint32_t rc = s.Full(name, &full)) return Fail(rc);
  if (s.FindDir(full) != nullptr) return Fail(kErrorAccessDenied);
  if (uint32_t rc = s.ParentExists(full)) return Fail(rc);
  State::File* f = s.FindFile(full);
  if (f != nullptr) {
    if (mode.creation == Creation::kCreateNew) return Fail(kErrorFileExists);
    if (mode.write && f->node->read_only) return Fail(kErrorAccessDenied);
    for (const auto& [h, o] : s.handles) {
      if (o.node != f->node) continue;
      // Sharing is tested both ways: what this open wants must be allowed by the other handle, and
      // what the other already does must be allowed by this one. An open handle that does not
      // share writing refuses a writer, and a new open that does not share reading fails while a
      // reader is there.
      if ((mode.read && !o.share_read) || (mode.write && !o.share_write) ||
          (o.read && !mode.share_read) || (o.write && !mode.share_write)) {
        return Fail(kErrorSharingViolation);
      }
    }
    if (mode.creation == Creation::kCreateAlways) {
      // Emptying the file would take the bytes away from under its mapped views.
      if (f->node->views > 0) return Fail(kErrorAccessDenied);
      // The file is emptied in place, so it keeps its Node, its spelling and its read-only flag.
      f->node->data.clear();
      f->node->modified = target()->WallMillis();
    }
  } else {
    if (mode.creation == Creation::kOpenExisting) return Fail(kErrorFileNotFound);
    auto node = std::make_shared<State::Node>();
    // Times come from the wrapped Env, so a FakeClock beneath this one sets them.
    node->modified = target()->WallMillis();
    f = &(s.files[FoldName(full)] = State::File{s.Spelled(full), node});
  }
  State::Handle hd;
  hd.key = FoldName(full);
  hd.node = f->node;
  hd.read = mode.read;
  hd.write = mode.write;
  hd.share_read = mode.share_read;
  hd.share_write = mode.share_write;
  *handle = s.next++;
  s.handles[*handle] = std::move(hd);
  return kErrorSuccess;
}

// Memory without a name: the empty key keeps it out of OpenHandles and makes CheckSharedHandle
// refuse it. It ends with its last handle or view.
uint32_t MemoryEnv::OpenAnonymous(FileHandle* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  State::Handle hd;
  hd.node = std::make_shared<State::Node>();
  hd.read = hd.write = true;
  *handle = state_->next++;
  state_->handles[*handle] = std::move(hd);
  return kErrorSuccess;
}

uint32_t MemoryEnv::OpenSharedMemory(std::string_view name, FileHandle* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  const std::string key(name);
  // Gives nothing both for a new name and for one whose last user has gone; either way the caller
  // gets fresh, empty memory. The name is used as given, without folding.
  std::shared_ptr<State::Node> node = s.shared[key].lock();
  if (node == nullptr) {
    node = std::make_shared<State::Node>();
    s.shared[key] = node;
  }
  State::Handle hd;
  hd.node = node;
  hd.read = hd.write = hd.share_read = hd.share_write = true;
  hd.shared_name = key;
  *handle = s.next++;
  s.handles[*handle] = std::move(hd);
  return kErrorSuccess;
}

uint32_t MemoryEnv::CloseFile(FileHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_->FindHandle(handle) == nullptr) return Fail(kErrorInvalidHandle);
  state_->DropHandle(handle);
  return kErrorSuccess;
}

uint32_t MemoryEnv::ReadFile(FileHandle handle, void* buffer, size_t count, size_t* done) {
  std::lock_guard<std::mutex> lock(mutex_);
  *done = 0;
  State::Handle* hd = state_->FindHandle(handle);
  if (hd == nullptr) return Fail(kErrorInvalidHandle);
  if (!hd->read) return Fail(kErrorAccessDenied);
  const auto at = static_cast<uint64_t>(hd->position);
  // Only exclusive locks of other handles stop a read, and the test covers all the bytes asked
  // for, even those past the end of the file.
  for (const Range& r : hd->node->locks)
    if (r.owner != handle && !r.shared && r.Overlaps(at, count)) return Fail(kErrorLockViolation);
  const std::vector<uint8_t>& data = hd->node->data;
  // At or past the end the read succeeds with 0 bytes. Of a 10-byte file, 5 bytes asked for at
  // position 8 give 2, and the next read gives 0.
  if (at >= data.size()) return kErrorSuccess;
  *done = std::min<size_t>(count, data.size() - at);
  std::memcpy(buffer, data.data() + at, *done);
  hd->position += static_cast<int64_t>(*done);
  return kErrorSuccess;
}

uint32_t MemoryEnv::WriteFile(FileHandle handle, const void* buffer, size_t count, size_t* done) {
  std::lock_guard<std::mutex> lock(mutex_);
  *done = 0;
  State::Handle* hd = state_->FindHandle(handle);
  if (hd == nullptr) return Fail(kErrorInvalidHandle);
  if (!hd->write) return Fail(kErrorAccessDenied);
  const auto at = static_cast<uint64_t>(hd->position);
  // Stricter than reading: another handle's shared lock stops a write as well. The handle's own
  // locks do not.
  for (const Range& r : hd->node->locks)
    if (r.owner != handle && r.Overlaps(at, count)) return Fail(kErrorLockViolation);
  State::Node& node = *hd->node;
  // Writing nothing must not grow a file whose position lies past its end.
  if (count == 0) return kErrorSuccess;
  // Growth fills the gap with zeros: 5 bytes written at position 20 of a 10-byte file make it 25
  // long, with zeros from 10 to 19. Fits is asked first, so a refused write changes nothing.
  if (node.data.size() < at + count) {
    if (!State::Fits(node, at + count)) return Fail(kErrorNotEnoughMemory);
    node.data.resize(at + count);
  }
  std::memcpy(node.data.data() + at, buffer, count);
  node.modified = target()->WallMillis();
  hd->position += static_cast<int64_t>(count);
  *done = count;
  return kErrorSuccess;
}

// Origins 0, 1 and 2 count from the start, the position and the end: in a 10-byte file, -4 from
// the end gives 6. A place past the end is allowed, and the file grows only on a later write or
// SetEndOfFile. On failure the position stays.
uint32_t MemoryEnv::SeekFile(FileHandle handle, int64_t offset, int origin, int64_t* position) {
  std::lock_guard<std::mutex> lock(mutex_);
  State::Handle* hd = state_->FindHandle(handle);
  if (hd == nullptr) return Fail(kErrorInvalidHandle);
  int64_t base = 0;
  if (origin == 1) {
    base = hd->position;
  } else if (origin == 2) {
    base = static_cast<int64_t>(hd->node->data.size());
  } else if (origin != 0) {
    return Fail(kErrorInvalidParameter);
  }
  if (base + offset < 0) return Fail(kErrorNegativeSeek);
  hd->position = base + offset;
  *position = hd->position;
  return kErrorSuccess;
}

uint32_t MemoryEnv::GetFileSize(FileHandle handle, int64_t* size) {
  std::lock_guard<std::mutex> lock(mutex_);
  State::Handle* hd = state_->FindHandle(handle);
  if (hd == nullptr) return Fail(kErrorInvalidHandle);
  *size = static_cast<int64_t>(hd->node->data.size());
  return kErrorSuccess;
}

uint32_t MemoryEnv::SetEndOfFile(FileHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  State::Handle* hd = state_->FindHandle(handle);
  if (hd == nullptr) return Fail(kErrorInvalidHandle);
  if (!hd->write) return Fail(kErrorAccessDenied);
  // The handle's position becomes the new size: the file is cut there, or filled up to it with
  // zeros.
  const auto size = static_cast<uint64_t>(hd->position);
  if (!State::Fits(*hd->node, size)) return Fail(kErrorNotEnoughMemory);
  hd->node->data.resize(size);
  hd->node->modified = target()->WallMillis();
  return kErrorSuccess;
}

// Writes take effect in memory at once, so there is nothing to bring out; only the handle is
// checked.
uint32_t MemoryEnv::FlushFile(FileHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->FindHandle(handle) != nullptr ? kErrorSuccess : Fail(kErrorInvalidHandle);
}

uint32_t MemoryEnv::LockRange(FileHandle handle, uint64_t offset, uint64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  State::Handle* hd = state_->FindHandle(handle);
  if (hd == nullptr) return Fail(kErrorInvalidHandle);
  // Any overlap refuses the lock, the handle's own earlier ranges included. The range may lie past
  // the end of the file.
  for (const Range& r : hd->node->locks)
    if (r.Overlaps(offset, length)) return Fail(kErrorLockViolation);
  hd->node->locks.push_back(Range{handle, offset, length, false});
  return kErrorSuccess;
}

uint32_t MemoryEnv::UnlockRange(FileHandle handle, uint64_t offset, uint64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  State::Handle* hd = state_->FindHandle(handle);
  if (hd == nullptr) return Fail(kErrorInvalidHandle);
  std::vector<Range>& locks = hd->node->locks;
  for (auto it = locks.begin(); it != locks.end(); ++it) {
    // Only a range taken with the same offset and length is released: after locking 0 to 10,
    // unlocking 0 to 5 gives kErrorNotLocked.
    if (it->owner == handle && it->offset == offset && it->length == length) {
      locks.erase(it);
      return kErrorSuccess;
    }
  }
  return Fail(kErrorNotLocked);
}

uint32_t MemoryEnv::LockRangeShared(FileHandle handle, uint64_t offset, uint64_t length,
                                    bool /*wait*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  State::Handle* hd = state_->FindHandle(handle);
  if (hd == nullptr) return Fail(kErrorInvalidHandle);
  // The handle's own exclusive lock on just this range turns into a shared one in place, so no
  // other handle can get in between a release and a new lock.
  for (Range& r : hd->node->locks) {
    if (r.owner == handle && r.offset == offset && r.length == length && !r.shared) {
      r.shared = true;
      return kErrorSuccess;
    }
  }
  // Shared locks of different handles may overlap. Another handle's exclusive lock refuses the
  // request, and so does an overlapping lock of this handle. It fails at once whatever the wait
  // flag says.
  for (const Range& r : hd->node->locks)
    if (r.Overlaps(offset, length) && (r.owner == handle || !r.shared))
      return Fail(kErrorLockViolation);
  hd->node->locks.push_back(Range{handle, offset, length, true});
  return kErrorSuccess;
}

uint32_t MemoryEnv::LockRangeWait(FileHandle handle, uint64_t offset, uint64_t length,
                                  uint32_t /*millis*/) {
  // One try and no waiting, so a time-out shows up at once. The mutex is not taken here because
  // LockRange takes it, and a std::mutex cannot be locked twice by one thread.
  return LockRange(handle, offset, length);
}

uint32_t MemoryEnv::MapView(FileHandle handle, int64_t offset, size_t length, bool writable,
                            void** address) {
  std::lock_guard<std::mutex> lock(mutex_);
  *address = nullptr;
  if (offset < 0 || length == 0) return Fail(kErrorInvalidParameter);
  State::Handle* hd = state_->FindHandle(handle);
  if (hd == nullptr) return Fail(kErrorInvalidHandle);
  if (writable && !hd->write) return Fail(kErrorAccessDenied);
  State::Node& node = *hd->node;
  const size_t end = static_cast<size_t>(offset) + length;
  // Only the first view may move the buffer, since nothing points into it yet. A first view of 100
  // bytes at offset 0 reserves at least 1048676 bytes; later views and writes must fit in what was
  // reserved then.
  if (node.views == 0) node.data.reserve(std::max(node.data.capacity(), end + kViewSlack));
  if (end > node.data.capacity()) return Fail(kErrorNotEnoughMemory);
  // A writable view grows the file to cover itself, as a Windows mapping does.
  if (node.data.size() < end) {
    if (!writable) return Fail(kErrorInvalidParameter);
    // Stays within the capacity checked above, so views already given out keep their addresses.
    node.data.resize(end);
  }
  ++node.views;
  *address = node.data.data() + offset;
  state_->views[*address] = hd->node;
  return kErrorSuccess;
}

uint32_t MemoryEnv::UnmapView(void* address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = state_->views.find(address);
  // The address must be the one MapView answered; one further inside the view is not found.
  if (it == state_->views.end()) return Fail(kErrorInvalidAddress);
  --it->second->views;
  state_->views.erase(it);
  return kErrorSuccess;
}

uint32_t MemoryEnv::GetFileInfo(std::string_view name, FileInfo* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  std::string full;
  if (uint32_t rc = s.Full(name, &full)) return Fail(rc);
  *info = FileInfo{};
  // The device follows from the name alone, by the mount that holds it.
  info->device = s.DeviceOf(full);
  if (const State::Dir* d = s.FindDir(full)) {
    info->directory = true;
    info->read_only = d->read_only;
    return kErrorSuccess;
  }
  const State::File* f = s.FindFile(full);
  if (f == nullptr) return Fail(s.Missing(full));
  info->read_only = f->node->read_only;
  info->size = static_cast<int64_t>(f->node->data.size());
  info->modified_millis = f->node->modified;
  return kErrorSuccess;
}

uint32_t MemoryEnv::ListDirectory(std::string_view directory, std::vector<DirEntry>* entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  entries->clear();
  std::string full;
  if (uint32_t rc = s.Full(directory, &full)) return Fail(rc);
  if (s.FindDir(full) == nullptr) {
    return Fail(s.FindFile(full) != nullptr ? kErrorDirectory : kErrorPathNotFound);
  }
  const std::string key = FoldName(full);
  for (const auto& [k, d] : s.dirs) {
    // Keys are folded, so they are compared with the folded directory, and only direct children
    // match. The root must be left out by name, as ParentOf gives it as its own parent.
    if (k == "/" || ParentOf(k) != key) continue;
    DirEntry e;
    e.name = d.spelled.substr(d.spelled.find_last_of('/') + 1);
    e.info.directory = true;
    e.info.read_only = d.read_only;
    e.info.device = s.DeviceOf(d.spelled);
    entries->push_back(std::move(e));
  }
  for (const auto& [k, f] : s.files) {
    if (ParentOf(k) != key) continue;
    DirEntry e;
    e.name = f.spelled.substr(f.spelled.find_last_of('/') + 1);
    e.info.read_only = f.node->read_only;
    e.info.size = static_cast<int64_t>(f.node->data.size());
    e.info.modified_millis = f.node->modified;
    e.info.device = s.DeviceOf(f.spelled);
    entries->push_back(std::move(e));
  }
  // Directories and files were gathered one after the other, in folded order; callers get a single
  // list ordered by the spelled names.
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return kErrorSuccess;
}

uint32_t MemoryEnv::CreateDirectory(std::string_view directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  std::string full;
  if (uint32_t rc = s.Full(directory, &full)) return Fail(rc);
  // Files and directories share one set of names, so a file of that name also stands in the way.
  if (s.FindDir(full) != nullptr || s.FindFile(full) != nullptr) return Fail(kErrorAlreadyExists);
  if (uint32_t rc = s.ParentExists(full)) return Fail(rc);
  s.dirs[FoldName(full)] = State::Dir{s.Spelled(full)};
  return kErrorSuccess;
}

uint32_t MemoryEnv::RemoveDirectory(std::string_view directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  std::string full;
  if (uint32_t rc = s.Full(directory, &full)) return Fail(rc);
  if (full == "/") return Fail(kErrorAccessDenied);
  if (s.FindDir(full) == nullptr) {
    return Fail(s.FindFile(full) != nullptr ? kErrorDirectory : s.Missing(full));
  }
  const std::string key = FoldName(full);
  // Anything below counts, at whatever depth, and the directory is refused rather than emptied;
  // ClearDirectory does the emptying.
  for (const auto& [k, f] : s.files)
    if (Under(k, key)) return Fail(kErrorDirNotEmpty);
  for (const auto& [k, d] : s.dirs)
    if (Under(k, key)) return Fail(kErrorDirNotEmpty);
  s.dirs.erase(key);
  return kErrorSuccess;
}

// Nothing waits to be written, so success only says that the directory exists.
uint32_t MemoryEnv::SyncDirectory(std::string_view directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string full;
  if (uint32_t rc = state_->Full(directory, &full)) return Fail(rc);
  return state_->FindDir(full) != nullptr ? kErrorSuccess : Fail(kErrorPathNotFound);
}

uint32_t MemoryEnv::DeleteFile(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  std::string full;
  if (uint32_t rc = s.Full(name, &full)) return Fail(rc);
  if (s.FindDir(full) != nullptr) return Fail(kErrorAccessDenied);
  State::File* f = s.FindFile(full);
  if (f == nullptr) return Fail(s.Missing(full));
  if (f->node->read_only) return Fail(kErrorAccessDenied);
  // A file open through any handle cannot be deleted here; DeleteOpenFile is the way for the one
  // who holds it.
  if (s.HeldOpen(f->node)) return Fail(kErrorSharingViolation);
  s.files.erase(FoldName(full));
  return kErrorSuccess;
}

uint32_t MemoryEnv::SameFile(FileHandle handle, std::string_view name, bool* same) {
  std::lock_guard<std::mutex> lock(mutex_);
  *same = false;
  State::Handle* hd = state_->FindHandle(handle);
  if (hd == nullptr) return Fail(kErrorInvalidHandle);
  std::string full;
  if (uint32_t rc = state_->Full(name, &full)) return Fail(rc);
  const State::File* f = state_->FindFile(full);
  *same = f != nullptr && f->node == hd->node;
  return kErrorSuccess;
}

uint32_t MemoryEnv::DeleteOpenFile(FileHandle handle, std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  State::Handle* hd = s.FindHandle(handle);
  if (hd == nullptr) return Fail(kErrorInvalidHandle);
  std::string full;
  if (uint32_t rc = s.Full(name, &full)) return Fail(rc);
  const State::File* f = s.FindFile(full);
  // When the name now leads to another file, or to none, nothing is deleted, so a file that
  // someone else put there is kept.
  if (f == nullptr || f->node != hd->node) return Fail(kErrorFileNotFound);
  // The caller's own handle does not count. It stays usable after the name is gone, and the
  // contents last until it is closed.
  if (s.HeldOpen(hd->node, handle)) return Fail(kErrorSharingViolation);
  s.files.erase(FoldName(full));
  return kErrorSuccess;
}

uint32_t MemoryEnv::RenameFile(std::string_view from, std::string_view to) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  std::string src, dst;
  if (uint32_t rc = s.Full(from, &src)) return Fail(rc);
  if (uint32_t rc = s.Full(to, &dst)) return Fail(rc);
  const std::string src_key = FoldName(src), dst_key = FoldName(dst);
  // Equal keys are let through so that a rename can change only the case, as from "/a.txt" to
  // "/A.txt".
  if (src_key != dst_key && (s.FindFile(dst) != nullptr || s.FindDir(dst) != nullptr))
    return Fail(kErrorAlreadyExists);
  if (uint32_t rc = s.ParentExists(dst)) return Fail(rc);
  if (State::File* f = s.FindFile(src)) {
    if (s.HeldOpen(f->node)) return Fail(kErrorSharingViolation);
    // Made before the erase, which destroys the old entry `f` points to. Erasing must also come
    // before inserting: for a change of case the keys are equal, and the other order would remove
    // the new entry.
    State::File moved{s.Spelled(dst), f->node};
    s.files.erase(src_key);
    s.files[dst_key] = std::move(moved);
    return kErrorSuccess;
  }
  if (s.FindDir(src) == nullptr || src == "/") return Fail(s.Missing(src));
  // A directory cannot move to a place below itself.
  if (Under(dst_key, src_key)) return Fail(kErrorInvalidParameter);
  const std::string spelled = s.Spelled(dst);
  // Everything below moves with the directory.
  std::map<std::string, State::File> files;
  // Keys in a map cannot be changed, so new maps are built: with "/a" moving to "/b/c", the file
  // "/a/x" is entered as "/b/c/x". Entries outside the directory are carried over as they are.
  for (auto& [k, f] : s.files)
    files[Under(k, src_key) ? dst_key + k.substr(src_key.size()) : k] =
        Under(k, src_key) ? State::File{spelled + f.spelled.substr(src.size()), f.node} : f;
  std::map<std::string, State::Dir> dirs;
  for (auto& [k, d] : s.dirs) {
    if (k == src_key) {
      dirs[dst_key] = State::Dir{spelled, d.read_only};
    } else if (Under(k, src_key)) {
      dirs[dst_key + k.substr(src_key.size())] =
          State::Dir{spelled + d.spelled.substr(src.size()), d.read_only};
    } else {
      dirs[k] = d;
    }
  }
  s.files = std::move(files);
  s.dirs = std::move(dirs);
  return kErrorSuccess;
}

// Both files must exist. The target's name is pointed at the source's contents, so it keeps its
// spelling and its read-only flag while the bytes and the time come from the source, whose name
// then disappears.
uint32_t MemoryEnv::ReplaceFile(std::string_view from, std::string_view to) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  std::string src, dst;
  if (uint32_t rc = s.Full(from, &src)) return Fail(rc);
  if (uint32_t rc = s.Full(to, &dst)) return Fail(rc);
  if (s.FindDir(src) != nullptr || s.FindDir(dst) != nullptr) return Fail(kErrorAccessDenied);
  State::File* f = s.FindFile(src);
  State::File* t = s.FindFile(dst);
  if (f == nullptr) return Fail(s.Missing(src));
  if (t == nullptr) return Fail(s.Missing(dst));
  if (s.HeldOpen(f->node) || s.HeldOpen(t->node)) return Fail(kErrorSharingViolation);
  // Both names may be one file; going on would erase its only entry.
  if (f == t) return kErrorSuccess;
  f->node->read_only = t->node->read_only;
  t->node = f->node;
  s.files.erase(FoldName(src));
  return kErrorSuccess;
}

uint32_t MemoryEnv::CheckWriteAccess(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string full;
  if (uint32_t rc = state_->Full(name, &full)) return Fail(rc);
  bool read_only = false;
  if (const State::Dir* d = state_->FindDir(full)) read_only = d->read_only;
  else if (const State::File* f = state_->FindFile(full)) read_only = f->node->read_only;
  else return Fail(state_->Missing(full));
  return read_only ? Fail(kErrorAccessDenied) : kErrorSuccess;
}

uint32_t MemoryEnv::CopyFile(std::string_view from, std::string_view to, bool fail_if_exists) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  std::string src, dst;
  if (uint32_t rc = s.Full(from, &src)) return Fail(rc);
  if (uint32_t rc = s.Full(to, &dst)) return Fail(rc);
  const State::File* f = s.FindFile(src);
  if (f == nullptr) return Fail(s.FindDir(src) != nullptr ? kErrorAccessDenied : s.Missing(src));
  if (s.FindDir(dst) != nullptr) return Fail(kErrorAccessDenied);
  if (uint32_t rc = s.ParentExists(dst)) return Fail(rc);
  // Copied before the target is touched, so that copying a file onto itself keeps its contents.
  std::vector<uint8_t> data = f->node->data;
  if (State::File* t = s.FindFile(dst)) {
    if (fail_if_exists) return Fail(kErrorFileExists);
    if (s.HeldOpen(t->node)) return Fail(kErrorSharingViolation);
    if (t->node->read_only) return Fail(kErrorAccessDenied);
    t->node->data = std::move(data);
    t->node->modified = target()->WallMillis();
    return kErrorSuccess;
  }
  // A new copy has contents of its own, so later changes to either file do not show in the other.
  // It starts writable even when the source is read-only.
  auto node = std::make_shared<State::Node>();
  node->data = std::move(data);
  node->modified = f->node->modified;
  s.files[FoldName(dst)] = State::File{s.Spelled(dst), node};
  return kErrorSuccess;
}

uint32_t MemoryEnv::SetReadOnly(std::string_view name, bool read_only) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string full;
  if (uint32_t rc = state_->Full(name, &full)) return Fail(rc);
  if (State::File* f = state_->FindFile(full)) {
    // Looked at when a file is opened: a handle that already has write access goes on writing.
    f->node->read_only = read_only;
  } else if (State::Dir* d = state_->FindDir(full)) {
    d->read_only = read_only;
  } else {
    return Fail(state_->Missing(full));
  }
  return kErrorSuccess;
}

// Read-only is the only permission kept here; a new file is writable.
uint32_t MemoryEnv::SetPermissionsLike(std::string_view name, std::string_view like) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string full, model;
  if (uint32_t rc = state_->Full(name, &full)) return Fail(rc);
  if (uint32_t rc = state_->Full(like, &model)) return Fail(rc);
  State::File* f = state_->FindFile(full);
  if (f == nullptr) return Fail(state_->Missing(full));
  const State::File* m = state_->FindFile(model);
  // With no file under `like`, the file is made writable.
  f->node->read_only = m != nullptr && m->node->read_only;
  return kErrorSuccess;
}

uint32_t MemoryEnv::ClearDirectory(std::string_view directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  std::string full;
  if (uint32_t rc = s.Full(directory, &full)) return Fail(rc);
  if (s.FindDir(full) == nullptr) return Fail(kErrorPathNotFound);
  const std::string key = FoldName(full);
  for (auto it = s.files.begin(); it != s.files.end();) {
    if (!Under(it->first, key)) {
      ++it;
      continue;
    }
    // The clearing stops at the first open file. Those before it in key order are already gone,
    // and no directory has been removed yet.
    if (s.HeldOpen(it->second.node)) return Fail(kErrorSharingViolation);
    it = s.files.erase(it);
  }
  // Under is strict, so the directory itself remains.
  std::erase_if(s.dirs, [&](const auto& d) { return Under(d.first, key); });
  return kErrorSuccess;
}

uint32_t MemoryEnv::GetDiskSpace(std::string_view path, DiskSpace* space) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string full;
  if (uint32_t rc = state_->Full(path, &full)) return Fail(rc);
  *space = state_->MountOf(full).space;
  return kErrorSuccess;
}

uint32_t MemoryEnv::GetCurrentDirectory(std::string* directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  const State::Dir* d = state_->FindDir(state_->cwd);
  *directory = d != nullptr ? d->spelled : state_->cwd;
  return kErrorSuccess;
}

uint32_t MemoryEnv::SetCurrentDirectory(std::string_view directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string full;
  if (uint32_t rc = state_->Full(directory, &full)) return Fail(rc);
  if (state_->FindDir(full) == nullptr) {
    return Fail(state_->FindFile(full) != nullptr ? kErrorDirectory : kErrorFileNotFound);
  }
  // Only names resolved here through Full follow it; the directory of the process is left alone.
  state_->cwd = full;
  return kErrorSuccess;
}

uint32_t MemoryEnv::FullPath(std::string_view name, std::string* full) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (uint32_t rc = state_->Full(name, full)) return Fail(rc);
  return kErrorSuccess;
}

uint32_t MemoryEnv::CreateUniqueFile(std::string_view directory, std::string_view prefix,
                                     std::string* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  std::string dir;
  if (uint32_t rc = s.Full(directory, &dir)) return Fail(rc);
  const State::Dir* d = s.FindDir(dir);
  if (d == nullptr) return Fail(kErrorPathNotFound);
  // A separator in the prefix would put the file in some other directory.
  if (prefix.find_first_of("/\\") != std::string_view::npos) return Fail(kErrorInvalidName);
  std::string full;
  // The counter goes up on each try and is not set back: the prefix "log" in "/tmp" gives
  // "/tmp/log1.tmp", then "/tmp/log2.tmp". Numbers whose names are taken are passed over.
  do {
    full = (d->spelled == "/" ? "" : d->spelled) + "/" + std::string(prefix) +
           std::to_string(++s.unique) + ".tmp";
  } while (s.FindFile(full) != nullptr || s.FindDir(full) != nullptr);
  auto node = std::make_shared<State::Node>();
  node->modified = target()->WallMillis();
  s.files[FoldName(full)] = State::File{full, node};
  *name = full;
  return kErrorSuccess;
}

uint32_t MemoryEnv::ListMounts(std::vector<MountEntry>* mounts) {
  std::lock_guard<std::mutex> lock(mutex_);
  mounts->clear();
  for (size_t i = 0; i < state_->mounts.size(); ++i)
    mounts->push_back(MountEntry{i + 1, state_->mounts[i].point, "memory", "memory"});
  return kErrorSuccess;
}

// Files in memory cannot be run by the system, so no program is found here, and the process calls
// below fail without looking at their arguments.
uint32_t MemoryEnv::FindProgram(std::string_view /*name*/, std::string* /*path*/) {
  return Fail(kErrorFileNotFound);
}

uint32_t MemoryEnv::StartProcess(const ProcessStart& /*start*/, ProcessId* /*process*/) {
  return Fail(kErrorNotSupported);
}

uint32_t MemoryEnv::WaitProcess(ProcessId /*process*/, uint32_t* /*exit_code*/) {
  return Fail(kErrorInvalidHandle);
}

uint32_t MemoryEnv::StartDetachedProcess(const ProcessStart& /*start*/) {
  return Fail(kErrorNotSupported);
}

uint32_t MemoryEnv::PrivateObjectDirectory(std::string* directory) {
  // MakeDirectories takes the mutex itself, so it must not be held here.
  MakeDirectories("/objects");
  *directory = "/objects";
  return kErrorSuccess;
}

uint32_t MemoryEnv::OpenNamedObject(std::string_view directory, std::string_view name,
                                    NamedKind kind, bool manual_reset, FileHandle* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  *handle = kInvalidHandle;
  std::string dir;
  if (uint32_t rc = s.Full(directory, &dir)) return Fail(rc);
  if (s.FindDir(dir) == nullptr) return Fail(kErrorPathNotFound);
  std::shared_ptr<State::Object> object;
  // A named object is found again by folded directory and name, and the first opener decides
  // whether it resets by hand. Without a name each call makes an object that only its own handle
  // reaches.
  if (!name.empty()) {
    const std::string key = FoldName(dir) + "/" + FoldName(name);
    object = s.objects[key];
    if (object == nullptr) {
      object = std::make_shared<State::Object>(State::Object{kind, manual_reset});
      s.objects[key] = object;
    }
    // A mutex and an event cannot share a name; whoever asks second for the other kind is refused.
    if (object->kind != kind) return Fail(kErrorInvalidHandle);
  } else {
    object = std::make_shared<State::Object>(State::Object{kind, manual_reset});
  }
  *handle = s.next++;
  s.object_handles[*handle] = std::move(object);
  return kErrorSuccess;
}

void MemoryEnv::CloseNamedObject(FileHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = state_->object_handles.find(handle);
  if (it == state_->object_handles.end()) return;
  // Closing the handle that holds the mutex frees it. The next holder is not told, as
  // TryAcquireMutex reports `abandoned` as false every time.
  if (it->second->holder == handle) it->second->holder = kInvalidHandle;
  state_->object_handles.erase(it);
}

uint32_t MemoryEnv::TryAcquireMutex(FileHandle handle, bool* abandoned) {
  std::lock_guard<std::mutex> lock(mutex_);
  *abandoned = false;
  auto it = state_->object_handles.find(handle);
  if (it == state_->object_handles.end() || it->second->kind != NamedKind::kMutex)
    return Fail(kErrorInvalidHandle);
  State::Object& m = *it->second;
  // The holder may acquire it again, but no count is kept, so one release frees it.
  if (m.holder != kInvalidHandle && m.holder != handle) return Fail(kErrorLockViolation);
  m.holder = handle;
  return kErrorSuccess;
}

uint32_t MemoryEnv::AcquireMutex(FileHandle handle, bool* abandoned) {
  // Nobody else in memory could ever let it go: waiting would never end.
  return TryAcquireMutex(handle, abandoned);
}

void MemoryEnv::ReleaseMutex(FileHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = state_->object_handles.find(handle);
  // A release by a handle that does not hold the mutex changes nothing.
  if (it != state_->object_handles.end() && it->second->holder == handle)
    it->second->holder = kInvalidHandle;
}

uint32_t MemoryEnv::SetEventState(FileHandle handle, bool signalled) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = state_->object_handles.find(handle);
  if (it == state_->object_handles.end() || it->second->kind != NamedKind::kEvent)
    return Fail(kErrorInvalidHandle);
  it->second->signalled = signalled;
  return kErrorSuccess;
}

uint32_t MemoryEnv::TryWaitEvent(FileHandle handle, bool* signalled, bool consume) {
  std::lock_guard<std::mutex> lock(mutex_);
  *signalled = false;
  auto it = state_->object_handles.find(handle);
  if (it == state_->object_handles.end() || it->second->kind != NamedKind::kEvent)
    return Fail(kErrorInvalidHandle);
  State::Object& e = *it->second;
  *signalled = e.signalled;
  // An event that resets itself lets one consuming wait through and is then off again. One reset
  // by hand stays on until SetEventState clears it, and a call without `consume` only looks.
  if (e.signalled && consume && !e.manual_reset) e.signalled = false;
  return kErrorSuccess;
}

uint32_t MemoryEnv::PrepareSharedFile(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  std::string full;
  if (uint32_t rc = s.Full(name, &full)) return Fail(rc);
  if (s.FindDir(full) != nullptr) return Fail(kErrorAccessDenied);
  // An existing file is left as it is, contents included, so several users may prepare it one
  // after another.
  if (s.FindFile(full) != nullptr) return kErrorSuccess;
  if (uint32_t rc = s.ParentExists(full)) return Fail(rc);
  auto node = std::make_shared<State::Node>();
  node->modified = target()->WallMillis();
  s.files[FoldName(full)] = State::File{s.Spelled(full), node};
  return kErrorSuccess;
}

uint32_t MemoryEnv::NativeDirectory(std::string_view name, std::string* native) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string full;
  if (uint32_t rc = state_->Full(name, &full)) return Fail(rc);
  const State::Dir* d = state_->FindDir(full);
  if (d == nullptr) return Fail(kErrorPathNotFound);
  *native = d->spelled;
  return kErrorSuccess;
}

uint32_t MemoryEnv::CheckSharedHandle(FileHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const State::Handle* hd = state_->FindHandle(handle);
  if (hd == nullptr) return Fail(kErrorInvalidHandle);
  // Only files opened by name have a key; anonymous and shared memory are refused.
  return hd->key.empty() ? Fail(kErrorAccessDenied) : kErrorSuccess;
}

bool MemoryEnv::NamesSameFile(std::string_view a, std::string_view b) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string full_a, full_b;
  if (state_->Full(a, &full_a) != kErrorSuccess || state_->Full(b, &full_b) != kErrorSuccess)
    return false;
  const State::File* fa = state_->FindFile(full_a);
  const State::File* fb = state_->FindFile(full_b);
  // If either name has a file, both must lead to the same contents. Otherwise the names match only
  // as one existing directory, so two equal names with nothing there give false.
  if (fa != nullptr || fb != nullptr) return fa != nullptr && fb != nullptr && fa->node == fb->node;
  return state_->FindDir(full_a) != nullptr && FoldName(full_a) == FoldName(full_b);
}

uint32_t MemoryEnv::AcquireInstanceLock(std::string_view name, FileHandle* handle) {
  OpenMode mode;
  // Sharing both ways lets a second opener get past OpenFile, so that the lock on the first byte
  // is what decides between them. The file may be empty, as a lock needs no bytes under it.
  mode.write = mode.share_read = mode.share_write = true;
  mode.creation = Creation::kOpenAlways;
  if (uint32_t rc = OpenFile(name, mode, handle)) return rc;
  const uint32_t rc = LockRange(*handle, 0, 1);
  if (rc != kErrorSuccess) {
    // The loser gives its handle back, since an open one would keep the winner from deleting the
    // file on release.
    CloseFile(*handle);
    *handle = kInvalidHandle;
    return Fail(rc);
  }
  return kErrorSuccess;
}

void MemoryEnv::ReleaseInstanceLock(std::string_view name, FileHandle handle) {
  // Deleting comes first because it needs the handle open, and the lock is still held meanwhile.
  // If another handle has the file open, the deletion is refused and the file stays; closing drops
  // the lock in either case.
  DeleteOpenFile(handle, name);
  CloseFile(handle);
}

uint32_t MemoryEnv::RandomBytes(void* buffer, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto* out = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) {
    // xorshift32: not random at all, which is the point here.
    random_state_ ^= random_state_ << 13;
    // The state carries over between calls, so equal starts give equal bytes in the same order. It
    // must not be zero, because shifts and exclusive-ors of zero stay zero.
    random_state_ ^= random_state_ >> 17;
    random_state_ ^= random_state_ << 5;
    out[i] = static_cast<uint8_t>(random_state_);
  }
  return 0;
}

}  // namespace platform
