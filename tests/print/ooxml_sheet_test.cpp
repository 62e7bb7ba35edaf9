/*
 * Builds .xlsx workbooks from templates and data files, opens the results again and compares them
 * with expected text. The workbook tests run on a memory file system: the fixture's constructor
 * seeds it with orders.xlsx and orders.txt, tests add further files under /w, and results are
 * opened from the same place. Dump turns a sheet into lines of text, so that cells, styles, merges
 * and page breaks are checked by one string comparison. The checks of formula moving, tab
 * selection and escape reading need no workbook: they call MoveFormulaRows or build a tOoxmlSheet
 * from an XML string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "print/print.h"

namespace print {
namespace {

// Cells with their kinds and styles: "C2=n:12.50/s2", "C3=f:B2*2/s2".
std::string Dump(tOoxmlSheet& sheet) {
  std::string out = "== " + sheet.Name() + "\n";
  // Only rows 1 to 40 and columns 1 to 8 are looked at; a cell beyond them would not show up in a
  // comparison, so a larger fixture needs wider bounds.
  for (int32_t r = 1; r <= 40; ++r) {
    std::string line;
    for (int32_t c = 1; c <= 8; ++c) {
      const tOoxmlCell* cell = sheet.Cell(r, c);
      // A cell with a style but neither value nor formula is skipped, so two sheets that differ
      // only in such cells dump the same.
      if (cell == nullptr || (cell->value.empty() && !cell->formula)) continue;
      line += line.empty() ? "" : "|";
      line += "C" + std::to_string(c) + "=";
      // The formula is tested first, so the stored result of a formula cell is not compared. An
      // empty type stands for a number, printed as stored: 12.50 keeps its zero.
      if (cell->formula) line += "f:" + sheet.Formula(r, c);
      else if (cell->type.empty()) line += "n:" + cell->value;
      else line += sheet.CellText(r, c);
      if (!cell->style.empty()) line += "/s" + cell->style;
    }
    if (!line.empty()) out += "R" + std::to_string(r) + ": " + line + "\n";
  }
  // Nothing is sorted here: the order in which the sheet returns its merges and breaks is part of
  // what is compared.
  for (const tOoxmlMerge& m : sheet.Merges())
    out += "merge " + std::to_string(m.row1) + "," + std::to_string(m.column1) + ":" +
           std::to_string(m.row2) + "," + std::to_string(m.column2) + "\n";
  for (const int32_t b : sheet.PageBreaks()) out += "break " + std::to_string(b) + "\n";
  return out;
}

// Reads the real disk through PosixEnvInstance, because the memory file system is already in force
// when this is called. EXPECT_EQ is used since gtest's ASSERT macros return without a value and do
// not compile in a function that returns a string.
std::string Fixture(const std::string& name) {
  std::string bytes;
  EXPECT_EQ(platform::ReadWholeFile(platform::PosixEnvInstance(),
                                    std::string(VT_SOURCE_DIR) + "/tests/print/templates/" + name,
                                    &bytes),
            0u);
  return bytes;
}

class OoxmlSheetTest : public ::testing::Test {
 protected:
  OoxmlSheetTest() : scoped_(&env_) {
    env_.MakeDirectories("/w");
    EXPECT_EQ(platform::WriteWholeFile(env_, "/w/orders.xlsx", Fixture("orders.xlsx")), 0u);
    EXPECT_EQ(platform::WriteWholeFile(env_, "/w/orders.txt", Fixture("orders.txt")), 0u);
  }

  // Declared before scoped_, which is given its address: members are built in this order and
  // destroyed in reverse, so the environment outlives its scope.
  platform::MemoryEnv env_;
  platform::ScopedEnv scoped_;
};

TEST_F(OoxmlSheetTest, AWorkbookFilledFromTheTemplateKeepsItsStylesMergesAndFormulas) {
  CreateXLSByTemplate("/w/orders.txt", {"/w/orders.xlsx"}, "/w/R.XLSX");
  tOoxmlSpreadsheet app;
  auto result = app.OpenWorkbook("/w/R.XLSX");
  // The reference form of dynamic_cast throws std::bad_cast if the book is of another class, so no
  // null check is needed.
  auto& book = dynamic_cast<tOoxmlWorkbook&>(*result);
  ASSERT_EQ(book.SheetCount(), 2u);
  // The two data rows land in rows 2 and 3, and the template's formula follows each: B2*2 in row
  // 2, B3*2 in row 3.
  EXPECT_EQ(Dump(book.OoxmlSheet(0)),
            "== Заказы\n"
            "R1: C1=Заказы/s1\n"
            "R2: C1=№ Иван|C2=n:12.50/s2|C3=f:B2*2/s2\n"
            "R3: C1=№ Пётр|C2=n:3/s2|C3=f:B3*2/s2\n"
            "R4: C1=Итого:|C2=f:SUM(B1:B1)|C3=n:15.5/s2\n"
            "R6: C1=конец\n"
            "merge 1,1:1,3\n"
            "break 6\n");
  // The rich text of the template's total stays the template's own shared string.
  EXPECT_EQ(book.OoxmlSheet(0).Cell(4, 1)->shared, 5);
  // A value that looks like a formula is text.
  EXPECT_EQ(Dump(book.OoxmlSheet(1)), "== Справка\nR1: C1=Справка: =1+1 & #x#\n");
  // Filled again over the same result: replaced.
  CreateXLSByTemplate("/w/orders.txt", {"/w/orders.xlsx"}, "/w/R.XLSX");
  EXPECT_EQ(dynamic_cast<tOoxmlWorkbook&>(*app.OpenWorkbook("/w/R.XLSX")).SheetCount(), 2u);
}

TEST_F(OoxmlSheetTest, AWorkbookReadAndWrittenAgainHoldsTheSameCells) {
  for (const char* name : {"orders.xlsx", "other.xlsx"}) {
    tOoxmlSpreadsheet app;
    auto source = app.ReadWorkbook(Fixture(name), name);
    auto copy = app.NewWorkbook();
    // The new workbook starts with a sheet of its own at index 0 and the copies come after it.
    // Deleting that sheet moves each copy to the index of its source, which the comparison below
    // relies on.
    for (size_t i = 0; i < source->SheetCount(); ++i) copy->AddSheetCopy(source->Sheet(i));
    copy->DeleteSheet(0);
    copy->Save("/w/copy.xlsx");
    auto again = app.OpenWorkbook("/w/copy.xlsx");
    // ASSERT, not EXPECT: the loop below indexes both books by the source's count.
    ASSERT_EQ(again->SheetCount(), source->SheetCount()) << name;
    for (size_t i = 0; i < source->SheetCount(); ++i) {
      EXPECT_EQ(Dump(dynamic_cast<tOoxmlSheet&>(again->Sheet(i))), Dump(source->OoxmlSheet(i)))
          << name;
    }
  }
}

TEST_F(OoxmlSheetTest, SheetsOfASecondTemplateFileLoseTheStylesOfTheirOwnFile) {
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/other.xlsx", Fixture("other.xlsx")), 0u);
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/two.txt",
                                     "|DOS:\r\n|SHEET:Заказы\r\n|0:TITLE:a\r\n"
                                     "|SHEET:Прочее\r\n|0:TITLE:b\r\n"),
            0u);
  // other.xlsx is listed first, yet the style suffix is expected on the first sheet the data asks
  // for, and none on the second. The order of sheets in the data decides here, not the order of
  // the paths.
  CreateXLSByTemplate("/w/two.txt", {"/w/other.xlsx", "/w/orders.xlsx"}, "/w/R.XLSX");
  tOoxmlSpreadsheet app;
  auto result = app.OpenWorkbook("/w/R.XLSX");
  auto& book = dynamic_cast<tOoxmlWorkbook&>(*result);
  ASSERT_EQ(book.SheetCount(), 2u);
  // Only the start of the dump is compared, so the sheet's remaining rows are not checked here.
  EXPECT_TRUE(Dump(book.OoxmlSheet(0)).starts_with("== Заказы\nR1: C1=a/s1\n"));
  EXPECT_EQ(Dump(book.OoxmlSheet(1)), "== Прочее\nR1: C1=Прочее: b\n");
}

TEST_F(OoxmlSheetTest, EverySheetOfTheFirstTemplateFileKeepsItsStylesAndRichText) {
  // The same template sheet twice: the file is read again for the second one.
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/twice.txt",
                                     "|DOS:\r\n|SHEET:Заказы\r\n|0:TITLE:a\r\n"
                                     "|SHEET:Заказы\r\n|0:TITLE:b\r\n|1:NAME:q|1:SUM:1\r\n"),
            0u);
  CreateXLSByTemplate("/w/twice.txt", {"/w/orders.xlsx"}, "/w/R.XLSX");
  tOoxmlSpreadsheet app;
  auto result = app.OpenWorkbook("/w/R.XLSX");
  auto& book = dynamic_cast<tOoxmlWorkbook&>(*result);
  ASSERT_EQ(book.SheetCount(), 2u);
  // With one data row instead of the two of orders.txt, what follows sits one row higher: the
  // total in row 3 instead of 4, the last line in row 5 instead of 6, and the page break moves
  // with it from 6 to 5. The merge above the data stays in place.
  EXPECT_EQ(Dump(book.OoxmlSheet(1)),
            "== Заказы (2)\n"
            "R1: C1=b/s1\n"
            "R2: C1=№ q|C2=n:1/s2|C3=f:B2*2/s2\n"
            "R3: C1=Итого:|C2=f:SUM(B1:B1)\n"
            "R5: C1=конец\n"
            "merge 1,1:1,3\n"
            "break 5\n");
  // The bold part of the total's label is still the template's rich text.
  EXPECT_EQ(book.OoxmlSheet(1).Cell(3, 1)->shared, 5);
}

TEST_F(OoxmlSheetTest, ANumberedCopyOfASheetKeepsItsNameWithinThirtyOneCharacters) {
  // Spreadsheet programs refuse a workbook whose sheet name is longer.
  const std::string name = "Ведомость начислений по отделам";
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/long.xlsx", Fixture("long_sheet.xlsx")), 0u);
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/long.txt",
                                     "|DOS:\r\n|SHEET:" + name + "\r\n|0:TITLE:a\r\n|SHEET:" + name +
                                         "\r\n|0:TITLE:b\r\n|SHEET:" + name + "\r\n|0:TITLE:c\r\n"),
            0u);
  CreateXLSByTemplate("/w/long.txt", {"/w/long.xlsx"}, "/w/R.XLSX");
  tOoxmlSpreadsheet app;
  auto result = app.OpenWorkbook("/w/R.XLSX");
  ASSERT_EQ(result->SheetCount(), 3u);
  EXPECT_EQ(result->Sheet(0).Name(), name);
  // The limit counts characters, not UTF-8 bytes. The name has exactly 31, and the suffix " (2)"
  // takes 4, so the name is cut to 27 characters before the suffix is added.
  EXPECT_EQ(result->Sheet(1).Name(), "Ведомость начислений по отд (2)");
  EXPECT_EQ(result->Sheet(2).Name(), "Ведомость начислений по отд (3)");
  // Each copy has its own values.
  EXPECT_TRUE(Dump(dynamic_cast<tOoxmlWorkbook&>(*result).OoxmlSheet(2))
                  .starts_with("== Ведомость начислений по отд (3)\nR1: C1=c/s1\n"));
}

TEST_F(OoxmlSheetTest, OnlyTheFirstSheetKeepsItsTabSelected) {
  const tOoxmlSheet sheet("A", nullptr,
                          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
                          "2006/main\"><sheetViews><sheetView tabSelected=\"1\" "
                          "workbookViewId=\"0\"/></sheetViews><sheetData/></worksheet>");
  // The sheet data is empty, so there is no cell whose shared string index could matter; any
  // number would do.
  const auto share = [](const tOoxmlCell&) { return 0; };
  // The two calls differ only in the last argument, which decides whether the tabSelected
  // attribute is written out.
  EXPECT_NE(sheet.Xml(share, true, true).find("tabSelected"), std::string::npos);
  EXPECT_EQ(sheet.Xml(share, true, false).find("tabSelected"), std::string::npos);
}

TEST_F(OoxmlSheetTest, FormulaRowsMoveAsTheRowsDo) {
  struct Case {
    std::string formula, inserted, deleted, copied;
  } cases[] = {
      {"A1+B3*$C$4+SUM(A2:B5)+LOG10(A3)", "A1+B5*$C$6+SUM(A2:B7)+LOG10(A5)",
       "A1+#REF!*#REF!+SUM(A2:B2)+LOG10(#REF!)", "A4+B6*$C$4+SUM(A5:B8)+LOG10(A6)"},
      {"'My sheet'!A3+Sheet2!B7+\"A3\"&A$3", "'My sheet'!A3+Sheet2!B7+\"A3\"&A$5",
       "'My sheet'!A3+Sheet2!B7+\"A3\"&#REF!", "'My sheet'!A3+Sheet2!B7+\"A3\"&A$3"},
      {"SUM(A3:A4)+A5", "SUM(A5:A6)+A7", "SUM(#REF!)+A2", "SUM(A6:A7)+A8"},
  };
  // The callback maps an old row to a new one and is told whether the row is absolute and which
  // role it plays. Names followed by a bracket (LOG10), quoted text and references to other sheets
  // must come out unchanged in all three runs.
  for (const Case& c : cases) {
    // Two rows inserted at row 3; rows 2 to 4 deleted; copied three rows down.
    EXPECT_EQ(MoveFormulaRows(c.formula, [](int32_t r, bool, int) { return r >= 3 ? r + 2 : r; }),
              c.inserted);
    // A result of 0 turns a reference into #REF!. In a range, role 1 is the first row and role 2
    // the last. A2:B5 maps its first row to 2 and its last row 5 to 2, giving A2:B2. A3:A4 lies
    // wholly in the deleted rows: it maps to 2 and 1, an end before its start, and becomes #REF!.
    EXPECT_EQ(MoveFormulaRows(c.formula,
                              [](int32_t r, bool, int role) -> int32_t {
                                if (r < 2) return r;
                                if (r > 4) return r - 3;
                                return role == 1 ? 2 : role == 2 ? 1 : 0;
                              }),
              c.deleted);
    // Copying is the one run that uses the absolute flag: $C$4 stays while B3 becomes B6.
    // Inserting and deleting rows move absolute references too.
    EXPECT_EQ(MoveFormulaRows(c.formula, [](int32_t r, bool a, int) { return a ? r : r + 3; }),
              c.copied);
  }
}

// Control characters XML cannot carry go as "_xHHHH_", and a text that reads as such an
// escape keeps its "_" escaped, so that every value comes back as it went in.
TEST_F(OoxmlSheetTest, StringsWithControlCharactersAndEscapeLookalikesComeBackAsTheyWent) {
  // The literals are split because a hex escape takes in every hex digit that follows: unsplit,
  // "\x07" and the "b" after it would be read as one escape.
  const std::string values[] = {"a\x07" "b\x0B" "c\x1F", "line\r\nnext\tcell",
                                "_x0041_ and _X0041_ and _x41_", "\x01\x02_x005F_"};
  tOoxmlSpreadsheet app;
  auto source = app.ReadWorkbook(Fixture("orders.xlsx"), "orders.xlsx");
  auto book = app.NewWorkbook();
  // The reference is still used after sheet 0 is deleted, so it relies on the book not moving its
  // sheets in memory when one is removed.
  tSheet& sheet = book->AddSheetCopy(source->Sheet(0));
  book->DeleteSheet(0);
  int32_t row = 20;
  for (const std::string& value : values) sheet.SetCellText(row++, 1, value);
  book->Save("/w/ctl.xlsx");
  auto again = app.OpenWorkbook("/w/ctl.xlsx");
  row = 20;
  for (const std::string& value : values) EXPECT_EQ(again->Sheet(0).CellText(row++, 1), value);
}

TEST_F(OoxmlSheetTest, TemplateStringsHaveTheirEscapesRead) {
  const struct {
    const char* xml;
    std::string text;
  } cases[] = {
      {"a_x000D_b", "a\rb"},
      {"_x005F_x0041_", "_x0041_"},
      {"_x0416_", "Ж"},
      {"_xD800_ _x41_ _x004G_", "_xD800_ _x41_ _x004G_"},
  };
  // Escapes are read in one pass: _x005F_ gives "_", and the x0041_ after it is not read again, so
  // the result is the plain text _x0041_. An escape needs exactly four hex digits that form a
  // character, so a lone surrogate (D800), two digits or a "G" leave the text as it is.
  for (const auto& c : cases) {
    const tOoxmlSheet sheet(
        "A", nullptr,
        std::string("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                    "main\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>") +
            c.xml + "</t></is></c></row></sheetData></worksheet>");
    EXPECT_EQ(sheet.CellText(1, 1), c.text) << c.xml;
  }
}

TEST_F(OoxmlSheetTest, TemplatesThatAreNoWorkbooksAreRefused) {
  // A few opening bytes are enough here, since the refusals depend on how the file starts: one
  // opening is told to be the old format, the other gets past that check and then fails as a
  // workbook.
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/old.xls", "\xD0\xCF\x11\xE0"), 0u);
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/bad.xlsx", "PK\x03\x04 not really"), 0u);
  struct Case {
    std::string file, message;
  } cases[] = {
      {"/w/old.xls", "Шаблон \"/w/old.xls\" записан в старом формате .XLS: сохраните его в "
                     "формате .XLSX."},
      {"/w/bad.xlsx", "Файл \"/w/bad.xlsx\" не является книгой Excel (.XLSX)."},
      {"/w/none.xlsx", "Файл \"/w/none.xlsx\" не найден."},
  };
  for (const Case& c : cases) {
    try {
      CreateXLSByTemplate("/w/orders.txt", {c.file}, "/w/R2.XLSX");
      // Reached only if the call did not throw, which is itself the failure. The exception's text
      // is compared whole, including the path.
      ADD_FAILURE() << c.file;
    } catch (const core::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace print
