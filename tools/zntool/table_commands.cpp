// Tables through a started engine: create, load, show, find, dump and copy.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/code_pages.h"
#include "core/coding.h"
#include "engine/engine.h"
#include "tools/zntool/zntool.h"

namespace zntool {
namespace {

// Creates the table through the engine's own creation, as every program of the system does.
int CreateTable(const std::string& table, std::vector<engine::tElemDesc>& fields,
                const Settings& s) {
  // The creation would take over a table of that name: refused, nothing touched.
  const int exists = engine::znTableHeadExists(table);
  // A negative answer is an error code and is passed on unchanged. A positive one means the name
  // is taken and becomes the negated kZnTableExists, the sign Fail is given for every other error
  // here.
  if (exists < 0) return Fail(exists, table);
  if (exists > 0) return Fail(-engine::kZnTableExists, table);
  engine::tTableHandle h = nullptr;
  const int r = engine::znTableCreate(table, s.key, s.key, h, fields, 0, s.db_key);
  if (r < 0) return Fail(r, table);
  engine::znTableClose(h);
  Print("created");
  return 0;
}

// The records of "load": a key of about n / 2 different values and a random number.
struct RandomRecords {
  std::mt19937 rng;
  // The divisor in Fill, so it must be at least 1.
  long keys;
  // Called back with `user` pointing at the RandomRecords given to the loader, hence static. Each
  // record takes two draws, key first and number second, so swapping them would change the data a
  // given seed yields.
  static int16_t Fill(void* user, uint8_t* record) {
    auto* self = static_cast<RandomRecords*>(user);
    char key[16];
    std::snprintf(key, sizeof key, "K%05ld", static_cast<long>(self->rng() % self->keys));
    // Copies the text without its terminating zero. The key field has 10 bytes from offset 3:
    // "K00042" fills 6 of them, and the largest N gives at most 8, such as "K8388606".
    std::memcpy(&record[3], key, std::strlen(key));
    core::PutU32(&record[13], static_cast<uint32_t>(self->rng() % 1000000));
    return 1;
  }
};

// Creates the table and loads the records as its constant part, indexed, through the engine's
// loader.
int LoadTable(const std::string& table, long n, unsigned seed, const Settings& s) {
  engine::tTableHandle h = nullptr;
  std::vector<engine::tElemDesc> fields(2);
  // These two fields fix the offsets Fill writes to: KEY takes bytes 3 to 12 and NUM bytes 13 to
  // 16. Change them together.
  ParseField("KEY:0:10:1", fields[0]);
  ParseField("NUM:8:4", fields[1]);
  int r = engine::znTableCreate(table, s.key, s.key, h, fields, 0, s.db_key);
  if (r < 0) return Fail(r, table);
  // With N of 0 or 1, n / 2 is 0, and the lower bound of 1 prevents a remainder by zero.
  RandomRecords source{std::mt19937(seed), std::max(1L, n / 2)};
  // For N of 0 the loader is not called and the table stays as created. The result is examined
  // only after the close, so a failed load still releases the handle.
  r = n == 0 ? 0
             : engine::znLoadRecords(h, static_cast<uint32_t>(n), 0, RandomRecords::Fill, &source);
  engine::znTableClose(h);
  if (r < 0) return Fail(r, table);
  Print("loaded " + std::to_string(n));
  return 0;
}

}  // namespace

// Rows arrive packed: a 3-byte record number, then the first field if it has a length, then the
// second if it is 4 bytes long. Rows are counted even when `print` is false.
int PrintRows(engine::tReqResult& result, const engine::tTab& t, bool print) {
  std::vector<uint32_t> columns = {engine::ColNum(0, 0)};
  const uint32_t key_length = t.Fields() >= 1 ? t.Detail(1).length : 0;
  const bool with_num = t.Fields() >= 2 && t.Detail(2).length == 4;
  if (key_length > 0) columns.push_back(engine::ColNum(1, 0));
  if (with_num) columns.push_back(engine::ColNum(2, 0));
  if (int r = engine::amOpenResults(result, columns.data(), static_cast<int>(columns.size()), 1);
      r < 0)
    return r;
  // Must equal the sum of the requested columns, as the loop below steps by it. For a table made
  // by "load" it is 3 + 10 + 4 = 17, and the buffer holds 256 rows, 4352 bytes.
  const uint32_t width = 3 + key_length + (with_num ? 4 : 0);
  std::vector<uint8_t> rows(size_t{width} * 256);
  int count = 0;
  for (int32_t got; (got = engine::amReadResults(result, rows.data(),
                                                 static_cast<int32_t>(rows.size()))) != 0;) {
    if (got < 0) return got;
    for (int32_t at = 0; at < got; at += static_cast<int32_t>(width)) {
      std::string key(reinterpret_cast<const char*>(&rows[at + 3]), key_length);
      // For an all-blank key find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
      // string is erased.
      key.erase(key.find_last_not_of(' ') + 1);
      const uint32_t num = with_num ? core::GetU32(&rows[at + 3 + key_length]) : 0;
      if (print)
        std::printf("%u %s %u\n", core::GetU24(&rows[at]), core::OemToUtf8(key).c_str(), num);
      ++count;
    }
  }
  return count;
}

int MatchingRecords(engine::tTableHandle h, const std::string* key,
                    std::unique_ptr<engine::tReqResult>& result) {
  engine::tTab& t = **h;
  if (key == nullptr) return engine::amCreateRecPhotoSAB(nullptr, result, t);
  // The search goes through the first field, so a table without fields gets an error instead.
  if (t.Fields() < 1) return -engine::kZnBadKeyNumber;
  return engine::znSearch(nullptr, result, h, true, key->c_str(), nullptr, 1, engine::kCondEqual);
}

namespace {

int FindRecords(const std::string& table, const std::string* key, const Settings& s) {
  engine::tTableHandle h = nullptr;
  int r = engine::znTableOpen(table, s.key, s.db_key, h, engine::kOmShared);
  if (r < 0) return Fail(r, table);
  engine::tTab& t = **h;
  int count = 0;
  try {
    // Declared inside the try block so that the result is destroyed before the table is closed
    // below, also when an exception is thrown.
    std::unique_ptr<engine::tReqResult> result;
    r = MatchingRecords(h, key, result);
    if (r == 0) count = PrintRows(*result, t);
    // PrintRows gives either a count or a negative error; the error moves to `r`, so that it is
    // reported after the close.
    if (count < 0) r = count;
  } catch (const std::exception& e) {
    r = ContextError(e);
  }
  engine::znTableClose(h);
  if (r < 0) return Fail(r, table);
  Print((key != nullptr ? "found " : "records ") + std::to_string(count));
  return 0;
}

int CreateTableCommand(const std::string&, const Args& rest, const Settings& settings) {
  if (rest.size() < 2) return Usage("create-table TABLE FIELD...");
  // rest[0] is the table name, so the word at k describes field k - 1. All are parsed before the
  // engine starts, and a malformed one ends in the usage text.
  std::vector<engine::tElemDesc> fields(rest.size() - 1);
  for (size_t k = 1; k < rest.size(); ++k) {
    if (!ParseField(rest[k], fields[k - 1])) return Usage("FIELD is NAME:TYPE[:LENGTH[:KEY]]");
  }
  Engine started(WithoutCache(settings));
  if (started.Result() < 0) return Fail(started.Result());
  return CreateTable(core::Utf8ToOem(rest[0]), fields, settings);
}

int RecordsCommand(const std::string& cmd, const Args& rest, const Settings& settings) {
  long n = 0, seed = 1, mode = engine::kOmShared;
  // The order of the tests matters: the word count is checked before rest[1] or rest[2] is read,
  // and ToInt stores n, seed and mode as it checks them. Omitted words leave the defaults set
  // above.
  if ((cmd == "load" && (rest.size() < 2 || rest.size() > 3 || !ToInt(rest[1], n) || n < 0 ||
                         n > 16777214 || (rest.size() == 3 && !ToInt(rest[2], seed)))) ||
      (cmd == "find" && rest.size() != 2) || (cmd == "dump" && rest.size() != 1) ||
      (cmd == "copy" &&
       (rest.size() < 2 || rest.size() > 3 || (rest.size() == 3 && !ToInt(rest[2], mode))))) {
    return Usage("load TABLE N [SEED] / find TABLE KEY / dump TABLE / copy DEST SOURCE [MODE]");
  }
  if (int r = WordError(mode); r < 0) return Fail(r);
  // Constructed before the engine and therefore destroyed after it, so the hook covers the
  // engine's whole life, start and shutdown included.
  std::optional<StepHook> steps;
  if (cmd == "copy") steps.emplace(settings);
  Engine started(settings);
  if (started.Result() < 0) return Fail(started.Result());
  const std::string table = core::Utf8ToOem(rest[0]);
  if (cmd == "load") return LoadTable(table, n, static_cast<unsigned>(seed), settings);
  if (cmd == "dump") return FindRecords(table, nullptr, settings);
  if (cmd == "find") {
    const std::string key = core::Utf8ToOem(rest[1]);
    return FindRecords(table, &key, settings);
  }
  // Whatever the branches above did not return for is treated as "copy", so another command
  // sharing this function needs its own branch before this point. The destination comes first, the
  // source second.
  const int r = engine::znTableCopy(
      table, core::Utf8ToOem(rest[1]), settings.key, static_cast<uint32_t>(mode),
      settings.work_copy ? engine::tCopyFlush::kWorkCopy : engine::tCopyFlush::kOnDevice);
  if (r < 0) return Fail(r, table);
  Print("copied");
  return 0;
}

}  // namespace

// Four entries share RecordsCommand, which tells them apart by the name it is passed; a name
// changed here must change there too.
const Command kTableCommands[] = {
    {"create-table", "TABLE FIELD...",
     "create an empty table as the engine creates tables: its\n"
     "head from the fields and an empty change log. FIELD is\n"
     "NAME:TYPE[:LENGTH[:KEY]] (TYPE 0..11, KEY 0 none, 1 with\n"
     "duplicates, 2 unique, 3 surrogate)",
     nullptr, CreateTableCommand},
    {"load", "TABLE N [SEED]",
     "create TABLE with the fields KEY (text 10, key with\n"
     "duplicates) and NUM (long word), write N random records as\n"
     "its constant part and build its index; prints \"loaded N\"",
     nullptr, RecordsCommand},
    {"find", "TABLE KEY",
     "the records whose first field equals KEY, through the\n"
     "engine's search, as they are now (changes in the log\n"
     "included): one line each, \"NUMBER KEY NUM\", then\n"
     "\"found COUNT\"",
     nullptr, RecordsCommand},
    {"dump", "TABLE", "every record as it is now, one line each as for find", nullptr,
     RecordsCommand},
    {"copy", "DEST SOURCE [MODE]",
     "copy the table SOURCE to DEST as of one state of its log, also\n"
     "while other stations append (MODE: the open mode of the\n"
     "source, default 1, shared); prints \"copied\"",
     nullptr, RecordsCommand},
};
// Taken from the array itself, so a new entry is counted without further edits; the header
// declares the array without a size, and other files depend on this count.
const size_t kTableCommandCount = std::size(kTableCommands);

}  // namespace zntool
