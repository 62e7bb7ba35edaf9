// Photos from a browser: the menu commands, the photo list, the session and its driver, the
// compression of the shown photos.
#include "dataentry/photo_browser.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "cellui/cellui.h"
#include "core/code_pages.h"
#include "core/date_pictures.h"
#include "core/dates.h"
#include "core/exception_show.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/memory_stream.h"
#include "core/named_events.h"
#include "core/system_hooks.h"
#include "dataentry/input_dialog.h"
#include "dataentry/menu_upgrade.h"
#include "dataentry/tech_info.h"
#include "dblayer/db_api.h"
#include "dblayer/db_utils.h"
#include "dblayer/tab_select.h"
#include "dialogs/dialogs.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "project/rights.h"
#include "requests/req_api.h"

namespace dataentry {

namespace {

constexpr uint16_t kInfoBox = 0x0400;
constexpr uint16_t kYesNoBox = 0x0300;
constexpr int kCommandYes = 12;
constexpr const char* kDatePicture = "dd/mm/yyyy";
// The field of the size dialog: its specific word as the dialogs read it.
constexpr uint32_t kJpegSizeSpecific = 259;

// Text of nothing but blanks becomes empty: no last character is found, npos + 1 wraps to 0 and
// everything is erased.
std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TableName(dblayer::tTable* table) { return table != nullptr ? Trimmed(dblayer::GetSubName(table)) : std::string(); }

// Marks a browser that has the photo items.
constexpr const char* kAttrPhotoMenu = "P4HMENU7F";
// The progress parameters' second word: the text's width.
constexpr uint16_t kCompressTextWidth = 50;

}  // namespace

// ---- the driver on the application ----------------------------------------------------------

core::tSObject* PhotoDriverHost() {
  // Drivers are installed on this object and looked up on it, so both sides must ask here. Without
  // an application the application's event list takes its place.
  if (cellui::TApplication* app = cellui::TheApplication()) return app;
  return core::GetAppEventList();
}

// The driver must be made with new, as several of its handlers end by deleting it. The link
// field's name is fetched first, because the store is built with the object's value in that field.
tPhotoDriverHandler::tPhotoDriverHandler(core::tSObject* app, std::string table,
                                         std::unique_ptr<dblayer::tMemRecord> object)
    : app_(app), table_(std::move(table)), object_(std::move(object)), client_(std::make_unique<TPhotoClient>()) {
  std::string link_field;
  PhotoInfoBySub(nullptr, table_, &link_field, nullptr);
  store_ = std::make_unique<tDBPhotoStore>(nullptr, table_, PhotoLinkValue(object_.get(), link_field));
  core::InstallEventHandler(app_, core::kEvClose, core::tEventHandler::Of<&tPhotoDriverHandler::hnd_ViewTerminate>(this));
  core::InstallEventHandler(app_, kEvFindPhotoDriver, core::tEventHandler::Of<&tPhotoDriverHandler::Respond>(this));
  core::InstallAppEventHandler(cellui::kEvAppIdle, core::tEventHandler::Of<&tPhotoDriverHandler::hnd_Idle>(this));
}

tPhotoDriverHandler::~tPhotoDriverHandler() {
  core::RemoveAppEventHandler(cellui::kEvAppIdle, core::tEventHandler::Of<&tPhotoDriverHandler::hnd_Idle>(this));
  core::RemoveEventHandler(app_, kEvFindPhotoDriver, core::tEventHandler::Of<&tPhotoDriverHandler::Respond>(this));
  core::RemoveEventHandler(app_, core::kEvClose, core::tEventHandler::Of<&tPhotoDriverHandler::hnd_ViewTerminate>(this));
  // The request works on a plain pointer to store_, so it is ended here, while the store still
  // exists.
  request_.reset();
  client_.reset();
}

// StartChecking moves the client into the request and leaves client_ null, so the client has to be
// reached through this method.
TPhotoClient& tPhotoDriverHandler::Client() { return request_ != nullptr ? request_->Client() : *client_; }

void tPhotoDriverHandler::StartChecking(uint32_t permissions, std::vector<uint32_t> listed, std::string exchange) {
  // A driver checks one session; a second call changes nothing, and what it was given is dropped.
  if (request_ != nullptr) return;
  request_ = std::make_unique<tPhotoRequestDriverHandler>(std::move(client_), store_.get(), permissions,
                                                          std::move(listed), std::move(exchange));
  request_->StartChecking();
}

void tPhotoDriverHandler::hnd_Idle(core::tEventCall& call) {
  // Passed on first, because the driver may be deleted further down.
  core::PassEvent(call);
  if (request_ == nullptr) return;
  bool going_on = true;
  try {
    going_on = request_->OnIdle();
  } catch (const std::exception& e) {
    // The action was answered as failed; its error is the program's to show.
    if (!core::RemovableException(e)) throw;
    core::ShowException(e, nullptr);
  }
  if (!going_on) delete this;  // the session ended: nothing of the driver is touched after
}

void tPhotoDriverHandler::Respond(core::tEventCall& call) {
  // A driver with a running session answers the search with itself and stops the event. One whose
  // session is over lets the others answer and then deletes itself, so each search also clears
  // away finished drivers.
  if (Client().ActiveSeance()) {
    if (call.Data != nullptr) *static_cast<tPhotoDriverHandler**>(call.Data) = this;
    call.Handled = true;
    return;
  }
  core::PassEvent(call);
  delete this;
}

void tPhotoDriverHandler::hnd_ViewTerminate(core::tEventCall& call) {
  core::PassEvent(call);
  Terminate();
}

void tPhotoDriverHandler::Terminate() {
  // An error while closing the server is swallowed so that the driver is deleted in any case. The
  // caller must not use the pointer after this call.
  try {
    if (Client().ActiveSeance()) Client().CloseServer();
  } catch (const std::exception&) {
  }
  delete this;
}

// Null when there is no host or no running session. The pointer is not owned and is good just
// until the session ends, so look it up again after anything that lets events run.
tPhotoDriverHandler* FindPhotoDriverHandler(core::tSObject* object) {
  tPhotoDriverHandler* found = nullptr;
  if (object != nullptr) core::SendEvent(object, kEvFindPhotoDriver, &found);
  return found;
}

void ReleasePhotoDriver() {
  // Drivers on either host: the application may be gone before the unit ends.
  for (core::tSObject* host : {static_cast<core::tSObject*>(cellui::TheApplication()), core::GetAppEventList()}) {
    if (host == nullptr) continue;
    tPhotoDriverHandler* found = nullptr;
    core::SendEvent(host, kEvFindPhotoDriver, &found);
    if (found != nullptr) found->Terminate();
  }
}

// True means that no earlier session stands in the way of a new one. After a first refusal the
// user is asked to close the dialogs, and the session is then asked a second time.
bool ClosePrevVimoraSeance() {
  tPhotoDriverHandler* driver = FindPhotoDriverHandler(PhotoDriverHost());
  if (driver == nullptr) return true;
  if (!driver->Client().QueryEndSeance()) {
    core::MessageBox(kMsgCloseImageDialogs, kInfoBox);
    // Looked up again because the driver may have deleted itself while the message was open.
    driver = FindPhotoDriverHandler(PhotoDriverHost());
    if (driver == nullptr) return true;
    if (!driver->Client().QueryEndSeance()) {
      driver->Client().ActivateServer();
      return false;
    }
  }
  driver->Client().EndSeance();
  delete driver;
  return true;
}

// ---- the photo list --------------------------------------------------------------------------

namespace {

// The record of the single link field (a copy of its definition), empty.
std::unique_ptr<dblayer::tMemRecord> MakeRecField(dblayer::tIARecord* from, int field) {
  auto record = std::make_unique<dblayer::tMemRecord>(1, from->DataFName(), from->DataName());
  record->CopyFieldDef(*from, field);
  record->AllocateRecord();
  return record;
}

// The link value of the browser's one object: the provider's, else what its restrictions fix.
bool GetBrowserField(browsers::tZnSBrowser* browser, dblayer::tMemRecord* record, const std::string& link_field) {
  // The provider's field is used when its name matches the link field after folding. Otherwise the
  // value must come from the request's restrictions, shown by the bit in field 1, the record's one
  // field. False means that no single object is known.
  const std::string followed = browser->ProviderFieldName();
  if (!followed.empty() && dblayer::FoldName(followed) == dblayer::FoldName(link_field))
    return browser->CopyField(record);
  if (browser->MarkDefaultFields(record) &&
      (record->FieldSpecific(1) & requests::kFieldDefaultFromRequest) != 0) {
    browser->DefaultFieldsToRec(record);
    return true;
  }
  return false;
}

// The object record of the browser's photos (GetMainID): one distinct link value at most.
std::unique_ptr<dblayer::tMemRecord> GetMainID(browsers::tZnSBrowser* browser, const std::string& link_field) {
  // The distinct selection is made on a copy, so the browser's own set of records stays as it is.
  core::Owned<dblayer::tTable> copy(CompletlyCopyTable(browser->GetData()));
  auto* select = dynamic_cast<dblayer::TTabSelect1*>(copy.get());
  if (select == nullptr) return nullptr;
  const int field = select->OwnPIRec()->FieldFromName(link_field);
  if (field <= 0) return nullptr;
  dblayer::DistinctSelect(select, select->OwnPIRec()->FieldName(field));
  // Two or more link values mean photos of several objects: twelve photos linked to 7 give one
  // item and go on, links to 7 and 9 give no object. An empty browser goes on too, since its
  // provider or restrictions may still name the object.
  if (select->tItemNum() >= 2) return nullptr;
  if (select->tItemNum() == 1) select->ItemGet(1);
  std::unique_ptr<dblayer::tMemRecord> record = MakeRecField(select->Rec(), field);
  if (!GetBrowserField(browser, record.get(), link_field)) return nullptr;
  return record;
}

}  // namespace

// Writes a line for each record of the browser that can be read. On failure no list file is left,
// and object and list_file are empty. The given permissions are narrowed on success when the
// photos have no common object.
bool MakePhotoList(browsers::tZnSBrowser* browser, const std::string& link_field, const std::string& key_field,
                   std::unique_ptr<dblayer::tMemRecord>* object, uint32_t* permissions,
                   const std::string& exchange, std::string* list_file) {
  object->reset();
  list_file->clear();
  dblayer::tTable* table = browser != nullptr ? browser->GetData() : nullptr;
  if (table == nullptr || exchange.empty()) return false;
  *object = GetMainID(browser, link_field);
  // The number gives lists made in the same folder by this process different names.
  static std::atomic<uint32_t> serial{0};
  const std::string name = exchange + "/photos-" + std::to_string(++serial) + ".txt";
  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode;
  mode.read = false;
  mode.write = true;
  // Creating fails when the name is already taken, so an existing file is not overwritten. The
  // permissions give the file to its owner alone.
  mode.creation = platform::Creation::kCreateNew;
  mode.no_follow = true;
  mode.permissions = 0600;
  platform::FileHandle file = platform::kInvalidHandle;
  if (env.OpenFile(name, mode, &file) != 0) return false;
  core::Owned<core::tProgress> progress(core::CreateProgressWindowDef(kPhotoListTitle, kPhotoListText));
  bool written = true;
  {
    // Closes the file at the end of the block, before a failed list is deleted further down.
    struct tClose {
      platform::Env& env;
      platform::FileHandle file;
      ~tClose() { env.CloseFile(file); }
    } close{env, file};
    dblayer::tIARecord* rec = table->Rec();
    const int key = rec->FieldFromName(key_field);
    const int32_t count = table->tItemNum();
    // The record under the cursor, compared with i in the loop to mark its line.
    const int32_t current = browser->RecordOfLine(browser->CurrentLine());
    for (int32_t i = 1; i <= count && written; ++i) {
      if (table->ItemGet(i) < 0) continue;
      // Without a key field the lines carry the key 0.
      const uint32_t k = key > 0 ? uint32_t(rec->GetAsIntegerByNumber(key)) : 0;
      const std::string line = PhotoListLine(i == current, k, GetPhotoTitle(rec));
      size_t done = 0;
      // A short write counts as a failure like an error code.
      if (env.WriteFile(file, line.data(), line.size(), &done) != 0 || done != line.size()) written = false;
      // Stopping the progress window ends the loop and discards the list, the same as a failed
      // write.
      if (progress != nullptr && !progress->UpdateRatio(float(i) / float(count))) written = false;
    }
  }
  // The browser's record back under its cursor.
  if (table->tItemNum() > 0) table->ItemGet(browser->RecordOfLine(browser->CurrentLine()));
  if (!written) {
    env.DeleteFile(name);
    object->reset();
    return false;
  }
  // New photos need a link value from the object record; without it both adding permissions are
  // taken away.
  if (*object == nullptr) *permissions &= ~(kPhotoMayAdd | kPhotoMayAddMore);
  *list_file = name;
  return true;
}

// Takes the keys back out of the list: an optional star, digits and a blank must open the line.
// "*15 Front" gives 15, "Front 15" gives nothing. A file that cannot be read gives no keys.
std::vector<uint32_t> PhotoListKeys(const std::string& list_file) {
  std::vector<uint32_t> keys;
  std::string text;
  if (list_file.empty() || platform::ReadWholeFile(platform::GetEnv(), list_file, &text) != 0) return keys;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // The last line may lack its line end.
    if (end == std::string::npos) end = text.size();
    size_t p = at;
    if (p < end && text[p] == '*') ++p;
    // Wider than the key, so the check for overflow works: reading stops as soon as the number
    // passes 32 bits, and 4294967296 is dropped while 4294967295 is kept.
    uint64_t key = 0;
    const size_t digits = p;
    while (p < end && text[p] >= '0' && text[p] <= '9' && key <= 0xFFFFFFFFu) key = key * 10 + uint32_t(text[p++] - '0');
    if (p > digits && p < end && text[p] == ' ' && key <= 0xFFFFFFFFu) keys.push_back(uint32_t(key));
    at = end + 1;
  }
  return keys;
}

