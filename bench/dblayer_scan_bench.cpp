// Scanning a table through a table object: every record of a table of 100k records (--sizes
// for others) read one by one with ItemGet through the page-cached table object that the
// table's handler makes (GetSubTable), beside the engine's batched reader of the same result
// (znReadResults, 1000 rows a call). Both sum one field of every record as a checksum. Every
// sample times both, order alternating; the ratio is table object / batched reader.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "engine/byte_order.h"

namespace {

using namespace dblayer;

using bench::Must;

uint32_t g_loaded = 0;
uint32_t g_qty_offset = 0;
int16_t LoadSource(void*, uint8_t* b) {
  const uint32_t i = g_loaded++;
  std::snprintf(reinterpret_cast<char*>(&b[3]), 21, "N%07u", i);
  engine::PutU32(&b[3 + g_qty_offset], i % 1000);
  return 1;
}

// The description: table T of NAME (text 20) and QTY (long).
core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  tpSchemaField* name = CreateSchemaField(def.get(), "NAME", "", ftAsciz, 20, 0, "");
  tpSchemaField* qty = CreateSchemaField(def.get(), "QTY", "", ftLongInt, 4, 0, "");
  TSubSchema* t = CreateSubSchema(def.get(), "T", "", "");
  t->PutModeOpen(1);
  CreateSubSchemaField(t, name, kFieldData, "", "");
  CreateSubSchemaField(t, qty, kFieldData, "", "");
  return def;
}

uint64_t ScanTable(tTable* t) {
  uint64_t sum = 0;
  const int32_t count = t->tItemNum();
  tIARecord* r = t->Rec();
  for (int32_t i = 1; i <= count; ++i) {
    t->ItemGet(i);
    sum += static_cast<uint32_t>(r->GetAsIntegerByNumber(2));
  }
  return sum;
}

uint64_t ScanReader(engine::tTableHandle h, uint32_t row_length) {
  ResultPtr result = GetAllRecBCB(h);
  Must("znOldOpenResults", engine::znOldOpenResults(result.get()));
  std::vector<uint8_t> rows(size_t{row_length} * 1000);
  uint64_t sum = 0;
  for (int32_t got; (got = engine::znReadResults(result.get(), rows.data(), 1000)) > 0;)
    for (int32_t k = 0; k < got; ++k)
      sum += engine::GetU32(&rows[size_t(k) * row_length + g_qty_offset]);
  engine::znCloseResults(result.get());
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  if (!options.quick && options.sizes.size() == 3) options.sizes = {100000};
  bench::PrintEnvironment("dblayer_scan_bench");
  bench::DbLayerRun run("dblayer_scan_bench");
  bench::Goals goals("dblayer_scan_bench: table object / batched reader, medians of " +
                     std::to_string(options.samples) + " samples");
  for (uint32_t size : options.sizes) {
    {
      core::Owned<TSchemaDef> layout_def = Description(run.Dir());
      tSRecord layout(layout_def->FindSubSchemaAddr("T"));
      g_qty_offset = layout.FieldOffset(2);
    }
    g_loaded = 0;
    TSubd* db = bench::DbLayerRun::OpenFilled(Description(run.Dir()), "T", LoadSource, size);
    tTable* table = db->GetSubTable("T");
    const engine::tTableHandle h = db->SubSchemaOpen("T")->GetHandle();
    const uint32_t row_length = table->OwnPIRec()->RecordLen();
    bench::Pair pair;
    uint64_t a = 0, b = 0;
    for (int s = 0; s < options.samples; ++s) {
      double ours = 0, theirs = 0;
      for (int k = 0; k < 2; ++k) {
        const double start = bench::Micros();
        if ((k == 0) == (s % 2 == 0)) {
          a = ScanTable(table);
          ours = bench::Micros() - start;
        } else {
          b = ScanReader(h, row_length);
          theirs = bench::Micros() - start;
        }
      }
      pair.Add(ours, theirs);
    }
    if (a != b) {
      std::fprintf(stderr, "checksums differ: %llu and %llu\n", static_cast<unsigned long long>(a),
                   static_cast<unsigned long long>(b));
      return 1;
    }
    std::printf("%u records: table object %s us, batched reader %s us\n", size,
                pair.ours.Text("%.0f").c_str(), pair.theirs.Text("%.0f").c_str());
    goals.Add("scan of " + std::to_string(size) + " records, table object / batched reader",
              pair.ratio, 3.0);
    core::DisposeObject(table);
    tASubd* d = db;
    core::DisposeObject(d);
  }
  goals.Print();
  return 0;
}
