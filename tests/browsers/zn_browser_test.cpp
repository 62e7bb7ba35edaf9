// The table browser over MORVINA's table of persons made by this process: rows of columns,
// the line width cut at 255, the column cursor's keys, the table browser's keys.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/app_hooks.h"
#include "platform/testing/fake_clock.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/cellui/view_fixture.h"
#include "tests/requests/morvina_db.h"

namespace browsers {
namespace {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::Key;
using cellui::testing_support::TestRoot;

// Notes the commands that reach it unhandled.
class NotingZnBrowser : public tZnBrowser {
 public:
  using tZnBrowser::tZnBrowser;
  // The base class goes first and clears the events it handles. What is still a command afterwards
  // was left for the owner, including commands the browser itself made out of keys.
  void HandleEvent(TEvent& e) override {
    tZnBrowser::HandleEvent(e);
    if (e.What == cellui::evCommand) unhandled.push_back(e.Command);
  }
  // In the order of arrival. It grows over a whole test, so tests clear it before they check a new
  // step.
  std::vector<uint16_t> unhandled;
};

class ZnBrowserTest : public requests::testing::MorvinaDbTest {
 protected:
  // The browser is 40 cells wide and 6 rows high, with its top left corner at cell (1, 1) of the
  // screen, so line n of an unscrolled browser is screen row n. Window and browser are both
  // selected, as keys pushed to the root go down to the selected view.
  void SetUp() override {
    MorvinaDbTest::SetUp();
    cellui::InitViews();
    InitBrowsers();
    root = new TestRoot();
    win = new cellui::tWindow(tRect{{0, 0}, {42, 8}}, "PERS", 0);
    h_bar = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    v_bar = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    brw = new NotingZnBrowser(tRect{{1, 1}, {41, 7}}, h_bar, v_bar,
                              db_->SubSchemaOpen("PERS")->GetNotVirtTable());
    brw->AfterConstruction();
    win->Insert(brw);
    root->Insert(win);
    win->Select();
    brw->Select();
    root->DrawView();
  }
  void TearDown() override {
    // The root takes the window, its bars and the browser with it, so this must come while the
    // units are still up.
    cellui::DestroyView(root);
    DoneBrowsers();
    cellui::DoneViews();
    MorvinaDbTest::TearDown();
  }
  // The keys are queued first and handled together by one Pump, so nothing can be checked between
  // them.
  void Press(std::initializer_list<TEvent> keys) {
    for (const TEvent& k : keys) root->Push(k);
    root->Pump();
  }
  int SumOfCells() const {
    int sum = 0;
    // Columns are counted from 1. ColumnCells is the full width on the screen, with the padding,
    // so the sum should equal Limit.X.
    for (int c = 1; c <= brw->ColCount(); ++c) sum += brw->ColumnCells(c);
    return sum;
  }

