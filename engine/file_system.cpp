// The installed file system, and the stand-in used until one is bound: every call fails
// with "not supported", so nothing touches a disk by accident.
#include "engine/file_system.h"

#include "platform/last_error.h"

namespace engine {

namespace {

class tUnboundFileSystem : public tFileSystem {
 public:
  tFileHandle Open(const std::string&, uint32_t) override { return Fail(kInvalidHandle); }
  bool Close(tFileHandle) override { return Fail(false); }
  int64_t ReadAt(tFileHandle, int64_t, void*, uint32_t) override { return Fail(-1); }
  int64_t WriteAt(tFileHandle, int64_t, const void*, uint32_t) override { return Fail(-1); }
  int64_t Length(tFileHandle) override { return Fail(-1); }
  bool SetLength(tFileHandle, int64_t) override { return Fail(false); }
  bool Flush(tFileHandle) override { return Fail(false); }
  bool Lock(tFileHandle, int64_t, int64_t) override { return Fail(false); }
  bool Unlock(tFileHandle, int64_t, int64_t) override { return Fail(false); }
  int64_t FileSize(const std::string&) override { return Fail(-1); }
  bool Delete(const std::string&) override { return Fail(false); }
  bool Rename(const std::string&, const std::string&) override { return Fail(false); }
  bool DirectoryExists(const std::string&) override { return Fail(false); }
  bool MakeDirectory(const std::string&) override { return Fail(false); }
  bool ClearDirectory(const std::string&, const std::string&) override { return Fail(false); }
  bool RemoveDirectory(const std::string&) override { return Fail(false); }
  std::string FullPath(const std::string& name) override { return name; }
  std::string DriveRoot(const std::string&) override { return std::string(); }
  bool FreeSpace(const std::string&, uint64_t&) override { return Fail(false); }
  bool ClusterSize(const std::string&, uint32_t&) override { return Fail(false); }

 private:
  template <class T>
  static T Fail(T value) {
    platform::SetLastError(platform::kErrorNotSupported);
    return value;
  }
};

tUnboundFileSystem g_unbound;
tFileSystem* g_fs = &g_unbound;

}  // namespace

tFileSystem& FileSystem() {
  return *g_fs;
}

tFileSystem* SetFileSystem(tFileSystem* fs) {
  tFileSystem* old = g_fs == &g_unbound ? nullptr : g_fs;
  g_fs = fs != nullptr ? fs : &g_unbound;
  return old;
}

}  // namespace engine
