// Paging through a table in the table browser: a window of 80 by 25 drawn into an in-memory
// screen over a table of 10,000 and of 1,000,000 records. Timed: a screen of PgDn (1,000 in a
// row), a jump to the last screen (Ctrl+PgDn) and back to the first (Ctrl+PgUp), each beside
// the engine's batched reader reading the same rows (a seek, then the window's rows); a search
// for the text of the last record beside a plain scan of the rows with the same substring
// test. Every sample times both sides, order alternating. Goals: the browser's time per screen
// and per jump does not grow from 10,000 to 1,000,000 records (at most twice), and the search
// takes at most twice the plain scan.
//   browsers_paging_bench [--quick] [--samples=N]   (--quick: 10,000 and 100,000 records)
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/coding.h"

namespace {

using namespace dblayer;
using bench::Must;

constexpr int kPgDnPresses = 1000;
constexpr uint16_t kPgDn = 0x5100, kCtrlPgDn = 0x7600, kCtrlPgUp = 0x8400;

uint32_t g_loaded = 0;
uint32_t g_qty_offset = 0;
int16_t LoadSource(void*, uint8_t* b) {
  const uint32_t i = g_loaded++;
  std::snprintf(reinterpret_cast<char*>(&b[3]), 21, "N%07u", i);
  core::PutU32(&b[3 + g_qty_offset], i % 1000);
  return 1;
}

// Table T of NAME (text 20) and QTY (long).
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

// The in-memory screen of 80 by 25 the views draw into.
class Screen : public cellui::tGroup {
 public:
  Screen() : tGroup(cellui::tRect{{0, 0}, {80, 25}}), cells(80 * 25, 0) {
    Options |= cellui::ofConsoleOutput;
    State |= cellui::sfExposed | cellui::sfSelected | cellui::sfFocused | cellui::sfActive;
  }
  void WriteConsoleLine(int x, int y, const uint16_t* c, int count) override {
    for (int i = 0; i < count; ++i) cells[size_t(y) * 80 + size_t(x + i)] = c[i];
  }
  void Press(uint16_t key, uint16_t shift = 0) {
    cellui::TEvent e;
    e.What = cellui::evKeyDown;
    e.KeyCode = key;
    e.ShiftState = shift;
    DoHandleEvent(e);
  }
  std::vector<uint16_t> cells;
};

// The reader's side: the rows of a window from `first` (0-based), read after a seek.
struct Reader {
  explicit Reader(engine::tTableHandle h, uint32_t row_length)
      : result(GetAllRecBCB(h)), rows(size_t{row_length} * 1000), length(row_length) {
    Must("znOldOpenResults", engine::znOldOpenResults(result.get()));
  }
  uint64_t Window(int64_t first, int32_t count) {
    Must("znSeekResults", engine::znSeekResults(result.get(), first, 0));
    const int32_t got = engine::znReadResults(result.get(), rows.data(), count);
    uint64_t sum = 0;
    for (int32_t k = 0; k < got; ++k) sum += core::GetU32(&rows[size_t(k) * length + g_qty_offset]);
    return sum;
  }
  // The first row whose NAME holds the text, by the browser's own substring test; -1: none.
  int64_t Find(const std::vector<std::string>& alternatives) {
    Must("znSeekResults", engine::znSeekResults(result.get(), 0, 0));
    int64_t row = 0;
    for (int32_t got; (got = engine::znReadResults(result.get(), rows.data(), 1000)) > 0;)
      for (int32_t k = 0; k < got; ++k, ++row) {
        const char* name = reinterpret_cast<const char*>(&rows[size_t(k) * length]);
        const std::string text(name, strnlen(name, 20));
        size_t which = 0;
        if (browsers::FindAlternative(text, alternatives, browsers::soCaseSensitive, 0,
                                      int(text.size()), which) >= 0)
          return row;
      }
    return -1;
  }
  ResultPtr result;
  std::vector<uint8_t> rows;
  uint32_t length;
};

struct Figures {
  bench::Pair pgdn, jump, search;
};

Figures Measure(bench::DbLayerRun& run, uint32_t size, int samples) {
  g_loaded = 0;
  TSubd* db = bench::DbLayerRun::OpenFilled(Description(run.Dir()), "T", LoadSource, size);
  const engine::tTableHandle h = db->SubSchemaOpen("T")->GetHandle();
  auto* screen = new Screen();
  auto* win = new cellui::tWindow(cellui::tRect{{0, 0}, {80, 25}}, "T", 0);
  cellui::tScrollBar* h_bar =
      win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
  cellui::tScrollBar* v_bar = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  auto* brw = new browsers::tZnBrowser(cellui::tRect{{1, 1}, {79, 24}}, h_bar, v_bar,
                                       db->GetSubTable("T"));
  brw->AfterConstruction();
  win->Insert(brw);
  screen->Insert(win);
  win->Select();
  brw->Select();
  screen->DrawView();
  const int32_t rows = brw->Height;
  Reader reader(h, brw->GetData()->OwnPIRec()->RecordLen());
  char needle[32];
  std::snprintf(needle, sizeof needle, "N%07u", size - 1);
  const std::vector<std::string> alternatives = browsers::SearchAlternativesOf(needle);

  // PgDn 1,000 times, or as many times as the table has screens below the first.
  const int presses = std::min<int>(kPgDnPresses, int(size / uint32_t(rows)) - 1);
  Figures f;
  uint64_t sink = 0;
  for (int s = 0; s < samples; ++s) {
    double ours = 0, theirs = 0;
    // A screen of PgDn.
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (s % 2 == 0)) {
        brw->GoToLine(1);
        const double start = bench::Micros();
        for (int i = 0; i < presses; ++i) screen->Press(kPgDn);
        ours = (bench::Micros() - start) / presses;
      } else {
        const double start = bench::Micros();
        for (int i = 0; i < presses; ++i) sink += reader.Window(int64_t(i + 1) * rows, rows);
        theirs = (bench::Micros() - start) / presses;
      }
    }
    f.pgdn.Add(ours, theirs);
    // To the last screen and back to the first.
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (s % 2 == 0)) {
        brw->GoToLine(1);
        screen->DrawView();
        const double start = bench::Micros();
        screen->Press(kCtrlPgDn, cellui::kbCtrl);
        screen->Press(kCtrlPgUp, cellui::kbCtrl);
        ours = (bench::Micros() - start) / 2;
        if (brw->CurrentLine() != 1) std::fprintf(stderr, "Ctrl+PgUp did not reach the top\n");
      } else {
        const double start = bench::Micros();
        sink += reader.Window(int64_t(size) - rows, rows);
        sink += reader.Window(0, rows);
        theirs = (bench::Micros() - start) / 2;
      }
    }
    f.jump.Add(ours, theirs);
    // The text of the last record.
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (s % 2 == 0)) {
        brw->SearchAlternatives = alternatives;
        const double start = bench::Micros();
        const bool found = brw->MakeSearch(1, browsers::soCaseSensitive, brw->Limit.Y, 0);
        ours = bench::Micros() - start;
        if (!found || brw->FoundStartLine != int32_t(size))
          std::fprintf(stderr, "the browser's search missed the last record\n");
      } else {
        const double start = bench::Micros();
        const int64_t row = reader.Find(alternatives);
        theirs = bench::Micros() - start;
        if (row != int64_t(size) - 1) std::fprintf(stderr, "the scan missed the last record\n");
      }
    }
    f.search.Add(ours, theirs);
  }
  if (sink == 42) std::printf(" ");
  reader.result.reset();
  cellui::DestroyView(screen);
  tASubd* d = db;
  core::DisposeObject(d);
  return f;
}

