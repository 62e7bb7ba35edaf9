// The diagram editor over the MORVINA fixture database in a window of the in-memory root: new
// cells from their headings, what the cell dialogs give back, a formula naming its own cell
// refused in the real dialog, moves that ask, the pocket's kinds, the grid's setup.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "forms/diagram_editor.h"
#include "forms/forms_init.h"
#include "tests/cellui/view_fixture.h"
#include "tests/requests/morvina_db.h"

namespace forms {
namespace {

using cellui::tRect;
using cellui::testing_support::Key;
using project::testing::BoxAnswer;
using project::testing::Boxes;
using requests::testing::MorvinaDbTest;

constexpr int kYes = 12, kNo = 13;

// What the stand-in cell dialog saw and gives back.
struct DialogScript {
  std::vector<std::string> titles;
  std::vector<std::string> tables;  // the table the dialog was opened on
  std::vector<int> error_at;
  std::vector<std::string> texts;  // typed in turn; the last is kept
  // 0 refuses the dialog, 1 accepts only the first three calls, and a larger value accepts without
  // limit. The cut-off at three keeps an editor that goes on asking from looping forever.
  int accept = 1;
};
// The dialog hooks are plain function pointers and cannot capture a test's variables, so the
// script lives in one shared object. SetUp resets it, and table-driven tests reset it again for
// each row.
DialogScript& Script() {
  static DialogScript script;
  return script;
}
bool StandInCell(const std::string& title, tCellData& data, int, int error_at) {
  DialogScript& s = Script();
  s.titles.push_back(title);
  s.tables.push_back(data.table != nullptr ? dblayer::GetName(data.table) : "");
  s.error_at.push_back(error_at);
  const size_t turn = s.titles.size() - 1;
  // With two texts the first call gets the first one, and the second and later calls get the
  // second.
  if (!s.texts.empty()) data.text = s.texts[std::min(turn, s.texts.size() - 1)];
  // Typing an operator into a cell of the first kind also switches it to list entry 5, the
  // formula, as a user would do by hand before entering one.
  if (data.kind_index == 0 && !s.texts.empty() && data.text.find_first_of("+*") != std::string::npos) data.kind_index = 5;
  return s.accept != 0 && (turn < 3 || s.accept > 1);
}
int g_series = 0, g_positions = 0;
bool StandInSetup(int& series, int& positions) {
  series = g_series;
  positions = g_positions;
  return true;
}

// Puts a diagram browser into a window under an in-memory root, feeds it keys and mouse events,
// and checks the diagram, the cursor and the recorded message boxes. Tests calling StandIn have
// the cell and setup dialogs answered by the script; the others drive the real dialogs key by key.
// The views are destroyed before the modules that serve them are shut down, and those go down in
// the reverse order of their start.
class DiagramEditorTest : public MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    cellui::InitViews();
    browsers::InitBrowsers();
    InitForms();
    root = new cellui::testing_support::TestRoot();
    saved_ = CellDialogs();
    Script() = DialogScript();
  }
  void TearDown() override {
    CellDialogs() = saved_;
    cellui::DestroyView(root);
    DoneForms();
    browsers::DoneBrowsers();
    cellui::DoneViews();
    MorvinaDbTest::TearDown();
  }
  void StandIn() { CellDialogs() = tCellDialogs{&StandInCell, &StandInSetup}; }
  void Open(const char* file = "D.SDF") {
    int code = -1;
    auto d = OpenDiagram(dir_ / file, true, GetFileID(), code);
    ASSERT_TRUE(d);
    win = new cellui::tWindow(tRect{{0, 0}, {78, 16}}, "Диаграмма", 0);
    auto* h = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    auto* v = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    auto* ind = new tPosInd(tRect{{2, 15}, {14, 16}}, h, v);
    win->Insert(ind);
    // Ownership of the diagram passes to the browser here, so tests reach it through D() from now
    // on. PERS and its department field are the defaults for new value cells that have no heading
    // to follow.
    brw = new tPosBrws(tRect{{1, 1}, {77, 15}}, dir_ / file, std::move(d), pers_, "КодОтдела", ind, h, v);
    brw->AfterConstruction();
    win->Insert(brw);
    root->Insert(win);
    win->Select();
    brw->Select();
  }
  tDiagram& D() { return *brw->Diagram(); }
  // Rows are given as absolute numbers, but ScrollToF wants a distance, so the current column is
  // subtracted: going from column 2 to 5 scrolls by 3.
  void GoTo(uint16_t row, uint16_t column) {
    brw->GoToLine(row);
    brw->ScrollToF(column - brw->CurrentColumn, 0);
  }
  // The keys are queued first and handled in one pump, so a dialog opened by the first key finds
  // its remaining keys waiting.
  void Press(std::initializer_list<cellui::TEvent> keys) {
    for (const cellui::TEvent& k : keys) root->Push(k);
    root->Pump();
  }
  // Makes a count cell whose request names only a table. The request is tied to the open diagram,
  // so Open must come first. Row and column stay 0 because PutFld is told the place.
  std::unique_ptr<tAElField> Heading(const char* text, dblayer::TSubSchema* table) {
    auto c = std::make_unique<tAElField>(0, 0, fkCount, 0);
    c->text = text;
    c->SetRequest(MakeNilReq(table, &D()));
    return c;
  }

