// The table browser's search over a table of every kind of column: the lines it searches are
// the lines it shows, and what it finds is what the line-by-line search finds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "browsers/zn_search.h"
#include "core/dates.h"
#include "tests/browsers/browsers_fixture.h"
#include "tests/cellui/view_fixture.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/requests_fixture.h"

namespace browsers {
namespace {

using cellui::tRect;
using cellui::testing_support::TestRoot;

// One record of T.
struct Row {
  // Each number goes into its record by address through SetField, so a member's type must be as
  // wide as its field in KindsSchema: int8_t for ftShortInt, int32_t for ftLongInt, and so on. A
  // member that is too narrow would have its neighbour's bytes read with it.
  int8_t tiny;
  uint8_t byte;
  int16_t small;
  uint16_t word;
  int32_t big;
  const char* name;
  uint16_t day;
  double real;
};

// Builds the definition of table T on the heap and hands it to the caller, who must dispose of it.
// The order of the CreateSubSchemaField calls gives the field numbers the tests use: TINY is 1,
// NAME is 6, DAY is 7, REAL is 8.
dblayer::TSchemaDef* KindsSchema() {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("KINDS");
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def, name, name, type, size, 0, "");
  };
  TSubSchema* t = CreateSubSchema(def, "T", "Виды", "");
  t->PutModeOpen(3);
  CreateSubSchemaField(t, field("TINY", ftShortInt, 4), 0, "", "");
  CreateSubSchemaField(t, field("BYTE", ftByte, 3), 0, "", "");
  CreateSubSchemaField(t, field("SMALL", ftInteger, 6), 0, "", "");
  CreateSubSchemaField(t, field("WORD", ftWord, 5), 0, "", "");
  // The key is flagged unique, so every row a test adds needs a BIG of its own. Its size of 11 is
  // just the length of -2147483647, the longest value stored.
  CreateSubSchemaField(t, field("BIG", ftLongInt, 11), kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(t, field("NAME", ftAsciz, 12), 0, "", "");
  CreateSubSchemaField(t, field("DAY", ftDate, 10), 0, "", "");
  CreateSubSchemaField(t, field("REAL", ftDouble, 12), 0, "", "");
  return def;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {0, 0, 0, 0, 0, "", 0, 0},
      {-127, 254, -32767, 65534, -2147483647, "Abc abc", core::DMYtoDate(12, 3, 2024), -1.5},
      {127, 1, 32767, 1, 2147483647, "ABC", core::DMYtoDate(1, 1, 1990), 1234.25},
      {-5, 5, -5, 5, -5, "x-5 y", core::DMYtoDate(31, 12, 1999), 0.001},
      {12, 120, 1200, 12000, 1200000, "twelve", core::DMYtoDate(1, 1, 2050), 12},
      {-2, 10, 10, 100, 100000000, "ИВАНОВ иван", core::DMYtoDate(29, 2, 2000), -0.5},
      {7, 77, 777, 7777, -77777, "end", core::DMYtoDate(5, 6, 2007), 7.77},
  };
  return rows;
}

class ZnSearchTest : public requests::testing::RequestsTest {
 protected:
  // Writes the schema to a file, opens the database from that file, creates and fills T, and only
  // then builds the views, so the browser opens on a table that already holds its rows.
  void SetUp() override {
    RequestsTest::SetUp();
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    core::Owned<dblayer::TSchemaDef> def(KindsSchema());
    const std::string file = dir_ / "KINDS.ZST";
    dblayer::SchemaDefWrite(file, *def);
    db_ = dblayer::DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaAddr("T")), 0);
    core::Owned<dblayer::tTable> adder(db_->GetSubTable("T"));
    for (const Row& row : Rows()) {
      // Each row gets a change table of its own. AddSimDomain leaves it with the caller, hence the
      // disposal at the end of each pass.
      dblayer::tSimTable* change = adder->CreateChangeTab(0);
      dblayer::tIARecord& r = *change->Rec();
      r.SetField(1, &row.tiny);
      r.SetField(2, &row.byte);
      r.SetField(3, &row.small);
      r.SetField(4, &row.word);
      r.SetField(5, &row.big);
      r.SetAsString("NAME", row.name);
      r.SetField(7, &row.day);
      r.SetField(8, &row.real);
      adder->AddSimDomain(change);
      core::DisposeObject(change);
    }
    cellui::InitViews();
    InitBrowsers();
    root = new TestRoot();
    win = new cellui::tWindow(tRect{{0, 0}, {60, 12}}, "T", 0);
    cellui::tScrollBar* h = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
    cellui::tScrollBar* v = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
    // The browser fills the window's inside: 58 by 10 cells within the frame of a 60 by 12 window.
    brw = new tZnBrowser(tRect{{1, 1}, {59, 11}}, h, v,
                         db_->SubSchemaOpen("T")->GetNotVirtTable());
    brw->AfterConstruction();
    win->Insert(brw);
    root->Insert(win);
    win->Select();
    brw->Select();
    root->DrawView();
  }
  // Undoes SetUp backwards: the views go while the browser unit and the database are still there,
  // and the database is closed before its engine stops.
  void TearDown() override {
    cellui::DestroyView(root);
    DoneBrowsers();
    cellui::DoneViews();
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }
  // Each line as the browser shows it beside the line the search lays out for it.
  void ExpectSearchLinesAreTheShownLines(const std::string& what) {
    SCOPED_TRACE(what);
    // Taken anew on each call, because the tests change column sizes, order and flags between
    // calls and the formers have to reflect the present layout.
    std::vector<tCellFormer> cells = CellFormersOf(brw);
    for (int32_t line = 1; line <= brw->Limit.Y; ++line) {
      std::string shown, searched;
      brw->FormFullStr(line, shown);
      // FormSearchLine is given no record: the cells read whichever one the browser's table holds.
      // The line's record is therefore loaded here, after FormFullStr has done its own work.
      brw->GetData()->ItemGet(brw->RecordOfLine(line));
      FormSearchLine(cells, searched);
      EXPECT_EQ(searched, shown) << "line " << line;
    }
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  // TearDown destroys the root alone; win and brw hang below it and are not destroyed separately.
  TestRoot* root = nullptr;
  cellui::tWindow* win = nullptr;
  tZnBrowser* brw = nullptr;
};

