// Database routines of report programs over the MORVINA fixture database, driven by programs:
// rows read into variables, sorting, aggregates, the errors of wrong references and variables,
// the locks that always succeed, and a failing program's transaction rolled back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cellui/outside_call.h"
#include "dblayer/trans_man.h"
#include "forms/forms_init.h"
#include "tests/forms/program_fixture.h"
#include "tests/requests/morvina_db.h"

namespace forms {
namespace {

using testing_support::RunListing;
using testing_support::tLinesRunner;

// Runs small programs written as listings and then looks at what they left behind: the message
// returned by Run (empty on success), the printed text, the bytes in their data cells and the
// table itself. The helpers build pieces of listing that a test joins together, so cell offsets
// are shared by agreement between the pieces. The forms are started on top of the database fixture
// and stopped before it.
class DbRoutinesTest : public requests::testing::MorvinaDbTest {
 protected:
  void SetUp() override {
    MorvinaDbTest::SetUp();
    InitForms();
  }
  void TearDown() override {
    DoneForms();
    MorvinaDbTest::TearDown();
  }
  // The database in cell 100, the table PERS in cell 104.
  std::string Open() const {
    // Cells 100 to 107 are taken by these two references, so a listing beginning with this piece
    // must keep its own variables elsewhere.
    return "pushs \"" + (dir_ / "MORVINA.ZST") + "\"\ncall 50\nstore 100 4\nload 100 4\npushs \"PERS\"\ncall 53\nstore 104 4\n";
  }
  // Field `name` of the table in cell 104 into the variable at `offset` of `type`, by routine `routine`.
  static std::string Field(const char* name, int offset, int type, int routine = 56) {
    // Pushes the table, the field name and then the variable's offset and type, which is the order
    // the field routines take them in. Type 5 is a long, 10 a string and 3 a word. A routine that
    // answers something leaves it on the stack, so the caller adds its own store, as the key
    // search does with routine 65.
    return std::string("load 104 4\npushb 17\npushs \"") + name + "\"\npushb 10\npushw " + std::to_string(offset) +
           "\npushb " + std::to_string(type) + "\ncall " + std::to_string(routine) + "\n";
  }
  std::string Run(tLinesRunner& p, const std::string& listing) { return RunListing(p, dir_ / "P.KLM", listing); }
  int32_t PersCount() {
    // Opens the table separately from any program, so the count shows what reached the database
    // and not what a runner still holds.
    core::Owned<dblayer::tTable> t(db_->GetSubNotVirtTable("PERS"));
    return t->tItemNum();
  }
};

// Prints the long in cell 300 after a value the listing has already pushed: with the surname
// loaded from cell 500 first, the line reads "Иванов10".
const std::string kWriteLine = "pushb 10\nload 300 4\npushb 5\npushb 2\ncall 1\n";

// Cell 90 holds the record count and cell 96 the position. The position is raised at the top of
// the loop, so the first pass reads record 1 and the jump back is taken while it is below the
// count. The table stays on record 3 afterwards, so the last read gives Сидоров again. Routine 58
// drops the trailing blanks that the final read through routine 56 keeps.
TEST_F(DbRoutinesTest, AProgramReadsTheRowsOfATableIntoItsVariables) {
  tLinesRunner p;
  // For positions 1 to the count: the surname (a string) and the department (a long).
  EXPECT_EQ(Run(p, Open() + "load 104 4\ncall 60\nstore 90 4\n"
                            "loop: incl 96\nload 104 4\nload 96 4\ncall 59\n" +
                       Field("Фамилия", 500, 10, 58) + Field("КодОтдела", 300, 5) + "load 500 256\n" + kWriteLine +
                       "load 96 4\nload 90 4\ncmp 16 5\njt loop\n"
                       "load 104 4\ncall 158\nstore 94 2\n" +
                       Field("Фамилия", 500, 10) + "end\n"),
            "");
  EXPECT_EQ(p.written, "Иванов10\r\nПетров10\r\nСидоров20\r\n");
  EXPECT_EQ(core::GetU32(p.DataAt(90, 4)), 3u);
  EXPECT_EQ(core::GetU16(p.DataAt(94, 2)), 4);  // fields of PERS
  // A string field read whole: its length byte is the text's, blanks and all.
  EXPECT_EQ(*p.DataAt(500, 1), 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.DataAt(501, 7)), 7), "Сидоров");
}

