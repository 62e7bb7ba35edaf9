/*
 * Logs exports in the main database: one RPT_MAIN record holding the exported bytes, and RPT_OBJ
 * rows for the database records the export was told about. While a log is needed, the exporter
 * fills a temporary target; finishing stores its stream in one transaction, reads it back and
 * feeds that copy to the user's target. State carries the order: 0 when no export runs, 1 while
 * the record is still to be written, 2 once it exists. Objects are noted as a table code and a
 * key, so BinDataExportPrepare has to load the codes first.
 */
#include "print/export_log.h"

#include <algorithm>
#include <utility>

#include "project/project.h"

namespace print {

VT_DEFINE_CLASS(tDBMSTablesExportInfo, core::tSObject, 0)
VT_DEFINE_CLASS(tProtocolObjectList, core::tSObject, 0)
VT_DEFINE_CLASS(tTempExport, tStreamExport, 0)
VT_DEFINE_CLASS(tExportProtocoler, cellui::tAbsExportProtocoler, 0)

namespace {

constexpr const char* kRptMain = "RPT_MAIN";
constexpr const char* kRptObj = "RPT_OBJ";
constexpr const char* kExpPrn = "EXP_PRN";
constexpr const char* kSTables = "S_TABLES";
constexpr const char* kFContent = "КодСодерж.";
constexpr const char* kFMenu = "КодМеню";
constexpr const char* kFSource = "ИмяИсточн";
constexpr const char* kFFileType = "Тип файла";
constexpr const char* kFSession = "КодСеанса";
constexpr const char* kFTableCode = "КодТаблицы";
constexpr const char* kFObject = "Св.Объект";
constexpr const char* kFTable = "Таблица";
constexpr const char* kFNotLogged = "НеПротокол";
constexpr size_t kTableNameChars = 8;
// What a failed write of the log is rolled back for (not shown: FinishExport answers false).
constexpr const char* kMsgNoLogTable = "Таблица протокола \"%s\" недоступна.";
constexpr const char* kMsgNoReport = "Отчет с кодом %d не найден.";
// Two bytes of table code, then four of key, low byte first: code 258 with key 5 is stored as 02
// 01 05 00 00 00.
constexpr size_t kEntryBytes = 6;
constexpr uint8_t kFieldTypeLong = 13;
constexpr uint8_t kFieldTypeBool = 2;

tClipContextMaker g_clip_context_maker = nullptr;

// Names that agree in their first eight bytes after trimming share one key, whatever their case.
std::string TableKey(std::string_view name) {
  return core::UpperCase(core::TrimSp(name).substr(0, kTableNameChars));
}

// A field of the description by its alias or its name; -1 when absent.
int FieldOf(const dblayer::TSubSchema& table, std::string_view name) {
  const int alias = table.FindAliasField(name);
  return alias > 0 ? alias : table.FindField(name);
}

// The first field with the main-key flag; -1 when none.
int MainKeyField(const dblayer::TSubSchema& table) {
  // The index starts at 0, while field numbers, the result included, start at 1.
  for (int i = 0; i < table.GetFieldsNumber(); ++i)
    if (dblayer::tpSubSchemaField* f = table.FindFieldIndexSub(i); f != nullptr && (f->GetFieldFlag() & 0x8000))
      return i + 1;
  return -1;
}

dblayer::TSubSchema* Description(dblayer::tASubd* db, std::string_view name) {
  if (db == nullptr || db->Schema() == nullptr) return nullptr;
  return db->Schema()->FindSubSchemaAddr(name);
}

dblayer::tASubd* DataBaseOr(dblayer::tASubd* db) {
  return db != nullptr ? db : dblayer::GetMainDataBase();
}

// The answer comes back through the pointer passed as event data; it stays null when no
// tDBMSTablesExportInfo listens on the database.
tDBMSTablesExportInfo* FindTablesInfo(dblayer::tASubd* db) {
  tDBMSTablesExportInfo* info = nullptr;
  if (db != nullptr) core::SendEvent(db, kEvFindTablesInfo, &info);
  return info;
}

constexpr uint8_t kFieldTypeCode = 21;

// A codifier code is its level bytes, zeros after the last level; compared without them.
std::string CodeLevels(std::string code) {
  while (!code.empty() && code.back() == '\0') code.pop_back();
  return code;
}

// A menu code into its field: a code field keeps the level bytes as they are, as DESKMENU does.
void SetCode(dblayer::tIARecord* r, int field, const std::string& code) {
  if (r->FieldType(field) != kFieldTypeCode) {
    r->SetAsStringByNumber(field, code);
    return;
  }
  uint8_t* at = r->GetFieldAddr(field);
  // The code is cut to the field's length, and a shorter one leaves zeros behind it: two bytes in
  // a four-byte field are followed by two zeros, which CodeLevels takes off again.
  const size_t room = r->FieldLen(field) > 0 ? size_t(r->FieldLen(field)) : 0;
  const size_t n = std::min(code.size(), room);
  std::fill(at, at + room, uint8_t{0});
  std::copy(code.begin(), code.begin() + std::ptrdiff_t(n), at);
}

// The menu code of a field; empty when none.
std::string CodeOf(dblayer::tIARecord* r, int field) {
  if (r->FieldType(field) != kFieldTypeCode) return core::TrimSp(r->GetAsStringByNumber(field));
  const uint8_t* at = r->GetFieldAddr(field);
  const size_t len = r->FieldLen(field) > 0 ? size_t(r->FieldLen(field)) : 0;
  return CodeLevels(std::string(reinterpret_cast<const char*>(at), len));
}

// The desk-menu item of a menu code; false when DESKMENU has none.
bool DeskMenuItemOf(const std::string& code, dialogs::tDeskMenuItemRec& item) {
  core::Owned<dblayer::tTable> menu = dialogs::GetDeskMenu();
  auto* z = dynamic_cast<dblayer::TAZnTable*>(menu.get());
  if (z == nullptr) return false;
  // Candidates are read straight into `item`, so the caller may use it after true but not after
  // false.
  for (int32_t position = 1; position <= z->tItemNum(); ++position) {
    if (z->ItemGet(position) < 0) continue;
    if (dialogs::GetDeskMenuItem(z->ConvPosToFiz(), item) && CodeLevels(item.Code) == CodeLevels(code)) return true;
  }
  return false;
}

void PutLE(std::string& out, uint64_t v, int bytes) {
  // Shifting keeps the byte order the same on any machine. Keys arrive as unsigned 32-bit values,
  // so -1 is written as four FF bytes and reads back as -1.
  for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

}  // namespace

// ---- Table export codes ---------------------------------------------------------------------

tDBMSTablesExportInfo::tDBMSTablesExportInfo(dblayer::tASubd* db) {
  // The handlers tie the object to its database and no owner is kept: OnClose ends it. It must
  // therefore live on the heap, as BinDataExportPrepare makes it.
  core::InstallEventHandler(db, kEvFindTablesInfo,
                            core::tEventHandler::Of<&tDBMSTablesExportInfo::OnFind>(this));
  core::InstallEventHandler(db, kEvTableExportCode,
                            core::tEventHandler::Of<&tDBMSTablesExportInfo::OnCode>(this));
  core::InstallEventHandler(db, kEvTableNameByCode,
                            core::tEventHandler::Of<&tDBMSTablesExportInfo::OnName>(this));
  core::InstallEventHandler(db, core::kEvClose,
                            core::tEventHandler::Of<&tDBMSTablesExportInfo::OnClose>(this));
}

// Entries stay sorted by key for the binary search here and in CodeOf. The first code given for a
// key is kept, so a repeated load adds just the new names.
void tDBMSTablesExportInfo::Add(uint16_t code, std::string_view name) {
  std::string key = TableKey(name);
  auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const auto& e, const std::string& k) { return e.first < k; });
  if (at != entries_.end() && at->first == key) return;
  entries_.insert(at, {std::move(key), code});
}

