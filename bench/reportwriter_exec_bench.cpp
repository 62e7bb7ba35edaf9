// A report form run over 100,000 rows in memory, one printed line of five plain fields per
// row (a code, a name, a date, a count, an amount), against a program writing the same lines
// into the paginated document directly: each row's record filled from the same rows, its five
// values formatted by the same converters, the line handed to the document. Both sides write
// the markup into a memory stream. Time per printed line; goal: ours / direct <= 2; samples
// alternate sides.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "bench/reportwriter_bench_util.h"
#include "reportwriter/reportwriter.h"
#include "requests/requests.h"

namespace {

using namespace dblayer;

// Times a form run by the executor against a hand-written loop that produces the same lines from
// equal rows. The kFields table drives both sides: Description turns it into a schema, Form into
// one printed line, and main's direct loop reads widths and types from it. Rows builds the data as
// JSON-like values, which reach the form through a memory provider and the direct loop through
// FillRecord. The database is opened for its schema; no rows are loaded into it. InitRequests and
// InitReportWriter come before any of this, and teardown runs in reverse.
struct tFieldSpec {
  const char* name;
  uint8_t type;
  uint16_t size;
  uint8_t width;
  uint8_t decimals;
};
// Size is the stored length in bytes, width the printed one. The order sets the field numbers 1 to
// 5 used in main, and the names must match the members written by Rows. The first entry becomes
// the key.
constexpr tFieldSpec kFields[] = {
    {"K", ftLongInt, 4, 8, 0},  {"N", ftAsciz, 20, 20, 0}, {"D", ftDate, 2, 10, 0},
    {"S", ftLongInt, 4, 8, 0},  {"V", ftDouble, 8, 12, 2},
};

core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  TSubSchema* s = CreateSubSchema(def.get(), "T", "", "");
  s->PutModeOpen(1);
  bool first = true;
  for (const tFieldSpec& f : kFields) {
    tpSchemaField* field = CreateSchemaField(def.get(), f.name, "", f.type, f.size, 0, "");
    // The first field, K, is made the unique main key; Rows numbers it from 1 without repeats.
    CreateSubSchemaField(s, field, first ? kFieldData | kFieldKey | kFieldUnique | kFieldMain : kFieldData, "", "");
    first = false;
  }
  return def;
}

// Wraps a number in the value type that the provider and FillRecord read; Text below does so for
// strings.
reportwriter::tJsonValue Number(long double x) {
  reportwriter::tJsonValue v;
  v.Type = reportwriter::tJsonValue::kNumber;
  v.Number = x;
  return v;
}
reportwriter::tJsonValue Text(std::string s) {
  reportwriter::tJsonValue v;
  v.Type = reportwriter::tJsonValue::kString;
  v.Text = std::move(s);
  return v;
}

// One root record holding the rows of T.
reportwriter::tJsonValue Rows(uint32_t count) {
  // The result nests as an array holding one object, whose member T is the array of rows. main
  // relies on this shape when it takes Items[0].Members[0].second.Items.
  reportwriter::tJsonValue rows;
  rows.Type = reportwriter::tJsonValue::kArray;
  for (uint32_t i = 0; i < count; ++i) {
    reportwriter::tJsonValue row;
    row.Type = reportwriter::tJsonValue::kObject;
    row.Members.emplace_back("K", Number(i + 1));
    row.Members.emplace_back("N", Text(core::Utf8ToOem("Сотрудник ") + std::to_string(i % 977)));
    // Stays within 40000..42999, which fits the two bytes of the D field; row 3001 gets 40001.
    row.Members.emplace_back("D", Number(40000 + i % 3000));
    row.Members.emplace_back("S", Number(i % 100));
    // The largest value, 99,999 * 17.25 = 1724982.75, takes ten characters and fits the width of
    // 12.
    row.Members.emplace_back("V", Number(i * 17.25L));
    rows.Items.push_back(std::move(row));
  }
  reportwriter::tJsonValue root;
  root.Type = reportwriter::tJsonValue::kObject;
  root.Members.emplace_back("T", std::move(rows));
  reportwriter::tJsonValue top;
  top.Type = reportwriter::tJsonValue::kArray;
  top.Items.push_back(std::move(root));
  return top;
}

