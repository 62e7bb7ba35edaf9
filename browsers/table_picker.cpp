/*
 * Lets the user pick database tables by browsing a temporary table that lists them. The tables the
 * session may use are collected from the main database's description, written as name and title
 * records into the temporary table, and shown in a modal selecting browser. The accepted records
 * come back as a table of their own, from which the names are read before the temporary table is
 * dropped. For a multiple choice a handler attached to the browser replaces its local menu and
 * marks or unmarks all shown records. The desktop, the question and the opening hook are reached
 * through one shared set of replaceable functions.
 */
#include "browsers/table_picker.h"

#include <algorithm>

#include "browsers/key_map.h"
#include "browsers/prep_brw.h"
#include "cellui/application.h"
#include "cellui/hot_keys.h"
#include "cellui/local_menu.h"
#include "core/owned.h"
#include "core/strings.h"
#include "dblayer/db_utils.h"
#include "dblayer/dbms.h"
#include "dblayer/field_types.h"
#include "dblayer/tab_select.h"
#include "dblayer/table_maint.h"
#include "dblayer/temp_tables.h"
#include "engine/result_logic.h"
#include "platform/env.h"

namespace browsers {

VT_DEFINE_CLASS(tbhSelector, core::tSObject, 0)

namespace {

// The widths of the two columns of the temporary table; a start value is cut to the first of them
// as well.
constexpr uint16_t kNameLength = 8;
constexpr uint16_t kTitleLength = 30;

// Only the letters a to z change, other bytes stay as they are. Names, titles and the start value
// all pass through here, so the search compares text of the same case.
std::string LatinUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

// Bytes after the first NUL are dropped before the blanks are trimmed, since leftovers behind the
// terminator would make equal names differ.
std::string Trimmed(std::string text) {
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return core::TrimSp(text);
}

// Opened is given no function here, so BrwSelect tests it before the call.
tPickerServices DefaultServices() {
  tPickerServices s;
  s.Host = []() -> cellui::tGroup* { return cellui::Desktop(); };
  s.Confirm = [](const std::string& question) {
    return cellui::MessageBoxSt(question, cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton) ==
           cellui::cmYes;
  };
  return s;
}

tPickerServices& Services() {
  static tPickerServices services = DefaultServices();
  return services;
}

// An empty selection of the table: a copy the caller owns.
dblayer::tTable* EmptyCopy(dblayer::tTable* table) {
  auto* select = dynamic_cast<dblayer::tTabSelect*>(table);
  dblayer::tTable* copy = select != nullptr ? select->CopyTable() : nullptr;
  // The condition answers 0 for each record, so none is kept, while the copy still has the
  // structure of the table.
  if (auto* z = dynamic_cast<dblayer::TAZnTable*>(copy))
    dblayer::Filter(z, nullptr, -1, nullptr, [](void*, dblayer::tIARecord*) { return 0; });
  return copy;
}

// The copy of the table narrowed to the records whose name is the current record's.
dblayer::tTable* CurrentOnly(tZnSBrowser* browser) {
  // Null is returned for an empty table, as there is no current record to take the name from.
  auto* data = dynamic_cast<dblayer::tTabSelect*>(browser->GetData());
  if (data == nullptr || data->tItemNum() <= 0) return nullptr;
  // The current record must be loaded first, as Rec() is read right after it. Column 1 is the
  // name, the first field DoSelectTables adds.
  data->ItemGet(browser->CurrentLine());
  std::string name = Trimmed(data->Rec()->GetAsStringByNumber(1));
  dblayer::tTable* copy = data->CopyTable();
  const uint32_t columns[] = {1};
  dblayer::Filter(dynamic_cast<dblayer::TAZnTable*>(copy), columns, 0, &name,
                  [](void* wanted, dblayer::tIARecord* rec) {
                    return Trimmed(rec->GetAsStringByNumber(1)) == *static_cast<std::string*>(wanted) ? 1 : 0;
                  });
  return copy;
}

}  // namespace

tPickerServices& PickerServices() {
  return Services();
}

// Only the functions given are replaced; an empty one leaves the current service in force. The
// whole set is put back at the end of the scope, so nested scopes must end in reverse order.
ScopedPickerServices::ScopedPickerServices(const tPickerServices& services) : saved_(Services()) {
  if (services.Host) Services().Host = services.Host;
  if (services.Confirm) Services().Confirm = services.Confirm;
  if (services.Opened) Services().Opened = services.Opened;
}

ScopedPickerServices::~ScopedPickerServices() {
  Services() = saved_;
}

// The result holds pointers to the description's own tables, in the order of the description, and
// is empty without a main database.
std::vector<dblayer::TSubSchema*> BuildTabColl(const std::vector<std::string>& excluded) {
  std::vector<dblayer::TSubSchema*> tables;
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr || db->Schema() == nullptr) return tables;
  for (int i = 0; i < db->Schema()->GetSubSchemasNumber(); ++i) {
    dblayer::TSubSchema* t = db->Schema()->FindSubSchemaIndex(i);
    const std::string name(t->GetSubSchemaName());
    if (std::any_of(excluded.begin(), excluded.end(),
                    [&](const std::string& x) { return dblayer::NameCompare(x, name) == 0; }))
      continue;
    // Only what the session may use is offered.
    if (!SubAccessible(name)) continue;
    tables.push_back(t);
  }
  return tables;
}

