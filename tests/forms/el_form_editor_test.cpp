// The electronic form editor in a window of the in-memory root: the plain and framed grid,
// widths, moves, the pocket, saving, the closing question, the indicator and the stored editor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/files.h"
#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "forms/el_form_editor.h"
#include "dblayer/dblayer.h"
#include "forms/forms_init.h"
#include "requests/requests.h"
#include "platform/testing/memory_env.h"
#include "tests/cellui/view_fixture.h"

namespace forms {
namespace {

using cellui::tRect;
using cellui::testing_support::Key;
using cellui::testing_support::ViewTest;

constexpr uint16_t kShift = cellui::kbShift;

// Kept in a function's static so that the box hook, a lambda without captures, can reach it. SetUp
// empties it for each test.
std::vector<std::string>& Asked() {
  static std::vector<std::string> asked;
  return asked;
}
// What the box hook returns: in the closing test 12 saves and closes, 13 closes without saving and
// 11 keeps the window open.
int& Answer() {
  static int answer = 12;
  return answer;
}

class ElFormEditorTest : public ViewTest {
 protected:
  // The memory environment is put in force in the constructor, before SetUp runs and until the
  // fixture is destroyed, so the forms these tests save stay in memory. The member env_ is
  // declared before scoped_, which points to it.
  ElFormEditorTest() : scoped_(&env_) {}
  void SetUp() override {
    ViewTest::SetUp();
    browsers::InitBrowsers();
    InitForms();
    Asked().clear();
    Answer() = 12;
    boxes_ = std::make_unique<core::ScopedHook<&core::SetMessageBoxHook>>([](const std::string& text, uint16_t) {
      Asked().push_back(text);
      return Answer();
    });
  }
  void TearDown() override {
    // The hook goes first, then forms and browsers in the reverse order of SetUp.
    boxes_.reset();
    DoneForms();
    browsers::DoneBrowsers();
    ViewTest::TearDown();
  }
  // A form of 6 columns by 21 rows in width 8: texts in rows 1 to 4.
  void Open(uint16_t mode = efmTexts, const std::string& file = "F.ELF") {
    auto form = LoadElForm(file, 1);
    ASSERT_TRUE(form);
    form->default_width = 8;
    const char* texts[4][3] = {{"один", "два", "три"}, {"a2", "b2", ""}, {"a3", "", "c3"}, {"a4", "b4", "c4"}};
    for (uint16_t r = 1; r <= 4; ++r) {
      for (uint16_t c = 1; c <= 3; ++c) {
        // An empty text means no cell at all, so C2 and B3 are real gaps for the tests to use.
        if (*texts[r - 1][c - 1] == '\0') continue;
        tAElField cell(r, 8, fkText, c);
        cell.text = texts[r - 1][c - 1];
        form->PutFld(r, c, cell);
      }
    }
    // Makes the filled form the unchanged state; without it, closing an untouched form would ask
    // about saving.
    form->CopyToOriginal();
    win = new cellui::tWindow(tRect{{0, 0}, {62, 14}}, "Форма", 0);
    h_bar = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    v_bar = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    ind = new tElfFieldInd(tRect{{2, 13}, {14, 14}}, h_bar, v_bar);
    win->Insert(ind);
    // The form moves into the browser here, so tests reach it through brw->Form() from now on. The
    // scroll bars and the indicator are created earlier because the browser is given pointers to
    // them.
    brw = new tElFormBr(tRect{{1, 1}, {61, 13}}, file, std::move(form), ind, h_bar, v_bar);  // 60 x 12
    brw->AfterConstruction();
    win->Insert(brw);
    root->Insert(win);
    win->Select();
    brw->Select();
    if (mode != efmTexts) brw->SetModeFlags(mode);
    root->DrawView();
  }
  void Press(std::initializer_list<cellui::TEvent> keys) {
    for (const cellui::TEvent& k : keys) root->Push(k);
    root->Pump();
  }
  std::string Row(int row, int n = 60) { return root->Chars(1, 1 + row, n); }
  void GoTo(uint16_t row, uint16_t column) {
    brw->GoToLine(row);
    // ScrollToF takes a distance, not a target: from column 1 to column 3 it is 2, and it is
    // negative to the left.
    brw->ScrollToF(column - brw->CurrentColumn, 0);
  }

