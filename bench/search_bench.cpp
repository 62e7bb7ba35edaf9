// Searches of one table beside SQLite doing the same on the same records, on tables of 100k,
// 1M and 4M records (--quick: 100k only). Records: NAME (text 10, key with duplicates, about
// N/20000 records a name), CODE (long, unique key), QTY (integer, no key). Workloads:
//   bulk load   znLoadRecords into a new table (which syncs its files and builds its indexes)
//               beside one SQLite transaction of prepared inserts and the two indexes made,
//               synchronous=FULL
//   unique      10,000 point lookups of CODE with the whole record read out: znRecordByUniq
//               and znReadRecordByHandle beside "SELECT id, name, code, qty ... code = ?" with
//               every column read; warm (after a first pass), and cold: 1,000 lookups after
//               both sides' files were synced and dropped from the system's cache
//               (posix_fadvise DONTNEED) and both reopened, the engine restarted so that its
//               own cache is empty too. SQLite with its default page cache and with one as
//               large as the engine's caches together (the engine starts with the sizes it
//               computes itself, INIT.auto_cache, as a station configured so does)
//   duplicate   1,000 lookups of NAME: znSearch (=) with the ids read out beside "name = ?"
//   range       CODE between x and x + 1 % of the codes, ids read out
//   filter      QTY = q (no index), ids read out
//   sort        every record by NAME, ids read out in order
//   group-by    NAME with count and max(id), the group rows read out
// SQLite works on a file database in the same directory with every statement prepared once;
// both sides read every row id out (the sums are compared as a checksum), the unique lookup
// every field. Every sample times
// the engine and SQLite side by side (order alternating); ratios are engine / SQLite, the
// median of the per-sample ratios, with their spread.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/byte_order.h"
#include "engine/engine_entry.h"
#include "engine/group_by.h"
#include "engine/key_search.h"
#include "engine/record_access.h"
#include "engine/record_load.h"
#include "engine/result_logic.h"
#include "engine/result_ops.h"
#include "engine/runtime.h"
#include "engine/table_api.h"

