// Programs over one database: dbltool open creates a table, adds, changes and lists records,
// and a second dbltool, or this test as another station, sees and waits for its work.
#include <algorithm>
#include <fstream>

#include "dblayer/engine_start.h"
#include "engine/context.h"
#include "platform/testing/fake_clock.h"
#include "tests/dblayer/tool_db_fixture.h"

namespace dblayer::testing {
namespace {

class OpenToolTest : public ToolDbTest {
 protected:
  void SetUp() override {
    ToolDbTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeDescription("BASE.ZST", "database\n"
                                                        "field NAME 1 size=20\n"
                                                        "field QTY 11\n"
                                                        "table GOODS mode=7\n"
                                                        "use NAME flags=0x5000\n"
                                                        "use QTY flags=0x1000\n"));
  }
};

TEST_F(OpenToolTest, SecondProgramSeesChangesAfterTouch) {
  auto first = Open("FIRST");
  EXPECT_EQ(Ask(*first, "create GOODS"), "created GOODS");
  EXPECT_EQ(Ask(*first, "add GOODS NAME=apple QTY=5"), "added 1");
  EXPECT_EQ(Ask(*first, "add GOODS NAME=pear QTY=7"), "added 2");
  EXPECT_EQ(Ask(*first, "change GOODS 2 QTY=70"), "changed 2");
  EXPECT_EQ(List(*first, "list GOODS"),
            (std::vector<std::string>{"1 NAME=apple QTY=5", "2 NAME=pear QTY=70"}));
  // A duplicate key: the engine's message, nothing added.
  first->Send("add GOODS NAME=apple QTY=1");
  EXPECT_TRUE(first->Expect(Utf8(u8"Найден дубликат уникального ключа."))) << first->seen_;
  EXPECT_TRUE(first->Expect(Utf8(u8"Код: 25."))) << first->seen_;
  EXPECT_EQ(Ask(*first, "count GOODS"), "count 2");

  auto second = Open("SECOND");
  EXPECT_EQ(Ask(*second, "count GOODS"), "count 2");
  EXPECT_EQ(Ask(*first, "add GOODS NAME=plum QTY=9"), "added 3");
  EXPECT_EQ(Ask(*second, "count GOODS"), "count 2");
  EXPECT_EQ(Ask(*second, "touch GOODS"), "changed");
  EXPECT_EQ(Ask(*second, "touch GOODS"), "unchanged");
  EXPECT_EQ(List(*second, "list GOODS QTY NAME"),
            (std::vector<std::string>{"1 QTY=5 NAME=apple", "2 QTY=70 NAME=pear",
                                      "3 QTY=9 NAME=plum"}));

  // A rolled back add leaves nothing.
  EXPECT_EQ(Ask(*first, "begin GOODS"), "begun");
  EXPECT_EQ(Ask(*first, "add GOODS NAME=fig QTY=1"), "added 4");
  EXPECT_EQ(Ask(*first, "rollback"), "rolled back");
  EXPECT_EQ(Ask(*second, "touch GOODS"), "unchanged");
  EXPECT_EQ(Ask(*first, "count GOODS"), "count 3");
  // Bad commands get the system's message or the tool's, and the session goes on.
  first->Send("add NOSUCH NAME=x");
  EXPECT_TRUE(first->Expect(Utf8(u8"Таблица : NOSUCH."))) << first->seen_;
  EXPECT_EQ(Ask(*first, "add GOODS QTY"), "KEY=VALUE expected: QTY");
  EXPECT_EQ(Ask(*first, "frobnicate"), "unknown: frobnicate");
  // A record past the last is no record to change.
  EXPECT_EQ(Ask(*first, "change GOODS 4 QTY=1"), Utf8(u8"Неверный номер записи для изменения. Номер 4, таблица GOODS"));
  EXPECT_EQ(Ask(*first, "count GOODS"), "count 3");
  first->Send("quit");
  second->Send("quit");
  // The bad commands failed; the second program's all did their work.
  EXPECT_EQ(first->Wait(), 1);
  EXPECT_EQ(second->Wait(), 0);
}

// A command that fails says why and the session goes on, but the program then ends with 1, as
// its other commands do on a failure, so that a script sees it; a session where every command
// did its work ends with 0, whether quit or its input ends it.
TEST_F(OpenToolTest, AFailedCommandEndsTheProgramWithOneOnceTheRestHaveRun) {
  const struct {
    const char* command;
    std::string said;  // what it answers, or a line of it
    int status;
  } cases[] = {
      {"list GOODS QTY", "1 QTY=5", 0},
      {"add GOODS NAME=apple QTY=1", Utf8(u8"Найден дубликат уникального ключа."), 1},
      {"add NOSUCH NAME=x", Utf8(u8"Таблица : NOSUCH."), 1},
      {"add GOODS QTY", "KEY=VALUE expected: QTY", 1},
      {"change GOODS 9 QTY=1", Utf8(u8"Неверный номер записи для изменения. Номер 9, таблица GOODS"), 1},
      {"frobnicate", "unknown: frobnicate", 1},
  };
  {
    auto maker = Open("MAKER");
    ASSERT_EQ(Ask(*maker, "create GOODS"), "created GOODS");
    ASSERT_EQ(Ask(*maker, "add GOODS NAME=apple QTY=5"), "added 1");
    maker->Send("quit");
    ASSERT_EQ(maker->Wait(), 0);
  }
  for (const auto& c : cases) {
    for (const bool quit : {true, false}) {
      SCOPED_TRACE(std::string(c.command) + (quit ? ", then quit" : ", then the input ends"));
      auto p = Open("CASE");
      p->Send(c.command);
      // The commands after it still run, and its output stays as it was.
      p->Send("count GOODS");
      if (quit) p->Send("quit");
      p->EndInput();
      const std::string out = p->Rest();
      EXPECT_NE(out.find(c.said), std::string::npos) << out;
      EXPECT_NE(out.find("count 1\n"), std::string::npos) << out;
      EXPECT_EQ(p->Wait(), c.status) << out;
    }
  }
}

// Values the fields cannot hold are refused with the word as it was given, Cyrillic names
// readable, and nothing is added: a number past 32 bits is not cut to its low bits, a code
// level past a byte not cut to its low byte.
TEST_F(OpenToolTest, ValuesTheFieldsCannotHoldAreRefusedNotCut) {
  ASSERT_NO_FATAL_FAILURE(MakeDescription("NUM.ZST", Utf8(u8"database\n"
                                                          u8"field Код 13\n"
                                                          u8"field Дата 4\n"
                                                          u8"field CODE 21 size=3\n"
                                                          u8"table NUMS mode=7\n"
                                                          u8"use Код flags=0x5000\n"
                                                          u8"use Дата flags=0x1000\n"
                                                          u8"use CODE flags=0x1000\n"),
                                              "num.txt"));
  auto p = Open("NUMS");
  ASSERT_EQ(Ask(*p, "create NUMS"), "created NUMS");
  EXPECT_EQ(Ask(*p, Utf8(u8"add NUMS Код=99999999999")), Utf8(u8"out of the field's range: Код=99999999999"));
  EXPECT_EQ(Ask(*p, Utf8(u8"add NUMS Код=-2147483649")), Utf8(u8"out of the field's range: Код=-2147483649"));
  EXPECT_EQ(Ask(*p, Utf8(u8"add NUMS Код=1 Дата=31.02.2024")),
            Utf8(u8"not a date (dd.mm.yyyy or a day number): Дата=31.02.2024"));
  EXPECT_EQ(Ask(*p, Utf8(u8"add NUMS Код=1 Дата=xx")), Utf8(u8"not a whole number: Дата=xx"));
  EXPECT_EQ(Ask(*p, Utf8(u8"add NUMS Код")), Utf8(u8"KEY=VALUE expected: Код"));
  EXPECT_EQ(Ask(*p, Utf8(u8"add NUMS Код=1 CODE=1.300")), "not a code (levels 1.2.3, each at most 255): CODE=1.300");
  EXPECT_EQ(Ask(*p, Utf8(u8"add NUMS Код=1 CODE=1.x")), "not a code (levels 1.2.3, each at most 255): CODE=1.x");
  EXPECT_EQ(Ask(*p, "count NUMS"), "count 0");
  EXPECT_EQ(Ask(*p, Utf8(u8"add NUMS Код=2147483647 CODE=1.255")), "added 1");
  EXPECT_EQ(Ask(*p, Utf8(u8"add NUMS Код=-2147483647")), "added 2");
  EXPECT_EQ(List(*p, "list NUMS"),
            (std::vector<std::string>{Utf8(u8"1 Код=2147483647 Дата=0 CODE=1.255"),
                                      Utf8(u8"2 Код=-2147483647 Дата=0 CODE=")}));
  p->Send("quit");
  EXPECT_EQ(p->Wait(), 1);  // the refused values failed their commands
}

// A real field takes a decimal fraction (which has no exact binary value) as its nearest value;
// a number past the type's range, or so small that it would become zero, is refused.
TEST_F(OpenToolTest, RealFieldsTakeDecimalFractionsAndRefuseNumbersPastTheirRange) {
  ASSERT_NO_FATAL_FAILURE(MakeDescription("REAL.ZST", Utf8(u8"database\n"
                                                           u8"field Сумма 17 dec=2\n"
                                                           u8"field Вес 14 dec=1\n"
                                                           u8"table REALS mode=7\n"
                                                           u8"use Сумма flags=0x1000\n"
                                                           u8"use Вес flags=0x1000\n"),
                                              "real.txt"));
  auto p = Open("REALS");
  ASSERT_EQ(Ask(*p, "create REALS"), "created REALS");
  EXPECT_EQ(Ask(*p, Utf8(u8"add REALS Сумма=1e400")), Utf8(u8"out of the field's range: Сумма=1e400"));
  EXPECT_EQ(Ask(*p, Utf8(u8"add REALS Сумма=1e-400")), Utf8(u8"out of the field's range: Сумма=1e-400"));
  EXPECT_EQ(Ask(*p, Utf8(u8"add REALS Вес=1e39")), Utf8(u8"out of the field's range: Вес=1e39"));
  EXPECT_EQ(Ask(*p, "count REALS"), "count 0");
  EXPECT_EQ(Ask(*p, Utf8(u8"add REALS Сумма=2.675 Вес=0.3")), "added 1");
  EXPECT_EQ(Ask(*p, Utf8(u8"add REALS Сумма=-1234567.6 Вес=2.6")), "added 2");
  // list shows reals with their field's decimals; 2.675 is stored a hair below itself.
  EXPECT_EQ(List(*p, "list REALS"), (std::vector<std::string>{Utf8(u8"1 Сумма=2.67 Вес=0.3"),
                                                              Utf8(u8"2 Сумма=-1234567.60 Вес=2.6")}));
  EXPECT_EQ(List(*p, Utf8(u8"list REALS Вес")),
            (std::vector<std::string>{Utf8(u8"1 Вес=0.3"), Utf8(u8"2 Вес=2.6")}));
  p->Send("quit");
  // The refused values failed their commands.
  EXPECT_EQ(p->Wait(), 1);
}

// A text longer than its field is refused, not cut to the field's width; a field of one
// character takes a letter (Cyrillic in the system's code page) and lists it back.
TEST_F(OpenToolTest, TextsAreRefusedWhenLongerThanTheFieldAndOneCharacterFieldsWork) {
  ASSERT_NO_FATAL_FAILURE(MakeDescription("TXT.ZST", Utf8(u8"database\n"
                                                          u8"field Имя 1 size=5\n"
                                                          u8"field Счёт 6 size=3\n"
                                                          u8"field Буква 3\n"
                                                          u8"table TXT mode=7\n"
                                                          u8"use Имя flags=0x1000\n"
                                                          u8"use Счёт flags=0x1000\n"
                                                          u8"use Буква flags=0x1000\n"),
                                              "txt.txt"));
  auto p = Open("TXT");
  ASSERT_EQ(Ask(*p, "create TXT"), "created TXT");
  EXPECT_EQ(Ask(*p, Utf8(u8"add TXT Имя=Анна%20Б")),
            Utf8(u8"too long for the field (at most 5 characters): Имя=Анна%20Б"));
  EXPECT_EQ(Ask(*p, Utf8(u8"add TXT Счёт=1234")), Utf8(u8"too long for the field (at most 3 characters): Счёт=1234"));
  EXPECT_EQ(Ask(*p, "count TXT"), "count 0");
  EXPECT_EQ(Ask(*p, Utf8(u8"add TXT Имя=Анна%20 Счёт=123 Буква=Ж")), "added 1");
  EXPECT_EQ(Ask(*p, Utf8(u8"add TXT Имя=Ян Счёт=12")), "added 2");
  p->Send(Utf8(u8"change TXT 2 Буква=ab"));
  EXPECT_TRUE(p->Expect(Utf8(u8"Ошибка установки поля инт. записи: некорректное значение. Запись \"TXT\", "
                              u8"поле \"Буква\", значение \"ab\", должен быть 1 символ.")))
      << p->seen_;
  EXPECT_EQ(Ask(*p, Utf8(u8"change TXT 2 Буква=z")), "changed 2");
  EXPECT_EQ(List(*p, "list TXT"), (std::vector<std::string>{Utf8(u8"1 Имя=Анна Счёт=123 Буква=Ж"),
                                                            Utf8(u8"2 Имя=Ян Счёт=12 Буква=z")}));
  p->Send("quit");
  EXPECT_EQ(p->Wait(), 1);  // the refused values failed their commands
}

// The verbs of open are one table: a verb given too few or too many words is answered as
// unknown and does nothing, the session goes on, and --help names every verb it takes.
TEST_F(OpenToolTest, AVerbWithTheWrongNumberOfWordsIsUnknownAndDoesNothing) {
  auto tool = Open("WORDS");
  ASSERT_EQ(Ask(*tool, "create GOODS"), "created GOODS");
  ASSERT_EQ(Ask(*tool, "add GOODS NAME=apple QTY=5"), "added 1");
  for (const char* line : {"change GOODS", "delete GOODS", "delete GOODS 1 2", "select GOODS 1 1 NAME",
                           "range GOODS 1 1 NAME a b c", "fun GOODS NAME", "get GOODS NAME",
                           "sab GOODS 1 NAME", "sab GOODS reset now", "by-date GOODS 1 2 3 4",
                           "stat show now", "code-move GOODS 1"})
    EXPECT_EQ(Ask(*tool, line), std::string("unknown: ") + line);
  EXPECT_EQ(List(*tool, "list GOODS"), (std::vector<std::string>{"1 NAME=apple QTY=5"}));
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 1);  // the unknown ones failed

