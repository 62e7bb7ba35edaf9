// The window of a record's text once the project's handlers are in: the browser's text link
// asks the program, which gives the memo editor or the binary-text editor. MEMODB, the main
// database made here:
//   CHIEF  Код (main key), Имя; records 1 "Первый", 2 "Второй"
//   NOTES  Код (key), Текст (memo, shown in a window): 1 "заметка первого"
//   TXT    Код (key) and the binary-data fields: its text is the record's binary data
// OTHERDB, a second database: BODY, a text-bodied table the main database lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dataentry/dataentry.h"
#include "tests/project_top/registry_fixture.h"

namespace project_top {
namespace {

using cellui::testing_support::KeyEv;

class MemoWindowTest : public testing::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    dataentry::InitDataEntry();
    Add("CHIEF", 1, "Имя", "Первый");
    Add("CHIEF", 2, "Имя", "Второй");
    Add("NOTES", 1, "Текст", "заметка первого");
    browser_ = Open("CHIEF");
    ASSERT_NE(browser_, nullptr);
  }
  void TearDown() override {
    for (cellui::tView* w : opened_) cellui::DestroyView(w);
    dataentry::DoneDataEntry();
    core::DisposeObject(other_);
    RegistryTest::TearDown();
  }
  std::string Description() override {
    using namespace dblayer;
    TSchemaDef def;
    def.PutDataBaseName("MEMODB");
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return CreateSchemaField(&def, name, name, type, size, 0, "");
    };
    tpSchemaField* code = field("Код", ftLongInt, 10);
    TSubSchema* chief = Table(&def, "CHIEF", "Главные");
    CreateSubSchemaField(chief, code, kFieldMain | kFieldUnique | kFieldKey | 0x03, "", "");
    CreateSubSchemaField(chief, field("Имя", ftAsciz, 20), 0x03, "", "");
    TSubSchema* notes = Table(&def, "NOTES", "Заметки");
    CreateSubSchemaField(notes, code, kFieldKey | 0x03, "", "");
    CreateSubSchemaField(notes, field("Текст", ftMemo, 200), browsers::kMemoFieldShown | 0x03, "", "");
    TextBodied(&def, code, "TXT", "Тексты");
    const std::string file = dir_ / "MEMODB.ZST";
    SchemaDefWrite(file, def);
    return file;
  }
  static dblayer::TSubSchema* Table(dblayer::TSchemaDef* def, const char* name, const char* title) {
    dblayer::TSubSchema* t = dblayer::CreateSubSchema(def, name, title, "");
    t->PutModeOpen(3);
    t->PutSubFlag(7);
    return t;
  }
  // A table whose text is the record's binary data, linked by the key field.
  static void TextBodied(dblayer::TSchemaDef* def, dblayer::tpSchemaField* code, const char* name,
                         const char* title) {
    using namespace dblayer;
    TSubSchema* t = Table(def, name, title);
    CreateSubSchemaField(t, code, kFieldKey | 0x03, "", "");
    CreateSubSchemaField(t, CreateSchemaField(def, "Нач.Данных", "", ftLongInt, 10, 0, ""), 0x03, "TextId", "");
    for (const char* f : {"Размер", "СохрРазмер", "CRCресурса"})
      CreateSubSchemaField(t, CreateSchemaField(def, f, "", ftLongInt, 10, 0, ""), 0, "", "");
  }
  // OTHERDB opened beside the main database; its BODY table.
  dblayer::tTable* OtherBody() {
    using namespace dblayer;
    TSchemaDef def;
    def.PutDataBaseName("OTHERDB");
    TextBodied(&def, CreateSchemaField(&def, "Код", "", ftLongInt, 10, 0, ""), "BODY", "Тела");
    const std::string file = dir_ / "OTHERDB.ZST";
    SchemaDefWrite(file, def);
    other_ = DataBaseOpen(file, false);
    if (other_ == nullptr) return nullptr;
    BinData_PrepareSUBD(other_);
    if (CreateTable(true, *other_->Schema()->FindSubSchemaIndex(0)) != 0) return nullptr;
    return other_->GetSubNotVirtTable("BODY");
  }
  void Add(const char* name, int code, const char* text_field, const char* text) {
    core::Owned<dblayer::tTable> t(db_->GetSubNotVirtTable(name));
    core::Owned<dblayer::tSimTable> change(t->CreateChangeTab(0));
    dblayer::tIARecord* r = change->Rec();
    r->SetAsInteger("Код", code);
    // A text field takes its bytes, the rest of it zero.
    const int n = r->FieldFromName(text_field);
    std::vector<uint8_t> bytes(r->FieldLen(n) + 8, 0);
    std::memcpy(bytes.data(), text, std::strlen(text));
    r->SetField(n, bytes.data());
    ASSERT_GT(t->AddSimDomain(change.get()), 0);
  }
  // The link command on the browser's current record; the list of its texts gets the keys.
  cellui::tWindow* OpenText(std::vector<cellui::TEvent> keys) {
    std::vector<std::string> screens;
    test_support::ScreenScript script(app_->app(), screens);
    script.Run({std::move(keys)});
    cellui::TEvent e = cellui::testing_support::CommandEv(browsers::cmBrwMemoLink);
    browser_->HandleEvent(e);
    script.Stop();
    cellui::tView* front = cellui::Desktop()->First();
    if (std::find(windows_.begin(), windows_.end(), front) != windows_.end()) return nullptr;
    return Kept(dynamic_cast<cellui::tWindow*>(front));
  }
  cellui::tWindow* Kept(cellui::tWindow* w) {
    if (w != nullptr) opened_.push_back(w);
    return w;
  }
  // The browser tells its linked windows its line on its background steps.
  void MoveTo(int32_t line) {
    browser_->GoToLine(line);
    for (int i = 0; i < 4; ++i) browser_->BgRefresh();
  }

  browsers::tZnSBrowser* browser_ = nullptr;
  dblayer::TSubd* other_ = nullptr;
  std::vector<cellui::tView*> opened_;
};

