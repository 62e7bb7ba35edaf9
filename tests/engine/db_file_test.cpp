/*
 * Exercises the engine's file calls, their retry waits and the station's work directory against
 * files in memory and a fake clock. Calls go from the am... routines through the probe environment
 * to the memory files, while a second handle from the file system plays another station. Waiting
 * moves only the simulated time, and a hook run on each sleep changes the scene in the middle of a
 * wait. A call that fails with -1 leaves its details in the context's error info, which the tests
 * read through Info().
 */
#include "engine/db_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "engine/data_io_manager.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "platform/last_error.h"
#include "tests/engine/memory_engine.h"

namespace engine {
namespace {

// Over the files in memory: counts locks and disk-space questions, keeps the names opened,
// and can make the next open fail.
class ProbeEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  // The name is noted before the outcome is known, so refused attempts count in opened too. A
  // planned failure is used up by one open: the code is cleared first, and the next open goes
  // through. The code is both returned and set as the last error, so a caller sees it whichever
  // way it asks.
  uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode,
                    platform::FileHandle* handle) override {
    opened.emplace_back(name);
    if (fail_open != 0) {
      const uint32_t code = fail_open;
      fail_open = 0;
      *handle = platform::kInvalidHandle;
      platform::SetLastError(code);
      return code;
    }
    return EnvWrapper::OpenFile(name, mode, handle);
  }
  // Both lock calls share one counter and are counted before they run, so failed attempts are
  // included.
  uint32_t LockRange(platform::FileHandle h, uint64_t offset, uint64_t length) override {
    ++lock_calls;
    return EnvWrapper::LockRange(h, offset, length);
  }
  uint32_t LockRangeWait(platform::FileHandle h, uint64_t offset, uint64_t length,
                         uint32_t millis) override {
    ++lock_calls;
    return EnvWrapper::LockRangeWait(h, offset, length, millis);
  }
  uint32_t GetDiskSpace(std::string_view path, platform::DiskSpace* space) override {
    ++disk_space_calls;
    return EnvWrapper::GetDiskSpace(path, space);
  }
  std::vector<std::string> opened;
  uint32_t fail_open = 0;  // the code the next open fails with
  int lock_calls = 0;
  int disk_space_calls = 0;
};

class DbFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = std::make_unique<tContextIO>();
    SetCurrentContext(context_.get());
    Io().SetParams(800, 5, 3, 32, "TEMP", "ST1");
  }
  void TearDown() override {
    // The context must go while it is still the current one and the memory files still exist,
    // because its destruction may remove the work directory.
    context_.reset();
    SetCurrentContext(nullptr);
  }
  tDataIOManager& Io() { return context_->io; }
  const tErrorInfo& Info() { return context_->error_info.Info(); }
  tFileHandle OtherOpen(const std::string& name, uint32_t flags) { return fs_.Open(name, flags); }
  bool DirectoryExists(const std::string& name) { return fs_.DirectoryExists(name); }
  int64_t FileSize(const std::string& name) { return fs_.FileSize(name); }
  void Touch(const std::string& name) { fs_.Close(fs_.Open(name, 0x212)); }
  // A file this engine opens shared, and a handle of "another station" on it.
  tDBFile* OpenShared(const std::string& name, tFileHandle& other) {
    // The first open only brings the file into being and is closed again, so that the two opens
    // that follow share it with nobody else. The caller closes the returned file with amClose.
    fs_.Close(fs_.Open(name, 0x142));
    tDBFile* f = nullptr;
    EXPECT_EQ(amOpen(name, kZnOpenShared, f), 0);
    other = fs_.Open(name, 0x42);
    return f;
  }

  testing::MemoryEngine engine_;
  platform::FakeClock& clock_ = engine_.clock;
  platform::MemoryEnv& memory_ = engine_.memory;
  // The declaration order matters: the probe wraps the memory files and scoped_ installs the
  // probe, so they are taken down in the opposite order.
  ProbeEnv probe_{&memory_};
  platform::ScopedEnv scoped_{&probe_};
  tFileSystem& fs_ = FileSystem();
  std::unique_ptr<tContextIO> context_;
};

