/*
 * Narrows a table browser's current selection to records whose surname matches a typed template,
 * and optionally by initials and year of birth. The constructor hooks a handler into the browser's
 * events; the menu item and the hot key both carry cmOSKSearch, which the event handler turns into
 * a call of Search. Search asks through a shared, replaceable set of functions, builds one request
 * tree from the checked values, runs it on a separate table of the same name and intersects the
 * result with the selection. A second search therefore narrows what the first one left.
 */
#include "browsers/osk_search.h"

#include "cellui/application.h"
#include "cellui/hot_keys.h"
#include "cellui/local_menu.h"
#include "core/dates.h"
#include "core/owned.h"
#include "core/strings.h"
#include "dblayer/db_utils.h"
#include "dblayer/dbms.h"
#include "dblayer/records.h"
#include "dblayer/tab_select.h"
#include "dblayer/table.h"
#include "engine/result_logic.h"
#include "requests/rec_dialogs.h"
#include "requests/req_api.h"
#include "requests/request_tree.h"

namespace browsers {

VT_DEFINE_CLASS(tbhOSKSearch, core::tSObject, 0)

namespace {

constexpr const char* kName = "Имя";
constexpr const char* kPatronymic = "Отчество";
constexpr const char* kBirthDate = "ДатаРожден";
constexpr uint8_t kOpBetween = 5;
// The specific bit that opens a field for input.
constexpr uint32_t kOSKFieldInput = 0x0001;

bool Has(dblayer::tIARecord* record, const char* field) {
  return record != nullptr && record->FieldFromName(field) > 0;
}

// A Cyrillic capital of code page 866: А to Я, or Ё.
bool CyrillicCapital(char c) {
  // Where char is signed, bytes from 0x80 up are negative, so the range test needs the unsigned
  // value.
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x80 && u <= 0x9F) || u == 0xF0;
}

tOSKSearchServices DefaultServices() {
  tOSKSearchServices s;
  s.Dialog = [](const std::string& title, const std::vector<tOSKField>& fields, std::vector<std::string>& values) {
    // One record dialog over a record of the fields, each open for input.
    core::Owned<dblayer::tMemRecord> record(new dblayer::tMemRecord(int(fields.size()), "OSKSRCH", "OSKSRCH"));
    // Fields are added in the order of the list, so record field n (counted from 1) belongs to
    // fields[n - 1] and values[n - 1] in both loops below.
    for (const tOSKField& f : fields) record->AddField(dblayer::ftAsciz, uint16_t(f.Length), f.Name, f.Title);
    record->AllocateRecord();
    for (int n = 1; n <= record->FieldNum(); ++n) {
      record->SetSpecific(n, record->FieldSpecific(n) | kOSKFieldInput);
      if (size_t(n) <= values.size()) record->SetAsStringByNumber(n, values[size_t(n - 1)]);
    }
    // Cancelling returns before values is touched; the caller keeps what it passed in.
    if (!requests::EnterUserParam(record.get(), title)) return false;
    values.resize(fields.size());
    for (int n = 1; n <= record->FieldNum(); ++n) values[size_t(n - 1)] = record->GetAsStringByNumber(n);
    return true;
  };
  s.Message = [](const std::string& text) { cellui::MessageBoxSt(text, cellui::mfError | cellui::mfOKButton); };
  return s;
}

tOSKSearchServices& Services() {
  // Built at the first call, so it does not depend on the order in which static objects of other
  // files are initialised.
  static tOSKSearchServices services = DefaultServices();
  return services;
}

}  // namespace

std::vector<tOSKField> OSKDialogFields(dblayer::tIARecord* record) {
  std::vector<tOSKField> fields{{"surname", "Шаблон фамилии", 20}};
  // The two initials are offered as a pair: a table with just one of these fields gets neither.
  const bool names = Has(record, kName) && Has(record, kPatronymic);
  if (names) {
    fields.push_back({"name", "Первая буква имени", 1});
    fields.push_back({"patr", "Первая буква отчества", 1});
  }
  if (Has(record, kBirthDate)) fields.push_back({"year", "Год рождения", 4});
  return fields;
}

// Works in place: values is brought to one entry per field and trimmed, even when a later entry
// makes the answer false. An empty entry is valid and means no condition.
bool CheckOSKValues(const std::vector<tOSKField>& fields, std::vector<std::string>& values) {
  values.resize(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string& v = values[i];
    v = core::TrimSp(v);
    if (v.empty()) continue;
    if (fields[i].Name == "year") {
      // The digit test comes first, so a sign or a letter is refused before stol is reached;
      // "0000" passes it and is refused as not positive.
      if (v.find_first_not_of("0123456789") != std::string::npos || std::stol(v) <= 0) return false;
    } else if (fields[i].Name == "name" || fields[i].Name == "patr") {
      if (v.size() != 1) return false;
      if (v[0] >= 'a' && v[0] <= 'z') v[0] = char(v[0] - 'a' + 'A');
      if (!CyrillicCapital(v[0])) return false;
    }
  }
  return true;
}

tOSKSearchServices& OSKSearchServices() {
  return Services();
}

// The whole set is saved before anything is replaced, and an empty function leaves the current one
// in force. Nested scopes must end in reverse order, since each puts back the set it found.
ScopedOSKSearchServices::ScopedOSKSearchServices(const tOSKSearchServices& services) : saved_(Services()) {
  if (services.Dialog) Services().Dialog = services.Dialog;
  if (services.Message) Services().Message = services.Message;
}

ScopedOSKSearchServices::~ScopedOSKSearchServices() {
  Services() = saved_;
}

