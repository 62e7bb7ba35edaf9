// Browser expansion and the report-object rows' edit.
#include "dataentry/brw_expand.h"

#include <cstdlib>

#include "core/named_events.h"
#include "dataentry/tech_info.h"
#include "dblayer/dbms.h"
#include "dblayer/db_api.h"
#include "dblayer/tab_select.h"
#include "dblayer/table_access.h"
#include "dialogs/dialogs.h"
#include "print/export_log.h"

namespace dataentry {

// Lets a browser inside a dialog be opened in a window over the desktop, and turns the edit of a
// report-object row into an edit of the record the row points to. Both objects hang on a browser
// through event handlers and close themselves on its close event. F5 or the menu item ends in
// cmBrwExpand, which makes Expand send the expand event; its default handler sends prepare and
// then execute with one shared tEvent_BrwExpand, so Window must be filled before execute can show
// it. The row edit finds the table and key, selects that record and runs a dialog changer on it.
VT_DEFINE_CLASS(tbhExpand, core::tSObject, 0)
VT_DEFINE_CLASS(tbhRptObjEdit, core::tSObject, 0)

namespace {

using Of = core::tEventHandler;

constexpr const char* kFieldTableCode = "КодТаблицы";
constexpr const char* kFieldObject = "Св.Объект";
constexpr uint32_t kMainKeyFlag = 0x8000;
constexpr uint8_t kSelectAdd = 2, kKindEqual = 0;
constexpr uint16_t kFlagJoined = 0x02, kFlagHandled = 0x08;

// The top bit is masked off, so 0x83 is judged as 3. The test relies on the integer types lying in
// one run from ftShortInt to ftLongInt.
bool IsIntegerType(uint8_t type) {
  type &= 0x7F;
  return type >= dblayer::ftShortInt && type <= dblayer::ftLongInt;
}

// A field's value as text, numbers in decimal.
std::string ValueText(dblayer::tIARecord* rec, int n) {
  if (IsIntegerType(rec->FieldType(n))) return std::to_string(rec->GetAsIntegerByNumber(n));
  std::string text = rec->GetAsStringByNumber(n);
  // Cuts trailing blanks: "ab  " becomes "ab". For an all-blank text npos + 1 wraps to 0, so the
  // whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The target field's own type decides, so a key read as text from one table can be set in an
// integer field of another. Text that does not start with a number gives 0.
void SetValueText(dblayer::tIARecord* rec, int n, const std::string& text) {
  if (IsIntegerType(rec->FieldType(n))) rec->SetAsIntegerByNumber(n, int32_t(std::strtol(text.c_str(), nullptr, 10)));
  else rec->SetAsStringByNumber(n, text);
}

}  // namespace

bool MayExpandBrw(cellui::tView* browser) {
  return browser != nullptr && dynamic_cast<cellui::tDialog*>(browser->Owner) != nullptr;
}

tbhExpand::tbhExpand(browsers::tZnBrowser* browser) : Browser(browser) {
  core::InstallEventHandler(browser, core::kEvClose, Of::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(browser, cellui::kEvBuildLocalMenu, Of::Of<&tbhExpand::hnd_BuildLocalMenu>(this));
  core::InstallEventHandler(browser, cellui::kEvViewHandleEvent, Of::Of<&tbhExpand::hnd_HandleEvent>(this));
}

void tbhExpand::hnd_BuildLocalMenu(core::tEventCall& call) {
  // The event goes on first, so the item is appended to whatever the other handlers have built.
  core::PassEvent(call);
  auto** chain = static_cast<cellui::TMenuItem**>(call.Data);
  if (chain == nullptr || !MayExpandBrw(Browser)) return;
  // tail is the address of the link to fill, not of an item, so an empty chain needs no case of
  // its own.
  cellui::TMenuItem** tail = chain;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = cellui::NewItem("Развернуть", "F5", cellui::kbF5, cmBrwExpand, kHelpBrwExpand, nullptr);
}

void tbhExpand::hnd_HandleEvent(core::tEventCall& call) {
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e == nullptr || Browser == nullptr || !MayExpandBrw(Browser)) return;
  if (e->What == cellui::evKeyDown && e->KeyCode == cellui::kbF5) {
    // The key only posts cmBrwExpand; the expansion itself starts in the command branch below,
    // which the menu item reaches too.
    Browser->ClearEvent(*e);
    cellui::TEvent command;
    command.What = cellui::evCommand;
    command.Command = cmBrwExpand;
    Browser->PutEvent(command);
    call.Handled = true;
  } else if (e->What == cellui::evCommand && e->Command == cmBrwExpand) {
    Browser->ClearEvent(*e);
    call.Handled = true;
    Expand();
  }
}

void tbhExpand::Expand() {
  tEvent_BrwExpand rec;
  core::SendEventEx(Browser, kEvBrwExpand, &rec, Of::Of<&tbhExpand::default_BrwExpand>(this));
}

void tbhExpand::default_BrwExpand(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_BrwExpand*>(call.Data);
  // Frees the window on each way out, exceptions included. The pointers are cleared because rec
  // belongs to Expand and outlives this call.
  struct FreeWindow {
    tEvent_BrwExpand* rec;
    ~FreeWindow() {
      if (rec->Window != nullptr) cellui::DestroyView(rec->Window);
      rec->Window = nullptr;
      rec->NewBrowser = nullptr;
    }
  } free_window{rec};
  core::SendEventEx(Browser, kEvBrwExpandPrepare, rec, Of::Of<&tbhExpand::default_BrwExpandPrepare>(this));
  if (rec->Cancel != 0 || rec->Window == nullptr) return;
  core::SendEventEx(Browser, kEvBrwExpandExecute, rec, Of::Of<&tbhExpand::default_BrwExpandExecute>(this));
}

void tbhExpand::default_BrwExpandPrepare(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_BrwExpand*>(call.Data);
  if (rec->Cancel != 0 || !MayExpandBrw(Browser)) return;
  // Set until the new window exists: a failed preparation cancels the expansion.
  rec->Cancel = 1;
  dblayer::tTable* copy = CompletlyCopyTable(Browser->GetData());
  if (copy == nullptr) return;
  // Without a desktop the 80 by 23 default stands. One cell is then taken off each side, which
  // gives (1,1) to (79,22).
  cellui::tRect r{{0, 0}, {80, 23}};
  if (cellui::Desktop() != nullptr) cellui::Desktop()->GetExtent(r);
  r.A.X += 1;
  r.A.Y += 1;
  r.B.X -= 1;
  r.B.Y -= 1;
  std::string title;
  if (dblayer::TSubSchema* sub = copy->Rec() != nullptr ? dblayer::GetTableDescr(nullptr, copy->Rec()->DataFName()) : nullptr)
    title = std::string(sub->GetSubSchemaTitle());
  cellui::tWindow* w = browsers::GetZnSBrWindow(r, title, 0, copy);
  auto* b = w != nullptr ? dynamic_cast<browsers::tZnBrowser*>(w->Current) : nullptr;
  if (b == nullptr) {
    // rec->Window is not set yet, so FreeWindow would not destroy this window.
    if (w != nullptr) cellui::DestroyView(w);
    return;
  }
  // The window covers the desktop whatever height the rows would give it.
  w->Locate(r);
  // The new window shows the columns of the browser it was opened from, with the same titles.
  b->Columns = Browser->Columns;
  b->ColumnTitles = Browser->ColumnTitles;
  b->AddAttr(browsers::kAttrPrepared);
  b->SetTop();
  b->SetLimit_FromData();
  // Handed over before the technical information is installed, so that FreeWindow frees the window
  // if that step throws.
  rec->Window = w;
  rec->NewBrowser = b;
  InstallBrwTechInfo(b);
  rec->Cancel = 0;
}

void tbhExpand::default_BrwExpandExecute(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_BrwExpand*>(call.Data);
  // ExecView returns when the window is closed; default_BrwExpand frees it after that.
  if (rec->Window != nullptr && cellui::Desktop() != nullptr) cellui::Desktop()->ExecView(rec->Window);
}

bool InstallBrwExpander(cellui::tView* view) {
  auto* b = dynamic_cast<browsers::tZnSBrowser*>(view);
  if (b == nullptr) return false;
  // The pointer is not kept: the object lives until the browser's close event. The view must
  // already be in its dialog, since the owner is looked at now.
  if (MayExpandBrw(b)) new tbhExpand(b);
  return true;
}

// ---- Report-object rows --------------------------------------------------------------------

tbhRptObjEdit::tbhRptObjEdit(browsers::tZnBrowser* browser) : Browser(browser) {
  core::InstallEventHandler(browser, core::kEvClose, Of::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(browser, browsers::kEvBrwEditRec, Of::Of<&tbhRptObjEdit::hnd_EditRec>(this));
}

void tbhRptObjEdit::hnd_EditRec(core::tEventCall& call) {
  auto* e = static_cast<browsers::tEvent_BrwEditRec*>(call.Data);
  if (e == nullptr || Browser == nullptr || e->Operation != browsers::eoChange) return;
  // Without the joined flag only the first column opens the object. In other columns the event
  // stays unhandled, as it does after each return before Handled is set.
  if ((e->Flags & kFlagJoined) == 0 && Browser->ColCursor != 0) return;
  dblayer::tTable* rows = Browser->GetData();
  dblayer::tASubd* db = rows != nullptr ? dblayer::GetOwnDataBase(rows) : nullptr;
  const int32_t line = Browser->RecordOfLine(Browser->CurrentLine());
  if (db == nullptr || line < 1 || line > rows->tItemNum()) return;
  // ItemGet brings the line into rows->Rec(), from which the code and the key are read below.
  if (rows->ItemGet(line) < 0) return;
  dblayer::tIARecord* row = rows->Rec();
  // By the whole name: "Св.Объект" is no table-qualified name.
  int code_field = 0, object_field = 0;
  for (int n = 1; n <= row->FieldNum(); ++n) {
    if (code_field == 0 && row->FieldName(n) == kFieldTableCode) code_field = n;
    if (object_field == 0 && row->FieldName(n) == kFieldObject) object_field = n;
  }
  if (code_field == 0 || object_field == 0) return;
  const std::string name = print::GetTableNameByExportCode(db, uint16_t(row->GetAsIntegerByNumber(code_field)));
  // A table the session may not use is not there either.
  if (name.empty() || db->Schema()->FindSubSchemaAddr(dblayer::FoldName(name)) == nullptr ||
      !browsers::SubAccessible(dblayer::FoldName(name)))
    return;
  // From here the row's edit is this one's, whatever it finds.
  call.Handled = true;
  // The caller's flags go to the object's changer as they came: the handled bit is view mode
  // there, and the row's edit is an edit of the object.
  const uint16_t flags = e->Flags;
  e->Flags |= kFlagHandled;
  const std::string key = ValueText(row, object_field);
  auto* handler = dynamic_cast<dblayer::TZnHandler*>(db->SubSchemaOpen(name));
  // The event already counts as handled, so from here a failure ends the edit and nothing opens in
  // its place.
  if (handler == nullptr) return;
  core::Owned<dblayer::tTable> selection(handler->GetEmptyTable());
  auto* select = dynamic_cast<dblayer::TTabSelect1*>(selection.get());
  if (select == nullptr || select->Rec() == nullptr) return;
  dblayer::tIARecord* rec = select->Rec();
  int key_field = 0;
  // Takes the first field that carries the main key flag.
  for (int n = 1; n <= rec->FieldNum() && key_field == 0; ++n)
    if (rec->FieldSpecific(n) & kMainKeyFlag) key_field = n;
  if (key_field == 0) return;
  const std::string key_name = rec->FieldName(key_field).substr(0, 10);
  // The record serves as a converter: the text is stored in the key field's own type, and the
  // field's raw bytes are then copied out as the value to select by.
  SetValueText(rec, key_field, key);
  std::vector<uint8_t> value(rec->GetFieldAddr(key_field), rec->GetFieldAddr(key_field) + rec->FieldLen(key_field));
  select->KeySelect(kSelectAdd, kKindEqual, value.data(), key_name);
  if (select->tItemNum() < 1) return;
  // Declared after selection and so destroyed before it; the changer works on that table.
  core::Owned<dialogs::tRecordChanger> changer(dialogs::CreateDialogChanger(selection.get()));
  if (changer == nullptr) return;
  changer->SetParams(1, 0, flags);
  const int op = e->Operation;
  // Each step runs only if the one before it agreed, so a refused or cancelled edit never reaches
  // post_Change_Rec.
  if (changer->pred_Change_Rec(op) && changer->Change_Rec(op)) changer->post_Change_Rec(op);
  // Runs after a refusal too, because the changer may have to undo what pred_Change_Rec set up,
  // such as raised rights.
  changer->Close();
}

}  // namespace dataentry
