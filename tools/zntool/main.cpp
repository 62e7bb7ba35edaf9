// zntool: a command-line driver of the engine, so that tests and scripts can work the engine
// from outside a test program and from several processes at once. Output is UTF-8; the exit
// status is 0 or the absolute value of the engine's result code.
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

#include "core/clock.h"
#include "core/code_pages.h"
#include "core/crc32.h"
#include "engine/batch_changes.h"
#include "engine/batch_updates.h"
#include "engine/byte_order.h"
#include "engine/cache_dictionary.h"
#include "engine/data_io_manager.h"
#include "engine/engine_entry.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/head_file.h"
#include "engine/index_builder.h"
#include "engine/io_state.h"
#include "engine/key_search.h"
#include "engine/log_snapshot.h"
#include "engine/platform_file_system.h"
#include "engine/record_access.h"
#include "engine/record_load.h"
#include "engine/result_reader.h"
#include "engine/runtime.h"
#include "engine/search_condition.h"
#include "engine/table.h"
#include "engine/table_api.h"
#include "engine/table_images.h"
#include "engine/table_index.h"
#include "engine/table_layout.h"
#include "engine/table_manager.h"
#include "engine/table_pack.h"
#include "engine/table_pack_swap.h"
#include "engine/table_repair.h"
#include "engine/table_replace.h"
#include "engine/table_verify.h"
#include "engine/table_views.h"
#include "engine/trans_log.h"
#include "platform/process_self.h"
#include "platform/env.h"
#include "platform/testing/fake_clock.h"

