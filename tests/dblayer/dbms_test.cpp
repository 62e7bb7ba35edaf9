// Opening databases: the master and its DBMS objects, the main database, the opening events,
// handlers made through the factory on a table's first use, idle handlers and the leak report.
#include <functional>
#include <optional>

#include "core/log_hook.h"
#include "core/scoped_hook.h"
#include "core/system_hooks.h"

#include "dblayer/dbms.h"
#include "dblayer/trans_man.h"
#include "engine/context.h"
#include "engine/error_info.h"
#include "engine/table_api.h"
#include "tests/engine/table_fixture.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

// The hooks below are plain functions, so they reach the running test's vectors through these
// pointers, which DbmsTest::SetUp aims at its members.
std::vector<std::string>* g_log = nullptr;
void CollectLog(void*, std::string_view text) {
  g_log->emplace_back(text);
}
std::vector<std::string>* g_boxes = nullptr;
// Keeps the text and answers 0, so no box waits for a user during the tests.
int CollectBox(const std::string& text, uint16_t) {
  g_boxes->push_back(text);
  return 0;
}
// Counts the handlers PlainHandler made. A test compares it to tell a reused handler from a new
// one.
int g_made = 0;
// A handler that opens no engine table.
tAHandler* PlainHandler(TSubSchema& table) {
  ++g_made;
  return new tAHandler(&table);
}
// One refuser serves all three opening events, since each of them is installed with it and its
// data is read as tEvent_DataBaseOpen.
void Refuse(core::tEventCall& call) {
  static_cast<tEvent_DataBaseOpen*>(call.Data)->Refuse = 1;
}

// Databases without an engine: log lines and message boxes are collected in vectors, and
// descriptions are written to the scratch directory for the tests to open.
class DbmsTest : public DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    g_log = &log_;
    g_boxes = &boxes_;
    g_made = 0;
    log_hook_.emplace(core::LogHook{CollectLog, nullptr});
    box_hook_.emplace(CollectBox);
  }
  void TearDown() override {
    // The leak report comes first, while the hooks still stand, so what it logs or shows goes to
    // the vectors. The hooks are then dropped before the layer itself is shut.
    ShowLeakObjects();
    box_hook_.reset();
    log_hook_.reset();
    DbLayerTest::TearDown();
  }
  // A description file NAME.ZST with the tables, each of the kind given.
  std::string Description(const std::string& name,
                          std::vector<std::pair<std::string, uint8_t>> tables = {{"GOODLIST", 0}}) {
    TSchemaDef def;
    def.PutDataBaseName(name);
    // One string field of length 10, shared by all the tables. An engine table must have a field
    // of size 11 to match it, which is the default of MakeTable below.
    tpSchemaField* f = CreateSchemaField(&def, "F", "", ftString, 10, 0, "");
    for (auto& [t, kind] : tables) {
      TSubSchema* s = CreateSubSchema(&def, t, "", "");
      s->PutSubSchemaKind(kind);
      s->PutModeOpen(open_mode_);
      CreateSubSchemaField(s, f, kFieldData, "", "");
    }
    const std::string file = dir_ / (name + ".ZST");
    SchemaDefWrite(file, def);
    return file;
  }

  // Read when Description runs, so a test must set it before describing the database it is meant
  // for.
  uint16_t open_mode_ = 0;
  std::vector<std::string> log_;
  std::vector<std::string> boxes_;
  // Optional, so that SetUp and TearDown choose the moment each hook is placed and removed, not
  // the fixture's construction.
  std::optional<core::ScopedHook<&core::SetLogHook>> log_hook_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> box_hook_;
};

