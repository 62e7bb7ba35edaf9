// What the database-layer benchmarks share: the layer and the engine started over a scratch
// folder of the process, and a table filled through the engine's bulk load.
#ifndef BENCH_DBLAYER_BENCH_UTIL_H_
#define BENCH_DBLAYER_BENCH_UTIL_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/collections.h"
#include "core/named_events.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dblayer/dblayer.h"

namespace bench {

inline int Must(const char* what, int rc) {
  if (rc < 0) {
    std::fprintf(stderr, "%s failed: %d\n", what, rc);
    std::exit(1);
  }
  return rc;
}

class DbLayerRun {
 public:
  // `mode`: the engine's mode bits (engine::kZnModeTransactions for changes in transactions).
  explicit DbLayerRun(const std::string& name, uint16_t mode = 0) {
    core::InitRuntime();
    core::InitNamedEvents();
    core::InitObjectStreams();
    core::InitCollections();
    dblayer::InitDbLayer();
    dir_ = std::filesystem::temp_directory_path() / (name + "." + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    engine::INIT init;
    init.temp_directory = dir_;
    init.trans_directory = dir_;
    init.station_name = "BENCH";
    init.mode = mode;
    Must("znCreate", engine::znCreate(context_));
    Must("znInit", engine::znInit(context_, &init));
  }
  ~DbLayerRun() {
    dblayer::ShowLeakObjects();
    engine::znShut(context_);
    dblayer::DoneDbLayer();
    std::filesystem::remove_all(dir_);
  }
  const std::string& Dir() const { return dir_; }

  // Opens the description as the main database and fills its table anew with `count` records
  // of `source`.
  static dblayer::TSubd* OpenFilled(core::Owned<dblayer::TSchemaDef> def, const char* table,
                                    engine::tRecordCallback source, uint32_t count) {
    dblayer::TSubd* db = dblayer::ProjectOpenBySchema(std::move(def), true, "", 0);
    dblayer::TSubSchema* schema = db->Schema()->FindSubSchemaAddr(table);
    dblayer::DeleteTable(true, *schema);
    Must("CreateTable", dblayer::CreateTable(true, *schema));
    Must("znLoadRecords", engine::znLoadRecords(dblayer::SubSchFullName(*schema), "", "", 0,
                                                source, nullptr, count));
    return db;
  }

 private:
  std::string dir_;
  engine::tZnContext* context_ = nullptr;
};

}  // namespace bench

#endif  // BENCH_DBLAYER_BENCH_UTIL_H_
