// Paging with data entry's browser handlers: 1,000 PgDn in a record browser in the technical
// mode (the technical columns, the users' names merged from USERS, the maximum-values panel
// under it) and in a browser whose lines come through the row cache (one text per record from
// a function of the owner), each against the plain table browser over the same table, in a
// window of 80 by 25 drawn into an in-memory screen. Every sample times both sides, order
// alternating. Goals: each at most 1.5 times the plain browser.
//   dataentry_handlers_bench [--quick] [--samples=N]   (--quick: 100,000 records)
#include <cstdio>
#include <string>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/coding.h"
#include "dataentry/row_source.h"
#include "dataentry/tech_info.h"

namespace {

using namespace dblayer;
using bench::Must;

constexpr int kPgDnPresses = 1000;
constexpr uint16_t kPgDn = 0x5100;
constexpr int kUsers = 50;

struct Offsets {
  uint32_t code = 0, who = 0, entered = 0, in_date = 0, in_time = 0, ch_date = 0, ch_time = 0;
} g_at;
uint32_t g_loaded = 0;

int16_t LoadWork(void*, uint8_t* b) {
  const uint32_t i = g_loaded++;
  core::PutU32(&b[3 + g_at.code], i + 1);
  std::snprintf(reinterpret_cast<char*>(&b[3]), 21, "N%07u", i);
  core::PutU32(&b[3 + g_at.who], 1 + i % kUsers);
  core::PutU32(&b[3 + g_at.entered], 1 + (i * 7) % kUsers);
  core::PutU16(&b[3 + g_at.in_date], uint16_t(50000 + i % 3000));
  core::PutU32(&b[3 + g_at.in_time], i % 86400);
  core::PutU16(&b[3 + g_at.ch_date], uint16_t(51000 + i % 3000));
  core::PutU32(&b[3 + g_at.ch_time], (i * 13) % 86400);
  return 1;
}

uint32_t g_user = 0;
uint32_t g_fio_offset = 0;
int16_t LoadUsers(void*, uint8_t* b) {
  const uint32_t i = g_user++;
  core::PutU32(&b[3], i + 1);
  std::snprintf(reinterpret_cast<char*>(&b[3 + g_fio_offset]), 21, "User%04u", i + 1);
  return 1;
}

// WORK: NAME (text 20), the code, the responsible user twice (plain and as "КтоВвел") and the
// arrival and change dates and times; USERS: the user's code and name (the sense field).
core::Owned<TSchemaDef> Description(const std::string& dir) {
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName("BENCH");
  def->PutDataBasePath(dir);
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def.get(), name, name, type, size, 0, "");
  };
  tpSchemaField* name = field("NAME", ftAsciz, 20);
  tpSchemaField* code = field("Код", ftLongInt, 10);
  tpSchemaField* who = field("Ответств.", ftLongInt, 10);
  tpSchemaField* fio = field("ФИО", ftAsciz, 20);
  tpSchemaField* in_date = field("ДатаПост.", ftDate, 10);
  tpSchemaField* in_time = field("ВремяПост.", ftTime, 8);
  tpSchemaField* ch_date = field("ДатаИзмен.", ftDate, 10);
  tpSchemaField* ch_time = field("ВремяИзмен", ftTime, 8);
  TSubSchema* users = CreateSubSchema(def.get(), "USERS", "", "");
  users->PutModeOpen(1);
  CreateSubSchemaField(users, who, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(users, fio, kFieldData | 0x10, "", "");
  TSubSchema* t = CreateSubSchema(def.get(), "WORK", "", "");
  t->PutModeOpen(1);
  CreateSubSchemaField(t, name, kFieldData, "", "");
  CreateSubSchemaField(t, code, kFieldData, "", "");
  CreateSubSchemaField(t, who, kFieldData, "", "");
  CreateSubSchemaField(t, who, kFieldData, "КтоВвел", "");
  for (tpSchemaField* f : {in_date, in_time, ch_date, ch_time}) CreateSubSchemaField(t, f, kFieldData, "", "");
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
  void Press(uint16_t key) {
    cellui::TEvent e;
    e.What = cellui::evKeyDown;
    e.KeyCode = key;
    DoHandleEvent(e);
  }
  std::vector<uint16_t> cells;
};

// A record browser of WORK in its own window on the screen.
browsers::tZnBrowser* BrowserWindow(Screen* screen, TSubd* db) {
  auto* win = new cellui::tWindow(cellui::tRect{{0, 0}, {80, 25}}, "WORK", 0);
  cellui::tScrollBar* h_bar = win->StandardScrollBar(cellui::sbHorizontal | cellui::sbHandleKeyboard);
  cellui::tScrollBar* v_bar = win->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  browsers::tZnBrowser* brw =
      browsers::CreateBrowser(cellui::tRect{{1, 1}, {79, 24}}, h_bar, v_bar, db->GetSubTable("WORK"));
  win->Insert(brw);
  screen->Insert(win);
  win->Select();
  brw->Select();
  screen->DrawView();
  return brw;
}

