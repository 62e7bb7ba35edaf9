// The program log: its golden text on the manual clock, a run that logs nothing, trimming,
// threads logging at once, and finding runs by date.
#include "core/program_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/clock.h"
#include "core/code_pages.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/project_info.h"
#include "core/system_info.h"
#include "platform/env.h"
#include "platform/testing/fake_clock.h"
#include "tests/platform/test_support.h"

namespace core {
namespace {

using platform::testing::TempDir;

// Opens a run's block in the log. The tests also search for this line to learn at which offset a
// run begins.
constexpr const char* kStart =
    "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- Старт программы -- --\r\n";
constexpr const char* kFinish =
    "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- Финиш программы -- --\r\n";

// A run of the program in a scratch start directory, on a manual clock.
class ProgramLog : public ::testing::Test {
 protected:
  // The scratch directory must be current before StartRun, because the start directory is taken
  // from the current one and the tests look for the log in dir_.
  void SetUp() override {
    platform::GetEnv().GetCurrentDirectory(&saved_cwd_);
    platform::GetEnv().SetCurrentDirectory(dir_.path());
    StartRun();
  }
  // A test that has called EndRun gets DestroyLogFile a second time here, so a repeated call must
  // do no harm. The old directory is restored before dir_ is destroyed along with the fixture.
  void TearDown() override {
    DestroyLogFile();
    DoneSystemInfo();
    platform::GetEnv().SetCurrentDirectory(saved_cwd_);
  }

  // The system information comes first: the log's header shows the start date and time. A test
  // that starts another run calls EndRun and DoneSystemInfo before this.
  void StartRun() {
    InitSystemInfo();
    aCreateLogFile();
  }
  void EndRun() { DestroyLogFile(); }

