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
#include "core/memory_stream.h"
#include "engine/byte_order.h"
#include "forms/forms.h"
#include "requests/requests.h"

namespace {

using namespace dblayer;

constexpr int kRows = 20;
constexpr int kColumns = 10;

uint32_t g_loaded = 0;
uint32_t g_offsets[3] = {};
int16_t LoadSource(void*, uint8_t* b) {
  const uint32_t i = g_loaded++;
  engine::PutU32(&b[3 + g_offsets[0]], i);
  engine::PutU32(&b[3 + g_offsets[1]], i % kColumns);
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

uint8_t KindOf(int row) { return static_cast<uint8_t>(forms::fkCount + (row - 1) % 5); }

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  const uint32_t size = options.quick ? 10000 : 100000;
  bench::PrintEnvironment("forms_elf_bench");
  bench::DbLayerRun run("forms_elf_bench");
  requests::InitRequests();
  forms::InitForms();
  {
    core::Owned<TSchemaDef> layout_def = Description(run.Dir());
    tSRecord layout(layout_def->FindSubSchemaAddr("T"));
    for (int f = 0; f < 3; ++f) g_offsets[f] = layout.FieldOffset(f + 1);
  }
  TSubd* db = bench::DbLayerRun::OpenFilled(Description(run.Dir()), "T", LoadSource, size);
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
      cell.SetRequest(GroupRequest(table, c - 1));
      form.PutFld(static_cast<uint16_t>(r), static_cast<uint16_t>(c), cell);
      alone.emplace_back(GroupRequest(table, c - 1));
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
