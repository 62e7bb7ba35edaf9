// dbltool: a driver of the database layer, so that tests and scripts can make, show and copy
// description files and convert values to text from outside a test program. Output is UTF-8;
// the exit status is 0, or 1 with the system's message.
#include <cstdio>
#include <cstring>

#include "core/code_pages.h"
#include "core/collections.h"
#include "core/named_events.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dblayer/dblayer.h"
#include "tools/dbltool/commands.h"
#include "tools/dbltool/session.h"

namespace dbltool {

// Finds the command named by the first argument in a table, checks how many arguments follow it,
// starts the runtime and the database layer, runs the command and answers its status. Help and
// wrong usage end before anything is started. Text crosses the code page twice: Arg takes it from
// UTF-8 on the way in, and Print turns it back on the way out. Whatever reaches Print must
// therefore already be in CP866, messages of exceptions included.
void Print(const std::string& cp866) {
  std::string text = core::OemToUtf8(cp866);
  // Replacing single bytes after the conversion is sound, since a byte of a longer UTF-8 sequence
  // is never equal to a carriage return.
  for (char& c : text)
    if (c == '\r') c = '\n';
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  // Without the flush, a script reading through a pipe could wait for an answer still held in the
  // buffer, such as "opened".
  std::fflush(stdout);
}

std::string Arg(const std::string& utf8) {
  return core::Utf8ToOem(utf8);
}

namespace {

// The two counts leave out the command's own name. The commands index their arguments relying on
// the minimum: conv reads args[0] to args[3] unchecked, so its 4 must not be lowered. The maximum
// counts an option and its value as two: install takes 1 for the database, 1 for --exclusive and 2
// each for --station and --netcnf, which makes 6; open adds three more pairs and reaches 12.
const Command kCommands[] = {
    {"zst-create", 2, 2,
     "zst-create FILE SPEC     write the description made from the text file SPEC (UTF-8)", nullptr, ZstCreate},
    {"zst-show", 1, 1, "zst-show FILE            show a description file (keys only as \"set\")",
     nullptr, ZstShow},
    {"zst-copy", 2, 2, "zst-copy IN OUT          read a description file and write it again",
     nullptr, ZstCopy},
    {"conv", 4, 6,
     "conv TYPE VALUE WIDTH FLAGS [EXTRA [PICTURE]]\n"
     "                         the text of a value of a field type (0-22) for a column",
     nullptr, Conv},
    {"netcnf-write", 1, 40,
     "netcnf-write FILE [KEY=VALUE ...]\n"
     "                         write a network configuration: the defaults and the values given",
     nullptr, NetCnfWrite},
    {"netcnf-show", 1, 1, "netcnf-show FILE         show a network configuration, KEY=VALUE a line",
     nullptr, NetCnfShow},
    {"users", 1, 1, "users FILE               show a station file: its path and its slots", nullptr, Users},
    {"install", 1, 6,
     "install DB.ZST [--exclusive] [--station N] [--netcnf FILE]\n"
     "                         start the engine for the database as one station; prints\n"
     "                         \"installed\", then reads commands from standard input:\n"
     "                         reinstall shared|exclusive, exclusive, slot, mode, quit",
     nullptr, Install},
    {"open", 1, 12,
     "open DB.ZST [--exclusive] [--station N] [--netcnf FILE] [--stop-at N]\n"
     "         [--pause-at N] [--clock-ahead SECONDS]\n"
     "                         start the engine and open the database; prints \"opened\".\n"
     "                         --stop-at N stops dead at the N-th step of a binary-data\n"
     "                         pack or put (crash tests), --pause-at N waits there for a\n"
     "                         line on standard input; --clock-ahead moves this program's\n"
     "                         clock on. Then it reads commands from standard input, one a\n"
     "                         line (T a table, F a field, V its value, POS a position):",
     Session::VerbsHelp, Open},
};

// Must be written as plain text, not used as a format, because of the "%20" in it. The doubled
// backslashes show as \n, for the shell's printf to turn into line ends. In the example, 0xD000 is
// 0x8000 + 0x4000 + 0x1000: main key, unique and stored data.
constexpr const char* kSpecHelp =
    "\n"
    "A SPEC holds one item a line (\"#\" starts a comment), words separated by blanks:\n"
    "  database [title=T] [key=K] [further=N] [ext=N]\n"
    "  field NAME TYPE [size=N] [title=T] [visual=N] [picture=P] [char=N] [low=T] [high=T]\n"
    "        [dec=N]\n"
    "  table NAME [title=T] [dir=D] [kind=N] [access=N] [protect=N] [key=K] [mode=N] [max=N]\n"
    "        [flags=N] [further=N]\n"
    "  use FIELD [flags=N] [alias=A] [atitle=T] [access=N]   (a field of the last table)\n"
    "  project NAME [TABLE ...]\n"
    "  prop PROJECT TABLE FLAGS ACCESS\n"
    "Numbers are decimal or 0x hexadecimal; %20 in a word stands for a blank.\n"
    "\n"
    "Field TYPE codes (size: the characters of a text):\n"
    "  1 text ended by a zero byte   2 logical        3 one character   4 date\n"
    "  5 memo                        6 text with a length byte           7 time\n"
    "  8 masked 16-bit               9 signed byte   10 byte            11 signed 16-bit\n"
    "  12 16-bit                     13 signed 32-bit                   14 4-byte real\n"
    "  15 6-byte real                16 64-bit whole  17 8-byte real    18 10-byte real\n"
    "  19 32-byte block              20 period       21 code (levels 1.2.3)\n"
    "  22 byte block\n"
    "use flags: 0x8000 main key, 0x4000 unique, 0x2000 key, 0x1000 stored data, 0x80 not stored.\n"
    "table mode: bit 0 or 1 (1, 2) opens the table with its change log, which packing needs;\n"
    "  bit 2 (4) shares it with the other stations. mode=7 is what a table of a live shared\n"
    "  database needs.\n"
    "Values in add and change: dates as 01.02.2024 (or a day number), reals as 12.5, a one\n"
    "  character field as its letter; a value the field cannot hold (a text longer than its\n"
    "  size, a number past its range) is refused, not cut.\n"
    "\n"
    "Example: a database with one table, then records added on it\n"
    "  printf 'database\\nfield ID 13\\nfield NAME 1 size=30\\ntable CLIENTS mode=7\\n"
    "use ID flags=0xD000\\nuse NAME flags=0x1000\\n' > shop.spec\n"
    "  dbltool zst-create SHOP.ZST shop.spec\n"
    "  printf 'create CLIENTS\\nadd CLIENTS ID=1 NAME=Anna\\nlist CLIENTS\\nquit\\n' |\n"
    "    dbltool open SHOP.ZST\n"
    "tools/sample_db.sh makes a larger sample database the same way.\n";

// Runs before the runtime is started, so a details function must not depend on it. The text is
// written directly, since Print would convert it as CP866.
void Help() {
  std::puts("dbltool - a driver of the database layer\n\nUsage: dbltool COMMAND [ARGS]\n\nCommands:");
  for (const Command& c : kCommands) {
    std::printf("  %s\n", c.usage);
    if (c.details != nullptr) std::fputs(c.details().c_str(), stdout);
  }
  std::puts("  --help                   this text");
  std::fputs(kSpecHelp, stdout);
  std::puts("\nA failure prints the system's message and exits with 1.");
}

}  // namespace
}  // namespace dbltool