  cellui::testing_support::TestRoot* root = nullptr;
  cellui::tWindow* win = nullptr;
  tPosBrws* brw = nullptr;
  tCellDialogs saved_;
};

// Row 3 has a heading on DEPT, so a new cell there starts from that table. Row 4 has none and
// falls back to PERS. A count may keep an empty text, unlike the headings and formulas of the next
// test.
TEST_F(DiagramEditorTest, ANewValueCellStartsFromItsHeadingsTable) {
  StandIn();
  Open();
  D().PutFld(3, 1, *Heading("отделы", dept_));
  const struct {
    uint16_t row, column;
    const char* table;
  } cases[] = {{3, 4, "DEPT"}, {4, 4, "PERS"}};  // the series heading's table, else the default
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    GoTo(c.row, c.column);
    Script() = DialogScript();
    Script().texts = {""};
    Press({Key(cellui::kbIns)});
    ASSERT_EQ(Script().tables.size(), 1u);
    EXPECT_EQ(Script().tables[0], c.table);
    // FieldNameFromIndex takes the column first, the opposite of the row-first order used by
    // GetFld and PutFld.
    EXPECT_EQ(Script().titles[0], "Позиция " + FieldNameFromIndex(c.column, c.row));
    auto cell = D().GetFld(c.row, c.column);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->kind, fkCount);
    EXPECT_EQ(cell->text, "");
    EXPECT_EQ(cell->Request()->GetTable(), c.row == 3 ? dept_ : pers_);
    EXPECT_EQ(cell->flags, 0x000F);
  }
}

