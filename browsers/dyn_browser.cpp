// The record browser: its local menu and the commands behind it, the heading and sum lines,
// and the restrictions that narrow its table.
#include "browsers/dyn_browser.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "browsers/br_views.h"
#include "browsers/brw_dialogs.h"
#include "browsers/link_manager.h"
#include "browsers/mask_dialog.h"
#include "browsers/multimedia.h"
#include "core/case_tables.h"
#include "core/progress.h"
#include "core/short_strings.h"
#include "core/strings.h"
#include "dblayer/field_text.h"
#include "dblayer/tab_select.h"
#include "dblayer/value_convert.h"
#include "dialogs/desk_menu.h"
#include "project/rights.h"
#include "project/session.h"
#include "project/user_passwords.h"
#include "requests/req_api.h"
#include "requests/request_tree.h"
#include "requests/rec_dialogs.h"
#include "requests/req_inspector.h"
#include "requests/tbd_names.h"

namespace browsers {

// Carries out the local menu's commands on the browsed table: selecting, restricting, sorting,
// merging, complementing, summing and rebuilding the view. A command passes from HandleEvent to
// RunDynCommand, which checks rights and table flags, asks the user through replaceable services,
// changes the table and then brings limits and current line back in step. LinkReq, AdminReq and
// UserReq stay with the browser, and the default recovery applies them again to the full set
// through FilterAll; a selection's request is run once and freed. A request listed in
// Links->Requests must leave that list before it is freed, which ReleaseRequest sees to.
VT_DEFINE_CLASS(tDynamic_Browser, tZnBrowser, 0)

namespace {

// The high byte is the scan code and the low byte the character, as for the code browser's keys:
// 0x1C0A is scan code 0x1C with character 0x0A. A key that gives no character has 0 in the low
// byte.
constexpr uint16_t kKeyIns = 0x5200, kKeyAltF = 0x2100, kKeyCtrlEnter = 0x1C0A,
                   kKeyCtrlDel = 0x0600, kKeyDel = 0x5300, kKeyAltD = 0x2000, kKeyAltG = 0x2200,
                   kKeyAltF9 = 0x7000, kKeyCtrlF7 = 0x6400, kKeyShiftF8 = 0x5B00,
                   kKeyAltZ = 0x2C00, kKeyAltF4 = 0x6B00, kKeyShiftF2 = 0x5500,
                   kKeyCtrlF6 = 0x6300, kKeyShiftF9 = 0x5C00, kKeyCtrlF8 = 0x6500,
                   kKeyAltF8 = 0x6F00, kKeyCtrlF9 = 0x6600, kKeyAltF7 = 0x6E00, kKeyCtrlL = 0x000C,
                   kKeyCtrlIns = 0x0400;
// Kept as uint8_t because these codes lie above 127 and would be negative where char is signed.
// Comparisons therefore cast the text's character to uint8_t, and writes cast back to char.
constexpr uint8_t kSepChar = char(179), kCrossChar = char(197), kRuleChar = char(196),
                  kRuleEndChar = char(180);
// A heading line stays below this many characters.
constexpr size_t kHeadingLimit = 254;

uint8_t LoginAccessLevel() { return project::SessionLevel(); }
void InformBox(const std::string& text) {
  cellui::MessageBoxSt(text, cellui::mfInformation | cellui::mfOKButton);
}
// The request inspector in the browser's mode; the root it hands back stands in the slot.
bool InspectRequest(const std::string& title, requests::tRootReq*& request) {
  // The inspector works on a base-class pointer and may replace it, hence the copy. If it hands
  // back something other than a root, that object is freed here, the slot is emptied and the edit
  // counts as not accepted. A null result also empties the slot but keeps the inspector's answer.
  requests::tRequest* edited = request;
  const bool ok = requests::ExecReqInspector(requests::kRiBrowser, title, edited);
  auto* root = dynamic_cast<requests::tRootReq*>(edited);
  if (root == nullptr && edited != nullptr) {
    requests::FreeReqHandle(edited);
    request = nullptr;
    return false;
  }
  request = root;
  return ok;
}
bool LoginParams(requests::tRootReq* request) {
  // With no parameters there is nothing to ask, and the answer is true so that the caller goes on
  // to apply the request.
  if (request == nullptr || request->ParamRec() == nullptr) return true;
  return requests::EnterUserParam(request->ParamRec(), "");
}

tDynBrowserServices& Services() {
  // One set shared by every browser, built at first use. The last entry, FullInfo, starts out
  // null, so OpenFullInfo refuses until one is supplied.
  static tDynBrowserServices s{LoginAccessLevel, InformBox,      InspectRequest,   LoginParams,
                               RunSortDialog,    RunMergeDialog, RunRebuildDialog, nullptr};
  return s;
}

// Expects the type code with its top bit already masked off; the callers do this with & 0x7F.
bool IsNumericType(uint8_t type) { return type >= 9 && type <= 18; }

// The stored value of a numeric field of the current record.
long double StoredNumber(dblayer::tIARecord* rec, uint16_t field) {
  // The buffer is zeroed and never shorter than 16 bytes: a 4-byte field gets 16, a 40-byte field
  // gets 40. The conversion thus finds zeros, not stray memory, behind a short value.
  std::vector<uint8_t> value(std::max<uint32_t>(rec->FieldLen(field), 16), 0);
  rec->GetField(field, value.data());
  return dblayer::Ext(value.data(), rec->FieldType(field) & 0x7F);
}

// The rule is as long as the line and puts a cross under each column separator, so the two join up
// when drawn. The last character becomes the end piece whatever stood there: a line with
// separators at positions 5 and 9 of 9 gets a cross at 5 and the end piece at 9.
std::string RuleOf(const std::string& line) {
  std::string rule(line.size(), kRuleChar);
  for (size_t i = 0; i < line.size(); ++i)
    if (uint8_t(line[i]) == kSepChar) rule[i] = char(kCrossChar);
  if (!rule.empty()) rule.back() = char(kRuleEndChar);
  return rule;
}

core::tStringCollection* CollectionOf(const std::vector<std::string>& lines) {
  auto* c = new core::tStringCollection(int16_t(lines.size() + 1), 1);
  // Inserting at Count() appends, so the lines keep the order given, such as a heading followed by
  // its rule. The caller receives the collection and hands it on to SetHeadline.
  for (const std::string& l : lines) c->AtInsert(c->Count(), const_cast<void*>(static_cast<const void*>(core::NewShortStr(l))));
  return c;
}

// Whether a condition of the request reads a field that holds a secret (the users'
// passwords): such a request is never applied.
bool NamesSecretField(requests::tRequest* request) {
  // The request itself is examined first and its branch after it, and one hit anywhere is enough.
  // Nodes without a table or a positive field number are passed over, and a null request names no
  // secret.
  bool secret = false;
  auto look = [&](requests::tRequest* node) {
    requests::tReqProperty p;
    requests::GetReqProperty(node, p);
    if (p.Table != nullptr && p.Field > 0 &&
        project::IsSecretField(p.Table->GetSubSchemaName(), requests::FieldNameEx(p.Table, p.Field)))
      secret = true;
  };
  if (request != nullptr) {
    look(request);
    requests::ForBranch(request, look);
  }
  return secret;
}

}  // namespace

tDynBrowserServices& DynBrowserServices() { return Services(); }

ScopedDynBrowserServices::ScopedDynBrowserServices(const tDynBrowserServices& services)
    : saved_(Services()) {
  tDynBrowserServices& s = Services();
  // Only services that are set replace the current ones, so a caller can swap a single dialog and
  // keep the rest. The complete earlier set was saved before the first change.
  if (services.AccessLevel) s.AccessLevel = services.AccessLevel;
  if (services.Inform) s.Inform = services.Inform;
  if (services.EditRequest) s.EditRequest = services.EditRequest;
  if (services.EnterParams) s.EnterParams = services.EnterParams;
  if (services.SortDialog) s.SortDialog = services.SortDialog;
  if (services.MergeDialog) s.MergeDialog = services.MergeDialog;
  if (services.RebuildDialog) s.RebuildDialog = services.RebuildDialog;
  if (services.FullInfo) s.FullInfo = services.FullInfo;
}
// The whole saved set goes back at once, so nested scopes must end in the reverse of the order in
// which they began.
ScopedDynBrowserServices::~ScopedDynBrowserServices() { Services() = saved_; }

// ---- Life -----------------------------------------------------------------------------------

tDynamic_Browser::tDynamic_Browser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                                   cellui::tScrollBar* v_bar, dblayer::tTable* table)
    : tZnBrowser(bounds, h_bar, v_bar, table) {}