// ---- starting a session ----------------------------------------------------------------------

bool LaunchVimoraParam(const std::string& table, std::unique_ptr<dblayer::tMemRecord> object, tVimoraParams params) {
  // Takes over the object and the exchange folder: when the session cannot be started, the folder
  // named in the parameters is removed here and the caller has nothing to clean up.
  if (!ClosePrevVimoraSeance()) {
    RemovePhotoExchangeFolder(params.Exchange);
    return false;
  }
  // A reference into params, so the narrowed permissions go both to the application and to the
  // driver's own checks.
  uint32_t& bits = params.Permissions;
  bits = SessionPermissions(bits, !table.empty(), object != nullptr,
                            [&](uint32_t right) { return project::TabRightExist(table, uint8_t(right)); });
  uint16_t options = 0;
  PhotoOptionsFromConfig(options);
  std::string key_field;
  if (!PhotoInfoBySub(nullptr, table, nullptr, &key_field)) {
    RemovePhotoExchangeFolder(params.Exchange);
    return false;
  }
  // The application gets its names in UTF-8; the driver below keeps the table's name in the
  // program's own code page.
  params.Table = core::OemToUtf8(table);
  params.KeyField = core::OemToUtf8(key_field);
  // The session's own folder: the application's files come there.
  if (params.Exchange.empty()) params.Exchange = MakePhotoExchangeFolder();
  if (params.Exchange.empty()) return false;
  std::vector<uint32_t> listed = PhotoListKeys(params.ListFile);
  auto* driver = new tPhotoDriverHandler(PhotoDriverHost(), table, std::move(object));
  TPhotoClient& client = driver->Client();
  // The steps depend on this order, and the first to fail skips the rest. The driver is deleted by
  // hand then, as its own checking has not begun.
  if (!client.StartSeance() || !client.SendPhotoSetup(options) || !client.SendRunParam(params) || !client.Execute()) {
    delete driver;
    RemovePhotoExchangeFolder(params.Exchange);
    return false;
  }
  // From here on the driver ends itself with its session, so its pointer is not kept.
  driver->StartChecking(bits, std::move(listed), params.Exchange);
  return true;
}

