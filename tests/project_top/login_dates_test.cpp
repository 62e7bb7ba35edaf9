// The login date policy through the real login (Ctrl+I's road): the gap since the last
// recorded work, the sessions dated in the future, and the administrator's repair.
#include <algorithm>
#include <string>
#include <vector>

#include "core/exception_show.h"
#include "core/idle_manager.h"
#include "dialogs/dialogs.h"
#include "platform/testing/fake_clock.h"
#include "platform/whole_files.h"
#include "platform/testing/fault_env.h"
#include "project/user_passwords.h"
#include "project_top/project_top.h"
#include "reportwriter/reportwriter.h"
#include "requests/requests.h"
#include "tests/project/users_db.h"

namespace project_top {
namespace {

using project::testing::Boxes;
using project::testing::BoxAnswer;

// USERS, SEANS (with "Проблемн." unless left out), DETAILS and MAINKEYS; no network binding.
dblayer::TSchemaDef* SessionsSchema(bool with_problem) {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("SESDB");
  def->PutDataBaseTitle("Сеансы");
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def, name, name, type, size, 0, "");
  };
  constexpr uint32_t kMain = kFieldMain | kFieldUnique | kFieldKey;
  tpSchemaField* personal = field("ЛичныйКод", ftLongInt, 10);
  tpSchemaField* code = field("КодПольз.", ftCode, 3);
  tpSchemaField* name = field("ИмяПольз.", ftAsciz, 35);
  tpSchemaField* level = field("Уровень", ftByte, 3);
  tpSchemaField* sys = field("СистПароль", ftAsciz, 16);
  tpSchemaField* own = field("ЛичнПароль", ftAsciz, 16);
  tpSchemaField* station = field("КодСтанции", ftLongInt, 10);
  tpSchemaField* session = field("КодСеанса", ftLongInt, 10);
  tpSchemaField* in_date = field("ДатаВхода", ftDate, 8);
  tpSchemaField* in_time = field("ВремяВхода", ftTime, 8);
  tpSchemaField* out_date = field("ДатаВыхода", ftDate, 8);
  tpSchemaField* out_time = field("ВремяВыход", ftTime, 8);
  tpSchemaField* problem = field("Проблемн.", ftBoolean, 1);
  tpSchemaField* menu = field("КодМеню", ftLongInt, 10);
  tpSchemaField* work_date = field("ДатаРаботы", ftDate, 8);
  tpSchemaField* work_time = field("ВремяРабот", ftTime, 8);
  tpSchemaField* changed = field("ДатаИзмен.", ftDate, 8);
  tpSchemaField* table_name = field("Таблица", ftAsciz, 8);
  tpSchemaField* value = field("Значение", ftLongInt, 10);
  auto table = [&](const char* n) {
    TSubSchema* t = CreateSubSchema(def, n, n, "");
    t->PutModeOpen(7);
    t->PutSubFlag(7);
    return t;
  };
  TSubSchema* users = table("USERS");
  CreateSubSchemaField(users, personal, kMain, "Ответств.", "");
  CreateSubSchemaField(users, code, kFieldKey, "", "");
  CreateSubSchemaField(users, name, 0, "", "");
  CreateSubSchemaField(users, level, 0, "", "");
  CreateSubSchemaField(users, sys, kFieldKey, "", "");
  CreateSubSchemaField(users, own, kFieldKey, "", "");
  TSubSchema* seans = table("SEANS");
  // Unbound sessions take no main key of a range: their codes are the test's own.
  CreateSubSchemaField(seans, session, kFieldKey, "", "");
  CreateSubSchemaField(seans, in_date, 0, "", "");
  CreateSubSchemaField(seans, in_time, 0, "", "");
  CreateSubSchemaField(seans, out_date, 0, "", "");
  CreateSubSchemaField(seans, out_time, 0, "", "");
  CreateSubSchemaField(seans, station, kFieldKey, "", "");
  if (with_problem) CreateSubSchemaField(seans, problem, 0, "", "");
  TSubSchema* details = table("DETAILS");
  CreateSubSchemaField(details, session, kFieldKey, "", "");
  CreateSubSchemaField(details, work_date, 0, "", "");
  CreateSubSchemaField(details, work_time, 0, "", "");
  CreateSubSchemaField(details, menu, 0, "", "");
  CreateSubSchemaField(details, changed, 0, "", "");
  // The main keys the sessions take.
  TSubSchema* mainkeys = table("MAINKEYS");
  CreateSubSchemaField(mainkeys, table_name, kFieldKey, "", "");
  CreateSubSchemaField(mainkeys, value, 0, "", "");
  def->ConstrAliases();
  return def;
}

