// A user's point lookup and a user's commit, beside SQLite doing the same, with the system
// calls each costs.
//   lookup   10,000 lookups of a unique key with the whole record read out, as the database
//            layer does them (znRecordByUniq, then znReadRecord of the number found), on a
//            table opened shared; beside "SELECT * FROM t WHERE code = ?" with every column
//            read, SQLite with its default cache and with a cache as large as the engine's
//            page cache. Warm: everything was read once before the samples.
//   commit   one writer's transaction changing one record (znStartTransaction, znRecordUpdate,
//            znFinishTransaction) beside SQLite in WAL mode, synchronous=FULL: BEGIN
//            IMMEDIATE / UPDATE one row / COMMIT, on a database of its own.
// Records: 32 bytes: NAME (text 10, key with duplicates), CODE (long, unique key), QTY
// (integer), NOTE (text 11). Every sample times both sides (order alternating); ratios are
// engine / SQLite per sample, median with the spread.
//   --syscalls=lookup|commit N   runs only N engine operations after a warm-up, between two
//                                marks written to standard error, for strace -c -f.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/byte_order.h"
#include "engine/engine_entry.h"
#include "engine/key_search.h"
#include "engine/record_access.h"
#include "engine/record_load.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "engine/table_manager.h"

namespace {

using namespace engine;

// Builds the same generated records into an engine table and a SQLite file, runs equal work on
// both and reports time ratios. MakeRecords and Codes use fixed seeds, so both sides see identical
// rows and keys, and the sums returned by EngineLookups and SqliteLookups are compared before
// timing. Must ends the process on an engine error, while SQLite errors abort. For each size main
// loads, opens, checks, times lookups and then times commits; SyscallRun takes a shorter path with
// the engine alone. StartEngine has to run before any table is created, and tables are closed
// before znShut.
constexpr int kCode = 2;
// Length of the key list from Codes, and so the number of lookups in one timed sample.
constexpr int kLookups = 10000;
constexpr int kCommits = 200;

// Source row for both loaders. The arrays leave room for the terminating zero, which LoadSource
// drops when it pads the text with blanks.
struct Rec {
  char name[11];
  uint32_t code;
  int32_t qty;
  char note[12];
};

// The fixed seed gives the same rows for the same count, so runs can be compared.
std::vector<Rec> MakeRecords(uint32_t count) {
  std::mt19937 g(7);
  std::vector<Rec> recs(count);
  for (uint32_t i = 0; i < count; ++i) {
    Rec& r = recs[i];
    // Names come from 20,000 values, so 100,000 records share each name about five times on
    // average, which gives the NAME key its duplicates.
    std::snprintf(r.name, sizeof r.name, "N%05u", static_cast<unsigned>(g() % 20000));
    // Record i gets a code from 3i to 3i+2: record 5 falls in 15..17 and record 6 in 18..20. The
    // ranges don't overlap, so codes are unique and rising, as the unique key and SQLite's unique
    // index require.
    r.code = i * 3 + g() % 3;
    r.qty = static_cast<int32_t>(g() % 2001) - 1000;
    std::snprintf(r.note, sizeof r.note, "note%06u", static_cast<unsigned>(g() % 1000000));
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

// Engine calls report failure as a negative result; zero and above pass through to the caller.
// std::exit doesn't unwind main's locals, so the benchmark directory stays behind after a failure.
int Must(const char* what, int rc) {
  if (rc < 0) {
    std::fprintf(stderr, "%s failed: %d\n", what, rc);
    std::exit(1);
  }
  return rc;
}

// LoadSource reads its rows through these two globals, so EngineLoad must set both before
// znLoadRecords, and the vector must outlive that call.
const std::vector<Rec>* g_load = nullptr;
uint32_t g_loaded = 0;
// Fills one record per call and moves on to the next row. It has no end test of its own: the count
// given to znLoadRecords keeps g_loaded inside the vector. Offsets follow the field list in
// EngineLoad: NAME at 3, CODE at 13, QTY at 17, NOTE at 21, ending at 32. The first three bytes,
// where EngineCommit puts the record number, are left alone here.
int16_t LoadSource(void*, uint8_t* b) {
  const Rec& r = (*g_load)[g_loaded++];
  // Text fields have a fixed width and no terminator, so the field is blanked first and the
  // shorter text copied over it.
  std::memset(&b[3], ' ', 10);
  std::memcpy(&b[3], r.name, std::strlen(r.name));
  PutU32(&b[13], r.code);
  PutU32(&b[17], static_cast<uint32_t>(r.qty));
  std::memset(&b[21], ' ', 11);
  std::memcpy(&b[21], r.note, std::strlen(r.note));
  return 1;
}

void EngineLoad(const std::string& path, const std::vector<Rec>& recs) {
  tTableHandle h = nullptr;
  Must("znTableCreate",
       znTableCreate(path, "", "", h,
                     {Field("NAME", 0, 10, 1), Field("CODE", 8, 4, 2), Field("QTY", 7, 4, 0),
                      Field("NOTE", 0, 11, 0)},
                     0, ""));
  // The new table's handle is given up before znLoadRecords opens the work by path.
  znTableClose(h);
  g_load = &recs;
  // main loads one table per size, so the position must return to the first row each time.
  g_loaded = 0;
  Must("znLoadRecords",
       znLoadRecords(path, "", "", 0, LoadSource, nullptr, static_cast<uint32_t>(recs.size())));
}

// Owns one connection and the statements prepared on it; callers use the pointers from Prepare but
// don't finalize them.
class Sqlite {
 public:
  Sqlite(const std::string& path, bool wal) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) std::abort();
    // synchronous belongs to the connection and isn't stored in the file, so it is set on each
    // open.
    Exec("PRAGMA synchronous=FULL");
    if (wal) Exec("PRAGMA journal_mode=WAL");
  }
  ~Sqlite() {
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db_));
      std::abort();
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
    statements_.push_back(s);
    return s;
  }
  // Creates and fills the table in one transaction and builds both indexes after the rows are in,
  // which spares index upkeep on each insert.
  void Load(const std::vector<Rec>& recs) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, code INTEGER, qty INTEGER, "
         "note TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* s = Prepare("INSERT INTO t VALUES(?,?,?,?,?)");
    for (uint32_t i = 0; i < recs.size(); ++i) {
      sqlite3_reset(s);
      // Ids start at 1 to line up with the engine's record numbers, which the lookup sums include.
      sqlite3_bind_int64(s, 1, i + 1);
      // SQLITE_STATIC makes no copy of the text; recs outlives the step that reads it.
      sqlite3_bind_text(s, 2, recs[i].name, -1, SQLITE_STATIC);
      sqlite3_bind_int64(s, 3, recs[i].code);
      sqlite3_bind_int64(s, 4, recs[i].qty);
      sqlite3_bind_text(s, 5, recs[i].note, -1, SQLITE_STATIC);
      if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    }
    Exec("CREATE INDEX t_name ON t(name)");
    Exec("CREATE UNIQUE INDEX t_code ON t(code)");
    Exec("COMMIT");
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// The engine's lookups: the sum of the record numbers and of the QTY fields read out.
uint64_t EngineLookups(tTableHandle table, const std::vector<uint32_t>& codes) {
  uint64_t sum = 0;
  uint8_t record[32];
  for (uint32_t c : codes) {
    uint32_t reference = 0;
    const int32_t n = znRecordByUniq(nullptr, table, kCode, reference, &c);
    // A key that isn't found, or a failed search, adds nothing to the sum, so it shows up as a
    // difference from SQLite's sum in main.
    if (n <= 0) continue;
    Must("znReadRecord", znReadRecord(nullptr, table, static_cast<uint32_t>(n), record));
    // QTY is added as its unsigned 32-bit pattern: -5 adds 4294967291. SqliteLookups casts to
    // uint32_t for the same result.
    sum += static_cast<uint64_t>(n) + GetU32(&record[17]);
  }
  return sum;
}