  ToolProcess help({"--help"});
  const std::string text = help.Rest(kLineDeadlineMillis);
  EXPECT_EQ(help.Wait(), 0);
  for (const char* verb : {"create T", "add T F=V...", "sab T COND F V1 [V2] [--op N]", "code-defrag T",
                           "keyin A B F[;F...]", "stat start|stop|clear|show|report", "rollback", "quit"})
    EXPECT_NE(text.find(std::string("\n      ") + verb), std::string::npos) << verb;
}

// Batches and joins through the tool: two tables linked by a kind number.
// PLAIN(NAME, CALC not stored, NUM): the description dbltool makes from these lines, and
// the same description with one byte of NUM's flags damaged (0x1000 becomes 0x10FF).
constexpr const char* kPlainSource =
    "database\n"
    "field NAME 1 size=10\n"
    "field CALC 13\n"
    "field NUM 13\n"
    "table PLAIN mode=7\n"
    "use NAME flags=0x1000\n"
    "use CALC flags=0x1080\n"
    "use NUM flags=0x1000\n";

class NotStoredFieldTest : public ToolDbTest {
 protected:
  void SetUp() override {
    ToolDbTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeDescription("PLAIN.ZST", kPlainSource));
  }
};

TEST_F(NotStoredFieldTest, StoredFieldsKeepTheirPlaceInTheRecord) {
  auto p = Open("FIRST");
  EXPECT_EQ(Ask(*p, "create PLAIN"), "created PLAIN");
  EXPECT_EQ(Ask(*p, "add PLAIN NAME=x NUM=5 CALC=7"), "added 1");
  EXPECT_EQ(Ask(*p, "add PLAIN NAME=y NUM=6"), "added 2");
  EXPECT_EQ(List(*p, "list PLAIN NAME NUM"), (std::vector<std::string>{"1 NAME=x NUM=5", "2 NAME=y NUM=6"}));
  EXPECT_EQ(Ask(*p, "select PLAIN 1 0 NUM 6"), "selected 1");
  p->Send("quit");
  EXPECT_EQ(p->Wait(), 0);

  // The stored record is NAME then NUM, byte for byte; CALC has an element of no length.
  EngineRun run;
  run.init.station_name = "TESTST";
  run.Start(dir_.path(), dir_ / "TRANS", kZnModeShared);
  TSubd* db = DataBaseOpen(zst_, true);
  ASSERT_NE(db, nullptr);
  TSubSchema* plain = db->Schema()->FindSubSchemaAddr("PLAIN");
  ASSERT_NE(plain, nullptr);
  std::vector<int> sizes;
  for (const engine::tElemDesc& e : ReadTableDef(*plain)) sizes.push_back(e.size);
  EXPECT_EQ(sizes, (std::vector<int>{11, 0, 4}));
  auto* t = dynamic_cast<TZnTable*>(db->GetSubTable("PLAIN"));
  ASSERT_NE(t, nullptr);
  engine::tTableInfo info;
  ASSERT_GE(engine::znTableInfo(t->TableHandle(), info), 0);
  ASSERT_EQ(info.record_length, 15u);
  Bytes image(3 + info.record_length, 0);
  ASSERT_GE(engine::znReadRecord(nullptr, t->TableHandle(), 1, image.data()), 0);
  // The engine keeps texts blank-padded.
  EXPECT_EQ(Bytes(image.begin() + 3, image.end()),
            (Bytes{'x', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 5, 0, 0, 0}));
  core::DisposeObject(t);
  run.Stop();
}