std::vector<std::string>& Shown() {
  static std::vector<std::string> shown;
  return shown;
}
void RecordShown(const std::exception& e, const void*) { Shown().push_back(e.what()); }

constexpr const char* kFailed = "Вход в систему не выполнен!";

// The texts of the files the viewer was asked to show (no window is made).
std::vector<std::string>& Viewed() {
  static std::vector<std::string> viewed;
  return viewed;
}
void RecordView(core::tEventCall& call) {
  auto* p = static_cast<dialogs::tEvent_CreateFileViewWin*>(call.Data);
  std::string text;
  platform::ReadWholeFile(platform::GetEnv(), core::OsFileName(p->FileName), &text);
  Viewed().push_back(text);
  call.Handled = true;
}

class LoginDatesTest : public project::testing::UsersDbTest {
 protected:
  void SetUp() override {
    UsersDbTest::SetUp();
    requests::InitRequests();
    reportwriter::InitReportWriter();
    InitProjectTop();
    Viewed().clear();
    core::InstallAppEventHandler(dialogs::kEvCreateFileViewWin, core::Proc2EventHandler(&RecordView));
    Shown().clear();
    previous_show_ = core::SetShowExceptionHook(RecordShown);
    core::Owned<dblayer::tMemRecord> net = dblayer::CreateDBMSSetting();
    net->SetAsString("NetName", "ST1");
    dblayer::ActualizeNetConfigure(*net);
    project::SetPasswordPairAsker([this](uint16_t, std::string& a, std::string& b) {
      if (answers_.empty()) return false;
      a = answers_.front().first;
      b = answers_.front().second;
      answers_.erase(answers_.begin());
      return true;
    });
  }
  void TearDown() override {
    project::SetPasswordPairAsker(nullptr);
    core::SetShowExceptionHook(previous_show_);
    dblayer::ResetNetValues();
    core::RemoveAppEventHandler(dialogs::kEvCreateFileViewWin, core::Proc2EventHandler(&RecordView));
    DoneProjectTop();
    reportwriter::DoneReportWriter();
    requests::DoneRequests();
    UsersDbTest::TearDown();
  }
  // Иванов the administrator (level 0, 111/222) and Петров (level 3, 333/444).
  void Start(bool with_problem = true) {
    Open(SessionsSchema(with_problem));
    AddUser(1, "Иванов", 0, "111", "222");
    AddUser(2, "Петров", 3, "333", "444");
    ASSERT_NE(Reopen(), nullptr);
  }
  void AddUser(int32_t key, const char* name, int level, const char* sys, const char* own) {
    Add("USERS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("ЛичныйКод", key);
      const uint8_t code[4] = {uint8_t(key), 0, 0, 0};
      r.SetField(r.FieldFromName("КодПольз."), code);
      r.SetAsString("ИмяПольз.", name);
      r.SetAsInteger("Уровень", level);
      r.SetAsString("СистПароль", project::StoredUserPassword("СистПароль", name, sys, 16));
      r.SetAsString("ЛичнПароль", project::StoredUserPassword("ЛичнПароль", name, own, 16));
    });
  }
  // A closed session; days and seconds from now (negative: past).
  void AddSession(int32_t code, int entry_days, int exit_days, int32_t exit_time = 0) {
    const uint16_t today = core::Today();
    Add("SEANS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КодСеанса", code);
      r.SetAsInteger("ДатаВхода", today + entry_days);
      r.SetAsInteger("ВремяВхода", 3600);
      r.SetAsInteger("ДатаВыхода", today + exit_days);
      r.SetAsInteger("ВремяВыход", exit_time);
    });
  }
  void AddDetail(int32_t session, int work_days, int changed_days) {
    const uint16_t today = core::Today();
    Add("DETAILS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КодСеанса", session);
      r.SetAsInteger("ДатаРаботы", today + work_days);
      r.SetAsInteger("ВремяРабот", 3600);
      r.SetAsInteger("ДатаИзмен.", today + changed_days);
    });
  }
  // Logs in through the login road; whether a session record was added.
  bool Login(const char* sys, const char* own) {
    answers_.push_back({sys, own});
    const size_t before = Values("SEANS", "КодСеанса").size();
    project::CheckUserPassword();
    return Values("SEANS", "КодСеанса").size() > before;
  }
  // The sessions' "Проблемн." marks, in record order.
  std::vector<int32_t> Marks() {
    core::Owned<dblayer::tTable> t(dblayer::OpenTable(db_, "SEANS"));
    std::vector<int32_t> marks;
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      t->ItemGet(i);
      marks.push_back(t->Rec()->GetAsBoolean(kProblemField));
    }
    return marks;
  }
  void SetSetting(const char* name, int32_t value) { project::SetDefaults(name, &value); }

  std::vector<std::pair<std::string, std::string>> answers_;
  core::ShowExceptionHook previous_show_ = nullptr;
  platform::FakeClock clock_{platform::CivilTime{2026, 3, 2, 9, 15, 0, 0, 1}};
  platform::ScopedEnv scoped_{&clock_};
};

