/*
 * Takes the engine through its whole life over files in memory: a context is created, started with
 * an INIT record, entered through paired start and stop calls, and shut. The fixture fills one
 * record and puts the memory environment in place; a test adjusts the record, starts a context
 * with it and checks what the context, its file manager and its table manager made of it. The
 * current context belongs to a thread and outlives a single call, so a test must leave none behind
 * for the next one.
 */
#include "engine/engine_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/key_compare.h"
#include "engine/result_set.h"
#include "engine/runtime.h"
#include "engine/table_manager.h"

#include "tests/engine/memory_engine.h"

namespace engine {
namespace {

constexpr uint64_t kMB = 1048576;

class EngineEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    init_.temp_directory = dir_.path();
    init_.station_name = "ST1";
    init_.trans_directory = dir_.path();
  }
  // A failed ASSERT leaves the test before its znShut, so the current context is dropped here;
  // otherwise the next test would begin with a stale one.
  void TearDown() override {
    if (CurrentContext() != nullptr) SetCurrentContext(nullptr);
  }
  testing::MemoryEngine memory_;
  // Members are built in this order and destroyed in reverse: the environment is in place as long
  // as the scratch directory exists, and memory_ outlives the pointer taken here.
  platform::ScopedEnv scoped_{&memory_.memory};
  testing::Scratch dir_{"/mem"};
  INIT init_;
};

TEST_F(EngineEntry, RoutinesAnswerMinus87OutsideAnActiveContext) {
  EXPECT_EQ(amStartZarnex(), -87);
  EXPECT_FALSE(IsZnInstalled());
  tZnContext* c = nullptr;
  ASSERT_EQ(znCreate(c), 0);
  EXPECT_EQ(CurrentContext(), c);
  EXPECT_EQ(amStartZarnex(), -87);  // made, not yet started
  // The path starts as "x" so that an empty result proves the call cleared it.
  std::string path = "x";
  znTempPath(c, path);
  EXPECT_EQ(path, "");
  ASSERT_EQ(znInit(c, &init_), 0);
  EXPECT_TRUE(IsZnInstalled());
  EXPECT_FALSE(IsZnExclusiveInstalled());
  znTempPath(c, path);
  EXPECT_EQ(path, dir_.path() + "/ST1/");
  std::thread([] { EXPECT_EQ(amStartZarnex(), -87); }).join();  // other threads have none
  znShut(c);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(CurrentContext(), nullptr);
  EXPECT_EQ(amStartZarnex(), -87);
}

std::string g_progress;
TEST_F(EngineEntry, ProgressGoesToTheCallbacksOfTheStartRecord) {
  init_.start = [](int32_t kind, int32_t total, const char* text) {
    g_progress += "start " + std::to_string(kind) + " " + std::to_string(total) + " " + text + ";";
  };
  init_.draw = [](int32_t done, uint32_t slot) {
    g_progress += "draw " + std::to_string(done) + " " + std::to_string(slot) + ";";
  };
  init_.stop = [] { g_progress += "stop;"; };
  g_progress.clear();
  tZnContext* c = nullptr;
  znCreate(c);
  ASSERT_EQ(znInit(c, &init_), 0);
  // This value comes back as the second argument of draw, hence "draw 50 7" in the expected text.
  c->progress_data = 7;
  amStartPI(4, 100, "T1");
  amDrawPI(50);
  amStopPI();
  EXPECT_EQ(g_progress, "start 4 100 T1;draw 50 7;stop;");
  znShut(c);
}

