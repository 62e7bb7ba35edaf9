// The outside archiver: its banner and version, the verdict on its output, its runs through a
// stand-in that records its arguments, the names proposed for archives, and the program log
// kept under its limit and archived (with the real archiver where it is installed).
#include "packer/archiver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "cellui/cellui.h"
#include "core/collections.h"
#include "core/dates.h"
#include "core/named_events.h"
#include "core/stream_registry.h"
#include "dblayer/dblayer.h"
#include "core/exceptions.h"
#include "core/files.h"
#include "core/log_hook.h"
#include "core/program_log.h"
#include "core/project_info.h"
#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "core/system_info.h"
#include "packer/archive_commands.h"
#include "packer/log_limit.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "project/config_record.h"
#include "tests/core/runtime_fixture.h"
#include "tests/platform/test_support.h"

namespace packer::testing {
namespace {

// The result of the read is ignored, so a file that does not exist gives an empty text. Calls()
// relies on this when the archiver has not been run.
std::string Read(const std::string& name) {
  std::string text;
  platform::ReadWholeFile(platform::GetEnv(), name, &text);
  return text;
}
bool Exists(const std::string& name) {
  platform::FileInfo info;
  return platform::GetEnv().GetFileInfo(name, &info) == 0;
}

// The version is the number after " v " in the banner; without such a banner it is empty, and an
// empty version does not pass. The parts have to be compared as numbers: as text, "10.1" would
// sort below "2.60".
TEST(ArjVersion, BannerAndMinimum) {
  struct Case {
    const char* output;
    const char* version;
    bool passes;
  } cases[] = {
      {"\r\nARJ32 v 3.10, Copyright (c) 1998-2004, ARJ Software Russia. [08 Mar 2011]\r\n", "3.10", true},
      {"ARJ v 2.50 Copyright (c) 1990-95 Robert K Jung\n", "2.50", false},
      {"ARJ v 2.60, Copyright (c) 1990-97\n", "2.60", true},
      {"ARJ32 v 10.1, Copyright (c) 2030\n", "10.1", true},
      {"ARJ32 version 3.10 without the word\n", "", false},
      {"Usage: something else\n", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArjBannerVersion(c.output), c.version) << c.output;
    EXPECT_EQ(ArjVersionAtLeast(ArjBannerVersion(c.output)), c.passes) << c.output;
  }
}

// The verdict comes from the last line that is not blank. A file count must equal the number of
// names given, and with -1 a count other than zero passes. Zero files is a problem even when zero
// names were given.
TEST(ArjProblem, LastLineJudgesTheRun) {
  struct Case {
    const char* output;
    int64_t names;
    const char* problem;
  } cases[] = {
      {"Adding a\r\n     3 file(s)\r\n", 3, ""},
      {"Adding a\n     3 file(s)\n", -1, ""},
      {"     2 file(s)\n", 3, kMsgArjProblem},
      {"     0 file(s)\n", -1, kMsgArjProblem},
      {"     0 file(s)\n", 0, kMsgArjProblem},
      {"     1 FILE(S)", 1, ""},
      {"Adding\nBREAK SIGNALED!\n", 1, kMsgArjBreak},
      {"DISK FULL?\n", 1, kMsgArjDiskFull},
      {"Out of memory\n", 1, kMsgArjMemory},
      {"Something strange\n", 1, kMsgArjProblem},
      {"", 1, kMsgArjProblem},
  };
  for (const Case& c : cases) EXPECT_EQ(ArjProblem(c.output, c.names), c.problem) << c.output;
  // Only the tail of a long output is looked at.
  EXPECT_EQ(ArjProblem(std::string(10000, 'x') + "\n  7 file(s)\n", 7), "");
}

// Day and month take two digits each, followed by at most four letters of the database name in
// lower case: 13 December and "MAINBASE" give "1312main.arj". A shorter name is not padded, and
// the year does not appear.
TEST(ArchiveNames, DefaultName) {
  EXPECT_EQ(DefaultArchiveName(core::DMYtoDate(13, 12, 2026), "MAINBASE"), "1312main.arj");
  EXPECT_EQ(DefaultArchiveName(core::DMYtoDate(1, 2, 2026), "DB"), "0102db.arj");
}

// A scratch folder as the current directory and a stand-in "arj" first on PATH.
class ArchiverTest : public core::testing_support::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    platform::Env& env = platform::GetEnv();
    env.GetCurrentDirectory(&saved_cwd_);
    env.SetCurrentDirectory(dir_.path());
    bin_ = dir_ / "bin";
    work_ = dir_ / "work";
    ASSERT_EQ(env.CreateDirectory(bin_), 0u);
    ASSERT_EQ(env.CreateDirectory(work_), 0u);
    // copy_file brings the script's permissions along, so the copy can be run like the script
    // itself.
    std::filesystem::copy_file(std::string(VT_SOURCE_DIR) + "/tests/packer/stub_arj.sh", bin_ + "/arj");
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The scratch folder goes in front, so the stub is found before an installed arj. The old PATH
    // stays behind it, so other programs are still found.
    setenv("PATH", (bin_ + ":" + saved_path_).c_str(), 1);
    setenv("STUB_ARJ_LOG", (dir_ / "calls.txt").c_str(), 1);
    // Settings left in the environment would change the stub's behaviour, so each test of this
    // fixture starts without them.
    unsetenv("STUB_ARJ_EXIT");
    unsetenv("STUB_ARJ_OUTPUT");
    unsetenv("STUB_ARJ_BANNER");
    boxes_.clear();
    answer_ = 10;
    // The lambda captures nothing, hence the static boxes_ and answer_. Being static they outlive
    // a test, which is why SetUp resets them first.
    box_hook_.emplace([](const std::string& text, uint16_t) {
      boxes_.push_back(text);
      return answer_;
    });
  }
  void TearDown() override {
    box_hook_.reset();
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("STUB_ARJ_LOG");
    unsetenv("STUB_ARJ_EXIT");
    unsetenv("STUB_ARJ_OUTPUT");
    unsetenv("STUB_ARJ_BANNER");
    platform::GetEnv().SetCurrentDirectory(saved_cwd_);
    RuntimeTest::TearDown();
  }
  std::string Calls() { return Read(dir_ / "calls.txt"); }