TEST_F(LoginDatesTest, TheGapSinceTheLastWork) {
  struct Case {
    const char* what;
    int32_t check;      // "КонтрВремя"
    int32_t gap;        // "РазрывДней"
    int last_exit;      // days from today; 1 = no session at all
    int last_change;    // a detail's change, days from today (1: none)
    bool user_passes;
  } cases[] = {
      {"a gap of exactly the allowed days passes", 1, 15, -15, 1, true},
      {"one day more fails", 1, 15, -16, 1, false},
      {"the allowed days come from the settings", 1, 20, -20, 1, true},
      {"a detail changed later counts as work", 1, 15, -30, -2, true},
      {"the check switched off lets anything pass", 0, 15, -400, 1, true},
      {"no recorded dates: only the administrator", 1, 15, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    SetSetting("КонтрВремя", c.check);
    SetSetting("РазрывДней", c.gap);
    if (c.last_exit <= 0) AddSession(10, c.last_exit - 1, c.last_exit);
    if (c.last_change <= 0) AddDetail(10, c.last_exit, c.last_change);
    Boxes().clear();
    EXPECT_EQ(Login("333", "444"), c.user_passes);
    if (c.user_passes) {
      EXPECT_EQ(Boxes(), (std::vector<std::string>{"Добро пожаловать, Петров!"}));
      EXPECT_EQ(Shown(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(Shown(), (std::vector<std::string>{kMsgGapTooLong}));
      EXPECT_EQ(Boxes(), (std::vector<std::string>{kFailed}));
      EXPECT_EQ(project::SessionUserCode(), 0);
    }
    // The administrator is warned at most, and works.
    Boxes().clear();
    Shown().clear();
    EXPECT_TRUE(Login("111", "222"));
    std::vector<std::string> admin_boxes;
    if (!c.user_passes) admin_boxes.push_back(kMsgGapTooLong);
    admin_boxes.push_back("Добро пожаловать, Иванов!");
    EXPECT_EQ(Boxes(), admin_boxes);
    EXPECT_EQ(Shown(), std::vector<std::string>{});
    TearDown();
    SetUp();
  }
}

TEST_F(LoginDatesTest, TheMessageOfTheGapBeginsWithALatinC) {
  EXPECT_EQ(kMsgGapTooLong[0], 'C');
}

TEST_F(LoginDatesTest, ASessionDatedInTheFutureIsRepairedByTheAdministrator) {
  Start();
  AddSession(10, -2, -1);
  AddSession(11, -1, 0, 9 * 3600 + 20 * 60);  // left five minutes from now
  AddSession(12, -1, -1);
  AddDetail(12, 3, -1);                        // worked three days from now
  // A user is refused, nothing recorded.
  EXPECT_FALSE(Login("333", "444"));
  EXPECT_EQ(Shown(), (std::vector<std::string>{kMsgBadSessions}));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kFailed}));
  EXPECT_EQ(Values("SEANS", "КодСеанса"), (std::vector<int32_t>{10, 11, 12}));
  // The administrator who cancels the repair logs in; nothing is marked.
  Boxes().clear();
  Shown().clear();
  BoxAnswer() = 11;
  EXPECT_TRUE(Login("111", "222"));
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0], "Добро пожаловать, Иванов!");
  EXPECT_EQ(Boxes()[1],
            "В протоколах сеансов обнаружены записи с некорректными значениями системной даты и "
            "времени. Это может быть вызвано как намеренным изменением даты и времени на одной из "
            "рабочих станций, так и рассинхронизацией времени с сервером. На данной станции дата и "
            "время входа в систему равны: 02/03/2026, 09:15:00. Программа отметит проблемные "
            "записи в \"Сеансы работы\" и предоставит на экране их протокол.");
  EXPECT_EQ(Marks(), (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_FALSE(ExclusiveHoldPending());
  // After OK: the bad sessions are marked and the database is to be held at the next idle.
  Boxes().clear();
  BoxAnswer() = 10;
  EXPECT_TRUE(Login("111", "222"));
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_TRUE(ExclusiveHoldPending());
  // Sessions 11 and 12 marked; the two administrator's sessions and 10 are not.
  std::vector<int32_t> codes = Values("SEANS", "КодСеанса"), marks = Marks();
  ASSERT_EQ(codes.size(), marks.size());
  for (size_t i = 0; i < codes.size(); ++i)
    EXPECT_EQ(marks[i], codes[i] == 11 || codes[i] == 12 ? 1 : 0) << codes[i];
  // Once marked, the next login passes without a question.
  Boxes().clear();
  Shown().clear();
  EXPECT_TRUE(Login("333", "444"));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Добро пожаловать, Петров!"}));
  EXPECT_TRUE(Shown().empty());
  // The next idle event holds the database exclusively and says so.
  for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) core::DisposeObject(*it);
  owned_.clear();
  Boxes().clear();
  core::SendEvent(core::GetAppEventList(), core::kEvIdle, nullptr);
  EXPECT_FALSE(ExclusiveHoldPending());
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kMsgHeldExclusively}));
  EXPECT_EQ(dblayer::ZnStartMode(), dblayer::kZnModeExclusiveStart);
}

