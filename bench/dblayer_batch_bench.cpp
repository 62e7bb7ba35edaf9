// Batch adds: 100k records (--sizes for others) added through a batch object whose fill
// handler sets the name and quantity and whose technical-fields handler stamps the entry and
// change times, the responsible user and the checksum of every record, beside the engine's
// bulk add of the same records filled plainly (znAddRecords). Each add goes to an empty table
// made anew; only the add is timed. The ratio is batch object / plain bulk add.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"
#include "core/collections.h"
#include "core/named_events.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dblayer/dblayer.h"
#include "engine/byte_order.h"

namespace {

using namespace dblayer;

// A negative code ends the process at once; zero and positive codes pass through to the caller.
int Must(const char* what, int rc) {
  if (rc < 0) {
    std::fprintf(stderr, "%s failed: %d\n", what, rc);
    std::exit(1);
  }
  return rc;
}

// Both fill handlers number their records from this counter. Renew sets it back to zero, and main
// compares it with the requested size after each add.
uint32_t g_added = 0;
uint32_t g_qty_offset = 0;
uint32_t g_count = 0;
// Returning 1 hands over a record and returning 0 ends the add, so g_count bounds the run. The
// record's fields begin at b[3]. Record 1234 gets NAME "N0001234" and QTY 234. The limit of 21 is
// the 20 characters of NAME plus the closing zero.
int16_t PlainFill(void*, uint8_t* b) {
  if (g_added == g_count) return 0;
  const uint32_t i = g_added++;
  std::snprintf(reinterpret_cast<char*>(&b[3]), 21, "N%07u", i);
  engine::PutU32(&b[3 + g_qty_offset], i % 1000);
  return 1;
}

// Writes the same values as PlainFill, but Data() points straight at the fields, so the 3-byte
// shift is absent. There is no end signal here: the number of records comes from the count given
// to AppendRecords.
void BatchFill(core::tEventCall& call) {
  auto* e = static_cast<tBatchRecordEvent*>(call.Data);
  const uint32_t i = g_added++;
  uint8_t* data = e->record->Data();
  std::snprintf(reinterpret_cast<char*>(data), 21, "N%07u", i);
  engine::PutU32(&data[g_qty_offset], i % 1000);
}

// Table T: NAME (text 20), QTY (long) and the technical fields.
core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  TSubSchema* t = CreateSubSchema(def.get(), "T", "", "");
  t->PutModeOpen(3);
  const struct {
    const char* name;
    uint8_t type;
    uint16_t size;
  } fields[] = {{"NAME", ftAsciz, 20},      {"QTY", ftLongInt, 4},      {"ДатаПост.", ftDate, 2},
                {"ВремяПост.", ftTime, 4},  {"ДатаИзмен.", ftDate, 2},  {"ВремяИзмен", ftTime, 4},
                {"Ответств.", ftLongInt, 4}, {"КонтрСумма", ftByte, 1}};
  // The order matters: the handlers write NAME at the start of the data, and main asks for QTY as
  // field 2.
  for (const auto& f : fields)
    CreateSubSchemaField(t, CreateSchemaField(def.get(), f.name, "", f.type, f.size, 0, ""),
                         kFieldData, "", "");
  return def;
}

// An empty table T.
void Renew(TSubd* db) {
  // The table is closed before its files are deleted and made anew. The result of DeleteTable is
  // not checked, while a failed CreateTable stops the run.
  db->SubSchemaClose("T");
  TSubSchema* schema = db->Schema()->FindSubSchemaAddr("T");
  DeleteTable(true, *schema);
  Must("CreateTable", CreateTable(true, *schema));
  g_added = 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  // Outside quick runs a list of exactly three sizes is replaced by the single size 100000; lists
  // of other lengths are kept.
  if (!options.quick && options.sizes.size() == 3) options.sizes = {100000};
  bench::PrintEnvironment("dblayer_batch_bench");
  core::InitRuntime();
  core::InitNamedEvents();
  core::InitObjectStreams();
  core::InitCollections();
  InitDbLayer();
  // The process id in the name keeps runs going on at the same time in separate folders.
  const std::string dir = std::filesystem::temp_directory_path() /
                          ("dblayer_batch_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  engine::INIT init;
  init.temp_directory = dir;
  init.trans_directory = dir;
  init.station_name = "BENCH";
  engine::tZnContext* context = nullptr;
  Must("znCreate", engine::znCreate(context));
  Must("znInit", engine::znInit(context, &init));
  bench::Goals goals("dblayer_batch_bench: batch object with technical fields / plain bulk add, "
                     "medians of " + std::to_string(options.samples) + " samples");
  TSubd* db = ProjectOpenBySchema(Description(dir), true, "", 0);
  {
    tSRecord layout(db->Schema()->FindSubSchemaAddr("T"));
    // Field numbers start at 1, so 2 is QTY. The offset must be known before either handler runs.
    g_qty_offset = layout.FieldOffset(2);
  }
  for (uint32_t size : options.sizes) {
    g_count = size;
    bench::Pair pair;
    for (int s = 0; s < options.samples; ++s) {
      double ours = 0, theirs = 0;
      for (int k = 0; k < 2; ++k) {
        Renew(db);
        // The order alternates to even out warm-up effects: in sample 0 the batch object goes
        // first, in sample 1 the plain add does.
        if ((k == 0) == (s % 2 == 0)) {
          tTable* table = db->GetSubNotVirtTable("T");
          tBatchAdd* batch = CreateBatchAdd(table);
          // The handler must be in place before AppendRecords. Installing it, like creating the
          // batch, stays outside the timed part.
          core::InstallEventHandler(batch, kEvBatchAddRecord, core::Proc2EventHandler(&BatchFill));
          const double start = bench::Micros();
          batch->AppendRecords(static_cast<int32_t>(size), nullptr);
          ours = bench::Micros() - start;
          // The batch was created over the table, so it is disposed first.
          core::DisposeObject(batch);
          core::DisposeObject(table);
        } else {
          const engine::tTableHandle h = db->SubSchemaOpen("T")->GetHandle();
          const double start = bench::Micros();
          Must("znAddRecords", engine::znAddRecords(h, 0, engine::kBatchRejectDuplicates, PlainFill, nullptr));
          theirs = bench::Micros() - start;
        }
        // Counts calls of the fill handler, so an add that stopped early does not enter the ratio
        // as a fast one.
        if (g_added != size) {
          std::fprintf(stderr, "added %u of %u\n", g_added, size);
          return 1;
        }
      }
      pair.Add(ours, theirs);
    }
    std::printf("%u records: batch object %s us, plain bulk add %s us\n", size,
                pair.ours.Text("%.0f").c_str(), pair.theirs.Text("%.0f").c_str());
    goals.Add("batch add of " + std::to_string(size) + " records, batch object / plain bulk add",
              pair.ratio, 3.0);
  }
  tASubd* d = db;
  core::DisposeObject(d);
  ShowLeakObjects();
  // The database object is gone by now; the engine is shut before the folder holding its files is
  // removed.
  engine::znShut(context);
  std::filesystem::remove_all(dir);
  goals.Print();
  return 0;
}
