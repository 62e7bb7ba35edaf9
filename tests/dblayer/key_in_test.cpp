// Projection by a group of fields over two tables of the same fields.
#include "core/dates.h"
#include "dblayer/field_types.h"
#include "dblayer/key_in.h"
#include "dblayer/tab_select.h"
#include "tests/dblayer/station_db_fixture.h"

namespace dblayer::testing {
namespace {

// Checks the projection of one table onto another by a group of fields: a record of SRC stays only
// if some record of OTHER has the same values in the named fields. The fixture gives both tables
// the same fields and a few fixed records, so an expected answer is a list of SRC's NO values.
// Most checks go through Project, which opens both tables, runs SelectKeyIn and reads back what
// SRC still selects. The global g_asked records that the progress callback ran, so it must be
// cleared before a test relies on it.
class KeyInTest : public StationDbTest {
 protected:
  void SetUp() override {
    StationDbTest::SetUp();
    TSchemaDef def;
    def.PutDataBaseName("KEYIN");
    tpSchemaField* no = CreateSchemaField(&def, "NO", "", ftLongInt, 4, 0, "");
    tpSchemaField* id = CreateSchemaField(&def, "ID", "", ftLongInt, 4, 0, "");
    tpSchemaField* name = CreateSchemaField(&def, "NAME", "", ftAsciz, 10, 0, "");
    tpSchemaField* day = CreateSchemaField(&def, "DAY", "", ftDate, 2, 0, "");
    tpSchemaField* big = CreateSchemaField(&def, "BIG", "", ftAsciz, 300, 0, "");
    for (const char* t : {"SRC", "OTHER"}) {
      TSubSchema* s = CreateSubSchema(&def, t, "", "");
      s->PutModeOpen(3);
      CreateSubSchemaField(s, no, kFieldData | kFieldUnique | kFieldMain, "", "");
      for (tpSchemaField* f : {id, name, day, big}) CreateSubSchemaField(s, f, kFieldData, "", "");
    }
    ASSERT_NO_FATAL_FAILURE(OpenDatabase(WriteDescription(def)));
    // SRC: NO, ID, NAME, year of DAY.
    Add("SRC", 1, 1, "a", 2001);
    Add("SRC", 2, 1, "b", 2002);
    Add("SRC", 3, 2, "a", 2003);
    Add("SRC", 4, 3, "c", 2001);
    Add("SRC", 5, 2, "b", 2003);
    Add("OTHER", 1, 1, "a", 2001, 5);
    Add("OTHER", 2, 2, "b", 2003, 9);
    Add("OTHER", 3, 9, "z", 2002);
  }
  void Add(const char* table, int32_t no, int32_t id, const char* name, int year, int day = 1) {
    tTable* t = db_->GetSubTable(table);
    tSimTable* change = t->CreateChangeTab(0);
    tIARecord& r = *change->Rec();
    r.SetAsInteger("NO", no);
    r.SetAsInteger("ID", id);
    r.SetAsString("NAME", name);
    // The month is fixed at March, so dates of one year differ by the day alone: record 1 holds 1
    // March 2001 in SRC and 5 March 2001 in OTHER.
    const uint16_t date = core::DMYtoDate(day, 3, year);
    r.SetField(r.FieldFromNameE("DAY"), &date);
    t->AddSimDomain(change);
    core::DisposeObject(change);
    core::DisposeObject(t);
  }
  TTabSelect1* Table(const char* name) { return dynamic_cast<TTabSelect1*>(db_->GetSubTable(name)); }
  // The names come in one string, separated by zero bytes. The answer is sorted, so the tests do
  // not depend on the order in which the projection leaves the records.
  std::vector<int32_t> Project(const std::string& names, tKeyInParams params = {},
                               bool empty_other = false) {
    TTabSelect1* a = Table("SRC");
    TTabSelect1* b = Table("OTHER");
    if (empty_other) {
      // No record of OTHER has NO 99, so this selection leaves the table empty.
      int32_t none = 99;
      b->KeySelect(1, 0, &none, "NO");
    }
    std::vector<int32_t> result;
    try {
      SelectKeyIn(a, b, names, params);
      for (int32_t p = 1; p <= a->tItemNum(); ++p) {
        a->ItemGet(p);
        result.push_back(a->Rec()->GetAsInteger("NO"));
      }
    } catch (...) {
      // The tables are freed on this path as well, and the exception goes on unchanged to ErrorOf
      // or EXPECT_THROW.
      core::DisposeObject(a);
      core::DisposeObject(b);
      throw;
    }
    core::DisposeObject(a);
    core::DisposeObject(b);
    std::sort(result.begin(), result.end());
    return result;
  }
};

using V = std::vector<int32_t>;

bool g_asked = false;
bool Asked(double, void*) {
  g_asked = true;
  return true;
}

TEST_F(KeyInTest, OneFieldIsTheEngineTransfer) {
  tKeyInParams params;
  params.progress = Asked;
  g_asked = false;
  EXPECT_EQ(Project("ID", params), (V{1, 2, 3, 5}));
  EXPECT_FALSE(g_asked);  // no scan of the records: the engine did the work
  EXPECT_EQ(Project("NAME"), (V{1, 2, 3, 5}));
}

TEST_F(KeyInTest, GroupsWithAndWithoutThePrefilterAndByYear) {
  // The length is given because a plain C string would end at the zero byte and leave just "ID".
  const std::string id_name("ID\0NAME", 7);
  for (bool no_prefilter : {false, true}) {
    tKeyInParams params;
    params.no_prefilter = no_prefilter;
    // OTHER holds the pairs (1, a), (2, b) and (9, z). Records 2 (1, b) and 3 (2, a) match in each
    // field separately but not as a pair, so they drop out.
    EXPECT_EQ(Project(id_name, params), (V{1, 5})) << no_prefilter;
    // By year: the days differ (OTHER's fall on the 5th and 9th), the years decide.
    const std::string id_day("ID\0DAY", 6);
    EXPECT_EQ(Project(id_day, params), V{}) << no_prefilter;
    params.by_year = true;
    // With years the pairs of OTHER are (1, 2001), (2, 2003) and (9, 2002). Record 2 is (1, 2002)
    // and record 4 is (3, 2001), so neither has a partner.
    EXPECT_EQ(Project(id_day, params), (V{1, 3, 5})) << no_prefilter;
  }
  // An empty B empties A whatever the fields.
  EXPECT_EQ(Project(id_name, {}, true), V{});
  EXPECT_EQ(Project("ID", {}, true), V{});
}

TEST_F(KeyInTest, RefusalsAndCancel) {
  EXPECT_EQ(ErrorOf([&] { Project("BIG"); }),
            "Поле BIG таблицы SRC: запрещено выполнять проекцию по группе полей для поля дины "
            "более 256.");
  EXPECT_EQ(ErrorOf([&] { Project("NOPE"); }), "Проекция по группе полей: неверный номер поля");
  EXPECT_EQ(ErrorOf([&] { Project(""); }), "Проекция по группе полей: не указаны поля");
  EXPECT_EQ(ErrorOf([&] { TransferFields(nullptr, nullptr, {1}, nullptr, {1}); }),
            "Проекция по группе полей: некорректная таблица");
  tKeyInParams params;
  params.progress = [](double, void*) { return false; };
  // Two fields are needed here: a projection by ID alone never calls progress and so could not be
  // cancelled through it.
  EXPECT_THROW(Project(std::string("ID\0NAME", 7), params), core::EUserInterrupt);
}

}  // namespace
}  // namespace dblayer::testing
