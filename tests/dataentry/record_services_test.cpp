// The table a browser or a choice window opens, joined with the tables it refers to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataentry/dataentry.h"
#include "dblayer/db_api.h"
#include "tests/dataentry/entry_fixture.h"

namespace dataentry {
namespace {

using testing::EntryTest;

// STAFF (Таб main, Фам, Отд) and DEPTS (Отд main, Назв, Таб: the head, back into STAFF).
class RecordServicesTest : public EntryTest {
 protected:
  // Order matters here: the schema is built in memory, written to a file under `dir_`, opened from
  // that file, and then given its two empty tables. `Add` and the tests need all of that done.
  void SetUp() override {
    EntryTest::SetUp();
    dblayer::TSchemaDef def;
    def.PutDataBaseName("STAFFDB");
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return dblayer::CreateSchemaField(&def, name, name, type, size, 0, "");
    };
    auto* number = field("Таб", dblayer::ftLongInt, 10);
    auto* surname = field("Фам", dblayer::ftAsciz, 20);
    // The same `number` and `dept` field objects go into both tables. Each is the main field of
    // one table and an ordinary field of the other, and that sharing is what makes one table refer
    // to the other.
    auto* dept = field("Отд", dblayer::ftLongInt, 10);
    auto* title = field("Назв", dblayer::ftAsciz, 20);
    using dblayer::kFlagSense;
    dblayer::TSubSchema* staff = dblayer::CreateSubSchema(&def, "STAFF", "Сотрудники", "");
    staff->PutModeOpen(3);
    dblayer::CreateSubSchemaField(staff, number, dblayer::kFieldMain | dblayer::kFieldUnique | dblayer::kFieldKey | 0x03, "", "");
    dblayer::CreateSubSchemaField(staff, surname, kFlagSense | 0x03, "", "");
    dblayer::CreateSubSchemaField(staff, dept, kFlagSense | 0x03, "", "");
    dblayer::TSubSchema* depts = dblayer::CreateSubSchema(&def, "DEPTS", "Отделы", "");
    depts->PutModeOpen(3);
    dblayer::CreateSubSchemaField(depts, dept, dblayer::kFieldMain | dblayer::kFieldUnique | dblayer::kFieldKey | 0x03, "", "");
    dblayer::CreateSubSchemaField(depts, title, kFlagSense | 0x03, "", "");
    // This field closes a loop from STAFF to DEPTS and back to STAFF, so a join that follows
    // references has to stop by itself.
    dblayer::CreateSubSchemaField(depts, number, kFlagSense | 0x03, "", "");
    const std::string file = dir_ / "STAFFDB.ZST";
    dblayer::SchemaDefWrite(file, def);
    staff_db_ = dblayer::DataBaseOpen(file, false);
    ASSERT_NE(staff_db_, nullptr);
    for (const char* t : {"STAFF", "DEPTS"})
      ASSERT_EQ(dblayer::CreateTable(true, *staff_db_->Schema()->FindSubSchemaAddr(t)), 0);
  }
  // Appends one row from name and text pairs. The values go into a separate change record, which
  // `AddSimDomain` adds to the table; the caller disposes of both objects afterwards.
  void Add(const char* table, std::initializer_list<std::pair<const char*, const char*>> values) {
    dblayer::tTable* t = staff_db_->GetSubTable(table);
    dblayer::tSimTable* change = t->CreateChangeTab(0);
    for (auto [field, value] : values) {
      const int n = change->Rec()->FieldFromNameE(field);
      // The field's type picks the setter: "Склад" is stored as text, while "10" goes through
      // `std::stoi`, which throws if a numeric field gets text that is not a number.
      if (change->Rec()->FieldType(n) == dblayer::ftAsciz)
        change->Rec()->SetAsStringByNumber(n, value);
      else
        change->Rec()->SetAsIntegerByNumber(n, std::stoi(value));
    }
    t->AddSimDomain(change);
    core::DisposeObject(change);
    core::DisposeObject(t);
  }
  void TearDown() override {
    core::DisposeObject(staff_db_);
    EntryTest::TearDown();
  }
  // The merged tables' names.
  static void Names(dblayer::tTable* t, std::vector<std::string>& out) {
    for (dblayer::tTable* m : t->MergedTables()) out.push_back(dblayer::GetName(m));
  }
  dblayer::TSubd* staff_db_ = nullptr;
};

// The first case follows the loop STAFF, DEPTS, STAFF and stops there. Option word 1 shows that a
// nonzero word without the join flag merges nothing.
TEST_F(RecordServicesTest, JoiningTheReferredTablesMergesEachTableOnceAndThePlainTableNone) {
  struct Case {
    uint16_t options;
    std::vector<std::string> merged;
  } cases[] = {{kBrJoinRefs, {"DEPTS", "STAFF"}}, {0, {}}, {1, {}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    core::Owned<dblayer::tTable> t(GetBrTable(staff_db_, "STAFF", k.options));
    ASSERT_NE(t, nullptr);
    std::vector<std::string> merged;
    Names(t.get(), merged);
    EXPECT_EQ(merged, k.merged);
  }
  EXPECT_EQ(GetBrTable(nullptr, "STAFF", kBrJoinRefs), nullptr);
}

TEST_F(RecordServicesTest, AJoinedRowShowsTheReferredRecordsOfEachPart) {
  Add("STAFF", {{"Таб", "1"}, {"Фам", "Иванов"}, {"Отд", "10"}});
  Add("STAFF", {{"Таб", "2"}, {"Фам", "Петров"}, {"Отд", "10"}});
  Add("DEPTS", {{"Отд", "10"}, {"Назв", "Склад"}, {"Таб", "2"}});
  core::Owned<dblayer::tTable> t(GetBrTable(staff_db_, "STAFF", kBrJoinRefs));
  ASSERT_NE(t, nullptr);
  t->ItemGet(1);
  dblayer::tIARecord* r = t->Rec();
  std::vector<std::string> row;
  for (int n = 1; n <= r->FieldNum(); ++n) {
    std::string v = r->FieldToStr(n);
    // Drops trailing padding. For a value of blanks `find_last_not_of` gives npos, npos + 1 wraps
    // to 0, and the whole string is erased.
    v.erase(v.find_last_not_of(' ') + 1);
    row.push_back(v);
  }
  // Иванов's department is Склад, whose head is Петров.
  EXPECT_EQ(row, (std::vector<std::string>{"1", "Иванов", "10", "10", "Склад", "2", "2", "Петров", "10"}));
}

// With the session at 200, DEPTS at level 255 is listed and at level 10 it is not. STAFF holds Отд
// too but is the table asked about, so it stays out.
TEST_F(RecordServicesTest, TheTablesJoinedToAFieldLeaveOutTheOwnTableAndTablesBelowTheSessionsLevel) {
  struct Case {
    uint8_t depts_level;
    std::vector<std::string> tables;
  } cases[] = {{255, {"DEPTS"}}, {10, {}}};
  Session().Level = 200;
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.depts_level));
    staff_db_->Schema()->FindSubSchemaAddr("DEPTS")->PutSubSchemaAccessLevel(k.depts_level);
    std::unique_ptr<tLinkedList> list;
    // The call makes the list itself from a null pointer and answers true even when no table
    // qualifies, so an empty list is a normal result.
    EXPECT_TRUE(UpdateLinkedList(list, staff_db_, "STAFF", 3, "Отд"));
    ASSERT_NE(list, nullptr);
    std::vector<std::string> tables;
    for (const tLinkedField& e : *list) {
      tables.push_back(e.Table);
      EXPECT_EQ(e.Field, 3);
      EXPECT_EQ(e.FieldName, "Отд");
      EXPECT_TRUE(e.MemoName.empty());
    }
    EXPECT_EQ(tables, k.tables);
  }
  Session().Level = 255;
}

}  // namespace
}  // namespace dataentry
