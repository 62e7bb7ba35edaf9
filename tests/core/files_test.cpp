// Opening by flags word, timed retries, copy/delete/rename, new names, path helpers and the
// start of outside programs.
#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "core/case_tables.h"
#include "core/clock.h"
#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/system_info.h"
#include "platform/last_error.h"
#include "platform/path_map.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_env.h"
#include "tests/platform/test_support.h"

namespace core {
namespace {

using platform::testing::Child;
using platform::testing::TempDir;

// The temporary stream closes at the end of the statement, so the content is on disk when the
// function returns.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
// A missing file reads as an empty string, so a comparison with expected content also proves that
// the file exists.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A CP866 name inside a scratch directory.
std::string Cp866(const std::string& dir, const char* cp866_name) {
  // Nothing is converted here: the bytes of the literal are passed on as they stand.
  return dir + "/" + cp866_name;
}

TEST(SFileOpen, FlagWordsBetweenProcesses) {
  TempDir dir;
  std::string name = dir / "T.ZNB";
  WriteText(name, "x");
  // The first word stays open while the second is tried; expected is the error of the second open,
  // 0 for success. Pairs listed in both orders agree: 32 with 66 is refused either way, 64 with 66
  // is allowed either way.
  struct Case {
    uint16_t first, second;
    uint32_t expected;
  } cases[] = {
      {16, 16, 32}, {16, 64, 32}, {18, 64, 32}, {32, 32, 0},   {32, 64, 0},
      {32, 66, 32}, {64, 32, 0},  {64, 66, 0},  {66, 32, 32},  {66, 64, 0},
      {66, 66, 0},  {66, 834, 0}, {834, 66, 0}, {834, 322, 0}, {64, 18, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    FileHandle first = SFileOpen(name, c.first);
    ASSERT_NE(first, kInvalidHandle);
    // The child reports through its exit code, which is wide enough for the values in the table.
    // It runs while the parent still holds the first handle.
    Child child([&](Child::Channel&) {
      FileHandle h = SFileOpen(name, c.second);
      return h == kInvalidHandle ? static_cast<int>(platform::GetLastError()) : 0;
    });
    EXPECT_EQ(static_cast<uint32_t>(child.Wait()), c.expected);
    // The same rules must hold between two handles of one process, not only between processes.
    FileHandle second = SFileOpen(name, c.second);  // and within this process
    // The last error is read only after a failure, since a successful open need not have cleared
    // it.
    EXPECT_EQ(second == kInvalidHandle ? platform::GetLastError() : 0u, c.expected);
    FileClose(second);
    FileClose(first);
  }
}

TEST(SFileOpen, CreationFields) {
  TempDir dir;
  std::string name = dir / "f";
  WriteText(name, "0123456789");
  // This word opens the existing file without cutting it: the ten bytes are still there and the
  // position is at the start. FileCreate below empties the same file.
  FileHandle h = SFileOpen(name, 834);
  ASSERT_NE(h, kInvalidHandle);
  int64_t size = 0, position = -1;
  platform::GetEnv().GetFileSize(h, &size);
  // Moving by 0 from the current position leaves it in place and just reports it; the initial -1
  // shows up if nothing is stored.
  platform::GetEnv().SeekFile(h, 0, 1, &position);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(position, 0);
  FileClose(h);
  h = FileCreate(name);  // 274
  ASSERT_NE(h, kInvalidHandle);
  platform::GetEnv().GetFileSize(h, &size);
  EXPECT_EQ(size, 0);
  FileClose(h);
  // The word asks for a new file only, so an existing one makes it fail.
  EXPECT_EQ(SFileOpen(name, 0x0202), kInvalidHandle);  // create new
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileExists);
  EXPECT_EQ(SFileOpen(dir / "missing", 64), kInvalidHandle);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

// Retries run on a manual clock: every wait moves it, and the child holding the file is told
// to let go at a chosen wait.
class Retries : public ::testing::Test {
 protected:
  void SetUp() override {
    waits_ = 0;
    // Runs inside each simulated wait. At the chosen wait it tells the child to let go and then
    // blocks until the child confirms that it has closed the file, so the next attempt cannot race
    // with the release.
    manual_.SetOnSleep([this] {
      // Counting starts at 1, so a release_at_ of 0 would release nothing, and the equality makes
      // the release happen once.
      if (++waits_ == release_at_) {
        child_->Send('r');
        child_->Receive();
      }
    });
    // Five waits of 50 ms, a window of 250 ms.
    SetRetrySettings(50, 5);
    name_ = dir_ / "shared.dat";
    WriteText(name_, "data");
  }

  // A child that holds the file exclusively (or a byte lock on it) until told.
  std::unique_ptr<Child> Holder(bool byte_lock) {
    // The exchange has a fixed order: the child sends 'h' once it holds the file, waits for a
    // message, closes, sends 'c', then waits for one more message before exiting. A test that
    // skips a step leaves one side blocked.
    auto child = std::make_unique<Child>([this, byte_lock](Child::Channel& ch) {
      // For a byte lock the file is opened in a shared mode, so that the parent can open it as
      // well and meet only the lock on bytes 0 to 3.
      FileHandle h = SFileOpen(name_, byte_lock ? 66 : 18);
      if (byte_lock) FileLock(h, 0, 4);
      ch.Send('h');
      ch.Receive();
      FileClose(h);
      ch.Send('c');
      ch.Receive();
      return 0;
    });
    // Waiting here guarantees that the file is held before the test makes its first attempt.
    EXPECT_EQ(child->Receive(), 'h');
    // Borrowed for the sleep hook; the test owns the child and must keep it alive through any wait
    // that may reach release_at_.
    child_ = child.get();
    return child;
  }

  // Declared before scoped_, which keeps a pointer to it, and so destroyed after it.
  platform::FakeClock manual_{CivilTime{2024, 5, 6, 10, 0, 0, 0, 0}};
  platform::ScopedEnv scoped_{&manual_};
  int waits_ = 0;
  int release_at_ = 0;
  Child* child_ = nullptr;
  TempDir dir_;
  std::string name_;
};

TEST_F(Retries, OpenSucceedsWhenTheOtherSideLetsGoInTime) {
  release_at_ = 4;  // after 150 ms of the 250
  auto holder = Holder(false);
  FileHandle h = wFileOpen(name_, 66);
  EXPECT_NE(h, kInvalidHandle);
  // The release happens during the fourth wait and the attempt after it succeeds, so the fifth
  // wait is not used.
  EXPECT_EQ(waits_, 4);
  FileClose(h);
  // Answers the child's last Receive so that it can exit.
  holder->Send('x');
}

TEST_F(Retries, OpenFailsAfterTheWindow) {
  // Beyond the five waits of the window, so the hook does not release the file.
  release_at_ = 100;
  auto holder = Holder(false);
  EXPECT_EQ(wFileOpen(name_, 66), kInvalidHandle);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
  EXPECT_EQ(waits_, 5);
  // The hook has not spoken to the child, so the test itself goes through the release, the
  // confirmation and the exit.
  holder->Send('r');
  holder->Receive();
  holder->Send('x');
}

TEST_F(Retries, LockSucceedsInTimeAndFailsAfter) {
  release_at_ = 2;
  auto holder = Holder(true);
  FileHandle h = SFileOpen(name_, 66);
  // The plain call does not wait: byte 2 is under the child's lock and it fails at once. The w
  // variant retries and gets the lock after the release at the second wait.
  EXPECT_EQ(FileLock(h, 2, 1), platform::kErrorLockViolation);
  EXPECT_EQ(wFileLock(h, 2, 1), 0u);
  holder->Send('x');
  // With the child gone, the only lock left is the one held by h, and the rest of the test depends
  // on just that.
  holder->Wait();
  // Now this handle holds it: another handle waits out the window and fails.
  FileHandle other = SFileOpen(name_, 66);
  // The hook has already counted the waits of the first half; without the reset the count below
  // would include them.
  waits_ = 0;
  release_at_ = 100;
  // The range 0 to 3 overlaps byte 2, locked through h. Two handles of one process conflict just
  // as two processes do.
  EXPECT_EQ(wFileLock(other, 0, 4), platform::kErrorLockViolation);
  EXPECT_EQ(waits_, 5);
  FileClose(other);
  FileClose(h);
}

TEST(RetrySettings, FromTheNetworkConfiguration) {
  SetRetryFromHold(10, 1000);
  EXPECT_EQ(RetryDelay(), 165u);  // max((1000 + 333) div 334, 3) × 55
  EXPECT_EQ(RetryFactor(), 1u);   // 10 × 1000 / 20000 = 0.5, rounded, at least 1
  SetRetryFromHold(100, 2000);
  // (2000 + 333) div 334 = 6, above the minimum of 3, and 6 × 55 = 330. The factor is 100 × 2000 /
  // 20000 = 10.
  EXPECT_EQ(RetryDelay(), 330u);
  EXPECT_EQ(RetryFactor(), 10u);
  // The settings outlive this test, so it leaves the same values that the retry tests use.
  SetRetrySettings(50, 5);
}

TEST(FileErrors, RenameDeleteCopy) {
  TempDir dir;
  WriteText(dir / "a", "A");
  WriteText(dir / "b", "B");
  try {
    // Renaming does not replace an existing target; both files keep their content, which is
    // checked after the handler.
    RenameFileE(dir / "a", dir / "b");
    FAIL() << "rename over an existing file";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Не удалось переименовать файл " + (dir / "a") + " в " + (dir / "b") + ".");
    EXPECT_TRUE(e.GetWriteToLog());
  }
  EXPECT_EQ(ReadText(dir / "a"), "A");
  EXPECT_EQ(ReadText(dir / "b"), "B");
  // The last argument true refuses to overwrite; with false the same copy replaces the content.
  EXPECT_THROW(CopyFileE(dir / "a", dir / "b", true), Exception);
  EXPECT_EQ(ReadText(dir / "b"), "B");
  CopyFileE(dir / "a", dir / "b", false);
  EXPECT_EQ(ReadText(dir / "b"), "A");
  // A read-only file must still be deleted.
  chmod((dir / "b").c_str(), 0444);
  DeleteFileE(dir / "b");
  // Both must be negative: the name is neither a directory nor something with a size.
  EXPECT_FALSE(PathExists(dir / "b") || FileGetSize(dir / "b") >= 0);
  try {
    DeleteFileE(dir / "b");
    FAIL() << "deleting a missing file";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Не удалось удалить файл " + (dir / "b") + ".");
  }
}

// A temporary file in the program's temporary folder is made even when nothing made the folder
// before.
TEST(TempFiles, TheTemporaryFolderIsMadeForTheFirstFile) {
  // An environment in memory, so the folder starts out missing whatever the real disk holds.
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  env.MakeDirectories("/fresh");
  env.SetCurrentDirectory("/fresh");
  // With a start folder already set, the temporary folder would not depend on the current
  // directory chosen above, and the test could not show anything.
  if (!StartDir().empty()) GTEST_SKIP() << "the start folder is set for the process";
  const std::string name = GetTempFileName({}, "rpt");
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.rfind(GetTempDirName(), 0), 0u) << name;
  EXPECT_TRUE(FileExists(name));
}

// SFileExists, and FileExists that only answers yes or no, the same way.
TEST(FileExists, FoldsCyrillicAndRefusesDirectoriesAndPatterns) {
  TempDir dir;
  // The name is created in UTF-8, while the cases below ask for it in code page 866 and in either
  // letter case.
  WriteText(dir.path() + "/" + reinterpret_cast<const char*>(u8"Отчёт.txt"), "x");
  mkdir((dir / "sub").c_str(), 0777);
  struct Case {
    std::string name;
    bool exists;
  } cases[] = {
      {Cp866(dir.path(), "ОТЧЁТ.TXT"), true},
      {Cp866(dir.path(), "отчёт.txt"), true},
      {Cp866(dir.path(), "отчёт.txt."), true},
      {Cp866(dir.path(), "*.txt"), false},
      {dir / "sub", false},
      {dir / "none", false},
      {dir / "nodir/x", false},
      {dir / "sub/.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected answer, so a call that leaves it untouched fails the
    // next check.
    bool exists = !c.exists;
    // The return value says whether the question could be answered, and is true even when the name
    // is missing or its directory does not exist.
    EXPECT_TRUE(SFileExists(c.name, exists));
    EXPECT_EQ(exists, c.exists);
    EXPECT_EQ(FileExists(c.name), c.exists);
  }
  EXPECT_FALSE(FileExists(""));
  EXPECT_EQ(FileGetSize(Cp866(dir.path(), "ОТЧЁТ.TXT")), 1);
  // A create by another spelling reaches the same file instead of a second one.
  FileHandle h = SFileOpen(Cp866(dir.path(), "ОТЧЁТ.TXT"), 834);
  FileClose(h);
  TSearchRec rec;
  int found = 0;
  for (uint32_t rc = SFindFirst(dir / "*.*", faAnyFile, rec); rc == 0; rc = SFindNext(rec)) ++found;
  SFindClose(rec);
  // The file and "sub". A second spelling would have made it 3, and the entries for the directory
  // itself and its parent are not counted.
  EXPECT_EQ(found, 2);
}

// The platform folds names without the core's table; both must agree on every character.
TEST(FileNames, PlatformFoldingIsTheCodePage866Folding) {
  for (int b = 0; b < 256; ++b) {
    std::string c(1, static_cast<char>(b));
    // Folding after conversion must equal conversion after upper-casing. A difference for one byte
    // would let the platform and the core disagree on whether two names are the same file.
    EXPECT_EQ(platform::FoldName(OemToUtf8(c)), OemToUtf8(UpperCase(c))) << b;
  }
}

// A clock whose time moves 52 ms at every reading, so that each name slot is new.
class SteppingClock : public platform::EnvWrapper {
 public:
  // Wraps the environment current at construction, so it has to be created before it is installed
  // itself; otherwise it would pass calls on to itself.
  SteppingClock() : EnvWrapper(&platform::GetEnv()) {}
  int64_t WallMillis() override { return wall_ += 52; }
  // Reports the wall time without moving it; only WallMillis steps the clock.
  uint64_t MonotonicMillis() override { return static_cast<uint64_t>(wall_); }
  int64_t wall_ = platform::WallFromLocal(CivilTime{2024, 5, 6, 10, 0, 0, 0, 0});
};

TEST(NewNames, NumToNameAndNextName) {
  EXPECT_EQ(NumToName(0), "0000");
  EXPECT_EQ(NumToName(36), "0010");
  // Four digits are a minimum width in base 36, not a limit: 36 to the fourth power needs a fifth
  // digit.
  EXPECT_EQ(NumToName(36 * 36 * 36 * 36), "10000");
  platform::FakeClock manual(CivilTime{1872, 1, 2, 0, 0, 1, 26, 0});  // day 1, 1026 ms → slot 20
  platform::ScopedEnv scoped(&manual);
  // Day 1 gives "0001" and slot 20 gives "000K", as K is the digit for 20 in base 36.
  EXPECT_EQ(NextName(""), "0001000K");
}

TEST(NewNames, NeverAnExistingNameEvenWithTwoProcessesRacing) {
  TempDir dir;
  SteppingClock clock;
  platform::ScopedEnv scoped(&clock);
  std::string first = GetNewFileName(dir.path(), "DAT");
  ASSERT_EQ(first.size(), 8u);
  // The file already exists when the name is returned, which is what keeps another process from
  // getting the same one.
  EXPECT_GE(FileGetSize(dir / (first + ".DAT")), 0);  // reserved
  // Both processes start from the same clock reading, so they ask for the same names.
  Child child([&](Child::Channel&) {
    for (int i = 0; i < 30; ++i)
      if (GetNewFileName(dir.path(), ".DAT").empty()) return 1;
    return 0;
  });
  // Runs while the child asks for its own 30 names, so each side keeps meeting names the other has
  // just taken.
  for (int i = 0; i < 30; ++i) ASSERT_FALSE(GetNewFileName(dir.path(), ".DAT").empty());
  // The child must be finished before the directory is counted.
  EXPECT_EQ(child.Wait(), 0);
  std::vector<platform::DirEntry> entries;
  platform::GetEnv().ListDirectory(dir.path(), &entries);
  // 1 first name, 30 from the child and 30 from the parent. A name handed out twice would leave
  // fewer files.
  EXPECT_EQ(entries.size(), 61u);
  EXPECT_EQ(GetNewFileName(dir / "missing", "DAT"), "");
}

TEST(Paths, TextHelpers) {
  EXPECT_EQ(AddBackSlash("C:"), "C:\\");
  EXPECT_EQ(AddBackSlash(""), "");
  EXPECT_EQ(AddBackSlash("C:\\A\\"), "C:\\A\\");
  EXPECT_EQ(DeleteBackSlash("C:\\A\\"), "C:\\A");
  // The backslash after a drive is kept, because without it the text would mean the drive's
  // current directory and not its root.
  EXPECT_EQ(DeleteBackSlash("C:\\"), "C:\\");
  EXPECT_EQ(DeleteBackSlash("\\\\"), "\\\\");
  EXPECT_EQ(DeleteBackSlash(""), "");
  // 0 is a network path, 1 starts with a drive, 2 starts at the root of the current drive and 3 is
  // relative.
  EXPECT_EQ(PathStyle("\\\\srv\\share"), 0);
  EXPECT_EQ(PathStyle("C:\\X"), 1);
  EXPECT_EQ(PathStyle("\\X"), 2);
  EXPECT_EQ(PathStyle("X\\Y"), 3);
  // The common part is C:\A\. One level, B, is left on the starting side and gives one "..\"; the
  // rest of the target follows.
  EXPECT_EQ(RelativeDir("C:\\A\\B\\", "C:\\A\\C\\D\\"), "..\\C\\D\\");
  EXPECT_EQ(RelativeDir("c:\\a\\b", "C:\\A\\B\\"), "");
  // No relative path leads to another drive, so the whole target comes back, in upper case and
  // with a closing backslash.
  EXPECT_EQ(RelativeDir("C:\\A\\", "D:\\x\\y"), "D:\\X\\Y\\");
  EXPECT_EQ(GetPathForView("C:\\DATA\\TABLES\\T.ZNB", 30), "C:\\DATA\\TABLES\\T.ZNB");
  // The result is exactly 12 characters: the drive, the dots and the file name. With a limit of 4
  // even that does not fit, and only the dots and the last character remain.
  EXPECT_EQ(GetPathForView("C:\\DATA\\TABLES\\T.ZNB", 12), "C:\\...\\T.ZNB");
  EXPECT_EQ(GetPathForView("C:\\DATA\\TABLES\\T.ZNB", 4), "...B");
}

TEST(Paths, DirectoriesTreesAndValidNames) {
  TempDir dir;
  // All three levels are made in one call, with backslashes as separators; the next check finds
  // them under lower-case names.
  EXPECT_TRUE(SCreateDir(dir.path() + "\\A\\B\\C"));
  EXPECT_TRUE(PathExists(dir / "a/b/c"));
  WriteText(dir / "A/B/C/f", "1");
  WriteText(dir / "A/g", "2");
  // Empties the directory, subdirectories included, but leaves the directory itself; RemoveDirTree
  // takes that too. Both answer false once it is missing.
  EXPECT_TRUE(ClearPath(dir / "A"));
  EXPECT_TRUE(PathExists(dir / "A"));
  EXPECT_FALSE(PathExists(dir / "A/B"));
  EXPECT_TRUE(RemoveDirTree(dir / "A"));
  EXPECT_FALSE(PathExists(dir / "A"));
  EXPECT_FALSE(ClearPath(dir / "A"));
  EXPECT_FALSE(RemoveDirTree(dir / "A"));

  EXPECT_TRUE(IsValidFileName(dir / "name.txt"));
  EXPECT_TRUE(IsValidFileName("plain"));
  EXPECT_FALSE(IsValidFileName(dir / "a?b"));
  // A forbidden character is refused without a system error. CheckValidFileName therefore gives
  // the short message for "a|b", while the missing directory below adds the system's code 2 and
  // its text.
  EXPECT_EQ(platform::GetLastError(), 0u);
  try {
    CheckValidFileName("a|b");
    FAIL();
  } catch (const EError& e) {
    EXPECT_EQ(e.Message(), "Неверное имя файла - \"a|b\"");
  }
  try {
    CheckValidFileName(dir / "nodir/x");
    FAIL();
  } catch (const EError& e) {
    EXPECT_EQ(e.Message(), "Неверное имя файла - \"" + (dir / "nodir/x") +
                               "\".\rОшибка ОС.  Код: 2.\r\n" + platform::SysErrorMessage(2));
  }
}

// A link given as the tree, however its name ends, is never followed out of it.
TEST(Paths, ClearingALinkNeverEmptiesItsTarget) {
  TempDir outside, dir;
  WriteText(outside / "precious", "keep");
  ASSERT_EQ(symlink(outside.path().c_str(), (dir / "link").c_str()), 0);
  ASSERT_TRUE(SCreateDir(dir / "tree"));
  // Different spellings that all lead to the link, some hiding it behind a final dot, a parent
  // step or a backslash. Each must be refused, with the file outside untouched.
  for (const char* name : {"link/.", "link/./", "link", "tree/../link/.", "link\\."}) {
    EXPECT_FALSE(ClearPath(dir / name)) << name;
    EXPECT_FALSE(RemoveDirTree(dir / name)) << name;
    EXPECT_EQ(ReadText(outside / "precious"), "keep") << name;
  }
  // The counterpart: a final "/." on a real directory is no reason to refuse, and its content is
  // removed.
  WriteText(dir / "tree/f", "x");
  EXPECT_TRUE(ClearPath(dir / "tree/."));
  EXPECT_FALSE(SFileExistsE(dir / "tree/f"));
}

// Programs are found where ExecProgram finds them: on absolute PATH entries, or by a name
// with a directory; never in the current directory, even when PATH lists it.
TEST(ExecProgram, ExistsOnPathLooksWhereProgramsStart) {
  TempDir dir;
  const std::string program = dir / "vt_here_only";
  WriteText(program, "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  std::string cwd;
  ASSERT_EQ(platform::GetEnv().GetCurrentDirectory(&cwd), 0u);
  // Copied into a string because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(dir.path()), 0u);
  // Puts the current directory first on PATH, so a lookup that honoured relative entries would
  // find the program at once.
  setenv("PATH", (".:" + path).c_str(), 1);
  std::string full = "untouched";
  EXPECT_FALSE(ExistsOnPath("vt_here_only", full));
  // The output is written only when the program is found.
  EXPECT_EQ(full, "untouched");
  EXPECT_TRUE(ExistsOnPath("./vt_here_only", full));
  EXPECT_TRUE(ExistsOnPath(program, full));
  EXPECT_TRUE(ExistsOnPath("sh", full));
  EXPECT_EQ(full.front(), '/') << full;
  EXPECT_FALSE(ExistsOnPath("no-such-program-anywhere", full));
  // PATH and the current directory belong to the whole process, so both are put back for the tests
  // that follow.
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(cwd), 0u);
}

TEST(ExecProgram, ExitCodesRedirectionAndLiteralArguments) {
  TempDir dir;
  EXPECT_TRUE(ExecProgram("true", "", true, true));
  // A program that runs and ends with a nonzero code gives false; one that cannot be started
  // raises EError.
  EXPECT_FALSE(ExecProgram("false", "", true, true));
  std::string out = dir / "out.txt";
  // Quotes group an argument, but no shell interprets it: the semicolon, the bar and $HOME reach
  // the program as they are. printf repeats its format for each further argument, hence the second
  // pair of brackets.
  EXPECT_TRUE(ExecProgram("printf \"[%s]\" \"a b;c|d$HOME\" x", out, true, true));
  EXPECT_EQ(ReadText(out), "[a b;c|d$HOME][x]");
  EXPECT_THROW(ExecProgram("no-such-program-anywhere", "", true, true), EError);
  EXPECT_TRUE(ExecProgram("true", "", true, false));
  // A failure to start is still reported as an error when the last argument is false.
  EXPECT_THROW(ExecProgram("no-such-program-anywhere", "", true, false), EError);
}

}  // namespace
}  // namespace core