TEST_F(DiagramEditorTest, EmptyFormulasAndNamesGetTheirStandIns) {
  StandIn();
  Open();
  // Titles count without the heading line: row 1, column 3 is label 2, and row 2, column 1 is
  // series 1. An empty name becomes "...", while a typed one is stored as it is.
  const struct {
    uint16_t row, column;
    const char* typed;
    const char* title;
    const char* stored;
  } cases[] = {{1, 3, "", "Метка 2", "..."}, {2, 1, "", "Серия 1", "..."}, {1, 2, "итого", "Метка 1", "итого"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    GoTo(c.row, c.column);
    Script() = DialogScript();
    Script().texts = {c.typed};
    Press({Key(cellui::kbCtrlEnter, cellui::kbCtrl)});
    ASSERT_EQ(Script().titles.size(), 1u);
    EXPECT_EQ(Script().titles[0], c.title);
    EXPECT_EQ(D().GetFld(c.row, c.column)->text, c.stored);
  }
  // An emptied formula is stored as 0.
  auto formula = std::make_unique<tAElField>(2, 19, fkFormula, 3);
  formula->text = "B2+1";
  D().PutFld(2, 3, *formula);
  GoTo(2, 3);
  Script() = DialogScript();
  Script().texts = {""};
  Press({Key(cellui::kbCtrlEnter, cellui::kbCtrl)});
  EXPECT_EQ(D().GetFld(2, 3)->kind, fkFormula);
  EXPECT_EQ(D().GetFld(2, 3)->text, "0");
}

// The first answer "c3+1" names the cell being edited, so one box appears and the dialog opens
// again with the error position 1. The second answer names B3, which exists, and is stored in
// upper case. Accepting with 2 lets the dialog be confirmed on each call.
TEST_F(DiagramEditorTest, AFormulaNamingItsOwnCellIsAskedAgain) {
  StandIn();
  Open();
  D().PutFld(3, 2, *Heading("", pers_));  // B3 and C3, counts
  D().PutFld(3, 3, *Heading("", pers_));
  GoTo(3, 3);
  Script().texts = {"c3+1", "b3+1"};
  Script().accept = 2;
  Boxes().clear();
  Press({Key(cellui::kbIns)});
  ASSERT_EQ(Script().titles.size(), 2u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Нельзя делать ссылку на это же поле!"});
  EXPECT_EQ(Script().error_at, (std::vector<int>{0, 1}));  // the name at position 1
  EXPECT_EQ(D().GetFld(3, 3)->text, "B3+1");
}

TEST_F(DiagramEditorTest, TheRealDialogRefusesTheOwnCellAndTheFileStaysAsItWas) {
  {
    Open();
    D().PutFld(3, 2, *Heading("", pers_));
    D().PutFld(3, 3, *Heading("", pers_));
    D().Save();
    // Closing the window ends the first session, so the bytes read next are those of a finished
    // file and the second session loads it anew.
    cellui::DestroyView(win);
  }
  const auto before = FileBytes(dir_ / "D.SDF");
  Open();
  GoTo(3, 3);
  Boxes().clear();
  // The kinds' list opened and "формула" chosen, the formula line, "C3+1", accepted; then
  // refused and left.
  std::vector<cellui::TEvent> keys = {Key(cellui::kbIns)};
  // The first Down opens the list and the other five move to entry 5, the formula.
  for (int i = 0; i < 6; ++i) keys.push_back(Key(cellui::kbDown));
  keys.push_back(Key(cellui::kbEnter));
  keys.push_back(Key(cellui::kbTab));
  // The cast through uint8_t keeps a character above 127 from turning into a negative number and
  // then a wrong key code.
  for (char ch : std::string("C3+1")) keys.push_back(Key(uint16_t(uint8_t(ch))));
  keys.push_back(Key(cellui::kbEnter));
  // Enter was refused because of the own-cell reference, so the dialog is still open and Esc has
  // to close it without storing anything.
  keys.push_back(Key(cellui::kbEsc));
  for (const auto& k : keys) root->Push(k);
  root->Pump();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Нельзя делать ссылку на это же поле!"});
  EXPECT_EQ(D().GetFld(3, 3)->kind, fkCount);
  EXPECT_FALSE(D().Modified());
  cellui::DestroyView(win);
  EXPECT_EQ(FileBytes(dir_ / "D.SDF"), before);
}

// The real value cell's dialog: the kind from its drop-down list, the table (and for all kinds
// but a count the field) from the tree under the table's line, typed to by the titles.
TEST_F(DiagramEditorTest, TheRealDialogTakesKindTableAndFieldFromItsLists) {
  using cellui::kbDown;
  using cellui::kbEnter;
  using cellui::kbTab;
  // Taken from the literals' first byte, so that the tree's search by title receives the same
  // character codes as the titles contain.
  const uint16_t o = uint8_t(std::string("О")[0]), n = uint8_t(std::string("Н")[0]), plus = '+';
  const struct {
    const char* name;
    std::vector<uint16_t> keys;  // after Ins, before the dialog's acceptance
    uint8_t kind;
    const char* field;
  } cases[] = {
      // A count lists tables only: "Отделы" chosen.
      {"count", {kbTab, kbDown, o, kbEnter}, fkCount, ""},
      // "сумма" rebuilds the tree with fields (it opens on the cell's "КодОтдела" of "Лица"):
      // "Отделы" expanded, its "Название".
      {"sum", {kbDown, kbDown, kbEnter, kbTab, kbDown, cellui::kbHome, o, plus, kbDown, n, kbEnter}, fkSum, "Название"},
  };
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoTo(3, 3);
    // The qualified name calls the base form's own DeleteFld and no override of it. Each case must
    // begin with an empty cell, since the key sequence counts from the kind and table a new cell
    // starts with.
    if (D().PresFld(3, 3)) D().tElForm::DeleteFld(3, 3);
    root->Push(Key(cellui::kbIns));
    for (uint16_t k : c.keys) root->Push(Key(k));
    root->Push(Key(kbEnter));
    root->Pump();
    auto cell = D().GetFld(3, 3);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->kind, c.kind);
    EXPECT_EQ(cell->field, c.field);
    ASSERT_NE(cell->Request(), nullptr);
    EXPECT_EQ(cell->Request()->GetTable(), dept_);
  }
}