  platform::MemoryEnv env_;
  platform::ScopedEnv scoped_;
  std::unique_ptr<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
  // Plain pointers into the window. DestroyView(win) leaves them dangling until the next Open()
  // sets them again.
  cellui::tWindow* win = nullptr;
  cellui::tScrollBar* h_bar = nullptr;
  cellui::tScrollBar* v_bar = nullptr;
  tElfFieldInd* ind = nullptr;
  tElFormBr* brw = nullptr;
};

TEST_F(ElFormEditorTest, ThePlainGridShowsTheCellsInTheirWidths) {
  Open();
  EXPECT_EQ(Row(0, 26), "один    два     три       ");
  EXPECT_EQ(Row(1, 26), "a2      b2                ");
  EXPECT_EQ(Row(2, 26), "a3              c3        ");
  // Keys instead of texts, in columns of 10.
  brw->SetModeFlags(0);
  root->DrawView();
  // Each key takes 10 places: the row in 4, the column in 4, then 2 blanks. The second screen row
  // is form row 2, and its third column stays blank because C2 has no cell.
  EXPECT_EQ(Row(1, 30), "   2   1     2   2            ");
}

TEST_F(ElFormEditorTest, ShiftArrowsChangeTheCellsWidthWithinOneTo78) {
  const struct {
    uint16_t row, column;
    int start_width;  // 0: no cell
    uint16_t key;
    // An empty place starts from the default width 8, so the first key creates a text cell of 9 or
    // 7. At 1 and 78 the key changes nothing.
    int expected;  // the width after; 0: still no cell
  } cases[] = {
      {5, 2, 0, cellui::kbRight, 9}, {5, 2, 0, cellui::kbLeft, 7}, {1, 1, 8, cellui::kbRight, 9},
      {1, 1, 1, cellui::kbLeft, 1},  {1, 1, 78, cellui::kbRight, 78},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column << " from " << c.start_width);
    Open();
    if (c.start_width > 0) {
      auto cell = brw->Form()->GetFld(c.row, c.column);
      cell->width = uint16_t(c.start_width);
      brw->Form()->PutFld(c.row, c.column, *cell);
    }
    GoTo(c.row, c.column);
    Press({Key(c.key, kShift)});
    ASSERT_TRUE(brw->Form()->PresFld(c.row, c.column));
    auto cell = brw->Form()->GetFld(c.row, c.column);
    EXPECT_EQ(cell->width, c.expected);
    EXPECT_EQ(brw->Form()->VisLenFld(c.row, c.column), c.expected);
    if (c.start_width == 0) {
      EXPECT_EQ(cell->kind, fkText);
    }
    EXPECT_EQ(brw->CurrentColumn, c.column);  // the cursor stays
    // Each case opens the same file again, so the window of this one is closed first.
    cellui::DestroyView(win);
  }
}

TEST_F(ElFormEditorTest, CtrlArrowsMoveOrSwapTheCell) {
  Open();
  // A neighbour holding a cell swaps with it.
  GoTo(1, 1);
  Press({Key(cellui::kbCtrlRight)});
  EXPECT_EQ(Row(0, 24), "два     один    три     ");
  EXPECT_EQ(brw->CurrentColumn, 2);
  // The scroll bar counts from 0 and the cursor from 1, so column 2 is value 1.
  EXPECT_EQ(h_bar->Value, 1);
  // An empty neighbour: the cell moves and its place empties.
  GoTo(2, 2);
  Press({Key(cellui::kbCtrlRight)});
  EXPECT_EQ(Row(1, 24), "a2              b2      ");
  EXPECT_FALSE(brw->Form()->PresFld(2, 2));
  // The last column: nothing.
  GoTo(1, 6);
  // Fills F1, the last of the 6 columns, so that there is a cell which could move.
  brw->Form()->PutFld(1, 6, *brw->Form()->GetFld(1, 1));
  Press({Key(cellui::kbCtrlRight)});
  EXPECT_EQ(brw->CurrentColumn, 6);
  EXPECT_TRUE(brw->Form()->PresFld(1, 6));
  // Left from the first column: nothing either.
  GoTo(3, 1);
  Press({Key(cellui::kbCtrlLeft)});
  EXPECT_EQ(Row(2, 24), "a3              c3      ");
}

TEST_F(ElFormEditorTest, ThePocketCopiesACellOrABlockOfRows) {
  Open();
  // One cell: B4 onto E1.
  GoTo(4, 2);
  Press({Key(cellui::kbCtrlIns)});
  GoTo(1, 5);
  Press({Key(cellui::kbShiftIns)});
  EXPECT_EQ(brw->Form()->GetFld(1, 5)->text, "b4");
  // Rows 2 .. 4 onto row 10: rows 10 .. 12.
  brw->BlockStartLine = 2;
  brw->BlockEndLine = 4;
  // With the block shown, Ctrl+Ins takes its rows whatever column the cursor is in; with it
  // hidden, just the cell under the cursor.
  brw->BlockShown = 1;
  GoTo(3, 1);
  Press({Key(cellui::kbCtrlIns)});
  brw->BlockShown = 0;
  GoTo(10, 1);
  Press({Key(cellui::kbShiftIns)});
  const struct {
    uint16_t row, column;
    const char* text;  // null: no cell
  } cells[] = {{10, 1, "a2"}, {10, 2, "b2"}, {10, 3, nullptr}, {11, 1, "a3"}, {11, 3, "c3"},
               {12, 2, "b4"}, {13, 1, nullptr}, {9, 1, nullptr}};
  for (const auto& c : cells) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
    // Rows 2 to 4 land 8 rows lower. Gaps are copied as gaps, so C10 stays empty like C2, and rows
    // 9 and 13 next to the block are untouched.
    EXPECT_EQ(brw->Form()->PresFld(c.row, c.column), c.text != nullptr);
    if (c.text != nullptr) {
      EXPECT_EQ(brw->Form()->GetFld(c.row, c.column)->text, c.text);
    }
  }
  // Overlapping rows copy as they were: rows 2 .. 4 onto row 3.
  brw->BlockShown = 1;
  Press({Key(cellui::kbCtrlIns)});
  brw->BlockShown = 0;
  GoTo(3, 1);
  Press({Key(cellui::kbShiftIns)});
  EXPECT_EQ(brw->Form()->GetFld(3, 1)->text, "a2");
  // Row 3 was overwritten with a2 before this row was due, so a copy read from the live form would
  // put a2 here too. The pocket has to hold the rows as they were when taken.
  EXPECT_EQ(brw->Form()->GetFld(4, 1)->text, "a3");
  EXPECT_EQ(brw->Form()->GetFld(5, 2)->text, "b4");
}