TEST_F(NotStoredFieldTest, DescriptionWhoseStoredFieldsDifferFromTheTableIsRefused) {
  auto p = Open("FIRST");
  EXPECT_EQ(Ask(*p, "create PLAIN"), "created PLAIN");
  EXPECT_EQ(Ask(*p, "add PLAIN NAME=x NUM=5"), "added 1");
  p->Send("quit");
  EXPECT_EQ(p->Wait(), 0);
  const Bytes good = FileBytes(zst_);
  std::string source = kPlainSource;
  source.replace(source.find("NUM flags=0x1000"), 16, "NUM flags=0x10FF");
  ASSERT_NO_FATAL_FAILURE(MakeDescription("PLAIN.ZST", source, "damaged.txt"));
  const Bytes damaged = FileBytes(zst_);
  ASSERT_EQ(damaged.size(), good.size());
  size_t differing = 0;
  for (size_t i = 0; i < good.size(); ++i) differing += good[i] != damaged[i];
  EXPECT_EQ(differing, 1u);

  const std::string refused = Utf8(u8"Описатель таблицы \"PLAIN\" не соответствует описанию в ZST");
  auto q = Open("SECOND");
  EXPECT_EQ(Ask(*q, "add PLAIN NAME=y NUM=6"), refused);
  EXPECT_EQ(Ask(*q, "list PLAIN"), refused);
  q->Send("quit");
  EXPECT_EQ(q->Wait(), 1);  // its refused commands failed
  // Nothing was lost: the right description reads the record again.
  ASSERT_NO_FATAL_FAILURE(MakeDescription("PLAIN.ZST", kPlainSource));
  auto r = Open("THIRD");
  EXPECT_EQ(List(*r, "list PLAIN NAME NUM"), (std::vector<std::string>{"1 NAME=x NUM=5"}));
  r->Send("quit");
  EXPECT_EQ(r->Wait(), 0);
}