namespace {

using namespace engine;

constexpr int kName = 1, kCode = 2, kQty = 3;
constexpr int kUniqueLookups = 10000, kColdLookups = 1000, kDuplicateLookups = 1000;

struct Rec {
  char name[11];
  uint32_t code;
  int32_t qty;
};

std::vector<Rec> MakeRecords(uint32_t count) {
  std::mt19937 g(7);
  std::vector<Rec> recs(count);
  for (uint32_t i = 0; i < count; ++i) {
    Rec& r = recs[i];
    std::snprintf(r.name, sizeof r.name, "N%05u", static_cast<unsigned>(g() % 20000));
    r.code = i * 3 + g() % 3;
    r.qty = static_cast<int32_t>(g() % 2001) - 1000;
  }
  return recs;
}

tElemDesc Field(const char* name, uint8_t type, uint16_t size, uint8_t key) {
  tElemDesc e;
  SetElemName(e, name);
  e.type = type;
  e.size = size;
  e.flags = key;
  return e;
}

[[noreturn]] void Fail(const char* what, int rc) {
  std::fprintf(stderr, "%s failed: %d\n", what, rc);
  std::exit(1);
}

// Stops the program on an engine failure.
int Must(const char* what, int rc) {
  if (rc < 0) Fail(what, rc);
  return rc;
}

// --- The engine side ------------------------------------------------------------------------

// The engine of the process, started with the cache sizes it computes itself.
tZnContext* g_context = nullptr;
std::string g_work_dir;
uint32_t g_engine_cache_kb = 0;  // its caches together, as it sized them

void StartEngine() {
  znCreate(g_context);
  INIT init;
  init.temp_directory = g_work_dir;
  init.trans_directory = g_work_dir;
  init.station_name = "BENCH";
  init.auto_cache = true;
  Must("znInit", znInit(g_context, &init));
  g_engine_cache_kb = init.image_limit + init.pool_limit + init.cache_kb;
}

void StopEngine() { znShut(g_context); }

const std::vector<Rec>* g_load = nullptr;
uint32_t g_loaded = 0;
int16_t LoadSource(void*, uint8_t* b) {
  const Rec& r = (*g_load)[g_loaded++];
  std::memset(&b[3], ' ', 10);
  std::memcpy(&b[3], r.name, std::strlen(r.name));
  PutU32(&b[13], r.code);
  PutU32(&b[17], static_cast<uint32_t>(r.qty));
  return 1;
}

// Creates and loads the table; answers the microseconds of the load itself.
double EngineLoad(const std::string& path, const std::vector<Rec>& recs) {
  tTableHandle h = nullptr;
  Must("znTableCreate",
       znTableCreate(path, "", "", h,
                     {Field("NAME", 0, 10, 1), Field("CODE", 8, 4, 2), Field("QTY", 7, 4, 0)}, 0,
                     ""));
  znTableClose(h);
  g_load = &recs;
  g_loaded = 0;
  const double start = bench::Micros();
  Must("znLoadRecords",
       znLoadRecords(path, "", "", 0, LoadSource, nullptr, static_cast<uint32_t>(recs.size())));
  return bench::Micros() - start;
}

// Reads every row's record number out of a result; answers their sum.
uint64_t ReadIds(tReqResult* result) {
  const uint32_t columns[] = {ColNum(0, 0)};
  Must("znOpenResults", znOpenResults(result, columns, 0));
  const int32_t item = znResultsItemLen(result);
  std::vector<uint8_t> rows(static_cast<size_t>(item) * 4096);
  uint64_t sum = 0;
  for (int32_t got; (got = znReadResults(result, rows.data(), 4096)) > 0;)
    for (int32_t k = 0; k < got; ++k) sum += GetU24(&rows[static_cast<size_t>(k * item)]);
  znCloseResults(result);
  return sum;
}

// Reads the whole rows of a result out; answers their count.
uint64_t ReadRows(tReqResult* result) {
  Must("znOldOpenResults", znOldOpenResults(result));
  const int32_t item = znResultsItemLen(result);
  std::vector<uint8_t> rows(static_cast<size_t>(item) * 4096);
  uint64_t count = 0;
  for (int32_t got; (got = znReadResults(result, rows.data(), 4096)) > 0;) count += got;
  znCloseResults(result);
  return count;
}

// --- The SQLite side --------------------------------------------------------------------------

class Sqlite {
 public:
  // `cache_kb`: the page cache's size, 0 for SQLite's default.
  explicit Sqlite(const std::string& path, uint32_t cache_kb = 0) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) std::abort();
    // The engine syncs what it writes: so does SQLite at its commits.
    Exec("PRAGMA synchronous=FULL");
    if (cache_kb != 0) Exec(("PRAGMA cache_size=-" + std::to_string(cache_kb)).c_str());
  }
  ~Sqlite() {
    for (auto& [sql, s] : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db_));
      std::abort();
    }
  }
  // Prepared once, reset before every use.
  sqlite3_stmt* Statement(const char* sql) {
    sqlite3_stmt*& s = statements_[sql];
    if (s == nullptr && sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db_));
      std::exit(1);
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
  }
  void Load(const std::vector<Rec>& recs) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, code INTEGER, qty INTEGER)");
    Exec("BEGIN");
    for (uint32_t i = 0; i < recs.size(); ++i) {
      sqlite3_stmt* s = Statement("INSERT INTO t VALUES(?,?,?,?)");
      sqlite3_bind_int64(s, 1, i + 1);
      sqlite3_bind_text(s, 2, recs[i].name, -1, SQLITE_STATIC);
      sqlite3_bind_int64(s, 3, recs[i].code);
      sqlite3_bind_int64(s, 4, recs[i].qty);
      if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    }
    Exec("CREATE INDEX t_name ON t(name)");
    Exec("CREATE UNIQUE INDEX t_code ON t(code)");
    Exec("COMMIT");
  }
  // Steps the statement to its end; answers the sum of its first column.
  static uint64_t Sum(sqlite3_stmt* s) {
    uint64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += static_cast<uint64_t>(sqlite3_column_int64(s, 0));
    return sum;
  }
  // Steps the statement to its end reading every column as it is stored; answers the sum of
  // the integer columns.
  static uint64_t Fields(sqlite3_stmt* s) {
    uint64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        if (sqlite3_column_type(s, c) == SQLITE_TEXT) {
          (void)sqlite3_column_text(s, c);
          (void)sqlite3_column_bytes(s, c);
        } else {
          sum += static_cast<uint64_t>(sqlite3_column_int64(s, c));
        }
      }
    return sum;
  }
  // Steps the statement to its end reading every column; answers the rows.
  static uint64_t Rows(sqlite3_stmt* s) {
    uint64_t rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(s); ++c) (void)sqlite3_column_int64(s, c);
      ++rows;
    }
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