bool LaunchVimora(browsers::tZnSBrowser* browser, uint32_t permissions, const std::string* caption) {
  // Asked before the folder and the list are made, so a refusal leaves nothing to remove.
  // LaunchVimoraParam asks again for those who call it directly.
  if (!ClosePrevVimoraSeance()) return false;
  dblayer::tTable* table = browser != nullptr ? browser->GetData() : nullptr;
  const std::string name = TableName(table);
  std::string link_field, key_field;
  dblayer::tASubd* db = table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr;
  if (name.empty() || !PhotoInfoBySub(db, name, &link_field, &key_field)) return false;
  const std::string exchange = MakePhotoExchangeFolder();
  if (exchange.empty()) return false;
  std::unique_ptr<dblayer::tMemRecord> object;
  tVimoraParams params;
  params.Permissions = permissions;
  std::string list_file;
  if (!MakePhotoList(browser, link_field, key_field, &object, &params.Permissions, exchange, &list_file)) {
    RemovePhotoExchangeFolder(exchange);
    return false;
  }
  params.ListFile = list_file;
  params.Exchange = exchange;
  // A table without a database of its own falls back on the main one. With neither, the
  // description file stays empty.
  dblayer::tASubd* main = db != nullptr ? db : dblayer::GetMainDataBase();
  if (main != nullptr && main->Schema() != nullptr) {
    std::string folder = dblayer::GetDBPath(main);
    // Either slash is accepted as the folder's end: "/data" and "/data/" with the database name
    // CITY both give "/data/CITY.ZST".
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    params.DescriptionFile = core::OemToUtf8(folder + std::string(main->Schema()->GetDataBaseName()) + ".ZST");
  }
  if (caption != nullptr) {
    params.Caption = core::OemToUtf8(*caption);
  } else if (object != nullptr && table->tItemNum() > 0) {
    table->ItemGet(browser->RecordOfLine(browser->CurrentLine()));
    params.Caption = core::OemToUtf8(GetPhotoTitle(table->Rec()));
  }
  // The exchange folder passes to LaunchVimoraParam, so it is not removed here when that fails.
  return LaunchVimoraParam(name, std::move(object), std::move(params));
}