// Both databases are opened as main, but the first keeps the role and the second is opened as an
// ordinary one. Names are found in any case: "other" finds OTHER and "Base" finds BASE.
TEST_F(DbmsTest, SecondMainDatabaseIsNotMain) {
  TSubd* first = DataBaseOpen(Description("BASE"), true);
  TSubd* second = DataBaseOpen(Description("OTHER"), true);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetMainSUBD(), first);
  EXPECT_TRUE(IsMainSUBD(first));
  EXPECT_FALSE(IsMainSUBD(second));
  EXPECT_FALSE(IsMainSUBD(nullptr));
  EXPECT_EQ(GetMainDataBase(), first);
  EXPECT_EQ(MainDatabase(), first->Schema());
  EXPECT_EQ(DBMaster()->GetSubdFromName("other"), second);
  EXPECT_EQ(DBMaster()->GetSubdDefFromName("Base"), first->Schema());
  EXPECT_EQ(GetSubdDefFromName("OTHER"), second->Schema());

  // Freeing the main database takes the main reference with it.
  tASubd* p = first;
  // OTHER is still open at this point, yet it does not take over the role: the main references
  // become null. `first` must not be used after this.
  core::DisposeObject(p);
  EXPECT_EQ(GetMainSUBD(), nullptr);
  EXPECT_EQ(GetMainDataBase(), nullptr);
  EXPECT_EQ(MainDatabase(), nullptr);
  EXPECT_EQ(GetSubdDefFromName("BASE"), nullptr);
}

// A refusal at any of the three events gives a null result, not an exception, and the database is
// then absent from the master, from the lookup by name and from the main references.
TEST_F(DbmsTest, RefusedOpeningLeavesNothingOpen) {
  for (const char* id : {kEvDataBaseOpen, kEvDataBaseOpenCheck, kEvMainDataBaseOpen}) {
    SCOPED_TRACE(id);
    core::InstallAppEventHandler(id, core::Proc2EventHandler(Refuse));
    EXPECT_EQ(DataBaseOpen(Description("BASE"), true), nullptr);
    // Removed within the pass, so that the next pass tests its own event alone.
    core::RemoveAppEventHandler(id, core::Proc2EventHandler(Refuse));
    EXPECT_EQ(DBMaster()->Count(), 0);
    EXPECT_EQ(GetSubdDefFromName("BASE"), nullptr);
    EXPECT_EQ(MainDatabase(), nullptr);
    EXPECT_EQ(GetMainSUBD(), nullptr);
  }
  // A database that is not main is not asked the main database's question.
  core::InstallAppEventHandler(kEvMainDataBaseOpen, core::Proc2EventHandler(Refuse));
  EXPECT_NE(DataBaseOpen(Description("BASE"), false), nullptr);
  core::RemoveAppEventHandler(kEvMainDataBaseOpen, core::Proc2EventHandler(Refuse));
}

// The description holds no project of this name; the opening answers null and leaves nothing in
// the master.
TEST_F(DbmsTest, ProjectOfAnotherNameOpensNothing) {
  EXPECT_EQ(ProjectOpenEx(Description("BASE"), true, "NOPROJ", 0), nullptr);
  EXPECT_EQ(DBMaster()->Count(), 0);
}

TEST_F(DbmsTest, TableOpenedTwiceHasOneHandlerFoundByItsFirst8Letters) {
  core::ScopedHook<&SetHandlerFactory> plain(PlainHandler);
  TSubd* db = DataBaseOpen(Description("BASE"), true);
  // Cut to 8 letters, "goodlistmore" is "goodlist", which matches GOODLIST without regard to case.
  // The second open under the plain name must therefore find the same handler.
  tAHandler* h = db->SubSchemaOpen("goodlistmore");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(db->SubSchemaOpen("GOODLIST"), h);
  EXPECT_EQ(g_made, 1);
  EXPECT_EQ(h->Master(), db);
  EXPECT_EQ(h->Kind(), kKindHandler);
  EXPECT_EQ(db->Kind(), kKindSubd);
  EXPECT_EQ(h->GetFileName(), "GOODLIST");

  try {
    db->SubSchemaOpen("nothing");
    FAIL();
  } catch (const EDBException& e) {
    // Code 1 is the answer to a table name the description does not have.
    EXPECT_EQ(e.Code(), 1);
  }

  // Idle: closed by CloseUnusedHandlers; the next open makes a new one.
  db->CloseUnusedHandlers();
  EXPECT_EQ(db->Count(), 0);
  EXPECT_EQ(db->Schema()->FindSubSchemaAddr("GOODLIST")->Handler(), nullptr);
  // The handler was dropped from both the database and the table's description, so the factory is
  // called again and the count goes from 1 to 2.
  db->SubSchemaOpen("GOODLIST");
  EXPECT_EQ(g_made, 2);
  EXPECT_TRUE(db->SubSchemaClose("GOODLIST"));
  // Closing an unknown table just answers false, while opening one raises.
  EXPECT_FALSE(db->SubSchemaClose("NOTHING"));
  EXPECT_EQ(db->Count(), 0);
}