// 0 stands for an unknown table, and tProtocolObjectList::Add then leaves the record out of the
// list.
uint16_t tDBMSTablesExportInfo::CodeOf(std::string_view name) const {
  const std::string key = TableKey(name);
  auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const auto& e, const std::string& k) { return e.first < k; });
  return at != entries_.end() && at->first == key ? at->second : 0;
}

// The search goes through the entries one by one, since they are sorted by name. Of several names
// with one code the first in sort order is given, in its upper-case key form.
std::string tDBMSTablesExportInfo::NameOf(uint16_t code) const {
  for (const auto& [name, c] : entries_)
    if (c == code) return name;
  return std::string();
}

void tDBMSTablesExportInfo::OnFind(core::tEventCall& call) {
  auto** found = static_cast<tDBMSTablesExportInfo**>(call.Data);
  if (*found == nullptr) *found = this;
  call.Handled = true;
}

void tDBMSTablesExportInfo::OnCode(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_TableExportCode*>(call.Data);
  rec->Code = CodeOf(rec->Name);
  call.Handled = true;
}

void tDBMSTablesExportInfo::OnName(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_TableExportCode*>(call.Data);
  rec->Name = NameOf(rec->Code);
  call.Handled = true;
}

void tDBMSTablesExportInfo::OnClose(core::tEventCall&) {
  tDBMSTablesExportInfo* self = this;
  core::DisposeObject(self);
}

// The schema must hold all three tables: RPT_MAIN able to keep binary data and with its content
// field as the main key, RPT_OBJ with the three fields FillObject writes, and EXP_PRN with a
// content field. CreateLogger makes no logger when this is false.
bool BinDataExportSupported(dblayer::tASubd* db) {
  const dblayer::TSubSchema* main = Description(db, kRptMain);
  const dblayer::TSubSchema* objects = Description(db, kRptObj);
  const dblayer::TSubSchema* exports = Description(db, kExpPrn);
  if (main == nullptr || objects == nullptr || exports == nullptr) return false;
  if (!dblayer::SubContainsBinData(*main)) return false;
  const int key = MainKeyField(*main);
  if (key < 0 || FieldOf(*main, kFContent) != key || FieldOf(*main, kFSource) < 0) return false;
  for (const char* f : {kFContent, kFObject, kFTableCode})
    if (FieldOf(*objects, f) < 0) return false;
  return FieldOf(*exports, kFContent) > 0;
}

