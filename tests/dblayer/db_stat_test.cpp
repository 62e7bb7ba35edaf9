// Access statistics from the engine's notifications: the program-wide counters, the table
// logs, the text report and the STAT rows.
#include <map>

#include "core/files.h"
#include "core/file_open.h"
#include "dblayer/db_stat.h"
#include "dblayer/engine_start.h"
#include "core/strings.h"
#include "platform/env.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

// Fake handles named by the test.
std::map<engine::tTableHandle, std::string>& Names() {
  // Static, because Describe is installed as a plain function and has no fixture to reach; SetUp
  // empties the map for each test.
  static std::map<engine::tTableHandle, std::string> names;
  return names;
}
// For a handle the test has not named it returns false and leaves name untouched.
bool Describe(engine::tTableHandle handle, std::string& name) {
  auto it = Names().find(handle);
  if (it == Names().end()) return false;
  name = it->second;
  return true;
}
// The number serves only as a map key and is not a real engine object.
engine::tTableHandle H(uintptr_t n) { return reinterpret_cast<engine::tTableHandle>(n); }

std::vector<std::string>& Shown() {
  // Collects both the short messages and the report texts, in the order they were shown.
  static std::vector<std::string> shown;
  return shown;
}

class DbStatTest : public DbLayerTest {
 protected:
  void SetUp() override {
    // The program's temporary directory (the statistics database, the report) lies in the
    // start directory: this test's own, not one that other test programs share.
    platform::GetEnv().GetCurrentDirectory(&old_directory_);
    // The directory is changed before the base SetUp and put back after the base TearDown, so both
    // run inside this test's own directory.
    ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(dir_.path()), 0u);
    DbLayerTest::SetUp();
    Names().clear();
    Shown().clear();
    // The hooks sit in optionals so that TearDown can remove them at a chosen point instead of
    // waiting for the fixture's destructor.
    describer_.emplace(Describe);
    tEvent_ConfigureZnInit e;
    // The statistics unit answers this event with its notification handler. The test keeps that
    // handler and calls it directly, so most cases need no running engine.
    core::SendEvent(core::GetAppEventList(), kEvConfigureZnInit, &e);
    ASSERT_TRUE(e.Init.event_handler);
    proto_ = e.Init.event_handler;
    tDBStatHooks hooks;
    hooks.message = [](const std::string& text) { Shown().push_back(text); };
    hooks.view_file = [](const std::string& file) {
      // The report as the viewer sees it.
      platform::FileHandle h = platform::kInvalidHandle;
      platform::OpenMode mode;
      // A failure here leaves only the lambda: nothing is added to Shown, and the test goes on to
      // its own checks.
      ASSERT_EQ(platform::GetEnv().OpenFile(core::OsFileName(file), mode, &h), 0u);
      // One read of at most 4096 bytes; the resize below cuts the text to what was really read.
      std::string text(4096, '\0');
      size_t done = 0;
      platform::GetEnv().ReadFile(h, text.data(), text.size(), &done);
      platform::GetEnv().CloseFile(h);
      text.resize(done);
      Shown().push_back(text);
    };
    // Kept so that a derived fixture can install the same hooks with one more added.
    stat_hooks_ = hooks;
    hooks_.emplace(hooks);
  }
  void TearDown() override {
    // The statistics database is closed first, while the hooks are still installed and the engine,
    // if one was started, still runs.
    CloseStatDataBase();
    hooks_.reset();
    describer_.reset();
    if (engine_.context != nullptr) engine_.Stop();
    DbLayerTest::TearDown();
    platform::GetEnv().SetCurrentDirectory(old_directory_);
  }
  // The payload is a local of the caller, so it is valid only until the handler returns.
  void Send(const char* id, const void* payload) {
    engine::tEventNotify n;
    n.event_id = id;
    n.payload = payload;
    proto_.routine(proto_.data, n);
  }
  // A table-file operation: kind, operation, length, millis, retries, error.
  void TableIO(engine::tTableHandle h, int kind, int op, int length, int millis = 0,
               int retries = 0, int os_code = 0) {
    engine::tInfo_DataIO io;
    io.operation = op, io.length = length, io.millis = millis, io.retries = retries;
    io.os_code = os_code;
    engine::tInfo_TableIO t;
    t.handle = h, t.kind = kind, t.data = &io;
    Send(engine::kTableIoEventId, &t);
  }
  void CacheRead(engine::tTableHandle h, int kind, int bytes) {
    engine::tInfo_CacheRead c;
    c.table = h, c.kind = kind, c.bytes = bytes;
    Send(engine::kCacheReadEventId, &c);
  }
  // Slots are one below the file kind: kind 1 is slot 0, kind 2 is slot 1. A slot stays null until
  // something is recorded in it, so ask only for slots the test has filled.
  static const tFileStat& File(tTabLog* log, int slot, bool session = true) {
    return *(session ? log->session : log->current)->file[slot];
  }

  engine::tEventNotifyMethod proto_;
  EngineRun engine_;
  std::string old_directory_;
  std::optional<core::ScopedHook<&SetStatTableDescriber>> describer_;
  tDBStatHooks stat_hooks_;  // as installed
  std::optional<core::ScopedHook<&SetDBStatHooks>> hooks_;
};

