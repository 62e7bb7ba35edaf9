// The packing command: the time list and log parameters, the schedule's start window on the
// test clock, the progress display, and whole commands at once and on schedule.
#include <map>

#include "core/app_hooks.h"
#include "core/exceptions.h"
#include "core/log_hook.h"
#include "core/progress.h"
#include "packer/db_packer.h"
#include "packer/pack_options.h"
#include "packer/pack_utils.h"
#include "packer/packer.h"
#include "packer/run_driver.h"
#include "project/config_record.h"
#include "tests/packer/packer_fixture.h"
#include "tests/packer/zntool_process.h"
#include "core/scoped_hook.h"

namespace packer::testing {
namespace {

int32_t At(int h, int m, int s) { return h * 3600 + m * 60 + s; }

std::vector<int32_t> Times(const tTimesCollection& times) {
  std::vector<int32_t> out;
  for (int i = 0; i < times.Count(); ++i) out.push_back(times.At(i));
  return out;
}

TEST(TimeListTest, WordsReadAsTimesOfTheDay) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int32_t> times;
    const char* box;
  };
  const Case cases[] = {
      {"9:30, 12:00;18:00:00", true, {At(9, 30, 0), At(12, 0, 0), At(18, 0, 0)}, nullptr},
      {"  7:05 ,, 23:59:59 ", true, {At(7, 5, 0), At(23, 59, 59)}, nullptr},
      {"12:00 12:00", true, {At(12, 0, 0)}, nullptr},
      // Six or seven characters are padded on the left with "0" to eight.
      {"9:30:00", true, {At(9, 30, 0)}, nullptr},
      {"7:05:30;9:30:00", true, {At(7, 5, 30), At(9, 30, 0)}, nullptr},
      {":30:00", true, {At(0, 30, 0)}, nullptr},
      {"18:00:00:59", true, {At(18, 0, 0)}, nullptr},  // cut to eight
      {"9:3:00", false, {}, "Неверный формат списка времен запуска в опциях."},
      {"9:30:0", false, {}, "Неверный формат списка времен запуска в опциях."},
      {"12:00 9:30", false, {}, "Времена запуска в опциях должны располагаться по возрастанию."},
      {"9:30 noon", false, {}, "Неверный формат списка времен запуска в опциях."},
      {"25:00", false, {}, "Неверный формат списка времен запуска в опциях."},
      {"", false, {}, "Не указан список времен запуска в опциях."},
      {" ;, ", false, {}, "Не указан список времен запуска в опциях."},
  };
  std::vector<std::string> boxes;
  static std::vector<std::string>* shown = nullptr;
  shown = &boxes;
  core::ScopedHook<&core::SetMessageBoxHook> box([](const std::string& text, uint16_t) {
    shown->push_back(text);
    return 10;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    boxes.clear();
    tTimesCollection times;
    EXPECT_EQ(CheckTimeList(c.text, &times), c.ok);
    if (c.ok) {
      EXPECT_EQ(Times(times), c.times);
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], c.box);
    }
  }
  EXPECT_TRUE(CheckTimeList("10:00", nullptr));
}