// After Done the three slots are already null and this does nothing; it matters for a browser
// destroyed without Done.
tDynamic_Browser::~tDynamic_Browser() { ReleaseRequests(); }

void tDynamic_Browser::Done() {
  // The requests' link limits read the link manager's links: they go first.
  ReleaseRequests();
  tZnBrowser::Done();
}

void tDynamic_Browser::ReleaseRequests() {
  ReleaseRequest(LinkReq);
  ReleaseRequest(AdminReq);
  ReleaseRequest(UserReq);
}

void tDynamic_Browser::AfterConstruction() {
  tZnBrowser::AfterConstruction();
  // This long hot key is what makes the menu's CTRL+K+V work: the menu item itself carries key
  // code 0 and only shows the text.
  cellui::AddLongHotKey(this, std::string(1, char(cellui::kbCtrl)) + "KV", cmBrwUserParam);
  core::InstallEventHandler(this, kEvBrwRecovery,
                            core::tEventHandler::Of<&tDynamic_Browser::DefaultRecovery>(this));
}

void tDynamic_Browser::Prepare() {
  // Inside a dialog there is no room for the text links and the full information.
  if (dynamic_cast<cellui::tDialog*>(Owner) != nullptr) {
    const uint16_t commands[] = {cmBrwMemoLink, cmBrwFullInfo};
    TurnCommands(commands, 1, false);
  }
  tZnBrowser::Prepare();
}

void tDynamic_Browser::ReleaseRequest(requests::tRootReq*& slot) {
  if (slot == nullptr) return;
  // The pointer leaves the links' list before the object is freed; otherwise the list would keep a
  // dangling pointer for its next walk over the requests.
  if (Links != nullptr)
    std::erase(Links->Requests, slot);
  // FreeReqHandle takes a reference to a base-class pointer, which the slot is not, so a copy is
  // passed and the slot is cleared by hand. The null slot is what makes a second release harmless.
  requests::tRequest* r = slot;
  requests::FreeReqHandle(r);
  slot = nullptr;
}

bool tDynamic_Browser::PlainOrCode() const {
  // Restrictions and the default recovery work only on a tTabSelect whose data kind is 0 or 4.
  // FilterAll and DefaultRecovery leave other tables untouched without a message, while the
  // commands refuse them with one.
  if (Table == nullptr || dynamic_cast<dblayer::tTabSelect*>(Table) == nullptr) return false;
  const uint8_t kind = Table->WhatData();
  return kind == 0 || kind == 4;
}

bool tDynamic_Browser::Right(int entry) const {
  return project::CurrentItemRights()[size_t(entry)] != 0;
}

void tDynamic_Browser::Refuse(const char* text) const {
  // Without an Inform service the refusal is silent, but the command still counts as handled.
  if (Services().Inform) Services().Inform(text);
}

// ---- The local menu -------------------------------------------------------------------------

