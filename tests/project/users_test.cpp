// The station check when the main database opens, the login road, the sessions and the
// personal password change, over a database with the user technology.
#include <algorithm>
#include <cstring>
#include <functional>

#include "cellui/cellui.h"
#include "core/exception_show.h"
#include "core/progress.h"
#include "core/scoped_hook.h"
#include "platform/testing/fake_clock.h"
#include "project/data_changers.h"
#include "project/dbms_settings.h"
#include "project/session_state.h"
#include "project/sessions.h"
#include "project/user_passwords.h"
#include "tests/project/users_db.h"

namespace project::testing {
namespace {

using dblayer::testing::ErrorOf;

// Equals 3145728. The keys of this installation's users, stations and sessions start right above
// it, so the first is kLow3 + 1, while most records planted for another installation use (4 << 20)
// + 1.
constexpr int32_t kLow3 = 3 << 20;

// The list is a function-local static because the hook below is a plain function without a fixture
// pointer. It outlives a test, so SetUp has to clear it.
std::vector<std::string>& Shown() {
  static std::vector<std::string> shown;
  return shown;
}
// Keeps the text of an exception the program shows instead of throwing on, so that a test can
// still assert a failure which CheckUserPassword handled itself.
void RecordShown(const std::exception& e, const void*) { Shown().push_back(e.what()); }

// Fixture for the login tests. It gives the program the station name ST1, records shown exceptions
// and replaces the password dialog with a queue of prepared answers. What SetUp installs is global
// to the program, so TearDown has to undo it.
class UsersTest : public UsersDbTest {
 protected:
  void SetUp() override {
    UsersDbTest::SetUp();
    Shown().clear();
    previous_show_ = core::SetShowExceptionHook(RecordShown);
    // The station check looks for this NetName among the STATIONS records, so a test that wants
    // another station must build new settings and actualize them before reopening.
    core::Owned<dblayer::tMemRecord> net = dblayer::CreateDBMSSetting();
    net->SetAsString("NetName", "ST1");
    dblayer::ActualizeNetConfigure(*net);
    // Stands in for the password dialog. Each call notes the help number and takes one pair from
    // the front of the queue; an empty queue answers false, which is how the tests play a
    // cancelled dialog.
    SetPasswordPairAsker([this](uint16_t help, std::string& a, std::string& b) {
      asked_.push_back(help);
      if (answers_.empty()) return false;
      a = answers_.front().first;
      b = answers_.front().second;
      answers_.erase(answers_.begin());
      // A half-filled pair counts as a cancel too, but it is already removed from the queue:
      // Answer("111", "") uses up one prompt and yields false.
      return !a.empty() && !b.empty();
    });
  }
  void TearDown() override {
    // A login switches commands of the whole program: the next test starts with them on.
    SetRightsBoundCommandsState(true);
    // The installed asker captures this fixture, so it must be gone before the fixture is
    // destroyed.
    SetPasswordPairAsker(nullptr);
    core::SetShowExceptionHook(previous_show_);
    dblayer::ResetNetValues();
    UsersDbTest::TearDown();
  }
  // Pads a user code with zeros to four bytes, so {1} becomes 1, 0, 0, 0. SetField receives only a
  // pointer and no length, so the buffer must not be shorter than the field. Code {1, 1} is a
  // subordinate of code {1}.
  static std::vector<uint8_t> Code(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> code(bytes);
    code.resize(4, 0);
    return code;
  }
  // Writes the record straight into USERS, past the changer and its checks, so a test can plant
  // duplicates or old data. With hashed false both passwords are stored as typed. Department 70 is
  // this installation; the tests pass 80 for another one.
  void AddUser(int32_t key, const char* name, int level, const char* sys, const char* own,
               std::vector<uint8_t> code, bool hashed = true, int32_t depart = 70) {
    Add("USERS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("ЛичныйКод", key);
      r.SetField(r.FieldFromName("КодПольз."), code.data());
      r.SetAsString("ИмяПольз.", name);
      r.SetAsInteger("Уровень", level);
      // The stored form depends on the field name and the user's name as well as the password, so
      // two users with the same pair are each stored under their own name.
      r.SetAsString("СистПароль", hashed ? StoredUserPassword("СистПароль", name, sys, 16) : sys);
      r.SetAsString("ЛичнПароль", hashed ? StoredUserPassword("ЛичнПароль", name, own, 16) : own);
      r.SetAsInteger("КодПодр", depart);
    });
  }
  void AddStation(int32_t key, const char* name, int level, int32_t depart = 70) {
    Add("STATIONS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КодСтанции", key);
      r.SetAsString("ИмяСтанции", name);
      r.SetAsInteger("Уровень", level);
      r.SetAsInteger("КодПодр", depart);
    });
  }
  // Departments, the station ST1 (level 2) and Иванов (level 1, 111/222).
  void Standard() {
    Open();
    AddDepartments();
    AddStation(kLow3 + 1, "ST1", 2);
    AddUser(kLow3 + 1, "Иванов", 1, "111", "222", Code({1}));
  }
  // Queues one pair for one prompt. Answers are used in the order given, and those a test leaves
  // unused vanish with the fixture.
  void Answer(const char* a, const char* b) { answers_.push_back({a, b}); }

  std::vector<std::pair<std::string, std::string>> answers_;
  // Help numbers of the prompts in the order they appeared: 1006 when the user's current passwords
  // are asked, 1007 when a new personal password is asked.
  std::vector<uint16_t> asked_;
  core::ShowExceptionHook previous_show_ = nullptr;
  // Time stands still at 09:15 unless a test advances it, which makes the entry and exit times in
  // SEANS exact.
  platform::FakeClock clock_{platform::CivilTime{2026, 3, 2, 9, 15, 0, 0, 1}};
  // Takes the address of clock_, so it must stay declared after it: members are built in this
  // order and destroyed in reverse.
  platform::ScopedEnv scoped_{&clock_};
};

