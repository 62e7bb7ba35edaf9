// What the packer benchmarks share: a scratch folder of the process under TMPDIR (or /tmp),
// the current folder while the run lasts, with DB and TMP inside; the runtime and the database
// layer started as a station of its own, the log silent, messages printed and answered yes;
// the copy with its sync that a run is set beside; and the numbers of the command line.
#ifndef BENCH_PACKER_BENCH_ENV_H_
#define BENCH_PACKER_BENCH_ENV_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/collections.h"
#include "core/log_hook.h"
#include "core/named_events.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "dblayer/engine_start.h"
#include "dblayer/net_config.h"
#include "packer/db_packer.h"
#include "packer/pack_utils.h"
#include "packer/packer.h"

namespace bench {

class PackerBenchEnv {
 public:
  // Ends the program when the folder cannot be entered.
  explicit PackerBenchEnv(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + name + "." + std::to_string(getpid());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "/DB");
    std::filesystem::create_directories(dir_ + "/TMP");
    if (chdir(dir_.c_str()) != 0) std::exit(1);
    PrintEnvironment(name);

    core::InitRuntime();
    core::SetLogHook(core::LogHook{[](void*, std::string_view) {}, nullptr});
    core::InitNamedEvents();
    core::InitObjectStreams();
    core::InitCollections();
    dblayer::InitDbLayer();
    dblayer::ResetNetValues();
    core::SetMessageBoxHook([](const std::string& text, uint16_t) {
      std::fprintf(stderr, "message: %s\n", text.c_str());
      return int(cellui::cmYes);
    });
    NetFile() = dir_ + "/P.NET";
    core::InstallAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
    core::InstallAppEventHandler(dblayer::kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
    core::Owned<dblayer::tMemRecord> r = dblayer::CreateDBMSSetting();
    r->SetAsString("NetName", "ST1");
    dblayer::SaveNetConfigureTo(NetFile(), *r);
  }
  ~PackerBenchEnv() {
    packer::CloseCurrentDataBase();
    dblayer::znUnInstall();
    std::filesystem::remove_all(dir_);
  }
  PackerBenchEnv(const PackerBenchEnv&) = delete;
  PackerBenchEnv& operator=(const PackerBenchEnv&) = delete;

  const std::string& dir() const { return dir_; }

  // What `cp` of the database's files (those `take` accepts; all when null) does, and then
  // the sync the engine does too: microseconds. The copies go again.
  double CopyWithSync(bool (*take)(const std::filesystem::path&) = nullptr) const {
    const double start = Micros();
    std::filesystem::create_directories(dir_ + "/CP");
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/DB")) {
      if (!entry.is_regular_file() || (take != nullptr && !take(entry.path()))) continue;
      const int in = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
      const std::string target = dir_ + "/CP/" + entry.path().filename().string();
      const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      for (ssize_t n; in >= 0 && out >= 0 && (n = read(in, buffer.data(), buffer.size())) > 0;)
        if (write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
      if (out >= 0) fsync(out);
      if (in >= 0) close(in);
      if (out >= 0) close(out);
    }
    const double took = Micros() - start;
    std::filesystem::remove_all(dir_ + "/CP");
    return took;
  }

 private:
  static std::string& NetFile() {
    static std::string name;
    return name;
  }
  static void NetCnfName(core::tEventCall& call) {
    static_cast<dblayer::tEvent_GetNetCnfFilename*>(call.Data)->FileName = NetFile();
    call.Handled = true;
  }
  // Nobody at a keyboard asks an engine start to stop.
  static void NeverStop(core::tEventCall& call) {
    static_cast<dblayer::tEvent_ZnInstallProgress*>(call.Data)->Flag = 0;
    call.Handled = true;
  }

  std::string dir_;
};

}  // namespace bench

#endif  // BENCH_PACKER_BENCH_ENV_H_