cellui::TMenuItem* tDynamic_Browser::BuildMenuStep(cellui::TMenuItem* next) {
  using cellui::NewItem;
  using cellui::NewLine;
  using cellui::NewMenu;
  using cellui::NewSubMenu;
  // Level 0 is the administrator's; it alone brings the administrator's restriction item into the
  // selection submenu.
  const bool admin = Services().AccessLevel && Services().AccessLevel() == 0;
  const bool dialog_palette = dynamic_cast<cellui::tDialog*>(Owner) != nullptr;
  bool media = false;
  // Fields are numbered from 1, and the loop stops at the first match. Both names are put in upper
  // case, so the spelling of the field's name does not matter.
  if (Table != nullptr && Table->Rec() != nullptr)
    for (int n = 1; n <= Table->Rec()->FieldNum() && !media; ++n)
      media = core::UpperCase(Table->Rec()->FieldName(n)) == core::UpperCase("mmFileName");

  // The record's submenu, from its end.
  cellui::TMenuItem* record =
      NewItem("~Т~ип курсора", "Shift+F2", kKeyShiftF2, cmBrwCursorType, 541, nullptr);
  if (!dialog_palette)
    record = NewItem("Визуализация ...", "ALT+F4", kKeyAltF4, cmBrwReBuild, 527, record);
  record = NewLine(record);
  if (media)
    record = NewItem("Просмотр файла    ", " ALT+Z", kKeyAltZ, cmBrwMultiMedia, 608, record);
  record = NewItem("Связь с текстом ...", "SHIFT+F8", kKeyShiftF8, cmBrwMemoLink, 569, record);
  record = NewItem("Полная информация ", "CTRL+F7", kKeyCtrlF7, cmBrwFullInfo, 526, record);
  record = NewItem("Подсчёт суммы     ", "ALT+F9", kKeyAltF9, cmBrwSum, 525, record);
  record = NewItem("Просмотр ...", "ALT+G", kKeyAltG, cmBrwView, 585, record);
  record = NewItem("Дублировать ...   ", "ALT+D", kKeyAltD, cmBrwDuplicate, 524, record);

  cellui::TMenuItem* selection =
      NewItem("Поиск свободных значений ...", "", 0, cmBrwFreeValues, 611, nullptr);
  selection = NewItem("Изменить параметры ", "CTRL+K+V", 0, cmBrwUserParam, 587, selection);
  selection = NewItem("Вернуться к полной ", "ALT+F7", kKeyAltF7, cmBrwFullBack, 535, selection);
  selection = NewItem("До~п~олнить        ", "CTRL+F9", kKeyCtrlF9, cmBrwComplement, 534, selection);
  selection = NewItem("С~л~ить ...        ", "ALT+F8", kKeyAltF8, cmBrwMerge, 533, selection);
  selection = NewItem("~С~ортировать ...  ", "CTRL+F8", kKeyCtrlF8, cmBrwSort, 531, selection);
  if (admin)
    selection = NewItem("~О~граничения администратора ...", "", 0, cmBrwAdminRestrict, 584,
                        selection);
  selection = NewItem("~О~граничения ...  ", "SHIFT+F9", kKeyShiftF9, cmBrwUserRestrict, 530,
                      selection);
  selection = NewItem("~В~ыбрать ...      ", "CTRL+F6", kKeyCtrlF6, cmBrwSelect, 529, selection);

  cellui::TMenuItem* search = NewItem(
      "Начать поиск... ...", "CTRL+Q+F", 0, cmBrwSearch, 508,
      NewItem("Поиск по тексту ...", "CTRL+Q+D", 0, cmBrwMemoSearch, 570,
              NewItem("Продолжить поиск", "CTRL+L  ", kKeyCtrlL, cmBrwSearchAgain, 509,
                      NewItem("Перейти на строку номер ...", "CTRL+Q+G", 0, cmBrwGoToLine, 510,
                              nullptr))));
  // The sum item uses the same command as the one in the record submenu. SetBottom decides by
  // itself: with a block shown it adds the block's lines, otherwise all lines.
  cellui::TMenuItem* blocks = NewItem(
      "Начать выделение", "CTRL+K+B", 0, cmBrwBlockBegin, 512,
      NewItem("Закончить выделение", "CTRL+K+K", 0, cmBrwBlockEnd, 513,
              NewItem("Погасить блок", "CTRL+K+H", 0, cmBrwBlockHide, 514,
                      NewItem("Копирование блока ...", "CTRL+INS", kKeyCtrlIns, cmBrwImport, 515,
                              cellui::NewItem_CopyToWindowsClipboard(NewItem(
                                  "Подсчет суммы по блоку ", "ALT+F9", kKeyAltF9, cmBrwSum, 516,
                                  NewItem("Удалить блок из выборки", "DEL", kKeyDel,
                                          cmBrwRemoveLines, 517, nullptr)))))));

  // The forms item opens the desk menu of the browsed table; its choice comes back as 13113.
  // Without the right to reports the item is a plain command, which says why it is refused.
  const std::string table_name =
      Table != nullptr && Table->Rec() != nullptr ? core::TrimSp(Table->Rec()->DataFName()) : std::string();
  cellui::TMenuItem* tail =
      NewLine(Right(project::kRtReports)
                  ? dialogs::dmNewItemFull("~Ф~ормы", 554, cmBrwForms, next, table_name, 0, 0)
                  : NewItem("~Ф~ормы", "", 0, cmBrwForms, 554, next));
  // The menu is built from its end, because each constructor takes the item that follows it. The
  // inherited items in next therefore come last, after the forms, and the record submenu, attached
  // later, comes before the search one.
  tail = NewLine(NewSubMenu("Поиск", 507, NewMenu(search),
                            NewSubMenu("Работа с блоками", 511, NewMenu(blocks), tail)));
  tail = NewSubMenu("Работа с записью", 523, NewMenu(record),
                    NewSubMenu("Работа с выборкой", 528, NewMenu(selection), tail));
  return NewItem(
      "~Д~обавить ...      ", "INS", kKeyIns, cmBrwAdd, 518,
      NewItem("~П~олное редактирование ... ", "ALT+F", kKeyAltF, cmBrwFullEdit, 520,
              NewItem("~Р~едактировать ...", "CTRL+ENTER", kKeyCtrlEnter, cmBrwChange, 519,
                      NewItem("~У~далить ...       ", "CTRL+DEL", kKeyCtrlDel, cmBrwDelete, 521,
                              NewItem("Удалить с ~э~крана  ", "       DEL", kKeyDel,
                                      cmBrwRemoveLines, 522, NewLine(tail))))));
}

// ---- Commands -------------------------------------------------------------------------------

void tDynamic_Browser::HandleEvent(cellui::TEvent& e) {
  // A disabled command is not tried here but goes on to the base browser. A handled one is cleared
  // and goes no further, and a refusal with a message counts as handled too.
  if (e.What == cellui::evCommand && !CommandDisabled(e.Command) &&
      RunDynCommand(e.Command, e.Info)) {
    ClearEvent(e);
    return;
  }
  tZnBrowser::HandleEvent(e);
}