TEST(LogParamTest, TableLimitAndPeriodMustBeGiven) {
  struct Case {
    const char* table;
    int32_t limit;
    int32_t period;
    const char* box;  // null: accepted
  };
  const Case cases[] = {
      {"GOODS", 1000, 10, nullptr},
      {"  ", 1000, 10, "Укажите имя таблицы в опциях."},
      {"GOODS", 0, 10, "Максимальный размер журнала в опциях\rдолжен быть положительным."},
      {"GOODS", -5, 10, "Максимальный размер журнала в опциях\rдолжен быть положительным."},
      {"GOODS", 1000, 0, "Период в опциях\rдолжен быть положительным."},
  };
  static std::vector<std::string>* shown = nullptr;
  std::vector<std::string> boxes;
  shown = &boxes;
  core::ScopedHook<&core::SetMessageBoxHook> box([](const std::string& text, uint16_t) {
    shown->push_back(text);
    return 10;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    boxes.clear();
    EXPECT_EQ(CheckLogParam(c.table, c.limit, c.period), c.box == nullptr);
    if (c.box != nullptr) {
      EXPECT_EQ(boxes, std::vector<std::string>{c.box});
    }
  }
}

// The driver over a database, the options in a configuration record, the protocol in the
// current directory, message boxes answered by their first words and a progress object that
// stands for the window.
class DriverTest : public PackerTest {
 protected:
  void SetUp() override {
    PackerTest::SetUp();
    platform::GetEnv().GetCurrentDirectory(&old_directory_);
    ASSERT_EQ(platform::GetEnv().SetCurrentDirectory(dir_.path()), 0u);
    InitPackOptions();
    project::InitConfigure();
    ASSERT_NE(project::ConfigRecord(), nullptr);
    Answers().clear();
    // A wait that never ends is cancelled after a simulated day, so a fault fails the test
    // instead of holding it.
    Answers()["Вы желаете прервать процесс ?"] = cellui::cmYes;
    Deadline() = clock_.WallMillis() + 86400000;
    Clock() = &clock_;
    answers_.emplace(&AnswerBox);
    core::InstallAppEventHandler(core::kEvCreateProgress, core::Proc2EventHandler(MakeProgress));
    core::InstallAppEventHandler(core::kEvSetStatusText, core::Proc2EventHandler(RecordStatus));
    Statuses().clear();
    Titles().clear();
    CancelWhen() = nullptr;
  }
  void TearDown() override {
    core::RemoveAppEventHandler(core::kEvSetStatusText, core::Proc2EventHandler(RecordStatus));
    core::RemoveAppEventHandler(core::kEvCreateProgress, core::Proc2EventHandler(MakeProgress));
    project::CloseAndExit();
    DonePackOptions();
    platform::GetEnv().SetCurrentDirectory(old_directory_);
    answers_.reset();
    PackerTest::TearDown();
  }

  static std::map<std::string, int>& Answers() {
    static std::map<std::string, int> answers;
    return answers;
  }
  static int AnswerBox(const std::string& text, uint16_t) {
    Boxes().push_back(text);
    for (const auto& [start, answer] : Answers())
      if (text.starts_with(start)) return answer;
    return 10;
  }
  static std::vector<std::string>& Statuses() {
    static std::vector<std::string> statuses;
    return statuses;
  }
  static std::vector<std::string>& Titles() {
    static std::vector<std::string> titles;
    return titles;
  }
  // Asked at every update of a progress object: true cancels.
  static std::function<bool(const core::tProgress&)>& CancelWhen() {
    static std::function<bool(const core::tProgress&)> when;
    return when;
  }
  static void RecordStatus(core::tEventCall& call) {
    Statuses().push_back(static_cast<core::tEvent_SetStatusText*>(call.Data)->Text);
  }
  static int64_t& Deadline() {
    static int64_t deadline = 0;
    return deadline;
  }
  static platform::FakeClock*& Clock() {
    static platform::FakeClock* clock = nullptr;
    return clock;
  }
  static void Update(core::tEventCall& call) {
    auto* progress = static_cast<core::tProgress*>(core::EventObject(call));
    if (Clock()->WallMillis() > Deadline()) *static_cast<uint8_t*>(call.Data) = 1;
    if (CancelWhen() && progress != nullptr && CancelWhen()(*progress))
      *static_cast<uint8_t*>(call.Data) = 1;
  }
  static void MakeProgress(core::tEventCall& call) {
    auto* e = static_cast<core::tEvent_CreateProgress*>(call.Data);
    e->Progress = new core::tProgress();
    Titles().push_back(e->Params != nullptr ? e->Params->Title : "");
    core::InstallEventHandler(e->Progress, core::kEvProgressUpdate, core::Proc2EventHandler(Update));
  }

  void SetOption(const char* name, const std::string& text) {
    project::ConfigRecord()->SetAsString(name, text);
  }
  void SetFlag(const char* name, uint8_t value) {
    project::ConfigRecord()->SetField(project::ConfigRecord()->FieldFromNameE(name), &value);
  }
  void SetNumber(const char* name, int32_t value) {
    project::ConfigRecord()->SetAsInteger(name, value);
  }
  // Options of a database of the tables, ready to pack by the time list.
  void Prepare(const std::vector<TableSpec>& tables) {
    MakeDatabase(tables);
    SetOption(kOptDataBase, zst_);
    SetOption(kOptTempDirectory, temp_dir_);
  }
  // The command; the database it released is made current again for the checks.
  void Command() {
    struct Reopen {
      DriverTest* test;
      ~Reopen() {
        try {
          test->db_ = OpenAndInstallBD(test->zst_);
        } catch (...) {
          test->db_ = nullptr;
        }
      }
    } reopen{this};
    RunVetlan();
  }
  // What the program log got meanwhile, while a test keeps it.
  static std::string& LogText() {
    static std::string text;
    return text;
  }
  static void KeepLog(void*, std::string_view text) { LogText() += text; }
  std::string ProtocolFile() {
    std::string text;
    platform::ReadWholeFile(platform::GetEnv(), dir_ / "Vetlan.PRT", &text);
    return text;
  }
  void SetTime(int h, int m, int s) { clock_.SetLocal(core::CivilTime{2026, 3, 2, h, m, s, 0, 1}); }

  std::string old_directory_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> answers_;
};

TEST_F(DriverTest, FreshOptionsAreTheDefaults) {
  const tPackOptions o = ReadPackOptions(*project::ConfigRecord());
  EXPECT_EQ(o.data_base, "");
  EXPECT_EQ(o.temp_directory, "");
  EXPECT_TRUE(o.by_times);
  EXPECT_EQ(o.times, "");
  EXPECT_EQ(o.max_log, 1000);
  EXPECT_EQ(o.period, 10);
  EXPECT_EQ(o.log_table, "");
  EXPECT_TRUE(o.ask_restart);
  EXPECT_TRUE(o.move_in_hot_phase);
  EXPECT_EQ(o.unit, 0);
  // Every field is a project default; the two paths are marked as paths.
  for (const char* name : {kOptDataBase, kOptTempDirectory, kOptByTimes, kOptTimes, kOptMaxLog,
                           kOptPeriod, kOptLogTable, kOptAskRestart, kOptMoveInHotPhase,
                           kOptUnit}) {
    const int n = project::ConfigRecord()->FieldFromName(name);
    ASSERT_GT(n, 0) << name;
    EXPECT_EQ(project::ConfigRecord()->FieldSpecific(n) & 3u, 3u) << name;
  }
  EXPECT_NE(project::ConfigRecord()->FieldSpecific(project::IsDefault(kOptDataBase)) & 0x100u, 0u);
  EXPECT_EQ(project::ConfigRecord()->FieldName(project::IsDefault(kOptDataBase)), kOptDataBase);
  EXPECT_EQ(project::ConfigRecord()->FieldSelfName(project::IsDefault(kOptDataBase)), "mmFileName");
  EXPECT_EQ(project::ConfigRecord()->FieldSelfName(project::IsDefault(kOptLogTable)), "Таблица");
}

// The packing command opens its database only after the windows over the old one closed,
// through the desktop-clearing hook; a missing name is refused before anything closes.
TEST_F(DriverTest, OpeningTheDatabaseClearsTheDesktopFirst) {
  MakeDatabase({{"GOODS"}});
  CloseCurrentDataBase();
  db_ = nullptr;
  static int calls = 0;
  static bool open_at_call = true;
  calls = 0;
  const cellui::CloseAllWindowsProc old = cellui::CloseAllWindowsHook();
  cellui::CloseAllWindowsHook() = [] {
    ++calls;
    open_at_call = CurrentDataBase() != nullptr;
  };
  EXPECT_ANY_THROW(OpenBd(""));
  EXPECT_EQ(calls, 0);
  EXPECT_NE(OpenBd(zst_), nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(open_at_call);
  cellui::CloseAllWindowsHook() = old;
}

// Start time 12:00: every check waits a second first, so a check begun at 11:59:50 looks at
// 11:59:51.
TEST_F(DriverTest, StartWindowOfATimeList) {
  struct Case {
    int h, m, s;  // when the check begins
    bool start;
    int32_t value;
  };
  const Case cases[] = {
      {11, 59, 49, false, 0},  // 11:59:50: eleven seconds early
      {11, 59, 50, true, 0},   // 11:59:51
      {11, 59, 59, true, 0},   // 12:00:00
      {12, 0, 4, false, 1},    // 12:00:05: the next start time
      {18, 30, 0, false, 0},   // after the last: the first, tomorrow
      {0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.m) + ":" + std::to_string(c.s));
    tVisVetlanDB driver;
    driver.start_times = std::make_unique<tTimesCollection>();
    driver.start_times->Insert(At(12, 0, 0));
    driver.start_times->Insert(At(18, 0, 0));
    SetTime(c.h, c.m, c.s);
    int32_t value = -1;
    EXPECT_EQ(driver.CheckStartEvent(value), c.start);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(DriverTest, ASlotStartsOnceEvenWhenARunEndsInsideItsWindow) {
  tVisVetlanDB driver;
  driver.start_times = std::make_unique<tTimesCollection>();
  driver.start_times->Insert(At(12, 0, 0));
  int32_t value = -1;
  SetTime(11, 59, 52);
  EXPECT_TRUE(driver.CheckStartEvent(value));
  // A short run ended at 11:59:55.
  SetTime(11, 59, 55);
  EXPECT_FALSE(driver.CheckStartEvent(value));
  EXPECT_FALSE(driver.CheckStartEvent(value));
  // The same slot the next day.
  clock_.SetLocal(core::CivilTime{2026, 3, 3, 11, 59, 55, 0, 2});
  EXPECT_TRUE(driver.CheckStartEvent(value));
}

TEST_F(DriverTest, LogSizeIsMeasuredOncePerPeriodAlsoAcrossMidnight) {
  Prepare({{"GOODS"}});
  db_->Schema()->FindSubSchemaAddr("GOODS")->PutModeOpen(1);
  Add("GOODS", 3);
  tVisVetlanDB driver;
  driver.log_table = "GOODS";
  driver.log_limit = 4;
  driver.check_period = 10;
  driver.last_check = At(23, 55, 0);
  int32_t value = -1;
  SetTime(0, 4, 58);  // 00:04:59 after the wait: not yet due
  EXPECT_FALSE(driver.CheckStartEvent(value));
  EXPECT_EQ(value, -1);
  SetTime(0, 4, 59);  // 00:05:00: due, three records
  EXPECT_FALSE(driver.CheckStartEvent(value));
  EXPECT_EQ(value, 3);
  EXPECT_EQ(driver.last_check, At(0, 5, 0));
  Add("GOODS", 1);
  SetTime(0, 10, 0);  // measured only ten minutes after the last check
  EXPECT_FALSE(driver.CheckStartEvent(value));
  SetTime(0, 15, 0);
  EXPECT_TRUE(driver.CheckStartEvent(value));
  EXPECT_EQ(value, 4);
}

TEST_F(DriverTest, LogOfATableWithoutLogModeIsNotMeasured) {
  Prepare({{"GOODS"}});
  Add("GOODS", 5);
  tVisVetlanDB driver;
  driver.log_table = "GOODS";
  driver.log_limit = 1;
  int32_t value = -1;
  EXPECT_FALSE(driver.CheckStartEvent(value));
  EXPECT_EQ(value, -1);
}

TEST_F(DriverTest, ProgressShownAtMostOnceASecond) {
  tVisVetlanDB driver;
  SetTime(10, 0, 0);
  driver.VisualizeVetlan("Копирование", 0.1L);
  clock_.Advance(400);
  driver.VisualizeVetlan("Упаковка", 0.2L);
  clock_.Advance(600);
  driver.VisualizeVetlan("Перенос", 0.3L);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"Копирование", "Перенос"}));
}

