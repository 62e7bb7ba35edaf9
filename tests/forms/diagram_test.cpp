// Diagrams over the MORVINA fixture database: the ".SDF" file byte for byte, the grid's setup,
// old restriction flags converted, references between formula cells, opening codes, damaged
// files; computing display settings with restrictions, formulas, hidden series and a cancel.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <tuple>

#include "core/app_hooks.h"
#include "core/named_events.h"
#include "core/scoped_hook.h"
#include "core/progress.h"
#include "forms/diagram.h"
#include "forms/forms_init.h"
#include "forms/proc_lang.h"
#include "tests/requests/morvina_db.h"

namespace forms {
namespace {

using project::testing::BoxAnswer;
using project::testing::Boxes;
using requests::testing::MorvinaDbTest;
using Bytes = std::vector<uint8_t>;

// Answers for Yes/No boxes, either put into BoxAnswer() or returned by a test's own box hook. The
// 10 that two tests below put back at their end is a different answer.
constexpr int kYes = 12, kNo = 13;

// Reads in binary mode so that no byte is translated. A file that can't be opened gives an empty
// string, so the comparison with the saved bytes fails instead of stopping the run.
std::string Golden(const char* name) {
  std::ifstream in(std::string(VT_SOURCE_DIR "/tests/forms/golden/") + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets the forms up on top of the database fixture and takes them down in reverse order. The
// helpers build loose cells that their unique_ptr frees, often at the end of the PutFld statement,
// so later checks read the cell back from the diagram instead of keeping the helper's pointer.
class DiagramTest : public MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    InitForms();
  }
  void TearDown() override {
    DoneForms();
    MorvinaDbTest::TearDown();
  }

  std::string Name(const char* file) { return dir_ / file; }
  // The code starts at -1 so that a leftover zero can't pass for a result. A wrong code is an
  // EXPECT failure, so the caller still gets whatever pointer came back, which may be null.
  std::unique_ptr<tDiagram> Open(const char* file, bool editing = true) {
    int code = -1;
    auto d = OpenDiagram(Name(file), editing, GetFileID(), code);
    EXPECT_EQ(code, kDiagramOpened);
    return d;
  }
  // A heading as the editor makes it: a count with an empty request on a table.
  std::unique_ptr<tAElField> Heading(const char* text, uint16_t flags = 0, uint8_t decimals = 0) {
    auto c = std::make_unique<tAElField>(0, 0, fkCount, 0);
    // No diagram is given to this request, unlike those of Value and DeptTen, so a heading can be
    // built without one.
    c->SetRequest(MakeNilReq(pers_, nullptr));
    c->text = text;
    c->flags = flags;
    // In a series heading this number carries two display options as decimal digits: 12 comes back
    // from CalcForm as the pair {1, 2}, and 34 as {3, 4}.
    c->decimals = decimals;
    return c;
  }
  // The default flags 0x000F set the four low bits, among them 0x0008 for the outside selection.
  // Tests about single restrictions pass their own flags instead.
  static std::unique_ptr<tAElField> Value(tDiagram& d, uint8_t kind, dblayer::TSubSchema* table, const char* field = "",
                                          uint16_t flags = 0x000F) {
    auto c = std::make_unique<tAElField>(0, 0, kind, 0);
    c->field = field;
    c->flags = flags;
    c->SetRequest(MakeNilReq(table, &d));
    return c;
  }
  static std::unique_ptr<tAElField> Formula(const char* text) {
    auto c = std::make_unique<tAElField>(0, 0, fkFormula, 0);
    c->text = text;
    return c;
  }
  // PERS where КодОтдела = 10 (two of its three records).
  requests::tRootReq* DeptTen(tDiagram& d) {
    // Each call builds a new request and returns it as a raw pointer, so the caller has to hand it
    // to a cell or hold it in an Owned. Two cells that need the same restriction call this twice.
    requests::tRootReq* r = MakeNilReq(pers_, &d);
    requests::nNewRequest(r, requests::kOpEqual, "PERS", {requests::tReqValue::Of(requests::kArgInteger, 10)}, "КодОтдела");
    return r;
  }
};

// Row 1 and column 1 hold the headings, so ten series make 11 rows and twelve positions make 13
// columns.
TEST_F(DiagramTest, ANewDiagramHasTenSeriesTwelvePositionsAndWidth19) {
  {
    auto d = Open("NEW.SDF");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rows, 11);
    EXPECT_EQ(d->columns, 13);
    EXPECT_EQ(d->default_width, 19);
    EXPECT_EQ(d->Data().database, "MORVINA");
    EXPECT_EQ(d->Data().version, 1);
    EXPECT_FALSE(d->Modified());
  }
  // The text is 20 characters, a line feed and a carriage return; the closing zero makes 23 bytes.
  // The zero is added as a char because a string built from a literal stops at the first zero.
  EXPECT_EQ(GetFileID(), std::string("TESTPRJ Diagram File\n\r") + '\0');
  // Only the identification until something is saved.
  const std::string id = GetFileID();
  // The inner block has ended, so the diagram is closed before its file is read.
  EXPECT_EQ(FileBytes(Name("NEW.SDF")), Bytes(id.begin(), id.end()));
}

TEST_F(DiagramTest, ASavedDiagramEqualsItsGoldenFileAndReadsBack) {
  {
    auto d = Open("GOLD.SDF");
    ASSERT_TRUE(d);
    d->Data().title = "Сотрудники";
    d->Data().category_axis = "Отделы";
    d->Data().value_axis = "Люди";
    d->Data().kind = 2;
    d->PutFld(1, 2, *Heading("Все"));
    d->PutFld(2, 1, *Heading("Лица", 0, 12));
    d->PutFld(2, 2, *Value(*d, fkCount, pers_));
    d->PutFld(2, 3, *Value(*d, fkSum, pers_, "КодОтдела"));
    d->PutFld(2, 4, *Formula("b2+c2"));
    d->Save();
    EXPECT_FALSE(d->Modified());
  }
  const Bytes bytes = FileBytes(Name("GOLD.SDF"));
  ASSERT_GT(bytes.size(), 27u);
  // 23 bytes of identification are followed by the four letters of the next mark, 27 in all. The
  // size assertion above keeps the range inside the vector.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 27), GetFileID() + "ELFR");
  { std::ofstream tmp("/tmp/dg86_diagram.sdf", std::ios::binary); tmp.write(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }
  // A change in the way a diagram is written fails here even if the new code can still read its
  // own output below.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Golden("diagram.sdf"));

  auto d = Open("GOLD.SDF", false);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Data().title, "Сотрудники");
  EXPECT_EQ(d->Data().kind, 2);
  // These limits follow the filled cells, here B1 to D2, and not the 11 by 13 grid.
  EXPECT_EQ(d->max_row, 2);
  EXPECT_EQ(d->max_column, 4);
  // What the editor shows of each cell, in the width 19 of a 10 x 12 grid.
  const struct {
    uint16_t row, column;
    const char* shown;
  } shown[] = {{1, 2, "        Все        "},
               {2, 1, "Лица               "},
               {2, 2, "количество(PERS)   "},
               {2, 3, "сумма(КодОтдела)   "},
               {2, 4, "формула(b2+c2)     "}};
  // A position heading is centred: 8 blanks, 3 letters, 8 blanks make 19. Series headings and
  // values start at the left and are padded to the same 19, and a formula keeps the letter case it
  // was typed in.
  for (const auto& s : shown) EXPECT_EQ(d->Definitions().Find(KeyFld(s.row, s.column))->display, s.shown) << s.shown;
  // The type of a sum is taken from the field it adds up, so it has to match what the database
  // reports for that field.
  EXPECT_EQ(d->Definitions().Find(KeyFld(2, 3))->value_type, dblayer::FieldType(pers_, dblayer::FieldNum(pers_, "КодОтдела")));
}

TEST_F(DiagramTest, LongTextsAreCutWithAMarkInTheDisplay) {
  // Built directly on a memory stream, so neither a file nor the checks of OpenDiagram take part.
  tDiagram d(std::make_unique<core::tRamStream>(4, 4096), true);
  const struct {
    uint16_t columns;
    uint16_t row, column;
    const char* kind;  // "heading" or "formula"
    const char* text;
    // The cut mark is the single byte 0x10 and counts towards the width: 18 letters and the mark
    // fill 19. A hex escape swallows hex digits that follow it, so the mark stands here before a
    // bracket or at the end of the string.
    const char* shown;
  } cases[] = {
      {13, 1, 2, "heading", "метка длиннее девятнадцати", "метка длиннее девя\x10"},
      {13, 2, 2, "formula", "B3+C3+D3+E3+F3+G3", "формула(B3+C3+D3+\x10)"},
      {51, 2, 2, "formula", "B3", "форм\x10"},
      {26, 2, 2, "formula", "B3", "формула \x10"},  // width 9 = the name and two
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // One diagram serves all the cases, and the column count sets the width: 13 columns give 19,
    // 26 give 9 and 51 give 5. At 19 a formula still closes its bracket after the mark; at 9 and 5
    // the bracket is lost.
    d.Setup(11, c.columns);
    auto cell = std::string(c.kind) == "heading" ? Heading(c.text) : Formula(c.text);
    d.PutFld(c.row, c.column, *cell);
    EXPECT_EQ(d.Definitions().Find(KeyFld(c.row, c.column))->display, c.shown);
  }
}

TEST_F(DiagramTest, SetupGivesEveryCellTheNewDefaultWidth) {
  tDiagram d(std::make_unique<core::tRamStream>(4, 4096), true);
  d.PutFld(2, 2, *Value(d, fkCount, pers_));
  d.Setup(11, 51);
  EXPECT_EQ(d.default_width, 5);
  EXPECT_EQ(d.VisLenFld(2, 2), 5);
  // The helper made this cell with width 0, so the 5 can only come from the diagram.
  EXPECT_EQ(d.GetFld(2, 2)->width, 5);
  d.Setup(3, 4);
  // With 4 columns the width grows to just 20, one more than 13 columns give, so it isn't simply
  // shared out among the columns.
  EXPECT_EQ(d.default_width, 20);
}

TEST_F(DiagramTest, OldRestrictionFlagsAreConverted) {
  const struct {
    uint16_t value, series, position;
    // An old 0x0001 on the value turns into 0x0003, an old 0x0001 on its series or position adds
    // 0x0004, and 0x0008 is set in every case. So value and series give 0x0003 + 0x0004 + 0x0008 =
    // 0x000F, the value alone 0x000B, the series alone 0x000C.
    uint16_t expected;
  } cases[] = {
      {0x0001, 0x0001, 0, 0x000F}, {0x0001, 0, 0x0001, 0x000F}, {0x0001, 0, 0, 0x000B},
      {0, 0x0001, 0, 0x000C},      {0, 0, 0, 0x0008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Removes the file of the case before, so that each case starts from a new diagram and not
    // from converted cells.
    std::remove(Name("OLD.SDF").c_str());
    {
      auto d = Open("OLD.SDF");
      d->PutFld(1, 2, *Heading("x", c.position));
      // Bit 0x0002 is set in each case to give the shift something to keep: 0x0003 and 0x0002 both
      // end as 0x0001.
      d->PutFld(2, 1, *Heading("s", static_cast<uint16_t>(c.series | 0x0002)));
      d->PutFld(2, 2, *Value(*d, fkCount, pers_, "", c.value));
      d->Data().version = 0;
      d->Save();
    }
    auto d = Open("OLD.SDF");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Data().version, 1);
    // The conversion happens in memory and counts as a change, so it reaches the file at the next
    // save.
    EXPECT_TRUE(d->Modified());
    EXPECT_EQ(d->GetFld(2, 2)->flags, c.expected);
    EXPECT_EQ(d->GetFld(2, 1)->flags, 0x0001);  // shifted right by one
    EXPECT_EQ(d->GetFld(1, 2)->flags, 0);
  }
  // A current diagram opens unchanged.
  Open("OLD.SDF")->Save();
  auto again = Open("OLD.SDF");
  // The stored version 1 keeps the conversion from running again. A second run would shift the
  // series flag 0x0001 down to 0.
  EXPECT_FALSE(again->Modified());
}

TEST_F(DiagramTest, ClearingAReferencedCellAsksTwice) {
  const struct {
    const char* formula;
    // The boxes expected when each one is answered with Yes. A formula whose text contains the
    // cell's name, B20+1 included, adds the second question, while D2+1 leaves just the first.
    std::vector<std::string> questions;
  } cases[] = {
      {"B2*2", {"Очистить поле \"B2\"?", "Очистить поле \"B2\" ( поле \"C2\" имеет на него ссылку )?"}},
      {"B20+1", {"Очистить поле \"B2\"?", "Очистить поле \"B2\" ( поле \"C2\" имеет на него ссылку )?"}},
      {"D2+1", {"Очистить поле \"B2\"?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    tDiagram d(std::make_unique<core::tRamStream>(4, 4096), true);
    d.PutFld(2, 2, *Value(d, fkCount, pers_));
    d.PutFld(2, 3, *Formula(c.formula));
    // Declined at the last question: the cell stays.
    Boxes().clear();
    BoxAnswer() = kYes;
    std::string referring;
    const bool linked = d.LinkFld(2, 2, referring);
    EXPECT_EQ(linked, c.questions.size() == 2);
    if (linked) {
      BoxAnswer() = kYes;
      // Answer Yes, then No.
      static int asked;
      // The hook lambda captures nothing, so its counter is static and keeps its value from one
      // case to the next; without this reset the second case would start with a No.
      asked = 0;
      core::ScopedHook<&core::SetMessageBoxHook> boxes([](const std::string& text, uint16_t) {
        Boxes().push_back(text);
        return ++asked == 1 ? kYes : kNo;
      });
      EXPECT_FALSE(d.DeleteFld(2, 2));
      EXPECT_TRUE(d.PresFld(2, 2));
      // Drops the questions of the declined attempt, so that the comparison below sees just those
      // of the accepted one. The local hook ends with this block, and after it BoxAnswer() says
      // Yes to each box.
      Boxes().clear();
    }
    EXPECT_TRUE(d.DeleteFld(2, 2));
    EXPECT_EQ(Boxes(), c.questions);
    EXPECT_FALSE(d.PresFld(2, 2));
    // The formula in C2 is still there, so the last used column stays 3.
    EXPECT_EQ(d.max_column, 3);
  }
  BoxAnswer() = 10;
}

TEST_F(DiagramTest, OpeningCodes) {
  {
    auto d = Open("A.SDF");
    d->PutFld(2, 2, *Value(*d, fkCount, pers_));
    d->Save();
  }
  {
    auto d = Open("OTHER.SDF");
    d->Data().database = "ДРУГАЯ";
    // Reading Data() leaves a diagram unmodified, as the first test shows, and no cell is put
    // here, so the change of database is marked by hand before saving.
    d->SetModified();
    d->Save();
  }
  // This foreign identification is 23 characters long like our own, so the refusal comes from its
  // content and not from its length. The zeros behind it make sure the file isn't merely too
  // short.
  PutFile(Name("FOREIGN.SDF"), "OTHERPRJ Diagram File\n\r" + std::string(40, '\0'));
  const struct {
    const char* file;
    bool editing;
    // The caller's own identification is compared as well: asking for another project's files
    // refuses even A.SDF, a valid diagram of ours.
    std::string id;
    int code;
    bool opened;
  } cases[] = {
      {"A.SDF", false, GetFileID(), kDiagramOpened, true},
      {"A.SDF", false, GetFileID() + "и ещё что-то", kDiagramOpened, true},  // compared on 23
      {"MISSING.SDF", false, GetFileID(), kDiagramNoFile, false},
      {"OTHER.SDF", false, GetFileID(), kDiagramOtherDatabase, false},
      {"FOREIGN.SDF", true, GetFileID(), kDiagramNotOurs, false},
      {"A.SDF", false, "OTHERPRJ Diagram File\n\r", kDiagramNotOurs, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    int code = -1;
    auto d = OpenDiagram(Name(c.file), c.editing, c.id, code);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(d != nullptr, c.opened);
  }
  // Opening for reading must not create the file, whereas the editing Open in the first test does.
  EXPECT_FALSE(core::FileExists(Name("MISSING.SDF")));
}

TEST_F(DiagramTest, AHigherDataVersionOpensReadOnlyAndIsNeverRewritten) {
  {
    auto d = Open("NEXT.SDF");
    d->PutFld(2, 2, *Value(*d, fkCount, pers_));
    // Save writes the version found in Data(), which lets a test produce files of an older or a
    // newer program.
    d->Data().version = 2;
    d->Save();
  }
  const Bytes before = FileBytes(Name("NEXT.SDF"));
  Boxes().clear();
  auto d = Open("NEXT.SDF");
  ASSERT_TRUE(d);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], "Диаграмма сделана более новой версией программы и открыта только для чтения.");
  EXPECT_TRUE(d->ReadOnly());
  // A read-only diagram still takes changes in memory; the refusal comes when it is saved, under
  // its own name through SaveAs too.
  d->PutFld(2, 3, *Formula("B2"));
  EXPECT_THROW(d->Save(), core::EError);
  EXPECT_THROW(d->SaveAs(Name("NEXT.SDF")), core::EError);
  EXPECT_EQ(FileBytes(Name("NEXT.SDF")), before);
}

TEST_F(DiagramTest, ACommonRestrictionWithoutItsTableIsDroppedAlone) {
  {
    auto d = Open("COMMON.SDF");
    d->Data().title = "Заголовок";
    d->Data().kind = 3;
    d->Data().field = "КодЛица";
    // A request that lost its table, as one stored for a table the database no longer has.
    requests::tRootReq* lost = MakeNilReq(pers_, d.get());
    lost->SetTable(nullptr);
    d->Data().SetRequest(lost);
    d->SetModified();
    d->Save();
  }
  Boxes().clear();
  auto d = Open("COMMON.SDF");
  ASSERT_TRUE(d);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], "Общее ограничение использует отсутствующую таблицу и будет удалено.");
  EXPECT_EQ(d->Data().Request(), nullptr);
  // The other settings must survive: the title, kind and database read back as stored although the
  // request between them was dropped.
  EXPECT_EQ(d->Data().title, "Заголовок");
  EXPECT_EQ(d->Data().kind, 3);
  EXPECT_EQ(d->Data().database, "MORVINA");
}

