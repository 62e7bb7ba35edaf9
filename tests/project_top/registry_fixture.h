// A database with a registry table REG (and a plain table NOTES), a headless screen, the
// browsers and the project's upper services started: what the registry's browser and cards
// are tested over.
#ifndef TESTS_PROJECT_TOP_REGISTRY_FIXTURE_H_
#define TESTS_PROJECT_TOP_REGISTRY_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/owned.h"
#include "dblayer/bin_data.h"
#include "dblayer/dblayer.h"
#include "project/registry_db.h"
#include "project/registry_file.h"
#include "project/registry_types.h"
#include "project_top/project_top.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/requests_fixture.h"
#include "tests/support/headless_screen.h"

namespace project_top::testing {

class RegistryTest : public requests::testing::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    engine_.init.station_name = "ST1";
    ASSERT_NO_FATAL_FAILURE(engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions));
    db_ = dblayer::DataBaseOpen(Description(), true);
    ASSERT_NE(db_, nullptr);
    dblayer::BinData_PrepareSUBD(db_);
    for (int i = 0; i < db_->Schema()->GetSubSchemasNumber(); ++i)
      ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaIndex(i)), 0);
    app_ = std::make_unique<test_support::HeadlessApp>();
    // The application put its own message boxes in; the test's take them again.
    boxes_.emplace([](const std::string& text, uint16_t) {
      project::testing::Boxes().push_back(text);
      return project::testing::BoxAnswer();
    });
    browsers::InitBrowsers();
    InitProjectTop();
    // The login date policy reads session tables this database lacks.
    DoneLoginDates();
  }
  void TearDown() override {
    for (cellui::tView* w : windows_) cellui::DestroyView(w);
    windows_.clear();
    InitLoginDates();
    DoneProjectTop();
    browsers::DoneBrowsers();
    boxes_.reset();
    app_.reset();
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }
  // The main database's description file; a test of other tables gives its own.
  virtual std::string Description() {
    dblayer::TSchemaDef def;
    def.PutDataBaseName("REGDB");
    using namespace dblayer;
    tpSchemaField* id = CreateSchemaField(&def, "Id", "", ftLongInt, 4, 0, "");
    tpSchemaField* parent = CreateSchemaField(&def, "ParentId", "", ftLongInt, 4, 0, "");
    tpSchemaField* name = CreateSchemaField(&def, "Name", "", ftAsciz, 12, 0, "");
    tpSchemaField* code = CreateSchemaField(&def, "TypeCode", "", ftByte, 1, 0, "");
    tpSchemaField* note = CreateSchemaField(&def, "Заметка", "", ftAsciz, 20, 0, "");
    std::vector<tpSchemaField*> bin;
    for (const char* f : {"Нач.Данных", "Размер", "СохрРазмер", "CRCресурса"})
      bin.push_back(CreateSchemaField(&def, f, "", ftLongInt, 4, 0, ""));
    TSubSchema* s = CreateSubSchema(&def, "REG", "Реестр", "");
    s->PutModeOpen(3);
    s->PutSubFlag(7);
    CreateSubSchemaField(s, id, kFieldData | kFieldUnique | kFieldMain, "", "");
    CreateSubSchemaField(s, parent, kFieldData | kFieldKey, "", "");
    // The element's name and type are what its card edits.
    CreateSubSchemaField(s, name, kFieldData | 3, "", "");
    CreateSubSchemaField(s, code, kFieldData | 3, "", "");
    for (tpSchemaField* f : bin) CreateSubSchemaField(s, f, kFieldData, "", "");
    TSubSchema* n = CreateSubSchema(&def, "NOTES", "Заметки", "");
    n->PutModeOpen(3);
    n->PutSubFlag(7);
    CreateSubSchemaField(n, note, kFieldData | kFieldKey, "", "");
    const std::string file = dir_ / "REGDB.ZST";
    dblayer::SchemaDefWrite(file, def);
    return file;
  }
  // Puts a value (or a node: no text) at the path of the table's registry.
  void Put(const char* path, const char* name, uint8_t code, const std::string& text = {}) {
    core::Owned<core::tRegNode> root(project::CreateDBReg(db_, "REG"));
    core::tRegNode* node = nullptr;
    root->New(node, path, true);
    core::Owned<core::tRegNode> owned(node);
    project::tRegType* type = project::GetRegTypeByCode(code);
    if (code == project::kRegNode) {
      node->PutData(name, type->Id(), 0, nullptr);
      return;
    }
    std::vector<uint8_t> buffer;
    const uint32_t used = type->NewBufFromString(buffer, text);
    node->PutData(name, type->Id(), used, buffer.data());
  }
  // The window of the table on the desktop, prepared as the program shows it.
  browsers::tZnSBrowser* Open(const char* table, int width = 80) {
    cellui::tRect r;
    cellui::Desktop()->GetExtent(r);
    r.B.X = int16_t(r.A.X + width);
    cellui::tWindow* w = browsers::GetZnSBrWindow(r, table, 1, db_->SubSchemaOpen(table)->GetNotVirtTable());
    if (w == nullptr) {
      ADD_FAILURE() << "no window of " << table;
      return nullptr;
    }
    cellui::Desktop()->Insert(w);
    windows_.push_back(w);
    auto* b = dynamic_cast<browsers::tZnSBrowser*>(w->Current);
    if (b != nullptr && !b->Prepared) b->Prepare();
    return b;
  }
  void Press(browsers::tZnBrowser* b, uint16_t key) {
    cellui::TEvent e;
    e.What = cellui::evKeyDown;
    e.KeyCode = key;
    b->DoHandleEvent(e);
  }
  void Command(browsers::tZnBrowser* b, uint16_t command) {
    cellui::TEvent e;
    e.What = cellui::evCommand;
    e.Command = command;
    b->DoHandleEvent(e);
  }
  // The line of the browser's cursor, without trailing blanks.
  static std::string CurrentText(browsers::tZnBrowser* b) {
    std::string text;
    b->GetStr(b->CurrentLine(), text);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  static std::vector<std::string> Lines(browsers::tZnBrowser* b) {
    std::vector<std::string> lines;
    for (int32_t i = 1; i <= b->GetData()->tItemNum(); ++i) {
      std::string text;
      b->GetStr(i, text);
      text.erase(text.find_last_not_of(' ') + 1);
      lines.push_back(text);
    }
    return lines;
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  std::unique_ptr<test_support::HeadlessApp> app_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
  std::vector<cellui::tView*> windows_;
};

}  // namespace project_top::testing

#endif  // TESTS_PROJECT_TOP_REGISTRY_FIXTURE_H_