TEST_F(DriverTest, AtOncePacksAndSaysSo) {
  Prepare({{"GOODS"}, {"PRICES"}});
  Add("GOODS", 5);
  Answers()["Запуск по расписанию"] = cellui::cmNo;
  Command();
  EXPECT_EQ(Boxes().front(), "Запуск по расписанию (Да) или немедленно (Нет).");
  EXPECT_EQ(Boxes().back(), "Упаковка завершена.");
  EXPECT_EQ(Titles(), std::vector<std::string>{"Упаковка БД :"});
  EXPECT_EQ(State("GOODS").added, 0u);
  const std::string p = ProtocolFile();
  EXPECT_TRUE(p.ends_with("Работа завершена\r\n")) << p;
  // A second command appends to the same protocol.
  Command();
  EXPECT_TRUE(ProtocolFile().starts_with(p));
  EXPECT_GT(ProtocolFile().size(), p.size());
}

// A table whose binary data could not be carried stays unpacked while the run completes: the
// final message says so and points to the protocol.
TEST_F(DriverTest, AtOnceSaysWhenSomeTablesWereNotPacked) {
  MakeBinDatabase(true);
  SetOption(kOptDataBase, zst_);
  SetOption(kOptTempDirectory, temp_dir_);
  Add("GOODS", 3);
  {
    // A record whose data lie past the end of its volume.
    dblayer::tTable* t = db_->GetSubTable("DOCS");
    dblayer::tSimTable* change = t->CreateChangeTab(0);
    change->Rec()->SetAsString("NAME", "d1");
    const std::string data(3000, 'x');
    core::tRamStream source(1, 4096);
    source.WriteRaw(data.data(), data.size());
    source.Seek(0);
    Def().PutData(&source, static_cast<int32_t>(data.size()), false, change->Rec());
    change->Rec()->SetAsInteger("Нач.Данных", 0x100000);
    EXPECT_GT(t->AddSimDomain(change), 0);
    core::DisposeObject(change);
    core::DisposeObject(t);
    db_->SubSchemaClose("DOCS");
  }
  Answers()["Запуск по расписанию"] = cellui::cmNo;
  Command();
  EXPECT_EQ(Boxes().back(),
            "Упаковка завершена, но некоторые таблицы не упакованы.\r"
            "Причины указаны в протоколе Vetlan.PRT.");
  const std::string p = ProtocolFile();
  EXPECT_TRUE(Holds(p, "Таблица DOCS не упакована")) << p;
  EXPECT_TRUE(p.ends_with("Работа завершена\r\n")) << p;
  EXPECT_EQ(State("GOODS").added, 0u);
  // The next run packs everything it can: the same message again.
  Command();
  EXPECT_EQ(Boxes().back(),
            "Упаковка завершена, но некоторые таблицы не упакованы.\r"
            "Причины указаны в протоколе Vetlan.PRT.");
}

