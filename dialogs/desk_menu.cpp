// The desk menu kept in DESKMENU.
#include "dialogs/desk_menu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cellui/cellui.h"
#include "core/core.h"
#include "core/strings.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/popup_lists.h"
#include "dialogs/typed_inputs.h"
#include "dialogs/view_ops.h"

namespace dialogs {

VT_DEFINE_CLASS(tInputDeskMenuCode, tInputCode, 0)

namespace {

// One-shot switch for the unregistered project error: GetProjectCode raises it once, then only
// answers false until the main database is opened again or InitDeskMenu runs.
bool g_unregistered_armed = true;

dblayer::TSchemaDef* MainSchema() {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  return db != nullptr ? db->Schema() : nullptr;
}

// Folds every "not found" answer into 0, which is what callers test for a column that the table's
// version lacks.
int Field(dblayer::tIARecord* r, const char* name) {
  const int n = r->FieldFromName(name);
  return n > 0 ? n : 0;
}

// Copies the raw bytes of the code at the full field length, trailing zero levels included.
// Comparisons and sorting work on these bytes, not on the displayed text.
std::string CodeOf(dblayer::tIARecord* r, int field) {
  const auto* p = reinterpret_cast<const char*>(r->GetFieldAddr(field));
  return std::string(p, r->FieldLen(field));
}

[[noreturn]] void RaiseMissingField(const char* field) {
  core::RaiseLogged(core::Format("Неизвестная версия \"Меню обстановок\"!\r[поле \"%s\"]", field));
}

// Whether `code` lies below `owner` (or owner is empty).
bool Under(const std::string& code, const std::string& owner) {
  // An empty owner stands for the root, so everything lies below it.
  if (owner.empty()) return true;
  std::string a = code, b = owner;
  // CompareCode takes one length for both codes, so the shorter is padded with zero bytes, which
  // are empty levels. Only the two ancestor results count as lying below.
  const size_t n = std::max(a.size(), b.size());
  a.resize(n, '\0');
  b.resize(n, '\0');
  const int c = dblayer::CompareCode(reinterpret_cast<const uint8_t*>(a.data()),
                                     reinterpret_cast<const uint8_t*>(b.data()), uint16_t(n));
  return c == dblayer::kCodeDeepAncestor || c == dblayer::kCodeParent;
}

// A code's text without its empty levels ("8.1.0" is "8.1"), so that rights naming the code
// in either form match.
std::string CodeText(std::string text) {
  text = core::TrimSp(text);
  while (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text;
}

// The first level decides: a code whose first byte is zero is empty whatever follows.
bool CodeEmpty(const std::string& code) { return code.empty() || code[0] == '\0'; }

// Consumes rows[at..] below `owner` into a list of entries; `at` ends at the first row that is
// not below it.
cellui::TMenuItem* Entries(const std::vector<tDeskMenuRow>& rows, size_t& at, const std::string& owner,
                           uint16_t help, std::vector<std::pair<cellui::TMenuItem*, std::string>>* hints) {
  // Rows must come in code order, with a parent right before its descendants. For codes 1, 1.1,
  // 1.2, 2 the outer call takes 1 and recurses; the inner call takes 1.1 and 1.2 and stops at 2.
  // Row 1 therefore becomes a sub-menu of two entries, and the outer loop continues with 2.
  std::vector<cellui::TMenuItem*> items;
  while (at < rows.size()) {
    const tDeskMenuRow& row = rows[at];
    // Rows without a code have no place in the tree and are skipped at whatever depth they are
    // met.
    if (CodeEmpty(row.Code)) {
      ++at;
      continue;
    }
    // The row is left unconsumed, so the calling level can test it against its own owner.
    if (!owner.empty() && !Under(row.Code, owner)) break;
    ++at;
    cellui::TMenuItem* item = nullptr;
    if (row.Section == kDmSeparator) {
      // A separator cannot open a sub-menu, so the rows below it are consumed and thrown away.
      // Otherwise they would turn up as entries of this level. Null is passed for the hints
      // because these items are freed at once and their pointers must not be kept.
      size_t skip = at;
      cellui::TMenuItem* dropped = Entries(rows, skip, row.Code, help, nullptr);
      cellui::TMenu* gone = cellui::NewMenu(dropped);
      cellui::DisposeMenu(gone);
      at = skip;
      // A text of "$" gives a plain line. Any other text becomes a heading, which carries
      // kDeskMenuHeading instead of a row's command.
      item = row.Text == "$" ? cellui::NewLine(nullptr)
                             : cellui::NewItem(" " + row.Text + " ", "", 0, kDeskMenuHeading, help, nullptr);
    } else {
      // Tries to read descendants with a copy of the position; the position moves on only when
      // there were some. A row with descendants becomes a sub-menu and has no command of its own,
      // a row without them becomes a selectable entry.
      size_t sub_at = at;
      cellui::TMenuItem* sub = Entries(rows, sub_at, row.Code, help, hints);
      if (sub != nullptr) {
        at = sub_at;
        item = cellui::NewSubMenu(row.Text, help, cellui::NewMenu(sub), nullptr);
      } else {
        // The command encodes the row's number in the filtered list, which BuildDeskMenu decodes
        // again after the choice.
        item = cellui::NewItem(row.Text, "", 0, CmdFromPos(row.Row), help, nullptr);
      }
    }
    if (item == nullptr) continue;
    if (hints != nullptr && !row.Hint.empty()) hints->push_back({item, row.Hint});
    items.push_back(item);
  }
  // Items are created without a successor and linked here, once it is known which rows produced
  // one.
  for (size_t i = 0; i + 1 < items.size(); ++i) items[i]->Next = items[i + 1];
  return items.empty() ? nullptr : items.front();
}

}  // namespace

tDeskMenuServices& DeskMenuServices() {
  static tDeskMenuServices services;
  return services;
}

bool IsDeskMenuCommand(uint16_t command) {
  return command >= kDeskMenuFirstCommand && command <= kDeskMenuLastCommand;
}
// The inverse of PosFromCmd: position 3 gives kDeskMenuFirstCommand + 3, and PosFromCmd turns that
// back into 3. The result is cut to 16 bits, so positions must stay within the reserved command
// range.
uint16_t CmdFromPos(int32_t position) { return static_cast<uint16_t>(kDeskMenuFirstCommand + position); }
int32_t PosFromCmd(uint16_t command) { return int32_t(command) - kDeskMenuFirstCommand; }

bool PathWithDrive(std::string_view name) {
  // A colon anywhere or a leading separator makes the name complete: "C:\A.DSK" and "\A.DSK"
  // qualify, "SUB\A.DSK" does not and is later joined to the database's folder.
  return name.find(':') != std::string_view::npos ||
         (!name.empty() && (name[0] == '\\' || name[0] == '/'));
}

std::string FieldToString(dblayer::tIARecord* record, int field) {
  return core::TrimSp(record->GetAsStringByNumber(field));
}

bool GetProjectCode(std::string& code) {
  // Three outcomes must be told apart. True with an empty code means that no project is set and
  // nothing is restricted; true with a code gives the project's branch; false means the branch
  // could not be determined, and callers should not read the empty code as "no restriction".
  code.clear();
  const std::string project = core::TrimSp(DeskMenuServices().ProjectName());
  if (project.empty()) return true;
  dblayer::TSchemaDef* schema = MainSchema();
  if (schema == nullptr || schema->FindSubSchemaAddr(kDeskMenuTable) == nullptr) return false;
  core::Owned<dblayer::tTable> t(dblayer::OpenTable(kDeskMenuTable));
  dblayer::tIARecord* r = t->Rec();
  const int code_field = Field(r, kDeskMenuCodeField), text = Field(r, "ИмяЭлемент");
  if (code_field == 0) RaiseMissingField(kDeskMenuCodeField);
  if (text == 0) RaiseMissingField("ИмяЭлемент");
  bool found = false;
  for (int32_t i = 1; i <= t->tItemNum(); ++i) {
    t->ItemGet(i);
    if (FieldToString(r, text) != project) continue;
    // Several rows may carry the project's name. The smallest code in byte order wins, so the
    // result does not depend on the order of the table.
    const std::string c = CodeOf(r, code_field);
    if (!found || c < code) code = c;
    found = true;
  }
  if (found) return true;
  if (g_unregistered_armed) {
    // Disarmed before raising, since the raise does not return. The next call with the same
    // project reaches the plain false below.
    g_unregistered_armed = false;
    core::RaiseLogged(core::Format(
        "Проект с именем \"%s\" не зарегистрирован в кодификаторе меню обстановок!", project.c_str()));
  }
  return false;
}

core::Owned<dblayer::tTable> GetDeskMenu() {
  dblayer::TSchemaDef* schema = MainSchema();
  if (schema == nullptr || schema->FindSubSchemaAddr(kDeskMenuTable) == nullptr) return nullptr;
  core::Owned<dblayer::tTable> t(dblayer::OpenTable(kDeskMenuTable));
  // Handlers of this event get the opened table before any row is read, so they can narrow it.
  // Null is returned only when there is no schema or the schema lacks the table.
  core::SendEvent(core::GetAppEventList(), kEvDeskMenuNarrow, t.get());
  return t;
}

bool DeskMenuFilter(const tDeskMenuItemData& data, tDeskMenuFilter& filter) {
  filter = tDeskMenuFilter{};
  filter.Section = data.Section;
  // Cut to 8 characters, the same limit the stored item data has.
  filter.Table = data.Table.substr(0, 8);
  filter.Level = DeskMenuServices().AccessLevel();
  // An undetermined project code stops the menu altogether; going on with an empty code would show
  // the rows of all projects.
  if (!GetProjectCode(filter.ProjectCode)) return false;
  filter.Allowed = DeskMenuServices().AllowedMenuCodes();
  return true;
}

// Applies the tests one after another, and the first failure refuses the row. It reads the
// record's current contents, so the caller must have fetched the row with ItemGet. Except for the
// code, a missing column does not raise an error; each test decides for itself what the absence
// means.
bool DeskMenuRowAllowed(dblayer::tIARecord* r, const tDeskMenuFilter& f) {
  const int code = Field(r, kDeskMenuCodeField);
  if (code == 0) RaiseMissingField(kDeskMenuCodeField);
  if (const int hidden = Field(r, "НеВыбирать"); hidden != 0 && r->GetAsIntegerByNumber(hidden) != 0)
    return false;
  // Section 0 switches this test off. Otherwise the menu index column is preferred and the section
  // column replaces it where the table has no index; with neither column the row is refused.
  if (f.Section != 0) {
    int index = Field(r, "ИндексМеню");
    if (index == 0) index = Field(r, "Раздел");
    if (index == 0 || r->GetAsIntegerByNumber(index) != f.Section) return false;
  }
  // The comparison is made for an empty f.Table as well. In a table without this column, only
  // menus that name no table get rows.
  if (const int table = Field(r, "Таблица"); table != 0) {
    if (dblayer::NameCompare(FieldToString(r, table), core::TrimSp(f.Table)) != 0) return false;
  } else if (!f.Table.empty()) {
    return false;
  }
  // The row's level must reach the filter's: with Level 3, rows of level 3 and 4 pass and a row of
  // level 2 is refused.
  if (const int level = Field(r, "Уровень"); level != 0 && r->GetAsIntegerByNumber(level) < f.Level)
    return false;
  const std::string c = CodeOf(r, code);
  if (!f.ProjectCode.empty() && !Under(c, f.ProjectCode)) return false;
  // An absent list means no restriction by rights, whereas a list that is present but empty
  // refuses every row. Both sides go through CodeText, so "8.1" in the rights matches a row shown
  // as "8.1.0".
  if (f.Allowed.has_value()) {
    const std::string text = CodeText(dblayer::FieldStr(r, code));
    if (std::none_of(f.Allowed->begin(), f.Allowed->end(),
                     [&](const std::string& allowed) { return CodeText(allowed) == text; }))
      return false;
  }
  return true;
}

// `number` is the record's physical number, as DeskMenuRowNumber returns it, not a position in the
// table. The item is cleared first, so a false answer leaves it blank.
bool GetDeskMenuItem(int32_t number, tDeskMenuItemRec& item) {
  item = tDeskMenuItemRec{};
  dblayer::TSchemaDef* schema = MainSchema();
  if (schema == nullptr || schema->FindSubSchemaAddr(kDeskMenuTable) == nullptr || number < 1) return false;
  core::Owned<dblayer::tTable> t(dblayer::OpenTable(kDeskMenuTable));
  auto* z = dynamic_cast<dblayer::TAZnTable*>(t.get());
  if (z == nullptr) return false;
  // The physical number is translated to a position in the current order. A number that yields no
  // position in the table's range is answered with false.
  const int32_t position = z->ConvFizToPoz(number);
  if (position < 1 || position > z->tItemNum()) return false;
  z->ItemGet(position);
  dblayer::tIARecord* r = z->Rec();
  // A missing column reads as 0, and only the low 8 bits of a value are kept, so 256 would read as
  // 0.
  auto byte = [&](const char* name) -> uint8_t {
    const int n = Field(r, name);
    return n != 0 ? uint8_t(r->GetAsIntegerByNumber(n)) : 0;
  };
  item.Section = byte("Раздел");
  if (const int n = Field(r, "ИмяЭлемент")) item.Text = FieldToString(r, n).substr(0, 255);
  if (const int n = Field(r, kDeskMenuCodeField)) item.Code = CodeOf(r, n);
  if (const int n = Field(r, "Обстановка")) {
    std::string file = FieldToString(r, n);
    // A relative name is completed with the database's folder, so callers get a path that does not
    // depend on the current directory.
    if (!file.empty() && !PathWithDrive(file)) {
      std::string folder(schema->GetDataBasePath());
      if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
      file = folder + file;
    }
    item.File = file.substr(0, 255);
  }
  item.ChangeReport = byte("Изм.Отчет");
  item.SaveFile = byte("Сохр.Файл");
  item.BySelection = byte("ПоВыборке");
  item.NoObject = byte("БезОбъект.");
  return true;
}

cellui::TMenu* MakeMenuFromRows(const std::vector<tDeskMenuRow>& rows, uint16_t help_ctx,
                                std::vector<std::pair<cellui::TMenuItem*, std::string>>* hints) {
  size_t at = 0;
  // Starting with an empty owner makes the top level run through all rows. Without a single entry
  // the result is null rather than an empty menu.
  cellui::TMenuItem* items = Entries(rows, at, std::string(), help_ctx, hints);
  return items != nullptr ? cellui::NewMenu(items) : nullptr;
}

namespace {

// The table's positions that pass the filter, in code order, with their codes.
std::vector<std::pair<std::string, int32_t>> AllowedPositions(dblayer::tTable* table, const tDeskMenuFilter& filter) {
  dblayer::tIARecord* r = table->Rec();
  // The three columns are checked before any row is read. DeskMenuRows relies on this and uses its
  // section and text columns unchecked.
  const int code = Field(r, kDeskMenuCodeField);
  if (code == 0) RaiseMissingField(kDeskMenuCodeField);
  if (Field(r, "Раздел") == 0) RaiseMissingField("Раздел");
  if (Field(r, "ИмяЭлемент") == 0) RaiseMissingField("ИмяЭлемент");
  std::vector<std::pair<std::string, int32_t>> kept;
  for (int32_t i = 1; i <= table->tItemNum(); ++i) {
    table->ItemGet(i);
    if (DeskMenuRowAllowed(r, filter)) kept.push_back({CodeOf(r, code), i});
  }
  // Byte order puts a parent before its descendants, since its remaining levels are zero: 01 00
  // sorts before 01 01. Entries depends on that order. The stable sort leaves rows with equal
  // codes in table order, so a repeated call numbers them the same way.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return kept;
}

}  // namespace

// Builds the rows in display order and numbers them from 1. The number ends up in the menu
// command, and DeskMenuRowNumber resolves it by rebuilding the same list.
std::vector<tDeskMenuRow> DeskMenuRows(dblayer::tTable* table, const tDeskMenuFilter& filter) {
  std::vector<tDeskMenuRow> rows;
  dblayer::tIARecord* r = table->Rec();
  const int section = Field(r, "Раздел"), text = Field(r, "ИмяЭлемент"), hint = Field(r, "Подсказка");
  int32_t row = 0;
  for (const auto& [code, position] : AllowedPositions(table, filter)) {
    // Fetched again because the filter pass left the record on the last row it read, and the sort
    // has changed the order since.
    table->ItemGet(position);
    tDeskMenuRow d;
    d.Code = code;
    d.Section = uint8_t(r->GetAsIntegerByNumber(section));
    d.Text = FieldToString(r, text);
    if (hint != 0) d.Hint = FieldToString(r, hint);
    d.Row = ++row;
    rows.push_back(std::move(d));
  }
  return rows;
}

int32_t DeskMenuRowNumber(dblayer::tTable* table, const tDeskMenuFilter& filter, int32_t row) {
  // The list is rebuilt instead of kept, so the table and the filter must be the ones the menu was
  // made from; otherwise the row number may point at a different record.
  const auto kept = AllowedPositions(table, filter);
  if (row < 1 || size_t(row) > kept.size()) return 0;
  auto* z = dynamic_cast<dblayer::TAZnTable*>(table);
  if (z == nullptr) return 0;
  // Row numbers start at 1 and the vector at 0, so row 3 is kept[2]. The table is moved to that
  // position first, because ConvPosToFiz takes no argument and converts the current one.
  z->tGotoNum(kept[size_t(row) - 1].second);
  return z->ConvPosToFiz();
}

void SetMenuCurrent(cellui::TMenu* menu, int n) {
  if (menu == nullptr) return;
  // Values below 1 select the first entry. A number beyond the last entry leaves the menu's
  // default as it was.
  n = std::max(n, 1);
  cellui::TMenuItem* item = menu->Items;
  for (int i = 1; item != nullptr && i < n; ++i) item = item->Next;
  if (item != nullptr) menu->Default = item;
}

int GetMenuCurrent(cellui::TMenu* menu, cellui::TMenuItem* current) {
  if (menu == nullptr || current == nullptr) return 0;
  // Counts from 1 like SetMenuCurrent, so the result can be handed back to it next time; 0 means
  // that the entry is not in the top level of this menu.
  int i = 1;
  for (cellui::TMenuItem* item = menu->Items; item != nullptr; item = item->Next, ++i)
    if (item == current) return i;
  return 0;
}

namespace {

// The status line's hint of the running desk menu: after each event the menu box in front
// (the pop-up or one of its sub-menus) is looked at, and when its current entry changed the
// entry's hint is found and the status line drawn again. Lives as long as the pop-up runs.
class tDeskmenuHint : public core::tSObject {
 public:
  using tHints = std::vector<std::pair<cellui::TMenuItem*, std::string>>;
  tDeskmenuHint(cellui::TMenuPopup* popup, tHints hints) : popup_(popup), hints_(std::move(hints)) {
    // Without hints both pointers stay null, and the destructor then has nothing to remove.
    if (hints_.empty()) return;
    app_ = cellui::TheApplication();
    line_ = cellui::StatusLine();
    if (app_ == nullptr || line_ == nullptr) return;
    // The two handlers work as a pair: the watcher on the application notices a change of entry
    // and redraws the status line, and the answerer on the status line supplies the text when it
    // is asked for a hint.
    core::InstallEventHandler(app_, cellui::kEvViewGetEvent, Watcher());
    core::InstallEventHandler(line_, cellui::kEvStatusHint, Answerer());
  }
  ~tDeskmenuHint() override {
    // The same condition as in the constructor, so exactly the handlers that were installed are
    // removed.
    if (app_ == nullptr || line_ == nullptr) return;
    core::RemoveEventHandler(app_, cellui::kEvViewGetEvent, Watcher());
    core::RemoveEventHandler(line_, cellui::kEvStatusHint, Answerer());
    // The redraw comes after the removal, so the status line no longer gets this hint and the old
    // text disappears.
    if (!hint_.empty()) line_->DrawView();
  }