bool LaunchVimoraPage(browsers::tZnSBrowser* browser) { return LaunchVimora(browser, kPhotoAllPermissions, nullptr); }

// ---- compression -----------------------------------------------------------------------------

namespace {

// The size dialog's one input over its record's field.
class tvtSizeInput : public dialogs::tVTemplate {
 public:
  tvtSizeInput(dblayer::tIARecord* record, int field, const cellui::tRect& box) : record_(record), field_(field) {
    SetTitle(kJpegSizeFieldTitle);
    SetBox(box);
  }
  void MakeViews() override {
    // The base class goes first, then the input is added as the last view, which is why its index
    // is the count less one.
    dialogs::tVTemplate::MakeViews();
    cellui::tRect c;
    GetBox(1, c);
    Controls->MarkInsert(dialogs::mkInput, CreateIntInptLine(c, record_, field_));
    MainView = int16_t(Controls->Count() - 1);
  }

 private:
  // Not owned: the record must outlive the dialog. AskJPEGSize keeps it on its stack until Exec
  // has returned.
  dblayer::tIARecord* record_;
  int field_;
};

cellui::tRect Box(int x, int y, int x2, int y2) {
  return cellui::tRect{{int16_t(x), int16_t(y)}, {int16_t(x2), int16_t(y2)}};
}

}  // namespace