  TestRoot* root = nullptr;
  cellui::tWindow* win = nullptr;
  cellui::tScrollBar* h_bar = nullptr;
  cellui::tScrollBar* v_bar = nullptr;
  NotingZnBrowser* brw = nullptr;
};

TEST_F(ZnBrowserTest, EachRecordIsARowOfItsFields) {
  EXPECT_EQ(brw->ColCount(), brw->GetData()->Rec()->FieldNum());
  EXPECT_EQ(brw->Limit.Y, 3);
  EXPECT_EQ(brw->Limit.X, SumOfCells());
  std::string full;
  brw->FormFullStr(2, full);
  std::string cells;
  // GetColStr formats the record the table stands on, so the table is put on record 2 before the
  // cells are collected.
  brw->GetData()->ItemGet(2);
  for (int c = 1; c <= brw->ColCount(); ++c) cells += brw->GetColStr(c);
  EXPECT_EQ(full, cells);
  EXPECT_NE(full.find("Петров"), std::string::npos) << full;
  // A cell is two characters wider than its column's size; the same 2 comes back in the width
  // checks below.
  EXPECT_EQ(int(brw->GetColStr(2).size()), brw->GetColSize(2) + 2);
  EXPECT_EQ(root->Chars(1, 2, 40).substr(0, 16), cells.substr(0, 16)) << "the second row";
  brw->DisplayFlags = dfSeparated;
  // Changing the flags alone does not recompute the limits, so they are read again here. The
  // separator takes the second padding character, which leaves the width equal to the sum of the
  // cells.
  brw->SetLimit_FromData();
  const std::string cell = brw->GetColStr(1);
  EXPECT_EQ(cell.substr(cell.size() - 2), std::string(" ") + kColumnSeparator);
  EXPECT_EQ(brw->Limit.X, SumOfCells());
}

TEST_F(ZnBrowserTest, ColumnsPastTheLineWidthAreCut) {
  const int all = brw->ColCount();
  brw->SetColSize(2, 200);
  EXPECT_EQ(brw->ColCount(), all);
  // Columns 2 and 3 now need 200 + 2 and 60 + 2 cells, 264 together, which is past the line's 255
  // even before the first column is counted.
  brw->SetColSize(3, 60);
  EXPECT_EQ(brw->ColCount(), 2) << "the third no longer fits";
  EXPECT_LE(brw->Limit.X, kMaxLineWidth);
  // The size asked for is cut so that the two padding cells still fit: the column gets the line
  // width less 2.
  brw->SetColSize(1, 255);
  EXPECT_EQ(brw->ColCount(), 1) << "a first column too wide for a line stays alone";
  EXPECT_EQ(brw->GetColSize(1), kMaxLineWidth - 2);
  EXPECT_EQ(brw->Limit.X, kMaxLineWidth);
}

TEST_F(ZnBrowserTest, TheColumnCursorsKeys) {
  brw->SetColCursor(1);
  // The fields' numbers are noted before any column moves, so the checks below tell a moved column
  // from a moved cursor.
  const uint16_t second = brw->GetColNum(2), third = brw->GetColNum(3);
  Press({Key(cellui::kbRight)});
  EXPECT_EQ(brw->ColCursor, 2);
  EXPECT_EQ(brw->CursorRect.A.X, brw->ColumnStart(2));
  EXPECT_EQ(brw->CursorRect.B.X - brw->CursorRect.A.X, brw->GetColSize(2) + 2);
  // Ctrl+Right swaps the column under the cursor with its right neighbour: the second and the
  // third change places.
  Press({Key(cellui::kbCtrlRight)});
  EXPECT_EQ(brw->ColCursor, 3) << "the cursor goes with its column";
  EXPECT_EQ(brw->GetColNum(3), second);
  EXPECT_EQ(brw->GetColNum(2), third);
  const int width = brw->GetColSize(3);
  Press({Key(cellui::kbRight, cellui::kbShift)});
  EXPECT_EQ(brw->GetColSize(3), width + 1);
  // The width was one above the start, so two steps down leave it one below.
  Press({Key(cellui::kbLeft, cellui::kbShift), Key(cellui::kbLeft, cellui::kbShift)});
  EXPECT_EQ(brw->GetColSize(3), width - 1);
  // The narrowest a column gets is one character, not zero.
  Press({Key(cellui::kbHome, cellui::kbShift)});
  EXPECT_EQ(brw->GetColSize(3), 1);
  // Shift+End: the width by the description, less 2 (the surname is 20 wide there).
  ASSERT_EQ(brw->GetColNum(3), brw->GetData()->Rec()->FieldFromName("Фамилия"));
  // The natural width counts the whole cell: a size of 18 and the two padding cells make 20.
  EXPECT_EQ(brw->NaturalWidth(brw->GetColNum(3)), 20);
  Press({Key(cellui::kbEnd, cellui::kbShift)});
  EXPECT_EQ(brw->GetColSize(3), 18);
  EXPECT_EQ(brw->ColCursor, 3) << "the cursor stays";
  Press({Key(cellui::kbHome)});
  EXPECT_EQ(brw->ColCursor, 1);
  Press({Key(cellui::kbEnd)});
  EXPECT_EQ(brw->ColCursor, brw->ColCount());
  Press({Key(cellui::kbRight)});
  EXPECT_EQ(brw->ColCursor, brw->ColCount()) << "no column past the last";
}

TEST_F(ZnBrowserTest, AColumnOutOfSightScrollsIntoView) {
  // Widening the second column makes the row longer than the 40 cells in view, so the last column
  // starts out of sight.
  brw->SetColSize(2, 30);
  brw->SetColCursor(1);
  Press({Key(cellui::kbEnd)});
  const int last = brw->ColCount();
  const int start = brw->ColumnStart(last), cells = brw->GetColSize(last) + 2;
  // The view scrolls just far enough. A last column starting at cell 50 and taking 12 cells, in a
  // view of 40, would give 50 + 12 - 40 = 22.
  EXPECT_EQ(brw->Delta.X, start + cells - brw->Width) << "its end at the right edge";
  EXPECT_EQ(h_bar->Value, brw->Delta.X);
  EXPECT_EQ(brw->FirstCol, 2);
  // The first visible column may be cut at the left edge; the offset is the number of its cells
  // that are scrolled away.
  EXPECT_EQ(brw->FirstColOffset, brw->Delta.X - brw->ColumnStart(2));
  EXPECT_EQ(brw->LastCol, last);
  Press({Key(cellui::kbHome)});
  EXPECT_EQ(brw->Delta.X, 0);
  EXPECT_EQ(brw->FirstCol, 1);
}

TEST_F(ZnBrowserTest, StoredColumnTexts) {
  const std::string data = brw->GetData()->Rec()->GetOwnRecFromNum(2)->DataFName();
  // The swap makes the order of the columns differ from the order of the fields, so the stored
  // texts must follow the columns.
  brw->ExchangeCol(1, 2);
  brw->SetColName(brw->GetColNum(1), "Фамилия");  // the field's own name: not stored
  brw->SetColName(brw->GetColNum(2), "Номер");
  brw->SetColName(brw->GetColNum(2), "");  // an empty title changes nothing
  const std::vector<std::string> texts = brw->LineToCollection();
  ASSERT_GE(texts.size(), 2u);
  // A stored text is a row of parts with zero bytes between them: the field's name, its data name,
  // a number and, if the title was changed, the title. This column kept its own name, so the
  // fourth part is missing.
  EXPECT_EQ(texts[0], std::string("\x94\xA0\xAC\xA8\xAB\xA8\xEF", 7) + '\0' + data + '\0' + "1");
  EXPECT_EQ(texts[1], std::string("\x8A\xAE\xA4\x8B\xA8\xE6\xA0", 7) + '\0' + data + '\0' + "1" +
                          '\0' + "\x8D\xAE\xAC\xA5\xE0");
  // Read back into a fresh order: a field the table lacks is left out and noted.
  std::vector<std::string> stored = {texts[1], std::string("Нет") + '\0' + data + '\0' + "1",
                                     texts[0]};
  // With the titles forgotten, the one found below can come only from the stored text.
  brw->ColumnTitles.clear();
  brw->CollectionToLine(true, stored);
  EXPECT_EQ(brw->ColCount(), 2);
  EXPECT_TRUE(brw->ColumnsChanged);
  EXPECT_EQ(brw->GetColName(brw->GetColNum(1)), "Номер");
  // Writing the columns out again gives the two known texts in the order they were read, so
  // nothing is lost on the way.
  EXPECT_EQ(brw->LineToCollection(), (std::vector<std::string>{texts[1], texts[0]}));
}

TEST_F(ZnBrowserTest, EditingACellInTheRow) {
  // A column whose field the record lacks is never edited; Tab goes round it.
  brw->Columns = {{1, 0}, {2, 0}, {99, 0}};
  brw->SetLimit_FromData();
  brw->SetColCursor(1);
  // From column 2 the next is 3, whose field 99 does not exist, so the search wraps to 1.
  // Backwards from 1 it wraps to 3, passes it over too and stops at 2.
  EXPECT_EQ(brw->NextEditableColumn(2, 1), 1) << "past the last, round to the first";
  EXPECT_EQ(brw->NextEditableColumn(1, -1), 2);
  // EditCell runs its own event loop until the edit ends, so its keys have to be in the queue
  // before the call. Tab moves on to the next cell within the same call.
  root->Push(Key(cellui::kbTab));
  root->Push(Key(cellui::kbEsc));
  EXPECT_EQ(brw->EditCell(), cellui::cmCancel);
  EXPECT_EQ(brw->ColCursor, 2);
  EXPECT_TRUE(brw->CellEditCancelled);
  root->Push(Key(cellui::kbTab));
  root->Push(Key(cellui::kbEnter));
  EXPECT_EQ(brw->EditCell(), cellui::cmOK);
  EXPECT_EQ(brw->ColCursor, 1) << "the missing field's column is passed over";
  EXPECT_FALSE(brw->CellEditCancelled);
  // A number too large for its field: Enter does not end the edit (the input says why).
  for (char c : std::string("99999999999")) root->Push(Key(uint16_t(uint8_t(c))));
  root->Push(Key(cellui::kbEnter));
  // If Enter had ended the edit, the answer would be cmOK; cmCancel shows that the edit was still
  // open when Esc came.
  root->Push(Key(cellui::kbEsc));
  EXPECT_EQ(brw->EditCell(), cellui::cmCancel);
  // Column 0 stands for no column cursor. EditCell then returns at once with 0, which is neither
  // cmOK nor cmCancel, and reads no keys.
  brw->SetColCursor(0);
  EXPECT_EQ(brw->EditCell(), 0) << "no column cursor, no cell";
}

TEST_F(ZnBrowserTest, ANumberCellsEditHasTheCalculatorsPickButton) {
  // The calculator answers 42 and notes the values it was given.
  std::vector<long double> given;
  // The service stays set after this body ends and holds `given` by reference, so
  // UseCalculatorWindow at the end has to replace it.
  dialogs::SetCalculatorService([&](long double value, bool) {
    given.push_back(value);
    return std::optional<std::pair<uint16_t, std::string>>({cellui::cmOK, "42"});
  });
  brw->SetColCursor(1);
  brw->GoToLine(1);
  // The cell of the first column on the first row; the button at its right end.
  const int cell_end = 1 + brw->GetColSize(1) + 2;
  TEvent click;
  click.What = cellui::evMouseDown;
  click.Buttons = 1;
  click.X = uint16_t(cell_end - 2);
  click.Y = 1;
  root->Push(click);
  root->Push(click);
  root->Push(Key(cellui::kbEsc));
  EXPECT_EQ(brw->EditCell(), cellui::cmCancel);
  // The first value is the code of record 1; the 42 given back was put into the input and so is
  // what the second click passes on.
  EXPECT_EQ(given, (std::vector<long double>{1, 42})) << "the second click sees the first's value";
  ASSERT_NE(brw->CellEdit->Lining, nullptr);
  // A text field has none.
  dblayer::tIARecord* rec = brw->GetData()->Rec();
  // The factories are called directly here, without an edit. The input they make is inserted into
  // no view, so the test destroys it itself.
  cellui::tView* text = CellInputFactory()(tRect{{0, 0}, {10, 1}}, rec, 2);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(CellPickFactory()(tRect{{0, 0}, {3, 1}}, rec, 2, text), nullptr);
  cellui::DestroyView(text);
  dialogs::UseCalculatorWindow();
}

TEST_F(ZnBrowserTest, EnterAndEscEndAModalWindowMadeForIt) {
  // The browser ends the modal state by itself only if its window has wfGrow; the second half of
  // the test takes the flag away again.
  win->Flags |= cellui::wfGrow;
  root->Push(Key(cellui::kbDown));
  root->Push(Key(cellui::kbEnter));
  EXPECT_EQ(root->ExecView(win), cellui::cmOK);
  EXPECT_EQ(brw->CurrentLine(), 2);
  root->Push(Key(cellui::kbEsc));
  EXPECT_EQ(root->ExecView(win), cellui::cmCancel);
  win->Flags &= uint8_t(~cellui::wfGrow);
  brw->unhandled.clear();
  root->Push(Key(cellui::kbEsc));
  // The result is not checked, since nothing here ends the window with an answer; what counts is
  // the command noted on the way.
  root->ExecView(win);  // ends only when the queue runs dry
  ASSERT_FALSE(brw->unhandled.empty());
  EXPECT_EQ(brw->unhandled.front(), cellui::cmCancel) << "left to the window";
}

TEST_F(ZnBrowserTest, TableBrowserKeys) {
  Press({Key(cellui::kbEsc), Key(0x2C00), Key(0x6300), Key(0x6600, cellui::kbShift)});
  // One command for each key, in the order pressed.
  EXPECT_EQ(brw->unhandled, (std::vector<uint16_t>{cellui::cmCancel, 1580, 1524, 1539}));
  brw->unhandled.clear();
  brw->SetColCursor(1);
  Press({Key(0x6600, cellui::kbShift)});
  EXPECT_EQ(brw->unhandled, (std::vector<uint16_t>{1539})) << "with a column cursor as well";
  std::string name;
  core::GetImportName(brw, name);
  EXPECT_EQ(name, core::UpperCase(brw->GetData()->DataFName()));
}

TEST_F(ZnBrowserTest, AnotherWritersRecordsAppearAfterTheRefreshPeriod) {
  platform::FakeClock clock;
  // The browsers take the time from this clock for as long as `env` lives, so time passes only
  // where the test advances it.
  platform::ScopedEnv env(&clock);
  const uint8_t saved = BrowserRefreshPeriod();
  // The period is in seconds and the clock advances in milliseconds: with 2 the table is read
  // again after 2000.
  BrowserRefreshPeriod() = 2;
  TEvent idle;
  idle.What = cellui::evIdle;
  auto tick = [&] {
    root->Push(idle);
    root->Pump();
  };
  auto add = [&](int code, const char* name) {
    // The record is added by the fixture and not through the browser, which therefore has to find
    // it by itself.
    Add("PERS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КодЛица", code);
      r.SetAsString("Фамилия", name);
    });
  };
  brw->GoToLine(2);
  tick();  // the first look only notes the time
  add(4, "Кузнецов");
  tick();
  EXPECT_EQ(brw->Limit.Y, 3) << "not before the period";
  // One millisecond short of the period; the next step of 1 completes it.
  clock.Advance(1999);
  tick();
  EXPECT_EQ(brw->Limit.Y, 3);
  clock.Advance(1);
  tick();
  EXPECT_EQ(brw->Limit.Y, 4);
  EXPECT_EQ(brw->CurrentLine(), 2) << "the cursor stays on its record";
  EXPECT_NE(root->Chars(1, 4, 40).find("Кузнецов"), std::string::npos);
  add(5, "Новиков");
  // The period starts anew with each reading and no time has passed since the last one.
  tick();
  EXPECT_EQ(brw->Limit.Y, 4) << "at most once a period";
  brw->LockBgUpdate();
  // Far past the period, so the lock alone holds the reading back.
  clock.Advance(5000);
  tick();
  EXPECT_EQ(brw->Limit.Y, 4) << "locked";
  brw->UnlockBgUpdate();
  BrowserRefreshPeriod() = kRefreshNever;
  tick();
  EXPECT_EQ(brw->Limit.Y, 4) << "never";
  BrowserRefreshPeriod() = 2;
  // No time is added here: the 5000 passed while locked still count, so the first look with a
  // period of 2 reads at once.
  tick();
  EXPECT_EQ(brw->Limit.Y, 5);
  BrowserRefreshPeriod() = saved;
}

