// Joined results over engine tables (numbering of the joined fields, reading rows, sorting,
// distinct rows, grouping with having tests and row filters, links) and batch additions and
// changes with their technical fields.
#include <cstring>
#include <functional>

#include "core/coding.h"
#include "core/object_stream.h"
#include "dblayer/batch_ops.h"
#include "dblayer/compound_record.h"
#include "dblayer/tab_select.h"
#include "dblayer/current_user.h"
#include "dblayer/join_result.h"
#include "dblayer/joiner.h"
#include "dblayer/record_checksum.h"
#include "engine/context.h"
#include "platform/testing/fake_clock.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

// Runs the engine on a temporary directory with three empty tables, and provides helpers that fill
// them and read joined rows back as text. Results and tables that nothing else owns go into
// owned_.
class JoinBatchTest : public DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    engine_.init.station_name = "ST1";
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions));
    db_ = DataBaseOpen(Description(), true);
    ASSERT_NE(db_, nullptr);
    for (const char* name : {"GOODS", "KINDS", "STAMPED"})
      ASSERT_EQ(CreateTable(true, *db_->Schema()->FindSubSchemaAddr(name)), 0);
  }
  void TearDown() override {
    // Tables and join results are disposed while the engine still runs, and only then is it
    // stopped. An object that something else disposes must be taken out of owned_ first, or it
    // would be disposed twice here.
    for (core::TObject* o : owned_) core::DisposeObject(o);
    engine_.Stop();
    DbLayerTest::TearDown();
  }
  // GOODS: NAME (unique), QTY, KIND. KINDS: KIND (unique), KNAME. STAMPED: NAME (unique),
  // QTY and the technical fields.
  std::string Description(uint16_t mode = 3, const std::string& base = "BASE") {
    TSchemaDef def;
    def.PutDataBaseName(base);
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return CreateSchemaField(&def, name, "", type, size, 0, "");
    };
    tpSchemaField* name = field("NAME", ftAsciz, 20);
    tpSchemaField* qty = field("QTY", ftLongInt, 4);
    tpSchemaField* kind = field("KIND", ftLongInt, 4);
    tpSchemaField* kname = field("KNAME", ftAsciz, 10);
    TSubSchema* goods = CreateSubSchema(&def, "GOODS", "", "");
    // The default of 3 allows changes; the test of refusals passes 1 to get tables that cannot be
    // changed.
    goods->PutModeOpen(mode);
    CreateSubSchemaField(goods, name, kFieldData | kFieldUnique, "", "");
    CreateSubSchemaField(goods, qty, kFieldData, "", "");
    CreateSubSchemaField(goods, kind, kFieldData, "", "");
    TSubSchema* kinds = CreateSubSchema(&def, "KINDS", "", "");
    kinds->PutModeOpen(mode);
    CreateSubSchemaField(kinds, kind, kFieldData | kFieldUnique, "", "");
    CreateSubSchemaField(kinds, kname, kFieldData, "", "");
    TSubSchema* stamped = CreateSubSchema(&def, "STAMPED", "", "");
    stamped->PutModeOpen(mode);
    CreateSubSchemaField(stamped, name, kFieldData | kFieldUnique, "", "");
    CreateSubSchemaField(stamped, qty, kFieldData, "", "");
    // Only STAMPED has these technical fields. The batch tests read them by exactly these names,
    // so the spelling here and there must stay the same.
    for (auto [n, type, size] : {std::tuple{"ДатаПост.", ftDate, 2}, {"ВремяПост.", ftTime, 4},
                                 {"ДатаИзмен.", ftDate, 2}, {"ВремяИзмен", ftTime, 4},
                                 {"КтоВвел", ftLongInt, 4}, {"Ответств.", ftLongInt, 4},
                                 {"КонтрСумма", ftByte, 1}})
      CreateSubSchemaField(stamped, field(n, static_cast<uint8_t>(type), static_cast<uint16_t>(size)),
                           kFieldData, "", "");
    const std::string file = dir_ / (base + ".ZST");
    SchemaDefWrite(file, def);
    return file;
  }
  // Hands an object to the fixture for disposal in TearDown and returns it, so that a call can be
  // wrapped in place.
  template <class T>
  T* Own(T* object) {
    owned_.push_back(object);
    return object;
  }
  TZnTable* Table(const char* name) {
    auto* t = dynamic_cast<TZnTable*>(db_->GetSubTable(name));
    EXPECT_NE(t, nullptr);
    return Own(t);
  }
  // Adds a record of the named fields' values (text for text fields).
  void Add(tTable* t, const std::vector<std::pair<const char*, std::string>>& values) {
    // The values are put into a separate change object and not into the table's own record, so
    // adding does not disturb what the table is showing. The change object belongs to the caller
    // and is disposed after use.
    tSimTable* change = t->CreateChangeTab(0);
    for (auto& [name, value] : values) {
      tIARecord& r = *change->Rec();
      const int n = r.FieldFromNameE(name);
      if (r.FieldType(n) == ftAsciz)
        r.SetAsStringByNumber(n, value);
      else
        r.SetAsIntegerByNumber(n, std::stoi(value));
    }
    t->AddSimDomain(change);
    core::DisposeObject(change);
  }
  // Goods: apple 5 kind 1, pear 7 kind 2, plum 9 kind 1, fig 3 kind 3; kinds 1 fruit, 2 berry.
  void Fill() {
    goods_ = Table("GOODS");
    kinds_ = Table("KINDS");
    // Kind 3 of the fig has no KINDS record on purpose: an inner join on KIND gives three rows and
    // an outer one four, so a mixed-up join mode shows in the counts.
    for (auto [n, q, k] : {std::tuple{"apple", "5", "1"}, {"pear", "7", "2"}, {"plum", "9", "1"},
                           {"fig", "3", "3"}})
      Add(goods_, {{"NAME", n}, {"QTY", q}, {"KIND", k}});
    Add(kinds_, {{"KIND", "1"}, {"KNAME", "fruit"}});
    Add(kinds_, {{"KIND", "2"}, {"KNAME", "berry"}});
  }
  // Every row of the open access as "v1 v2 …".
  static std::vector<std::string> ReadRows(tJoinResult& j) {
    std::vector<std::string> rows;
    // Taken once and reused, because ItemGet refills this same record for each row. Access fields
    // must have been chosen and opened before.
    tMemRecord& r = *j.AccessRecord();
    for (int32_t i = 1; i <= j.ItemsCount(); ++i) {
      j.ItemGet(i);
      std::string line;
      for (int n = 1; n <= r.FieldNum(); ++n) {
        std::string v = r.FieldType(n) == ftAsciz ? r.GetAsStringByNumber(n)
                                                  : std::to_string(r.GetAsIntegerByNumber(n));
        // For a value of blanks only, find_last_not_of gives npos, and npos + 1 wraps round to 0,
        // so the whole text is erased as intended.
        v.erase(v.find_last_not_of(' ') + 1);
        line += (n > 1 ? " " : "") + v;
      }
      rows.push_back(line);
    }
    return rows;
  }
  // The number of a GOODS field in the join.
  int G(tJoinResult& j, const char* name) { return j.fnFromName(goods_->TableHandle(), name); }
  // Mode 0 is the inner join. Each call builds a new result, so a test can sort or group one
  // without touching another.
  tJoinResult* Join(int mode = 0) { return Own(JoinTables(goods_, kinds_, "KIND", mode, "KIND")); }

  EngineRun engine_;
  TSubd* db_ = nullptr;
  TZnTable* goods_ = nullptr;
  TZnTable* kinds_ = nullptr;
  std::vector<core::TObject*> owned_;
};

using Rows = std::vector<std::string>;

