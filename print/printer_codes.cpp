/*
 * Keeps a map from printer names to one-byte codes and reports which printers, ports and plug-in
 * drivers are present. The first hold creates the map and ties it to the configuration events;
 * from then on a configuration read can replace the map and a write can store it, until the last
 * release undoes both. Checking the forms printer's settings combines that map with the printer
 * list, the device folder, the plug-ins and the main database. DonePrinterInfo clears the map and
 * the plug-in list together.
 */
#include "print/printer_codes.h"

#include <algorithm>
#include <cstring>

#include "cellui/cellui.h"
#include "dblayer/dblayer.h"
#include "platform/env.h"
#include "print/printer_filter.h"
#include "project/project.h"

namespace print {

VT_DEFINE_CLASS(tPrinterInfoCollection, core::tSortedCollection, 0)

namespace {

// One code byte, one length byte and up to 255 name bytes: 1 + 1 + 255 = 257. Streams carry the
// record whole, so another size would no longer match maps already stored.
constexpr size_t kRecordBytes = 257;
constexpr size_t kTextField = 256;
constexpr uint32_t kErrorFileNotFound = 2, kErrorPathNotFound = 3;

// A record: the code, then the name as a short string.
struct tPrinterRecord {
  uint8_t bytes[kRecordBytes];
  uint8_t Code() const { return bytes[0]; }
  std::string_view Name() const {
    return std::string_view(reinterpret_cast<const char*>(bytes + 2), bytes[1]);
  }
};

// The caller owns the result. A name is cut at 255 bytes because its length must fit one byte.
// "LP1" with code 7 becomes 7, 3, 'L', 'P', '1' and then zeros, which keep the unused tail defined
// when the whole record is written.
tPrinterRecord* NewRecord(std::string_view name, uint8_t code) {
  auto* r = new tPrinterRecord;
  std::memset(r->bytes, 0, sizeof r->bytes);
  const size_t n = std::min<size_t>(name.size(), 255);
  r->bytes[0] = code;
  r->bytes[1] = uint8_t(n);
  std::memcpy(r->bytes + 2, name.data(), n);
  return r;
}

tPrinterInfoCollection* g_map = nullptr;

std::string ConfigText(std::string_view field) {
  char value[kTextField + 8] = {};
  if (!project::TryGetDefaults(field, value)) return std::string();
  // Ends the text even when the field fills all 256 bytes.
  value[kTextField] = '\0';
  return std::string(core::TrimSp(value));
}

bool ConfigFlag(std::string_view field) {
  uint8_t value[8] = {};
  return project::TryGetDefaults(field, value) && value[0] != 0;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The result of the last scan. The flag below tells "scanned, nothing found" from "not scanned
// yet".
std::vector<tSpiDriver> g_drivers;
bool g_drivers_scanned = false;

}  // namespace

// ---- The map ------------------------------------------------------------------------------

int tPrinterInfoCollection::Compare(const void* key1, const void* key2) {
  // The order is bytewise and case matters, so "HP" and "hp" are separate entries. The code takes
  // no part, which lets a key with code 0 find a record with any code.
  const std::string_view a = static_cast<const tPrinterRecord*>(key1)->Name();
  const std::string_view b = static_cast<const tPrinterRecord*>(key2)->Name();
  return a < b ? -1 : a > b ? 1 : 0;
}

void tPrinterInfoCollection::FreeItem(void* item) { delete static_cast<tPrinterRecord*>(item); }

void* tPrinterInfoCollection::GetItem(core::tStream& stream) {
  auto* r = new tPrinterRecord;
  // Nothing else owns the record yet, so a failed read has to free it before the exception goes
  // on.
  try {
    stream.Read(r->bytes, uint16_t(kRecordBytes));
  } catch (...) {
    delete r;
    throw;
  }
  return r;
}

void tPrinterInfoCollection::PutItem(core::tStream& stream, void* item) {
  stream.Write(static_cast<tPrinterRecord*>(item)->bytes, uint16_t(kRecordBytes));
}

uint8_t tPrinterInfoCollection::CodeOf(std::string_view name) {
  std::unique_ptr<tPrinterRecord> key(NewRecord(name, 0));
  int index = 0;
  if (!Search(key.get(), index)) return 0;
  return static_cast<tPrinterRecord*>(At(index))->Code();
}

// One entry per name is kept. Code 0 is never stored, because CodeOf uses 0 to say that a name has
// no entry.
void tPrinterInfoCollection::SetCode(std::string_view name, uint8_t code) {
  std::unique_ptr<tPrinterRecord> key(NewRecord(name, code));
  int index = 0;
  if (Search(key.get(), index)) {
    if (code == 0) {
      AtFree(index);
    } else {
      // Changing the code in place is fine for the sort order, which depends on the name alone.
      static_cast<tPrinterRecord*>(At(index))->bytes[0] = code;
    }
    return;
  }
  if (code == 0) return;
  // A failed Search leaves the place for the new record in index. The collection now owns the key
  // and frees it through FreeItem.
  AtInsert(index, key.release());
}

tPrinterInfoCollection* PrinterInfo() { return g_map; }

void InitPrinterInfo() {
  // The object-stream registry lives as long as the streams' unit; register once in it.
  if (core::FindStreamClass("tPrinterInfoCollection") == nullptr)
    core::RegisterTypes({tPrinterInfoCollection::StaticClass()});
  // A second call starts from an empty map and does not leak the old one.
  DonePrinterInfo();
  g_map = new tPrinterInfoCollection;
}

void DonePrinterInfo() {
  tPrinterInfoCollection* map = g_map;
  g_map = nullptr;
  if (map != nullptr) core::DisposeObject(map);
  g_drivers.clear();
  g_drivers_scanned = false;
}

uint8_t GetPrinterCode(std::string_view printer) {
  // The printer list is built anew for each call. A printer that was removed keeps its entry in
  // the map but is answered with 0 until it is installed again.
  if (g_map == nullptr || !ValidPrinterName(printer)) return 0;
  return g_map->CodeOf(printer);
}

void SetPrinterCode(std::string_view printer, uint8_t code) {
  if (g_map != nullptr) g_map->SetCode(printer, code);
}

namespace {

void ConfigFileRead(core::tEventCall& call) {
  auto* e = static_cast<project::tEvent_ConfigFile*>(call.Data);
  // Part 0 leaves the map alone on reading, whereas the write handler below does store the map for
  // Part 0.
  if (e->File != nullptr && e->Part != 0) ReadPRNConfig(*e->File);
}

void ConfigFileWritten(core::tEventCall& call) {
  auto* e = static_cast<project::tEvent_ConfigFile*>(call.Data);
  if (e->File != nullptr && e->Part <= 1) WritePRNConfig(*e->File);
}

}  // namespace

void InstallPrinterConfigFile() {
  core::InstallAppEventHandler(project::kEvConfigRead, core::Proc2EventHandler(&ConfigFileRead));
  core::InstallAppEventHandler(project::kEvConfigWrite, core::Proc2EventHandler(&ConfigFileWritten));
}

void RemovePrinterConfigFile() {
  core::RemoveAppEventHandler(project::kEvConfigRead, core::Proc2EventHandler(&ConfigFileRead));
  core::RemoveAppEventHandler(project::kEvConfigWrite, core::Proc2EventHandler(&ConfigFileWritten));
}

namespace {
int g_holds = 0;
}  // namespace

void HoldPrinterCodes() {
  // A nested hold sees a count above 0 and returns, so codes set since the first hold survive.
  if (g_holds++ > 0) return;
  InitPrinterInfo();
  InstallPrinterConfigFile();
}

void ReleasePrinterCodes() {
  // A release without a hold is ignored; otherwise just the step from 1 to 0 goes on.
  if (g_holds == 0 || --g_holds > 0) return;
  // The handlers go first, so that no configuration event finds the map already freed.
  RemovePrinterConfigFile();
  DonePrinterInfo();
}

bool WritePRNConfig(core::tResFile& file) {
  file.Delete(kItemPrintersConfigure);
  core::tStream* s = file.GetStore(core::OrdinalName(kPrinterConfigKind), kItemPrintersConfigure);
  if (s == nullptr) return false;
  s->Put(g_map);
  file.FinishStore(kItemPrintersConfigure);
  return true;
}

bool ReadPRNConfig(core::tResFile& file) {
  core::tStream* s = file.GetLoad(kItemPrintersConfigure);
  if (s == nullptr) return false;
  tPrinterInfoCollection* loaded = nullptr;
  try {
    core::tSObject* object = s->Get();
    loaded = dynamic_cast<tPrinterInfoCollection*>(object);
    // The item may hold an object of another class; it is freed and the map ends up empty.
    if (loaded == nullptr && object != nullptr) core::DisposeObject(object);
  } catch (const std::exception&) {
    // A damaged item leaves an empty map.
    loaded = nullptr;
  }
  // A stored order is not trusted: the records are sorted anew, a repeated name keeps its first
  // code, a code 0 is no entry.
  auto* map = new tPrinterInfoCollection;
  if (loaded != nullptr) {
    for (int i = 0; i < loaded->Count(); ++i) {
      const auto* r = static_cast<const tPrinterRecord*>(loaded->At(i));
      // Stored records (A, 3), (B, 0), (A, 5) leave only A with 3: B is dropped by SetCode, and
      // the second A finds a code already there.
      if (map->CodeOf(r->Name()) == 0) map->SetCode(r->Name(), r->Code());
    }
    core::DisposeObject(loaded);
  }
  tPrinterInfoCollection* old = g_map;
  // The new map is complete before it takes over. Pointers got earlier from PrinterInfo() are dead
  // once the old one is disposed of below.
  g_map = map;
  if (old != nullptr) core::DisposeObject(old);
  return true;
}

// ---- Printers -----------------------------------------------------------------------------

std::vector<std::string> CreatePrnList() {
  TPrinter printer;
  try {
    return printer.Printers();
  } catch (const EPrinter&) {
    return {};
  }
}

std::vector<std::string> CreateSpecPrnList() {
  std::vector<std::string> list = CreatePrnList();
  for (const tSpiDriver& d : GetSPIDriverCollection(true)) list.push_back(d.Title);
  return list;
}

// The match is exact, case included. When the printers cannot be listed, no name is valid.
bool ValidPrinterName(std::string_view name) {
  const std::vector<std::string> printers = CreatePrnList();
  return std::find(printers.begin(), printers.end(), name) != printers.end();
}

bool ValidPrinterType(uint8_t code) {
  if (code == 0) return false;
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr || db->Schema() == nullptr) return false;
  const dblayer::TSubSchema* prns = db->Schema()->FindSubSchemaAddr(kTablePrns);
  if (prns == nullptr) return false;
  int field = prns->FindAliasField(kFieldPrinterCode);
  if (field <= 0) field = prns->FindField(kFieldPrinterCode);
  if (field < 0) return false;
  core::Owned<dblayer::tTable> table(db->GetSubTable(kTablePrns));
  if (table == nullptr) return false;
  dblayer::tIARecord* r = table->Rec();
  const int32_t count = table->tItemNum();
  // Records count from 1. One that cannot be fetched is skipped and the search goes on.
  for (int32_t i = 1; i <= count; ++i) {
    if (table->ItemGet(i) < 0) continue;
    if (r->GetAsIntegerByNumber(field) == code) return true;
  }
  return false;
}

// ---- Ports --------------------------------------------------------------------------------

std::string& PortDeviceFolder() {
  static std::string folder = "/dev";
  return folder;
}

// Case is ignored and the length must be exactly four, so "COM10" fails. "lpt2" becomes "LPT2",
// and '2' - 1 gives '1', so the device looked for is "lp1".
bool ValidPortName(std::string_view name) {
  const std::string upper = core::UpperCase(name);
  if (upper.size() != 4 || upper[3] < '1' || upper[3] > '9') return false;
  std::string device;
  if (upper.starts_with("COM")) {
    device = "ttyS";
  } else if (upper.starts_with("LPT")) {
    device = "lp";
  } else {
    return false;
  }
  device = PortDeviceFolder() + "/" + device + char(upper[3] - 1);
  platform::FileInfo info;
  const uint32_t rc = platform::GetEnv().GetFileInfo(device, &info);
  // Just the two "not found" answers mean absent; any other error still counts as present.
  return rc != kErrorFileNotFound && rc != kErrorPathNotFound;
}

std::vector<std::string> CreatePortList() {
  std::vector<std::string> ports;
  for (const char* kind : {"COM", "LPT"}) {
    for (char digit = '1'; digit <= '9'; ++digit) {
      const std::string name = std::string(kind) + digit;
      if (ValidPortName(name)) ports.push_back(name);
    }
  }
  return ports;
}

// ---- Plug-ins -----------------------------------------------------------------------------

std::string& PluginFolder() {
  static std::string folder;
  return folder;
}

std::string GetDriverTitle(std::string_view file_name) {
  platform::Env& env = platform::GetEnv();
  platform::LibraryHandle library = nullptr;
  if (env.LoadSharedLibrary(file_name, &library) != 0) return std::string();
  std::string title;
  void* address = nullptr;
  if (env.SharedLibrarySymbol(library, kPluginTitleExport, &address) == 0 && address != nullptr) {
    using tTitle = const char* (*)();
    const char* text = reinterpret_cast<tTitle>(address)();
    // The text may lie in the library's own memory, so it is copied before the library is freed.
    if (text != nullptr) title.assign(text, strnlen(text, 255));
  }
  env.FreeSharedLibrary(library);
  return title;
}

// The reference is to the shared list: a rescan or DonePrinterInfo invalidates its elements, so
// copy what must last longer.
const std::vector<tSpiDriver>& GetSPIDriverCollection(bool rescan) {
  if (g_drivers_scanned && !rescan) return g_drivers;
  // Set before the work, so that a folder that cannot be listed is not tried again until a rescan
  // is asked for.
  g_drivers_scanned = true;
  g_drivers.clear();
  platform::Env& env = platform::GetEnv();
  std::string folder = PluginFolder();
  if (folder.empty()) folder = DirectoryOf(env.ProgramFilePath());
  std::vector<platform::DirEntry> entries;
  if (env.ListDirectory(folder, &entries) != 0) return g_drivers;
  for (const platform::DirEntry& e : entries) {
    const std::string upper = core::UpperCase(e.name);
    // The length test drops a file named just ".prd"; the upper-case copy lets "a.Prd" through.
    if (e.info.directory || upper.size() <= 4 || !upper.ends_with(".PRD")) continue;
    const std::string file = folder + "/" + e.name;
    std::string title = GetDriverTitle(file);
    // An untitled plug-in must stay out, or an empty configured name would match it in
    // ValidSPIDriver.
    if (title.empty()) continue;
    g_drivers.push_back({file, std::move(title)});
  }
  std::stable_sort(g_drivers.begin(), g_drivers.end(),
                   [](const tSpiDriver& a, const tSpiDriver& b) { return a.Title < b.Title; });
  return g_drivers;
}

bool ValidSPIDriver(std::string_view title) {
  for (const tSpiDriver& d : GetSPIDriverCollection(true))
    if (d.Title == title) return true;
  return false;
}

// ---- The forms printer --------------------------------------------------------------------

bool ValidSpecPrnInfo(std::string* message) {
  // The port decides what the name means. With a port, the name must be a plug-in title and the
  // port must be present. Without one, it must be an installed printer that prints graphically or
  // has a known command set. The message stays empty on success.
  message->clear();
  const std::string name = ConfigText(kFieldSpecPrinter);
  const std::string port = ConfigText(kFieldSpecPort);
  if (!port.empty()) {
    if (!ValidSPIDriver(name)) {
      *message = kMsgNoSpecPrinter;
      return false;
    }
    if (!ValidPortName(port)) {
      *message = kMsgBadSpecPort;
      return false;
    }
    return true;
  }
  if (!ValidPrinterName(name)) {
    *message = kMsgNoSpecPrinter;
    return false;
  }
  // A printer without a code gives 0, which ValidPrinterType refuses, so one test covers both a
  // missing code and a code not in PRNS.
  if (!ConfigFlag(kFieldSpecGraphic) && !ValidPrinterType(GetPrinterCode(name))) {
    *message = core::Format(kMsgNoCommandSet, name.c_str());
    return false;
  }
  return true;
}

// ---- Choosing a printer -------------------------------------------------------------------

bool SelectPrinter(TPrinter& printer) {
  printer.Refresh();
  std::vector<std::string> printers;
  try {
    printers = printer.Printers();
  } catch (const EPrinter&) {
  }
  if (printers.empty()) {
    cellui::MessageBoxSt(kMsgNoPrinters, cellui::mfError | cellui::mfOKButton);
    return false;
  }
  if (printers.size() == 1) {
    printer.SetPrinterIndex(0);
    return true;
  }
  int32_t current = 0;
  try {
    // A negative index, meaning no current printer, falls back to the first one.
    current = std::max(printer.GetPrinterIndex(), 0);
  } catch (const EPrinter&) {
    current = 0;
  }
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr || cellui::Desktop() == nullptr) return false;
  cellui::TMenuItem* items = nullptr;
  // The current printer heads the menu, so that Enter keeps it.
  std::vector<int32_t> order;
  order.push_back(current);
  for (int32_t i = 0; i < int32_t(printers.size()); ++i)
    if (i != current) order.push_back(i);
  // NewItem puts each item before the chain it is given, so the menu is built from its end. With
  // three printers and current 1, the order is 1, 0, 2 and the items are made as 2, 0, 1.
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    items = cellui::NewItem(printers[size_t(*it)], "", 0, uint16_t(kCmdFirstPrinter + *it), 0,
                            items);
  cellui::ExecLocalMenu(cellui::Desktop(), items);
  cellui::TEvent e;
  // The choice arrives as a pending command event. Command 1002 is index 2; the range check below
  // turns away commands that are not from this menu.
  app->GetPendingEvent(e);
  if (e.What != cellui::evCommand || e.Command == cellui::cmCancel) return false;
  const int32_t index = int32_t(e.Command) - kCmdFirstPrinter;
  if (index < 0 || index >= int32_t(printers.size())) return false;
  printer.SetPrinterIndex(index);
  return true;
}

}  // namespace print
