// Texts kept as binary data: the text of TXT (linked by "Код") of the cards in CARDS, edited in
// a stream editor or viewed read-only, saved back as the record's binary data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dataentry/entry_fixture.h"
#include "tests/support/desktop_seed.h"

namespace dataentry {
namespace {

using testing::EntryTest;

// Builds a second database with one table, TXT, next to the base fixture's own, and drives the
// text window over it. Open ties the window to a line of CARDS, Type and SaveData change and store
// the text, and Texts reads the records back from the table, so the checks do not rely on what the
// window reports. The helpers share window_: it is set while the fixture must destroy the window
// and null once that is done or the desktop has taken it. The last tests store such a window with
// the desktop and load it again, with tMainAnswer deciding which database counts as the main one.
class TextBinDataTest : public EntryTest {
 protected:
  void SetUp() override {
    // Runs first, since dir_ used below comes from the base fixture.
    EntryTest::SetUp();
    dblayer::TSchemaDef def;
    def.PutDataBaseName("TXTDB");
    auto* code = dblayer::CreateSchemaField(&def, "Код", "Код", dblayer::ftLongInt, 10, 0, "");
    dblayer::TSubSchema* txt = dblayer::CreateSubSchema(&def, "TXT", "Тексты", "");
    txt->PutModeOpen(3);
    txt->PutSubFlag(7);
    dblayer::CreateSubSchemaField(txt, code, dblayer::kFieldKey | 0x03, "", "");
    dblayer::CreateSubSchemaField(txt, dblayer::CreateSchemaField(&def, "Нач.Данных", "Начало", dblayer::ftLongInt, 10, 0, ""),
                                  0x03, "TextId", "");
    for (const char* f : {"Размер", "СохрРазмер", "CRCресурса"})
      dblayer::CreateSubSchemaField(txt, dblayer::CreateSchemaField(&def, f, f, dblayer::ftLongInt, 10, 0, ""), 0, "", "");
    const std::string file = dir_ / "TXTDB.ZST";
    dblayer::SchemaDefWrite(file, def);
    txt_db_ = dblayer::DataBaseOpen(file, false);
    // A fatal failure here skips the test body but still runs TearDown, which is why TearDown
    // checks window_ for null.
    ASSERT_NE(txt_db_, nullptr);
    ASSERT_EQ(dblayer::CreateTable(true, *txt_db_->Schema()->FindSubSchemaAddr("TXT")), 0);
    dblayer::BinData_PrepareSUBD(txt_db_);
  }
  void TearDown() override {
    // The window works on a table of txt_db_, so it goes before the database does, and the base
    // fixture is taken down last.
    if (window_ != nullptr) cellui::DestroyView(window_);
    core::DisposeObject(txt_db_);
    EntryTest::TearDown();
  }
  // Overwrites window_ without destroying the previous window, so a test that opens twice must
  // first destroy it and null the pointer, as AddText does.
  tTextBinDataEditor* Open(int32_t line) {
    chief_ = OpenTable("CARDS");
    tMemoLinkDef def;
    def.Field = int16_t(chief_->Rec()->FieldFromName("Код"));
    def.TableName = "TXT";
    def.FieldName = "Код";
    window_ = GetTBDMemoBrowser(def, nullptr, chief_, line, txt_db_->GetSubTable("TXT"));
    return FindTextBinDataEditor(window_);
  }
  // The length is passed as 16 bits, so one call can insert at most 65535 bytes. The assertion
  // below leaves only this helper, not the calling test.
  void Type(tTextBinDataEditor* t, const std::string& text) {
    auto* editor = dynamic_cast<dialogs::tStreamEditor*>(t->View());
    ASSERT_NE(editor, nullptr);
    editor->InsertText(text.data(), uint16_t(text.size()), false);
  }
  // A view that is not a stream editor gives the marker, so a comparison with expected text fails
  // visibly instead of passing on an empty string.
  std::string Shown(tTextBinDataEditor* t) {
    if (auto* editor = dynamic_cast<dialogs::tStreamEditor*>(t->View())) return editor->Text();
    return "<viewer>";
  }
  // Stores a text the way a user would, through the window. The code is passed on as the CARDS
  // line, and the tests expect line n to yield a record with "Код" n.
  void AddText(int32_t code, const std::string& text) {
    tTextBinDataEditor* t = Open(code);
    ASSERT_NE(t, nullptr);
    Type(t, text);
    ASSERT_EQ(t->SaveData(), 0);
    cellui::DestroyView(window_);
    // Without this TearDown would destroy the same window again.
    window_ = nullptr;
  }
  // Lists the records in table order, not by code: a text for card 1 added after one for card 2
  // comes second.
  std::vector<std::pair<int32_t, std::string>> Texts() {
    core::Owned<dblayer::tTable> t(txt_db_->GetSubTable("TXT"));
    std::vector<std::pair<int32_t, std::string>> texts;
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      if (t->ItemGet(i) < 0) continue;
      core::Owned<core::tStream> s = dblayer::GetBinDataStream(t->Rec());
      // A record without a stream counts as an empty text rather than being left out.
      std::string text(s != nullptr ? size_t(s->GetSize()) : 0, '\0');
      if (s != nullptr && !text.empty()) {
        s->Seek(0);
        s->ReadRaw(text.data(), text.size());
      }
      texts.emplace_back(t->Rec()->GetAsInteger("Код"), text);
    }
    return texts;
  }

