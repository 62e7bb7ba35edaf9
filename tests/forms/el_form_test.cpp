// Electronic forms over the MORVINA fixture database: cell names and keys, the container
// saved compactly and byte for byte, playing into text with texts, aggregates and formulas,
// and damaged or failing files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/memory_stream.h"
#include "forms/el_form.h"
#include "forms/forms_init.h"
#include "forms/reals.h"
#include "platform/testing/fault_env.h"
#include "tests/requests/morvina_db.h"

namespace forms {
namespace {

using project::testing::BoxAnswer;
using project::testing::Boxes;
using requests::testing::MorvinaDbTest;
using Bytes = std::vector<uint8_t>;

// Reads the whole stream from its start, whatever the position was, and leaves the position at the
// end. An empty stream gives an empty string without a read.
std::string Text(core::tStream& s) {
  std::string bytes(static_cast<size_t>(s.GetSize()), '\0');
  s.Seek(0);
  if (!bytes.empty()) s.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

// Binary mode keeps the CR LF pairs, so the comparison is byte for byte. A golden file that cannot
// be opened comes back as an empty string, and it is the caller's comparison that then fails.
std::string Golden(const char* name) {
  std::ifstream in(std::string(VT_SOURCE_DIR "/tests/forms/golden/") + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ElFieldTest, NamesAndKeysOfCells) {
  const struct {
    // The letters count from A = 1 and have no zero, so the carries are the cases to watch: 26 is
    // still Z, 27 becomes AA, 52 is AZ and 53 is BA.
    uint16_t column, row;
    const char* name;
  } names[] = {{1, 1, "A1"}, {26, 1, "Z1"}, {27, 1, "AA1"}, {52, 4, "AZ4"}, {53, 1, "BA1"}, {1, 10, "A10"}, {3, 12, "C12"}};
  for (const auto& n : names) EXPECT_EQ(FieldNameFromIndex(n.column, n.row), n.name);
  // The key holds the row before the column, each right-aligned in four places, while
  // FieldNameFromIndex takes the column first.
  EXPECT_EQ(KeyFld(12, 3), "  12   3");
  EXPECT_EQ(KeyFld(1, 2), "   1   2");
  EXPECT_EQ(CellKindName(fkFormula), "формула");
}

class ElFormTest : public MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    InitForms();
  }
  // Undoes SetUp in reverse order, so the forms are shut down while the database fixture still
  // stands.
  void TearDown() override {
    DoneForms();
    MorvinaDbTest::TearDown();
  }

  // The cell is built without a position, which PutFld's row and column arguments supply. Tests
  // pass the temporary by reference and it dies with the statement, so a stored cell has to be
  // read back through GetFld.
  static std::unique_ptr<tAElField> TextCell(const char* text, uint16_t width = 10) {
    auto c = std::make_unique<tAElField>(0, width, fkText, 0);
    c->text = text;
    return c;
  }
  static std::unique_ptr<tAElField> Formula(const char* formula, uint16_t width = 8) {
    auto c = std::make_unique<tAElField>(0, width, fkFormula, 0);
    c->text = formula;
    return c;
  }
  // The table reaches the cell only through its request; without one GetFld treats the cell as
  // having lost its table. A count is given an empty field name, as it counts records and adds up
  // no values.
  std::unique_ptr<tAElField> Aggregate(uint8_t kind, dblayer::TSubSchema* table, const char* field, uint16_t width = 6) {
    auto c = std::make_unique<tAElField>(0, width, kind, 0);
    c->field = field;
    c->SetRequest(requests::NewRootReq(table, requests::kCodeAnd));
    return c;
  }
  // A text, a count and a sum over PERS, and a formula over both.
  void FillSample(tElForm& f) {
    f.title = "Отделы";
    f.PutFld(1, 1, *TextCell("Итого"));
    f.PutFld(1, 2, *Aggregate(fkCount, pers_, ""));
    f.PutFld(2, 2, *Aggregate(fkSum, pers_, "КодОтдела"));
    // The formula stands in C2, after B1 and B2 in row order, so both have their values when it is
    // computed.
    f.PutFld(2, 3, *Formula("B2/B1"));
  }
  std::string Play(tElForm& f) {
    core::tRamStream out(4, 4096);
    f.PlayForm(out);
    return Text(out);
  }
  std::string Name(const char* file) { return dir_ / file; }
};

// A sum cell shows a sum within 32 bits as before, its decimals unused, and one past them in
// whole figures.
TEST_F(ElFormTest, ASumCellPastThirtyTwoBitsShowsItsWholeFigures) {
  // Mode 1 gives a form even where there is no file yet; mode 0 gives null for a missing file.
  auto f = LoadElForm(Name("SUM.ELF"), 1);
  ASSERT_TRUE(f);
  auto cell = Aggregate(fkSum, pers_, "КодОтдела", 12);
  cell->decimals = 2;
  f->PutFld(1, 1, *cell);
  const std::string within = Play(*f);
  EXPECT_NE(within.find("40 "), std::string::npos) << within;
  EXPECT_EQ(within.find("40."), std::string::npos) << within;
  // Two records are needed to pass the unsigned range as well as the signed one: 40 + 2 *
  // 2147483647 = 4294967334, which is above 4294967295.
  for (int code : {4, 5})
    Add("PERS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КодЛица", code);
      r.SetAsInteger("КодОтдела", INT32_MAX);
    });
  const std::string past = Play(*f);
  EXPECT_NE(past.find("4294967334 "), std::string::npos) << past;
}