uint64_t SqliteLookups(sqlite3_stmt* s, const std::vector<uint32_t>& codes) {
  uint64_t sum = 0;
  for (uint32_t c : codes) {
    // A statement that has been stepped must be reset before a new value can be bound to it.
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, c);
    // Stepping on to the end, past the single row a unique code can give, finishes the statement
    // and releases its read lock.
    while (sqlite3_step(s) == SQLITE_ROW) {
      sum += static_cast<uint64_t>(sqlite3_column_int64(s, 0)) +
             static_cast<uint32_t>(sqlite3_column_int64(s, 3));
      (void)sqlite3_column_text(s, 1);
      (void)sqlite3_column_int64(s, 2);
      (void)sqlite3_column_text(s, 4);
    }
  }
  return sum;
}

// Runs one whole transaction on one record: start, update, finish. The number must be that of an
// existing record.
void EngineCommit(tTableHandle table, uint32_t number, int k) {
  tTrans* trans = nullptr;
  tTableHandle handles[] = {table};
  Must("znStartTransaction", znStartTransaction(handles, 1, trans));
  uint8_t record[32] = {};
  // The record number travels in the first three bytes of the record buffer.
  PutU24(record, number);
  char text[16];
  // Gives exactly ten characters, the width of NAME: k = 7 becomes "C000000007". The copy below
  // therefore needs no padding and leaves out the terminator.
  std::snprintf(text, sizeof text, "C%09d", k % 1000000000);
  std::memcpy(&record[3], text, 10);
  // Names field 1, NAME, as the one to change; the other fields in the buffer are just zeros.
  const std::vector<int> fields = {1};
  Must("znRecordUpdate", znRecordUpdate(table, record, &fields));
  Must("znFinishTransaction", znFinishTransaction(trans, 1));
}