// Per-sample quotients of two series taken side by side.
bench::Samples Quotients(const bench::Samples& a, const bench::Samples& b) {
  bench::Samples q;
  for (size_t i = 0; i < a.values.size() && i < b.values.size(); ++i)
    q.Add(b.values[i] > 0 ? a.values[i] / b.values[i] : 0);
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  const uint32_t small = 10000, large = options.quick ? 100000 : 1000000;
  bench::PrintEnvironment("browsers_paging_bench");
  bench::DbLayerRun run("browsers_paging_bench");
  cellui::InitViews();
  browsers::InitBrowsers();
  {
    core::Owned<TSchemaDef> layout_def = Description(run.Dir());
    tSRecord layout(layout_def->FindSubSchemaAddr("T"));
    g_qty_offset = layout.FieldOffset(2);
  }
  const Figures a = Measure(run, small, options.samples);
  const Figures b = Measure(run, large, options.samples);
  for (const auto& [size, f] : {std::pair{small, &a}, std::pair{large, &b}}) {
    std::printf("%u records: PgDn %s us per screen (reader %s), jump %s us (reader %s), "
                "search %s us (scan %s)\n",
                size, f->pgdn.ours.Text("%.1f").c_str(), f->pgdn.theirs.Text("%.1f").c_str(),
                f->jump.ours.Text("%.1f").c_str(), f->jump.theirs.Text("%.1f").c_str(),
                f->search.ours.Text("%.0f").c_str(), f->search.theirs.Text("%.0f").c_str());
  }
  const std::string big = std::to_string(large);
  bench::Goals goals("browsers_paging_bench: 80 x 25, medians of " +
                     std::to_string(options.samples) + " samples");
  goals.Info("PgDn, browser / reader, " + std::to_string(small), a.pgdn.ratio);
  goals.Info("PgDn, browser / reader, " + big, b.pgdn.ratio);
  goals.Add("PgDn per screen, " + big + " / " + std::to_string(small) + " records",
            Quotients(b.pgdn.ours, a.pgdn.ours), 2.0);
  goals.Info("Ctrl+PgDn/PgUp, browser / reader, " + std::to_string(small), a.jump.ratio);
  goals.Info("Ctrl+PgDn/PgUp, browser / reader, " + big, b.jump.ratio);
  goals.Add("Ctrl+PgDn/PgUp per jump, " + big + " / " + std::to_string(small) + " records",
            Quotients(b.jump.ours, a.jump.ours), 2.0);
  goals.Add("search for the last record, browser / plain scan, " + big, b.search.ratio, 2.0);
  goals.Print();
  browsers::DoneBrowsers();
  cellui::DoneViews();
  return 0;
}
