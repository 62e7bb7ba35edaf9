// An electronic form of 20 rows by 10 columns whose 200 aggregates (count, sum, average,
// maximum, minimum of a field, each over the records of one group: a request with an
// equality) run over a table of 100,000 records, computed into text, against the same 200
// aggregates through the requests' result sets alone (each request applied, the aggregate
// taken from its result). The form's side reads every cell from its container and its
// request from the stored form, as a computation does. Goal: ratio <= 1.2; samples alternate.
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

constexpr int kRows = 20;
constexpr int kColumns = 10;

uint8_t KindOf(int row) { return static_cast<uint8_t>(forms::fkCount + (row - 1) % 5); }

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  const uint32_t size = options.quick ? 10000 : 100000;
  bench::PrintEnvironment("forms_elf_bench");
  bench::DbLayerRun run("forms_elf_bench");
  requests::InitRequests();
  forms::InitForms();
  TSubd* db = bench::GroupedTable::OpenFilled(run.Dir(), kColumns, size);
  TSubSchema* table = db->Schema()->FindSubSchemaAddr("T");

  forms::tElForm form(std::make_unique<core::tRamStream>(16, 4096), false);
  form.rows = kRows;
  form.columns = kColumns;
  std::vector<core::Owned<requests::tRootReq>> alone;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      forms::tAElField cell(static_cast<uint16_t>(r), 10, KindOf(r), static_cast<uint16_t>(c));
      cell.field = "V";
      cell.decimals = 2;
      cell.SetRequest(bench::GroupRequest(table, c - 1));
      form.PutFld(static_cast<uint16_t>(r), static_cast<uint16_t>(c), cell);
      alone.emplace_back(bench::GroupRequest(table, c - 1));
    }
  }

  bench::Pair pair;
  size_t text = 0;
  double checksum = 0;
  for (int s = 0; s < options.samples; ++s) {
    double ours = 0, theirs = 0;
    for (int k = 0; k < 2; ++k) {
      const double start = bench::Micros();
      if ((k == 0) == (s % 2 == 0)) {
        core::tRamStream out(16, 4096);
        form.PlayForm(out);
        text = static_cast<size_t>(out.GetSize());
        ours = bench::Micros() - start;
      } else {
        checksum = 0;
        std::vector<uint8_t> value;
        for (size_t i = 0; i < alone.size(); ++i) {
          requests::SetPtr set = requests::GetReqResult(alone[i].get());
          value.clear();
          if (set->ItemNum() > 0) FieldFun(set.get(), 3, KindOf(static_cast<int>(i) / kColumns + 1), value);
          checksum += value.empty() ? 0 : value[0];
        }
        theirs = bench::Micros() - start;
      }
    }
    if (text < static_cast<size_t>(kRows * kColumns * 10)) {
      std::fprintf(stderr, "the form wrote %zu bytes\n", text);
      return 1;
    }
    pair.Add(ours, theirs);
  }
  std::printf("%u records, %d aggregates: form %s us (%zu bytes of text), result sets alone %s us (checksum %.0f)\n",
              size, kRows * kColumns, pair.ours.Text("%.0f").c_str(), text, pair.theirs.Text("%.0f").c_str(),
              checksum);
  bench::Goals goals("Electronic form");
  goals.Add("20 x 10 form over " + std::to_string(size) + " records / result sets alone", pair.ratio, 1.2);
  goals.Print();
  alone.clear();
  tASubd* d = db;
  core::DisposeObject(d);
  forms::DoneForms();
  requests::DoneRequests();
  return 0;
}