  // Read in binary so that the "\r\n" pairs are compared byte for byte. A log that does not exist
  // reads as an empty string.
  std::string LogText() {
    std::ifstream in(dir_ / (ProjectFileName() + ".log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int64_t FileSize() { return static_cast<int64_t>(LogText().size()); }
  bool LogExists() { return FileExists(dir_ / (ProjectFileName() + ".log")); }
  static bool FileExists(const std::string& name) {
    platform::FileInfo info;
    return platform::GetEnv().GetFileInfo(name, &info) == 0;
  }
  // Takes the identifier of the calling thread, so it must be called on the thread that starts and
  // ends the run. Both numbers are padded to eight hex digits.
  std::string Ids() {
    return Format("Служебная информация: процесс $%8.8x нить $%8.8x\r\n",
                  platform::GetEnv().CurrentProcessId(), platform::GetEnv().CurrentThreadId());
  }

  TempDir dir_;
  std::string saved_cwd_;
  // Declared before scoped_, which keeps its address: members are built in this order and
  // destroyed in reverse.
  platform::FakeClock clock_{CivilTime{2024, 5, 6, 10, 15, 30, 0, 0}};
  platform::ScopedEnv scoped_{&clock_};
};

TEST_F(ProgramLog, GoldenRun) {
  LogPrintLn("Первая запись");
  // A lone "\r" or "\n" comes out as "\r\n" and the \x03 bytes vanish, giving "a", "bc" and "d" on
  // lines of their own. The literal is split because c and d are hex digits and would otherwise be
  // read as part of the \x03 escape.
  LogPrint(
      "a\rb\x03"
      "c\r\x03"
      "d\n");
  // One hour and five seconds move the closing time from 10:15:30 to 11:15:35.
  clock_.Advance(3600 * 1000 + 5000);
  EndRun();
  std::string expected =
      std::string(kStart) + "\r\nПротокол выполнения " + Utf8ToOem(platform::GetEnv().ProgramFilePath()) +
      "\r\nЗапуск произведен 06/05/2024 в 10:15:30\r\n" + Ids() + "\r\n" + "Первая запись\r\n" +
      "a\r\nbc\r\nd\r\n" + "\r\nФиниш 06/05/2024 в 11:15:35\r\n" + Ids() + "\r\n" + kFinish;
  EXPECT_EQ(LogText(), expected);
}

TEST_F(ProgramLog, VersionLineAndAppendedRuns) {
  // The run begun in SetUp has logged nothing and leaves no file, so the run with the version
  // record is the first one in the log.
  EndRun();
  DoneSystemInfo();
  TFileVersionInfo version;
  version.major = 2;
  version.minor = 1;
  version.build = 7;
  version.build_date = "01/02/2024";
  RegisterProgramVersionInfo(version);
  StartRun();
  LogPrintLn("x");
  EndRun();
  ClearProgramVersionInfo();
  std::string text = LogText();
  EXPECT_NE(text.find("\r\nВерсия программы: 2.1.0.7 от 01/02/2024\r\nЗапуск произведен"),
            std::string::npos);
  DoneSystemInfo();
  StartRun();
  LogPrintLn("y");
  EndRun();
  std::string two = LogText();
  // The second run must leave the first one's bytes untouched and begin right behind them.
  EXPECT_EQ(two.substr(0, text.size()), text);
  EXPECT_EQ(two.find(kStart, text.size()), text.size());
}

TEST_F(ProgramLog, ARunThatLogsNothingLeavesNoFile) {
  EndRun();
  EXPECT_FALSE(LogExists());
}

TEST_F(ProgramLog, TrimmingKeepsTheNewerHalfFromAnEntry) {
  // The leading "\r\n" puts an empty line before the entry's text. The kept part is expected to
  // begin just past such a line, with the text itself.
  for (int i = 0; i < 40; ++i) LogPrintLn(Format("\r\nЗапись номер %02d: работа идёт", i));
  int64_t size = FileSize();
  CheckLogSize(size);  // not above the limit: nothing happens
  EXPECT_EQ(FileSize(), size);
  CheckLogSize(size / 2);
  std::string text = LogText();
  // This run's opening block lay in the dropped half: it comes first again, with the marker.
  std::string head = GetLogFileHeader(true) +
                     " ...   ...   ...   ...   ...   ...   ...   ...   ...   ...   ...   ...   "
                     "...\r\n\r\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  std::string rest = text.substr(head.size());
  EXPECT_EQ(rest.rfind("Запись номер ", 0), 0u);  // begins with a whole entry
  EXPECT_NE(rest.find("Запись номер 39: работа идёт\r\n"), std::string::npos);
  EXPECT_EQ(rest.find("Запись номер 10:"), std::string::npos);
  // The limit is checked against the kept entries alone; the header and marker written anew come
  // on top of it.
  EXPECT_LE(static_cast<int64_t>(rest.size()), size / 2);
  // Entries after the trim still go to the end.
  LogPrintLn("после");
  // The text was read after the trim, so whatever lies beyond its size is the new entry and
  // nothing else.
  EXPECT_EQ(LogText().substr(text.size()), "после\r\n");
}

TEST_F(ProgramLog, TrimmingWithASmallLimitCopiesTheTailIntact) {
  LogPrintLn("\r\nкороткая 1");
  LogPrintLn("\r\nкороткая 2");
  std::string before = LogText();
  // The cut lies before the end of the header that is written anew, so a plain in-place copy
  // would overwrite the tail before reading it.
  CheckLogSize(10);
  std::string text = LogText();
  std::string head = GetLogFileHeader(true) +
                     " ...   ...   ...   ...   ...   ...   ...   ...   ...   ...   ...   ...   "
                     "...\r\n\r\n";
  // Confirms what the test depends on: the new head is longer than the offset at which the kept
  // tail begins in the old file.
  ASSERT_GT(head.size(), before.find("короткая 1"));
  size_t cut = before.find("короткая 1");  // the first entry start after half the size
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(text, head + before.substr(cut));
}

TEST_F(ProgramLog, TwoThreadsGiveWholeEntries) {
  // The number makes an entry unique within its thread, and the hundred copies of the thread's
  // letter make a mixed entry show up as a wrong length or a foreign letter.
  auto worker = [](char who) {
    for (int i = 0; i < 200; ++i)
      LogPrintLn(Format("поток %c запись %03d ", who, i) + std::string(100, who));
  };
  std::thread a(worker, 'A'), b(worker, 'B');
  a.join();
  b.join();
  EndRun();
  std::string text = LogText();
  std::set<std::string> entries;
  size_t pos = 0;
  while ((pos = text.find("поток ", pos)) != std::string::npos) {
    size_t end = text.find("\r\n", pos);
    entries.insert(text.substr(pos, end - pos));
    // If an entry had no line end, pos would become npos here and the next search would end the
    // loop.
    pos = end;
  }
  // 2 threads * 200 entries; a set also drops repeats, so a lost or damaged number cannot be made
  // up for by a double.
  EXPECT_EQ(entries.size(), 400u);
  for (const std::string& e : entries) {
    // Sizes are taken from sample strings because a Cyrillic letter may occupy more than one byte.
    char who = e[std::string("поток ").size()];
    EXPECT_EQ(e.size(), std::string("поток A запись 000 ").size() + 100) << e;
    EXPECT_EQ(e.substr(e.size() - 100), std::string(100, who)) << e;
  }
}

TEST_F(ProgramLog, FindsRunsByDateAndCopiesThem) {
  // Three runs: 06/05 10:15:30, 06/05 14:00:00, 07/05 09:00:00 (this one stays open).
  LogPrintLn("run 1");
  EndRun();
  DoneSystemInfo();
  // The clock is moved between two runs, so that the next header carries its own start time.
  clock_.SetLocal(CivilTime{2024, 5, 6, 14, 0, 0, 0, 0});
  StartRun();
  LogPrintLn("run 2");
  EndRun();
  DoneSystemInfo();
  clock_.SetLocal(CivilTime{2024, 5, 7, 9, 0, 0, 0, 0});
  StartRun();
  LogPrintLn("run 3");
  std::string text = LogText();
  // Searching from 1 skips the opening line of run 1 at offset 0. FindLogStart(1, ...) below finds
  // run 2 for the same reason.
  size_t run2 = text.find(kStart, 1), run3 = text.find(kStart, run2 + 1);

  int32_t offset = -1;
  tLogDateTime when;
  ASSERT_TRUE(FindLogStart(1, offset, when));
  EXPECT_EQ(offset, static_cast<int32_t>(run2));
  EXPECT_EQ(when.date, DMYtoDate(6, 5, 2024));
  EXPECT_EQ(when.time, 14 * 3600);

  const uint16_t may6 = DMYtoDate(6, 5, 2024), may7 = DMYtoDate(7, 5, 2024);
  int32_t start = -1, end = -1;
  // An end time of 0 takes in the whole day: both runs of 6 May are found, although they started
  // after midnight.
  ASSERT_TRUE(FindLogOnDateTime({may6, 0}, {may6, 0}, start, end));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, static_cast<int32_t>(run3));
  // Run 1 at 10:15:30 is before noon and left out; run 2 started at exactly 14:00, so the upper
  // bound is inclusive.
  ASSERT_TRUE(FindLogOnDateTime({may6, 12 * 3600}, {may6, 14 * 3600}, start, end));
  EXPECT_EQ(start, static_cast<int32_t>(run2));
  EXPECT_EQ(end, static_cast<int32_t>(run3));  // just past run 2's closing line
  ASSERT_TRUE(FindLogOnDateTime({may7, 0}, {may7, 0}, start, end));
  EXPECT_EQ(start, static_cast<int32_t>(run3));
  // Run 3 has no closing line yet, so its part reaches to the end of the file.
  EXPECT_EQ(end, static_cast<int32_t>(text.size()));
  EXPECT_FALSE(
      FindLogOnDateTime({DMYtoDate(8, 5, 2024), 0}, {DMYtoDate(9, 5, 2024), 0}, start, end));

  // The end offset is exclusive: the copy stops just before the first byte of run 3.
  CopyPartLogFile(dir_ / "part.log", static_cast<int32_t>(run2), static_cast<int32_t>(run3));
  std::ifstream in(dir_ / "part.log", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text.substr(run2, run3 - run2));
}

}  // namespace
}  // namespace core