// --- The harness ------------------------------------------------------------------------------

struct Workload {
  const char* name;
  std::function<uint64_t()> engine, sqlite;
};

// Runs both sides `samples` times, side by side; warns when their checksums differ.
bench::Pair Compare(const Workload& w, int samples) {
  bench::Pair pair;
  w.engine();  // warm both
  w.sqlite();
  for (int i = 0; i < samples; ++i) {
    uint64_t a = 0, b = 0;
    double engine_us = 0, sqlite_us = 0;
    for (int side = 0; side < 2; ++side) {
      const bool engine_side = (side == 0) == (i % 2 == 0);
      const double start = bench::Micros();
      (engine_side ? a : b) = engine_side ? w.engine() : w.sqlite();
      (engine_side ? engine_us : sqlite_us) = bench::Micros() - start;
    }
    if (a != b)
      std::printf("WARNING: %s: the engine's checksum %llu differs from SQLite's %llu\n", w.name,
                  static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    pair.Add(engine_us, sqlite_us);
  }
  return pair;
}

std::map<std::string, bench::Pair> Measure(uint32_t count, int samples, const std::string& dir) {
  std::map<std::string, bench::Pair> out;
  const std::vector<Rec> recs = MakeRecords(count);
  // Bulk loads, each into new files.
  for (int i = 0; i < samples; ++i) {
    const std::string stem = dir + "/L" + std::to_string(i);
    double engine_us = 0, sqlite_us = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (i % 2 == 0)) {
        engine_us = EngineLoad(stem, recs);
      } else {
        Sqlite s(stem + ".db");
        const double start = bench::Micros();
        s.Load(recs);
        sqlite_us = bench::Micros() - start;
      }
    }
    out["bulk load"].Add(engine_us, sqlite_us);
    if (i > 0) {
      znDropTable(stem, "", "");
      std::filesystem::remove(stem + ".db");
    }
  }
  // The first load stays for the searches.
  tTableHandle table = nullptr;
  Must("znTableOpen", znTableOpen(dir + "/L0", "", "", table, kOmShared));
  Sqlite db(dir + "/L0.db");

  std::mt19937 g(11);
  std::vector<uint32_t> codes(kUniqueLookups);
  for (uint32_t& c : codes) c = recs[g() % count].code;
  std::vector<std::string> names(kDuplicateLookups);
  for (std::string& n : names) n = recs[g() % count].name;
  const uint32_t x = recs[count / 3].code, y = x + count * 3 / 100;  // 1 % of the codes
  const int32_t q = 17;

  // The unique lookups, the whole record read out: over the first `count` codes.
  std::vector<uint8_t> record(21);
  const auto engine_unique = [&](size_t count) {
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
      uint32_t reference = 0;
      const int32_t n = Must("znRecordByUniq",
                             znRecordByUniq(nullptr, table, kCode, reference, &codes[i]));
      Must("znReadRecordByHandle", znReadRecordByHandle(table, reference, record.data()));
      sum += static_cast<uint64_t>(n) + GetU32(&record[13]) +
             static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(GetU32(&record[17]))));
    }
    return sum;
  };
  const auto sqlite_unique = [&](Sqlite& on, size_t count) {
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
      sqlite3_stmt* s = on.Statement("SELECT id, name, code, qty FROM t WHERE code = ?");
      sqlite3_bind_int64(s, 1, codes[i]);
      sum += Sqlite::Fields(s);
    }
    return sum;
  };
  {
    Sqlite big(dir + "/L0.db", g_engine_cache_kb);
    out["unique warm, SQLite default cache"] = Compare(
        {"unique", [&] { return engine_unique(codes.size()); },
         [&] { return sqlite_unique(db, codes.size()); }},
        samples);
    out["unique warm, SQLite cache as the engine's"] = Compare(
        {"unique", [&] { return engine_unique(codes.size()); },
         [&] { return sqlite_unique(big, codes.size()); }},
        samples);
  }
  // Cold: every sample from files on the device, both sides opened anew.
  for (const uint32_t cache_kb : {0u, g_engine_cache_kb}) {
    bench::Pair& pair = out[cache_kb == 0 ? "unique cold, SQLite default cache"
                                          : "unique cold, SQLite cache as the engine's"];
    for (int i = 0; i < samples; ++i) {
      double engine_us = 0, sqlite_us = 0;
      uint64_t a = 0, b = 0;
      for (int side = 0; side < 2; ++side) {
        const bool engine_side = (side == 0) == (i % 2 == 0);
        const auto drop = [&] {
          for (const auto& file : bench::FilesUnder(dir))
            if (file.filename().string().rfind("L0", 0) == 0) bench::DropFromCache(file);
        };
        if (engine_side) {
          // Closed first: pages the engine has mapped would stay in the cache.
          znTableClose(table);
          StopEngine();
          drop();
          StartEngine();
          Must("znTableOpen", znTableOpen(dir + "/L0", "", "", table, kOmShared));
          const double start = bench::Micros();
          a = engine_unique(kColdLookups);
          engine_us = bench::Micros() - start;
        } else {
          drop();
          Sqlite cold(dir + "/L0.db", cache_kb);
          const double start = bench::Micros();
          b = sqlite_unique(cold, kColdLookups);
          sqlite_us = bench::Micros() - start;
        }
      }
      if (a != b)
        std::printf("WARNING: cold unique: the engine's checksum %llu differs from SQLite's %llu\n",
                    static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
      pair.Add(engine_us, sqlite_us);
    }
  }

  const std::vector<Workload> workloads = {
      {"duplicate",
       [&] {
         uint64_t sum = 0;
         for (const std::string& n : names) {
           std::unique_ptr<tReqResult> r;
           Must("znSearch =", znSearch(nullptr, r, table, false, n.c_str(), nullptr, kName, 2));
           sum += ReadIds(r.get());
         }
         return sum;
       },
       [&] {
         uint64_t sum = 0;
         for (const std::string& n : names) {
           sqlite3_stmt* s = db.Statement("SELECT id FROM t WHERE name = ?");
           sqlite3_bind_text(s, 1, n.c_str(), -1, SQLITE_STATIC);
           sum += Sqlite::Sum(s);
         }
         return sum;
       }},
      {"range",
       [&] {
         std::unique_ptr<tReqResult> r;
         Must("znSearch range", znSearch(nullptr, r, table, false, &x, &y, kCode, 5));
         return ReadIds(r.get());
       },
       [&] {
         sqlite3_stmt* s = db.Statement("SELECT id FROM t WHERE code BETWEEN ? AND ?");
         sqlite3_bind_int64(s, 1, x);
         sqlite3_bind_int64(s, 2, y);
         return Sqlite::Sum(s);
       }},
      {"filter",
       [&] {
         std::unique_ptr<tReqResult> r;
         Must("znSearch filter", znSearch(nullptr, r, table, false, &q, nullptr, kQty, 2));
         return ReadIds(r.get());
       },
       [&] {
         sqlite3_stmt* s = db.Statement("SELECT id FROM t WHERE qty = ?");
         sqlite3_bind_int64(s, 1, q);
         return Sqlite::Sum(s);
       }},
      {"sort",
       [&] {
         std::unique_ptr<tReqResult> all, sorted;
         Must("znSearch all", znSearch(nullptr, all, table, false, nullptr, nullptr, kName, 0));
         Must("znSortResults", znSortResults(sorted, all.get(), {{kName, 0}}));
         return ReadIds(sorted.get());
       },
       [&] { return Sqlite::Sum(db.Statement("SELECT id FROM t ORDER BY name")); }},
      {"group-by",
       [&] {
         std::unique_ptr<tReqResult> all, groups;
         Must("znSearch all", znSearch(nullptr, all, table, false, nullptr, nullptr, kName, 0));
         Must("znGroupBy",
              znGroupBy(all.get(), {ColNum(kName, 0)}, &groups, nullptr, nullptr, 0, nullptr, 0,
                        {{kAggCount, ColNum(0, 0)}, {kAggMax, ColNum(0, 0)}}));
         return ReadRows(groups.get());
       },
       [&] {
         return Sqlite::Rows(
             db.Statement("SELECT name, count(*), max(id) FROM t GROUP BY name"));
       }},
  };
  for (const Workload& w : workloads) out[w.name] = Compare(w, samples);
  znTableClose(table);
  return out;
}

