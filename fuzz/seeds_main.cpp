// Writes the seed inputs of the fuzz targets with the system's own writers:
//   fuzz_seeds <corpus directory>
// Each target's seeds go to <corpus directory>/<target>/seed-<n>, replacing older ones.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "browsers/code_browser.h"
#include "browsers/full_form_br.h"
#include "browsers/link_win_info.h"
#include "cellui/cellui.h"
#include "cellui/history.h"
#include "core/collections.h"
#include "core/compressed_streams.h"
#include "core/named_item_file.h"
#include "core/project_info.h"
#include "core/resource_file.h"
#include "core/short_strings.h"
#include "dataentry/text_windows.h"
#include "dblayer/dblayer.h"
#include "dialogs/desktop_file.h"
#include "dialogs/dialogs.h"
#include "dialogs/file_editor.h"
#include "dialogs/macros.h"
#include "dialogs/text_viewer.h"
#include "engine/byte_order.h"
#include "engine/number_table.h"
#include "engine/table.h"
#include "engine/trans_log.h"
#include "packer/pack_options.h"
#include "fuzz/core_support.h"
#include "fuzz/dialog_support.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/page_cache_support.h"
#include "fuzz/table_support.h"
#include "platform/env.h"
#include "project/project.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_root;
bool g_ok = true;

void Seed(const std::string& target, int n, const Bytes& bytes) {
  const std::string dir = g_root + "/" + target;
  platform::GetEnv().CreateDirectory(dir);
  const std::string name = dir + "/seed-" + std::to_string(n);
  if (!fuzz::WriteWholeFile(name, bytes.data(), bytes.size())) {
    std::fprintf(stderr, "cannot write %s\n", name.c_str());
    g_ok = false;
  }
}