bool tDynamic_Browser::RunDynCommand(uint16_t command, uintptr_t info) {
  const uint8_t level = Services().AccessLevel ? Services().AccessLevel() : 0;
  switch (command) {
    case cmBrwSelect: {
      // Two conditions must hold: the user's right to selections and bit 0x80 in the table's
      // flags. The complement tests the same bit, the sort tests 0x100.
      if (!Right(project::kRtSelections) || !(Table->TableFlag() & 0x80)) {
        Refuse(kMsgSelectDenied);
        return true;
      }
      if (Table->tItemNum() <= 0) return true;
      // The selection's request lives for the command only.
      requests::tRootReq* request = nullptr;
      // The guard holds a reference to the local pointer, so it frees whatever the editor left
      // there, even a replacement, on an early return or an exception.
      struct Free {
        tDynamic_Browser* b;
        requests::tRootReq*& r;
        ~Free() { b->ReleaseRequest(r); }
      } free_request{this, request};
      if (!CallReqEditor(kTitleSelect, request) || request == nullptr) return true;
      RunSelection(request);
      // Released before ShrinkLinks, so that links used by this request alone are no longer held
      // by it. The guard then finds a null pointer and does nothing.
      ReleaseRequest(request);
      Links->ShrinkLinks(false);
      return true;
    }
    case cmBrwSort:
      // While only a part of the records is shown, by a start or a maximum count, the command ends
      // silently. Merge and complement keep the same rule.
      if (LimitStart > 0 || MaxRecsToShow > 0) return true;
      if (!(Table->TableFlag() & 0x100)) {
        Refuse(kMsgSortDenied);
        return true;
      }
      DoSort();
      return true;
    case cmBrwMerge:
      if (!Right(project::kRtMergeAgain)) {
        Refuse(kMsgMergeDenied);
        return true;
      }
      if (LimitStart > 0 || MaxRecsToShow > 0) return true;
      DoMerge();
      return true;
    case cmBrwReBuild:
      if (dynamic_cast<cellui::tDialog*>(Owner) != nullptr || !Right(project::kRtVisualisation)) {
        Refuse(kMsgChangeDenied);
        return true;
      }
      DoReBuild();
      return true;
    case cmBrwComplement:
      if (LimitStart > 0 || MaxRecsToShow > 0) return true;
      if (!(Table->TableFlag() & 0x80)) {
        Refuse(kMsgComplementDenied);
        return true;
      }
      MakeComplement();
      return true;
    case cmBrwUserRestrict:
    case cmBrwAdminRestrict: {
      const bool admin = command == cmBrwAdminRestrict;
      if (!Right(project::kRtRestrictions) || (admin && level != 0) || !PlainOrCode()) {
        Refuse(kMsgRestrictDenied);
        return true;
      }
      // The reference names the member itself, so an existing restriction is opened for editing
      // and a new one stays with the browser. ReflectLink follows only when the editor's result
      // was accepted.
      requests::tRootReq*& slot = admin ? AdminReq : UserReq;
      if (CallReqEditor(admin ? kTitleAdminRestrict : kTitleRestrict, slot)) ReflectLink();
      return true;
    }
    case cmBrwUserParam:
      if (!Right(project::kRtRestrictions) || !PlainOrCode()) {
        Refuse(kMsgOperationDenied);
        return true;
      }
      // Only the user's restriction has its parameters asked again. Without one, or when the entry
      // is not confirmed, the records shown stay as they are.
      if (UserReq != nullptr && Services().EnterParams && Services().EnterParams(UserReq))
        ReflectLink();
      return true;
    case cmBrwSetUserReq: {
      // The event's Info carries a request together with its ownership. It must be freed on
      // refusal here; otherwise SetUserReq takes it over and frees it.
      auto* request = reinterpret_cast<requests::tRootReq*>(info);
      if (!Right(project::kRtRestrictions) || !PlainOrCode()) {
        requests::tRequest* r = request;
        requests::FreeReqHandle(r);
        Refuse(kMsgOperationDenied);
        return true;
      }
      SetUserReq(request);
      return true;
    }
    case cmBrwSum:
      // This works as a switch: sums on screen are hidden, and only hidden ones are computed and
      // shown.
      SetBottom(true);
      return true;
    case cmBrwFullInfo:
      OpenFullInfo();
      return true;
    case cmBrwForms: {
      if (!Right(project::kRtReports)) {
        Refuse(kMsgReportsDenied);
        return true;
      }
      cellui::TEvent launch;
      // The menu's choice in info is passed on in a new event in the application's queue, so the
      // launch is not run from inside this handler.
      launch.What = cellui::evCommand;
      launch.Command = cmLaunchForms;
      launch.Info = info;
      if (cellui::TApplication* app = cellui::TheApplication()) app->PutEvent(launch);
      return true;
    }
    case cmBrwCursorType:
      SetColCursor(ColCursor == 0 ? 1 : 0);
      return true;
    case cmBrwMemoSearch:
      // Remembers which search SearchAgain must continue: the text search if it returned true and
      // bit 4 of its options is clear, otherwise the ordinary one. DoSearch resets it before every
      // ordinary search.
      MemoSearchMode = DoSearchMemo(this, MemoSearch) && !(MemoSearch.Find.Options & 4);
      return true;
    case cmBrwFreeValues:
      RunFreeValues(this);
      return true;
    case cmBrwMultiMedia:
      ExecMultiMedia(this);
      return true;
    case cmBrwMemoLink:
      MakeViewMemo(this, Right(project::kRtMerge));
      return true;
    case cmBrwOnField: {
      // A column in info is used as given. With 0 and no column cursor, the first column flagged
      // as a meaning field is taken; if there is none, or a cursor already stands somewhere,
      // nothing moves.
      int column = int(info);
      if (column == 0 && ColCursor == 0)
        for (int c = 1; c <= ColCount() && column == 0; ++c)
          if (FieldHasFlags(GetColNum(c), kFieldMeaning)) column = c;
      if (column > 0) SetColCursor(column);
      return true;
    }
    default:
      return false;
  }
}

void tDynamic_Browser::DoSearch() {
  MemoSearchMode = false;
  tZnBrowser::DoSearch();
}

void tDynamic_Browser::SearchAgain() {
  if (MemoSearchMode)
    SearchMemoAgain(this, MemoSearch);
  else
    tZnBrowser::SearchAgain();
}

// Edits the request in the slot, creating one if the slot is empty, and returns whether the result
// was accepted. The slot may hold another object afterwards, and it may be null even when the
// answer is true, because a request without conditions is dropped. Callers must therefore look at
// the slot again and keep no older copy of it.
bool tDynamic_Browser::CallReqEditor(const std::string& title, requests::tRootReq*& slot) {
  if (Table == nullptr || Table->Handler() == nullptr) return false;
  bool created = false;
  if (slot == nullptr) {
    slot = requests::NewRootReq(Table->Handler()->Schema(), 0);
    requests::SetReqRPL(slot, Services().AccessLevel ? Services().AccessLevel() : 0);
    // The links are created first because the request is then given their address. The entry in
    // Links->Requests is the one ReleaseRequest later takes out.
    Links->CreateLinks();
    requests::SetUpLinks(slot, &Links->Links());
    Links->Requests.push_back(slot);
    created = true;
  }
  bool ok = false;
  // Remembers which pointer is in the links' list. The editor may free that object, so afterwards
  // the value is only compared and erased, never followed.
  requests::tRootReq* const given = slot;
  try {
    std::string full =
        title + " (" + std::string(Table->Handler()->Schema()->GetSubSchemaTitle()) + ")";
    if (full.size() > 255) full.resize(255);
    ok = Services().EditRequest && Services().EditRequest(full, slot);
  } catch (...) {
    // Before the exception goes on, the list is brought in line with the slot. A request created
    // in this call is then freed, while one that was there before the call stays with its owner.
    if (slot != given) {
      std::erase(Links->Requests, given);
      if (slot != nullptr) Links->Requests.push_back(slot);
    }
    if (created) ReleaseRequest(slot);
    throw;
  }
  // The editor freed the request it was given and handed back another: the links' list of
  // requests follows, and the new one reads the browser's links.
  if (slot != given) {
    std::erase(Links->Requests, given);
    if (slot != nullptr) {
      requests::SetUpLinks(slot, &Links->Links());
      Links->Requests.push_back(slot);
    }
  }
  // This must come after the list has been corrected, because ReleaseRequest finds the entry by
  // the slot's present pointer.
  if (ok && NamesSecretField(slot)) {
    ReleaseRequest(slot);
    Refuse(kMsgRequestNotForDb);
    ok = false;
  }
  // A request left without conditions narrows nothing: it goes.
  if (slot != nullptr) {
    // This also runs after a cancel, so a request just created and never filled in does not stay
    // behind in the slot or in the links' list.
    requests::tReqProperty p;
    requests::GetReqProperty(slot, p);
    if (p.FieldNode == nullptr) ReleaseRequest(slot);
  }
  // Accepted, the links the requests still use are read afresh when next applied. The browser
  // itself is not sent through its links again: that would put the full set back over a
  // selection just made.
  Links->ShrinkLinks(ok);
  if (slot != nullptr) requests::ReSetRequest(slot);
  return ok;
}

