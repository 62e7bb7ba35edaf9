// A packing run over a database of one table with binary data: 2,000 resources of 1 KB to
// 256 KB (--resources=N), every third compressible, a tenth of them replaced before the run
// so that the volumes hold dead room. Reported: the bytes of binary data the run leaves per
// second, and the run's time beside `cp` of the volumes with their sync, as a ratio.
// Meaningful only in a Release build; the database lives under TMPDIR (or /tmp).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/collections.h"
#include "core/log_hook.h"
#include "core/memory_stream.h"
#include "core/named_events.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "core/system_hooks.h"
#include "dblayer/bin_data.h"
#include "dblayer/dblayer.h"
#include "dblayer/engine_start.h"
#include "dblayer/field_types.h"
#include "dblayer/net_config.h"
#include "dblayer/schema_file.h"
#include "dblayer/table_access.h"
#include "dblayer/table_files.h"
#include "engine/engine.h"
#include "packer/packer.h"

namespace {

std::string g_dir;
std::string g_net;

void NetCnfName(core::tEventCall& call) {
  static_cast<dblayer::tEvent_GetNetCnfFilename*>(call.Data)->FileName = g_net;
  call.Handled = true;
}
void NeverStop(core::tEventCall& call) {
  static_cast<dblayer::tEvent_ZnInstallProgress*>(call.Data)->Flag = 0;
  call.Handled = true;
}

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
  dblayer::Owned<dblayer::tSimTable> sim(dblayer::GetDBRecord(sub));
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

// What `cp` of the volumes and the lock file does, and then the sync the storage does too.
double CopyVolumesWithSync() {
  const double start = bench::Micros();
  std::filesystem::create_directories(g_dir + "/CP");
  std::vector<char> buffer(1 << 20);
  for (const auto& entry : std::filesystem::directory_iterator(g_dir + "/DB")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || !(ext == ".ZVL" || (ext.size() == 4 && ext[1] == 'z'))) continue;
    const int in = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    const std::string target = g_dir + "/CP/" + entry.path().filename().string();
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (ssize_t n; in >= 0 && out >= 0 && (n = read(in, buffer.data(), buffer.size())) > 0;)
      if (write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
    if (out >= 0) fsync(out);
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }
  const double took = bench::Micros() - start;
  std::filesystem::remove_all(g_dir + "/CP");
  return took;
}

uint32_t Arg(int argc, char** argv, const char* name, uint32_t fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
      return static_cast<uint32_t>(std::strtoul(argv[i] + prefix.size(), nullptr, 10));
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t resources = Arg(argc, argv, "resources", 2000);
  const char* tmp = std::getenv("TMPDIR");
  g_dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/packer_bindata_bench." +
          std::to_string(getpid());
  std::filesystem::remove_all(g_dir);
  std::filesystem::create_directories(g_dir + "/DB");
  std::filesystem::create_directories(g_dir + "/TMP");
  if (chdir(g_dir.c_str()) != 0) return 1;
  bench::PrintEnvironment("packer_bindata_bench");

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
  g_net = g_dir + "/P.NET";
  core::InstallAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
  core::InstallAppEventHandler(dblayer::kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
  {
    dblayer::Owned<dblayer::tMemRecord> r = dblayer::CreateDBMSSetting();
    r->SetAsString("NetName", "ST1");
    dblayer::SaveNetConfigureTo(g_net, *r);
  }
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

  const double cp_ms = CopyVolumesWithSync() / 1000.0;
  core::tRamStream protocol(64, 4096);
  packer::tZnDBPacker run(db, g_dir + "/TMP", true, nullptr, &protocol, false);
  const double start = bench::Micros();
  const bool done = run.Pack();
  const double run_ms = (bench::Micros() - start) / 1000.0;
  const int64_t after = VolumeBytes();
  std::printf("\n%s resources, volumes %.1f MB before, %.1f MB after the run\n", bench::Count(resources).c_str(),
              static_cast<double>(before) / 1048576, static_cast<double>(after) / 1048576);
  std::printf("cp+fsync %.1f ms | run %.1f ms (%s) | %.1f MB/s packed | run/cp %.2f\n", cp_ms, run_ms,
              done ? "done" : "NOT DONE", static_cast<double>(after) / 1048576 / (run_ms / 1000), run_ms / cp_ms);
  bench::Goals goals("packer_bindata_bench");
  bench::Samples ratio;
  ratio.Add(run_ms / cp_ms);
  goals.Info("binary table packing run / cp+fsync of the volumes @" + bench::Count(resources), ratio);
  goals.Print();
  packer::CloseCurrentDataBase();
  dblayer::znUnInstall();
  std::filesystem::remove_all(g_dir);
  return 0;
}
