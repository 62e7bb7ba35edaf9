// What a user may do: the desk-menu item rights from RIGHTS, the record-operation check, a
// table's protection with the day's password, the per-user table rights of TAB_RTS capped by
// the subdivision, and record changes without a dialog; on a database made by the layer.
#include <optional>
#include <functional>

#include "core/collections.h"
#include "core/dates.h"
#include "core/runtime_init.h"
#include "dblayer/dblayer.h"
#include "engine/context.h"
#include "platform/testing/fake_clock.h"
#include "project/rights.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "tests/platform/test_support.h"

namespace project {
namespace {

using dblayer::tIARecord;
using dblayer::tTable;
using dialogs::testing_support::Char;
using dialogs::testing_support::DialogsTest;
using dialogs::testing_support::kEnter;
using dialogs::testing_support::kEsc;
using dialogs::testing_support::KeyEv;

// The tests play a user by writing to this one session, which the rights code reads through the
// hook set in SetUp. SetUp builds a small database from a schema description and fills the user
// and rights tables; a test then calls LogIn and compares what the rights functions grant, refuse
// or ask with literal tables. Table rights are built only when AfterLogin sends its event after
// InitRights. The session, the current item rights and the menu switch outlive a test, so SetUp
// and TearDown reset them.
tRightsSession& Session() {
  static tRightsSession session;
  return session;
}

// Users (personal number, hierarchical code):
//   101 1.0.0   102 1.2.0   103 1.2.3 (employee 77)   104 2.0.0   105 1.2.4 (department 9)
// RIGHTS of menu item 7: 101 all but delete, 102 input, view, delete and merge; of item 8 only
// 101. RIGHTS has no "Визуализ." field.
// S_TABLES: 1 DOCS, 2 LOCKED, 3 ORDERS, 4 NOTES. TAB_RTS (user, table: input change delete,
// rows): 101 DOCS 1 1 1 50; 103 DOCS 1 0 0 20; 101 LOCKED 0 0 0 0; 102 ORDERS 1 1 0 10.
// SO_OPER: employee 77 in subdivision 5; TAB_PODR of 5: DOCS 3, NOTES 15.
// DOCS asks the day's password (protection 2), LOCKED is read-only (protection 1).
class RightsTest : public DialogsTest {
 protected:
  // The variant of older databases: USERS without a main key, TAB_RTS without "Ввод", SO_OPER
  // without "КодПодразд".
  virtual bool Bare() const { return false; }
  // Only the fields the table has.
  static void Set(tIARecord& r, const char* field, int32_t value) {
    // A field number above zero means the table has the field, so the same rows can fill both the
    // full and the bare schema.
    if (r.FieldFromName(field) > 0) r.SetAsInteger(field, value);
  }
  // The order matters: the runtime and the layer come up before the engine, the engine before the
  // database is opened, and the tables have to exist before Add can put rows into them.
  void SetUp() override {
    DialogsTest::SetUp();
    core::InitRuntime();
    dblayer::InitDbLayer();
    // The session is a static object, so whatever the previous test left in it is cleared here.
    Session() = tRightsSession{};
    Session().Level = 5;
    // The lambda returns the session by value: the rights code gets a copy as of the call, and a
    // later LogIn is seen the next time it asks.
    SetRightsSessionHook([] { return Session(); });
    SetAllItemRights(true);
    engine_.init.station_name = "ST1";
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions));
    db_ = dblayer::DataBaseOpen(Description(), true);
    ASSERT_NE(db_, nullptr);
    // The description only defines the tables; each is created here, still empty.
    for (int i = 0; i < db_->Schema()->GetSubSchemasNumber(); ++i)
      ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaIndex(i)), 0);
    // As the main database's open sets it.
    SetMenuRightsActive(db_->Schema()->FindSubSchemaAddr("RIGHTS") != nullptr);
    // A code's trailing zeros mark its level: 1.2.3 lies under 1.2.0, which lies under 1.0.0. User
    // 105 sits on the same branch as 103 but in another department, which the department test
    // relies on.
    const struct {
      int32_t id;
      uint8_t code[3];
      int32_t employee, department;
    } users[] = {{101, {1, 0, 0}, 0, 1},
                 {102, {1, 2, 0}, 0, 1},
                 {103, {1, 2, 3}, 77, 1},
                 {104, {2, 0, 0}, 0, 1},
                 {105, {1, 2, 4}, 0, 9}};
    for (const auto& u : users)
      Add("USERS", [&](tIARecord& r) {
        r.SetAsInteger("ЛичныйКод", u.id);
        // The code is a three-byte field, so its raw bytes are set from the array instead of going
        // through an integer.
        r.SetField(r.FieldFromNameE("КодПольз."), u.code);
        r.SetAsInteger("КодСотрудн", u.employee);
        r.SetAsInteger("КодОтд", u.department);
      });
    // Выборки Слияние Ввод Изменение ИзменЛичн Просмотр Удаление УдалЛичн ОтчетыОкна Ограничен.
    AddRights(7, 101, {1, 1, 1, 1, 1, 1, 0, 0, 1, 1});
    // Neither 102 nor 103 gets a record for item 8, and 103 gets none at all, so their answers
    // there have to come from the users above.
    AddRights(7, 102, {0, 1, 1, 0, 0, 1, 1, 0, 0, 0});
    AddRights(8, 101, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    const char* tables[] = {"DOCS", "LOCKED", "ORDERS", "NOTES"};
    for (int i = 0; i < 4; ++i)
      Add("S_TABLES", [&](tIARecord& r) {
        r.SetAsInteger("КодТаблицы", i + 1);
        r.SetAsString("Таблица", tables[i]);
      });
    // The columns are user, table code, input, change, delete and row count; table codes are the
    // positions in the list above, counted from 1.
    const int32_t tab_rts[][6] = {
        {101, 1, 1, 1, 1, 50}, {103, 1, 1, 0, 0, 20}, {101, 2, 0, 0, 0, 0}, {102, 3, 1, 1, 0, 10}};
    for (const auto& t : tab_rts)
      Add("TAB_RTS", [&](tIARecord& r) {
        r.SetAsInteger("ЛичныйКод", t[0]);
        r.SetAsInteger("КодТаблицы", t[1]);
        Set(r, "Ввод", t[2]);
        r.SetAsInteger("Изменение", t[3]);
        r.SetAsInteger("Удаление", t[4]);
        r.SetAsInteger("КоличСтрок", t[5]);
      });
    Add("SO_OPER", [](tIARecord& r) {
      r.SetAsInteger("КодСотрудн", 77);
      Set(r, "КодПодразд", 5);
    });
    // Code 1 is DOCS, which also has row counts of the users' own, and code 4 is NOTES, which has
    // only this one. Together they show both that the subdivision's count yields and that it fills
    // a gap.
    for (auto [table, rows] : {std::pair{1, 3}, {4, 15}})
      Add("TAB_PODR", [&](tIARecord& r) {
        r.SetAsInteger("КодПодразд", 5);
        r.SetAsInteger("КодТаблицы", table);
        r.SetAsInteger("КоличСтрок", rows);
      });
  }
  // Takes things down in the reverse order of SetUp, and puts back the process-wide settings,
  // among them the password constant that one test changes.
  void TearDown() override {
    SetRightsSessionHook(nullptr);
    SetAllItemRights(true);
    SetMenuRightsActive(false);
    engine_.Stop();
    dblayer::DoneDbLayer();
    dblayer::SetOperationPasswordConstant(dblayer::kDefaultOperationPasswordConstant);
    core::DoneRuntime();
    DialogsTest::TearDown();
  }

  // Builds the schema in memory, writes it to the temporary directory and returns the path for
  // DataBaseOpen. A field is defined once and then shared by the tables that use it; the personal
  // number, for instance, serves five of them.
  std::string Description() {
    dblayer::TSchemaDef def;
    def.PutDataBaseName("RTS");
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return dblayer::CreateSchemaField(&def, name, "", type, size, 0, "");
    };
    using namespace dblayer;
    auto* id = field("ЛичныйКод", ftLongInt, 4);
    auto* code = field("КодПольз.", ftCode, 3);
    auto* employee = field("КодСотрудн", ftLongInt, 4);
    auto* department = field("КодОтд", ftLongInt, 4);
    auto* menu = field("КодМеню", ftLongInt, 4);
    auto* table_code = field("КодТаблицы", ftLongInt, 4);
    auto* table_name = field("Таблица", ftAsciz, 8);
    auto* rows = field("КоличСтрок", ftLongInt, 4);
    auto* unit = field("КодПодразд", ftLongInt, 4);
    auto* name = field("ИмяПольз.", ftAsciz, 20);
    const uint32_t data = kFieldData | 3;
    auto table = [&](const char* n) {
      TSubSchema* t = CreateSubSchema(&def, n, "", "");
      t->PutModeOpen(3);
      return t;
    };
    TSubSchema* users = table("USERS");
    // The main key is what the user look-ups go by; without it they raise, which the bare test
    // expects.
    CreateSubSchemaField(users, id, data | kFieldUnique | (Bare() ? 0 : kFieldMain), "", "");
    CreateSubSchemaField(users, code, data | kFieldKey, "", "");
    CreateSubSchemaField(users, employee, data, "", "");
    CreateSubSchemaField(users, department, data, "", "");
    TSubSchema* rights = table("RIGHTS");
    CreateSubSchemaField(rights, menu, data | kFieldKey, "", "");
    CreateSubSchemaField(rights, id, data | kFieldKey, "", "");
    // Stops short of kRtVisualisation, so RIGHTS has columns for entries 0 to 9 only. This loop
    // also defines the three operation fields that TAB_RTS looks up below, so RIGHTS has to be
    // described first.
    for (int e = 0; e < kRtVisualisation; ++e)
      CreateSubSchemaField(rights, field(ItemRightField(e), ftByte, 1), data, "", "");
    TSubSchema* tab = table("TAB_RTS");
    CreateSubSchemaField(tab, id, data | kFieldKey, "", "");
    CreateSubSchemaField(tab, table_code, data | kFieldKey, "", "");
    // These fields are found by name and not created, as the RIGHTS loop has already defined them.
    for (const char* f : {"Ввод", "Изменение", "Удаление"})
      if (!Bare() || std::string_view(f) != "Ввод")
        CreateSubSchemaField(tab, def.FindFieldAddr(f), data, "", "");
    CreateSubSchemaField(tab, rows, data, "", "");
    TSubSchema* s_tables = table("S_TABLES");
    CreateSubSchemaField(s_tables, table_code, data | kFieldUnique | kFieldMain, "", "");
    CreateSubSchemaField(s_tables, table_name, data, "", "");
    TSubSchema* oper = table("SO_OPER");
    CreateSubSchemaField(oper, employee, data | kFieldUnique | kFieldMain, "", "");
    // Without this field an employee cannot be tied to a subdivision, so TAB_PODR has no way to
    // apply.
    if (!Bare()) CreateSubSchemaField(oper, unit, data, "", "");
    TSubSchema* podr = table("TAB_PODR");
    CreateSubSchemaField(podr, unit, data | kFieldKey, "", "");
    CreateSubSchemaField(podr, table_code, data | kFieldKey, "", "");
    CreateSubSchemaField(podr, rows, data, "", "");
    TSubSchema* docs = table("DOCS");
    CreateSubSchemaField(docs, id, data | kFieldUnique | kFieldMain, "", "");
    CreateSubSchemaField(docs, name, data, "", "");
    docs->PutProtectLevel(2);
    TSubSchema* locked = table("LOCKED");
    CreateSubSchemaField(locked, id, data | kFieldUnique | kFieldMain, "", "");
    locked->PutProtectLevel(1);
    const std::string file = dir_ / "RTS.ZST";
    SchemaDefWrite(file, def);
    return file;
  }
  // Adds one record: a change table made from the opened table supplies an empty record, the
  // callback fills it, and AddSimDomain stores it. The change table is disposed of by hand, the
  // opened one by its owner.
  void Add(const char* name, const std::function<void(tIARecord&)>& fill) {
    core::Owned<tTable> t(db_->GetSubTable(name));
    dblayer::tSimTable* change = t->CreateChangeTab(0);
    fill(*change->Rec());
    t->AddSimDomain(change);
    core::DisposeObject(change);
  }
  // The values go to the entries in order from 0, so their position in the list decides which
  // right each one sets.
  void AddRights(int32_t menu, int32_t owner, std::initializer_list<int> entries) {
    Add("RIGHTS", [&](tIARecord& r) {
      r.SetAsInteger("КодМеню", menu);
      r.SetAsInteger("ЛичныйКод", owner);
      int e = 0;
      for (int value : entries) r.SetAsInteger(ItemRightField(e++), value);
    });
  }
  // Changes only the session. The item rights follow at the next check, but table rights stay as
  // they were until AfterLogin is called.
  static void LogIn(int32_t user, uint8_t level = 5) {
    Session().UserId = user;
    Session().Level = level;
  }
  // Sends the login event to the application's list, where the handling set up by InitRights
  // rebuilds the table rights.
  static void AfterLogin() { core::SendEvent(core::GetAppEventList(), kEvAfterLogin, nullptr); }
  // One digit per entry in entry order, so a whole set of rights compares as a single string.
  static std::string Granted(const tItemRights& r) {
    std::string s;
    for (uint8_t b : r) s += b ? '1' : '0';
    return s;
  }
  // Types the entries, each ended by Enter, then cancels.
  void TypeEntries(std::initializer_list<std::string> entries, bool cancel = true) {
    // The keys are collected in typing order and put in from the last to the first, so that the
    // dialog reads them in the order typed.
    std::vector<cellui::TEvent> events;
    for (const std::string& entry : entries) {
      for (char c : entry) events.push_back(Char(c));
      events.push_back(KeyEv(kEnter));
    }
    if (cancel) events.push_back(KeyEv(kEsc));
    for (auto it = events.rbegin(); it != events.rend(); ++it) app->PutEvent(*it);
  }

  platform::testing::TempDir dir_;
  dblayer::testing::EngineRun engine_;
  // Null until SetUp has opened the database.
  dblayer::TSubd* db_ = nullptr;
};