// Runs the browser modally and returns a new table with the chosen records, which the caller
// frees. Null means that nothing could be opened or that the window was left with anything but OK.
dblayer::tTable* BrwSelect(dblayer::TSubSchema* table, bool several, const std::string& title,
                           const std::string& start) {
  dblayer::tASubd* db = dblayer::GetOwnDataBase(table);
  cellui::tGroup* host = Services().Host ? Services().Host() : nullptr;
  if (db == nullptr || host == nullptr) return nullptr;
  dblayer::tAHandler* handler = db->SubSchemaOpen(table->GetSubSchemaName());
  if (handler == nullptr) return nullptr;
  cellui::tWindow* win = GetZnSBrWindow(cellui::tRect{{10, 2}, {70, 19}}, title, 0, handler->GetNotVirtTable());
  if (win == nullptr) return nullptr;
  // The window goes on every way out. The returned table is made before this destructor runs, so
  // it is copied while the browser still exists.
  struct Destroy {
    cellui::tWindow* w;
    ~Destroy() { cellui::DestroyView(w); }
  } destroy{win};
  tZnSBrowser* browser = ZnSBrowserOf(win);
  if (browser == nullptr) return nullptr;
  browser->SetColName(1, kPickerNameTitle);
  // Marking starts from an empty mark table. StartMark takes a copy, so the local one may be freed
  // at the end of the block. The handler is tied to the browser's close event, so nothing here
  // keeps or deletes it.
  if (several) {
    core::Owned<dblayer::tTable> none(EmptyCopy(browser->GetData()));
    browser->StartMark(none.get());
    new tbhSelector(browser);
  }
  core::tMessage block;
  int32_t block_mode = 1;
  block.MessageId = kMsgSetBlockCursor;
  block.Extra = &block_mode;
  browser->Dispatch(block);
  if (!start.empty()) {
    tFieldValueAsk ask;
    ask.Field = kPickerNameField;
    // One byte more than the name's width, all zero, so the value stays terminated even at full
    // length: "CLIENTS01" is searched as "CLIENTS0".
    ask.Value.assign(kNameLength + 1, 0);
    std::copy_n(start.begin(), std::min<size_t>(start.size(), kNameLength), ask.Value.begin());
    core::tMessage go;
    go.MessageId = kMsgGoToValue;
    go.Extra = &ask;
    SendToViews(browser, go);
  }
  if (Services().Opened) Services().Opened(browser);
  if (host->ExecView(win) != cellui::cmOK) return nullptr;
  if (!several) return CurrentOnly(browser);
  // OK without any mark means the record under the cursor. In an empty table there is nothing to
  // mark.
  if (browser->GetMarkedCount() == 0 && browser->GetData()->tItemNum() > 0)
    browser->SetMark(browser->CurrentLine(), kMarkOn);
  return browser->GetAllMarked();
}