  dblayer::TSubd* txt_db_ = nullptr;
  dblayer::tTable* chief_ = nullptr;
  cellui::tWindow* window_ = nullptr;
};

TEST_F(TextBinDataTest, AChiefWithoutATextOpensEmptyAndTheSaveAddsIt) {
  tTextBinDataEditor* t = Open(1);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->Editable());
  EXPECT_EQ(window_->Title, "Редактирование: Тексты");
  EXPECT_EQ(Shown(t), "");
  EXPECT_EQ(t->TextRecord(), 0);
  Type(t, "первый текст\r\n");
  auto* editor = dynamic_cast<dialogs::tStreamEditor*>(t->View());
  // Saves through the editor's own Save instead of SaveData, which shows that the editor's save
  // reaches the TXT record.
  ASSERT_TRUE(editor->Save());
  EXPECT_FALSE(editor->Modified);
  EXPECT_GT(t->TextRecord(), 0);
  EXPECT_EQ(Texts(), (std::vector<std::pair<int32_t, std::string>>{{1, "первый текст\r\n"}}));
  // Saved again: the same record.
  Type(t, "ещё ");
  ASSERT_TRUE(editor->Save());
  // A second save that added a record instead of rewriting the first would make this two.
  ASSERT_EQ(Texts().size(), 1u);
}

TEST_F(TextBinDataTest, WithoutTheChangeRightTheTextIsOnlyViewed) {
  AddText(2, "текст");
  // Taken away only after AddText, which needs an editable window to type and save in.
  project::CurrentItemRights()[project::kRtChange] = 0;
  tTextBinDataEditor* t = Open(2);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->Editable());
  EXPECT_EQ(window_->Title, "Просмотр: Тексты");
  auto* browser = dynamic_cast<dialogs::TTextBrowser*>(t->View());
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->StreamSize(), 5);  // "текст" in code page 866
  project::testing::Boxes().clear();
  // Called directly although the window is only a viewer: the save has to refuse by itself, with a
  // nonzero result and exactly one message.
  EXPECT_NE(t->SaveData(), 0);
  EXPECT_EQ(project::testing::Boxes(), std::vector<std::string>{kMsgChangeForbidden});
}

// Card 2 already has its text, and card 1's is typed but unsaved when the move comes. Yes stores
// it as a second record, No drops it, and either way card 2's text is shown next.
TEST_F(TextBinDataTest, MovingTheChiefWithAChangedTextAsksBeforeTheNextLoads) {
  AddText(2, "второй");
  const struct {
    int answer;
    std::vector<std::pair<int32_t, std::string>> texts;
  } cases[] = {
      {cellui::cmYes, {{2, "второй"}, {1, "первый"}}},
      {cellui::cmNo, {{2, "второй"}}},
  };
  for (const auto& c : cases) {
    project::testing::BoxAnswer() = c.answer;
    project::testing::Boxes().clear();
    tTextBinDataEditor* t = Open(1);
    ASSERT_NE(t, nullptr);
    Type(t, "первый");
    t->LoadData(2, true);
    EXPECT_EQ(project::testing::Boxes(), std::vector<std::string>{kMsgTbdModified});
    EXPECT_EQ(Shown(t), "второй");
    EXPECT_EQ(Texts(), c.texts);
    cellui::DestroyView(window_);
    window_ = nullptr;
    core::Owned<dblayer::tTable> table(txt_db_->GetSubTable("TXT"));
    // Removes card 1's text so that the next case starts with card 2's alone. Going from the last
    // number down keeps a deletion from disturbing the numbers still to be visited.
    for (int32_t i = table->tItemNum(); i >= 1; --i)
      if (table->ItemGet(i) >= 0 && table->Rec()->GetAsInteger("Код") == 1) table->DeleteDomain(i);
  }
}

TEST_F(TextBinDataTest, ALongTextIsSavedWhole) {
  std::string text;
  // The size passes 32767, the signed 16-bit limit, yet stays within the 65535 that Type can hand
  // over. Numbered lines make a lost or repeated piece show up in the comparison.
  for (int i = 0; text.size() < 40000; ++i) text += "строка " + std::to_string(i) + "\r\n";
  AddText(1, text);
  EXPECT_EQ(Texts(), (std::vector<std::pair<int32_t, std::string>>{{1, text}}));
}

TEST_F(TextBinDataTest, OnlyATextBodiedTableGetsTheWindow) {
  chief_ = OpenTable("CARDS");
  tMemoLinkDef def;
  // LINES keeps no text as binary data; the table handed over is freed.
  EXPECT_EQ(GetTBDMemoBrowser(def, nullptr, chief_, 1, db_->GetSubTable("LINES")), nullptr);
}