// Asks in kilobytes and gives bytes: 300 becomes 307200. Cancelling or a number below 1 returns
// false and leaves the limit untouched.
bool AskJPEGSize(int64_t* limit) {
  dblayer::tMemRecord record(1, kJpegSizeField, kJpegSizeField);
  record.AddField(dblayer::ftLongInt, 4, kJpegSizeField, kJpegSizeFieldTitle);
  record.SetSpecific(1, kJpegSizeSpecific);
  // The field is defined before the record is allocated, and its default value is set after that.
  record.AllocateRecord();
  record.SetAsIntegerByNumber(1, kJpegSizeDefaultKb);
  core::Owned<dialogs::tVTSchema> schema(new dialogs::tVTSchema());
  schema->SetTitle(kJpegSizeTitle);
  auto* text = new dialogs::tvtStatic(kJpegSizeText);
  text->SetBox(Box(0, 0, 66, 2));
  schema->Insert(text);
  auto* input = new tvtSizeInput(&record, 1, Box(0, 3, 20, 4));
  schema->Insert(input);
  auto* unit = new dialogs::tvtStatic("Кб");
  unit->SetBox(Box(21, 3, 24, 4));
  schema->Insert(unit);
  if (schema->Exec() != cellui::cmOK) return false;
  const int32_t kb = record.GetAsIntegerByNumber(1);
  if (kb < 1) return false;
  *limit = int64_t(kb) * 1024;
  return true;
}

