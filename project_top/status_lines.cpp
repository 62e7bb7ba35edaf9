/*
 * Builds the standard status lines and gives them out through two application events. At start-up
 * the key list of a line is turned into its stored bytes and registered as a named resource; a
 * later request by identifier loads that resource into a fresh item list. A second table maps
 * ranges of help contexts to the same identifiers, and its definitions are put in front of the
 * list a program supplies. The identifiers tie the two tables and the resource names together, so
 * renaming one means changing it in both tables. InitStatusLines has to run before these handlers
 * can answer, and DoneStatusLines undoes it.
 */
#include "project_top/status_lines.h"

#include <vector>

#include "core/embedded_resources.h"
#include "core/memory_stream.h"
#include "core/owned.h"
#include "dialogs/dialogs.h"

namespace project_top {
namespace {

using cellui::tStatusKeySpec;

constexpr uint16_t kHelp = 9, kMenu = 3, kZoom = 5, kResize = 6, kNext = 7, kClose = 4;
constexpr uint16_t kKeyCtrlF5 = 0x6200, kKey8300 = 0x8300;
constexpr uint16_t kCmd261 = 261;

// A line is found by its identifier, which kRanges and the resource name repeat; its keys are
// stored in the order given here.
struct tStandardLine {
  const char* id;
  std::vector<tStatusKeySpec> keys;
};

const std::vector<tStandardLine>& StandardLines() {
  using namespace cellui;
  // An entry holds text, key code and command. Empty text with a key code gives a key without a
  // label, key code 0 gives a label and command without a key, and "TAB вправо" has neither key
  // nor command. In the codes of character keys the low byte is the character: 0x4E2B ends in 2B,
  // the plus sign.
  static const std::vector<tStandardLine> lines = {
      {"F28C1CF6O",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~Enter~ Принять", 0, 10}, {"~Esc~ Отказаться", 0, 11},
        {"", kKey8300, kCmd261}}},
      {"FEZQ7IXGG",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~Alt+F1~ Назад", 0, 1127}, {"~Shift+F1~ Список тем", 0, 1128},
        {"~Tab~ Следующая ссылка", 0, 1156}, {"", kbF10, kMenu}, {"", kKeyCtrlF5, kResize},
        {"", kbF5, kZoom}, {"", kKey8300, kCmd261}}},
      {"FRR4DPFQ8", {{"~F1~ Помощь", kbF1, kHelp}, {"", kKey8300, kCmd261}}},
      {"G4IIJVY00",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~F10~ Меню", kbF10, kMenu}, {"", kKeyCtrlF5, kResize},
        {"", kKey8300, kCmd261}}},
      {"GH9WQ2G9S",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~Tab~ Переход", 0, 1156}, {"", kKeyCtrlF5, kResize},
        {"", kKey8300, kCmd261}}},
      {"GU1AW8YJK",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~Alt+F10~ Лок.Меню", 0, 1512}, {"~Back~ Пред.", 0x0E08, 12350},
        {"~+~ Разв.", 0x4E2B, 12347}, {"~*~ Разв. все", 0x372A, 12348}, {"~-~ Сверн.", 0x4A2D, 12349}}},
      {"H6SP2FGTC",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~Ins~ Добавить...", 0, 1562}, {"~Ctrl+Enter~ Изменить", 0, 1520},
        {"~Ctrl+Del~ Удалить", 0, 318}}},
      {"HJK38LZ34",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~F6~ Следующее", kbF6, kNext}, {"~Alt+F3~ Убрать", kbAltF3, kClose},
        {"~F10~ Меню", kbF10, kMenu}, {"", kbF5, kZoom}, {"", kKeyCtrlF5, kResize}, {"", kKey8300, kCmd261}}},
      {"HWBHESHCW",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~Enter~ Выбрать", kbEnter, 10}, {"~Esc~ Отказаться", kbEsc, 11}}},
      {"I92VKYZMO",
       {{"~F1~ Помощь", kbF1, kHelp}, {"TAB вправо", 0, 0}, {"Shift+TAB влево", 0, 0},
        {"~Esc~ Прекратить поиск", kbEsc, 11}, {"", kKeyCtrlF5, kResize}, {"", kKey8300, kCmd261}}},
      {"ILU9R5HWG",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~F10~ Меню", kbF10, kMenu}, {"~Alt+F10~ Лок.Меню", 0, 1512},
        {"~Ctrl+Ins~ Копировать", 0, 1513}, {"", kKeyCtrlF5, kResize}, {"", kKey8300, kCmd261}}},
      {"IYLNXC068",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~F10~ Меню", kbF10, kMenu}, {"~Alt+F10~ Лок.Меню", 0, 1512},
        {"~Ins~ Ввод", 0, 1562}, {"~Alt+F~ Изменение", 0, 1561}, {"", kKeyCtrlF5, kResize},
        {"", kKey8300, kCmd261}}},
      {"GF8I0VYS6",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~F10~ Меню", kbF10, kMenu}, {"~Alt+F10~ Лок.Меню", 0, 1512},
        {"~Ins~ Ввод", 0, 1562}, {"~Ctrl+Enter~ Изменение", 0, 1561}, {"", kKeyCtrlF5, kResize},
        {"", kKey8300, kCmd261}}},
      {"JBD23IIG0",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~Alt+F10~ Лок.Меню", 0, 1512},
        {"~Пробел~ - Выбрать/Оменить", 0x0020, 0}, {"", 0, 1562}, {"", 0, 1561},
        {"", kKeyCtrlF5, kResize}, {"", kKey8300, kCmd261}}},
      {"JO4G9P0PS",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~F10~ Меню", kbF10, kMenu}, {"~Down~ Память", 0, 1170},
        {"~BackSpace~ Удалить", 0, 313}, {"", kKeyCtrlF5, kResize}, {"", kKey8300, kCmd261}}},
      {"K0VUFVIZK",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~F10~ Меню", kbF10, kMenu}, {"~PgUp/PgDn~ Изменить месяц", 0, 65523},
        {"", kKeyCtrlF5, kResize}, {"", kKey8300, kCmd261}}},
      {"KDN8M219C",
       {{"~F1~ Помощь", kbF1, kHelp}, {"~Alt+F10~ Лок.Меню", 0, 1512}, {"~Ctrl+Enter~ Изменить", 0, 1520},
        {"~F2~ Сохранить", 0, 80}, {"", kbF10, kMenu}, {"", kKeyCtrlF5, kResize}, {"", kKey8300, kCmd261}}},
  };
  // The table is built on the first call and lives until the program ends, so references to it and
  // the id pointers stay valid between InitStatusLines and DoneStatusLines.
  return lines;
}