bool BinDataExportPrepare(dblayer::tASubd* db) {
  if (db == nullptr) return false;
  // A second call reuses the object found through the event instead of hanging another set of
  // handlers on the database.
  tDBMSTablesExportInfo* info = FindTablesInfo(db);
  if (info == nullptr) info = new tDBMSTablesExportInfo(db);
  const dblayer::TSubSchema* tables = Description(db, kSTables);
  // Without the table or its two fields no codes are loaded and the call still succeeds; exports
  // can then be logged, just without their objects.
  if (tables == nullptr) return true;
  const int code_field = FieldOf(*tables, kFTableCode);
  const int name_field = FieldOf(*tables, kFTable);
  if (code_field < 0 || name_field < 0) return true;
  const int skip_field = FieldOf(*tables, kFNotLogged);
  core::Owned<dblayer::tTable> table(db->GetSubTable(kSTables));
  if (table == nullptr) return false;
  dblayer::tIARecord* r = table->Rec();
  const int32_t count = table->tItemNum();
  for (int32_t i = 1; i <= count; ++i) {
    if (table->ItemGet(i) < 0) continue;
    // Rows flagged as not logged get no code, which makes tProtocolObjectList::Add pass over their
    // records. A boolean field is read as its raw byte, others as a number.
    if (skip_field > 0 && (r->FieldType(skip_field) == kFieldTypeBool
                               ? *r->GetFieldAddr(skip_field) != 0
                               : r->GetAsIntegerByNumber(skip_field) != 0))
      continue;
    info->Add(uint16_t(r->GetAsIntegerByNumber(code_field)), r->GetAsStringByNumber(name_field));
  }
  return true;
}

// A null database means the main one. Code starts at 0 in the record sent, so the result is also 0
// when nobody answers the event.
uint16_t GetTableExportCodeByName(dblayer::tASubd* db, std::string_view name) {
  db = DataBaseOr(db);
  if (name.empty() || db == nullptr) return 0;
  tEvent_TableExportCode rec{std::string(name.substr(0, kTableNameChars)), 0};
  core::SendEvent(db, kEvTableExportCode, &rec);
  return rec.Code;
}

std::string GetTableNameByExportCode(dblayer::tASubd* db, uint16_t code) {
  db = DataBaseOr(db);
  if (db == nullptr) return std::string();
  tEvent_TableExportCode rec{std::string(), code};
  core::SendEvent(db, kEvTableNameByCode, &rec);
  return rec.Name;
}

// ---- The object list ------------------------------------------------------------------------

tProtocolObjectList::~tProtocolObjectList() { DropStream(); }

void tProtocolObjectList::DropStream() {
  core::tStream* s = stream_;
  stream_ = nullptr;
  stored_ = 0;
  buffer_.clear();
  if (s != nullptr) core::DisposeObject(s);
}

void tProtocolObjectList::Add(dblayer::tASubd* db, std::string_view table, int32_t key) {
  db = DataBaseOr(db);
  const std::string name = TableKey(table);
  // ProtocolObjects adds a table's records one after another, so the last lookup is remembered and
  // the event is sent again just when the database or the name changes. A code of 0 is remembered
  // too.
  if (db != cached_db_ || name != cached_name_) {
    cached_db_ = db;
    cached_name_ = name;
    cached_code_ = GetTableExportCodeByName(db, name);
  }
  if (cached_code_ != 0) AddEntry(cached_code_, key);
}

void tProtocolObjectList::AddEntry(uint16_t code, int32_t key) {
  if (stream_ == nullptr) {
    core::GetTempDir();
    stream_ = new core::tTempStream("");
  }
  PutLE(buffer_, code, 2);
  PutLE(buffer_, uint32_t(key), 4);
  if (int32_t(buffer_.size() / kEntryBytes) >= kBufferEntries) FlushBuffer();
}

void tProtocolObjectList::FlushBuffer() {
  if (buffer_.empty() || stream_ == nullptr) return;
  // Entries moves the position to read, so each flush goes to the end first and appends.
  stream_->Seek(stream_->GetSize());
  for (size_t at = 0; at < buffer_.size();) {
    // Write is given a 16-bit length, so a piece has to stay below 65536 bytes. 0xFFF0 is 65520,
    // which is exactly 10920 entries of six bytes, so no entry is split between two writes.
    const size_t n = std::min<size_t>(buffer_.size() - at, 0xFFF0 / kEntryBytes * kEntryBytes);
    stream_->Write(buffer_.data() + at, uint16_t(n));
    at += n;
  }
  stored_ += int32_t(buffer_.size() / kEntryBytes);
  buffer_.clear();
}

int32_t tProtocolObjectList::Count() const {
  return stored_ + int32_t(buffer_.size() / kEntryBytes);
}

std::vector<std::pair<uint16_t, int32_t>> tProtocolObjectList::Entries() {
  std::vector<std::pair<uint16_t, int32_t>> entries;
  if (stream_ == nullptr) return entries;
  // What is still in the buffer goes to the stream first; reading the stream then gives the
  // entries in the order they were added, duplicates included.
  FlushBuffer();
  entries.reserve(size_t(stored_));
  stream_->Seek(0);
  uint8_t e[kEntryBytes];
  for (int32_t i = 0; i < stored_; ++i) {
    stream_->Read(e, kEntryBytes);
    entries.emplace_back(uint16_t(e[0] | e[1] << 8),
                         int32_t(uint32_t(e[2]) | uint32_t(e[3]) << 8 | uint32_t(e[4]) << 16 |
                                 uint32_t(e[5]) << 24));
  }
  return entries;
}