TEST_F(JoinBatchTest, JoinedFieldsAreNumberedPerTableAndRowsRead) {
  Fill();
  tJoinResult* j = Join();
  ASSERT_EQ(j->Items().size(), 2u);
  // The engine's table order decides: the record number of each table, then its fields, so
  // three fields and two number 0 to 6.
  const uint16_t g = j->getTableNo(goods_->TableHandle()), k = j->getTableNo(kinds_->TableHandle());
  // The two table numbers are 0 and 1 in either order, so the expectations below are worked out
  // from g and k and not written as constants.
  ASSERT_EQ(g + k, 1);
  const int first = g == 0 ? 3 : 2;
  for (int number = 0; number <= 6; ++number) {
    uint16_t table = 9;
    int field = -1;
    ASSERT_TRUE(j->FieldInfo(number, table, field)) << number;
    // With GOODS first, first is 3: numbers 0 to 3 belong to it. Number 4 is then field 4 - 3 - 1
    // = 0 of KINDS, its record number, and 6 is its field 2, KNAME.
    const uint16_t want_table = number <= first ? 0 : 1;
    EXPECT_EQ(table, want_table) << number;
    EXPECT_EQ(field, want_table == 0 ? number : number - first - 1) << number;
    // Going back from table and field must give the number the loop started from.
    EXPECT_EQ(j->getFieldNo(table, field), number);
  }
  uint16_t table = 0;
  int field = 0;
  EXPECT_FALSE(j->FieldInfo(7, table, field));
  EXPECT_EQ(ErrorOf([&] { j->ExistingfieldInfo(7, table, field); }),
            "В \"слитом\" результате не найдено поле с номером 7");
  EXPECT_EQ(j->fnFromName(kinds_->TableHandle(), ""), k == 0 ? 0 : 4);
  EXPECT_EQ(j->fnFromName(kinds_->TableHandle(), "KNAME"), k == 0 ? 2 : 6);
  EXPECT_EQ(j->fnFromName(goods_->TableHandle(), "KIND"), g == 0 ? 3 : 6);
  EXPECT_EQ(j->fnFromName(kinds_->TableHandle(), "NOSUCH"), -1);
  EXPECT_EQ(j->getTableNo(nullptr), 0xFFFF);
  EXPECT_EQ(ErrorOf([&] { j->AddAccessField(-1); }),
            "Ошибка добавления поля для доступа: отрицательный номер поля");
  // The only attempt to add an access field so far was refused, so there is nothing to open.
  EXPECT_EQ(ErrorOf([&] { j->OpenAccess(); }), "Ошибка открытия \"слитого\" результата");

  // The answer is the field's place in the access record, counted from 1; it is not its number in
  // the join.
  EXPECT_EQ(j->AddAccessField(G(*j, "NAME")), 1);
  EXPECT_EQ(j->AddAccessField(j->fnFromName(kinds_->TableHandle(), "KNAME")), 2);
  j->OpenAccess();
  Rows rows = ReadRows(*j);
  // A plain join promises no order of rows, so they are sorted before being compared.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{"apple fruit", "pear berry", "plum fruit"}));
  // An earlier row seeks back; one past the end is the stream's read error.
  j->ItemGet(1);
  const std::string first_name = j->AccessRecord()->GetAsStringByNumber(1);
  j->ItemGet(3);
  j->ItemGet(1);
  EXPECT_EQ(j->AccessRecord()->GetAsStringByNumber(1), first_name);
  try {
    j->ItemGet(4);
    FAIL();
  } catch (const core::EStreamException& e) {
    EXPECT_EQ(e.Status(), core::stReadError);
  }
  // Missing fields and tables.
  EXPECT_THROW(JoinTables(goods_, kinds_, "NOSUCH", 0, "KIND"), EDBException);
  EXPECT_THROW(JoinTables(goods_, nullptr, "KIND", 0, "KIND"), EDBException);
  // A missing partner is refused with an error naming the function, not taken for an empty join.
  EXPECT_EQ(ErrorOf([&] { LinkTables(j, nullptr, true); }), "LinkTables: параметр функции неопределён.");
}

TEST_F(JoinBatchTest, OuterJoinAndLinkKeepUnmatchedRows) {
  Fill();
  EXPECT_EQ(Join()->ItemsCount(), 3);
  EXPECT_EQ(Join(engine::kJoinFirstOuter)->ItemsCount(), 4);
  // A link through KINDS to the stamped names: only "fruit" has a partner.
  TZnTable* stamped = Table("STAMPED");
  Add(stamped, {{"NAME", "one"}, {"QTY", "1"}});
  // The stamped record's QTY of 1 is used as a kind number, so kind 1, "fruit", finds it and kind
  // 2 does not.
  tJoinResult* kinds_to_stamped = Own(JoinTables(kinds_, stamped, "KIND", 0, "QTY"));
  tJoinResult* all = Join(engine::kJoinFirstOuter);
  // The two results share the table KINDS. Of the four rows in all, apple and plum have kind 1 and
  // find a partner; the inner link keeps those two, and the outer one keeps pear and fig as well.
  tJoinResult* inner = Own(LinkTables(all, kinds_to_stamped, true));
  tJoinResult* outer = Own(LinkTables(all, kinds_to_stamped, false));
  EXPECT_EQ(inner->ItemsCount(), 2);
  EXPECT_EQ(outer->ItemsCount(), 4);
  // GOODS, KINDS and STAMPED: the shared table is counted once.
  ASSERT_EQ(outer->Items().size(), 3u);
  // The name of the third table's row, numbered after both others.
  const int name = outer->fnFromName(stamped->TableHandle(), "NAME");
  EXPECT_GT(name, 0);
  inner->AddAccessField(G(*inner, "NAME"));
  // The number was worked out on the outer link and is used on the inner one, so both must number
  // their tables alike.
  inner->AddAccessField(name);
  inner->OpenAccess();
  Rows rows = ReadRows(*inner);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{"apple one", "plum one"}));
}

TEST_F(JoinBatchTest, RestrictByJoinNarrowsATableToItsJoinedRecords) {
  Fill();
  // A kind without goods, which an inner join on KIND leaves out; otherwise the narrowing below
  // would remove nothing.
  Add(kinds_, {{"KIND", "5"}, {"KNAME", "nut"}});
  ASSERT_EQ(kinds_->tItemNum(), 3);
  tJoinResult* j = Join();
  RestrictByJR(j, j->getTableNo(kinds_->TableHandle()), kinds_);
  EXPECT_EQ(kinds_->tItemNum(), 2);
  // The joined records of one side as a table of its own; a copy keeps the rows.
  TAZnTable* side = nullptr;
  // The answer is 1 when the table was made, and the caller then owns it. Table number 2 does not
  // exist in a join of two, and the answer is 0.
  ASSERT_EQ(j->JoinedTable(j->getTableNo(goods_->TableHandle()), side), 1);
  Own(side);
  EXPECT_EQ(side->tItemNum(), 3);
  EXPECT_EQ(j->JoinedTable(2, side), 0);
  tJoinResult* copy = Own(j->Copy());
  EXPECT_EQ(copy->ItemsCount(), 3);
  // The copy numbers its fields as the original does, so numbers already worked out stay usable.
  EXPECT_EQ(copy->fnFromName(goods_->TableHandle(), "KIND"), j->fnFromName(goods_->TableHandle(), "KIND"));
  // Over one table alone: its own selection as a join.
  tJoinResult* single = Own(GetJoinResult(goods_));
  EXPECT_EQ(single->ItemsCount(), 4);
  EXPECT_EQ(single->fnFromName(goods_->TableHandle(), "KIND"), 3);
}