Bytes BytesOf(core::tStream& s) {
  Bytes bytes(static_cast<size_t>(s.GetSize()));
  s.Seek(0);
  if (!bytes.empty()) s.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

core::tStringCollection* Strings(std::initializer_list<const char*> texts) {
  auto* c = new core::tStringCollection(4, 4);
  for (const char* t : texts) c->Insert(const_cast<uint8_t*>(core::NewShortStr(t)));
  return c;
}

// Three nodes in a ring, the first with a rider attached.
core::tCollection* Ring() {
  auto* c = new core::tCollection(4, 4);
  fuzz::FuzzNode* nodes[3];
  for (uint8_t i = 0; i < 3; ++i) {
    nodes[i] = new fuzz::FuzzNode;
    nodes[i]->id = i;
    c->Insert(nodes[i]);
  }
  for (int i = 0; i < 3; ++i) nodes[i]->peer = nodes[(i + 1) % 3];
  new fuzz::FuzzRider(nodes[0]);
  return c;
}

Bytes Stored(core::tSObject* object) {
  core::tRamStream s(0, 4096);
  s.Put(object);
  fuzz::Free(object);
  return BytesOf(s);
}

void ObjectSeeds() {
  Seed("object_stream", 1, Stored(Strings({"alpha", "beta", "кот"})));
  auto* outer = new core::tCollection(2, 2);
  outer->Insert(Strings({"x"}));
  outer->Insert(new core::tCollection(0, 0));
  Seed("object_stream", 2, Stored(outer));
  Seed("object_graph", 1, Stored(Ring()));
}

void ResourceSeeds() {
  auto* stream = new core::tRamStream(0, 4096);
  core::tSObject* file = new core::tResourceFile(stream);
  auto& rf = static_cast<core::tResourceFile&>(*file);
  auto* nested = new core::tCollection(2, 2);
  nested->Insert(Strings({"x", "y"}));
  for (auto [key, object] : {std::pair<const char*, core::tSObject*>{"STRINGS", Strings({"one", "two"})},
                             {"NESTED", nested}}) {
    rf.Put(key, object);
    fuzz::Free(object);
  }
  core::tResourceLabel label;
  label.Numbers[0] = label.Numbers[1] = 2;
  rf.SetLabel(label);
  rf.Flush();
  Seed("resource_file", 1, BytesOf(*stream));
  fuzz::Free(file);
}

void NamedItemSeeds() {
  // Written in place, since the stream is no file, through a work copy in the current
  // directory.
  platform::GetEnv().SetCurrentDirectory(fuzz::ScratchDir());
  auto* stream = new core::tRamStream(0, 4096);
  core::tSObject* file = new core::tResFile(stream, false);
  auto& rf = static_cast<core::tResFile&>(*file);
  rf.GetStore(core::OrdinalName(55), "CONFIG")->WriteString("project settings");
  rf.FinishStore("CONFIG");
  rf.GetStore("TEXT", core::OrdinalName(7))->WriteString("Кот");
  rf.FinishStore(core::OrdinalName(7));
  rf.Flush();
  Seed("named_item_file", 1, BytesOf(*stream));
  fuzz::Free(file);
}

void CompressedSeeds() {
  for (uint8_t encipher : {0, 1}) {
    core::tRamStream base(0, 4096);
    {
      core::TCompressionStream packer(core::TCompressionLevel::clDefault, encipher != 0, &base);
      const std::string text = "Вы желаете прервать процесс ? 0123456789 0123456789 0123456789";
      packer.Write(text.data(), static_cast<uint16_t>(text.size()));
      packer.Finish();
    }
    Bytes bytes = BytesOf(base);
    bytes.insert(bytes.begin(), encipher);
    Seed("compressed_stream", encipher + 1, bytes);
  }
}

void EngineSeeds() {
  const auto& files = fuzz::SeedTableFiles();
  const char* const kTargets[] = {"table_head", "table_assoc", "table_data", "table_log",
                                  "table_images"};
  for (int kind = engine::kTfHead; kind <= engine::kTfImages; ++kind)
    Seed(kTargets[kind], 1, files.at(kind));
  Seed("table_index", 1, fuzz::SeedIndexArea());
  // A pack of ten records that dropped the 3rd and the 7th.
  engine::tNumberTableHead head;
  head.const_records = 8;
  head.total = 10;
  head.added = 2;
  head.live = 8;
  Bytes numbers(engine::kNumberTableHeadSize);
  engine::WriteNumberTableHead(head, numbers.data());
  for (uint32_t old = 1, next = 1; old <= 10; ++old) {
    const uint32_t n = old == 3 || old == 7 ? 0 : next++;
    for (int b = 0; b < 4; ++b) numbers.push_back(static_cast<uint8_t>(n >> (8 * b)));
  }
  Seed("number_table", 1, numbers);
  Seed("trans_log", 1, engine::EncodeTransLog({}));
  engine::tTransData one{"ST1", engine::MakeTransId(1, 0x20000000), {"/DATA/T", "/DATA/U"}};
  engine::tTransData two{"ST2", engine::MakeTransId(2, 0x20000100), {"/DATA/V"}};
  Seed("trans_log", 2, engine::EncodeTransLog({one, two}));
}

void PoolSeeds() {
  fuzz::RunCache(
      "PPool_A", nullptr, 0, [](const std::string& directory) {
        Bytes pool, dictionary;
        if (fuzz::ReadWholeFile(directory + "PPool_A", pool)) {
          // The area as the pool uses it; the rest of the file is unused room.
          pool.resize(std::min(pool.size(), size_t{32} + engine::GetU32(&pool[16])));
          Seed("page_cache", 1, pool);
        }
        if (fuzz::ReadWholeFile(directory + "DBCDict", dictionary)) {
          dictionary.resize(std::min<size_t>(dictionary.size(), engine::GetU32(&dictionary[4])));
          Seed("cache_dictionary", 1, dictionary);
        }
      });
}

void SchemaSeeds() {
  using namespace dblayer;
  fuzz::StartDbLayer();
  TSchemaDef def;
  def.PutDataBaseTitle("Учёт");
  tpSchemaField* name = CreateSchemaField(&def, "Имя", "Имя клиента", ftAsciz, 30, 0x11, "");
  auto* code = static_cast<TpSchemaSpecField*>(CreateSchemaField(&def, "КОД", "", ftCode, 3, 0, ""));
  code->PutCharacteristic(2);
  auto* sum = static_cast<TpSchemaRealField*>(CreateSchemaField(&def, "SUM", "", ftDouble, 0, 0, ""));
  sum->PutFieldDecimals(2);
  TSubSchema* clients = CreateSubSchema(&def, "CLIENTS", "Клиенты", "DATA");
  CreateSubSchemaField(clients, code, kFieldMain | kFieldKey, "", "");
  CreateSubSchemaField(clients, name, kFieldData, "ФИО", "Фамилия");
  CreateSubSchemaField(clients, sum, kFieldData, "", "");
  TSubSchema* orders = CreateSubSchema(&def, "ORDERS", "", "");
  CreateSubSchemaField(orders, code, kFieldRef, "", "");
  def.ConstrAliases();
  auto* project = new TProject("MAIN");
  project->Tables() = {clients, orders};
  def.AddProject(project);
  core::tRamStream s(0, 4096);
  SchemaDefToStream(def, &s);
  Seed("schema_file", 1, BytesOf(s));
}

// The windows of every stored kind on the desktop: a list with its bar, a dialog with its
// controls, an editor, a text viewer, the calculator and the calendar.
void AddEveryWindow() {
  using cellui::tRect;
  cellui::TDeskTop* desk = cellui::Desktop();
  auto* list_window = new cellui::tWindow(tRect{{0, 0}, {30, 10}}, "Список", 1);
  cellui::tScrollBar* bar =
      list_window->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  auto* list = new cellui::tListBox(tRect{{1, 1}, {28, 9}}, 2, bar);
  list_window->Insert(list);
  list->NewList(Strings({"один", "два", "три", "четыре"}));
  desk->Insert(list_window);
  auto* dialog = new cellui::tDialog(tRect{{5, 3}, {60, 18}}, "Диалог");
  auto* input = new cellui::tInputLine(tRect{{12, 2}, {40, 3}}, 30);
  dialog->Insert(input);
  dialog->Insert(new cellui::tLabel(tRect{{2, 2}, {11, 3}}, "~И~мя:", input));
  dialog->Insert(new cellui::tHistory(tRect{{40, 2}, {43, 3}}, 1, input));
  dialog->Insert(new cellui::tCheckBoxes(
      tRect{{2, 4}, {25, 6}}, cellui::NewSItem("~П~ервый", cellui::NewSItem("~В~торой", nullptr))));
  dialog->Insert(new cellui::tRadioButtons(
      tRect{{27, 4}, {50, 6}}, cellui::NewSItem("~Д~а", cellui::NewSItem("~Н~ет", nullptr))));
  dialog->Insert(new cellui::tStaticText(tRect{{2, 7}, {50, 8}}, "Текст"));
  dialog->Insert(
      new cellui::tButton(tRect{{2, 10}, {14, 12}}, "~О~К", cellui::cmOK, cellui::bfDefault));
  desk->Insert(dialog);
  desk->Insert(new dialogs::TEditWindow(tRect{{0, 0}, {60, 15}}, "", 2));
  auto* viewer_window = new cellui::tWindow(tRect{{10, 5}, {70, 20}}, "Просмотр", 3);
  viewer_window->Insert(
      dialogs::TTextBrowser::OpenFile(tRect{{1, 1}, {59, 14}}, nullptr, nullptr, "NUL"));
  desk->Insert(viewer_window);
  desk->Insert(cellui::BuildCalculatorWindow());
  desk->Insert(cellui::BuildCalendarWindow());
}

// The shell's text windows: the filtered viewer over a stream and the editor of a file (both
// name files that the fuzz target's empty file system lacks).
void AddTextWindows() {
  dataentry::RegisterTextWindowTypes();
  cellui::TDeskTop* desk = cellui::Desktop();
  auto* text = new core::tRamStream(1, 1, 2048);
  text->WriteRaw("#65#66\r\n", 8);
  text->Seek(0);
  cellui::tWindow* viewer = dataentry::StreamViewWin(text);
  if (auto* b = dynamic_cast<dataentry::tFTextBrowser*>(viewer->Current)) {
    b->FileName = "R.TXT";
    b->HideEditSwitch = true;
  }
  desk->Insert(viewer);
  if (cellui::tWindow* editor = dataentry::FileEditWin("")) desk->Insert(editor);
}

// A full-information window whose form has lines of every type and elements of every kind;
// without a table, so that a desktop read with no database open reads the whole form.
void AddFullFormWindow() {
  using cellui::tRect;
  auto* w = new browsers::tFullFormWindow(tRect{{0, 0}, {50, 12}}, browsers::kFullInfoTitle, 0);
  w->StandardScrollBar(cellui::sbVertical | cellui::sbHandleKeyboard);
  // No leading browser: the form as a stream reads it back.
  auto* b = new browsers::tFullFormBr();
  b->Locate(tRect{{1, 1}, {49, 11}});
  using browsers::tFFEl;
  using browsers::tFFStr;
  const tFFEl text{browsers::ffText, 0, 12, 0, browsers::ffCentre, "Заголовок"};
  const tFFEl gap{browsers::ffGap, 0, 2, 0, 0, {}};
  const tFFEl value{browsers::ffValue, 1, 20, 2, browsers::ffRight, {}};
  const tFFEl piece{browsers::ffPiece, 1, 8, 0, browsers::ffLeft, {}};
  const tFFEl name{browsers::ffFullName, 1, 10, 0, browsers::ffLeft, {}};
  b->Form.clear();
  for (uint8_t type = 0; type <= 5; ++type)
    b->Form.push_back(tFFStr{type, {text, gap, name, value, piece, browsers::ClosingElement()}});
  b->Form.push_back(browsers::ClosingLine());
  w->Insert(b);
  cellui::Desktop()->Insert(w);
}

// Desktops as the application writes them on a headless screen: no windows, the macros and
// the input history, windows of every kind.
void DesktopSeeds() {
  for (int n = 1; n <= 5; ++n) {
    if (n == 2) {
      dialogs::MacroSystem()->Macros->PutMacro(
          new dialogs::tMacroDef({0x3F00, 0}, {{0x1E61, 0}, {0x3062, 0}}, "два"));
      dialogs::MacroSystem()->Macros->PutMacro(new dialogs::tMacroDef({0x6200, 4}, {{0x1C0D, 0}}, ""));
      cellui::HistoryAdd(120, "A.DSK");
      cellui::HistoryAdd(1, "комментарий");
    }
    if (n == 3) AddEveryWindow();
    if (n == 4) AddTextWindows();
    if (n == 5) {
      fuzz::EmptyDesktop();
      browsers::InitBrowsers();  // the stored classes of the window and its browser
      AddFullFormWindow();
    }
    core::tRamStream s(0, 4096);
    const std::string sig = dialogs::DesktopSignature();
    s.WriteRaw(sig.data(), sig.size());
    dialogs::SaveDesktopToStream(s);
    Seed("desktop_file", n, BytesOf(s));
  }
  cellui::ClearHistory();
  fuzz::EmptyDesktop();
}

// A lock file and its volume 0 as a table's storage writes them: resources stored plain,
// marked compressed and enciphered.
void BinDataSeeds() {
  const std::string dir = fuzz::FreshDir("bin_data_seed");
  const std::string lock = dir + "/DOCS.ZVL";
  {
    dblayer::tBinDataStorage storage;
    storage.SetCryptoKey("FUZZKEY");
    storage.Reset(lock, true, true);
    const std::string texts[] = {"Кот", std::string(300, 'x'), "0123456789"};
    uint8_t flags = 0;
    for (const std::string& text : texts) {
      core::tRamStream source(0, 4096);
      source.WriteRaw(text.data(), text.size());
      source.Seek(0);
      dblayer::tBinDataAddress address;
      storage.Locked([&] { storage.PutData(&source, int32_t(text.size()), address, flags++); });
    }
    storage.Close();
  }
  Bytes lock_bytes, volume;
  if (!fuzz::ReadWholeFile(lock, lock_bytes) ||
      !fuzz::ReadWholeFile(dblayer::GetPartName(lock, 0), volume)) {
    g_ok = false;
    return;
  }
  lock_bytes.insert(lock_bytes.end(), volume.begin(), volume.end());
  Seed("bin_data", 1, lock_bytes);
}

// A memory record with a field of every type and a value in each, as its stream form.
void RecordSeeds() {
  using namespace dblayer;
  auto* r = new tMemRecord(22, "ALL", "ALL");
  for (uint8_t type = ftAsciz; type <= ftBinary; ++type) {
    const bool sized = type == ftAsciz || type == ftMemo || type == ftString || type == ftCode ||
                       type == ftBinary || type == ftBlock32;
    r->AddField(type, sized ? 8 : 0, "F" + std::to_string(type));
  }
  r->AllocateRecord();
  for (int n = 1; n <= r->FieldNum(); ++n) {
    std::vector<uint8_t> value(r->FieldLen(n) + 1, 0);
    for (size_t i = 0; i + 1 < value.size(); ++i) value[i] = uint8_t(0x31 + i);
    r->SetField(n, value.data());
  }
  Seed("record_stream", 1, Stored(r));
}

// A key, a start and text enciphered with that key.
void LayerStreamSeeds() {
  Bytes bytes = {'F', 'U', 'Z', 'Z', 'K', 'E', 'Y', 0, 3};
  core::tRamStream sealed(0, 4096);
  {
    dblayer::tCryptoStream writer(&sealed, "FUZZKEY", true);
    const std::string text = "Вы желаете прервать процесс ? 0123456789";
    writer.WriteRaw(text.data(), text.size());
  }
  const Bytes body = BytesOf(sealed);
  bytes.insert(bytes.end(), body.begin(), body.end());
  Seed("layer_streams", 1, bytes);
}

// The project configuration as the program writes it: the window parameters and the packing
// options in the record.
void ConfigSeeds() {
  core::TFileVersionInfo info;
  info.internal_name = info.project_name = "FUZZ";
  core::RegisterProgramVersionInfo(info);
  core::PrepareProjectInfo();
  project::InitProject();
  packer::InitPackOptions();
  project::InitConfigure();
  packer::tPackOptions options;
  options.data_base = "C:\\BASE\\BASE.ZST";
  options.temp_directory = "D:\\TEMP";
  options.times = "01:00-05:00";
  options.log_table = "ЖУРНАЛ";
  options.unit = 1;
  packer::WritePackOptions(options, *project::ConfigRecord());
  // Part 0 holds the window's size, part 1 its position.
  for (uint8_t part : {uint8_t{0}, uint8_t{1}}) {
    const std::string name = fuzz::FreshDir("config_seed") + "/FUZZ.CNF";
    project::WriteConfig(name, part);
    Bytes bytes;
    if (!fuzz::ReadWholeFile(name, bytes)) g_ok = false;
    Seed("config_file", part + 1, bytes);
  }
}

}  // namespace

