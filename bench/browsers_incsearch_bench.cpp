// Incremental search in a table browser over 1,000,000 records: three characters typed in the
// text column (each narrowing the rows shown) against one mask selection over the rows shown
// before it, and the rebuild after a deletion (the full set put back, the search applied
// again) against one mask selection over the whole table. Both sides copy the set they start
// from and end with the rows selected; the browser's side also installs them in its table and
// lays out its window (drawn into a screen that keeps nothing). Every sample times both sides, order alternating; ratios are printed
// (no goal is set for them).
//   browsers_incsearch_bench [--quick] [--samples=N]   (--quick: 100,000 records)
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/coding.h"
#include "requests/requests.h"

namespace {

using namespace dblayer;
using bench::Must;

uint32_t g_loaded = 0;
// NAME: three letters that split the table by 7, 11 and 13, then the number.
int16_t LoadSource(void*, uint8_t* b) {
  const uint32_t i = g_loaded++;
  std::snprintf(reinterpret_cast<char*>(&b[3]), 21, "%c%c%c%07u", 'A' + i % 7, 'A' + (i / 7) % 11,
                'A' + (i / 77) % 13, i);
  return 1;
}

core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  tpSchemaField* name = CreateSchemaField(def.get(), "NAME", "", ftAsciz, 20, 0, "");
  TSubSchema* t = CreateSubSchema(def.get(), "T", "", "");
  t->PutModeOpen(1);
  CreateSubSchemaField(t, name, kFieldData, "", "");
  return def;
}

class Screen : public cellui::tGroup {
 public:
  Screen() : tGroup(cellui::tRect{{0, 0}, {80, 25}}) {
    Options |= cellui::ofConsoleOutput;
    State |= cellui::sfExposed | cellui::sfSelected | cellui::sfFocused | cellui::sfActive;
  }
  void WriteConsoleLine(int, int, const uint16_t*, int) override {}
};

// One mask selection over a copy of the rows `from` holds; the rows selected.
int32_t MaskSelection(tSAB* from, const std::string& mask) {
  core::Owned<tSAB> set(CopyRelTable(from));
  tSABMask m(13, 1, mask);
  tSAB* result = set->Select(1, m);
  const int32_t rows = engine::znResultsRecCount(result->Result());
  if (result != set.get()) core::DisposeObject(result);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  const uint32_t size = options.quick ? 100000 : 1000000;
  bench::PrintEnvironment("browsers_incsearch_bench");
  bench::DbLayerRun run("browsers_incsearch_bench");
  cellui::InitViews();
  requests::InitRequests();
  browsers::InitBrowsers();
  TSubd* db = bench::DbLayerRun::OpenFilled(Description(run.Dir()), "T", LoadSource, size);
  // Every row of the table, for the whole-table selection.
  core::Owned<tTable> all(db->SubSchemaOpen("T")->GetNotVirtTable());
  core::Owned<tSAB> whole(DBTableToRel(dynamic_cast<TAZnTable*>(all.get())));
  auto* screen = new Screen();
  auto* win = new cellui::tWindow(cellui::tRect{{0, 0}, {80, 25}}, "T", 0);
  auto* brw = new browsers::tZnBrowser(cellui::tRect{{1, 1}, {79, 24}}, nullptr, nullptr,
                                       db->GetSubTable("T"));
  brw->AfterConstruction();
  win->Insert(brw);
  screen->Insert(win);
  brw->SetColCursor(1);
  auto* search = new browsers::tBrwIncSearch(brw);
  auto* z = dynamic_cast<TAZnTable*>(brw->GetData());
  // The text of the column changes as the input line tells it, then the search is applied.
  auto type = [&](const std::string& old_text, const std::string& new_text) {
    browsers::tEvent_LiningTextChanged change{old_text, new_text};
    core::SendEvent(search->Builder, browsers::kEvLiningTextChanged, &change);
    search->DoIncrement();
  };
  const std::vector<std::string> texts = {"", "C", "CE", "CEH"};
  std::vector<bench::Pair> steps(3);
  bench::Pair rebuild;
  int64_t sink = 0;
  for (int s = 0; s < options.samples; ++s) {
    search->Current = search->AddIncREQ(1);
    for (size_t k = 1; k < texts.size(); ++k) {
      // The rows shown before the character, whichever side runs first.
      core::Owned<tSAB> shown(DBTableToRel(z));
      double ours = 0, theirs = 0;
      for (int side = 0; side < 2; ++side) {
        const double start = bench::Micros();
        if ((side == 0) == (s % 2 == 0)) {
          type(texts[k - 1], texts[k]);
          ours = bench::Micros() - start;
        } else {
          sink += MaskSelection(shown.get(), texts[k] + "*");
          theirs = bench::Micros() - start;
        }
      }
      steps[k - 1].Add(ours, theirs);
    }
    double ours = 0, theirs = 0;
    for (int side = 0; side < 2; ++side) {
      const double start = bench::Micros();
      if ((side == 0) == (s % 2 == 0)) {
        type("CEH", "CE");
        ours = bench::Micros() - start;
      } else {
        const int32_t rows = MaskSelection(whole.get(), "CE*");
        if (rows != int32_t(size / 77) && rows != int32_t(size / 77 + 1))
          std::fprintf(stderr, "the whole-table selection found %d rows\n", rows);
        sink += rows;
        theirs = bench::Micros() - start;
      }
    }
    rebuild.Add(ours, theirs);
    if (brw->Limit.Y != int32_t(size / 77) && brw->Limit.Y != int32_t(size / 77 + 1))
      std::fprintf(stderr, "the rebuild shows %d rows\n", brw->Limit.Y);
    // Back to every row for the next sample.
    type("CE", "");
    search->ClearSearch();
  }
  if (sink == 42) std::printf(" ");
  for (size_t k = 0; k < steps.size(); ++k)
    std::printf("\"%s\": browser %s us, mask selection over the rows shown %s us\n",
                texts[k + 1].c_str(), steps[k].ours.Text("%.0f").c_str(),
                steps[k].theirs.Text("%.0f").c_str());
  std::printf("rebuild after a deletion: browser %s us, mask selection over the table %s us\n",
              rebuild.ours.Text("%.0f").c_str(), rebuild.theirs.Text("%.0f").c_str());
  bench::Goals goals("browsers_incsearch_bench: " + std::to_string(size) + " records, medians of " +
                     std::to_string(options.samples) + " samples");
  for (size_t k = 0; k < steps.size(); ++k)
    goals.Info("typing \"" + texts[k + 1] + "\", browser / mask selection", steps[k].ratio);
  goals.Info("rebuild after a deletion, browser / whole-table selection", rebuild.ratio);
  goals.Print();
  cellui::DestroyView(screen);
  whole.reset();
  all.reset();
  tASubd* d = db;
  core::DisposeObject(d);
  browsers::DoneBrowsers();
  requests::DoneRequests();
  cellui::DoneViews();
  return 0;
}
