// The unfreed-memory report: live objects counted per class, leaked objects listed by address,
// class and size, expected leaks left out, the raw dump behind its setting, and the exact text
// a run's end adds to the program log, with and without leaks and entries.
#include "core/unfreed_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <latch>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/code_pages.h"
#include "core/exit_procedure.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/program_log.h"
#include "core/project_info.h"
#include "core/system_info.h"
#include "platform/env.h"
#include "platform/testing/fake_clock.h"
#include "tests/platform/test_support.h"
#include "core/scoped_hook.h"

namespace core {
namespace {

using platform::testing::TempDir;

class tLeakA : public TObject {
  VT_CLASS(tLeakA)
 public:
  int32_t data[8] = {};
};
class tLeakB : public tLeakA {
  VT_CLASS(tLeakB)
  int32_t more[6] = {};
};
class tLeakBig : public TObject {
  VT_CLASS(tLeakBig)
 public:
  char fill[2992];
};
VT_DEFINE_CLASS(tLeakA, TObject, 0)
VT_DEFINE_CLASS(tLeakB, tLeakA, 0)
VT_DEFINE_CLASS(tLeakBig, TObject, 0)
static_assert(sizeof(tLeakA) == 40 && sizeof(tLeakB) == 64 && sizeof(tLeakBig) == 3000);

// The line of one leaked object, its address written out independently of the report's code.
std::string ObjectLine(const void* object, const char* class_name) {
  std::ostringstream address;
  address << std::hex << std::uppercase << std::setw(2 * sizeof(void*)) << std::setfill('0')
          << reinterpret_cast<uintptr_t>(object);
  return "\r\n$" + address.str() + " (" + class_name + "):\r\n";
}

// The dump of the given bytes: 16 to a line, hex, a blank, the raw bytes.
std::string DumpLines(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t line = 0; line < bytes.size(); line += 16) {
    std::string chunk = bytes.substr(line, 16);
    for (unsigned char b : chunk) text += std::string{kHex[b >> 4], kHex[b & 15], ' '};
    text += " " + chunk + "\r\n";
  }
  return text;
}

// A dumped object opens with its vtable pointer, whose bytes differ from run to run: in the
// first dump line after the object's line, its eight hex fields and eight raw bytes are blanked.
constexpr size_t kPointerSize = sizeof(void*);
std::string BlankPointer(std::string text, const std::string& object_line) {
  size_t at = text.find(object_line);
  if (at == std::string::npos) return text;
  at += object_line.size();
  if (at + 16 * 3 + 1 + kPointerSize > text.size()) return text;
  text.replace(at, 3 * kPointerSize, 3 * kPointerSize, '#');
  text.replace(at + 16 * 3 + 1, kPointerSize, kPointerSize, '#');
  return text;
}

int32_t LiveCount(const TMetaClass* meta) {
  for (const tLiveClass& live : LiveObjects())
    if (live.meta == meta) return live.count;
  return 0;
}

// Whatever the rest of the test program keeps alive is registered as expected, so that the
// report shows only what a test leaks.
class ExpectedBaseline {
 public:
  ExpectedBaseline() : baseline_(LiveObjects()) {
    for (const tLiveClass& live : baseline_) RegisterExpectedMemoryLeak(live.meta, live.count);
  }
  ~ExpectedBaseline() {
    for (const tLiveClass& live : baseline_) UnregisterExpectedMemoryLeak(live.meta, live.count);
  }

