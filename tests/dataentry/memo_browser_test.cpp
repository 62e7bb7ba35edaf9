// The memo window over LINES ("Строка" by "Код") of the cards in CARDS: the chief's line shows
// its memo, a save adds or changes the memo record, a move of the chief asks first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dataentry/entry_fixture.h"
#include "tests/support/desktop_seed.h"

namespace dataentry {
namespace {

using testing::EntryTest;

// Opens a memo window for a chief line and replaces the editors' dialog by a hook that records
// each question in asked_ and returns answer_. Tests type into the browser returned by Open and
// compare what Memos reads back from the table. The window stays in window_ for TearDown, so a
// test that destroys it earlier must set window_ to null.
class MemoBrowserTest : public EntryTest {
 protected:
  void SetUp() override {
    EntryTest::SetUp();
    saved_dialog_ = dialogs::EditorDialogHook();
    dialogs::EditorDialogHook() = [this](int code, void*) -> uint16_t {
      asked_.push_back(code);
      return answer_;
    };
  }
  void TearDown() override {
    // The hook is global and its lambda holds this fixture's address, so the saved one must be
    // back before the fixture is gone.
    dialogs::EditorDialogHook() = saved_dialog_;
    if (window_ != nullptr) cellui::DestroyView(window_);
    EntryTest::TearDown();
  }
  // Returns the editor inside the window, or null when no window was made or its first view is no
  // tMemoBrowser. Each call overwrites window_, so an earlier window has to be destroyed first.
  tMemoBrowser* Open(int32_t line) {
    chief_ = OpenTable("CARDS");
    tMemoLinkDef def;
    def.Field = int16_t(chief_->Rec()->FieldFromName("Код"));
    def.TableName = "LINES";
    def.FieldName = "Код";
    def.MemoFieldName = "Строка";
    window_ = GetStdMemoBrowser(def, nullptr, chief_, line, db_->GetSubTable("LINES"));
    if (window_ == nullptr) return nullptr;
    return dynamic_cast<tMemoBrowser*>(window_->First());
  }
  void Type(tMemoBrowser* m, const std::string& text) {
    // The length is counted in bytes, not letters, and must fit in 16 bits.
    m->InsertText(text.data(), uint16_t(text.size()), false);
  }
  std::vector<std::pair<int32_t, std::string>> Memos() {
    // A table object of its own, so the result shows what was stored and not what the browser
    // holds in its editor.
    core::Owned<dblayer::tTable> t(db_->GetSubTable("LINES"));
    std::vector<std::pair<int32_t, std::string>> memos;
    for (int32_t i = 1; i <= t->tItemNum(); ++i)
      if (t->ItemGet(i) >= 0)
        memos.emplace_back(t->Rec()->GetAsInteger("Код"), core::TrimSp(t->Rec()->GetAsString("Строка")));
    return memos;
  }
  void AddMemo(int32_t code, const std::string& text) {
    core::Owned<dblayer::tTable> t(db_->GetSubTable("LINES"));
    dblayer::tSimTable* change = t->CreateChangeTab(0);
    change->Rec()->SetAsInteger("Код", code);
    change->Rec()->SetAsString("Строка", text);
    t->AddSimDomain(change);
    // The change buffer is disposed of by hand, before t closes at the end of the function.
    core::DisposeObject(change);
  }

