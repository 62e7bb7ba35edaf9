// "station ZST NAME writer|reader ID JOURNAL SCALE PACE STOP": a program of the framework in its
// idle loop, headless, with the project services and the real maintenance watcher (its
// periods multiplied by SCALE). Every PACE ms of idle time a writer commits one change of its
// own records (key range ID) and appends "seq op table key record-sum blob-sum time-ms" to
// JOURNAL, forced to the disk; a reader scans a table and checks every record's checksum.
// Standard output gets "start", every "error", every beep with the status row, and "exit N".
// The program ends with code 0 once the file STOP exists, with 8 when the watcher ends it.
// With "hang-after N" a writer, after N commits, changes a record in a transaction, writes the
// record's key to JOURNAL.hang and stops there for good, for a test that kills it.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/app_hooks.h"
#include "core/code_pages.h"
#include "core/coding.h"
#include "core/collections.h"
#include "core/exception_show.h"
#include "core/idle_manager.h"
#include "core/named_events.h"
#include "core/project_info.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dblayer/dblayer.h"
#include "platform/env.h"
#include "project/project.h"
#include "tools/e2e/e2e.h"
#include "tools/program_start/program_start.h"

namespace e2e {
namespace {

struct Setup {
  std::string zst, name, mode, journal, stop;
  int id = 0;
  double scale = 1;
  uint32_t pace = 10;
  long hang_after = -1;
};
Setup g;
project::tBeepHook g_default_beep = nullptr;

void Log(const std::string& text) { Say(std::to_string(NowMillis()) + " " + text); }

void ReportBeep(uint32_t hertz, uint32_t millis) {
  g_default_beep(hertz, millis);
  std::string row;
  if (cellui::tDriversConsole* c = cellui::Console()) {
    for (int x = 0; x < c->ScreenWidth(); ++x)
      row += char(c->CellAt(x, c->ScreenHeight() - 1) & 0xFF);
  }
  row.erase(row.find_last_not_of(' ') + 1);
  Log("beep " + core::OemToUtf8(row));
}

bool Owned(const std::string& key, int id) {
  if (key.starts_with("W")) return key.starts_with("W" + std::to_string(id) + "-");
  return key.size() > 1 && std::atol(key.c_str() + 1) % 4 == id;
}

class Work {
 public:
  Work() {
    std::vector<JournalEntry> done;
    ReadJournal(g.journal, done);
    if (!done.empty()) seq_ = done.back().seq;
    for (const std::string& name : ChangedTables()) {
      auto t = std::make_unique<Table>(g.zst, name);
      if (t->Result() < 0) throw std::runtime_error("open " + name + ": " + std::to_string(t->Result()));
      std::map<std::string, uint32_t> all;
      if (int r = t->Scan(all); r < 0) throw std::runtime_error("scan " + name);
      auto& mine = keys_[name];
      for (auto& [k, n] : all)
        if (Owned(k, g.id)) mine[k] = n;
      tables_.push_back(std::move(t));
    }
  }

  // Committed changes for up to a tenth of a second (or one scan): idle calls come seldom.
  void Step() {
    if (g.mode == "reader") {
      Scan();
      return;
    }
    const int64_t until = NowMillis() + 100;
    for (int k = 0; k < 50 && NowMillis() < until; ++k)
      if (!Change()) return;
  }

 private:
  // A slice of a table's records a call, so that the watcher's idle steps keep their pace.
  bool Scan() {
    Table& t = *tables_[turn_ % tables_.size()];
    if (scan_at_ == scan_.end()) {
      if (int r = t.Scan(scan_); r < 0) return Error("scan " + t.Name(), r);
      scan_at_ = scan_.begin();
    }
    std::vector<uint8_t> record;
    for (int k = 0; k < 500 && scan_at_ != scan_.end(); ++k, ++scan_at_) {
      const int r = t.Read(scan_at_->second, record);
      // A writer deleted it since the scan.
      if (r == -engine::kZnRecordDeleted) continue;
      if (r < 0) {
        scan_.clear();
        scan_at_ = scan_.end();
        return Error("read " + t.Name(), r);
      }
      if (!t.ChecksumHolds(record)) Log("bad " + t.Name() + " " + scan_at_->first);
      // A replaced blob stays where it was until a pack: the one read is whole in any case.
      if (std::string sha; !t.BlobSha(record, sha))
        Log("bad " + t.Name() + " " + scan_at_->first + " blob: " + sha);
    }
    if (scan_at_ == scan_.end()) {
      Log("scanned " + t.Name() + " " + std::to_string(scan_.size()));
      ++turn_;
      scan_.clear();
      scan_at_ = scan_.end();
    }
    return true;
  }