void tDynamic_Browser::RunSelection(requests::tRootReq* request) {
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Table);
  if (z == nullptr || request == nullptr) return;
  core::SetStatusText(kStatusSelecting);
  // The status text is taken down by a destructor so that it also disappears when the request
  // throws.
  struct Off {
    ~Off() { core::HideStatusText(); }
  } off;
  requests::ExecRequest(request, z);
  SetLimit_FromData();
  GoToLine(1);
  ChangeFlags |= chData;
}

void tDynamic_Browser::SetUserReq(requests::tRootReq* request) {
  // SetUserReq owns the request from here on. The guard stands before the first return, so the
  // request is freed whether it is refused, given up at the parameters or applied.
  struct Free {
    requests::tRootReq* r;
    ~Free() {
      requests::tRequest* x = r;
      requests::FreeReqHandle(x);
    }
  } free_request{request};
  if (request == nullptr || Table == nullptr || Table->Handler() == nullptr) return;
  requests::ReSetRequest(request);
  requests::tReqProperty p;
  requests::GetReqProperty(request, p);
  if ((p.Flags & requests::kRfInvalid) || NamesSecretField(request)) {
    Refuse(kMsgRequestNotForDb);
    return;
  }
  dblayer::TSubSchema* own = Table->Handler()->Schema();
  // A request made for this table goes straight on. One made for another table is first carried
  // over, and a false answer leads to the removal of the conditions that did not fit.
  if (p.Table != own && !requests::TransferToTable(request, own)) {
    Refuse(kMsgRequestPartly);
    // What this table cannot answer is left out; the rest still narrows it.
    std::vector<requests::tRequest*> unusable;
    // The invalid conditions are collected first and freed afterwards, because freeing them inside
    // ForEach would change the list being walked.
    requests::ForEach(request, [&](requests::tRequest* child) {
      if (child->Invalid()) unusable.push_back(child);
    });
    for (requests::tRequest* child : unusable) requests::FreeReqHandle(child);
    // The request is set up again from the conditions left. If it is still invalid as a whole,
    // nothing is applied.
    request->Setup();
    if (request->Invalid()) return;
  }
  // Parameters are asked last, so the user is not questioned about a request that would be turned
  // down anyway.
  if (Services().EnterParams && !Services().EnterParams(request)) return;
  RunSelection(request);
}

// Takes ownership of the request; null just removes the restriction. The old request is freed
// first, so the one passed in must not be the one already held. EditRestrict does the same for the
// link restriction.
void tDynamic_Browser::SetUserRestriction(requests::tRootReq* request) {
  ReleaseRequest(UserReq);
  UserReq = request;
  if (UserReq != nullptr) Links->Requests.push_back(UserReq);
  ReflectLink();
}

void tDynamic_Browser::RestrictToProvider(tZnBrowser* provider, const std::string& field) {
  if (provider == nullptr || Table == nullptr || Table->Handler() == nullptr) return;
  // The field must exist in this table by name. If it does not, the method returns before touching
  // anything and the present user restriction stays in force.
  const int own = Table->Rec()->FieldFromName(field);
  if (own <= 0) return;
  requests::tLinkInfo* link = Links->ConnectWith(provider);
  requests::tRootReq* r = requests::NewRootReq(Table->Handler()->Schema(), 0);
  // The condition is an equality between this table's field and the field of the same name reached
  // through the link to the provider. FilterAll touches the links before applying it, so the
  // provider's present value counts.
  requests::NewRequest(r, requests::kOpEqual, nullptr, nullptr,
                       requests::NewLFLimit(0, link, field), own);
  requests::SetUpLinks(r, &Links->Links());
  SetUserRestriction(r);
}

void tDynamic_Browser::EditRestrict(requests::tRootReq* request) {
  ReleaseRequest(LinkReq);
  LinkReq = request;
  if (LinkReq != nullptr) Links->Requests.push_back(LinkReq);
  ReflectLink();
}

// ---- Restrictions ---------------------------------------------------------------------------

void tDynamic_Browser::FilterAll(bool rebuild_limited) {
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Table);
  if (z == nullptr || !PlainOrCode()) return;
  // The link restriction reads its windows' values as they are now.
  if (Links != nullptr && Links->GetCount() > 0) Links->TouchLinks();
  // A restriction that reads the passwords, whatever brought it (a desktop file, a caller),
  // would tell them record by record: it goes unapplied.
  for (requests::tRootReq** slot : {&LinkReq, &AdminReq, &UserReq})
    if (*slot != nullptr && NamesSecretField(*slot)) ReleaseRequest(*slot);
  core::SetStatusText(kStatusSelecting);
  {
    struct Off {
      ~Off() { core::HideStatusText(); }
    } off;
    // The requests run one after another on the same table, each narrowing what the one before
    // left: a record stays only if it meets all that are set.
    for (requests::tRootReq* r : {LinkReq, AdminReq, UserReq})
      if (r != nullptr) requests::ExecRequest(r, z);
  }
  // DefaultRecovery passes false because its work is not finished: it may still sort, and Recovery
  // updates the limited data after the event. The count is sent last, when the restrictions have
  // settled it.
  if (rebuild_limited) UpdateLimitedData();
  SendIndParams(1595, Table->tItemNum());
}

uint8_t tDynamic_Browser::Recovery() {
  // The record is remembered by its physical number, since its row may change or vanish while the
  // set is rebuilt.
  const int32_t physical = CurrentPhysical();
  // The handler receives a pointer to this value and may change it. Left at 1 the recovery counts
  // as done; 0 makes MakeComplement stop.
  uint8_t result = 1;
  core::SendEventEx(this, kEvBrwRecovery, &result,
                    core::tEventHandler::Of<&tDynamic_Browser::DefaultRecovery>(this));
  UpdateLimitedData();
  auto* z = dynamic_cast<dblayer::TAZnTable*>(Table);
  const int32_t row = (z != nullptr && physical > 0) ? z->ConvFizToPoz(physical) : -1;
  GoToLine(row > 0 ? row : 1);
  if (row > 0) cellui::HistoryAdd(kRecordHistory, std::to_string(row));
  return result;
}

