// Key search, row filter, sort and group-by over a table of a million records, each timed
// beside SQLite doing the same on the same records with an index on the same keys; every
// benchmark reports both times and their ratio (engine / SQLite).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/crc32.h"
#include "engine/byte_order.h"
#include "engine/engine_entry.h"
#include "engine/file_routines.h"
#include "engine/group_by.h"
#include "engine/index_builder.h"
#include "engine/key_search.h"
#include "engine/result_logic.h"
#include "engine/search_support.h"
#include "engine/table.h"
#include "engine/table_format.h"
#include "engine/table_views.h"

namespace {

using namespace engine;

constexpr uint32_t kRecords = 1000000;
constexpr int kName = 1, kCode = 2, kQty = 3;

struct Rec {
  char name[10];
  uint32_t code;
  int32_t qty;
};

// The engine table and the SQLite database over the same records, made once.
struct World {
  std::filesystem::path dir;
  tZnContext* context = nullptr;
  INIT init;
  tTableHandle table = nullptr;
  sqlite3* db = nullptr;
  std::vector<Rec> recs;

  World() {
    dir = std::filesystem::temp_directory_path() /
          ("search_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    std::mt19937 g(7);
    recs.resize(kRecords);
    for (uint32_t i = 0; i < kRecords; ++i) {
      Rec& r = recs[i];
      std::snprintf(r.name, sizeof r.name, "N%05u", static_cast<unsigned>(g() % 20000));
      std::memset(r.name + std::strlen(r.name), ' ', sizeof r.name - std::strlen(r.name));
      r.code = i * 3 + g() % 3;
      r.qty = static_cast<int32_t>(g() % 2001) - 1000;
    }
    MakeEngineTable();
    MakeSqlite();
  }
  ~World() {
    amTableClose(table);
    znShut(context);
    sqlite3_close(db);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static tElemDesc Field(const char* name, uint8_t type, uint16_t size, uint8_t key) {
    tElemDesc e;
    SetElemName(e, name);
    e.type = type;
    e.size = size;
    e.flags = key;
    return e;
  }

  void MakeEngineTable() {
    init.temp_directory = dir.string();
    init.trans_directory = dir.string();
    init.station_name = "BENCH";
    znCreate(context);
    if (znInit(context, &init) < 0) std::abort();
    const std::string path = (dir / "T").string();
    if (amTableCreate(path, "", "", table,
                      {Field("NAME", 0, 10, 1), Field("CODE", 8, 4, 2), Field("QTY", 7, 4, 0)}, 0,
                      "") < 0)
      std::abort();
    // The constant part written as a bulk load leaves it, then indexed.
    tTab& t = **table;
    for (int kind : {kTfAssoc, kTfData}) {
      t.CloseFile(kind);
      tDBFile* f = nullptr;
      if (amCreate(t.SysFileName(kind), f) < 0) std::abort();
      amClose(f);
      if (t.OpenWritten(kind) < 0) std::abort();
    }
    t.SetStorage(kStoreTrim, {}, {});
    t.SetConstPart(0, 0, 0, 0xFFFFFFFF);
    auto data = t.BuildZdtAr();
    auto offsets = t.BuildAssoAr();
    data->StartScan(true);
    offsets->StartScan(kScanWrite, 0);
    uint32_t crc = 0xFFFFFFFF;
    std::vector<uint8_t> b(21);
    for (uint32_t i = 0; i < kRecords; ++i) {
      PutU24(b.data(), i + 1);
      std::memcpy(&b[3], recs[i].name, 10);
      PutU32(&b[13], recs[i].code);
      PutU32(&b[17], static_cast<uint32_t>(recs[i].qty));
      PutU32(offsets->PutNext(), static_cast<uint32_t>(data->Position()));
      data->PutNext(b.data());
      crc = core::UpDateCRC(crc, b.data(), b.size());
    }
    PutU32(offsets->PutNext(), static_cast<uint32_t>(data->Position()));
    data->Flush();
    offsets->FlushBuf();
    t.SetConstPart(kRecords, static_cast<uint32_t>(data->Length()), 0, crc);
    t.SetState(kTsHasConst);
    t.ClearState(kTsIndexed);
    if (t.VetlanDataHead() < 0 || t.VetlanAssoHead(false) < 0) std::abort();
    t.LogState() = tLogState();
    t.LogState().total = kRecords;
    if (t.WriteLogHead() < 0 || BuildTableIndexes(t, 0, nullptr) < 0) std::abort();
    amTableClose(table);
    if (amTableOpen(path, "", "", table, kOmShared) < 0) std::abort();
  }

  void MakeSqlite() {
    sqlite3_open(":memory:", &db);
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, code INTEGER, qty INTEGER)");
    Exec("BEGIN");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &s, nullptr);
    for (uint32_t i = 0; i < kRecords; ++i) {
      sqlite3_bind_int64(s, 1, i + 1);
      sqlite3_bind_text(s, 2, recs[i].name, 10, SQLITE_STATIC);
      sqlite3_bind_int64(s, 3, recs[i].code);
      sqlite3_bind_int64(s, 4, recs[i].qty);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
    Exec("CREATE INDEX t_name ON t(name)");
    Exec("CREATE UNIQUE INDEX t_code ON t(code)");
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  // Steps a query to its end; answers the rows.
  int64_t Query(const char* sql, const std::vector<int64_t>& args = {}) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    for (size_t i = 0; i < args.size(); ++i)
      sqlite3_bind_int64(s, static_cast<int>(i + 1), args[i]);
    int64_t rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
      ++rows;
    }
    sqlite3_finalize(s);
    return rows;
  }
};

World& TheWorld() {
  static World w;
  return w;
}

// Times the engine's step and SQLite's step of every iteration apart (millisecond ticks,
// summed over the iterations).
template <class Engine, class Sqlite>
void Compare(benchmark::State& state, Engine engine, Sqlite sqlite) {
  uint64_t engine_ms = 0, sqlite_ms = 0;
  for (auto _ : state) {
    const uint32_t t0 = core::GetTickCount();
    engine();
    const uint32_t t1 = core::GetTickCount();
    sqlite();
    const uint32_t t2 = core::GetTickCount();
    engine_ms += t1 - t0;
    sqlite_ms += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["engine_ms"] = static_cast<double>(engine_ms) / n;
  state.counters["sqlite_ms"] = static_cast<double>(sqlite_ms) / n;
  state.counters["ratio"] =
      sqlite_ms > 0 ? static_cast<double>(engine_ms) / static_cast<double>(sqlite_ms) : 0;
}

void BM_KeySearch(benchmark::State& state) {
  World& w = TheWorld();
  const uint32_t x = 1000000, y = x + 30000;  // about 1 % of the records
  Compare(
      state,
      [&] {
        std::unique_ptr<tReqResult> out;
        znSearch(nullptr, out, w.table, false, &x, &y, kCode, 5);
        benchmark::DoNotOptimize(out->row_count);
      },
      [&] {
        w.Query("SELECT id FROM t WHERE code BETWEEN ? AND ?", {x, y});
      });
}
BENCHMARK(BM_KeySearch)->Unit(benchmark::kMillisecond);

void BM_Filter(benchmark::State& state) {
  World& w = TheWorld();
  const int32_t q = 17;
  Compare(
      state,
      [&] {
        std::unique_ptr<tReqResult> out;
        znSearch(nullptr, out, w.table, false, &q, nullptr, kQty, 2);
        benchmark::DoNotOptimize(out->row_count);
      },
      [&] { w.Query("SELECT id FROM t WHERE qty = ?", {q}); });
}
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);

void BM_SortByKey(benchmark::State& state) {
  World& w = TheWorld();
  std::unique_ptr<tReqResult> all;
  znSearch(nullptr, all, w.table, false, nullptr, nullptr, kName, 0);
  Compare(
      state,
      [&] {
        std::unique_ptr<tReqResult> out;
        znSortResults(out, all.get(), {{kName, 0}});
        benchmark::DoNotOptimize(out->row_count);
      },
      [&] { w.Query("SELECT id FROM t ORDER BY name"); });
}
BENCHMARK(BM_SortByKey)->Unit(benchmark::kMillisecond);

void BM_GroupByKey(benchmark::State& state) {
  World& w = TheWorld();
  std::unique_ptr<tReqResult> all;
  znSearch(nullptr, all, w.table, false, nullptr, nullptr, kName, 0);
  Compare(
      state,
      [&] {
        std::unique_ptr<tReqResult> groups;
        znGroupBy(all.get(), {ResultColumn(0, kName)}, &groups, nullptr, nullptr, 0, nullptr, 0,
                  {{kAggCount, ResultColumn(0, 0)}, {kAggMax, ResultColumn(0, 0)}});
        benchmark::DoNotOptimize(groups->row_count);
      },
      [&] { w.Query("SELECT name, count(*), max(id) FROM t GROUP BY name"); });
}
BENCHMARK(BM_GroupByKey)->Unit(benchmark::kMillisecond);

}  // namespace