TEST_F(JoinBatchTest, SortUniqueAndTheirErrors) {
  Fill();
  tJoinResult* j = Own(GetJoinResult(goods_));
  j->AddAccessField(G(*j, "NAME"));
  j->OpenAccess();
  // The second argument is true for ascending here; false gives the names from plum down to apple.
  j->AddSortField(G(*j, "NAME"), false);
  j->Sort();
  EXPECT_EQ(ReadRows(*j), (Rows{"plum", "pear", "fig", "apple"}));
  j->AddUniqueField(G(*j, "KIND"));
  j->Unique();
  EXPECT_TRUE(j->IsUnique());
  // The kinds are 1, 2, 1 and 3, so one of the two goods of kind 1 goes.
  EXPECT_EQ(j->ItemsCount(), 3);
  // Sorting drops the distinct rows and their fields; the open access follows.
  j->AddSortField(G(*j, "NAME"), false);
  j->Sort();
  EXPECT_FALSE(j->IsUnique());
  EXPECT_TRUE(j->IsSorted());
  EXPECT_EQ(ReadRows(*j), (Rows{"plum", "pear", "fig", "apple"}));
  // The first field added weighs most. The fields given to the earlier Sort are used up: were they
  // still in force, NAME descending would decide this order.
  j->AddSortField(G(*j, "KIND"), true);
  j->AddSortField(G(*j, "NAME"), true);
  j->Sort();
  EXPECT_EQ(ReadRows(*j), (Rows{"apple", "plum", "pear", "fig"}));
  // No sort fields: the plain join again.
  j->Sort();
  EXPECT_FALSE(j->IsSorted());
  EXPECT_EQ(j->ItemsCount(), 4);
  struct Case {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { j->AddSortField(-1, true); }, "Ошибка добавления поля для сортировки: отрицательный номер поля"},
      {[&] { j->AddUniqueField(0); }, "Ошибка добавления поля в уникальную группу: неверный номер поля"},
      {[&] { j->AddGroupField(0, true); }, "Ошибка добавления поля для группировки: неверный номер поля"},
      {[&] { j->AddGroupField(G(*j, "KIND"), false); }, "Ошибка добавления поля для группировки: неверный номер поля"},
      {[&] { j->AddFuncField(-1, 1); }, "Ошибка добавления функционала: неверный номер поля"},
      {[&] { j->AddFuncField(1, 0); }, "Ошибка добавления функционала: не указан функционал"},
  };
  // One of the cases names an existing field and is still refused, because AddGroupField does not
  // accept false as its second argument.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message);

  // A join sorted by the second table's field, then the first's.
  tJoinResult* joined = Join();
  joined->AddAccessField(G(*joined, "NAME"));
  joined->OpenAccess();
  joined->AddSortField(joined->fnFromName(kinds_->TableHandle(), "KNAME"), true);
  joined->AddSortField(G(*joined, "NAME"), false);
  joined->Sort();
  // Berry comes before fruit, so pear leads; within fruit the names run downwards, plum before
  // apple.
  EXPECT_EQ(ReadRows(*joined), (Rows{"pear", "plum", "apple"}));
}

TEST_F(JoinBatchTest, JoinerJoinsEachTableOntoTheLastOne) {
  Fill();
  TZnTable* stamped = Table("STAMPED");
  Add(stamped, {{"NAME", "one"}, {"QTY", "1"}});
  Add(stamped, {{"NAME", "two"}, {"QTY", "2"}});
  // The joiner owns its tables.
  owned_.clear();
  // The fixture's list was emptied just before, since the joiner disposes the tables given to it.
  tJoiner joiner(goods_);
  EXPECT_EQ(joiner.JoinResult()->ItemsCount(), 4);
  joiner.AddTable(kinds_, "KIND", false, "KIND");
  EXPECT_EQ(joiner.LastTable(), kinds_);
  // The field "KIND" is looked up in KINDS, the table added last, not in GOODS. Its values 1 and 2
  // meet the QTY values of the two stamped records.
  joiner.AddTableEx(stamped, "KIND", false, false, "QTY");
  int name = 0, kname = 0, sname = 0;
  // The joiner writes the field's place in the access record to the address given, so the
  // variables have to live until the access is open.
  joiner.AddField(&name, goods_, "NAME");
  joiner.AddField(&kname, kinds_, "KNAME");
  joiner.AddField(&sname, stamped, "NAME");
  joiner.OpenAccess();
  EXPECT_EQ(std::tuple(name, kname, sname), std::tuple(1, 2, 3));
  Rows rows = ReadRows(*joiner.JoinResult());
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{"apple fruit one", "pear berry two", "plum fruit one"}));
  // The refused table is still in owned_, so the fixture disposes it and not the joiner.
  EXPECT_EQ(ErrorOf([&] { joiner.AddTable(Table("GOODS"), "KIND", false, "KIND"); }),
            "Ошибка добавления таблицы в \"слитый\" результат: результат уже построен");
  EXPECT_EQ(ErrorOf([&] { joiner.AddField(nullptr, goods_, "QTY"); }),
            "Ошибка добавления поля доступа в результат слияния: результат уже построен");
  EXPECT_EQ(ErrorOf([] { tJoiner none(nullptr); }),
            "Ошибка инициализации объекта чтения \"слитого результата\": некорректная таблица");
}

int g_having_calls = 0;
// Any answer other than 0 keeps the group; 7 is used to show that it need not be 1. Field 2 is the
// count, as the group field comes first and the function after it.
int KeepBigGroups(void*, tIARecord* group) {
  ++g_having_calls;
  return group->GetAsIntegerByNumber(2) > 1 ? 7 : 0;
}
// Drops the rows of the first group that ends.
int DropFirstGroup(void* data, const uint8_t* row) {
  int& ends = *static_cast<int*>(data);
  // A null row marks the end of a group. For ordinary rows the answer is 1, and the answer at the
  // end decides about the group as a whole.
  if (row != nullptr) return 1;
  return ++ends == 1 ? 0 : 1;
}

TEST_F(JoinBatchTest, GroupingCountsWithHavingAndFilter) {
  Fill();
  tJoinResult* j = Join(engine::kJoinFirstOuter);
  j->AddGroupField(G(*j, "KIND"), true);
  j->AddFuncField(G(*j, "NAME"), kGrpCount);
  j->AddFuncField(G(*j, "QTY"), kGrpMax);
  j->Grouping();
  ASSERT_TRUE(j->IsGrouped());
  j->OpenAccess();
  tMemRecord& r = *j->AccessRecord();
  ASSERT_EQ(r.FieldNum(), 3);
  EXPECT_EQ(r.FieldName(2), "Количество( NAME )");
  // The name of a computed field is made from the function and the field it works on. A count is a
  // whole number even over a text field such as NAME.
  EXPECT_EQ(r.FieldType(2), ftLongInt);
  EXPECT_EQ(r.FieldName(3), "Максимум( QTY )");
  // Adding 128 to the function code leaves the name as it is.
  EXPECT_EQ(GRFName("QTY", kGrpSum + 128), "Сумма( QTY )");
  // Each row is kind, count and greatest QTY: kind 1 has apple with 5 and plum with 9, which gives
  // "1 2 9". The outer join keeps the fig, so kind 3 has a group too.
  EXPECT_EQ(ReadRows(*j), (Rows{"1 2 9", "2 1 7", "3 1 3"}));

  // The having test sees grouped rows and drops the small groups.
  g_having_calls = 0;
  tHavingParams having;
  having.having = KeepBigGroups;
  // The earlier grouping is lifted before new group and function fields are named for the same
  // result.
  j->UnGrouped();
  j->AddGroupField(G(*j, "KIND"), true);
  j->AddFuncField(G(*j, "NAME"), kGrpCount);
  j->Grouping(&having);
  // Called once for each of the three groups; only kind 1 has more than one row and stays.
  EXPECT_EQ(g_having_calls, 3);
  j->OpenAccess();
  EXPECT_EQ(ReadRows(*j), (Rows{"1 2"}));

  // Rows only: the filter's answer at a group's end drops that group's rows.
  ResultPtr rows = GetEmptyBCB(goods_->TableHandle());
  int ends = 0;
  tHavingParams filter;
  filter.rows = &rows;
  // With this set the kept rows are delivered through filter.rows, and the join result itself
  // stays ungrouped.
  filter.rows_only = true;
  filter.filter = DropFirstGroup;
  filter.filter_data = &ends;
  j->UnGrouped();
  EXPECT_FALSE(j->IsGrouped());
  j->AddGroupField(G(*j, "KIND"), true);
  j->Grouping(&filter);
  EXPECT_FALSE(j->IsGrouped());
  EXPECT_EQ(ends, 3);
  ASSERT_NE(rows, nullptr);
  // The first group to end is kind 1 with two rows, so two of the four are left.
  EXPECT_EQ(engine::znResultsRecCount(rows.get()), 2);
}