void tProtocolObjectList::AddList(tProtocolObjectList& other) {
  // The codes are already resolved and are copied as they are. Entries returns a separate vector,
  // so even a list added to itself comes to an end.
  for (const auto& [code, key] : other.Entries()) AddEntry(code, key);
}

// ---- The temporary target -------------------------------------------------------------------

tTempExport::tTempExport(std::string name, std::string in_name)
    : name_(std::move(name)), in_name_(std::move(in_name)) {}

// Each preparation starts with a fresh stream. Source is kept because DefaultFinish and
// CancelExport hand it on when they close the user's target.
bool tTempExport::DoPrepareForImport(core::tSObject* source, void* arg) {
  core::GetTempDir();
  SetStream(new core::tTempStream(""));
  Source = source;
  return StartExport(source, arg, Stream() != nullptr);
}

// The stream stays: DefaultFinish has still to store what was exported.
void tTempExport::CloseImport(intptr_t, intptr_t) { SetVisible(false); }

// ---- The logger -----------------------------------------------------------------------------

tExportProtocoler::tExportProtocoler() : objects_(std::make_unique<tProtocolObjectList>()) {}

tExportProtocoler::~tExportProtocoler() {
  Detach();
  if (source_ != nullptr)
    core::RemoveEventHandler(source_, core::kEvClose,
                             core::tEventHandler::Of<&tExportProtocoler::SourceClosed>(this));
}

void tExportProtocoler::Unlock() {
  // The call that brings the count to zero destroys the logger; the caller must not use it
  // afterwards.
  if (--locks_ > 0) return;
  tExportProtocoler* self = this;
  core::DisposeObject(self);
}

void tExportProtocoler::SetSourceName(std::string_view name) {
  if (name == source_name_) return;
  source_name_ = std::string(name);
  UpdateTemp();
}

void tExportProtocoler::SetSource(core::tSObject* source) {
  const auto watch = core::tEventHandler::Of<&tExportProtocoler::SourceClosed>(this);
  if (source_ != nullptr) core::RemoveEventHandler(source_, core::kEvClose, watch);
  source_ = source;
  if (source_ == nullptr) return;
  core::InstallEventHandler(source_, core::kEvClose, watch);
  // A desk-menu item already gave the name, and it outranks the one the source reports.
  if (item_ != nullptr) return;
  std::string name;
  core::GetImportName(source_, name);
  source_name_ = name;
}

void tExportProtocoler::SourceClosed(core::tEventCall&) { source_ = nullptr; }

void tExportProtocoler::SetExporter(cellui::tExport* target) {
  if (target == nullptr) {
    Detach();
    UpdateTemp();
    return;
  }
  // The event goes to the new target before this logger attaches. A logger already attached there
  // hears it in UserSetExporter and lets go, then DefaultSetExporter attaches this one; attaching_
  // carries the target across to it.
  attaching_ = target;
  core::SendEventEx(target, kEvSetExporter, this,
                    core::tEventHandler::Of<&tExportProtocoler::DefaultSetExporter>(this));
  attaching_ = nullptr;
}

void tExportProtocoler::DefaultSetExporter(core::tEventCall&) {
  if (attaching_ != user_) Attach(attaching_);
  UpdateTemp();
}

// Ask again after a call that can run UpdateTemp: the temporary target may have come or gone.
cellui::tExport* tExportProtocoler::GetExporter() {
  return temp_ != nullptr ? static_cast<cellui::tExport*>(temp_.get()) : user_;
}

void tExportProtocoler::Attach(cellui::tExport* target) {
  Detach();
  user_ = target;
  if (user_ == nullptr) return;
  using H = core::tEventHandler;
  // These five handlers must match the five taken off in Detach, or a detached target would go on
  // calling this logger.
  core::InstallEventHandler(user_, cellui::kEvFindExportProtocoler, H::Of<&tExportProtocoler::UserFind>(this));
  core::InstallEventHandler(user_, cellui::kEvExportSetVisible, H::Of<&tExportProtocoler::UserVisible>(this));
  core::InstallEventHandler(user_, cellui::kEvExportStep, H::Of<&tExportProtocoler::UserStep>(this));
  core::InstallEventHandler(user_, kEvSetExporter, H::Of<&tExportProtocoler::UserSetExporter>(this));
  core::InstallEventHandler(user_, core::kEvClose, H::Of<&tExportProtocoler::UserClosed>(this));
}

void tExportProtocoler::Detach() {
  if (user_ == nullptr) return;
  using H = core::tEventHandler;
  core::RemoveEventHandler(user_, cellui::kEvFindExportProtocoler, H::Of<&tExportProtocoler::UserFind>(this));
  core::RemoveEventHandler(user_, cellui::kEvExportSetVisible, H::Of<&tExportProtocoler::UserVisible>(this));
  core::RemoveEventHandler(user_, cellui::kEvExportStep, H::Of<&tExportProtocoler::UserStep>(this));
  core::RemoveEventHandler(user_, kEvSetExporter, H::Of<&tExportProtocoler::UserSetExporter>(this));
  core::RemoveEventHandler(user_, core::kEvClose, H::Of<&tExportProtocoler::UserClosed>(this));
  user_ = nullptr;
  showing_ = 0;
}

