// e2etool: the programs of the live-pack scenario (tests/e2e), one command each:
//   fixture ZST RECORDS CHANGES        builds the database
//   fill-volume ZST                    the binary table's next blobs go to its volume 1
//   station ZST NAME writer|reader ... a framework program that writes or reads (station.cpp)
//   dump ZST DIR                       the canonical dump, one "TABLE.dump" per table
//   verify ZST                         engine verify, record checksums, enciphered table read
//   replay BEFORE AFTER JOURNAL...     the dump BEFORE plus the journals, compared with AFTER
//   supervise ...                      runs a station again after it ended for maintenance
//   pack-size ZST COPY                 packed tables against a pack of a copy of the before-state
//   protocol PRT ZST WATCH ...         the last run of a packing protocol, line by line
#include <cstdio>
#include <string>
#include <vector>

#include "core/project_info.h"
#include "core/runtime_init.h"
#include "tools/e2e/e2e.h"
#include "tools/program_start/program_start.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const e2e::Args& args);
  bool station;  // the command starts the framework itself
};

const Command kCommands[] = {
    {"fixture", e2e::FixtureCommand, false}, {"station", e2e::StationCommand, true},
    {"dump", e2e::DumpCommand, false},       {"verify", e2e::VerifyCommand, false},
    {"replay", e2e::ReplayCommand, true},    {"supervise", e2e::SuperviseCommand, true},
    {"pack-size", e2e::PackSizeCommand, false}, {"fill-volume", e2e::FillVolumeCommand, false},
    {"protocol", e2e::ProtocolCommand, false},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> all(argv + 1, argv + argc);
  if (all.size() == 1 && (all[0] == "--help" || all[0] == "-h")) {
    std::puts("usage: e2etool [--with-blobs|--without-blobs] "
              "fixture|fill-volume|station|dump|verify|replay|supervise|pack-size|protocol ...\n"
              "The programs of the live-pack scenario (tests/e2e): the fixture database, the\n"
              "writer and reader stations and their supervisor, and the checks of the run.");
    return 0;
  }
  if (!all.empty() && (all[0] == "--with-blobs" || all[0] == "--without-blobs")) {
    e2e::g_with_blobs = all[0] == "--with-blobs";
    all.erase(all.begin());
  }
  for (const Command& c : kCommands) {
    if (all.empty() || all[0] != c.name) continue;
    const e2e::Args args(all.begin() + 1, all.end());
    core::InitRuntime();
    int code;
    if (c.station) {
      code = c.run(args);
    } else {
      core::TFileVersionInfo info;
      info.internal_name = info.project_name = "E2ETOOL";
      program_start::StartProgram(info, {});
      try {
        code = c.run(args);
      } catch (const std::exception& e) {
        e2e::Say(std::string(c.name) + ": " + e.what());
        code = 1;
      }
      e2e::UninstallEngine();
      program_start::EndProgram(false);
    }
    core::DoneRuntime();
    return code;
  }
  e2e::Say("usage: e2etool [--with-blobs|--without-blobs] "
           "fixture|fill-volume|station|dump|verify|replay|supervise|pack-size|protocol ...");
  return 2;
}
