// dbltool's start-up commands: the network configuration file, the station file, and the
// engine started for a database as one station, driven by commands on standard input.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/file_open.h"
#include "core/format.h"
#include "core/named_events.h"
#include "dblayer/dblayer.h"
#include "platform/env.h"
#include "tools/dbltool/commands.h"

namespace dbltool {

using namespace dblayer;

namespace {

std::string g_netcnf;
std::string g_station;

// The wall clock of this program moved on by some seconds, so that a test can play a station
// that looks at the others' transactions later than they run.
class ClockAhead : public platform::EnvWrapper {
 public:
  ClockAhead(platform::Env* target, int64_t seconds) : EnvWrapper(target), millis_(seconds * 1000) {}
  int64_t WallMillis() override { return target()->WallMillis() + millis_; }

 private:
  int64_t millis_;
};

void NetCnfName(core::tEventCall& call) {
  static_cast<tEvent_GetNetCnfFilename*>(call.Data)->FileName = g_netcnf;
  call.Handled = true;
}

void StationOverride(core::tEventCall& call) {
  tMemRecord* r = *static_cast<tMemRecord**>(call.Data);
  r->SetAsString("NetName", g_station);
}

// The waits of a start, for whoever watches this station.
void ShowProgress(core::tEventCall& call) {
  auto* e = static_cast<tEvent_ZnInstallProgress*>(call.Data);
  static std::string last;
  if (e->Flag == 0 && !e->Text.empty() && e->Text != last) Print("wait: " + e->Text);
  last = e->Flag == 0 ? e->Text : std::string();
  e->Flag = 0;
  call.Handled = true;
}

}  // namespace

int NetCnfWrite(const Args& args) {
  core::Owned<tMemRecord> r = CreateDBMSSetting();
  for (size_t i = 1; i < args.size(); ++i) SetFieldText(*r, args[i]);
  SaveNetConfigureTo(Arg(args[0]), *r);
  return 0;
}

int NetCnfShow(const Args& args) {
  core::Owned<tMemRecord> r = CreateDBMSSetting();
  if (!LoadDBMSSettingFrom(Arg(args[0]), *r)) Print("no file: the defaults");
  for (int n = 1; n <= r->FieldNum(); ++n) Print(r->FieldSelfName(n) + "=" + FieldText(*r, n));
  return 0;
}

int Users(const Args& args) {
  const std::string name = Arg(args[0]);
  const core::FileHandle h = core::SFileOpen(name, core::kOpenReadShareAll);
  if (h == core::kInvalidHandle) {
    Print(core::Format("Невозможно открыть файл регистрации станций \"%s\".", name.c_str()));
    return 1;
  }
  platform::Env& env = platform::GetEnv();
  int64_t size = 0;
  env.GetFileSize(h, &size);
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  env.ReadFile(h, bytes.data(), bytes.size(), &done);
  bytes.resize(done);
  if (bytes.size() < static_cast<size_t>(kStationHeaderSize)) {
    Print("short file: " + std::to_string(bytes.size()) + " bytes");
    core::FileClose(h);
    return 1;
  }
  const auto counted = [&](size_t at, size_t capacity) {
    const size_t n = std::min<size_t>(static_cast<uint8_t>(bytes[at]), capacity);
    return bytes.substr(at + 1, n);
  };
  Print("path " + counted(kStationPathOffset, 255));
  for (size_t at = kStationHeaderSize, k = 1; at + kStationSlotSize <= bytes.size();
       at += kStationSlotSize, ++k) {
    const bool working = env.LockRange(h, at, 1) != 0;
    if (!working) env.UnlockRange(h, at, 1);
    Print("slot " + std::to_string(k) + " " + (working ? "working " : "free ") +
          counted(at + 1, kStationNameLength));
  }
  core::FileClose(h);
  return 0;
}

long g_stop_at = 0;
long g_pause_at = 0;

bool TakeStationOptions(const Args& args) {
  bool exclusive = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--exclusive") {
      exclusive = true;
    } else if (args[i] == "--station" && i + 1 < args.size()) {
      g_station = Arg(args[++i]);
    } else if (args[i] == "--stop-at" && i + 1 < args.size()) {
      g_stop_at = std::atol(args[++i].c_str());
    } else if (args[i] == "--pause-at" && i + 1 < args.size()) {
      g_pause_at = std::atol(args[++i].c_str());
    } else if (args[i] == "--clock-ahead" && i + 1 < args.size()) {
      // Installed for the rest of the program, and never freed: the Env in force must
      // outlive everything that may still ask it at the program's end.
      platform::SetEnv(new ClockAhead(&platform::GetEnv(), std::atol(args[++i].c_str())));
    } else if (args[i] == "--netcnf" && i + 1 < args.size()) {
      g_netcnf = Arg(args[++i]);
    } else {
      throw std::runtime_error("unknown option " + args[i]);
    }
  }
  if (!g_netcnf.empty())
    core::InstallAppEventHandler(kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
  if (!g_station.empty())
    core::InstallAppEventHandler(kEvNetCnfGot, core::Proc2EventHandler(StationOverride));
  core::InstallAppEventHandler(kEvZnInstallProgress, core::Proc2EventHandler(ShowProgress));
  return exclusive;
}

int Install(const Args& args) {
  const bool exclusive = TakeStationOptions(args);
  const std::string file = Arg(args[0]);
  core::Owned<TSchemaDef> def = SchemaDefRead(file);
  RegisterOpenDatabase(def.get());
  SetMainDatabase(def.get());
  struct Leave {
    TSchemaDef* def;
    ~Leave() {
      try {
        znUnInstall();
      } catch (...) {
      }
      UnregisterOpenDatabase(def);
    }
  } leave{def.get()};
  znInstallEx(file, exclusive ? 0 : 1, 1);
  Print("installed");
  // A failed command says why and the next ones still run; the program then ends with 1, as
  // `open` does, so that a script sees it.
  bool failed = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    try {
      if (line == "reinstall shared" || line == "reinstall exclusive") {
        znReInstall(line == "reinstall shared" ? 1 : 0);
        Print("reinstalled");
      } else if (line == "exclusive") {
        znSetToExclusiveMode();
        Print("exclusive");
      } else if (line == "slot") {
        tLockFileData* r = CurrentRegistration();
        Print("slot " + std::to_string(r != nullptr ? r->Slot() : 0));
      } else if (line == "mode") {
        Print("mode " + std::to_string(ZnStarted() ? ZnStartMode() : 0));
      } else {
        Print("unknown: " + line);
        failed = true;
      }
    } catch (const core::Exception& e) {
      Print(e.Message());
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace dbltool