// Kind 2 has a refusal text of its own, kinds 1 and 3 share another, and kind 4 gives a null
// handler without raising.
TEST_F(DbmsTest, DefaultFactoryByTableKind) {
  // The default alone: the codifier factory stands in front of it and takes kind 4.
  core::ScopedHook<&SetHandlerFactory> default_only(nullptr);
  TSubd* db =
      DataBaseOpen(Description("BASE", {{"SEWN", 2}, {"ODD", 1}, {"THIRD", 3}, {"VIEW", 4}}), true);
  EXPECT_EQ(ErrorOf([&] { db->SubSchemaOpen("SEWN"); }),
            "Вшитые справочники не поддерживаются. Таблица SEWN");
  EXPECT_EQ(ErrorOf([&] { db->SubSchemaOpen("ODD"); }),
            "Тип таблицы не поддерживаются. Таблица ODD");
  EXPECT_EQ(ErrorOf([&] { db->SubSchemaOpen("THIRD"); }),
            "Тип таблицы не поддерживаются. Таблица THIRD");
  // A null from the factory is passed on to the caller and is not counted among the database's
  // objects.
  EXPECT_EQ(db->SubSchemaOpen("VIEW"), nullptr);
  EXPECT_EQ(db->Count(), 0);
}

TEST_F(DbmsTest, TableLeftOpenIsReportedAtTheEnd) {
  core::ScopedHook<&SetHandlerFactory> plain(PlainHandler);
  TSubd* db = DataBaseOpen(Description("BASE"), true);
  tAHandler* h = db->SubSchemaOpen("GOODLIST");
  // An object inside the handler makes it count as used, so CloseUnusedHandlers passes over it and
  // one object remains for the report.
  h->Insert(new core::tSubject(0));  // a table object still held
  db->CloseUnusedHandlers();
  EXPECT_EQ(db->Count(), 1);
  EXPECT_EQ(ShowLeakObjects(), 1);
  // One report is three log entries: the heading with the database's name, the table, and the
  // closing dot.
  EXPECT_EQ(log_, (std::vector<std::string>{"В базе данных BASE не закрыты таблицы по :\r\n",
                                            "  GOODLIST\r\n", ".\r\n"}));
  EXPECT_EQ(boxes_,
            std::vector<std::string>{"Не освобождено объектов СУБД - 1, обратитесь к разработчику."});
}

TEST_F(DbmsTest, WorkingObjectLeftOpenIsReported) {
  TSubd* db = DataBaseOpen(Description("BASE"), true);
  // Put straight into the database and not into a handler, so the report speaks of working objects
  // and names no table.
  db->Insert(new core::tSubject(0));
  EXPECT_EQ(WarnAndCloseOpenedTables(), 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"В базе данных BASE\r\n",
                                            "  не закрыты рабочие объекты.\r\n"}));
  // The call closes as well as warns: nothing is left in the database afterwards.
  EXPECT_EQ(db->Count(), 0);
}

// A null description is refused in the constructor by an exception, so no half-made object reaches
// the caller.
TEST_F(DbmsTest, MissingDescriptionsAreRefused) {
  EXPECT_EQ(ErrorOf([] { TSubd s(nullptr); }),
            "Ошибка инициализации СУБД: некорректная схема данных");
  EXPECT_EQ(ErrorOf([] { tAHandler h(nullptr); }),
            "Ошибка инициализации обработчика таблицы: некорректная подсхема");
}

// --- Handlers over engine tables ---------------------------------------------------------------

