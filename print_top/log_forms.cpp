/*
 * Shows the export log to the user as sections and record forms, and runs a form that edits a
 * single record. The two lists are steered by helper objects that hook a list's events, supply its
 * request and columns, and dispose of themselves when the list closes. The linker watches the
 * browsers of both lists and reruns the exports request when the cursor moves in the reports. The
 * record forms are built in answer to the application's form-creation event, so InitLogForms has
 * to run before such a dialog opens.
 */
#include "print_top/log_forms.h"

#include <cstring>

#include "browsers/browsers.h"
#include "dataentry/dataentry.h"
#include "print/print.h"
#include "print_top/report_viewer.h"
#include "print_top/stored_reports.h"
#include "requests/requests.h"

namespace print_top {

VT_DEFINE_CLASS(tVTContent, dialogs::tVTemplate, 0)
VT_DEFINE_CLASS(tdblhRptMain, core::tSubject, 0)
VT_DEFINE_CLASS(tdblhExpPrn, core::tSubject, 0)
VT_DEFINE_CLASS(thBrowsersLinker, core::tSObject, 0)
VT_DEFINE_CLASS(tRecChanger, core::tSObject, 0)

namespace {

using H = core::tEventHandler;
using cellui::tRect;

constexpr const char* kRptMain = "RPT_MAIN";
constexpr const char* kRptObj = "RPT_OBJ";
constexpr const char* kExpPrn = "EXP_PRN";
// The content code links the log tables: the joins, the sections and the linker all use this field
// name to get from a report to its objects or exports.
constexpr const char* kFContent = "КодСодерж.";
constexpr const char* kFSavedSize = "СохрРазмер";
constexpr const char* kFFileType = "Тип файла";
constexpr const char* kFTableCode = "КодТаблицы";
constexpr const char* kFObject = "Св.Объект";
// The one file type whose stored content is offered for viewing; both record forms test for it
// before they add the content section.
constexpr uint16_t kFileTypeText = 8;
constexpr uint8_t kListStyle = 2;
// Table names count only up to this length. Every lookup and comparison here cuts the name first,
// so "RPT_MAIN", with exactly 8 characters, passes whole.
constexpr uint16_t kMaxTableName = 8;

// Finds a table's description in the main database by its cut and folded name. The result is null
// while there is no database or schema, so callers test it before use.
dblayer::TSubSchema* Description(std::string_view table) {
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr || db->Schema() == nullptr) return nullptr;
  return db->Schema()->FindSubSchemaAddr(dblayer::FoldName(std::string(table.substr(0, kMaxTableName))));
}

// Only the asked name is cut to 8 characters, and a null record matches no table, so callers may
// pass the result of BoundRecord unchecked.
bool SameTable(dblayer::tIARecord* record, std::string_view table) {
  return record != nullptr &&
         dblayer::NameCompare(record->DataFName(), std::string(table.substr(0, kMaxTableName))) == 0;
}

// The table's record kept in the form's record-setup message (1001), or none.
dblayer::tIARecord* BoundRecord(core::tMessage& m) {
  // The order matters: Extra is cast to a tBindRec only once the message is known to be a bind
  // message for templates, as other messages may carry something else there.
  if (!(m.Addressee & dialogs::kTemplateClass) || m.MessageId != dialogs::tmBind || m.Extra == nullptr)
    return nullptr;
  // A bind message may come without a table; the caller then gets null and keeps what it had.
  auto* table = static_cast<dblayer::tTable*>(static_cast<dialogs::tBindRec*>(m.Extra)->Table);
  return table != nullptr ? table->Rec() : nullptr;
}

// A limit equal to an integer field's value, in the field's own width.
requests::tLimit* IntLimit(dblayer::TSubSchema* table, int field, int64_t value) {
  // The top bit of the type byte is masked off, so 0x84 is treated as 0x04 both for the size and
  // for the limit itself.
  const uint8_t type = dblayer::FieldType(table, field) & 0x7F;
  // At least one byte is kept, so that data() points at real storage even for a type of size 0.
  std::vector<uint8_t> bytes(std::max<uint32_t>(dblayer::fSizeOf(type, 0), 1));
  // Writes the value lowest byte first and stops at the field's width: 300 in a two-byte field
  // becomes 2C 01, in a four-byte field 2C 01 00 00. Bytes past the eighth stay zero.
  for (size_t i = 0; i < bytes.size() && i < sizeof(value); ++i) bytes[i] = uint8_t(uint64_t(value) >> (8 * i));
  return requests::NewVLimit(0, type, 0, bytes.data());
}

// A request of the requests layer over its own tree, as the list elements run it.
class tTreeRequest : public dialogs::tListRequest {
 public:
  explicit tTreeRequest(requests::tRootReq* root) : root_(root) {}
  // The tree is taken out of the unique_ptr first, because it has to go through the core's
  // DisposeObject and must not be deleted a second time by the pointer.
  ~tTreeRequest() override {
    requests::tRootReq* root = root_.release();
    core::DisposeObject(root);
  }
  std::string TableName() override {
    dblayer::TSubSchema* table = root_->GetTable();
    return table != nullptr ? std::string(table->GetSubSchemaName()) : std::string();
  }
  // Setup precedes each execution of the tree, and the result goes into the table the caller
  // gives.
  void Run(dblayer::tTable* table) override {
    root_->Setup();
    requests::ExecRequest(root_.get(), table);
  }