// Reopens the database under four station setups and compares the result with the station's level
// and code kept in the session. A larger number means a lower level, and 255 is the lowest.
TEST_F(UsersTest, StationCheck) {
  struct Case {
    const char* what;
    // Parts the schema is built without, either a whole table or a single field written as
    // table.field.
    std::vector<std::string> leave_out;
    bool register_station;
    bool verify;
    bool opens;
    int station_level;
    int32_t station_code;
  } cases[] = {
      {"no STATIONS: every station may work", {"STATIONS"}, false, true, true, 0, 0},
      {"STATIONS without names: the lowest level", {"STATIONS.ИмяСтанции"}, false, true, true, 255, 0},
      {"a registered station", {}, true, true, true, 2, kLow3 + 1},
      {"an unregistered station is refused", {}, false, true, false, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Boxes().clear();
    Open(UsersSchema(c.leave_out));
    AddDepartments();
    AddUser(kLow3 + 1, "Иванов", 1, "111", "222", Code({1}));
    // Only the last case reaches the else branch and passes both its tests: there the schema has
    // STATIONS and nothing was left out. The comma joins both AddStation calls into one statement,
    // so neither runs for the other cases.
    if (c.register_station) AddStation(kLow3 + 1, "ST1", 2);
    // Another installation's station of the same name does not count.
    else if (db_->Schema()->FindSubSchemaAddr("STATIONS") != nullptr && c.leave_out.empty())
      AddStation(kLow3 + 1, "ST2", 0), AddStation((4 << 20) + 1, "ST1", 0, 80);
    // A refused station makes Reopen give null after one message box; it does not throw here.
    EXPECT_EQ(Reopen() != nullptr, c.opens);
    EXPECT_EQ(SessionStationLevel(), c.station_level);
    EXPECT_EQ(SessionStationCode(), c.station_code);
    if (!c.opens) {
      ASSERT_EQ(Boxes().size(), 1u);
      EXPECT_EQ(Boxes()[0],
                "Имя рабочей станции \"ST1\" отсутствует в списке рабочих станций.\rОбратитесь к "
                "администратору!");
    } else {
      EXPECT_TRUE(Boxes().empty());
      // Nobody logged in yet: the session has the lowest level.
      EXPECT_EQ(SessionLevel(), 255);
      EXPECT_EQ(CurrentUserLevel(), 255);
    }
    // Each case needs a fresh database and session, so the fixture is rebuilt by hand. Ending on
    // SetUp keeps the pairs balanced, since the framework calls TearDown once more after the test.
    TearDown();
    SetUp();
  }
}

// The only station record belongs to department 80, so this installation has none. Whether the
// open then succeeds depends on the answer to the kEvCheckStationsForPrjID event.
TEST_F(UsersTest, WithoutVerificationAnInstallationWithoutStationsOpens) {
  Open();
  AddDepartments();
  AddUser(kLow3 + 1, "Иванов", 1, "111", "222", Code({1}));
  AddStation((4 << 20) + 1, "ST1", 0, 80);
  // Answers the event by writing 0 into the byte behind Data, which turns the verification off.
  // The lambda captures nothing, and the same one is used for installing and removing the handler.
  auto no_verify = [](core::tEventCall& call) {
    *static_cast<uint8_t*>(call.Data) = 0;
    call.Handled = true;
  };
  core::InstallAppEventHandler(kEvCheckStationsForPrjID, core::Proc2EventHandler(no_verify));
  EXPECT_NE(Reopen(), nullptr);
  EXPECT_EQ(SessionStationCode(), 0);
  // A station without its record may open the database but nobody logs in there.
  Answer("111", "222");
  EXPECT_EQ(ErrorOf([] { CheckUserPassword(); }),
            "Имя рабочей станции \"ST1\" отсутствует в списке рабочих станций.\rОбратитесь к "
            "администратору!");
  // The refusal comes before any prompt, so the queued pair is still unused: the station is
  // checked ahead of the passwords.
  EXPECT_TRUE(asked_.empty());
  core::RemoveAppEventHandler(kEvCheckStationsForPrjID, core::Proc2EventHandler(no_verify));
  // Verified, the installation's missing stations stop the open.
  EXPECT_EQ(ErrorOf([&] { Reopen(); }),
            "В списке рабочих станций отсутствуют записи с значением в поле \"КодПодр\", "
            "соответствующим сетевой привязке программы.");
}

// Follows one session from login to quit through both the session state and its SEANS record, with
// the clock moved on by an hour in between.
TEST_F(UsersTest, LoginOpensASessionAndQuitClosesIt) {
  Standard();
  ASSERT_NE(Reopen(), nullptr);
  Answer("111", "222");
  CheckUserPassword();
  EXPECT_EQ(asked_, (std::vector<uint16_t>{1006}));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], "Добро пожаловать, Иванов!");
  EXPECT_EQ(SessionUserCode(), kLow3 + 1);
  EXPECT_EQ(SessionUserName(), "Иванов");
  EXPECT_EQ(SessionUserLevel(), 1);
  // The session takes the weaker of the two levels, the larger number: the user has 1 and the
  // station 2, so the result is 2.
  EXPECT_EQ(SessionLevel(), 2);
  EXPECT_EQ(CurrentUserLevel(), 2);
  EXPECT_EQ(dblayer::CurrentUserCode(), kLow3 + 1);
  // All twelve rights are set because the user's own level is 1; the session level of 2 does not
  // take them away.
  EXPECT_EQ(CurrentItemRights(), (tItemRights{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(SessionCode(), kLow3 + 1);
  EXPECT_EQ(Values("SEANS", "КодСеанса"), (std::vector<int32_t>{kLow3 + 1}));
  EXPECT_EQ(Values("SEANS", "КодСтанции"), (std::vector<int32_t>{kLow3 + 1}));
  EXPECT_EQ(Values("SEANS", "КодПодр"), (std::vector<int32_t>{70}));
  // Times are stored as seconds since midnight: 9 * 3600 + 15 * 60 = 33300.
  EXPECT_EQ(Values("SEANS", "ВремяВхода"), (std::vector<int32_t>{9 * 3600 + 15 * 60}));
  // A zero exit date marks a session that is still open.
  EXPECT_EQ(Values("SEANS", "ДатаВыхода"), (std::vector<int32_t>{0}));
  // A second connect while the session is open changes nothing.
  clock_.Advance(3600 * 1000);
  // The clock now stands at 10:15. A connect that ignored the open session would leave a second
  // SEANS record.
  ConnectUSER();
  EXPECT_EQ(Values("SEANS", "КодСеанса"), (std::vector<int32_t>{kLow3 + 1}));
  DisConnectUSER();
  EXPECT_EQ(SessionCode(), 0);
  // The exit time is 36900, one hour after the entry at 33300. The date has not changed, so the
  // exit date must equal the entry date.
  EXPECT_EQ(Values("SEANS", "ВремяВыход"), (std::vector<int32_t>{10 * 3600 + 15 * 60}));
  EXPECT_EQ(Values("SEANS", "ДатаВыхода"), Values("SEANS", "ДатаВхода"));
  EXPECT_NE(Values("SEANS", "ДатаВыхода")[0], 0);
  // Without a session nothing more happens.
  DisConnectUSER();
  EXPECT_EQ(Values("SEANS", "КодСеанса").size(), 1u);
}

// Each refused login has to throw and leave no trace: no user, the lowest level 255, no session
// code, no SEANS record and no welcome box.
TEST_F(UsersTest, LoginRefusals) {
  Standard();
  AddUser(kLow3 + 2, "Петров", 3, "333", "444", Code({2}));
  AddUser(kLow3 + 3, "Сидоров", 3, "333", "444", Code({3}));
  // The same pair in another installation is not this one's.
  AddUser((4 << 20) + 1, "Иванов", 0, "111", "222", Code({1}), true, 80);
  ASSERT_NE(Reopen(), nullptr);
  struct Case {
    const char* what;
    const char* sys;
    const char* own;
    std::string error;
  } cases[] = {
      {"cancelled", nullptr, nullptr, "Нарушение права доступа!"},
      {"an empty input", "111", "", "Нарушение права доступа!"},
      {"a wrong personal password", "111", "223", "Нарушение права доступа!"},
      {"two users of one pair", "333", "444",
       "Указаному паролю соответствует более одного пользователя.\rОбратитесь к администратору!"},
  };
  for (const Case& c : cases) {
    // The cancelled case queues nothing, so the asker finds an empty queue and answers false.
    if (c.sys != nullptr) Answer(c.sys, c.own);
    EXPECT_EQ(ErrorOf([] { CheckUserPassword(); }), c.error) << c.what;
    EXPECT_EQ(SessionUserCode(), 0) << c.what;
    EXPECT_EQ(SessionLevel(), 255) << c.what;
    EXPECT_EQ(SessionCode(), 0) << c.what;
  }
  EXPECT_TRUE(Values("SEANS", "КодСеанса").empty());
  EXPECT_TRUE(Boxes().empty());
}

// A handler of the login check can stop a login whose passwords are right in two ways, by setting
// Refuse or by raising an exception. Neither may leave a user or a session behind.
TEST_F(UsersTest, TheLoginCheckMayRefuseOrFail) {
  Standard();
  AddUser(kLow3 + 2, "Петров", 3, "333", "444", Code({2}));
  ASSERT_NE(Reopen(), nullptr);
  // Static so that the handler, a lambda without captures, can read it. It keeps its value after
  // the test, hence the reset at the end.
  static int mode = 0;
  auto check = [](core::tEventCall& call) {
    // Refuse ends the login quietly, without a box or a shown exception, as the handler is
    // expected to have decided the matter itself.
    if (mode == 1) static_cast<tEvent_UserLogin*>(call.Data)->Refuse = 1;
    if (mode == 2) core::Raise(core::EError("Дата входа вне допустимого периода"));
  };
  core::InstallAppEventHandler(kEvUserLoginCheck, core::Proc2EventHandler(check));
  mode = 1;
  Answer("333", "444");
  CheckUserPassword();
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(SessionCode(), 0);
  EXPECT_EQ(SessionUserCode(), 0);
  // The refused user's level is not taken: the rights follow nobody's.
  EXPECT_EQ(CurrentItemRights(), tItemRights{});
  mode = 2;
  Answer("111", "222");
  // The handler's exception does not leave CheckUserPassword. Its text goes through the show hook,
  // and a box then says that the login was not carried out.
  CheckUserPassword();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Дата входа вне допустимого периода"}));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Вход в систему не выполнен!"}));
  EXPECT_EQ(SessionCode(), 0);
  EXPECT_EQ(SessionUserCode(), 0);
  EXPECT_TRUE(Values("SEANS", "КодСеанса").empty());
  core::RemoveAppEventHandler(kEvUserLoginCheck, core::Proc2EventHandler(check));
  mode = 0;
}

