// An in-memory file system for engine tests: files and directories in a map, Windows share
// modes between handles, exclusive and shared byte-range locks (conflict 33; a wait that
// would block fails instead), and a count-down fault.
#ifndef TESTS_ENGINE_MEMORY_FILE_SYSTEM_H_
#define TESTS_ENGINE_MEMORY_FILE_SYSTEM_H_

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/file_system.h"
#include "platform/last_error.h"

namespace engine::testing {

// Separates names from contents: `files` maps a name to a shared Node, and each open handle holds
// the same Node, so handles on one file see one set of bytes and locks, and a handle keeps working
// after its name is deleted or renamed. Open settles creation and share modes; reads, writes and
// locks then resolve the handle through Find and test the Node's lock list. Failures leave through
// Fail, which sets the platform's last error. The tables, counters and fault settings are public,
// so a test can arrange and inspect them directly.
class MemoryFileSystem : public tFileSystem {
 public:
  // Covers the half-open span from `offset` to `offset + length`. The owner is a handle, not a
  // file, so two handles on one file can block each other.
  struct Range {
    tFileHandle owner;
    int64_t offset, length;
    bool shared = false;
  };
  struct Node {
    std::vector<uint8_t> data;
    std::vector<Range> locks;
  };
  struct Handle {
    // The name given to Open; Rename does not update it.
    std::string name;
    std::shared_ptr<Node> node;
    uint32_t access;  // 0 read, 1 write, 2 both
    uint32_t share;   // 1 none, 2 read, 3 write, 4 both
  };

  std::map<std::string, std::shared_ptr<Node>> files;
  // "/" itself is not listed, so a file or directory directly under the root is refused with a
  // path error.
  std::set<std::string> dirs{"/mem"};
  std::map<tFileHandle, Handle> handles;
  // Keys have the form DriveRoot returns, such as "/mem/" with its closing slash.
  std::map<std::string, uint64_t> free_space;  // by root; default plenty
  std::map<std::string, uint32_t> cluster;     // by root; default 4096
  // Fails the next `fail_after`-th call of Open/ReadAt/WriteAt/Lock with `fail_code`.
  std::string fail_call;
  // Counts only calls of the kind named in `fail_call`: 3 lets two through and fails the third.
  // Zero or less means no fault.
  int fail_after = 0;
  uint32_t fail_code = 0;

