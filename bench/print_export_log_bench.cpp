// A 10 MB report logged by the export logger (a new RPT_MAIN record with the text as its
// binary data, in one transaction) against the layer alone storing the same bytes as the
// binary data of a new record of the same table in one transaction. Samples alternate sides.
// Goal: logger / layer alone <= 1.5.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"
#include "core/collections.h"
#include "core/named_events.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dblayer/dblayer.h"
#include "print/print.h"

namespace {

using namespace dblayer;
namespace fs = std::filesystem;

// 10,485,760 bytes, a lower bound: Report writes whole lines until it is reached, so the file ends
// slightly above it.
constexpr size_t kReportBytes = size_t{10} << 20;

// Ends the process through std::exit, which does not unwind the stack: no catch block of a caller
// runs after it. A caller with only a bool to report passes 0 as rc.
[[noreturn]] void Fail(const char* what, int rc) {
  std::fprintf(stderr, "%s failed: %d\n", what, rc);
  std::exit(1);
}

core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  TSubSchema* t = CreateSubSchema(def.get(), "RPT_MAIN", "", "");
  t->PutModeOpen(7);
  t->PutSubFlag(7);
  // The main key is unique, so each record stored in the table needs a code of its own; LayerAlone
  // gets its code from the caller for this reason.
  CreateSubSchemaField(t, CreateSchemaField(def.get(), "КодСодерж.", "", ftLongInt, 4, 0, ""),
                       kFieldMain | kFieldUnique | kFieldData, "", "");
  CreateSubSchemaField(t, CreateSchemaField(def.get(), "ИмяИсточн", "", ftAsciz, 40, 0, ""), kFieldData, "", "");
  CreateSubSchemaField(t, CreateSchemaField(def.get(), "Тип файла", "", ftWord, 2, 0, ""), kFieldData, "", "");
  for (const char* name : {"КодСеанса", "Нач.Данных", "Размер", "СохрРазмер", "CRCресурса"})
    CreateSubSchemaField(t, CreateSchemaField(def.get(), name, "", ftLongInt, 4, 0, ""), kFieldData, "", "");
  return def;
}

// Writes the text once and returns a new stream on it, which the caller must own. The file is
// closed before it is reopened, so that buffered bytes are on it by then.
core::tStream* Report(const std::string& file) {
  std::string line;
  std::FILE* f = std::fopen(file.c_str(), "wb");
  // Each line is 54 bytes, so the loop stops after 194,181 lines with 10,485,774 bytes, 14 over
  // the target.
  for (size_t written = 0, n = 0; written < kReportBytes; ++n) {
    char text[96];
    const int len = std::snprintf(text, sizeof text, "%08zu  Ivanov Ivan Ivanovich  %12.2f  total\r\n", n, n * 17.25);
    std::fwrite(text, 1, size_t(len), f);
    written += size_t(len);
  }
  std::fclose(f);
  return new core::tDosStream(file, core::kOpenReadShareAll);
}

// One timed unit of the logger's side, from creating the logger to handing it to
// UnlockExportProtocoler; there is no delete here.
void Logged(core::tStream* report) {
  auto* logger = new print::tExportProtocoler;
  logger->SetSourceName("bench");
  logger->FileType = print::kFileTypeText;
  logger->StartExport();
  if (!logger->FinishExportData(report)) Fail("FinishExportData", 0);
  core::tSObject* hold = logger;
  cellui::UnlockExportProtocoler(hold);
}