  dialogs::tEditorDialog saved_dialog_;
  std::vector<int> asked_;
  uint16_t answer_ = cellui::cmYes;
  dblayer::tTable* chief_ = nullptr;
  cellui::tWindow* window_ = nullptr;
};

TEST_F(MemoBrowserTest, AChiefWithoutAMemoShowsNothingAndTheSaveAddsItsMemo) {
  tMemoBrowser* memo = Open(1);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->Text(), "");
  // Zero stands for no memo record yet; the save below makes it positive.
  EXPECT_EQ(memo->MemoRecord(), 0);
  EXPECT_EQ(window_->Title, "Строка");
  // A text field (high part 0) is 78 columns wide, without word wrap.
  cellui::tRect r;
  window_->GetExtent(r);
  EXPECT_EQ(r.B.X, 80);
  EXPECT_FALSE(memo->WordWrap);
  Type(memo, "заметка");
  ASSERT_TRUE(memo->Save());
  EXPECT_FALSE(memo->Modified);
  EXPECT_EQ(Memos(), (std::vector<std::pair<int32_t, std::string>>{{1, "заметка"}}));
  EXPECT_GT(memo->MemoRecord(), 0);
  // A second save changes the same record; the cursor stayed where it was.
  Type(memo, " ещё");
  ASSERT_TRUE(memo->Save());
  // Still a single pair: a save that added again would leave two records with code 1.
  EXPECT_EQ(Memos(), (std::vector<std::pair<int32_t, std::string>>{{1, "заметка ещё"}}));
}

TEST_F(MemoBrowserTest, AMemoShowsWithoutItsTrailingBlanks) {
  AddMemo(2, "текст   ");
  tMemoBrowser* memo = Open(2);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->Text(), "текст");
  // Cutting the blanks on loading doesn't count as a change, so closing or moving on has nothing
  // to ask.
  EXPECT_FALSE(memo->Modified);
}

// Yes stores the typed text under the old chief, code 1, and its record comes after the existing
// one. No drops the text. Either way the second chief's memo is shown afterwards.
TEST_F(MemoBrowserTest, MovingTheChiefWithAChangedTextAsksFirst) {
  AddMemo(2, "второй");
  const struct {
    uint16_t answer;
    std::vector<std::pair<int32_t, std::string>> memos;
  } cases[] = {
      {cellui::cmYes, {{2, "второй"}, {1, "первый"}}},
      {cellui::cmNo, {{2, "второй"}}},
  };
  for (const auto& c : cases) {
    answer_ = c.answer;
    asked_.clear();
    tMemoBrowser* memo = Open(1);
    ASSERT_NE(memo, nullptr);
    Type(memo, "первый");
    memo->SetChiefLine(2);
    EXPECT_EQ(asked_, std::vector<int>{dialogs::edSaveModify});
    EXPECT_EQ(memo->Text(), "второй");
    EXPECT_EQ(Memos(), c.memos);
    // The same chief again asks nothing.
    memo->SetChiefLine(2);
    // The count is still the one from the first move.
    EXPECT_EQ(asked_.size(), 1u);
    cellui::DestroyView(window_);
    window_ = nullptr;
    core::Owned<dblayer::tTable> t(db_->GetSubTable("LINES"));
    // Removes the memo the yes case added, so the next case starts from record 2 alone. Going from
    // the last record down keeps the numbers still to be visited unaffected by a deletion.
    for (int32_t i = t->tItemNum(); i >= 1; --i)
      if (t->ItemGet(i) >= 0 && t->Rec()->GetAsInteger("Код") == 1) t->DeleteDomain(i);
  }
}

TEST_F(MemoBrowserTest, WithoutTheChangeRightNothingIsSaved) {
  project::CurrentItemRights()[project::kRtChange] = 0;
  tMemoBrowser* memo = Open(1);
  ASSERT_NE(memo, nullptr);
  Type(memo, "нельзя");
  project::testing::Boxes().clear();
  EXPECT_FALSE(memo->Save());
  EXPECT_EQ(project::testing::Boxes(), std::vector<std::string>{kMsgChangeForbidden});
  EXPECT_TRUE(Memos().empty());
  // Closing says so too and drops the text.
  EXPECT_TRUE(memo->Valid(cellui::cmClose));
  // The text was changed, yet the save question isn't put when the right is missing.
  EXPECT_TRUE(asked_.empty());
}