TEST_F(EngineEntry, ASecondContextDoesNotReplaceTheCurrentOne) {
  tZnContext *first = nullptr, *second = nullptr;
  znCreate(first);
  znCreate(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(CurrentContext(), first);
  // The later context is shut first: that must not clear the current pointer, which still belongs
  // to the first.
  znShut(second);
  EXPECT_EQ(CurrentContext(), first);
  znShut(first);
}

TEST_F(EngineEntry, NestedBracketsHandleAFatalErrorOnceAtTheOutermost) {
  tZnContext* c = nullptr;
  znCreate(c);
  ASSERT_EQ(znInit(c, &init_), 0);
  ASSERT_EQ(amStartZarnex(), 0);
  ASSERT_EQ(amStartZarnex(), 0);
  // The mark is handled by the stop that takes the nesting from 1 to 0, not by the one that takes
  // it from 2 to 1.
  c->io.MarkFatalError();
  amStopZarnex();
  EXPECT_FALSE(c->io.TakeFatalErrorHappened());  // still pending inside the outer call
  amStopZarnex();
  EXPECT_EQ(c->nesting, 0);
  // Asking also clears the flag, so the same question answers true once and then false.
  EXPECT_TRUE(WasFatalZnError());
  EXPECT_FALSE(WasFatalZnError());
  amStopZarnex();  // nothing open: no effect
  EXPECT_EQ(c->nesting, 0);
  znShut(c);
}

TEST_F(EngineEntry, StartRecordIsClamped) {
  struct Case {
    int16_t files, time_out, stations;
    uint32_t trans;
    int32_t want_files, want_time_out, want_stations;
    uint32_t want_trans;
  };
  // In the first case 50 files rise to 200, both zero time-outs become 1 and 500 stations drop to
  // 360. In the second, 900, 7 and 30 pass unchanged and -4 stations become 0.
  for (const Case& k : {Case{50, 0, 500, 0, 200, 1, 360, 1}, Case{900, 7, -4, 30, 900, 7, 0, 30}}) {
    tZnContext* c = nullptr;
    znCreate(c);
    init_.max_open_files = k.files;
    init_.time_out = k.time_out;
    init_.stations = k.stations;
    init_.trans_time_out = k.trans;
    init_.mode = kZnModeExclusive;
    ASSERT_EQ(znInit(c, &init_), 0);
    EXPECT_EQ(c->io.MaxHandles(), k.want_files);
    EXPECT_EQ(c->io.TimeOut(), k.want_time_out);
    EXPECT_EQ(c->io.Stations(), k.want_stations);
    const tTableManagerSettings& s = c->table_manager->Settings();
    EXPECT_EQ(s.stations, k.want_stations);
    EXPECT_EQ(s.trans_time_out, k.want_trans);
    EXPECT_EQ(s.trans_log_path, dir_.path() + "/ZARNEX.TRT");
    EXPECT_TRUE(IsZnExclusiveInstalled());
    znShut(c);
  }
}

TEST_F(EngineEntry, TheLastShutTakesOutWhatTheFirstStartPutIn) {
  // Whether results can be read at all: the engine's readers are put in at the start.
  tReqResult r(4);
  r.AddSrcElement(kFtLongInt, 0, "N");
  // amOpenResults goes to work without a started engine, where a bracketed routine would answer
  // -87. The reader is dropped after each probe so that the next one opens afresh.
  auto readable = [&r] {
    const tZnResult rc = amOpenResults(r, nullptr, 0, 0);
    r.reader.reset();
    return rc;
  };
  EXPECT_EQ(readable(), -kZnBadOperand);
  tZnContext *first = nullptr, *second = nullptr;
  znCreate(first);
  ASSERT_EQ(znInit(first, &init_), 0);
  EXPECT_EQ(readable(), 0);
  znCreate(second);
  INIT other = init_;
  other.station_name = "ST2";
  ASSERT_EQ(znInit(second, &other), 0);
  znShut(first);
  EXPECT_EQ(readable(), 0);  // the second engine still reads
  znShut(second);
  EXPECT_EQ(readable(), -kZnBadOperand);
}

// Every record read asks the current context for its managers: each kind of context answers
// with what it has, and nothing it lacks.
TEST_F(EngineEntry, TheCurrentContextGivesTheManagersOfItsKind) {
  tContext bare;
  tContextIO with_io;
  tContextTM other_manager;
  // This is a table manager but not a tTableManager, so CurrentTableManager has to answer null for
  // it instead of casting.
  other_manager.table_manager = std::make_unique<tTableManagerBase>();
  tZnContext full;
  const struct {
    tContext* context;
    tDataIOManager* io;
    tTableManager* tables;
  } cases[] = {{&bare, nullptr, nullptr},
               {&with_io, &with_io.io, nullptr},
               {&other_manager, &other_manager.io, nullptr},
               {&full, &full.io, static_cast<tTableManager*>(full.table_manager.get())}};
  for (const auto& c : cases) {
    SetCurrentContext(c.context);
    EXPECT_EQ(CurrentIO(), c.io);
    EXPECT_EQ(CurrentTableManager(), c.tables);
  }
  // The contexts are locals, so the current pointer is cleared before they go out of scope.
  SetCurrentContext(nullptr);
  EXPECT_EQ(CurrentIO(), nullptr);
  EXPECT_EQ(CurrentTableManager(), nullptr);
  ASSERT_NE(full.table_manager, nullptr);
  EXPECT_EQ(&static_cast<tTableManager*>(full.table_manager.get())->IO(), &full.io);
}

TEST_F(EngineEntry, TableManagerDefaultsBeforeTheStartRecord) {
  tZnContext c;
  const tTableManagerSettings& s = c.table_manager->Settings();
  EXPECT_EQ(s.mode, 0);
  EXPECT_EQ(s.trans_time_out, 5u);
  EXPECT_EQ(s.station_name, "USER");
  EXPECT_EQ(s.stations, 3);
  EXPECT_EQ(s.time_out, 5);
  EXPECT_EQ(s.image_limit, 0u);
  // Only the last 16 characters, the length of the expected text, are compared; the directory in
  // front of them is left open.
  EXPECT_EQ(s.trans_log_path.substr(s.trans_log_path.size() - 16), "TRANS/ZARNEX.TRT");
}

TEST_F(EngineEntry, AutomaticCacheSizes) {
  init_.auto_cache = true;
  tZnContext small;
  small.SetPhysicalMemory(32 * kMB);
  small.SetParam(&init_);
  // SetParam writes the sizes it chose back into the record. With 32 MB they rest on the lower
  // limits.
  EXPECT_EQ(init_.image_limit, 256u);
  EXPECT_EQ(init_.pool_limit, 2048u);
  EXPECT_EQ(init_.cache_kb, 2048u);

  tZnContext big;
  big.SetPhysicalMemory(4096 * kMB);
  SetCurrentContext(&big);
  init_.image_limit = init_.pool_limit = init_.cache_kb = 0;
  big.SetParam(&init_);
  const uint32_t left = amMemoLeft() / 1024;
  EXPECT_GE(init_.image_limit, 256u);
  EXPECT_GE(init_.pool_limit, 2048u);
  EXPECT_GE(init_.cache_kb, 2048u);
  // The memory left is asked again after SetParam has run and may have moved, hence the tolerance.
  // With 1048576 KB left, the image limit would be near 32768 and the cache near 262144.
  EXPECT_NEAR(init_.image_limit, std::max(256u, left / 32), 64);
  EXPECT_NEAR(init_.cache_kb, std::max(2048u, left / 4), 512);
  EXPECT_EQ(big.io.CacheSizeKB(), init_.cache_kb);
  SetCurrentContext(nullptr);
}

}  // namespace
}  // namespace engine