TEST_F(DiagramTest, SaveAsWritesANewFileThatBecomesTheDiagramsOwn) {
  auto d = Open("FIRST.SDF");
  d->PutFld(2, 2, *Value(*d, fkCount, pers_));
  d->SaveAs(Name("SECOND.SDF"));
  EXPECT_FALSE(d->Modified());
  d->PutFld(2, 3, *Formula("B2+1"));
  d->Save();
  const std::string id = GetFileID();
  // FIRST.SDF was never saved to, so it still holds the bare identification. The later Save went
  // to the second file.
  EXPECT_EQ(FileBytes(Name("FIRST.SDF")), Bytes(id.begin(), id.end()));
  auto second = Open("SECOND.SDF", false);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->PresFld(2, 3));
}

TEST_F(DiagramTest, DamagedFilesGiveACodeOrTheStreamErrorNeverACrash) {
  {
    auto d = Open("GOOD.SDF");
    d->Data().title = "Т";
    d->PutFld(1, 2, *Heading("x"));
    d->PutFld(2, 1, *Heading("s"));
    d->PutFld(2, 2, *Value(*d, fkCount, pers_));
    d->PutFld(2, 3, *Formula("B2+1"));
    d->Save();
  }
  const Bytes good = FileBytes(Name("GOOD.SDF"));
  BoxAnswer() = 11;
  // Opens one damaged copy. Accepted outcomes are a diagram, one of two refusal codes, or one of
  // three exception types; another exception leaves the lambda and fails the test.
  auto try_open = [&](const Bytes& bad) {
    PutFile(Name("BAD.SDF"), std::string(bad.begin(), bad.end()));
    try {
      int code = -1;
      auto d = OpenDiagram(Name("BAD.SDF"), false, GetFileID(), code);
      // Calculating a diagram that still opened takes the damage through requests and formulas
      // too, not just through the reader.
      if (d) CalcForm(*d, nullptr);
      else EXPECT_TRUE(code == kDiagramNotOurs || code == kDiagramOtherDatabase) << code;
    } catch (const core::EStreamException&) {
      // the stream's error: the answer to damaged bytes
    } catch (const core::EError&) {
      // a damaged request or formula refused in words
    } catch (const EProcException&) {
    }
  };
  // Tries each shorter length, from the empty file up to one byte less than the whole.
  for (size_t cut = 0; cut < good.size(); ++cut) try_open(Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)));
  for (size_t at = 0; at < good.size(); ++at) {
    Bytes bad = good;
    // Inverting all eight bits guarantees a different byte: 0x00 becomes 0xFF and 0x02 becomes
    // 0xFD.
    bad[at] ^= 0xFF;
    try_open(bad);
  }
  BoxAnswer() = 10;
}