TEST_F(DbStatTest, ProgramWideCountersAndTableFiles) {
  Names()[H(1)] = "/data/A.DAT";
  // Collection off: only the program-wide counters.
  TableIO(H(1), 2, 2, 100);
  // The program-wide counters run whether or not collection is on.
  EXPECT_EQ(ZnCounters()[kZnBytesRead], 100u);
  EXPECT_TRUE(DBLog()->Logs().empty());

  ASSERT_TRUE(DBStatAction(kCmDBStatStart));
  TableIO(H(1), 2, 2, 50, 7);           // a read of the permanent part
  TableIO(H(1), 2, 2, 30, 5, 2, 33);    // a failed read: attempts and time, no count
  TableIO(H(1), 1, 3, 20, 1);           // a write of the associator
  TableIO(H(1), 0, 2, 400);             // the head file: program-wide only
  TableIO(H(1), 1, 6, 0, 3, 1);         // an open
  CacheRead(H(1), 2, 64);
  CacheRead(H(1), 9, 64);               // no such cache
  // 100 from before the start, then 50 + 30 + 400: the failed read and the head file count here
  // too.
  EXPECT_EQ(ZnCounters()[kZnBytesRead], 580u);
  EXPECT_EQ(ZnCounters()[kZnBytesWritten], 20u);
  // The open was retried once but is still one request.
  EXPECT_EQ(ZnCounters()[kZnOpenRequests], 1u);
  // Only the read of cache kind 2 counts; the one of kind 9 is dropped.
  EXPECT_EQ(ZnCounters()[kZnCacheIndexBytes], 64u);
  tTabLog* log = DBLog()->GetTabLogByName("/data/A.DAT");
  const tFileStat& data = File(log, 1);
  EXPECT_EQ(data.read_count, 1u);
  // Both come from the two retries of the failed read.
  EXPECT_EQ(data.read_failed, 2u);
  // 7 + 5: the failed read adds its time, and likewise its bytes to the 80 below.
  EXPECT_EQ(data.read_millis, 12u);
  EXPECT_EQ(data.read_bytes, 80u);
  const tFileStat& assoc = File(log, 0);
  EXPECT_EQ(assoc.write_count, 1u);
  EXPECT_EQ(assoc.write_bytes, 20u);
  EXPECT_EQ(assoc.open_count, 1u);
  // An open that succeeds after one retry counts as one open and one failure.
  EXPECT_EQ(assoc.open_failed, 1u);
  EXPECT_FALSE(log->session->file[2]);  // the head file made no record
  EXPECT_EQ(log->session->cache[1]->count, 1u);
  EXPECT_EQ(log->session->cache[1]->bytes, 64u);

  // Clearing frees the current records; the session survives.
  ASSERT_TRUE(DBStatAction(kCmDBStatClear));
  EXPECT_FALSE(log->current);
  EXPECT_EQ(File(log, 1).read_count, 1u);
  ASSERT_TRUE(DBStatAction(kCmDBStatStop));
  TableIO(H(1), 2, 2, 50);
  // After the stop the table's record no longer grows.
  EXPECT_EQ(File(log, 1).read_count, 1u);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Начат сбор статистики работы с БД",
                                                "Очищена статистика работы с БД",
                                                "Прекращен сбор статистики работы с БД"}));
  EXPECT_FALSE(DBStatAction(1234));
}