 private:
  std::unique_ptr<requests::tRootReq> root_;
};

// The joins and columns of a list's browser.
void PrepareColumns(dialogs::tValueListBrowser* browser, std::initializer_list<const char*> joins,
                    std::initializer_list<std::pair<const char*, uint8_t>> columns) {
  // Only the tZn kind of list browser has an inner table browser to configure; for another kind,
  // or before that browser exists, the columns are left as they are.
  auto* list = dynamic_cast<browsers::tZnValueListBrowser*>(browser);
  if (list == nullptr || list->Browser() == nullptr) return;
  browsers::tPrepBrwInfo info;
  info.MergeItems = new core::tStringCollection(4, 4);
  for (const char* join : joins) {
    core::PString item = core::NewShortStr(join);
    // A negative result means the collection did not take the string, so it is still ours and is
    // freed here.
    if (info.MergeItems->Insert(const_cast<uint8_t*>(item)) < 0) core::DisposeShortStr(item);
  }
  info.ShowItems = new core::tCollection(8, 4);
  // Widths go with the names in pairs, and the order of the pairs is the order in which the
  // columns are inserted.
  for (const auto& [name, width] : columns) info.ShowItems->Insert(new browsers::tShowListItem(name, width));
  browsers::PrepareBrowser(list->Browser(), info);
}

// The exports' browser: their targets' kinds and users.
void PrepareExports(dialogs::tValueListBrowser* browser) {
  // Shared by the exports list and the export section, so both show the same columns. A joined
  // table is named after the "~", and its columns can then be asked for before a "^", as with
  // S_TP_EXP and USERS.
  PrepareColumns(browser, {"ТипЭкспорт~S_TP_EXP", "Ответств.~USERS"},
                 {{"EXP_PRN^ИмяПриемн", 24}, {"S_TP_EXP^Название", 15}, {"EXP_PRN^ВремяНач", 8},
                  {"USERS^ИмяПольз.", 14}, {"EXP_PRN^Успех", 5}});
}

}  // namespace

// ---- The stored content -----------------------------------------------------------------------

tVTContent::tVTContent(std::string_view table_name) : TableName(table_name.substr(0, kMaxTableName)) {
  // The access test stands in the constructor, so a user without rights to RPT_MAIN gets an
  // exception and no element. Code that creates one must be ready for that and keep its half-built
  // objects owned.
  if (!browsers::SubAccessible(kRptMain)) core::Raise(core::EError(kMsgContentLevel));
  SetTitle(kContentTitle);
}

// Reads the code from the bound record at each call instead of keeping a copy, so a change in the
// record is seen at once. Field numbers start at 1; 0 or less means that no field was found.
int32_t tVTContent::ContentCode() const {
  if (record_ == nullptr || field_ <= 0) return 0;
  return record_->GetAsIntegerByNumber(field_);
}

// Opens the stored report only to read its saved size. The limit itself counts as empty: size 16
// gives false, 17 gives true. A missing report or a missing size field also means no data.
bool tVTContent::IsData() {
  core::Owned<dblayer::tTable> table(OpenStoredReport(ContentCode()));
  if (table == nullptr) return false;
  const int size = table->Rec()->FieldFromName(kFSavedSize);
  return size > 0 && table->Rec()->GetAsIntegerByNumber(size) > kEmptyContentSize;
}