class BatchToolTest : public OpenToolTest {
 protected:
  void SetUp() override {
    OpenToolTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeDescription("SHOP.ZST", "database\n"
                                                        "field NAME 1 size=20\n"
                                                        "field KIND 11\n"
                                                        "field KNAME 1 size=10\n"
                                                        "table ITEMS mode=7\n"
                                                        "use NAME flags=0x5000\n"
                                                        "use KIND flags=0x1000\n"
                                                        "table KINDS mode=7\n"
                                                        "use KIND flags=0x5000\n"
                                                        "use KNAME flags=0x1000\n", "shop.txt"));
  }
};

TEST_F(BatchToolTest, BatchAddModifyAndJoinedGroups) {
  auto p = Open("FIRST");
  ASSERT_EQ(Ask(*p, "create ITEMS"), "created ITEMS");
  ASSERT_EQ(Ask(*p, "create KINDS"), "created KINDS");
  // Every second record skipped: half of them added.
  EXPECT_EQ(Ask(*p, "batch-add ITEMS 6 --skip-odd"), "batch added 3");
  EXPECT_EQ(List(*p, "list ITEMS"),
            (std::vector<std::string>{"1 NAME=b2 KIND=2", "2 NAME=b4 KIND=4", "3 NAME=b6 KIND=6"}));
  EXPECT_EQ(Ask(*p, "batch-modify ITEMS KIND=4"), "batch modified 3");
  EXPECT_EQ(Ask(*p, "batch-add KINDS 4"), "batch added 4");
  std::vector<std::string> rows = List(*p, "join ITEMS KIND KINDS KIND");
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"NAME=b2 KIND=4 KIND=4 KNAME=b4",
                                            "NAME=b4 KIND=4 KIND=4 KNAME=b4",
                                            "NAME=b6 KIND=4 KIND=4 KNAME=b4"}));
  // Grouped by a field of the second table, counted by the first's.
  EXPECT_EQ(List(*p, "join ITEMS KIND KINDS KIND --group KNAME --count"),
            (std::vector<std::string>{Utf8(u8"KNAME=b4 Количество( KIND )=3")}));
  // A batch that would make a duplicate key changes nothing.
  p->Send("batch-modify KINDS KIND=1");
  EXPECT_TRUE(p->Expect(Utf8(u8"Код: 25."))) << p->seen_;
  EXPECT_EQ(List(*p, "list KINDS KIND"),
            (std::vector<std::string>{"1 KIND=1", "2 KIND=2", "3 KIND=3", "4 KIND=4"}));
  p->Send("quit");
  EXPECT_EQ(p->Wait(), 1);  // the refused batch failed
}