TEST_F(LoginDatesTest, WithoutTheMarkTheAdministratorIsAskedAtEveryLogin) {
  Start(false);
  AddSession(10, -1, 1);
  for (int round = 0; round < 2; ++round) {
    Boxes().clear();
    EXPECT_TRUE(Login("111", "222"));
    ASSERT_EQ(Boxes().size(), 2u) << round;
    const std::string& question = Boxes()[1];
    EXPECT_NE(question.find(".\r\x03--- * ---\rДанное сообщение будет появляться до тех пор, пока в "
                            "подсхему \"SEANS\" не будет добавлено поле с именем \"Проблемн.\" типа "
                            "Boolean."),
              std::string::npos)
        << question;
    EXPECT_TRUE(ExclusiveHoldPending());
  }
  EXPECT_FALSE(Login("333", "444"));
}

// The repair's report: the database's "RWF\TIME_.RWF" over the bad sessions when it has one,
// else the program's own form, written into "TIME.DOC" beside the database without a log.
TEST_F(LoginDatesTest, TheRepairReportsTheBadSessionsByTheDatabasesFormElseItsOwn) {
  Start(false);
  AddSession(10, -2, -1);
  AddSession(11, -1, 1);
  // Other programs of the build may keep files in the same temporary folder meanwhile.
  auto reports = [] {
    std::vector<platform::DirEntry> entries;
    platform::GetEnv().ListDirectory(core::OsFileName(core::GetTempDir()), &entries);
    std::vector<std::string> names;
    for (const platform::DirEntry& e : entries)
      if (e.name.rfind("rpt", 0) == 0) names.push_back(e.name);
    return names;
  };
  const std::vector<std::string> before = reports();
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own);
    if (own) {
      core::Owned<reportwriter::tFSCol> form = LoadBuiltInForm(false);
      auto* title = dynamic_cast<reportwriter::tRFStr*>(form->Line(0)->Field(0));
      ASSERT_NE(title, nullptr);
      title->Text = "Свой отчет";
      platform::GetEnv().CreateDirectory(dir_ / "RWF");
      reportwriter::SaveRWF(*form, dir_ / "RWF/TIME_.RWF", nullptr);
    }
    Viewed().clear();
    EXPECT_TRUE(Login("111", "222"));
    ASSERT_EQ(Viewed().size(), 1u);
    const std::string& report = Viewed()[0];
    EXPECT_NE(report.find(own ? "Свой отчет" : "Сеансы с проблемной датой"), std::string::npos) << report;
    // Session 11 left today and comes back tomorrow; 10 is past.
    EXPECT_NE(report.find("\r\n11 "), std::string::npos) << report;
    EXPECT_EQ(report.find("\r\n10 "), std::string::npos) << report;
    std::string doc;
    const bool written = platform::ReadWholeFile(platform::GetEnv(), dir_ / "TIME.DOC", &doc) == 0;
    EXPECT_EQ(written, !own);
    std::remove((dir_ / "TIME.DOC").c_str());
  }
  // No report of the runs is left in the temporary folder (the engine keeps its own there).
  for (const std::string& name : reports())
    EXPECT_NE(std::find(before.begin(), before.end(), name), before.end()) << name;
}

