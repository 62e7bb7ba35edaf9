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
#include "core/memory_stream.h"
#include "engine/byte_order.h"
#include "forms/forms.h"
#include "requests/requests.h"

namespace {

using namespace dblayer;

constexpr int kSeries = 10;
constexpr int kPositions = 12;
constexpr int kGroups = 10;

uint32_t g_loaded = 0;
uint32_t g_offsets[3] = {};
int16_t LoadSource(void*, uint8_t* b) {
  const uint32_t i = g_loaded++;
  engine::PutU32(&b[3 + g_offsets[0]], i);
  engine::PutU32(&b[3 + g_offsets[1]], i % kGroups);
  engine::PutU32(&b[3 + g_offsets[2]], (i * 7919u) % 1000u);
  return 1;
}

core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  tpSchemaField* key = CreateSchemaField(def.get(), "K", "", ftLongInt, 4, 0, "");
  tpSchemaField* group = CreateSchemaField(def.get(), "G", "", ftLongInt, 4, 0, "");
  tpSchemaField* value = CreateSchemaField(def.get(), "V", "", ftLongInt, 4, 0, "");
  TSubSchema* s = CreateSubSchema(def.get(), "T", "", "");
  s->PutModeOpen(1);
  CreateSubSchemaField(s, key, kFieldData | kFieldKey | kFieldUnique | kFieldMain, "", "");
  CreateSubSchemaField(s, group, kFieldData, "", "");
  CreateSubSchemaField(s, value, kFieldData, "", "");
  return def;
}

// The records of group `g`.
requests::tRootReq* GroupRequest(TSubSchema* table, int32_t g) {
  auto* root = new requests::tRootReq(table, requests::kOpAnd);
  root->InsertBefore(new requests::tLimitReq(requests::kOpEqual, 2, new requests::tLimit(0, &g, 4, ftLongInt)), nullptr);
  if (!root->ValidateRequest()) {
    std::fprintf(stderr, "the request does not match its table\n");
    std::exit(1);
  }
  return root;
}

uint8_t KindOf(int series) { return static_cast<uint8_t>(forms::fkCount + series % 5); }

// The diagram's value cells over the groups, with the restriction bits given.
std::unique_ptr<forms::tDiagram> Diagram(TSubSchema* table, uint16_t flags) {
  auto d = std::make_unique<forms::tDiagram>(std::make_unique<core::tRamStream>(16, 4096), true);
  for (int s = 0; s < kSeries; ++s) {
    for (int p = 0; p < kPositions; ++p) {
      forms::tAElField cell(static_cast<uint16_t>(s + 2), d->default_width, KindOf(s), static_cast<uint16_t>(p + 2));
      cell.field = "V";
      cell.flags = flags;
      cell.SetRequest(GroupRequest(table, p % kGroups));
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
  {
    core::Owned<TSchemaDef> layout_def = Description(run.Dir());
    tSRecord layout(layout_def->FindSubSchemaAddr("T"));
    for (int f = 0; f < 3; ++f) g_offsets[f] = layout.FieldOffset(f + 1);
  }
  TSubd* db = bench::DbLayerRun::OpenFilled(Description(run.Dir()), "T", LoadSource, size);
  TSubSchema* table = db->Schema()->FindSubSchemaAddr("T");
  std::unique_ptr<forms::tDiagram> plain = Diagram(table, 0);
  std::unique_ptr<forms::tDiagram> restricted = Diagram(table, 0x000F);
  std::vector<core::Owned<requests::tRootReq>> alone;
  for (int s = 0; s < kSeries; ++s) {
    for (int p = 0; p < kPositions; ++p) alone.emplace_back(GroupRequest(table, p % kGroups));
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