TEST_F(DbStatTest, ReusedHandleAndStatisticsTables) {
  DBStatStart();
  Names()[H(1)] = "/data/A.DAT";
  TableIO(H(1), 2, 2, 10);
  // The engine gave the handle to another table.
  Names()[H(1)] = "/data/B.DAT";
  // The handle's name has to be asked for again here; a log found by the handle alone would add
  // this read to A.DAT.
  TableIO(H(1), 2, 2, 10);
  ASSERT_EQ(DBLog()->Logs().size(), 2u);
  EXPECT_EQ(File(DBLog()->GetTabLogByName("/data/B.DAT"), 1).read_count, 1u);
  EXPECT_EQ(File(DBLog()->GetTabLogByName("/data/A.DAT"), 1).read_count, 1u);
  // Tables of the statistics database are never counted, whatever the letter case.
  std::string stat_dir = core::GetTempDirName() + "/dbstat/STAT.DAT";
  Names()[H(2)] = stat_dir;
  TableIO(H(2), 2, 2, 10);
  // Still two logs: the lower-case dbstat path was recognized and left out.
  EXPECT_EQ(DBLog()->Logs().size(), 2u);
  EXPECT_EQ(DBLog()->GetTabLogByName(stat_dir), nullptr);
}

TEST_F(DbStatTest, ReportTextAndItsFile) {
  // Seven different values show which counter stands on which line of the text.
  const tZnCounters values = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(znpStatsText("T:", values),
            "T:\r\nФайловые операции:\r\n"
            "  Прочитано байт                                 1\r\n"
            "  Записано байт                                  2\r\n"
            "  Запросов на открытие файла                     3\r\n"
            "  Запросов на закрытие файла                     4\r\n"
            "Прочитано байт из кэша:\r\n"
            "  Константные справочники                        5\r\n"
            "  Оглавления индексов                            6\r\n"
            "  Записи из журналов                             7\r\n");
  Names()[H(1)] = "/data/A.DAT";
  // Collection is not started: the report needs only the program-wide counters.
  TableIO(H(1), 2, 2, 100);
  // Clearing sets a new starting point for the first report but leaves the totals since the start,
  // hence 0 and then 100 below.
  ASSERT_TRUE(DBStatAction(kKeyClearStats));
  ASSERT_TRUE(DBStatAction(kKeyShowSinceClear));
  ASSERT_TRUE(DBStatAction(kKeyShowSinceStart));
  // Two entries only, since clearing by this key shows no message.
  ASSERT_EQ(Shown().size(), 2u);
  EXPECT_EQ(Shown()[0].substr(0, Shown()[0].find('\r')), "От последнего сброса статистики:");
  EXPECT_NE(Shown()[0].find("Прочитано байт                                 0"), std::string::npos);
  EXPECT_NE(Shown()[1].find("Прочитано байт                               100"), std::string::npos);
  const std::string file = core::GetTempDir() + "/" + kReportFileName;
  platform::FileInfo info;
  // The viewer hook could still read the file, so it is deleted only after the hook returns.
  EXPECT_NE(platform::GetEnv().GetFileInfo(core::OsFileName(file), &info), 0u);  // deleted
  // A file of that name that the run did not make is neither used nor deleted.
  platform::FileHandle h = platform::kInvalidHandle;
  platform::OpenMode mode;
  mode.write = true;
  mode.creation = platform::Creation::kCreateNew;
  // Creating with kCreateNew fails if the file exists, so this confirms as well that the report
  // was removed.
  ASSERT_EQ(platform::GetEnv().OpenFile(core::OsFileName(file), mode, &h), 0u);
  platform::GetEnv().CloseFile(h);
  EXPECT_FALSE(znpShowStatsEx("x", values));
  EXPECT_EQ(platform::GetEnv().GetFileInfo(core::OsFileName(file), &info), 0u);
  platform::GetEnv().DeleteFile(core::OsFileName(file));
}