  struct Op {
    std::string op, key;
    uint32_t sum = 0;
    std::string blob = "-";
  };

  bool Change() {
    if (g.hang_after >= 0 && seq_ >= g.hang_after) Hang();
    const uint32_t x = static_cast<uint32_t>(seq_ * 2654435761u + uint32_t(g.id) * 40503u);
    Table& t = *tables_[(x >> 8) % 10 < 6 ? 0 : 1 + (x >> 12) % (tables_.size() - 1)];
    auto& mine = keys_[t.Name()];
    const long seq = seq_ + 1;
    const int kind = int(x % 9);
    engine::tTableHandle h = t.Handle();
    engine::tTrans* trans = nullptr;
    if (int r = engine::znStartTransaction(&h, 1, trans); r < 0) return Error("begin", r);
    std::vector<Op> ops;
    std::vector<uint8_t> record(t.RecordLength());
    int r = 0;
    auto pick = [&]() -> std::map<std::string, uint32_t>::iterator {
      if (mine.empty()) return mine.end();
      auto it = mine.begin();
      std::advance(it, (x >> 4) % mine.size());
      return it;
    };
    std::string blob = "-";
    auto insert = [&](const std::string& key) {
      t.Fill(key, uint32_t(seq), record);
      if (t.HasBlobs()) blob = t.PutBlob(key, uint32_t(seq), record);
      core::PutU24(record.data(), 0);
      const int32_t got = engine::znRecordUpdate(h, record.data(), nullptr);
      if (got < 0) return int(got);
      mine[key] = core::GetU24(record.data());
      ops.push_back({"ins", key, t.Sum(record), blob});
      return 0;
    };
    // A blob is replaced by the odd versions and kept, read back, by the even ones.
    auto update = [&](std::map<std::string, uint32_t>::iterator it, uint32_t version) {
      const bool keep = t.HasBlobs() && version % 2 == 0;
      if (keep) {
        if (int got = t.Read(it->second, record); got < 0) return got;
        if (!t.BlobSha(record, blob)) {
          Log("error blob of " + t.Name() + " " + it->first + ": " + blob);
          return -1;
        }
      }
      t.Fill(it->first, version, record);
      if (t.HasBlobs() && !keep) blob = t.PutBlob(it->first, version, record);
      core::PutU24(record.data(), it->second);
      const int32_t got = engine::znRecordUpdate(h, record.data(), nullptr);
      if (got < 0) return int(got);
      ops.push_back({"upd", it->first, t.Sum(record), blob});
      return 0;
    };
    auto erase = [&](std::map<std::string, uint32_t>::iterator it) {
      const int got = engine::znRecordDelete(h, it->second);
      if (got < 0) return got;
      ops.push_back({"del", it->first, 0});
      mine.erase(it);
      return 0;
    };
    const std::string fresh = "W" + std::to_string(g.id) + "-" + std::to_string(seq);
    auto it = pick();
    if (kind <= 2 || it == mine.end()) {
      r = insert(fresh);
    } else if (kind <= 5) {
      r = update(it, uint32_t(seq));
    } else if (kind == 6) {
      // An old record of the range: the first one left.
      r = erase(mine.begin());
    } else if (kind == 7) {
      r = insert(fresh);
      if (r == 0) r = erase(mine.find(fresh));
    } else {
      r = update(it, uint32_t(seq));
    }
    if (r == 0 && kind == 8) {
      // A second version in a commit of its own: the engine refuses a record changed twice
      // in one transaction.
      r = Commit(t, trans, seq, ops);
      if (r == 0) r = engine::znStartTransaction(&h, 1, trans);
      if (r == 0) r = update(it, uint32_t(seq) + 1000000);
    }
    if (r < 0) {
      if (trans != nullptr) engine::znFinishTransaction(trans, 0);
      // The next change is another one: the sequence number moves on without a journal line.
      seq_ = seq;
      const std::string which =
          it == mine.end() ? "" : " " + it->first + " " + std::to_string(it->second);
      Rescan(t);
      return Error("change " + std::to_string(kind) + " of " + t.Name() + which, r);
    }
    if (int c = Commit(t, trans, seq, ops); c < 0) {
      seq_ = seq;
      Rescan(t);
      return Error("commit", c);
    }
    return true;
  }

  [[noreturn]] void Hang() {
    Table& t = *tables_[0];
    engine::tTableHandle h = t.Handle();
    engine::tTrans* trans = nullptr;
    const std::string key = "W" + std::to_string(g.id) + "-HANG";
    std::vector<uint8_t> record(t.RecordLength());
    t.Fill(key, 1, record);
    core::PutU24(record.data(), 0);
    if (engine::znStartTransaction(&h, 1, trans) < 0 ||
        engine::znRecordUpdate(h, record.data(), nullptr) < 0)
      Log("error hang");
    AppendLine(g.journal + ".hang", key, true);
    for (;;) platform::GetEnv().SleepMillis(1000);
  }

