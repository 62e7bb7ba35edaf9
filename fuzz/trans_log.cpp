// The shared transaction log "ZARNEX.TRT": opened and checked (a file that fails the check is
// put aside and a fresh one made), then read whole into the list of open transactions.
#include <cstdint>
#include <string>

#include "engine/trans_log.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartEngine();
  const std::string path = fuzz::FreshDir("translog") + "/ZARNEX.TRT";
  fuzz::WriteWholeFile(path, data, size);
  engine::tTransLog log;
  log.SetParam("FUZZ", path, 1);
  if (log.Activate() == 0 && log.LockTransLogHead() == 0) {
    if (log.ReadTransLog() == 0) {
      log.UsedInTrans("/FUZZ/T");
      engine::tTransId id{};
      log.CreateTrans(5, id);
      log.WriteTransLog();
    }
    log.UnLockTransLogHead();
  }
  log.Close();
  return 0;
}