// A grouped sum of whole numbers passes 32 bits either way: the group record holds it as an
// 8-byte real, the way the engine gives it.
TEST_F(JoinBatchTest, GroupedSumsOfWholeNumbersPassThirtyTwoBits) {
  Fill();
  for (auto [n, q, k] : {std::tuple{"big1", "2147483647", "1"}, {"big2", "2147483647", "1"},
                         {"low1", "-2147483647", "2"}, {"low2", "-2147483647", "2"}})
    Add(goods_, {{"NAME", n}, {"QTY", q}, {"KIND", k}});
  tJoinResult* j = Join(engine::kJoinFirstOuter);
  j->AddGroupField(G(*j, "KIND"), true);
  j->AddFuncField(G(*j, "QTY"), kGrpSum);
  j->AddFuncField(G(*j, "NAME"), kGrpCount);
  j->Grouping();
  j->OpenAccess();
  tMemRecord& r = *j->AccessRecord();
  ASSERT_EQ(r.FieldNum(), 3);
  EXPECT_EQ(r.FieldName(2), "Сумма( QTY )");
  // ReadRows would turn this field into an integer, so the loop below reads the sum as a double
  // instead.
  ASSERT_EQ(r.FieldType(2), ftDouble);
  std::vector<std::tuple<int32_t, double, int32_t>> rows;
  for (int32_t i = 1; i <= j->ItemsCount(); ++i) {
    j->ItemGet(i);
    double sum = 0;
    r.GetField(2, &sum);
    rows.emplace_back(r.GetAsIntegerByNumber(1), sum, r.GetAsIntegerByNumber(3));
  }
  // Kind 1: 5 + 9 + 2 * 2147483647 = 4294967308. Kind 2: 7 - 2 * 2147483647 = -4294967287. Both
  // are whole numbers that a double holds exactly, so comparing for equality is sound.
  EXPECT_EQ(rows, (std::vector<std::tuple<int32_t, double, int32_t>>{
                      {1, 4294967308.0, 4}, {2, -4294967287.0, 3}, {3, 3.0, 1}}));
}

// --- Batches ----------------------------------------------------------------------------------

// The offset of QTY in a STAMPED record.
size_t g_qty = 0;

int32_t User77() {
  return 77;
}

// Steers FillHandler and counts its calls. Calls are numbered from 1, so 0 in throw_at or
// status_at means that it does not happen.
struct FillState {
  int calls = 0;
  bool skip_odd = false;
  int throw_at = 0;
  int status_at = 0;
};

// Names "r1", "r2", …; every second one skipped when asked.
void FillHandler(core::tEventCall& call) {
  auto* e = static_cast<tBatchRecordEvent*>(call.Data);
  auto* s = static_cast<FillState*>(e->data);
  // Counted before anything else, so the first record is call 1 with the name "r1" and QTY 1, and
  // a call that throws is counted as well.
  ++s->calls;
  if (s->throw_at == s->calls) core::Raise(core::EError("fill failed"));
  e->record->SetAsString("NAME", "r" + std::to_string(s->calls));
  e->record->SetAsInteger("QTY", s->calls);
  // The even calls are the ones skipped. Of ten calls, QTY 1, 3, 5, 7 and 9 remain.
  if (s->skip_odd && s->calls % 2 == 0) e->status = kBatchSkip;
  if (s->status_at == s->calls) e->status = 9;
}

// Adds a stamping user and a fixed clock to the join fixture. Both clock members are built before
// SetUp runs, so the engine is already started on the fake clock.
class BatchTest : public JoinBatchTest {
 protected:
  void SetUp() override {
    JoinBatchTest::SetUp();
    stamped_ = Table("STAMPED");
    // The layer asks this hook for the current user, so 77 in a user field shows that the batch
    // filled it.
    user_.emplace(User77);
    tIARecord* r = stamped_->Rec();
    // Callbacks that get the bare record bytes need the field's offset. It is taken from the live
    // record, so it stays right if the order of the fields changes.
    g_qty = static_cast<size_t>(r->GetFieldAddr(r->FieldFromNameE("QTY")) - r->Data());
  }
  void TearDown() override {
    user_.reset();
    JoinBatchTest::TearDown();
  }
  // Adds `count` through a new batch.
  void BatchAdd(int count, FillState& state) {
    tBatchAdd* batch = CreateBatchAdd(stamped_);
    core::InstallEventHandler(batch, kEvBatchAddRecord, core::Proc2EventHandler(FillHandler));
    // AppendRecords throws in several tests; the local guard disposes the batch on that way out
    // too.
    struct Free {
      tBatchAdd* b;
      ~Free() { core::DisposeObject(b); }
    } free{batch};
    batch->AppendRecords(count, &state);
  }
  int32_t Field(int32_t position, const char* name) {
    // Refreshes the table first, so the value read includes changes made since it was last looked
    // at.
    stamped_->Touch();
    stamped_->ItemGet(position);
    return stamped_->Rec()->GetAsInteger(name);
  }
  bool ChecksumHolds(int32_t position) {
    stamped_->Touch();
    stamped_->ItemGet(position);
    bool equal = false;
    CheckRCV(stamped_->Rec(), equal);
    return equal;
  }

  platform::FakeClock clock_{platform::CivilTime{2026, 3, 2, 10, 30, 0, 0, 1},
                             &platform::PosixEnvInstance()};
  platform::ScopedEnv scoped_{&clock_};
  TZnTable* stamped_ = nullptr;
  std::optional<core::ScopedHook<&SetCurrentUserHook>> user_;
};

TEST_F(BatchTest, SkippedRecordsAreNotAddedAndTheRestShareOneStamp) {
  FillState state;
  state.skip_odd = true;
  BatchAdd(10, state);
  // The handler is asked for all ten records; skipping happens after the call and does not shorten
  // the count.
  EXPECT_EQ(state.calls, 10);
  stamped_->Touch();
  ASSERT_EQ(stamped_->tItemNum(), 5);
  core::tDateTimeRec now;
  core::CurrentDateTime(now);
  for (int32_t p = 1; p <= 5; ++p) {
    SCOPED_TRACE(p);
    stamped_->ItemGet(p);
    // An odd QTY proves that it was the skipped records that were left out, not merely the right
    // number of them.
    EXPECT_EQ(stamped_->Rec()->GetAsInteger("QTY") % 2, 1);
    EXPECT_EQ(Field(p, "ДатаПост."), now.date);
    EXPECT_EQ(Field(p, "ВремяПост."), now.time);
    EXPECT_EQ(Field(p, "ДатаИзмен."), now.date);
    EXPECT_EQ(Field(p, "Ответств."), 77);
    // The batch leaves this field alone by default, although a current user is known; the change
    // test below asks for it by flag.
    EXPECT_EQ(Field(p, "КтоВвел"), 0);
    EXPECT_TRUE(ChecksumHolds(p));
  }
  // Nothing to add asks nothing.
  FillState none;
  BatchAdd(0, none);
  EXPECT_EQ(none.calls, 0);
}

TEST_F(BatchTest, OlderFormsSetTheFlagsAsked) {
  auto fill = [](uint8_t* record, uint32_t, void* data) {
    int& n = *static_cast<int*>(data);
    ++n;
    // The name must differ between records, as it is unique. With n counting up from 0 the names
    // are "b", "c" and so on; setting n back to 0 makes "b" again, which is how the duplicate
    // further down is produced.
    record[0] = static_cast<uint8_t>('a' + n);
    return true;
  };
  int n = 0;
  AppendRecords(stamped_, 2, fill, false, &n);
  EXPECT_EQ(Field(1, "ДатаПост."), 0);
  EXPECT_EQ(Field(1, "Ответств."), 0);
  EXPECT_TRUE(ChecksumHolds(1));
  // Adds the third record. The flag stamps the entry date only: the change date and the checksum
  // stay 0.
  AppendRecordsEx(stamped_, 1, fill, kTechEntryOld, false, &n);
  core::tDateTimeRec now;
  core::CurrentDateTime(now);
  EXPECT_EQ(Field(3, "ДатаПост."), now.date);
  EXPECT_EQ(Field(3, "ДатаИзмен."), 0);
  EXPECT_EQ(Field(3, "КонтрСумма"), 0);
  // A duplicate is rejected and reported.
  n = 0;
  // This form returns how many records were rejected; the next one turns the same result into an
  // error that names the table.
  EXPECT_EQ(AppendRecordsPrimEx(stamped_, 1, fill, 1, false, &n), 1);
  n = 0;
  EXPECT_EQ(ErrorOf([&] { AppendRecordsEx(stamped_, 1, fill, 1, false, &n); }),
            "Таблица STAMPED. В процессе добавления 1 записей было отвергнуто.");
}