TEST_F(MemoBrowserTest, AMemoFieldTheTableLacksIsNamed) {
  chief_ = OpenTable("CARDS");
  tMemoLinkDef def;
  def.MemoFieldName = "Нет";
  // The def names no table, so the "LINES" in the message comes from the table passed in.
  EXPECT_EQ(dblayer::testing::ErrorOf([&] { GetStdMemoBrowser(def, nullptr, chief_, 1, db_->GetSubTable("LINES")); }),
            core::Format(kMsgMemoNoField, "LINES", "Нет"));
  // Without a chief the result is null and nothing is raised, even though the def still names the
  // missing field: the chief is checked first.
  EXPECT_EQ(GetStdMemoBrowser(def, nullptr, nullptr, 1, db_->GetSubTable("LINES")), nullptr);
}

// The desktop's body after its signature: the seed of the desktop files' fuzz target holds the
// same bytes behind the signature of a program without a project name.
TEST_F(MemoBrowserTest, AStoredMemoWindowIsItsFixedBytesAndComesBackWithoutItsChief) {
  AddMemo(2, "второй");
  tMemoBrowser* memo = Open(2);
  ASSERT_NE(memo, nullptr);
  // Emptied first so that the bytes taken below hold this window alone.
  dialogs::ClearDesktop();
  cellui::Desktop()->Insert(window_);
  const std::string bytes = test_support::DesktopBytes();
  test_support::ExpectDesktopSeed(VT_SOURCE_DIR, "fuzz/corpus/desktop_file/seed-memo-window", bytes);
  // Read back: the memo field and table, no chief yet, so no text and no editing.
  dialogs::ClearDesktop();
  // The desktop owned the window and has just destroyed it; a pointer left here would make
  // TearDown destroy it twice.
  window_ = nullptr;
  test_support::LoadDesktopBytes(bytes);
  tMemoBrowser* back = nullptr;
  // The loaded window isn't returned, so the browser is looked for among the direct children of
  // each window on the desktop.
  for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr && back == nullptr; v = v->NextView()) {
    auto* w = dynamic_cast<cellui::tWindow*>(v);
    for (cellui::tView* c = w != nullptr ? w->First() : nullptr; c != nullptr && back == nullptr; c = c->NextView())
      back = dynamic_cast<tMemoBrowser*>(c);
  }
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->MemoFieldName(), "Строка");
  EXPECT_EQ(dblayer::GetSubName(back->MemoTable()), "LINES");
  EXPECT_EQ(back->Text(), "");
  EXPECT_FALSE(back->EditEnabled());
  EXPECT_EQ(back->HelpCtx, kMemoBrowserHelp);
  dialogs::ClearDesktop();
  test_support::LoadEveryCut(bytes, 7);
}

TEST_F(MemoBrowserTest, AStoredMemoFieldTheTableLacksIsNamed) {
  tMemoBrowser* memo = Open(1);
  ASSERT_NE(memo, nullptr);
  core::tRamStream s(1, 1, 4096);
  s.Put(memo);
  std::string bytes(size_t(s.GetSize()), '\0');
  // Writing left the position at the end; reading starts from the beginning.
  s.Seek(0);
  s.ReadRaw(bytes.data(), bytes.size());
  // The field's name as stored: its length byte and 10 places.
  std::string field = "Строка";
  // With the length byte in front, the search matches the stored field name rather than the same
  // letters elsewhere.
  field.insert(field.begin(), char(field.size()));
  const size_t at = bytes.find(field);
  ASSERT_NE(at, std::string::npos);
  // Skips the length byte and replaces the first byte of the name, so the length stays right and
  // only the name is unknown. The expected message swaps that same single byte.
  bytes[at + 1] = 'X';
  core::tRamStream in(1, 1, 4096);
  in.WriteRaw(bytes.data(), bytes.size());
  in.Seek(0);
  // The error comes while the object is being read; had one been returned, Owned would dispose of
  // it.
  EXPECT_EQ(dblayer::testing::ErrorOf([&] { core::Owned<core::tSObject> got(in.Get()); }),
            core::Format(kMsgMemoNoField, "LINES", ("X" + std::string("Строка").substr(1)).c_str()));
}

}  // namespace
}  // namespace dataentry