TEST_F(ZnBrowserTest, ChangesAreToldToTheLinksOnALaterStep) {
  std::vector<std::pair<uint8_t, int32_t>> told;
  // The flags and the record are copied during the call, because the event's data belong to the
  // caller.
  browsers::testing_support::Hook hook([&told](core::tEventCall& call) {
    auto* rec = static_cast<tEvent_UpdateLinks*>(call.Data);
    told.emplace_back(rec->Flags, rec->Record);
  });
  core::InstallEventHandler(brw, kEvBrwUpdateLinks, hook.Handler());
  const uint8_t saved = BrowserRefreshPeriod();
  BrowserRefreshPeriod() = kRefreshNever;
  TEvent idle;
  idle.What = cellui::evIdle;
  // Flags left from the setup would be told along with the move, so they are cleared first.
  brw->ChangeFlags = 0;
  Press({Key(0x5000)});  // Down
  // The key only marks the change; telling the links waits for an idle step.
  EXPECT_TRUE(told.empty());
  root->Push(idle);
  root->Pump();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].first & chCursor);
  // The links get the physical number of the record, not the line on the screen.
  EXPECT_EQ(told[0].second, brw->CurrentPhysical());
  root->Push(idle);
  root->Pump();
  EXPECT_EQ(told.size(), 1u) << "nothing more to tell";
  // The hook ends with this body while the browser lives until TearDown, so its handler must not
  // stay installed.
  core::RemoveEventHandler(brw, kEvBrwUpdateLinks, hook.Handler());
  BrowserRefreshPeriod() = saved;
}