TEST_F(BatchTest, FailuresInCallbacksStopTheBatchAndAddNothing) {
  FillState thrower;
  // Two records have been filled by the time the third call throws. The table is still empty at
  // the end, so a batch is added whole or not at all.
  thrower.throw_at = 3;
  EXPECT_EQ(ErrorOf([&] { BatchAdd(5, thrower); }), "fill failed");
  FillState bad;
  // Status 9 is not one the batch knows, and it is refused by its number instead of being taken
  // for a skip.
  bad.status_at = 2;
  EXPECT_EQ(ErrorOf([&] { BatchAdd(5, bad); }),
            "Пакетное добавление. Недопустимый статус операции - 9");
  stamped_->Touch();
  EXPECT_EQ(stamped_->tItemNum(), 0);
}

TEST_F(BatchTest, ChangesStampAndStopWhenTheRoutineSaysSo) {
  FillState state;
  BatchAdd(3, state);
  stamped_->Touch();
  auto double_qty = [](int32_t, uint8_t* record, void*) {
    // Works on the lowest byte of QTY alone, which is enough while the doubled values are at most
    // 6.
    record[g_qty] = static_cast<uint8_t>(record[g_qty] * 2);
    return true;
  };
  // One day, 86,400,000 ms, so the date of change must differ from the date of entry.
  clock_.Advance(24 * 3600 * 1000);
  UpdateRecordsEx(stamped_, double_qty, nullptr, kTechChange | kTechWhoEntered | kTechChecksum);
  core::tDateTimeRec now;
  core::CurrentDateTime(now);
  for (int32_t p = 1; p <= 3; ++p) {
    EXPECT_EQ(Field(p, "QTY"), 2 * p);
    EXPECT_EQ(Field(p, "ДатаИзмен."), now.date);
    EXPECT_NE(Field(p, "ДатаПост."), now.date);
    EXPECT_EQ(Field(p, "КтоВвел"), 77);
    EXPECT_TRUE(ChecksumHolds(p));
  }
  // A routine answering false at the second record stops all: nothing changes.
  auto stop_second = [](int32_t, uint8_t* record, void* data) {
    record[g_qty] = 0;
    // True for the first record and false for the second. The first has already been set to 0 in
    // its buffer, yet its QTY is still 2 afterwards.
    return ++*static_cast<int*>(data) < 2;
  };
  int calls = 0;
  EXPECT_THROW(UpdateRecordsEx(stamped_, stop_second, &calls, 1), core::EUserInterrupt);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Field(1, "QTY"), 2);
  // By record number: 0 leaves a record alone.
  auto only_third = [](int32_t number, uint8_t* record, void*) {
    if (number != 3) return 0;
    record[g_qty] = 99;
    return 1;
  };
  UpdateRecords1(stamped_, only_third, nullptr, 1);
  // Record 2 keeps the 4 it got by doubling; the answer 0 left it out of the change.
  EXPECT_EQ(Field(2, "QTY"), 4);
  EXPECT_EQ(Field(3, "QTY"), 99);
}

TEST_F(BatchTest, ReadOnlyTablesAndStrangeObjectsAreRefused) {
  TSubd* ro_db = DataBaseOpen(Description(1, "RO"), false);
  ASSERT_NE(ro_db, nullptr);
  auto* ro = Own(dynamic_cast<TZnTable*>(ro_db->GetSubTable("GOODS")));
  ASSERT_NE(ro, nullptr);
  FillState state;
  tBatchAdd* batch = CreateBatchAdd(ro);
  // Creating the batch works even on a read-only table; the refusal comes when records are to be
  // added.
  EXPECT_EQ(ErrorOf([&] { batch->AppendRecords(1, &state); }), "Изменение данных запрещено!");
  core::DisposeObject(batch);
  EXPECT_EQ(ErrorOf([&] { UpdateRecords(ro, [](int32_t, uint8_t*, void*) { return true; }, nullptr); }),
            "Изменение данных запрещено!");
  EXPECT_EQ(ErrorOf([&] { CreateBatchAdd(nullptr); }), "tBatchOperation.Create: Объект не задан.");
}

// Goods from kind rows: the kind as quantity, the row's record number as kind.
struct CopyState {
  size_t name = 0, qty = 0, kind = 0;
  const uint8_t* first_row = nullptr;
  std::vector<int32_t> refills;
};
int KindToGoods(tResultsReadState& s, void* data) {
  auto& c = *static_cast<CopyState*>(data);
  if (c.first_row == nullptr) c.first_row = s.row;
  // Rows are handed out from one buffer, so seeing the first row's address again means that the
  // buffer was refilled.
  if (s.row == c.first_row) c.refills.push_back(s.counter);
  // The three answers differ: -1 passes over a row, 0 skips the record, and 1 adds what was filled
  // in.
  if (s.counter == 2) return -1;
  if (s.counter == 3) return 0;
  // The first column is the kind; the record number follows 4 bytes later and is copied as it
  // stands.
  const uint32_t kind = core::GetU32(s.row);
  std::snprintf(reinterpret_cast<char*>(s.record + c.name), 21, "g%u", kind);
  core::PutU32(s.record + c.qty, kind);
  std::memcpy(s.record + c.kind, s.row + 4, 4);
  return 1;
}

TEST_F(BatchTest, ResultRowsAreCopiedInBuffersOfAMegabyte) {
  goods_ = Table("GOODS");
  kinds_ = Table("KINDS");
  auto number = [](uint8_t* record, uint32_t, void* data) {
    core::PutU32(record, ++*static_cast<uint32_t*>(data));
    return true;
  };
  uint32_t n = 0;
  // Enough rows to need more than two buffers: 300000 rows of 8 bytes are 2,400,000 bytes.
  ASSERT_EQ(AppendRecordsPrimEx(kinds_, 300000, number, 0, false, &n), 0);
  ResultPtr all = GetAllRecBCB(kinds_->TableHandle());
  // Rows of 8 bytes: the kind and the record number.
  const uint32_t columns[] = {engine::ColNum(1, 0), engine::ColNum(0, 0)};
  CopyState c;
  tIARecord* r = goods_->Rec();
  for (auto [at, name] : {std::pair{&c.name, "NAME"}, {&c.qty, "QTY"}, {&c.kind, "KIND"}})
    *at = static_cast<size_t>(r->GetFieldAddr(r->FieldFromNameE(name)) - r->Data());
  EXPECT_EQ(ResultsToTablePrimEx(all.get(), goods_, KindToGoods, 0, false, columns, 2, &c), 0);
  // A buffer of 1,048,576 bytes holds 131072 rows of 8 bytes, so refills come at rows 1, 131073
  // and 262145.
  EXPECT_EQ(c.refills, (std::vector<int32_t>{1, 131073, 262145}));
  goods_->Touch();
  // The second row passed over, the third skipped its record, the last record found no row.
  ASSERT_EQ(goods_->tItemNum(), 299998);
  goods_->ItemGet(2);
  // Rows 2 and 3 gave no record, so the second record stems from row 4.
  EXPECT_EQ(goods_->Rec()->GetAsString("NAME").substr(0, 3), "g4 ");
  EXPECT_EQ(goods_->Rec()->GetAsInteger("KIND"), 4);
  // Without a target table the answer is a negative code, not an exception.
  EXPECT_EQ(ResultsToTablePrimEx(all.get(), nullptr, nullptr, 0, false, columns, 2, nullptr), -5);
}