TEST_F(UsersTest, ALevelAboveOneClearsTheItemRights) {
  Standard();
  AddUser(kLow3 + 2, "Петров", 3, "333", "444", Code({2}));
  ASSERT_NE(Reopen(), nullptr);
  Answer("333", "444");
  CheckUserPassword();
  EXPECT_EQ(SessionUserLevel(), 3);
  // Here the user's level decides: the larger of 3 for the user and 2 for the station is 3.
  EXPECT_EQ(SessionLevel(), 3);
  EXPECT_EQ(CurrentItemRights(), tItemRights{});
  // The next login closes the first session and opens its own.
  Answer("111", "222");
  CheckUserPassword();
  EXPECT_EQ(CurrentItemRights(), (tItemRights{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  // The second login leaves two records, keys kLow3 + 1 and kLow3 + 2. The first now has an exit
  // time, while the second still holds 0.
  EXPECT_EQ(Values("SEANS", "КодСеанса"), (std::vector<int32_t>{kLow3 + 1, kLow3 + 2}));
  EXPECT_NE(Values("SEANS", "ВремяВыход")[0], 0);
  EXPECT_EQ(Values("SEANS", "ВремяВыход")[1], 0);
}

TEST_F(UsersTest, AccessCategoryAndMenuChoices) {
  Standard();
  AddUser(kLow3 + 2, "Петров", 3, "333", "444", Code({2}));
  AddUser(kLow3 + 3, "Сидоров", 0, "555", "666", Code({3}));
  // The order of adding matters. For session level 2 both records qualify, as 5 and 2 are not
  // below 2, and the earlier one gives category 7. For level 3 only the record of level 5
  // qualifies, again 7.
  for (auto [level, category] : {std::pair{5, 7}, std::pair{2, 9}})
    Add("S_ACCESS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("Уровень", level);
      r.SetAsInteger("КатгДоступ", category);
    });
  ASSERT_NE(Reopen(), nullptr);
  // Nothing is recorded without a session.
  MarkChoice(41);
  EXPECT_TRUE(Values("DETAILS", "КодМеню").empty());
  struct Case {
    const char* sys;
    const char* own;
    int session_level;
    int category;
  } cases[] = {
      {"111", "222", 2, 7},  // the first record at or above the session's level
      {"333", "444", 3, 7},
  };
  for (const Case& c : cases) {
    // The second pass logs in over the first user's open session, so after the loop the current
    // session is that of the level 3 user.
    Answer(c.sys, c.own);
    CheckUserPassword();
    EXPECT_EQ(SessionLevel(), c.session_level);
    EXPECT_EQ(SessionAccessCategory(), c.category);
  }
  MarkChoice(42);
  EXPECT_EQ(Values("DETAILS", "КодМеню"), (std::vector<int32_t>{42}));
  // A menu choice is tied to the session open at that moment, here the second one.
  EXPECT_EQ(Values("DETAILS", "КодСеанса"), (std::vector<int32_t>{SessionCode()}));
}

// A user stored with passwords in the clear can log in, and that login rewrites both fields in the
// hashed form.
TEST_F(UsersTest, AClearPasswordOfBeforeIsHashedAtTheFirstLogin) {
  Standard();
  AddUser(kLow3 + 2, "Петров", 0, "333", "444", Code({2}), false);
  ASSERT_NE(Reopen(), nullptr);
  Answer("333", "444");
  CheckUserPassword();
  ASSERT_EQ(SessionUserCode(), kLow3 + 2);
  core::Owned<dblayer::tTable> users(dblayer::OpenTable(db_, "USERS"));
  // Item 2 is the user added after the one from Standard. The table is opened separately to read
  // what was stored, not what the session remembers.
  users->ItemGet(2);
  EXPECT_EQ(users->Rec()->GetAsString("СистПароль"), StoredUserPassword("СистПароль", "Петров", "333", 16));
  EXPECT_EQ(users->Rec()->GetAsString("ЛичнПароль"), StoredUserPassword("ЛичнПароль", "Петров", "444", 16));
  // The same typed pair must match again, this time against the hashed fields.
  Answer("333", "444");
  CheckUserPassword();
  EXPECT_EQ(SessionUserCode(), kLow3 + 2);
}

// The change first asks for the current pair, then for the new personal password twice in one
// prompt, and repeats that prompt while the two entries differ.
TEST_F(UsersTest, PersonalPasswordChange) {
  Standard();
  ASSERT_NE(Reopen(), nullptr);
  Answer("111", "222");
  CheckUserPassword();
  Boxes().clear();
  asked_.clear();
  // Three answers for three prompts: the current pair, then 555 and 556, which differ and cause
  // the box, then 555 twice, which is accepted.
  Answer("111", "222");
  Answer("555", "556");
  Answer("555", "555");
  SetUserPassword();
  EXPECT_EQ(asked_, (std::vector<uint16_t>{1006, 1007, 1007}));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Вы ввели разные варианты, повторите."}));
  core::Owned<dblayer::tTable> users(dblayer::OpenTable(db_, "USERS"));
  users->ItemGet(1);
  EXPECT_EQ(users->Rec()->GetAsString("ЛичнПароль"), StoredUserPassword("ЛичнПароль", "Иванов", "555", 16));
  // The change takes effect at the next login: 222 is refused and 555 opens the session, while the
  // system password 111 stays as it was.
  Answer("111", "222");
  EXPECT_EQ(ErrorOf([] { CheckUserPassword(); }), "Нарушение права доступа!");
  Answer("111", "555");
  CheckUserPassword();
  EXPECT_EQ(SessionUserCode(), kLow3 + 1);
  // Someone else's passwords change nothing; a cancel neither.
  asked_.clear();
  // Only one answer is queued. It satisfies the first prompt, and the 1007 prompt then meets an
  // empty queue, which cancels the change.
  Answer("111", "555");
  SetUserPassword();
  EXPECT_EQ(asked_, (std::vector<uint16_t>{1006, 1007}));
}

}  // namespace
}  // namespace project::testing