namespace {

constexpr const char* kHelp =
    "zntool - a driver of the engine\n"
    "\n"
    "Usage: zntool [options] COMMAND [ARGS]\n"
    "\n"
    "Options (before the command):\n"
    "  --timeout S      time-out of shared-access retries in seconds (default 5)\n"
    "  --stations N     number of stations, the base of the retry wait (default 3)\n"
    "  --temp DIR       base of the station's work directory (default TEMP, or the system's\n"
    "                   temporary directory when there is no TEMP)\n"
    "  --instant-wait   the retry waits move a simulated clock instead of sleeping, so a\n"
    "                   request that keeps failing gives up at once (for tests)\n"
    "  --clock-ahead S  like --instant-wait, with the clock set S seconds after now, so that\n"
    "                   other stations' transactions look older (for tests)\n"
    "  --trans-timeout S  seconds a transaction of the station may live (default 5)\n"
    "  --trans DIR      directory of the transaction log \"ZARNEX.TRT\" (default .)\n"
    "  --stop-at N      (for crash tests) at the N-th step of a copy, a move of packed\n"
    "                   files, the writing of a replace's new log, or a pack or replace swap\n"
    "                   (\"copy ZDT\", \"move ZAS\", \"write ZDN\", \"delete ZDT\",\n"
    "                   \"rename ZAS\", ...) print \"stopped at STEP\" and stop dead, waiting\n"
    "                   to be killed\n"
    "  --pause-at N     (for tests) at the N-th such step print \"paused at STEP\" and go on\n"
    "                   after a line or the end of standard input\n"
    "  --cache KB       the shared page cache's size for record images (default 0: none)\n"
    "  --image-limit KB the largest constant part the cache holds whole (default 0)\n"
    "  --pool-limit KB  the largest pool of constant parts (default 0)\n"
    "\n"
    "Commands:\n"
    "  message CODE             print the text of an engine result code\n"
    "  exception CODE [NAME]    print the message of the exception made of a result code\n"
    "  retry-wait               print the waits before successive retries of one request and\n"
    "                           the attempt after which it gives up (nothing is waited)\n"
    "  open FILE MODE [HOLD]    open FILE (MODE: shared, readonly, exclusive), print \"opened\",\n"
    "                           hold it, close it\n"
    "  lock FILE OFFSET LENGTH [HOLD]\n"
    "                           open FILE shared, lock the byte range, print \"locked\", hold\n"
    "                           it, unlock it\n"
    "                           HOLD: milliseconds (default 0), or - to hold until a line or\n"
    "                           the end of standard input\n"
    "  create-table TABLE FIELD...\n"
    "                           create an empty table as the engine creates tables: its\n"
    "                           head from the fields and an empty change log. FIELD is\n"
    "                           NAME:TYPE[:LENGTH[:KEY]] (TYPE 0..11, KEY 0 none, 1 with\n"
    "                           duplicates, 2 unique, 3 surrogate)\n"
    "  show-head TABLE          print the description kept in the table's head\n"
    "  load TABLE N [SEED]      create TABLE with the fields KEY (text 10, key with\n"
    "                           duplicates) and NUM (long word), write N random records as\n"
    "                           its constant part and build its index; prints \"loaded N\"\n"
    "  find TABLE KEY           the records whose first field equals KEY, through the\n"
    "                           engine's search, as they are now (changes in the log\n"
    "                           included): one line each, \"NUMBER KEY NUM\", then\n"
    "                           \"found COUNT\"\n"
    "  dump TABLE               every record as it is now, one line each as for find\n"
    "  copy DEST SOURCE [MODE]  copy the table SOURCE to DEST as of one state of its log, also\n"
    "                           while other stations append (MODE: the open mode of the\n"
    "                           source, default 1, shared); prints \"copied\"\n"
    "  station NAME             run as the engine station NAME with transactions: read\n"
    "                           commands from standard input, one a line, and answer each\n"
    "                           with one line, \"ok ...\" or \"error CODE TEXT\":\n"
    "      create TABLE FIELD...  create a table (FIELD as for create-table) and open it\n"
    "      open TABLE [MODE]      open a table; MODE is the open mode (default 1, shared)\n"
    "      close TABLE            close it (a transaction it is in is rolled back)\n"
    "      add TABLE TEXT         add a new record whose first field holds TEXT;\n"
    "                             answers \"ok record N image P\"\n"
    "      append TABLE N         add N new records one by one (\"R1\" ... in the first\n"
    "                             field); answers \"ok appended N\" at the end\n"
    "      batch TABLE N          add N such records in one batch, duplicates of unique\n"
    "                             keys rejected: \"ok added N rejected R\"\n"
    "      change TABLE N TEXT    change the first field of record N; answers as add\n"
    "      delete TABLE N         delete record N\n"
    "      change-all TABLE TEXT  change the first field of every record in one batch:\n"
    "                             \"ok changed N\"\n"
    "      delete-all TABLE       delete every record in one batch: \"ok deleted N\"\n"
    "      get TABLE N            record N as it is now: \"ok N FIELD...\", each field as\n"
    "                             text, blanks cut\n"
    "      find TABLE TEXT        the live records whose first field is TEXT, as they are\n"
    "                             now: \"ok found C N...\", C records and their numbers\n"
    "      drop TABLE             close the table if it is open here and delete its files\n"
    "      begin TABLE...         start a transaction over open tables, or join them to\n"
    "                             the open one; answers \"ok sequence S\"\n"
    "      commit / rollback      finish the open transaction\n"
    "      state TABLE            the table's log head as stored and as this station\n"
    "                             sees it: \"ok total T added A deleted X changed M label L\n"
    "                             own T A X M trans 0|1 cut 0|1\"\n"
    "      scan TABLE             read every record as it is now: \"ok records N\"\n"
    "      cache                  the shared page cache as this station sees it: \"ok\n"
    "                             resources R users U... read B1 B2 B3\", the user count\n"
    "                             of each cached object and the bytes this station was\n"
    "                             served of constant parts, index segments, record images\n"
    "      exists TABLE N         where record N is in a fresh snapshot: \"ok record N\",\n"
    "                             \"ok image P\", or the error (-45 deleted)\n"
    "      translog               the transactions of the log: \"ok COUNT\", then one line\n"
    "                             each: station, sequence, tables\n"
    "      quit                   (or the end of input) close everything and end\n"
    "  verify TABLE [FLAGS]     check the table (FLAGS: 1 indexes rebuilt in check mode, 2\n"
    "                           unique keys, 512 index checksums; default 514); prints\n"
    "                           \"verified\"\n"
    "  pack TABLE [FLAGS]       pack the table: its change log folded into a new constant\n"
    "                           part (FLAGS as the pack takes them: 8 rejects to PROBLEM,\n"
    "                           16 rebuild indexes, 32 space check, 64 number table, 512\n"
    "                           verify before the swap; default 0); prints \"packed R\", R\n"
    "                           the records rejected as duplicates\n"
    "  move-packed PACKED TABLE move the packed associator, data file and number table of\n"
    "                           PACKED into \"$TECHTAB\" beside TABLE; prints \"moved\"\n"
    "  replace TABLE            put the packed files waiting in \"$TECHTAB\" in place with the\n"
    "                           changes made to TABLE since its copy; prints \"replaced\"\n"
    "  repair TABLE [MODE]      complete a broken maintenance (MODE 1 by default; 0 drops\n"
    "                           the table's log first, 2 drops the technical copy, also\n"
    "                           packed files waiting there for a replace; both refused\n"
    "                           while the copy holds the only data); prints \"repaired\", or\n"
    "                           \"whole\" when nothing was broken (then nothing is touched\n"
    "                           but an empty \"$TECHTAB\")\n"
    "  repair-records TABLE [INDEXES [COPY]]\n"
    "                           rebuild the table's associator from its data file: records\n"
    "                           out of sequence renumbered or skipped, lost records replaced\n"
    "                           by fillers, garbage dropped; then the fillers and the records\n"
    "                           with invalid values deleted (INDEXES 1: indexes rebuilt, the\n"
    "                           duplicates of unique keys deleted too; COPY 1: those records,\n"
    "                           not the fillers, copied into PROBLEM; both 1 by default);\n"
    "                           prints what the repair reports, then \"repaired R\", R the\n"
    "                           records deleted\n"
    "  pack-road TABLE TEMPDIR  the packer's road: copy TABLE into TEMPDIR while others work,\n"
    "                           pack the copy with its number table, move the packed files\n"
    "                           into \"$TECHTAB\", replace; prints \"road done R\"\n"
    "  --help                   this text\n"
    "\n"
    "A failure prints the engine's message and exits with the result code's absolute value.\n";

void Print(const std::string& cp866) {
  std::string text = core::OemToUtf8(cp866);
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Fail(int result, const std::string& name = {}) {
  Print(engine::EZNException(result, name).Message());
  return std::abs(result);
}

int context_error(const std::exception& e) {
  engine::tContext* c = engine::CurrentContext();
  return c != nullptr ? c->error_info.SaveException(e) : -engine::kZnException;
}

// A number beyond what `long` holds is refused, never taken as the largest one.
bool ToInt(std::string_view s, long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::string copy(s);
  errno = 0;
  out = std::strtol(copy.c_str(), &end, 0);
  return end != nullptr && *end == '\0' && errno != ERANGE;
}

// Modes, flags and record numbers reach the engine as 32-bit words. A number that does not
// fit is refused with the engine's own error, never cut to its low bits (4294967296 would
// become record 0, which means "a new record").
constexpr long kMaxWord = 0xFFFFFFFF;
int WordError(long v, int error = engine::kZnBadOperand) {
  return v < 0 || v > kMaxWord ? -error : 0;
}

int Usage(const char* why) {
  std::fprintf(stderr, "zntool: %s (see zntool --help)\n", why);
  return 2;
}

int RetryWait(int stations, int timeout) {
  engine::tIOState state(stations * 110);
  state.StartIOReq();
  long elapsed = 0;
  for (int attempt = 1;; ++attempt) {
    state.IncRepeat();
    if (elapsed > timeout * 1000L) {
      std::printf("attempt %d fails after %ld ms: gives up\n", attempt, elapsed);
      return 0;
    }
    const int delay = state.IODelay();
    std::printf("attempt %d fails at %ld ms: wait %d ms\n", attempt, elapsed, delay);
    elapsed += (delay + 54) / 55 * 55;  // the wait sleeps in steps of 55 ms
  }
}

// -1 holds until standard input gives a line or ends.
bool ToHold(std::string_view s, long& ms) {
  if (s == "-") {
    ms = -1;
    return true;
  }
  return ToInt(s, ms) && ms >= 0;
}

void Hold(long ms) {
  if (ms > 0) platform::PosixEnvInstance().SleepMillis(static_cast<uint32_t>(ms));
  if (ms < 0) {
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
    }
  }
}

// NAME:TYPE[:LENGTH[:KEY]]
bool ParseField(const std::string& text, engine::tElemDesc& e) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(':', from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  long type = 0, length = 0, key = 0;
  if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || !ToInt(parts[1], type) ||
      (parts.size() > 2 && !parts[2].empty() && !ToInt(parts[2], length)) ||
      (parts.size() > 3 && !ToInt(parts[3], key)) || type < 0 || type > 255 || length < 0 ||
      length > 65535 || key < 0 || key > 3) {
    return false;
  }
  e = engine::tElemDesc();
  engine::SetElemName(e, core::Utf8ToOem(parts[0]));
  e.type = static_cast<uint8_t>(type);
  e.size = static_cast<uint16_t>(length);
  e.flags = static_cast<uint8_t>(key);
  return true;
}