 private:
  core::tEventHandler Watcher() { return core::tEventHandler::Of<&tDeskmenuHint::Watch>(this); }
  core::tEventHandler Answerer() { return core::tEventHandler::Of<&tDeskmenuHint::Answer>(this); }

  // The current entry of the menu box in front when it belongs to this pop-up.
  cellui::TMenuItem* ActiveItem() const {
    // Climbs from the box in front through its parent menus. If the pop-up is reached, the current
    // entry of the front box is returned, not the pop-up's own; any other modal view in front
    // gives null.
    auto* box = dynamic_cast<cellui::TMenuView*>(cellui::ModalTopView());
    for (cellui::TMenuView* v = box; v != nullptr; v = v->ParentMenu)
      if (v == popup_) return box->Current;
    return nullptr;
  }

  // Runs before the next event is fetched, that is after the last one was handled.
  void Watch(core::tEventCall&) {
    cellui::TMenuItem* item = ActiveItem();
    // This runs for each fetched event, so an unchanged entry leaves before the search through the
    // hints.
    if (item == last_) return;
    last_ = item;
    std::string hint;
    for (const auto& [entry, text] : hints_)
      if (entry == item) hint = text;
    // Moving between entries with the same hint, or between entries without one, causes no redraw.
    if (hint == hint_) return;
    hint_ = std::move(hint);
    line_->DrawView();
  }