tbhOSKSearch::tbhOSKSearch(tZnBrowser* browser) : Browser(browser) {
  // The first field with the surname bit wins. With no data or no such field the number stays 0,
  // and Search then answers false without asking.
  if (dblayer::tIARecord* rec = browser->GetData() != nullptr ? browser->GetData()->OwnPIRec() : nullptr)
    for (int n = 1; n <= rec->FieldNum() && SurnameField == 0; ++n)
      if (rec->FieldSpecific(n) & kFieldSurname) SurnameField = n;
  core::InstallEventHandler(browser, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(browser, cellui::kEvBuildLocalMenu,
                            core::tEventHandler::Of<&tbhOSKSearch::hnd_BuildLocalMenu>(this));
  core::InstallEventHandler(browser, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tbhOSKSearch::hnd_HandleEvent>(this));
  cellui::AddLongHotKey(browser, std::string(1, char(cellui::kbCtrl)) + "QK", cmOSKSearch);
}

void tbhOSKSearch::hnd_BuildLocalMenu(core::tEventCall& call) {
  // Passing on first lets the other handlers build their part of the menu before it is searched
  // and extended.
  core::PassEvent(call);
  auto** chain = static_cast<cellui::TMenuItem**>(call.Data);
  if (chain == nullptr) return;
  cellui::TMenuItem** tail = chain;
  for (cellui::TMenuItem* item = *chain; item != nullptr; item = item->Next)
    if (item->SubMenu != nullptr && item->HelpCtx == 528) {
      // The tail is the address of a link, not an item, so an empty submenu or an empty chain
      // takes the new item in the same way as a filled one.
      tail = &item->SubMenu->Items;
      break;
    }
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = cellui::NewItem(kOSKSearchTitle, "CTRL+Q+K", 0, cmOSKSearch, kHelpOSKSearch, nullptr);
}

void tbhOSKSearch::hnd_HandleEvent(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  // Tested after passing on: if another handler has already consumed the command, the search does
  // not start.
  if (e == nullptr || e->What != cellui::evCommand || e->Command != cmOSKSearch || Browser == nullptr) return;
  Browser->ClearEvent(*e);
  Search();
}

bool tbhOSKSearch::Search() {
  dblayer::tTable* table = Browser != nullptr ? Browser->GetData() : nullptr;
  auto* selection = dynamic_cast<dblayer::TTabSelect1*>(table);
  if (selection == nullptr || SurnameField <= 0) return false;
  dblayer::tIARecord* rec = table->OwnPIRec();
  const std::vector<tOSKField> fields = OSKDialogFields(rec);
  std::vector<std::string> values;
  for (;;) {
    // Emptied in each round, so after a refused input the dialog starts blank again.
    values.assign(fields.size(), std::string());
    if (!Services().Dialog || !Services().Dialog(kOSKSearchTitle, fields, values)) return false;
    if (CheckOSKValues(fields, values)) break;
    if (Services().Message) Services().Message(kMsgOSKBadInput);
  }
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  const std::string name = dblayer::GetSubName(table);
  dblayer::TSubSchema* sub = db != nullptr ? db->Schema()->FindSubSchemaAddr(dblayer::FoldName(name)) : nullptr;
  if (sub == nullptr) return false;
  core::Owned<requests::tRootReq> root(requests::NewRootReq(sub, requests::kCodeAnd));
  bool any = false;
  std::vector<uint16_t> days;
  // The year request is given the addresses of these elements, so they must not move. Two reserved
  // places cover the single year field, and the vector outlives ExecRequest below.
  days.reserve(2);
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& v = values[i];
    if (v.empty()) continue;
    any = true;
    if (fields[i].Name == "surname") {
      requests::nNewRequest(root.get(), requests::kOpOSK, name, {requests::tReqValue::OfText(v)},
                            rec->FieldName(SurnameField));
    } else if (fields[i].Name == "year") {
      const int year = std::stoi(v);
      // A year becomes its first and last day: 1985 gives 1 January 1985 and 31 December 1985.
      days.push_back(core::DMYtoDate(1, 1, year));
      days.push_back(core::DMYtoDate(31, 12, year));
      requests::nNewRequest(root.get(), kOpBetween, name,
                            {requests::tReqValue::OfPointer(&days[days.size() - 2]),
                             requests::tReqValue::OfPointer(&days[days.size() - 1])},
                            kBirthDate);
    } else {
      // An initial becomes a range from the letter to the next code: 0x80 gives the bounds 0x80
      // and 0x81, and in byte order a longer name starting with 0x80 lies between them.
      const std::string next(1, char(static_cast<unsigned char>(v[0]) + 1));
      requests::nNewRequest(root.get(), kOpBetween, name,
                            {requests::tReqValue::OfText(v), requests::tReqValue::OfText(next)},
                            fields[i].Name == "name" ? kName : kPatronymic);
    }
  }
  // Nothing given: the selection stays as it is.
  if (!any) return false;
  // The request fills a table of its own; the browser's selection is not altered until the
  // intersection, so leaving earlier keeps it whole.
  core::Owned<dblayer::tTable> fresh(db->GetSubTable(name));
  auto* found = dynamic_cast<dblayer::TAZnTable*>(fresh.get());
  if (found == nullptr) return false;
  requests::ExecRequest(root.get(), found);
  selection->LogicOper(engine::kLogicAnd, found);
  // The number of lines follows the reduced selection and has to be set before drawing.
  Browser->SetLimit_FromData();
  Browser->DrawView();
  return true;
}

tbhOSKSearch* BrwInstallOSKSearch(tZnBrowser* browser) {
  dblayer::tTable* t = browser != nullptr ? browser->GetData() : nullptr;
  if (t == nullptr || !dblayer::ExistOSKField(t->OwnPIRec())) return nullptr;
  return new tbhOSKSearch(browser);
}

}  // namespace browsers