TEST_F(ZnSearchTest, TheLinesSearchedAreTheLinesShown) {
  ASSERT_EQ(brw->Limit.Y, int32_t(Rows().size()));
  std::vector<tCellFormer> cells = CellFormersOf(brw);
  // Columns count from 1 and the vector from 0, so column 6, NAME, is cells[5] and the date column
  // checked next is cells[6].
  for (int c = 1; c <= 6; ++c) EXPECT_TRUE(cells[size_t(c - 1)].Direct()) << "column " << c;
  EXPECT_FALSE(cells[6].Direct());  // dates take the record's display text
  ExpectSearchLinesAreTheShownLines("as described");

  dblayer::tIARecord* rec = brw->GetData()->Rec();
  // Zeros shown, columns narrower than their numbers and texts, separators, a moved column.
  for (int f = 1; f <= 5; ++f) rec->SetViz(f, dblayer::kVizShowZero);
  ExpectSearchLinesAreTheShownLines("zeros shown");
  // Sizes too small for the data: SMALL has 2 cells for -32767, BIG 4 for -2147483647, NAME 3 for
  // "twelve". Whatever the browser shows for a value that does not fit, the search has to lay out
  // too.
  brw->SetColSize(3, 2);
  brw->SetColSize(5, 4);
  brw->SetColSize(6, 3);
  ExpectSearchLinesAreTheShownLines("narrow columns");
  brw->DisplayFlags |= dfSeparated;
  brw->ExchangeCol(1, 6);
  ExpectSearchLinesAreTheShownLines("separated, moved");
  // A record with its format on pads by the field's flags: every cell takes the general way.
  rec->SetViz(2, dblayer::kVizRight | dblayer::kVizZeroPad);
  rec->SetViz(6, dblayer::kVizLeft);
  // Turning the format on changes how cells are formed, so the formers are fetched again below
  // rather than reused.
  rec->SetFormat(1);
  for (const tCellFormer& cell : CellFormersOf(brw)) EXPECT_FALSE(cell.Direct());
  ExpectSearchLinesAreTheShownLines("format on");
  rec->SetFormat(0);
}

TEST_F(ZnSearchTest, WhatTheSearchFindsIsWhatTheLineByLineSearchFinds) {
  struct Case {
    const char* text;
    uint16_t options;
  };
  // A bar separates alternatives, so "31/12/1999|777" looks for either text. Blanks count: the
  // only small Latin d in the rows ends "end", so "d   " can match only if the padding after that
  // name is part of the line searched.
  const Case cases[] = {
      {"-5", soCaseSensitive},
      {"  -5", soCaseSensitive},
      {"-2147483647", soCaseSensitive},
      {"65534", soCaseSensitive | soBackwards},
      {"12/03/2024", soCaseSensitive},
      {"31/12/1999|777", soCaseSensitive},
      {"abc", soCaseSensitive},
      {"abc", 0},
      {"abc", soBackwards},
      {"abc", soWholeWords},
      {"иванов", 0},
      {"ИВАНОВ", soCaseSensitive | soBackwards},
      {"1234.25", 0},
      {"0 ", soCaseSensitive},
      {"nowhere", 0},
      {"d   ", soCaseSensitive | soBackwards},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    brw->SearchAlternatives = SearchAlternativesOf(c.text);
    const bool backwards = (c.options & soBackwards) != 0;
    // From every line to the end, and from inside a line past an earlier hit.
    for (int32_t start = 1; start <= brw->Limit.Y; ++start)
      for (int32_t column : {backwards ? 0x7FFFFFFF : 0, 9}) {
        const int32_t limit = backwards ? 1 : brw->Limit.Y;
        // The qualified name calls the base class's search even though brw is a tZnBrowser; its
        // answer is the reference for the plain call below.
        const bool expected = brw->tBrowser::MakeSearch(start, c.options, limit, column);
        const int32_t line = brw->FoundStartLine, from = brw->FoundStartCol, to = brw->FoundEndCol;
        // Both searches report through the same fields. Clearing them keeps the reference's hit
        // from passing for the second search's own.
        brw->FoundStartLine = brw->FoundStartCol = brw->FoundEndCol = -1;
        ASSERT_EQ(brw->MakeSearch(start, c.options, limit, column), expected)
            << "from " << start << ":" << column;
        if (!expected) continue;
        EXPECT_EQ(brw->FoundStartLine, line) << "from " << start << ":" << column;
        EXPECT_EQ(brw->FoundStartCol, from) << "from " << start << ":" << column;
        EXPECT_EQ(brw->FoundEndCol, to) << "from " << start << ":" << column;
      }
  }
}