// Builds a form with one node for the table under the root and one line holding a value field per
// kFields entry. The table must belong to a schema that outlives the form. Objects made with new
// are handed over through InsertNode, Insert and AddField, and nothing here deletes them.
core::Owned<reportwriter::tFSCol> Form(TSubSchema* table) {
  using namespace reportwriter;
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  tFDItem* root = form->Nodes()->Node(0);
  PTransInfo path = NewTransInfo(1);
  path->steps[0].table = table;
  auto* t = new tFDItem(root, std::move(path));
  t->LinkKind = kLinkAlternative;
  form->Nodes()->InsertNode(t);
  auto* line = new tFFStr();
  form->Insert(line);
  for (const tFieldSpec& f : kFields) {
    auto* v = new tRFValue();
    v->Width = f.width;
    v->Decimals = f.decimals;
    // The same node both drives the field and supplies its data, so the five values on a line come
    // from one row.
    v->SetManNode(t);
    v->ManKind = kManOnRecChange;
    v->SetSrcNode(t);
    v->DBField = f.name;
    line->AddField(v);
  }
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  // Quick mode uses a tenth of the rows; results are divided by size, so they remain times per
  // line.
  const uint32_t size = options.quick ? 10000 : 100000;
  bench::PrintEnvironment("reportwriter_exec_bench");
  bench::DbLayerRun run("reportwriter_exec_bench");
  requests::InitRequests();
  reportwriter::InitReportWriter();
  TSubd* db = ProjectOpenBySchema(Description(run.Dir()), true, "", 0);
  TSubSchema* table = db->Schema()->FindSubSchemaAddr("T");
  core::Owned<reportwriter::tFSCol> form = Form(table);

  // The rows stay with one provider; each run's states take their data along when they go.
  core::Owned<reportwriter::tMemoryDataProvider> provider(new reportwriter::tMemoryDataProvider(Rows(size)));
  // A second, equal set for the direct loop, since the first was handed to the provider. Rows has
  // no random input, so both hold the same values.
  const reportwriter::tJsonValue rows = Rows(size);
  bench::Pair pair;
  size_t ours_bytes = 0, direct_bytes = 0;
  for (int s = 0; s < options.samples; ++s) {
    double ours = 0, theirs = 0;
    for (int k = 0; k < 2; ++k) {
      const double start = bench::Micros();
      // Swaps the order from sample to sample: the form goes first in even samples and second in
      // odd ones.
      if ((k == 0) == (s % 2 == 0)) {
        // Creating the executor and attaching the provider fall inside the timed part, as building
        // the record does on the other side.
        core::Owned<reportwriter::tRWFExec> exec(reportwriter::CreateRWFExec());
        provider->Attach(exec.get());
        ours_bytes = bench::RunFormOnce(*exec, form.get());
        ours = bench::Micros() - start;
      } else {
        bench::DirectDocument doc;
        tSRecord defs(table);
        tMemRecord record(defs.FieldNum(), defs.DataFName(), defs.DataName());
        // Field definitions are copied from the schema one by one, numbered from 1, before
        // AllocateRecord lays out the record's storage.
        for (int n = 1; n <= defs.FieldNum(); ++n) record.CopyFieldDef(defs, n);
        record.AllocateRecord();
        // One buffer serves all fields; the longest, N, has 20 bytes.
        std::vector<uint8_t> value(64);
        for (const reportwriter::tJsonValue& row : rows.Items[0].Members[0].second.Items) {
          reportwriter::FillRecord(record, row, "T");
          std::string line;
          for (int n = 1; n <= 5; ++n) {
            const tFieldSpec& f = kFields[n - 1];
            record.GetField(n, value.data());
            // Text is printed without the converter: trailing blanks are stripped, then the text
            // is filled up to its width, so 13 characters gain 7 blanks. Longer text isn't cut.
            if (f.type == ftAsciz) {
              std::string text(reinterpret_cast<const char*>(value.data()));
              while (!text.empty() && text.back() == ' ') text.pop_back();
              line += text;
              if (text.size() < f.width) line.append(f.width - text.size(), ' ');
            } else {
              // Dates are converted at width 8; the 10 in kFields reaches only the form's field.
              line += ValueToText(f.type, value.data(), f.type == ftDate ? 8 : f.width, 0x80, {}, f.decimals);
            }
          }
          doc.Line(line);
        }
        // Finishing the document comes before the clock is read, so its closing output is timed
        // too.
        direct_bytes = doc.Finish();
        theirs = bench::Micros() - start;
      }
    }
    pair.Add(ours / size, theirs / size);
  }
  // Guards against timing a run that printed next to nothing. The widths add up to 58, so 50 bytes
  // a line is a low bar: 5,000,000 bytes for 100,000 rows. The sizes are those of the last sample.
  if (ours_bytes < size * 50 || direct_bytes < size * 50) {
    std::fprintf(stderr, "too little text: %zu and %zu bytes\n", ours_bytes, direct_bytes);
    return 1;
  }
  std::printf("%u lines: form run %s us a line (%zu bytes), document directly %s us a line (%zu bytes)\n", size,
              pair.ours.Text("%.3f").c_str(), ours_bytes, pair.theirs.Text("%.3f").c_str(), direct_bytes);
  bench::Goals goals("Report form run");
  goals.Add("a line of five fields over " + std::to_string(size) + " rows / the document directly", pair.ratio, 2);
  goals.Print();
  // The form refers to the table in the database's schema, so it is released before the database
  // is disposed of.
  form.reset();
  provider.reset();
  tASubd* d = db;
  core::DisposeObject(d);
  reportwriter::DoneReportWriter();
  requests::DoneRequests();
  return 0;
}