// Creates the table through the engine's own creation, as every program of the system does.
int CreateTable(const std::string& table, std::vector<engine::tElemDesc>& fields) {
  std::string name;
  if (int r = engine::amTableName(table, name); r < 0) return Fail(r, table);
  // The creation would take over a table of that name: refused, nothing touched.
  if (engine::FileSystem().FileSize(engine::amSysFileName(name, engine::kFkHead)) >= 0)
    return Fail(-engine::kZnTableExists, table);
  engine::tTableHandle h = nullptr;
  const int r = engine::znTableCreate(table, "", "", h, fields, 0, "");
  if (r < 0) return Fail(r, table);
  engine::znTableClose(h);
  Print("created");
  return 0;
}

int ShowHead(const std::string& table) {
  engine::tTableHeadRec head;
  int r = engine::amTableHeadOpen(table, "", "", &head, 0, "");
  if (r < 0) return Fail(r, core::Utf8ToOem(table));
  std::vector<engine::tElemDesc> elements(head.elements);
  const int32_t n =
      engine::amTableHeadRead(&head, elements.data(), static_cast<int32_t>(elements.size()));
  std::printf("elements %u fields %u keyed %u record %u code page %u data %d log %d\n",
              head.elements, head.fields, head.keyed, head.field_length + 3, head.code_page,
              head.data_state, head.log_state);
  static const char* kKinds[] = {"field", "compound", "part"};
  for (int32_t i = 0; i < n; ++i) {
    const engine::tElemDesc& e = elements[i];
    std::printf("%d %s %s", i + 1, core::OemToUtf8(e.name).c_str(), kKinds[e.kind]);
    if (e.kind == engine::kElemField)
      std::printf(" type %u length %u offset %u", e.type, e.size, e.offset);
    else if (e.kind == engine::kElemCompound)
      std::printf(" first %u fields %u", e.offset, e.size);
    else
      std::printf(" field %u start %u length %u", e.offset, e.size, e.type);
    std::printf(" key %u\n", e.KeyKind());
  }
  std::fflush(stdout);
  engine::amTableHeadClose(&head, nullptr);
  return n < 0 ? Fail(n) : 0;
}

// --- A station reading commands ----------------------------------------------------------------

struct StationSettings {
  long timeout = 5, stations = 3, trans_timeout = 5;
  std::string temp_base, trans_dir = ".";
  long cache_kb = 0, image_limit = 0, pool_limit = 0;  // the shared page cache's sizes
};

// Bytes this process was served from the shared page cache, by kind (1 constant parts, 2 index
// segments, 3 record images).
uint64_t g_cache_bytes[4] = {};
void CountCacheRead(void*, const engine::tEventNotify& n) {
  if (n.event_id != engine::kCacheReadEventId) return;
  const auto* info = static_cast<const engine::tInfo_CacheRead*>(n.payload);
  if (info->kind >= 1 && info->kind <= 3) g_cache_bytes[info->kind] += uint32_t(info->bytes);
}

void ApplyCache(const StationSettings& s, engine::INIT& init) {
  init.cache_kb = static_cast<uint32_t>(s.cache_kb);
  init.image_limit = static_cast<uint32_t>(s.image_limit);
  init.pool_limit = static_cast<uint32_t>(s.pool_limit);
  init.event_handler = {CountCacheRead, nullptr};
}

int PrintRows(engine::tReqResult& result, const engine::tTab& t, bool print = true);
int MatchingRecords(engine::tTableHandle h, const std::string* key,
                    std::unique_ptr<engine::tReqResult>& result);

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t end = line.find(' ', at);
    if (at < line.size()) words.push_back(line.substr(at, end - at));
    at = end == std::string::npos ? line.size() : end;
  }
  return words;
}