TEST_F(ZnSearchTest, LinesAnotherHandlerFormsAreSearchedAsItFormsThem) {
  // Supplies the whole text of each line in place of the record's. No row of T contains "needle",
  // so a hit can come only from this text.
  testing_support::Hook hook([](core::tEventCall& call) {
    auto* rec = static_cast<tEvent_BrwGetStr*>(call.Data);
    rec->Text = rec->Line == 4 ? "the needle" : "hay";
    call.Handled = true;
  });
  core::InstallEventHandler(brw, kEvBrwGetFullStr, hook.Handler());
  brw->SearchAlternatives = SearchAlternativesOf("needle");
  ASSERT_TRUE(brw->MakeSearch(1, 0, brw->Limit.Y, 0));
  EXPECT_EQ(brw->FoundStartLine, 4);
  // Found columns count from 1: "the " takes columns 1 to 4, so "needle" starts at 5.
  EXPECT_EQ(brw->FoundStartCol, 5);
  // The hook is local to the test while the browser lives until TearDown, so the handler must come
  // off first.
  core::RemoveEventHandler(brw, kEvBrwGetFullStr, hook.Handler());
}

TEST_F(ZnSearchTest, UnderALimitTheSearchStaysInsideTheRowsShown) {
  brw->GoToLine(2);
  brw->SetMaxRecsToShow(3);
  ASSERT_EQ(brw->Limit.Y, 3);
  ASSERT_EQ(brw->RecordOfLine(1), 1);
  // "end" is in the last record only, outside the window.
  brw->SearchAlternatives = SearchAlternativesOf("end");
  EXPECT_FALSE(brw->MakeSearch(1, 0, brw->Limit.Y, 0));
  brw->SearchAlternatives = SearchAlternativesOf("ABC");
  ASSERT_TRUE(brw->MakeSearch(1, soCaseSensitive, brw->Limit.Y, 0));
  // Record 2 holds "Abc abc", which a case-sensitive search for "ABC" passes over, so the hit is
  // on the window's last line.
  EXPECT_EQ(brw->FoundStartLine, 3);
  // Searching past the last line shown finds nothing, and reads nothing past it.
  EXPECT_FALSE(brw->MakeSearch(4, soCaseSensitive, 9, 0));
}

TEST_F(ZnSearchTest, RowsReadInBatchesAreSearchedAcrossTheBatchesEnds) {
  // 300 more rows: batches end inside the table in either direction.
  {
    core::Owned<dblayer::tTable> adder(db_->GetSubTable("T"));
    for (int i = 1; i <= 300; ++i) {
      dblayer::tSimTable* change = adder->CreateChangeTab(0);
      change->Rec()->SetAsInteger("BIG", 1000 + i);
      change->Rec()->SetAsString("NAME", "r" + std::to_string(i));
      adder->AddSimDomain(change);
      core::DisposeObject(change);
    }
  }
  // The browser is given a newly opened table once the rows are in, and its line count must then
  // be 7 + 300 = 307.
  brw->SetData(db_->SubSchemaOpen("T")->GetNotVirtTable());
  ASSERT_EQ(brw->Limit.Y, int32_t(Rows().size()) + 300);
  struct Case {
    const char* text;
    uint16_t options;
    int32_t start;
  };
  const Case cases[] = {
      {"r249 ", 0, 1},      {"r250 ", 0, 1},  {"r300", 0, 1},           {"r1 ", soBackwards, 307},
      {"r257|r3 ", 0, 100}, {"1299", 0, 200}, {"r9", soBackwards, 300}, {"r300", 0, 307},
      {"nowhere", 0, 1},    {"nowhere", soBackwards, 307},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    brw->SearchAlternatives = SearchAlternativesOf(c.text);
    const bool backwards = (c.options & soBackwards) != 0;
    const int32_t limit = backwards ? 1 : brw->Limit.Y;
    const bool expected = brw->tBrowser::MakeSearch(c.start, c.options, limit, 0);
    const int32_t line = brw->FoundStartLine, from = brw->FoundStartCol;
    // Reset so that a line or column left by the reference search cannot satisfy the comparisons
    // below.
    brw->FoundStartLine = brw->FoundStartCol = -1;
    ASSERT_EQ(brw->MakeSearch(c.start, c.options, limit, 0), expected);
    if (!expected) continue;
    EXPECT_EQ(brw->FoundStartLine, line);
    EXPECT_EQ(brw->FoundStartCol, from);
  }
}

}  // namespace
}  // namespace browsers
