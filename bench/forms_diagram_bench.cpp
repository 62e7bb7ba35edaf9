// A diagram of 10 series by 12 positions whose 120 value cells (count, sum, average, maximum,
// minimum of a field, each over the records of one group: a request with an equality) run over
// a table of 100,000 records, computed into display settings, against the same 120 requests
// through the requests' result sets alone (each request applied, the aggregate taken from its
// result). The diagram's side reads every cell from its container and its request from the
// stored form, as a calculation does. Two diagrams: the value cells with no restriction bits,
// and with all four as the editor makes them (empty series and column restrictions run for
// every cell). Goal: ratio <= 1.3 for the first; samples alternate.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "bench/request_bench_util.h"
#include "core/memory_stream.h"
#include "forms/forms.h"
#include "requests/requests.h"

namespace {

using namespace dblayer;

constexpr int kSeries = 10;
constexpr int kPositions = 12;
constexpr int kGroups = 10;

uint8_t KindOf(int series) { return static_cast<uint8_t>(forms::fkCount + series % 5); }

// The diagram's value cells over the groups, with the restriction bits given.
std::unique_ptr<forms::tDiagram> Diagram(TSubSchema* table, uint16_t flags) {
  auto d = std::make_unique<forms::tDiagram>(std::make_unique<core::tRamStream>(16, 4096), true);
  for (int s = 0; s < kSeries; ++s) {
    for (int p = 0; p < kPositions; ++p) {
      forms::tAElField cell(static_cast<uint16_t>(s + 2), d->default_width, KindOf(s), static_cast<uint16_t>(p + 2));
      cell.field = "V";
      cell.flags = flags;
      cell.SetRequest(bench::GroupRequest(table, p % kGroups));
      d->PutFld(static_cast<uint16_t>(s + 2), static_cast<uint16_t>(p + 2), cell);
    }
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  const uint32_t size = options.quick ? 10000 : 100000;
  bench::PrintEnvironment("forms_diagram_bench");
  bench::DbLayerRun run("forms_diagram_bench");
  requests::InitRequests();
  forms::InitForms();
  TSubd* db = bench::GroupedTable::OpenFilled(run.Dir(), kGroups, size);
  TSubSchema* table = db->Schema()->FindSubSchemaAddr("T");
  std::unique_ptr<forms::tDiagram> plain = Diagram(table, 0);
  std::unique_ptr<forms::tDiagram> restricted = Diagram(table, 0x000F);
  std::vector<core::Owned<requests::tRootReq>> alone;
  for (int s = 0; s < kSeries; ++s) {
    for (int p = 0; p < kPositions; ++p) alone.emplace_back(bench::GroupRequest(table, p % kGroups));
  }

  bench::Pair pair, pair_restricted;
  double checksum = 0, computed = 0;
  for (int sample = 0; sample < options.samples; ++sample) {
    double ours = 0, ours_restricted = 0, theirs = 0;
    for (int k = 0; k < 3; ++k) {
      const int which = (k + sample) % 3;
      const double start = bench::Micros();
      if (which == 0 || which == 1) {
        std::unique_ptr<forms::tShowRes> r = forms::CalcForm(which == 0 ? *plain : *restricted, nullptr);
        if (!r || r->series != kSeries || r->positions != kPositions) {
          std::fprintf(stderr, "the diagram computed nothing\n");
          return 1;
        }
        (which == 0 ? ours : ours_restricted) = bench::Micros() - start;
        computed = static_cast<double>(r->values[0][0].value);
      } else {
        checksum = 0;
        std::vector<uint8_t> value;
        for (size_t i = 0; i < alone.size(); ++i) {
          requests::SetPtr set = requests::GetReqResult(alone[i].get());
          value.clear();
          if (set->ItemNum() > 0) FieldFun(set.get(), 3, KindOf(static_cast<int>(i) / kPositions), value);
          checksum += value.empty() ? 0 : value[0];
        }
        theirs = bench::Micros() - start;
      }
    }
    pair.Add(ours, theirs);
    pair_restricted.Add(ours_restricted, theirs);
  }
  std::printf("%u records, %d value cells: diagram %s us, with restrictions %s us, result sets alone %s us "
              "(first value %.0f, checksum %.0f)\n",
              size, kSeries * kPositions, pair.ours.Text("%.0f").c_str(), pair_restricted.ours.Text("%.0f").c_str(),
              pair.theirs.Text("%.0f").c_str(), computed, checksum);
  bench::Goals goals("Diagram");
  goals.Add("10 x 12 diagram over " + std::to_string(size) + " records / result sets alone", pair.ratio, 1.3);
  goals.Print();
  std::printf("with all four restriction bits (empty series and column restrictions): ratio %s\n",
              pair_restricted.ratio.Text("%.3f").c_str());
  plain.reset();
  restricted.reset();
  alone.clear();
  tASubd* d = db;
  core::DisposeObject(d);
  forms::DoneForms();
  requests::DoneRequests();
  return 0;
}