  platform::testing::TempDir dir_;
  std::string bin_, work_, saved_cwd_, saved_path_;
  static inline std::vector<std::string> boxes_;
  static inline int answer_ = 10;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> box_hook_;
};

TEST_F(ArchiverTest, FoundOnPathAndVersionChecked) {
  const std::string arj = GetArjPath();
  EXPECT_EQ(arj, bin_ + "/arj");
  EXPECT_NO_THROW(CheckArjVersion(arj, work_));
  // history.lst holds the output of a run; a check that passes leaves none behind.
  EXPECT_FALSE(Exists(work_ + "/history.lst"));
  setenv("STUB_ARJ_BANNER", "ARJ v 2.50, Copyright (c) 1990-95", 1);
  try {
    CheckArjVersion(arj, work_);
    FAIL() << "an old archiver passed";
  } catch (const core::EError& e) {
    EXPECT_EQ(std::string(e.what()), "Необходим ARJ.EXE версии не ниже 2.60. [файл \"" + arj + "\"]");
  }
  // Output without a banner yields no version and is refused like one that is too old.
  setenv("STUB_ARJ_BANNER", "no banner at all", 1);
  EXPECT_THROW(CheckArjVersion(arj, work_), core::EError);
}

TEST_F(ArchiverTest, NotOnPathNamesTheArchiver) {
  // PATH is left with one relative entry that offers no arj; TearDown puts the saved value back.
  setenv("PATH", "relative/bin", 1);
  try {
    GetArjPath();
    FAIL() << "found";
  } catch (const core::EError& e) {
    EXPECT_NE(std::string(e.what()).find("Архиватор \"arj\" не найден"), std::string::npos);
  }
}