// Calculation ------------------------------------------------------------------------------------

class DiagramCalcTest : public DiagramTest {
 protected:
  std::unique_ptr<tDiagram> Fresh() { return std::make_unique<tDiagram>(std::make_unique<core::tRamStream>(4, 4096), true); }
  // Type 0 means that a position has no value, and -1 stands for it in the list. A real result of
  // -1 would look the same, so tests that care check the type itself.
  static std::vector<long double> Row(const tShowRes& r, size_t series) {
    std::vector<long double> v;
    for (const tShowValue& e : r.values[series]) v.push_back(e.type == 0 ? -1 : e.value);
    return v;
  }
};

TEST_F(DiagramCalcTest, CountsSumsAndFormulasOverTheirRequests) {
  auto d = Fresh();
  d->Data().title = "Т";
  d->Data().kind = 1;
  d->PutFld(1, 2, *Heading("кол"));
  d->PutFld(1, 3, *Heading("сум"));
  d->PutFld(1, 4, *Heading("ф"));
  d->PutFld(2, 1, *Heading("лица", 0, 12));
  d->PutFld(2, 2, *Value(*d, fkCount, pers_));
  d->PutFld(2, 3, *Value(*d, fkSum, pers_, "КодОтдела"));
  d->PutFld(2, 4, *Formula("B2+C2"));
  auto r = CalcForm(*d, nullptr);
  ASSERT_TRUE(r);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(r->kind, 1);
  EXPECT_EQ(r->title, "Т");
  EXPECT_EQ(r->series_names, (std::vector<std::string>{"лица"}));
  EXPECT_EQ(r->position_names, (std::vector<std::string>{"кол", "сум", "ф"}));
  EXPECT_EQ(r->options[0], (std::pair<uint8_t, uint8_t>{1, 2}));
  // Three persons in departments 10, 10 and 20 give the count 3 and the sum 40, and the formula
  // adds them to 43.
  EXPECT_EQ(Row(*r, 0), (std::vector<long double>{3, 40, 43}));
  EXPECT_EQ(r->values[0][0].type, 13);
  EXPECT_EQ(r->values[0][2].type, 18);
}