const char* const kUniqueRows[] = {
    "unique warm, SQLite default cache", "unique warm, SQLite cache as the engine's",
    "unique cold, SQLite default cache", "unique cold, SQLite cache as the engine's"};
const char* const kOrder[] = {"bulk load",
                              kUniqueRows[0],
                              kUniqueRows[1],
                              kUniqueRows[2],
                              kUniqueRows[3],
                              "duplicate",
                              "range",
                              "filter",
                              "sort",
                              "group-by"};

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options(argc, argv);
  bench::PrintEnvironment("search_bench");
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir =
      std::string(tmp != nullptr ? tmp : "/tmp") + "/search_bench_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  g_work_dir = dir;
  StartEngine();
  std::printf("the engine's caches: %u KB together (its own sizing); SQLite's default: 2000 KB\n",
              g_engine_cache_kb);

  std::map<uint32_t, std::map<std::string, bench::Pair>> results;
  std::printf("\nrecords | workload | engine ms | SQLite ms | engine / SQLite\n");
  for (uint32_t n : options.sizes) {
    const std::string sub = dir + "/" + std::to_string(n);
    std::filesystem::create_directories(sub);
    results[n] = Measure(n, options.samples, sub);
    for (const char* w : kOrder) {
      const bench::Pair& p = results[n][w];
      bench::Samples engine_ms, sqlite_ms;
      for (double v : p.ours.values) engine_ms.Add(v / 1000);
      for (double v : p.theirs.values) sqlite_ms.Add(v / 1000);
      std::printf("%s | %s | %s | %s | %s\n", bench::Count(n).c_str(), w,
                  engine_ms.Text("%.2f").c_str(), sqlite_ms.Text("%.2f").c_str(),
                  p.ratio.Text().c_str());
    }
    std::fflush(stdout);
  }
  StopEngine();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  const uint32_t size = results.count(1000000) != 0 ? 1000000 : options.sizes.front();
  bench::Goals goals("search_bench: engine / SQLite, medians of " +
                     std::to_string(options.samples) + " samples @" + bench::Count(size));
  // Time over time: at most 1 is the engine at least as fast as SQLite.
  goals.Add(std::string(kUniqueRows[0]) + ", record read out: engine / SQLite time",
            results[size][kUniqueRows[0]].ratio, 1.0);
  goals.Add(std::string(kUniqueRows[1]) + ", record read out: engine / SQLite time",
            results[size][kUniqueRows[1]].ratio, 1.0);
  goals.Info(std::string(kUniqueRows[2]) + ": engine / SQLite time",
             results[size][kUniqueRows[2]].ratio);
  goals.Info(std::string(kUniqueRows[3]) + ": engine / SQLite time",
             results[size][kUniqueRows[3]].ratio);
  for (const char* w : kOrder)
    if (std::string(w).rfind("unique", 0) != 0)
      goals.Add(std::string(w) + " engine / SQLite", results[size][w].ratio, 1.0);
  goals.Print();
  return 0;
}