// The owner's text of a registry line: the record's fields joined, as many as the plain
// browser's line shows (the columns starting inside its width, each its display width and
// two blanks), so that both sides format the same values.
void RowText(void*, dblayer::tTable* table, int32_t, std::string& text, int32_t) {
  dblayer::tIARecord* rec = table->Rec();
  text.clear();
  int start = 0;
  for (int n = 1; n <= rec->FieldNum() && start < 78; ++n) {
    text += rec->FieldToStr(n) + ' ';
    start += rec->FullSize(n) + 2;
  }
}

double PgDnMicros(Screen* screen, browsers::tZnBrowser* brw, int presses) {
  brw->Owner->Select();
  brw->GoToLine(1);
  screen->DrawView();
  const double start = bench::Micros();
  for (int i = 0; i < presses; ++i) screen->Press(kPgDn);
  return (bench::Micros() - start) / presses;
}

struct Figures {
  bench::Pair tech, rows;
};

Figures Measure(bench::DbLayerRun& run, uint32_t size, int samples) {
  g_loaded = 0;
  g_user = 0;
  TSubd* db = bench::DbLayerRun::OpenFilled(Description(run.Dir()), "WORK", LoadWork, size);
  {
    TSubSchema* users = db->Schema()->FindSubSchemaAddr("USERS");
    DeleteTable(true, *users);
    Must("CreateTable", CreateTable(true, *users));
    Must("znLoadRecords", engine::znLoadRecords(SubSchFullName(*users), "", "", 0, LoadUsers, nullptr, kUsers));
  }
  auto* screen = new Screen();
  browsers::tZnBrowser* plain = BrowserWindow(screen, db);
  browsers::tZnBrowser* tech = BrowserWindow(screen, db);
  auto* handler = new dataentry::tbhTechInfo(tech);
  handler->SetBrwTechInfoMode(1);
  if (handler->Mode() != 1 || handler->Panel() == nullptr) std::fprintf(stderr, "the technical mode did not start\n");
  browsers::tZnBrowser* cached = BrowserWindow(screen, db);
  auto* source = new dataentry::tRowSource(cached, 20, 64);
  source->SetTextFunc(RowText, nullptr);
  const int presses = std::min<int>(kPgDnPresses, int(size / uint32_t(plain->Height)) - 1);
  Figures f;
  for (int s = 0; s < samples; ++s) {
    for (auto [pair, other] : {std::pair{&f.tech, tech}, std::pair{&f.rows, cached}}) {
      double ours = 0, theirs = 0;
      for (int k = 0; k < 2; ++k) {
        if ((k == 0) == (s % 2 == 0)) ours = PgDnMicros(screen, other, presses);
        else theirs = PgDnMicros(screen, plain, presses);
      }
      pair->Add(ours, theirs);
    }
  }
  cellui::DestroyView(screen);
  tASubd* d = db;
  core::DisposeObject(d);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  const uint32_t size = options.quick ? 100000 : 1000000;
  bench::PrintEnvironment("dataentry_handlers_bench");
  bench::DbLayerRun run("dataentry_handlers_bench");
  cellui::InitViews();
  browsers::InitBrowsers();
  {
    core::Owned<TSchemaDef> layout_def = Description(run.Dir());
    tSRecord work(layout_def->FindSubSchemaAddr("WORK"));
    g_at = {work.FieldOffset(2), work.FieldOffset(3), work.FieldOffset(4), work.FieldOffset(5),
            work.FieldOffset(6), work.FieldOffset(7), work.FieldOffset(8)};
    tSRecord users(layout_def->FindSubSchemaAddr("USERS"));
    g_fio_offset = users.FieldOffset(2);
  }
  const Figures f = Measure(run, size, options.samples);
  std::printf("%u records: PgDn technical %s us (plain %s), row cache %s us (plain %s)\n", size,
              f.tech.ours.Text("%.1f").c_str(), f.tech.theirs.Text("%.1f").c_str(),
              f.rows.ours.Text("%.1f").c_str(), f.rows.theirs.Text("%.1f").c_str());
  bench::Goals goals("dataentry_handlers_bench: 80 x 25, " + std::to_string(size) + " records, medians of " +
                     std::to_string(options.samples) + " samples");
  goals.Add("1,000 PgDn, technical mode / plain browser", f.tech.ratio, 1.5);
  goals.Add("1,000 PgDn, row cache / plain browser", f.rows.ratio, 1.5);
  goals.Print();
  browsers::DoneBrowsers();
  cellui::DoneViews();
  return 0;
}