TEST_F(ElFormTest, AnUnchangedNewFormSavesNothingAndOpensAgainAsNew) {
  const std::string name = Name("NEW.ELF");
  {
    auto f = LoadElForm(name, 1);
    ASSERT_TRUE(f);
    f->CopyToOriginal();
  }
  // Saving an unmodified form writes no container: the file is just kElfIdSize zero bytes, and the
  // next load in mode 1 must take that for a new form and give the default sheet.
  EXPECT_EQ(FileBytes(name), Bytes(kElfIdSize, 0));
  auto f = LoadElForm(name, 1);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->rows, 21);
  EXPECT_EQ(f->columns, 6);
  EXPECT_EQ(f->default_width, 10);
  EXPECT_EQ(f->Definitions().Count(), 0);
}

TEST_F(ElFormTest, ASavedFormEqualsItsGoldenFileAndPlaysItsGoldenText) {
  const std::string name = Name("SAMPLE.ELF");
  {
    auto f = LoadElForm(name, 1);
    ASSERT_TRUE(f);
    FillSample(*f);
    f->CopyToOriginal();
    EXPECT_FALSE(f->Modified());
  }
  const Bytes bytes = FileBytes(name);
  // Must stop the test here on a short file, because the next line takes iterators 26 bytes past
  // the beginning.
  ASSERT_GT(bytes.size(), 26u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 26), std::string(22, '\0') + "ELFR");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Golden("sample.elf"));

  // Opened again from disk, so that the keys, title and text checked below have gone through the
  // file and are not left over from the form that saved it.
  auto f = LoadElForm(name, 0);
  ASSERT_TRUE(f);
  // The form's two service entries share one directory with the cells, which are found by their
  // row and column keys.
  for (const char* key : {"ElFldDef", "ElfParam", "   1   1", "   1   2", "   2   2", "   2   3"})
    EXPECT_TRUE(f->KeyPres(key)) << key;
  EXPECT_EQ(f->title, "Отделы");
  const std::string text = Play(*f);
  EXPECT_EQ(text, Golden("sample.txt"));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ElFormTest, ACellPutTwiceKeepsOneCopyAfterTheSave) {
  const std::string name = Name("TWICE.ELF");
  auto f = LoadElForm(name, 1);
  ASSERT_TRUE(f);
  f->PutFld(1, 1, *TextCell("первый"));
  f->PutFld(1, 1, *TextCell("второй"));
  // Text moves the working stream to its end, so the save that follows cannot count on the
  // position it had before.
  const std::string before = Text(f->WorkingStream());
  EXPECT_NE(before.find("первый"), std::string::npos);  // garbage until the save
  f->CopyToOriginal();
  const Bytes bytes = FileBytes(name);
  const std::string file(bytes.begin(), bytes.end());
  EXPECT_EQ(file.find("первый"), std::string::npos);
  EXPECT_NE(file.find("второй"), std::string::npos);
  EXPECT_EQ(f->GetFld(1, 1)->text, "второй");
  // A second put under the same key replaces the definition instead of adding another.
  EXPECT_EQ(f->Definitions().Count(), 1);
}

