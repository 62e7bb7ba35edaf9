// Photos in the database: the map, file types, the photo changer, saving, the export log of
// photo exports, the driver's store and the compression of a selection.
#include "dataentry/photo_store.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/app_hooks.h"
#include "core/case_tables.h"
#include "core/date_pictures.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/memory_stream.h"
#include "core/named_events.h"
#include "core/static_text.h"
#include "browsers/browser.h"
#include "dataentry/bin_data_changer.h"
#include "dataentry/photo_browser.h"
#include "dblayer/db_utils.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "print/print.h"
#include "project/config_record.h"
#include "project/project.h"

namespace dataentry {

namespace {

// Keeps photos in database tables and connects them to the rest of the program through events.
// When the main database opens, the map table is read into a tDBMSPhotoInfo that stays attached to
// the database and answers which tables hold photos; a data changer made for such a table gets a
// tdchPhoto that checks the picture and sets its file type. Saving, the session's store and
// compression all go through that map or the binary-data changer. Tables are reached by name, with
// records numbered from 1, and a negative ItemGet means a record to skip.
constexpr const char* kFObject = "Таб.Объект";
constexpr const char* kFPhoto = "Таб.Фото";
constexpr const char* kFLink = "КлючОбъект";
constexpr const char* kFPhotoKey = "КлючФото";
constexpr const char* kFExtension = "Расширение";
constexpr const char* kFFileType = "Тип файла";
constexpr const char* kFKind = "Вид фото";
constexpr const char* kFNote = "Примечание";
constexpr const char* kFDate = "ДатаФото";
constexpr const char* kFStoredSize = "СохрРазмер";
constexpr int kProtocolWidth = 79;
// Export kind codes of the export log for the image application's kinds 1, 2 and 3.
constexpr uint8_t kExportCodeBase = 9;

// A text of spaces alone becomes empty: find_last_not_of then gives npos, and npos + 1 is 0, so
// the erase takes everything.
std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// A null database stands for the main one, which may itself be null, so callers still test the
// result.
dblayer::tASubd* Db(dblayer::tASubd* db) { return db != nullptr ? db : dblayer::GetMainDataBase(); }

bool HasSub(dblayer::tASubd* db, std::string_view name) {
  return db != nullptr && db->Schema() != nullptr &&
         db->Schema()->FindSubSchemaAddr(dblayer::FoldName(name)) != nullptr;
}

// Gives an empty owner when the schema does not know the name, so callers test for null instead of
// catching an error.
core::Owned<dblayer::tTable> OpenReal(dblayer::tASubd* db, std::string_view name) {
  if (!HasSub(db, name)) return core::Owned<dblayer::tTable>();
  return core::Owned<dblayer::tTable>(db->GetSubNotVirtTable(name));
}

bool TableHasField(dblayer::tASubd* db, std::string_view table, std::string_view field) {
  core::Owned<dblayer::tTable> t = OpenReal(db, table);
  // Field numbers start at 1; zero or less means the table has no such field.
  return t != nullptr && t->OwnPIRec()->FieldFromName(field) > 0;
}

// The whole stream as bytes.
std::string ReadAll(core::tStream* s) {
  // A negative size is read as an empty stream.
  std::string bytes(size_t(std::max<int32_t>(0, s->GetSize())), '\0');
  s->Seek(0);
  for (size_t at = 0; at < bytes.size();) {
    // The stream takes a 16-bit count, so long data goes in pieces of at most 60000 bytes: 150000
    // bytes are moved as 60000, 60000 and 30000.
    const uint16_t n = uint16_t(std::min<size_t>(bytes.size() - at, 60000));
    s->Read(bytes.data() + at, n);
    at += n;
  }
  return bytes;
}

// Writes from the stream's current position, in the same pieces as ReadAll, and does not rewind
// afterwards.
void WriteAll(core::tStream* s, std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const uint16_t n = uint16_t(std::min<size_t>(bytes.size() - at, 60000));
    s->Write(bytes.data() + at, n);
    at += n;
  }
}

std::string Centred(std::string_view text) {
  // A text of 19 bytes gets (79 - 19) / 2 = 30 spaces in front; one of 79 or more gets none, which
  // also keeps the unsigned subtraction from wrapping.
  const size_t pad = text.size() < kProtocolWidth ? (kProtocolWidth - text.size()) / 2 : 0;
  return std::string(pad, ' ') + std::string(text);
}

// The source of a photo export in the log: it gives the photo's title as its name.
class tPhotoExportHandler : public core::tSObject {
 public:
  explicit tPhotoExportHandler(std::string title) : title_(std::move(title)) {}
  void DispatchById(core::tMessage& m) override {
    if (m.MessageId == core::kMsgGetImportName && m.Extra != nullptr) {
      auto* out = static_cast<uint8_t*>(m.Extra);
      // The answer is a length byte followed by the text, so at most 255 bytes fit and the
      // receiver's buffer must hold 256.
      const size_t n = std::min<size_t>(title_.size(), 255);
      out[0] = uint8_t(n);
      std::copy_n(title_.begin(), n, out + 1);
      return;
    }
    core::tSObject::DispatchById(m);
  }