// Takes an export protocoler, loads the content into it and passes it to the viewer. With no
// protocoler the call ends quietly.
void tVTContent::Execute() {
  cellui::tAbsExportProtocoler* logger = cellui::GetExportProtocoler(nullptr);
  if (logger == nullptr) return;
  core::tSObject* hold = logger;
  try {
    // The viewer opens only when the content could be opened; a failure here still goes on to the
    // unlock below.
    if (logger->OpenExport(ContentCode())) ViewReportDB(logger);
  } catch (...) {
    // The protocoler is unlocked on this path too before the exception travels on; otherwise an
    // error in the viewer would leave it locked.
    cellui::UnlockExportProtocoler(hold);
    throw;
  }
  cellui::UnlockExportProtocoler(hold);
}

// Answers three template messages itself and leaves the rest to tVTemplate. A cleared message is
// the positive answer: the data question is cleared only if there is something to show, while a
// run request is cleared in any case.
void tVTContent::DefaultHandler(core::tMessage& m) {
  if (m.Addressee & dialogs::kTemplateClass) {
    switch (m.MessageId) {
      case dialogs::tmDataExist:
        if (IsData()) ClearMessage(m);
        return;
      case dialogs::tmBind:
        // A form may bind records of several tables, so only one from TableName is taken. The
        // record and the field number are set together, and only if the content field exists,
        // which keeps the pair consistent for ContentCode.
        if (dblayer::tIARecord* r = BoundRecord(m); SameTable(r, TableName)) {
          const int n = r->FieldFromName(kFContent);
          if (n > 0) {
            record_ = r;
            field_ = n;
          }
        }
        return;
      case dialogs::tmExecute:
        Execute();
        ClearMessage(m);
        return;
      default: break;
    }
  }
  dialogs::tVTemplate::DefaultHandler(m);
}

// ---- The reports list -------------------------------------------------------------------------

tdblhRptMain::tdblhRptMain(dialogs::tDBList* list, std::string_view table_name)
    : list_(list), table_name_(table_name.substr(0, kMaxTableName)) {
  // Looked up once, since the table name is fixed for the life of the object; GetRequest uses it
  // to pick out the reports of this table.
  export_code_ = print::GetTableExportCodeByName(nullptr, table_name_);
  core::InstallEventHandler(list_, dialogs::kEvGetRequest, H::Of<&tdblhRptMain::GetRequest>(this));
  core::InstallEventHandler(list_, dialogs::kEvPrepareBrowser, H::Of<&tdblhRptMain::Prepare>(this));
  core::InstallEventHandler(list_, core::kEvDispatch, H::Of<&tdblhRptMain::Message>(this));
  core::InstallEventHandler(list_, core::kEvClose, H::Of<&tdblhRptMain::ListClosed>(this));
}

tdblhRptMain::~tdblhRptMain() {
  // A null list means that ListClosed has already run and the list is going away. Otherwise the
  // same four handlers come off, or the list would go on calling a destroyed object.
  if (list_ == nullptr) return;
  core::RemoveEventHandler(list_, dialogs::kEvGetRequest, H::Of<&tdblhRptMain::GetRequest>(this));
  core::RemoveEventHandler(list_, dialogs::kEvPrepareBrowser, H::Of<&tdblhRptMain::Prepare>(this));
  core::RemoveEventHandler(list_, core::kEvDispatch, H::Of<&tdblhRptMain::Message>(this));
  core::RemoveEventHandler(list_, core::kEvClose, H::Of<&tdblhRptMain::ListClosed>(this));
}

// The result is separate from the value so that a key of 0 can be told from having no record; key
// is left untouched on false.
bool tdblhRptMain::CurrentKey(int32_t& key) const {
  if (record_ == nullptr || key_field_ <= 0) return false;
  key = record_->GetAsIntegerByNumber(key_field_);
  return true;
}

// Replaces the list's request with one over RPT_MAIN joined to RPT_OBJ by the content code. With
// current key 42 and export code 7 it asks for reports having an object record with both values;
// with no bound record only the 7 is asked for.
void tdblhRptMain::GetRequest(core::tEventCall& call) {
  auto* rec = static_cast<dialogs::tEvent_GetRequest*>(call.Data);
  dblayer::TSubSchema* main = Description(kRptMain);
  dblayer::TSubSchema* objects = Description(kRptObj);
  // If a description is missing the event stays unhandled and the request already in the payload
  // is kept.
  if (main == nullptr || objects == nullptr) return;
  // The reports that list one of the table's records (the current one, when known) among
  // their objects: both conditions on the same RPT_OBJ record.
  core::Owned<requests::tRootReq> root(requests::NewRootReq(main, requests::kCodeAnd));
  requests::tLogicReq* through = requests::NewLogicReq(
      root.get(), requests::CreateTransInfo(kRptMain, kFContent, kRptObj, nullptr, kFContent), requests::kCodeAnd);
  int32_t key = 0;
  if (CurrentKey(key)) {
    const int object = objects->FindField(kFObject);
    requests::NewRequest(through, requests::kOpEqual, nullptr, nullptr, IntLimit(objects, object, key), object);
  }
  const int code = objects->FindField(kFTableCode);
  // The key alone is not enough, because records of different tables can have equal keys; the
  // table code tells them apart.
  requests::NewRequest(through, requests::kOpEqual, nullptr, nullptr, IntLimit(objects, code, export_code_), code);
  delete rec->Request;
  // The old request is deleted just before, and ownership of the tree passes from the local guard
  // to the new request object.
  rec->Request = new tTreeRequest(root.release());
  call.Handled = true;
}