 private:
  std::vector<tLiveClass> baseline_;
};

TEST(LiveObjects, CountsEachClassApartFromItsDescendants) {
  ExpectedBaseline baseline;
  EXPECT_EQ(LiveCount(tLeakA::StaticClass()), 0);
  auto a1 = std::make_unique<tLeakA>();
  auto b1 = std::make_unique<tLeakB>();
  {
    tLeakB on_stack;
    EXPECT_EQ(LiveCount(tLeakB::StaticClass()), 2);
    EXPECT_EQ(LiveCount(tLeakA::StaticClass()), 1);
  }
  EXPECT_EQ(LiveCount(tLeakB::StaticClass()), 1);
  TObject* made = tLeakB::StaticClass()->Create();
  EXPECT_EQ(LiveCount(tLeakB::StaticClass()), 2);
  FreeObject(made);
  EXPECT_EQ(LiveCount(tLeakB::StaticClass()), 1);

  RegisterExpectedMemoryLeak(tLeakA::StaticClass());
  EXPECT_EQ(LiveCount(tLeakA::StaticClass()), 0);
  EXPECT_FALSE(UnregisterExpectedMemoryLeak(tLeakA::StaticClass(), 2));
  EXPECT_TRUE(UnregisterExpectedMemoryLeak(tLeakA::StaticClass()));
  EXPECT_EQ(LiveCount(tLeakA::StaticClass()), 1);

  std::vector<tLiveClass> live = LiveObjects();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].meta, tLeakA::StaticClass());
  EXPECT_EQ(live[0].instance_size, 40u);
  EXPECT_EQ(live[1].meta, tLeakB::StaticClass());
  EXPECT_EQ(live[1].instance_size, 64u);
}

// A thread counts in a table of its own: objects made on one thread and freed on another, and
// those left alive by a thread that has ended, are counted exactly, seen from any thread.
TEST(LiveObjects, CountsTheObjectsOfEveryThreadAlsoAfterItEnds) {
  ExpectedBaseline baseline;
  auto made_here = std::make_unique<tLeakB>();
  std::unique_ptr<tLeakB> made_there;
  std::latch made(1), seen(1);
  std::thread other([&] {
    made_there = std::make_unique<tLeakB>();
    auto freed_there = std::make_unique<tLeakA>();
    made_here.reset();
    made.count_down();
    seen.wait();  // alive on a running thread while the count is read
  });
  made.wait();
  EXPECT_EQ(LiveCount(tLeakB::StaticClass()), 1);
  EXPECT_EQ(LiveCount(tLeakA::StaticClass()), 1);
  seen.count_down();
  other.join();
  EXPECT_EQ(LiveCount(tLeakB::StaticClass()), 1);
  EXPECT_EQ(LiveCount(tLeakA::StaticClass()), 0);
  made_there.reset();  // made by a thread that has ended
  EXPECT_EQ(LiveCount(tLeakB::StaticClass()), 0);
}