void tExportProtocoler::UserSetExporter(core::tEventCall& call) {
  // Another logger takes the target: this one lets it go first.
  if (call.Data != this) {
    Detach();
    UpdateTemp();
  }
}

void tExportProtocoler::UserClosed(core::tEventCall&) {
  // The target is closing by itself, so no handlers are taken off; the temporary target goes too,
  // as there is nothing left to feed from it.
  user_ = nullptr;
  temp_.reset();
}

void tExportProtocoler::UserFind(core::tEventCall& call) {
  *static_cast<cellui::tAbsExportProtocoler**>(call.Data) = this;
  call.Handled = true;
}

void tExportProtocoler::UserVisible(core::tEventCall& call) {
  const bool show = *static_cast<uint8_t*>(call.Data) != 0;
  // A target that is already shown swallows further requests to show it; hiding clears the mark,
  // and the next request goes through.
  if (show && showing_) {
    call.Handled = true;
    return;
  }
  showing_ = show ? 1 : 0;
}

void tExportProtocoler::UserStep(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_ExportStep*>(call.Data);
  // Filling the temporary target and copying to the user's one share a single progress range. A
  // step at 0.6 is shown as 0.3 in phase 1 and as 0.8 in phase 2.
  if (Phase == 1) {
    rec->Ratio /= 2;
  } else if (Phase == 2) {
    rec->Ratio = rec->Ratio / 2 + 0.5f;
  }
}

void tExportProtocoler::TempPrepare(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_ExportPrepare*>(call.Data);
  bool user_ready = false;
  if (!rec->Failed && user_ != nullptr) {
    // Preparing the temporary target prepares the user's one with the same source, and a refusal
    // there fails both. Progress is halved from here just when the user's target is ready.
    user_ready = user_->PrepareForImport(rec->Source);
    if (!user_ready) rec->Failed = 1;
  }
  Phase = user_ready ? 1 : 0;
}

void tExportProtocoler::TempVisible(core::tEventCall& call) {
  if (user_ == nullptr || State == 0) return;
  user_->SetVisible(*static_cast<uint8_t*>(call.Data) != 0);
  call.Handled = true;
}

void tExportProtocoler::TempStep(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_ExportStep*>(call.Data);
  if (user_ == nullptr) return;
  // A false answer from the user's target becomes a cancel for the export that fills the temporary
  // one.
  if (!user_->StepProgress(rec->Ratio)) rec->Cancelled = 1;
  call.Handled = true;
}

bool tExportProtocoler::NeedProtocol() {
  // The question is put just for a new export with a target. In state 2 the record exists, so new
  // data for it is written without asking.
  if (State != 1 || user_ == nullptr) return true;
  return cellui::NeedProtocolExport(source_, user_);
}

bool tExportProtocoler::ObjectsNotLogged() {
  return (user_ != nullptr && user_->Name() == kKindClipName) ||
         (item_ != nullptr && item_->NoObject != 0);
}

void tExportProtocoler::SetDeskmenuItem(const dialogs::tDeskMenuItemRec* item) {
  if (item == nullptr) {
    item_.reset();
    return;
  }
  item_ = std::make_unique<dialogs::tDeskMenuItemRec>(*item);
  SetSourceName(item_->Text);
}

void tExportProtocoler::UpdateTemp() {
  // A temporary target is wanted while a new export must be logged; the kKindClipName kind is left
  // out and gets its data directly. Run this after changing one of these conditions. A temporary
  // target that is still needed is kept with the bytes it holds, and one no longer needed is
  // destroyed with them.
  const bool needed =
      State == 1 && user_ != nullptr && user_->Name() != kKindClipName && NeedProtocol();
  if (needed == (temp_ != nullptr)) return;
  if (!needed) {
    temp_.reset();
    return;
  }
  temp_ = std::make_unique<tTempExport>(user_->Name(), user_->GetInName());
  using H = core::tEventHandler;
  core::InstallEventHandler(temp_.get(), cellui::kEvFindExportProtocoler, H::Of<&tExportProtocoler::UserFind>(this));
  core::InstallEventHandler(temp_.get(), cellui::kEvExportPrepare, H::Of<&tExportProtocoler::TempPrepare>(this));
  core::InstallEventHandler(temp_.get(), cellui::kEvExportSetVisible, H::Of<&tExportProtocoler::TempVisible>(this));
  core::InstallEventHandler(temp_.get(), cellui::kEvExportStep, H::Of<&tExportProtocoler::TempStep>(this));
}

bool tExportProtocoler::StartExport() {
  // A logger opened on an existing record stays in state 2, so starting it does not create a
  // second record.
  if (State == 0) State = 1;
  UpdateTemp();
  return true;
}