TEST_F(ZnBrowserTest, ALimitShowsTheRowsAroundTheCursor) {
  // With the three records of the fixture this makes 100, whose codes equal their record numbers.
  for (int code = 4; code <= 100; ++code)
    Add("PERS", [&](dblayer::tIARecord& r) { r.SetAsInteger("КодЛица", code); });
  // The records were added past the browser's table, so the table is touched and the limits read
  // again; until then the browser would still show three lines.
  dynamic_cast<dblayer::TAZnTable*>(brw->GetData())->Touch();
  brw->SetLimit_FromData();
  ASSERT_EQ(brw->Limit.Y, 100);
  brw->GoToLine(100);
  brw->GoToLine(48);  // coming from below: record 48 on the first row
  Press({Key(0x5000), Key(0x5000)});
  ASSERT_EQ(brw->CurrentLine(), 50);
  ASSERT_EQ(brw->CursorRect.A.Y, 2) << "the cursor on the third row";
  // The shown records start so that the cursor keeps its row: 50 on the third row gives 50 - 2 =
  // 48 as the first and 48 + 9 = 57 as the last. Lines are now counted within these ten.
  brw->SetMaxRecsToShow(10);
  EXPECT_EQ(brw->Limit.Y, 10);
  EXPECT_EQ(brw->RecordOfLine(1), 48);
  EXPECT_EQ(brw->RecordOfLine(10), 57);
  EXPECT_EQ(brw->CurrentLine(), 3);
  brw->GetData()->ItemGet(brw->RecordOfLine(brw->CurrentLine()));
  EXPECT_EQ(brw->GetData()->Rec()->GetAsInteger("КодЛица"), 50) << "the record under the cursor";
  brw->GoToLine(10);
  // The row is noted because the next limit must again keep the record where it is on the screen,
  // while its line number changes.
  const int row = brw->CursorRect.A.Y;
  brw->SetMaxRecsToShow(20);
  EXPECT_EQ(brw->RecordOfLine(1), 57 - row) << "record 57 stays on its row";
  brw->GoToLine(20);
  const int32_t last_window = brw->RecordOfLine(20);
  brw->SetMaxRecsToShow(30);
  EXPECT_LE(brw->RecordOfLine(30), 100) << "never past the last record";
  // Whatever part of the table is shown, the record under the cursor stays the same.
  EXPECT_EQ(brw->RecordOfLine(brw->CurrentLine()), last_window);
  // Zero lifts the limit; lines and records then have the same numbers again, so the line equals
  // the record noted before.
  brw->SetMaxRecsToShow(0);
  EXPECT_EQ(brw->Limit.Y, 100);
  EXPECT_EQ(brw->CurrentLine(), last_window);
}