int g_opens = 0;
// Used in two ways: LimitedOpen counts here the opens it refused, while BusyOpen reads it as the
// number of opens to refuse. DbmsEngineTest::SetUp sets it to 0.
int g_refusals = 0;
// The full path of the table that blocks the others; while it is empty LimitedOpen refuses
// nothing.
std::string g_blocker;
// The engine's open, refusing with −60 while the blocking table is still open.
int LimitedOpen(const std::string& path, const std::string& key, const std::string& key2,
                engine::tTableHandle& handle, uint32_t flags) {
  ++g_opens;
  engine::tTableHandle other = nullptr;
  // The blocking table itself may be opened. The lookup by name answers 0 when that table has an
  // open handle, so the refusals end once its handler is closed.
  if (!g_blocker.empty() && path != g_blocker && engine::znTableHandleByName(g_blocker, other) == 0) {
    ++g_refusals;
    return -60;
  }
  return engine::znTableOpen(path, key, key2, handle, flags);
}
// The engine's open, answering "not accessible now" for the first `g_refusals` calls.
int BusyOpen(const std::string& path, const std::string& key, const std::string& key2,
             engine::tTableHandle& handle, uint32_t flags) {
  // The count is compared before it grows: with g_refusals at 2, calls 0 and 1 fail, the third
  // reaches the engine, and g_opens ends at 3.
  if (g_opens++ < g_refusals) {
    // The details go into the context's error info before the -1 is returned, as the code itself
    // names neither the file nor the cause.
    engine::CurrentContext()->error_info.IOError(path, 0, 32);
    return -1;
  }
  return engine::znTableOpen(path, key, key2, handle, flags);
}
std::vector<int>* g_asked = nullptr;
// The call is recorded before the count is taken, so the first and second calls with 1 answer yes
// and the third answers no. Calls with another argument are recorded and answered no.
bool RepeatTwice(int arg) {
  g_asked->push_back(arg);
  return arg == 1 && std::count(g_asked->begin(), g_asked->end(), 1) <= 2;
}

// Adds a running engine with transactions enabled to the databases of DbmsTest. A derived fixture
// may change init_ before calling this SetUp, which hands it to znInit.
class DbmsEngineTest : public DbmsTest {
 protected:
  void SetUp() override {
    DbmsTest::SetUp();
    init_.temp_directory = dir_.path();
    init_.station_name = "ST1";
    init_.trans_directory = dir_.path();
    init_.mode = engine::kZnModeTransactions;
    ASSERT_EQ(engine::znCreate(context_), 0);
    ASSERT_EQ(engine::znInit(context_, &init_), 0);
    g_opens = g_refusals = 0;
    g_blocker.clear();
    g_asked = &asked_;
  }
  void TearDown() override {
    // Reported before the engine is shut, so that handlers still open can close their tables while
    // the engine can serve them.
    ShowLeakObjects();
    engine::znShut(context_);
    DbmsTest::TearDown();
  }
  // An engine table of one text field of `size`.
  void MakeTable(const std::string& name, uint16_t size = 11) {
    // Creates the file and closes it again, so a table found open later was opened by the layer.
    engine::tTableHandle h = nullptr;
    ASSERT_EQ(engine::znTableCreate(dir_ / name, "", "", h, {engine::testing::Field("F", 0, size)},
                                    0, ""),
              0);
    ASSERT_EQ(engine::znTableClose(h), 0);
  }
  bool IsOpen(const std::string& name) {
    // Asks the engine for an existing handle by full path; it opens nothing itself.
    engine::tTableHandle h = nullptr;
    return engine::znTableHandleByName(dir_ / name, h) == 0;
  }

  engine::INIT init_;
  engine::tZnContext* context_ = nullptr;
  std::vector<int> asked_;
};

TEST_F(DbmsEngineTest, IdleHandlerClosesItsEngineTable) {
  MakeTable("GOODLIST");
  TSubd* db = DataBaseOpen(Description("BASE"), true);
  tAHandler* h = db->SubSchemaOpen("GOODLIST");
  // No factory is hooked in here, so a table of kind 0 gets the handler that opens an engine
  // table.
  ASSERT_NE(dynamic_cast<TZnHandler*>(h), nullptr);
  EXPECT_NE(h->GetHandle(), nullptr);
  EXPECT_EQ(db->SubSchemaOpen("goodlist"), h);
  EXPECT_TRUE(IsOpen("GOODLIST"));
  db->CloseUnusedHandlers();
  EXPECT_FALSE(IsOpen("GOODLIST"));
}

