// An "and" request of a unique-key equality and a case-blind pattern, with its children in
// both orders, against the layer's key selection alone, over a table of 1M records (--sizes
// for others). Both sides read the count of the records kept; the request must order its
// children so that the pattern only looks at what the key kept. Goal: ratio <= 1.5 for both
// orders, the request built, set up and freed in every sample; a request set up once and
// applied again is shown beside it.
#include <cstdio>
#include <string>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "engine/byte_order.h"
#include "requests/requests.h"

namespace {

using namespace dblayer;

uint32_t g_loaded = 0;
uint32_t g_key_offset = 0;
uint32_t g_name_offset = 0;
int16_t LoadSource(void*, uint8_t* b) {
  const uint32_t i = g_loaded++;
  engine::PutU32(&b[3 + g_key_offset], i);
  std::snprintf(reinterpret_cast<char*>(&b[3 + g_name_offset]), 21, "Name%07u", i);
  return 1;
}

core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  tpSchemaField* key = CreateSchemaField(def.get(), "K", "", ftLongInt, 4, 0, "");
  tpSchemaField* name = CreateSchemaField(def.get(), "NAME", "", ftAsciz, 20, 0, "");
  TSubSchema* s = CreateSubSchema(def.get(), "T", "", "");
  s->PutModeOpen(1);
  CreateSubSchemaField(s, key, kFieldData | kFieldKey | kFieldUnique | kFieldMain, "", "");
  CreateSubSchemaField(s, name, kFieldData, "", "");
  return def;
}

core::Owned<requests::tRootReq> Request(TSubSchema* table, int32_t key, const std::string& pattern, bool key_first) {
  core::Owned<requests::tRootReq> root(new requests::tRootReq(table, requests::kOpAnd));
  auto* equal = new requests::tLimitReq(requests::kOpEqual, 1, new requests::tLimit(0, &key, 4, ftLongInt));
  auto* match = new requests::tLimitReq(requests::kOpMatchNoCase, 2,
                                        new requests::tLimit(0, pattern.c_str(), static_cast<uint32_t>(pattern.size()), ftAsciz));
  root->InsertBefore(key_first ? static_cast<requests::tRequest*>(equal) : match, nullptr);
  root->InsertBefore(key_first ? static_cast<requests::tRequest*>(match) : equal, nullptr);
  if (!root->ValidateRequest()) {
    std::fprintf(stderr, "the request does not match its table\n");
    std::exit(1);
  }
  return root;
}

// Kept out of line on both sides, so that a profile can tell them apart.
[[gnu::noinline]] int32_t Apply(requests::tRootReq* root) {
  requests::SetPtr set = root->GetResult();
  return set->ItemNum();
}

// The whole request: built, set up, applied and freed.
[[gnu::noinline]] int32_t ByRequest(TSubSchema* table, int32_t key, const std::string& pattern, bool key_first) {
  return Apply(Request(table, key, pattern, key_first).get());
}

[[gnu::noinline]] int32_t ByKey(TSubd* db, int32_t key) {
  core::Owned<tSAB> set(GetRelTableFromName(db, "T"));
  set->Select(1, 2, 1, &key, nullptr);
  return set->ItemNum();
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  if (!options.quick && options.sizes.size() == 3) options.sizes = {1000000};
  bench::PrintEnvironment("requests_and_bench");
  bench::DbLayerRun run("requests_and_bench");
  requests::InitRequests();
  bench::Goals goals("requests_and_bench: request / key selection alone, medians of " +
                     std::to_string(options.samples) + " samples");
  for (uint32_t size : options.sizes) {
    {
      core::Owned<TSchemaDef> layout_def = Description(run.Dir());
      tSRecord layout(layout_def->FindSubSchemaAddr("T"));
      g_key_offset = layout.FieldOffset(1);
      g_name_offset = layout.FieldOffset(2);
    }
    g_loaded = 0;
    TSubd* db = bench::DbLayerRun::OpenFilled(Description(run.Dir()), "T", LoadSource, size);
    TSubSchema* table = db->Schema()->FindSubSchemaAddr("T");
    const int32_t key = static_cast<int32_t>(size / 2);
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "*name%07d*", key);
    for (bool key_first : {true, false}) {
      // The goal's figure: each sample builds, sets up, applies and frees the request. Beside
      // it, what a view narrowed by a request waits for when it is read again: the request set
      // up once, applied anew.
      core::Owned<requests::tRootReq> kept = Request(table, key, pattern, key_first);
      bench::Pair pair, again;
      for (int s = 0; s < options.samples; ++s) {
        for (bench::Pair* p : {&pair, &again}) {
          double ours = 0, theirs = 0;
          int32_t a = -1, b = -2;
          for (int k = 0; k < 2; ++k) {
            const double start = bench::Micros();
            if ((k == 0) == (s % 2 == 0)) {
              a = p == &pair ? ByRequest(table, key, pattern, key_first) : Apply(kept.get());
              ours = bench::Micros() - start;
            } else {
              b = ByKey(db, key);
              theirs = bench::Micros() - start;
            }
          }
          if (a != 1 || b != 1) {
            std::fprintf(stderr, "results differ: %d and %d\n", a, b);
            return 1;
          }
          p->Add(ours, theirs);
        }
      }
      const std::string order = key_first ? "key, pattern" : "pattern, key";
      std::printf("%u records, children %s: request %s us, key selection %s us\n", size, order.c_str(),
                  pair.ours.Text("%.1f").c_str(), pair.theirs.Text("%.1f").c_str());
      std::printf("%u records, children %s, set up once: applied %s us, key selection %s us, ratio %s\n", size,
                  order.c_str(), again.ours.Text("%.1f").c_str(), again.theirs.Text("%.1f").c_str(),
                  again.ratio.Text("%.3f").c_str());
      goals.Add("and-request (" + order + ") / key selection, " + std::to_string(size) + " records",
                pair.ratio, 1.5);
    }
    tASubd* d = db;
    core::DisposeObject(d);
  }
  requests::DoneRequests();
  goals.Print();
  return 0;
}