// The surnames of the rows the browser shows.
std::vector<std::string> Surnames(tZnBrowser* b) {
  std::vector<std::string> names;
  for (int32_t line = 1; line <= b->Limit.Y; ++line) {
    // The line is turned into a record number first, as the two differ under a limit. This moves
    // the browser's own table.
    b->GetData()->ItemGet(b->RecordOfLine(line));
    std::string name = b->GetData()->Rec()->GetAsString("Фамилия");
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
  }
  return names;
}

TEST_F(ZnBrowserTest, DelTakesRowsOutOfTheShownSetOnly) {
  for (int code = 4; code <= 6; ++code)
    Add("PERS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КодЛица", code);
      r.SetAsString("Фамилия", "Ф" + std::to_string(code));
    });
  dynamic_cast<dblayer::TAZnTable*>(brw->GetData())->Touch();
  brw->SetLimit_FromData();
  // The six names as they stood at first; the later checks name the remaining rows by their place
  // in this list.
  const std::vector<std::string> all = Surnames(brw);
  ASSERT_EQ(all.size(), 6u);
  // The current row: the cursor stays on the row that followed.
  brw->GoToLine(2);
  // The second row goes and what was the third moves up under the cursor, so the line number stays
  // 2.
  Press({Key(cellui::kbDel)});
  EXPECT_EQ(Surnames(brw), (std::vector<std::string>{all[0], all[2], all[3], all[4], all[5]}));
  EXPECT_EQ(brw->CurrentLine(), 2);
  EXPECT_TRUE(brw->ChangeFlags & chData);
  EXPECT_TRUE(brw->unhandled.empty());
  // A block: its rows go, the block with them.
  brw->GoToLine(3);
  Press({Key(0x5000, cellui::kbShift), Key(cellui::kbDel)});
  EXPECT_EQ(Surnames(brw), (std::vector<std::string>{all[0], all[2], all[5]}));
  EXPECT_FALSE(brw->BlockShown);
  EXPECT_EQ(brw->CurrentLine(), 3);
  // The last row: the cursor goes to the new last one.
  Press({Key(cellui::kbDel)});
  EXPECT_EQ(Surnames(brw), (std::vector<std::string>{all[0], all[2]}));
  EXPECT_EQ(brw->CurrentLine(), 2);
  // Refused under a limit.
  brw->SetMaxRecsToShow(1);
  // A refusal returns false and leaves the rows alone: with the limit lifted there are still two.
  EXPECT_FALSE(brw->RemoveLines());
  brw->SetMaxRecsToShow(0);
  EXPECT_EQ(brw->Limit.Y, 2);
  // The records are still in the database.
  dblayer::tTable* fresh = db_->SubSchemaOpen("PERS")->GetNotVirtTable();
  EXPECT_EQ(fresh->tItemNum(), 6);
  core::DisposeObject(fresh);
  // Down to no rows; then there is nothing to remove.
  brw->GoToLine(1);
  // Two rows are left, so two keys empty the browser; RemoveLines then returns false instead of
  // failing on a missing row.
  Press({Key(cellui::kbDel), Key(cellui::kbDel)});
  EXPECT_EQ(brw->Limit.Y, 0);
  EXPECT_FALSE(brw->RemoveLines());
}

