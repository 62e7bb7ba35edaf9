// Engine files on real files: reads and writes through the data I/O routines, share modes and
// byte-range locks against another process, the timed retry on the replaceable clock, and a
// work directory that is emptied and removed without following links.
#include "engine/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/clock.h"
#include "engine/data_io_manager.h"
#include "engine/file_routines.h"
#include "platform/testing/fake_clock.h"
#include "tests/platform/test_support.h"

namespace engine {
namespace {

using platform::testing::Child;
using platform::testing::TempDir;

// Uses lstat so that a link counts as present even when its target is missing. With stat, a
// dangling link left in the work directory would look as if it had been removed.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next step opens it.
  std::ofstream(path, std::ios::binary) << text;
}

class RealFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = std::make_unique<tContextIO>();
    SetCurrentContext(context_.get());
    Io().SetParams(800, 5, 3, 32, dir_.path(), "ST1");
    file_ = dir_ / "T.ZDT";
    WriteText(file_, std::string(200, 'x'));
  }
  // The context is destroyed while it is still the current one, and only then is the current
  // pointer cleared. Tests that have already reset it may pass through here again, as resetting an
  // empty pointer does nothing.
  void TearDown() override {
    context_.reset();
    SetCurrentContext(nullptr);
  }
  tDataIOManager& Io() { return context_->io; }
  const tErrorInfo& Info() { return context_->error_info.Info(); }
  std::string LastLine() {
    // Message lines are separated by a carriage return. If there is none, rfind gives npos, npos +
    // 1 wraps to 0 and the whole message is returned.
    std::string m = EZNException(-1).Message();
    return m.substr(m.rfind('\r') + 1);
  }

  TempDir dir_;
  std::string file_;
  // Sleeping moves it on; a test may act at a given time.
  platform::FakeClock clock_{core::CivilTime{2024, 1, 15, 10, 0, 0, 0, 1}};
  // Members are destroyed in reverse order, so the context goes first, then the scoped
  // environment, and only then the clock it points to and the directory.
  platform::ScopedEnv scoped_{&clock_};
  std::unique_ptr<tContextIO> context_;
};

// Another process holds the file open with `flags`, and a range locked when `length` > 0,
// until told to let go; it answers 'r' once holding and 'k' once it has let go.
std::unique_ptr<Child> Holder(const std::string& name, uint32_t flags, int64_t offset = 0,
                              int64_t length = 0) {
  // Captures by value, so the child works on its own copies of the name and range. A failed open
  // or lock ends it with 1 or 2 before it sends 'r', which the expectation below reports.
  auto child = std::make_unique<Child>([=](Child::Channel& ch) {
    tFileSystem& fs = FileSystem();
    tFileHandle h = fs.Open(name, flags);
    if (h == kInvalidHandle) return 1;
    if (length > 0 && !fs.Lock(h, offset, length)) return 2;
    ch.Send('r');
    ch.Receive();
    if (length > 0) fs.Unlock(h, offset, length);
    fs.Close(h);
    // Sent only after the unlock and close, so a parent that has received 'k' can open or lock the
    // file at once.
    ch.Send('k');
    return 0;
  });
  EXPECT_EQ(child->Receive(), 'r');
  return child;
}

