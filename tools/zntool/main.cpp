// zntool: a command-line driver of the engine, so that tests and scripts can work the engine
// from outside a test program and from several processes at once. Output is UTF-8; the exit
// status is 0 or the absolute value of the engine's result code.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/code_pages.h"
#include "engine/data_io_manager.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/head_file.h"
#include "engine/io_state.h"
#include "engine/platform_file_system.h"
#include "engine/table_layout.h"
#include "platform/sleep.h"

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
    "                           create an empty table: its head from the fields, an empty\n"
    "                           associator, data file and change log. FIELD is\n"
    "                           NAME:TYPE[:LENGTH[:KEY]] (TYPE 0..11, KEY 0 none, 1 with\n"
    "                           duplicates, 2 unique, 3 surrogate)\n"
    "  show-head TABLE          print the description kept in the table's head\n"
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

bool ToInt(std::string_view s, long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::string copy(s);
  out = std::strtol(copy.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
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
  if (ms > 0) platform::SleepMillis(static_cast<uint32_t>(ms));
  if (ms < 0) {
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
    }
  }
}

core::ManualClock* g_instant_clock = nullptr;
void InstantSleep(uint32_t ms) {
  g_instant_clock->Advance(ms);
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

// Writes a whole new file; a negative result on failure.
int WriteNewFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  engine::tDBFile* f = nullptr;
  int r = engine::amCreate(name, f);
  if (r < 0) return r;
  r = engine::amWriteFile(f, 0, bytes.data(), true, static_cast<int32_t>(bytes.size()));
  engine::amClose(f);
  return r < 0 ? r : 0;
}

std::string FileOfKind(const std::string& table, int kind) {
  std::string canonical;
  engine::amCanonizeName(canonical, table);
  return engine::amSysFileName(canonical, kind);
}

int CreateTable(const std::string& table, std::vector<engine::tElemDesc>& fields) {
  engine::tTableHeadRec head;
  int r = engine::amTableHeadOpen(
      table, "", "", &head, engine::kHeadWrite | engine::kHeadCreate | engine::kHeadFailIfExists,
      "");
  if (r < 0) return Fail(r, core::Utf8ToOem(table));
  int32_t failing = -1;
  r = engine::amTableHeadWrite(&head, fields.data(), static_cast<int32_t>(fields.size()), failing,
                               engine::kHeadAll);
  if (r < 0) {
    engine::amTableHeadClose(&head, nullptr);
    if (failing >= 0) std::fprintf(stderr, "zntool: field %d refused\n", failing + 1);
    return Fail(r, core::Utf8ToOem(table));
  }
  const uint16_t record_length = static_cast<uint16_t>(head.field_length + 3);
  const uint16_t elements = head.elements;
  r = engine::amTableHeadClose(&head, nullptr);
  if (r < 0) return Fail(r, core::Utf8ToOem(table));

  std::vector<uint8_t> bytes(engine::kAssocHeaderSize + 4, 0);  // no records: one offset
  engine::WriteAssocHeader({0, elements, false}, bytes.data());
  if ((r = WriteNewFile(FileOfKind(table, engine::kFkAssociator), bytes)) < 0) return Fail(r);
  engine::tDataHeader data;
  data.storage = engine::kStoreTrimCiphered;
  data.record_length = record_length;
  if ((r = WriteNewFile(FileOfKind(table, engine::kFkData), engine::BuildDataFile(data, {}))) < 0)
    return Fail(r);
  bytes.assign(engine::kLogHeaderSize, 0);
  engine::WriteLogHeader(engine::tLogState(), bytes.data());
  if ((r = WriteNewFile(FileOfKind(table, engine::kFkLogEntries), bytes)) < 0) return Fail(r);
  engine::WriteImagesHeader(record_length, engine::tPswdKey{}, bytes.data());
  if ((r = WriteNewFile(FileOfKind(table, engine::kFkLogImages), bytes)) < 0) return Fail(r);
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  long timeout = 5, stations = 3;
  bool instant_wait = false;
  std::string temp_base;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (args[i] == "--instant-wait") {
      instant_wait = true;
      continue;
    }
    if (args[i] == "--temp" && i + 1 < args.size()) {
      temp_base = core::Utf8ToOem(args[++i]);
      continue;
    }
    if ((args[i] == "--timeout" || args[i] == "--stations") && i + 1 < args.size()) {
      long v;
      if (!ToInt(args[i + 1], v)) return Usage("a number is expected");
      (args[i] == "--timeout" ? timeout : stations) = v;
      ++i;
      continue;
    }
    break;
  }
  if (i == args.size()) return Usage("no command");
  const std::string cmd = args[i];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());

  engine::SetFileSystem(&engine::PlatformFileSystem());
  core::ManualClock instant_clock(core::CivilTime{2000, 1, 1, 0, 0, 0, 0, 6});
  std::optional<core::ScopedClock> scoped_clock;
  if (instant_wait) {
    g_instant_clock = &instant_clock;
    scoped_clock.emplace(&instant_clock);
    engine::SetSleepRoutine(InstantSleep);
  }
  engine::tContextIO context;
  engine::SetCurrentContext(&context);
  if (temp_base.empty())
    temp_base = engine::FileSystem().DirectoryExists("TEMP") ? "TEMP" : P_tmpdir;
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
  if (cmd == "create-table" || cmd == "show-head") {
    if (rest.empty() || (cmd == "show-head" && rest.size() != 1) ||
        (cmd == "create-table" && rest.size() < 2)) {
      return Usage("create-table TABLE FIELD... / show-head TABLE");
    }
    // Head changes go through a temporary copy in the work directory.
    if (int r = context.io.Activate(); r < 0) return Fail(r);
    const std::string table = core::Utf8ToOem(rest[0]);
    if (cmd == "show-head") return ShowHead(table);
    std::vector<engine::tElemDesc> fields(rest.size() - 1);
    for (size_t k = 1; k < rest.size(); ++k) {
      if (!ParseField(rest[k], fields[k - 1])) return Usage("FIELD is NAME:TYPE[:LENGTH[:KEY]]");
    }
    return CreateTable(table, fields);
  }
  return Usage("unknown command");
}