TEST(IOState, DelaySequenceAndHistory) {
  tIOState s(3 * 110);
  s.StartIOReq();
  std::vector<int32_t> waits;
  for (int i = 0; i < 8; ++i) {
    s.IncRepeat();
    waits.push_back(s.IODelay());
  }
  // Each wait is the one before plus twice its whole fifth: 904 / 5 = 180, so 904 + 360 = 1264.
  // After 2474 the rule would give 3462, and the limit of 3000 takes over.
  EXPECT_EQ(waits, (std::vector<int32_t>{462, 646, 904, 1264, 1768, 2474, 3000, 3000}));

  tIOState none(0);
  none.StartIOReq();
  // A base of zero would never grow, so 200 stands in for it.
  EXPECT_EQ(none.Base(), 200);

  // Two requests that each needed 3 attempts: the next starts from base + base / 2.
  tIOState h(330);
  for (int r = 0; r < 2; ++r) {
    // The start counts as the first attempt and two repeats make three.
    h.StartIOReq();
    h.IncRepeat();
    h.IncRepeat();
    h.FinishIOReq();
  }
  h.StartIOReq();
  // 330 + 330 / 2 = 495.
  EXPECT_EQ(h.Base(), 495);
  // Then one that needed none, after one of 2: drifts back by a tenth.
  tIOState d(1000);
  d.StartIOReq();
  d.IncRepeat();
  d.FinishIOReq();  // 2
  d.StartIOReq();
  d.FinishIOReq();  // 1
  d.StartIOReq();
  EXPECT_EQ(d.Base(), 900);
}

TEST_F(DbFileTest, HeldRangeTimesOutWithLockCode) {
  tFileHandle other;
  tDBFile* f = OpenShared("/mem/T.ZDT", other);
  ASSERT_TRUE(fs_.Lock(other, 100, 10));
  const uint32_t start = core::GetTickCount();
  // Byte 105 lies inside the held range 100 to 109, so a partial overlap is enough to be refused.
  EXPECT_EQ(amLock(f, 105, 1), -1);
  // The waits 462 + 646 + 904 + 1264 + 1768 add up to 5044 ms, so the sixth attempt is the first
  // one past the 5000 ms limit and the last one made.
  EXPECT_EQ(probe_.lock_calls, 1 + 6);  // the other's lock, then six failed attempts
  EXPECT_GT(core::GetTickCount() - start, 5000u);
  EXPECT_EQ(Info().operation, kOpLock);
  EXPECT_EQ(Info().os_code, 33);
  EXPECT_EQ(Info().kind, kIoKindSharing);
  // The message has several lines parted by carriage returns; the codes stand on the last one.
  std::string m = EZNException(-1).Message();
  EXPECT_EQ(m.substr(m.rfind('\r') + 1), "Код ОС: 33. Операция СУБД: 11.");
  EXPECT_EQ(amLock(f, 110, 5), 0);  // the range next to it is free
  EXPECT_EQ(f->LockCount(), 1);
  EXPECT_EQ(amUnlock(f, 110, 5), 0);
  EXPECT_EQ(amUnlock(f, 110, 5), -1);  // unlock must match a held range
  EXPECT_EQ(Info().operation, kOpUnlock);
  amClose(f);
}

TEST_F(DbFileTest, LockSucceedsWhenReleasedInsideTheWindow) {
  tFileHandle other;
  tDBFile* f = OpenShared("/mem/T.ZDT", other);
  ASSERT_TRUE(fs_.Lock(other, 0, 10));
  const uint32_t start = core::GetTickCount();
  // The hook frees the range once 1000 ms have passed, in the middle of the second wait. The lock
  // is tried again only when that wait is over, at 462 + 646 = 1108 ms, which is the lower bound
  // checked below.
  clock_.SetOnSleep([&] {
    if (core::GetTickCount() - start >= 1000) fs_.Unlock(other, 0, 10);
  });
  EXPECT_EQ(amLock(f, 0, 10), 0);
  uint32_t waited = core::GetTickCount() - start;
  EXPECT_GE(waited, 462u + 646u);
  EXPECT_LT(waited, 5000u);
  amClose(f);
}