bool tExportProtocoler::OpenExport(int32_t content_code) {
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  const dblayer::TSubSchema* main = Description(db, kRptMain);
  if (main == nullptr) return false;
  const int key = MainKeyField(*main);
  core::Owned<dblayer::tTable> table(db->GetSubTable(kRptMain));
  if (table == nullptr || key < 0) return false;
  const int32_t position = table->GetFromKey(key, &content_code);
  if (position <= 0 || table->ItemGet(position) < 0) return false;
  dblayer::tIARecord* r = table->Rec();
  const int menu = FieldOf(*main, kFMenu);
  const std::string code = menu > 0 ? CodeOf(r, menu) : std::string();
  dialogs::tDeskMenuItemRec item;
  // A menu code that DESKMENU does not have makes the opening fail. State and ContentCode are set
  // after the last check, so a failure leaves the logger as it was.
  if (!code.empty() && !DeskMenuItemOf(code, item)) return false;
  State = 2;
  ContentCode = content_code;
  if (!code.empty()) SetDeskmenuItem(&item);
  const int name = FieldOf(*main, kFSource);
  // This comes after SetDeskmenuItem, which sets the name from the item's text; the name stored
  // with the record wins.
  if (name > 0) source_name_ = core::TrimSp(r->GetAsStringByNumber(name));
  UpdateTemp();
  return true;
}

uint32_t tExportProtocoler::TimeOutCount(bool main_record, int32_t objects, int64_t data_bytes) {
  // With a main record, three objects and 51200 bytes the sum is 2 + 6 + 2 + 5 = 15, then held
  // within the two limits. A negative size means no data; data of zero bytes still adds 2.
  int64_t count = (main_record ? 2 : 0) + 2 * int64_t(objects);
  if (data_bytes >= 0) count += 2 + data_bytes / 10240;
  return uint32_t(std::clamp<int64_t>(count, kLogTimeOutMin, kLogTimeOutMax));
}

namespace {

// What FillObject needs between calls: the field numbers, the entries and the next one to write.
// The entries are borrowed and must outlast the AppendRecordsEx call.
struct tObjectFill {
  dblayer::tTable* table;
  int content, code, object;
  int32_t content_code;
  const std::vector<std::pair<uint16_t, int32_t>>* entries;
  size_t next = 0;
};

bool FillObject(uint8_t* record, uint32_t, void* data) {
  auto* fill = static_cast<tObjectFill*>(data);
  if (fill->next >= fill->entries->size()) return false;
  const auto& [code, key] = (*fill->entries)[fill->next++];
  dblayer::tIARecord* r = fill->table->Rec();
  // The field setters work on the record's current buffer, so it is pointed at the new row for the
  // while. tBack points it back on leaving, also when a setter throws.
  uint8_t* saved = r->Data();
  r->SetData(record);
  struct tBack {
    dblayer::tIARecord* r;
    uint8_t* saved;
    ~tBack() { r->SetData(saved); }
  } back{r, saved};
  r->SetAsIntegerByNumber(fill->content, fill->content_code);
  r->SetAsIntegerByNumber(fill->code, code);
  r->SetAsIntegerByNumber(fill->object, key);
  return true;
}

}  // namespace

