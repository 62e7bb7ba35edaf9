// Projection by two fields: table A restricted to the records whose (K, NAME) occur in table B,
// both of 100k records (--sizes for others), one record in a hundred of A matching. Every
// sample runs it with the CRC prefilter and without, order alternating; the ratio is with /
// without, and the prefilter must pay for itself.
#include <cstdio>
#include <string>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "engine/byte_order.h"
#include "dblayer/key_in.h"

namespace {

using namespace dblayer;

using bench::Must;

uint32_t g_loaded = 0;
uint32_t g_name_offset = 0;
uint32_t g_key_offset = 0;
bool g_other = false;
// Fills A or B, depending on g_other. A gets K = 0, 1, 2 and so on. In B, record 4 gets K 200 and
// record 5 gets 10000005, which A lacks at the default size. With 100000 records, the even ones
// below 2000 match, so 1000 records of A have a partner.
int16_t LoadSource(void*, uint8_t* b) {
  const uint32_t i = g_loaded++;
  // B holds every hundredth group of A, and as many groups A lacks.
  const uint32_t k = g_other ? (i % 2 == 0 ? i * 50 : 10000000 + i) : i;
  engine::PutU32(&b[3 + g_key_offset], k);
  // NAME follows from K, so equal K means equal NAME in both tables. In A the names repeat every
  // 5000 records, so NAME alone does not identify a record.
  std::snprintf(reinterpret_cast<char*>(&b[3 + g_name_offset]), 21, "N%07u", k % 5000);
  return 1;
}

core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  tpSchemaField* key = CreateSchemaField(def.get(), "K", "", ftLongInt, 4, 0, "");
  tpSchemaField* name = CreateSchemaField(def.get(), "NAME", "", ftAsciz, 20, 0, "");
  // Both tables take the same two fields in the same order, so the offsets main reads from A also
  // serve for loading B.
  for (const char* t : {"A", "B"}) {
    TSubSchema* s = CreateSubSchema(def.get(), t, "", "");
    s->PutModeOpen(1);
    CreateSubSchemaField(s, key, kFieldData, "", "");
    CreateSubSchemaField(s, name, kFieldData, "", "");
  }
  return def;
}

// Takes new table objects each time, so a selection left by one run does not carry over to the
// next. Getting and disposing them is part of the measured time in both modes.
int32_t Project(TSubd* db, bool prefilter) {
  auto* a = dynamic_cast<TTabSelect1*>(db->GetSubTable("A"));
  auto* b = dynamic_cast<TTabSelect1*>(db->GetSubTable("B"));
  tKeyInParams params;
  params.no_prefilter = !prefilter;
  // The field names are separated by a zero byte. The explicit length 6 (1 + 1 + 4) is needed,
  // since without it the string would end after "K".
  SelectKeyIn(a, b, std::string("K\0NAME", 6), params);
  // Read before the disposal of a, which holds the selection.
  const int32_t count = a->tItemNum();
  core::DisposeObject(a);
  core::DisposeObject(b);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  if (!options.quick && options.sizes.size() == 3) options.sizes = {100000};
  bench::PrintEnvironment("dblayer_keyin_bench");
  bench::DbLayerRun run("dblayer_keyin_bench");
  bench::Goals goals("dblayer_keyin_bench: with / without the CRC prefilter, medians of " +
                     std::to_string(options.samples) + " samples");
  for (uint32_t size : options.sizes) {
    {
      core::Owned<TSchemaDef> layout_def = Description(run.Dir());
      tSRecord layout(layout_def->FindSubSchemaAddr("A"));
      g_key_offset = layout.FieldOffset(1);
      g_name_offset = layout.FieldOffset(2);
    }
    g_loaded = 0;
    g_other = false;
    TSubd* db = bench::DbLayerRun::OpenFilled(Description(run.Dir()), "A", LoadSource, size);
    // OpenFilled made and filled only A, so B is created and loaded here by hand.
    TSubSchema* other = db->Schema()->FindSubSchemaAddr("B");
    DeleteTable(true, *other);
    Must("CreateTable", CreateTable(true, *other));
    // Both globals must be set before the load: the counter so that B starts from record 0, the
    // flag so that LoadSource produces the keys of B.
    g_loaded = 0;
    g_other = true;
    Must("znLoadRecords",
         engine::znLoadRecords(SubSchFullName(*other), "", "", 0, LoadSource, nullptr, size));
    bench::Pair pair;
    int32_t with = 0, without = 0;
    for (int s = 0; s < options.samples; ++s) {
      double ours = 0, theirs = 0;
      for (int k = 0; k < 2; ++k) {
        const double start = bench::Micros();
        if ((k == 0) == (s % 2 == 0)) {
          with = Project(db, true);
          ours = bench::Micros() - start;
        } else {
          without = Project(db, false);
          theirs = bench::Micros() - start;
        }
      }
      pair.Add(ours, theirs);
    }
    // The prefilter may only save time, so both ways must keep the same number of records. The
    // counts compared are those of the last sample.
    if (with != without) {
      std::fprintf(stderr, "results differ: %d and %d\n", with, without);
      return 1;
    }
    std::printf("%u records, %d kept: with prefilter %s us, without %s us\n", size, with,
                pair.ours.Text("%.0f").c_str(), pair.theirs.Text("%.0f").c_str());
    goals.Add("projection of " + std::to_string(size) + " records by two fields, with / without prefilter",
              pair.ratio, 1.0);
    tASubd* d = db;
    // Disposed within the loop, because the next size opens its own main database over the same
    // folder.
    core::DisposeObject(d);
  }
  goals.Print();
  return 0;
}
