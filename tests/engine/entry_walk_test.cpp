// Every public routine of the engine enters through the bracket: outside a started engine it
// answers -87 whatever its operands, and a handle lost inside it is recovered when it returns.
// The few routines that work without the engine say so here, each with what it answers.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/batch_changes.h"
#include "engine/batch_updates.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/engine.h"
#include "engine/engine_entry.h"
#include "engine/group_by.h"
#include "engine/key_search.h"
#include "engine/log_snapshot.h"
#include "engine/record_access.h"
#include "engine/record_load.h"
#include "engine/result_logic.h"
#include "engine/result_ops.h"
#include "engine/table_api.h"
#include "engine/table_join.h"
#include "engine/table_manager.h"
#include "engine/table_pack.h"
#include "engine/table_repair.h"
#include "engine/table_replace.h"
#include "engine/table_verify.h"
#include "platform/env.h"
#include "tests/engine/memory_engine.h"
#include "tests/engine/table_fixture.h"

namespace engine {
namespace {

// A record callback that supplies nothing. It is here to give the routines a real function
// pointer, so that a refusal cannot come from a missing callback.
int16_t NoRecord(void*, uint8_t*) {
  return 0;
}
int KeepAll(intptr_t, const uint8_t*) {
  return 1;
}

// Operands that would reach the work of each routine if the bracket let it in.
struct Operands {
  // One set of operands serves a whole walk. The object must stay where it was built: handle
  // points at its own no_table member, and the routine list refers to its fields.
  tReqResult a{1}, b{1};
  std::unique_ptr<tReqResult> out, out2, out3;
  std::unique_ptr<tZnVArray> array = std::make_unique<tZnVArray>();
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> columns{0};
  uint8_t buffer[64] = {};
  uint32_t reference = 0;
  tTab* no_table = nullptr;
  // The handle is not null but leads to a null table. A routine that looked at it before asking
  // for the engine would not answer -87, and the walk would show it.
  tTableHandle handle = &no_table;
  // Kept apart from handle so that a routine which opens or creates a table has its own place to
  // write, which must still be null after the walk.
  tTableHandle out_handle = nullptr;
  std::vector<tElemDesc> elements;
  tTableHeadRec head;
  tTableState state;
  std::vector<int32_t> users;
  tElemDesc element;
  tCmpMethod rank;
  tTrans* trans = nullptr;
  bool found = false;
  int64_t position = 0;
  std::vector<tResItemParm> items;
  std::vector<tTableHandle> tables;
  std::unique_ptr<tPreparedSearch> prepared;
  tPreparedSearch condition;
};

// A routine under its own name, with its operands already bound. The name comes from the same
// macro argument as the call, so the text compared with the headers cannot drift from what is
// called.
struct Routine {
  std::string name;
  std::function<int32_t()> call;
};

// clang-format off
#define ROUTINE(name, ...) Routine{#name, [&]() -> int32_t { return name(__VA_ARGS__); }}
// clang-format on

std::vector<Routine> BracketedRoutines(Operands& o) {
  // The calls run later and reach the operands by reference, so the Operands object must outlive
  // this list. An entry has to return something that converts to int32_t, which keeps routines
  // without a result out. znLoadRecords stands here twice because it has two overloads; the set of
  // names folds them into one. A newly declared routine needs an entry here or in
  // kOutsideTheBracket, or the completeness test fails.
  return {
      ROUTINE(znDeleteRecords, &o.a),
      ROUTINE(znRecordDelete, o.handle, 1),
      ROUTINE(znModifyRecords, &o.a, 0, NoRecord, nullptr),
      ROUTINE(znAddRecords, o.handle, 1, 0, NoRecord, nullptr),
      ROUTINE(znGroupBy, &o.a, {}, &o.out, nullptr, nullptr, 0, nullptr, 0, {}),
      ROUTINE(znCalcKeyValues, &o.a, 0, kAggCount, o.bytes),
      ROUTINE(znDistinctResults, o.out, &o.a, o.columns),
      ROUTINE(znDistinctResultsByCount, o.out, &o.a, o.columns, 0, 1),
      ROUTINE(znSearch, nullptr, o.out, o.handle, true, nullptr, nullptr, 1, 0),
      ROUTINE(znFilterRecords, o.out, &o.a, o.columns.data(), KeepAll, 0, 0),
      ROUTINE(znPrepareSearch, o.prepared, o.handle, "A*", nullptr, 1, 13),
      ROUTINE(znSearchPrepared, nullptr, o.out, o.handle, true, o.condition),
      ROUTINE(znRecordByUniq, &o.a, o.handle, 0, o.reference, o.buffer),
      ROUTINE(znCreateEmptySAB, o.out, nullptr, -1, 0, false, nullptr, 0, &o.handle),
      ROUTINE(znMakePhoto, o.out, o.handle),
      ROUTINE(znReadRecord, &o.a, o.handle, 1, o.buffer),
      ROUTINE(znReadRecordByHandle, o.handle, 1, o.buffer),
      ROUTINE(znRecordUpdate, o.handle, o.buffer, nullptr),
      ROUTINE(znHandleFromRecNo, &o.a, o.handle, 1, o.reference),
      ROUTINE(znRecNoFromHandle, o.handle, 1 | kImageAddress),
      ROUTINE(znLoadRecords, o.handle, 1, 0, NoRecord, nullptr),
      ROUTINE(znLoadRecords, "T", "", "", 0, NoRecord, nullptr, 1),
      ROUTINE(znLogicResults, o.out, &o.a, &o.b, 0),
      ROUTINE(znNotResults, o.out, &o.a),
      ROUTINE(znResultsType, &o.a),
      ROUTINE(znSortResultsByUser, o.out, &o.a, {}, nullptr, 0),
      ROUTINE(znSortResults, o.out, &o.a, {}),
      ROUTINE(znTransferRSet, o.out, false, &o.a, 0, &o.b, 0),
      ROUTINE(znMinMaxSubSearch, &o.a, 1, 0, o.bytes, nullptr),
      ROUTINE(znSyncResults, o.out, nullptr, &o.a),
      ROUTINE(znIsResultObsolete, &o.a),
      ROUTINE(znLogicSyncResults, o.out, &o.a, &o.b, 0),
      ROUTINE(znOpenResults, &o.a, nullptr, -1),
      ROUTINE(znOldOpenResults, &o.a),
      ROUTINE(znCloseResults, &o.a),
      ROUTINE(znIsResultOpen, &o.a),
      ROUTINE(znSeekResults, &o.a, 0, 0),
      ROUTINE(znLSeekResults, &o.a, o.buffer, o.found),
      ROUTINE(znReadResults, &o.a, o.buffer, 1),
      ROUTINE(znLReadResults, &o.a, o.buffer, sizeof o.buffer),
      ROUTINE(znResultsItemLen, &o.a),
      ROUTINE(znLResultsItemLen, &o.a),
      ROUTINE(znLResultsItemParm, &o.a, o.items),
      ROUTINE(znResultsTables, &o.a, o.tables),
      ROUTINE(znCreateVArray, nullptr, o.array, 4, 1),
      ROUTINE(znWriteVArray, o.array.get(), o.buffer, 0),
      ROUTINE(znVArrayToResults, o.array, &o.a),
      ROUTINE(znTransformResult, &o.a, o.columns.data(), 0, o.out),
      ROUTINE(znReadTableChanges, o.handle, o.position, o.buffer, sizeof o.buffer),
      ROUTINE(znGetDiffLength, &o.a),
      ROUTINE(znTableOpen, "T", "", "", o.out_handle, 0),
      ROUTINE(znTableClose, o.handle),
      ROUTINE(znTableCreate, "T", "", "", o.out_handle, o.elements, 0, ""),
      ROUTINE(znDupTableHandle, o.handle, o.out_handle),
      ROUTINE(znTableHandleByName, "T", o.out_handle),
      ROUTINE(znTableCopy, "C", "T", "", 0),
      ROUTINE(znTableRename, "T", "", "", "R"),
      ROUTINE(znDropTable, "T", "", ""),
      ROUTINE(znTableHeadOpen, "T", "", "", &o.head, 0, ""),
      ROUTINE(znTableHeadClose, &o.head),
      ROUTINE(znTableHeadRead, &o.head, o.elements),
      ROUTINE(znTableState, o.handle, o.state),
      ROUTINE(znTableElement, o.handle, 1, o.element),
      ROUTINE(znTableElementList, o.handle, o.elements),
      ROUTINE(znGetElementRank, o.handle, 1, o.rank),
      ROUTINE(znGetTableZDNStart, "T"),
      ROUTINE(znRepairBreakedMaintenance, "T", 2),
      ROUTINE(znResultsRecCount, &o.a),
      ROUTINE(znCopyResults, o.out, &o.a),
      ROUTINE(znTablesJoin, &o.out, &o.out2, &o.out3, 0, 1, &o.b, 1, &o.a),
      ROUTINE(znTablesLink, o.out, &o.a, &o.b, 0, false),
      ROUTINE(znStartTransaction, &o.handle, 1, o.trans),
      ROUTINE(znFinishTransaction, o.trans, 1),
      ROUTINE(znIsTransactionalTable, o.handle),
      ROUTINE(znUpdateTable, "T", "", "", 0),
      ROUTINE(znRepairTable, "T", "", "", false, false),
      ROUTINE(znRepairTableLog, "T", "", "", false),
      ROUTINE(znTableReplace, "T", "", ""),
      ROUTINE(znTableVerify, "T", "", "", 0),
      ROUTINE(znCacheUsers, o.users),
      ROUTINE(znTableHeadExists, "T"),
  };
}

// Routines outside the bracket by design, each checked below for what it does without an
// engine: the engine's own start and end, the error information and its texts, the freeing
// of what a caller holds, a named context's settings, a table's description read from its
// handle, the two that look at a broken maintenance by file names only, and the one that
// gives no result to refuse with.
const std::set<std::string> kOutsideTheBracket = {
    "znCreate",
    "znInit",
    "znShut",
    "znTempPath",
    "znErrorInfo",
    "znExtError",
    "znMessage",
    "znClearResults",
    "znClearVArray",
    "znGetCacheLimits",
    "znTableInfo",
    "znIsTableMaintenanceBreaked",
    "znTableTechFileName",
    "znSetTransTimeOut",
};

// The names of the zn routines the engine's headers declare.
std::set<std::string> DeclaredRoutines() {
  // The headers are read from the source tree through the current environment, so this must run
  // where no memory environment has been put in place. That is why its caller is a plain TEST
  // without a fixture.
  platform::Env& env = platform::GetEnv();
  const std::string dir = std::string(VT_SOURCE_DIR) + "/engine";
  std::vector<platform::DirEntry> entries;
  EXPECT_EQ(env.ListDirectory(dir, &entries), 0u);
  // A declaration counts when it starts in the first column, has a return type without spaces, and
  // a name of "zn" and a capital letter directly before the parenthesis. A line such as "int32_t
  // znShut(" gives znShut; an indented line or a call inside an expression gives nothing.
  const std::regex declaration(R"(^(?:inline )?[\w:<>]+\*? (zn[A-Z]\w*)\()");
  std::set<std::string> names;
  for (const platform::DirEntry& e : entries) {
    if (!e.name.ends_with(".h")) continue;
    platform::FileHandle h = platform::kInvalidHandle;
    // EXPECT is used rather than ASSERT because a fatal assertion can only return from a function
    // without a result.
    EXPECT_EQ(env.OpenFile(dir + "/" + e.name, platform::OpenMode{}, &h), 0u);
    std::string text(static_cast<size_t>(e.info.size), '\0');
    size_t done = 0;
    EXPECT_EQ(env.ReadFile(h, text.data(), text.size(), &done), 0u);
    env.CloseFile(h);
    size_t at = 0;
    while (at < text.size()) {
      // The last line may lack a newline: find then gives npos, min turns it into the text size,
      // and the step to end + 1 finishes the loop.
      const size_t end = std::min(text.find('\n', at), text.size());
      std::smatch m;
      // The match keeps iterators into this string, so it needs a name and has to live until m[1]
      // is copied into the set.
      const std::string line = text.substr(at, end - at);
      if (std::regex_search(line, m, declaration)) names.insert(m[1]);
      at = end + 1;
    }
  }
  return names;
}

TEST(EntryWalk, EveryDeclaredRoutineIsWalkedOrKnownToWorkWithoutTheEngine) {
  Operands o;
  std::set<std::string> known = kOutsideTheBracket;
  for (const Routine& r : BracketedRoutines(o)) known.insert(r.name);
  const std::set<std::string> declared = DeclaredRoutines();
  // With no names found, the first loop below would pass without checking anything.
  ASSERT_FALSE(declared.empty());
  // The comparison goes both ways: a declared routine in neither list fails here, and a listed
  // name the headers no longer declare fails in the next loop.
  for (const std::string& name : declared) EXPECT_TRUE(known.count(name)) << name;
  for (const std::string& name : known) EXPECT_TRUE(declared.count(name)) << name;
}

// Every bracketed routine answers -87 and gives nothing back.
void ExpectRefusedEverywhere(const char* when) {
  // Operands are made anew for each state, so nothing left by an earlier walk can hide or fake a
  // result.
  Operands o;
  for (const Routine& r : BracketedRoutines(o))
    EXPECT_EQ(r.call(), -kZnNotInitialised) << r.name << " " << when;
  // The outputs are looked at once, after the whole walk. Many routines share o.out, so a failure
  // here tells that something was given back but not by which routine.
  EXPECT_FALSE(o.out || o.out2 || o.out3 || o.prepared) << when;
  EXPECT_EQ(o.out_handle, nullptr) << when;
}

using EntryWalkTest = testing::TableTest;  // a started engine over a scratch directory

TEST_F(EntryWalkTest, OutsideAStartedEngineEveryRoutineAnswers87) {
  // The fixture's engine is running at this point, but only for the thread that started it. The
  // join keeps the walk from overlapping the shut that follows.
  std::thread([] { ExpectRefusedEverywhere("on another thread"); }).join();
  znShut(context_);
  ExpectRefusedEverywhere("after the shut");
  tZnContext* made = nullptr;
  // Creating makes the context current without starting it, so this walk shows that having a
  // current context is not enough to be let in.
  ASSERT_EQ(znCreate(made), 0);
  ExpectRefusedEverywhere("on a made context");
  znShut(made);
}

TEST_F(EntryWalkTest, RoutinesOutsideTheBracketWorkWithoutTheEngine) {
  znShut(context_);
  EXPECT_EQ(znErrorInfo(), 0);
  tErrorInfo info;
  // A non-zero code is planted so that the zero below proves the call overwrote it.
  info.os_code = 5;
  znExtError(info);
  EXPECT_EQ(info.os_code, 0u);
  std::string text;
  EXPECT_EQ(znMessage(-87, text), 0);
  EXPECT_EQ(text, "Внутренняя ошибка: Сервис СУБД не инициализирован");
  tTableInfo table_info;
  // The null handle is refused with its own error and not with -87, which shows that the routine
  // looks at its operand without asking for the engine.
  EXPECT_EQ(znTableInfo(nullptr, table_info), -kZnBadTableHandle);
  std::unique_ptr<tReqResult> result = std::make_unique<tReqResult>(1);
  znClearResults(result);
  EXPECT_EQ(result, nullptr);
  std::unique_ptr<tZnVArray> array = std::make_unique<tZnVArray>();
  znClearVArray(array);
  EXPECT_EQ(array, nullptr);
  // The limits start as 1, 2 and 3, so a zero sum shows that a null context clears them instead of
  // leaving the caller's values.
  uint32_t limits[3] = {1, 2, 3};
  znGetCacheLimits(nullptr, limits);
  EXPECT_EQ(limits[0] + limits[1] + limits[2], 0u);
  // There is no result to compare; the call has only to return when no context exists.
  znSetTransTimeOut(60);  // nothing to set
  std::string temp = "x";
  znTempPath(nullptr, temp);
  EXPECT_EQ(temp, "");
  // A broken maintenance is seen by file names alone.
  EXPECT_FALSE(znIsTableMaintenanceBreaked(Path("T")));
  std::string tech;
  EXPECT_EQ(znTableTechFileName(Path("T"), tech), 0);
  EXPECT_NE(tech.find("$TECHTAB"), std::string::npos);
}

// A started engine over files in memory whose handles a test can lose.
class LostHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INIT init;
    init.temp_directory = "/mem/TEMP";
    init.station_name = "ST1";
    init.trans_directory = "/mem";
    // The memory environment is already in place, since members are built before SetUp runs, so
    // the engine starts on the files in memory.
    ASSERT_EQ(znCreate(context_), 0);
    ASSERT_EQ(znInit(context_, &init), 0);
  }
  void TearDown() override {
    // The shut comes before the members are destroyed, while the engine's files still have their
    // memory environment.
    znShut(context_);
  }
  // The system forgets the handle of the open file whose name ends in `suffix`.
  void Lose(const std::string& suffix) {
    for (const auto& [handle, name] : engine_.memory.OpenHandles()) {
      if (name.ends_with(suffix)) {
        // The loop is left right after the handle is forgotten, so it never goes on over a list
        // that has just changed. Only the first match is lost.
        engine_.memory.ForgetHandle(handle);
        return;
      }
    }
    // FAIL returns from this helper alone; the test that called it goes on, with the failure
    // recorded.
    FAIL() << "no open " << suffix;
  }
  testing::MemoryEngine engine_;
  platform::ScopedEnv scoped_{&engine_.memory};
  tZnContext* context_ = nullptr;
};