TEST_F(DbStatTest, StatRowsHoldCountsSecondsAndBytes) {
  engine_.init.station_name = "ST1";
  // The engine must run because DBStatShow writes its rows to a real database.
  engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
  DBStatStart();
  Names()[H(1)] = "/data/B.DAT";
  Names()[H(2)] = "/data/A.DAT";
  TableIO(H(1), 2, 2, 1000, 2500);
  // Each open carries one retry, so opens and failures both come to 3.
  for (int i = 0; i < 3; ++i) TableIO(H(2), 1, 6, 0, 10, 1);
  // A byte count beyond 32 bits keeps its value as a real.
  TableIO(H(2), 1, 2, 0x7FFFFFFF);
  TableIO(H(2), 1, 2, 0x7FFFFFFF);
  // 2147483647 + 2147483647 + 2 = 4294967296, the first value that needs more than 32 bits.
  TableIO(H(2), 1, 2, 2);
  DBStatShow();
  ASSERT_NE(StatDataBase(), nullptr);
  tTable* stat = StatDataBase()->GetSubTable("STAT");
  ASSERT_EQ(stat->tItemNum(), 2);
  stat->ItemGet(1);
  tIARecord& r = *stat->Rec();
  EXPECT_EQ(r.GetAsInteger("КодСтат"), 1);
  // The row holds the file name without its directory. A.DAT comes first although B.DAT was logged
  // earlier.
  EXPECT_EQ(core::TrimSp(r.GetAsString("Таблица")), "A.DAT");
  EXPECT_EQ(r.GetAsInteger("КолОткАсс"), 3);
  EXPECT_EQ(r.GetAsInteger("НеуОткАсс"), 3);
  EXPECT_EQ(r.GetAsInteger("СКолОткАсс"), 3);
  EXPECT_EQ(r.GetAsInteger("КолЧтАсс"), 3);
  double bytes = 0;
  // Read as a real through the raw field, since the integer getter could not return this value.
  r.GetField(r.FieldFromNameE("ОбъЧтАсс"), &bytes);
  EXPECT_EQ(bytes, 4294967296.0);
  stat->ItemGet(2);
  EXPECT_EQ(stat->Rec()->GetAsInteger("КодСтат"), 2);
  EXPECT_EQ(stat->Rec()->GetAsInteger("ВрЧтПос"), 2);  // 2500 ms in whole seconds
  EXPECT_EQ(stat->Rec()->GetAsInteger("КолЧтПос"), 1);
  // The table from GetSubTable belongs to the caller, who disposes it.
  core::DisposeObject(stat);
  // A second show empties STAT first.
  DBStatShow();
  stat = StatDataBase()->GetSubTable("STAT");
  // Two rows, not four.
  EXPECT_EQ(stat->tItemNum(), 2);
  core::DisposeObject(stat);
}

}  // namespace
}  // namespace dblayer::testing

namespace dblayer::testing {
namespace {

// The windows the statistics desktop opens, and the files it was loaded from.
std::vector<core::tSObject*>& Windows() {
  // The loader hook returns a copy of this list, but the objects are the same ones, so disposing a
  // window here is what the statistics code sees as closing it.
  static std::vector<core::tSObject*> windows;
  return windows;
}
std::vector<std::string>& DesktopFiles() {
  static std::vector<std::string> files;
  return files;
}

// Adds to the statistics fixture a desktop loader, a running engine and one logged table, so that
// DBStatShow has both a row to write and windows to open.
class StatDesktopTest : public DbStatTest {
 protected:
  void SetUp() override {
    DbStatTest::SetUp();
    Windows().clear();
    DesktopFiles().clear();
    // The fixture's hooks, and the desktop loader besides.
    tDBStatHooks hooks = stat_hooks_;
    hooks.load_desktop = [](const std::string& file) {
      DesktopFiles().push_back(file);
      return Windows();
    };
    // Installed over the base fixture's hooks, so TearDown removes these before the base removes
    // its own.
    desktop_hooks_.emplace(hooks);
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    DBStatStart();
    Names()[H(1)] = "/data/A.DAT";
    TableIO(H(1), 1, 6, 0);
  }
  void TearDown() override {
    // Windows still open are disposed before the base TearDown closes the statistics database they
    // belong to.
    for (core::tSObject* w : Windows()) core::DisposeObject(w);
    Windows().clear();
    desktop_hooks_.reset();
    DbStatTest::TearDown();
  }
  // The working database, made current.
  tASubd* OpenWorking() {
    core::Owned<TSchemaDef> def(new TSchemaDef);
    def->PutDataBaseName("WORK");
    def->PutDataBasePath(dir_.path());
    return ProjectOpenBySchema(std::move(def), true, "", 0);
  }
  static void OpenWindows(int n) {
    for (int i = 0; i < n; ++i) Windows().push_back(new core::tSObject);
  }
  static void CloseWindow() {
    core::tSObject* w = Windows().back();
    // Taken off the list first, so that TearDown does not dispose the same window again.
    Windows().pop_back();
    core::DisposeObject(w);
  }