// The key goes into cell 300 first, because routine 65 takes the value to look for from the
// variable it is given. A hit also moves the table to the record found, which the following
// surname read relies on.
TEST_F(DbRoutinesTest, AKeyValueFindsItsRecordOrAnswersMinusOne) {
  struct Row {
    int key;
    int32_t number;
    const char* surname;
  } rows[] = {{2, 2, "Петров"}, {3, 3, "Сидоров"}, {9, -1, ""}};
  for (const Row& r : rows) {
    tLinesRunner p;
    EXPECT_EQ(Run(p, Open() + "pushl " + std::to_string(r.key) + "\nstore 300 4\n" + Field("КодЛица", 300, 5, 65) +
                         "store 310 4\n" + Field("Фамилия", 500, 10, 58) + "end\n"),
              "")
        << r.key;
    EXPECT_EQ(static_cast<int32_t>(core::GetU32(p.DataAt(310, 4))), r.number) << r.key;
    // For key 9 no record was found, so the surname cell is not compared.
    if (r.number > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.DataAt(501, *p.DataAt(500, 1))), *p.DataAt(500, 1)), r.surname);
    }
  }
}

// The engine's join (routine 85) of PERS with DEPT by the department.
TEST_F(DbRoutinesTest, AFieldOfAJoinedTableIsNamedByItsTableAndAHat) {
  // Record 3 is Сидоров of department 20. Reading the joined name and a plain PERS field at the
  // same position shows that both follow one record.
  tLinesRunner p;
  EXPECT_EQ(Run(p, Open() + "load 104 4\npushs \"КодОтдела\"\npushs \"КодОтдела\"\npushs \"DEPT\"\ncall 85\nstore 90 1\n"
                            "load 104 4\npushl 3\ncall 59\n" +
                       Field("DEPT^Название", 500, 10, 58) + Field("Фамилия", 200, 10, 58) + "end\n"),
            "");
  EXPECT_EQ(*p.DataAt(90, 1), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.DataAt(501, *p.DataAt(500, 1))), *p.DataAt(500, 1)), "Бухгалтерия");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.DataAt(201, *p.DataAt(200, 1))), *p.DataAt(200, 1)), "Сидоров");
}

// The number pushed after the field name picks the aggregate. Over the departments 10, 10 and 20,
// number 2 gives the sum 40, 4 the smallest value 10 and 5 the largest 20. The results go to
// separate four-byte cells.
TEST_F(DbRoutinesTest, AggregatesWorkOnTheTablesSelection) {
  tLinesRunner p;
  EXPECT_EQ(Run(p, Open() +
                       "load 104 4\npushs \"КодОтдела\"\npushb 10\npushw 2\npushw 300\npushb 5\ncall 160\n"
                       "load 104 4\npushs \"КодОтдела\"\npushb 10\npushw 4\npushw 304\npushb 5\ncall 160\n"
                       "load 104 4\npushs \"КодОтдела\"\npushb 10\npushw 5\npushw 308\npushb 5\ncall 160\nend\n"),
            "");
  EXPECT_EQ(core::GetU32(p.DataAt(300, 4)), 40u);
  EXPECT_EQ(core::GetU32(p.DataAt(304, 4)), 10u);
  EXPECT_EQ(core::GetU32(p.DataAt(308, 4)), 20u);
}