TEST_F(ElFormEditorTest, ClosingAsksOnlyForAChangedForm) {
  const struct {
    bool change;
    int answer;
    bool closes;
    bool saved;
  } cases[] = {{false, 11, true, false}, {true, 11, false, false}, {true, 13, true, false}, {true, 12, true, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.change << " " << c.answer);
    // A file for each case, so that a width saved by one can't show up in another.
    const std::string file = "C" + std::to_string(++n) + ".ELF";
    Open(efmTexts, file);
    if (c.change) {
      GoTo(1, 1);
      Press({Key(cellui::kbRight, kShift)});
    }
    Asked().clear();
    Answer() = c.answer;
    // Valid just asks and, on 12, saves; the window is still there and is destroyed below. After
    // 11 and 13 the form stays modified.
    EXPECT_EQ(brw->Valid(cellui::cmClose), c.closes);
    EXPECT_EQ(Asked().size(), c.change ? 1u : 0u);
    if (c.change) {
      EXPECT_EQ(Asked()[0], "В окне несохраненная форма. Сохранить ее?");
    }
    EXPECT_EQ(brw->Form()->Modified(), c.change && !c.saved);
    cellui::DestroyView(win);
    auto stored = LoadElForm(file, 0);
    EXPECT_EQ(stored->VisLenFld(1, 1), c.saved ? 9 : 8);
  }
}