TEST_F(DbFileTest, BreakRequestEndsTheWaitAsUserBreak) {
  tFileHandle other;
  tDBFile* f = OpenShared("/mem/T.ZDT", other);
  ASSERT_TRUE(fs_.Lock(other, 0, 10));
  // The request arrives during the first sleep. The error then names the user's break and not the
  // sharing code 33 that caused the wait.
  clock_.SetOnSleep([&] { Io().RequestBreak(); });
  EXPECT_EQ(amLock(f, 0, 10), -1);
  EXPECT_EQ(Info().os_code, kOsUserBreak);
  EXPECT_EQ(Info().kind, kIoKindUserBreak);
  amClose(f);
}

// A program's poll is asked while an open waits for a file another handle holds; its stop
// ends the wait at once as the user's break, long before the time-out.
TEST_F(DbFileTest, ARetryWaitPollEndsTheWaitAsUserBreak) {
  // The creating handle keeps the file to itself, so the open below has something to wait for.
  tDBFile* held = nullptr;
  ASSERT_EQ(amCreate("/mem/P.ZNB", held), 0);
  const uint32_t start = core::GetTickCount();
  // The poll is a plain function with a data pointer, so its state travels through void*. It
  // answers true, meaning stop, after 1000 ms, well before the 5000 ms time-out.
  struct Poll {
    uint32_t start;
    int asked = 0;
    static bool Ask(void* data) {
      auto* self = static_cast<Poll*>(data);
      ++self->asked;
      return core::GetTickCount() - self->start >= 1000;
    }
  } poll{start};
  tDBFile* f = nullptr;
  {
    // The poll is in force only while this object lives; the check after the block shows that it
    // is gone.
    tRetryWaitPollScope scope({&Poll::Ask, &poll});
    EXPECT_TRUE(RetryWaitPolled());
    EXPECT_EQ(amOpen("/mem/P.ZNB", 0, f), -1);
  }
  EXPECT_FALSE(RetryWaitPolled());
  const uint32_t waited = core::GetTickCount() - start;
  EXPECT_GE(waited, 1000u);
  EXPECT_LT(waited, 1000u + 100u);  // asked between steps of 55 ms
  EXPECT_GE(poll.asked, 1000 / 55);
  EXPECT_EQ(Info().os_code, kOsUserBreak);
  EXPECT_EQ(Info().kind, kIoKindUserBreak);
  amClose(held);
}

TEST_F(DbFileTest, ShareModes) {
  tDBFile* shared = nullptr;
  ASSERT_EQ(amCreate("/mem/A.ZNB", shared), 0);
  // The creating handle is closed so that the opens below meet only each other.
  amClose(shared);
  tDBFile* a = nullptr;
  tDBFile* b = nullptr;
  ASSERT_EQ(amOpen("/mem/A.ZNB", kZnOpenShared, a), 0);
  EXPECT_EQ(amOpen("/mem/A.ZNB", kZnOpenShared | kZnOpenReadOnly, b), 0);  // deny-none coexist
  amClose(b);
  const uint32_t start = core::GetTickCount();
  EXPECT_EQ(amOpen("/mem/A.ZNB", 0, b), -1);  // exclusive against a shared open
  // A failed open leaves the caller's pointer null, so there is nothing to close.
  EXPECT_EQ(b, nullptr);
  EXPECT_GT(core::GetTickCount() - start, 5000u);
  EXPECT_EQ(Info().operation, kOpOpen);
  EXPECT_EQ(Info().os_code, 32);
  amClose(a);
  EXPECT_EQ(amOpen("/mem/A.ZNB", 0, b), 0);
  EXPECT_EQ(amOpen("/mem/MISSING.ZNB", 0, a), -1);  // not a shared-access code: no wait
  EXPECT_EQ(Info().os_code, 2);
  amClose(b);
}