// A sum of whole numbers past 32 bits either way goes whole into a real variable; an integer
// variable cannot hold it and the program stops with error 4.
TEST_F(DbRoutinesTest, ASumPastThirtyTwoBitsGoesIntoARealVariable) {
  const std::string sum_into_real =
      "load 104 4\npushs \"КодОтдела\"\npushb 10\npushw 2\npushw 320\npushb 8\ncall 160\nend\n";
  const std::string sum_into_long =
      "load 104 4\npushs \"КодОтдела\"\npushb 10\npushw 2\npushw 300\npushb 5\ncall 160\nend\n";
  struct Step {
    int32_t dept;
    int count;
    double sum;
  };
  // The fixture's people use the keys 1 to 3, so added records start from 4.
  int code = 3;
  // The steps build on each other. Two records of 2147483647 added to the original 40 give
  // 4294967334; four of -2147483647 on top of that bring the sum to -4294967254. Both lie outside
  // 32 bits and are still exact in a double.
  for (const Step& step : {Step{INT32_MAX, 2, 4294967334.0}, Step{-INT32_MAX, 4, -4294967254.0}}) {
    for (int i = 0; i < step.count; ++i)
      Add("PERS", [&](dblayer::tIARecord& r) {
        r.SetAsInteger("КодЛица", ++code);
        r.SetAsInteger("КодОтдела", step.dept);
      });
    SCOPED_TRACE(step.sum);
    tLinesRunner real;
    EXPECT_EQ(Run(real, Open() + sum_into_real), "");
    double sum = 0;
    std::memcpy(&sum, real.DataAt(320, 8), 8);
    EXPECT_EQ(sum, step.sum);
    // A new runner is used, so the error of the long variable cannot be mixed up with the state
    // left by the successful real one.
    tLinesRunner whole;
    const std::string message = Run(whole, Open() + sum_into_long);
    EXPECT_NE(message.find("Ошибка 4 по адресу"), std::string::npos) << message;
  }
}

// The expected text is a fragment, because the full message goes on with an address that depends
// on the listing. For a missing table the message comes from the database layer, so only the
// table's name is looked for. The last row shows that closing a database also invalidates the
// tables opened from it: cell 104 still holds its reference, but using it gives error 7.
TEST_F(DbRoutinesTest, WrongReferencesAndVariablesStopTheProgramWithTheirErrors) {
  struct Row {
    const char* what;
    std::string listing;
    const char* message;
  } rows[] = {
      {"an empty database", "pushl 0\npushs \"PERS\"\ncall 53\nend\n", "Ошибка 7 по адресу"},
      {"no such table: the layer's own words", Open() + "load 100 4\npushs \"NOSUCH\"\ncall 53\nend\n", "NOSUCH"},
      {"a long field into a word", Open() + "load 104 4\npushl 1\ncall 59\n" + Field("КодОтдела", 300, 3) + "end\n",
       "Ошибка 8 по адресу"},
      {"no such field", Open() + Field("НетТакого", 300, 5) + "end\n", "Ошибка 9 по адресу"},
      {"a sort of even count", Open() + "load 104 4\npushb 17\npushs \"Фамилия\"\npushb 10\npushb 4\ncall 79\nend\n",
       "Ошибка 4 по адресу"},
      {"a condition selection with a wrong tag",
       Open() + "load 104 4\npushb 17\npushl 1\npushb 5\npushl 1\npushb 5\npushs \"Фамилия\"\npushb 11\npushb 4\ncall 176\nend\n",
       "Ошибка 4 по адресу"},
      {"a condition selection over no table",
       "pushl 0\npushb 16\npushl 1\npushb 5\npushl 1\npushb 5\npushs \"Фамилия\"\npushb 10\npushb 4\ncall 176\nend\n",
       "Ошибка 4 по адресу"},
      {"a code selection on a table that is no codifier",
       Open() + "load 104 4\npushb 0\npushb 1\npushw 300\npushb 10\ncall 91\nend\n", "Ошибка 12 по адресу"},
      {"a table closed with its database", Open() + "pushw 100\npushb 16\ncall 51\nload 104 4\ncall 60\nend\n",
       "Ошибка 7 по адресу"},
  };
  for (const Row& r : rows) {
    tLinesRunner p;
    const std::string message = Run(p, r.listing);
    EXPECT_NE(message.find(r.message), std::string::npos) << r.what << ": " << message;
  }
}