TEST_F(ArchiverTest, RunRecordsArgumentsAndKeepsOutputOnlyOnFailure) {
  const std::string arj = GetArjPath();
  const std::string file = dir_ / "a.txt";
  platform::WriteWholeFile(platform::GetEnv(), file, "abc");
  // The 1 is the number of files the archiver must report. The last argument chooses how a failure
  // is told: true raises, false shows a box and returns false.
  EXPECT_TRUE(ExecArjEx(arj, {"a", "-y", dir_ / "x.arj", file}, work_, 1, true));
  EXPECT_EQ(Calls(), "a -y " + (dir_ / "x.arj") + " " + file + "\n");
  // The stub puts the file's content into the archive, which shows that it was run on the right
  // file.
  EXPECT_EQ(Read(dir_ / "x.arj"), "abc");
  EXPECT_FALSE(Exists(work_ + "/history.lst"));

  // A break reported with exit 0 is still a failure, shown or raised.
  setenv("STUB_ARJ_OUTPUT", "BREAK SIGNALED!", 1);
  EXPECT_FALSE(ExecArjEx(arj, {"a", dir_ / "x.arj", file}, work_, 1, false));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], kMsgArjBreak);
  const std::string history = Read(work_ + "/history.lst");
  // The history begins with the command line that was run, followed by the archiver's output.
  EXPECT_EQ(history.rfind("***\r\n*** Выполняется:\r\n*** \"" + arj + "\" a ", 0), 0u) << history;
  EXPECT_NE(history.find("BREAK SIGNALED!"), std::string::npos);
  try {
    ExecArjEx(arj, {"a", dir_ / "x.arj", file}, work_, 1, true);
    FAIL() << "no raise";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), kMsgArjBreak);
  }
  // The count must match the names listed, and the exit code must be 0.
  setenv("STUB_ARJ_OUTPUT", "     2 file(s)", 1);
  // Two files are reported for one name given, so the run fails although nothing else is wrong
  // with it.
  EXPECT_THROW(ExecArjEx(arj, {"a", dir_ / "x.arj", file}, work_, 1, true), core::EError);
  // Back to the stub's normal output, so that the exit code alone causes the next failure.
  unsetenv("STUB_ARJ_OUTPUT");
  setenv("STUB_ARJ_EXIT", "1", 1);
  EXPECT_THROW(ExecArjEx(arj, {"a", dir_ / "x.arj", file}, work_, 1, true), core::EError);
}

TEST_F(ArchiverTest, ControlCharactersInAnArgumentAreRefusedBeforeAnyRun) {
  const std::string arj = GetArjPath();
  try {
    ExecArjEx(arj, {"a", dir_ / "x.arj", "bad\nname"}, work_, 1, true);
    FAIL() << "no raise";
  } catch (const core::EError& e) {
    EXPECT_EQ(std::string(e.what()), "Некорректный путь \"bad\nname\"");
  }
  // The empty log shows that the arguments are checked before a process is started.
  EXPECT_EQ(Calls(), "");
}

TEST_F(ArchiverTest, NextFreeNameCountsUpKeepingTheLength) {
  platform::Env& env = platform::GetEnv();
  std::string name = dir_ / "1312MAIN.ARJ";
  const char* expected[] = {"1312MAI1.ARJ", "1312MAI2.ARJ", "1312MAI3.ARJ", "1312MAI4.ARJ",
                            "1312MAI5.ARJ", "1312MAI6.ARJ", "1312MAI7.ARJ", "1312MAI8.ARJ",
                            "1312MAI9.ARJ", "1312MA10.ARJ"};
  // Each name is created on disk before the next call, and each result is the next input, so the
  // counter goes on. After "1312MAI9" one more letter gives way, and "1312MA10" still has eight
  // characters.
  platform::WriteWholeFile(env, name, "");
  for (const char* e : expected) {
    name = GetNextFileName(name);
    EXPECT_EQ(name, dir_ / e);
    platform::WriteWholeFile(env, name, "");
  }
  // Existing names are skipped; the first 4 characters stay.
  platform::WriteWholeFile(env, dir_ / "0102d1.arj", "");
  // The last letter of "0102db" gives way to the digit; "0102d1" is taken, so the result is
  // "0102d2".
  EXPECT_EQ(GetNextFileName(dir_ / "0102db.arj"), dir_ / "0102d2.arj");
  // The name has only the four characters that must stay, so the digit is appended and the name
  // grows.
  EXPECT_EQ(GetNextFileName(dir_ / "1234.arj"), dir_ / "12341.arj");
}

