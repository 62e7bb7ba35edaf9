// The multi-column list browser: cell fitting, the header, the column cursor and widths, the
// search line's Tab, sideways scrolling, the framed print head.
#include "reportwriter/column_browser.h"

#include <gtest/gtest.h>

#include "core/named_events.h"
#include "core/stream_registry.h"
#include "tests/reportwriter/rw_ui_fixture.h"

namespace reportwriter::testing {
namespace {

using cellui::TEvent;
using cellui::testing_support::KeyEv;

// Drives the list browser in a real window on a headless screen and checks the column state, cell
// texts and printed lines that result. Two hooks on the browser take the place of a data source:
// one makes up each cell's text, the other logs each search. Tests add columns, refresh the header
// and set the row count, then either run the window under scripted events or query the browser
// directly. Column state lives in fields_, so it carries over from one Run to the next within a
// test.
class ColumnBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::InitNamedEvents();
    core::InitObjectStreams();
    browsers::InitProjectMap();
    headless_ = std::make_unique<test_support::HeadlessApp>();
    script_ = std::make_unique<GlyphScript>(headless_->app());
    fields_ = new tFieldsBrowser();
    window_ = fields_->BuildWindow("Список");
    // Each text names its own cell: row 0 of the column with Id 1 gives "r0c1". A misplaced cell
    // therefore shows in the compared string.
    cells_ = std::make_unique<cellui::testing_support::Hook>([this](core::tEventCall& call) {
      auto* rec = static_cast<tEvent_CellGetItem*>(call.Data);
      rec->Text = core::Format("r%dc%d", int(rec->Row), int(rec->ColumnId));
      call.Handled = true;
    });
    core::InstallEventHandler(fields_->Browser, kEvCellGetItem, cells_->Handler());
    // The log holds the column's Id, which starts at 1, while CurrentCol starts at 0: a search for
    // "x" in the last of three columns is "3:x".
    searches_ = std::make_unique<cellui::testing_support::Hook>([this](core::tEventCall& call) {
      auto* rec = static_cast<tEvent_SearchTextInCol*>(call.Data);
      searched.push_back(core::Format("%d:%s", int(rec->ColumnId), rec->Text.c_str()));
      call.Handled = true;
    });
    core::InstallEventHandler(fields_->Browser, kEvSearchTextInCol, searches_->Handler());
  }
  // The window and fields_ go while the hooks and the screen still exist; the hooks are released
  // only after the browser they were installed on.
  void TearDown() override {
    if (window_ != nullptr) cellui::DestroyView(window_);
    core::DisposeObject(fields_);
    cells_.reset();
    searches_.reset();
    script_.reset();
    headless_.reset();
    browsers::DoneProjectMap();
    core::DoneObjectStreams();
    core::DoneNamedEvents();
  }
  tColumns& columns() { return *fields_->Columns; }
  // Three columns of 10, 12 and 8, five rows, the column cursor on.
  void ThreeColumns() {
    columns().AddColumn(10, caLeft, "Первая");
    columns().AddColumn(12, caCentre, "Вторая");
    columns().AddColumn(8, caRight, "Третья");
    columns().ColumnCursor = true;
    columns().RefreshHeader();
    fields_->RefreshBrowser(5);
  }
  // ExecView returns only when the window is closed, so the steps must end with an Esc that
  // reaches it. The window is not destroyed and can be run again.
  void Run(std::vector<std::vector<TEvent>> steps) {
    script_->Run(std::move(steps), [&] { cellui::Desktop()->ExecView(window_); });
  }
  const std::vector<std::string>& screens() const { return script_->screens; }

  tFieldsBrowser* fields_ = nullptr;
  cellui::tWindow* window_ = nullptr;
  std::vector<std::string> searched;

 private:
  std::unique_ptr<test_support::HeadlessApp> headless_;
  std::unique_ptr<GlyphScript> script_;
  std::unique_ptr<cellui::testing_support::Hook> cells_;
  std::unique_ptr<cellui::testing_support::Hook> searches_;
};