// Routine 118 is given a four-byte table reference and three single bytes, and one store of seven
// bytes takes them all back. The first pushed lands lowest: the reference at 210, then 0 at 214
// and 9 at 215.
TEST_F(DbRoutinesTest, LocksAlwaysSucceedAndTheTableFlagsRoutineLeavesItsArguments) {
  tLinesRunner p;
  EXPECT_EQ(Run(p, Open() + "load 104 4\npushl 2\ncall 142\nstore 200 1\nload 104 4\ncall 144\nstore 201 1\n"
                            "load 104 4\npushb 0\npushb 9\npushb 0\ncall 118\nstore 210 7\nend\n"),
            "");
  EXPECT_EQ(*p.DataAt(200, 1), 1);
  EXPECT_EQ(*p.DataAt(201, 1), 1);
  EXPECT_EQ(*p.DataAt(214, 1), 0);  // the arguments as they were pushed
  EXPECT_EQ(*p.DataAt(215, 1), 9);
  EXPECT_EQ(core::GetU32(p.DataAt(210, 4)), core::GetU32(p.DataAt(104, 4)));
  EXPECT_EQ(PersCount(), 3);
}

// A host (data entry's changer, say) hands the program its table in slot 32 through the
// outside-call hook: the program counts its records and cannot free it.
TEST_F(DbRoutinesTest, AHostsTableInTheDataSegmentServesTheProgramAndStaysTheHosts) {
  // Slot 32 of four bytes each is offset 128, which is where the exported routine loads the table
  // from. After counting it goes on to ask routine 12 to free that same slot, and this is the step
  // the host's table has to survive.
  const formtool::tAsmResult lib = formtool::Assemble(
      "export 1 count\nstart s\ns: end\ncount: load 128 4\ncall 60\nstore 300 4\npushw 128\npushb 17\ncall 12\nend\n",
      true, false);
  ASSERT_TRUE(lib.ok) << lib.error;
  const std::string file = dir_ / "PERS.KLL";
  {
    // The inner block closes the stream before the runner loads the library from the same file.
    core::tDosStream s(file, core::kStreamCreateMode);
    s.WriteRaw(lib.file.data(), lib.file.size());
  }
  core::Owned<dblayer::tTable> table(db_->GetSubNotVirtTable("PERS"));
  void* slot = nullptr;
  uint16_t flags = 0;
  std::string path = file;
  // Each operation gets the address of the same slot, where creation leaves the runner for the
  // later calls. The order matters: create, load, fetch the data segment, fill it, call, dispose.
  const auto call = [&slot](uint16_t op, void* arg) { return cellui::OutsideCall(cellui::kOutsideGroupRunner, op, &slot, arg); };
  ASSERT_EQ(call(cellui::aafCreate, &flags), 0);
  EXPECT_EQ(call(cellui::aafLoad, &path), 0);
  cellui::tOutsideDataSegment ds;
  EXPECT_EQ(call(cellui::aafGetDS, &ds), 0);
  // The program works with numbers and not pointers, so the host's table is first given an object
  // number, and that number is placed in the slot.
  core::PutU32(ds.Data + 128, ds.ObjectId(table.get()));
  uint16_t entry = 1;
  EXPECT_EQ(call(cellui::aafCall, &entry), 0);
  EXPECT_EQ(core::GetU32(ds.Data + 300), 3u);
  EXPECT_EQ(call(cellui::aafDispose, nullptr), 0);
  EXPECT_EQ(table->tItemNum(), 3);  // still the host's
}

// Routine 77 leaves its target as it was and answers a new table of the linked records.
TEST_F(DbRoutinesTest, ANewTransferAnswersTheLinkedRecordsInACopy) {
  // PERS supplies the department codes and DEPT is the target. The three people refer to only two
  // departments, so the answer in cell 112 has two records while DEPT keeps its three.
  tLinesRunner p;
  EXPECT_EQ(Run(p, Open() + "load 100 4\npushs \"DEPT\"\ncall 53\nstore 108 4\n"
                            "load 104 4\npushb 1\npushs \"КодОтдела\"\npushs \"КодОтдела\"\nload 108 4\ncall 77\nstore 112 4\n"
                            "load 112 4\ncall 60\nstore 300 4\nload 108 4\ncall 60\nstore 304 4\nend\n"),
            "");
  EXPECT_EQ(core::GetU32(p.DataAt(300, 4)), 2u);  // departments 10 and 20
  EXPECT_EQ(core::GetU32(p.DataAt(304, 4)), 3u);
}