// Class names seen by the pre-raise hook. The hook is a lambda without captures, hence a global.
std::vector<std::string> g_raised;

// An engine code becomes one exception in one place: its texts, the name its raiser gives,
// the pre-raise hook's turn, and its log flag (off for a user's break).
TEST_F(DbmsEngineTest, AnEngineCodeBecomesItsExceptionThroughOneRoutine) {
  MakeTable("GOODLIST");
  TSubd* db = DataBaseOpen(Description("BASE"), true);
  tAHandler* h = db->SubSchemaOpen("GOODLIST");
  // Must outlive the loop: one case raises from this result, and the table's name in that message
  // comes from the result's own tables.
  ResultPtr all = GetAllRecBCB(h->GetHandle());
  const std::string duplicate = "Ошибка Zarnex\rНайден дубликат уникального ключа.\rКод: 25.";
  struct Case {
    const char* what;
    std::function<void()> raise;
    int code;
    std::string message;
    bool logged;
  };
  // The sign of the code is dropped: -25 and 25 both give Code() 25. The message is the optional
  // text before, the heading, the code's text and number, then the name if there is one; for code
  // 39 the name is given as a file, not a table.
  const Case cases[] = {
      {"a named table", [] { RaiseZnResult(-25, "CLIENTS"); }, 25,
       duplicate + "  Таблица: CLIENTS.", true},
      {"a positive code", [] { RaiseZnResult(25, "STAT"); }, 25, duplicate + "  Таблица: STAT.",
       true},
      {"no name", [] { RaiseZnResult(-25, ""); }, 25, duplicate, true},
      {"a text before", [] { RaiseZnResult(-25, "CLIENTS", "Упаковка данных"); }, 25,
       "Упаковка данных\r" + duplicate + "  Таблица: CLIENTS.", true},
      {"a code without a text", [] { RaiseZnResult(-200, ""); }, 200,
       "Ошибка Zarnex\rНеизвестный код завершения.\rКод: 200.", true},
      {"a file's code", [] { RaiseZnResult(-39, "T.ZNB"); }, 39,
       "Ошибка Zarnex\rНе файл Zarnex.\rКод: 39.  Файл: T.ZNB.", true},
      {"a user's break",
       [this] {
         // The raiser gives no name here, so the T.ZDT in the message comes from the error info
         // this call fills.
         context_->error_info.SetUserBreak("T.ZDT");
         RaiseZnResult(-1, "");
       },
       1,
       "Ошибка Zarnex\rЗапись в файл: T.ZDT.\rПрервано пользователем.\rКод: 1.  Таблица: T.ZDT.\r"
       "Код ОС: 37. Операция СУБД: 3.",
       false},
      {"the handler", [h] { h->RaiseZnError(-25); }, 25, duplicate + "  Таблица: GOODLIST.", true},
      {"an engine table", [h] { RaiseZNTableError(-25, h->GetHandle()); }, 25,
       duplicate + "  Таблица: GOODLIST.", true},
      {"a result's tables", [&all] { RaiseSabError(-25, all.get()); }, 25,
       duplicate + "  Таблица: GOODLIST.", true},
  };
  core::ScopedHook<&core::SetPreRaiseHook> hook(
      [](const core::Exception& e, const void*) { g_raised.push_back(e.ClassName()); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The break case leaves its details in the context; without the clearing they could enter the
    // messages of the cases after it.
    context_->error_info.Clear();
    g_raised.clear();
    try {
      c.raise();
      ADD_FAILURE() << "nothing raised";
    } catch (const engine::EZNException& e) {
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.GetWriteToLog(), c.logged);
    }
    // Exactly one entry: the hook had one turn for the raise, with the final exception class.
    EXPECT_EQ(g_raised, std::vector<std::string>{"EZNException"});
  }
  context_->error_info.Clear();
}

