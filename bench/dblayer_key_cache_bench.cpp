// Repeated unique-key lookups through a table object (GetFromKey): the same few hundred keys
// looked up over and over in a table of 100k records (--sizes for others), with the handler's
// key cache and with the cache switched off. Every sample times both, order alternating; the
// ratio is with cache / without.
#include <cstdio>
#include <string>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "engine/byte_order.h"

namespace {

using namespace dblayer;

// With 20000 lookups over 300 keys, each key comes up 66 or 67 times, so repeats far outnumber
// first lookups.
constexpr int kKeys = 300;
constexpr int kLookups = 20000;

uint32_t g_loaded = 0;
uint32_t g_id_offset = 0;
// IDs start at 1, matching the key range of Lookups. The source always returns 1; the count passed
// to OpenFilled ends the load. NAME is written right behind the 4 bytes of ID.
int16_t LoadSource(void*, uint8_t* b) {
  const uint32_t i = ++g_loaded;
  engine::PutU32(&b[3 + g_id_offset], i);
  std::snprintf(reinterpret_cast<char*>(&b[3 + g_id_offset + 4]), 21, "N%07u", i);
  return 1;
}

// Table T of a unique ID (long) and NAME (text 20).
core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  tpSchemaField* id = CreateSchemaField(def.get(), "ID", "", ftLongInt, 4, 0, "");
  tpSchemaField* name = CreateSchemaField(def.get(), "NAME", "", ftAsciz, 20, 0, "");
  TSubSchema* t = CreateSubSchema(def.get(), "T", "", "");
  t->PutModeOpen(1);
  CreateSubSchemaField(t, id, kFieldData | kFieldUnique, "", "");
  CreateSubSchemaField(t, name, kFieldData, "", "");
  return def;
}

// The sum of the answers lets main compare the two modes, and it uses the result of each call.
uint64_t Lookups(tTabSelect* t, uint32_t size) {
  uint64_t sum = 0;
  for (int i = 0; i < kLookups; ++i) {
    // Spreads the keys over 1 to size, which must not be zero. With 100000 records, i = 1 gives
    // 7920 and i = 13 gives 102947 % 100000 + 1 = 2948. The largest product, 299 * 7919, fits
    // easily in 32 bits.
    const int32_t key = static_cast<int32_t>((static_cast<uint32_t>(i % kKeys) * 7919u) % size + 1);
    sum += static_cast<uint32_t>(t->GetFromKey(1, &key));
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  if (!options.quick && options.sizes.size() == 3) options.sizes = {100000};
  bench::PrintEnvironment("dblayer_key_cache_bench");
  bench::DbLayerRun run("dblayer_key_cache_bench");
  bench::Goals goals("dblayer_key_cache_bench: with key cache / without, medians of " +
                     std::to_string(options.samples) + " samples");
  for (uint32_t size : options.sizes) {
    {
      core::Owned<TSchemaDef> layout_def = Description(run.Dir());
      tSRecord layout(layout_def->FindSubSchemaAddr("T"));
      // Taken from a separate copy of the description, because OpenFilled already calls
      // LoadSource, which needs the offset.
      g_id_offset = layout.FieldOffset(1);
    }
    g_loaded = 0;
    TSubd* db = bench::DbLayerRun::OpenFilled(Description(run.Dir()), "T", LoadSource, size);
    auto* table = dynamic_cast<tTabSelect*>(db->GetSubTable("T"));
    auto* handler = static_cast<TZnHandler*>(db->SubSchemaOpen("T"));
    bench::Pair pair;
    uint64_t a = 0, b = 0;
    for (int s = 0; s < options.samples; ++s) {
      double cached = 0, plain = 0;
      for (int k = 0; k < 2; ++k) {
        const bool with_cache = (k == 0) == (s % 2 == 0);
        // Emptied before each timing, so a cached run also pays for the first lookup of each key
        // and gains nothing from the sample before. Capacity 0 switches the cache off. Both calls
        // stay outside the timed part.
        handler->KeyCache().ClearCache();
        handler->KeyCache().SetCapacity(with_cache ? kKeyCacheCapacity : 0);
        const double start = bench::Micros();
        if (with_cache) {
          a = Lookups(table, size);
          cached = bench::Micros() - start;
        } else {
          b = Lookups(table, size);
          plain = bench::Micros() - start;
        }
      }
      pair.Add(cached, plain);
    }
    // Compares the sums of the last sample: the cache may change the speed but not the answers.
    if (a != b) {
      std::fprintf(stderr, "answers differ: %llu and %llu\n", static_cast<unsigned long long>(a),
                   static_cast<unsigned long long>(b));
      return 1;
    }
    std::printf("%u records, %d lookups of %d keys: with cache %s us, without %s us\n", size,
                kLookups, kKeys, pair.ours.Text("%.0f").c_str(), pair.theirs.Text("%.0f").c_str());
    goals.Add("key lookups in " + std::to_string(size) + " records, with cache / without",
              pair.ratio, 1.0);
    // The table object goes before the database it came from, and both go before the next size
    // opens a new database.
    core::DisposeObject(table);
    tASubd* d = db;
    core::DisposeObject(d);
  }
  goals.Print();
  return 0;
}