// Another program packs the database: the command ends with the reason shown, and the run is
// in the protocol file with its header, that it did not complete, and why.
TEST_F(DriverTest, RunRefusedByAnotherPackerIsInTheProtocolFile) {
  Prepare({{"GOODS"}});
  Add("GOODS", 5);
  Answers()["Запуск по расписанию"] = cellui::cmNo;
  ZnToolProcess other({"lock", zst_, std::to_string(0x7FFF0000u), "1", "-"});
  ASSERT_EQ(other.Line(), "locked");
  const std::string reason = "БД " + zst_ + " уже упаковывается другой программой.";
  try {
    Command();
    ADD_FAILURE() << "the run went on";
  } catch (const core::EError& e) {
    EXPECT_EQ(e.Message(), reason);
  }
  other.EndInput();
  EXPECT_EQ(other.Wait(), 0);
  const std::string p = ProtocolFile();
  EXPECT_TRUE(p.ends_with("\r\nУпаковка БД " + zst_ + "\r\nУпаковка не завершена!\r\n" + reason + "\r\n"))
      << p;
  EXPECT_EQ(State("GOODS").added, 5u);
}

TEST_F(DriverTest, OptionErrorsEndTheCommandBeforeAnything) {
  Prepare({{"GOODS"}});
  Add("GOODS", 5);
  struct Case {
    std::string temp;
    const char* box;
  };
  ASSERT_TRUE(core::SCreateDir(dir_ / "FULL"));
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), dir_ / "FULL/x", "x"), 0u);
  const std::string none = dir_ / "NONE";
  const std::string inside = db_dir_ + "/ZT";
  ASSERT_TRUE(core::SCreateDir(inside));
  const std::string inside_box = "Каталог " + inside + " не может быть временным каталогом упаковки.";
  const std::string none_box = "Временный каталог " + none + " не существует.";
  const Case cases[] = {
      {"", "Необходимо указать временный каталог в опциях программы."},
      {none, none_box.c_str()},
      {dir_ / "FULL", "Временный каталог должен быть пустым."},
      {inside, inside_box.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp);
    Boxes().clear();
    SetOption(kOptTempDirectory, c.temp);
    Command();
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
  }
  EXPECT_EQ(State("GOODS").added, 5u);
  EXPECT_FALSE(Exists(dir_ / "Vetlan.PRT"));
  SetOption(kOptDataBase, "");
  EXPECT_THROW(Command(), core::EError);
}