  std::optional<core::ScopedHook<&SetDBStatHooks>> desktop_hooks_;
};

TEST_F(StatDesktopTest, TheStatisticsAreCurrentWhileTheirDesktopIsOpen) {
  tASubd* work = OpenWorking();
  ASSERT_EQ(GetMainSUBD(), work);
  // The windows must exist before DBStatShow, because the loader hands over the list as it is at
  // that moment.
  OpenWindows(2);
  DBStatShow();
  ASSERT_EQ(DesktopFiles().size(), 1u);
  EXPECT_TRUE(DesktopFiles()[0].starts_with(dir_.path()));
  EXPECT_TRUE(DesktopFiles()[0].ends_with("DSK\\DBSTAT"));
  tASubd* stat = StatDataBase();
  ASSERT_NE(stat, nullptr);
  EXPECT_EQ(GetMainSUBD(), stat);
  EXPECT_TRUE(IsMainSUBD(stat));
  EXPECT_FALSE(IsMainSUBD(work));
  EXPECT_EQ(MainDatabase(), stat->Schema());
  CloseWindow();
  // One window is left, so the statistics stay current; closing the last one ends the switch.
  EXPECT_EQ(GetMainSUBD(), stat);
  CloseWindow();
  EXPECT_EQ(DBStatExchanger(), nullptr);
  EXPECT_EQ(GetMainSUBD(), work);
  EXPECT_TRUE(IsMainSUBD(work));
  EXPECT_FALSE(IsMainSUBD(stat));
  EXPECT_EQ(MainDatabase(), work->Schema());
  // An empty desktop switches nothing.
  DBStatShow();
  EXPECT_EQ(DBStatExchanger(), nullptr);
  EXPECT_EQ(GetMainSUBD(), work);
  // The constructor throws, so there is no object to dispose.
  EXPECT_EQ(ErrorOf([&] { new tSUBDExchanger(StatDataBase(), {}); }),
            "Замена СУБД для статистики: в рабочем столе нет видимых элементов.");
}

TEST_F(StatDesktopTest, EachEndOfTheSwitchGivesBackTheWorkingDatabase) {
  const struct {
    const char* name;
    // The lambdas are plain function pointers, which is why the working database is passed as an
    // argument.
    void (*end)(tASubd* work);
    bool work_stays;
  } cases[] = {
      {"quit", [](tASubd*) { EXPECT_FALSE(DBStatAction(kCmQuit)); }, true},
      {"statistics closed", [](tASubd*) { CloseStatDataBase(); }, true},
      {"working closed first",
       [](tASubd* work) {
         // With the working database gone the switch stays on until the quit command, and then
         // there is nothing to give back: the main database becomes null.
         core::DisposeObject(work);
         EXPECT_NE(DBStatExchanger(), nullptr);
         DBStatAction(kCmQuit);
       },
       false},
  };
  for (const auto& c : cases) {
    tASubd* work = OpenWorking();
    OpenWindows(1);
    DBStatShow();
    ASSERT_NE(DBStatExchanger(), nullptr) << c.name;
    c.end(work);
    EXPECT_EQ(DBStatExchanger(), nullptr) << c.name;
    // For the case that closed it, work is a dead pointer here, so it is used only when work_stays
    // is true.
    EXPECT_EQ(GetMainSUBD(), c.work_stays ? work : nullptr) << c.name;
    EXPECT_EQ(MainDatabase(), c.work_stays ? work->Schema() : nullptr) << c.name;
    // The switch ended without these windows closing; they are cleared so that the next case loads
    // only its own.
    for (core::tSObject* w : Windows()) core::DisposeObject(w);
    Windows().clear();
    if (c.work_stays) core::DisposeObject(work);
  }
}

TEST_F(StatDesktopTest, OnlyADesktopOfTheStatisticsDatabaseIsTaken) {
  // The name is compared without directory, extension or letter case, with both kinds of slash as
  // separators. It must match as a whole, so dbstat2 is refused.
  const struct {
    const char* file;
    bool taken;
  } cases[] = {
      {"C:\\TMP\\DBSTAT\\DBSTAT.ZST", true},
      {"/tmp/dbstat.zst", true},
      {"DbStat", true},
      {"SHOP.ZST", false},
      {"/tmp/dbstat2.zst", false},
  };
  for (const auto& c : cases) {
    Shown().clear();
    EXPECT_EQ(DBStatDesktopCheck(c.file), c.taken) << c.file;
    EXPECT_EQ(Shown(), c.taken ? std::vector<std::string>{}
                               : std::vector<std::string>{"Обстановка создана не для БД статистики."})
        << c.file;
  }
}

}  // namespace
}  // namespace dblayer::testing