// --- Loading into the constant part -----------------------------------------------------------

TEST_F(BatchTest, LoadingFillsAnEmptyLogTableWithStamps) {
  auto fill = [](uint8_t* record, uint32_t, void* data) {
    int& n = *static_cast<int*>(data);
    ++n;
    record[0] = static_cast<uint8_t>('a' + n);
    std::memcpy(record + g_qty, &n, 4);
    return n != 2;  // the second is skipped
  };
  int n = 0;
  // The skipped record is not a rejection, so the answer is 0 although three of the four were
  // loaded.
  EXPECT_EQ(LoadRecordsPrimEx(stamped_, 4, fill, kTechChecksum | kTechEntry, false, &n), 0);
  EXPECT_EQ(n, 4);
  // The table showing all records shows the loaded ones at once.
  ASSERT_EQ(stamped_->tItemNum(), 3);
  core::tDateTimeRec now;
  core::CurrentDateTime(now);
  std::vector<int32_t> qty;
  for (int32_t p = 1; p <= 3; ++p) {
    qty.push_back(Field(p, "QTY"));
    EXPECT_EQ(Field(p, "ДатаПост."), now.date);
    EXPECT_EQ(Field(p, "ВремяПост."), now.time);
    EXPECT_TRUE(ChecksumHolds(p));
  }
  // The order of the loaded records is not relied on, so the quantities are sorted first.
  std::sort(qty.begin(), qty.end());
  EXPECT_EQ(qty, (std::vector<int32_t>{1, 3, 4}));
  // A change in the log refuses the load: nothing is loaded.
  Add(stamped_, {{"NAME", "logged"}, {"QTY", "9"}});
  stamped_->Touch();
  const int32_t before = stamped_->tItemNum();
  n = 10;
  EXPECT_THROW(LoadRecords(stamped_, 1, fill, false, &n), engine::EZNException);
  // The same refusal in two forms: LoadRecords throws, while this one answers with the engine's
  // error number made negative.
  EXPECT_EQ(LoadRecordsPrimEx(stamped_, 1, fill, 1, false, &n), -engine::kZnLogNotEmpty);
  stamped_->KeyRecovery();
  EXPECT_EQ(stamped_->tItemNum(), before);
}