// Waits for 'k' and for exit code 0, so on return the other process has released the file and
// ended.
void LetGo(Child& child) {
  child.Send('g');
  EXPECT_EQ(child.Receive(), 'k');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(RealFilesTest, ReadWriteAndResizeAFile) {
  tDBFile* f = nullptr;
  ASSERT_EQ(amCreate(dir_ / "N.ZNB", f), 0);
  // Writing 3 bytes at offset 10 of an empty file extends it to 10 + 3 = 13 bytes.
  EXPECT_EQ(amWriteFile(f, 10, "abc", true, 3), 3);
  EXPECT_EQ(amFileLength(f), 13);
  char got[4] = {};
  EXPECT_EQ(amReadFile(f, 10, got, 3), 3);
  EXPECT_STREQ(got, "abc");
  EXPECT_EQ(amSetSize(f, 5), 0);
  EXPECT_EQ(amFileLength(f), 5);
  amClose(f);
  int64_t size = -1;
  EXPECT_EQ(amFileParm(dir_ / "N.ZNB", size), 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(amRename(dir_ / "N.ZNB", dir_ / "M.ZNB"), 0);
  EXPECT_EQ(amFileExists(dir_ / "N.ZNB"), 0);
  EXPECT_EQ(amUnlink(dir_ / "M.ZNB"), 0);
  EXPECT_EQ(amFileExists(dir_ / "M.ZNB"), 0);
}

TEST_F(RealFilesTest, ExclusiveOpenAgainstAnotherProcessesSharedOpenFailsWith32) {
  auto other = Holder(file_, 0x42);
  tDBFile* f = nullptr;
  const uint32_t start = core::GetTickCount();
  EXPECT_EQ(amOpen(file_, 0, f), -1);
  // Ticks advance only as the engine sleeps on the fake clock, so this shows retries lasting over
  // 5 seconds without any real waiting.
  EXPECT_GT(core::GetTickCount() - start, 5000u);
  EXPECT_EQ(Info().operation, kOpOpen);
  EXPECT_EQ(Info().os_code, 32);
  EXPECT_EQ(LastLine(), "Код ОС: 32. Операция СУБД: 6.");
  // Deny-none opens of two processes coexist, without a wait.
  const uint32_t before = core::GetTickCount();
  ASSERT_EQ(amOpen(file_, kZnOpenShared, f), 0);
  // An unchanged tick count means the open succeeded on its first try, with no sleep between.
  EXPECT_EQ(core::GetTickCount(), before);
  amClose(f);
  LetGo(*other);
  ASSERT_EQ(amOpen(file_, 0, f), 0);
  amClose(f);
}

TEST_F(RealFilesTest, RangeHeldByAnotherProcessGivesLockCode) {
  // The other process holds bytes 100 to 109. Byte 105 lies inside and is refused after the full
  // wait, while 110 to 114 only touch the end of the range and are granted at once.
  auto other = Holder(file_, 0x42, 100, 10);
  tDBFile* f = nullptr;
  ASSERT_EQ(amOpen(file_, kZnOpenShared, f), 0);
  const uint32_t start = core::GetTickCount();
  EXPECT_EQ(amLock(f, 105, 1), -1);
  EXPECT_GT(core::GetTickCount() - start, 5000u);
  EXPECT_EQ(Info().operation, kOpLock);
  EXPECT_EQ(Info().os_code, 33);
  EXPECT_EQ(LastLine(), "Код ОС: 33. Операция СУБД: 11.");
  EXPECT_EQ(amLock(f, 110, 5), 0);  // next to the held range
  EXPECT_EQ(amUnlock(f, 110, 5), 0);
  amClose(f);
  LetGo(*other);
}

TEST_F(RealFilesTest, LockSucceedsWhenTheOtherProcessLetsGoInsideTheWindow) {
  auto other = Holder(file_, 0x42, 0, 10);
  tDBFile* f = nullptr;
  ASSERT_EQ(amOpen(file_, kZnOpenShared, f), 0);
  const uint32_t start = core::GetTickCount();
  // Runs inside the engine's retry loop, so the other process lets go between two tries. Resetting
  // `other` keeps later sleeps from releasing it twice.
  clock_.SetOnSleep([&] {
    if (other && core::GetTickCount() - start >= 1000) {
      LetGo(*other);
      other.reset();
    }
  });
  EXPECT_EQ(amLock(f, 0, 10), 0);
  const uint32_t waited = core::GetTickCount() - start;
  // The range is freed in the first sleep that ends at 1000 ms or later. A wait of 462 ms does not
  // reach that mark, but 646 ms more makes 1108 and does.
  EXPECT_GE(waited, 462u + 646u);
  EXPECT_LT(waited, 5000u);
  EXPECT_EQ(amUnlock(f, 0, 10), 0);
  amClose(f);
}

TEST_F(RealFilesTest, WorkDirectoryIsClearedAndRemovedWithoutFollowingLinks) {
  // What lies outside and must stay.
  const std::string outside = dir_ / "OUTSIDE";
  ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
  WriteText(outside + "/KEEP.DAT", "keep");
  // A work directory left marked by an engine that ended, with links pointing out.
  const std::string work = dir_ / "ST1";
  ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
  WriteText(work + "/" + kWorkDirMarker, "");
  WriteText(work + "/OLD.TMP", "old");
  ASSERT_EQ(mkdir((work + "/SUB").c_str(), 0777), 0);
  ASSERT_EQ(symlink(outside.c_str(), (work + "/DIRLINK").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/KEEP.DAT").c_str(), (work + "/FILELINK").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (work + "/SUB/DEEPLINK").c_str()), 0);
  // A link with no target cannot be found by following it, so clearing must work on the directory
  // entry itself.
  ASSERT_EQ(symlink((dir_ / "NOWHERE").c_str(), (work + "/DANGLING").c_str()), 0);

  ASSERT_EQ(Io().Activate(), 0);
  // The old contents go, but the marker must be there once the directory is in use again.
  EXPECT_TRUE(Exists(work + "/" + kWorkDirMarker));
  for (const char* gone : {"/OLD.TMP", "/SUB", "/DIRLINK", "/FILELINK", "/DANGLING"}) {
    EXPECT_FALSE(Exists(work + gone)) << gone;
  }
  EXPECT_TRUE(Exists(outside + "/KEEP.DAT"));

  // Links are planted again because removal at the end is a separate path from clearing at the
  // start, and it must not follow them either.
  ASSERT_EQ(symlink(outside.c_str(), (work + "/DIRLINK").c_str()), 0);
  ASSERT_EQ(mkdir((work + "/SUB").c_str(), 0777), 0);
  ASSERT_EQ(symlink(outside.c_str(), (work + "/SUB/DEEPLINK").c_str()), 0);
  context_.reset();  // the last user removes the directory
  SetCurrentContext(nullptr);
  EXPECT_FALSE(Exists(work));
  std::ifstream in(outside + "/KEEP.DAT");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

TEST_F(RealFilesTest, WorkDirectoryInUseByAnotherProcessIsNotEmptied) {
  ASSERT_EQ(Io().Activate(), 0);
  // The directory name ends with a separator, so file names are appended to it directly.
  const std::string work = Io().WorkDirectory();
  WriteText(work + "MINE.TMP", "mine");
  // A second engine process on the same station shares the directory.
  Child other([&](Child::Channel& ch) {
    tContextIO second;
    SetCurrentContext(&second);
    second.io.SetParams(800, 5, 3, 32, dir_.path(), "ST1");
    // 'r' is sent even when activation fails; the failure then shows as exit code 1 in Wait.
    // `second` lives until the child is told to go on, so the directory still has a user when the
    // parent drops its own context.
    int rc = second.io.Activate() == 0 ? 0 : 1;
    ch.Send('r');
    ch.Receive();
    return rc;
  });
  EXPECT_EQ(other.Receive(), 'r');
  EXPECT_TRUE(Exists(work + "MINE.TMP"));
  context_.reset();  // not the last user: the directory stays
  SetCurrentContext(nullptr);
  EXPECT_TRUE(Exists(work + "MINE.TMP"));
  other.Send('g');
  EXPECT_EQ(other.Wait(), 0);
}

TEST_F(RealFilesTest, VolumesClustersAndFreeSpace) {
  tFileSystem& fs = FileSystem();
  EXPECT_EQ(fs.DriveRoot("/proc/self/status"), "/proc/");
  EXPECT_EQ(fs.DriveRoot(dir_ / "A"), fs.DriveRoot(Io().WorkDirectory()));
  // Neither X nor Y exists, so the path has to be resolved from its text alone.
  EXPECT_EQ(fs.FullPath(dir_.path() + "/X/../Y"), dir_ / "Y");
  uint32_t cluster = 0;
  ASSERT_EQ(Io().DefineClusterSize(dir_ / "A.ZNB", cluster), 0);
  EXPECT_GT(cluster, 0u);
  EXPECT_LE(cluster, 65536u);
  bool enough = false;
  ASSERT_EQ(Io().FreeSpaceExists(dir_ / "A.ZNB", enough, 0, 1024), 0);
  EXPECT_TRUE(enough);
  // 2^62 bytes is far beyond the free space of a real volume; the shift is done in 64 bits because
  // it would overflow an int.
  ASSERT_EQ(Io().FreeSpaceExists(dir_ / "A.ZNB", enough, 0, uint64_t{1} << 62), 0);
  EXPECT_FALSE(enough);
}

}  // namespace
}  // namespace engine