// ---- Desk-menu item rights ------------------------------------------------------------------

TEST_F(RightsTest, TheNearestAncestorsRecordOfTheItemWins) {
  ASSERT_TRUE(MenuRightsActive());
  const struct {
    int32_t user;
    const char* menu;
    bool found;
    const char* rights;  // entries 0 to 11
  } cases[] = {
      // Own records; "Визуализ." is missing from RIGHTS, entry 11 is entry 1.
      {101, "7", true, "111111001101"},
      {102, "7", true, "011001100001"},
      // No record of the own: the parent's (102) before the grandparent's (101).
      {103, "7", true, "011001100001"},
      {103, "8", true, "100001000000"},
      // Another branch, or an item without records: nothing applies, everything denied.
      {104, "7", false, "000000000000"},
      {101, "9", false, "000000000000"},
      // Not a user of the table.
      {999, "7", false, "000000000000"},
  };
  // User 103 has no record for item 7, so 102's is taken whole and not merged with 101's:
  // 0110011000 from its ten fields, 0 for the field RIGHTS lacks, and 1 repeated from entry 1. For
  // item 8 the search goes one level further, to 101.
  for (const auto& c : cases) {
    LogIn(c.user);
    tItemRights rights;
    // Filled with ones first, so a zero in the result must have been written by the check and
    // cannot be left over.
    rights.fill(1);
    EXPECT_EQ(CheckDskRight(c.menu, rights), c.found) << c.user << " " << c.menu;
    EXPECT_EQ(Granted(rights), c.rights) << c.user << " " << c.menu;
    EXPECT_EQ(rights[kRtMergeAgain], rights[kRtMerge]);
  }
}

