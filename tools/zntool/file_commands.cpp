// Texts of result codes, the retry waits, and files opened and locked as the engine does.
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
#include "engine/engine.h"
#include "engine/io_state.h"
#include "tools/zntool/zntool.h"

namespace zntool {
namespace {

// Implements the zntool commands that work with an IoContext and no started engine. The
// kFileCommands table maps each name to its routine, which makes an IoContext from the settings,
// checks its arguments, calls the engine and returns the exit status. Engine failures go through
// Fail and wrong arguments through Usage. RetryWait and ShowHead do the longer work for their
// commands.
int RetryWait(int stations, int timeout) {
  engine::tIOState state(stations * 110);
  state.StartIOReq();
  long elapsed = 0;
  for (int attempt = 1;; ++attempt) {
    state.IncRepeat();
    // The limit itself still allows a wait: with a timeout of 5, the attempt at 5000 ms waits
    // again and the first one past it gives up.
    if (elapsed > timeout * 1000L) {
      std::printf("attempt %d fails after %ld ms: gives up\n", attempt, elapsed);
      return 0;
    }
    const int delay = state.IODelay();
    std::printf("attempt %d fails at %ld ms: wait %d ms\n", attempt, elapsed, delay);
    // Rounds up to whole steps: a delay of 55 adds 55, a delay of 60 adds 110, and 0 adds nothing.
    // Only the sum grows; no time is spent here.
    elapsed += (delay + 54) / 55 * 55;  // the wait sleeps in steps of 55 ms
  }
}

int ShowHead(const std::string& table) {
  engine::tTableHeadRec head;
  int r = engine::amTableHeadOpen(table, "", "", &head, 0, "");
  if (r < 0) return Fail(r, core::Utf8ToOem(table));
  // Sized from the opened head, so the read below has a slot for each element it describes.
  std::vector<engine::tElemDesc> elements(head.elements);
  const int32_t n =
      engine::amTableHeadRead(&head, elements.data(), static_cast<int32_t>(elements.size()));
  std::printf("elements %u fields %u keyed %u record %u code page %u data %d log %d\n",
              head.elements, head.fields, head.keyed, head.field_length + 3, head.code_page,
              head.data_state, head.log_state);
  // Indexed directly by the element's kind, so the order of the names must follow the kind values.
  static const char* kKinds[] = {"field", "compound", "part"};
  for (int32_t i = 0; i < n; ++i) {
    const engine::tElemDesc& e = elements[i];
    std::printf("%d %s %s", i + 1, core::OemToUtf8(e.name).c_str(), kKinds[e.kind]);
    // The same members carry different things by kind: a field's length is in size, while a part
    // keeps its start in size and its length in type. A compound uses offset and size for its
    // first field and field count.
    if (e.kind == engine::kElemField)
      std::printf(" type %u length %u offset %u", e.type, e.size, e.offset);
    else if (e.kind == engine::kElemCompound)
      std::printf(" first %u fields %u", e.offset, e.size);
    else
      std::printf(" field %u start %u length %u", e.offset, e.size, e.type);
    std::printf(" key %u\n", e.KeyKind());
  }
  std::fflush(stdout);
  // Closed before the read result is judged, so a failed read, for which the loop prints nothing,
  // also leaves the head closed.
  engine::amTableHeadClose(&head, nullptr);
  return n < 0 ? Fail(n) : 0;
}

// The context of the commands that need no started engine.
class IoContext {
 public:
  explicit IoContext(const Settings& s) {
    // The engine gets the address of this object's own context, so the object must live as long as
    // the calls that use it. The commands therefore make it their first local.
    engine::SetCurrentContext(&context_);
    context_.io.SetParams(800, static_cast<int32_t>(s.timeout), static_cast<int32_t>(s.stations),
                          32, s.temp_base, "USER");
  }
  engine::tContextIO& Get() { return context_; }