bool tExportProtocoler::FlushExportData() {
  if (State == 0) return false;
  if (!NeedProtocol()) return true;
  // In state 1 a new main record is written, with its objects and any data. In state 2 just new
  // data goes into the record ContentCode names, and with no data there is nothing to do.
  const bool main_record = State == 1;
  const bool objects = State == 1 && objects_->HasStream();
  const bool data = data_ != nullptr;
  if (!main_record && !objects && !data) return true;
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  dblayer::TSubSchema* main = Description(db, kRptMain);
  if (main == nullptr) return false;
  // The tables taking part are named before the transaction starts, and the entries are read
  // before it too, since their number goes into the time-out.
  dblayer::ClearTrans();
  if (main_record || data) dblayer::AddTransSub(db, kRptMain);
  if (objects) dblayer::AddTransSub(db, kRptObj);
  const std::vector<std::pair<uint16_t, int32_t>> entries =
      objects ? objects_->Entries() : std::vector<std::pair<uint16_t, int32_t>>();
  dblayer::SetTransTimeOut(
      TimeOutCount(main_record, int32_t(entries.size()), data ? int64_t(data_->GetSize()) : -1));
  int16_t level = 0;
  dblayer::StartTransaction(level);
  try {
    if (main_record || data) {
      core::Owned<dblayer::tTable> table(db->GetSubTable(kRptMain));
      // Errors are raised rather than returned, so that the handler below rolls back both tables
      // together.
      if (table == nullptr) core::Raise(core::EError(core::Format(kMsgNoLogTable, kRptMain)));
      core::Owned<dblayer::tData_Changer> changer(dblayer::CreateDataChangerHook(table.get()));
      const int key = MainKeyField(*main);
      int op = 1;
      if (main_record) {
        changer->SetParams(0);
        changer->start_Change_Rec(1);
        dblayer::tIARecord* r = changer->WorkRecord();
        r->SetAsStringByNumber(FieldOf(*main, kFSource), source_name_);
        if (const int f = FieldOf(*main, kFSession); f > 0) r->SetAsIntegerByNumber(f, project::SessionCode());
        if (const int f = FieldOf(*main, kFFileType); f > 0) r->SetAsIntegerByNumber(f, FileType);
        if (const int f = FieldOf(*main, kFMenu); f > 0 && item_ != nullptr) SetCode(r, f, item_->Code);
        // A changer that gives no main key leaves it to the log: one past the largest.
        if (r->GetAsIntegerByNumber(key) == 0) {
          int32_t largest = 0;
          for (int32_t i = 1; i <= table->tItemNum(); ++i)
            if (table->ItemGet(i) >= 0) largest = std::max(largest, table->Rec()->GetAsIntegerByNumber(key));
          r->SetAsIntegerByNumber(key, largest + 1);
        }
      } else {
        op = 2;
        int32_t code = ContentCode;
        const int32_t position = table->GetFromKey(key, &code);
        if (position <= 0) core::Raise(core::EError(core::Format(kMsgNoReport, ContentCode)));
        changer->SetParams(position);
        changer->start_Change_Rec(2);
      }
      if (data) {
        // A handler attached to the changer gets the stream and must have it before
        // finish_Change_Rec. Without one the bytes are put into the record here.
        tEvent_FindBinDataChnHandler ask;
        core::SendEvent(changer.get(), kEvFindBinDataChnHandler, &ask);
        if (ask.Handler != nullptr) {
          ask.Handler->SetFileToStore(data_);
        } else {
          dblayer::tBinDataDef* def = dblayer::GetBinDataDef(main);
          core::Owned<dblayer::tBinDataDef> own;
          // A definition made here is freed through `own`; one that GetBinDataDef returned is not
          // freed.
          if (def == nullptr) {
            own.reset(new dblayer::tBinDataDef(main));
            def = own.get();
          }
          // The stream may stand at its end after being filled, and PutData is to take it from the
          // first byte.
          data_->Seek(0);
          def->PutData(data_, data_->GetSize(), false, changer->WorkRecord());
        }
      }
      changer->finish_Change_Rec(op);
      // The object rows below carry this key, so the main record has to be finished first.
      if (main_record) ContentCode = changer->WorkRecord()->GetAsIntegerByNumber(key);
      data_ = nullptr;
    }
    if (objects) {
      const dblayer::TSubSchema* list = Description(db, kRptObj);
      core::Owned<dblayer::tTable> table(db->GetSubTable(kRptObj));
      if (list == nullptr || table == nullptr)
        core::Raise(core::EError(core::Format(kMsgNoLogTable, kRptObj)));
      tObjectFill fill{table.get(), FieldOf(*list, kFContent), FieldOf(*list, kFTableCode),
                       FieldOf(*list, kFObject), ContentCode, &entries};
      dblayer::AppendRecordsEx(table.get(), int32_t(entries.size()), &FillObject, 0, false, &fill);
      objects_->DropStream();
    }
    // UpdateTemp is not run after this change: it would drop the temporary target, whose values
    // DefaultFinish still needs.
    State = 2;
    dblayer::Commit(level, true);
  } catch (const core::Exception&) {
    // An error from the rollback itself is swallowed, so the caller gets false for the failure
    // that came first.
    try {
      dblayer::RollBack();
    } catch (...) {
    }
    data_ = nullptr;
    return false;
  }
  return true;
}

bool tExportProtocoler::FinishExport() {
  tEvent_FinishExport rec;
  // Sending it as an event lets other handlers refuse the finish; DefaultFinish does the work when
  // the record comes to it not refused.
  core::SendEventEx(this, kEvFinishExport, &rec,
                    core::tEventHandler::Of<&tExportProtocoler::DefaultFinish>(this));
  return rec.Refused == 0;
}

tClipContextMaker SetClipContextMaker(tClipContextMaker maker) {
  return std::exchange(g_clip_context_maker, maker);
}

void tExportProtocoler::DefaultFinish(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_FinishExport*>(call.Data);
  if (rec->Refused) return;
  rec->Refused = 1;
  if (user_ != nullptr && user_->Name() == kKindClipName && g_clip_context_maker != nullptr)
    g_clip_context_maker(source_, user_);
  bool written = true;
  bool read_back = true;
  bool user_fed = true;
  try {
    // Data given through FinishExportData or FinishExportFile goes before the temporary target's
    // stream. In state 2 without data there is nothing to write, and `written` stays true.
    if (State == 1 || data_ != nullptr) {
      if (data_ == nullptr && temp_ != nullptr) data_ = temp_->Stream();
      written = FlushExportData();
    }
    if (written && temp_ != nullptr && user_ != nullptr) {
      // The user's target gets exactly what was stored.
      Phase = 2;
      core::Owned<core::tStream> stored(ReadStoredContent());
      read_back = stored != nullptr;
      if (read_back) {
        if (!Quiet) user_->SetVisible(true);
        // A broken-off copy to the user marks the target not completed but does not refuse the
        // finish, since the log record is already stored.
        user_fed = user_->ImportStream(stored.get());
      }
    }
  } catch (const core::Exception&) {
    written = false;
  }
  if (temp_ != nullptr && user_ != nullptr) {
    // A copy the user broke off is not a success, however far it got.
    user_->Completed = temp_->Completed && user_->Completed && written && read_back && user_fed;
    const intptr_t source = reinterpret_cast<intptr_t>(temp_->Source);
    Phase = 0;
    user_->CloseImport(source, 0);
  }
  if (written && read_back) rec->Refused = 0;
}

