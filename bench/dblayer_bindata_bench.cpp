// Binary data of a table against plain file copies: a put of a 64 MB file into a fresh storage
// and its read back into a file, each beside copying the file; and the pack of a volume that is
// half garbage (64 records of 1 MB, each stored twice) beside copying the volume file. Every
// sample times both; the ratios are ours / the copy. The copy is the kernel's file copy, the
// put runs the data CRC over every byte, so the figures are shown without a goal.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/collections.h"
#include "core/file_streams.h"
#include "core/named_events.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dblayer/bin_data.h"
#include "dblayer/dblayer.h"

namespace {

using namespace dblayer;
namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what, int rc) {
  std::fprintf(stderr, "%s failed: %d\n", what, rc);
  std::exit(1);
}

void WriteFile(const std::string& name, size_t size, uint8_t seed) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 251 + i / 65536);
  FILE* f = std::fopen(name.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

double TimeCopy(const std::string& from, const std::string& to) {
  fs::remove(to);
  const double start = bench::Micros();
  fs::copy_file(from, to);
  return bench::Micros() - start;
}

// Table D: NAME and the reference fields of binary data in one volume.
core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  TSubSchema* t = CreateSubSchema(def.get(), "D", "", "");
  t->PutModeOpen(7);
  CreateSubSchemaField(t, CreateSchemaField(def.get(), "NAME", "", ftAsciz, 20, 0, ""), kFieldData, "", "");
  for (const char* name : {"Нач.Данных", "СохрРазмер", "CRCресурса"})
    CreateSubSchemaField(t, CreateSchemaField(def.get(), name, "", ftLongInt, 4, 0, ""), kFieldData, "", "");
  return def;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  bench::PrintEnvironment("dblayer_bindata_bench");
  core::InitRuntime();
  core::InitNamedEvents();
  core::InitObjectStreams();
  core::InitCollections();
  InitDbLayer();
  const std::string dir = fs::temp_directory_path() / ("dblayer_bindata_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string big = dir + "/big.bin", copy = dir + "/copy.bin", back = dir + "/back.bin";
  WriteFile(big, 64u << 20, 1);
  bench::Goals goals("dblayer_bindata_bench: ours / file copy, medians of " + std::to_string(options.samples) +
                     " samples");

  bench::Pair put, get, put_packed;
  for (int sample = 0; sample < options.samples; ++sample) {
    for (uint8_t flags : {uint8_t{0}, kBinCompressed}) {
      const std::string lock = dir + "/S.ZVL";
      RemoveBinDataFiles(lock);
      tBinDataStorage storage;
      storage.Reset(lock, true, true);
      tBinDataAddress address;
      const double copy_us = TimeCopy(big, copy);
      double start = bench::Micros();
      {
        core::tDosStream source(big, core::kOpenReadShareAll);
        storage.PutData(&source, source.GetSize(), address, flags);
      }
      const double put_us = bench::Micros() - start;
      (flags ? put_packed : put).Add(put_us, copy_us);
      if (flags) continue;
      start = bench::Micros();
      {
        core::Owned<core::tStream> data = storage.GetReadStream(address.volume, address.start);
        core::tDosStream target(back, core::kStreamCreateMode);
        target.CopyFrom(*data, data->GetSize());
      }
      get.Add(bench::Micros() - start, TimeCopy(big, copy));
      storage.Remove();
    }
  }
  goals.Info("put of 64 MB / cp", put.ratio);
  goals.Info("get of 64 MB / cp", get.ratio);
  goals.Info("compressed put of 64 MB / cp", put_packed.ratio);

  // The pack: a database with table D of 64 records, each given 1 MB twice.
  engine::INIT init;
  init.temp_directory = dir;
  init.trans_directory = dir + "/TRANS";
  fs::create_directories(init.trans_directory);
  init.station_name = "BENCH";
  init.mode = kZnModeShared;
  engine::tZnContext* context = nullptr;
  if (int rc = engine::znCreate(context); rc < 0) Fail("znCreate", rc);
  if (int rc = engine::znInit(context, &init); rc < 0) Fail("znInit", rc);
  TSubd* db = ProjectOpenBySchema(Description(dir), true, "", 0);
  TSubSchema* schema = db->Schema()->FindSubSchemaAddr("D");
  const std::string mb = dir + "/mb.bin";
  WriteFile(mb, 1u << 20, 7);
  bench::Pair pack;
  for (int sample = 0; sample < options.samples; ++sample) {
    db->SubSchemaClose("D");
    DeleteTable(true, *schema);
    if (int rc = CreateTable(true, *schema); rc < 0) Fail("CreateTable", rc);
    tBinDataDef def(schema);
    {
      core::Owned<tTable> table(db->GetSubTable("D"));
      for (int i = 0; i < 64; ++i) {
        core::Owned<tSimTable> change(table->CreateChangeTab(0));
        change->Rec()->SetAsString("NAME", "R" + std::to_string(i));
        table->AddSimDomain(change.get());
      }
      for (int round = 0; round < 2; ++round)
        for (int32_t i = 1; i <= 64; ++i) {
          core::Owned<tSimTable> change(table->CreateChangeTab(i));
          core::tDosStream source(mb, core::kOpenReadShareAll);
          def.PutData(&source, source.GetSize(), false, change->Rec());
          table->EditSimDomain(change.get(), i);
        }
    }
    def.FreeStorage();
    const std::string volume = GetPartName(def.FileName(), 0);
    const double copy_us = TimeCopy(volume, copy);
    const double start = bench::Micros();
    def.PackBinData();
    pack.Add(bench::Micros() - start, copy_us);
  }
  goals.Info("pack of a half-garbage 128 MB volume / cp of it", pack.ratio);
  goals.Print();
  fs::remove_all(dir);
  return 0;
}