TEST_F(ZnBrowserTest, TheMarkColumnShowsTheMarkTablesRecords) {
  brw->DisplayFlags = dfMarkColumn;
  brw->SetLimit_FromData();
  root->DrawView();
  EXPECT_EQ(root->Chars(1, 1, 1), " ") << "no mark table: a blank";
  auto* z = dynamic_cast<dblayer::TAZnTable*>(brw->GetData());
  ASSERT_NE(z, nullptr);
  z->tGotoNum(2);
  // The mark table is matched by the records' physical numbers, so the position of row 2 is
  // converted first.
  const uint32_t second = uint32_t(z->ConvPosToFiz());
  auto* marks = dynamic_cast<dblayer::TAZnTable*>(db_->SubSchemaOpen("PERS")->GetNotVirtTable());
  ASSERT_NE(marks, nullptr);
  // A separate table over the same data, cut down to that one record, plays the mark table.
  dblayer::RestrictToNumbers(marks, {second});
  brw->SetMarkTable(marks);
  std::string line;
  for (int32_t n = 1; n <= 3; ++n) {
    brw->GetStr(n, line);
    EXPECT_EQ(line[0], n == 2 ? kMarkSign : ' ') << n;
  }
  // The screen is read with no DrawView after SetMarkTable, so setting the table must itself have
  // brought the mark to the screen.
  EXPECT_EQ(root->Chars(1, 2, 1), std::string(1, kMarkSign));
  brw->DisplayFlags = 0;
  brw->GetStr(2, line);
  EXPECT_NE(line[0], kMarkSign) << "no mark column";
}

