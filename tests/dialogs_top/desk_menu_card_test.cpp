// The record dialog a DESKMENU record gets, and the code-table browser read under its older
// stream number. The checks themselves run through the real dialog in the utility
// (dialogs_top.DeskMenuCard).
#include <string>

#include "browsers/browsers.h"
#include "core/stream_registry.h"
#include "dataentry/dataentry.h"
#include "dialogs_top/dialogs_top.h"
#include "requests/requests.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/project/project_fixture.h"

namespace dialogs_top {
namespace {

// Builds a database with two tables of the same fields, DESKMENU and OTHER, so that only the
// table's name can account for a different dialog. The subsystems are started before the engine
// and ended after it, in reverse order.
class DeskMenuCardTest : public project::testing::ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    requests::InitRequests();
    browsers::InitBrowsers();
    dataentry::InitDataEntry();
    InitDialogsTop();
    engine_.init.station_name = "ST1";
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions));
    dblayer::TSchemaDef def;
    def.PutDataBaseName("MENUDB");
    auto* code = dblayer::CreateSchemaField(&def, "КодМеню", "КодМеню", dblayer::ftCode, 3, 0, "");
    auto* text = dblayer::CreateSchemaField(&def, "ИмяЭлемент", "ИмяЭлемент", dblayer::ftAsciz, 40, 0, "");
    for (const char* name : {"DESKMENU", "OTHER"}) {
      dblayer::TSubSchema* t = dblayer::CreateSubSchema(&def, name, name, "");
      t->PutModeOpen(3);
      t->PutSubFlag(7);
      dblayer::CreateSubSchemaField(t, code, dblayer::kFieldData | dblayer::kFieldKey | 3, "", "");
      dblayer::CreateSubSchemaField(t, text, dblayer::kFieldData | 3, "", "");
    }
    const std::string file = dir_.path() + "/MENUDB.ZST";
    dblayer::SchemaDefWrite(file, def);
    // The schema is written out first because the database is opened from its file; the tables can
    // be created only after that.
    db_ = dblayer::DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    for (const char* name : {"DESKMENU", "OTHER"})
      ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaAddr(name)), 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, so the database may not be open. It is disposed
    // of while the engine still runs.
    if (db_ != nullptr) core::DisposeObject(db_);
    engine_.Stop();
    DoneDialogsTop();
    dataentry::DoneDataEntry();
    browsers::DoneBrowsers();
    requests::DoneRequests();
    ProjectTest::TearDown();
  }
  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
};

TEST_F(DeskMenuCardTest, OnlyDeskMenuRecordsGetTheDeskMenusDialog) {
  for (const char* name : {"DESKMENU", "OTHER"}) {
    SCOPED_TRACE(name);
    core::Owned<dblayer::tTable> table(db_->GetSubTable(name));
    // Declared after the table it was made for, the changer is freed before it.
    core::Owned<dialogs::tRecordChanger> changer(dialogs::CreateDialogChanger(table.get()));
    ASSERT_NE(changer, nullptr);
    EXPECT_EQ(dynamic_cast<tichDeskMenu*>(changer.get()) != nullptr, std::string(name) == "DESKMENU");
    // Both tables get a data-entry dialog; the desk menu's is a special kind of it, not a
    // replacement.
    EXPECT_NE(dynamic_cast<dataentry::tDialog_Changer*>(changer.get()), nullptr);
  }
}

// Looks the class up by name, then checks that the older number and its present one both lead to
// it, so streams holding either can be read.
TEST_F(DeskMenuCardTest, ACodeTableBrowserIsReadUnderItsOlderNumberToo) {
  const core::tStreamRec* own = core::IsRegistred(0, "tCodeBrowser");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(core::FindStreamClass(int16_t(kIdCodeBrowserOld)), own->Class);
  EXPECT_EQ(core::FindStreamClass(int16_t(own->StoreID)), own->Class);
}

}  // namespace
}  // namespace dialogs_top