// A sum past 32 bits either way is the whole value in the display file, still of type 13.
TEST_F(DiagramCalcTest, ASumPastThirtyTwoBitsKeepsItsWholeValue) {
  auto d = Fresh();
  d->PutFld(2, 2, *Value(*d, fkSum, pers_, "КодОтдела"));
  int code = 3;
  // The records of both passes add up. The first gives 40 + 2 * 2147483647 = 4294967334; the
  // second takes 4 * 2147483647 = 8589934588 away from that and leaves -4294967254.
  for (const auto& [dept, count, sum] : {std::tuple{INT32_MAX, 2, 4294967334.0L}, std::tuple{-INT32_MAX, 4, -4294967254.0L}}) {
    for (int i = 0; i < count; ++i)
      Add("PERS", [&](dblayer::tIARecord& r) {
        r.SetAsInteger("КодЛица", ++code);
        r.SetAsInteger("КодОтдела", dept);
      });
    auto r = CalcForm(*d, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(Row(*r, 0), (std::vector<long double>{sum}));
    EXPECT_EQ(r->values[0][0].type, 13);
  }
}

TEST_F(DiagramCalcTest, AFormulaOnALaterCellSettles) {
  auto d = Fresh();
  d->PutFld(2, 2, *Formula("C2*2+D2"));
  d->PutFld(2, 3, *Value(*d, fkCount, pers_));
  d->PutFld(2, 4, *Formula("C2+1"));
  auto r = CalcForm(*d, nullptr);
  ASSERT_TRUE(r);
  // B2 needs D2, which stands to its right, so one pass from left to right isn't enough. Once D2 =
  // 3 + 1 = 4 is known, B2 becomes 3 * 2 + 4 = 10.
  EXPECT_EQ(Row(*r, 0), (std::vector<long double>{10, 3, 4}));
}

TEST_F(DiagramCalcTest, HiddenSeriesAndEmptyTrailingPositionsAreDropped) {
  auto d = Fresh();
  d->PutFld(2, 1, *Heading("первая", 0, 1));
  d->PutFld(3, 1, *Heading("скрытая", kSeriesHidden, 2));
  d->PutFld(4, 1, *Heading("третья", 0, 34));
  for (uint16_t c = 2; c <= 10; ++c) d->PutFld(1, c, *Heading(("п" + std::to_string(c - 1)).c_str()));
  // Columns 11 to 13 have headings with empty texts and no value in a visible series, so the
  // result ends at column 10, which is position 9.
  for (uint16_t c = 11; c <= 13; ++c) d->PutFld(1, c, *Heading(""));
  d->PutFld(2, 2, *Value(*d, fkCount, pers_));
  d->PutFld(3, 2, *Value(*d, fkCount, dept_));
  d->PutFld(3, 13, *Value(*d, fkCount, dept_));  // only in the hidden series
  d->PutFld(4, 2, *Value(*d, fkCount, pcmds_));
  d->PutFld(4, 3, *Formula("B3+B4"));  // the hidden series still serves calculations
  auto r = CalcForm(*d, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->series, 2);
  EXPECT_EQ(r->series_names, (std::vector<std::string>{"первая", "третья"}));
  // Rows of the result are counted without the hidden series, so index 1 is the sheet's row 4 and
  // has that row's options.
  EXPECT_EQ(r->options[1], (std::pair<uint8_t, uint8_t>{3, 4}));
  EXPECT_EQ(r->positions, 9);
  ASSERT_EQ(r->values[1].size(), 9u);
  EXPECT_EQ(r->values[1][0].value, 6);
  // B3 counts 3 departments in the hidden series and B4 counts 6 records, so C4 is 9. Leaving
  // hidden cells uncalculated would lose the 3.
  EXPECT_EQ(r->values[1][1].value, 9);
  EXPECT_EQ(r->values[0][1].type, 0);
}

TEST_F(DiagramCalcTest, RestrictionsNarrowOnlyRequestsOnTheirOwnTable) {
  auto d = Fresh();
  // Series 1 restricted to department 10 of PERS; series 2 to department 10 as well, for DEPT.
  auto series = Heading("отдел 10");
  series->SetRequest(DeptTen(*d));
  d->PutFld(2, 1, *series);
  d->PutFld(3, 1, *Heading("без"));
  d->PutFld(2, 2, *Value(*d, fkCount, pers_, "", kUseSeries));
  d->PutFld(2, 3, *Value(*d, fkCount, pers_, "", 0));
  d->PutFld(2, 4, *Value(*d, fkCount, dept_, "", kUseSeries));  // another table: not narrowed
  // Column 5 restricted to department 10; the common restriction to person 2 (of department
  // 10), itself computed within the outside selection.
  auto column = Heading("колонка");
  column->SetRequest(DeptTen(*d));
  d->PutFld(1, 5, *column);
  d->PutFld(2, 5, *Value(*d, fkSum, pers_, "КодОтдела", kUseColumn));
  requests::tRootReq* common = MakeNilReq(pers_, d.get());
  requests::nNewRequest(common, requests::kOpEqual, "PERS", {requests::tReqValue::Of(requests::kArgInteger, 2)}, "КодЛица");
  d->Data().SetRequest(common);
  d->PutFld(3, 2, *Value(*d, fkCount, pers_, "", kUseCommon));
  // Column 3 has no heading with a request, so kUseColumn adds nothing here and the common
  // restriction alone leaves one person.
  d->PutFld(3, 3, *Value(*d, fkCount, pers_, "", kUseCommon | kUseColumn));
  // The outside selection: PERS of department 10, for the cells with 0x0008 only.
  core::Owned<requests::tRootReq> outside_request(DeptTen(*d));
  requests::SetPtr outside = requests::GetReqResult(outside_request.get());
  ASSERT_EQ(outside->ItemNum(), 2);
  d->PutFld(3, 4, *Value(*d, fkCount, pers_, "", kUseOutside));
  // This cell stands in the restricted column 5 but has no flags, so it counts all three persons.
  d->PutFld(3, 5, *Value(*d, fkCount, pers_, "", 0));
  const dblayer::tSABHook before = dblayer::SetSABHook(nullptr);
  // The hook can be read only by setting another one, so the null put in above is replaced by the
  // old hook at once.
  dblayer::SetSABHook(before);
  auto r = CalcForm(*d, outside.get());
  ASSERT_TRUE(r);
  // The table hook is the one in force before.
  EXPECT_EQ(dblayer::SetSABHook(before), before);
  EXPECT_EQ(Row(*r, 0), (std::vector<long double>{2, 3, 3, 20}));
  EXPECT_EQ(Row(*r, 1), (std::vector<long double>{1, 1, 2, 3}));
  // Ownership is released first because FreeReqHandle frees the request itself; otherwise the
  // Owned would free it a second time.
  requests::tRequest* free_me = outside_request.release();
  requests::FreeReqHandle(free_me);
}

TEST_F(DiagramCalcTest, NothingToShowAndCancelGiveTheirMessages) {
  {
    auto d = Fresh();
    auto text = std::make_unique<tAElField>(0, 0, fkText, 0);
    // A text cell under a headed position isn't a value to show, so the form counts as empty, like
    // the one without cells below.
    d->PutFld(2, 2, *text);
    d->PutFld(1, 2, *Heading("x"));
    Boxes().clear();
    EXPECT_EQ(CalcForm(*d, nullptr), nullptr);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Должна быть заполнена для визуализации хотя бы одна ПОЗИЦИЯ хотя бы одной СЕРИИ!"});
  }
  {
    auto d = Fresh();  // no cells at all
    Boxes().clear();
    EXPECT_EQ(CalcForm(*d, nullptr), nullptr);
    EXPECT_EQ(Boxes().size(), 1u);
  }
  // A window system whose progress window answers that the user cancels.
  struct CancellingWindows : core::tSObject {
    void Create(core::tEventCall& call) {
      auto* p = static_cast<core::tEvent_CreateProgress*>(call.Data);
      // The new object goes back to the sender through the event, and the handler installed on it
      // brings each progress update to this struct, whose byte 1 means cancel.
      p->Progress = new core::tProgress;
      core::InstallEventHandler(p->Progress, core::kEvProgressUpdate, core::tEventHandler::Of<&CancellingWindows::Update>(this));
    }
    void Update(core::tEventCall& call) { *static_cast<uint8_t*>(call.Data) = 1; }
  } windows;
  core::InstallAppEventHandler(core::kEvCreateProgress, core::tEventHandler::Of<&CancellingWindows::Create>(&windows));
  auto d = Fresh();
  d->PutFld(2, 2, *Value(*d, fkCount, pers_));
  Boxes().clear();
  EXPECT_EQ(CalcForm(*d, nullptr), nullptr);
  // The handler holds the address of a local object, so it has to go before the test returns.
  core::RemoveAppEventHandler(core::kEvCreateProgress, core::tEventHandler::Of<&CancellingWindows::Create>(&windows));
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Вычисление прервано пользователем!"});
}

TEST_F(DiagramCalcTest, ACancelledParameterQuestionAndAFormulaErrorLeaveNoHookBehind) {
  auto d = Fresh();
  d->PutFld(2, 2, *Value(*d, fkCount, pers_));
  d->PutFld(2, 3, *Formula("B2/0"));
  auto* params = new dblayer::tMemRecord(1, "", "");
  params->AddField(13, 4, "ПОРОГ");
  params->AllocateRecord();
  // A diagram with a parameter record makes CalcForm call the hook that asks the user for the
  // values; a false from that hook ends the calculation.
  d->SetParamRecord(params);
  const dblayer::tSABHook before = dblayer::SetSABHook(nullptr);
  dblayer::SetSABHook(before);
  // Cancelled: nothing computed, nothing said.
  const requests::tEnterUserParam saved = requests::SetEnterUserParamHook([](dblayer::tIARecord*, std::string_view) { return false; });
  Boxes().clear();
  EXPECT_EQ(CalcForm(*d, nullptr), nullptr);
  EXPECT_TRUE(Boxes().empty());
  // Accepted: the formula's error passes on to the caller, the table hook put back.
  requests::SetEnterUserParamHook([](dblayer::tIARecord*, std::string_view) { return true; });
  EXPECT_THROW(CalcForm(*d, nullptr), EProcException);
  // The exception left CalcForm in the middle of its work, and even so the table hook must be the
  // earlier one.
  EXPECT_EQ(dblayer::SetSABHook(before), before);
  requests::SetEnterUserParamHook(saved);
}

}  // namespace
}  // namespace forms