void tDynamic_Browser::DefaultRecovery(core::tEventCall& call) {
  auto* t = dynamic_cast<dblayer::tTabSelect*>(Table);
  if (t == nullptr || !PlainOrCode()) return;
  std::vector<int16_t> sort;
  // The sort fields are copied because UnSort comes before the set is replaced. A negative number
  // means descending: -3 is later given back as field 3 with the descending flag true.
  if (t->Sorted()) sort.assign(t->SortFields().begin(), t->SortFields().begin() + t->SortCount());
  if (!sort.empty()) t->UnSort();
  // The full set of records is put back before filtering. Without this the restrictions would only
  // narrow the earlier result, and a removed one would never give its records back.
  t->ChangeResetClearBCB(dblayer::GetAllRecBCB(t->TableHandle()));
  FilterAll(false);
  if (!sort.empty()) {
    for (int16_t f : sort) t->SetSortFieldByNum(std::abs(f), f < 0);
    t->Sort();
    UpdateLimitedData();
  }
  (void)call;
}

// ---- Sort, merge, complement ----------------------------------------------------------------

void tDynamic_Browser::DoSort() {
  std::vector<tSortField> fields;
  uint16_t window = 0;
  auto* w = dynamic_cast<cellui::tWindow*>(Owner);
  // A browser inside a modal window may not open another window. The dialog is told so, and the
  // next step checks it again, so a choice of a new window then sorts in place.
  const bool new_allowed = w == nullptr || !w->GetState(cellui::sfModal);
  if (!Services().SortDialog || !Services().SortDialog(this, fields, window, new_allowed)) return;
  MakeSort(window == 1 && new_allowed, fields);
}

void tDynamic_Browser::MakeSort(bool new_window, const std::vector<tSortField>& fields) {
  auto* own = dynamic_cast<dblayer::tTabSelect*>(Table);
  if (own == nullptr) return;
  // Used for the copy in a new window and for the browser's own table alike. Fields count in the
  // order given, entries without a direction are skipped, and the earlier sort is dropped first so
  // that the two do not mix.
  auto sort = [&](dblayer::tTabSelect* t) {
    t->UnSort();
    for (const tSortField& f : fields)
      if (f.Direction == kSortUp || f.Direction == kSortDown)
        t->SetSortFieldByNum(f.Field, f.Direction == kSortDown);
    core::SetStatusText(kStatusSorting);
    struct Off {
      ~Off() { core::HideStatusText(); }
    } off;
    t->Sort();
  };
  if (new_window) {
    // The copy stays owned here while it is sorted, so a failure frees it. With release() it
    // passes to BuildNewWindow, which disposes of it itself if no window can be made.
    core::Owned<dblayer::tTable> copy(own->CopyTableFull(-1));
    auto* t = dynamic_cast<dblayer::tTabSelect*>(copy.get());
    if (t == nullptr) return;
    sort(t);
    cellui::tView* window = BuildNewWindow(std::string(Table->Handler()->Schema()->GetSubSchemaTitle()),
                                           copy.release());
    InsertNewWindow(window);
    return;
  }
  const int32_t physical = CurrentPhysical();
  sort(own);
  RedrawAll = 1;
  SetLimit_FromData();
  ChangeFlags |= chCursor;
  const int32_t row = physical > 0 ? own->ConvFizToPoz(physical) : -1;
  GoToLine(row > 0 ? row : 1);
  DrawView();
}

void tDynamic_Browser::DoMerge() {
  tMergeChoice choice;
  auto* w = dynamic_cast<cellui::tWindow*>(Owner);
  const bool new_allowed = w == nullptr || !w->GetState(cellui::sfModal);
  if (!Services().MergeDialog || !Services().MergeDialog(this, choice, new_allowed)) return;
  MakeMerge(choice);
}

void tDynamic_Browser::MakeMerge(const tMergeChoice& choice) {
  auto* own = dynamic_cast<dblayer::TZnTable*>(Table);
  auto* handler = dynamic_cast<dblayer::TZnHandler*>(own != nullptr ? own->Handler() : nullptr);
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  // Missing parts end the merge silently.
  if (handler == nullptr || choice.Table.empty() || choice.KeyField == 0 ||
      choice.KeyField > Table->Rec()->FieldNum())
    return;
  dblayer::TSubSchema* other = db != nullptr ? db->Schema()->FindSubSchemaAddr(choice.Table) : nullptr;
  if (other == nullptr) return;
  const std::string key = Table->Rec()->FieldName(choice.KeyField);
  // An empty link field means that both tables are joined by a field of the same name. Either way
  // the name must exist in the other table, or the merge ends here.
  const std::string link = choice.Field.empty() ? key : choice.Field;
  if (other->FindField(link) <= 0) return;
  if (choice.Window == 1) {
    core::Owned<dblayer::tTable> copy(handler->GetNotVirtTable());
    if (copy == nullptr) return;
    handler->fnZnMergePrimitive(copy.get(), key, choice.Table, link);
    InsertNewWindow(BuildNewWindow(std::string(other->GetSubSchemaTitle()), copy.release()));
    return;
  }
  // In place: the columns stay, the merged part's shown fields join them; the users'
  // passwords never do.
  std::vector<std::string> texts = LineToCollection();
  handler->fnZnMergePrimitive(Table, key, choice.Table, link);
  dblayer::tIARecord* rec = Table->Rec();
  CollectionToLine(false, texts);
  for (int n = 1; n <= rec->FieldNum(); ++n) {
    const std::string part = rec->GetOwnRecFromNum(n)->DataFName();
    // A field becomes a new column only if it comes from the merged table, is no memo, is not
    // shown yet and is not secret.
    if (dblayer::NameCompare(part, choice.Table) != 0 || (rec->FieldType(n) & 0x7F) == dblayer::ftMemo ||
        GetColByFieldNum(uint16_t(n)) > 0 || project::IsSecretField(part, rec->FieldName(n)))
      continue;
    Columns.push_back({uint16_t(n), rec->GetFieldDecimals(n)});
    const int name = int(rec->FieldName(n).size());
    // The column is widened to hold its name: a field 8 wide with a name of 12 characters becomes
    // 12, but never more than kMaxLineWidth.
    if (rec->FullSize(n) < name) rec->SetFullSize(n, uint8_t(std::min(name, kMaxLineWidth)));
  }
  MakeReBuild(1);
}

void tDynamic_Browser::MakeComplement() {
  auto* t = dynamic_cast<dblayer::tTabSelect*>(Table);
  if (t == nullptr) return;
  // The copy must be taken before Recovery, which replaces the browser's own selection with the
  // full restricted set. Say the restrictions admit records 1 to 6 of 10 and 2 and 3 are selected:
  // the complemented copy holds 1 and 4 to 10, Recovery puts back 1 to 6, and the logical AND
  // leaves 1, 4, 5 and 6.
  core::Owned<dblayer::tTable> copy(t->CopyTable());
  auto* c = dynamic_cast<dblayer::TAZnTable*>(copy.get());
  if (c == nullptr) return;
  c->Complement();
  if (Recovery() == 0) return;
  t->ChangeResetClearBCB(t->AddResult(c->GetRelBCB(), engine::kLogicAnd));
  SetLimit_FromData();
  GoToLine(1);
  ChangeFlags |= chData;
}