TEST_F(DriverTest, CancelAtTheFirstQuestionPacksNothing) {
  Prepare({{"GOODS"}});
  Add("GOODS", 5);
  Answers()["Запуск по расписанию"] = cellui::cmCancel;
  Command();
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(State("GOODS").added, 5u);
}

TEST_F(DriverTest, ScheduledTimeListRunsAtItsTimeUntilTheWaitIsCancelled) {
  Prepare({{"GOODS"}});
  Add("GOODS", 5);
  SetOption(kOptTimes, "12:00");
  Answers()["Запуск по расписанию"] = cellui::cmYes;
  SetTime(11, 59, 30);
  // The second wait is cancelled: after the run, at 12:01.
  CancelWhen() = [this](const core::tProgress& p) {
    const platform::CivilTime now = clock_.Local();
    return p.Text().starts_with("Ожидаем") && now.hour == 12 && now.minute == 1;
  };
  LogText().clear();
  {
    core::ScopedHook<&core::SetLogHook> log(core::LogHook{&KeepLog, nullptr});
    EXPECT_THROW(Command(), core::EUserInterrupt);
  }
  // The user's cancel is no error: the program log keeps no entry of it.
  EXPECT_FALSE(Holds(LogText(), "Исключение")) << LogText();
  EXPECT_EQ(State("GOODS").added, 0u);
  const std::string p = ProtocolFile();
  EXPECT_TRUE(Holds(p, "Работа завершена")) << p;
  // No message after a scheduled run; the wait window came twice, the run's window once.
  EXPECT_FALSE(Holds(Boxes().back(), "Упаковка завершена"));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Подождите...", "Упаковка БД :", "Подождите..."}));
  EXPECT_TRUE(std::find(Statuses().begin(), Statuses().end(), "Всего проведено упаковок 1") !=
              Statuses().end());
}

// A scheduled run that fails (another program packs the database at 12:00) is in the
// protocol with its reason and asks nobody: the schedule goes on, and the run at 12:30 packs.
TEST_F(DriverTest, AScheduledRunThatFailsLeavesTheScheduleWaiting) {
  Prepare({{"GOODS"}});
  Add("GOODS", 5);
  SetOption(kOptTimes, "12:00 12:30");
  Answers()["Запуск по расписанию"] = cellui::cmYes;
  SetTime(11, 59, 55);
  std::optional<ZnToolProcess> other;
  other.emplace(std::vector<std::string>{"lock", zst_, std::to_string(0x7FFF0000u), "1", "-"});
  ASSERT_EQ(other->Line(), "locked");
  CancelWhen() = [&](const core::tProgress& p) {
    const platform::CivilTime now = clock_.Local();
    if (!p.Text().starts_with("Ожидаем")) return false;
    // The other packer is done before the second start.
    if (now.hour == 12 && now.minute >= 1 && other) {
      other->EndInput();
      EXPECT_EQ(other->Wait(), 0);
      other.reset();
    }
    return now.hour == 12 && now.minute > 30;
  };
  const size_t boxes = Boxes().size();
  EXPECT_THROW(Command(), core::EUserInterrupt);
  const std::string p = ProtocolFile();
  EXPECT_TRUE(Holds(p, "Упаковка не завершена!\r\nБД " + zst_ + " уже упаковывается другой программой.\r\n"))
      << p;
  EXPECT_TRUE(p.ends_with("Работа завершена\r\n")) << p;
  EXPECT_EQ(State("GOODS").added, 0u);
  // No box for the failed run: the first question, the exclusive phase's at 12:30 and the
  // cancel's.
  EXPECT_EQ(Boxes().size(), boxes + 3);
}

TEST_F(DriverTest, CancelDuringAScheduledRunGoesBackToWaiting) {
  Prepare({{"GOODS"}});
  Add("GOODS", 5);
  SetOption(kOptTimes, "12:00 12:30");
  Answers()["Запуск по расписанию"] = cellui::cmYes;
  SetTime(11, 59, 55);
  CancelWhen() = [&](const core::tProgress& p) {
    const platform::CivilTime now = clock_.Local();
    if (p.Text().starts_with("Ожидаем")) return now.hour == 12 && now.minute > 30;
    return true;  // the run's window: cancelled at its first update
  };
  EXPECT_THROW(Command(), core::EUserInterrupt);
  const std::string p = ProtocolFile();
  // Both slots ran and both runs were interrupted; the table kept its log.
  size_t interrupted = 0;
  for (size_t at = p.find("Прервано пользователем.\r\n"); at != std::string::npos;
       at = p.find("Прервано пользователем.\r\n", at + 1))
    ++interrupted;
  EXPECT_EQ(interrupted, 2u) << p;
  EXPECT_EQ(State("GOODS").added, 5u);
}