TEST_F(ZnBrowserTest, TheRecordsTheCursorLeavesAreRemembered) {
  cellui::InitHistory();
  // The history is shared by the whole process, so it is emptied before anything is counted.
  cellui::ClearHistory();
  Press({Key(0x5000), Key(0x5000)});  // Down, Down
  ASSERT_EQ(brw->CurrentLine(), 3);
  // What is noted is the line being left, newest first: going from 1 to 3 by single steps leaves 1
  // and then 2.
  EXPECT_EQ(cellui::HistoryStr(kRecordHistory, 0), "2");
  EXPECT_EQ(cellui::HistoryStr(kRecordHistory, 1), "1");
  Press({Key(0x5000)});  // at the last line the cursor stays: nothing new
  EXPECT_EQ(cellui::HistoryCount(kRecordHistory), 2);
  // Going to a line offers the newest one.
  int32_t offered = 0;
  // Stands in for the dialog that asks for a line: it notes the number offered and, by returning
  // true, accepts it unchanged.
  ScopedBrowserDialogs dialogs({nullptr,
                                [&](int32_t& line) {
                                  offered = line;
                                  return true;
                                },
                                nullptr});
  Press({Key(0x1011, cellui::kbCtrl), Key(0x2267)});  // Ctrl+Q G
  EXPECT_EQ(offered, 2);
  EXPECT_EQ(brw->CurrentLine(), 2);
  EXPECT_EQ(cellui::HistoryStr(kRecordHistory, 0), "3");
  // A long walk keeps only the newest lines left.
  for (int code = 4; code <= 40; ++code)
    Add("PERS", [&](dblayer::tIARecord& r) { r.SetAsInteger("КодЛица", code); });
  dynamic_cast<dblayer::TAZnTable*>(brw->GetData())->Touch();
  brw->SetLimit_FromData();
  brw->GoToLine(1);
  for (int i = 0; i < 39; ++i) root->Push(Key(0x5000));
  root->Pump();
  ASSERT_EQ(brw->CurrentLine(), 40);
  EXPECT_EQ(cellui::HistoryCount(kRecordHistory), kRecordHistoryKept);
  EXPECT_EQ(cellui::HistoryStr(kRecordHistory, 0), "39");
  EXPECT_EQ(cellui::HistoryStr(kRecordHistory, kRecordHistoryKept - 1),
            std::to_string(40 - kRecordHistoryKept));
  cellui::DoneHistory();
}