TEST_F(ColumnBrowserTest, CellsAreFittedToTheirColumnsWidthForEveryAlignment) {
  const std::string cut(1, kCutMark);
  struct Case {
    int width;
    uint8_t align;
    const char* text;
    std::string fitted;
  };
  // A blank on each side leaves width - 2 characters: six at width 8. "abcdef" just fits; a
  // seventh character makes the cut mark take the sixth place. Of ten letters, left alignment
  // would keep the beginning, centre starts at "b", and right takes the last six, "efghij", with
  // the mark over "j". Width 3 has room for the mark alone.
  const Case cases[] = {
      {8, caLeft, "abc", " abc    "},
      {8, caCentre, "abc", "  abc   "},
      {8, caRight, "abc", "    abc "},
      {8, caLeft, "abcdef", " abcdef "},
      {8, caLeft, "abcdefg", " abcde" + cut + " "},
      {8, caCentre, "abcdefghij", " bcdef" + cut + " "},
      {8, caRight, "abcdefghij", " efghi" + cut + " "},
      {8, caCentre, "abcdefg", " abcde" + cut + " "},
      {3, caLeft, "abc", " " + cut + " "},
      {3, caRight, "", "   "},
  };
  for (const Case& c : cases) {
    tColumn column;
    column.Width = uint8_t(c.width);
    column.Align = c.align;
    EXPECT_EQ(columns().AlignStr(c.text, column), c.fitted) << c.text << " " << int(c.align);
  }
}

TEST_F(ColumnBrowserTest, TitlesAreCentredOrCutWithABlankOnEachSide) {
  columns().AddColumn(10, caLeft, "Код");
  columns().AddColumn(6, caLeft, "Название");
  columns().AddColumn(2, caLeft, "x");
  EXPECT_EQ(columns().Columns[2].Width, kMinColumnWidth);
  // "Код" in 10 has 7 spare blanks, 3 before and 4 after. "Название" in 6 keeps four letters,
  // without a cut mark. The last column asked for 2 but is drawn 3 wide.
  EXPECT_EQ(columns().HeaderLine(), "   Код     Назв  x ");
  EXPECT_EQ(columns().Columns[1].Id, 2);
}

TEST_F(ColumnBrowserTest, TheColumnCursorAndWidthsStopAtTheirLimits) {
  ThreeColumns();
  struct Case {
    const char* what;
    std::vector<TEvent> keys;
    int column;
    std::vector<int> widths;
  };
  const TEvent shift_left = KeyEv(cellui::kbLeft, cellui::kbShift);
  const TEvent shift_right = KeyEv(cellui::kbRight, cellui::kbShift);
  // Going from 10 to 3 takes seven steps of one, so twelve presses run into the lower limit.
  std::vector<TEvent> narrow(12, shift_left);
  // From 8 to 255 is 247 steps of one; the extra presses must not carry the width past the largest
  // value a byte holds.
  std::vector<TEvent> wide(250, shift_right);
  wide.insert(wide.begin(), KeyEv(cellui::kbEnd));
  // The order matters, as each case starts from the state the one before left: narrowing acts on
  // column 0 because the second case ended there, and its width 3 is expected in the later cases.
  const Case cases[] = {
      {"Right past the last", {KeyEv(cellui::kbEnd), KeyEv(cellui::kbRight)}, 2, {10, 12, 8}},
      {"Left past the first", {KeyEv(cellui::kbHome), KeyEv(cellui::kbLeft)}, 0, {10, 12, 8}},
      {"narrowed to 3", narrow, 0, {3, 12, 8}},
      {"widened to 255", wide, 2, {3, 12, 255}},
      {"Shift+F2 turns the cursor off", {KeyEv(kbShiftF2), KeyEv(cellui::kbRight)}, 2, {3, 12, 255}},
  };
  for (const Case& c : cases) {
    Run({c.keys, {KeyEv(cellui::kbEsc)}});
    EXPECT_EQ(columns().CurrentCol, c.column) << c.what;
    std::vector<int> widths;
    for (const tColumn& col : columns().Columns) widths.push_back(col.Width);
    EXPECT_EQ(widths, c.widths) << c.what;
  }
  // Column 2 is already the last, so Right could not move it anyway; this flag is what shows the
  // cursor is off.
  EXPECT_FALSE(columns().ColumnCursor);
}