TEST_F(DriverTest, LogSizeScheduleNeedsATableOfTheDatabase) {
  Prepare({{"GOODS"}});
  SetFlag(kOptByTimes, 0);
  SetOption(kOptLogTable, "NOSUCH");
  Answers()["Запуск по расписанию"] = cellui::cmYes;
  Command();
  EXPECT_EQ(Boxes().back(), "Неверно указано имя таблицы в опциях программы");
}

// A table opened without its change log (neither bit 0 nor bit 1 of its open mode) has no
// size to wait for: the schedule is refused at once with the table named, nothing is packed.
TEST_F(DriverTest, LogSizeScheduleOnATableOpenedWithoutItsLogIsRefused) {
  Prepare({{"GOODS"}});
  Add("GOODS", 5);
  SetFlag(kOptByTimes, 0);
  SetOption(kOptLogTable, "goods");
  SetNumber(kOptMaxLog, 3);
  SetNumber(kOptPeriod, 1);
  Answers()["Запуск по расписанию"] = cellui::cmYes;
  for (const uint16_t mode : {0, 4, 8}) {
    SCOPED_TRACE(mode);
    Boxes().clear();
    Titles().clear();
    db_->Schema()->FindSubSchemaAddr("GOODS")->PutModeOpen(mode);
    Command();
    EXPECT_EQ(Boxes().back(),
              "Таблица GOODS открывается без журнала изменений.\rУкажите в опциях другую таблицу.");
    EXPECT_EQ(std::count(Titles().begin(), Titles().end(), "Подождите..."), 0);
    EXPECT_EQ(State("GOODS").added, 5u);
  }
}

TEST_F(DriverTest, LogSizeScheduleStartsWhenTheLogReachesTheLimit) {
  Prepare({{"GOODS"}});
  db_->Schema()->FindSubSchemaAddr("GOODS")->PutModeOpen(1);
  Add("GOODS", 2);
  SetFlag(kOptByTimes, 0);
  SetOption(kOptLogTable, "GOODS");
  SetNumber(kOptMaxLog, 3);
  SetNumber(kOptPeriod, 1);
  Answers()["Запуск по расписанию"] = cellui::cmYes;
  // Half a minute after midnight the first check is not due yet: no size known.
  SetTime(0, 0, 30);
  std::vector<std::string> texts;
  CancelWhen() = [&](const core::tProgress& p) {
    if (!p.Text().starts_with("Текущий")) return false;
    if (texts.empty() || texts.back() != p.Text()) texts.push_back(p.Text());
    // A station writes one more record after the first measure.
    if (texts.size() == 2 && State("GOODS").added == 2) Add("GOODS", 1);
    return State("GOODS").added == 0;
  };
  EXPECT_THROW(Command(), core::EUserInterrupt);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Текущий размер журнала   зап. ожидаемый размер 3 зап.");
  EXPECT_EQ(texts[1], "Текущий размер журнала 2 зап. ожидаемый размер 3 зап.");
  EXPECT_EQ(Live("GOODS"), 3u);
  EXPECT_TRUE(Holds(ProtocolFile(), "Работа завершена"));
}

// The temporary directory holding a run's folder: a killed run's is cleared and the command
// packs; one of a run that lives, one without the run's marker, or one beside other files is
// refused and left.
TEST_F(DriverTest, KilledRunsFolderIsClearedAndAnyOtherRefused) {
  Prepare({{"GOODS"}});
  Answers()["Запуск по расписанию"] = cellui::cmNo;
  const std::string folder = temp_dir_ + "/VETLANPK";
  struct Case {
    const char* name;
    bool marked;
    bool held;     // its run lives
    bool foreign;  // a file of the user's beside it
    bool cleared;
  };
  const Case cases[] = {
      {"killed run", true, false, false, true},
      {"live run", true, true, false, false},
      {"unmarked", false, false, false, false},
      {"beside a file", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Add("GOODS", 2);
    Boxes().clear();
    // What a run leaves when killed in its hot phase: its marker, the description's copy and
    // a table half copied.
    ASSERT_TRUE(core::SCreateDir(folder));
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), folder + "/SHOP.ZST", "copy"), 0u);
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), folder + "/GOODS.ZDT", "half"), 0u);
    if (c.marked) {
      ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), folder + "/VETLANPK.MRK", ""), 0u);
    }
    if (c.foreign) {
      ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), temp_dir_ + "/mine.txt", "x"), 0u);
    }
    core::FileHandle live = core::kInvalidHandle;
    if (c.held) {
      live = core::SFileOpen(folder + "/VETLANPK.MRK", core::kOpenReadWriteShareAll);
      ASSERT_NE(live, core::kInvalidHandle);
      ASSERT_EQ(core::FileLock(live, 0, 1), 0u);
    }
    Command();
    if (live != core::kInvalidHandle) core::FileClose(live);
    if (c.cleared) {
      EXPECT_EQ(Boxes().back(), "Упаковка завершена.");
      EXPECT_EQ(State("GOODS").added, 0u);
      EXPECT_TRUE(DirIsEmpty(temp_dir_));
    } else {
      EXPECT_EQ(Boxes(), std::vector<std::string>{"Временный каталог должен быть пустым."});
      EXPECT_EQ(State("GOODS").added, 2u);
      EXPECT_TRUE(Exists(folder + "/GOODS.ZDT"));
      EXPECT_EQ(Exists(folder + "/VETLANPK.MRK"), c.marked);
      ASSERT_TRUE(core::RemoveDirTree(folder));
      if (c.foreign) core::DeleteFileE(temp_dir_ + "/mine.txt");
      Command();
      EXPECT_EQ(State("GOODS").added, 0u);
    }
  }
}