void Answer(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void AnswerError(int result) {
  std::string text = core::OemToUtf8(engine::EZNException(result).Message());
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  Answer("error " + std::to_string(result) + " " + text);
}

class Station {
 public:
  ~Station() {
    if (trans_ != nullptr) engine::znFinishTransaction(trans_, 0);
    for (auto& [name, handle] : tables_) engine::amTableClose(handle);
  }

  void Run() {
    std::string line;
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      if (!Command(Words(line))) return;
      line.clear();
    }
    if (!line.empty()) Command(Words(line));
  }

 private:
  engine::tTableHandle Find(const std::string& name) {
    for (auto& [n, h] : tables_)
      if (n == name) return h;
    return nullptr;
  }

  bool Command(const std::vector<std::string>& w) {
    if (w.empty()) return true;
    const std::string& cmd = w[0];
    engine::tZnBracket bracket;
    if (cmd == "quit") return false;
    long n = 0;
    if ((cmd == "open" && (w.size() == 2 || w.size() == 3)) || (cmd == "create" && w.size() > 2)) {
      engine::tTableHandle h = nullptr;
      int r;
      if (cmd == "open") {
        long mode = 1;
        if (w.size() == 3 && !ToInt(w[2], mode)) return Bad();
        r = WordError(mode);
        if (r == 0)
          r = engine::amTableOpen(core::Utf8ToOem(w[1]), "", "", h, static_cast<uint32_t>(mode));
      } else {
        std::vector<engine::tElemDesc> fields(w.size() - 2);
        for (size_t k = 2; k < w.size(); ++k)
          if (!ParseField(w[k], fields[k - 2])) return Bad();
        r = engine::amTableCreate(core::Utf8ToOem(w[1]), "", "", h, fields, 1, "");
      }
      if (r < 0) {
        AnswerError(r);
      } else {
        tables_.emplace_back(w[1], h);
        Answer("ok");
      }
      return true;
    }
    if (cmd == "close" && w.size() == 2) {
      for (auto it = tables_.begin(); it != tables_.end(); ++it) {
        if (it->first != w[1]) continue;
        engine::amTableClose(it->second);
        tables_.erase(it);
        Answer("ok");
        return true;
      }
      return Bad();
    }
    if (cmd == "cache" && w.size() == 1) {
      auto* d = dynamic_cast<engine::tCRDictionary*>(engine::CurrentIO()->Dictionary());
      std::string text = "ok resources";
      if (d == nullptr) {
        text += " 0 users";
      } else {
        // Resource records follow the group records; each: length, id, group, users, ...
        const std::vector<uint8_t> bytes = d->UsedBytes();
        const uint32_t groups = engine::GetU32(&bytes[8]), count = engine::GetU32(&bytes[12]);
        size_t at = 16;
        for (uint32_t g = 0; g < groups; ++g) at += engine::GetU32(&bytes[at]);
        text += " " + std::to_string(count) + " users";
        for (uint32_t r = 0; r < count; ++r) {
          text += " " + std::to_string(engine::GetU32(&bytes[at + 12]));
          at += engine::GetU32(&bytes[at]);
        }
      }
      text += " read";
      for (int k = 1; k <= 3; ++k) text += " " + std::to_string(g_cache_bytes[k]);
      Answer(text);
      return true;
    }
    if (cmd == "translog" && w.size() == 1) {
      engine::tTableManager* tm = engine::CurrentTableManager();
      engine::tTransLog& log = tm->TransLog();
      log.LockTransLogHead();
      const int r = log.ReadTransLog();
      const std::vector<engine::tTransData> list = log.List();
      log.UnLockTransLogHead();
      if (r < 0) {
        AnswerError(r);
        return true;
      }
      Answer("ok " + std::to_string(list.size()));
      for (const engine::tTransData& t : list) {
        std::string text =
            core::OemToUtf8(t.station) + " " + std::to_string(engine::TransSequence(t.id));
        for (const std::string& name : t.tables) {
          const size_t slash = name.find_last_of("/\\");
          text += " " + core::OemToUtf8(slash == std::string::npos ? name : name.substr(slash + 1));
        }
        Answer(text);
      }
      return true;
    }
    if (cmd == "commit" || cmd == "rollback") {
      if (trans_ == nullptr) return Bad();
      const int r = engine::znFinishTransaction(trans_, cmd == "commit");
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok");
      return true;
    }
    if (cmd == "begin" && w.size() > 1) {
      std::vector<engine::tTableHandle> handles;
      for (size_t k = 1; k < w.size(); ++k) handles.push_back(Find(w[k]));
      const int r =
          engine::znStartTransaction(handles.data(), static_cast<int>(handles.size()), trans_);
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok sequence " + std::to_string(engine::TransSequence(trans_->Id())));
      return true;
    }
    if (cmd == "drop" && w.size() == 2) {
      for (auto it = tables_.begin(); it != tables_.end(); ++it) {
        if (it->first != w[1]) continue;
        engine::amTableClose(it->second);
        tables_.erase(it);
        break;
      }
      const int r = engine::znDropTable(core::Utf8ToOem(w[1]), "", "");
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok");
      return true;
    }
    if (w.size() < 2) return Bad();
    engine::tTableHandle h = Find(w[1]);
    if (h == nullptr) return Bad();
    engine::tTab& table = **h;
    if (w.size() >= 3 && ToInt(w[2], n)) {
      const bool record = cmd == "change" || cmd == "delete" || cmd == "exists";
      if (record || cmd == "batch") {
        if (int r = WordError(n, record ? engine::kZnBadRecordNumber : engine::kZnBadOperand)) {
          AnswerError(r);
          return true;
        }
      }
    }
    if (cmd == "add" && w.size() == 3) return Update(h, 0, w[2]);
    if (cmd == "append" && w.size() == 3 && ToInt(w[2], n) && n >= 0) {
      for (long k = 1; k <= n; ++k) {
        std::vector<uint8_t> record(table.RecordLength(), 0);
        AppendSource::Name(table, record.data(), k);
        const int r = engine::znRecordUpdate(h, record.data(), nullptr);
        if (r < 0) {
          AnswerError(r);
          return true;
        }
      }
      Answer("ok appended " + std::to_string(n));
      return true;
    }
    if (cmd == "batch" && w.size() == 3 && ToInt(w[2], n) && n >= 0) {
      AppendSource source{&table, 0};
      const int r = engine::znAddRecords(
          h, static_cast<uint32_t>(n), engine::kBatchRejectDuplicates, AppendSource::Fill, &source);
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok added " + std::to_string(source.made) + " rejected " + std::to_string(r));
      return true;
    }
    if (cmd == "change-all" && w.size() == 3) {
      std::unique_ptr<engine::tReqResult> result;
      int r = LiveRecords(table, result);
      ChangeSource source{&table, core::Utf8ToOem(w[2]), 0};
      if (r >= 0) r = engine::znModifyRecords(result.get(), 0, ChangeSource::Fill, &source);
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok changed " + std::to_string(source.changed));
      return true;
    }
    if (cmd == "delete-all" && w.size() == 2) {
      std::unique_ptr<engine::tReqResult> result;
      int r = LiveRecords(table, result);
      if (r >= 0) r = engine::znDeleteRecords(result.get());
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok deleted " + std::to_string(r));
      return true;
    }
    if (cmd == "scan" && w.size() == 2) {
      std::unique_ptr<engine::tReqResult> result;
      int r = LiveRecords(table, result);
      try {
        if (r == 0) r = PrintRows(*result, table, false);
      } catch (const std::exception& e) {
        r = context_error(e);
      }
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok records " + std::to_string(r));
      return true;
    }
    if (cmd == "get" && w.size() == 3 && ToInt(w[2], n) && n > 0) {
      std::vector<uint8_t> record(table.RecordLength(), 0);
      const int r = engine::znReadRecord(nullptr, h, static_cast<uint32_t>(n), record.data());
      if (r < 0) {
        AnswerError(r);
        return true;
      }
      std::string text = "ok " + std::to_string(engine::GetU24(record.data()));
      for (int k = 1; k <= table.Fields(); ++k) text += " " + FieldText(table.Detail(k), record);
      Answer(text);
      return true;
    }
    if (cmd == "find" && w.size() == 3) {
      const std::string key = core::Utf8ToOem(w[2]);
      std::unique_ptr<engine::tReqResult> result;
      std::string numbers;
      int count = 0;
      int r = 0;
      try {
        r = MatchingRecords(h, &key, result);
        const uint32_t column = engine::ColNum(0, 0);
        if (r == 0) r = engine::amOpenResults(*result, &column, 1, 1);
        uint8_t rows[3 * 256];
        for (int32_t got;
             r == 0 && (got = engine::amReadResults(*result, rows, sizeof rows)) != 0;) {
          if (got < 0) {
            r = got;
            break;
          }
          for (int32_t at = 0; at < got; at += 3, ++count)
            numbers += " " + std::to_string(engine::GetU24(&rows[at]));
        }
      } catch (const std::exception& e) {
        r = context_error(e);
      }
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok found " + std::to_string(count) + numbers);
      return true;
    }
    if (cmd == "change" && w.size() == 4 && ToInt(w[2], n) && n > 0) return Update(h, n, w[3]);
    if (cmd == "delete" && w.size() == 3 && ToInt(w[2], n) && n > 0) {
      const int r = engine::znRecordDelete(h, static_cast<uint32_t>(n));
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok");
      return true;
    }
    if (cmd == "state" && w.size() == 2) {
      engine::tLogState disk;
      int r = table.Activate();
      if (r >= 0) r = table.ReadLogHead(disk);
      if (r < 0) {
        AnswerError(r);
        return true;
      }
      const engine::tLogState& own = table.LogState();
      char text[256];
      std::snprintf(text, sizeof text,
                    "ok total %u added %u deleted %u changed %u label %u own %u %u %u %u "
                    "trans %d cut %d",
                    disk.total, disk.added, disk.deleted, disk.changed,
                    engine::IsEmptyTransId(disk.trans_id) ? 0u : 1u, own.total, own.added,
                    own.deleted, own.changed, (table.State() & engine::kTsInTrans) ? 1 : 0,
                    (table.State() & engine::kTsTransCut) ? 1 : 0);
      Answer(text);
      return true;
    }
    if (cmd == "exists" && w.size() == 3 && ToInt(w[2], n) && n > 0) {
      engine::tLogState state;
      int r = table.Activate();
      if (r >= 0) r = engine::amLockDiffHead(table, state, false, false);
      if (r < 0) {
        AnswerError(r);
        return true;
      }
      engine::amUnlockDiffHead(table);
      uint32_t address = 0;
      r = engine::amIsRecordExist(table, state, static_cast<uint32_t>(n), address);
      if (r < 0)
        AnswerError(r);
      else if (address & 0x1000000)
        Answer("ok image " + std::to_string(address & 0xFFFFFF));
      else
        Answer("ok record " + std::to_string(address));
      return true;
    }
    return Bad();
  }

  // A field as text: a text field with its blanks and zeros cut, a 4-byte field as a number,
  // anything else in hexadecimal.
  static std::string FieldText(const engine::tElemDetail& f, const std::vector<uint8_t>& record) {
    if (f.offset + f.length > record.size()) return "?";
    const uint8_t* p = &record[f.offset];
    if (f.type == 0) {
      std::string text(reinterpret_cast<const char*>(p), f.length);
      text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
      return core::OemToUtf8(text);
    }
    if (f.length == 4) return std::to_string(engine::GetU32(p));
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (uint32_t k = 0; k < f.length; ++k) {
      hex += kHex[p[k] >> 4];
      hex += kHex[p[k] & 15];
    }
    return hex;
  }

  // The result set of the table's live records in a fresh snapshot.
  static int LiveRecords(engine::tTab& table, std::unique_ptr<engine::tReqResult>& result) {
    try {
      return engine::amCreateRecPhotoSAB(nullptr, result, table);
    } catch (const std::exception& e) {
      return context_error(e);
    }
  }

  // A new record (number 0) or a new version of record `number` whose first field becomes
  // `text`; the other fields of a changed record stay.
  bool Update(engine::tTableHandle h, long number, const std::string& text) {
    engine::tTab& table = **h;
    std::vector<uint8_t> record(table.RecordLength(), 0);
    engine::PutU24(record.data(), static_cast<uint32_t>(number));
    std::vector<int> fields;
    if (table.Fields() > 0) {
      const engine::tElemDetail& f = table.Detail(1);
      const std::string oem = core::Utf8ToOem(text);
      std::memcpy(&record[f.offset], oem.data(), std::min<size_t>(oem.size(), f.length));
      fields.push_back(1);
    }
    const int r = engine::znRecordUpdate(h, record.data(), &fields);
    if (r < 0) {
      AnswerError(r);
    } else {
      Answer("ok record " + std::to_string(engine::GetU24(record.data())) + " image " +
             std::to_string(static_cast<uint32_t>(r) & 0xFFFFFF));
    }
    return true;
  }

  // Fills the records of a batch addition: "R1", "R2", ... in the first field.
  struct AppendSource {
    const engine::tTab* table;
    long made;
    static void Name(const engine::tTab& table, uint8_t* record, long k) {
      if (table.Fields() == 0) return;
      const engine::tElemDetail& f = table.Detail(1);
      const std::string text = "R" + std::to_string(k);
      std::memcpy(&record[f.offset], text.data(), std::min<size_t>(text.size(), f.length));
    }
    static int16_t Fill(void* user, uint8_t* record) {
      auto* self = static_cast<AppendSource*>(user);
      Name(*self->table, record, ++self->made);
      return 1;
    }
  };

  // Puts the same text into the first field of every record of a batch modification.
  struct ChangeSource {
    const engine::tTab* table;
    std::string text;
    long changed;
    static int16_t Fill(void* user, uint8_t* record) {
      auto* self = static_cast<ChangeSource*>(user);
      if (self->table->Fields() == 0) return 0;
      const engine::tElemDetail& f = self->table->Detail(1);
      std::memset(&record[f.offset], ' ', f.length);
      std::memcpy(&record[f.offset], self->text.data(),
                  std::min<size_t>(self->text.size(), f.length));
      ++self->changed;
      return 1;
    }
  };

  static bool Bad() {
    Answer("error 0 bad command");
    return true;
  }

  std::vector<std::pair<std::string, engine::tTableHandle>> tables_;
  engine::tTrans* trans_ = nullptr;
};

