/*
 * Runs CreateXLSByTemplate against workbooks and files held in memory and checks the workbook it
 * saves. A test puts template sheets into app_ with Template, then hands data lines to Run, which
 * writes them to a file, makes the report and returns any error and the result's sheets as one
 * string. Template has to come before Run, because the report looks its sheets up in the files
 * already saved in app_. The expected strings therefore fix cell contents, row positions and error
 * texts together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "print/print.h"

namespace print {
namespace {

// Row and column count from 1, as in the dump: {3, 4, ...} is printed under R3 as C4.
struct CellSpec {
  int32_t row, column;
  std::string text;
  bool formula = false;
};

// Runs the report on the in-memory spreadsheet: the template workbook "T.XLSX" of one sheet,
// the data file (CP866 after a "|DOS:" line) in the in-memory Env.
class XlsTemplateTest : public ::testing::Test {
 protected:
  XlsTemplateTest() : scoped_(&env_) {}

  void Template(const std::string& sheet, const std::vector<CellSpec>& cells,
                const std::string& file = "T.XLSX") {
    // Looking for a saved workbook first lets several calls add sheets to the same file, which the
    // error test needs for its three sheets.
    tMemoryWorkbook* book = app_.Saved(file);
    if (book == nullptr) book = &app_.Put(file);
    tMemorySheet& s = book->AddSheet(sheet);
    for (const CellSpec& c : cells) s.SetCell(c.row, c.column, {c.text, false, c.formula, 0});
  }

  // The result's sheets dumped, "== name" before each; or the error's message.
  std::string Run(const std::string& data,
                  const std::vector<std::string>& templates = {"T.XLSX"}) {
    EXPECT_EQ(platform::WriteWholeFile(env_, "/DATA.TXT", "|DOS:\r\n" + data), 0u);
    std::string out;
    try {
      CreateXLSByTemplate(app_, "/DATA.TXT", templates, "R.XLSX");
    } catch (const core::Exception& e) {
      out = std::string("error: ") + e.ClassName() + ": " + e.Message() + "\n";
    }
    // The result is looked up after an exception too, because a report that fails midway still
    // leaves its finished part under this name.
    tMemoryWorkbook* result = app_.Saved("R.XLSX");
    if (result == nullptr) return out + "no result\n";
    for (size_t i = 0; i < result->SheetCount(); ++i)
      out += "== " + result->MemorySheet(i).Name() + "\n" + result->MemorySheet(i).Dump();
    return out;
  }

  // Declared before scoped_, which takes its address: members are built in this order and
  // destroyed in reverse.
  platform::MemoryEnv env_;
  platform::ScopedEnv scoped_;
  tMemorySpreadsheet app_;
};

// Rows 2 to 4 frame the block of level 1 and rows 7 to 9 that of level 2. The marker rows do not
// reach the result.
const std::vector<CellSpec> kOrders = {
    {1, 1, "#TITLE#"},
    {1, 3, "Цена ##1 #not a name#"},
    {2, 1, "#D1#"},
    {3, 1, "№ #NAME#."},
    {3, 2, "#SUM#"},
    {3, 3, "#NOTE#"},
    {3, 4, "=B3*2", true},
    {4, 1, "#1D#"},
    {5, 1, "Итого: #TOTAL# руб."},
    {6, 1, "#EOP#"},
    {7, 1, "#D2#"},
    {8, 1, "#ITEM#"},
    {9, 1, "#2D#"},
    {10, 1, "конец"},
};

TEST_F(XlsTemplateTest, MarkersAndBlockCopiesAreFilledCellByCell) {
  Template("Заказы", kOrders);
  // Two NAME values give two copies of row 3, at R2 and R3, so the total moves to R4. The #EOP#
  // row stays as the blank row 5 with a break at 6, and the unused level 2 block vanishes, which
  // puts the last row at R6. The formula is copied unshifted, a value starting with "=" stays
  // text, and "#12#" inside a value is not searched again.
  EXPECT_EQ(Run("|SHEET:Заказы\r\n"
                "|0:TITLE:Заказы за #12#\r\n"
                "|1:NAME:Иван|1:SUM:12,50\r\n"
                "|1:NAME:Пётр|1:NOTE:=2*A1|EOL:вторая\r\n"
                "|0:TOTAL:100\r\n"),
            "== Заказы\n"
            "R1: C1=Заказы за #12#|C3=Цена #1 \n"
            "R2: C1=№ Иван.|C2=n:12,50|C4=f:=B3*2\n"
            "R3: C1=№ Пётр.|C3==2*A1\nвторая|C4=f:=B3*2\n"
            "R4: C1=Итого: 100 руб.\n"
            "R6: C1=конец\n"
            "break 6\n");
}

TEST_F(XlsTemplateTest, RepeatedNamesOfOneLevelGiveCopiesOneUnderTheOther) {
  Template("S", {{1, 1, "#D1#"}, {2, 1, "#A#"}, {2, 2, "x #B# y"}, {3, 1, "#1D#"}, {4, 1, "end"}});
  // A name that comes again at its level starts a new copy, while B on the third line joins the
  // copy A has just started. A name without data becomes empty text, hence the two blanks in "x
  // y".
  EXPECT_EQ(Run("|SHEET:S\r\n|1:A:1\r\n|1:A:2\r\n|1:A:3|1:B:b\r\n"),
            "== S\n"
            "R1: C1=n:1|C2=x  y\n"
            "R2: C1=n:2|C2=x  y\n"
            "R3: C1=n:3|C2=x b y\n"
            "R4: C1=end\n");
}

TEST_F(XlsTemplateTest, TheEndOfRowsMarkerStopsTheSearchAboveIt) {
  // #EOR# in row 30 and #EOC# in column 5 bound the search: row 29 is filled, while the names in
  // row 31 and column 6 stay as they are. Both markers are cleared.
  Template("S", {{29, 2, "#A#"}, {30, 1, "#EOR#"}, {31, 1, "#A#"}, {1, 5, "#EOC#"},
                 {1, 6, "#A#"}});
  EXPECT_EQ(Run("|SHEET:S\r\n|0:A:x\r\n"),
            "== S\nR1: C6=#A#\nR29: C2=x\nR31: C1=#A#\n");
}

TEST_F(XlsTemplateTest, LevelsAlternateAsGroupsAndDetails) {
  Template("S", {{1, 1, "#D1#"}, {2, 1, "Группа #G#"}, {3, 1, "#1D#"}, {4, 1, "#D2#"},
                 {5, 2, "#I#"}, {6, 1, "#2D#"}, {7, 1, "#T#"}});
  // The two blocks stand one after the other in the template, yet their copies follow the order of
  // the data lines: a, 1, 2, b, 3.
  EXPECT_EQ(Run("|SHEET:S\r\n|1:G:a\r\n|2:I:1\r\n|2:I:2\r\n|1:G:b\r\n|2:I:3\r\n|0:T:t\r\n"),
            "== S\n"
            "R1: C1=Группа a\n"
            "R2: C2=n:1\n"
            "R3: C2=n:2\n"
            "R4: C1=Группа b\n"
            "R5: C2=n:3\n"
            "R6: C1=t\n");
}

TEST_F(XlsTemplateTest, SheetsComeFromTheTemplateFilesInOrder) {
  Template("A", {{1, 1, "#X#"}}, "ONE.XLSX");
  Template("B", {{1, 1, "b #X#"}}, "TWO.XLSX");
  // The data names B first, so B leads the result although its file is second in the list.
  EXPECT_EQ(Run("|SHEET:B\r\n|0:X:1\r\n|SHEET:A\r\n|0:X:2\r\n", {"ONE.XLSX", "TWO.XLSX"}),
            "== B\nR1: C1=b 1\n== A\nR1: C1=n:2\n");
}

TEST_F(XlsTemplateTest, ErrorsAreTheSystemsMessagesAndThePartMadeIsSaved) {
  Template("S", {{1, 1, "#D1#"}, {2, 1, "#A#"}, {3, 1, "#1D#"}, {4, 1, "#B#"}});
  // This sheet opens a level without closing it, and the next one closes a level it never opened.
  Template("NOEND", {{1, 1, "#B#"}, {2, 1, "#D1#"}, {3, 1, "#A#"}});
  Template("BOL", {{1, 1, "x"}, {2, 3, "#1D#"}});
  struct Case {
    std::string data;
    std::string result;
  } cases[] = {
      {"|0:B:x\r\n", "error: EReportXLS: В начале файла данных нужно указать имя листа.\n"
                     "== Лист1\n"},
      {"|SHEET:\r\n", "error: EReportXLS: При указании разделителя листов |SHEET: указано пустое "
                      "имя листа.\r\nСтрока № 2\n== Лист1\n"},
      {"|SHEET:Нет\r\n", "error: EReportXLS: Не найден лист-шаблон с именем Нет\n== Лист1\n"},
      {"|SHEET:S\r\n|0:B:b\r\n|3:A:x\r\n",
       "error: EXLSParameterSearcher_LevelNotFound: Уровень \"3\" не найден на листе \"S\"\n"
       "== S\nR1: C1=b\n"},
      {"|SHEET:NOEND\r\n|0:B:b\r\n",
       "error: EXLSParameterSearcher_LevelEndNotFound: Не найден конец уровня.\n"
       "== NOEND\nR1: C1=b\nR2: C1=#D1#\nR3: C1=#A#\n"},
      {"|SHEET:BOL\r\n",
       "error: EXLSParameterSearcher_BOLExpected: Начало уровня должно быть указано до конца, "
       "указанного в ячейке [R2,C3] на листе BOL.\n== BOL\nR1: C1=x\nR2: C3=#1D#\n"},
      {"|SHEET:S\r\n|1:A:1|x:A:2\r\n",
       "error: ETXTParameterSearcher_WrongLevel: Указанный в строке 3 уровень \"x\" не является "
       "числом.\n== S\nR1: C1=n:1\n"},
  };
  // A failure before a template sheet is taken leaves only "Лист1"; a later one leaves the sheet
  // as far as it was filled.
  for (const Case& c : cases) EXPECT_EQ(Run(c.data), c.result) << c.data;
}

TEST_F(XlsTemplateTest, DateAndTimeComeFromTheClock) {
  platform::FakeClock clock({2026, 3, 7, 9, 5, 4}, &env_);
  // Installed over the fixture's environment and declared after the clock, so it is gone before
  // the clock is destroyed.
  platform::ScopedEnv on_clock(&clock);
  Template("S", {{1, 1, "#DATE# #TIME#"}, {2, 1, "#D1#"}, {3, 1, "#A# #DATE#"}, {4, 1, "#1D#"}});
  EXPECT_EQ(Run("|SHEET:S\r\n|1:A:a\r\n|1:A:b\r\n"),
            "== S\nR1: C1=07.03.2026 09:05:04\nR2: C1=a 07.03.2026\nR3: C1=b 07.03.2026\n");
}

TEST_F(XlsTemplateTest, NoTemplateFileIsRefused) {
  // The empty list is refused before a workbook is saved, so unlike the other errors there is not
  // even "Лист1".
  EXPECT_EQ(Run("|SHEET:S\r\n", {}),
            "error: EReportXLS: Не указан ни один файл шаблона.\nno result\n");
}

}  // namespace
}  // namespace print