// D2 refers to B2, so moving B2 has to be confirmed. Refusing makes CngCol return false and leaves
// the cell where it was; with yes the same move by key takes the cell to column 3 and the cursor
// follows.
TEST_F(DiagramEditorTest, MovingAReferencedCellAsksAndNoLeavesBothInPlace) {
  Open();
  D().PutFld(2, 2, *Heading("", pers_));
  auto formula = std::make_unique<tAElField>(2, 19, fkFormula, 4);
  formula->text = "B2*2";
  D().PutFld(2, 4, *formula);
  GoTo(2, 2);
  Boxes().clear();
  BoxAnswer() = kNo;
  EXPECT_FALSE(brw->CngCol(1));
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Переместить поле \"B2\" ( поле \"D2\" имеет на него ссылку )?"});
  EXPECT_TRUE(D().PresFld(2, 2));
  BoxAnswer() = kYes;
  Press({Key(cellui::kbCtrlRight)});
  EXPECT_FALSE(D().PresFld(2, 2));
  EXPECT_TRUE(D().PresFld(2, 3));
  EXPECT_EQ(brw->CurrentColumn, 3);
  // Column 1 never moves right, column 2 never left.
  GoTo(2, 1);
  // The answer is still yes here, so the refusals that follow come from the column limits and not
  // from the question. Heading and value columns cannot trade cells.
  D().PutFld(2, 1, *Heading("с", pers_));
  EXPECT_FALSE(brw->CngCol(1));
  GoTo(2, 2);
  EXPECT_FALSE(brw->CngCol(-1));
  BoxAnswer() = 10;
}

// There are three kinds of place: labels in row 1, series headings in column 1 and values
// elsewhere. Pasting across kinds gives one message and leaves the target empty. The two source
// cells are not targets of any case, so each row can copy them afresh.
TEST_F(DiagramEditorTest, ThePocketPastesOnlyBetweenCellsOfOnePlaceKind) {
  Open();
  D().PutFld(2, 2, *Heading("", pers_));
  D().PutFld(1, 2, *Heading("метка", pers_));
  const struct {
    uint16_t from_row, from_column, to_row, to_column;
    bool pasted;
  } cases[] = {{2, 2, 2, 1, false}, {2, 2, 1, 3, false}, {1, 2, 2, 3, false}, {2, 2, 3, 4, true}, {1, 2, 1, 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from_row << c.from_column << "->" << c.to_row << c.to_column);
    GoTo(c.from_row, c.from_column);
    Press({Key(cellui::kbCtrlIns)});
    GoTo(c.to_row, c.to_column);
    Boxes().clear();
    Press({Key(cellui::kbShiftIns)});
    EXPECT_EQ(D().PresFld(c.to_row, c.to_column), c.pasted);
    EXPECT_EQ(Boxes().size(), c.pasted ? 0u : 1u);
    if (!c.pasted) {
      EXPECT_EQ(Boxes()[0], "Несовместимость типов полей!");
    }
  }
}