TEST_F(ElFormEditorTest, F2SavesAndTheIndicatorNamesTheCellAndTheChange) {
  Open();
  GoTo(3, 2);
  root->DrawView();
  // The indicator lies on the window's bottom border, so an unchanged form shows the border's own
  // line character 205 there; byte 15 takes its place while there are unsaved changes.
  EXPECT_EQ(root->Chars(2, 13, 6), std::string(2, char(205)) + " B3 ");
  Press({Key(cellui::kbRight, kShift)});
  root->DrawView();
  EXPECT_EQ(root->Chars(2, 13, 1), std::string(1, char(15)));
  Press({Key(cellui::kbF2)});
  root->DrawView();
  EXPECT_FALSE(brw->Form()->Modified());
  EXPECT_EQ(root->Chars(2, 13, 1), std::string(1, char(205)));
  cellui::DestroyView(win);
  // B3 had no cell, so Shift+Right made one, one wider than the default 8.
  EXPECT_EQ(LoadElForm("F.ELF", 0)->GetFld(3, 2)->width, 9);
  // Column letters past Z.
  EXPECT_EQ(ColumnLetters(0), "A");
  // Columns count from 0 here: 0 to 25 are A to Z, 26 starts again at AA and 52 at BA.
  EXPECT_EQ(ColumnLetters(26), "AA");
  EXPECT_EQ(ColumnLetters(52), "BA");
}

TEST_F(ElFormEditorTest, TheFramedGridDrawsItsSeparatorsInBoxCharacters) {
  Open(efmTexts | efmFramed);
  // B1 wider than B2: the separator under it has a junction only where a cell ends.
  auto wide = brw->Form()->GetFld(1, 2);
  wide->width = 10;
  brw->Form()->PutFld(1, 2, *wide);
  brw->SetModeFlags(efmTexts | efmFramed);
  root->DrawView();
  const std::string v(1, char(0xB3)), h(1, char(0xC4));
  auto hs = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += h;
    return s;
  };
  // A framed cell takes its width and 2 more places: 8 gives 10 for A1, and 10 gives 12 for B1.
  EXPECT_EQ(Row(0, 24), " один     " + v + " два        " + v);
  // Widths 10 | 12 above, 10 | 10 below: a junction down where only the lower cell
  // ends, up where only the upper one does.
  EXPECT_EQ(Row(1, 25), hs(10) + char(0xC5) + hs(10) + char(0xC2) + h + char(0xC1) + h);
  // Keys: every separator a column of 12 and a cross.
  brw->SetModeFlags(efmFramed);
  root->DrawView();
  // With keys shown the widths of the cells play no part: each column is 10 + 2 places, so the
  // ends meet in every row and the junctions are crosses.
  EXPECT_EQ(Row(1, 26), hs(12) + char(0xC5) + hs(12) + char(0xC5));
}

TEST_F(ElFormEditorTest, PrintingCancelledAtTheParametersWritesNothing) {
  Open();
  auto* params = new dblayer::tMemRecord(1, "", "");
  params->AddField(13, 4, "ПОРОГ");
  params->AllocateRecord();
  brw->Form()->SetParamRecord(params);
  const requests::tEnterUserParam saved = requests::SetEnterUserParamHook([](dblayer::tIARecord*, std::string_view) { return false; });
  brw->BrImport();
  requests::SetEnterUserParamHook(saved);
  // The hook refused the parameters, so the output file, named after the form, must not even be
  // created empty.
  EXPECT_FALSE(core::FileExists("F.et"));
}

TEST_F(ElFormEditorTest, AStoredEditorOpensItsFormAgain) {
  Open(efmTexts | efmFramed);
  GoTo(1, 3);
  core::tRamStream s(64, 1024);
  s.Put(win);
  s.Seek(0);
  // The stored window has to bring back its editor by itself, so the first one is gone before the
  // stream is read.
  cellui::DestroyView(win);
  core::Owned<core::tSObject> loaded(s.Get());
  auto* w = dynamic_cast<cellui::tWindow*>(loaded.get());
  ASSERT_NE(w, nullptr);
  tElFormBr* again = nullptr;
  for (cellui::tView* v = w->First(); v != nullptr; v = v->NextView()) {
    if (auto* b = dynamic_cast<tElFormBr*>(v)) again = b;
    // The views form a ring, so the walk stops when the next one is the first again; the null
    // check alone would not end it.
    if (v->NextView() == w->First()) break;
  }
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->ModeFlags, efmTexts | efmFramed);
  EXPECT_EQ(again->CurrentColumn, 3);
  EXPECT_EQ(again->FileName, "F.ELF");
  ASSERT_NE(again->Form(), nullptr);
  EXPECT_EQ(again->Form()->GetFld(1, 3)->text, "три");
  ASSERT_NE(again->Indicator, nullptr);
}

}  // namespace
}  // namespace forms
