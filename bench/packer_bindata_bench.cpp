// A packing run over a database of one table with binary data: 2,000 resources of 1 KB to
// 256 KB (--resources=N), every third compressible, a tenth of them replaced before the run
// so that the volumes hold dead room, again before every sample. Reported: the bytes of binary
// data the run leaves per second, and the run's time beside `cp` of the volumes with their
// sync, as a ratio; --samples=N (11), the two alternating.
// Meaningful only in a Release build; the database lives under TMPDIR (or /tmp).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/packer_bench_env.h"
#include "core/memory_stream.h"
#include "dblayer/bin_data.h"
#include "dblayer/field_types.h"
#include "dblayer/schema_file.h"
#include "dblayer/table_access.h"
#include "dblayer/table_files.h"
#include "engine/engine.h"
#include "packer/db_packer.h"

namespace {

std::string g_dir;

std::vector<uint8_t> Payload(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = seed % 3 == 0 ? static_cast<uint8_t>(seed + i / 64) : static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

size_t SizeOf(uint32_t i) {
  return 1024 + (i * 2654435761u >> 5) % (255 * 1024);
}

// Adds the records, or with `replace` gives each n-th record new data.
void Write(dblayer::tASubd* db, uint32_t count, uint32_t replace) {
  dblayer::TSubSchema* sub = db->Schema()->FindSubSchemaAddr("DOCS");
  dblayer::tBinDataDef* def = dblayer::GetBinDataDef(sub);
  core::Owned<dblayer::tSimTable> sim(dblayer::GetDBRecord(sub));
  engine::tTableHandle h = db->SubSchemaOpen("DOCS")->GetHandle();
  engine::tTableInfo info;
  engine::znTableInfo(h, info);
  std::vector<uint8_t> image(3 + info.record_length);
  for (uint32_t i = 1; i <= count; ++i) {
    if (replace != 0 && i % replace != 0) continue;
    std::fill(image.begin(), image.end(), 0);
    if (replace != 0 && engine::znReadRecord(nullptr, h, i, image.data()) < 0) continue;
    std::copy_n(image.begin() + 3, info.record_length, sim->Buffer());
    if (replace == 0) {
      sim->Rec()->SetAsString("NAME", "d" + std::to_string(i));
      std::fill_n(image.begin(), 3, 0);
    }
    const std::vector<uint8_t> data = Payload(SizeOf(i + replace), i + replace);
    core::tRamStream source(64, 32768);
    source.WriteRaw(data.data(), data.size());
    source.Seek(0);
    def->PutData(&source, static_cast<int32_t>(data.size()), i % 3 == 0, sim->Rec());
    std::copy_n(sim->Buffer(), info.record_length, image.begin() + 3);
    engine::znRecordUpdate(h, image.data(), nullptr);
  }
  sim.reset();
  db->SubSchemaClose("DOCS");
}

int64_t VolumeBytes() {
  int64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(g_dir + "/DB")) {
    const std::string ext = entry.path().extension().string();
    if (ext.size() == 4 && ext[1] == 'z' && entry.is_regular_file()) bytes += int64_t(entry.file_size());
  }
  return bytes;
}

// The volumes and the lock file.
bool IsStorageFile(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  return ext == ".ZVL" || (ext.size() == 4 && ext[1] == 'z');
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t resources = bench::NumberArg(argc, argv, "resources", 2000);
  const int samples = static_cast<int>(
      std::max<uint32_t>(1, bench::NumberArg(argc, argv, "samples", bench::kSamples)));
  bench::PackerBenchEnv env("packer_bindata_bench");
  g_dir = env.dir();
  dblayer::TSchemaDef def;
  def.PutDataBaseName("SHOP");
  dblayer::TSubSchema* table = dblayer::CreateSubSchema(&def, "DOCS", "", "");
  table->PutModeOpen(7);
  dblayer::CreateSubSchemaField(table, dblayer::CreateSchemaField(&def, "NAME", "", dblayer::ftAsciz, 20, 0, ""),
                                dblayer::kFieldData | dblayer::kFieldUnique, "", "");
  for (const char* f : {"Нач.Данных", "N файла", "Размер", "СохрРазмер", "CRCресурса"})
    dblayer::CreateSubSchemaField(table, dblayer::CreateSchemaField(&def, f, "", dblayer::ftLongInt, 4, 0, ""),
                                  dblayer::kFieldData, "", "");
  const std::string zst = g_dir + "/DB/SHOP.ZST";
  dblayer::SchemaDefWrite(zst, def);
  dblayer::tASubd* db = packer::OpenAndInstallBD(zst);
  dblayer::TSubSchema* sub = db != nullptr ? db->Schema()->FindSubSchemaAddr("DOCS") : nullptr;
  if (sub == nullptr || dblayer::CreateTable(true, *sub) < 0) {
    std::fprintf(stderr, "the database is not made\n");
    return 1;
  }
  dblayer::CreateBinDataLockFile(g_dir + "/DB/DOCS.ZVL", nullptr);
  (new dblayer::tBinDataDef(sub))->AttachToTable();
  Write(db, resources, 0);
  Write(db, resources, 10);
  const int64_t before = VolumeBytes();

  // Every sample finds the same work: a tenth of the resources replaced since the last pack,
  // as `cp` does (the volumes before the run). When the run comes first, the same tenth is
  // replaced again before `cp`, and that state is the next run's.
  bench::Samples cp_ms, run_ms, ratio, rate;
  bool written = true;
  int64_t after = 0;
  bool done = true;
  for (int i = 0; i < samples; ++i) {
    if (!written) Write(db, resources, 10);
    sync();
    written = false;
    double cp = 0, run_time = 0;
    const auto pack = [&] {
      core::tRamStream protocol(64, 4096);
      packer::tZnDBPacker run(db, g_dir + "/TMP", true, nullptr, &protocol, false);
      const double start = bench::Micros();
      done = run.Pack() && done;
      run_time = (bench::Micros() - start) / 1000.0;
      after = VolumeBytes();
    };
    if (i % 2 == 0) {
      cp = env.CopyWithSync(IsStorageFile) / 1000.0;
      pack();
    } else {
      pack();
      Write(db, resources, 10);
      sync();
      written = true;
      cp = env.CopyWithSync(IsStorageFile) / 1000.0;
    }
    cp_ms.Add(cp);
    run_ms.Add(run_time);
    ratio.Add(run_time / cp);
    rate.Add(static_cast<double>(after) / 1048576 / (run_time / 1000));
  }
  std::printf("\n%s resources, volumes %.1f MB before, %.1f MB after a run; medians of %d "
              "[min..max]\n",
              bench::Count(resources).c_str(), static_cast<double>(before) / 1048576,
              static_cast<double>(after) / 1048576, samples);
  std::printf("cp+fsync %s ms | run %s ms (%s) | %s MB/s packed | run/cp %s\n",
              cp_ms.Text("%.1f").c_str(), run_ms.Text("%.1f").c_str(),
              done ? "done" : "NOT DONE", rate.Text("%.1f").c_str(), ratio.Text().c_str());
  bench::Goals goals("packer_bindata_bench: medians of " + std::to_string(samples) + " samples");
  goals.Info("binary table packing run / cp+fsync of the volumes @" + bench::Count(resources), ratio);
  goals.Print();
  return 0;
}