// While a run lives, its folder is never taken for a killed run's.
TEST_F(DriverTest, LiveRunsFolderIsNotALeftover) {
  Prepare({{"GOODS"}});
  Add("GOODS", 2);
  bool asked = false;
  on_report_ = [&](const std::string& text) {
    if (asked || !text.starts_with("Упаковка таблицы временной БД")) return;
    asked = true;
    EXPECT_FALSE(ClearLeftWorkDirectory(temp_dir_));
    EXPECT_TRUE(Exists(temp_dir_ + "/VETLANPK/SHOP.ZST"));
  };
  EXPECT_TRUE(Run());
  EXPECT_TRUE(asked);
  EXPECT_TRUE(DirIsEmpty(temp_dir_));
}

// A run killed in its exclusive phase left a table whose replace stopped once its data file
// was deleted, and the packed files of another table, one without a constant part yet, still
// waiting beside it: the next run puts the first in place with every change, drops the
// second's, writes both down and packs.
TEST_F(DriverTest, NextRunMendsTheTablesAKilledRunLeft) {
  Prepare({{"GOODS"}, {"PRICES"}});
  Add("GOODS", 5);
  ASSERT_GE(engine::znUpdateTable(FullName("GOODS"), "", "", 96), 0);
  Add("GOODS", 3, "M");
  Add("PRICES", 3);
  ASSERT_TRUE(core::SCreateDir(dir_ / "COPY"));
  ASSERT_TRUE(core::SCreateDir(dir_ / "ZT"));
  for (const char* t : {"GOODS", "PRICES"}) {
    const std::string copy = dir_ / (std::string("COPY/") + t);
    ASSERT_EQ(engine::znTableCopy(copy, FullName(t), "", 1), 0) << t;
    ASSERT_GE(engine::znUpdateTable(copy, "", "", 96), 0) << t;
    ASSERT_EQ(engine::amMovePackedFiles(copy, FullName(t)), 0) << t;
  }
  // A file the killed run was putting in place under its passing name.
  const std::string tech = db_dir_ + "/$TECHTAB";
  ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), tech + "/PRICES.ZDT.PCK", "half"), 0u);
  Add("GOODS", 2, "N");
  db_->CloseUnusedHandlers();
  {
    ZnToolProcess replace({"--trans", db_dir_ + "/TRANS", "--temp", dir_ / "ZT", "--stop-at", "10",
                           "replace", FullName("GOODS")});
    const std::string stopped = replace.Line();
    replace.Kill();
    replace.Wait();
    ASSERT_EQ(stopped, "stopped at rename ZDN");
  }
  engine::tTableHandle broken = nullptr;
  ASSERT_LT(engine::znTableOpen(FullName("GOODS"), "", "", broken, 1), 0);
  Answers()["Запуск по расписанию"] = cellui::cmNo;
  Command();
  EXPECT_EQ(Boxes().back(), "Упаковка завершена.");
  const std::string p = ProtocolFile();
  EXPECT_TRUE(Holds(p, "Таблица GOODS восстановлена после прерванного обслуживания.\r\n"
                       "Таблица PRICES: удалены файлы прерванной упаковки.\r\n"))
      << p;
  EXPECT_TRUE(p.ends_with("Работа завершена\r\n")) << p;
  EXPECT_EQ(Live("GOODS"), 10u);
  EXPECT_EQ(State("GOODS").added, 0u);
  EXPECT_EQ(Live("PRICES"), 3u);
  EXPECT_FALSE(Exists(tech));
  EXPECT_TRUE(DirIsEmpty(temp_dir_));
}

