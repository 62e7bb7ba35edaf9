// The database registry: a branch of 10,000 elements (--elements=N) copied from a registry
// file into an empty registry table (one transaction, the records added in one batch) beside
// the same elements put one by one (each put its own transaction). Each side starts from an
// empty table made anew and only the copy or the puts are timed; the sides alternate. The
// ratio is copy / puts.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "core/memory_stream.h"
#include "dblayer/bin_data.h"
#include "project/registry_db.h"
#include "project/registry_file.h"
#include "project/registry_types.h"

namespace {

using namespace dblayer;

// REG: Id (the main key), ParentId (a key), Name, TypeCode and the binary-data fields.
core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("REGBENCH");
  def->PutDataBasePath(dir);
  TSubSchema* t = CreateSubSchema(def.get(), "REG", "", "");
  t->PutModeOpen(3);
  const struct {
    const char* name;
    uint8_t type;
    uint16_t size;
    uint32_t flags;
  } fields[] = {{"Id", ftLongInt, 4, kFieldData | kFieldUnique | kFieldMain},
                {"ParentId", ftLongInt, 4, kFieldData | kFieldKey},
                {"Name", ftAsciz, 40, kFieldData},
                {"TypeCode", ftByte, 1, kFieldData},
                {"Нач.Данных", ftLongInt, 4, kFieldData},
                {"Размер", ftLongInt, 4, kFieldData},
                {"СохрРазмер", ftLongInt, 4, kFieldData},
                {"CRCресурса", ftLongInt, 4, kFieldData}};
  for (const auto& f : fields)
    CreateSubSchemaField(t, CreateSchemaField(def.get(), f.name, "", f.type, f.size, 0, ""),
                         f.flags, "", "");
  return def;
}

void Renew(TSubd* db) {
  db->SubSchemaClose("REG");
  TSubSchema* schema = db->Schema()->FindSubSchemaAddr("REG");
  DeleteTable(true, *schema);
  bench::Must("CreateTable", CreateTable(true, *schema));
}

// The branch: nodes of 99 integers each, 10,000 elements in all for the default.
constexpr int kPerNode = 99;

template <class Node, class Put>
void Fill(uint32_t elements, Node&& node_of, Put&& put) {
  uint32_t made = 0;
  for (int n = 0; made < elements; ++n) {
    core::tRegNode* node = node_of("N" + std::to_string(n));
    ++made;
    for (int v = 0; v < kPerNode && made < elements; ++v, ++made) put(node, "V" + std::to_string(v), n * 1000 + v);
    core::DisposeObject(node);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t elements = bench::NumberArg(argc, argv, "elements", 10000);
  const int samples = int(bench::NumberArg(argc, argv, "samples", bench::kSamples));
  bench::PrintEnvironment("project_registry_bench");
  bench::DbLayerRun run("project_registry_bench", engine::kZnModeTransactions);
  TSubd* db = ProjectOpenBySchema(Description(run.Dir()), true, "", 0);
  BinData_PrepareSUBD(db);
  // The source file, made once.
  core::tRamStream file(1, 0x8000);
  core::tRegNode* source = project::CreateBFReg(&file);
  Fill(elements,
       [&](const std::string& name) {
         core::tRegNode* child = nullptr;
         source->New(child, name, true);
         return child;
       },
       [](core::tRegNode* node, const std::string& name, int32_t value) { core::WriteInteger(node, name, value); });
  bench::Pair pair;
  for (int s = 0; s < samples; ++s) {
    double copy = 0, puts = 0;
    for (int k = 0; k < 2; ++k) {
      Renew(db);
      core::tRegNode* root = project::CreateDBReg(db, "REG");
      if ((k == 0) == (s % 2 == 0)) {
        const double start = bench::Micros();
        project::RegCopy(root, source, project::kRegCopyCancel);
        copy = bench::Micros() - start;
      } else {
        const double start = bench::Micros();
        Fill(elements,
             [&](const std::string& name) {
               core::tRegNode* child = nullptr;
               root->New(child, name, true);
               return child;
             },
             [](core::tRegNode* node, const std::string& name, int32_t value) {
               core::WriteInteger(node, name, value);
             });
        puts = bench::Micros() - start;
      }
      const int32_t count = project::GetDBRegStorage(db, "REG")->AllRecs().size();
      core::DisposeObject(root);
      if (count != int32_t(elements)) {
        std::fprintf(stderr, "the table holds %d elements of %u\n", count, elements);
        return 1;
      }
    }
    pair.Add(copy, puts);
  }
  std::printf("%u elements: copy %s ms, single puts %s ms\n", elements,
              (bench::Samples{[&] { std::vector<double> v; for (double x : pair.ours.values) v.push_back(x / 1000); return v; }()}).Text("%.1f").c_str(),
              (bench::Samples{[&] { std::vector<double> v; for (double x : pair.theirs.values) v.push_back(x / 1000); return v; }()}).Text("%.1f").c_str());
  bench::Goals goals("project_registry_bench: medians of " + std::to_string(samples) + " samples");
  goals.Info("copy of a " + std::to_string(elements) + "-element branch from a file / as many single puts", pair.ratio);
  core::DisposeObject(source);
  tASubd* d = db;
  core::DisposeObject(d);
  goals.Print();
  return 0;
}