// The definitions, first one first: the first whose range holds a context wins.
struct tRange {
  // Both ends belong to the range: a single context has min equal to max.
  uint16_t min, max;
  const char* id;
};
// Order matters where ranges overlap: context 1408 stands in the first entry and again further
// down, and gets "I92VKYZMO" because that entry comes first. Together the ranges cover 1 to 65535
// without a gap, which leaves context 0 to the definitions behind them.
constexpr tRange kRanges[] = {
    {1408, 1408, "I92VKYZMO"}, {1, 1, "F28C1CF6O"},        {2, 449, "FEZQ7IXGG"},
    {450, 799, "FRR4DPFQ8"},   {800, 899, "G4IIJVY00"},    {900, 908, "GH9WQ2G9S"},
    {909, 909, "GU1AW8YJK"},   {910, 932, "GH9WQ2G9S"},    {933, 933, "H6SP2FGTC"},
    {934, 1003, "GH9WQ2G9S"},  {1004, 1004, "H6SP2FGTC"},  {1005, 1199, "GH9WQ2G9S"},
    {1200, 1200, "HJK38LZ34"}, {1201, 1202, "HWBHESHCW"},  {1203, 1299, "HJK38LZ34"},
    {1300, 1399, "ILU9R5HWG"}, {1400, 1406, "IYLNXC068"},  {1407, 1407, "GF8I0VYS6"},
    {1408, 1408, "IYLNXC068"}, {1409, 1409, "JBD23IIG0"},  {1410, 1499, "IYLNXC068"},
    {1500, 1509, "JO4G9P0PS"}, {1510, 1539, "K0VUFVIZK"},  {1540, 1599, "KDN8M219C"},
    {1600, 2999, "HJK38LZ34"}, {3000, 6999, "GH9WQ2G9S"},  {7000, 65535, "HJK38LZ34"},
};

}  // namespace