void tdblhRptMain::Prepare(core::tEventCall& call) {
  PrepareColumns(static_cast<dialogs::tEvent_PrepareBrowser*>(call.Data)->Browser,
                 {"КодСеанса~SEANS", "Ответств.~USERS"},
                 {{"RPT_MAIN^ИмяИсточн", 24}, {"USERS^ИмяПольз.", 14}, {"RPT_MAIN^ДатаИзмен.", 10},
                  {"RPT_MAIN^ВремяИзмен", 8}});
}

// Watches the messages sent to the list for the record of its table and remembers that record with
// its key field, which CurrentKey reads later. The call is not marked as handled.
void tdblhRptMain::Message(core::tEventCall& call) {
  dblayer::tIARecord* r = BoundRecord(*static_cast<core::tMessage*>(call.Data));
  if (!SameTable(r, table_name_)) return;
  // The record's key: its table's first key field.
  const dblayer::TSubSchema* table = Description(table_name_);
  if (table == nullptr) return;
  for (int i = 0; i < table->GetFieldsNumber() && i < r->FieldNum(); ++i)
    if (dblayer::tpSubSchemaField* f = table->FindFieldIndexSub(i); f != nullptr && (f->GetFieldFlag() & dblayer::kFieldKey)) {
      record_ = r;
      // The loop counts fields from 0 but field numbers start at 1, so a key found at index 0 is
      // stored as 1. That also leaves 0 free to mean "no key field".
      key_field_ = i + 1;
      return;
    }
}

void tdblhRptMain::ListClosed(core::tEventCall&) {
  // Cleared before disposal so that the destructor does not touch the closing list. No member may
  // be used after DisposeObject.
  list_ = nullptr;
  tdblhRptMain* self = this;
  core::DisposeObject(self);
}

// ---- The exports list -------------------------------------------------------------------------

tdblhExpPrn::tdblhExpPrn(dialogs::tDBList* list) : list_(list) {
  core::InstallEventHandler(list_, dialogs::kEvGetRequest, H::Of<&tdblhExpPrn::GetRequest>(this));
  core::InstallEventHandler(list_, dialogs::kEvPrepareBrowser, H::Of<&tdblhExpPrn::Prepare>(this));
  core::InstallEventHandler(list_, core::kEvDispatch, H::Of<&tdblhExpPrn::Message>(this));
  core::InstallEventHandler(list_, core::kEvClose, H::Of<&tdblhExpPrn::ListClosed>(this));
}

tdblhExpPrn::~tdblhExpPrn() {
  if (list_ == nullptr) return;
  core::RemoveEventHandler(list_, dialogs::kEvGetRequest, H::Of<&tdblhExpPrn::GetRequest>(this));
  core::RemoveEventHandler(list_, dialogs::kEvPrepareBrowser, H::Of<&tdblhExpPrn::Prepare>(this));
  core::RemoveEventHandler(list_, core::kEvDispatch, H::Of<&tdblhExpPrn::Message>(this));
  core::RemoveEventHandler(list_, core::kEvClose, H::Of<&tdblhExpPrn::ListClosed>(this));
}

void tdblhExpPrn::GetRequest(core::tEventCall& call) {
  auto* rec = static_cast<dialogs::tEvent_GetRequest*>(call.Data);
  dblayer::TSubSchema* exports = Description(kExpPrn);
  if (exports == nullptr) return;
  delete rec->Request;
  // The tree has no conditions and so covers all of EXP_PRN; narrowing it to one report is left to
  // thBrowsersLinker::Follow.
  rec->Request = new tTreeRequest(requests::NewRootReq(exports, requests::kCodeAnd));
  call.Handled = true;
}