// The program log of a run in the scratch folder, with the size check in front of it.
class LogLimitTest : public ArchiverTest {
 protected:
  void SetUp() override {
    ArchiverTest::SetUp();
    core::InitNamedEvents();
    core::InitObjectStreams();
    core::InitCollections();
    dblayer::InitDbLayer();
    core::InitSystemInfo();
    project::InitCnfDef();
    project::InitConfigure();
    // The log is created once the configuration is up, and the size check is attached last.
    // TearDown undoes these steps in reverse.
    core::aCreateLogFile();
    InitLogSizeChecking();
  }
  void TearDown() override {
    // The size check goes first, while the log and the setting it depends on are still there.
    DoneLogSizeChecking();
    core::DestroyLogFile();
    project::CloseAndExit();
    project::DoneCnfDef();
    core::DoneSystemInfo();
    dblayer::DoneDbLayer();
    core::DoneObjectStreams();
    core::DoneNamedEvents();
    ArchiverTest::TearDown();
  }
  std::string LogName() { return dir_ / (core::ProjectFileName() + ".log"); }
  // The limit is in kilobytes and is handed over by address, as an int32_t.
  void SetLimit(int32_t kb) { project::SetDefaults("РазмерЛогФ", &kb); }
  void WriteLines(int count) {
    // A line has 90 characters, so 40 lines make 3600 bytes plus line ends, well over a limit of 1
    // KB.
    for (int i = 0; i < count; ++i) core::LogPrintLn(std::string(90, 'a' + i % 26));
  }
};

TEST_F(LogLimitTest, LimitFollowsTheSettingAndZeroMeansNone) {
  // Before the test changes the setting, the limit is 2048 KB, which is 2 MB.
  EXPECT_EQ(LogSizeLimit(), 2048);
  SetLimit(1);
  EXPECT_EQ(LogSizeLimit(), 1);
  WriteLines(40);
  // The limit of 1 KB is 1024 bytes; the other 200 leave room for about two lines beyond it.
  EXPECT_LE(Read(LogName()).size(), 1024u + 200u);
  SetLimit(0);
  WriteLines(40);
  // With 0 nothing is cut: the 40 new lines alone hold 3600 characters.
  EXPECT_GT(Read(LogName()).size(), 3000u);
}

// The dates decide first and the seconds of the day only within one date. From 12:00 to 11:00 on
// the same day is refused, but from 12:00 to one second past the next midnight holds, although its
// time is the smaller one.
TEST(LogPeriod, StartAfterEndIsRefused) {
  const uint16_t day = core::DMYtoDate(6, 5, 2024);
  struct Case {
    uint16_t from_date;
    int32_t from_time;
    uint16_t to_date;
    int32_t to_time;
    bool refused;
  } cases[] = {
      {day, 12 * 3600, day, 11 * 3600, true},
      {day, 0, day, 11 * 3600, false},
      {day, 11 * 3600, day, 12 * 3600, false},
      {static_cast<uint16_t>(day + 1), 0, day, 23 * 3600, true},
      {day, 12 * 3600, static_cast<uint16_t>(day + 1), 1, false},
  };
  for (const Case& c : cases) {
    bool refused = false;
    try {
      CheckLogPeriod({c.from_date, c.from_time}, {c.to_date, c.to_time});
    } catch (const core::EError& e) {
      refused = true;
      EXPECT_STREQ(e.what(), kMsgBadPeriod);
    }
    EXPECT_EQ(refused, c.refused) << c.from_time << " " << c.to_time;
  }
}

TEST_F(LogLimitTest, ArchivingMovesACopyAndReplacesTheOldArchiveOnlyOnSuccess) {
  WriteLines(3);
  const std::string archive = dir_ / "LOG.ARJ";
  platform::WriteWholeFile(platform::GetEnv(), archive, "old");
  setenv("STUB_ARJ_EXIT", "3", 1);
  // The archiver's exit code 3 is raised as an error, and the old archive must keep its text: only
  // a good run may replace it.
  EXPECT_THROW(ArchiveLog(core::SystemFileName(archive), true, {}, {}), core::EError);
  EXPECT_EQ(Read(archive), "old");
  unsetenv("STUB_ARJ_EXIT");
  ArchiveLog(core::SystemFileName(archive), true, {}, {});
  // The log is read after the archiving, so the equality below also shows that the run wrote
  // nothing to it once the copy was taken.
  const std::string log = Read(LogName());
  EXPECT_EQ(Read(archive), log);
  // The command m moves a file into the archive, so what the archiver deletes is the copy, and the
  // log itself stays.
  EXPECT_NE(Calls().find("m -e -y -i "), std::string::npos);
  // Neither the copy nor the run's folder stays in the temporary directory.
  std::vector<platform::DirEntry> left;
  platform::GetEnv().ListDirectory(core::OsFileName(core::GetTempDir()), &left);
  for (const auto& e : left) EXPECT_EQ(e.name.find("LOG"), std::string::npos) << e.name;
}

