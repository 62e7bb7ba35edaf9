// Selections, sorts and deletes driven through dbltool open, and an add of this test (as a
// station of its own) that meets the key another program took meanwhile.
#include <fstream>

#include "dblayer/engine_start.h"
#include "tests/dblayer/tool_db_fixture.h"
#include "core/scoped_hook.h"

namespace dblayer::testing {
namespace {

// Two linked tables: ORDERS carries the client's ID, so deleting a client can meet references. The
// tables are created by Fill or by the test itself.
class SelectToolTest : public ToolDbTest {
 protected:
  void SetUp() override {
    ToolDbTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeDescription("SHOP.ZST", "database\n"
                                                        "field ID 13\n"
                                                        "field NAME 1 size=20\n"
                                                        "field GRADE 13\n"
                                                        "field NO 13\n"
                                                        "table CLIENTS mode=7\n"
                                                        "use ID flags=0xD000\n"
                                                        "use NAME flags=0x1000\n"
                                                        "use GRADE flags=0x1000\n"
                                                        "table ORDERS mode=7\n"
                                                        "use NO flags=0x5020\n"
                                                        "use ID flags=0x3000\n"));
  }
  // Three clients and orders of clients 1, 2, 2, 3.
  static void Fill(ToolProcess& p) {
    EXPECT_EQ(Ask(p, "create CLIENTS"), "created CLIENTS");
    EXPECT_EQ(Ask(p, "create ORDERS"), "created ORDERS");
    EXPECT_EQ(Ask(p, "add CLIENTS ID=1 NAME=Ivanov GRADE=30"), "added 1");
    EXPECT_EQ(Ask(p, "add CLIENTS ID=2 NAME=Petrov GRADE=10"), "added 2");
    EXPECT_EQ(Ask(p, "add CLIENTS ID=3 NAME=Sidorov GRADE=20"), "added 3");
    // Orders are added without NO, which the table then numbers 1 to 4. Each answer is read at
    // once, so that the next Ask does not take an old line for its own.
    for (int client : {1, 2, 2, 3})
      p.Send("add ORDERS ID=" + std::to_string(client)), p.Line();
  }
};

TEST_F(SelectToolTest, SelectSortAndDeleteThroughTheTool) {
  auto p = Open("FIRST");
  Fill(*p);
  // Each command works on the selection left by the one before. GRADE above 15 keeps Ivanov (30)
  // and Sidorov (20), the mask adds Petrov, and the range takes out Petrov again, whose 10 lies
  // between 5 and 15.
  EXPECT_EQ(Ask(*p, "select CLIENTS 1 2 GRADE 15"), "selected 2");
  EXPECT_EQ(Ask(*p, "mask CLIENTS 2 NAME p* i"), "selected 3");
  EXPECT_EQ(Ask(*p, "range CLIENTS 4 2 GRADE 15 5"), "selected 2");
  // The minus after the field name sorts downward: 30 before 20.
  EXPECT_EQ(Ask(*p, "sort CLIENTS GRADE-"), "sorted 2");
  EXPECT_EQ(List(*p, "list CLIENTS ID GRADE"),
            (std::vector<std::string>{"1 ID=1 GRADE=30", "2 ID=3 GRADE=20"}));
  EXPECT_EQ(Ask(*p, "sort CLIENTS NAME"), "sorted 2");
  EXPECT_EQ(List(*p, "list CLIENTS NAME"),
            (std::vector<std::string>{"1 NAME=Ivanov", "2 NAME=Sidorov"}));
  // The message comes in more than one line, so its parts are awaited in order instead of
  // comparing a single answer.
  p->Send("select CLIENTS 1 0 NOSUCH 1");
  EXPECT_TRUE(p->Expect(Utf8(u8"Поле таблицы отсутствует в описателе"))) << p->seen_;
  EXPECT_TRUE(p->Expect(Utf8(u8"Таблица : CLIENTS, поле : NOSUCH."))) << p->seen_;

  // A referenced client stays; the orders of client 2 go.
  p->Send("delete CLIENTS 1");
  EXPECT_TRUE(p->Expect(Utf8(u8"Запись не удалена, поскольку на неё обнаружены ссылки."))) << p->seen_;
  // The count is that of the selection, still Ivanov and Sidorov.
  EXPECT_EQ(Ask(*p, "count CLIENTS"), "count 2");
  EXPECT_EQ(Ask(*p, "select ORDERS 1 0 ID 2"), "selected 2");
  // "all" means the current selection, the two orders of client 2, and not the whole table; the
  // second station below still finds the orders 1 and 4.
  EXPECT_EQ(Ask(*p, "delete ORDERS all"), "deleted, left 0");
  // After that delete the selection is empty, so even position 1 does not exist.
  EXPECT_EQ(Ask(*p, "delete ORDERS 1"),
            Utf8(u8"Неверный номер записи для удаления. Номер 1, таблица ORDERS"));

  auto second = Open("SECOND");
  EXPECT_EQ(List(*second, "list ORDERS NO ID"),
            (std::vector<std::string>{"1 NO=1 ID=1", "2 NO=4 ID=3"}));
  p->Send("quit");
  second->Send("quit");
  EXPECT_EQ(p->Wait(), 1);  // its refused commands failed
  EXPECT_EQ(second->Wait(), 0);
}

TEST_F(SelectToolTest, AddThroughANarrowedSelectionShowsTheNewRecord) {
  auto p = Open("FIRST");
  Fill(*p);
  // Only Ivanov has GRADE 30. The records added below have the same grade, so they fit the
  // condition of the selection.
  EXPECT_EQ(Ask(*p, "select CLIENTS 1 0 GRADE 30"), "selected 1");
  EXPECT_EQ(Ask(*p, "add CLIENTS ID=4 NAME=Orlov GRADE=30"), "added 4");
  EXPECT_EQ(Ask(*p, "count CLIENTS"), "count 2");
  // Inside a transaction of the caller's own it joins at the commit; a rollback leaves the
  // selection as it was.
  EXPECT_EQ(Ask(*p, "begin CLIENTS"), "begun");
  EXPECT_EQ(Ask(*p, "add CLIENTS ID=5 NAME=Popov GRADE=30"), "added 5");
  // Popov is already added but not committed, so the count stays at Ivanov and Orlov.
  EXPECT_EQ(Ask(*p, "count CLIENTS"), "count 2");
  EXPECT_EQ(Ask(*p, "commit"), "committed");
  EXPECT_EQ(List(*p, "list CLIENTS ID"), (std::vector<std::string>{"1 ID=1", "2 ID=4", "3 ID=5"}));
  EXPECT_EQ(Ask(*p, "begin CLIENTS"), "begun");
  EXPECT_EQ(Ask(*p, "add CLIENTS ID=6 NAME=Volkov GRADE=30"), "added 6");
  EXPECT_EQ(Ask(*p, "rollback"), "rolled back");
  // Volkov was answered as added, yet after the rollback the list is the same as before the
  // transaction.
  EXPECT_EQ(List(*p, "list CLIENTS ID"), (std::vector<std::string>{"1 ID=1", "2 ID=4", "3 ID=5"}));
  p->Send("quit");
  EXPECT_EQ(p->Wait(), 0);
}

// The hook is a plain function and cannot capture a local, so it reaches the test's vector through
// this pointer. It must be set before the hook can be called.
std::vector<int>* g_asked = nullptr;
bool AgreeToRepeat(int arg) {
  g_asked->push_back(arg);
  // Agrees to each repeat; refusing is not tried here.
  return true;
}

TEST_F(SelectToolTest, AddMeetingAnotherStationsKeyRepeatsThroughTheHook) {
  auto other = Open("OTHER");
  EXPECT_EQ(Ask(*other, "create CLIENTS"), "created CLIENTS");
  EXPECT_EQ(Ask(*other, "create ORDERS"), "created ORDERS");
  EXPECT_EQ(Ask(*other, "add ORDERS ID=1"), "added 1");

  EngineRun run;
  // The test process takes part as a station of its own, under another name than the tool's OTHER.
  run.init.station_name = "TESTST";
  run.init.time_out = 0;
  run.Start(dir_.path(), dir_ / "TRANS", kZnModeShared);
  TSubd* db = DataBaseOpen(zst_, true);
  ASSERT_NE(db, nullptr);
  std::vector<int> asked;
  g_asked = &asked;
  {
    // The hook is installed for this block only and is gone before the engine stops.
    core::ScopedHook<&SetKeyRepeatHook> repeat(AgreeToRepeat);
    auto* orders = dynamic_cast<tTabSelect*>(db->GetSubTable("ORDERS"));
    ASSERT_NE(orders, nullptr);
    tSimTable* change = orders->CreateChangeTab(0);
    // The key is proposed when the change record is created: order 1 exists, so NO is 2. Nothing
    // holds that number for this station, which lets the other program take it.
    EXPECT_EQ(change->Rec()->GetAsIntegerByNumber(1), 2);
    change->Rec()->SetAsIntegerByNumber(2, 7);
    // The other program takes key 2 first.
    EXPECT_EQ(Ask(*other, "add ORDERS NO=2 ID=5"), "added 2");
    // Key 2 is now taken, so the add repeats with the next one. The new key is both returned and
    // written back into the change record.
    EXPECT_EQ(orders->AddSimDomain(change), 3);
    EXPECT_EQ(change->Rec()->GetAsIntegerByNumber(1), 3);
    // The hook was asked twice, first with 1 and then with 0.
    EXPECT_EQ(asked, (std::vector<int>{1, 0}));
    // The change record came from the table object, so it is disposed of first.
    core::DisposeObject(change);
    core::DisposeObject(orders);
  }
  run.Stop();
  EXPECT_EQ(Ask(*other, "touch ORDERS"), "changed");
  // Both records with their own keys: the other program's order kept 2, and this test's order went
  // in as 3.
  EXPECT_EQ(List(*other, "list ORDERS NO ID"),
            (std::vector<std::string>{"1 NO=1 ID=1", "2 NO=2 ID=5", "3 NO=3 ID=7"}));
  other->Send("quit");
  EXPECT_EQ(other->Wait(), 0);
}

}  // namespace
}  // namespace dblayer::testing
