// The in-memory Env keeps the rules of the real one: share modes, byte-range locks, names found
// whatever their case, mappings that are the file's bytes, and the Windows error codes.
#include "platform/testing/memory_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/testing/fake_clock.h"

namespace platform {
namespace {

OpenMode Mode(bool read, bool write, bool share_read, bool share_write,
              Creation creation = Creation::kOpenExisting) {
  OpenMode m;
  m.read = read;
  m.write = write;
  m.share_read = share_read;
  m.share_write = share_write;
  m.creation = creation;
  return m;
}

class MemoryEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(env_.CreateDirectory("/Data"), 0u);
    ASSERT_EQ(env_.SetCurrentDirectory("/data"), 0u);
  }
  FileHandle Create(std::string_view name, const std::string& text = "") {
    FileHandle h = kInvalidHandle;
    EXPECT_EQ(env_.OpenFile(name, Mode(true, true, true, true, Creation::kCreateAlways), &h), 0u);
    size_t done = 0;
    EXPECT_EQ(env_.WriteFile(h, text.data(), text.size(), &done), 0u);
    return h;
  }
  std::vector<std::string> Names(std::string_view dir) {
    std::vector<DirEntry> entries;
    EXPECT_EQ(env_.ListDirectory(dir, &entries), 0u);
    std::vector<std::string> names;
    for (const DirEntry& e : entries) names.push_back(e.name + (e.info.directory ? "/" : ""));
    return names;
  }

  FakeClock clock_;
  MemoryEnv env_{&clock_};
};

TEST_F(MemoryEnvTest, ASecondOpenMustFitEveryOpenHandlesSharing) {
  FileHandle first = Create("F");
  ASSERT_EQ(env_.CloseFile(first), 0u);
  // The first handle reads and writes, letting others only read.
  ASSERT_EQ(env_.OpenFile("F", Mode(true, true, true, false), &first), 0u);
  struct Case {
    OpenMode mode;
    uint32_t code;
  } cases[] = {
      {Mode(true, false, true, true), 0},    // reads, lets the first write
      {Mode(true, false, true, false), 32},  // would deny the first's writing
      {Mode(false, true, true, true), 32},   // writes, which the first denies
      {Mode(true, true, true, true), 32},
  };
  for (const Case& c : cases) {
    FileHandle h = kInvalidHandle;
    EXPECT_EQ(env_.OpenFile("f", c.mode, &h), c.code);
    if (c.code == 0) {
      EXPECT_EQ(env_.DeleteFile("F"), 32u);  // nothing held open is deleted or renamed
      EXPECT_EQ(env_.RenameFile("F", "G"), 32u);
      EXPECT_EQ(env_.CloseFile(h), 0u);
    } else {
      EXPECT_EQ(GetLastError(), c.code);
    }
  }
  EXPECT_EQ(env_.CloseFile(first), 0u);
  EXPECT_EQ(env_.CloseFile(first), 6u);
  EXPECT_EQ(env_.RenameFile("F", "G"), 0u);
}

TEST_F(MemoryEnvTest, ByteRangeLocksBetweenHandles) {
  FileHandle a = Create("L", std::string(100, 'x'));
  FileHandle b = kInvalidHandle;
  ASSERT_EQ(env_.OpenFile("L", Mode(true, true, true, true), &b), 0u);
  ASSERT_EQ(env_.LockRange(a, 10, 10), 0u);
  EXPECT_EQ(env_.LockRange(b, 19, 5), 33u);
  EXPECT_EQ(env_.LockRange(a, 15, 1), 33u);  // not even the holder twice
  EXPECT_EQ(env_.LockRange(b, 20, 5), 0u);   // next to it
  char c = 0;
  size_t done = 0;
  int64_t at = 0;
  ASSERT_EQ(env_.SeekFile(b, 12, 0, &at), 0u);
  EXPECT_EQ(env_.ReadFile(b, &c, 1, &done), 33u);
  EXPECT_EQ(env_.UnlockRange(a, 10, 5), 158u);  // only the range as locked
  // The holder's range turns shared in one step: others read it and share it, nobody writes.
  ASSERT_EQ(env_.LockRangeShared(a, 10, 10, false), 0u);
  EXPECT_EQ(env_.ReadFile(b, &c, 1, &done), 0u);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(env_.LockRangeShared(b, 10, 10, false), 0u);
  EXPECT_EQ(env_.LockRange(b, 12, 1), 33u);
  ASSERT_EQ(env_.SeekFile(a, 12, 0, &at), 0u);
  EXPECT_EQ(env_.WriteFile(a, "y", 1, &done), 33u);
  // Closing a handle lets its locks go.
  ASSERT_EQ(env_.CloseFile(b), 0u);
  ASSERT_EQ(env_.UnlockRange(a, 10, 10), 0u);
  EXPECT_EQ(env_.LockRange(a, 0, 100), 0u);
  ASSERT_EQ(env_.CloseFile(a), 0u);
}