void tdblhExpPrn::Prepare(core::tEventCall& call) {
  PrepareExports(static_cast<dialogs::tEvent_PrepareBrowser*>(call.Data)->Browser);
}

void tdblhExpPrn::Message(core::tEventCall& call) {
  auto* m = static_cast<core::tMessage*>(call.Data);
  // The list follows the reports list: it never says it has data, and the question runs no
  // request.
  if ((m->Addressee & dialogs::kTemplateClass) && m->MessageId == dialogs::tmDataExist) call.Handled = true;
}

void tdblhExpPrn::ListClosed(core::tEventCall&) {
  // As in the reports list, the null pointer tells the destructor to leave the closing list alone.
  list_ = nullptr;
  tdblhExpPrn* self = this;
  core::DisposeObject(self);
}

// ---- The linker -------------------------------------------------------------------------------

thBrowsersLinker::thBrowsersLinker(dialogs::tDBList* master, dialogs::tDBList* linked,
                                   std::string_view master_field, std::string_view linked_field)
    : lists_{master, linked}, fields_{std::string(master_field), std::string(linked_field)} {
  core::InstallEventHandler(lists_[0], dialogs::kEvPrepareBrowser, H::Of<&thBrowsersLinker::MasterPrepared>(this));
  core::InstallEventHandler(lists_[1], dialogs::kEvPrepareBrowser, H::Of<&thBrowsersLinker::LinkedPrepared>(this));
  for (dialogs::tDBList* list : lists_)
    core::InstallEventHandler(list, core::kEvClose, H::Of<&thBrowsersLinker::ListClosed>(this));
}

thBrowsersLinker::~thBrowsersLinker() { Unhook(); }

// Detaches from the browsers first, then from both lists. When one list closes, the other must
// lose its handlers too, since the linker is about to go. A null first list marks the work as
// done, so the destructor's call after ListClosed changes nothing.
void thBrowsersLinker::Unhook() {
  for (int side = 0; side < 2; ++side) Remember(side, nullptr);
  if (lists_[0] != nullptr) {
    core::RemoveEventHandler(lists_[0], dialogs::kEvPrepareBrowser, H::Of<&thBrowsersLinker::MasterPrepared>(this));
    core::RemoveEventHandler(lists_[1], dialogs::kEvPrepareBrowser, H::Of<&thBrowsersLinker::LinkedPrepared>(this));
    for (dialogs::tDBList* list : lists_)
      core::RemoveEventHandler(list, core::kEvClose, H::Of<&thBrowsersLinker::ListClosed>(this));
    lists_[0] = lists_[1] = nullptr;
  }
}

// Swaps the browser kept for one side, 0 for the master and 1 for the linked one. The handlers
// leave the old browser before the pointer is overwritten, so a list that prepares a new browser
// does not leave hooks on the former one. Null just forgets.
void thBrowsersLinker::Remember(int side, dialogs::tValueListBrowser* browser) {
  dialogs::tValueListBrowser*& kept = browsers_[side];
  if (kept != nullptr) {
    core::RemoveEventHandler(kept, core::kEvClose, side == 0 ? H::Of<&thBrowsersLinker::MasterClosed>(this)
                                                             : H::Of<&thBrowsersLinker::LinkedClosed>(this));
    if (side == 0 && moves_ != nullptr) {
      core::RemoveEventHandler(moves_, browsers::kEvBrwUpdateLinks, H::Of<&thBrowsersLinker::MasterMoved>(this));
      moves_ = nullptr;
    }
  }
  kept = browser;
  if (kept == nullptr) return;
  core::InstallEventHandler(kept, core::kEvClose, side == 0 ? H::Of<&thBrowsersLinker::MasterClosed>(this)
                                                            : H::Of<&thBrowsersLinker::LinkedClosed>(this));
  if (side == 0)
    if (auto* zn = dynamic_cast<browsers::tZnValueListBrowser*>(kept); zn != nullptr && zn->Browser() != nullptr) {
      // The inner browser is kept apart so that the handler is later removed from the very object
      // it was installed on, without asking the closing list browser for it.
      moves_ = zn->Browser();
      core::InstallEventHandler(moves_, browsers::kEvBrwUpdateLinks, H::Of<&thBrowsersLinker::MasterMoved>(this));
    }
  // The browsers may be prepared in either order: the first finds the other side null and waits,
  // and the second starts the first narrowing.
  if (browsers_[0] != nullptr && browsers_[1] != nullptr) Follow();
}

