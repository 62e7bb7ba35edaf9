// A report form over a table of 100,000 records, one line a record of a code and one Python
// formula field, read by the database provider, against a program reading the same request's
// result through the requests' result set and making one Python call a record with the same
// engine, writing the same two columns as print markup into the document. Both sides write into
// a memory stream. Time per record; goal: form / program <= 1.5; samples alternate sides.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "bench/reportwriter_bench_util.h"
#include "reportwriter/reportwriter.h"
#include "requests/requests.h"

namespace {

using namespace dblayer;

uint32_t g_loaded = 0;
uint32_t g_s_offset = 0;

int16_t LoadSource(void*, uint8_t* b) {
  const uint32_t i = ++g_loaded;
  core::PutU32(&b[3], i);
  core::PutU32(&b[3 + g_s_offset], i % 1000);
  return 1;
}

// T: K (main key), S (a count).
core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  tpSchemaField* k = CreateSchemaField(def.get(), "K", "", ftLongInt, 4, 0, "");
  tpSchemaField* s = CreateSchemaField(def.get(), "S", "", ftLongInt, 4, 0, "");
  TSubSchema* t = CreateSubSchema(def.get(), "T", "", "");
  t->PutModeOpen(1);
  CreateSubSchemaField(t, k, kFieldData | kFieldKey | kFieldUnique | kFieldMain, "", "");
  CreateSubSchemaField(t, s, kFieldData, "", "");
  return def;
}

constexpr uint8_t kWidth = 10;

core::Owned<reportwriter::tFSCol> Form(TSubSchema* table) {
  using namespace reportwriter;
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  tFDItem* root = form->Nodes()->Node(0);
  PTransInfo path = NewTransInfo(1);
  path->steps[0].table = table;
  auto* t = new tFDItem(root, std::move(path));
  t->LinkKind = kLinkAlternative;
  t->Name = "T";
  form->Nodes()->InsertNode(t);
  auto* line = new tFFStr();
  form->Insert(line);
  auto* k = new tRFValue();
  k->Width = kWidth;
  k->SetManNode(t);
  k->ManKind = kManOnRecChange;
  k->SetSrcNode(t);
  k->DBField = "K";
  line->AddField(k);
  auto* calc = new tRFCalc();
  calc->Width = kWidth;
  calc->SetManNode(t);
  calc->ManKind = kManOnRecChange;
  calc->Text = "nodevalue('T', 'S') * 2 + 1";
  line->AddField(calc);
  // The program's side hands its value to Python as a parameter.
  form->Nodes()->Params()->AddField(ftLongInt, 4, "P");
  form->Nodes()->Params()->AllocateRecord();
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  const uint32_t size = options.quick ? 10000 : 100000;
  bench::PrintEnvironment("reportwriter_db_bench");
  bench::DbLayerRun run("reportwriter_db_bench");
  requests::InitRequests();
  reportwriter::InitReportWriter();
  {
    core::Owned<TSchemaDef> layout_def = Description(run.Dir());
    tSRecord layout(layout_def->FindSubSchemaAddr("T"));
    g_s_offset = layout.FieldOffset(2);
  }
  TSubd* db = bench::DbLayerRun::OpenFilled(Description(run.Dir()), "T", LoadSource, size);
  TSubSchema* table = db->Schema()->FindSubSchemaAddr("T");
  core::Owned<reportwriter::tFSCol> form = Form(table);
  std::shared_ptr<reportwriter::tFormulaEngine> python = reportwriter::CreatePythonFormulaEngine();

  bench::Pair pair;
  size_t ours_bytes = 0, direct_bytes = 0;
  for (int s = 0; s < options.samples; ++s) {
    double ours = 0, theirs = 0;
    for (int k = 0; k < 2; ++k) {
      const double start = bench::Micros();
      if ((k == 0) == (s % 2 == 0)) {
        core::Owned<reportwriter::tRWFExec> exec(reportwriter::CreateRWFExec());
        exec->FormulaEngine = python;
        ours_bytes = bench::RunFormOnce(*exec, form.get());
        ours = bench::Micros() - start;
      } else {
        // The same request (every record of T) through its result set, one Python call a record.
        core::Owned<reportwriter::tRWFExec> exec(reportwriter::CreateRWFExec());
        exec->FormulaEngine = python;
        exec->SetForm(form.get(), false);
        std::unique_ptr<reportwriter::tFormulaCode> code = python->Compile(*exec, "param('P') * 2 + 1");
        core::Owned<requests::tRootReq> request(requests::NewRootReq(table, requests::kCodeAnd));
        requests::SetPtr set = requests::GetReqResult(request.get());
        core::Owned<tTable> t(db->GetSubNotVirtTable("T"));
        auto* z = dynamic_cast<TAZnTable*>(t.get());
        FilterTable(set.get(), z);
        bench::DirectDocument doc;
        tMemRecord* params = form->Nodes()->Params();
        const int p = params->FieldFromName("P");
        tIARecord* rec = z->Rec();
        std::vector<uint8_t> value(16);
        const int32_t count = z->tItemNum();
        for (int32_t i = 1; i <= count; ++i) {
          z->ItemGet(i);
          rec->GetField(1, value.data());
          std::string line = ValueToText(ftLongInt, value.data(), kWidth, 0x80, {}, 0);
          params->SetAsIntegerByNumber(p, rec->GetAsIntegerByNumber(2));
          const reportwriter::tFormulaValue result = python->Run(*exec, *code);
          uint8_t number[10] = {};
          const long double x = result.Number;
          std::memcpy(number, &x, 10);
          line += ValueToText(ftExtended, number, kWidth, 0x80, {}, 0);
          doc.Line(line);
        }
        direct_bytes = doc.Finish();
        theirs = bench::Micros() - start;
      }
    }
    pair.Add(ours / size, theirs / size);
  }
  if (ours_bytes < size * 10 || direct_bytes < size * 10) {
    std::fprintf(stderr, "too little text: %zu and %zu bytes\n", ours_bytes, direct_bytes);
    return 1;
  }
  std::printf("%u records: form run %s us a record (%zu bytes), result set and Python calls %s us a record (%zu bytes)\n",
              size, pair.ours.Text("%.3f").c_str(), ours_bytes, pair.theirs.Text("%.3f").c_str(), direct_bytes);
  bench::Goals goals("Report form over the database");
  goals.Add("a formula line over " + std::to_string(size) + " records / result set with a Python call each", pair.ratio,
            1.5);
  goals.Print();
  form.reset();
  python.reset();
  tASubd* d = db;
  core::DisposeObject(d);
  reportwriter::DoneReportWriter();
  requests::DoneRequests();
  return 0;
}