  // Creation modes: 0 needs an existing file, 1 creates or empties, 2 needs a new name, 3 opens or
  // creates, and 4 and above behave like 0.
  tFileHandle Open(const std::string& name, uint32_t flags) override {
    // Recorded before any check, so refused and faulted opens are listed too.
    opened.push_back(name);
    if (Faulted("Open")) return Fail(kInvalidHandle);
    const uint32_t access = flags & kFlagsAccessMask;
    uint32_t share = (flags & kFlagsShareMask) >> 4;
    if (share == 0) share = 1;
    const uint32_t creation = (flags & kFlagsCreationMask) >> 8;
    if (!dirs.count(Parent(name))) return Fail(kInvalidHandle, platform::kErrorPathNotFound);
    auto it = files.find(name);
    if (it != files.end()) {
      if (creation == 2) return Fail(kInvalidHandle, platform::kErrorFileExists);
      // Handles are matched by Node rather than by name, so one opened before a rename still
      // counts.
      for (auto& [h, other] : handles) {
        if (other.node != it->second) continue;
        if (Conflicts(access, share, other.access, other.share)) {
          return Fail(kInvalidHandle, platform::kErrorSharingViolation);
        }
      }
      // Comes after the share check, so a refused open leaves the contents untouched.
      if (creation == 1) it->second->data.clear();
    } else {
      if (creation == 0 || creation >= 4) return Fail(kInvalidHandle, platform::kErrorFileNotFound);
      it = files.emplace(name, std::make_shared<Node>()).first;
    }
    // Numbers only go up, so a closed handle is not mistaken for a later one.
    tFileHandle h = next_++;
    handles[h] = Handle{name, it->second, access, share};
    return h;
  }
  bool Close(tFileHandle h) override {
    auto it = handles.find(h);
    if (it == handles.end()) return Fail(false, platform::kErrorInvalidHandle);
    auto& locks = it->second.node->locks;
    // Locks live in the Node, which may outlast this handle; left there, they would block other
    // handles with no owner to release them.
    std::erase_if(locks, [h](const Range& r) { return r.owner == h; });
    handles.erase(it);
    return true;
  }
  int64_t ReadAt(tFileHandle h, int64_t pos, void* buf, uint32_t count) override {
    Handle* hd = Find(h);
    if (hd == nullptr) return Fail(-1, platform::kErrorInvalidHandle);
    if (Faulted("ReadAt")) return Fail(-1);
    // Tests the whole requested span, even beyond the end of the data: reading 200 bytes of a
    // 10-byte file fails if another handle has byte 100 locked exclusively.
    if (LockedByOther(*hd->node, h, pos, count, true)) {
      return Fail(-1, platform::kErrorLockViolation);
    }
    auto& d = hd->node->data;
    if (pos >= static_cast<int64_t>(d.size())) return 0;
    // A read over the end is cut short: at position 8 of 10 bytes, asking for 4 gives 2. The
    // return above keeps the subtraction from wrapping.
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, d.size() - pos));
    std::memcpy(buf, d.data() + pos, n);
    return n;
  }
  int64_t WriteAt(tFileHandle h, int64_t pos, const void* buf, uint32_t count) override {
    Handle* hd = Find(h);
    if (hd == nullptr) return Fail(-1, platform::kErrorInvalidHandle);
    // Refused before Faulted, so a write on a read-only handle does not use up the fault count.
    if (hd->access == 0) return Fail(-1, platform::kErrorAccessDenied);
    if (Faulted("WriteAt")) return Fail(-1);
    if (LockedByOther(*hd->node, h, pos, count)) return Fail(-1, platform::kErrorLockViolation);
    auto& d = hd->node->data;
    // A gap is filled with zeros: 4 bytes written at 10 into a 6-byte file make it 14 long, with
    // bytes 6 to 9 zero.
    if (static_cast<int64_t>(d.size()) < pos + count) d.resize(pos + count);
    std::memcpy(d.data() + pos, buf, count);
    return count;
  }
  int64_t Length(tFileHandle h) override {
    Handle* hd = Find(h);
    return hd == nullptr ? Fail(-1, platform::kErrorInvalidHandle)
                         : static_cast<int64_t>(hd->node->data.size());
  }
  bool SetLength(tFileHandle h, int64_t length) override {
    Handle* hd = Find(h);
    if (hd == nullptr) return Fail(false, platform::kErrorInvalidHandle);
    hd->node->data.resize(length);
    return true;
  }
  bool Flush(tFileHandle h) override {
    return Find(h) != nullptr || Fail(false, platform::kErrorInvalidHandle);
  }
  bool Lock(tFileHandle h, int64_t offset, int64_t length) override {
    Handle* hd = Find(h);
    if (hd == nullptr) return Fail(false, platform::kErrorInvalidHandle);
    ++lock_calls;
    if (Faulted("Lock")) return Fail(false);
    // An exclusive lock tolerates no overlap at all, not even with a shared range or one of the
    // same handle.
    for (const Range& r : hd->node->locks) {
      if (Overlap(r, offset, length)) return Fail(false, platform::kErrorLockViolation);
    }
    hd->node->locks.push_back(Range{h, offset, length});
    return true;
  }
  bool Unlock(tFileHandle h, int64_t offset, int64_t length) override {
    Handle* hd = Find(h);
    if (hd == nullptr) return Fail(false, platform::kErrorInvalidHandle);
    auto& locks = hd->node->locks;
    for (auto it = locks.begin(); it != locks.end(); ++it) {
      // Only the exact range that was locked can be released; a part of it, or two neighbours
      // together, gives a not-locked error.
      if (it->owner == h && it->offset == offset && it->length == length) {
        locks.erase(it);
        return true;
      }
    }
    return Fail(false, platform::kErrorNotLocked);
  }
  bool LockShared(tFileHandle h, int64_t offset, int64_t length, bool /*wait*/) override {
    Handle* hd = Find(h);
    if (hd == nullptr) return Fail(false, platform::kErrorInvalidHandle);
    // Asking again for a range this handle already holds turns it from exclusive to shared in
    // place, without a moment in which it is unlocked.
    for (Range& r : hd->node->locks) {
      if (r.owner == h && r.offset == offset && r.length == length) {
        r.shared = true;
        return true;
      }
    }
    for (const Range& r : hd->node->locks) {
      // Another handle's shared range may overlap, but any overlapping range of the same handle
      // refuses the call, shared or not.
      if (Overlap(r, offset, length) && (r.owner == h || !r.shared)) {
        return Fail(false, platform::kErrorLockViolation);
      }
    }
    hd->node->locks.push_back(Range{h, offset, length, true});
    return true;
  }
  bool SameFile(tFileHandle h, const std::string& name) override {
    Handle* hd = Find(h);
    auto it = files.find(name);
    // Compares Nodes, so a file deleted and created again under the same name is a different file.
    return hd != nullptr && it != files.end() && it->second == hd->node;
  }
  bool DeleteOpen(tFileHandle h, const std::string& name) override {
    if (!SameFile(h, name)) return Fail(false, platform::kErrorFileNotFound);
    for (auto& [other, hd] : handles) {
      // Only the name goes, and only while `h` is the sole handle on the file; `h` itself stays
      // usable.
      if (other != h && hd.node == handles[h].node) {
        return Fail(false, platform::kErrorSharingViolation);
      }
    }
    files.erase(name);
    return true;
  }
  int64_t FileSize(const std::string& name) override {
    auto it = files.find(name);
    if (it == files.end()) return Fail(-1, platform::kErrorFileNotFound);
    return static_cast<int64_t>(it->second->data.size());
  }
  bool Delete(const std::string& name) override {
    auto it = files.find(name);
    if (it == files.end()) return Fail(false, platform::kErrorFileNotFound);
    for (auto& [h, hd] : handles) {
      // Every open handle must have share mode 4 (both) for the name to be deleted.
      if (hd.node == it->second && hd.share != 4) {
        return Fail(false, platform::kErrorSharingViolation);
      }
    }
    files.erase(it);
    return true;
  }
  bool Rename(const std::string& from, const std::string& to) override {
    auto it = files.find(from);
    if (it == files.end()) return Fail(false, platform::kErrorFileNotFound);
    if (files.count(to)) return Fail(false, platform::kErrorAlreadyExists);
    // Adding to a std::map leaves `it` valid. Both names briefly point to one Node, so open
    // handles carry on.
    files[to] = it->second;
    files.erase(from);
    return true;
  }
  bool DirectoryExists(const std::string& name) override { return dirs.count(name) != 0; }
  bool MakeDirectory(const std::string& name) override {
    if (dirs.count(name) || files.count(name)) return Fail(false, platform::kErrorAlreadyExists);
    if (!dirs.count(Parent(name))) return Fail(false, platform::kErrorPathNotFound);
    dirs.insert(name);
    return true;
  }
  bool ClearDirectory(const std::string& name, const std::string& keep) override {
    // The closing slash keeps "/mem/A" from also matching "/mem/AB". Files at any depth below
    // match.
    const std::string prefix = name + "/";
    std::erase_if(files, [&](const auto& f) {
      return f.first.starts_with(prefix) && f.first != prefix + keep;
    });
    std::erase_if(dirs, [&](const std::string& d) { return d.starts_with(prefix); });
    return true;
  }
  // Takes the contents along and succeeds even when the directory is not there, unlike
  // RemoveEmptyDirectory.
  bool RemoveDirectory(const std::string& name) override {
    ClearDirectory(name, std::string());
    dirs.erase(name);
    return true;
  }
  bool RemoveEmptyDirectory(const std::string& name) override {
    const std::string prefix = name + "/";
    for (const auto& [f, node] : files) {
      if (f.starts_with(prefix)) return Fail(false, platform::kErrorDirNotEmpty);
    }
    for (const std::string& d : dirs) {
      if (d.starts_with(prefix)) return Fail(false, platform::kErrorDirNotEmpty);
    }
    return dirs.erase(name) != 0 || Fail(false, platform::kErrorPathNotFound);
  }
  std::string FullPath(const std::string& name) override {
    return name.starts_with("/") ? name : "/mem/" + name;
  }
  std::string DriveRoot(const std::string& full) override {
    // Starts after the leading slash: "/mem/T/x" gives "/mem/", and "/mem" gives "/mem/" as well.
    size_t p = full.find('/', 1);
    return p == std::string::npos ? full + "/" : full.substr(0, p + 1);
  }
  bool FreeSpace(const std::string& root, uint64_t& bytes) override {
    auto it = free_space.find(root);
    bytes = it == free_space.end() ? (1ull << 40) : it->second;
    return true;
  }
  bool ClusterSize(const std::string& root, uint32_t& bytes) override {
    ++cluster_calls;
    auto it = cluster.find(root);
    bytes = it == cluster.end() ? 4096 : it->second;
    return true;
  }
  char PathDelimiter() const override { return '/'; }

  int cluster_calls = 0;
  int lock_calls = 0;
  std::vector<std::string> opened;  // every name asked to Open

 private:
  static std::string Parent(const std::string& name) {
    size_t p = name.find_last_of('/');
    return p == std::string::npos || p == 0 ? "/" : name.substr(0, p);
  }
  static bool Overlap(const Range& r, int64_t offset, int64_t length) {
    // Ranges that only touch do not overlap: 0 to 10 and 10 to 20 are apart. A zero length
    // strictly inside a range does count as overlapping.
    return offset < r.offset + r.length && r.offset < offset + length;
  }
  // Shared locks stop writes only.
  static bool LockedByOther(const Node& n, tFileHandle h, int64_t pos, int64_t count,
                            bool reading = false) {
    for (const Range& r : n.locks) {
      if (r.owner != h && Overlap(r, pos, count) && !(reading && r.shared)) return true;
    }
    return false;
  }
  // Windows share rules: each side's access must be allowed by the other's share mode.
  static bool Conflicts(uint32_t access, uint32_t share, uint32_t o_access, uint32_t o_share) {
    auto reads = [](uint32_t a) { return a == 0 || a == 2; };
    auto writes = [](uint32_t a) { return a == 1 || a == 2; };
    auto lets_read = [](uint32_t s) { return s == 2 || s == 4; };
    auto lets_write = [](uint32_t s) { return s == 3 || s == 4; };
    // Checked both ways. With a reader open that shares reading only (0, 2), a second reader
    // sharing both (0, 4) gets in, but a read-write open (2, 4) conflicts, since the first does
    // not let others write.
    return (reads(access) && !lets_read(o_share)) || (writes(access) && !lets_write(o_share)) ||
           (reads(o_access) && !lets_read(share)) || (writes(o_access) && !lets_write(share));
  }
  Handle* Find(tFileHandle h) {
    auto it = handles.find(h);
    return it == handles.end() ? nullptr : &it->second;
  }
  bool Faulted(const char* call) {
    if (fail_call != call || fail_after <= 0) return false;
    // Fires once: clearing `fail_call` disarms it until a test sets both fields again.
    if (--fail_after == 0) {
      fail_call.clear();
      return true;
    }
    return false;
  }
  template <class T>
  T Fail(T value, uint32_t code = 0) {
    // Calls without a code are the injected faults, which report the test's `fail_code`.
    platform::SetLastError(code != 0 ? code : fail_code);
    return value;
  }
  tFileHandle next_ = 3;
};

}  // namespace engine::testing

#endif  // TESTS_ENGINE_MEMORY_FILE_SYSTEM_H_