  // Commits and journals the changes, each line forced to the disk.
  int Commit(Table& t, engine::tTrans*& trans, long seq, std::vector<Op>& ops) {
    if (int c = engine::znFinishTransaction(trans, 1); c < 0) return c;
    trans = nullptr;
    seq_ = seq;
    const std::string stamp = " " + std::to_string(NowMillis());
    for (const Op& o : ops) {
      if (!AppendLine(g.journal,
                      std::to_string(seq) + " " + o.op + " " + t.Name() + " " + o.key + " " +
                          Hex(o.sum) + " " + o.blob + stamp,
                      true)) {
        Log("error journal");
        return -1;
      }
    }
    ops.clear();
    return 0;
  }

  // After a failed change the remembered record numbers of the table may be wrong.
  void Rescan(Table& t) {
    std::map<std::string, uint32_t> all;
    if (t.Scan(all) < 0) return;
    auto& mine = keys_[t.Name()];
    mine.clear();
    for (auto& [k, n] : all)
      if (Owned(k, g.id)) mine[k] = n;
  }

  bool Error(const std::string& what, int result) {
    Log("error " + what + " " + std::to_string(result));
    return false;
  }

  std::vector<std::unique_ptr<Table>> tables_;
  std::map<std::string, std::map<std::string, uint32_t>> keys_;
  long seq_ = 0;
  size_t turn_ = 0;
  std::map<std::string, uint32_t> scan_;
  std::map<std::string, uint32_t>::iterator scan_at_ = scan_.end();
};

std::unique_ptr<Work> g_work;

void Idle(core::TObject*) {
  bool stop = false;
  platform::FileInfo info;
  stop = platform::GetEnv().GetFileInfo(g.stop, &info) == 0;
  if (stop) core::ShutDownApp();
  if (g_work) g_work->Step();
}

class StationApp : public cellui::tAppObject {
  VT_CLASS(StationApp)
 public:
  void Run() override {
    dblayer::znInstallEx(g.zst, 1, 1);
    try {
      RunApp();
    } catch (...) {
      dblayer::znUnInstall();
      throw;
    }
    dblayer::znUnInstall();
  }

 private:
  static void RunApp() {
    cellui::tApplicationRun run;
    auto* app = new cellui::TApplication();
    run.Keep(app);
    app->Init();
    // The work ends before the application goes.
    struct EndWork {
      ~EndWork() { g_work.reset(); }
    } end_work;
    g_work = std::make_unique<Work>();
    Log("start");
    core::RegisterAppIdleProc(g.pace, Idle, app);
    app->Run();
  }
};

VT_DEFINE_CLASS(StationApp, cellui::tAppObject, 0)

void MakeApp(core::tEventCall& call) {
  *static_cast<cellui::tAppObject**>(call.Data) = new StationApp;
}

}  // namespace

int StationCommand(const Args& args) {
  const bool hang = args.size() == 10 && args[8] == "hang-after";
  if ((args.size() != 8 && !hang) || (args[2] != "writer" && args[2] != "reader")) {
    Say("usage: e2etool station ZST NAME writer|reader ID JOURNAL SCALE PACE STOP"
        " [hang-after N]");
    return 2;
  }
  g.zst = args[0];
  g.name = args[1];
  g.mode = args[2];
  g.id = std::atoi(args[3].c_str());
  g.journal = args[4];
  g.scale = std::strtod(args[5].c_str(), nullptr);
  g.pace = static_cast<uint32_t>(std::atol(args[6].c_str()));
  g.stop = args[7];
  if (hang) g.hang_after = std::atol(args[9].c_str());
  core::TFileVersionInfo info;
  info.internal_name = info.project_name = "E2ESTAT";
  program_start::tProgramUnits units;
  units.screen = true;
  program_start::StartProgram(info, units);
  project::SetMaintenanceTimeScale(g.scale);
  g_default_beep = project::SetBeepHook(ReportBeep);
  PrepareStation(g.name);
  const size_t slash = g.zst.find_last_of('/');
  const int code = program_start::RunHeadlessApp(
      g.zst.substr(0, slash), kDatabase, MakeApp, [](const std::exception& e, const void*) {
        Log(std::string("error ") + core::OemToUtf8(e.what()));
      });
  Log("exit " + std::to_string(code));
  program_start::EndProgram(false);
  return code;
}

}  // namespace e2e
