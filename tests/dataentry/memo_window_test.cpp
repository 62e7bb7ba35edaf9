// The window of a record's text opened from its browser (the link command): asked of the
// program, which gives the memo editor for a memo table and the binary-text editor for a table
// that keeps its text as binary data. MEMODB, the main database made here:
//   CHIEF  Код (main key), Имя; records 1 "Первый", 2 "Второй"
//   NOTES  Код (key), Текст (memo, shown in a window): 1 "заметка первого"
//   TXT    Код (key) and the binary-data fields: its text is the record's binary data
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/dataentry/entry_fixture.h"

namespace dataentry {
namespace {

using testing::EntryTest;

class MemoWindowTest : public EntryTest {
 protected:
  void SetUp() override {
    EntryTest::SetUp();
    browsers::InitBrowsers();
    MakeDatabase();
    window_ = browsers::GetZnSBrWindow(cellui::tRect{{0, 0}, {80, 10}}, "Главные", 1,
                                       memo_db_->SubSchemaOpen("CHIEF")->GetNotVirtTable());
    ASSERT_NE(window_, nullptr);
    cellui::Desktop()->Insert(window_);
    browser_ = dynamic_cast<browsers::tZnSBrowser*>(window_->Current);
    ASSERT_NE(browser_, nullptr);
  }
  void TearDown() override {
    Answer(false);
    std::vector<cellui::tView*> windows;
    for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView())
      if (dynamic_cast<cellui::tWindow*>(v) != nullptr) windows.push_back(v);
    for (cellui::tView* v : windows) cellui::DestroyView(v);
    browsers::DoneBrowsers();
    core::DisposeObject(memo_db_);
    EntryTest::TearDown();
  }
  void MakeDatabase() {
    using namespace dblayer;
    TSchemaDef def;
    def.PutDataBaseName("MEMODB");
    auto field = [&](const char* name, uint8_t type, uint16_t size) {
      return CreateSchemaField(&def, name, name, type, size, 0, "");
    };
    tpSchemaField* code = field("Код", ftLongInt, 10);
    auto table = [&](const char* name, const char* title) {
      TSubSchema* t = CreateSubSchema(&def, name, title, "");
      t->PutModeOpen(3);
      t->PutSubFlag(7);
      return t;
    };
    TSubSchema* chief = table("CHIEF", "Главные");
    CreateSubSchemaField(chief, code, kFieldMain | kFieldUnique | kFieldKey | 0x03, "", "");
    CreateSubSchemaField(chief, field("Имя", ftAsciz, 20), 0x03, "", "");
    TSubSchema* notes = table("NOTES", "Заметки");
    CreateSubSchemaField(notes, code, kFieldKey | 0x03, "", "");
    CreateSubSchemaField(notes, field("Текст", ftMemo, 200), browsers::kMemoFieldShown | 0x03, "", "");
    TSubSchema* txt = table("TXT", "Тексты");
    CreateSubSchemaField(txt, code, kFieldKey | 0x03, "", "");
    CreateSubSchemaField(txt, field("Нач.Данных", ftLongInt, 10), 0x03, "TextId", "");
    for (const char* f : {"Размер", "СохрРазмер", "CRCресурса"}) CreateSubSchemaField(txt, field(f, ftLongInt, 10), 0, "", "");
    const std::string file = dir_ / "MEMODB.ZST";
    SchemaDefWrite(file, def);
    // MEMODB takes the main database's place.
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) core::DisposeObject(*it);
    owned_.clear();
    core::DisposeObject(db_);
    db_ = nullptr;
    memo_db_ = DataBaseOpen(file, true);
    ASSERT_NE(memo_db_, nullptr);
    for (int i = 0; i < memo_db_->Schema()->GetSubSchemasNumber(); ++i)
      ASSERT_EQ(CreateTable(true, *memo_db_->Schema()->FindSubSchemaIndex(i)), 0);
    BinData_PrepareSUBD(memo_db_);
    Add("CHIEF", {{"Код", 1}}, "Имя", "Первый");
    Add("CHIEF", {{"Код", 2}}, "Имя", "Второй");
    Add("NOTES", {{"Код", 1}}, "Текст", "заметка первого");
  }
  void Add(const char* name, std::vector<std::pair<const char*, int>> numbers, const char* text_field,
           const char* text) {
    core::Owned<dblayer::tTable> t(memo_db_->GetSubNotVirtTable(name));
    core::Owned<dblayer::tSimTable> change(t->CreateChangeTab(0));
    for (auto& [f, v] : numbers) change->Rec()->SetAsInteger(f, v);
    // A memo field takes its bytes, the rest of it zero.
    dblayer::tIARecord* r = change->Rec();
    const int n = r->FieldFromName(text_field);
    std::vector<uint8_t> bytes(r->FieldLen(n) + 8, 0);
    std::copy(text, text + std::strlen(text), bytes.begin());
    r->SetField(n, bytes.data());
    ASSERT_GT(t->AddSimDomain(change.get()), 0);
  }
  // The program's answer to the memo-window question, on or off.
  void Answer(bool on) {
    if (on == answering_) return;
    if (on) core::InstallAppEventHandler(kEvGetMemoWindow, core::Proc2EventHandler(&hnd_GetMemoWindow));
    else core::RemoveAppEventHandler(kEvGetMemoWindow, core::Proc2EventHandler(&hnd_GetMemoWindow));
    answering_ = on;
  }
  // The link command on the browser's current record; the list of its two texts gets the keys.
  cellui::tView* OpenText(std::vector<cellui::TEvent> keys) {
    std::vector<std::string> screens;
    test_support::ScreenScript script(app_->app(), screens);
    script.Run({keys});
    cellui::TEvent e = cellui::testing_support::CommandEv(browsers::cmBrwMemoLink);
    browser_->HandleEvent(e);
    script.Stop();
    cellui::tView* front = cellui::Desktop()->First();
    return front != window_ ? front : nullptr;
  }