TEST_F(DbFileTest, KeptPositionAndExactReads) {
  tDBFile* f = nullptr;
  ASSERT_EQ(amCreate("/mem/D.ZDT", f), 0);
  EXPECT_EQ(amWrite(f, "0123456789ABCDEF", 16), 16);
  EXPECT_EQ(f->Position(), 16);
  EXPECT_EQ(amLseek(f, 10, 2), 6);  // length minus 10
  char buf[8] = {};
  EXPECT_EQ(amRead(f, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  // Bytes 14 to 17 are asked of a 16-byte file: two can be read, the call fails all the same, and
  // the position ends at 14 + 2 = 16.
  EXPECT_EQ(amReadFile(f, 14, buf, 4), -1);  // exact read past the end
  EXPECT_EQ(Info().os_code, 38);
  EXPECT_EQ(Info().operation, kOpRead);
  EXPECT_EQ(f->Position(), 16);  // advanced by the bytes read
  // Overwrites bytes 2 and 3 in place, so the length stays 16.
  EXPECT_EQ(amWriteFile(f, 2, "xy", true, 2), 2);
  EXPECT_EQ(amReadFile(f, 0, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "01xy");
  EXPECT_EQ(amFileLength(f), 16);
  EXPECT_EQ(amSetSize(f, 5), 0);
  EXPECT_EQ(amFileLength(f), 5);
  amClose(f);
}

TEST_F(DbFileTest, ReopenAfterCloseKeepsTheData) {
  tDBFile* f = nullptr;
  ASSERT_EQ(amCreate("/mem/K.ZDT", f), 0);
  ASSERT_EQ(amWrite(f, "data", 4), 4);
  // FileClose gives up the system handle but keeps the object with its name and position; amClose
  // ends the object too.
  f->FileClose();
  EXPECT_EQ(amFileLength(f), 4);  // reopened lazily, not truncated again
  EXPECT_EQ(f->Position(), 4);
  amClose(f);
}

TEST_F(DbFileTest, CreateToutLeavesAnExistingFileAlone) {
  tDBFile* f = nullptr;
  // With true as the last argument the file is closed once written and f stays null; with false it
  // comes back open and the caller has to close it.
  ASSERT_EQ(amCreateTout("/mem/NEW", "abc", 3, f, true), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(FileSize("/mem/NEW"), 3);
  // The result 1 means that the name was already taken: neither a success nor an error, and the
  // three bytes stay.
  EXPECT_EQ(amCreateTout("/mem/NEW", "zzzzz", 5, f, false), 1);
  EXPECT_EQ(FileSize("/mem/NEW"), 3);
  EXPECT_EQ(amCreateTout("/mem/OPEN", "q", 1, f, false), 0);
  ASSERT_NE(f, nullptr);
  amClose(f);
}

TEST_F(DbFileTest, TemporaryNamesAreNeverReused) {
  ASSERT_EQ(Io().Activate(), 0);
  std::string n1, n2;
  tDBFile* a = nullptr;
  tDBFile* b = nullptr;
  ASSERT_EQ(amCreateTmp(n1, a), 0);
  probe_.fail_open = platform::kErrorFileExists;  // the next name "exists"
  probe_.opened.clear();
  ASSERT_EQ(amCreateTmp(n2, b), 0);
  // One open was refused and one succeeded. The second try used a new name instead of repeating
  // the taken one.
  ASSERT_EQ(probe_.opened.size(), 2u);
  EXPECT_NE(probe_.opened[0], probe_.opened[1]);
  EXPECT_EQ("/mem/TEMP/ST1/" + n2, probe_.opened[1]);
  EXPECT_NE(n1, n2);
  // The file knows its full path, while amCreateTmp hands out the bare name within the work
  // directory.
  EXPECT_EQ(b->Name().find('/'), 0u);
  amClose(a);
  amClose(b);
}

TEST_F(DbFileTest, StationNameMustBeOnePlainComponent) {
  // "??": how a name that code page 866 cannot write arrives, whatever the name was.
  const char* bad[] = {"", ".", "..", "A/B", "A\\B", "X\tY", "??", "A*", "A:B"};
  for (const char* name : bad) {
    Io().SetParams(800, 5, 3, 32, "TEMP", name);
    // SetParams takes any name; the check comes in Activate, which answers with the negated engine
    // code and not with -1.
    EXPECT_EQ(Io().Activate(), -kZnBadStationName) << name;
  }
  Io().SetParams(800, 5, 3, 32, "TEMP/??", "ST1");
  EXPECT_EQ(Io().Activate(), -kZnBadOperand);
  std::vector<platform::DirEntry> made;
  ASSERT_EQ(memory_.ListDirectory("/mem/TEMP", &made), 0);
  EXPECT_TRUE(made.empty());  // nothing made
  EXPECT_TRUE(IsPlainStationName("USER"));
  EXPECT_TRUE(IsPlainStationName("Станция 1"));
}

TEST_F(DbFileTest, WorkDirectoryIsMarkedAndRemovedByItsLastUser) {
  ASSERT_EQ(Io().Activate(), 0);
  EXPECT_EQ(Io().WorkDirectory(), "/mem/TEMP/ST1/");
  EXPECT_TRUE(DirectoryExists("/mem/TEMP/ST1"));
  EXPECT_GE(FileSize("/mem/TEMP/ST1/ZNWORK.MRK"), 0);
  // Stands for something left in the directory: it shows below whether an activation emptied it.
  Touch("/mem/TEMP/ST1/cache");

  // A second engine on the same station joins without emptying the directory.
  auto second = std::make_unique<tContextIO>();
  second->io.SetParams(800, 5, 3, 32, "TEMP", "ST1");
  ASSERT_EQ(second->io.Activate(), 0);
  EXPECT_GE(FileSize("/mem/TEMP/ST1/cache"), 0);
  second.reset();  // not the last user: the directory stays
  EXPECT_TRUE(DirectoryExists("/mem/TEMP/ST1"));

  // Alone again: a new activation empties it, keeping the marker.
  ASSERT_EQ(Io().Activate(), 0);
  EXPECT_LT(FileSize("/mem/TEMP/ST1/cache"), 0);
  EXPECT_GE(FileSize("/mem/TEMP/ST1/ZNWORK.MRK"), 0);
  // The last user leaves, and its destructor removes the directory with the marker in it. The
  // reset in TearDown then finds a null pointer and does nothing.
  context_.reset();
  EXPECT_FALSE(DirectoryExists("/mem/TEMP/ST1"));
}

TEST_F(DbFileTest, UnmarkedDirectoryIsNeverEmptied) {
  memory_.MakeDirectories("/mem/TEMP/ST1");
  Touch("/mem/TEMP/ST1/precious");
  // Without the marker the content may belong to someone else, so the start is refused. The file
  // must also outlive the context, whose destructor cleans up only a directory of its own.
  EXPECT_EQ(Io().Activate(), -1);
  EXPECT_EQ(Info().operation, kOpMakeDir);
  EXPECT_EQ(Info().os_code, platform::kErrorAlreadyExists);
  context_.reset();
  EXPECT_GE(FileSize("/mem/TEMP/ST1/precious"), 0);
}

// A process killed between making its station's directory and marking it, or between
// deleting the marker and removing it, leaves an empty unmarked directory: the next start
// waits a little for a process that might still mark it, then makes it anew.
TEST_F(DbFileTest, EmptyUnmarkedDirectoryLeftByADeadProcessIsMadeAnew) {
  memory_.MakeDirectories("/mem/TEMP/ST1");
  ASSERT_EQ(Io().Activate(), 0);
  EXPECT_GE(FileSize("/mem/TEMP/ST1/ZNWORK.MRK"), 0);
  EXPECT_TRUE(Io().OwnDirectory());
}

TEST_F(DbFileTest, StartWhileTheLastUserRemovesTheDirectoryWaitsAndMakesItAnew) {
  // The last user has deleted the marker and is about to remove the directory.
  memory_.MakeDirectories("/mem/TEMP/ST1");
  // The sleep hook plays the other process: the directory vanishes while Activate waits for a
  // marker, so it has to be made and not just marked.
  clock_.SetOnSleep([this] { memory_.RemoveDirectory("/mem/TEMP/ST1"); });
  ASSERT_EQ(Io().Activate(), 0);
  EXPECT_GE(FileSize("/mem/TEMP/ST1/ZNWORK.MRK"), 0);
  EXPECT_TRUE(Io().OwnDirectory());
}

TEST_F(DbFileTest, LostHandleReopensFilesAndKeepsTheFirstError) {
  tDBFile* f = nullptr;
  ASSERT_EQ(amCreate("/mem/L.ZDT", f), 0);
  // The handle itself is sound; recording the invalid-handle code is what makes the file count as
  // lost.
  f->SaveIOError(kOpRead, platform::kErrorInvalidHandle);
  Io().ErrorInfo().SetErrorName("L");
  const size_t opens = probe_.opened.size();
  Io().HandleFatalError();
  EXPECT_EQ(probe_.opened.size(), opens + 1);
  EXPECT_TRUE(f->IsOpened());
  // The reopening succeeded, yet the info still tells of the error that led to it, with the name
  // set above.
  EXPECT_EQ(Info().os_code, 6);
  EXPECT_EQ(Info().error_name, "L");
  // Taking the flag also clears it, so the second call answers false.
  EXPECT_TRUE(Io().TakeFatalErrorHappened());
  EXPECT_FALSE(Io().TakeFatalErrorHappened());
  Io().HandleFatalError();  // nothing pending
  EXPECT_EQ(probe_.opened.size(), opens + 1);
  amClose(f);
}

TEST_F(DbFileTest, FreeSpaceCheck) {
  Io().SetParams(800, 5, 3, 32, "/tmp/TEMP", "ST1");  // work drive "/tmp/", tables on "/mem/"
  memory_.Mount("/mem", {10 * 1048576, 10 * 1048576, 4096});
  memory_.Mount("/tmp", {3 * 1048576, 3 * 1048576, 4096});
  // A message about one drive asks for 1024 KB more than the need: 20 MB is 20480 KB and becomes
  // 21504. When both drives have a need, both are named with the bare figures, even if only one is
  // short.
  struct Case {
    uint64_t work, path;
    bool enough;
    const char* info;
  } cases[] = {
      {1048576, 1048576, true, ""},
      {0, 20 * 1048576, false,
       "\r\nТребуется 21504 Кб свободного дискового пространства на диске \"/mem/\"."},
      {4 * 1048576, 0, false,
       "\r\nТребуется 5120 Кб свободного дискового пространства на диске \"/tmp/\"."},
      {4 * 1048576, 1048576, false,
       "\r\nТребуется 1024 Кб на диске \"/mem/\" и 4096 Kб на диске \"/tmp/\"."},
  };
  for (const Case& c : cases) {
    context_->error_info.Clear();
    // Starts as the wrong answer, so the check below passes only if the call sets it. A lack of
    // space is no error: the call still returns 0.
    bool enough = !c.enough;
    EXPECT_EQ(Io().FreeSpaceExists("/mem/DB/T", enough, c.work, c.path), 0);
    EXPECT_EQ(enough, c.enough) << c.work << " " << c.path;
    EXPECT_EQ(Info().information, c.info);
  }
  // One drive: the needs add up against the larger free space.
  Io().SetParams(800, 5, 3, 32, "TEMP", "ST1");
  bool enough = true;
  // 5 + 5 MB on a drive with exactly 10 MB free is refused, as room beyond the bare need is
  // required; 4 + 4 MB fits.
  EXPECT_EQ(Io().FreeSpaceExists("/mem/DB/T", enough, 5 * 1048576, 5 * 1048576), 0);
  EXPECT_FALSE(enough);
  EXPECT_EQ(Io().FreeSpaceExists("/mem/DB/T", enough, 4 * 1048576, 4 * 1048576), 0);
  EXPECT_TRUE(enough);
}

TEST_F(DbFileTest, ClusterSizes) {
  memory_.Mount("/big", {uint64_t{1} << 40, uint64_t{1} << 40, 131072});
  uint32_t size = 0;
  EXPECT_EQ(Io().DefineClusterSize("/big/x/T.ZDT", size), 0);
  // The drive reports clusters of 131072 bytes; the answer is limited to 65536.
  EXPECT_EQ(size, 65536u);
  EXPECT_EQ(Io().DefineClusterSize("/big/y", size), 0);
  EXPECT_EQ(probe_.disk_space_calls, 1);  // asked once per drive
  EXPECT_EQ(Io().DefineClusterSize("\\\\srv\\share\\db\\T.ZDT", size), 0);
  // A network name gets a fixed size without a question to the system, so the counter stays at 1.
  EXPECT_EQ(size, 3072u);
  EXPECT_EQ(probe_.disk_space_calls, 1);
}

TEST_F(DbFileTest, CopyOfAShortSourceIsAReadError) {
  tDBFile* src = nullptr;
  tDBFile* dst = nullptr;
  ASSERT_EQ(amCreate("/mem/S", src), 0);
  ASSERT_EQ(amCreate("/mem/D", dst), 0);
  std::vector<uint8_t> data(70000, 7);
  ASSERT_EQ(amWrite(src, data.data(), 70000), 70000);
  // The write left the source positioned at its end, yet all 70000 bytes arrive: the copy starts
  // from the beginning of the source.
  EXPECT_EQ(amCopyFile(dst, src, 70000), 0);
  EXPECT_EQ(amFileLength(dst), 70000);
  EXPECT_EQ(amCopyFile(dst, src, 80000), -1);
  // The error names the source, because the read ran out and not the write.
  EXPECT_EQ(Info().file_name, "/mem/S");
  EXPECT_EQ(Info().os_code, 38);
  amClose(src);
  amClose(dst);
}

TEST_F(DbFileTest, NamedFileRoutines) {
  // A value other than 0, so that the check shows the call resetting it for a missing file.
  int64_t size = 9;
  EXPECT_EQ(amFileParm("/mem/none", size), 0);  // missing is not an error
  EXPECT_EQ(size, 0);
  EXPECT_EQ(amFileExists("/mem/none"), 0);
  tDBFile* f = nullptr;
  ASSERT_EQ(amCreateTout("/mem/a", "12", 2, f, true), 0);
  EXPECT_EQ(amFileExists("/mem/a"), 1);
  EXPECT_EQ(amFileParm("/mem/a", size), 0);
  EXPECT_EQ(size, 2);
  ASSERT_EQ(amCreateTout("/mem/b", "1", 1, f, true), 0);
  EXPECT_EQ(amRename("/mem/a", "/mem/b"), -1);  // never replaces
  EXPECT_EQ(Info().operation, kOpRename);
  EXPECT_EQ(Info().file_name, "/mem/a");
  EXPECT_EQ(amUnlink("/mem/b"), 0);
  EXPECT_EQ(amUnlink("/mem/b"), -1);
  EXPECT_EQ(Info().operation, kOpDelete);
  EXPECT_EQ(amUnlinkIfExists("/mem/b"), 0);
  // The same rename now succeeds because the target name has become free.
  EXPECT_EQ(amRename("/mem/a", "/mem/b"), 0);
}

TEST_F(DbFileTest, LongNamesAreRefusedNotCut) {
  std::string dest = "kept";
  EXPECT_EQ(amCanonizeName(dest, "db/t.znb"), 0);
  // A relative name is completed with the current directory and put in capitals.
  EXPECT_EQ(dest, "/MEM/DB/T.ZNB");
  std::string name = "/mem/" + std::string(130, 'a') + "/t.znb";
  // The name has 5 + 130 + 6 = 141 characters. On refusal the destination keeps its former value,
  // so a shortened name cannot reach another file.
  EXPECT_EQ(amCanonizeName(dest, name), -kZnNameTooLong);
  EXPECT_EQ(dest, "/MEM/DB/T.ZNB");
}

TEST_F(DbFileTest, IoEventsGoToTheFileHandlerOrTheUserInfoHandler) {
  std::vector<tInfo_DataIO> seen;
  std::vector<std::string> ids;
  context_->user_info.SetParam({[](void* d, const tEventNotify& n) {
                                  static_cast<std::vector<std::string>*>(d)->push_back(n.event_id);
                                },
                                &ids});
  tFileHandle other;
  tDBFile* f = OpenShared("/mem/E", other);
  EXPECT_EQ(ids, std::vector<std::string>{"A0N0WPMUB"});
  // From here the file's events go to its own handler, so ids must still hold just the one from
  // the open.
  f->SetIOEventHandler({[](void* d, const tInfo_DataIO& i) {
                          static_cast<std::vector<tInfo_DataIO>*>(d)->push_back(i);
                        },
                        &seen});
  ASSERT_TRUE(fs_.Lock(other, 0, 1));
  clock_.SetOnSleep([&] {
    if (core::GetTickCount() > 1000) fs_.Unlock(other, 0, 1);
  });
  ASSERT_EQ(amLock(f, 0, 1), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].operation, 11);
  // The range is freed during the second wait, so the third attempt succeeds: two retries, 462 +
  // 646 = 1108 ms. The code is 0 because the request ended well.
  EXPECT_EQ(seen[0].retries, 2);
  EXPECT_EQ(seen[0].os_code, 0);
  EXPECT_GT(seen[0].millis, 1000);
  EXPECT_EQ(ids.size(), 1u);
  amClose(f);
}

}  // namespace
}  // namespace engine