// A load that names one record twice keeps the first and answers the other as rejected.
TEST_F(BatchTest, LoadingRejectsARecordThatDuplicatesAUniqueName) {
  auto fill = [](uint8_t* record, uint32_t, void* data) {
    int& n = *static_cast<int*>(data);
    // Names "x", "y" and "x" again, with QTY 1, 2 and 3 since n has moved on by the time it is
    // copied. The third breaks the unique name, and "x/1" in the result shows that the first one
    // was kept.
    record[0] = "xyx"[n++];
    std::memcpy(record + g_qty, &n, 4);
    return true;
  };
  int n = 0;
  EXPECT_EQ(LoadRecordsPrimEx(stamped_, 3, fill, kTechChecksum, false, &n), 1);
  stamped_->Touch();
  ASSERT_EQ(stamped_->tItemNum(), 2);
  std::vector<std::string> names;
  for (int32_t p = 1; p <= 2; ++p) {
    stamped_->ItemGet(p);
    names.push_back(stamped_->Rec()->GetAsString("NAME").substr(0, 1) + "/" +
                    std::to_string(stamped_->Rec()->GetAsInteger("QTY")));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x/1", "y/2"}));
}

// --- Merging by join ----------------------------------------------------------------------------

// Every row of a relation as "NAME KNAME".
Rows RelationRows(tTable& t) {
  // Each row is fetched by position and read through Rec(). The rows are sorted, so callers
  // compare contents and not order; a missing partner leaves just the name and one blank.
  Rows rows;
  for (int32_t i = 1; i <= t.tItemNum(); ++i) {
    t.ItemGet(i);
    std::string name = t.Rec()->GetAsString("NAME"), kname = t.Rec()->GetAsString("KNAME");
    name.erase(name.find_last_not_of(' ') + 1);
    kname.erase(kname.find_last_not_of(' ') + 1);
    rows.push_back(name + " " + kname);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST_F(JoinBatchTest, MergeByJoinMakesTheTableARelationOfJoinedRows) {
  Fill();
  auto* handler = dynamic_cast<TZnHandler*>(goods_->Handler());
  ASSERT_NE(handler, nullptr);
  // Refusals leave the table as it was.
  EXPECT_THROW(handler->fnZnMergePrimitive(kinds_, "KIND", "KINDS", "KIND"), EDBException);
  // A field or table that does not exist is found out before anything is merged: the table still
  // has its four records and is no relation.
  EXPECT_THROW(handler->fnZnMergePrimitive(goods_, "KIND", "KINDS", "NOSUCH"), EDBException);
  EXPECT_THROW(handler->fnZnMergePrimitive(goods_, "KIND", "NOSUCH", "KIND"), EDBException);
  EXPECT_FALSE(goods_->IsRelation());
  EXPECT_EQ(goods_->tItemNum(), 4);

  // Sorted beforehand: the merge shows the join, unsorted.
  auto* select = dynamic_cast<tTabSelect*>(goods_);
  ASSERT_NE(select, nullptr);
  // The order set here must not survive the merge, which Sorted() checks below.
  select->SetSortField("QTY", true);
  select->Sort();
  tTable* sub = handler->fnZnMergePrimitive(goods_, "KIND", "KINDS", "KIND");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(goods_->IsRelation());
  EXPECT_FALSE(goods_->Sorted());
  // The table returned by the merge is the one the relation lists as merged.
  EXPECT_EQ(goods_->MergedTables(), std::vector<tTable*>{sub});
  // Inner join: the fig of a kind that does not exist has no row.
  EXPECT_EQ(RelationRows(*goods_), (Rows{"apple fruit", "pear berry", "plum fruit"}));
  // The compound record follows the engine's order of the joined tables.
  std::vector<engine::tTableHandle> tables;
  ASSERT_GE(engine::znResultsTables(goods_->GetPBCB(), tables), 0);
  ASSERT_EQ(tables.size(), 2u);
  auto* compound = dynamic_cast<tGRecord*>(goods_->Rec());
  ASSERT_NE(compound, nullptr);
  // Sub-records are counted from 1 and the engine's tables from 0, so sub-record 1 belongs to
  // tables[0].
  EXPECT_EQ(compound->GetSubRec(1)->DataFName(), GetTableName(tables[0]));
  EXPECT_EQ(TableNameByHandle(db_, kinds_->TableHandle()), "KINDS");
  EXPECT_EQ(TableNameByHandle(db_, nullptr), "");

  // A relation changes nothing and has no record numbers.
  EXPECT_EQ(goods_->TableFlag() & (0x02 | 0x08 | 0x100), 0x08 | 0x100);
  goods_->tGotoNum(1);
  // A joined row stems from two records, so there is no single record number to give, and -1 is
  // the answer.
  EXPECT_EQ(goods_->ConvPosToFiz(), -1);
  EXPECT_THROW(goods_->AddDomain(), core::EError);
  EXPECT_EQ(ErrorOf([&] { handler->fnZnMergePrimitive(goods_, "KIND", "KINDS", "KIND"); }),
            "Запрещено слияние Zarnex для слитой таблицы");

  // A change of a joined record shows on refreshing, and the table stays a relation.
  kinds_->KeyRecovery();
  const int32_t kind2 = 2;
  // The change goes through the separate kinds_ table by its record number, since the relation
  // itself cannot be changed.
  const int32_t number = kinds_->GetFromKey(1, &kind2);
  ASSERT_GT(number, 0);
  kinds_->Rec()->SetAsString("KNAME", "grape");
  kinds_->SetNotConvertEdit(1);
  kinds_->EditDomain(number);
  kinds_->SetNotConvertEdit(0);
  // The relation is joined again here, which brings in the new kind name.
  goods_->Touch();
  EXPECT_TRUE(goods_->IsRelation());
  EXPECT_EQ(RelationRows(*goods_), (Rows{"apple fruit", "pear grape", "plum fruit"}));

  // Sorted by fields of both joined tables, also after a refresh.
  auto ordered = [&] {
    // Unlike RelationRows this keeps the table's own order, as the order is what is being checked.
    Rows rows;
    for (int32_t i = 1; i <= goods_->tItemNum(); ++i) {
      goods_->ItemGet(i);
      std::string name = goods_->Rec()->GetAsString("NAME");
      rows.push_back(name.erase(name.find_last_not_of(' ') + 1));
    }
    return rows;
  };
  // In SetSortField true means descending, the opposite of AddSortField. KNAME therefore runs
  // upwards and NAME downwards: plum and apple of "fruit", then pear of "grape".
  select->SetSortField("KNAME", false);
  select->SetSortField("NAME", true);
  select->Sort();
  EXPECT_EQ(ordered(), (Rows{"plum", "apple", "pear"}));
  kinds_->Rec()->SetAsString("KNAME", "apricot");
  kinds_->SetNotConvertEdit(1);
  kinds_->EditDomain(number);
  kinds_->SetNotConvertEdit(0);
  goods_->Touch();
  EXPECT_TRUE(goods_->Sorted());
  // The order is worked out anew on refreshing: "apricot" sorts before "fruit", so pear moves to
  // the front.
  EXPECT_EQ(ordered(), (Rows{"pear", "plum", "apple"}));
  select->UnSort();
  EXPECT_EQ(RelationRows(*goods_), (Rows{"apple fruit", "pear apricot", "plum fruit"}));
}

TEST_F(JoinBatchTest, OuterMergeByJoinKeepsOwnRecordsWithoutPartner) {
  Fill();
  auto* handler = dynamic_cast<TZnHandler*>(goods_->Handler());
  ASSERT_NE(handler, nullptr);
  handler->TabSubJoin(goods_, "KIND", "KINDS", "KIND", engine::kJoinFirstOuter);
  // The fig has no kind: its row shows the kind's fields empty.
  EXPECT_EQ(RelationRows(*goods_), (Rows{"apple fruit", "fig ", "pear berry", "plum fruit"}));
  // The sort order is stored by the fields' names (merged names past the first sub-record),
  // whichever table the engine put first.
  auto* select = dynamic_cast<tTabSelect*>(goods_);
  select->SetSortField("KNAME", true);
  select->SetSortField("QTY", false);
  core::Owned<core::tStream> s = MemoryStream();
  goods_->Store(*s);
  const Bytes stored = Contents(*s);
  const std::string text(stored.begin(), stored.end());
  tIARecord& r = *goods_->Rec();
  // The field count of the first sub-record is the border: fields up to it are stored under their
  // plain names, later ones under their merged names.
  const int first = static_cast<tGRecord&>(r).GetSubRec(1)->FieldNum();
  for (auto [name, descending] : {std::pair{"KNAME", '\1'}, {"QTY", '\0'}}) {
    const int n = r.FieldFromName(name);
    const std::string written = n > first ? GetNameInMergedFromNum(r, n) : std::string(name);
    // Looks for the stored form: a length byte, the name, then 1 for descending or 0 for
    // ascending. KNAME as a plain name would be the byte 5, the five letters and the byte 1.
    EXPECT_NE(text.find(std::string(1, static_cast<char>(written.size())) + written + descending),
              std::string::npos)
        << name;
  }
}

// --- Filter by predicate ------------------------------------------------------------------------

struct FilterCase {
  std::vector<uint32_t> columns;  // empty: every field
  // Counted from 1 among the chosen columns, not in the table. With the columns record number and
  // QTY, a 2 here means QTY.
  int column;                     // the filter record's field the predicate tests
  int32_t above;
  std::string first_name;         // the filter record's field names, as seen
  Rows kept;
};

int KeepAbove(void* data, tIARecord* rec) {
  auto* c = static_cast<FilterCase*>(data);
  c->first_name = rec->FieldSelfName(1);
  // An answer other than 0 keeps the row; the 5 shows that any such value will do.
  return rec->GetAsIntegerByNumber(c->column) > c->above ? 5 : 0;
}

TEST_F(JoinBatchTest, FilterKeepsTheRowsThePredicateAccepts) {
  Fill();
  const std::vector<FilterCase> cases = {
      {{2}, 1, 5, "QTY", {"pear", "plum"}},
      {{}, 2, 8, "NAME", {"plum"}},
      {{0xFFFF0003u, 2}, 2, 4, "KIND", {"apple", "pear", "plum"}},
      // Rows count from 0 in record order: apple, pear, plum, fig.
      {{uint32_t(-2) & 0xFFFF, 2}, 1, 1, "RowPos", {"fig", "plum"}},
  };
  // Copied for each round, because the list is constant and the predicate writes into the case it
  // is given.
  for (FilterCase c : cases) {
    SCOPED_TRACE(c.first_name);
    // Brings back all records, so that each filter starts from the full table and not from what
    // the last one left.
    goods_->KeyRecovery();
    // Filter is given the index of the last column, not their number: one column is 0, and a null
    // list goes with -1 to mean every field.
    Filter(goods_, c.columns.empty() ? nullptr : c.columns.data(),
           static_cast<int>(c.columns.size()) - 1, &c, KeepAbove);
    Rows names;
    for (int32_t i = 1; i <= goods_->tItemNum(); ++i) {
      goods_->ItemGet(i);
      std::string name = goods_->Rec()->GetAsString("NAME");
      names.push_back(name.erase(name.find_last_not_of(' ') + 1));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.kept);
  }
  FilterCase none{{}, 1, 0, "", {}};
  // A null list together with a last index of 0 contradicts itself and is refused, as is the
  // column number 9 below.
  EXPECT_THROW(Filter(goods_, nullptr, 0, &none, KeepAbove), EDBException);
  const uint32_t missing = 9;
  EXPECT_THROW(Filter(goods_, &missing, 0, &none, KeepAbove), EDBException);
}

// --- Duplicated handles and the joiner's copies ---------------------------------------------

TEST_F(JoinBatchTest, DuplicatedHandleGivesAnIndependentTable) {
  Fill();
  engine::tTableHandle own = goods_->TableHandle();
  TAZnTable* dup = DupTableHandle(goods_);
  ASSERT_NE(dup, nullptr);
  engine::tTableHandle second = dup->TableHandle();
  EXPECT_NE(second, own);
  // Duplicating must not change the handle that the source table works with.
  EXPECT_EQ(goods_->Handler()->GetHandle(), own);
  EXPECT_EQ(dup->tItemNum(), 4);
  // The two tables stand on different records at the same time, so neither moves the other's
  // position.
  dup->ItemGet(2);
  goods_->ItemGet(1);
  EXPECT_NE(dup->Rec()->GetAsString("NAME"), goods_->Rec()->GetAsString("NAME"));
  core::DisposeObject(dup);
  // The handle is still open after the table object is gone, so whoever duplicated it has to close
  // it. It was read out beforehand for this purpose.
  EXPECT_EQ(engine::znTableClose(second), 0);
  // The handler and the description serve too; anything else is refused.
  for (core::TObject* by : {static_cast<core::TObject*>(goods_->Handler()),
                            static_cast<core::TObject*>(goods_->Handler()->Schema())}) {
    TAZnTable* t = DupTableHandle(by);
    engine::tTableHandle h = t->TableHandle();
    EXPECT_NE(h, own);
    core::DisposeObject(t);
    engine::znTableClose(h);
  }
  EXPECT_EQ(ErrorOf([&] { DupTableHandle(db_); }), "Ошибка дублирования обработчика таблицы");
  EXPECT_EQ(ErrorOf([&] { DupTableHandle(nullptr); }), "Ошибка дублирования обработчика таблицы");
}

TEST_F(JoinBatchTest, JoinerTakesATableAgainAsACopyAndReadsThroughACache) {
  Fill();
  owned_.clear();
  tJoiner joiner(goods_);
  joiner.AddTable(kinds_, "KIND", false, "KIND");
  // The same table again, duplicated: a copy on a handle of its own that shows what the
  // table handed in showed (here the goods of kind 1).
  auto* again = dynamic_cast<tTabSelect*>(Table("GOODS"));
  owned_.clear();
  const int32_t kind1 = 1;
  // Narrows the table to apple and plum before it is handed over, to show that the copy takes over
  // the selection and not only the table.
  again->KeySelect(1, 0, &kind1, "KIND");
  joiner.AddTable(again, "KIND", true, "KIND");
  TAZnTable* copy = joiner.LastTable();
  EXPECT_NE(copy, again);
  EXPECT_NE(copy->TableHandle(), goods_->TableHandle());
  EXPECT_EQ(copy->tItemNum(), 2);
  int a = 0, k = 0, b = 0;
  joiner.AddField(&a, goods_, "NAME");
  joiner.AddField(&k, kinds_, "KNAME");
  joiner.AddField(&b, copy, "NAME");
  joiner.OpenAccess();
  EXPECT_EQ(std::tuple(a, k, b), std::tuple(1, 2, 3));
  tJoinResult& j = *joiner.JoinResult();
  // Reading goes through a cache of 32 KB; without it the same rows come back.
  EXPECT_TRUE(j.AccessVirtual());
  const Rows cached = ReadRows(j);
  // The copy pairs with every goods row of its kind, not only with the same record.
  Rows sorted = cached;
  std::sort(sorted.begin(), sorted.end());
  // Apple and plum each pair with both, which makes 2 * 2 = 4 rows. Pear has no partner, as the
  // copy shows kind 1 only.
  EXPECT_EQ(sorted,
            (Rows{"apple fruit apple", "apple fruit plum", "plum fruit apple", "plum fruit plum"}));
  j.ClearAccessVirtualParms();
  EXPECT_FALSE(j.AccessVirtual());
  // Compared unsorted: the cache may change how rows are fetched, but neither their content nor
  // their order.
  EXPECT_EQ(ReadRows(j), cached);
  j.SetAccessVirtualParms(2, 64);
  EXPECT_TRUE(j.AccessVirtual());
  EXPECT_EQ(ReadRows(j), cached);
}

TEST_F(JoinBatchTest, JoinerFollowsALinkPath) {
  Fill();
  owned_.clear();
  TSchemaDef& def = *db_->Schema();
  PTransInfo path = NewTransInfo(2);
  // Each step names a table, and the fields that link it to its neighbours are given by number:
  // GOODS goes out through field 3 and KINDS is entered through field 1.
  path->steps[0].table = def.FindSubSchemaAddr("GOODS");
  path->steps[0].outgoing = 3;  // KIND
  path->steps[1].table = def.FindSubSchemaAddr("KINDS");
  path->steps[1].incoming = 1;  // KIND
  {
    tJoiner joiner(goods_);
    // No last table is given, so the joiner opens the one named by the final step and LastTable
    // hands it out.
    joiner.AddTransInfoEx(path.get(), nullptr, true);
    int kname = 0;
    joiner.AddField(&kname, joiner.LastTable(), "KNAME");
    joiner.OpenAccess();
    Rows rows = ReadRows(*joiner.JoinResult());
    std::sort(rows.begin(), rows.end());
    // The first step is an inner join whatever is asked for later steps.
    EXPECT_EQ(rows, (Rows{"berry", "fruit", "fruit"}));
    EXPECT_EQ(ErrorOf([&] { joiner.AddTransInfoEx(path.get(), nullptr, false); }),
              "Ошибка добавления \"пути\" в результат слияния: результат уже построен");
  }
  tJoiner joiner(Table("GOODS"));
  owned_.clear();
  // A single step has nothing to lead to, so the path itself is refused whatever table is offered.
  PTransInfo short_path = NewTransInfo(1);
  EXPECT_EQ(ErrorOf([&] { joiner.AddTransInfoEx(short_path.get(), Table("KINDS"), false); }),
            "Ошибка добавления \"пути\" в результат слияния: некорректный путь");
  owned_.clear();
  // A null table in a step is reported as a bad table, with a message of its own.
  path->steps[1].table = nullptr;
  EXPECT_EQ(ErrorOf([&] { joiner.AddTransInfoEx(path.get(), nullptr, false); }),
            "Ошибка добавления \"пути\" в результат слияния: некорректная таблица");
  // The last table given is the final step's.
  path->steps[1].table = def.FindSubSchemaAddr("KINDS");
  joiner.AddTransInfoEx(path.get(), Table("KINDS"), false);
  owned_.clear();
  EXPECT_EQ(joiner.JoinResult()->ItemsCount(), 3);
}

// --- Restrictors that follow another table --------------------------------------------------

TEST_F(JoinBatchTest, FollowingRestrictorShowsTheRecordsOfTheFollowedRecord) {
  Fill();
  auto* goods = dynamic_cast<tTabSelect*>(goods_);
  // A second KINDS table object beside kinds_: one is followed, the other makes the changes, so
  // notice of them has to pass between two objects.
  TZnTable* master = Table("KINDS");
  auto names = [&] {
    Rows rows;
    for (int32_t i = 1; i <= goods->tItemNum(); ++i) {
      goods->ItemGet(i);
      std::string name = goods->Rec()->GetAsString("NAME");
      rows.push_back(name.erase(name.find_last_not_of(' ') + 1));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  // A restrictor without a table to follow, or with a field that this table lacks, is refused when
  // it is made, before it can reach the list.
  EXPECT_THROW(tFollowLimit(goods, 3, 0, 1, nullptr, 1), core::EError);
  EXPECT_THROW(tFollowLimit(goods, 3, 0, 1, master, 9), core::EError);
  auto* follow = new tFollowLimit(goods, 3, 0, 1, master, 1);
  EXPECT_EQ(static_cast<core::tSubject*>(follow)->Kind() & 1, 1);
  goods->Restrictors()->Add(follow);
  const int32_t fruit = 1, other = 3;
  master->GetFromKey(1, &fruit);
  // Nothing reported by the master: nothing filtered.
  EXPECT_FALSE(goods->IsUpdate());
  EXPECT_EQ(goods->tItemNum(), 4);
  // A change of the master's table reaches it; the goods follow its record.
  Add(kinds_, {{"KIND", "3"}, {"KNAME", "nut"}});
  // Called for its effect: this is where the goods take up the reported change and follow the
  // master to kind 1.
  goods->IsUpdate();
  EXPECT_EQ(names(), (Rows{"apple", "plum"}));
  // The kind 3 just added through the other object has to be visible to the master before it can
  // be found by key.
  master->Touch();
  ASSERT_GT(master->GetFromKey(1, &other), 0);
  Add(kinds_, {{"KIND", "4"}, {"KNAME", "seed"}});
  goods->IsUpdate();
  EXPECT_EQ(names(), (Rows{"fig"}));
  // A copy follows the same table.
  tResMaster* copy = nullptr;
  ASSERT_TRUE(goods->Restrictors()->CopyAllRestrict(copy));
  ASSERT_EQ(copy->Restrictors().size(), 1u);
  // The followed table is shared and not copied, so the copy depends on the same master.
  EXPECT_EQ(static_cast<tFollowLimit*>(copy->Restrictors()[0])->Followed(), master);
  core::DisposeObject(copy);
  // The master closing is forgotten: no further following, and the value is empty.
  owned_.erase(std::find(owned_.begin(), owned_.end(), master));
  // It was taken out of owned_ first, as TearDown would otherwise dispose it a second time.
  core::DisposeObject(master);
  // The restrictor must drop its pointer when the master goes, since the goods may ask it again at
  // the next update. With no value to follow, no goods match and the table shows nothing.
  EXPECT_EQ(follow->Followed(), nullptr);
  EXPECT_FALSE(follow->FollowedChanged());
  goods->UpdateChange();
  EXPECT_EQ(names(), Rows{});
}
}  // namespace
}  // namespace dblayer::testing