namespace project::testing {
namespace {

// Adds a way to edit USERS through the project's changer, so that its checks run, unlike AddUser,
// which writes records directly.
class UsersChangerTest : public UsersTest {
 protected:
  // One operation on USERS through the project's changer at the position (0: a new record).
  std::string Run(int op, int32_t position, const std::function<void(dblayer::tIARecord&)>& edit) {
    core::Owned<dblayer::tTable> t(db_->GetSubTable("USERS"));
    core::Owned<dblayer::tData_Changer> c(dblayer::CreateDataChangerHook(t.get()));
    // Makes sure the hook supplied the project's own changer for USERS; with another one the
    // refusals tested here would mean nothing.
    EXPECT_NE(dynamic_cast<tdcUsers*>(c.get()), nullptr);
    // Gives the text of the exception, or an empty string when the change went through. The steps
    // are fixed: the position, the start that prepares the work record, the edit, then the finish.
    // In these tests op 1 adds, 2 changes, 3 copies and 4 deletes.
    return ErrorOf([&] {
      c->SetParams(position);
      c->start_Change_Rec(op);
      // Deletions and plain copies pass an empty function, which must not be called.
      if (edit) edit(*c->WorkRecord());
      c->finish_Change_Rec(op);
    });
  }
  static std::function<void(dblayer::tIARecord&)> NewUser(std::vector<uint8_t> code, const char* sys,
                                                           const char* own) {
    // Captures by value because the returned function outlives this call. For the passwords only
    // the pointers are copied, so callers must pass strings that live on, such as literals.
    return [=](dblayer::tIARecord& r) {
      r.SetField(r.FieldFromName("КодПольз."), code.data());
      r.SetAsString("ИмяПольз.", "Новиков");
      r.SetAsString("СистПароль", sys);
      r.SetAsString("ЛичнПароль", own);
      r.SetAsInteger("КодПодр", 70);
    };
  }
};

// The cases run on one database, and a refused one must write nothing. Code {1, 1} makes the
// second user a subordinate of the first, which blocks changing the first one's code and deleting
// it. Code {2, 1} fails because no user has code {2}.
TEST_F(UsersChangerTest, RefusalsAndTheStoredForm) {
  Standard();
  AddUser(kLow3 + 2, "Петров", 1, "333", "444", Code({1, 1}));
  ASSERT_NE(Reopen(), nullptr);
  const std::vector<uint8_t> none(4, 0);
  struct Case {
    const char* what;
    int op;
    int32_t position;
    std::function<void(dblayer::tIARecord&)> edit;
    std::string error;
  } cases[] = {
      {"passwords must be given", 1, 0, NewUser(Code({2}), "", "9"),
       "Поля личного и системного пароля должны быть заполнены."},
      {"a code must be given", 1, 0, NewUser(none, "7", "9"), "Код пользователя не может быть нулевым"},
      {"the parent must exist", 1, 0, NewUser(Code({2, 1}), "7", "9"),
       "Не найдена запись с кодом \"2\"."},
      {"a code is one user's", 1, 0, NewUser(Code({1}), "7", "9"),
       "Запись о пользователе с указанным кодом уже существует для сетевой привязки программы."},
      {"a password pair is one user's", 1, 0, NewUser(Code({2}), "111", "222"),
       "Запись о пользователе с указанными системным и личным паролями уже существует для "
       "сетевой привязки программы."},
      {"a code with subordinates stays", 2, 1,
       [](dblayer::tIARecord& r) { r.SetField(r.FieldFromName("КодПольз."), Code({3}).data()); },
       "Код пользователя не может быть изменен ввиду наличия у записи подчиненных."},
      {"a user with subordinates stays", 4, 1, {}, "Запись не может быть удалена, т.к. имеет подчиненных."},
      {"a new subordinate", 1, 0, NewUser(Code({1, 2}), "555", "666"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.op, c.position, c.edit), c.error) << c.what;
  // Only the last one was written: its key from the range, its passwords as their hashes.
  EXPECT_EQ(Values("USERS", "ЛичныйКод"), (std::vector<int32_t>{kLow3 + 1, kLow3 + 2, kLow3 + 3}));
  core::Owned<dblayer::tTable> users(dblayer::OpenTable(db_, "USERS"));
  users->ItemGet(3);
  EXPECT_EQ(users->Rec()->GetAsString("СистПароль"), StoredUserPassword("СистПароль", "Новиков", "555", 16));
  EXPECT_EQ(users->Rec()->GetAsString("ЛичнПароль"), StoredUserPassword("ЛичнПароль", "Новиков", "666", 16));
  // The subordinate goes first; then its parent may go.
  EXPECT_EQ(Run(4, 3, {}), "");
  // This is the user with code {1, 1}. Both he and the new user {1, 2} stand below {1}, so both
  // must be gone before the record at position 1 can be deleted.
  EXPECT_EQ(Run(4, 2, {}), "");
  EXPECT_EQ(Run(4, 1, {}), "");
  EXPECT_TRUE(Values("USERS", "ЛичныйКод").empty());
}

// The duplicate checks compare the typed passwords with every other user's stored ones (hashed
// under each user's own name, or a clear value of an older database), at this installation only,
// and never with the record being changed; a copy or a renamed user types both passwords anew.
TEST_F(UsersChangerTest, DuplicatesAreOtherUsersOfThisInstallationOnly) {
  Standard();
  AddUser(kLow3 + 2, "Петров", 1, "333", "444", Code({1, 1}));
  // Belongs to department 80. His code {2} and pair 555/666 must therefore not stand in the way of
  // the last case.
  AddUser(kLow3 + 3, "Сидоров", 1, "555", "666", Code({2}), true, 80);
  AddUser(kLow3 + 4, "Козлов", 1, "777", "888", Code({3}), false);
  ASSERT_NE(Reopen(), nullptr);
  constexpr const char* kPairTaken =
      "Запись о пользователе с указанными системным и личным паролями уже существует для сетевой "
      "привязки программы.";
  constexpr const char* kCodeTaken =
      "Запись о пользователе с указанным кодом уже существует для сетевой привязки программы.";
  constexpr const char* kTypeBoth = "Поля личного и системного пароля должны быть заполнены.";
  auto passwords = [](const char* sys, const char* own) {
    return [=](dblayer::tIARecord& r) {
      r.SetAsString("СистПароль", sys);
      r.SetAsString("ЛичнПароль", own);
    };
  };
  // A null password leaves the field of the work record untouched, which is how a case plays a
  // user who typed only one password or none.
  auto renamed = [](const char* sys, const char* own) {
    return [=](dblayer::tIARecord& r) {
      r.SetAsString("ИмяПольз.", "Иванова");
      if (sys != nullptr) r.SetAsString("СистПароль", sys);
      if (own != nullptr) r.SetAsString("ЛичнПароль", own);
    };
  };
  // The order counts, since accepted cases stay in the table. Code {4} is refused with the pair
  // 777/888 and so is still free for the next case. A copy of record 1 brings its code {1} along,
  // so typing new passwords only moves the refusal on to the code.
  struct Case {
    const char* what;
    int op;
    int32_t position;
    std::function<void(dblayer::tIARecord&)> edit;
    std::string error;
  } cases[] = {
      {"the user keeps his own passwords and code", 2, 1, passwords("111", "222"), ""},
      {"another user takes them", 2, 2, passwords("111", "222"), kPairTaken},
      {"a pair kept in the clear is taken too", 1, 0, NewUser(Code({4}), "777", "888"), kPairTaken},
      {"only one of the two is the same", 1, 0, NewUser(Code({4}), "111", "999"), ""},
      {"a copy keeps no passwords", 3, 1, {}, kTypeBoth},
      {"a copy with its own passwords keeps no code", 3, 1, passwords("123", "456"), kCodeTaken},
      {"a renamed user keeps no passwords", 2, 1, renamed(nullptr, nullptr), kTypeBoth},
      {"nor one of them", 2, 1, renamed("121", nullptr), kTypeBoth},
      {"a renamed user with both typed", 2, 1, renamed("121", "212"), ""},
      // Last: what another installation has is free here.
      {"another installation's code and pair", 1, 0, NewUser(Code({2}), "555", "666"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.op, c.position, c.edit), c.error) << c.what;
  core::Owned<dblayer::tTable> users(dblayer::OpenTable(db_, "USERS"));
  users->ItemGet(1);
  EXPECT_EQ(core::TrimSp(users->Rec()->GetAsString("ИмяПольз.")), "Иванова");
  // The stored form is made with the new name. The old values belonged to the old name, which is
  // why a rename needs both passwords typed.
  EXPECT_EQ(users->Rec()->GetAsString("СистПароль"), StoredUserPassword("СистПароль", "Иванова", "121", 16));
  EXPECT_EQ(users->Rec()->GetAsString("ЛичнПароль"), StoredUserPassword("ЛичнПароль", "Иванова", "212", 16));
  // Four users were planted and two cases added one each; the other accepted cases changed an
  // existing record.
  EXPECT_EQ(Values("USERS", "ЛичныйКод").size(), 6u);
}

TEST_F(UsersChangerTest, NeedsTheNetworkAddressTable) {
  Open(UsersSchema({"PODR"}));
  core::Owned<dblayer::tTable> t(db_->GetSubTable("USERS"));
  // Builds the changer directly, as its constructor is what refuses to work when the schema has no
  // PODR table.
  EXPECT_EQ(ErrorOf([&] { core::Owned<tdcUsers> changer(new tdcUsers(t.get())); }),
            "Ошибка инициализации объекта изменения данных таблицы \"Пользователи системы\"");
}

// The texts the status line is given and its hiding, in order ("" for a hide).
class StatusWatch {
 public:
  // Both handlers write to the same list, so texts and hides keep their relative order. The watch
  // must be created before the action it observes.
  StatusWatch() {
    core::InstallAppEventHandler(core::kEvSetStatusText, shown_.Handler());
    core::InstallAppEventHandler(core::kEvHideStatusText, hidden_.Handler());
  }
  ~StatusWatch() {
    core::RemoveAppEventHandler(core::kEvHideStatusText, hidden_.Handler());
    core::RemoveAppEventHandler(core::kEvSetStatusText, shown_.Handler());
  }
  std::vector<std::string> texts;

 private:
  struct Watch : core::tSObject {
    explicit Watch(std::function<void(core::tEventCall&)> f) : fn(std::move(f)) {}
    void Call(core::tEventCall& call) {
      fn(call);
      // Hands the event on, so watching does not keep it from the other handlers.
      core::PassEvent(call);
    }
    // The handler is bound to this object's address, so a Watch must neither move nor die while it
    // is installed.
    core::tEventHandler Handler() { return core::tEventHandler::Of<&Watch::Call>(this); }
    std::function<void(core::tEventCall&)> fn;
  };
  Watch shown_{[this](core::tEventCall& c) { texts.push_back(static_cast<core::tEvent_SetStatusText*>(c.Data)->Text); }};
  Watch hidden_{[this](core::tEventCall&) { texts.push_back(""); }};
};

TEST_F(UsersTest, TheStationCheckShowsItsStatusTextAndTakesItBack) {
  Standard();
  StatusWatch watch;
  ASSERT_NE(Reopen(), nullptr);
  const auto at = std::find(watch.texts.begin(), watch.texts.end(), std::string(kMsgInitDbmsConstants));
  ASSERT_NE(at, watch.texts.end());
  // The search starts at the station check's text, so an earlier hide does not count as taking it
  // back.
  EXPECT_NE(std::find(at, watch.texts.end(), std::string()), watch.texts.end()) << "the status line was not given back";
  // Also when the station is refused.
  watch.texts.clear();
  core::Owned<dblayer::tMemRecord> net = dblayer::CreateDBMSSetting();
  // No STATIONS record has the name ST9, so the reopen is refused. The check's text then has to be
  // the first event and a hide the last.
  net->SetAsString("NetName", "ST9");
  dblayer::ActualizeNetConfigure(*net);
  EXPECT_EQ(Reopen(), nullptr);
  ASSERT_FALSE(watch.texts.empty());
  EXPECT_EQ(watch.texts.front(), kMsgInitDbmsConstants);
  EXPECT_EQ(watch.texts.back(), "");
}

// A changer that notes the exit fields' flags as the change is written.
std::vector<uint32_t>& ExitFlags() {
  static std::vector<uint32_t> flags;
  return flags;
}
class tExitFlagsChanger : public dblayer::tData_Changer {
 public:
  using tData_Changer::tData_Changer;
  // The flags are read before the base class writes the record, while the work record is still the
  // one being changed.
  void finish_Change_Rec(int op) override {
    // Changes to other tables pass through this changer too; a field they lack gives no positive
    // number and is skipped.
    for (const char* f : {"ДатаВыхода", "ВремяВыход"})
      if (const int n = WorkRecord()->FieldFromName(f); n > 0) ExitFlags().push_back(WorkRecord()->FieldSpecific(n));
    tData_Changer::finish_Change_Rec(op);
  }
};
dblayer::tData_Changer* MakeExitFlagsChanger(dblayer::tTable* table) { return new tExitFlagsChanger(table); }

TEST_F(UsersTest, TheSessionsExitFieldsMayBeChangedWhenItCloses) {
  Standard();
  ASSERT_NE(Reopen(), nullptr);
  Answer("111", "222");
  CheckUserPassword();
  ASSERT_NE(SessionCode(), 0);
  ExitFlags().clear();
  {
    // The spy is in place only while the session closes, so the changes made by the login are not
    // noted. The hook is restored at the end of the block.
    core::ScopedHook<&dblayer::SetCreateDataChangerHook> spy(&MakeExitFlagsChanger);
    DisConnectUSER();
  }
  // Two flags mean one written record with both exit fields, the date and the time.
  ASSERT_EQ(ExitFlags().size(), 2u);
  for (uint32_t flags : ExitFlags()) EXPECT_EQ(flags & kSpecChangeable, kSpecChangeable);
  EXPECT_NE(Values("SEANS", "ВремяВыход")[0], 0);
}

TEST_F(UsersTest, TheLoginSwitchesTheRightsBoundCommandsByTheUsersLevel) {
  Standard();
  AddUser(kLow3 + 2, "Петров", 3, "333", "444", Code({2}));
  ASSERT_NE(Reopen(), nullptr);
  // Lists the state of each command bound to rights, in ascending order of its number. The counter
  // is 16 bits wide because an 8-bit one would never reach 256.
  auto bound_enabled = [] {
    std::vector<bool> on;
    for (uint16_t c = 0; c < 256; ++c)
      if (RightsBoundCommands().test(c)) on.push_back(cellui::CommandEnabled(c));
    return on;
  };
  // With no bound commands all_on and all_off would both be empty and equal, and the comparisons
  // below would pass without testing anything.
  ASSERT_FALSE(bound_enabled().empty());
  const std::vector<bool> all_on(bound_enabled().size(), true), all_off(all_on.size(), false);
  ASSERT_EQ(bound_enabled(), all_on);
  Answer("333", "444");
  CheckUserPassword();
  EXPECT_EQ(bound_enabled(), all_off);
  // The next login, of a user of level 1, gives them back.
  Answer("111", "222");
  CheckUserPassword();
  EXPECT_EQ(bound_enabled(), all_on);
  EXPECT_TRUE(cellui::CommandEnabled(220));
}

}  // namespace
}  // namespace project::testing