void thBrowsersLinker::MasterPrepared(core::tEventCall& call) {
  Remember(0, static_cast<dialogs::tEvent_PrepareBrowser*>(call.Data)->Browser);
}

void thBrowsersLinker::LinkedPrepared(core::tEventCall& call) {
  Remember(1, static_cast<dialogs::tEvent_PrepareBrowser*>(call.Data)->Browser);
}

void thBrowsersLinker::MasterClosed(core::tEventCall&) { Remember(0, nullptr); }

void thBrowsersLinker::LinkedClosed(core::tEventCall&) { Remember(1, nullptr); }

void thBrowsersLinker::MasterMoved(core::tEventCall& call) {
  // Link updates that do not carry the cursor flag are ignored, which avoids rerunning the exports
  // request for them.
  if (static_cast<browsers::tEvent_UpdateLinks*>(call.Data)->Flags & browsers::chCursor) Follow();
}

void thBrowsersLinker::Follow() {
  dialogs::tValueListBrowser* master = browsers_[0];
  dialogs::tValueListBrowser* linked = browsers_[1];
  if (master == nullptr || linked == nullptr || linked->Table == nullptr) return;
  std::string key;
  auto* zn = dynamic_cast<browsers::tZnValueListBrowser*>(master);
  // Without an inner browser the first line stands in for the cursor.
  const int32_t line = zn != nullptr && zn->Browser() != nullptr ? zn->Browser()->CurrentLine() : 1;
  dblayer::tTable* table = master->Table;
  // Lines run from 1 to tItemNum, so an empty table fails the range test. ItemGet must succeed
  // before Rec() is read, because it fetches the line's record.
  if (table != nullptr && line >= 1 && line <= table->tItemNum() && table->ItemGet(line) >= 0) {
    const int n = table->Rec()->FieldFromName(fields_[0]);
    if (n > 0) key = std::to_string(table->Rec()->GetAsIntegerByNumber(n));
  }
  // A fresh condition on every move: the linked list shows the exports of this report only
  // (none when the reports list is empty: no report has a negative code, while the exports
  // that were not logged have code 0).
  linked->Request.reset();
  if (dialogs::RootRequestHook()) linked->Request.reset(dialogs::RootRequestHook()(linked->Table));
  // The key goes over as text: content code 125 becomes "125". If no line could be read or the
  // field is missing, the key is still empty and "-1" is used.
  dialogs::ConnectBrw(master, linked, 1, fields_[1], key.empty() ? "-1" : key);
  if (auto* all = dynamic_cast<dblayer::TAZnTable*>(linked->Table)) all->KeyRecovery();
  // The request runs before ReRead and DrawView, so that the browser reads and paints the new
  // selection and not the previous one.
  if (linked->Request != nullptr) linked->Request->Run(linked->Table);
  linked->ReRead();
  linked->DrawView();
}

void thBrowsersLinker::ListClosed(core::tEventCall&) {
  Unhook();
  thBrowsersLinker* self = this;
  core::DisposeObject(self);
}

// ---- Sections ---------------------------------------------------------------------------------

bool sectReportsAndExport(std::string_view table_name, dialogs::tVTSchema*& schema) {
  // Set to null before any test, so the caller never sees an old pointer when the result is false.
  schema = nullptr;
  if (!browsers::SubAccessible(kRptMain) || !browsers::SubAccessible(kExpPrn)) return false;
  if (print::GetTableExportCodeByName(nullptr, table_name) == 0) return false;
  // The guard owns the schema until release, so an exception during the building frees it.
  core::Owned<dialogs::tVTSchema> made(new dialogs::tVTSchema());
  made->SetTitle(kSectionReportsTitle);
  auto* reports = new dialogs::tDBList("~О~тчёты");
  reports->SetBox(tRect{{0, 0}, {76, 7}});
  reports->LabelPos = kListStyle;
  made->Insert(reports);
  // The pointer is not kept: the helper is reachable through the handlers it installs on the list
  // and disposes of itself when the list closes. The same holds for the exports helper and the
  // linker below.
  new tdblhRptMain(reports, table_name);
  auto* exports = new dialogs::tDBList("Э~к~спорт информации");
  exports->SetBox(tRect{{0, 8}, {76, 14}});
  exports->LabelPos = kListStyle;
  made->Insert(exports);
  new tdblhExpPrn(exports);
  // Comes last because the linker hooks both lists in its constructor.
  new thBrowsersLinker(reports, exports, kFContent, kFContent);
  schema = made.release();
  return true;
}