// No engine table was made, so the open fails inside the engine. The error reaches the caller, and
// the handler remains neither in the database nor in the table's description.
TEST_F(DbmsEngineTest, MissingTableRaisesTheEngineErrorAndLeavesNoHandler) {
  TSubd* db = DataBaseOpen(Description("BASE"), true);
  EXPECT_THROW(db->SubSchemaOpen("GOODLIST"), engine::EZNException);
  EXPECT_EQ(db->Count(), 0);
  EXPECT_EQ(db->Schema()->FindSubSchemaAddr("GOODLIST")->Handler(), nullptr);
}

TEST_F(DbmsEngineTest, TooManyOpenTablesClosesIdleHandlersOfEveryDatabase) {
  MakeTable("GOODLIST");
  MakeTable("SECOND");
  TSubd* a = DataBaseOpen(Description("BASE"), true);
  TSubd* b = DataBaseOpen(Description("OTHER", {{"SECOND", 0}}), false);
  a->SubSchemaOpen("GOODLIST");
  // Placed after GOODLIST is open, so the opens it sees are those made for SECOND.
  core::ScopedHook<&SetZnTableOpener> limited(LimitedOpen);
  g_blocker = dir_ / "GOODLIST";
  // The other database's table opens once the first database's idle handler is gone.
  ASSERT_NE(b->SubSchemaOpen("SECOND"), nullptr);
  // One refusal with -60, then the idle handlers are closed, in the other database too, and the
  // repeated open succeeds.
  EXPECT_EQ(g_refusals, 1);
  EXPECT_FALSE(IsOpen("GOODLIST"));
  EXPECT_EQ(a->Count(), 0);
  EXPECT_TRUE(IsOpen("SECOND"));
}