TEST(LiveObjects, ThreadsMakingAndFreeingAtOnceLeaveExactCounts) {
  ExpectedBaseline baseline;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::unique_ptr<TObject>> kept[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&kept, t] {
      for (int i = 0; i < kEach; ++i) {
        std::unique_ptr<TObject> object = i % 3 == 0 ? std::unique_ptr<TObject>(new tLeakA)
                                                     : std::unique_ptr<TObject>(new tLeakB);
        if (i % 2 == 0) kept[t].push_back(std::move(object));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Of every six objects, the kept ones are numbers 0 (tLeakA), 2 and 4 (tLeakB).
  EXPECT_EQ(LiveCount(tLeakA::StaticClass()), kThreads * ((kEach + 5) / 6));
  EXPECT_EQ(LiveCount(tLeakB::StaticClass()), kThreads * (kEach / 2 - (kEach + 5) / 6));
  for (auto& list : kept) list.clear();
  EXPECT_EQ(LiveCount(tLeakA::StaticClass()), 0);
  EXPECT_EQ(LiveCount(tLeakB::StaticClass()), 0);
}

constexpr const char* kFinish =
    "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- Финиш программы -- --\r\n";

// A run in a scratch start directory on a manual clock, ending as the program does: the
// report's finalisation, the log's, then the report itself.
class UnfreedMemoryReport : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::GetEnv().GetCurrentDirectory(&saved_cwd_);
    platform::GetEnv().SetCurrentDirectory(dir_.path());
    InitSystemInfo();
    aCreateLogFile();
    himt_.Init();
  }
  void TearDown() override {
    DestroyLogFile();
    DoneSystemInfo();
    platform::GetEnv().SetCurrentDirectory(saved_cwd_);
  }

  void EndRun() {
    clock_.Advance(60 * 1000);
    himt_.Prepare();
    DestroyLogFile();
    clock_.Advance(5 * 1000);  // the closing block keeps the time of the finalisation
    himt_.DoWriteState();
  }
  std::string Closing() {
    return "\r\nФиниш 06/05/2024 в 10:16:30\r\n" +
           Format("Служебная информация: процесс $%8.8x нить $%8.8x\r\n",
                  platform::GetEnv().CurrentProcessId(), platform::GetEnv().CurrentThreadId()) +
           "\r\n" + kFinish;
  }
  std::string LogName() { return dir_ / (ProjectFileName() + ".log"); }
  std::string LogText() {
    std::ifstream in(LogName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool LogExists() {
    platform::FileInfo info;
    return platform::GetEnv().GetFileInfo(LogName(), &info) == 0;
  }

  TempDir dir_;
  std::string saved_cwd_;
  platform::FakeClock clock_{CivilTime{2024, 5, 6, 10, 15, 30, 0, 0}};
  platform::ScopedEnv scoped_{&clock_};
  tHIMT himt_;
};

TEST_F(UnfreedMemoryReport, EachLeakedObjectIsListedByAddressWithTheTotal) {
  ASSERT_FALSE(GetUnfreedMemoryDump());  // no raw dump unless asked
  const std::string opening = GetLogFileHeader(true);
  LogPrintLn("Запись");
  auto a1 = std::make_unique<tLeakA>();
  auto a2 = std::make_unique<tLeakA>();
  auto b = std::make_unique<tLeakB>();
  std::vector<std::pair<const void*, const char*>> leaked = {
      {a1.get(), "tLeakA"}, {a2.get(), "tLeakA"}, {b.get(), "tLeakB"}};
  std::sort(leaked.begin(), leaked.end());
  EndRun();
  std::string lines;
  for (const auto& [object, name] : leaked) lines += ObjectLine(object, name);
  EXPECT_EQ(LogText(), opening + "Запись\r\n" + "\r\nДамп неосвобожденной памяти:\r\n" + lines +
                           "\r\nСуммарный размер неосвобожденной памяти 144 байт.\r\n" + Closing());
  EXPECT_EQ(himt_.Total(), 144u);
}

// The expected leaks of a class are the first of its objects in address order.
TEST_F(UnfreedMemoryReport, ExpectedLeakLeavesOutOneObjectOfItsClass) {
  const std::string opening = GetLogFileHeader(true);
  auto a1 = std::make_unique<tLeakA>();
  auto a2 = std::make_unique<tLeakA>();
  RegisterExpectedMemoryLeak(tLeakA::StaticClass());
  EndRun();
  ASSERT_TRUE(UnregisterExpectedMemoryLeak(tLeakA::StaticClass()));
  EXPECT_EQ(LogText(), opening + "\r\nДамп неосвобожденной памяти:\r\n" +
                           ObjectLine(std::max(a1.get(), a2.get()), "tLeakA") +
                           "\r\nСуммарный размер неосвобожденной памяти 40 байт.\r\n" + Closing());
  // The addresses are tracked only until the report is written.
  EXPECT_TRUE(LeakedObjects().empty());
}

// Diagnostics only: with the dump on, each object's bytes follow its line, 16 to a line.
class UnfreedMemoryDump : public UnfreedMemoryReport {
 protected:
  void SetUp() override {
    UnfreedMemoryReport::SetUp();
    SetUnfreedMemoryDump(true);
  }
  void TearDown() override {
    SetUnfreedMemoryDump(false);
    UnfreedMemoryReport::TearDown();
  }
};

TEST_F(UnfreedMemoryDump, FortyByteObjectGivesThreeDumpLines) {
  const std::string opening = GetLogFileHeader(true);
  auto a = std::make_unique<tLeakA>();
  const std::string data = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n\x01\x80\xFF ";
  static_assert(sizeof a->data == 32);
  std::memcpy(a->data, data.data(), 32);
  EndRun();
  const std::string line = ObjectLine(a.get(), "tLeakA");
  EXPECT_EQ(BlankPointer(LogText(), line),
            BlankPointer(opening + "\r\nДамп неосвобожденной памяти:\r\n" + line +
                             DumpLines(std::string(kPointerSize, '\0') + data) +
                             "\r\nСуммарный размер неосвобожденной памяти 40 байт.\r\n" +
                             Closing(),
                         line));
}

TEST_F(UnfreedMemoryDump, BigObjectIsCutAtOneKilobyteAndGivesItsSize) {
  const std::string opening = GetLogFileHeader(true);
  auto big = std::make_unique<tLeakBig>();
  std::memset(big->fill, 'x', sizeof big->fill);
  EndRun();
  const std::string dump = DumpLines(std::string(kPointerSize, '\0') + std::string(1016, 'x'));
  // 64 lines of 16 bytes: hex, a blank, the bytes themselves and CR LF.
  ASSERT_EQ(dump.size(), 64u * (16 * 3 + 1 + 16 + 2));
  const std::string line = ObjectLine(big.get(), "tLeakBig");
  EXPECT_EQ(BlankPointer(LogText(), line),
            BlankPointer(opening + "\r\nДамп неосвобожденной памяти:\r\n" + line + dump +
                             "...\r\nРазмер блока 3000\r\n" +
                             "\r\nСуммарный размер неосвобожденной памяти 3000 байт.\r\n" +
                             Closing(),
                         line));
}

TEST_F(UnfreedMemoryReport, RunThatFreesEverythingAddsOnlyTheClosingBlock) {
  const std::string opening = GetLogFileHeader(true);
  LogPrintLn("Запись");
  { tLeakB freed; }
  EndRun();
  EXPECT_EQ(LogText(), opening + "Запись\r\n" + Closing());
}

TEST_F(UnfreedMemoryReport, RunThatLogsAndLeaksNothingLeavesNoFile) {
  EndRun();
  EXPECT_FALSE(LogExists());
}

// The report is the run's first text: it writes the opening block itself.
TEST_F(UnfreedMemoryReport, LeakInARunThatLoggedNothing) {
  const std::string opening = GetLogFileHeader(true);
  auto a = std::make_unique<tLeakA>();
  EndRun();
  EXPECT_EQ(LogText(), opening + "\r\nДамп неосвобожденной памяти:\r\n" +
                           ObjectLine(a.get(), "tLeakA") +
                           "\r\nСуммарный размер неосвобожденной памяти 40 байт.\r\n" + Closing());
}

TEST_F(UnfreedMemoryReport, LogThatCannotBeOpenedGetsNothing) {
  LogPrintLn("Запись");
  auto a = std::make_unique<tLeakA>();
  himt_.Prepare();
  DestroyLogFile();
  platform::GetEnv().DeleteFile(LogName());
  ASSERT_TRUE(platform::GetEnv().SetCurrentDirectory(saved_cwd_) == 0);
  ASSERT_EQ(::rmdir(dir_.path().c_str()), 0);
  himt_.DoWriteState();
  EXPECT_FALSE(LogExists());
}

// The unit installs its writer as the exit procedure and runs the one it replaced after it.
TEST_F(UnfreedMemoryReport, ExitProcedureWritesTheReportThenThePrevious) {
  static bool previous_ran;
  previous_ran = false;
  ScopedHook<&SetExitProc> previous([] { previous_ran = true; });
  InitUnfreedMemoryReport();
  const std::string opening = GetLogFileHeader(true);
  LogPrintLn("Запись");
  clock_.Advance(60 * 1000);
  DoneUnfreedMemoryReport();
  DestroyLogFile();
  RunExitProc();
  EXPECT_TRUE(previous_ran);
  EXPECT_EQ(GetExitProc(), nullptr);
  EXPECT_EQ(LogText(), opening + "Запись\r\n" + Closing());
}

}  // namespace
}  // namespace core
