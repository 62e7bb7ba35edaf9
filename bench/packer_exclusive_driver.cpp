// The exclusive phase of a packing run, as the other stations wait for it: from the engine's
// exclusive start to its shared start again (each taken where the start configures the
// engine), on a database of one table of 100k, 1M and 4M records (--sizes=A,B,C) with 1,000
// changes made while its copy is packed (--changes=N). Beside it, the rest of the run after
// the shared start, and the freeing of old files still waiting when the run returns (timed
// by waiting for it). Samples alternate between the sizes; medians of --samples=N (11) with
// their spread. Meaningful only in a Release build; the database lives under TMPDIR.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/packer_bench_env.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "dblayer/schema_file.h"
#include "dblayer/table_files.h"
#include "engine/engine.h"
#include "engine/record_load.h"
#include "packer/run_driver.h"
#include "platform/env.h"

namespace {

std::vector<double> g_starts;  // of every engine start's configuration

void EngineConfigured(core::tEventCall&) { g_starts.push_back(bench::Micros()); }

std::string Table(const std::string& dir, uint32_t n) {
  return dir + "/DB" + std::to_string(n) + "/T";
}

struct Filler {
  uint32_t next = 0, seed = 0;
};
void Fill(Filler& f, uint8_t* data) {
  const uint32_t i = ++f.next;
  std::memset(data, ' ', 50);
  char text[64];
  const int n = std::snprintf(text, sizeof text, "K%08u", (i * 2654435761u + f.seed) % 100000000u);
  std::memcpy(data, text, size_t(n));
  const int m = std::snprintf(text, sizeof text, "name of record %u", i);
  std::memcpy(data + 11, text, size_t(m));
}
int16_t LoadSource(void* user, uint8_t* record) {
  Fill(*static_cast<Filler*>(user), record + 3);
  return 1;
}

void Changes(const std::string& table, uint32_t count, uint32_t seed) {
  Filler f{0, seed};
  engine::tTableHandle h = nullptr;
  if (engine::znTableOpen(table, "", "", h, 1) != 0) return;
  std::vector<uint8_t> buffer(3 + 50);
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(buffer.data(), 0, 3);
    Fill(f, buffer.data() + 3);
    engine::znRecordUpdate(h, buffer.data(), nullptr);
  }
  engine::znTableClose(h);
}

struct Sizes {
  bench::Samples exclusive, after, freeing;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> sizes = {100000, 1000000, 4000000};
  uint32_t samples = 11, changes = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--sizes=", 0) == 0) {
      sizes.clear();
      for (const char* p = a.c_str() + 8; *p != '\0';) {
        sizes.push_back(static_cast<uint32_t>(std::strtoul(p, const_cast<char**>(&p), 10)));
        if (*p == ',') ++p;
        else if (*p != '\0') break;
      }
    }
  }
  samples = bench::NumberArg(argc, argv, "samples", samples);
  changes = bench::NumberArg(argc, argv, "changes", changes);
  bench::PackerBenchEnv env("packer_exclusive_driver");
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("load %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  core::InstallAppEventHandler(dblayer::kEvConfigureZnInit,
                               core::Proc2EventHandler(EngineConfigured));
  for (uint32_t n : sizes) {
    const std::string db_dir = env.dir() + "/DB" + std::to_string(n);
    std::filesystem::create_directories(db_dir);
    dblayer::TSchemaDef def;
    def.PutDataBaseName("SHOP");
    dblayer::tpSchemaField* key = dblayer::CreateSchemaField(&def, "KEY", "", 1, 10, 0, "");
    dblayer::tpSchemaField* name = dblayer::CreateSchemaField(&def, "NAME", "", 1, 40, 0, "");
    dblayer::TSubSchema* table = dblayer::CreateSubSchema(&def, "T", "", "");
    dblayer::CreateSubSchemaField(table, key, dblayer::kFieldData, "", "");
    dblayer::CreateSubSchemaField(table, name, dblayer::kFieldData, "", "");
    dblayer::SchemaDefWrite(db_dir + "/SHOP.ZST", def);
    dblayer::tASubd* db = packer::OpenAndInstallBD(db_dir + "/SHOP.ZST");
    std::vector<engine::tElemDesc> fields(2);
    engine::SetElemName(fields[0], "KEY");
    fields[0].size = 10;
    engine::SetElemName(fields[1], "NAME");
    fields[1].size = 40;
    engine::tTableHandle created = nullptr;
    if (db == nullptr || engine::znTableCreate(Table(env.dir(), n), "", "", created, fields, 0, "") < 0)
      return 1;
    engine::znTableClose(created);
    Filler f;
    if (engine::znLoadRecords(Table(env.dir(), n), "", "", 0, LoadSource, &f, n) < 0) return 1;
    Changes(Table(env.dir(), n), changes, 1);
  }
  std::map<uint32_t, Sizes> results;
  for (uint32_t i = 0; i < samples; ++i) {
    for (uint32_t n : sizes) {
      dblayer::tASubd* db = packer::OpenAndInstallBD(env.dir() + "/DB" + std::to_string(n) +
                                                     "/SHOP.ZST");
      platform::GetEnv().FinishDeletedCloses();
      if (!core::SFileExistsE(packer::kProtocolFileName))
        core::tDosStream(packer::kProtocolFileName, core::kStreamCreateMode);
      core::tDosStream protocol(packer::kProtocolFileName, 0x22);
      uint32_t pending = changes;
      const std::string table = Table(env.dir(), n);
      packer::tZnDBPacker run(
          db, env.dir() + "/TMP", true,
          [&](const std::string& text, long double) {
            if (pending > 0 && text.starts_with("Упаковка таблицы временной БД")) {
              Changes(table, pending, 2 + i);
              pending = 0;
            }
          },
          &protocol, false);
      g_starts.clear();
      const bool done = run.Pack();
      const double end = bench::Micros();
      platform::GetEnv().FinishDeletedCloses();
      const double freed = bench::Micros();
      // The run's last two engine starts: the exclusive one and the shared one after it.
      if (!done || g_starts.size() < 2) {
        std::fprintf(stderr, "the run at %u did not end as it should\n", n);
        return 1;
      }
      const double exclusive = g_starts[g_starts.size() - 2], shared = g_starts.back();
      results[n].exclusive.Add((shared - exclusive) / 1000);
      results[n].after.Add((end - shared) / 1000);
      results[n].freeing.Add((freed - end) / 1000);
    }
  }
  std::printf("\n%u changes in the hot phase, medians of %u [min..max]\n", changes, samples);
  std::printf("records | exclusive phase ms | rest of the run ms | freeing left ms\n");
  for (uint32_t n : sizes) {
    const Sizes& r = results[n];
    std::printf("%s | %s | %s | %s\n", bench::Count(n).c_str(), r.exclusive.Text("%.2f").c_str(),
                r.after.Text("%.2f").c_str(), r.freeing.Text("%.2f").c_str());
  }
  if (sizes.size() > 1) {
    bench::Samples q;
    for (uint32_t i = 0; i < samples; ++i)
      q.Add(results[sizes.back()].exclusive.values[i] / results[sizes.front()].exclusive.values[i]);
    std::printf("exclusive phase %s / %s: %s (goal <= 1.3)\n", bench::Count(sizes.back()).c_str(),
                bench::Count(sizes.front()).c_str(), q.Text("%.2f").c_str());
  }
  return 0;
}