// The driver under the utility's application, as in the program: a signal's close request
// reaches the application through the console while a step of the run shows its progress.
class DriverSignalTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    cellui::InitViews();
    cellui::InitApplicationUnit();
    window_ = std::make_unique<cellui::tCellWindow>(std::make_unique<cellui::tHeadlessDevice>(80, 25));
    cellui::InitConsole();
    app_ = new tVetlanApplication();
    app_->Init();
    // The test's answers, progress objects and status records come before the application's.
    answers_over_app_.emplace(&AnswerBox);
    core::InstallAppEventHandler(core::kEvCreateProgress, core::Proc2EventHandler(MakeProgressHere));
    core::RemoveAppEventHandler(core::kEvSetStatusText, core::Proc2EventHandler(RecordStatus));
    core::InstallAppEventHandler(core::kEvSetStatusText, core::Proc2EventHandler(RecordStatus));
    core::SetProgramExitCode(0);
  }
  void TearDown() override {
    core::RemoveAppEventHandler(core::kEvCreateProgress, core::Proc2EventHandler(MakeProgressHere));
    answers_over_app_.reset();
    cellui::DestroyView(app_);
    cellui::DoneConsole();
    window_.reset();
    cellui::DoneApplicationUnit();
    cellui::DoneViews();
    core::SetProgramExitCode(0);
    DriverTest::TearDown();
  }
  // SIGTERM comes at the first update of a progress whose text, or the status shown last,
  // begins with `step`.
  void SignalAt(std::string step) {
    CancelWhen() = [step, sent = false](const core::tProgress& p) mutable {
      const std::string status = Statuses().empty() ? std::string() : Statuses().back();
      if (!sent && (p.Text().starts_with(step) || status.starts_with(step))) {
        sent = true;
        tMsgRecord r = cellui::SignalCloseRecord(platform::SignalRequest::kTerminate, false);
        cellui::Console()->DoHandleEvent(&r);
      }
      return false;
    };
  }
  using tMsgRecord = cellui::tMsgRecord;
  static void MakeProgressHere(core::tEventCall& call) {
    MakeProgress(call);
    call.Handled = true;
  }

  tVetlanApplication* app_ = nullptr;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> answers_over_app_;
  std::unique_ptr<cellui::tCellWindow> window_;
};

// SIGTERM while a table is copied: the run stops at its next step and cleans up, the protocol
// says why after "Упаковка не завершена!", nobody is asked, and the status is 128 + 15.
TEST_F(DriverSignalTest, StopsTheHotPhaseAtItsNextStep) {
  Prepare({{"GOODS"}, {"PRICES"}});
  Add("GOODS", 5);
  Add("PRICES", 3);
  Answers()["Запуск по расписанию"] = cellui::cmNo;
  SignalAt("Копирование таблицы во временную БД (GOODS)");
  Command();
  const std::string p = ProtocolFile();
  EXPECT_TRUE(p.ends_with("Упаковка не завершена!\r\nРабота программы прекращена по сигналу SIGTERM.\r\n"))
      << p;
  EXPECT_FALSE(Holds(p, "PRICES")) << p;
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Запуск по расписанию (Да) или немедленно (Нет)."});
  EXPECT_EQ(State("GOODS").added, 5u);
  EXPECT_EQ(State("PRICES").added, 3u);
  EXPECT_TRUE(DirIsEmpty(temp_dir_));
  EXPECT_FALSE(Exists(db_dir_ + "/$TECHTAB"));
  EXPECT_EQ(core::ProgramExitCode(), 128 + 15);
  EXPECT_TRUE(cellui::ApplicationEnding());
}

// SIGTERM while the packed tables are put in place: the exclusive phase is never cut short;
// every table is merged, the run completes, and then the command ends without its box.
TEST_F(DriverSignalTest, LetsTheExclusivePhaseFinish) {
  Prepare({{"GOODS"}, {"PRICES"}});
  Add("GOODS", 5);
  Add("PRICES", 3);
  Answers()["Запуск по расписанию"] = cellui::cmNo;
  SignalAt("Добавление новых изменений");
  Command();
  const std::string p = ProtocolFile();
  EXPECT_TRUE(p.ends_with("Работа завершена\r\n")) << p;
  EXPECT_FALSE(Holds(Boxes().back(), "Упаковка завершена"));
  EXPECT_EQ(State("GOODS").added, 0u);
  EXPECT_EQ(State("PRICES").added, 0u);
  EXPECT_EQ(Live("GOODS"), 5u);
  EXPECT_EQ(Live("PRICES"), 3u);
  EXPECT_TRUE(DirIsEmpty(temp_dir_));
  EXPECT_EQ(core::ProgramExitCode(), 128 + 15);
}

// SIGTERM in the scheduled wait: the wait ends silently and no run starts.
TEST_F(DriverSignalTest, EndsTheScheduledWait) {
  Prepare({{"GOODS"}});
  Add("GOODS", 5);
  SetOption(kOptTimes, "12:00");
  Answers()["Запуск по расписанию"] = cellui::cmYes;
  SetTime(10, 0, 0);
  SignalAt("Ожидаем");
  LogText().clear();
  {
    core::ScopedHook<&core::SetLogHook> log(core::LogHook{&KeepLog, nullptr});
    EXPECT_THROW(Command(), core::EUserInterrupt);
  }
  EXPECT_FALSE(Holds(LogText(), "Исключение")) << LogText();
  EXPECT_FALSE(Holds(ProtocolFile(), "Упаковка БД")) << ProtocolFile();
  EXPECT_EQ(State("GOODS").added, 5u);
  // It ended at the signal, not after a simulated day of waiting.
  EXPECT_EQ(clock_.Local().hour, 10);
  EXPECT_EQ(core::ProgramExitCode(), 128 + 15);
}

}  // namespace
}  // namespace packer::testing