TEST_F(ElFormTest, TheEditorsViewOfCellsWidthsAndDeletes) {
  // The form works on a memory stream with no file behind it, which is enough for tests that do
  // not save.
  tElForm f(std::make_unique<core::tRamStream>(4, 4096), false);
  FillSample(f);
  auto sum = Aggregate(fkSum, pers_, "КодОтдела", 6);
  sum->decimals = 2;
  f.PutFld(3, 2, *sum);
  const struct {
    uint16_t row, column;
    const char* shown;
  } rows[] = {{1, 1, "Итого"}, {1, 2, "XXXXXX"}, {2, 3, "XXXXXXXX"}, {3, 2, "XXX.XX"}, {4, 4, ""}};
  // A text cell shows its own text, not padded to its width of 10. Computed cells show a mask as
  // wide as the cell; with 2 decimals a width of 6 leaves 6 - 2 - 1 = 3 places before the point,
  // hence XXX.XX. An empty cell shows nothing.
  for (const auto& r : rows) EXPECT_EQ(f.WWNameFld(r.row, r.column), r.shown) << r.row << "," << r.column;
  EXPECT_EQ(f.SupNameFld(1, 2), "   1   2");
  EXPECT_EQ(f.SupNameFld(4, 4), "");
  // An empty cell has no key but still takes up room on the sheet, so its width is the form's
  // default.
  EXPECT_EQ(f.VisLenFld(4, 4), f.default_width);
  f.SetVisLenFld(2, 3, 12);
  EXPECT_EQ(f.VisLenFld(2, 3), 12);
  EXPECT_EQ(f.GetFld(2, 3)->width, 12);  // the definition's width wins
  EXPECT_TRUE(f.PresFld(3, 2));
  f.DeleteFld(3, 2);
  EXPECT_FALSE(f.PresFld(3, 2));
  EXPECT_EQ(f.Definitions().Find(KeyFld(3, 2)), nullptr);
  EXPECT_EQ(f.GetFld(3, 2), nullptr);
}

TEST_F(ElFormTest, PlayingLaysCellsOutAndComputesInRowOrder) {
  tElForm f(std::make_unique<core::tRamStream>(4, 4096), false);
  // The sheet's size limits what is played, not what can be stored: PutFld below accepts cells
  // outside these 3 rows and 4 columns.
  f.rows = 3;
  f.columns = 4;
  f.PutFld(2, 3, *Formula("C3+1", 4));           // C3 comes later: 0 here
  // The last filled cell of row 3. D3 after it is empty and adds no blanks, so the line ends right
  // after the 4 places of this cell.
  f.PutFld(3, 3, *Formula("7", 4));
  f.PutFld(3, 5, *TextCell("вне"));               // past the columns
  f.PutFld(4, 1, *TextCell("вне"));               // past the rows
  f.PutFld(3, 1, *Aggregate(fkSum, pers_, "КодОтдела", 4));
  f.PutFld(2, 4, *Aggregate(fkSum, dept_, "КодОтдела", 4));  // DEPT's sum, 60
  // Row 1 is empty: one line end; row 2 starts with two default widths of blanks; cells out
  // of the sheet are neither printed nor computed.
  EXPECT_EQ(Play(f), "\r\n" + std::string(20, ' ') + "1   60  \r\n40  " + std::string(10, ' ') + "7   \r\n");
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ElFormTest, AFormulaErrorIsShownWithTheCellAndTheTextSoFarStays) {
  tElForm f(std::make_unique<core::tRamStream>(4, 4096), false);
  f.PutFld(1, 1, *TextCell("начало"));
  f.PutFld(1, 2, *Formula("1/0"));
  // A formula error does not leave PlayForm as an exception. It goes to a message box, and what
  // was already written stays in the stream.
  const std::string text = Play(f);
  EXPECT_NE(text.find("начало"), std::string::npos);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], "Деление на ноль при расчете поля B1. Позиция в строке - 3");
}

TEST_F(ElFormTest, AnAggregateWithoutATableIsReplacedOnOkAndLeftOutOnCancel) {
  const struct {
    int answer;
    bool replaced;
  } rows[] = {{10, true}, {11, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.answer);
    tElForm f(std::make_unique<core::tRamStream>(4, 4096), false);
    tAElField lost(0, 7, fkSum, 0);
    lost.field = "КодОтдела";
    f.PutFld(2, 2, lost);  // no request, so no table
    // The list of boxes is kept between the rounds, so it is emptied to count only the message
    // GetFld raises.
    Boxes().clear();
    BoxAnswer() = r.answer;
    std::unique_ptr<tAElField> cell = f.GetFld(2, 2);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "Поле использует не существующую таблицу и будет удалено.");
    EXPECT_EQ(cell != nullptr, r.replaced);
    // On answer 10 the cell comes back as text with the default width in place of its own 7, and
    // the stored definition changes with it. On 11 the caller gets null.
    if (cell) {
      EXPECT_EQ(cell->kind, fkText);
      EXPECT_EQ(cell->width, f.default_width);
      EXPECT_EQ(f.Definitions().Find(KeyFld(2, 2))->kind, fkText);
    }
  }
  // The answer is kept outside the form, so without this a later test could run with the 11 of the
  // last round.
  BoxAnswer() = 10;
}