// The texts' database answers as the main one while it lives: a stored window names its text
// table in the main database.
class tMainAnswer : public core::tSObject {
 public:
  // Both databases get a handler, so that exactly one says yes. The handlers keep a pointer to
  // this object, and both databases must outlive it.
  tMainAnswer(core::tSObject* main, core::tSObject* other) : main_(main), other_(other) {
    core::InstallEventHandler(main_, dblayer::kEvIsMainSubd, core::tEventHandler::Of<&tMainAnswer::Yes>(this));
    core::InstallEventHandler(other_, dblayer::kEvIsMainSubd, core::tEventHandler::Of<&tMainAnswer::No>(this));
  }
  // Removes the same two handlers, which would otherwise be called on a destroyed object.
  ~tMainAnswer() override {
    core::RemoveEventHandler(main_, dblayer::kEvIsMainSubd, core::tEventHandler::Of<&tMainAnswer::Yes>(this));
    core::RemoveEventHandler(other_, dblayer::kEvIsMainSubd, core::tEventHandler::Of<&tMainAnswer::No>(this));
  }
  // The answer goes back as one byte behind call.Data, 1 for the main database and 0 in No.
  void Yes(core::tEventCall& call) {
    *static_cast<uint8_t*>(call.Data) = 1;
    call.Handled = true;
  }
  void No(core::tEventCall& call) {
    *static_cast<uint8_t*>(call.Data) = 0;
    call.Handled = true;
  }

 private:
  core::tSObject* main_;
  core::tSObject* other_;
};

using test_support::DesktopBytes;
using test_support::LoadDesktopBytes;

// The desktop's body after its signature: the seed of the desktop files' fuzz target holds the
// same bytes behind the signature of a program without a project name.
TEST_F(TextBinDataTest, AStoredTextWindowIsItsFixedBytesAndComesBackWithItsView) {
  tMainAnswer main(txt_db_, db_);
  // Confirms that the handlers took effect, since the stored window will look for TXT in whichever
  // database is main.
  ASSERT_EQ(dblayer::GetMainDataBase(), txt_db_);
  tTextBinDataEditor* t = Open(1);
  ASSERT_NE(t, nullptr);
  // Emptied first so that the bytes hold this window alone.
  dialogs::ClearDesktop();
  cellui::Desktop()->Insert(window_);
  // The desktop has the window now, and ClearDesktop disposes of it, so TearDown must not.
  window_ = nullptr;
  const std::string bytes = DesktopBytes();
  test_support::ExpectDesktopSeed(VT_SOURCE_DIR, "fuzz/corpus/desktop_file/seed-text-bin-data-window", bytes);
  dialogs::ClearDesktop();
  LoadDesktopBytes(bytes);
  tTextBinDataEditor* back = nullptr;
  cellui::tWindow* w = nullptr;
  // After a match the step to the next view still runs, but w is assigned only in the body and so
  // remains the window in which back was found.
  for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr && back == nullptr; v = v->NextView())
    if ((w = dynamic_cast<cellui::tWindow*>(v)) != nullptr) back = FindTextBinDataEditor(w);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Window(), w);
  EXPECT_EQ(w->Title, "Редактирование: Тексты");
  // One editor: the views it was stored with were made again.
  int editors = 0;
  for (cellui::tView* v = w->First(); v != nullptr; v = v->NextView())
    if (dynamic_cast<dialogs::tStreamEditor*>(v) != nullptr) ++editors;
  EXPECT_EQ(editors, 1);
  EXPECT_EQ(back->View(), w->Current);
  // Stored again, the same bytes.
  EXPECT_EQ(DesktopBytes(), bytes);
  dialogs::ClearDesktop();
  test_support::LoadEveryCut(bytes, 5);
}

TEST_F(TextBinDataTest, AStoredTextWindowWhoseTableIsGoneIsRefused) {
  std::string bytes;
  {
    // Lives only in this block: the window is stored while txt_db_ is the main database and loaded
    // after that answer is gone.
    tMainAnswer main(txt_db_, db_);
    ASSERT_NE(Open(1), nullptr);
    dialogs::ClearDesktop();
    cellui::Desktop()->Insert(window_);
    window_ = nullptr;
    bytes = DesktopBytes();
    dialogs::ClearDesktop();
  }
  // The main database has no TXT.
  project::testing::Boxes().clear();
  // Both a thrown core::Exception and a load that merely leaves the window out are accepted; what
  // counts is that no text window is on the desktop afterwards.
  try {
    LoadDesktopBytes(bytes);
  } catch (const core::Exception&) {
  }
  for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView()) {
    auto* w = dynamic_cast<cellui::tWindow*>(v);
    EXPECT_TRUE(w == nullptr || FindTextBinDataEditor(w) == nullptr);
  }
  dialogs::ClearDesktop();
}

}  // namespace
}  // namespace dataentry