 private:
  engine::tContextIO context_;
};

int MessageCommand(const std::string&, const Args& rest, const Settings& s) {
  IoContext context(s);
  long v = 0;
  // The count is tested first, so rest[0] is read only when it exists.
  if (rest.size() != 1 || !ToInt(rest[0], v)) return Usage("message CODE");
  std::string text;
  engine::znMessage(static_cast<int>(v), text);
  Print(text);
  return 0;
}

// Prints the same kind of message as Fail, but showing it is the purpose here, so the status is 0.
// Without NAME the exception gets an empty name.
int ExceptionCommand(const std::string&, const Args& rest, const Settings& s) {
  IoContext context(s);
  long v = 0;
  if (rest.empty() || rest.size() > 2 || !ToInt(rest[0], v)) {
    return Usage("exception CODE [NAME]");
  }
  Print(engine::EZNException(static_cast<int>(v),
                             rest.size() > 1 ? core::Utf8ToOem(rest[1]) : std::string())
            .Message());
  return 0;
}

int RetryWaitCommand(const std::string&, const Args& rest, const Settings& s) {
  IoContext context(s);
  if (!rest.empty()) return Usage("retry-wait takes no arguments");
  // The figures come from the context rather than straight from the settings, so they are the ones
  // SetParams left there.
  return RetryWait(context.Get().io.Stations(), context.Get().io.TimeOut());
}

int OpenCommand(const std::string&, const Args& rest, const Settings& s) {
  IoContext context(s);
  if (rest.size() < 2 || rest.size() > 3) return Usage("open FILE MODE [HOLD]");
  uint16_t flags;
  if (rest[1] == "shared") {
    flags = engine::kZnOpenShared;
  } else if (rest[1] == "readonly") {
    flags = engine::kZnOpenShared | engine::kZnOpenReadOnly;
  } else if (rest[1] == "exclusive") {
    // Exclusive has no flag of its own; it is the absence of the shared one.
    flags = 0;
  } else {
    return Usage("MODE is shared, readonly or exclusive");
  }
  long ms = 0;
  // HOLD is checked before the file is opened, so a wrong argument leaves nothing to close. Left
  // out, it is 0 and the file is closed right after the message.
  if (rest.size() == 3 && !ToHold(rest[2], ms)) return Usage("HOLD is milliseconds or -");
  engine::tDBFile* f = nullptr;
  int r = engine::amOpen(core::Utf8ToOem(rest[0]), flags, f);
  if (r < 0) return Fail(r);
  // Print flushes, so a process reading this output through a pipe learns of the open while the
  // file is still held.
  Print("opened");
  Hold(ms);
  engine::amClose(f);
  return 0;
}

int LockCommand(const std::string&, const Args& rest, const Settings& s) {
  IoContext context(s);
  long offset, length, ms = 0;
  // The tests run left to right and stop at the first failure, so offset and length are both set
  // whenever the command goes on.
  if (rest.size() < 3 || rest.size() > 4 || !ToInt(rest[1], offset) || !ToInt(rest[2], length) ||
      (rest.size() == 4 && !ToHold(rest[3], ms))) {
    return Usage("lock FILE OFFSET LENGTH [HOLD]");
  }
  engine::tDBFile* f = nullptr;
  int r = engine::amOpen(core::Utf8ToOem(rest[0]), engine::kZnOpenShared, f);
  if (r < 0) return Fail(r);
  r = engine::amLock(f, static_cast<int32_t>(offset), static_cast<int32_t>(length));
  // The file is already open at this point, so a refused lock has to close it before reporting.
  if (r < 0) {
    engine::amClose(f);
    return Fail(r);
  }
  Print("locked");
  Hold(ms);
  // Unlocks the very range that was locked, and does so while the file is still open.
  engine::amUnlock(f, static_cast<int32_t>(offset), static_cast<int32_t>(length));
  engine::amClose(f);
  return 0;
}

int ShowHeadCommand(const std::string&, const Args& rest, const Settings& s) {
  IoContext context(s);
  if (rest.size() != 1) return Usage("show-head TABLE");
  // The table can be opened only after the context's input and output are activated; a failure
  // ends the command before that.
  if (int r = context.Get().io.Activate(); r < 0) return Fail(r);
  return ShowHead(core::Utf8ToOem(rest[0]));
}

}  // namespace

// A row holds the name, the arguments, the help text and, last, the routine. A new command needs
// only a row here, as the count below follows the array.
const Command kFileCommands[] = {
    {"message", "CODE", "print the text of an engine result code", nullptr, MessageCommand},
    {"exception", "CODE [NAME]", "print the message of the exception made of a result code",
     nullptr, ExceptionCommand},
    {"retry-wait", "",
     "print the waits before successive retries of one request and\n"
     "the attempt after which it gives up (nothing is waited)",
     nullptr, RetryWaitCommand},
    {"open", "FILE MODE [HOLD]",
     "open FILE (MODE: shared, readonly, exclusive), print \"opened\",\n"
     "hold it, close it",
     nullptr, OpenCommand},
    {"lock", "FILE OFFSET LENGTH [HOLD]",
     "open FILE shared, lock the byte range, print \"locked\", hold\n"
     "it, unlock it\n"
     "HOLD: milliseconds (default 0), or - to hold until a line or\n"
     "the end of standard input",
     nullptr, LockCommand},
    {"show-head", "TABLE", "print the description kept in the table's head", nullptr,
     ShowHeadCommand},
};
const size_t kFileCommandCount = std::size(kFileCommands);

}  // namespace zntool