// --- Tables through a started engine -----------------------------------------------------------

// A started engine for one command; the station name is the process's own, so that commands
// running side by side keep apart work directories.
class Engine {
 public:
  explicit Engine(const StationSettings& s) {
    engine::znCreate(context_);
    engine::INIT init;
    init.time_out = static_cast<int16_t>(s.timeout);
    init.stations = static_cast<int16_t>(s.stations);
    init.temp_directory = s.temp_base;
    init.station_name = "Z" + std::to_string(platform::CurrentProcessId());
    init.trans_directory = s.trans_dir;
    ApplyCache(s, init);
    result_ = engine::znInit(context_, &init);
  }
  ~Engine() { engine::znShut(context_); }
  int Result() const { return result_; }

 private:
  engine::tZnContext* context_ = nullptr;
  int result_ = 0;
};

// The records of "load": a key of about n / 2 different values and a random number.
struct RandomRecords {
  std::mt19937 rng;
  long keys;
  static int16_t Fill(void* user, uint8_t* record) {
    auto* self = static_cast<RandomRecords*>(user);
    char key[16];
    std::snprintf(key, sizeof key, "K%05ld", static_cast<long>(self->rng() % self->keys));
    std::memcpy(&record[3], key, std::strlen(key));
    engine::PutU32(&record[13], static_cast<uint32_t>(self->rng() % 1000000));
    return 1;
  }
};