TEST_F(ElFormTest, AVersion0CellLoadsWithoutFlagsAndWithItsTableOnly) {
  // A cell stored now, then made version 0: no flags, no decimals.
  auto now = Aggregate(fkCount, pers_, "", 9);
  now->row = 4;
  now->column = 2;
  // Nonzero flags and decimals are stored on purpose: zeros after loading then show that version 0
  // really leaves them out.
  now->flags = 0x55;
  now->decimals = 3;
  core::tRamStream stored(4, 4096);
  stored.Put(now.get());
  std::string bytes = Text(stored);
  // The version word follows the class name directly, and the name is 9 characters long.
  const size_t version = bytes.find("tAElField") + 9;
  ASSERT_EQ(bytes.substr(version, 2), std::string("\x02\x00", 2));
  // Five bytes become two: the version word turns to 0, and the three bytes of flags and decimals
  // after it are cut out.
  bytes.replace(version, 5, std::string(2, '\0'));
  core::tRamStream s(4, 4096);
  s.WriteRaw(bytes.data(), bytes.size());
  s.Seek(0);
  core::Owned<core::tSObject> loaded(s.Get());
  auto* cell = dynamic_cast<tAElField*>(loaded.get());
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->flags, 0);
  EXPECT_EQ(cell->decimals, 0);
  // Row, column and width lie after the cut bytes, so right values here show that the reader did
  // not skip or take bytes that version 0 lacks.
  EXPECT_EQ(cell->row, 4);
  EXPECT_EQ(cell->column, 2);
  EXPECT_EQ(cell->width, 9);
  ASSERT_NE(cell->Request(), nullptr);
  EXPECT_EQ(cell->Request()->GetTable(), pers_);
}

TEST_F(ElFormTest, DamagedFilesGiveAMessageOrTheStreamErrorNeverACrash) {
  const std::string name = Name("DAMAGED.ELF");
  {
    auto f = LoadElForm(name, 1);
    FillSample(*f);
    f->CopyToOriginal();
  }
  const Bytes good = FileBytes(name);
  const size_t c = kElfIdSize;  // the container's start
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  };
  const Damage damages[] = {
      {"directory offset", c + 9, 0x7F}, {"directory offset below the data", c + 8, 0x02},
      {"entry count", good.size() - 2 - 2 - 1 - 7 - 2 - 1, 0xFF}, {"identification", 3, 'x'},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    // Each round damages one byte of a fresh copy, so the faults do not add up.
    Bytes bad = good;
    bad[d.at] = d.value;
    PutFile(name, std::string(bad.begin(), bad.end()));
    Boxes().clear();
    try {
      // Three outcomes pass: a form that still plays, null with the message, or the stream's
      // exception. Null without a message fails, since at(0) throws on an empty list, and so does
      // an exception of another type.
      auto f = LoadElForm(name, 0);
      if (f) Play(*f);
      else EXPECT_EQ(Boxes().at(0), "В файле нет электроной формы");
    } catch (const core::EStreamException&) {
      // the stream's error: the answer to damaged bytes
    }
  }
  EXPECT_EQ(LoadElForm(Name("MISSING.ELF"), 0), nullptr);
}

TEST_F(ElFormTest, AFailedPutKeepsTheFormerEntryAndEndOfData) {
  const std::string name = Name("RO.ELF");
  {
    auto f = LoadElForm(name, 1);
    FillSample(*f);
    f->CopyToOriginal();
  }
  // Opened for computing the form works on its read-only file: a write fails.
  auto f = LoadElForm(name, 0);
  ASSERT_TRUE(f);
  // A new key must not appear if its data could not be written, or the directory would lead to
  // bytes that are not there. The second put below tries the same on an existing key, which must
  // still lead to its old text.
  EXPECT_ANY_THROW(f->PutFld(5, 5, *TextCell("новый")));
  EXPECT_FALSE(f->KeyPres(KeyFld(5, 5)));
  EXPECT_ANY_THROW(f->PutFld(1, 1, *TextCell("новый")));
  EXPECT_EQ(f->GetFld(1, 1)->text, "Итого");
}