// A browser window's heading and indicator inside a group, with the bars they refer to.
void BrowserSeeds() {
  browsers::InitBrowsers();
  auto* header = new browsers::tBrHeader(cellui::tRect{{0, 0}, {20, 2}}, nullptr);
  header->SetHeadline(Strings({"Код \xB3 Имя", "1   \xB3 2"}));
  Seed("browser_views", 1, Stored(header));
  auto* group = new cellui::tGroup(cellui::tRect{{0, 0}, {40, 10}});
  auto* v_bar = new cellui::tScrollBar(cellui::tRect{{39, 0}, {40, 9}});
  auto* h_bar = new cellui::tScrollBar(cellui::tRect{{13, 9}, {39, 10}});
  group->Insert(v_bar);
  group->Insert(h_bar);
  auto* ind = new browsers::tBrNumInd(cellui::tRect{{0, 9}, {13, 10}}, 0, v_bar);
  ind->LastValue = 600;
  ind->CurValue = 12;
  group->Insert(ind);
  group->Insert(new browsers::tBrHeader(cellui::tRect{{0, 0}, {39, 1}}, h_bar));
  Seed("browser_views", 2, Stored(group));
  auto* links = new core::tCollection(2, 2);
  links->Insert(new browsers::tLinkWinInfo(nullptr, 4, 9, browsers::lkByKey,
                                           std::string("Код\0PERS", 8), "Имя"));
  Seed("browser_views", 3, Stored(links));
  // A code-table browser whose selecting part is an empty block (passed over, as a later
  // version would be), so that its own block of version 0 is read without a database.
  auto* codes = new browsers::tCodeBrowser();
  codes->PictureMode = browsers::cpOnCode;
  Bytes tree = Stored(codes);
  for (size_t at = 0; at + 5 <= tree.size(); ++at) {
    if (tree[at] != 0xFA || tree[at + 1] != browsers::kZnSBrowserVersion || tree[at + 4] != 0xFB)
      continue;
    const size_t length = size_t(tree[at + 2]) | size_t(tree[at + 3]) << 8;
    Bytes cut(tree.begin(), tree.begin() + std::ptrdiff_t(at));
    cut.insert(cut.end(), {0xFA, 0x00, 0x05, 0x00, 0xFB});
    cut.insert(cut.end(), tree.begin() + std::ptrdiff_t(at + length), tree.end());
    Seed("browser_views", 4, cut);
    break;
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus directory>\n");
    return 2;
  }
  g_root = argv[1];
  fuzz::StartCore();
  fuzz::RegisterGraphClasses();
  ObjectSeeds();
  ResourceSeeds();
  NamedItemSeeds();
  CompressedSeeds();
  EngineSeeds();
  PoolSeeds();
  SchemaSeeds();
  BinDataSeeds();
  RecordSeeds();
  LayerStreamSeeds();
  fuzz::StartDesktop();
  int dialog_seed = 0;
  for (const Bytes& form : fuzz::DialogSeedForms()) Seed("dialog_forms", ++dialog_seed, form);
  DesktopSeeds();
  ConfigSeeds();
  BrowserSeeds();
  return g_ok ? 0 : 1;
}
