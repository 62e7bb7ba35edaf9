/*
 * Builds a modal dialog from the installed printers, the station's settings and two database
 * tables, and stores the user's choices when the dialog is accepted. Settings come in through the
 * Config helpers while the dialog is built and go back out through them in Valid, whereas a
 * printer's command set is handed to the print module as soon as it is picked. Initialisation
 * commands travel as one text, which is parsed into objects on entry and composed again on
 * acceptance. The module also follows the main database: its opening and closing decide whether
 * the dialog answers the printer panel and which raw print filter is active. InitPrintersConfig
 * starts that tracking and DonePrintersConfig must undo it.
 */
#include "print_top/printers_config.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/short_strings.h"
#include "core/system_hooks.h"
#include "dialogs/dialogs.h"
#include "dialogs/panels.h"
#include "print/print.h"
#include "project/project.h"

namespace print_top {

VT_DEFINE_CLASS(tPrintersConfigDialog, cellui::tDialog, 0)

namespace {

using cellui::tRect;

constexpr const char* kPcmds = "PCMDS";
constexpr const char* kPrns = "PRNS";
constexpr const char* kFSymbol = "СимвКоманд";
constexpr const char* kFName = "Название";
constexpr const char* kFParams = "Параметры";
constexpr const char* kFPrinterCode = "КодПринт";
constexpr const char* kFSetName = "ИмяНабора";
// Longest text, in bytes, that the helpers below read from or write to a setting.
constexpr size_t kConfigText = 1024;

enum : uint16_t {
  cmSetCommandSet = 39902,
  cmChooseCommands = 39903,
  cmDeleteCommand = 39904,
  cmGraphicSwitched = 39905,
};

std::string Trim(std::string_view text) { return core::TrimSp(std::string(text)); }

// An absent setting reads as an empty string. The terminator forced at byte 1024 bounds the
// conversion to std::string even when the stored text fills the buffer.
std::string ConfigText(std::string_view field) {
  char value[kConfigText + 8] = {};
  if (!project::TryGetDefaults(field, value)) return {};
  value[kConfigText] = '\0';
  return Trim(value);
}
// A project without this field is left untouched. Longer text is cut to 1024 bytes, and the
// zero-filled extra byte always terminates it.
void SetConfigText(std::string_view field, std::string_view text) {
  if (project::IsDefault(field) <= 0) return;
  char value[kConfigText + 1] = {};
  std::memcpy(value, text.data(), std::min(text.size(), kConfigText));
  project::SetDefaults(field, value);
}
// Only the first byte counts, and any non-zero value is true. The caller's default applies only
// when the setting cannot be read, not when it is stored as zero.
bool ConfigFlag(std::string_view field, bool absent) {
  uint8_t value[8] = {};
  if (!project::TryGetDefaults(field, value)) return absent;
  return value[0] != 0;
}
// The value goes into the first byte of a zeroed buffer of eight, the same place ConfigFlag reads
// it from.
void SetConfigByte(std::string_view field, uint8_t value) {
  if (project::IsDefault(field) <= 0) return;
  uint8_t bytes[8] = {value};
  project::SetDefaults(field, bytes);
}
int32_t ConfigInt(std::string_view field, int32_t absent) {
  int32_t value = absent;
  return project::TryGetDefaultInt(field, value) ? value : absent;
}
// Writes through the configuration record by field number rather than through SetDefaults, so the
// update notice is sent here, after the value is in place.
void SetConfigInt(std::string_view field, int32_t value) {
  const int n = project::IsDefault(field);
  if (n <= 0 || project::ConfigRecord() == nullptr) return;
  project::ConfigRecord()->SetAsIntegerByNumber(n, value);
  project::SendPrjConfigUpdated();
}

bool HasField(std::string_view field) { return project::IsDefault(field) > 0; }

// Each row is inserted at the current end, so a list index equals the index in the source vector.
// The dialog relies on this when it turns FocusedItem back into a printer, port or command.
core::tStringCollection* Rows(const std::vector<std::string>& rows) {
  auto* list = new core::tStringCollection(int16_t(std::max<size_t>(rows.size(), 4)), 8);
  for (const std::string& r : rows) list->AtInsert(list->Count(), const_cast<uint8_t*>(core::NewShortStr(r)));
  return list;
}

// A modal list of texts titled `title`; the chosen index, or -1.
int ChooseFrom(std::string_view title, const std::vector<std::string>& rows, int current) {
  // An empty list or a missing desktop gives the same -1 as a cancelled dialog, so callers need
  // only one test.
  if (rows.empty() || cellui::Desktop() == nullptr) return -1;
  auto* d = new cellui::tDialog(tRect{{0, 0}, {58, 14}}, title);
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  auto* bar = new cellui::tScrollBar(tRect{{55, 1}, {56, 11}});
  d->Insert(bar);
  auto* list = new cellui::tListBox(tRect{{1, 1}, {55, 11}}, 1, bar);
  list->NewList(Rows(rows));
  // An index outside the rows, such as the -1 that means no current choice, leaves the list's
  // initial focus alone.
  if (current >= 0 && current < int(rows.size())) list->FocusItem(int16_t(current));
  d->Insert(list);
  d->Insert(new cellui::tButton(tRect{{14, 11}, {26, 13}}, "Принять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(tRect{{30, 11}, {42, 13}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  list->Select();
  const uint16_t answer = cellui::Desktop()->ExecView(d);
  // The focused index has to be read before DestroyView, because the list belongs to the dialog.
  const int chosen = answer == cellui::cmOK ? list->FocusedItem : -1;
  cellui::DestroyView(d);
  return chosen;
}

// One input line per parameter name; false when cancelled.
bool AskValues(const std::string& names, std::string& values) {
  // Splits at semicolons and skips empty pieces. For "A;B" the first pass takes "A" and moves to
  // 2, the second finds no semicolon, takes "B" and moves to 4, which is past the size of 3 and
  // ends the loop.
  std::vector<std::string> list;
  for (size_t at = 0; at <= names.size();) {
    const size_t semi = std::min(names.find(';', at), names.size());
    if (semi > at) list.push_back(Trim(names.substr(at, semi - at)));
    at = semi + 1;
  }
  // A command without parameters succeeds at once: no dialog is shown and the values stay as the
  // caller passed them.
  if (list.empty()) return true;
  if (cellui::Desktop() == nullptr) return false;
  // Two rows for each parameter and five for the frame, the spacing and the buttons. Two
  // parameters give a height of 9, with inputs on rows 2 and 4 and buttons on rows 6 and 7.
  const int16_t height = int16_t(list.size() * 2 + 5);
  auto* d = new cellui::tDialog(tRect{{0, 0}, {44, height}}, "Параметры");
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  std::vector<cellui::tInputLine*> inputs;
  for (size_t i = 0; i < list.size(); ++i) {
    const int16_t y = int16_t(2 + i * 2);
    auto* in = new cellui::tInputLine(tRect{{24, y}, {32, int16_t(y + 1)}}, 5);
    d->Insert(in);
    d->Insert(new cellui::tLabel(tRect{{2, y}, {23, int16_t(y + 1)}}, FitText(list[i], 20), in));
    inputs.push_back(in);
  }
  d->Insert(new cellui::tButton(tRect{{8, int16_t(height - 3)}, {20, int16_t(height - 1)}}, "Принять",
                                cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(tRect{{22, int16_t(height - 3)}, {34, int16_t(height - 1)}}, "Отказ",
                                cellui::cmCancel, cellui::bfNormal));
  d->SelectNext(false);
  const uint16_t answer = cellui::Desktop()->ExecView(d);
  if (answer == cellui::cmOK) {
    values.clear();
    for (size_t i = 0; i < inputs.size(); ++i) {
      std::string v = Trim(inputs[i]->Data);
      // Numbers only, as the parameters' fields take them.
      v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c < '0' || c > '9'; }), v.end());
      // A blank entry becomes "0" so that later values keep their positions: entries "12", "" and
      // "7" give "12,0,7". As only digits and commas remain, the values can never contain the "#"
      // that delimits commands in the stored text.
      values += (i == 0 ? "" : ",") + (v.empty() ? std::string("0") : v);
    }
  }
  cellui::DestroyView(d);
  return answer == cellui::cmOK;
}

// One PCMDS record. Symbol is held in capitals, because ParseInitCommands compares it with text it
// has converted to capitals.
struct tPcmdsRow {
  std::string Symbol, Name, Params;
};
// Returns no rows when the database, its schema, the table or the symbol field is missing. The
// name and parameter fields are optional and read as empty strings when absent.
std::vector<tPcmdsRow> ReadPcmds(dblayer::tASubd* db) {
  std::vector<tPcmdsRow> rows;
  if (db == nullptr || db->Schema() == nullptr || db->Schema()->FindSubSchemaAddr(kPcmds) == nullptr) return rows;
  core::Owned<dblayer::tTable> t(db->GetSubTable(kPcmds));
  if (t == nullptr) return rows;
  dblayer::tIARecord* r = t->Rec();
  const int symbol = r->FieldFromName(kFSymbol), name = r->FieldFromName(kFName), params = r->FieldFromName(kFParams);
  if (symbol <= 0) return rows;
  for (int32_t i = 1; i <= t->tItemNum(); ++i) {
    // Records are numbered from 1, and one that cannot be fetched is skipped, so a position in the
    // result need not match a record number.
    if (t->ItemGet(i) < 0) continue;
    rows.push_back({core::UpperCase(Trim(r->GetAsStringByNumber(symbol))),
                    name > 0 ? Trim(r->GetAsStringByNumber(name)) : std::string(),
                    params > 0 ? Trim(r->GetAsStringByNumber(params)) : std::string()});
  }
  return rows;
}

}  // namespace

std::vector<TCommandObject> ParseInitCommands(std::string_view text, dblayer::tASubd* db) {
  // The table is read once before the scan, so names and parameter lists come from the database
  // and only the symbol and its values come from the text.
  const std::vector<tPcmdsRow> known = ReadPcmds(db);
  const std::string upper = core::UpperCase(std::string(text));
  std::vector<TCommandObject> commands;
  std::set<std::string> seen;
  size_t at = upper.find('#');
  // Takes the "#" signs in pairs. In "#ABC1,2##DEF#" the first pair is at 0 and 7 and gives
  // "ABC1,2"; the search resumes at 8, so a closing sign is never reused as an opening one, and
  // the next piece is "DEF". A last sign without a partner ends the scan.
  while (at != std::string::npos) {
    const size_t end = upper.find('#', at + 1);
    if (end == std::string::npos) break;
    const std::string piece = upper.substr(at + 1, end - at - 1);
    at = upper.find('#', end + 1);
    if (piece.size() < 3) continue;
    const std::string symbol = piece.substr(0, 3);
    const auto row = std::find_if(known.begin(), known.end(), [&](const tPcmdsRow& r) { return r.Symbol == symbol; });
    // The known test comes first, so only known symbols are recorded as seen. Of repeated symbols
    // the first one wins, together with its values.
    if (row == known.end() || !seen.insert(symbol).second) continue;
    commands.push_back({symbol, row->Params, row->Name, piece.substr(3)});
  }
  return commands;
}

// The inverse of ParseInitCommands: ABC with "1,2" followed by DEF without values gives
// "#ABC1,2##DEF#". Names and parameter names are not stored, since they are looked up again when
// the text is parsed.
std::string ComposeInitCommands(const std::vector<TCommandObject>& commands) {
  std::string text;
  for (const TCommandObject& c : commands) text += "#" + c.Symbol + c.Values + "#";
  return text;
}

std::string CommandRowText(const TCommandObject& command) {
  std::string row = command.Name;
  if (command.Values.empty() || command.ParamNames.empty()) return row;
  std::vector<std::string> names, values;
  // Empty pieces are kept here, so a name stays at the same position as its value.
  for (size_t at = 0; at <= command.ParamNames.size();) {
    const size_t semi = std::min(command.ParamNames.find(';', at), command.ParamNames.size());
    names.push_back(Trim(command.ParamNames.substr(at, semi - at)));
    at = semi + 1;
  }
  for (size_t at = 0; at <= command.Values.size();) {
    const size_t comma = std::min(command.Values.find(',', at), command.Values.size());
    values.push_back(command.Values.substr(at, comma - at));
    at = comma + 1;
  }
  row += ": ";
  // The values drive the loop. Names "A;B" with values "1,2" add "A - 1, B - 2"; a value beyond
  // the last name is shown with an empty name, and a name without a value is not shown.
  for (size_t i = 0; i < values.size(); ++i)
    row += (i == 0 ? "" : ", ") + (i < names.size() ? names[i] : std::string()) + " - " + values[i];
  return row;
}

std::string FitText(std::string_view text, size_t width) {
  std::string t = Trim(text);
  // The three dots count towards the width: "abcdefgh" fitted to 6 becomes "abc...".
  if (t.size() > width) return t.substr(0, width >= 3 ? width - 3 : 0) + "...";
  t.resize(width, ' ');
  return t;
}

// The two columns and their leading blanks take 1 + 34 + 1 + 35 = 71 characters. The dialog's list
// is 72 wide, so width - 1 keeps the row whole; a narrower list cuts it on the right and a wider
// one pads it.
std::string PrinterRowText(std::string_view printer, std::string_view set_name, size_t width) {
  std::string row = " " + FitText(printer, 34) + " " + FitText(set_name, 35);
  row.resize(width > 0 ? width - 1 : 0, ' ');
  return row;
}

// Like ReadPcmds, a missing database, table or code field gives an empty result; a missing name
// field only leaves the names empty.
std::vector<std::pair<uint8_t, std::string>> CommandSets(dblayer::tASubd* db) {
  std::vector<std::pair<uint8_t, std::string>> sets;
  if (db == nullptr || db->Schema() == nullptr || db->Schema()->FindSubSchemaAddr(kPrns) == nullptr) return sets;
  core::Owned<dblayer::tTable> t(db->GetSubTable(kPrns));
  if (t == nullptr) return sets;
  dblayer::tIARecord* r = t->Rec();
  const int code = r->FieldFromName(kFPrinterCode), name = r->FieldFromName(kFSetName);
  if (code <= 0) return sets;
  for (int32_t i = 1; i <= t->tItemNum(); ++i) {
    if (t->ItemGet(i) < 0) continue;
    const int32_t c = r->GetAsIntegerByNumber(code);
    // A code has to fit in uint8_t, and 0 is reserved for a printer without a command set, so only
    // 1 to 255 are accepted.
    if (c <= 0 || c > 255) continue;
    sets.emplace_back(uint8_t(c), name > 0 ? Trim(r->GetAsStringByNumber(name)) : std::string());
  }
  return sets;
}

// Reads the PRNS table anew on each call with a non-zero code, so changes to the table show at the
// next refresh. If a code occurs twice, the first record's name is returned.
std::string CommandSetName(dblayer::tASubd* db, uint8_t code) {
  if (code == 0) return {};
  for (const auto& [c, name] : CommandSets(db))
    if (c == code) return name;
  return {};
}

// The byte starts at 0, so an event that no handler answers counts as a no. Even after a yes, the
// project must have all three forms printer fields, as the setters skip absent ones.
bool NeedSpecPrn() {
  uint8_t wanted = 0;
  core::SendEvent(core::GetAppEventList(), kEvNeedSpecPrinter, &wanted);
  return wanted != 0 && HasField(kCfgSpecPort) && HasField(kCfgSpecPrinter) && HasField(kCfgSpecGraphic);
}

// ---- The dialog ----------------------------------------------------------------------------

tPrintersConfigDialog::tPrintersConfigDialog()
    : cellui::tDialog(tRect{{0, 0}, {76, int16_t(NeedSpecPrn() ? 23 : 22)}}, kPrintersDialogTitle) {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kPrintersDialogHelp;
  tRect r;
  GetExtent(r);
  // The flag is taken from the height chosen above instead of asking NeedSpecPrn again. The event
  // is thus sent once, and the layout cannot disagree with the window's size.
  spec_part_ = r.B.Y == 23;
  Build();
}

tPrintersConfigDialog::~tPrintersConfigDialog() = default;

// Valid only after Build has set plugins_from_. With two printers the choices are the empty one at
// 0, the printers at 1 and 2, and plug-ins from 3 on. A negative index is rejected before the
// conversion to size_t.
bool tPrintersConfigDialog::IsPlugin(int index) const {
  return index >= 0 && size_t(index) >= plugins_from_ && size_t(index) < spec_choices_.size();
}

// Places the views from top to bottom, with y as the next free row, so a block added or removed
// shifts everything below it. The printers must be loaded before RefreshPrinters, and the Arrange
// methods must run after the views they touch exist.
void tPrintersConfigDialog::Build() {
  printers_ = print::CreatePrnList();
  int16_t y = 1;
  // The forms printer part takes four rows while the window grows by one, so this list gives up a
  // row and the command list gives up two.
  const int16_t list_rows = spec_part_ ? 3 : 4;
  Insert(new cellui::tStaticText(tRect{{2, y}, {37, int16_t(y + 1)}}, "Имя принтера в системе"));
  Insert(new cellui::tStaticText(tRect{{38, y}, {74, int16_t(y + 1)}}, "Набор команд принтера"));
  ++y;
  auto* bar = new cellui::tScrollBar(tRect{{73, y}, {74, int16_t(y + list_rows)}});
  Insert(bar);
  PrinterList = new cellui::tListBox(tRect{{1, y}, {73, int16_t(y + list_rows)}}, 1, bar);
  Insert(PrinterList);
  RefreshPrinters();
  y = int16_t(y + list_rows);
  Insert(new cellui::tButton(tRect{{2, y}, {32, int16_t(y + 2)}}, "~У~становить набор команд", cmSetCommandSet,
                             cellui::bfNormal));
  y = int16_t(y + 2);
  if (spec_part_) {
    Insert(new cellui::tStaticText(tRect{{2, y}, {40, int16_t(y + 1)}}, "Печать бланков документов"));
    ++y;
    // The empty first choice stands for no forms printer; Valid skips the printer check when it is
    // selected.
    spec_choices_.push_back("");
    for (const std::string& p : printers_) spec_choices_.push_back(p);
    // Must be taken after the printers and before the plug-ins are added, because IsPlugin uses it
    // as the boundary between them.
    plugins_from_ = spec_choices_.size();
    for (const print::tSpiDriver& d : print::GetSPIDriverCollection(false)) spec_choices_.push_back(d.Title);
    ports_ = print::CreatePortList();
    SpecPrinterList = new cellui::tListBox(tRect{{12, y}, {40, int16_t(y + 1)}}, 1, nullptr);
    SpecPrinterList->NewList(Rows(spec_choices_));
    Insert(SpecPrinterList);
    Insert(new cellui::tLabel(tRect{{2, y}, {11, int16_t(y + 1)}}, "Принтер", SpecPrinterList));
    const std::string chosen = ConfigText(kCfgSpecPrinter);
    const auto at = std::find(spec_choices_.begin(), spec_choices_.end(), chosen);
    // A stored printer that is no longer among the choices falls back to item 0, the empty choice.
    SpecPrinterList->FocusItem(int16_t(at == spec_choices_.end() ? 0 : at - spec_choices_.begin()));
    PortList = new cellui::tListBox(tRect{{50, y}, {60, int16_t(y + 1)}}, 1, nullptr);
    PortList->NewList(Rows(ports_));
    Insert(PortList);
    PortLabel = new cellui::tLabel(tRect{{43, y}, {49, int16_t(y + 1)}}, "Порт", PortList);
    Insert(PortLabel);
    const auto port = std::find(ports_.begin(), ports_.end(), ConfigText(kCfgSpecPort));
    if (!ports_.empty()) PortList->FocusItem(int16_t(port == ports_.end() ? 0 : port - ports_.begin()));
    // Occupies the same row and starts in the same column as the port list. ArrangeSpecPart keeps
    // just one of the two visible.
    SpecGraphic = new cellui::tCheckBoxes(tRect{{50, y}, {74, int16_t(y + 1)}},
                                          cellui::NewSItem("Графическая печать", nullptr));
    SpecGraphic->SetValue(ConfigFlag(kCfgSpecGraphic, false) ? 1 : 0);
    Insert(SpecGraphic);
    ++y;
    BlockSize = new cellui::tInputLine(tRect{{40, y}, {48, int16_t(y + 1)}}, 6);
    BlockSize->Data = std::to_string(ConfigInt(kCfgBlockSize, 0));
    Insert(BlockSize);
    Insert(new cellui::tLabel(tRect{{2, y}, {39, int16_t(y + 1)}}, "Размер печатаемого блока (Кб)       ", BlockSize));
    ++y;
    BlockDelay = new cellui::tInputLine(tRect{{40, y}, {48, int16_t(y + 1)}}, 6);
    BlockDelay->Data = std::to_string(ConfigInt(kCfgBlockDelay, 0));
    Insert(BlockDelay);
    Insert(new cellui::tLabel(tRect{{2, y}, {39, int16_t(y + 1)}}, "Коэфф. задержки между печатью блоков", BlockDelay));
    ++y;
  }
  GraphicPrint = new cellui::tCheckBoxes(tRect{{2, y}, {36, int16_t(y + 1)}},
                                         cellui::NewSItem("Графическая печать (Windows)", nullptr));
  GraphicPrint->SetValue(ConfigFlag(kCfgGraphicPrint, false) ? 1 : 0);
  GraphicPrint->PressNotify = [this](cellui::tCluster*, int) { ArrangeGraphic(); };
  Insert(GraphicPrint);
  ++y;
  Orientation = new cellui::tRadioButtons(tRect{{2, int16_t(y + 1)}, {36, int16_t(y + 3)}},
                                          cellui::NewSItem("Портрет", cellui::NewSItem("Альбом", nullptr)));
  // Item 0 is portrait and the setting is non-zero for portrait, hence the inversion here and
  // again in Valid. Without the setting, portrait is selected.
  Orientation->SetValue(ConfigFlag(kCfgPortrait, true) ? 0 : 1);
  Insert(Orientation);
  OrientationLabel = new cellui::tLabel(tRect{{2, y}, {36, int16_t(y + 1)}}, "Ориентация бумаги", Orientation);
  Insert(OrientationLabel);
  Area = new cellui::tRadioButtons(tRect{{38, int16_t(y + 1)}, {74, int16_t(y + 3)}},
                                   cellui::NewSItem("Слева  ", cellui::NewSItem("По центру", nullptr)));
  // The setting holds 1 for left and 2 for centred, while the buttons count from 0. Any value
  // other than 2 selects left.
  Area->SetValue(ConfigInt(kCfgPrintArea, 1) == 2 ? 1 : 0);
  Insert(Area);
  AreaLabel = new cellui::tLabel(tRect{{38, y}, {74, int16_t(y + 1)}}, "Расположение области печати", Area);
  Insert(AreaLabel);
  y = int16_t(y + 3);
  tRect extent;
  GetExtent(extent);
  // The command list gets the rows left between its label and the buttons. With the forms part y
  // is 15 and 23 - 3 - 15 - 1 gives 4 rows; without it y is 12 and 22 - 3 - 12 - 1 gives 6.
  const int16_t command_rows = int16_t(extent.B.Y - 3 - y - 1);
  auto* cbar = new cellui::tScrollBar(tRect{{73, int16_t(y + 1)}, {74, int16_t(y + 1 + command_rows)}});
  Insert(cbar);
  CommandList = new cellui::tListBox(tRect{{1, int16_t(y + 1)}, {73, int16_t(y + 1 + command_rows)}}, 1, cbar);
  Insert(CommandList);
  Insert(new cellui::tLabel(tRect{{2, y}, {20, int16_t(y + 1)}}, "Шрифт", CommandList));
  // Symbols that PCMDS does not know are dropped at this point, so accepting the dialog writes the
  // setting back without them.
  commands_ = ParseInitCommands(ConfigText(kCfgInitCommands), dblayer::GetMainDataBase());
  RefreshCommands();
  const int16_t by = int16_t(extent.B.Y - 3);
  Insert(new cellui::tButton(tRect{{14, by}, {26, int16_t(by + 2)}}, "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(new cellui::tButton(tRect{{31, by}, {43, int16_t(by + 2)}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  Insert(new cellui::tButton(tRect{{48, by}, {60, int16_t(by + 2)}}, "Помощь", cellui::cmHelp, cellui::bfNormal));
  if (spec_part_) ArrangeSpecPart();
  ArrangeGraphic();
  PrinterList->Select();
}

int tPrintersConfigDialog::ListWidth() const {
  tRect r;
  PrinterList->GetExtent(r);
  return r.B.X;
}

void tPrintersConfigDialog::RefreshPrinters() {
  std::vector<std::string> rows;
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  for (const std::string& p : printers_)
    rows.push_back(PrinterRowText(p, CommandSetName(db, print::GetPrinterCode(p)), size_t(ListWidth())));
  // The focus is saved before the list is replaced and put back if the row still exists, so
  // setting a command set does not move the user away from the printer.
  const int16_t focused = PrinterList->FocusedItem;
  PrinterList->NewList(Rows(rows));
  if (focused > 0 && focused < int16_t(rows.size())) PrinterList->FocusItem(focused);
  PrinterList->DrawView();
}

void tPrintersConfigDialog::RefreshCommands() {
  std::vector<std::string> rows;
  for (const TCommandObject& c : commands_) rows.push_back(CommandRowText(c));
  CommandList->NewList(Rows(rows));
  CommandList->DrawView();
}

// The code goes to the print module at once, unlike the other settings, which wait for Valid. With
// an empty list or no focused printer nothing happens.
void tPrintersConfigDialog::SetCommandSet(uint8_t code) {
  const int16_t at = PrinterList->FocusedItem;
  if (at < 0 || size_t(at) >= printers_.size()) return;
  print::SetPrinterCode(printers_[size_t(at)], code);
  RefreshPrinters();
}

void tPrintersConfigDialog::ChooseCommandSet() {
  const int16_t at = PrinterList->FocusedItem;
  if (at < 0 || size_t(at) >= printers_.size()) return;
  const auto sets = CommandSets(dblayer::GetMainDataBase());
  std::vector<std::string> rows;
  int current = -1;
  const uint8_t code = print::GetPrinterCode(printers_[size_t(at)]);
  // Rows are built in the order of the sets, so the index returned by ChooseFrom selects from
  // both. If the printer's code is not in PRNS, current stays -1 and no row is preselected.
  for (const auto& [c, name] : sets) {
    if (c == code) current = int(rows.size());
    rows.push_back(FitText(std::to_string(c), 4) + " " + name);
  }
  const int chosen = ChooseFrom("Принтеры", rows, current);
  if (chosen >= 0) SetCommandSet(sets[size_t(chosen)].first);
}

void tPrintersConfigDialog::ArrangeSpecPart() {
  // Without the forms part these views were never created and their pointers are null.
  if (!spec_part_) return;
  const bool plugin = IsPlugin(SpecPrinterList->FocusedItem);
  for (cellui::tView* v : {static_cast<cellui::tView*>(PortList), static_cast<cellui::tView*>(PortLabel)}) {
    v->SetState(cellui::sfDisabled, !plugin);
    if (plugin) v->Show(); else v->Hide();
  }
  // The graphic box is the opposite of the port: a plug-in uses the port, while an ordinary
  // printer or the empty choice shows the box. Views are disabled as well as hidden.
  SpecGraphic->SetState(cellui::sfDisabled, plugin);
  if (plugin) SpecGraphic->Hide(); else SpecGraphic->Show();
}

void tPrintersConfigDialog::ArrangeGraphic() {
  // Bit 0 is the box's single item.
  const bool on = (GraphicPrint->Value & 1) != 0;
  for (cellui::tView* v : {static_cast<cellui::tView*>(Orientation), static_cast<cellui::tView*>(Area),
                           static_cast<cellui::tView*>(OrientationLabel), static_cast<cellui::tView*>(AreaLabel)}) {
    v->SetState(cellui::sfDisabled, !on);
    v->DrawView();
  }
}

// Each call toggles one command: a pick that is already in the list is removed, any other is
// added.
void tPrintersConfigDialog::ChooseCommands() {
  const std::vector<tPcmdsRow> known = ReadPcmds(dblayer::GetMainDataBase());
  std::vector<std::string> rows;
  for (const tPcmdsRow& r : known) {
    const bool marked = std::any_of(commands_.begin(), commands_.end(),
                                    [&](const TCommandObject& c) { return c.Symbol == r.Symbol; });
    // Both prefixes are two characters long, which keeps the names aligned whether or not they are
    // marked.
    rows.push_back(std::string(marked ? "\xFB " : "  ") + r.Name);
  }
  const int chosen = ChooseFrom("Стиль шрифта", rows, 0);
  if (chosen < 0) return;
  const tPcmdsRow& r = known[size_t(chosen)];
  const auto it = std::find_if(commands_.begin(), commands_.end(),
                               [&](const TCommandObject& c) { return c.Symbol == r.Symbol; });
  if (it != commands_.end()) {
    commands_.erase(it);  // a marked command is unmarked
  } else {
    TCommandObject c{r.Symbol, r.Params, r.Name, ""};
    // Cancelling the values leaves the command list as it was.
    if (!AskValues(r.Params, c.Values)) return;
    // New commands go to the end, so the stored text keeps the order in which they were picked.
    commands_.push_back(c);
  }
  RefreshCommands();
}

void tPrintersConfigDialog::DeleteCommand() {
  const int16_t at = CommandList->FocusedItem;
  if (at < 0 || size_t(at) >= commands_.size()) return;
  commands_.erase(commands_.begin() + at);
  RefreshCommands();
}

void tPrintersConfigDialog::HandleEvent(cellui::TEvent& e) {
  // The selections and the current view are noted before the base class runs, because its handling
  // may change them. The comparisons at the end then rearrange the views only when something has
  // changed.
  const int16_t spec_before = SpecPrinterList != nullptr ? SpecPrinterList->FocusedItem : -1;
  const bool graphic_before = GraphicPrint != nullptr && (GraphicPrint->Value & 1) != 0;
  const bool in_commands = Current == CommandList;
  const bool in_printers = Current == PrinterList;
  // These keys are taken before the base dialog sees them and only while the matching list is
  // current; elsewhere they keep their usual meaning.
  if (e.What == cellui::evKeyDown) {
    if (in_commands && e.KeyCode == cellui::kbIns) {
      ClearEvent(e);
      ChooseCommands();
      return;
    }
    if (in_commands && e.KeyCode == cellui::kbCtrlDel) {
      ClearEvent(e);
      DeleteCommand();
      return;
    }
    if (in_printers && e.KeyCode == cellui::kbEnter) {
      ClearEvent(e);
      ChooseCommandSet();
      return;
    }
    if (in_printers && (e.KeyCode == cellui::kbCtrlDel || e.KeyCode == cellui::kbDel)) {
      ClearEvent(e);
      // Code 0 removes the printer's command set.
      SetCommandSet(0);
      return;
    }
  }
  cellui::tDialog::HandleEvent(e);
  // The button's command is tested after the base class has had the event and only if it is still
  // an unconsumed command.
  if (e.What == cellui::evCommand && e.Command == cmSetCommandSet) {
    ClearEvent(e);
    ChooseCommandSet();
  }
  if (SpecPrinterList != nullptr && SpecPrinterList->FocusedItem != spec_before) ArrangeSpecPart();
  if (GraphicPrint != nullptr && ((GraphicPrint->Value & 1) != 0) != graphic_before) ArrangeGraphic();
}

// Settings are written only for cmOK; any other command goes straight to the base class. Returning
// false keeps the dialog open.
bool tPrintersConfigDialog::Valid(uint16_t command) {
  if (command != cellui::cmOK) return cellui::tDialog::Valid(command);
  if (spec_part_) {
    const int16_t at = SpecPrinterList->FocusedItem;
    const std::string chosen = at >= 0 && size_t(at) < spec_choices_.size() ? spec_choices_[size_t(at)] : "";
    // The forms printer's settings are stored before ValidSpecPrnInfo is called, since the call
    // receives none of them, only a place for its message.
    SetConfigText(kCfgSpecPrinter, chosen);
    if (IsPlugin(at) && PortList->FocusedItem >= 0 && size_t(PortList->FocusedItem) < ports_.size())
      SetConfigText(kCfgSpecPort, ports_[size_t(PortList->FocusedItem)]);
    else if (IsPlugin(at))
      SetConfigText(kCfgSpecPort, "?");  // a plug-in needs a port that is present
    else
      SetConfigText(kCfgSpecPort, "");
    // Text that does not start with a number is stored as 0.
    SetConfigInt(kCfgBlockSize, std::atoi(BlockSize->Data.c_str()));
    SetConfigInt(kCfgBlockDelay, std::atoi(BlockDelay->Data.c_str()));
    SetConfigByte(kCfgSpecGraphic, (SpecGraphic->Value & 1) != 0 ? 1 : 0);
    // The empty choice needs no check, so a station without a forms printer can always get past
    // this step.
    if (!chosen.empty()) {
      std::string message;
      if (!print::ValidSpecPrnInfo(&message)) {
        core::MessageBox(message, cellui::mfError | cellui::mfOKButton);
        return false;
      }
    }
  }
  SetConfigText(kCfgInitCommands, ComposeInitCommands(commands_));
  SetConfigByte(kCfgGraphicPrint, (GraphicPrint->Value & 1) != 0 ? 1 : 0);
  SetConfigByte(kCfgPortrait, Orientation->Value == 0 ? 1 : 0);
  // Maps the buttons back to the 1 and 2 that Build reads.
  SetConfigByte(kCfgPrintArea, Area->Value == 0 ? 1 : 2);
  return cellui::tDialog::Valid(command);
}

uint16_t RunPrintersConfigDialog() {
  // Without a desktop the answer is the same as for a cancelled dialog.
  if (cellui::Desktop() == nullptr) return cellui::cmCancel;
  auto* d = new tPrintersConfigDialog();
  const uint16_t answer = cellui::Desktop()->ExecView(d);
  cellui::DestroyView(d);
  return answer;
}

bool PrintersConfigAllowed() {
  // A database that keeps its own users lets only a user who has logged in change the
  // station's printers.
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  // A missing database or schema counts as having no users of its own, so the dialog is then
  // allowed.
  const bool users = db != nullptr && db->Schema() != nullptr && project::NeedUsersTechnology(db->Schema());
  return !users || project::SessionCode() != 0;
}

// The call's Data must point to a uint16_t, which receives the closing command. Handled is set
// only after the dialog has run.
void hnd_PrintersConfigDialog(core::tEventCall& call) {
  if (!PrintersConfigAllowed()) return;
  auto* result = static_cast<uint16_t*>(call.Data);
  *result = RunPrintersConfigDialog();
  call.Handled = true;
}

namespace {

bool g_installed = false;
// Pairs the one hold of the printer codes with one release, so DonePrintersConfig does not release
// what was never held.
bool g_codes_held = false;
// The database that currently carries the DataBaseClosed handler, or null. It is not owned here.
dblayer::tASubd* g_database = nullptr;

// Does nothing when the state is already as asked, so the handler is never registered twice and
// callers need not know the current state.
void InstallPanel(bool on) {
  if (on == g_installed) return;
  if (on)
    core::InstallAppEventHandler(dialogs::kEvPrinterPanel, core::Proc2EventHandler(&hnd_PrintersConfigDialog));
  else
    core::RemoveAppEventHandler(dialogs::kEvPrinterPanel, core::Proc2EventHandler(&hnd_PrintersConfigDialog));
  g_installed = on;
}

// Installed on the main database only.
void DataBaseClosed(core::tEventCall&) {
  InstallPanel(false);
  print::RawFilterClass() = print::tFilterClass::kBase;
  // Has to be cleared, because the open handler ignores a database equal to this pointer and a
  // later one could be created at the same address.
  g_database = nullptr;
}

}  // namespace

void hnd_PrintersMainDataBaseOpen(core::tEventCall& call) {
  // The other handlers run first, so that the Refuse flag tested below already holds their
  // decision.
  core::PassEvent(call);
  auto* rec = static_cast<dblayer::tEvent_DataBaseOpen*>(call.Data);
  if (rec == nullptr || rec->Refuse != 0 || rec->DataBase == nullptr || rec->DataBase == g_database) return;
  dblayer::tASubd* db = rec->DataBase;
  const bool prns = db->Schema() != nullptr && db->Schema()->FindSubSchemaAddr(kPrns) != nullptr;
  InstallPanel(prns);
  print::RawFilterClass() = prns ? print::tFilterClass::kCommandSets : print::tFilterClass::kBase;
  cellui::SetExportMaster(new print::tExpMaster);
  // The close handler is taken off the previous database before the pointer is replaced; otherwise
  // its closing would reset the state that now belongs to the new one.
  if (g_database != nullptr)
    core::RemoveEventHandler(g_database, core::kEvClose, core::Proc2EventHandler(&DataBaseClosed));
  g_database = db;
  core::InstallEventHandler(db, core::kEvClose, core::Proc2EventHandler(&DataBaseClosed));
}

void InitPrintersConfig() {
  // The codes the dialog sets are written with the project's configuration when the program
  // ends, after print output has: the map is kept until this unit ends.
  if (!g_codes_held) print::HoldPrinterCodes();
  g_codes_held = true;
  core::InstallAppEventHandler(dblayer::kEvMainDataBaseOpen, core::Proc2EventHandler(&hnd_PrintersMainDataBaseOpen));
}

// The open handler goes first, so no database can attach while the rest is being undone. A
// database that is still open loses its close handler, and the panel and the raw filter return to
// their state without a database.
void DonePrintersConfig() {
  core::RemoveAppEventHandler(dblayer::kEvMainDataBaseOpen, core::Proc2EventHandler(&hnd_PrintersMainDataBaseOpen));
  if (g_database != nullptr)
    core::RemoveEventHandler(g_database, core::kEvClose, core::Proc2EventHandler(&DataBaseClosed));
  g_database = nullptr;
  InstallPanel(false);
  print::RawFilterClass() = print::tFilterClass::kBase;
  if (g_codes_held) print::ReleasePrinterCodes();
  g_codes_held = false;
}

}  // namespace print_top