dialogs::tNonUniqueQuality* sectExport() {
  auto* element = new dialogs::tNonUniqueQuality(kExportSectionTitle, kExpPrn, kRptMain, kFContent);
  element->SetBrwControl([](dialogs::tNonUniqueQuality*, dialogs::tMarkCollection*,
                            dialogs::tValueListBrowser* browser) { PrepareExports(browser); });
  return element;
}

// ---- The log's record forms -------------------------------------------------------------------

namespace {

// A labelled input of the form's field, or nothing when the table lacks it.
void AddField(dialogs::tVTSchema* form, std::string_view table, std::string_view field, std::string_view label,
              const tRect& box, int mode) {
  dialogs::tDBField* element = nullptr;
  // A field the table lacks is skipped without an error, so the forms also work over a table with
  // fewer fields.
  if (!dialogs::DBFieldOf(table, field, uint16_t(mode), element) || element == nullptr) return;
  element->SetBox(box);
  element->SetTitle(label);
  form->Insert(element);
}

// The file type of the RPT_MAIN record of a content code; 0 without one.
int FileTypeOf(int32_t code) {
  // Goes to the database on each call; the table is closed again by its guard on return.
  core::Owned<dblayer::tTable> table(OpenStoredReport(code));
  if (table == nullptr) return 0;
  const int n = table->Rec()->FieldFromName(kFFileType);
  return n > 0 ? table->Rec()->GetAsIntegerByNumber(n) : 0;
}

}  // namespace

void formRptMain(dialogs::tVTSchema* form, dblayer::tIARecord* record, int mode, std::vector<std::string>* names) {
  if (form == nullptr || !SameTable(record, kRptMain) || !print::BinDataExportSupported(dblayer::GetMainDataBase()))
    return;
  // The stored text is no field of the form.
  if (names != nullptr) names->insert(names->begin(), "RPT_DATA");
  AddField(form, kRptMain, kFFileType, "Тип файла    ", tRect{{-1, 0}, {65, 1}}, mode);
  AddField(form, kRptMain, "КодМеню", "Элемент меню ", tRect{{-1, 1}, {65, 2}}, mode);
  AddField(form, kRptMain, "ИмяИсточн", "Имя источника", tRect{{-1, 2}, {65, 3}}, mode);
  AddField(form, kRptMain, "КодСеанса", "Код сеанса   ", tRect{{-1, 3}, {65, 4}}, mode);
  // Held by a guard because the content element's constructor can raise when RPT_MAIN is not
  // accessible; the list would otherwise be lost. Ownership moves to the form at the end.
  core::Owned<dialogs::tSectionList> sections(new dialogs::tSectionList("Разделы      "));
  sections->SetBox(tRect{{-1, 4}, {56, 5}});
  const int type = record->FieldFromName(kFFileType);
  // The record is an RPT_MAIN one, so its file type is read directly, without the lookup that
  // formExpPrn needs.
  if (type > 0 && record->GetAsIntegerByNumber(type) == kFileTypeText) sections->Insert(new tVTContent(kRptMain));
  sections->Insert(sectExport());
  auto* objects = new dialogs::tNonUniqueQuality(kObjectsSectionTitle, kRptObj, kRptMain, kFContent);
  objects->SetBrwControl([](dialogs::tNonUniqueQuality*, dialogs::tMarkCollection*,
                            dialogs::tValueListBrowser* browser) {
    PrepareColumns(browser, {"КодТаблицы~S_TABLES"}, {{"RPT_OBJ^Св.Объект", 11}, {"S_TABLES^Таблица", 8}});
  });
  sections->Insert(objects);
  form->Insert(sections.release());
}

void formExpPrn(dialogs::tVTSchema* form, dblayer::tIARecord* record, int mode) {
  if (form == nullptr || !SameTable(record, kExpPrn) || !print::BinDataExportSupported(dblayer::GetMainDataBase()))
    return;
  AddField(form, kExpPrn, "ТипЭкспорт", "Тип экспорта ", tRect{{-1, 0}, {46, 1}}, mode);
  AddField(form, kExpPrn, "Успех", "Успех", tRect{{46, 0}, {70, 1}}, mode);
  AddField(form, kExpPrn, "ВремяНач", "Время начала ", tRect{{-1, 1}, {24, 2}}, mode);
  AddField(form, kExpPrn, "ИмяПриемн", "Имя приёмника", tRect{{24, 1}, {70, 2}}, mode);
  // Only an export logged with its text has the text to show.
  const int content = record->FieldFromName(kFContent);
  // EXP_PRN does not give the file type here, only the content code. Code 57 is looked up in
  // RPT_MAIN, and only type 8 adds the section; code 0 ends the test before any table is opened.
  const int32_t code = content > 0 ? record->GetAsIntegerByNumber(content) : 0;
  if (code == 0 || FileTypeOf(code) != kFileTypeText) return;
  auto* element = new tVTContent(kExpPrn);
  element->SetTitle(kFormContentTitle);
  auto* sections = new dialogs::tSectionList("Разделы");
  sections->SetID(kSectionsId);
  sections->SetBox(tRect{{0, 2}, {70, 4}});
  sections->LabelPos = kListStyle;
  sections->Insert(element);
  form->Insert(sections);
}