// Stores the report with the same source name and file type as Logged, so that both sides write
// alike records. The key must be new on each call. The table is named and the timeout set before
// the transaction starts, and the level used at the start goes to Commit.
void LayerAlone(TSubd* db, TSubSchema* schema, int32_t key, core::tStream* report) {
  ClearTrans();
  AddTransSub(db, "RPT_MAIN");
  SetTransTimeOut(print::tExportProtocoler::TimeOutCount(true, 0, report->GetSize()));
  int16_t level = 0;
  StartTransaction(level);
  try {
    // Both owners live inside the try block, so the change table and the table are released before
    // Commit or RollBack runs.
    core::Owned<tTable> table(db->GetSubTable("RPT_MAIN"));
    core::Owned<tSimTable> change(table->CreateChangeTab(0));
    change->Rec()->SetAsString("ИмяИсточн", "bench");
    change->Rec()->SetAsInteger("Тип файла", print::kFileTypeText);
    change->Rec()->SetAsInteger("КодСодерж.", key);
    tBinDataDef* def = GetBinDataDef(schema);
    // One stream serves all the calls, and the previous reader may have left it at its end.
    report->Seek(0);
    // The record is passed in before AddSimDomain stores it, so whatever PutData sets in it goes
    // in with the same add.
    def->PutData(report, report->GetSize(), false, change->Rec());
    if (table->AddSimDomain(change.get()) <= 0) Fail("AddSimDomain", 0);
  } catch (...) {
    RollBack();
    throw;
  }
  Commit(level, true);
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  bench::PrintEnvironment("print_export_log_bench");
  core::InitRuntime();
  core::InitNamedEvents();
  core::InitObjectStreams();
  core::InitCollections();
  InitDbLayer();
  cellui::InitExportUnit();
  // The process id keeps runs going on at the same time out of each other's files.
  const std::string dir = fs::temp_directory_path() / ("print_export_log_bench." + std::to_string(getpid()));
  fs::create_directories(dir + "/TRANS");
  engine::INIT init;
  init.temp_directory = dir;
  init.trans_directory = dir + "/TRANS";
  init.station_name = "BENCH";
  init.mode = kZnModeShared;
  engine::tZnContext* context = nullptr;
  if (int rc = engine::znCreate(context); rc < 0) Fail("znCreate", rc);
  if (int rc = engine::znInit(context, &init); rc < 0) Fail("znInit", rc);
  TSubd* db = ProjectOpenBySchema(Description(dir), true, "", 0);
  TSubSchema* schema = db->Schema()->FindSubSchemaAddr("RPT_MAIN");
  if (int rc = CreateTable(true, *schema); rc < 0) Fail("CreateTable", rc);
  BinData_PrepareSUBD(db);
  core::Owned<core::tStream> report(Report(dir + "/report.txt"));
  bench::Pair pair;
  int32_t key = 0;  // the layer's records count down, the logger's up
  Logged(report.get());  // warm-up of each side
  // The warm-up takes key -1 and sample 0 takes -2; the decrement comes first, so 0 is not used.
  LayerAlone(db, schema, --key, report.get());
  // The table is not emptied between samples, so it grows by two records in each; changing the
  // order spreads that growth over both sides.
  for (int sample = 0; sample < options.samples; ++sample) {
    double ours = 0, theirs = 0;
    const auto time_ours = [&] {
      const double start = bench::Micros();
      Logged(report.get());
      ours = bench::Micros() - start;
    };
    const auto time_theirs = [&] {
      const double start = bench::Micros();
      LayerAlone(db, schema, --key, report.get());
      theirs = bench::Micros() - start;
    };
    if (sample % 2 == 0) {
      time_ours();
      time_theirs();
    } else {
      time_theirs();
      time_ours();
    }
    pair.Add(ours, theirs);
  }
  std::printf("logger: %s us; layer alone: %s us\n", pair.ours.Text("%.0f").c_str(),
              pair.theirs.Text("%.0f").c_str());
  bench::Goals goals("print_export_log_bench: a 10 MB report, logger / layer alone, medians of " +
                     std::to_string(options.samples) + " samples");
  goals.Add("logging a 10 MB report / storing it through the layer", pair.ratio, 1.5);
  goals.Print();
  // Lets go of the stream on report.txt before its directory is removed.
  report.reset();
  fs::remove_all(dir);
  return 0;
}