TEST_F(ElFormTest, ASaveThatFailsAnywhereLeavesTheFileAsItWas) {
  using Op = platform::FaultEnv::Op;
  const std::string name = Name("SAFE.ELF");
  {
    auto f = LoadElForm(name, 1);
    FillSample(*f);
    f->CopyToOriginal();
  }
  const Bytes saved = FileBytes(name);
  const struct {
    const char* what;
    Op op;  // kCount: the disk fills up
  } faults[] = {{"disk full", Op::kCount}, {"write", Op::kWrite}, {"sync", Op::kSync}, {"replace", Op::kRename}};
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    auto f = LoadElForm(name, 1);
    ASSERT_TRUE(f);
    // The cell is put before the faulty environment is in place, so only the save can meet the
    // fault.
    f->PutFld(3, 1, *TextCell("добавлено"));
    {
      platform::FaultEnv env;
      // The inner block ends the fault before the file is read back for comparison.
      platform::ScopedEnv scoped(&env);
      if (fault.op == Op::kCount) env.DiskFullAfter(100);
      else env.FailNth(fault.op, 1, 5);
      EXPECT_ANY_THROW(f->CopyToOriginal());
    }
    EXPECT_EQ(FileBytes(name), saved);
    EXPECT_TRUE(f->Modified());  // the change waits for the next save
  }
  // Without a fault the change is saved.
  auto f = LoadElForm(name, 1);
  f->PutFld(3, 1, *TextCell("добавлено"));
  f->CopyToOriginal();
  EXPECT_NE(FileBytes(name), saved);
  EXPECT_EQ(LoadElForm(name, 0)->GetFld(3, 1)->text, "добавлено");
}

TEST_F(ElFormTest, AnAggregateOverNoRecordsIsZeroAndFormParametersReachTheRequests) {
  tElForm f(std::make_unique<core::tRamStream>(4, 4096), false);
  f.PutFld(1, 1, *Aggregate(fkSum, pers_, "КодОтдела", 4));
  f.PutFld(1, 2, *Formula("A1+1", 4));
  f.PutFld(1, 3, *Aggregate(fkCount, dept_, "", 4));
  // A1 is 40, the formula makes 41 of it and DEPT has 3 records, each left-aligned in 4 places.
  EXPECT_EQ(Play(f), "40  41  3   \r\n");
  // A selection of PERS that holds no record narrows PERS's sum to nothing, not DEPT's count.
  core::Owned<dblayer::tSAB> none(dblayer::GetRecRelTable(pers_));
  core::Owned<dblayer::tSAB> all(dblayer::GetRecRelTable(pers_));
  ASSERT_TRUE(none && all);
  // Combining two equal sets by exclusive or cancels every record and leaves an empty selection of
  // the right table.
  none->LogicOper(engine::kLogicXor, all.get());
  ASSERT_EQ(none->ItemNum(), 0);
  // The form only borrows the selection; none remains its owner.
  f.selection = none.get();
  // Its value is 0 (the formula sees it); without the show-zero flag the converter prints blanks.
  EXPECT_EQ(Play(f), "    1   3   \r\n");
  // f is declared before none and outlives it, so the borrowed pointer is dropped here. It also
  // keeps the selection out of the steps below.
  f.selection = nullptr;

  // The form's own parameters answer first by name; the count adds those of the provider.
  auto params = new dblayer::tMemRecord(1, "", "");
  params->AddField(13, 4, "ПОРОГ");
  // The field is declared before the record is allocated and filled. Its length of 4 matches the
  // int32_t that SetField takes.
  params->AllocateRecord();
  const int32_t limit = 15;
  params->SetField(1, &limit);
  f.SetParamRecord(params);
  project::tGParamReply reply;
  tElForm::ParamFI(&f, project::kGpNumber, "ПОРОГ", 0, reply);
  EXPECT_EQ(reply.Number, 1);
  // The reply is cleared between questions, so an answer left from the one before cannot pass for
  // a new one.
  reply = {};
  tElForm::ParamFI(&f, project::kGpType, "ПОРОГ", 0, reply);
  EXPECT_EQ(reply.Number, 13);
  reply = {};
  tElForm::ParamFI(&f, project::kGpAddress, "ПОРОГ", 0, reply);
  ASSERT_NE(reply.Address, nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(reply.Address), 15);
  reply = {};
  tElForm::ParamFI(&f, project::kGpCount, "", 0, reply);
  const int32_t own_and_global = reply.Number;
  // The provider is asked for its own count, so the test does not depend on how many global
  // parameters there are.
  project::tGParamReply global = project::GetGParamProc().Ask(project::kGpCount);
  EXPECT_EQ(own_and_global, global.Number + 1);
}

}  // namespace
}  // namespace forms