TEST_F(LogLimitTest, CommandAsksAgainUntilTheParametersHold) {
  WriteLines(3);
  const std::string archive = dir_ / "LOG.ARJ";
  platform::WriteWholeFile(platform::GetEnv(), archive, "old");
  const uint16_t day = core::Today();
  std::vector<tLogArchiveParams> answers(4);
  // The rounds go from bad to good: a name with a wildcard, a period running backwards, a good
  // period whose existing file is to be kept, and at last the whole log written over that file.
  answers[0].file = "*.arj";
  answers[1].file = core::SystemFileName(archive);
  answers[1].from = {day, 12 * 3600};
  answers[1].to = {day, 11 * 3600};
  answers[2].file = core::SystemFileName(archive);
  answers[2].from = {day, 0};
  answers[2].to = {day, 11 * 3600};
  answers[3].file = core::SystemFileName(archive);
  answers[3].whole = true;
  size_t asked = 0;
  tLogArchiveParams first;
  // The existing file is kept at the first question and replaced at the second.
  answer_ = cellui::cmNo;
  tArchiveDialogs dialogs;
  dialogs.log = [&](tLogArchiveParams& p) {
    // Keeps what the command itself proposes, before the test puts its own answers in.
    if (asked == 0) first = p;
    // Switched in the fourth round, so the question about overwriting that follows it is answered
    // with Yes.
    if (asked == 3) answer_ = cellui::cmYes;
    // Should the command ask a fifth time, this ends it instead of reading past the answers.
    if (asked >= answers.size()) return false;
    p = answers[asked++];
    return true;
  };
  // The dialog refers to locals of this test, so the former dialogs are put back as soon as the
  // command is done.
  const tArchiveDialogs old = SetArchiveDialogs(dialogs);
  BackupLogFile();
  SetArchiveDialogs(old);
  // The proposed name is only a pattern; left unchanged it is refused, as the first round shows.
  EXPECT_EQ(first.file, "*.arj");
  EXPECT_EQ(first.to.date, day);
  EXPECT_EQ(asked, 4u);
  // Two refusals, the question about overwriting twice, and the closing message.
  ASSERT_EQ(boxes_.size(), 5u);
  EXPECT_EQ(boxes_[0], kMsgBadFileName);
  EXPECT_EQ(boxes_[1], kMsgBadPeriod);
  EXPECT_EQ(boxes_[2], "Файл \"" + core::SystemFileName(archive) + "\" уже существует. Переписать?");
  EXPECT_EQ(boxes_[3], boxes_[2]);
  EXPECT_EQ(boxes_[4], kMsgArchiveDone);
  EXPECT_EQ(Read(archive), Read(LogName()));
}

TEST_F(LogLimitTest, RealArchiverHoldsTheLog) {
  // Takes the stub's folder off PATH, so that both the lookup here and ArchiveLog find the
  // installed arj.
  setenv("PATH", saved_path_.c_str(), 1);
  std::string real;
  if (platform::GetEnv().FindProgram("arj", &real) != 0) GTEST_SKIP() << "arj is not installed";
  WriteLines(3);
  const std::string archive = dir_ / "REAL.ARJ";
  ArchiveLog(core::SystemFileName(archive), true, {}, {});
  ASSERT_TRUE(Exists(archive));
  const std::string listing = dir_ / "listing.txt";
  platform::OpenMode mode;
  mode.write = true;
  mode.creation = platform::Creation::kCreateAlways;
  platform::FileHandle out = platform::kInvalidHandle;
  ASSERT_EQ(platform::GetEnv().OpenFile(listing, mode, &out), 0u);
  platform::ProcessStart start;
  start.argv = {real, "l", archive};
  // Without input the archiver cannot stop to wait for an answer from the keyboard.
  start.null_input = true;
  start.output = out;
  platform::ProcessId pid = 0;
  // Preset to a failure, so that only a code really delivered by WaitProcess can satisfy the
  // check.
  uint32_t code = 1;
  ASSERT_EQ(platform::GetEnv().StartProcess(start, &pid), 0u);
  ASSERT_EQ(platform::GetEnv().WaitProcess(pid, &code), 0u);
  // Closed only after the archiver has ended, so the listing read below is complete.
  platform::GetEnv().CloseFile(out);
  EXPECT_EQ(code, 0u);
  EXPECT_NE(Read(listing).find(core::ProjectFileName() + ".log"), std::string::npos) << Read(listing);
}

}  // namespace
}  // namespace packer::testing