// The program's own forms are stored as form-file images, byte for byte; the one that names
// the stations does not match a database without STATIONS and is refused as a form file is.
TEST_F(LoginDatesTest, TheBuiltInFormsAreFixedImages) {
  Start();
  for (const bool stations : {true, false}) {
    SCOPED_TRACE(stations);
    const std::string golden = std::string(VT_SOURCE_DIR) + "/tests/project_top/golden/" +
                               (stations ? "strcol_stations.rwf" : "strcol_nostations.rwf");
    const std::string image = BuiltInFormImage(stations);
    if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) platform::WriteWholeFile(platform::GetEnv(), golden, image);
    std::string bytes;
    ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), golden, &bytes), 0u);
    EXPECT_EQ(image, bytes);
    std::string raised;
    try {
      LoadBuiltInForm(stations);
    } catch (const core::EError& e) {
      raised = e.what();
    }
    EXPECT_EQ(raised.rfind("Отчет не соответствует структуре БД!", 0) == 0, stations) << raised;
  }
}

// A write failing before the commit leaves every session as it was; one failing after it (the
// transaction log's) leaves the marking done and answers success.
TEST_F(LoginDatesTest, AFailedMarkingLeavesEverySessionAsItWas) {
  Start();
  for (int32_t code = 10; code < 14; ++code) AddSession(code, -1, 1);
  const std::vector<int32_t> before = Marks();
  // Fail each write of the marking in turn until one marking goes through.
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 200);
    core::Owned<dblayer::tTable> bad = GetBadSeans();
    ASSERT_NE(bad, nullptr);
    ASSERT_EQ(bad->tItemNum(), 4);
    platform::FaultEnv fault;
    platform::ScopedEnv scoped(&fault);
    fault.FailNth(platform::FaultEnv::Op::kWrite, nth, 112);
    bool failed = false;
    try {
      SetProblem(bad.get());
    } catch (const std::exception&) {
      failed = true;
    }
    if (!failed) break;
    fault.FailNth(platform::FaultEnv::Op::kWrite, 0, 0);
    EXPECT_EQ(Marks(), before) << nth;
  }
  EXPECT_EQ(Marks(), (std::vector<int32_t>{1, 1, 1, 1}));
  bool found = true;
  EXPECT_TRUE(CheckBadSeans(found));
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace project_top
