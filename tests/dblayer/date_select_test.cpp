// Selection by the moment of change or entry over a fixture of moments, and the rules for a
// table without the chosen date fields.
#include "dblayer/date_select.h"
#include "dblayer/field_types.h"
#include "dblayer/tab_select.h"
#include "tests/dblayer/station_db_fixture.h"

namespace dblayer::testing {
namespace {

class DateSelectTest : public StationDbTest {
 protected:
  void SetUp() override {
    StationDbTest::SetUp();
    TSchemaDef def;
    def.PutDataBaseName("MOM");
    tpSchemaField* id = CreateSchemaField(&def, "ID", "", ftLongInt, 4, 0, "");
    tpSchemaField* date = CreateSchemaField(&def, "ДатаИзмен.", "", ftDate, 2, 0, "");
    tpSchemaField* time = CreateSchemaField(&def, "ВремяИзмен", "", ftTime, 4, 0, "");
    tpSchemaField* entry = CreateSchemaField(&def, "ДатаПост.", "", ftDate, 2, 0, "");
    TSubSchema* moments = CreateSubSchema(&def, "MOMENTS", "", "");
    CreateSubSchemaField(moments, id, kFieldData | kFieldUnique | kFieldMain, "", "");
    CreateSubSchemaField(moments, date, kFieldData, "", "");
    CreateSubSchemaField(moments, time, kFieldData, "", "");
    CreateSubSchemaField(moments, entry, kFieldData, "", "");
    TSubSchema* plain = CreateSubSchema(&def, "PLAIN", "", "");
    CreateSubSchemaField(plain, id, kFieldData | kFieldUnique | kFieldMain, "", "");
    moments->PutModeOpen(3);
    plain->PutModeOpen(3);
    ASSERT_NO_FATAL_FAILURE(OpenDatabase(WriteDescription(def)));
    // ID: (change date, change time), entry date.
    const struct {
      int32_t id;
      uint16_t date;
      int32_t time;
      uint16_t entry;
    } rows[] = {{1, 100, 0, 200}, {2, 100, 500, 0}, {3, 100, 1000, 0},
                {4, 101, 0, 0},   {5, 102, 0, 0},   {6, 0, 0, 0}};
    tTable* t = db_->GetSubTable("MOMENTS");
    for (const auto& row : rows) {
      tSimTable* change = t->CreateChangeTab(0);
      tIARecord& r = *change->Rec();
      r.SetField(1, &row.id);
      r.SetField(2, &row.date);
      r.SetField(3, &row.time);
      r.SetField(4, &row.entry);
      t->AddSimDomain(change);
      core::DisposeObject(change);
    }
    core::DisposeObject(t);
    tTable* p = db_->GetSubTable("PLAIN");
    for (int32_t id : {1, 2}) {
      tSimTable* change = p->CreateChangeTab(0);
      change->Rec()->SetField(1, &id);
      p->AddSimDomain(change);
      core::DisposeObject(change);
    }
    core::DisposeObject(p);
  }
  // The IDs left after the selection; "false" when it answered false.
  std::vector<int32_t> Select(const char* table, int code, uint8_t mask, bool* answer = nullptr) {
    auto* t = dynamic_cast<TTabSelect1*>(db_->GetSubTable(table));
    const bool ok = SelectByDateTime(t, code, mask, 100, 500, 101, 0);
    if (answer != nullptr) *answer = ok;
    std::vector<int32_t> ids;
    for (int32_t p = 1; p <= t->tItemNum(); ++p) {
      t->ItemGet(p);
      ids.push_back(t->Rec()->GetAsIntegerByNumber(1));
    }
    core::DisposeObject(t);
    return ids;
  }
};

TEST_F(DateSelectTest, ConditionCodesOverTheChangeMoments) {
  using V = std::vector<int32_t>;
  const struct {
    int code;
    V ids;
  } cases[] = {
      {1, {3}},          {2, {2}},          {3, {3, 4, 5}},    {4, {2, 3, 4, 5}},
      {5, {2, 3, 4}},    {6, {1, 6}},       {7, {1, 2, 6}},    {8, {1, 2, 4, 5, 6}},
      {9, {1, 3, 4, 5, 6}}, {10, {1, 2, 6}}, {11, {1, 5, 6}},  {12, {2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    bool answer = false;
    EXPECT_EQ(Select("MOMENTS", c.code, kMomentChange, &answer), c.ids) << c.code;
    EXPECT_TRUE(answer) << c.code;
    // The single-moment check agrees with the selection.
    EXPECT_EQ(CheckCompareDateTime(c.code, 100, 500, 100, 500, 101, 0),
              std::count(c.ids.begin(), c.ids.end(), 2) ? 1 : 0)
        << c.code;
  }
  // One chosen pair is enough: record 1 was entered after the bound.
  EXPECT_EQ(Select("MOMENTS", 3, kMomentChange | kMomentEntry), (V{1, 3, 4, 5}));
  for (int code : {0, 13}) {
    bool answer = true;
    EXPECT_EQ(Select("MOMENTS", code, kMomentChange, &answer).size(), 6u);
    EXPECT_FALSE(answer);
    EXPECT_EQ(CheckCompareDateTime(code, 1, 1, 1, 1, 1, 1), -1);
  }
}

TEST_F(DateSelectTest, TableWithoutTheDateFields) {
  bool answer = false;
  // The empty moment is not above the bound: nothing qualifies.
  EXPECT_TRUE(Select("PLAIN", 3, kMomentChange, &answer).empty());
  EXPECT_TRUE(answer);
  // The empty moment is below the bound: the selection cannot tell, the table stays.
  EXPECT_EQ(Select("PLAIN", 6, kMomentChange, &answer).size(), 2u);
  EXPECT_FALSE(answer);
  // Receipt fields are chosen but the table has none of them.
  EXPECT_TRUE(Select("MOMENTS", 3, kMomentReceipt, &answer).empty());
  EXPECT_FALSE(SelectByDateTime(nullptr, 3, kMomentChange, 1, 0, 0, 0));
}

}  // namespace
}  // namespace dblayer::testing