// Returns one string per chosen record, and nothing when the choice is given up or the temporary
// table cannot be made. The names have the upper-case form they were stored in.
std::vector<std::string> DoSelectTables(const std::vector<dblayer::TSubSchema*>& offered, bool several,
                                        const std::string& title, const std::string& start) {
  std::vector<std::string> chosen;
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr) return chosen;
  // The list's table lies in the database's own folder, its name reserved there: two stations
  // never pick the same name.
  const std::string folder(db->Schema()->GetDataBasePath());
  const std::string name = dblayer::NewSubNameEx(db, folder);
  if (name.empty()) return chosen;
  // The slash is added only when the folder lacks one: "data" and "T1" give "data/T1.ZTR". Drop
  // deletes this file last, after the table and its fields are gone.
  std::string marker = folder;
  if (!marker.empty() && marker.back() != '/') marker += '/';
  marker += name + ".ZTR";
  dblayer::TSubSchema* temp = new dblayer::TSubSchema(db->Schema());
  temp->PutSubSchemaName(name);
  temp->PutSubSchemaTitle(name);
  temp->PutSubSchemaKind(0);
  temp->PutModeOpen(3);
  db->Schema()->Tables().Insert(temp);
  std::vector<std::string> fields;
  // Cleans up on every return and on an exception. It is declared before the list and the result,
  // so these are released before the table is dropped. The fields are held by reference because
  // they are added only later.
  struct Drop {
    dblayer::TSubSchema*& table;
    std::vector<std::string>& fields;
    dblayer::tASubd* db;
    std::string marker;
    ~Drop() {
      // An error in dropping the table must not leave the destructor, and the fields and the
      // marker file are still to be removed.
      try {
        dblayer::DropSubSchema(table, true);
      } catch (...) {
      }
      for (const std::string& f : fields) dblayer::DropSchemaFieldEx(db, f);
      platform::GetEnv().DeleteFile(marker);
    }
  } drop{temp, fields, db, marker};
  // The order of the two fields matters: the name is read and written as column 1, here and in
  // CurrentOnly, and the title as column 2.
  fields.push_back(dblayer::AddTempField(temp, kPickerNameField, kPickerNameTitle, dblayer::ftAsciz,
                                         kNameLength, 0, kPickerFieldFlags));
  fields.push_back(dblayer::AddTempField(temp, kPickerTitleField, kPickerTitleField, dblayer::ftAsciz,
                                         kTitleLength, 0, kPickerFieldFlags));
  if (fields[0].empty() || fields[1].empty()) return chosen;
  dblayer::CreateTableE(*temp);
  {
    // The inner block releases this table before the browser opens the same one.
    core::Owned<dblayer::tTable> list(db->GetSubTable(temp->GetSubSchemaName()));
    for (dblayer::TSubSchema* t : offered) {
      core::Owned<dblayer::tSimTable> change(list->CreateChangeTab(0));
      change->Rec()->SetAsStringByNumber(1, LatinUpper(core::ConvertCStr(t->GetSubSchemaName())));
      change->Rec()->SetAsStringByNumber(2, LatinUpper(core::ConvertCStr(t->GetSubSchemaTitle())));
      list->AddSimDomain(change.get());
    }
  }
  core::Owned<dblayer::tTable> result(BrwSelect(temp, several, title, LatinUpper(start)));
  if (result == nullptr) return chosen;
  // Records are counted from 1.
  for (int32_t i = 1; i <= result->tItemNum(); ++i) {
    result->ItemGet(i);
    const std::string name = Trimmed(result->Rec()->GetAsStringByNumber(1));
    // A name that matches none of the offered tables gives an empty string instead of being
    // skipped, so the result keeps one entry per record.
    const bool known = std::any_of(offered.begin(), offered.end(), [&](dblayer::TSubSchema* t) {
      return dblayer::NameCompare(t->GetSubSchemaName(), name) == 0;
    });
    chosen.push_back(known ? name : std::string());
  }
  // The selection over the table has to be freed before the table is closed, and closed before
  // Drop removes it on return.
  result.reset();
  db->SubSchemaClose(temp->GetSubSchemaName());
  return chosen;
}

std::string SelectTable(const std::string& start) {
  const std::vector<std::string> names = DoSelectTables(BuildTabColl(), false, kPickTableTitle, start);
  return names.empty() ? std::string() : names.front();
}

// The offer is the common part of the names and the tables the session may use, in the order of
// the description rather than of the names. Names not found there are passed over silently. An
// empty string means no choice.
std::string SelectTableFromList(const std::vector<std::string>& names, const std::string& title,
                                const std::string& start) {
  std::vector<dblayer::TSubSchema*> offered;
  for (dblayer::TSubSchema* t : BuildTabColl())
    if (std::any_of(names.begin(), names.end(),
                    [&](const std::string& n) { return dblayer::NameCompare(n, t->GetSubSchemaName()) == 0; }))
      offered.push_back(t);
  const std::vector<std::string> chosen = DoSelectTables(offered, false, title, start);
  return chosen.empty() ? std::string() : chosen.front();
}

// ---- The marking handler ----------------------------------------------------------------------