cellui::TStatusDef* StandardStatusDefs(cellui::TStatusDef* next) {
  cellui::TStatusDef* defs = next;
  // Goes from the last range to the first, since a new definition is linked before the list built
  // so far; the first entry of kRanges so ends up at the head, with `next` behind the last one.
  for (size_t i = std::size(kRanges); i-- > 0;)
    defs = cellui::NewStatusDef(kRanges[i].min, kRanges[i].max, kRanges[i].id, defs);
  return defs;
}

// Goes through real status items rather than writing bytes by hand, so the result is the form that
// LoadStatusKeys reads back in hnd_CreateStatusLineDefByID.
std::string StandardStatusKeysBytes(const std::string& id) {
  for (const tStandardLine& line : StandardLines()) {
    if (id != line.id) continue;
    cellui::TStatusItem* items = nullptr;
    // Points at the link where the next item goes, which keeps the table's order without walking
    // the list. It relies on NewStatusKeys giving an item for the single key passed.
    cellui::TStatusItem** tail = &items;
    for (const tStatusKeySpec& k : line.keys) {
      *tail = cellui::NewStatusKeys({k});
      tail = &(*tail)->Next;
    }
    core::tRamStream out(64, 1024);
    cellui::StoreStatusKeys(out, items);
    // The items served just for the storing; the bytes are in the stream by now.
    cellui::DisposeStatusKeys(items);
    std::string bytes(size_t(out.GetSize()), '\0');
    // Storing leaves the position behind the data, so reading has to start over from 0. The count
    // passed to Read is 16 bits wide, which bounds a stored line to 65535 bytes.
    out.Seek(0);
    out.Read(bytes.data(), uint16_t(bytes.size()));
    return bytes;
  }
  return {};
}

// The event is passed on first, so that definitions added by other handlers are already in the
// list when the standard ones go before them.
void hnd_GetStatusDefs(core::tEventCall& call) {
  core::PassEvent(call);
  auto* defs = static_cast<cellui::TStatusDef**>(call.Data);
  *defs = StandardStatusDefs(*defs);
}

void hnd_CreateStatusLineDefByID(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_StatusKeys*>(call.Data);
  const std::string name = kStatusLineResourcePrefix + rec->ID;
  // The lookup goes by resource name and not through StandardLines, so a program can carry further
  // lines under the same prefix. An empty or unknown identifier is left to the other handlers.
  if (rec->ID.empty() || !core::ResourceExists(core::kMainInstance, name, core::kObjectResourceType)) {
    core::PassEvent(call);
    return;
  }
  core::tResourceStream in(core::kMainInstance, core::kObjectResourceType, name);
  rec->Items = cellui::LoadStatusKeys(in);
  call.Handled = true;
}

// The resources come before the handlers, so a request finds its line from the moment the handler
// is in place.
void InitStatusLines() {
  for (const tStandardLine& line : StandardLines())
    core::RegisterResource(kStatusLineResourcePrefix + std::string(line.id), core::kObjectResourceType,
                           StandardStatusKeysBytes(line.id));
  core::InstallAppEventHandler(dialogs::kEvStatusLineDef, core::Proc2EventHandler(hnd_GetStatusDefs));
  core::InstallAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(hnd_CreateStatusLineDefByID));
}

// Works in the reverse order of InitStatusLines: first nobody asks for the lines through these
// handlers, then the resources go.
void DoneStatusLines() {
  core::RemoveAppEventHandler(cellui::kEvCreateStatusKeys, core::Proc2EventHandler(hnd_CreateStatusLineDefByID));
  core::RemoveAppEventHandler(dialogs::kEvStatusLineDef, core::Proc2EventHandler(hnd_GetStatusDefs));
  for (const tStandardLine& line : StandardLines())
    core::UnregisterResource(kStatusLineResourcePrefix + std::string(line.id), core::kObjectResourceType);
}

}  // namespace project_top