// The cell in row 5, column 7 uses series 4 and position 6. A setup of 4 by 6 just fits; 3 series
// or 5 positions is refused even though the other number is large enough, and then neither size
// changes.
TEST_F(DiagramEditorTest, FewerSeriesOrPositionsThanInUseAreRefused) {
  StandIn();
  Open();
  D().PutFld(5, 7, *Heading("", pers_));  // series 4, position 6
  const struct {
    int series, positions;
    bool done;
  } cases[] = {{3, 12, false}, {10, 5, false}, {4, 6, true}, {20, 30, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.series << " x " << c.positions);
    g_series = c.series;
    g_positions = c.positions;
    const uint16_t rows = D().rows, columns = D().columns;
    Boxes().clear();
    cellui::TEvent click = cellui::testing_support::Mouse(cellui::evMouseDown, 10, 5, true);
    Press({click});
    if (c.done) {
      EXPECT_EQ(D().rows, c.series + 1);
      EXPECT_EQ(D().columns, c.positions + 1);
      EXPECT_TRUE(Boxes().empty());
    } else {
      EXPECT_EQ(D().rows, rows);
      EXPECT_EQ(D().columns, columns);
      EXPECT_EQ(Boxes(), std::vector<std::string>{"Нельзя изменить настройку с данными значениями ( уже заданы поля со "
                                                  "значениями, превышающими новые )!"});
    }
  }
}

// The cursor stands in row 3, which is series 2. One yes clears the whole row including its
// heading in column 1, while the cell of series 1 stays.
TEST_F(DiagramEditorTest, ShiftDelClearsTheSeriesAfterOneQuestion) {
  Open();
  D().PutFld(3, 1, *Heading("с", pers_));
  D().PutFld(3, 2, *Heading("", pers_));
  D().PutFld(3, 5, *Heading("", pers_));
  D().PutFld(2, 2, *Heading("", pers_));
  GoTo(3, 2);
  Boxes().clear();
  BoxAnswer() = kYes;
  Press({Key(cellui::kbShiftDel)});
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Очистить все поля 2-й серии?"});
  for (uint16_t c : {1, 2, 5}) EXPECT_FALSE(D().PresFld(3, c));
  EXPECT_TRUE(D().PresFld(2, 2));
  BoxAnswer() = 10;
}

// Row 1 and column 1 hold headings, and their crossing belongs to neither. In row 1 the cursor
// therefore stops at column 2, and in column 1 at row 2. Ctrl+PgUp shows both sides: from column 1
// it ends in row 2, from column 3 it reaches row 1.
TEST_F(DiagramEditorTest, TheCornerCellIsNeverReachedByTheKeys) {
  Open();
  const struct {
    uint16_t row, column;
    cellui::TEvent key;
    uint16_t to_row, to_column;
  } cases[] = {
      {1, 5, Key(cellui::kbHome), 1, 2},         {1, 2, Key(cellui::kbLeft), 1, 2},
      {2, 1, Key(cellui::kbUp), 2, 1},           {4, 1, Key(cellui::kbPgUp), 2, 1},
      {6, 1, Key(cellui::kbCtrlPgUp), 2, 1},     {6, 3, Key(cellui::kbCtrlPgUp), 1, 3},
      {3, 3, Key(cellui::kbLeft, cellui::kbShift), 3, 2},  // Shift+Left moves, widths stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column << " key " << c.key.KeyCode);
    GoTo(c.row, c.column);
    Press({c.key});
    EXPECT_EQ(brw->CurrentRow(), c.to_row);
    EXPECT_EQ(brw->CurrentColumn, c.to_column);
    // Even when the cursor stops at row 2, the view must still be scrolled to the top so that the
    // label row remains visible.
    EXPECT_EQ(brw->TopLine, 1);
  }
  EXPECT_FALSE(D().PresFld(3, 3));  // no cell made by Shift+Left
}

}  // namespace
}  // namespace forms
