// The spreadsheet template report on an OOXML workbook: a template whose block row is filled
// for 10,000 data lines (three values a line, a title and a total), the whole run from the
// data file to the saved workbook, against the back end writing the same cells into a copy of
// the same template sheet in one pass, without markers, and saving it. Neither side syncs.
// Goal: ratio <= 2. Samples alternate sides.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/code_pages.h"
#include "core/runtime_init.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "print/print.h"

namespace {

constexpr int kRows = 10000;
constexpr int kSamples = 11;

struct tValues {
  std::string title, total;
  std::vector<std::string> n, name, sum;  // CP866
};

tValues MakeValues() {
  tValues v;
  v.title = "Заказы за январь";
  v.total = "1234567.75";
  for (int i = 0; i < kRows; ++i) {
    char sum[32];
    std::snprintf(sum, sizeof sum, "%.2f", i * 17.25);
    v.n.push_back(std::to_string(i + 1));
    v.name.push_back(std::string("Иванов Иван Иванович ") + std::to_string(i));
    v.sum.push_back(sum);
  }
  return v;
}

// The data file as a report form writes it: Windows text.
std::string DataFile(const tValues& v) {
  std::string data = "|SHEET:" + core::sOemToAnsi("Лист1") + "\r\n|0:TITLE:" +
                     core::sOemToAnsi(v.title) + "\r\n";
  for (int i = 0; i < kRows; ++i) {
    data += "|1:N:" + v.n[size_t(i)] + "|1:NAME:" + core::sOemToAnsi(v.name[size_t(i)]) +
            "|1:SUM:" + v.sum[size_t(i)] + "\r\n";
  }
  return data + "|0:TOTAL:" + v.total + "\r\n";
}

void MakeTemplate(const std::string& file) {
  print::tOoxmlSpreadsheet app;
  auto book = app.NewWorkbook();
  print::tSheet& s = book->Sheet(0);
  s.SetCellText(1, 1, "#TITLE#");
  s.SetCellText(2, 1, "#D1#");
  s.SetCellText(3, 1, "#N#");
  s.SetCellText(3, 2, "#NAME#");
  s.SetCellText(3, 3, "#SUM#");
  s.SetCellText(4, 1, "#1D#");
  s.SetCellText(5, 1, "Итого");
  s.SetCellText(5, 3, "#TOTAL#");
  book->Save(file);
}

// The same cells written straight into a copy of the template sheet.
void WriteDirectly(const tValues& v, const std::string& template_file, const std::string& out) {
  print::tOoxmlSpreadsheet app;
  auto source = app.OpenWorkbook(template_file);
  auto book = app.NewWorkbook();
  print::tSheet& s = book->AddSheetCopy(source->Sheet(0));
  book->DeleteSheet(0);
  s.DeleteRows(2, 4);
  s.SetCellText(1, 1, v.title);
  for (int i = 0; i < kRows; ++i) {
    s.SetCellText(2 + i, 1, v.n[size_t(i)]);
    s.SetCellText(2 + i, 2, v.name[size_t(i)]);
    s.SetCellText(2 + i, 3, v.sum[size_t(i)]);
  }
  s.SetCellText(2 + kRows, 1, "Итого");
  s.SetCellText(2 + kRows, 3, v.total);
  book->Save(out);
}

}  // namespace

int main() {
  core::InitRuntime();
  bench::PrintEnvironment("print_xls_template_bench");
  const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                          "/vt_xls_bench_" + std::to_string(platform::GetEnv().CurrentProcessId());
  platform::Env& env = platform::GetEnv();
  env.CreateDirectory(dir);
  const std::string tmpl = dir + "/tmpl.xlsx", data = dir + "/data.txt";
  const std::string ours_out = dir + "/ours.xlsx", theirs_out = dir + "/theirs.xlsx";
  const tValues values = MakeValues();
  MakeTemplate(tmpl);
  platform::WriteWholeFile(env, data, DataFile(values));
  const auto ours = [&] { print::CreateXLSByTemplate(data, {tmpl}, ours_out); };
  const auto theirs = [&] { WriteDirectly(values, tmpl, theirs_out); };
  ours();
  theirs();
  bench::Pair pair;
  for (int i = 0; i < kSamples; ++i) {
    double ours_us = 0, theirs_us = 0;
    const auto time_ours = [&] {
      const double start = bench::Micros();
      ours();
      ours_us = bench::Micros() - start;
    };
    const auto time_theirs = [&] {
      const double start = bench::Micros();
      theirs();
      theirs_us = bench::Micros() - start;
    };
    if (i % 2 == 0) {
      time_ours();
      time_theirs();
    } else {
      time_theirs();
      time_ours();
    }
    pair.Add(ours_us, theirs_us);
  }
  // Both workbooks hold the same cells.
  print::tOoxmlSpreadsheet app;
  auto a = app.OpenWorkbook(ours_out);
  auto b = app.OpenWorkbook(theirs_out);
  bool same = a->SheetCount() == 1 && b->SheetCount() == 1;
  for (int r = 1; same && r <= kRows + 3; ++r)
    for (int c = 1; c <= 3; ++c)
      same = same && a->Sheet(0).CellText(r, c) == b->Sheet(0).CellText(r, c);
  std::printf("load: %s\n", bench::LoadAverage().c_str());
  std::printf("%d rows: template report %s us; direct writing %s us; same cells: %s\n", kRows,
              pair.ours.Text("%.0f").c_str(), pair.theirs.Text("%.0f").c_str(),
              same ? "yes" : "NO");
  bench::Goals goals("the spreadsheet template report");
  goals.Add("template report / direct writing", pair.ratio, 2);
  goals.Print();
  for (const std::string& f : {tmpl, data, ours_out, theirs_out}) env.DeleteFile(f);
  env.RemoveDirectory(dir);
  core::DoneRuntime();
  return same ? 0 : 1;
}