// Creates the table and loads the records as its constant part, indexed, through the engine's
// loader.
int LoadTable(const std::string& table, long n, unsigned seed) {
  engine::tTableHandle h = nullptr;
  std::vector<engine::tElemDesc> fields(2);
  ParseField("KEY:0:10:1", fields[0]);
  ParseField("NUM:8:4", fields[1]);
  int r = engine::znTableCreate(table, "", "", h, fields, 0, "");
  if (r < 0) return Fail(r, table);
  RandomRecords source{std::mt19937(seed), std::max(1L, n / 2)};
  r = n == 0 ? 0
             : engine::znLoadRecords(h, static_cast<uint32_t>(n), 0, RandomRecords::Fill, &source);
  engine::znTableClose(h);
  if (r < 0) return Fail(r, table);
  Print("loaded " + std::to_string(n));
  return 0;
}

// Prints the records of a bit-set result: "NUMBER KEY NUM", KEY the first field (blanks cut),
// NUM the second when it is a 4-byte number, else 0.
int PrintRows(engine::tReqResult& result, const engine::tTab& t, bool print) {
  std::vector<uint32_t> columns = {engine::ColNum(0, 0)};
  const uint32_t key_length = t.Fields() >= 1 ? t.Detail(1).length : 0;
  const bool with_num = t.Fields() >= 2 && t.Detail(2).length == 4;
  if (key_length > 0) columns.push_back(engine::ColNum(1, 0));
  if (with_num) columns.push_back(engine::ColNum(2, 0));
  if (int r = engine::amOpenResults(result, columns.data(), static_cast<int>(columns.size()), 1);
      r < 0)
    return r;
  const uint32_t width = 3 + key_length + (with_num ? 4 : 0);
  std::vector<uint8_t> rows(size_t{width} * 256);
  int count = 0;
  for (int32_t got; (got = engine::amReadResults(result, rows.data(),
                                                 static_cast<int32_t>(rows.size()))) != 0;) {
    if (got < 0) return got;
    for (int32_t at = 0; at < got; at += static_cast<int32_t>(width)) {
      std::string key(reinterpret_cast<const char*>(&rows[at + 3]), key_length);
      key.erase(key.find_last_not_of(' ') + 1);
      const uint32_t num = with_num ? engine::GetU32(&rows[at + 3 + key_length]) : 0;
      if (print)
        std::printf("%u %s %u\n", engine::GetU24(&rows[at]), core::OemToUtf8(key).c_str(), num);
      ++count;
    }
  }
  return count;
}

// The live records whose first field equals `key` (every live record without a key), as the
// table is now: the constant part and its change log together.
int MatchingRecords(engine::tTableHandle h, const std::string* key,
                    std::unique_ptr<engine::tReqResult>& result) {
  engine::tTab& t = **h;
  if (key == nullptr) return engine::amCreateRecPhotoSAB(nullptr, result, t);
  if (t.Fields() < 1) return -engine::kZnBadKeyNumber;
  return engine::znSearch(nullptr, result, h, true, key->c_str(), nullptr, 1, engine::kCondEqual);
}

int FindRecords(const std::string& table, const std::string* key) {
  engine::tTableHandle h = nullptr;
  int r = engine::znTableOpen(table, "", "", h, engine::kOmShared);
  if (r < 0) return Fail(r, table);
  engine::tTab& t = **h;
  int count = 0;
  try {
    std::unique_ptr<engine::tReqResult> result;
    r = MatchingRecords(h, key, result);
    if (r == 0) count = PrintRows(*result, t);
    if (count < 0) r = count;
  } catch (const std::exception& e) {
    r = context_error(e);
  }
  engine::znTableClose(h);
  if (r < 0) return Fail(r, table);
  Print((key != nullptr ? "found " : "records ") + std::to_string(count));
  return 0;
}

int RunStation(const std::string& name, const StationSettings& s) {
  engine::tZnContext* context = nullptr;
  engine::znCreate(context);
  engine::INIT init;
  init.time_out = static_cast<int16_t>(s.timeout);
  init.stations = static_cast<int16_t>(s.stations);
  init.trans_time_out = static_cast<uint32_t>(s.trans_timeout);
  init.mode = engine::kZnModeTransactions;
  init.temp_directory = s.temp_base;
  init.station_name = core::Utf8ToOem(name);
  init.trans_directory = s.trans_dir;
  ApplyCache(s, init);
  int r = engine::znInit(context, &init);
  if (r < 0) {
    AnswerError(r);
    engine::znShut(context);
    return std::abs(r);
  }
  Answer("ready");
  {
    Station station;
    station.Run();
  }
  engine::znShut(context);
  return 0;
}

long g_stop_at = 0;
long g_pause_at = 0;
long g_steps = 0;

// The crash point of the tests: the process announces the step and waits to be killed; or
// it pauses there while the test does something meanwhile.
void StopAtStep(const char* step) {
  ++g_steps;
  if (g_steps == g_pause_at) {
    Print(std::string("paused at ") + step);
    Hold(-1);
    return;
  }
  if (g_steps != g_stop_at) return;
  Print(std::string("stopped at ") + step);
  for (;;) platform::PosixEnvInstance().SleepMillis(1000);
}

std::string TableNameOf(const std::string& dir, const std::string& table) {
  const size_t slash = table.find_last_of('/');
  const std::string base = slash == std::string::npos ? table : table.substr(slash + 1);
  return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + base;
}