int main(int argc, char** argv) {
  using namespace dbltool;
  // Both cases show the help, but only a request for it counts as success; a call without a
  // command answers 1, so a script notices.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    Help();
    return argc < 2 ? 1 : 0;
  }
  const Command* command = nullptr;
  // The search doesn't stop at a match, so if two entries shared a name, the later one would run.
  for (const Command& c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) command = &c;
  // Skips the program's name and the command's. For "dbltool users FILE", argc is 3 and args holds
  // one word; with argc 2 the range is empty.
  Args args(argv + 2, argv + argc);
  if (command == nullptr || args.size() < command->min_args || args.size() > command->max_args) {
    std::fprintf(stderr, "dbltool: unknown command or wrong arguments; see dbltool --help\n");
    return 1;
  }
  // The runtime comes up first and the database layer last; the calls after the command take them
  // down in the opposite order.
  core::InitRuntime();
  core::InitNamedEvents();
  core::InitObjectStreams();
  core::InitCollections();
  dblayer::InitDbLayer();
  int status = 1;
  // Exceptions of these two kinds are turned into a message and status 1 here, so control still
  // reaches the shutdown calls below. Returning from inside the block would skip them.
  try {
    status = command->run(args);
  } catch (const core::Exception& e) {
    Print(e.Message());
    status = 1;
  } catch (const std::exception& e) {
    Print(e.what());
    status = 1;
  }
  dblayer::DoneDbLayer();
  core::DoneObjectStreams();
  core::DoneNamedEvents();
  core::DoneRuntime();
  return status;
}