// ---- Heading and sums -----------------------------------------------------------------------

bool tDynamic_Browser::MakeTop(std::vector<std::string>& lines) {
  lines.clear();
  const bool separated = (DisplayFlags & dfSeparated) != 0;
  std::string line;
  bool fits = true;
  for (int c = 1; c <= ColCount(); ++c) {
    const int width = GetColSize(c);
    std::string title = GetColName(GetColNum(c));
    if (int(title.size()) > width) title.resize(size_t(width));
    // The title is centred, with an odd space falling on the right. For width 6 and "Sum", left is
    // 1 and the part is two spaces, the title and two spaces, 7 characters in all; the separator
    // and its space make 9. MakeBottom gives a column the same 9, so sums stand under their
    // headings.
    const int left = (width - int(title.size())) / 2;
    std::string part = " " + std::string(size_t(left), ' ') + title;
    part.resize(size_t(width) + 1, ' ');
    part += separated ? std::string(" ") + char(kSepChar) : std::string(" ");
    // The first column is taken whatever its width. A later one that would bring the line to
    // kHeadingLimit ends the heading, and the false result tells SetTop that columns were left
    // out.
    if (c > 1 && line.size() + part.size() >= kHeadingLimit) {
      fits = false;
      break;
    }
    line += part;
  }
  // The extra space stands over the mark column. It is also put in when there are no columns, so
  // the heading always has at least one line and is never empty.
  if ((DisplayFlags & dfMarkColumn) || line.empty()) line.insert(line.begin(), ' ');
  lines.push_back(line);
  if (separated) lines.push_back(RuleOf(line));
  return fits;
}

bool tDynamic_Browser::InitTop() {
  if (TopHeading == nullptr && Owner != nullptr) {
    cellui::tRect r;
    GetBounds(r);
    // The heading starts with no height at the browser's upper edge; SetTop then gives it its
    // lines and moves the browser down. Without an owner there is nowhere to insert it and the
    // result is false.
    r.B.Y = r.A.Y;
    TopHeading = new tBrHeader(r, HScrollBar);
    Owner->Insert(TopHeading);
  }
  SetTop();
  return TopHeading != nullptr;
}

void tDynamic_Browser::SetTop() {
  if (TopHeading == nullptr) return;
  std::vector<std::string> lines;
  const bool fits = MakeTop(lines);
  cellui::tRect head, own;
  TopHeading->GetBounds(head);
  GetBounds(own);
  // The browser's lower edge is held while its top moves to just below the heading: a heading at
  // row 1 with two lines puts the top at 3. As the heading's own top never moves, repeated calls
  // do not creep downwards. The edge gives way only if the heading would pass it.
  const int16_t bottom = own.B.Y;
  head.B.Y = int16_t(head.A.Y + int16_t(lines.size()));
  own.A.Y = head.B.Y;
  own.B.Y = std::max(bottom, own.A.Y);
  TopHeading->Locate(head);
  Locate(own);
  TopHeading->SetHeadline(CollectionOf(lines));
  // Under the rebuild's lock nothing is drawn, the box included: it waits for the unlock.
  if (!fits && rebuilding_)
    too_long_ = true;
  else if (!fits)
    Refuse(kMsgLineTooLong);
}

void tDynamic_Browser::ComputeSums(int32_t block_start, int32_t block_end) {
  sums_.clear();
  has_sums_ = false;
  if (Table == nullptr || Table->Rec() == nullptr) return;
  std::vector<uint16_t> summed;
  for (int c = 1; c <= ColCount(); ++c) {
    const uint16_t f = GetColNum(c);
    // Only shown columns are summed, and only those both numeric and flagged for summing. Without
    // one has_sums_ stays false, which keeps the sum line from appearing.
    if (IsNumericType(Table->Rec()->FieldType(f) & 0x7F) && FieldHasFlags(f, kFieldSummed))
      summed.push_back(f);
  }
  if (summed.empty()) return;
  // The range is all lines unless a proper block is given, and a block is cut to the lines there
  // are: 3 to 40 with 25 lines becomes 3 to 25.
  int32_t first = 1, last = Limit.Y;
  if (block_start > 0 && block_end >= block_start) {
    first = std::max(block_start, 1);
    last = std::min(block_end, Limit.Y);
  }
  for (uint16_t f : summed) sums_[f] = 0;
  // The stored values are added, as a report's total adds them: their shown texts are already
  // rounded, and rounded parts do not add up to the rounded whole.
  for (int32_t line = first; line <= last; ++line) {
    // StoredNumber reads the table's current record, so the line's record is fetched before its
    // fields are added.
    Table->ItemGet(RecordOfLine(line));
    for (uint16_t f : summed) sums_[f] += StoredNumber(Table->Rec(), f);
  }
  has_sums_ = true;
}

bool tDynamic_Browser::MakeBottom(std::vector<std::string>& lines, int32_t block_end,
                                  int32_t block_start) {
  lines.clear();
  // Mind the argument order: this method takes the block's end before its start, while ComputeSums
  // takes the start first. Zero for both means all lines.
  ComputeSums(block_start, block_end);
  sums_over_block_ = block_start > 0;
  if (!has_sums_) return false;
  const bool separated = (DisplayFlags & dfSeparated) != 0;
  std::string line = (DisplayFlags & dfMarkColumn) ? " " : "";
  for (int c = 1; c <= ColCount(); ++c) {
    const int width = GetColSize(c);
    const uint16_t f = GetColNum(c);
    std::string cell(size_t(std::max(width, 0)), ' ');
    auto it = sums_.find(f);
    if (it != sums_.end()) {
      // Rounded as the rows' values are: halves away from zero, never a "-0.00".
      std::string text = dblayer::FixedText(it->second, int(Columns[size_t(c - 1)].Decimals));
      // A sum too wide for its column is shown as asterisks, because a cut number would look like
      // a valid but wrong one: 123456.00 in a column of 6 gives six asterisks. One that fits is
      // set to the right.
      if (int(text.size()) > width) text.assign(size_t(std::max(width, 0)), '*');
      cell.replace(cell.size() - text.size(), text.size(), text);
    }
    line += " " + cell + (separated ? std::string(" ") + char(kSepChar) : std::string(" "));
  }
  if (int(line.size()) > kMaxLineWidth) line.resize(kMaxLineWidth);
  // The rule comes above the sums and below the column titles in MakeTop, so in both cases it lies
  // next to the rows.
  if (separated) lines.push_back(RuleOf(line));
  lines.push_back(line);
  return true;
}