struct Setup {
  std::string dir;
  tTableHandle table = nullptr;
  std::vector<uint32_t> codes;
};

// The process id keeps simultaneous runs in separate directories.
std::string BenchDir() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/record_read_bench_" +
         std::to_string(getpid());
}

// The directory must already exist; both callers create it first. Temporary and transaction files
// go there too, so removing it at the end clears them with the tables. The caller ends the context
// with znShut.
tZnContext* StartEngine(const std::string& dir) {
  tZnContext* context = nullptr;
  znCreate(context);
  INIT init;
  init.temp_directory = dir;
  init.trans_directory = dir;
  init.station_name = "BENCH";
  init.mode = kZnModeTransactions;
  Must("znInit", znInit(context, &init));
  return context;
}

// Draws keys from the loaded records, so each lookup should find one; the same key may be drawn
// twice. recs must not be empty, since its size is the divisor.
std::vector<uint32_t> Codes(const std::vector<Rec>& recs) {
  std::mt19937 g(11);
  std::vector<uint32_t> codes(kLookups);
  for (uint32_t& c : codes) c = recs[g() % recs.size()].code;
  return codes;
}

// Only the engine's operations, for strace: "lookup" or "commit", `count` of them.
int SyscallRun(const std::string& what, int count, uint32_t size) {
  const std::string dir = BenchDir();
  std::filesystem::create_directories(dir);
  tZnContext* context = StartEngine(dir);
  const std::vector<Rec> recs = MakeRecords(size);
  {
    // The scope ends before the table is opened for measuring, so this setting covers the load
    // alone.
    bench::UnsyncedSetup unsynced;
    EngineLoad(dir + "/T", recs);
  }
  tTableHandle table = nullptr;
  Must("znTableOpen", znTableOpen(dir + "/T", "", "", table, kOmShared));
  const std::vector<uint32_t> codes = Codes(recs);
  // Lookups are capped at the 10,000 keys available, so a count of 20000 still runs 10,000;
  // commits aren't capped.
  std::vector<uint32_t> some(codes.begin(), codes.begin() + std::min(count, kLookups));
  if (what == "lookup") {
    // Runs the same keys once before the first mark, so first-touch reads stay out of the count.
    EngineLookups(table, some);
    std::fprintf(stderr, "=== start\n");
    const uint64_t sum = EngineLookups(table, some);
    std::fprintf(stderr, "=== end %llu\n", static_cast<unsigned long long>(sum));
  } else {
    EngineCommit(table, 1, 0);
    std::fprintf(stderr, "=== start\n");
    // Cycles through records 1 to 100: k = 1 changes record 2, k = 99 record 100, k = 100 record
    // 1. The table needs at least 100 records.
    for (int k = 1; k <= count; ++k) EngineCommit(table, static_cast<uint32_t>(k % 100 + 1), k);
    std::fprintf(stderr, "=== end\n");
  }
  znTableClose(table);
  znShut(context);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The bound i + 1 < argc means the option counts only when a number follows it. The argument
  // after that, if given, is the table size; otherwise 100,000.
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--syscalls=", 0) == 0) {
      const uint32_t size = i + 2 < argc ? static_cast<uint32_t>(std::atoi(argv[i + 2])) : 100000;
      return SyscallRun(a.substr(11), std::atoi(argv[i + 1]), size);
    }
  }
  const bench::Options options(argc, argv);
  bench::PrintEnvironment("record_read_bench");
  const std::string dir = BenchDir();
  std::filesystem::create_directories(dir);
  tZnContext* context = StartEngine(dir);
  bench::Goals goals("record_read_bench: engine / SQLite, medians of " +
                     std::to_string(options.samples) + " samples");
  std::printf("\nrecords | workload | engine ms | SQLite ms | engine / SQLite\n");
  for (uint32_t n : options.sizes) {
    const std::string sub = dir + "/" + std::to_string(n);
    std::filesystem::create_directories(sub);
    const std::vector<Rec> recs = MakeRecords(n);
    {
      // Declared before the SQLite loader, so the loader's connection closes while this is still
      // in force, and both end before the connections below open.
      bench::UnsyncedSetup unsynced;
      EngineLoad(sub + "/T", recs);
      Sqlite load(sub + "/t.db", false);
      load.Load(recs);
    }
    tTableHandle table = nullptr;
    Must("znTableOpen", znTableOpen(sub + "/T", "", "", table, kOmShared));
    const std::vector<uint32_t> codes = Codes(recs);
    Sqlite small(sub + "/t.db", false);
    Sqlite large(sub + "/t.db", false);
    // A negative cache_size is in KiB rather than pages.
    large.Exec("PRAGMA cache_size=-65536");  // 64 MB, as the engine's page cache may hold
    sqlite3_stmt* small_select = small.Prepare("SELECT * FROM t WHERE code = ?");
    sqlite3_stmt* large_select = large.Prepare("SELECT * FROM t WHERE code = ?");
    // This untimed pass gives the reference sum and also warms the engine; the loop below does the
    // same for both SQLite connections. A mismatch prints a warning and the run goes on.
    const uint64_t expected = EngineLookups(table, codes);
    for (sqlite3_stmt* s : {small_select, large_select})
      if (SqliteLookups(s, codes) != expected) std::printf("WARNING: the sums differ\n");
    struct Side {
      const char* name;
      sqlite3_stmt* select;
      bench::Pair pair;
    } sides[] = {{"lookup (SQLite default cache)", small_select, {}},
                 {"lookup (SQLite 64 MB cache)", large_select, {}}};
    for (Side& side : sides) {
      for (int i = 0; i < options.samples; ++i) {
        double ours = 0, theirs = 0;
        for (int k = 0; k < 2; ++k) {
          const double start = bench::Micros();
          // Even samples run the engine first, odd ones SQLite first, so neither side keeps the
          // advantage of its place.
          if ((k == 0) == (i % 2 == 0)) {
            EngineLookups(table, codes);
            ours = bench::Micros() - start;
          } else {
            SqliteLookups(side.select, codes);
            theirs = bench::Micros() - start;
          }
        }
        side.pair.Add(ours, theirs);
      }
    }
    // Commits: the engine's table and a database of SQLite's own.
    Sqlite writer(sub + "/w.db", true);
    writer.Exec("CREATE TABLE w(id INTEGER PRIMARY KEY, name TEXT)");
    writer.Exec("BEGIN");
    // Ids 1 to 100 match the c % 100 + 1 used below, so each update hits a row.
    for (int k = 1; k <= 100; ++k) {
      const std::string sql = "INSERT INTO w VALUES(" + std::to_string(k) + ",'x')";
      writer.Exec(sql.c_str());
    }
    writer.Exec("COMMIT");
    sqlite3_stmt* begin = writer.Prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* update = writer.Prepare("UPDATE w SET name = ? WHERE id = ?");
    sqlite3_stmt* commit = writer.Prepare("COMMIT");
    bench::Pair commits;
    const int per_sample = options.quick ? kCommits / 4 : kCommits;
    for (int i = 0; i < options.samples; ++i) {
      double ours = 0, theirs = 0;
      for (int k = 0; k < 2; ++k) {
        const double start = bench::Micros();
        if ((k == 0) == (i % 2 == 0)) {
          for (int c = 0; c < per_sample; ++c)
            EngineCommit(table, static_cast<uint32_t>(c % 100 + 1), c);
          // Stores microseconds per commit, whereas a lookup sample stores the time of the whole
          // batch.
          ours = (bench::Micros() - start) / per_sample;
        } else {
          for (int c = 0; c < per_sample; ++c) {
            char text[16];
            std::snprintf(text, sizeof text, "C%09d", c % 1000000000);
            for (sqlite3_stmt* s : {begin, update, commit}) sqlite3_reset(s);
            // SQLITE_TRANSIENT has SQLite copy the text, as the buffer ends with this pass of the
            // loop.
            sqlite3_bind_text(update, 1, text, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(update, 2, c % 100 + 1);
            if (sqlite3_step(begin) != SQLITE_DONE || sqlite3_step(update) != SQLITE_DONE ||
                sqlite3_step(commit) != SQLITE_DONE)
              std::abort();
          }
          theirs = (bench::Micros() - start) / per_sample;
        }
      }
      commits.Add(ours, theirs);
    }
    // Scales both sides from microseconds for printing, so 42,000 with scale 1000 shows as 42.000
    // ms. The ratio is taken unscaled from the pair.
    auto row = [&](const char* what, const bench::Pair& p, double scale, const char* unit) {
      bench::Samples a, b;
      for (double v : p.ours.values) a.Add(v / scale);
      for (double v : p.theirs.values) b.Add(v / scale);
      std::printf("%s | %s | %s | %s | %s (%s)\n", bench::Count(n).c_str(), what,
                  a.Text("%.3f").c_str(), b.Text("%.3f").c_str(), p.ratio.Text().c_str(), unit);
    };
    for (const Side& side : sides) {
      row(side.name, side.pair, 1000, "ms per 10,000");
      goals.Add(std::string(side.name) + " @" + bench::Count(n), side.pair.ratio, 1.0);
    }
    row("commit", commits, 1000, "ms per commit");
    // Commits are reported without a target; the lookups above are held to a ratio of 1.0.
    goals.Info("commit @" + bench::Count(n), commits.ratio);
    std::fflush(stdout);
    znTableClose(table);
  }
  znShut(context);
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing, so the goals still print.
  std::filesystem::remove_all(dir, ec);
  goals.Print();
  return 0;
}