int RunMaintenance(const std::string& cmd, const std::vector<std::string>& rest,
                   const StationSettings& settings) {
  long flags = 0, copy_flag = 1;
  const bool ok = (cmd == "verify" && !rest.empty() && rest.size() <= 2 &&
                   (rest.size() == 1 || ToInt(rest[1], flags))) ||
                  (cmd == "pack" && !rest.empty() && rest.size() <= 2 &&
                   (rest.size() == 1 || ToInt(rest[1], flags))) ||
                  (cmd == "repair" && !rest.empty() && rest.size() <= 2 &&
                   (rest.size() == 1 || ToInt(rest[1], flags))) ||
                  (cmd == "repair-records" && !rest.empty() && rest.size() <= 3 &&
                   (rest.size() < 2 || ToInt(rest[1], flags)) &&
                   (rest.size() < 3 || ToInt(rest[2], copy_flag))) ||
                  ((cmd == "move-packed" || cmd == "pack-road") && rest.size() == 2) ||
                  (cmd == "replace" && rest.size() == 1);
  if (!ok) {
    return Usage(
        "verify TABLE [FLAGS] / pack TABLE [FLAGS] / move-packed PACKED TABLE / "
        "replace TABLE / repair TABLE [MODE] / repair-records TABLE [INDEXES [COPY]] / "
        "pack-road TABLE TEMPDIR");
  }
  if (g_stop_at > 0 || g_pause_at > 0) engine::SetMaintenanceStepHook(StopAtStep);
  if (int r = WordError(flags); r < 0) return Fail(r);
  Engine started(settings);
  if (started.Result() < 0) return Fail(started.Result());
  const std::string table = core::Utf8ToOem(rest[0]);
  if (cmd == "verify") {
    const int r = engine::znTableVerify(table, "", "", rest.size() == 2 ? flags : 514);
    if (r < 0) return Fail(r, table);
    Print("verified");
    return 0;
  }
  if (cmd == "pack") {
    const int r = engine::znUpdateTable(table, "", "", static_cast<uint32_t>(flags));
    // A refusal names what stands in the way (packed files waiting for their replace).
    if (r < 0 && r == -engine::kZnForbidden)
      return Fail(r, engine::CurrentContext()->error_info.Info().error_name);
    if (r < 0) return Fail(r, table);
    Print("packed " + std::to_string(r));
    return 0;
  }
  if (cmd == "move-packed") {
    const int r = engine::amMovePackedFiles(table, core::Utf8ToOem(rest[1]));
    if (r < 0) return Fail(r, table);
    Print("moved");
    return 0;
  }
  if (cmd == "replace") {
    const int r = engine::znTableReplace(table.c_str(), "", "");
    if (r < 0) return Fail(r, table);
    Print("replaced");
    return 0;
  }
  if (cmd == "repair") {
    std::string tech;
    const bool copy =
        engine::znTableTechFileName(table, tech) == 0 && engine::FileSystem().FileSize(tech) >= 0;
    if (!engine::znIsTableMaintenanceBreaked(table) && !(copy && flags == 2)) {
      // Nothing was committed: the table stands, and files waiting in "$TECHTAB" stay; only a
      // folder that a swap emptied but was stopped before removing goes.
      if (!tech.empty())
        engine::FileSystem().RemoveEmptyDirectory(tech.substr(0, tech.find_last_of("/\\")));
      Print("whole");
      return 0;
    }
    const int r =
        engine::znRepairBreakedMaintenance(table, rest.size() == 2 ? static_cast<int>(flags) : 1);
    if (r < 0) return Fail(r, table);
    Print("repaired");
    return 0;
  }
  if (cmd == "repair-records") {
    const int r =
        engine::znRepairTable(table, "", "", rest.size() < 2 || flags != 0, copy_flag != 0);
    // Each report line follows a CR LF.
    std::string info = engine::CurrentContext()->error_info.Info().information;
    for (size_t at; (at = info.find("\r\n")) != std::string::npos;) info.erase(at, 1);
    if (!info.empty()) Print(info.substr(1));
    if (r < 0) return Fail(r, table);
    Print("repaired " + std::to_string(r));
    return 0;
  }
  // The road.
  const std::string copy = TableNameOf(core::Utf8ToOem(rest[1]), table);
  int r = engine::znTableCopy(copy, table, "", engine::kOmShared);
  int rejected = 0;
  if (r >= 0) {
    r = rejected = engine::znUpdateTable(copy, "", "", 0x60);
  }
  if (r >= 0) {
    engine::tZnBracket b;
    r = b.Ok() ? engine::amMovePackedFiles(copy, table) : b.Result();
  }
  if (r >= 0) r = engine::znTableReplace(table.c_str(), "", "");
  engine::znDropTable(copy, "", "");
  if (r < 0) return Fail(r, table);
  Print("road done " + std::to_string(rejected));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  long timeout = 5, stations = 3, trans_timeout = 5, clock_ahead = 0;
  long cache_kb = 0, image_limit = 0, pool_limit = 0;
  bool instant_wait = false;
  std::string temp_base, trans_dir = ".";
  size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if ((args[i] == "--stop-at" || args[i] == "--pause-at") && i + 1 < args.size()) {
      long& at = args[i] == "--stop-at" ? g_stop_at : g_pause_at;
      if (!ToInt(args[++i], at) || at < 1) return Usage("a step number is expected");
      continue;
    }
    if (args[i] == "--instant-wait") {
      instant_wait = true;
      continue;
    }
    if (args[i] == "--temp" && i + 1 < args.size()) {
      temp_base = core::Utf8ToOem(args[++i]);
      continue;
    }
    if (args[i] == "--trans" && i + 1 < args.size()) {
      trans_dir = core::Utf8ToOem(args[++i]);
      continue;
    }
    if ((args[i] == "--timeout" || args[i] == "--stations" || args[i] == "--trans-timeout" ||
         args[i] == "--clock-ahead" || args[i] == "--cache" || args[i] == "--image-limit" ||
         args[i] == "--pool-limit") &&
        i + 1 < args.size()) {
      long v;
      if (!ToInt(args[i + 1], v) || v < 0) return Usage("a number is expected");
      if (args[i] == "--timeout") timeout = v;
      if (args[i] == "--stations") stations = v;
      if (args[i] == "--trans-timeout") trans_timeout = v;
      if (args[i] == "--cache") cache_kb = v;
      if (args[i] == "--image-limit") image_limit = v;
      if (args[i] == "--pool-limit") pool_limit = v;
      if (args[i] == "--clock-ahead") {
        clock_ahead = v;
        instant_wait = true;
      }
      ++i;
      continue;
    }
    break;
  }
  if (i == args.size()) return Usage("no command");
  const std::string cmd = args[i];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());

  engine::SetFileSystem(&engine::PlatformFileSystem());
  // The simulated clock starts at the real local time, so that transaction expiry times
  // compare with those of stations on the real clock.
  platform::FakeClock instant_clock(core::Now());
  instant_clock.Advance(clock_ahead * 1000);
  std::optional<platform::ScopedEnv> scoped_clock;
  if (instant_wait) scoped_clock.emplace(&instant_clock);
  if (temp_base.empty())
    temp_base = engine::FileSystem().DirectoryExists("TEMP") ? "TEMP" : P_tmpdir;
  if (cmd == "station") {
    if (rest.size() != 1) return Usage("station NAME");
    StationSettings settings{timeout,   stations, trans_timeout, temp_base,
                             trans_dir, cache_kb, image_limit,   pool_limit};
    return RunStation(rest[0], settings);
  }
  if (cmd == "verify" || cmd == "pack" || cmd == "move-packed" || cmd == "replace" ||
      cmd == "repair" || cmd == "repair-records" || cmd == "pack-road") {
    StationSettings settings{timeout, stations, trans_timeout, temp_base, trans_dir};
    return RunMaintenance(cmd, rest, settings);
  }
  if (cmd == "create-table") {
    if (rest.size() < 2) return Usage("create-table TABLE FIELD...");
    std::vector<engine::tElemDesc> fields(rest.size() - 1);
    for (size_t k = 1; k < rest.size(); ++k) {
      if (!ParseField(rest[k], fields[k - 1])) return Usage("FIELD is NAME:TYPE[:LENGTH[:KEY]]");
    }
    StationSettings settings{timeout, stations, trans_timeout, temp_base, trans_dir};
    Engine started(settings);
    if (started.Result() < 0) return Fail(started.Result());
    return CreateTable(core::Utf8ToOem(rest[0]), fields);
  }
  if (cmd == "load" || cmd == "find" || cmd == "dump" || cmd == "copy") {
    StationSettings settings{timeout,   stations, trans_timeout, temp_base,
                             trans_dir, cache_kb, image_limit,   pool_limit};
    long n = 0, seed = 1, mode = engine::kOmShared;
    if ((cmd == "load" && (rest.size() < 2 || rest.size() > 3 || !ToInt(rest[1], n) || n < 0 ||
                           n > 16777214 || (rest.size() == 3 && !ToInt(rest[2], seed)))) ||
        (cmd == "find" && rest.size() != 2) || (cmd == "dump" && rest.size() != 1) ||
        (cmd == "copy" &&
         (rest.size() < 2 || rest.size() > 3 || (rest.size() == 3 && !ToInt(rest[2], mode))))) {
      return Usage("load TABLE N [SEED] / find TABLE KEY / dump TABLE / copy DEST SOURCE [MODE]");
    }
    if (int r = WordError(mode); r < 0) return Fail(r);
    if (cmd == "copy" && (g_stop_at > 0 || g_pause_at > 0))
      engine::SetMaintenanceStepHook(StopAtStep);
    Engine started(settings);
    if (started.Result() < 0) return Fail(started.Result());
    const std::string table = core::Utf8ToOem(rest[0]);
    if (cmd == "load") return LoadTable(table, n, static_cast<unsigned>(seed));
    if (cmd == "dump") return FindRecords(table, nullptr);
    if (cmd == "find") {
      const std::string key = core::Utf8ToOem(rest[1]);
      return FindRecords(table, &key);
    }
    const int r =
        engine::znTableCopy(table, core::Utf8ToOem(rest[1]), "", static_cast<uint32_t>(mode));
    if (r < 0) return Fail(r, table);
    Print("copied");
    return 0;
  }
  engine::tContextIO context;
  engine::SetCurrentContext(&context);
  context.io.SetParams(800, static_cast<int32_t>(timeout), static_cast<int32_t>(stations), 32,
                       temp_base, "USER");
  long v = 0;

  if (cmd == "message") {
    if (rest.size() != 1 || !ToInt(rest[0], v)) return Usage("message CODE");
    std::string text;
    engine::znMessage(static_cast<int>(v), text);
    Print(text);
    return 0;
  }
  if (cmd == "exception") {
    if (rest.empty() || rest.size() > 2 || !ToInt(rest[0], v)) {
      return Usage("exception CODE [NAME]");
    }
    Print(engine::EZNException(static_cast<int>(v),
                               rest.size() > 1 ? core::Utf8ToOem(rest[1]) : std::string())
              .Message());
    return 0;
  }
  if (cmd == "retry-wait") {
    if (!rest.empty()) return Usage("retry-wait takes no arguments");
    return RetryWait(context.io.Stations(), context.io.TimeOut());
  }
  if (cmd == "open") {
    if (rest.size() < 2 || rest.size() > 3) return Usage("open FILE MODE [HOLD]");
    uint16_t flags;
    if (rest[1] == "shared") {
      flags = engine::kZnOpenShared;
    } else if (rest[1] == "readonly") {
      flags = engine::kZnOpenShared | engine::kZnOpenReadOnly;
    } else if (rest[1] == "exclusive") {
      flags = 0;
    } else {
      return Usage("MODE is shared, readonly or exclusive");
    }
    long ms = 0;
    if (rest.size() == 3 && !ToHold(rest[2], ms)) return Usage("HOLD is milliseconds or -");
    engine::tDBFile* f = nullptr;
    int r = engine::amOpen(core::Utf8ToOem(rest[0]), flags, f);
    if (r < 0) return Fail(r);
    Print("opened");
    Hold(ms);
    engine::amClose(f);
    return 0;
  }
  if (cmd == "lock") {
    long offset, length, ms = 0;
    if (rest.size() < 3 || rest.size() > 4 || !ToInt(rest[1], offset) || !ToInt(rest[2], length) ||
        (rest.size() == 4 && !ToHold(rest[3], ms))) {
      return Usage("lock FILE OFFSET LENGTH [HOLD]");
    }
    engine::tDBFile* f = nullptr;
    int r = engine::amOpen(core::Utf8ToOem(rest[0]), engine::kZnOpenShared, f);
    if (r < 0) return Fail(r);
    r = engine::amLock(f, static_cast<int32_t>(offset), static_cast<int32_t>(length));
    if (r < 0) {
      engine::amClose(f);
      return Fail(r);
    }
    Print("locked");
    Hold(ms);
    engine::amUnlock(f, static_cast<int32_t>(offset), static_cast<int32_t>(length));
    engine::amClose(f);
    return 0;
  }
  if (cmd == "show-head") {
    if (rest.size() != 1) return Usage("show-head TABLE");
    if (int r = context.io.Activate(); r < 0) return Fail(r);
    return ShowHead(core::Utf8ToOem(rest[0]));
  }
  return Usage("unknown command");
}
