// The subordinate walk and the selection by moments through subordinate tables: a master
// qualifies through its subordinates' records, cycles end, and the table flags and link-field
// flags keep tables out of the walk.
#include "dblayer/date_select.h"
#include "dblayer/sub_scan.h"
#include "dblayer/field_types.h"
#include "dblayer/tab_select.h"
#include "tests/dblayer/station_db_fixture.h"

namespace dblayer::testing {
namespace {

class SubScanTest : public StationDbTest {
 protected:
  void SetUp() override {
    StationDbTest::SetUp();
    TSchemaDef def;
    def.PutDataBaseName("SUBS");
    tpSchemaField* id = CreateSchemaField(&def, "ID", "", ftLongInt, 4, 0, "");
    tpSchemaField* doc = CreateSchemaField(&def, "DOC", "", ftLongInt, 4, 0, "");
    tpSchemaField* date = CreateSchemaField(&def, "ДатаИзмен.", "", ftDate, 2, 0, "");
    const uint32_t link = kFieldKey | kFieldCascadeLink;
    // MASTER (ID) <- DOCS (DOC, ID) <- LINES (DOC); MASTER also refers to DOCS (a cycle).
    // NOTE is kept out by its table flag, LOOSE by its link field's flags.
    struct Table {
      const char* name;
      uint8_t flags;
      std::vector<std::pair<tpSchemaField*, uint32_t>> fields;
    } tables[] = {
        {"MASTER", kSubFlagScanSubord, {{id, kFieldMain | kFieldUnique}, {doc, link}, {date, 0}}},
        {"DOCS", kSubFlagScanSubord, {{doc, kFieldMain | kFieldUnique}, {id, link}, {date, 0}}},
        {"LINES", kSubFlagScanSubord, {{doc, link}, {date, 0}}},
        {"NOTE", kSubFlagScanSubord | kSubFlagNotScanned, {{id, link}, {date, 0}}},
        {"LOOSE", kSubFlagScanSubord, {{id, kFieldKey}, {date, 0}}},
    };
    for (const Table& t : tables) {
      TSubSchema* s = CreateSubSchema(&def, t.name, "", "");
      for (const auto& [field, flags] : t.fields)
        CreateSubSchemaField(s, field, flags | kFieldData, "", "");
      s->PutSubFlag(t.flags);
      s->PutModeOpen(3);
    }
    ASSERT_NO_FATAL_FAILURE(OpenDatabase(WriteDescription(def)));
    // Every master's own change date (100) is below the bound 150.
    Add("MASTER", {{1, 0, 100}, {2, 0, 100}, {3, 0, 100}});
    Add("DOCS", {{10, 1, 200}, {11, 2, 50}});
    Add("LINES", {{11, 300}});
    Add("NOTE", {{3, 400}});
    Add("LOOSE", {{3, 400}});
  }
  void Add(const char* name, std::vector<std::vector<int32_t>> rows) {
    tTable* t = db_->GetSubTable(name);
    for (const auto& row : rows) {
      tSimTable* change = t->CreateChangeTab(0);
      for (size_t k = 0; k < row.size(); ++k) {
        if (k + 1 == row.size()) {
          const uint16_t d = static_cast<uint16_t>(row[k]);
          change->Rec()->SetField(static_cast<int>(k + 1), &d);
        } else {
          change->Rec()->SetField(static_cast<int>(k + 1), &row[k]);
        }
      }
      t->AddSimDomain(change);
      core::DisposeObject(change);
    }
    core::DisposeObject(t);
  }
  void SetFlags(const char* name, uint8_t flags) {
    db_->Schema()->FindSubSchemaAddr(name)->PutSubFlag(flags);
  }
  // The masters' IDs left; *answer the selection's answer.
  std::vector<int32_t> Masters(const std::function<bool(TTabSelect1*)>& select,
                               bool* answer = nullptr) {
    auto* t = dynamic_cast<TTabSelect1*>(db_->GetSubTable("MASTER"));
    const bool ok = select(t);
    if (answer != nullptr) *answer = ok;
    std::vector<int32_t> ids;
    for (int32_t p = 1; p <= t->tItemNum(); ++p) {
      t->ItemGet(p);
      ids.push_back(t->Rec()->GetAsIntegerByNumber(1));
    }
    core::DisposeObject(t);
    return ids;
  }
  std::vector<int32_t> ByDate(int code, bool subordinates, bool* answer = nullptr) {
    return Masters(
        [&](TTabSelect1* t) {
          return SelectByDateTime(t, code, kMomentChange, 150, 0, 250, 0, subordinates);
        },
        answer);
  }
};

using V = std::vector<int32_t>;

TEST_F(SubScanTest, SubordinateRecordsQualifyTheirMaster) {
  bool answer = false;
  // 1 through its document, 2 through the line of its document; 3's note and loose record
  // do not count.
  EXPECT_EQ(ByDate(3, true, &answer), (V{1, 2}));
  EXPECT_TRUE(answer);
  EXPECT_EQ(ByDate(3, false), V{});
  // Below the bound: the masters without any record from the bound on.
  EXPECT_EQ(ByDate(6, true), V{3});
  // The window 150 … 250: the line (300) puts master 2 above it.
  EXPECT_EQ(Masters([](TTabSelect1* t) { return SelInDateTimeDiap(t, 150, 250, true, 0, 0); }),
            V{1});
  EXPECT_EQ(Masters([](TTabSelect1* t) { return SelInDateTimeDiap(t, 150, 250, false, 0, 0); }),
            V{});
  EXPECT_EQ(Masters([](TTabSelect1* t) { return SelInDateTimeDiap(t, 50, 100, false, 0, 0); }),
            (V{1, 2, 3}));
  EXPECT_FALSE(SelectByDateTime(nullptr, 3, kMomentChange, 1, 0, 0, 0, true));
  EXPECT_EQ(Masters([](TTabSelect1* t) {
              return SelectByDateTime(t, 13, kMomentChange, 1, 0, 0, 0, true);
            }, &answer).size(),
            3u);
  EXPECT_FALSE(answer);
}

TEST_F(SubScanTest, TableFlagsDecideTheWalk) {
  const struct {
    const char* table;
    uint8_t flags;
    V ids;
  } cases[] = {
      // Without 0x08 the documents' lines are not walked: master 2 drops out.
      {"DOCS", 0, {1}},
      // The start table's own subordinates need 0x08 too.
      {"MASTER", 0, {}},
      // Without 0x10 the note is walked and qualifies master 3.
      {"NOTE", kSubFlagScanSubord, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    const uint8_t before = db_->Schema()->FindSubSchemaAddr(c.table)->GetSubFlag();
    SetFlags(c.table, c.flags);
    EXPECT_EQ(ByDate(3, true), c.ids) << c.table;
    SetFlags(c.table, before);
  }
}

std::vector<std::string>* g_visits = nullptr;
void RecordVisit(core::tEventCall& call) {
  auto& p = *static_cast<tScanParam*>(call.Data);
  g_visits->push_back(std::string(p.SubSchema->GetSubSchemaName()) + ":" +
                      std::to_string(p.Table->tItemNum()));
}

TEST_F(SubScanTest, ACycleVisitsEachTableOncePerPath) {
  std::vector<std::string> visits;
  g_visits = &visits;
  const core::tEventHandler hook = core::Proc2EventHandler(&RecordVisit);
  core::InstallAppEventHandler(kEvScanTablePrepared, hook);
  auto* docs = dynamic_cast<TTabSelect1*>(db_->GetSubTable("DOCS"));
  auto* scanner = new tSubScanner;
  new thScanEntities(scanner);
  EXPECT_TRUE(scanner->ProcessTable(docs));
  core::DisposeObject(scanner);
  core::DisposeObject(docs);
  core::RemoveAppEventHandler(kEvScanTablePrepared, hook);
  g_visits = nullptr;
  // DOCS -> LINES (document 11), DOCS -> MASTER (no master refers to a document: empty);
  // MASTER -> DOCS closes the cycle and is not walked again.
  EXPECT_EQ(visits, (std::vector<std::string>{"DOCS:2", "LINES:1", "MASTER:0"}));
}

}  // namespace
}  // namespace dblayer::testing