// The browser's text link gets, through the project's answer, the memo editor over the memo
// table's field and the binary-text editor over the text-bodied table; both follow the browser.
TEST_F(MemoWindowTest, TheTextLinkOpensTheEditorTheTableKeepsItsTextFor) {
  struct Case {
    std::vector<cellui::TEvent> keys;  // in the list of the record's texts
    bool binary;
  } cases[] = {
      {{KeyEv(cellui::kbEnter)}, false},
      {{KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binary ? "binary" : "memo");
    MoveTo(1);
    cellui::tWindow* window = OpenText(c.keys);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window, opened_.back());
    if (!c.binary) {
      auto* memo = dynamic_cast<dataentry::tMemoBrowser*>(window->First());
      ASSERT_NE(memo, nullptr);
      EXPECT_EQ(window->Title, "Текст");
      EXPECT_EQ(core::TrimSp(memo->Text()), "заметка первого");
      MoveTo(2);
      EXPECT_EQ(core::TrimSp(memo->Text()), "");
    } else {
      EXPECT_EQ(dynamic_cast<dataentry::tMemoBrowser*>(window->First()), nullptr);
      dataentry::tTextBinDataEditor* editor = dataentry::FindTextBinDataEditor(window);
      ASSERT_NE(editor, nullptr);
      EXPECT_EQ(editor->ChiefRecord(), 1);
      MoveTo(2);
      EXPECT_EQ(editor->ChiefRecord(), 2);
    }
  }
}

// A text-bodied table of another database, the main one lacking a table of that name, still
// gets the binary-text editor (its own description decides); a chief browser asked with alone
// gives its table and current line.
TEST_F(MemoWindowTest, ATextBodiedTableOfAnotherDatabaseGetsTheBinaryTextEditorOnTheChiefsLine) {
  dblayer::tTable* body = OtherBody();
  ASSERT_NE(body, nullptr);
  MoveTo(2);
  dataentry::tMemoLinkDef def;
  def.Field = 1;
  def.TableName = "BODY";
  def.FieldName = "Код";
  cellui::tWindow* window = Kept(dataentry::GetMemoWindow(def, browser_, nullptr, 0, body));
  ASSERT_NE(window, nullptr);
  dataentry::tTextBinDataEditor* editor = dataentry::FindTextBinDataEditor(window);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->ChiefRecord(), 2);
}

// The answer is the project's: without its record handlers nobody answers, no window opens
// and the memo table asked with is freed (the sanitizers would tell a leak).
TEST_F(MemoWindowTest, WithoutTheProjectsHandlersNoWindowOpens) {
  DoneRecordHandlers();
  EXPECT_EQ(OpenText({KeyEv(cellui::kbEnter)}), nullptr);
  InitRecordHandlers();
}

}  // namespace
}  // namespace project_top
