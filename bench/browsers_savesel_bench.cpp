// Saved selections of 100,000 records: saving a table's whole selection (the keys grouped,
// the key table made and filled, the content record written and its table packed) against
// the layer's grouping of the keys read out; restoring it (the store opened, the key table
// described from its files, the selection narrowed) against the layer's transfer of the keys
// of another selection of the table. Every sample times both sides, order alternating; ratios are printed
// (no goal is set for them).
//   browsers_savesel_bench [--quick] [--samples=N]   (--quick: 10,000 records)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "requests/requests.h"

namespace {

using namespace dblayer;

uint32_t g_loaded = 0;
int16_t LoadSource(void*, uint8_t* b) {
  const int32_t key = int32_t(++g_loaded);
  std::memcpy(&b[3], &key, 4);
  return 1;
}

core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  tpSchemaField* key = CreateSchemaField(def.get(), "KEY", "", ftLongInt, 10, 0, "");
  TSubSchema* t = CreateSubSchema(def.get(), "T", "", "");
  t->PutModeOpen(1);
  CreateSubSchemaField(t, key, kFieldMain | kFieldUnique | kFieldKey | kFieldData, "", "");
  return def;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  const uint32_t size = options.quick ? 10000 : 100000;
  bench::PrintEnvironment("browsers_savesel_bench");
  bench::DbLayerRun run("browsers_savesel_bench", engine::kZnModeTransactions);
  cellui::InitViews();
  requests::InitRequests();
  browsers::InitBrowsers();
  browsers::SetSaveSelWorkDir(run.Dir());
  TSubd* db = bench::DbLayerRun::OpenFilled(Description(run.Dir()), "T", LoadSource, size);
  browsers::ScopedSaveSelServices services(browsers::tSaveSelServices{
      [](std::string& comment) {
        comment = "bench";
        return true;
      },
      [](tTable* offered) -> int32_t { return posLogToPhys(offered, offered->tItemNum()); }, nullptr,
      [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }});
  bench::Pair save, restore;
  int64_t sink = 0;
  for (int s = 0; s < options.samples; ++s) {
    core::Owned<tTable> table(db->GetSubTable("T"));
    auto* select = dynamic_cast<TTabSelect1*>(table.get());
    double ours = 0, theirs = 0;
    for (int side = 0; side < 2; ++side) {
      const double start = bench::Micros();
      if ((side == 0) == (s % 2 == 0)) {
        if (!browsers::SaveSelect(table.get())) std::fprintf(stderr, "nothing saved\n");
        ours = bench::Micros() - start;
      } else {
        core::Owned<tTable> keys(select->KeyList("KEY"));
        for (int32_t i = 1; i <= keys->tItemNum(); ++i) {
          keys->ItemGet(i);
          sink += keys->Rec()->GetAsIntegerByNumber(1);
        }
        theirs = bench::Micros() - start;
      }
    }
    save.Add(ours, theirs);
    for (int side = 0; side < 2; ++side) {
      core::Owned<tTable> target(db->GetSubTable("T"));
      const double start = bench::Micros();
      if ((side == 0) == (s % 2 == 0)) {
        if (!browsers::RestoreSelect(target.get())) std::fprintf(stderr, "nothing restored\n");
        ours = bench::Micros() - start;
      } else {
        core::Owned<tTable> source(db->GetSubTable("T"));
        dynamic_cast<TTabSelect1*>(target.get())
            ->TransferPrim(1, "KEY", dynamic_cast<TTabSelect1*>(source.get()), "KEY");
        theirs = bench::Micros() - start;
      }
      if (target->tItemNum() != int32_t(size)) std::fprintf(stderr, "restored %d rows\n", target->tItemNum());
    }
    restore.Add(ours, theirs);
  }
  if (sink == 42) std::printf(" ");
  std::printf("save: %s us, grouping read out %s us\n", save.ours.Text("%.0f").c_str(), save.theirs.Text("%.0f").c_str());
  std::printf("restore: %s us, the layer's transfer %s us\n", restore.ours.Text("%.0f").c_str(),
              restore.theirs.Text("%.0f").c_str());
  bench::Goals goals("browsers_savesel_bench: " + std::to_string(size) + " keys, medians of " +
                     std::to_string(options.samples) + " samples");
  goals.Info("save / the layer's grouping", save.ratio);
  goals.Info("restore / the layer's transfer", restore.ratio);
  goals.Print();
  tASubd* d = db;
  core::DisposeObject(d);
  browsers::DoneBrowsers();
  requests::DoneRequests();
  cellui::DoneViews();
  return 0;
}