tbhSelector::tbhSelector(tZnSBrowser* browser) : Browser(browser) {
  core::InstallEventHandler(browser, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(browser, cellui::kEvBuildLocalMenu,
                            core::tEventHandler::Of<&tbhSelector::hnd_BuildLocalMenu>(this));
  core::InstallEventHandler(browser, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tbhSelector::hnd_HandleEvent>(this));
}

// Data points to the head of the item chain. The chain found there is freed and replaced as a
// whole, and the event counts as handled; without a chain pointer it goes on to the next handler.
void tbhSelector::hnd_BuildLocalMenu(core::tEventCall& call) {
  auto** chain = static_cast<cellui::TMenuItem**>(call.Data);
  if (chain == nullptr) return core::PassEvent(call);
  call.Handled = true;
  if (*chain != nullptr) {
    // DisposeMenu takes a menu, so the old items are wrapped in one to be freed together.
    cellui::TMenu* old = cellui::NewMenu(*chain);
    cellui::DisposeMenu(old);
    *chain = nullptr;
  }
  using cellui::NewItem;
  using cellui::NewLine;
  using cellui::NewMenu;
  using cellui::NewSubMenu;
  // The last argument of each item is the one that follows it, so the chain is built from the
  // innermost call outwards and ends with nullptr.
  cellui::TMenuItem* selection = NewItem(
      "~В~ыбрать ...      ", "CTRL+F6", 0, 1524, 529,
      NewItem("~О~граничения ...  ", "SHIFT+F9", 0, 1538, 530,
              NewItem("~С~ортировать ...  ", "CTRL+F8", 0, 1525, 531,
                      NewItem("Связь с текстом ...", "SHIFT+F8", 0, 29772, 569,
                              NewItem("С~л~ить ...        ", "ALT+F8", 0, 1527, 533,
                                      NewItem("До~п~олнить        ", "CTRL+F9", 0, 1536, 534,
                                              NewItem("Вернуться к полной ", "ALT+F7", 0, 1528, 535,
                                                      NewItem("Изменить параметры ", "", 0, 1589, 587,
                                                              nullptr))))))));
  cellui::TMenuItem* search =
      NewItem("Начать поиск... ...", "CTRL+Q+F", 0, 1001, 508,
              NewItem("Поиск по тексту ...", "CTRL+Q+D", 0, 1003, 570,
                      NewItem("Продолжить поиск", "CTRL+L  ", 0x0C, 1002, 509,
                              NewItem("Перейти на строку номер ...", "CTRL+Q+G", 0, 1503, 510, nullptr))));
  // The clipboard item is made by a helper that takes the rest of the chain, which places it
  // between copying the block and its sum.
  cellui::TMenuItem* blocks = NewItem(
      "Начать выделение", "CTRL+K+B", 0, 320, 512,
      NewItem("Закончить выделение", "CTRL+K+K", 0, 1511, 513,
              NewItem("Погасить блок", "CTRL+K+H", 0, 321, 514,
                      NewItem("Копирование блока ...", "CTRL+INS", 0, 1513, 515,
                              cellui::NewItem_CopyToWindowsClipboard(NewItem(
                                  "Подсчет суммы по блоку ", "ALT+F9", 0, 1575, 516,
                                  NewItem("Удалить блок из выборки", "DEL", 0, 1519, 517, nullptr)))))));
  *chain = NewItem(
      "Удалить с ~э~крана  ", "      DEL", cellui::kbDel, 1519, 522,
      NewLine(NewSubMenu(
          "Работа с выборкой", 528, NewMenu(selection),
          NewLine(NewSubMenu(
              "Поиск", 507, NewMenu(search),
              NewSubMenu("Работа с блоками", 511, NewMenu(blocks),
                         NewLine(NewItem("Пометить все", "+", kKeyPadPlus, cmMarkAll, 0,
                                         NewItem("Разотметить все", "-", kKeyPadMinus, cmUnmarkAll, 0,
                                                 nullptr)))))))));
}

// The grey plus and minus keys and the two menu commands lead to the same action: 1 marks, 2
// unmarks. With 0 the event is passed on untouched.
void tbhSelector::hnd_HandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  int which = 0;
  if (e != nullptr && e->What == cellui::evKeyDown && e->KeyCode == kKeyPadPlus) which = 1;
  if (e != nullptr && e->What == cellui::evKeyDown && e->KeyCode == kKeyPadMinus) which = 2;
  if (e != nullptr && e->What == cellui::evCommand && e->Command == cmMarkAll) which = 1;
  if (e != nullptr && e->What == cellui::evCommand && e->Command == cmUnmarkAll) which = 2;
  if (which == 0 || Browser == nullptr) return core::PassEvent(call);
  // The event is cleared before the question, so it is used up even when the user answers no.
  Browser->ClearEvent(*e);
  const bool on = which == 1;
  if (Services().Confirm && !Services().Confirm(on ? kAskMarkAll : kAskUnmarkAll)) return;
  MarkAll(on);
}

// Works on the records now shown and leaves the marks of others alone. With A and B marked and B
// and C shown, marking gives A, B, C, and unmarking leaves A.
void tbhSelector::MarkAll(bool on) {
  core::Owned<dblayer::tTable> marks(Browser->GetAllMarked());
  // Without a mark table yet, the operation starts from an empty copy of the shown table.
  if (marks == nullptr) marks.reset(EmptyCopy(Browser->GetData()));
  auto* m = dynamic_cast<dblayer::TTabSelect1*>(marks.get());
  auto* shown = dynamic_cast<dblayer::TAZnTable*>(Browser->GetData());
  if (m == nullptr || shown == nullptr) return;
  m->LogicOper(on ? engine::kLogicOr : engine::kLogicAndNot, shown);
  // The browser takes a copy of the new marks, so the local table can be freed on return; the
  // marks become visible with the redraw.
  Browser->StartMark(marks.get());
  Browser->DrawView();
}

}  // namespace browsers