namespace {

// Chooses the form by the table of the dialog's work record, and leaves dialogs over other tables
// as they are. The null tests cover events that come without a schema or a data changer.
void CreateLogForm(core::tEventCall& call) {
  auto* e = static_cast<dataentry::tEvent_CreateForm*>(call.Data);
  if (e == nullptr || e->Schema == nullptr || e->Changer == nullptr || e->Changer->DataChanger() == nullptr) return;
  dblayer::tIARecord* record = e->Changer->DataChanger()->WorkRecord();
  if (SameTable(record, kRptMain)) formRptMain(e->Schema, record, e->Operation, nullptr);
  else if (SameTable(record, kExpPrn)) formExpPrn(e->Schema, record, e->Operation);
}

// Pairs the two calls below: a repeated InitLogForms installs no second handler, and DoneLogForms
// without a prior InitLogForms does nothing.
bool g_forms_installed = false;

}  // namespace

void InitLogForms() {
  if (g_forms_installed) return;
  core::InstallAppEventHandler(dataentry::kEvAppCreateForm, core::Proc2EventHandler(&CreateLogForm));
  g_forms_installed = true;
}

void DoneLogForms() {
  if (!g_forms_installed) return;
  core::RemoveAppEventHandler(dataentry::kEvAppCreateForm, core::Proc2EventHandler(&CreateLogForm));
  g_forms_installed = false;
}

// ---- The record changer -----------------------------------------------------------------------

tRecChanger::tRecChanger(tRecOwner* owner) : owner_(owner) {
  dblayer::tIARecord* record = owner_->Record();
  // The table is built on a copy of the record's description, so it has the same layout as the
  // owner's record and the raw data can be moved over as one block.
  auto* table = new dblayer::tStrSubdTable(record->CopyIRec());
  table_ = table;
  // The form edits a copy: the owner's record changes only when the form is accepted.
  std::vector<uint8_t> data(record->RecordLen());
  record->GetData(data.data());
  table_->Rec()->SetToData(data.data());
  schema_ = new dialogs::tVTSchema();
}

// The schema goes first, because its elements were set up over the table in Execute. Each member
// is cleared before its object is disposed of, so Table() and Schema() do not return a pointer to
// something half destroyed.
tRecChanger::~tRecChanger() {
  dialogs::tVTSchema* schema = schema_;
  schema_ = nullptr;
  if (schema != nullptr) core::DisposeObject(schema);
  dblayer::tTable* table = table_;
  table_ = nullptr;
  if (table != nullptr) core::DisposeObject(table);
}

void tRecChanger::DefaultForm(core::tEventCall& call) {
  core::SendEvent(core::GetAppEventList(), kEvAppRecChangerForm, call.Data);
}

// Passes the record of the edited copy, which still belongs to the changer; the owner should take
// the values during the call and not keep the pointer.
void tRecChanger::DefaultApply(core::tEventCall&) { owner_->Apply(table_->Rec()); }

// Asks the handlers to fill the schema, connects it to the copy, shows it, and sends the apply
// event only after OK. Any other ending returns false and sends no apply event.
bool tRecChanger::Execute() {
  tEvent_RecChangerForm form{this, schema_};
  core::SendEventEx(this, kEvRecChangerForm, &form, H::Of<&tRecChanger::DefaultForm>(this));
  // An empty schema means that no handler supplied a form, so nothing is shown. This has to
  // precede SetupData, which works on the elements the handlers put in.
  if (schema_->Count() == 0) return false;
  dialogs::SetupData(schema_, table_, 3);
  if (schema_->Exec() != cellui::cmOK) return false;
  core::SendEventEx(this, kEvRecChangerApply, nullptr, H::Of<&tRecChanger::DefaultApply>(this));
  return true;
}

}  // namespace print_top