TEST_F(ColumnBrowserTest, APressOnAnotherCellMovesTheCursorThere) {
  ThreeColumns();
  // The third column's cell of the third row, in screen coordinates.
  cellui::Desktop()->Insert(window_);
  cellui::tPoint origin;
  fields_->Browser->MakeGlobal({0, 0}, origin);
  // Skipping 10 + 12 columns and adding 2 lands inside the third cell; origin.Y + 2 is the third
  // row, which CurrentLine, counting from 1, reports as 3.
  const TEvent press = cellui::testing_support::MouseEv(cellui::evMouseDown, origin.X + 10 + 12 + 2, origin.Y + 2);
  const TEvent release = cellui::testing_support::MouseEv(cellui::evMouseUp, origin.X + 10 + 12 + 2, origin.Y + 2);
  Run({{press, release}, {KeyEv(cellui::kbEsc)}});
  EXPECT_EQ(columns().CurrentCol, 2);
  EXPECT_EQ(fields_->Browser->CurrentLine(), 3);
}

TEST_F(ColumnBrowserTest, TabInTheSearchLineWrapsToTheFirstColumn) {
  ThreeColumns();
  // On the last column "x" opens the search; Tab goes to the first column and the search
  // reopens there; "y" is typed into it.
  Run({{KeyEv(cellui::kbEnd), KeyEv('x')}, {KeyEv(cellui::kbTab)}, {KeyEv('y')}, {KeyEv(cellui::kbEsc)},
       {KeyEv(cellui::kbEsc)}});
  EXPECT_EQ(columns().CurrentCol, 0);
  // Tab starts an empty search: the "x" typed on the last column is not repeated on the first.
  EXPECT_EQ(searched, (std::vector<std::string>{"3:x", "1:y"}));
}

TEST_F(ColumnBrowserTest, ScrollingPastTheLastColumnShowsEmptyRows) {
  for (int k = 0; k < 3; ++k) columns().AddColumn(40, caLeft, "Колонка");
  columns().RefreshHeader();
  fields_->RefreshBrowser(5);
  const int view = fields_->Browser->Width;
  browsers::tEvent_BrwGetStr rec{2, {}};
  fields_->Browser->ScrollTo(5, 0);
  ASSERT_EQ(fields_->Browser->Delta.X, 5);
  core::SendEvent(fields_->Browser, browsers::kEvBrwGetStr, &rec);
  // From the sixth character of the first column; the last one cut at the view's edge.
  const std::string full = " r1c1" + std::string(35, ' ') + " r1c2" + std::string(35, ' ') + " r1c3" + std::string(35, ' ');
  EXPECT_EQ(rec.Text, full.substr(5, size_t(view)));
  // The three columns end at 120, so an offset of 500 leaves nothing to draw.
  fields_->Browser->Delta.X = 500;
  // A leftover text makes sure the empty result comes from the handler.
  rec.Text = "x";
  core::SendEvent(fields_->Browser, browsers::kEvBrwGetStr, &rec);
  EXPECT_EQ(rec.Text, "");
}

TEST_F(ColumnBrowserTest, APrintedListHasAFramedHead) {
  ThreeColumns();
  std::vector<std::string> lines;
  browsers::grTPlainDoc doc(
      [&](uint16_t part, browsers::grTAbsDoc& d) { return fields_->Browser->InSideImport(part, d, nullptr, nullptr); },
      [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
      });
  doc.PageLength = 60;
  doc.Activate();
  fields_->Browser->InSideImport(browsers::kDocBody, doc, nullptr, nullptr);
  doc.Deactivate();
  ASSERT_GE(lines.size(), 5u);
  const std::string head = columns().HeaderLine();
  // The widths add up to 30 and the title has 6 letters, so 12 blanks centre it.
  EXPECT_EQ(lines[0], std::string((30 - 6) / 2, ' ') + "Список");
  EXPECT_EQ(lines[1], " \xDA" + std::string(29, char(196)) + "\xBF");
  // Blank, bar and the 30 characters of the head make 32, the same length as the frame line above,
  // whose right corner stands over the head's last character.
  EXPECT_EQ(lines[2], " \xB3" + head);
  EXPECT_EQ(lines[3], " r0c1     " + std::string("    r0c2    ") + "   r0c3 ");
  EXPECT_EQ(lines.back(), " \xC0" + std::string(29, char(196)) + "\xD9");
}

}  // namespace
}  // namespace reportwriter::testing