// Routine 86 fits a page cache to a table once; the same geometry again answers false.
TEST_F(DbRoutinesTest, ATableIsGivenAFittedPageCacheOnce) {
  // Cell 108 holds a table made from PERS by department, with two records for the codes 10 and 20.
  // Its first fitting answers 1 and its second 0, yet PERS still answers 1 afterwards, so the
  // fitting is remembered per table. The counts show that the records remain readable.
  tLinesRunner p;
  EXPECT_EQ(Run(p, Open() + "load 104 4\npushs \"КодОтдела\"\ncall 67\nstore 108 4\n"
                            "load 108 4\ncall 86\nstore 200 1\nload 108 4\ncall 86\nstore 201 1\n"
                            "load 104 4\ncall 86\nstore 202 1\nload 108 4\ncall 60\nstore 300 4\n"
                            "load 104 4\ncall 60\nstore 304 4\nend\n"),
            "");
  EXPECT_EQ(*p.DataAt(200, 1), 1);
  EXPECT_EQ(*p.DataAt(201, 1), 0);
  EXPECT_EQ(*p.DataAt(202, 1), 1);
  EXPECT_EQ(core::GetU32(p.DataAt(300, 4)), 2u);
  EXPECT_EQ(core::GetU32(p.DataAt(304, 4)), 3u);
}

// Routine 189 renames a field of a record the program made; dialogs label the field by it.
TEST_F(DbRoutinesTest, AProgramsRecordFieldTakesANewFullName) {
  tLinesRunner p;
  EXPECT_EQ(Run(p, "pushw 400\npushb 5\npushw 1\npushs \"REC\"\npushs \"Запись\"\ncall 110\n"
                   "load 400 4\npushb 1\npushb 20\npushs \"\"\npushs \"Имя полностью\"\npushs \"ИМЯ\"\ncall 111\n"
                   "load 400 4\npushs \"ИМЯ\"\npushb 10\npushs \"Новое имя\"\ncall 189\nend\n"),
            "");
  // The record belongs to the runner and is looked up by the number in cell 400, so it must be
  // examined while the runner is alive. The cast also confirms what kind of object the number
  // refers to.
  auto* r = dynamic_cast<dblayer::tRecord*>(p.Objects().Find(core::GetU32(p.DataAt(400, 4))));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->FullFieldSelfName(1), "Новое имя");
  EXPECT_EQ(r->FieldSelfName(1), "ИМЯ");
}

// Both programs share the part that begins a transaction and adds person 4; only their endings
// differ. The first makes an invalid call and stops with error 4, the second commits with the
// value kept in cell 202.
TEST_F(DbRoutinesTest, AFailingProgramsTransactionIsRolledBack) {
  tLinesRunner p;
  const std::string add = Open() +
                          "load 104 4\ncall 136\nstore 200 1\npushw 202\npushb 4\ncall 138\nstore 201 1\n"
                          "load 104 4\npushl 0\ncall 131\nstore 110 4\n"
                          "pushl 4\nstore 300 4\nload 110 4\npushb 18\npushs \"КодЛица\"\npushb 10\npushw 300\npushb 5\ncall 57\n"
                          "load 104 4\nload 110 4\ncall 132\nstore 304 4\n";
  const std::string message = Run(p, add + "pushb 1\npushb 1\ncall 0\nend\n");
  EXPECT_NE(message.find("Ошибка 4 по адресу"), std::string::npos) << message;
  EXPECT_FALSE(dblayer::IsTransaction());
  EXPECT_EQ(PersCount(), 3);
  // The same program committing keeps its record.
  tLinesRunner q;
  // Key 4 can be added again because the first attempt was undone, and the count goes from 3 to 4.
  EXPECT_EQ(Run(q, add + "load 202 2\npushb 1\ncall 139\nend\n"), "");
  EXPECT_FALSE(dblayer::IsTransaction());
  EXPECT_EQ(PersCount(), 4);
}

}  // namespace
}  // namespace forms