// The delays the wait hook was called with; it agrees `g_agree` times.
std::vector<int32_t>* g_delays = nullptr;
int g_agree = 0;
ToolProcess* g_holder = nullptr;
bool CountingWait(bool show, const std::string&, int32_t delay) {
  if (!show) {
    g_delays->push_back(-1);
    return false;
  }
  g_delays->push_back(delay);
  if (g_holder != nullptr && static_cast<int>(g_delays->size()) == g_agree) {
    // The holder ends its transaction before the last attempt.
    g_holder->Send("commit");
    g_holder->Expect("committed");
  }
  return static_cast<int>(g_delays->size()) <= g_agree;
}

// This test as another station of the database: the engine shared, its transactions in the
// database's TRANS directory as every station keeps them, its time on a fake clock.
class StationTest : public OpenToolTest {
 protected:
  void SetUp() override {
    OpenToolTest::SetUp();
    holder_ = Open("HOLDER");
    ASSERT_EQ(Ask(*holder_, "create GOODS"), "created GOODS");
    init_.temp_directory = dir_.path();
    init_.station_name = "TESTST";
    init_.trans_directory = dir_ / "TRANS";
    init_.mode = kZnModeShared;
    init_.time_out = 0;
    ASSERT_EQ(engine::znCreate(context_), 0);
    ASSERT_EQ(engine::znInit(context_, &init_), 0);
    db_ = DataBaseOpen(zst_, true);
    ASSERT_NE(db_, nullptr);
    g_delays = &delays_;
    g_agree = 0;
    g_holder = nullptr;
    wait_hook_.emplace(CountingWait);
  }
  void TearDown() override {
    wait_hook_.reset();
    ShowLeakObjects();
    engine::znShut(context_);
    holder_->Send("quit");
    holder_->Wait();
    OpenToolTest::TearDown();
  }