  dblayer::TSubd* memo_db_ = nullptr;
  cellui::tWindow* window_ = nullptr;
  browsers::tZnSBrowser* browser_ = nullptr;
  bool answering_ = false;
};

// The memo table's text opens in the memo editor over the first record's memo; the text kept as
// binary data in the binary-text editor; the window follows the browser. Without the program's
// answer nothing opens.
TEST_F(MemoWindowTest, TheProgramGivesTheMemoEditorOrTheBinaryTextEditor) {
  using cellui::testing_support::KeyEv;
  struct Case {
    bool answered;
    std::vector<cellui::TEvent> keys;  // in the list of the record's texts
    const char* made;                  // "memo", "binary" or none
  } cases[] = {
      {true, {KeyEv(cellui::kbEnter)}, "memo"},
      {true, {KeyEv(cellui::kbDown), KeyEv(cellui::kbEnter)}, "binary"},
      {false, {KeyEv(cellui::kbEnter)}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made != nullptr ? c.made : "none");
    Answer(c.answered);
    cellui::tView* opened = OpenText(c.keys);
    if (c.made == nullptr) {
      EXPECT_EQ(opened, nullptr);
      continue;
    }
    auto* window = dynamic_cast<cellui::tWindow*>(opened);
    ASSERT_NE(window, nullptr);
    if (std::string(c.made) == "memo") {
      auto* memo = dynamic_cast<tMemoBrowser*>(window->First());
      ASSERT_NE(memo, nullptr);
      EXPECT_EQ(core::TrimSp(memo->Text()), "заметка первого");
      EXPECT_EQ(window->Title, "Текст");
      // The second record has no memo yet.
      browser_->GoToLine(2);
      // The browser tells its linked windows on its background steps.
      for (int i = 0; i < 4; ++i) browser_->BgRefresh();
      EXPECT_EQ(core::TrimSp(memo->Text()), "");
      browser_->GoToLine(1);
      for (int i = 0; i < 4; ++i) browser_->BgRefresh();
      EXPECT_EQ(core::TrimSp(memo->Text()), "заметка первого");
    } else {
      tTextBinDataEditor* editor = FindTextBinDataEditor(window);
      ASSERT_NE(editor, nullptr);
      EXPECT_EQ(editor->ChiefRecord(), 1);
      browser_->GoToLine(2);
      for (int i = 0; i < 4; ++i) browser_->BgRefresh();
      EXPECT_EQ(editor->ChiefRecord(), 2);
    }
    // A changed text is asked about by its name, handed to the editors' dialog as the short
    // string the standard dialog reads.
    std::string asked;
    const dialogs::tEditorDialog saved = dialogs::EditorDialogHook();
    dialogs::EditorDialogHook() = [&asked](int code, void* data) -> uint16_t {
      if (code == dialogs::edSaveModify && data != nullptr)
        asked.assign(static_cast<const char*>(data) + 1, static_cast<const uint8_t*>(data)[0]);
      return cellui::cmNo;
    };
    if (auto* memo = dynamic_cast<tMemoBrowser*>(window->First())) {
      memo->InsertText("!", 1, false);
    } else if (auto* editor = dynamic_cast<dialogs::tStreamEditor*>(FindTextBinDataEditor(window)->View())) {
      editor->InsertText("!", 1, false);
    }
    window->Valid(cellui::cmClose);
    dialogs::EditorDialogHook() = saved;
    EXPECT_EQ(asked, "Текст");
    cellui::DestroyView(window);
  }
}

}  // namespace
}  // namespace dataentry