core::tProgress* CreateCompressProgress() {
  core::tStandardProgressParams params;
  core::StandardProgressParams(params);
  params.Title = kCompressTitle;
  params.TextWidth = kCompressTextWidth;
  return core::CreateProgressWindow(&params);
}

void CompressPhoto(browsers::tZnSBrowser* browser) {
  dblayer::tTable* table = browser != nullptr ? browser->GetData() : nullptr;
  // Ends without a message when the browser has no table or its table holds no photos.
  if (table == nullptr || !PhotoInfoBySub(dblayer::GetOwnDataBase(table), TableName(table), nullptr, nullptr)) return;
  int64_t limit = 0;
  if (!AskJPEGSize(&limit)) return;
  core::Owned<core::tProgress> progress(CreateCompressProgress());
  if (progress != nullptr) progress->UpdateText(kCompressPreparing);
  // The shown records: a copy of the browser's table keeps its current set.
  core::Owned<dblayer::tTable> selection(CompletlyCopyTable(table));
  if (selection == nullptr) return;
  core::tRamStream protocol(1, 4096);
  // Milliseconds become whole seconds first: 3725 seconds read as 01:02:05.
  const int32_t s = core::TimeMs() / 1000;
  const std::string heading = CompressProtocolHeading(
      core::DateToDateString(kDatePicture, core::Today()), core::Format("%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60));
  // The heading is written before the run. If the protocol is no longer than it afterwards, the
  // run has added no lines.
  protocol.Write(heading.data(), uint16_t(heading.size()));
  tCompressRun run;
  run.Limit = limit;
  run.Protocol = &protocol;
  bool stopped = false;
  if (progress != nullptr && !progress->UpdateText(kCompressConverting)) stopped = true;
  // Returning false asks the run to stop. Without a progress window it goes on to the end, and a
  // total of 0 shows as finished instead of dividing by zero.
  run.Progress = [&](int32_t done, int32_t total) {
    return progress == nullptr || progress->UpdateRatio(total > 0 ? float(done) / float(total) : 1.0f);
  };
  if (!stopped) CompressPhotoTable(selection.get(), run);
  // The progress window closes before the result is shown. A run stopped before it began has
  // selected nothing and gives no message.
  progress.reset();
  if (run.Selected > 0) {
    const bool written = protocol.GetSize() > int32_t(heading.size());
    const std::string text = CompressResultText(run, written);
    // With neither errors nor protocol lines there is nothing to open, so the result is just told;
    // otherwise the user is asked whether to see the protocol.
    if (run.Errors == 0 && !written) {
      core::MessageBox(text, kInfoBox);
    } else if (core::MessageBox(text, kYesNoBox) == kCommandYes) {
      // The window outlives this function, so it gets its own copy of the protocol on the heap.
      // The local one stands at its end after writing and is rewound before it is read.
      auto* stream = new core::tRamStream(1, 4096);
      protocol.Seek(0);
      std::string bytes(size_t(protocol.GetSize()), '\0');
      protocol.Read(bytes.data(), uint16_t(bytes.size()));
      stream->Write(bytes.data(), uint16_t(bytes.size()));
      stream->Seek(0);
      if (cellui::tWindow* w = dialogs::CreateTextWindowStm(stream)) {
        w->Title = kCompressProtocolWindow;
        cellui::Desktop()->Insert(w);
      }
    }
  }
  // Redrawn after a stopped run as well, since photos may already have been changed.
  browser->DrawAfterEdit(2);
}

// ---- the browser's menu ----------------------------------------------------------------------

void MenuAction(browsers::tZnSBrowser* browser, uint16_t& command) {
  switch (command) {
    case cmPhotoWork:
      command = 0;
      LaunchVimoraPage(browser);
      return;
    case cmPhotoSave: {
      command = 0;
      dblayer::tTable* table = browser->GetData();
      if (table == nullptr || table->tItemNum() <= 0) return;
      SavePhotoAs(dblayer::GetOwnDataBase(table), TableName(table), browser->CurrentPhysical(),
                  [](const std::string& mask, const std::string& title) {
                    std::string name;
                    // An empty name tells SavePhotoAs that the user cancelled.
                    return dialogs::SaveDialog(title, mask, 0, name) ? name : std::string();
                  });
      return;
    }
    case cmPhotoCompress:
      command = 0;
      CompressPhoto(browser);
      return;
    default:
      return;
  }
}

void UpgradePhotoBrowserMenu(cellui::tView* view) {
  auto* browser = dynamic_cast<browsers::tZnSBrowser*>(view);
  dblayer::tTable* table = browser != nullptr ? browser->GetData() : nullptr;
  if (table == nullptr) return;
  dblayer::tASubd* db = dblayer::GetOwnDataBase(table);
  // The items belong to photo tables alone; a table of another kind leaves the menu unchanged.
  if (db == nullptr || GetPhotoSubInfo(db, TableName(table), nullptr) != kPhotoPhotoTable) return;
  // A browser prepared again keeps the items it has.
  core::Owned<core::tStringArray> names(browser->GetAttrList());
  for (int i = 0; names != nullptr && i < names->Count(); ++i)
    if (names->Get(i) == kAttrPhotoMenu) return;
  browser->AddAttr(kAttrPhotoMenu);
  // One action serves the three extenders, as MenuAction tells the commands apart. The view is
  // cast again at each call, so the action holds no pointer to the browser.
  const tMenuUpgradeAction action = [](cellui::tView* v, uint16_t& command, uintptr_t) {
    if (auto* b = dynamic_cast<browsers::tZnSBrowser*>(v)) MenuAction(b, command);
  };
  // The extenders are not kept here, as they delete themselves when the browser closes. Their
  // items have the key code 0, so no hot keys are added and the commands are found by the search
  // through the top chain.
  CreateMenuUpgrade(browser, cellui::NewItem(kItemPhotoSave, "", 0, cmPhotoSave, kHelpPhotoSave, nullptr), action);
  CreateMenuUpgrade(browser, cellui::NewItem(kItemPhotoWork, "", 0, cmPhotoWork, kHelpPhotoWork, nullptr), action);
  CreateMenuUpgrade(browser, cellui::NewItem(kItemPhotoCompress, "", 0, cmPhotoCompress, kHelpPhotoCompress, nullptr),
                    action);
}

}  // namespace dataentry