  // The engine's waits for the other program move this clock instead of taking time.
  platform::FakeClock clock_{platform::CivilTime{2026, 3, 2, 10, 0, 0, 0, 1},
                             &platform::PosixEnvInstance()};
  platform::ScopedEnv scoped_{&clock_};
  std::unique_ptr<ToolProcess> holder_;
  engine::INIT init_;
  engine::tZnContext* context_ = nullptr;
  TSubd* db_ = nullptr;
  std::vector<int32_t> delays_;
  std::optional<core::ScopedHook<&SetTraStartWaitHook>> wait_hook_;
};

TEST_F(StationTest, StartWaitsWithGrowingDelaysUntilTheHookSaysNo) {
  ASSERT_EQ(Ask(*holder_, "begin GOODS"), "begun");
  g_agree = 3;
  AddTransSub("GOODS");
  int16_t level = -1;
  try {
    StartTransaction(level);
    FAIL();
  } catch (const engine::EZNException& e) {
    EXPECT_EQ(e.Code(), 72);
  }
  ASSERT_EQ(delays_.size(), 5u);
  EXPECT_LT(delays_[0], delays_[1]);
  EXPECT_LT(delays_[1], delays_[2]);
  EXPECT_LE(delays_[2], delays_[3]);
  EXPECT_EQ(delays_[4], -1);
  EXPECT_FALSE(IsTransaction());
  EXPECT_EQ(Ask(*holder_, "commit"), "committed");
}

TEST_F(StationTest, StartWaitsWhileAnotherProgramHoldsTheTable) {
  ASSERT_EQ(Ask(*holder_, "begin GOODS"), "begun");
  g_holder = holder_.get();
  g_agree = 2;
  AddTransSub("GOODS");
  int16_t level = -1;
  StartTransaction(level);
  EXPECT_TRUE(IsTransaction());
  // Two waits, the last attempt succeeds, then the wait indication closes.
  ASSERT_EQ(delays_.size(), 3u);
  EXPECT_EQ(delays_[2], -1);
  Commit(level, true);
  EXPECT_EQ(Ask(*holder_, "begin GOODS"), "begun");
  EXPECT_EQ(Ask(*holder_, "commit"), "committed");
}

}  // namespace
}  // namespace dblayer::testing
