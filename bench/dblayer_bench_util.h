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
#include "core/coding.h"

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

// Table T of long integers, opened as the main database and filled with `count` records:
// K (the unique main key) 0, 1, 2 ..., G = K mod `groups` (no such field when `groups` is 0)
// and V = (K × 7919) mod 1000.
class GroupedTable {
 public:
  static dblayer::TSubd* OpenFilled(const std::string& dir, uint32_t groups, uint32_t count) {
    State() = {};
    State().groups = groups;
    {
      core::Owned<dblayer::TSchemaDef> layout_def = Description(dir);
      dblayer::tSRecord layout(layout_def->FindSubSchemaAddr("T"));
      for (int f = 0; f < (groups != 0 ? 3 : 2); ++f) State().offsets[f] = layout.FieldOffset(f + 1);
    }
    return DbLayerRun::OpenFilled(Description(dir), "T", Load, count);
  }

 private:
  struct Fill {
    uint32_t groups = 0;
    uint32_t loaded = 0;
    uint32_t offsets[3] = {};
  };
  static Fill& State() {
    static Fill fill;
    return fill;
  }
  static int16_t Load(void*, uint8_t* b) {
    Fill& f = State();
    const uint32_t i = f.loaded++;
    int at = 0;
    core::PutU32(&b[3 + f.offsets[at++]], i);
    if (f.groups != 0) core::PutU32(&b[3 + f.offsets[at++]], i % f.groups);
    core::PutU32(&b[3 + f.offsets[at]], (i * 7919u) % 1000u);
    return 1;
  }
  static core::Owned<dblayer::TSchemaDef> Description(const std::string& dir) {
    using namespace dblayer;
    core::Owned<TSchemaDef> def(new TSchemaDef());
    def->PutDataBaseName("BENCH");
    def->PutDataBasePath(dir);
    tpSchemaField* key = CreateSchemaField(def.get(), "K", "", ftLongInt, 4, 0, "");
    tpSchemaField* group = State().groups != 0 ? CreateSchemaField(def.get(), "G", "", ftLongInt, 4, 0, "") : nullptr;
    tpSchemaField* value = CreateSchemaField(def.get(), "V", "", ftLongInt, 4, 0, "");
    TSubSchema* s = CreateSubSchema(def.get(), "T", "", "");
    s->PutModeOpen(1);
    CreateSubSchemaField(s, key, kFieldData | kFieldKey | kFieldUnique | kFieldMain, "", "");
    if (group != nullptr) CreateSubSchemaField(s, group, kFieldData, "", "");
    CreateSubSchemaField(s, value, kFieldData, "", "");
    return def;
  }
};

}  // namespace bench

#endif  // BENCH_DBLAYER_BENCH_UTIL_H_