TEST_F(ZnBrowserTest, BackToTheWholeDataPutsTheColumnCursorOnTheMeaningField) {
  // The surname becomes the table's meaning field.
  dblayer::TSubSchema* sub = db_->Schema()->FindSubSchemaAddr("PERS");
  // The index wanted here is one less than the number FindField gives.
  dblayer::tpSubSchemaField* surname = sub->FindFieldIndexSub(sub->FindField("Фамилия") - 1);
  ASSERT_NE(surname, nullptr);
  const uint32_t saved = surname->GetFieldFlag();
  // The flag is added to those the field already has. The old value is kept because the schema
  // belongs to the database and not to the browser; it is put back below.
  surname->PutFieldFlag(saved | kFieldMeaning);
  const uint16_t field = uint16_t(brw->GetData()->Rec()->FieldFromName("Фамилия"));
  EXPECT_TRUE(brw->FieldHasFlags(field, kFieldMeaning));
  EXPECT_FALSE(brw->FieldHasFlags(1, kFieldMeaning));
  int reflected = 0;
  testing_support::Hook reflect([&](core::tEventCall&) { ++reflected; });
  core::InstallEventHandler(brw, kEvBrwReflectLink, reflect.Handler());
  struct Case {
    int cursor;
    int after;
  } const cases[] = {{0, 0}, {1, brw->GetColByFieldNum(field)}, {3, brw->GetColByFieldNum(field)}};
  for (const Case& c : cases) {
    brw->SetColCursor(c.cursor);
    // Cleared for each case, so that chAll can come only from the command.
    brw->ChangeFlags = 0;
    root->Push(cellui::testing_support::Command(cmBrwFullBack));
    root->Pump();
    EXPECT_EQ(brw->ColCursor, c.after) << c.cursor << ": no column cursor stays without one";
    EXPECT_EQ(brw->ChangeFlags, chAll);
  }
  // The link is applied once for each command, also in the case without a column cursor.
  EXPECT_EQ(reflected, 3);
  EXPECT_TRUE(brw->unhandled.empty());
  core::RemoveEventHandler(brw, kEvBrwReflectLink, reflect.Handler());
  surname->PutFieldFlag(saved);
  // The table at the origin: the browser's own unless a handler says otherwise.
  EXPECT_EQ(brw->GetOriginalData(), brw->GetData());
  dblayer::tTable* other = db_->SubSchemaOpen("DEPT")->GetNotVirtTable();
  // A handler answers by writing its table through Data and setting Handled; the browser then
  // returns that table in place of its own.
  testing_support::Hook origin([&](core::tEventCall& call) {
    *static_cast<dblayer::tTable**>(call.Data) = other;
    call.Handled = true;
  });
  core::InstallEventHandler(brw, kEvBrwOriginalData, origin.Handler());
  EXPECT_EQ(brw->GetOriginalData(), other);
  // The handler goes before the table is disposed of, as it would otherwise still hand out
  // `other`.
  core::RemoveEventHandler(brw, kEvBrwOriginalData, origin.Handler());
  core::DisposeObject(other);
}

}  // namespace
}  // namespace browsers