// The caller owns the stream. Null means the table or the record could not be reached, or no
// content stream came back.
core::tStream* tExportProtocoler::ReadStoredContent() {
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  const dblayer::TSubSchema* main = Description(db, kRptMain);
  core::Owned<dblayer::tTable> table(db != nullptr ? db->GetSubTable(kRptMain) : nullptr);
  if (main == nullptr || table == nullptr) return nullptr;
  int32_t code = ContentCode;
  const int32_t position = table->GetFromKey(MainKeyField(*main), &code);
  if (position <= 0 || table->ItemGet(position) < 0) return nullptr;
  core::Owned<core::tStream> stored = dblayer::GetBinDataStream(table->Rec());
  return stored.release();
}

bool tExportProtocoler::FinishExportData(core::tStream* data) {
  data_ = data;
  return FinishExport();
}

bool tExportProtocoler::FinishExportFile(std::string_view file_name) {
  core::tDosStream stream(file_name, core::kOpenReadShareAll);
  const bool done = FinishExportData(&stream);
  // The stream lives on this stack, and FlushExportData can return without having cleared data_,
  // for example when no log is needed.
  data_ = nullptr;
  return done;
}

void tExportProtocoler::CancelExport() {
  if (user_ != nullptr && temp_ != nullptr) {
    // The user's target closes without its log record.
    auto refuse = core::Proc2EventHandler([](core::tEventCall& call) {
      static_cast<cellui::tEvent_NeedProtocolExport*>(call.Data)->Result = 0;
      call.Handled = true;
    });
    // Closing the target may ask the application whether a log is needed. For the length of this
    // block the answer is no; `remove` takes the handler off again even if CloseImport throws.
    core::InstallAppEventHandler(cellui::kEvAppNeedProtocolExport, refuse);
    struct tRemove {
      core::tEventHandler h;
      ~tRemove() { core::RemoveAppEventHandler(cellui::kEvAppNeedProtocolExport, h); }
    } remove{refuse};
    user_->Completed = 0;
    user_->CloseImport(reinterpret_cast<intptr_t>(temp_->Source), 0);
  }
  if (State == 1) State = 0;
  Detach();
  objects_->DropStream();
  temp_.reset();
}

void tExportProtocoler::ProtocolObjects(core::tSObject* object) {
  if (object == nullptr || ObjectsNotLogged()) return;
  if (auto* list = dynamic_cast<tProtocolObjectList*>(object)) {
    objects_->AddList(*list);
    return;
  }
  auto add_record = [this](dblayer::tIARecord* r) {
    // A record is noted if its table has a main key of the long type; others are passed over
    // without an error. The table's export code is looked up by Add.
    const std::string table = dblayer::GetSubName(r);
    dblayer::tASubd* db = dblayer::GetOwnDataBase(r);
    const dblayer::TSubSchema* desc = Description(DataBaseOr(db), table);
    const int key = desc != nullptr ? MainKeyField(*desc) : -1;
    if (key < 0 || r->FieldType(key) != kFieldTypeLong) return;
    objects_->Add(db, table, r->GetAsIntegerByNumber(key));
  };
  if (auto* r = dynamic_cast<dblayer::tIARecord*>(object)) {
    add_record(r);
  } else if (auto* sim = dynamic_cast<dblayer::tSimTable*>(object)) {
    add_record(sim->Rec());
  } else if (auto* table = dynamic_cast<dblayer::tTable*>(object)) {
    // The walk moves the table's current record and leaves it where it ends.
    const int32_t count = table->tItemNum();
    for (int32_t i = 1; i <= count; ++i)
      if (table->ItemGet(i) >= 0) add_record(table->Rec());
  } else {
    core::Raise(core::EError(core::Format(kMsgBadProtocolObject, object->ClassName())));
  }
}

void tExportProtocoler::ProtocolObjectByKey(core::tSObject* database, std::string_view table,
                                            int32_t key) {
  if (ObjectsNotLogged()) return;
  // Null, or an object that is not a database, stands for the main database.
  objects_->Add(dynamic_cast<dblayer::tASubd*>(database), table, key);
}

bool tExportProtocoler::NeedSaveFile() {
  uint8_t flag = 0;
  core::SendEventEx(this, kEvNeedSaveFile, &flag,
                    core::tEventHandler::Of<&tExportProtocoler::DefaultNeedSaveFile>(this));
  return flag != 0;
}

void tExportProtocoler::DefaultNeedSaveFile(core::tEventCall& call) {
  *static_cast<uint8_t*>(call.Data) = item_ != nullptr && item_->SaveFile != 0 ? 1 : 0;
}

// ---- The application's logger --------------------------------------------------------------

namespace {

void CreateLogger(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_GetExportProtocoler*>(call.Data);
  // A logger that another handler made is kept, and a database without the needed tables gets
  // none. The new logger is handed over in Result and not kept here.
  if (rec->Result != nullptr || !BinDataExportSupported(dblayer::GetMainDataBase())) return;
  auto* logger = new tExportProtocoler;
  logger->SetSource(rec->Source);
  rec->Result = logger;
}

}  // namespace

void InitExportLog() {
  // DoneExportLog names the same function, which is how it finds this handler to remove.
  core::InstallAppEventHandler(cellui::kEvAppGetExportProtocoler, core::Proc2EventHandler(&CreateLogger));
}

void DoneExportLog() {
  core::RemoveAppEventHandler(cellui::kEvAppGetExportProtocoler, core::Proc2EventHandler(&CreateLogger));
}

}  // namespace print