void tDynamic_Browser::SetBottom(bool recompute) {
  if (BottomHeading != nullptr) {
    // Shown: hidden, its rows back to the browser.
    cellui::tRect head, own;
    BottomHeading->GetBounds(head);
    GetBounds(own);
    // The browser takes over the heading's lower edge before the heading is destroyed, which
    // returns exactly the rows it had given up. The recompute argument plays no part when hiding.
    own.B.Y = head.B.Y;
    cellui::DestroyView(BottomHeading);
    BottomHeading = nullptr;
    Locate(own);
    return;
  }
  if (recompute) PendingSums = 1;
  std::vector<std::string> lines;
  const bool block = BlockShown != 0;
  if (!MakeBottom(lines, block ? BlockEndLine : 0, block ? BlockStartLine : 0) || lines.empty() ||
      Owner == nullptr)
    return;
  cellui::tRect own;
  GetBounds(own);
  cellui::tRect head = own;
  // The sums take the lowest rows of the browser: with its edge at 20 and two lines they occupy 18
  // to 20, and the browser then ends at 18.
  head.A.Y = int16_t(own.B.Y - int16_t(lines.size()));
  own.B.Y = head.A.Y;
  Locate(own);
  BottomHeading = new tBrHeader(head, HScrollBar);
  BottomHeading->GrowMode = 14;
  BottomHeading->SetHeadline(CollectionOf(lines));
  Owner->Insert(BottomHeading);
}

void tDynamic_Browser::Chand_Summa() {
  if (BottomHeading == nullptr) return;
  std::vector<std::string> lines;
  const bool block = BlockShown != 0;
  // The sums are computed again in the heading already shown. If no summed column is left,
  // SetBottom finds the heading present and therefore hides it.
  if (MakeBottom(lines, block ? BlockEndLine : 0, block ? BlockStartLine : 0))
    BottomHeading->SetHeadline(CollectionOf(lines));
  else
    SetBottom(false);
}

void tDynamic_Browser::MakeReBuild(int what) {
  {
    Lock();
    rebuilding_ = true;
    too_long_ = false;
    // The guard clears the flag and unlocks when the inner block ends, also after an exception.
    // The block closes before too_long_ is looked at, so the message appears only when drawing is
    // possible again.
    struct Unlocking {
      tDynamic_Browser* b;
      ~Unlocking() {
        b->rebuilding_ = false;
        b->Unlock();
      }
    } unlocking{this};
    RebuildLocked(what);
  }
  if (too_long_) {
    too_long_ = false;
    Refuse(kMsgLineTooLong);
  }
}

void tDynamic_Browser::RebuildLocked(int what) {
  // The block mark is dropped first, so sums made again below cover all lines and not a block from
  // before the rebuild.
  BlockShown = 0;
  SetTop();
  tZnBrowser::MakeReBuild(what);
  if (BottomHeading != nullptr) {
    // The first call hides the sums and the second shows them anew, because the columns, their
    // widths and the number of lines may have changed.
    SetBottom(false);
    SetBottom(false);
  }
  RedrawAll = 1;
  DrawView();
  if (FullInfoWindow != nullptr) {
    // The full-information window is told last, when the browser's columns and headings are
    // already in their new state.
    core::tMessage m;
    m.MessageId = 1537;
    m.Info = this;
    FullInfoWindow->Dispatch(m);
  }
}

// ---- Windows --------------------------------------------------------------------------------

tBrowserWindowMaker& BrowserWindowMaker() {
  // Null until a window maker is put in; BuildNewWindow then returns null and opens nothing.
  static tBrowserWindowMaker maker = nullptr;
  return maker;
}

cellui::tView* tDynamic_Browser::BuildNewWindow(const std::string& title, dblayer::tTable* table) {
  // The table is owned here from the call on, so it must be disposed of when no window can be
  // built. Callers have already released it and would otherwise lose it.
  if (cellui::Desktop() == nullptr || BrowserWindowMaker() == nullptr) {
    core::DisposeObject(table);
    return nullptr;
  }
  cellui::tRect r;
  cellui::Desktop()->GetExtent(r);
  return BrowserWindowMaker()(r, title, 0, table);
}

void tDynamic_Browser::InsertNewWindow(cellui::tView* window) {
  // A null window is accepted, which lets callers pass on the result of BuildNewWindow without
  // testing it.
  if (window == nullptr || cellui::Desktop() == nullptr) return;
  cellui::tView* own = Owner;
  if (own != nullptr && own->GetState(cellui::sfModal)) {
    // Behind the modal window, where the user finds it once that one ends.
    cellui::Desktop()->InsertBefore(window, own->Next);
    window->Options &= uint16_t(~cellui::ofSelectable);
    window->SetState(cellui::sfActive, true);
  } else {
    cellui::Desktop()->Insert(window);
  }
}

void tDynamic_Browser::OpenFullInfo() {
  // A browser has at most one full-information window; while it is open, the command does nothing.
  if (FullInfoWindow != nullptr) return;
  if (!HasFullInfo() || !Services().FullInfo) {
    Refuse(kMsgNoFullInfo);
    return;
  }
  cellui::tView* w = Services().FullInfo(this);
  if (w == nullptr) {
    Refuse(kMsgNoFullInfo);
    return;
  }
  // On the desktop, else beside the browser's own window.
  cellui::tGroup* place = cellui::Desktop();
  // Without a desktop the group holding the browser's window is used, or that window itself if it
  // has no owner. If neither exists, the new view is destroyed, as nothing would own it.
  if (place == nullptr && Owner != nullptr) place = Owner->Owner != nullptr ? Owner->Owner : Owner;
  if (place == nullptr) {
    cellui::DestroyView(w);
    return;
  }
  SetFulInfWin(w);
  place->Insert(w);
}

void tDynamic_Browser::DoReBuild() {
  if (!Services().RebuildDialog) return;
  tRebuildChoice choice;
  choice.Quick = Columns;
  // The dialog gets the present state in a copy: bit 1 for the column separators, bit 2 for the
  // window's shadow. The browser and its window are changed only after acceptance, so a cancel
  // leaves both as they were. Title and shadow apply only when the owner is a window.
  choice.Options = uint16_t((DisplayFlags & dfSeparated) ? 1 : 0);
  if (auto* w = dynamic_cast<cellui::tWindow*>(Owner)) {
    choice.Title = w->Title;
    if (w->GetState(cellui::sfShadow)) choice.Options |= 2;
  }
  if (!Services().RebuildDialog(this, choice)) return;
  Columns = choice.Quick;
  if (choice.Options & 1)
    DisplayFlags |= dfSeparated;
  else
    DisplayFlags &= uint8_t(~dfSeparated);
  if (auto* w = dynamic_cast<cellui::tWindow*>(Owner)) {
    w->Title = choice.Title;
    w->SetState(cellui::sfShadow, (choice.Options & 2) != 0);
  }
  // The new columns and separators take effect here, with headings, sums and rows all made again
  // from them.
  MakeReBuild(1);
}

}  // namespace browsers