  // After the other parties: the hint while its entry is current.
  void Answer(core::tEventCall& call) {
    // The others answer first and the menu's hint overwrites theirs.
    core::PassEvent(call);
    auto* rec = static_cast<cellui::tEvent_StatusHint*>(call.Data);
    if (rec == nullptr || rec->Hint == nullptr || hint_.empty() || last_ == nullptr) return;
    // The front entry is looked up again because it can have changed since the last Watch; the
    // stored hint would then belong to a different entry.
    if (ActiveItem() == last_) *rec->Hint = hint_;
  }

  cellui::TMenuPopup* popup_;
  tHints hints_;
  cellui::TApplication* app_ = nullptr;
  cellui::TStatusLine* line_ = nullptr;
  // Used only for comparison and never dereferenced.
  cellui::TMenuItem* last_ = nullptr;
  std::string hint_;
};

}  // namespace

// Answers 0 when no menu could be shown, -1 when a desk entry was chosen and its event posted, and
// otherwise the command the pop-up ended with. The choice itself travels as an event, so the
// caller has nothing more to do on -1.
int BuildDeskMenu(const cellui::tRect& bounds, tDeskMenuItemData& data) {
  if (dblayer::GetMainSUBD() == nullptr) return 0;
  cellui::TDeskTop* desk = cellui::Desktop();
  if (desk == nullptr) return 0;
  tDeskMenuFilter filter;
  if (!DeskMenuFilter(data, filter)) return 0;
  core::Owned<dblayer::tTable> table = GetDeskMenu();
  if (table == nullptr) return 0;
  const std::vector<tDeskMenuRow> rows = DeskMenuRows(table.get(), filter);
  std::vector<std::pair<cellui::TMenuItem*, std::string>> hints;
  cellui::TMenu* menu = MakeMenuFromRows(rows, data.HelpCtx, &hints);
  if (menu == nullptr) return 0;
  SetMenuCurrent(menu, data.Current);
  auto* popup = new cellui::TMenuPopup(cellui::tRect{{0, 0}, {0, 0}}, menu);
  // Only the top-left corner of `bounds` is used. The lower right one follows from the size the
  // pop-up has after construction.
  popup->Locate(cellui::tRect{bounds.A, {int16_t(bounds.A.X + popup->Width), int16_t(bounds.A.Y + popup->Height)}});
  uint16_t result = 0;
  {
    tDeskmenuHint hint(popup, std::move(hints));
    result = desk->ExecView(popup);
  }
  // Must be read before DestroyView, which frees the entries being counted. The number is handed
  // back so that the next menu opens on the same entry.
  data.Current = uint8_t(GetMenuCurrent(menu, popup->Current));
  cellui::DestroyView(popup);  // frees the menu with it
  if (!IsDeskMenuCommand(result)) return result;
  // Turns the command into a row number and that into the record's physical number, which stays
  // meaningful without this menu's filter and order.
  const int32_t number = DeskMenuRowNumber(table.get(), filter, PosFromCmd(result));
  cellui::TEvent e;
  e.What = cellui::evCommand;
  e.Command = data.Command;
  // The receiver finds the record's number in Info and can pass it to GetDeskMenuItem. It is 0
  // when the row could not be resolved, which GetDeskMenuItem answers with false.
  e.Info = uintptr_t(number);
  if (cellui::TheApplication() != nullptr) cellui::TheApplication()->PutEvent(e);
  return -1;
}

tInputDeskMenuCode::tInputDeskMenuCode(const cellui::tRect& bounds, int code_bytes, int group_digits,
                                       void* field_data, const std::string& project_code)
    : tInputCode(bounds, code_bytes, group_digits, field_data) {
  std::string project = project_code;
  // Brings the project's code to the field's length: missing levels are filled with zero, surplus
  // ones are cut off.
  project.resize(CodeBytes, '\0');
  const auto* p = reinterpret_cast<const uint8_t*>(project.data());
  const int levels = dblayer::CodeLevel(p, CodeBytes);
  const std::string text = core::CodeToStr(p, CodeBytes, GroupDigits);
  // The project already uses every level of the code, so no entry could lie below it. The input is
  // disabled before the error is raised.
  if (levels >= CodeBytes) {
    SetState(cellui::sfDisabled, true);
    core::RaiseLogged(core::Format(
        "Уровень регистрационного кода проекта \"%s\" в кодификаторе \"Меню обстановок\" не позволяет "
        "ему иметь подчиненных! Обратитесь к администратору.\r[рег. код проекта: %s]",
        DeskMenuServices().ProjectName().c_str(), text.c_str()));
  }
  // Each level takes GroupDigits characters and one separator: two levels of 2 digits give 2 * (2
  // + 1) = 6 characters. The prefix thus ends with a separator and typing continues at the next
  // level. With no project levels it is empty and KeepPrefix does nothing.
  Prefix = text.substr(0, size_t(levels) * (GroupDigits + 1));
  // A code that does not lie under the project's becomes the project's.
  auto* own = static_cast<uint8_t*>(FieldData);
  if (own != nullptr && levels > 0) {
    const std::string code(reinterpret_cast<const char*>(own), CodeBytes);
    if (!Under(code, project)) {
      // The bound data itself is overwritten, and SetData then refreshes the shown text from it.
      // Constructing the input can therefore change the record before anything is typed.
      std::memcpy(own, project.data(), CodeBytes);
      SetData(own);
    }
  }
  KeepPrefix();
}

void tInputDeskMenuCode::KeepPrefix() {
  if (Prefix.empty()) return;
  // The text no longer starts with the prefix, so it is rebuilt. With the prefix "08.", a lone "5"
  // becomes "08.5" with the cursor at 4, while a lone "0" is dropped because it is the prefix's
  // own first character. Longer texts are replaced by the prefix alone.
  if (Data.compare(0, Prefix.size(), Prefix) != 0) {
    // One character typed over the prefix stays behind it.
    std::string kept;
    if (Data.size() == 1 && Data != Prefix.substr(0, 1)) kept = Data;
    Data = Prefix + kept;
    CursorPos = uint16_t(Data.size());
  }
  // Neither cursor nor selection may begin inside the prefix; the next key could otherwise insert
  // into it or replace it. A selection reaching into it is collapsed to the cursor.
  if (CursorPos < Prefix.size()) CursorPos = uint16_t(Prefix.size());
  if (SelectionStart < Prefix.size()) SelectionStart = SelectionEnd = CursorPos;
}

void tInputDeskMenuCode::HandleEvent(cellui::TEvent& e) {
  // The base class edits freely and the prefix is restored afterwards, so every way of changing
  // the text is covered without examining single keys.
  tInputCode::HandleEvent(e);
  KeepPrefix();
}

// The mask only preselects files in the dialog; sections without a file type of their own show
// everything.
std::string DeskMenuFileMask(uint8_t section) {
  switch (section) {
    case kDmDesktop: return "*.DSK";
    case kDmReportProgram: return "*.KLM";
    case kDmElectronicForm: return "*.ELF";
    case kDmDiagram: return "*.SDF";
    case kDmRequest: return "*.REQ";
    case kDmReportForm:
    case kDmTemplateReport: return "*.RWF";
    default: return "*.*";
  }
}

// Falls back step by step: an empty string without a schema, the database's folder when CHAP_REF,
// its columns or a matching row are missing, and otherwise the section's directory below that
// folder.
std::string DeskMenuStartFolder(uint8_t section) {
  dblayer::TSchemaDef* schema = MainSchema();
  if (schema == nullptr) return std::string();
  std::string folder(schema->GetDataBasePath());
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  if (schema->FindSubSchemaAddr("CHAP_REF") == nullptr) return folder;
  core::Owned<dblayer::tTable> t(dblayer::OpenTable("CHAP_REF"));
  dblayer::tIARecord* r = t->Rec();
  const int s = Field(r, "Раздел"), sub = Field(r, "Каталог");
  if (s == 0 || sub == 0) return folder;
  for (int32_t i = 1; i <= t->tItemNum(); ++i) {
    t->ItemGet(i);
    if (r->GetAsIntegerByNumber(s) != section) continue;
    std::string name = FieldToString(r, sub);
    // Only the first row of the section counts. If its directory is empty, the search ends and the
    // database's folder is used.
    if (name.empty()) break;
    while (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.erase(0, 1);
    // Leading separators were removed so that the name can be appended: "C:\DB\" and "\FORMS" give
    // "C:\DB\FORMS\". A name made only of separators is empty by now and adds nothing.
    if (!name.empty() && name.back() != '\\' && name.back() != '/') name += '\\';
    return folder + name;
  }
  return folder;
}

std::vector<std::string> DeskMenuRequestNames(const std::string& file) {
  std::vector<std::string> names;
  try {
    core::Owned<core::tResourceFile> resources(
        new core::tResourceFile(new core::tDosStream(file, core::kOpenReadShareAll)));
    // The keys of the resource file are the names of its requests; the resources themselves are
    // not loaded.
    for (int i = 0; i < resources->Count(); ++i) {
      std::string key;
      resources->KeyAt(i, key);
      names.push_back(key);
    }
  } catch (const std::exception& e) {
    // Errors that can be recovered from are shown and end in an empty list, even if some names had
    // been read. Any others go on to the caller.
    if (!core::RemovableException(e)) throw;
    core::MessageBox(e.what(), cellui::mfError | cellui::mfOKButton);
    names.clear();
  }
  return names;
}

bool FitDeskMenuFileName(std::string& name, size_t width) {
  // A name of exactly `width` characters still fits. A longer one is cleared rather than cut,
  // because a shortened path would name another file.
  if (name.size() <= width) return true;
  core::MessageBox("Выбранное имя слишком длинное", cellui::mfWarning | cellui::mfOKButton);
  name.clear();
  return false;
}

namespace {

bool IsRequestFile(uint8_t section, const std::string& name) {
  if (section == kDmRequest) return true;
  const size_t slash = name.find_last_of("\\/"), dot = name.rfind('.');
  // A dot before the last separator belongs to a directory, so "A.REQ\FORM" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return core::UpperCase(name.substr(dot + 1)) == "REQ";
}

// Both separators as one, letters in one case: "C:\A\b" and "c:/a/B" name the same file.
std::string Comparable(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return core::UpperCase(name);
}

}  // namespace

// Completes a chosen file name, for a request file with the request picked from it. False always
// comes with an empty name, so the caller cannot store half a choice.
bool DeskMenuFileChosen(uint8_t section, const cellui::tRect& at, size_t width, std::string& name) {
  if (name.empty()) return false;
  if (IsRequestFile(section, name)) {
    // A stored name is relative to the database's folder.
    std::string file = name;
    if (dblayer::TSchemaDef* schema = MainSchema(); schema != nullptr && !PathWithDrive(file)) {
      std::string folder(schema->GetDataBasePath());
      if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
      file = folder + file;
    }
    const std::vector<std::string> names = DeskMenuRequestNames(file);
    // A file without readable requests is kept under its own name, with no list shown.
    if (!names.empty()) {
      core::Owned<core::tStringCollection> list(new core::tStringCollection(16, 16));
      // The list takes at most 255 names. Each is inserted at the end, so its index equals the one
      // in `names` and the answer can be used there directly.
      for (size_t i = 0; i < names.size() && i < 255; ++i)
        list->AtInsert(list->Count(), const_cast<uint8_t*>(core::NewShortStr(names[i])));
      const int chosen = SelectColItem(at, list.get(), 0, AllValuesMask());
      // An answer outside the names means that nothing was picked, and the file chosen before is
      // dropped with it.
      if (chosen < 0 || size_t(chosen) >= names.size()) {
        name.clear();
        return false;
      }
      name += " - " + names[size_t(chosen)];
    }
  }
  // The length is tested last, so the appended request name counts too.
  return FitDeskMenuFileName(name, width);
}

bool SelectDeskMenuFile(uint8_t section, const cellui::tRect& at, size_t width, std::string& name) {
  // Cleared at the start, so closing the dialog without a choice leaves an empty name.
  name.clear();
  const std::string folder = DeskMenuStartFolder(section);
  std::string chosen;
  if (!OpenDialog("Выбор файла", folder + DeskMenuFileMask(section), 120, chosen)) return false;
  if (dblayer::TSchemaDef* schema = MainSchema()) {
    std::string base(schema->GetDataBasePath());
    // The closing separator belongs to the comparison: with the base "C:\DB/", a file in "C:\DB2"
    // does not pass as lying inside it.
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '/';
    const std::string key = Comparable(base);
    if (!key.empty() && Comparable(chosen).compare(0, key.size(), key) == 0) {
      // Stores files below the database's folder relative to it, so the entries survive a move of
      // the database. The prefix length is taken from the normalised key, which relies on
      // Comparable keeping the length.
      chosen.erase(0, key.size());
      std::replace(chosen.begin(), chosen.end(), '/', '\\');
    }
  }
  name = chosen;
  return DeskMenuFileChosen(section, at, width, name);
}

uint16_t DeskMenuHelpContext(int kind) {
  switch (kind) {
    case 2: return 956;
    case 4: return 957;
    default: return 955;
  }
}

std::string DeskMenuCodeText(const std::string& code) {
  std::string text;
  for (char c : code) {
    // The first zero byte ends the code: the bytes 8, 1, 0, 0 give "8.1". The conversion to
    // unsigned below keeps levels above 127 from appearing as negative numbers.
    if (c == '\0') break;
    if (!text.empty()) text += '.';
    text += std::to_string(uint8_t(c));
  }
  return text;
}

// True means that the record can stay as it is. False means that it was refused, or that values
// were taken over from the parent, so the user sees the changed record before it is accepted. Each
// false is explained in a message box, except when a needed column is missing.
bool CheckDeskMenuRecord(dblayer::tIARecord* r) {
  const uint16_t box = cellui::mfWarning | cellui::mfOKButton;
  const int menu_index = Field(r, "ИндексМеню");
  const int index = menu_index != 0 ? menu_index : Field(r, "Раздел");
  const int table = Field(r, "Таблица"), code_field = Field(r, kDeskMenuCodeField);
  if (index == 0 || table == 0 || code_field == 0) return false;
  // The two fields exclude each other only where the table has a separate index column; the
  // section column used in its place may be filled together with the table name.
  if (menu_index != 0 && r->GetAsIntegerByNumber(menu_index) != 0 && !FieldToString(r, table).empty()) {
    core::MessageBox("Поля \"Индекс элемента меню\" и \"Таблица\" не могут быть одновременно заполнены!", box);
    return false;
  }
  std::string parent = CodeOf(r, code_field);
  // OwnerCode changes `parent` in place from the record's own code to the one above. A top-level
  // record has no parent to agree with and passes.
  if (!dblayer::OwnerCode(reinterpret_cast<uint8_t*>(parent.data()), uint16_t(parent.size())) ||
      CodeEmpty(parent))
    return true;
  core::Owned<dblayer::tTable> t(dblayer::OpenTable(kDeskMenuTable));
  dblayer::tIARecord* p = t->Rec();
  const int p_code = Field(p, kDeskMenuCodeField);
  bool found = false;
  // The loop stops on the match without another fetch, so `p` still holds the parent's row for the
  // checks below.
  for (int32_t i = 1; i <= t->tItemNum() && !found; ++i) {
    t->ItemGet(i);
    found = CodeOf(p, p_code) == parent;
  }
  const std::string parent_text = DeskMenuCodeText(parent);
  if (!found) {
    core::MessageBox(core::Format("Не найдена запись с кодом %s", parent_text.c_str()), box);
    return false;
  }
  std::string project;
  if (!GetProjectCode(project)) project.clear();
  // The project's own row is only the root of its branch, so its index and table are not imposed
  // on the entries directly below it.
  if (!project.empty() && project == parent) return true;
  if (const int section = Field(p, "Раздел"); section != 0 && p->GetAsIntegerByNumber(section) == kDmSeparator) {
    core::MessageBox(core::Format("Запись с кодом \"%s\" является разделителем. У разделителя подменю быть не может!",
                                  parent_text.c_str()),
                     box);
    return false;
  }
  bool changed = false;
  // The column is looked up by name in the parent's record instead of reusing the number found in
  // `r`.
  const int p_index = Field(p, r->FieldName(index).c_str());
  if (p_index != 0 && p->GetAsIntegerByNumber(p_index) != r->GetAsIntegerByNumber(index)) {
    r->SetAsIntegerByNumber(index, p->GetAsIntegerByNumber(p_index));
    core::MessageBox(core::Format("Значение поля \"%s\" установлено из записи с кодом %s",
                                  r->FieldName(index).c_str(), parent_text.c_str()),
                     box);
    changed = true;
  }
  const int p_table = Field(p, "Таблица");
  if (p_table != 0) {
    // Letter case does not count as a difference. When the names do differ, the parent's is stored
    // in upper case.
    const std::string own = core::UpperCase(FieldToString(r, table)), from = core::UpperCase(FieldToString(p, p_table));
    if (own != from) {
      r->SetAsStringByNumber(table, from);
      core::MessageBox(core::Format("Значение поля \"%s\" установлено из записи с кодом %s", "Таблица",
                                    parent_text.c_str()),
                       box);
      changed = true;
    }
  }
  return !changed;
}

// The 16-bit values go low byte first: a command of 0x1234 is stored as 34, 12. The table name
// follows as a length byte and up to 8 characters, so bytes 0 to 14 are used. LoadDeskMenuItemData
// reads the same layout, and the two must be changed together.
void StoreDeskMenuItemData(const tDeskMenuItemData& data, uint8_t out[kDeskMenuItemDataSize]) {
  std::memset(out, 0, kDeskMenuItemDataSize);
  out[0] = data.Section;
  out[1] = data.Current;
  out[2] = uint8_t(data.Command), out[3] = uint8_t(data.Command >> 8);
  out[4] = uint8_t(data.HelpCtx), out[5] = uint8_t(data.HelpCtx >> 8);
  const std::string table = data.Table.substr(0, 8);
  out[6] = uint8_t(table.size());
  std::memcpy(out + 7, table.data(), table.size());
}

tDeskMenuItemData LoadDeskMenuItemData(const uint8_t in[kDeskMenuItemDataSize]) {
  tDeskMenuItemData data;
  data.Section = in[0];
  data.Current = in[1];
  data.Command = uint16_t(in[2] | in[3] << 8);
  data.HelpCtx = uint16_t(in[4] | in[5] << 8);
  // The stored length is limited to 8, so a larger value in the bytes cannot make the copy run
  // past the name's place.
  data.Table.assign(reinterpret_cast<const char*>(in + 7), std::min<size_t>(in[6], 8));
  return data;
}

namespace {

uint16_t RunItemMenu(const cellui::tRect& r, cellui::TMenuView*, void** data) {
  if (data == nullptr || *data == nullptr) return 0;
  auto* bytes = static_cast<uint8_t*>(*data);
  // The bytes belong to the menu item and outlive the call. Writing them back after the run lets
  // the item remember the current entry for its next opening.
  tDeskMenuItemData d = LoadDeskMenuItemData(bytes);
  const int answer = BuildDeskMenu(r, d);
  StoreDeskMenuItemData(d, bytes);
  // The -1 of BuildDeskMenu becomes 0, because the chosen entry's event has been posted already
  // and a second command must not follow it.
  return answer > 0 ? uint16_t(answer) : 0;
}

}  // namespace

cellui::TMenuItem* dmNewItemFull(std::string_view text, uint16_t help_ctx, uint16_t command,
                                 cellui::TMenuItem* next, std::string_view table, uint8_t section,
                                 uint8_t current) {
  tDeskMenuItemData d;
  d.Section = section;
  d.Current = current;
  d.Command = command;
  d.HelpCtx = help_ctx;
  d.Table = std::string(table.substr(0, 8));
  auto* bytes = static_cast<uint8_t*>(std::malloc(kDeskMenuItemDataSize));
  // Without memory the entry is left out, and the rest of the chain is returned intact.
  if (bytes == nullptr) return next;
  StoreDeskMenuItemData(d, bytes);
  cellui::TMenuItem* item = cellui::NewCustom(text, help_ctx, RunItemMenu, bytes, 1, next);
  // Getting `next` back means that no item was created, so nobody took over the bytes and they are
  // freed here. Otherwise they stay with the item, whose callback receives them.
  if (item == next) std::free(bytes);
  return item;
}

namespace {

void hnd_MainDataBaseOpen(core::tEventCall& call) {
  core::PassEvent(call);
  // Another database may have other project codes, so the error may be shown once more.
  g_unregistered_armed = true;
}

// The input of a DESKMENU record's "КодМеню" keeps the project's prefix when the project has a
// name and a registered code; every other field goes on to the standard inputs.
void hnd_CreateDeskMenuInput(core::tEventCall& call) {
  auto* p = static_cast<tEvent_CreateInputField*>(call.Data);
  dblayer::tIARecord* r = p != nullptr ? p->Record : nullptr;
  // A view that is already there was supplied by another handler and is left alone. The field
  // number is tested before it is used to query the record.
  if (r == nullptr || p->View != nullptr || p->Field <= 0 || p->Field > r->FieldNum()) return;
  if (r->FieldType(p->Field) != dblayer::ftCode || r->FieldName(p->Field) != kDeskMenuCodeField ||
      dblayer::NameCompare(core::TrimSp(r->DataFName()), kDeskMenuTable) != 0)
    return;
  // Checked separately because GetProjectCode answers true for an unnamed project, without looking
  // at the table.
  if (core::TrimSp(DeskMenuServices().ProjectName()).empty()) return;
  std::string project;
  try {
    if (!GetProjectCode(project) || project.empty()) return;
  } catch (const std::exception& e) {
    // A project missing from the menu's codes is logged; the record can still be edited.
    if (!core::RemovableException(e)) throw;
    return;
  }
  cellui::tRect bounds = p->Bounds;
  // Limits the right edge to column 72; a narrower field keeps its width.
  bounds.B.X = std::min<int16_t>(bounds.B.X, 72);
  const uint16_t info = r->FieldInfo(p->Field);
  // The low byte of the field's info holds the number of levels and the high byte the digits of
  // each: 0x0204 means 4 levels of 2 digits. With a low byte of 0 the field's length in bytes
  // serves as the number of levels.
  const int levels = (info & 0xFF) != 0 ? int(info & 0xFF) : int(r->FieldLen(p->Field));
  auto* input = new tInputDeskMenuCode(bounds, levels, info >> 8, r->GetFieldAddr(p->Field), project);
  if (r->FieldViz(p->Field) & dblayer::kVizShowZero) input->SetFlags(ifShowZero);
  // The narrowed bounds are handed back along with the view, so the sender knows the place really
  // taken.
  p->Bounds = bounds;
  p->View = input;
}

}  // namespace

void InitDeskMenu() {
  // Set again here, so that a repeated initialisation also starts with the error enabled.
  g_unregistered_armed = true;
  core::InstallAppEventHandler(dblayer::kEvMainDataBaseOpen, core::Proc2EventHandler(hnd_MainDataBaseOpen));
  core::InstallAppEventHandler(kEvCreateInput, core::Proc2EventHandler(hnd_CreateDeskMenuInput));
}

void DoneDeskMenu() {
  // Removal has to name the same event and procedure pairs that InitDeskMenu installed.
  core::RemoveAppEventHandler(dblayer::kEvMainDataBaseOpen, core::Proc2EventHandler(hnd_MainDataBaseOpen));
  core::RemoveAppEventHandler(kEvCreateInput, core::Proc2EventHandler(hnd_CreateDeskMenuInput));
}

}  // namespace dialogs
