// Main-key ranges, the user technology's conditions, the department code and the keys a
// bound table's new records get through the project's data changers.
#include <functional>
#include <optional>

#include "dblayer/trans_man.h"
#include "engine/error_info.h"
#include "project/data_changers.h"
#include "project/key_ranges.h"
#include "tests/project/users_db.h"

namespace project::testing {
namespace {

using dblayer::testing::ErrorOf;

// Low end of project 3's keys. A project's number sits above twenty bits of key, so its range
// holds 1048576 numbers, and the first key handed out is kLow3 + 1.
constexpr int32_t kLow3 = 3 << 20;  // 3145728

TEST(KeyRangeTest, ProjectThreeOwnsItsMillion) {
  SetProjectID(3);
  int32_t low = 0, high = 0;
  AssignMainKeyRange(kMainKeyShift, low, high);
  // 3 * 1048576 = 3145728, and the range ends one below the next project's start, 4 * 1048576 =
  // 4194304. Both ends count as valid keys.
  EXPECT_EQ(low, 3145728);
  EXPECT_EQ(high, 4194303);
  EXPECT_TRUE(IsValidMainKeyID(4194303, kMainKeyShift));
  EXPECT_FALSE(IsValidMainKeyID(4194304, kMainKeyShift));
  EXPECT_FALSE(IsValidMainKeyID(3145727, kMainKeyShift));
  SetProjectID(0);
  AssignMainKeyRange(kMainKeyShift, low, high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, (1 << 20) - 1);
  // The last identifier's range ends at the top of the 32-bit numbers.
  SetProjectID(0xFFFF);
  AssignMainKeyRange(kMainKeyShift, low, high);
  // 0xFFFF shifted by 20 keeps 0xFFF00000 in 32 bits; with the twenty low bits set it is
  // 0xFFFFFFFF, which int32_t reads as -1. A high end may therefore be negative.
  EXPECT_EQ(high, -1);
  SetProjectID(0);
}

// The next key is one above the greatest of the low end, the MAINKEYS value and the highest key
// present. With MAINKEYS at kLow3 + 10 and the highest key at kLow3 + 41 it is kLow3 + 42. A
// MAINKEYS value outside the range is an error of its own, told apart from a range that is used
// up.
TEST(KeyRangeTest, NextKeyFromTheHighestAndMainKeys) {
  const int32_t high = kLow3 + (1 << 20) - 1;
  const std::string overflow =
      "Диапазон значений главного ключа таблицы \"DOCS\" исчерпан! Обратитесь к администратору.";
  const std::string bad_main =
      "Установка ключа с учетом сетевой привязки: Значение ключа для таблицы \"DOCS\", "
      "содержащееся в таблице MAINKEYS, не соответствует сетевой привязке программы. Выполните "
      "пункт контроля целостности \"Соответствие БД сетевому адресу\" в утилите администратора БД.";
  // Zero can stand for "raises" because project 3's range starts far above it.
  struct Case {
    const char* what;
    std::optional<int32_t> main_keys, highest;
    int32_t expected;  // 0: raises `error`
    std::string error;
  } cases[] = {
      {"an empty table starts after the low end", {}, {}, kLow3 + 1, ""},
      {"after the highest key", {}, kLow3 + 41, kLow3 + 42, ""},
      {"MAINKEYS raises an empty table's first key", kLow3 + 100, {}, kLow3 + 101, ""},
      {"MAINKEYS below the highest key does nothing", kLow3 + 10, kLow3 + 41, kLow3 + 42, ""},
      {"MAINKEYS at the low end", kLow3, {}, kLow3 + 1, ""},
      {"the last key of the range", {}, high - 1, high, ""},
      {"the range used up", {}, high, 0, overflow},
      {"MAINKEYS at the high end leaves nothing", high, {}, 0, overflow},
      {"MAINKEYS of another installation", kLow3 - 1, {}, 0, bad_main},
      {"MAINKEYS above the range", high + 1, {}, 0, bad_main},
  };
  for (const Case& c : cases) {
    int32_t key = 0;
    // The message is compared in each row, so a row that expects a key also proves that nothing
    // was raised; the key is looked at just where one is due.
    const std::string error = ErrorOf([&] { key = NextMainKey("DOCS", kLow3, high, c.main_keys, c.highest); });
    EXPECT_EQ(error, c.error) << c.what;
    if (c.expected != 0) {
      EXPECT_EQ(key, c.expected) << c.what;
    }
  }
  // Overflow has its own exception type, so a caller can catch it apart from other errors and ask
  // which table ran out.
  try {
    NextMainKey("DOCS", kLow3, high, {}, high);
    ADD_FAILURE() << "no overflow";
  } catch (const EMainKeyOverflow& e) {
    EXPECT_EQ(e.Table(), "DOCS");
  }
}

// Each row builds the schema without the named "TABLE.Field" entries. Dropping one required field
// is enough to turn the technology off, while the department code in DOCS does not matter to it.
TEST(UsersTechnologyTest, EveryConditionCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> leave_out;
    bool expected;
  } cases[] = {
      {"every table in place", {}, true},
      {"no network-address table", {"PODR.СетевАдрес"}, false},
      {"users without the department", {"USERS.КодПодр"}, false},
      {"users without a system password", {"USERS.СистПароль"}, false},
      {"users without a personal password", {"USERS.ЛичнПароль"}, false},
      {"stations without a name", {"STATIONS.ИмяСтанции"}, false},
      {"stations without the department", {"STATIONS.КодПодр"}, false},
      {"sessions without the department", {"SEANS.КодПодр"}, false},
      {"sessions without a main key", {"SEANS.КодСеанса"}, false},
      {"rights without the user", {"RIGHTS.ЛичныйКод"}, false},
      {"bound documents are not a condition", {"DOCS.КодПодр"}, true},
  };
  for (const Case& c : cases) {
    core::Owned<dblayer::TSchemaDef> def(UsersSchema(c.leave_out));
    EXPECT_EQ(NeedUsersTechnology(def.get()), c.expected) << c.what;
  }
  core::Owned<dblayer::TSchemaDef> def(UsersSchema());
  std::string table, field;
  // The directory table is found by its network address, but the field handed back is the
  // department code, the one other tables refer to.
  ASSERT_TRUE(GetNetAddrDir(def.get(), table, field));
  EXPECT_EQ(table, "PODR");
  EXPECT_EQ(field, "КодПодр");
  // A network address that is not a 16-bit word binds nothing.
  def->FindFieldAddr("СетевАдрес")->PutFieldType(dblayer::ftLongInt);
  EXPECT_FALSE(GetNetAddrDir(def.get(), table, field));
  EXPECT_FALSE(NeedUsersTechnology(def.get()));
}

// Compares two ways of adding: Add writes a record with the key the test gives it, while
// AddThroughChanger goes through the project's changer, which assigns keys in bound tables.
class KeyAssignTest : public UsersDbTest {
 protected:
  // Adds a record through the project's changer; its key as written.
  int32_t AddThroughChanger(const char* name, const std::function<void(dblayer::tIARecord&)>& fill = {}) {
    // The table is declared before the changer built on it, so the changer is destroyed first,
    // also when finish_Change_Rec throws.
    core::Owned<dblayer::tTable> t(db_->GetSubTable(name));
    core::Owned<dblayer::tData_Changer> c(dblayer::CreateDataChangerHook(t.get()));
    c->SetParams(0);
    // The work record is filled between start and finish, and its key is read after finish, when
    // the record has been written with its final key.
    c->start_Change_Rec(1);
    if (fill) fill(*c->WorkRecord());
    c->finish_Change_Rec(1);
    return c->WorkRecord()->GetAsInteger("Код");
  }
};

TEST_F(KeyAssignTest, DepartmentCodeOfTheProject) {
  Open();
  AddDepartments();
  // The code comes as the four bytes of a 32-bit integer, lowest byte first: 70 is {70, 0, 0, 0}.
  EXPECT_EQ(DepartCodeInProject(), (std::vector<uint8_t>{70, 0, 0, 0}));
  // Computed once for the database.
  Add("PODR", [](dblayer::tIARecord& r) {
    r.SetAsInteger("КодПодр", 90);
    r.SetAsInteger("СетевАдрес", 5);
  });
  // A new lookup for address 5 would now find department 90. Getting 70 again shows that the first
  // answer is kept, even when the project number changes.
  SetProjectID(5);
  EXPECT_EQ(DepartCodeInProject(), (std::vector<uint8_t>{70, 0, 0, 0}));
}

TEST_F(KeyAssignTest, DepartmentMissingForTheProject) {
  Open();
  AddDepartments();
  SetProjectID(9);
  EXPECT_EQ(ErrorOf([] { DepartCodeInProject(); }),
            "В таблице PODR не найдена запись со значением поля СетевАдрес = 9");
  // The failed lookup for project 9 is not kept: the next call works afresh and gives project 0
  // four zero bytes.
  SetProjectID(0);
  EXPECT_EQ(DepartCodeInProject(), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(KeyAssignTest, BoundTableKeysComeFromTheRange) {
  Open();
  AddDepartments();
  EXPECT_EQ(AddThroughChanger("DOCS"), kLow3 + 1);
  EXPECT_EQ(AddThroughChanger("DOCS"), kLow3 + 2);
  // A key of another installation does not count.
  Add("DOCS", [](dblayer::tIARecord& r) { r.SetAsInteger("Код", 5 << 20); });
  // 5 << 20 is 5242880, above project 3's last key 4194303. The search for the highest key must
  // stay inside the range: a plain maximum over the table would continue from the foreign key.
  EXPECT_EQ(AddThroughChanger("DOCS"), kLow3 + 3);
  EXPECT_EQ(Values("DOCS", "Код"), (std::vector<int32_t>{kLow3 + 1, kLow3 + 2, 5 << 20, kLow3 + 3}));
  // An unbound table keeps the key its record was given.
  EXPECT_EQ(AddThroughChanger("NOTES", [](dblayer::tIARecord& r) { r.SetAsInteger("Код", 7); }), 7);
}

TEST_F(KeyAssignTest, MainKeysRaisesTheFirstKey) {
  Open();
  AddDepartments();
  Add("MAINKEYS", [](dblayer::tIARecord& r) {
    r.SetAsString("Таблица", "DOCS");
    r.SetAsInteger("Значение", kLow3 + 100);
  });
  // MAINKEYS holds the last key counted as used, so an empty table starts one above it. The second
  // addition gets kLow3 + 102 from the table itself, whose highest key has by then passed the
  // MAINKEYS value.
  EXPECT_EQ(AddThroughChanger("DOCS"), kLow3 + 101);
  EXPECT_EQ(AddThroughChanger("DOCS"), kLow3 + 102);
}

TEST_F(KeyAssignTest, MainKeysOutOfTheRangeStopsTheAddition) {
  Open();
  AddDepartments();
  Add("MAINKEYS", [](dblayer::tIARecord& r) {
    r.SetAsString("Таблица", "DOCS");
    // 7 lies outside project 3's range of 3145728 to 4194303. The addition must fail before a
    // record is written and leave no transaction open.
    r.SetAsInteger("Значение", 7);
  });
  const std::string error = ErrorOf([&] { AddThroughChanger("DOCS"); });
  EXPECT_NE(error.find("содержащееся в таблице MAINKEYS, не соответствует"), std::string::npos) << error;
  EXPECT_TRUE(Values("DOCS", "Код").empty());
  EXPECT_FALSE(dblayer::IsTransaction());
}

TEST_F(KeyAssignTest, RefusedAdditionClosesItsTransactionLevel) {
  // DOCS with a unique text, so that an addition can be refused inside the key assignment's
  // transaction.
  dblayer::TSchemaDef* def = UsersSchema();
  dblayer::TSubSchema* docs = def->FindSubSchemaAddr("DOCS");
  // FindField counts fields from 1 and FindFieldIndexSub from 0, hence the - 1.
  dblayer::tpSubSchemaField* text = docs->FindFieldIndexSub(docs->FindField("Текст") - 1);
  // The new flags are added to those already set; plain assignment would lose the field's others.
  text->PutFieldFlag(text->GetFieldFlag() | dblayer::kFieldUnique | dblayer::kFieldKey);
  Open(def);
  AddDepartments();
  auto same_text = [](dblayer::tIARecord& r) { r.SetAsString("Текст", "один"); };
  EXPECT_EQ(AddThroughChanger("DOCS", same_text), kLow3 + 1);
  // The second record repeats the unique text, so the write is refused after the key assignment
  // has opened its transaction.
  EXPECT_THROW(AddThroughChanger("DOCS", same_text), engine::EZNException);
  EXPECT_FALSE(dblayer::IsTransaction());
  // The layer rolled the assignment's transaction back and the assignment closed its level:
  // nothing waits for a commit, so one without a start answers as it always did.
  EXPECT_EQ(ErrorOf([] { dblayer::Commit(0, true); }), "");
  // The refused record used up no key: the next addition, which leaves the text unset and so does
  // not clash, gets kLow3 + 2.
  EXPECT_EQ(AddThroughChanger("DOCS"), kLow3 + 2);
  EXPECT_EQ(Values("DOCS", "Код"), (std::vector<int32_t>{kLow3 + 1, kLow3 + 2}));
}

TEST_F(KeyAssignTest, DamagedHighestRecordStopsTheKeysOncePerTable) {
  Open();
  AddDepartments();
  // Makes a record whose checksum is wrong. SetRCV must come after the key is set, since it fills
  // in the matching sum; adding 1 within a byte then gives a different value in each case, 255
  // turning into 0.
  auto damaged = [](int32_t key) {
    return [key](dblayer::tIARecord& r) {
      r.SetAsInteger("Код", key);
      dblayer::SetRCV(&r);
      r.SetAsInteger("КонтрСумма", (r.GetAsInteger("КонтрСумма") + 1) & 0xFF);
    };
  };
  Add("SUMS", damaged(kLow3 + 5));
  const std::string error = ErrorOf([&] { AddThroughChanger("SUMS"); });
  EXPECT_EQ(error,
            "Установка ключа с учетом сетевой привязки: Невозможно получить следующее значение "
            "ключа - запись таблицы \"SUMS\" повреждена! Необходимо выполнить пункт контроля "
            "целостности \"Целостность записей\".");
  EXPECT_EQ(Values("SUMS", "Код"), (std::vector<int32_t>{kLow3 + 5}));
  // A failed test does not mark the table as checked, so the next addition tests it again and can
  // notice the repair.
  EXPECT_FALSE(SubIsChecked(db_, "SUMS"));
  // The repaired record passes, and the table is not tested again in this database.
  {
    // Removes the damaged record; the inner block closes this table before the correct record with
    // the same key is added.
    core::Owned<dblayer::TTabSelect1> t(static_cast<dblayer::TTabSelect1*>(dblayer::OpenTable(db_, "SUMS")));
    t->DeleteDomain(1);
  }
  Add("SUMS", [](dblayer::tIARecord& r) {
    r.SetAsInteger("Код", kLow3 + 5);
    dblayer::SetRCV(&r);
  });
  EXPECT_EQ(AddThroughChanger("SUMS"), kLow3 + 6);
  EXPECT_TRUE(SubIsChecked(db_, "SUMS"));
  // Damaged again after the table has passed: its key still counts as the highest, and the next
  // one is kLow3 + 11 with no error, because the check is made once per table.
  Add("SUMS", damaged(kLow3 + 10));
  EXPECT_EQ(AddThroughChanger("SUMS"), kLow3 + 11);
}

TEST_F(KeyAssignTest, KeyFieldMustBeAUniqueLongInteger) {
  Open();
  core::Owned<dblayer::tTable> t(db_->GetSubTable("DOCS"));
  // A plain changer, not one from the project's hook, so it has no key assignment until
  // CreateKeyWithID attaches one.
  core::Owned<dblayer::tData_Changer> c(new dblayer::tData_Changer(t.get()));
  EXPECT_EQ(ErrorOf([&] { CreateKeyWithID(c.get(), "КодПодр"); }),
            "Установка ключа с учётом сетевой привязки: Обрабатываемое поле должно быть "
            "уникальным ключом.\rПодсхема: \"DOCS\", поле: \"КодПодр\".");
  // A refused field leaves nothing attached, so the changer can still be given the right one.
  EXPECT_EQ(FindKeyWithId(c.get()), nullptr);
  CreateKeyWithID(c.get(), "Код");
  ASSERT_NE(FindKeyWithId(c.get()), nullptr);
  EXPECT_EQ(FindKeyWithId(c.get())->KeyField(), 1);
}

}  // namespace
}  // namespace project::testing