TEST_F(RightsTest, TheDeskMenuKeepsTheCodesOfTheUserAndTheUsersAbove) {
  // Codes are not made unique: 103 gets "7" twice, once from 102's record and once from 101's. An
  // empty list means no item is allowed, while a missing list means there is no restriction, so
  // the two must not be confused.
  const struct {
    int32_t user;
    uint8_t level;
    std::optional<std::vector<std::string>> codes;
  } cases[] = {
      {101, 5, std::vector<std::string>{"7", "8"}},
      {102, 5, std::vector<std::string>{"7", "7", "8"}},
      {103, 5, std::vector<std::string>{"7", "7", "8"}},
      {104, 5, std::vector<std::string>{}},
      // Levels 0 and 1 see every item.
      {104, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    LogIn(c.user, c.level);
    EXPECT_EQ(DeskMenuAllowedCodes(), c.codes) << c.user;
  }
}

TEST_F(RightsTest, LevelsZeroAndOneGrantAllButTheOwnRecordEntries) {
  for (uint8_t level : {0, 1}) {
    LogIn(104, level);
    tItemRights rights{};
    // One own-record entry starts at 1 and the other at 0. Both come back unchanged, at positions
    // 7 and 4, which shows that they are neither granted nor cleared.
    rights[kRtDeleteOwn] = 1;
    EXPECT_TRUE(CheckDskRight("7", rights));
    // The own-record entries are left as they were.
    EXPECT_EQ(Granted(rights), "111101111111") << int(level);
  }
}

TEST_F(RightsTest, UsersOfAnotherDepartmentAreNotAncestors) {
  // With these three set, a user counts only if the bound field holds the session's department.
  Session().UsersTechnology = true;
  Session().NetField = "КодОтд";
  // The department is given as the four raw bytes of the integer field, low byte first. The
  // explicit length is needed because a plain literal would end at its first zero.
  Session().DepartCode = std::string("\x09\0\0\0", 4);
  // 105 is of department 9; the ancestors 101 and 102 are of department 1.
  LogIn(105);
  tItemRights rights;
  // By code alone 105 would inherit item 7 from 102, but 102 belongs to department 1, so nothing
  // is left to apply.
  EXPECT_FALSE(CheckDskRight("7", rights));
  Session().DepartCode = std::string("\x01\0\0\0", 4);
  LogIn(103);
  EXPECT_TRUE(CheckDskRight("7", rights));
  // A binding field the table lacks applies to nobody.
  Session().NetField = "НЕТ";
  EXPECT_FALSE(CheckDskRight("7", rights));
}

TEST(RightsCheck, RecordOperationsNeedTheirEntries) {
  // Viewing needs the view entry itself, and the right to change does not imply it. Change and
  // delete are each satisfied by the general entry or by the own-record one. An operation code not
  // among the known ones, such as 9, is let through.
  const struct {
    std::vector<int> granted;
    int op;
    uint16_t flags;
    const char* refusal;  // empty: allowed
  } cases[] = {
      {{kRtInput}, kOpInput, 0, ""},
      {{}, kOpInput, 0, "Ввод запрещён!"},
      {{}, kOpInputCopy, 0, "Ввод запрещён!"},
      {{kRtView}, kOpChange, kIchViewMode, ""},
      {{kRtChange}, kOpChange, kIchViewMode, "Просмотр запрещен!"},
      {{kRtChange}, kOpChange, 0, ""},
      {{kRtChangeOwn}, kOpChange, 0, ""},
      {{kRtView}, kOpChange, 0, "Редактирование запрещено!"},
      {{kRtDelete}, kOpDelete, 0, ""},
      {{kRtDeleteOwn}, kOpDelete, 0, ""},
      {{kRtChange}, kOpDelete, 0, "Удаление запрещено!"},
      {{}, 9, 0, ""},
  };
  for (const auto& c : cases) {
    // Every case starts from nothing granted, so a pass depends only on the entries it lists.
    SetAllItemRights(false);
    for (int e : c.granted) CurrentItemRights()[size_t(e)] = 1;
    EXPECT_EQ(dblayer::testing::ErrorOf([&] { CheckRightsForRecOper(c.op, c.flags); }), c.refusal)
        << c.op << " " << c.flags;
  }
  // The current item rights are shared by the process, and this test has no fixture to restore
  // them.
  SetAllItemRights(true);
}

// ---- Table protection -----------------------------------------------------------------------

TEST_F(RightsTest, ProtectionDecidesByTheAskedCheck) {
  core::Owned<tTable> docs(db_->GetSubTable("DOCS"));
  core::Owned<tTable> locked(db_->GetSubTable("LOCKED"));
  core::Owned<tTable> users(db_->GetSubTable("USERS"));
  // Each flag asks about one kind of protection. LOCKED passes when only the password is asked
  // about, and DOCS passes when only the read-only state is, so a caller who wants both checked
  // has to give both flags.
  const struct {
    tTable* table;
    uint8_t flags;
    int answer;
  } cases[] = {
      {locked.get(), kPfChange, kChangeForbidden},
      {locked.get(), kPfPassword, kChangeAllowed},
      {docs.get(), kPfPassword, kChangeNeedsPassword},
      {docs.get(), kPfChange, kChangeAllowed},
      {users.get(), kPfChange | kPfPassword, kChangeAllowed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsDataChangeAllowed(c.table, c.flags), c.answer) << c.table->DataFName();
  // An object without a subschema raises instead of counting as unprotected.
  core::Owned<core::tSObject> stranger(new core::tSObject);
  EXPECT_EQ(dblayer::testing::ErrorOf([&] { IsDataChangeAllowed(stranger.get(), kPfChange); }),
            "Проверка допустимости изменения данных: Не удалось получить подсхему.");
  // A read-only table refuses; the warning only when asked.
  EXPECT_FALSE(CanPerformOperation(locked.get(), kPfChange));
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(CanPerformOperation(locked.get(), kPfChange | kPfShowRefusal));
  EXPECT_EQ(messages, std::vector<std::string>{"Изменение данных запрещено!"});
  // USERS has no protection level, so even with both flags no password is asked; no keys are
  // queued for a dialog here.
  EXPECT_TRUE(CanPerformOperation(users.get(), kPfChange | kPfPassword, kOpDelete));
}

TEST_F(RightsTest, TheDaysPasswordIsAskedUntilRightOrCancelled) {
  platform::CivilTime morning{};
  morning.year = 2024, morning.month = 3, morning.day = 5, morning.hour = 9;
  // The password depends on the date, so the clock is fixed for the whole test; otherwise a run
  // across midnight could compare two different days.
  platform::FakeClock clock(morning);
  platform::ScopedEnv scoped(&clock);
  // Has to come before the password is computed, as the constant goes into it.
  dblayer::SetOperationPasswordConstant(0x12345678);
  const std::string today = dblayer::PasswordForOperation("DOCS");
  ASSERT_FALSE(today.empty());
  core::Owned<tTable> docs(db_->GetSubTable("DOCS"));
  const std::string wrong = "Пароль для таблицы DOCS введен неверно";
  // Three wrong entries, each named, then the user cancels.
  TypeEntries({"1", "22", today + "0"});
  // The last of the three entries is today's password with a character added, so a matching
  // beginning is not enough. Only the Esc after them ends the asking, with a refusal.
  EXPECT_FALSE(CanPerformOperation(docs.get(), kPfPassword, kOpDelete));
  EXPECT_EQ(messages, std::vector<std::string>(3, wrong));
  messages.clear();
  // A wrong one, then today's.
  TypeEntries({"9", today}, false);
  // No Esc is queued this time, because the right password closes the dialog by itself.
  EXPECT_TRUE(CanPerformOperation(docs.get(), kPfPassword, kOpInput));
  EXPECT_EQ(messages, std::vector<std::string>{wrong});
  messages.clear();
  // Yesterday's password is wrong today.
  const std::string yesterday =
      dblayer::PasswordForOperationEx("DOCS", 0x12345678, uint16_t(core::Today() - 1));
  TypeEntries({yesterday});
  // This overload takes the prompt as text instead of deriving it from an operation code; the
  // password check is the same.
  EXPECT_FALSE(
      CanPerformOperation(docs.get(), kPfPassword, "Для удаления необходимо ввести пароль."));
  EXPECT_EQ(messages, std::vector<std::string>{wrong});
}

TEST(RightsCheck, ThePasswordMessageNamesTheOperation) {
  // Input and copying input share a prompt, and an unknown operation such as 7 gets the general
  // wording.
  const std::pair<int, const char*> cases[] = {
      {kOpInput, "Для ввода необходимо ввести пароль."},
      {kOpInputCopy, "Для ввода необходимо ввести пароль."},
      {kOpChange, "Для редактирования необходимо ввести пароль."},
      {kOpDelete, "Для удаления необходимо ввести пароль."},
      {7, "Для операции необходимо ввести пароль."},
  };
  for (const auto& [op, text] : cases) EXPECT_EQ(PasswordMessage(op), text) << op;
}

// ---- Table rights per user ------------------------------------------------------------------

TEST_F(RightsTest, TheMostSpecificUsersTableRightsWinAndTheSubdivisionOnlyCaps) {
  // Both collections come back through these references, and either may be null when there is
  // nothing to hold.
  tTabRtsRecCol* rights = nullptr;
  tTabRowLimitRecCol* limits = nullptr;
  BuildUserTabRtsCols(103, rights, limits);
  ASSERT_NE(rights, nullptr);
  ASSERT_NE(limits, nullptr);
  // The caller owns the collections. They are handed to owners at once, so the variables can be
  // reused for another user below without losing the first pair.
  core::Owned<tTabRtsRecCol> own_rights(rights);
  core::Owned<tTabRowLimitRecCol> own_limits(limits);
  auto rights_of = [&](const char* table) {
    const tTabRtsRec* r = rights->Find(table);
    if (r == nullptr) return std::string("-");
    return std::to_string(r->Input) + std::to_string(r->Change) + std::to_string(r->Delete);
  };
  // The user's own DOCS row beats 101's; LOCKED comes from 101, ORDERS from 102.
  EXPECT_EQ(rights->Count(), 3);
  // 103's own row has input 1, change 0, delete 0. It replaces 101's 1 1 1 as a whole, so the more
  // generous row above adds nothing.
  EXPECT_EQ(rights_of("DOCS"), "100");
  EXPECT_EQ(rights_of("LOCKED"), "000");
  EXPECT_EQ(rights_of("ORDERS"), "110");
  EXPECT_EQ(rights_of("NOTES"), "-");
  // The subdivision's DOCS cap of 3 never replaces the user's own 20; NOTES is capped.
  const std::pair<const char*, int32_t> caps[] = {
      {"DOCS", 20}, {"LOCKED", 0}, {"NOTES", 15}, {"ORDERS", 10}};
  // Three limits come from the same TAB_RTS rows as the rights. The fourth, NOTES, is reached from
  // user 103 by way of employee 77 and subdivision 5 to its TAB_PODR row.
  EXPECT_EQ(limits->Count(), 4);
  for (const auto& [table, cap] : caps) {
    const tTabRowLimitRec* r = limits->Find(table);
    ASSERT_NE(r, nullptr) << table;
    EXPECT_EQ(r->MaxRecs, cap) << table;
  }
  // A user without rows and without a subdivision gets nothing.
  BuildUserTabRtsCols(104, rights, limits);
  // 104 is on a branch of its own and has employee 0, so neither source yields a row. The result
  // is null and not an empty collection, which callers have to expect.
  EXPECT_EQ(rights, nullptr);
  EXPECT_EQ(limits, nullptr);
}

TEST_F(RightsTest, EachLoginBuildsTheTableRightsOfItsUser) {
  // Must come before the login event, since it is what makes that event rebuild the table rights.
  InitRights();
  EXPECT_TRUE(TabRightsSupported(db_));
  // Nothing loaded: everything granted.
  EXPECT_EQ(FindTabRightsHandler(db_), nullptr);
  EXPECT_TRUE(TabRightExist("DOCS", kTrInput | kTrChange | kTrDelete));
  LogIn(103);
  AfterLogin();
  thTabRights* handler = FindTabRightsHandler(db_);
  ASSERT_NE(handler, nullptr);
  // Every asked right has to be granted: DOCS allows input but not deletion, so asking for both at
  // once fails.
  const struct {
    const char* table;
    uint8_t asked;
    bool granted;
  } cases[] = {
      {"DOCS", kTrInput, true},
      {"DOCS", kTrChange, false},
      {"DOCS", kTrInput | kTrDelete, false},
      {"ORDERS", kTrInput | kTrChange, true},
      {"LOCKED", kTrInput, false},
      // A table without a record: all three granted.
      {"NOTES", kTrInput | kTrChange | kTrDelete, true},
  };
  for (const auto& c : cases) EXPECT_EQ(TabRightExist(c.table, c.asked), c.granted) << c.table;
  int32_t cap = 0;
  EXPECT_TRUE(handler->GetRowLimit("NOTES", cap));
  EXPECT_EQ(cap, 15);
  // False means that the table has no limit record, so the value in cap must not be used.
  EXPECT_FALSE(handler->GetRowLimit("USERS", cap));
  // The next login drops them; a user without rights gets no handler.
  LogIn(104);
  AfterLogin();
  // Had 103's rights survived this login, the change to DOCS asked for next would still be
  // refused.
  EXPECT_EQ(FindTabRightsHandler(db_), nullptr);
  EXPECT_TRUE(TabRightExist("DOCS", kTrChange));
  LogIn(102);
  AfterLogin();
  // 102 has no DOCS row of its own and takes 101's, which grants all three; for ORDERS its own row
  // applies, with deletion 0.
  EXPECT_TRUE(TabRightExist("DOCS", kTrChange));
  EXPECT_FALSE(TabRightExist("ORDERS", kTrDelete));
  // Undoes InitRights here because the fixture does not do it; only this test calls the pair.
  DoneRights();
}

class RightsBareTest : public RightsTest {
 protected:
  // SetUp builds the schema after the object is complete, so this override is already in force
  // there.
  bool Bare() const override { return true; }
};

TEST_F(RightsBareTest, TablesLackingFieldsRestrictNoMoreThanTheyCan) {
  LogIn(103);
  // Left without values on purpose: although the check raises, it must first have set every entry
  // to denied, so a caller that catches the exception is not left with stray rights.
  tItemRights rights;
  EXPECT_EQ(dblayer::testing::ErrorOf([&] { CheckDskRight("7", rights); }),
            "Не найден главный ключ в подсхеме USERS");
  EXPECT_EQ(Granted(rights), "000000000000");
  EXPECT_EQ(dblayer::testing::ErrorOf([&] { DeskMenuAllowedCodes(); }),
            "Не найден главный ключ подсхемы USERS");
  // Without "Ввод" no input is granted; without the subdivision field nothing is capped by it.
  tTabRtsRecCol* own = nullptr;
  tTabRowLimitRecCol* limits = nullptr;
  BuildUserTabRtsCols(103, own, limits);
  ASSERT_NE(own, nullptr);
  core::Owned<tTabRtsRecCol> own_rights(own);
  core::Owned<tTabRowLimitRecCol> own_limits(limits);
  ASSERT_NE(own->Find("ORDERS"), nullptr);
  // The row comes from 102. Its input value was not stored, as the column is missing, and a
  // missing column reads as denied while the change right beside it still counts.
  EXPECT_EQ(own->Find("ORDERS")->Input, 0);
  EXPECT_EQ(own->Find("ORDERS")->Change, 1);
  // The NOTES cap could come only through the subdivision, which can no longer be found; the other
  // three rest on TAB_RTS alone.
  EXPECT_EQ(limits->Find("NOTES"), nullptr);
  EXPECT_EQ(limits->Count(), 3);
}

// ---- Record changes without a dialog --------------------------------------------------------

TEST_F(RightsTest, ChangesWithoutADialogHaveEveryRight) {
  core::Owned<tTable> docs(db_->GetSubTable("DOCS"));
  // Read before chnCreate so that a lasting change to the shared table description would show in
  // the comparison below.
  const uint8_t flags = db_->Schema()->FindSubSchemaAddr("DOCS")->GetSubFlag();
  core::Owned<dblayer::tData_Changer> adder(chnCreate(docs.get()));
  // The description's flags are as they were.
  EXPECT_EQ(db_->Schema()->FindSubSchemaAddr("DOCS")->GetSubFlag(), flags);
  // The work record is prepared by this call, filled next, and stored only by chnDoChange. DOCS
  // asks for the day's password elsewhere, yet no keys are queued for one here.
  adder->start_Change_Rec(kOpInput);
  adder->WorkRecord()->SetAsInteger("ЛичныйКод", 5);
  adder->WorkRecord()->SetAsString("ИмяПольз.", "первый");
  chnDoChange(adder.get(), kOpInput);
  // The new record is counted by the same table object the changer was created from.
  EXPECT_EQ(docs->tItemNum(), 1);
  // An input on an installed record changes it.
  core::Owned<dblayer::tData_Changer> editor(chnCreate(docs.get()));
  // Loads the record with physical number 1 into the changer, so its present values can be read
  // before they are replaced.
  chnInstallRec(editor.get(), 1);
  EXPECT_EQ(dblayer::FieldStrName(editor->WorkRecord(), "ИмяПольз."), "первый");
  editor->WorkRecord()->SetAsString("ИмяПольз.", "второй");
  chnDoChange(editor.get(), kOpInput);
  // Opened afresh, so the text is read from the database and not from the object that was used for
  // the change.
  core::Owned<tTable> again(db_->GetSubTable("DOCS"));
  // The count is still 1: although the operation was input, the installed record was changed and
  // no second one added.
  EXPECT_EQ(again->tItemNum(), 1);
  ASSERT_GE(again->ItemGet(1), 0);
  EXPECT_EQ(dblayer::FieldStrName(again->Rec(), "ИмяПольз."), "второй");
  // The calls are kept as functions so that they run only inside ErrorOf, which turns the
  // exception into text. Physical number 0 is refused, while 1 was accepted above.
  const struct {
    std::function<void()> call;
    const char* message;
  } errors[] = {
      {[] { chnCreate(nullptr); }, "Создание объекта изменения данных: не указана таблица"},
      {[] { chnInstallRec(nullptr, 1); }, "Вызов chnInstallRec: не указан объект изменения данных"},
      {[&] { chnInstallRec(editor.get(), 0); }, "Вызов chnInstallRec: некорректный физ. номер"},
      {[] { chnDoChange(nullptr, 2); }, "Вызов chnDoChange: не указан объект изменения данных."},
  };
  for (const auto& e : errors) EXPECT_EQ(dblayer::testing::ErrorOf(e.call), e.message);
}

}  // namespace
}  // namespace project