TEST_F(LostHandleTest, ALostHandleIsRecoveredWhenTheRoutineReturns) {
  tTableHandle h = nullptr;
  const tZnResult rc =
      znTableCreate("/mem/T", "", "", h, {testing::Field("NAME", 0, 10)}, kOmShared, "");
  // The error details are fetched before the assertion, so that a failed create can report its
  // code, file and operation.
  tErrorInfo e;
  znExtError(e);
  ASSERT_EQ(rc, 0) << e.os_code << " " << e.file_name << " " << e.operation;
  std::unique_ptr<tReqResult> photo;
  ASSERT_EQ(znMakePhoto(photo, h), 0);
  ASSERT_EQ(znIsResultObsolete(photo.get()), 0);
  // Another station labels the table: the head is read again, through the lost handle.
  platform::OpenMode mode;
  // Both kinds of sharing are asked for because the engine still has the same file open.
  mode.write = mode.share_read = mode.share_write = true;
  platform::FileHandle other = platform::kInvalidHandle;
  ASSERT_EQ(engine_.memory.OpenFile("/mem/T.ZDN", mode, &other), 0u);
  const uint8_t label[6] = {1, 0, 1, 0, 0, 0};
  size_t done = 0;
  ASSERT_EQ(engine_.memory.WriteFileAt(other, 26, label, sizeof label, &done), 0u);
  // The second handle has to be closed before Lose runs. Otherwise two open files would end in
  // .ZDN, and the one forgotten might be this one instead of the engine's.
  engine_.memory.CloseFile(other);
  Lose(".ZDN");
  // The failed read marks a fatal error inside the bracket, and the stop at the end of this same
  // call does the recovery. The caller therefore still gets the error once, and the next call
  // works.
  EXPECT_LT(znIsResultObsolete(photo.get()), 0);
  tErrorInfo info;
  znExtError(info);
  EXPECT_EQ(info.os_code, 6u);  // the first failure stays for the caller
  EXPECT_TRUE(WasFatalZnError());
  EXPECT_FALSE(WasFatalZnError());
  // The photo taken before the loss is asked about again, not a new one: recovery keeps existing
  // results usable, and the new label alone does not make them obsolete.
  EXPECT_EQ(znIsResultObsolete(photo.get()), 0);  // the files were opened again
  photo.reset();
  // The caller's handle from before the loss still closes normally, so recovery does not oblige a
  // caller to open the table again.
  EXPECT_EQ(znTableClose(h), 0);
}

}  // namespace
}  // namespace engine