TEST_F(DbmsEngineTest, InaccessibleTableIsRepeatedThroughTheAccessHook) {
  MakeTable("GOODLIST");
  TSubd* db = DataBaseOpen(Description("BASE"), true);
  core::ScopedHook<&SetZnTableOpener> busy(BusyOpen);
  core::ScopedHook<&SetAccessRepeatHook> repeat(RepeatTwice);
  // Two refusals and two answers of yes: the third open succeeds.
  g_refusals = 2;
  ASSERT_NE(db->SubSchemaOpen("GOODLIST"), nullptr);
  EXPECT_EQ(g_opens, 3);
  // Asked with 1 after each failed open, then called once with 0 when the repeating is over.
  EXPECT_EQ(asked_, (std::vector<int>{1, 1, 0}));

  // The hook says no: the engine's error is raised.
  db->SubSchemaClose("GOODLIST");
  asked_.clear();
  g_opens = 0;
  g_refusals = 5;
  EXPECT_THROW(db->SubSchemaOpen("GOODLIST"), engine::EZNException);
  // The third answer is no, which ends the repeating although more refusals are left; the call
  // with 0 comes on this path as well.
  EXPECT_EQ(asked_, (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(db->Count(), 0);
}

// The engine's field has size 20 where the description's string of 10 needs 11. The engine table
// is closed again and no handler is kept.
TEST_F(DbmsEngineTest, HeadDifferingFromTheDescriptionRefusesItsTable) {
  MakeTable("GOODLIST", 20);
  TSubd* db = DataBaseOpen(Description("BASE"), true);
  EXPECT_EQ(ErrorOf([&] { db->SubSchemaOpen("GOODLIST"); }),
            "Описатель таблицы \"GOODLIST\" не соответствует описанию в ZST");
  EXPECT_FALSE(IsOpen("GOODLIST"));
  EXPECT_EQ(db->Count(), 0);
}

// A table's directory is taken relative to the database's path, with backslashes turned into
// slashes. A path that climbs out, such as A\..\.. with one step down and two up, is refused, as
// are rooted, drive and share paths and control characters.
TEST_F(DbmsTest, FullFileNamesStayInsideTheDatabase) {
  TSchemaDef def;
  def.PutDataBaseName("BASE");
  def.PutDataBasePath("/db/");
  TSubSchema* t = CreateSubSchema(&def, "T1", "", "");
  struct Case {
    const char* dir;
    const char* full;  // empty: refused
  } cases[] = {
      {"", "/db/T1"},          {"SUB", "/db/SUB/T1"},   {"A\\B", "/db/A/B/T1"},
      {"..", ""},              {"A\\..\\..", ""},     {"/etc", ""},
      {"\\", ""},             {"C:\\DATA", ""},        {"\\\\SRV\\SHARE", ""},
      {"A\x01", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    t->PutSubSchemaPath(c.dir);
    // A first call finds out whether the name is refused; the name itself is compared afterwards,
    // when no error was raised.
    const std::string error = ErrorOf([&] { (void)SubSchFullName(*t); });
    if (*c.full != 0) {
      ASSERT_EQ(error, "");
      EXPECT_EQ(SubSchFullName(*t), c.full);
    } else {
      EXPECT_EQ(error, "Недопустимое имя файла таблицы \"T1\"");
    }
  }
}

// --- Transactions -----------------------------------------------------------------------------

std::vector<uint8_t>* g_finished = nullptr;
// The event's data is one byte: 1 after a commit, 0 after a rollback.
void RecordFinish(core::tEventCall& call) {
  g_finished->push_back(*static_cast<uint8_t*>(call.Data));
}
class TransTest : public DbmsEngineTest {
 protected:
  void SetUp() override {
    // Set before the base's SetUp, which starts the engine with these values.
    init_.time_out = 1;
    DbmsEngineTest::SetUp();
    g_finished = &finished_;
    core::InstallAppEventHandler(kEvFinishTransaction, core::Proc2EventHandler(RecordFinish));
    // Must precede Description, which copies it into the table. A table described with mode 1 is
    // refused by AddTransSub.
    open_mode_ = 3;
    MakeTable("GOODLIST");
    db_ = DataBaseOpen(Description("BASE"), true);
  }
  void TearDown() override {
    core::RemoveAppEventHandler(kEvFinishTransaction, core::Proc2EventHandler(RecordFinish));
    DbmsEngineTest::TearDown();
  }
  // Asks the engine, not the layer's manager, so the tests can tell the layer's state from what
  // the engine really holds.
  bool InEngine(tAHandler* h) { return engine::znIsTransactionalTable(h->GetHandle()) == 1; }

  TSubd* db_ = nullptr;
  std::vector<uint8_t> finished_;
};

// The first start gives level 0 and begins the engine's transaction; the second gives level 1 and
// only nests. Each Commit takes the level its own start gave.
TEST_F(TransTest, NestedStartAndCommitReachTheEngineOnce) {
  ClearTrans();
  AddTransSub("GOODLIST");
  // In these tests 3 is the state with a table registered, and 2 the state when no transaction is
  // prepared or running.
  EXPECT_EQ(TransState(), 3);
  tAHandler* h = db_->SubSchemaOpen("GOODLIST");
  int16_t outer = -1, inner = -1;
  StartTransaction(outer);
  EXPECT_TRUE(InEngine(h));
  StartTransaction(inner);
  EXPECT_EQ(outer, 0);
  EXPECT_EQ(inner, 1);
  // Registering a table already in the engine's transaction adds nothing.
  AddTransSub("GOODLIST");
  EXPECT_EQ(GetTransTabNames(), "GOODLIST");

  // Committing level 1 ends nothing: the table stays in the engine's transaction and no finish
  // event is sent. Committing level 0 does both.
  Commit(inner, true);
  EXPECT_TRUE(IsTransaction());
  EXPECT_TRUE(InEngine(h));
  EXPECT_TRUE(finished_.empty());
  Commit(outer, true);
  EXPECT_FALSE(InEngine(h));
  EXPECT_EQ(TransState(), 2);
  EXPECT_EQ(finished_, std::vector<uint8_t>{1});
}

TEST_F(TransTest, RollBackEndsTheTransactionAndTellsTheControllers) {
  AddTransSub("GOODLIST");
  int16_t level = -1;
  StartTransaction(level);
  RollBack();
  // The handler stayed usable through the rollback; opening the table again is just the way to
  // reach it.
  EXPECT_FALSE(InEngine(db_->SubSchemaOpen("GOODLIST")));
  EXPECT_EQ(TransState(), 2);
  EXPECT_EQ(finished_, std::vector<uint8_t>{0});
}

// Code 2 refuses a table opened for reading. The state stays 2, so the failed call registered
// nothing.
TEST_F(TransTest, ReadOnlyTableCannotTakePart) {
  open_mode_ = 1;
  TSubd* other = DataBaseOpen(Description("RO"), false);
  try {
    AddTransSub(other, "GOODLIST");
    FAIL();
  } catch (const EDBException& e) {
    EXPECT_EQ(e.Code(), 2);
  }
  EXPECT_EQ(TransState(), 2);
}

TEST_F(TransTest, ShutDownRollsBackARunningTransaction) {
  AddTransSub("GOODLIST");
  int16_t level = -1;
  StartTransaction(level);
  // The event alone does the rollback: the controllers are told 0, and the log gets an entry about
  // it.
  core::SendEvent(core::GetAppEventList(), kEvShutdownZarnex, nullptr);
  EXPECT_FALSE(IsTransaction());
  EXPECT_EQ(finished_, std::vector<uint8_t>{0});
  ASSERT_FALSE(log_.empty());
}

// Rollbacks still to fail. Commits pass through to the engine and do not use it up.
int g_failing_rollbacks = 0;
// The engine's end, failing the first rollbacks.
int FailingRollBack(engine::tTrans*& trans, int commit) {
  if (commit == 0 && g_failing_rollbacks > 0) {
    --g_failing_rollbacks;
    // Returns without touching the transaction, so the engine still holds it and the rollback can
    // be tried again.
    return -1;
  }
  return engine::znFinishTransaction(trans, commit);
}
// The EDBException code `f` raises, or 0 when it raises none; an exception of another class passes
// through. It takes a plain function pointer, so the lambdas given to it cannot capture.
int CodeOf(void (*f)()) {
  try {
    f();
  } catch (const EDBException& e) {
    return e.Code();
  }
  return 0;
}

TEST_F(TransTest, FailedRollBackBreaksTheManagerUntilOneSucceeds) {
  int16_t level = -1;
  {
    core::ScopedHook<&SetZnTransFinisher> failing(FailingRollBack);
    // Both passes of the loop fail and bring this to 0, so the third RollBack reaches the engine.
    g_failing_rollbacks = 2;
    AddTransSub("GOODLIST");
    StartTransaction(level);
    tAHandler* h = db_->SubSchemaOpen("GOODLIST");
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_THROW(RollBack(), engine::EZNException);
      // State 5 is the broken manager: starting, committing, clearing and registering are all
      // refused with code 3, and a rollback is the one call here that leads out of it.
      EXPECT_EQ(TransState(), 5);
      EXPECT_TRUE(InEngine(h));
      EXPECT_EQ(CodeOf([] {
                  int16_t l = 0;
                  StartTransaction(l);
                }),
                3);
      EXPECT_EQ(CodeOf([] { CommitTrans(0); }), 3);
      EXPECT_EQ(CodeOf([] { ClearTrans(); }), 3);
      EXPECT_EQ(CodeOf([] { AddTransSub("GOODLIST"); }), 3);
    }
    // The controllers learn of the end once the rollback succeeds.
    EXPECT_TRUE(finished_.empty());
    RollBack();
    EXPECT_EQ(finished_, std::vector<uint8_t>{0});
    EXPECT_EQ(TransState(), 2);
    EXPECT_FALSE(InEngine(h));
  }
  // The real finisher is back, and the manager accepts a start again after the successful
  // rollback.
  StartTransaction(level);
  EXPECT_TRUE(IsTransaction());
  RollBack();
}

// Without the manager the state goes from 0 to 1 and back, and the level keeps its 7, as no
// nesting is counted.
TEST_F(TransTest, WithoutTheManagerStartAndCommitOnlyFlip) {
  TransExitProc();
  int16_t level = 7;
  StartTransaction(level);
  EXPECT_EQ(TransState(), 1);
  EXPECT_EQ(level, 7);
  CommitTrans(level);
  EXPECT_EQ(TransState(), 0);
  // Prepares the manager again, as the layer's start had done, so the teardown finds it in place.
  TransPrep();
}

}  // namespace
}  // namespace dblayer::testing