TEST_F(MemoryEnvTest, NamesAreFoundWhateverTheirCaseAndKeepTheirOwn) {
  ASSERT_EQ(env_.CloseFile(Create("Report.Txt", "abc")), 0u);
  FileInfo info;
  ASSERT_EQ(env_.GetFileInfo("\\DATA\\REPORT.TXT", &info), 0u);
  EXPECT_EQ(info.size, 3);
  EXPECT_EQ(info.modified_millis, clock_.WallMillis());
  std::string full;
  ASSERT_EQ(env_.FullPath("sub/../x.txt", &full), 0u);
  EXPECT_EQ(full, "/data/x.txt");
  ASSERT_EQ(env_.CreateDirectory("Sub"), 0u);
  EXPECT_EQ(Names("/data"), (std::vector<std::string>{"Report.Txt", "Sub/"}));
  struct Case {
    uint32_t code;
    uint32_t expected;
  } cases[] = {
      {env_.GetFileInfo("/data/none", &info), 2},
      {env_.GetFileInfo("/none/x", &info), 3},
      {env_.CreateDirectory("SUB"), 183},
      {env_.CreateDirectory("/none/x"), 3},
      {env_.RemoveDirectory("/data"), 145},
      {env_.RemoveDirectory("report.txt"), 267},
      {env_.RenameFile("report.txt", "sub"), 183},
      {env_.DeleteFile("sub"), 5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected);
}

TEST_F(MemoryEnvTest, RenameReplaceAndCopy) {
  ASSERT_EQ(env_.CloseFile(Create("A", "new")), 0u);
  ASSERT_EQ(env_.CloseFile(Create("B", "old")), 0u);
  EXPECT_EQ(env_.CopyFile("A", "B", true), 80u);
  ASSERT_EQ(env_.CopyFile("B", "C", true), 0u);
  ASSERT_EQ(env_.ReplaceFile("A", "B"), 0u);
  EXPECT_EQ(*env_.FileData("B"), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(env_.FileData("A"), nullptr);
  EXPECT_EQ(*env_.FileData("C"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // A directory moves with everything in it.
  ASSERT_EQ(env_.CreateDirectory("Dir"), 0u);
  ASSERT_EQ(env_.RenameFile("C", "dir/C"), 0u);
  ASSERT_EQ(env_.RenameFile("dir", "/Moved"), 0u);
  EXPECT_EQ(Names("/moved"), std::vector<std::string>{"C"});
  EXPECT_EQ(env_.SyncDirectory("/dir"), 3u);
  ASSERT_EQ(env_.ClearDirectory("/moved"), 0u);
  EXPECT_EQ(env_.RemoveDirectory("/moved"), 0u);
}

// Read-only is the one permission kept: a file given the permissions of another takes its
// read-only state, and a new file's (writable) when the other is missing.
TEST_F(MemoryEnvTest, PermissionsLikeAnotherFileCarryItsReadOnlyState) {
  ASSERT_EQ(env_.CloseFile(Create("Kept", "k")), 0u);
  ASSERT_EQ(env_.SetReadOnly("kept", true), 0u);
  std::string name;
  ASSERT_EQ(env_.CreateUniqueFile("/data", "res", &name), 0u);
  FileInfo info;
  ASSERT_EQ(env_.SetPermissionsLike(name, "KEPT"), 0u);
  ASSERT_EQ(env_.GetFileInfo(name, &info), 0u);
  EXPECT_TRUE(info.read_only);
  ASSERT_EQ(env_.SetPermissionsLike(name, "missing"), 0u);
  ASSERT_EQ(env_.GetFileInfo(name, &info), 0u);
  EXPECT_FALSE(info.read_only);
  EXPECT_EQ(env_.SetPermissionsLike("none", "kept"), 2u);
  EXPECT_EQ(env_.SetPermissionsLike("/none/x", "kept"), 3u);
}

// A file marked read-only is the one nobody may write; any other may be.
TEST_F(MemoryEnvTest, WriteAccessFollowsTheReadOnlyMark) {
  ASSERT_EQ(env_.CloseFile(Create("Locked", "l")), 0u);
  EXPECT_EQ(env_.CheckWriteAccess("LOCKED"), 0u);
  ASSERT_EQ(env_.SetReadOnly("locked", true), 0u);
  EXPECT_EQ(env_.CheckWriteAccess("LOCKED"), kErrorAccessDenied);
  EXPECT_EQ(env_.CheckWriteAccess("missing"), kErrorFileNotFound);
  EXPECT_EQ(env_.CheckWriteAccess("/none/x"), kErrorPathNotFound);
}

TEST_F(MemoryEnvTest, AViewIsTheFilesOwnBytes) {
  FileHandle h = Create("M", "abcd");
  void* view = nullptr;
  ASSERT_EQ(env_.MapView(h, 0, 8, true, &view), 0u);
  int64_t size = 0;
  ASSERT_EQ(env_.GetFileSize(h, &size), 0u);
  EXPECT_EQ(size, 8);  // a writable view covers itself
  auto* bytes = static_cast<char*>(view);
  EXPECT_EQ(std::string(bytes, 4), "abcd");
  bytes[4] = 'e';
  size_t done = 0;
  int64_t at = 0;
  ASSERT_EQ(env_.SeekFile(h, 0, 0, &at), 0u);
  ASSERT_EQ(env_.WriteFile(h, "A", 1, &done), 0u);
  EXPECT_EQ(bytes[0], 'A');
  char got[5] = {};
  ASSERT_EQ(env_.SeekFile(h, 0, 0, &at), 0u);
  ASSERT_EQ(env_.ReadFile(h, got, 5, &done), 0u);
  EXPECT_EQ(std::string(got, 5), "Abcde");
  // While mapped the file cannot outgrow the room its views keep still.
  ASSERT_EQ(env_.SeekFile(h, int64_t{1} << 30, 0, &at), 0u);
  EXPECT_EQ(env_.SetEndOfFile(h), 8u);
  ASSERT_EQ(env_.UnmapView(view), 0u);
  EXPECT_EQ(env_.UnmapView(view), 487u);
  ASSERT_EQ(env_.CloseFile(h), 0u);
}

TEST_F(MemoryEnvTest, AnInstanceLockIsHeldOnceAndItsFileGoesWithIt) {
  FileHandle first = kInvalidHandle;
  ASSERT_EQ(env_.AcquireInstanceLock("run.lck", &first), 0u);
  FileHandle second = kInvalidHandle;
  EXPECT_EQ(env_.AcquireInstanceLock("RUN.LCK", &second), 33u);
  EXPECT_EQ(second, kInvalidHandle);
  EXPECT_TRUE(env_.NamesSameFile("run.lck", "/data/Run.lck"));
  env_.ReleaseInstanceLock("run.lck", first);
  EXPECT_EQ(env_.FileData("run.lck"), nullptr);
  ASSERT_EQ(env_.AcquireInstanceLock("run.lck", &second), 0u);
  env_.ReleaseInstanceLock("run.lck", second);
}

TEST_F(MemoryEnvTest, SpaceComesFromTheMountHoldingThePath) {
  env_.Mount("/big", DiskSpace{5, 10, 65536});
  DiskSpace space;
  ASSERT_EQ(env_.GetDiskSpace("/big/x/y", &space), 0u);
  EXPECT_EQ(space.cluster_bytes, 65536u);
  ASSERT_EQ(env_.GetDiskSpace("/bigger", &space), 0u);
  EXPECT_EQ(space.cluster_bytes, 4096u);
  std::vector<MountEntry> mounts;
  ASSERT_EQ(env_.ListMounts(&mounts), 0u);
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[1].point, "/big");
  // Time is the wrapped clock's; no process can see these files.
  clock_.Advance(1500);
  EXPECT_EQ(env_.MonotonicMillis(), 1500u);
  ProcessStart start;
  start.argv = {"true"};
  ProcessId pid = 0;
  EXPECT_EQ(env_.StartProcess(start, &pid), 50u);
}

}  // namespace
}  // namespace platform

// The in-memory Env's random source is a fixed sequence: every run draws the same bytes.
TEST(MemoryEnvRandom, TheSameSequenceInEveryEnv) {
  platform::MemoryEnv a, b;
  uint8_t first[16] = {}, second[16] = {};
  ASSERT_EQ(a.RandomBytes(first, sizeof first), 0u);
  ASSERT_EQ(b.RandomBytes(second, sizeof second), 0u);
  EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
  uint8_t next[16] = {};
  ASSERT_EQ(a.RandomBytes(next, sizeof next), 0u);
  EXPECT_NE(std::memcmp(first, next, sizeof first), 0) << "the sequence goes on";
  // The system's source fills the whole buffer.
  uint8_t system[64] = {};
  EXPECT_EQ(platform::PosixEnvInstance().RandomBytes(system, sizeof system), 0u);
}
