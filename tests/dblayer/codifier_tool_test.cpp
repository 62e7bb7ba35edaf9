// Codifier tables and the record change controller driven through dbltool open, and a second
// station whose correction meets this one's.
#include <fstream>

#include "dblayer/engine_start.h"
#include "tests/dblayer/tool_db_fixture.h"

namespace dblayer::testing {
namespace {

class CodifierToolTest : public ToolDbTest {
 protected:
  void SetUp() override {
    ToolDbTest::SetUp();
    // TREE: a 3-level code, its service byte, a name. GOODS: a main key, two texts and the
    // technical fields.
    ASSERT_NO_FATAL_FAILURE(MakeDescription("TREE.ZST", "database\n"
                                                        "field CODE 21 size=3\n"
                                                        "field SG 10\n"
                                                        "field NAME 1 size=20\n"
                                                        "field ID 13\n"
                                                        "field PRICE 13\n"
                                                        "field WHO 13\n"
                                                        "field ACC 13\n"
                                                        "table TREE mode=7 flags=7\n"
                                                        "use CODE flags=0x5000\n"
                                                        "use SG flags=0x21000\n"
                                                        "use NAME flags=0x1000\n"
                                                        "table GOODS mode=7 flags=7\n"
                                                        "use ID flags=0xD000\n"
                                                        "use NAME flags=0x1000\n"
                                                        "use PRICE flags=0x1000\n"
                                                        "use WHO flags=0x1000 alias=КтоВвел\n"
                                                        "use ACC flags=0x1000 alias=Ответств.\n"
                                                        "table RO mode=7 flags=1\n"
                                                        "use ID flags=0xD000\n"));
  }
  // Ends the program: 1 when a command of its session failed, else 0.
  static void Quit(ToolProcess& p, int status = 0) {
    p.Send("quit");
    EXPECT_EQ(p.Wait(), status);
  }
  // Adds the codes in order; each must be added.
  static void AddCodes(ToolProcess& p, std::initializer_list<const char*> codes) {
    for (const char* code : codes) {
      const std::string answer = p.Ask(std::string("code-add TREE ") + code + " NAME=n" + code);
      EXPECT_EQ(answer.rfind("added ", 0), 0u) << code << ": " << answer;
    }
  }
};

TEST_F(CodifierToolTest, ServiceBytesFollowAddsAndDeletes) {
  auto p = Open("ONE");
  EXPECT_EQ(p->Ask("create TREE"), "created TREE");
  AddCodes(*p, {"1", "1.2"});
  // Level 1 with a child: 255 - 1; the leaf at level 2: 2.
  EXPECT_EQ(p->List("code-list TREE"), (std::vector<std::string>{"1 254", "1.2 2"}));
  AddCodes(*p, {"1.2.1"});
  EXPECT_EQ(p->List("code-list TREE"), (std::vector<std::string>{"1 254", "1.2 253", "1.2.1 3"}));
  // A child without its parent, and deleting an owner, are refused; nothing changes.
  EXPECT_EQ(p->Ask("code-add TREE 2.1"),
            Utf8(u8"Поле \"CODE\" имеет неверное значение 2.1, отсутствует вышестоящий узел кодификатора."));
  EXPECT_EQ(p->Ask("delete TREE 2"), Utf8(u8"Невозможно удалить запись(и) в таблице TREE."));
  EXPECT_EQ(p->Ask("delete TREE all"), Utf8(u8"Невозможно удалить запись(и) в таблице TREE."));
  EXPECT_EQ(p->List("code-list TREE"), (std::vector<std::string>{"1 254", "1.2 253", "1.2.1 3"}));
  // Deleting the only child makes the parent a leaf again.
  EXPECT_EQ(p->Ask("delete TREE 3"), "deleted, left 2");
  EXPECT_EQ(p->List("code-list TREE"), (std::vector<std::string>{"1 254", "1.2 2"}));
  Quit(*p, 1);  // its refused commands failed
}

TEST_F(CodifierToolTest, MovingASubtreeMakesRoomAndKeepsTheTree) {
  auto p = Open("ONE");
  EXPECT_EQ(p->Ask("create TREE"), "created TREE");
  AddCodes(*p, {"1", "1.2", "1.2.1", "3", "3.1", "3.1.1", "3.2"});
  EXPECT_EQ(p->Ask("code-move TREE 1.2 3.1"), "moved 1.2 3.1");
  EXPECT_EQ(p->List("code-list TREE NAME"),
            (std::vector<std::string>{"1 1 NAME=n1", "3 254 NAME=n3", "3.1 253 NAME=n1.2",
                                      "3.1.1 3 NAME=n1.2.1", "3.2 253 NAME=n3.1", "3.2.1 3 NAME=n3.1.1",
                                      "3.3 2 NAME=n3.2"}));
  // Too deep for the code: the move is refused and nothing changes.
  const std::vector<std::string> before = p->List("code-list TREE");
  EXPECT_EQ(p->Ask("code-move TREE 3.1 3.2.1"),
            Utf8(u8"Поддерево не может быть перенесено ввиду его большой глубины."));
  // Below itself: refused as a failed correction.
  EXPECT_EQ(p->Ask("code-move TREE 3 3.1.1"), Utf8(u8"Ошибка редактировани записи с номером 2 таблицы TREE"));
  EXPECT_EQ(p->Ask("code-move TREE 3.3 5.1"),
            Utf8(u8"Поддерево не может быть перенесено , т.к. отсутствует запись с кодом 5."));
  EXPECT_EQ(p->List("code-list TREE"), before);
  // A full level takes nothing more: 254 on the first level, 255 below it.
  AddCodes(*p, {"254", "3.255"});
  const std::string full = Utf8(
      u8"Поддерево не может быть перенесено ввиду заполненности уровня кодификатора, на который производится перенос.");
  EXPECT_EQ(p->Ask("code-move TREE 1 254"), full);
  EXPECT_EQ(p->Ask("code-move TREE 1 3.255"), full);
  EXPECT_EQ(p->Ask("code-move TREE 1 3.4"), "moved 1 3.4");
  Quit(*p, 1);  // its refused commands failed
}

TEST_F(CodifierToolTest, DefragRenumbersWithoutGaps) {
  auto p = Open("ONE");
  EXPECT_EQ(p->Ask("create TREE"), "created TREE");
  AddCodes(*p, {"1", "1.3", "1.3.2", "4"});
  EXPECT_EQ(p->Ask("create GOODS"), "created GOODS");
  EXPECT_EQ(p->Ask("code-defrag TREE"), "defragmented TREE");
  EXPECT_EQ(p->List("code-list TREE NAME"),
            (std::vector<std::string>{"1 254 NAME=n1", "1.1 253 NAME=n1.3", "1.1.1 3 NAME=n1.3.2", "2 1 NAME=n4"}));
  EXPECT_EQ(p->Ask("code-defrag GOODS"),
            Utf8(u8"Дефрагментация невозможна ввиду того, что таблица \"GOODS\" не является кодификатором."));
  // A second station sees the new codes.
  auto q = Open("TWO");
  EXPECT_EQ(q->List("code-list TREE"), (std::vector<std::string>{"1 254", "1.1 253", "1.1.1 3", "2 1"}));
  Quit(*q);
  Quit(*p, 1);  // its refused commands failed
}

TEST_F(CodifierToolTest, ControllerGivesCodesAndRefusesWithoutRights) {
  auto p = Open("ONE");
  for (const char* t : {"TREE", "GOODS", "RO"}) EXPECT_EQ(p->Ask(std::string("create ") + t), std::string("created ") + t);
  // Adds through the controller: the next child of the current record, and a duplicate takes
  // the next sibling.
  AddCodes(*p, {"1"});
  EXPECT_EQ(p->Ask("changer TREE 1 1 NAME=child"), "state 0x0098 number 2");
  EXPECT_EQ(p->Ask("changer TREE 3 2"), "state 0x0098 number 3");
  EXPECT_EQ(p->List("code-list TREE NAME"),
            (std::vector<std::string>{"1 254 NAME=n1", "1.1 2 NAME=child", "1.2 2 NAME=child"}));
  // A correction that changes nothing writes nothing: 0x0080 stays clear.
  EXPECT_EQ(p->Ask("changer GOODS 1 ID=5 NAME=tea PRICE=3"), "state 0x0098 number 1");
  EXPECT_EQ(p->Ask("changer GOODS 2 1 NAME=tea"), "state 0x0028 number 1");
  EXPECT_EQ(p->Ask("changer GOODS 2 1 PRICE=4"), "state 0x00A8 number 1");
  EXPECT_EQ(p->List("list GOODS ID NAME PRICE"), (std::vector<std::string>{"1 ID=5 NAME=tea PRICE=4"}));
  EXPECT_EQ(p->Ask("changer GOODS 4 1"), "state 0x0088 number -1");
  EXPECT_EQ(p->Ask("count GOODS"), "count 0");
  // Correcting on an empty table, and correcting without the right, are refused.
  EXPECT_EQ(p->Ask("changer GOODS 2 1 PRICE=1"), Utf8(u8"Запрещено изменение данных"));
  EXPECT_EQ(p->Ask("changer RO 1 ID=1"), "state 0x0098 number 1");
  EXPECT_EQ(p->Ask("changer RO 4 1"), Utf8(u8"Запрещено изменение данных"));
  Quit(*p, 1);  // its refused commands failed
}

// Station ONE begins a correction of the price; station TWO changes the name meanwhile; ONE's
// correction is written and TWO's name stays.
TEST_F(CodifierToolTest, AnotherStationsFieldSurvivesACorrection) {
  auto two = Open("TWO");
  EXPECT_EQ(two->Ask("create GOODS"), "created GOODS");
  EXPECT_EQ(two->Ask("add GOODS ID=1 NAME=tea PRICE=3"), "added 1");

  EngineRun run;
  run.init.station_name = "ONE";
  run.init.time_out = 0;
  run.Start(dir_.path(), dir_ / "TRANS", kZnModeShared);
  TSubd* db = DataBaseOpen(zst_, true);
  ASSERT_NE(db, nullptr);
  {
    core::Owned<tTable> goods(db->GetSubTable("GOODS"));
    ASSERT_NE(goods, nullptr);
    tData_Changer* changer = CreateDataChangerHook(goods.get());
    changer->SetParams(1);
    changer->start_Change_Rec(2);
    EXPECT_EQ(two->Ask("change GOODS 1 NAME=coffee"), "changed 1");
    changer->WorkRecord()->SetAsInteger("PRICE", 9);
    changer->finish_Change_Rec(2);
    EXPECT_EQ(changer->State() & kDcChanged, kDcChanged);
    core::DisposeObject(changer);
  }
  run.Stop();
  EXPECT_EQ(two->Ask("touch GOODS"), "changed");
  EXPECT_EQ(two->List("list GOODS ID NAME PRICE"), (std::vector<std::string>{"1 ID=1 NAME=coffee PRICE=9"}));
  Quit(*two);
}

// Inside a transaction the controller corrects again a record it corrected in it; the
// commit keeps the last correction and the record added beside it.
TEST_F(CodifierToolTest, ControllerCorrectsARecordTwiceInsideATransaction) {
  auto p = Open("ONE");
  EXPECT_EQ(p->Ask("create GOODS"), "created GOODS");
  EXPECT_EQ(p->Ask("changer GOODS 1 ID=5 NAME=tea PRICE=3"), "state 0x0098 number 1");
  EXPECT_EQ(p->Ask("begin GOODS"), "begun");
  EXPECT_EQ(p->Ask("changer GOODS 2 1 PRICE=4"), "state 0x04A8 number 1");
  EXPECT_EQ(p->Ask("changer GOODS 2 1 PRICE=6"), "state 0x04A8 number 1");
  EXPECT_EQ(p->Ask("changer GOODS 1 ID=7 NAME=milk PRICE=1"), "state 0x0698 number 2");
  EXPECT_EQ(p->Ask("commit"), "committed");
  auto q = Open("TWO");
  EXPECT_EQ(q->List("list GOODS ID NAME PRICE"),
            (std::vector<std::string>{"1 ID=5 NAME=tea PRICE=6", "2 ID=7 NAME=milk PRICE=1"}));
  Quit(*q);
  Quit(*p);
}

}  // namespace
}  // namespace dblayer::testing