 private:
  std::string title_;
};

// The export log held for one export, unlocked at its end.
struct tLogLock {
  cellui::tAbsExportProtocoler* log;
  ~tLogLock() {
    // The unlock call takes a reference to a tSObject pointer, so it needs a variable of exactly
    // that type.
    core::tSObject* held = log;
    cellui::UnlockExportProtocoler(held);
  }
};

// A stream handed to the binary-data changer for one change, taken back at its end.
struct tHandedStream {
  tdchBinData* bin;
  tHandedStream(tdchBinData* b, core::tStream* s) : bin(b) { bin->SetFileToStore(s); }
  ~tHandedStream() { bin->SetFileToStore(nullptr); }
};

}  // namespace

// ---- the photo map ---------------------------------------------------------------------------

tDBMSPhotoInfo::tDBMSPhotoInfo(dblayer::tASubd* db) : db_(db) {
  // The map closes itself when the database closes, so whoever creates it does not delete it
  // later.
  core::InstallEventHandler(db, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(db, kEvFindPhotoInfo, core::tEventHandler::Of<&tDBMSPhotoInfo::AnswerFind>(this));
  core::InstallEventHandler(db, kEvGetPhotoSubInfo, core::tEventHandler::Of<&tDBMSPhotoInfo::AnswerInfo>(this));
}

// Hands out the map's own address, which is how FindDBMSPhotoInfo reaches it without a global
// pointer.
void tDBMSPhotoInfo::AnswerFind(core::tEventCall& call) {
  if (call.Data != nullptr) *static_cast<tDBMSPhotoInfo**>(call.Data) = this;
  call.Handled = true;
}

void tDBMSPhotoInfo::AnswerInfo(core::tEventCall& call) {
  auto* e = static_cast<tEvent_GetPhotoSubInfo*>(call.Data);
  if (e == nullptr) return;
  e->Result = entries_.Find(e->Table, &e->Entry);
  // A table outside the map leaves the event unhandled.
  if (e->Result != kPhotoNotInMap) call.Handled = true;
}

// Looks only at the structure, so a map table without records passes here, while MakePhotoSubInfo
// gives null for it unless it has rows.
bool IsPhotoSupport(dblayer::tASubd* db) {
  core::Owned<dblayer::tTable> t = OpenReal(db, kPhotoMapTable);
  if (t == nullptr) return false;
  for (const char* f : {kFObject, kFPhoto, kFLink, kFPhotoKey})
    if (t->OwnPIRec()->FieldFromName(f) <= 0) return false;
  return true;
}

tDBMSPhotoInfo* FindDBMSPhotoInfo(core::tSObject* object) {
  tDBMSPhotoInfo* found = nullptr;
  if (object != nullptr) core::SendEvent(object, kEvFindPhotoInfo, &found);
  return found;
}

// Reads the map table into the database's map, reusing one already attached. Returns null when the
// table is empty or lacks one of its four fields, or when a newly made map ends up without
// entries.
tDBMSPhotoInfo* MakePhotoSubInfo(dblayer::tASubd* db) {
  core::Owned<dblayer::tTable> t = OpenReal(db, kPhotoMapTable);
  if (t == nullptr || t->tItemNum() < 1) return nullptr;
  dblayer::tIARecord* r = t->OwnPIRec();
  const int fields[4] = {r->FieldFromName(kFObject), r->FieldFromName(kFPhoto), r->FieldFromName(kFLink),
                         r->FieldFromName(kFPhotoKey)};
  if (std::any_of(std::begin(fields), std::end(fields), [](int f) { return f <= 0; })) return nullptr;
  tDBMSPhotoInfo* info = FindDBMSPhotoInfo(db);
  const bool made = info == nullptr;
  if (made) info = new tDBMSPhotoInfo(db);
  for (int32_t i = 1; i <= t->tItemNum(); ++i) {
    if (t->ItemGet(i) < 0) continue;
    tPhotoSubInfo e{Trimmed(r->GetAsStringByNumber(fields[0])), Trimmed(r->GetAsStringByNumber(fields[1])),
                    Trimmed(r->GetAsStringByNumber(fields[2])), Trimmed(r->GetAsStringByNumber(fields[3]))};
    // A row naming a table or field that the database does not have is passed over, so entries
    // taken from here can be opened by name.
    if (!TableHasField(db, e.ObjectTable, e.LinkField) || !TableHasField(db, e.PhotoTable, e.PhotoKeyField)) continue;
    info->Entries().Insert(std::move(e));
  }
  // Only a map made in this call is thrown away when empty; one that was attached before may be in
  // use elsewhere.
  if (made && info->Entries().Count() == 0) {
    core::DisposeObject(info);
    return nullptr;
  }
  return info;
}

int GetPhotoSubInfo(dblayer::tASubd* db, std::string_view table, tPhotoSubInfo* entry) {
  db = Db(db);
  if (db == nullptr) return kPhotoNotInMap;
  tEvent_GetPhotoSubInfo e;
  e.Table = std::string(table);
  core::SendEvent(db, kEvGetPhotoSubInfo, &e);
  // The caller's entry is left untouched when the table is not in the map.
  if (entry != nullptr && e.Result != kPhotoNotInMap) *entry = e.Entry;
  return e.Result;
}

// Succeeds only for a photo table that can be opened, has binary data and has a main key field.
bool PhotoInfoBySub(dblayer::tASubd* db, std::string_view table, std::string* link_field,
                    std::string* key_field) {
  db = Db(db);
  // Both names are cleared first and filled in only at the end, so after a false result they are
  // empty; tDBPhotoStore relies on this to tell that its table is unusable.
  if (link_field != nullptr) link_field->clear();
  if (key_field != nullptr) key_field->clear();
  tPhotoSubInfo entry;
  if (GetPhotoSubInfo(db, table, &entry) != kPhotoPhotoTable) return false;
  core::Owned<dblayer::tTable> t = OpenReal(db, table);
  if (t == nullptr || dblayer::GetBinDataDef(t->OwnPIRec()) == nullptr) return false;
  const std::string key = dblayer::FieldNameByFlag(t->OwnPIRec(), dblayer::kFieldMain, 1);
  if (key.empty()) return false;
  if (link_field != nullptr) *link_field = entry.LinkField;
  if (key_field != nullptr) *key_field = key;
  return true;
}

// ---- file types -------------------------------------------------------------------------------

namespace {

// The S_FILETP row of the extension (searched through, the table being small), or 0.
bool FileTypeOf(dblayer::tASubd* db, std::string_view extension, int32_t* type) {
  // `extension` must already be in upper case, as only the table's side is converted. `type` is
  // written only when a row matches.
  core::Owned<dblayer::tTable> t = OpenReal(db, kFileTypeTable);
  if (t == nullptr) return false;
  dblayer::tIARecord* r = t->OwnPIRec();
  const int ext = r->FieldFromName(kFExtension), code = r->FieldFromName(kFFileType);
  if (ext <= 0 || code <= 0) return false;
  for (int32_t i = 1; i <= t->tItemNum(); ++i) {
    if (t->ItemGet(i) < 0) continue;
    if (core::UpperCase(Trimmed(r->GetAsStringByNumber(ext))) == extension) {
      *type = r->GetAsIntegerByNumber(code);
      return true;
    }
  }
  return false;
}

}  // namespace

// An extension not found in the file type table stores 0, while a name without an extension leaves
// the field as it was.
void SetFileType(dblayer::tASubd* db, dblayer::tIARecord* record, std::string_view file_name) {
  const std::string ext = PhotoFileExtension(file_name);
  const int field = record != nullptr ? record->FieldFromName(kFFileType) : -1;
  if (ext.empty() || field <= 0) return;
  int32_t type = 0;
  if (!FileTypeOf(Db(db), ext, &type)) type = 0;
  record->SetAsIntegerByNumber(field, type);
}

std::string GetPhotoExtension(dblayer::tASubd* db, dblayer::tIARecord* record) {
  const int field = record != nullptr ? record->FieldFromName(kFFileType) : -1;
  if (field <= 0) return {};
  const int32_t type = record->GetAsIntegerByNumber(field);
  core::Owned<dblayer::tTable> t = OpenReal(Db(db), kFileTypeTable);
  if (t == nullptr) return {};
  dblayer::tIARecord* r = t->OwnPIRec();
  const int ext = r->FieldFromName(kFExtension), code = r->FieldFromName(kFFileType);
  if (ext <= 0 || code <= 0) return {};
  // The first matching row decides, so where several extensions share a type, the order of the
  // table's rows picks the one returned.
  for (int32_t i = 1; i <= t->tItemNum(); ++i)
    if (t->ItemGet(i) >= 0 && r->GetAsIntegerByNumber(code) == type)
      return core::UpperCase(Trimmed(r->GetAsStringByNumber(ext)));
  return {};
}

// False both for a record without a data stream and for a failed write; the caller cannot tell
// which it was.
bool ExtractBinDataToFile(dblayer::tTable* table, const std::string& file_name) {
  if (table == nullptr) return false;
  core::Owned<core::tStream> data = dblayer::GetBinDataStream(table->Rec());
  if (data == nullptr) return false;
  platform::Env& env = platform::GetEnv();
  std::string full = file_name;
  env.FullPath(file_name, &full);
  return platform::WriteWholeFile(env, full, ReadAll(data.get())) == 0;
}

// ---- the photo changer -----------------------------------------------------------------------

tdchPhoto::tdchPhoto(tdcProject* changer) : changer_(changer) {
  // The handler closes itself with its changer, which is why AttachPhoto can create it with new
  // and keep no owner.
  core::InstallEventHandler(changer, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(changer, kEvPrjFinish, core::tEventHandler::Of<&tdchPhoto::FinishStep>(this));
}

// Runs as a change is being finished. For operations 1 to 3 it checks that a picture is there and
// sets the file type from its name; others, such as the 4 used by DeletePhoto, are passed straight
// on.
void tdchPhoto::FinishStep(core::tEventCall& call) {
  const int op = call.Data != nullptr ? *static_cast<int16_t*>(call.Data) : 0;
  if (op >= 1 && op <= 3) {
    tdchBinData* bin = FindBinDataChnHandler(changer_);
    if (bin == nullptr)
      core::Raise(core::EError(core::Format(kMsgNotBinDataTable, changer_->Table()->DataFName().c_str())));
    const std::string name = bin->GetFileName();
    // A picture comes either as a stream or as a file name. Operations 1 and 3 need one of them,
    // while a change (2) may go without, leaving the picture alone.
    if (!bin->HasFileToStore() && (op == 1 || op == 3) && name.empty()) {
      changer_->AddStateBits(0x03);
      core::Raise(core::EError(kMsgNoPhotoFile));
    }
    // A stream handed over without a name skips this step, so Store and CompressOne set the file
    // type themselves.
    if (dblayer::tIARecord* work = changer_->WorkRecord(); work != nullptr && !name.empty()) {
      SetFileType(dblayer::GetOwnDataBase(changer_->Table()), work, name);
      if (const int f = work->FieldFromName(kFFileType); f > 0) work->SetSpecific(f, work->FieldSpecific(f) | 0x02);
    }
  }
  // Passed on last: when a check above throws, the event goes no further from here, and the file
  // type is already in the work record when it does.
  core::PassEvent(call);
}

// Null for a changer whose table is not a photo table, which is the ordinary case, since
// PhotoChangerMade tries each changer that is made.
tdchPhoto* AttachPhoto(tdcProject* changer) {
  if (changer == nullptr || changer->Table() == nullptr) return nullptr;
  dblayer::tASubd* db = dblayer::GetOwnDataBase(changer->Table());
  // By the table's name: its title may differ.
  const std::string name = Trimmed(dblayer::GetSubName(changer->Table()));
  if (db == nullptr || GetPhotoSubInfo(db, name, nullptr) != kPhotoPhotoTable) return nullptr;
  return new tdchPhoto(changer);
}

namespace {

void PhotoChangerMade(core::tEventCall& call) {
  auto* e = static_cast<tEvent_CreateDataChanger*>(call.Data);
  // A changer that is not a tdcProject becomes null in the cast, and AttachPhoto turns null away.
  if (e != nullptr) AttachPhoto(dynamic_cast<tdcProject*>(e->Changer));
}

void PhotoMainDbOpen(core::tEventCall& call) {
  auto* e = static_cast<dblayer::tEvent_DataBaseOpen*>(call.Data);
  // An opening that has been refused is left alone, so no map is attached to that database.
  if (e != nullptr && e->Refuse == 0 && IsPhotoSupport(e->DataBase)) MakePhotoSubInfo(e->DataBase);
}

void hnd_PrjConfigDefine(core::tEventCall& call) {
  // The event is passed on first, so the photo fields are added after whatever the handlers
  // further along do to the record.
  core::PassEvent(call);
  if (auto* record = static_cast<dblayer::tRecord*>(call.Data)) SectionPhotoAdd(record);
}

void hnd_PrjConfigDefaults(core::tEventCall& call) {
  core::PassEvent(call);
  SectionPhotoDefaults();
}

void hnd_PrepareBrowser(core::tEventCall& call) {
  core::PassEvent(call);
  UpgradePhotoBrowserMenu(static_cast<browsers::tBrowser*>(call.Data));
}

}  // namespace

void SectionPhotoAdd(dblayer::tRecord* record) {
  record->AddField(dblayer::ftBoolean, 17, kCfgJpegFormat, "Формат файла изображения");
  // FieldNum() is read straight after AddField and is taken to be the field just added, so the two
  // calls must stay together.
  record->SetSpecific(record->FieldNum(), record->FieldSpecific(record->FieldNum()) | project::kSpecProjectDefault);
  record->AddField(dblayer::ftByte, 3, kCfgJpegQuality, "Качество JPEG");
  record->SetSpecific(record->FieldNum(), record->FieldSpecific(record->FieldNum()) | project::kSpecProjectDefault);
}

// Options are packed with the format in the low byte and the quality in the high one: format 1
// with quality 75 is 1 + 75 * 256 = 19201.
void SectionPhotoDefaults() { PhotoOptionsToConfig(uint16_t(kDefaultJpegFormat | kDefaultJpegQuality << 8)); }

void PhotoOptionsFromConfig(uint16_t& options) {
  uint8_t format = kDefaultJpegFormat, quality = kDefaultJpegQuality;
  // Each setting is read into a separate variable, so one that cannot be read keeps its built-in
  // default.
  uint8_t value = 0;
  if (project::TryGetDefaults(kCfgJpegFormat, &value)) format = value;
  if (project::TryGetDefaults(kCfgJpegQuality, &value)) quality = value;
  options = uint16_t(format | quality << 8);
}

void PhotoOptionsToConfig(uint16_t options) {
  const uint8_t format = uint8_t(options & 0xFF), quality = uint8_t(options >> 8);
  if (project::IsDefault(kCfgJpegFormat) > 0) project::SetDefaults(kCfgJpegFormat, &format);
  if (project::IsDefault(kCfgJpegQuality) > 0) project::SetDefaults(kCfgJpegQuality, &quality);
}

void InstallPhotoHandlers() {
  core::InstallAppEventHandler(project::kEvConfigDefine, core::Proc2EventHandler(hnd_PrjConfigDefine));
  core::InstallAppEventHandler(project::kEvConfigDefaults, core::Proc2EventHandler(hnd_PrjConfigDefaults));
  core::InstallAppEventHandler(dblayer::kEvMainDataBaseOpen, core::Proc2EventHandler(PhotoMainDbOpen));
  core::InstallAppEventHandler(browsers::kEvBrowserPrepared, core::Proc2EventHandler(hnd_PrepareBrowser));
  core::InstallAppEventHandler(kEvDcMade, core::Proc2EventHandler(PhotoChangerMade));
}

// Takes off the same five handlers in the reverse order; a handler added to InstallPhotoHandlers
// needs its line here too.
void RemovePhotoHandlers() {
  core::RemoveAppEventHandler(kEvDcMade, core::Proc2EventHandler(PhotoChangerMade));
  core::RemoveAppEventHandler(browsers::kEvBrowserPrepared, core::Proc2EventHandler(hnd_PrepareBrowser));
  core::RemoveAppEventHandler(dblayer::kEvMainDataBaseOpen, core::Proc2EventHandler(PhotoMainDbOpen));
  core::RemoveAppEventHandler(project::kEvConfigDefaults, core::Proc2EventHandler(hnd_PrjConfigDefaults));
  core::RemoveAppEventHandler(project::kEvConfigDefine, core::Proc2EventHandler(hnd_PrjConfigDefine));
}

// The title is asked for through an application event, so this code needs no knowledge of how a
// photo is named.
std::string GetPhotoTitle(dblayer::tIARecord* record) {
  tEvent_GetPhotoTitle e;
  e.Record = record;
  core::SendEvent(core::GetAppEventList(), kEvAppGetPhotoTitle, &e);
  return e.Title;
}

// ---- the export log --------------------------------------------------------------------------

bool DoExportProtocol(dblayer::tTable* table, uint32_t kind, uint32_t millis,
                      const std::string& file_name, bool success) {
  // Without a table the export is still logged, but with an empty title and no objects.
  tPhotoExportHandler source(table != nullptr ? GetPhotoTitle(table->Rec()) : std::string());
  core::Owned<cellui::tDummyExport> target(new cellui::tDummyExport());
  // Kinds 1, 2 and 3 become codes 10, 11 and 12; anything outside is pulled to the nearest, so 0
  // gives 10 and 7 gives 12.
  target->ExportType = uint8_t(kExportCodeBase + std::clamp<uint32_t>(kind, 1, 3));
  cellui::tAbsExportProtocoler* log = cellui::GetExportProtocoler(&source);
  // Declared after the source and the target, so it is destroyed before them: the log is unlocked
  // on every return while both objects still exist.
  tLogLock lock{log};
  cellui::tExport* to = target.get();
  if (log != nullptr) {
    log->SetExporter(target.get());
    if (!log->StartExport()) return false;
    // The log may have an exporter of its own, which then receives the data instead of the dummy
    // one.
    if (cellui::tExport* e = log->GetExporter()) to = e;
    if (table != nullptr) log->ProtocolObjects(table);
  }
  if (!to->PrepareForImport(&source)) {
    // The export was already started in the log, so a refusal here has to cancel it.
    if (log != nullptr) log->CancelExport();
    return false;
  }
  // Milliseconds since midnight are cut to whole seconds: 45296789 becomes 45296, which is
  // 12:34:56.
  to->StartTime = int32_t(millis / 1000);
  to->Completed = success ? 1 : 0;
  to->FileName = kind == kPhotoExportFile ? file_name : std::string();
  to->CloseImport(reinterpret_cast<intptr_t>(&source), success ? 1 : 0);
  // With no log to write to, the export counts as logged.
  return log == nullptr || log->FinishExport();
}

// ---- saving a photo --------------------------------------------------------------------------

bool SavePhotoAs(dblayer::tASubd* db, std::string_view table, int32_t number, const tAskSaveFile& ask) {
  db = Db(db);
  if (number < 1 || db == nullptr) return false;
  if (!PhotoInfoBySub(db, table, nullptr, nullptr)) return false;
  core::Owned<dblayer::tTable> t = OpenReal(db, table);
  // A number past the table's records has no record to read: the read would fail on the stream.
  if (t == nullptr || number > t->tItemNum() || t->ItemGet(number) < 0) return false;
  std::string ext = GetPhotoExtension(db, t->Rec());
  if (ext.size() > 4) ext.resize(4);
  const std::string typed = ask(PhotoSaveMask(ext), kSavePhotoTitle);
  if (typed.empty()) return false;
  // Taken after the dialog, so the logged time is that of the saving and not of the user's choice.
  const uint32_t started = uint32_t(core::TimeMs());
  const std::string name = PhotoSaveName(typed, ext);
  bool saved = false;
  try {
    saved = ExtractBinDataToFile(t.get(), name);
    if (!saved) core::Raise(core::EError(kMsgSavePhotoFailed));
  } catch (...) {
    // The failed attempt is logged before the exception goes on to the caller.
    DoExportProtocol(t.get(), kPhotoExportFile, started, name, false);
    throw;
  }
  DoExportProtocol(t.get(), kPhotoExportFile, started, name, true);
  return true;
}

// Gives the field's raw bytes at its full length, whatever its type, so that Store can put them
// unchanged into the link field of a new photo.
std::string PhotoLinkValue(dblayer::tIARecord* record, std::string_view field) {
  const int n = record != nullptr ? record->FieldFromName(field) : -1;
  if (n <= 0) return {};
  std::vector<uint8_t> value(record->FieldLen(n) + 16, 0);
  record->GetField(n, value.data());
  return std::string(value.begin(), value.begin() + record->FieldLen(n));
}

// ---- the driver's store ----------------------------------------------------------------------

tDBPhotoStore::tDBPhotoStore(dblayer::tASubd* db, std::string table, std::string link_value)
    : db_(Db(db)), table_(std::move(table)), link_value_(std::move(link_value)) {
  // For a table that is not a photo table both names stay empty, and the methods that look up or
  // store a photo then refuse.
  PhotoInfoBySub(db_, table_, &link_field_, &key_field_);
}

// The table comes back standing on the photo's record, so its Rec() can be read at once. An empty
// owner means no such photo.
core::Owned<dblayer::tTable> tDBPhotoStore::PhotoTable(uint32_t key) {
  core::Owned<dblayer::tTable> t = OpenReal(db_, table_);
  if (t == nullptr || key_field_.empty()) return core::Owned<dblayer::tTable>();
  const int field = t->OwnPIRec()->FieldFromName(key_field_);
  int32_t value = int32_t(key);
  const int32_t at = field > 0 ? t->GetFromKey(field, &value) : -1;
  // The key is read back from the record and compared, so a position that belongs to another key
  // is not taken for a match.
  if (at < 1 || t->ItemGet(at) < 0 || uint32_t(t->Rec()->GetAsIntegerByNumber(field)) != key)
    return core::Owned<dblayer::tTable>();
  return t;
}

bool tDBPhotoStore::PhotoExists(uint32_t key) { return PhotoTable(key) != nullptr; }

bool tDBPhotoStore::TableRight(uint32_t right) { return project::TabRightExist(table_, uint8_t(right)); }

// One routine for both operations. Without `data` it replaces the picture of the photo in `key`;
// with `data` it adds a photo and writes the new key to `key`.
bool tDBPhotoStore::Store(const std::string& file, uint32_t* key, const tPhotoData* data) {
  if (key_field_.empty()) return false;
  std::string bytes;
  // The file is read whole before the table is opened, so an unreadable file changes nothing.
  if (platform::ReadWholeFile(platform::GetEnv(), file, &bytes) != 0) return false;
  core::Owned<dblayer::tTable> t;
  int32_t position = 0;
  if (data == nullptr) {
    t = PhotoTable(*key);
    if (t == nullptr) return false;
    int32_t value = int32_t(*key);
    // PhotoTable returns the table but not the record's number, which the changer needs, so the
    // key is looked up again.
    position = t->GetFromKey(t->OwnPIRec()->FieldFromName(key_field_), &value);
    if (position < 1) return false;
  } else {
    t = OpenReal(db_, table_);
    // A new photo must belong to an object, so an empty link value is refused.
    if (t == nullptr || link_value_.empty()) return false;
  }
  core::Owned<dblayer::tData_Changer> changer(project::chnCreate(t.get()));
  tdchBinData* bin = FindBinDataChnHandler(changer.get());
  if (bin == nullptr) return false;
  core::tRamStream stream(1, 16384);
  WriteAll(&stream, bytes);
  const int op = data == nullptr ? 2 : 1;
  // A new photo goes in with position 0, a changed one with its record number.
  changer->SetParams(position);
  changer->start_Change_Rec(op);
  dblayer::tIARecord* work = changer->WorkRecord();
  const int key_field = work->FieldFromName(key_field_);
  // The picture is handed over as a stream without a name, so the file type has to be taken from
  // the file's extension here.
  SetFileType(db_, work, file);
  if (data != nullptr) {
    const int link = work->FieldFromName(link_field_);
    if (link <= 0) return false;
    // Sized for the longer of the field and the value and filled with zeros, so a shorter value is
    // padded and SetField does not read past the end.
    std::vector<uint8_t> value(std::max<size_t>(work->FieldLen(link), link_value_.size()) + 16, 0);
    std::copy(link_value_.begin(), link_value_.end(), value.begin());
    work->SetField(link, value.data());
    if (const int f = work->FieldFromName(kFKind); f > 0) work->SetAsIntegerByNumber(f, int32_t(data->Kind));
    if (const int f = work->FieldFromName(kFNote); f > 0) work->SetAsStringByNumber(f, data->Note);
    // DateTime counts days from 30 December 1899 with the time as the fraction: 45292.75 is
    // floored to 45292, 1 January 2024, and the hour is dropped. A value below 1 is taken as no
    // date.
    if (const int f = work->FieldFromName(kFDate); f > 0 && data->DateTime >= 1) {
      const uint16_t day = core::IncDate(core::DMYtoDate(30, 12, 1899), int(std::floor(data->DateTime)), 0, 0);
      work->SetAsIntegerByNumber(f, day);
    }
    // New photos take the key one past the largest when the table gives none.
    if (work->GetAsIntegerByNumber(key_field) == 0) {
      // Starts at 0, so an empty table gives key 1; keys 3, 7 and 5 give 8.
      int32_t largest = 0;
      for (int32_t i = 1; i <= t->tItemNum(); ++i)
        if (t->ItemGet(i) >= 0) largest = std::max(largest, t->Rec()->GetAsIntegerByNumber(key_field));
      work->SetAsIntegerByNumber(key_field, largest + 1);
    }
    *key = uint32_t(work->GetAsIntegerByNumber(key_field));
  }
  if (const int f = work->FieldFromName(kFFileType); f > 0) work->SetSpecific(f, work->FieldSpecific(f) | 0x02);
  {
    // The changer needs the stream only while the change is being finished, and the inner block
    // takes it back right after that.
    tHandedStream handed(bin, &stream);
    changer->finish_Change_Rec(op);
  }
  if (auto* z = dynamic_cast<dblayer::TAZnTable*>(t.get())) z->Touch();
  return true;
}

bool tDBPhotoStore::AddPhoto(const std::string& file, const tPhotoData& data, uint32_t* key) {
  *key = 0;
  return Store(file, key, &data);
}

// The key is passed as the address of the parameter's copy, because Store takes a pointer for both
// directions.
bool tDBPhotoStore::ChangePhoto(const std::string& file, uint32_t key) { return Store(file, &key, nullptr); }

// False when the photo is no longer there, which the driver reports to the application as a failed
// action.
bool tDBPhotoStore::DeletePhoto(uint32_t key) {
  core::Owned<dblayer::tTable> t = PhotoTable(key);
  if (t == nullptr) return false;
  int32_t value = int32_t(key);
  const int32_t position = t->GetFromKey(t->OwnPIRec()->FieldFromName(key_field_), &value);
  if (position < 1) return false;
  core::Owned<dblayer::tData_Changer> changer(project::chnCreate(t.get()));
  changer->SetParams(position);
  changer->start_Change_Rec(4);
  changer->finish_Change_Rec(4);
  if (auto* z = dynamic_cast<dblayer::TAZnTable*>(t.get())) z->Touch();
  return true;
}

bool tDBPhotoStore::LogExport(const tVimoraExportInfo& notice, bool with_photo) {
  // Without the photo the table is null, and DoExportProtocol then logs neither title nor objects.
  core::Owned<dblayer::tTable> t = with_photo ? PhotoTable(notice.Key) : core::Owned<dblayer::tTable>();
  // The file name comes as UTF-8 and is logged in the OEM code page; any Success value other than
  // 1 counts as a failure.
  return DoExportProtocol(t.get(), notice.Kind, notice.Time, core::Utf8ToOem(notice.FileName), notice.Success == 1);
}

// ---- the session's rules --------------------------------------------------------------------

uint32_t SessionPermissions(uint32_t asked, bool table_named, bool has_object,
                            const std::function<bool(uint32_t right)>& right) {
  // Bits are only taken away, so the result never allows more than was asked, and viewing is never
  // removed. With all rights, 0x1F becomes 0x03 when no table is named, and 0x0D when a table is
  // named but there is no object.
  uint32_t bits = asked;
  if (!table_named) bits &= ~(kPhotoMayChange | kPhotoMayDelete | kPhotoMayAddMore);
  else if (!has_object) bits &= ~(kPhotoMayAdd | kPhotoMayAddMore);
  if (!right(kRightDelete)) bits &= ~kPhotoMayDelete;
  if (!right(kRightAdd)) bits &= ~(kPhotoMayAdd | kPhotoMayAddMore);
  if (!right(kRightChange)) bits &= ~kPhotoMayChange;
  return bits;
}

std::string PhotoListLine(bool current, uint32_t key, std::string_view title) {
  // The current photo is marked with a star: key 12 gives "*12 " and the title, another photo just
  // "12 " and the title.
  return core::Format("%s%u ", current ? "*" : "", key) + std::string(title) + "\r\n";
}

// ---- compression -----------------------------------------------------------------------------

std::string CompressProtocolHeading(const std::string& date, const std::string& time) {
  // Each line is centred separately, as the two differ in length.
  return Centred(kCompressProtocolTitle) + "\r\n" +
         Centred(core::Format(kCompressProtocolDate, date.c_str(), time.c_str())) + "\r\n";
}

std::string CompressResultText(const tCompressRun& run, bool protocol_written) {
  // The plain message needs both no errors and no protocol; a written protocol alone is enough to
  // choose the other text.
  if (run.Errors == 0 && !protocol_written) return core::Format(kMsgCompressDone, run.Compressed, run.Selected);
  return core::Format(kMsgCompressErrors, run.Compressed, run.Selected);
}

namespace {

// One record: re-encoded and written when smaller. -1 stops the run.
int CompressOne(dblayer::tData_Changer* changer, dblayer::tTable* t, int32_t position,
                dblayer::tBinDataDef* def, tCompressRun& run) {
  // Counted before the work, so the progress shown includes records that fail or are left as they
  // are.
  ++run.Processed;
  std::string encoded, before;
  try {
    t->ItemGet(position);
    core::Owned<core::tStream> data = def->GetData(t->Rec(), false);
    before = data != nullptr ? ReadAll(data.get()) : std::string();
    LimitJpegSize(before, run.Limit, &encoded, run.Encode);
  } catch (const core::Exception& e) {
    // A record that cannot be read or encoded is counted and noted, and the run goes on with the
    // next one. An exception that is not removable is thrown on and ends the whole run through the
    // rollback in CompressPhotoTable.
    ++run.Errors;
    if (run.Protocol != nullptr) {
      // An empty line, then the message wrapped to 72 columns, indented by 2.
      std::string wrapped;
      core::WrapStaticTextEx(Trimmed(e.what()), 72, 2, wrapped);
      WriteAll(run.Protocol, "\r\n" + wrapped + "\r\n");
    }
    if (!core::RemovableException(e)) throw;
    if (run.Progress && !run.Progress(run.Processed, run.Selected)) return -1;
    return 0;
  }
  // Asked before anything is written, so a cancel leaves this record as it was.
  if (run.Progress && !run.Progress(run.Processed, run.Selected)) return -1;
  // Only a smaller result is worth a write. A JPEG already within the limit comes back unchanged,
  // has the same size and stops here.
  if (encoded.empty() || encoded.size() >= before.size()) return 0;
  tdchBinData* bin = FindBinDataChnHandler(changer);
  if (bin == nullptr) return 0;
  core::tRamStream stream(1, 16384);
  WriteAll(&stream, encoded);
  changer->SetParams(position);
  changer->start_Change_Rec(2);
  dblayer::tIARecord* work = changer->WorkRecord();
  if (const int f = work->FieldFromName(kFFileType); f > 0) {
    // The record may have held a bitmap; its new bytes are JPEG, so the type must change along
    // with them.
    work->SetAsIntegerByNumber(f, kJpegFileType);
    work->SetSpecific(f, work->FieldSpecific(f) | 0x02);
  }
  {
    tHandedStream handed(bin, &stream);
    changer->finish_Change_Rec(2);
  }
  ++run.Compressed;
  return 1;
}

}  // namespace

void CompressPhotos(dblayer::tASubd* db, std::string_view table, tCompressRun& run) {
  db = Db(db);
  core::Owned<dblayer::tTable> t = OpenReal(db, table);
  if (t != nullptr) CompressPhotoTable(t.get(), run);
}

// Re-encodes the table's JPEG and bitmap photos inside one transaction. Returns without touching
// `run` when the table has no binary data or lacks the file type or stored size field.
void CompressPhotoTable(dblayer::tTable* t, tCompressRun& run) {
  if (t == nullptr || t->OwnPIRec() == nullptr) return;
  dblayer::tBinDataDef* def = dblayer::GetBinDataDef(t->OwnPIRec());
  dblayer::tIARecord* r = t->OwnPIRec();
  const int type = r->FieldFromName(kFFileType), stored = r->FieldFromName(kFStoredSize);
  if (def == nullptr || type <= 0 || stored <= 0) return;
  // The positions are gathered before the first change, which gives the progress its total and
  // keeps the choice independent of records rewritten on the way.
  std::vector<int32_t> selected;
  for (int32_t i = 1; i <= t->tItemNum(); ++i) {
    if (t->ItemGet(i) < 0) continue;
    const int32_t code = r->GetAsIntegerByNumber(type);
    if ((code == kJpegFileType || code == kBmpFileType) && r->GetAsIntegerByNumber(stored) != 0) selected.push_back(i);
  }
  // Set before the early return, so the result text is also right when nothing was selected.
  run.Selected = int32_t(selected.size());
  if (selected.empty()) return;
  core::Owned<dblayer::tData_Changer> changer(project::chnCreate(t));
  dblayer::ClearTrans();
  // The table has to be entered for the transaction before it starts, after the list left by
  // earlier work is cleared.
  dblayer::AddTransTab(t);
  // The whole selection may take long: the longest time-out the engine is given.
  dblayer::SetTransTimeOut(print::kLogTimeOutMax);
  int16_t level = 0;
  dblayer::StartTransaction(level);
  try {
    for (int32_t position : selected)
      if (CompressOne(changer.get(), t, position, def, run) < 0) {
        // A cancel only leaves the loop; the commit below still runs, so photos compressed up to
        // then are kept.
        run.Cancelled = true;
        break;
      }
    dblayer::Commit(level, true);
  } catch (...) {
    // Also after the layer rolled back a failed change itself: the level is closed so.
    dblayer::RollBack();
    throw;
  }
}

}  // namespace dataentry
