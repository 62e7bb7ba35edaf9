/*
 * Saves the records a table selection holds as a list of their key values, kept in a store
 * database of its own, and later applies such a list to a selection of the same table. SaveSelect
 * runs an input operation on the content table through a data changer; the changer's handler
 * writes the key table first and lets the content record that names it follow, dropping the key
 * table if the record is not stored. RestoreSelect goes the other way, from a picked content
 * record to its key table. InitSaveSelect has to come first, since it installs the application
 * handler that attaches the changer's handler.
 */
#include "browsers/save_select.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "browsers/sel_browser.h"
#include "cellui/application.h"
#include "cellui/hot_keys.h"
#include "cellui/local_menu.h"
#include "core/clock.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/files.h"
#include "core/format.h"
#include "core/owned.h"
#include "core/progress.h"
#include "dblayer/batch_ops.h"
#include "dblayer/db_api.h"
#include "dblayer/db_errors.h"
#include "dblayer/dbms.h"
#include "dblayer/field_types.h"
#include "dblayer/schema_file.h"
#include "dblayer/tab_select.h"
#include "dblayer/table_files.h"
#include "dblayer/table_maint.h"
#include "dblayer/zn_table.h"
#include "platform/env.h"
#include "project/rights.h"

namespace browsers {

VT_DEFINE_CLASS(tbhSaveSelect, core::tSObject, 0)
VT_DEFINE_CLASS(tdchSaveSelect, core::tSObject, 0)

namespace {

constexpr uint32_t kKeyTableNames = 10000000;  // "$" and 7 digits
// Counted from the start of the copy, so a selection copied within two seconds shows no progress
// window.
constexpr uint32_t kProgressDelayMillis = 2000;
// DelUnusedSavedSel compares these with an extension that went through FoldName, so a new entry
// must be written in the folded form or it never matches.
constexpr const char* kKeyTableExtensions[] = {".ZAS", ".ZDT", ".ZDN", ".ZDR", ".ZNB"};

// Empty stands for the current directory, which is then looked up at every call rather than
// remembered.
std::string g_work_dir;
std::mt19937 g_names;
bool g_seeded = false;

// Cuts at the first NUL, then strips spaces at both ends: "  $0000042 " gives "$0000042". For text
// of spaces alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
// erased.
std::string Trimmed(std::string text) {
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
  return text;
}

std::string WorkDir() {
  return g_work_dir.empty() ? core::CurrentDirectory() : g_work_dir;
}

// A failed lookup counts as no directory, so a missing name and an unreadable one give the same
// answer; IsFile does likewise.
bool IsDirectory(const std::string& name) {
  platform::FileInfo info;
  return platform::GetEnv().GetFileInfo(name, &info) == 0 && info.directory;
}

bool IsFile(const std::string& name) {
  platform::FileInfo info;
  return platform::GetEnv().GetFileInfo(name, &info) == 0 && !info.directory;
}

dblayer::TSubSchema* DescriptionOf(dblayer::tTable* table) {
  dblayer::tAHandler* h = table != nullptr ? table->Handler() : nullptr;
  return h != nullptr ? h->Schema() : nullptr;
}

// The store, opened as a database of its own; made first when asked and missing.
core::Owned<dblayer::TSubd> OpenStore(bool make) {
  const std::string file = SaveSelFile();
  if (!IsFile(file)) {
    // Reading paths pass make as false and take null as "nothing saved yet", so looking for a
    // saved selection leaves no folder or file behind.
    if (!make) return nullptr;
    const std::string folder = SaveSelFolder();
    // The folder has to exist before SchemaDefWrite puts the description file into it.
    if (!IsDirectory(folder) && platform::GetEnv().CreateDirectory(folder) != 0)
      core::RaiseLogged(core::Format(kMsgSaveNoFolder, folder.c_str()));
    core::Owned<dblayer::TSchemaDef> def(MakeSaveSelSchema());
    def->PutDataBasePath(folder);
    dblayer::SchemaDefWrite(file, *def);
  }
  return core::Owned<dblayer::TSubd>(dblayer::DataBaseOpen(file, false));
}

constexpr uint8_t kContentRights = 0x06;  // change and delete

dblayer::TSubSchema* ContentOf(dblayer::tASubd* db) {
  return db != nullptr ? db->Schema()->FindSubSchemaAddr(kSaveSelContent) : nullptr;
}

// The content table, its files made when asked and missing; none without them.
core::Owned<dblayer::tTable> OpenContent(dblayer::tASubd* db, bool make) {
  // Null here means the store's description knows no content table at all, which making files
  // could not cure.
  dblayer::TSubSchema* sub = ContentOf(db);
  if (sub == nullptr) return nullptr;
  if (!dblayer::ExistTable(true, *sub)) {
    if (!make) return nullptr;
    const int code = dblayer::CreateTable(true, *sub);
    if (code < 0) dblayer::RaiseZnResult(code, kSaveSelContent);
  }
  // The service window edits comments and deletes saved selections (stores written before
  // said nothing of it); new ones come only from a browser's save.
  sub->PutSubFlag(uint8_t(sub->GetSubFlag() | kContentRights));
  return core::Owned<dblayer::tTable>(db->GetSubTable(kSaveSelContent));
}

// Reads through ItemGet, so the table's record buffer is left on the last item; callers needing a
// certain record must read it again afterwards.
std::vector<std::string> KeyTablesInUse(dblayer::tTable* content) {
  std::vector<std::string> names;
  const int field = content->Rec()->FieldFromName(kSaveSelStoredIn);
  if (field <= 0) return names;
  for (int32_t i = 1; i <= content->tItemNum(); ++i) {
    content->ItemGet(i);
    names.push_back(Trimmed(content->Rec()->GetAsStringByNumber(field)));
  }
  return names;
}

// Draws until the number is not named by a content record. The padding keeps each name at 8
// characters, as IsKeyTableName requires: 42 becomes "$0000042". Files left under a drawn name are
// not looked at here; DoSaveSelect removes them before it creates its own.
std::string DrawKeyTableName(dblayer::tTable* content) {
  if (!g_seeded) SeedKeyTableNames();
  const std::vector<std::string> used = KeyTablesInUse(content);
  for (;;) {
    const std::string name = core::Format("$%07u", unsigned(g_names() % kKeyTableNames));
    if (std::find(used.begin(), used.end(), name) == used.end()) return name;
  }
}

// The field type of the engine's type class and element length: the key table's field as
// its files have it.
std::optional<std::pair<uint8_t, uint16_t>> TypeOfElement(const engine::tElemDesc& e) {
  // The element of a character field is one byte longer than the field's size: an element of 9
  // bytes gives size 8. Below 2 bytes there would be no room for a character.
  if (e.type == dblayer::FieldTypeConv(dblayer::ftAsciz)) {
    if (e.size < 2) return std::nullopt;
    return std::make_pair(uint8_t(dblayer::ftAsciz), uint16_t(e.size - 1));
  }
  // A type is accepted only when both its engine class and its length at size 10 agree with the
  // element, so a type of the right class but another length is passed over and the search goes
  // on.
  for (uint8_t type = 2; type <= 20; ++type) {
    if (dblayer::FieldTypeConv(type) != e.type) continue;
    dblayer::tpSchemaField probe;
    probe.PutFieldType(type);
    probe.PutFieldSize(10);
    if (probe.GetFieldLength() == e.size) return std::make_pair(type, uint16_t(10));
  }
  return std::nullopt;
}

// A key table described in the store's description in memory for as long as it lives.
class KeyTable {
 public:
  // Creates nothing yet: Describe or DescribeFromFiles must be called before Sub or DeleteFiles is
  // used. The database is only borrowed and has to outlive this object.
  KeyTable(dblayer::tASubd* db, const std::string& name) : db_(db), name_(name) {}
  ~KeyTable() {
    // The table's description goes before the field it refers to. The field is dropped only if
    // this object created it; one found already in the store's description stays. The table's
    // files are not touched here.
    dblayer::DropSubSchema(sub_, false);
    if (!field_.empty()) dblayer::DropSchemaFieldEx(db_, field_);
  }
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;

  void Describe(uint8_t type, uint16_t size) {
    dblayer::TSchemaDef* def = db_->Schema();
    // The field is created only when the description has none of that name; field_ stays empty
    // otherwise, which tells the destructor to leave it alone.
    const std::string field = KeyTableFieldName(name_);
    dblayer::tpSchemaField* f = def->FindFieldAddr(field);
    if (f == nullptr) {
      f = dblayer::CreateSchemaField(def, field, field, type, size, 0, "");
      field_ = field;
    }
    sub_ = dblayer::CreateSubSchema(def, name_, name_, "");
    sub_->PutModeOpen(3);
    dblayer::CreateSubSchemaField(sub_, f, kSaveSelKeyFlags, "", "");
  }
  // From the table's own files; false when they are missing or hold no field.
  bool DescribeFromFiles() {
    // The table is described before the files are looked for, because ExistTable and ReadTableDef
    // work from a description. On a false return that description remains until the destructor
    // takes it away.
    dblayer::TSchemaDef* def = db_->Schema();
    sub_ = dblayer::CreateSubSchema(def, name_, name_, "");
    sub_->PutModeOpen(3);
    if (!dblayer::ExistTable(true, *sub_)) return false;
    const std::vector<engine::tElemDesc> elements = dblayer::ReadTableDef(*sub_);
    if (elements.empty()) return false;
    // Kept as the files have it, so that RestoreSelect can compare the stored type and length with
    // the table's present key field.
    element_ = elements.front();
    const auto type = TypeOfElement(element_);
    if (!type) return false;
    const std::string field = KeyTableFieldName(name_);
    dblayer::tpSchemaField* f = def->FindFieldAddr(field);
    if (f == nullptr) {
      f = dblayer::CreateSchemaField(def, field, field, type->first, type->second, 0, "");
      field_ = field;
    }
    dblayer::CreateSubSchemaField(sub_, f, kSaveSelKeyFlags, "", "");
    return true;
  }
  dblayer::TSubSchema* Sub() const { return sub_; }
  const engine::tElemDesc& Element() const { return element_; }
  const std::string& Name() const { return name_; }
  // The database closes its use of the table before the files are deleted. Needs a description
  // made by one of the two describing methods; a negative code from the deletion is raised.
  void DeleteFiles() {
    db_->SubSchemaClose(name_);
    const int code = dblayer::DeleteTable(true, *sub_);
    if (code < 0) dblayer::RaiseZnResult(code, name_);
  }

 private:
  dblayer::tASubd* db_;
  std::string name_;
  std::string field_;
  dblayer::TSubSchema* sub_ = nullptr;
  engine::tElemDesc element_;
};

// Shared by DoSaveSelect and FillKey: its address goes through LoadRecords and comes back as the
// event's data, so it must live until the batch ends.
struct CopyState {
  dblayer::tTable* keys = nullptr;
  int key_field = 0;
  int32_t count = 0;
  uint32_t started = 0;
  core::Owned<core::tProgress> progress;
  // Set only by FillKey, which lets DoSaveSelect tell the user's cancel in the progress window
  // from an interrupt raised elsewhere.
  bool cancelled = false;
};

// Called by the batch for a record to be added; fills it from the key list's item at the same
// position and answers whether to write it or stop.
void FillKey(core::tEventCall& call) {
  auto* e = static_cast<dblayer::tBatchRecordEvent*>(call.Data);
  auto* state = static_cast<CopyState*>(e->data);
  if (!state->progress && core::GetTickCount() - state->started >= kProgressDelayMillis)
    state->progress.reset(core::CreateProgressWindowDef(kSaveSelProgressTitle, kSaveSelProgressTitle));
  // Positions count from 1, so the ratio is that of the records already done: at position 51 of
  // 200 it is 50 / 200 = 0.25. The batch runs only for a count above 0, so the division has a
  // divisor.
  if (state->progress && !state->progress->UpdateRatio(float(e->position - 1) / float(state->count))) {
    state->cancelled = true;
    e->status = dblayer::kBatchStop;
    return;
  }
  state->keys->ItemGet(e->position);
  dblayer::tIARecord* from = state->keys->Rec();
  // The bytes are copied without conversion, so field 1 of the key table must have the type and
  // length of the source key; KeyFieldType chooses its size for that.
  std::vector<uint8_t> value(from->FieldLen(state->key_field));
  from->GetField(state->key_field, value.data());
  e->record->SetField(1, value.data());
  e->status = dblayer::kBatchWrite;
}

// The type and length the key table's field takes from the table's key field.
std::pair<uint8_t, uint16_t> KeyFieldType(dblayer::tTable* table, int key) {
  // Looks for the declared size that yields the key's length in bytes. The length itself is tried
  // first, then one less for types that add a byte: a character key of 9 bytes takes size 8.
  // Failing both, size 10 is used, the one TypeOfElement probes with.
  dblayer::tIARecord* rec = table->OwnPIRec();
  const uint8_t type = rec->FieldType(key);
  const uint32_t length = rec->FieldLen(key);
  dblayer::tpSchemaField probe;
  probe.PutFieldType(type);
  probe.PutFieldSize(uint16_t(length));
  if (probe.GetFieldLength() == length) return {type, uint16_t(length)};
  probe.PutFieldSize(uint16_t(length - 1));
  if (probe.GetFieldLength() == length) return {type, uint16_t(length - 1)};
  return {type, 10};
}

// Makes the key table of the source table's selection and fills the content record.
void DoSaveSelect(dblayer::tTable* source, dblayer::tIARecord* record, dblayer::tTable* content) {
  // The store is reached through the content table's description, as the source table belongs to
  // another database.
  dblayer::tASubd* db = dblayer::GetOwnDataBase(DescriptionOf(content));
  auto* selection = dynamic_cast<dblayer::TTabSelect1*>(source);
  const int key = FindUKey(source);
  if (db == nullptr || selection == nullptr || key <= 0) core::RaiseLogged(kMsgSaveAddFailed);
  const std::string key_name = source->OwnPIRec()->FieldName(key);
  const std::string name = DrawKeyTableName(content);
  // Describes the new table only while this function runs. On leaving, the description is
  // withdrawn even after success, and the files stay behind as the saved list.
  KeyTable table(db, name);
  const auto type = KeyFieldType(source, key);
  table.Describe(type.first, type.second);
  bool made = false;
  try {
    core::Owned<dblayer::tTable> keys(selection->KeyList(key_name));
    if (keys == nullptr) core::RaiseLogged(kMsgSaveAddFailed);
    // The drawn name is free among the content records, so files found under it belong to no saved
    // selection and make way for the new ones.
    if (dblayer::ExistTable(true, *table.Sub())) table.DeleteFiles();
    const int code = dblayer::CreateTable(true, *table.Sub());
    if (code < 0) dblayer::RaiseZnResult(code, name);
    // Set only after the creation succeeded, so the cleanup below deletes just the files made by
    // this call.
    made = true;
    CopyState state;
    state.keys = keys.get();
    state.key_field = keys->Rec()->FieldFromName(key_name);
    state.count = keys->tItemNum();
    state.started = core::GetTickCount();
    if (state.key_field <= 0) core::RaiseLogged(kMsgSaveAddFailed);
    // An empty selection skips the copy and is still saved, as a key table without records.
    if (state.count > 0) {
      core::Owned<dblayer::tTable> target(db->GetSubTable(name));
      core::Owned<dblayer::tBatchAdd> batch(dblayer::CreateBatchAdd(target.get()));
      core::InstallEventHandler(batch.get(), dblayer::kEvBatchAddRecord, core::Proc2EventHandler(&FillKey));
      try {
        batch->LoadRecords(state.count, &state);
      } catch (const core::EUserInterrupt&) {
        // A cancel from the progress window is held back here and turned into a failed save below;
        // an interrupt from any other source goes on unchanged.
        if (!state.cancelled) throw;
      }
    }
    state.progress.reset();
    // A copy the user broke off is no saved selection.
    if (state.cancelled) core::RaiseLogged(kMsgSaveAddFailed);
    db->SubSchemaClose(name);
  } catch (...) {
    if (made) {
      // A failure of the cleanup is swallowed, so the caller gets the error that broke the save.
      try {
        table.DeleteFiles();
      } catch (...) {
      }
    }
    throw;
  }
  // The record is filled only once the key table is complete. The name is cut to the 8 characters
  // its field holds, and RestoreSelect cuts in the same way before comparing.
  record->SetAsString(kSaveSelTable, dblayer::GetSubName(source).substr(0, 8));
  record->SetAsString(kSaveSelKey, key_name);
  record->SetAsString(kSaveSelStoredIn, name);
  const uint16_t today = core::Today();
  record->SetField(record->FieldFromNameE(kSaveSelDate), &today);
}

// Deletes the files of a key table: only of a name a key table may have, only in the store.
void DropKeyTable(dblayer::tTable* content, const std::string& name) {
  // Returns quietly for a name of another form or for missing files, so calling it again for the
  // same table does nothing. A deletion that fails raises.
  dblayer::tASubd* db = dblayer::GetOwnDataBase(DescriptionOf(content));
  if (db == nullptr || !IsKeyTableName(name)) return;
  KeyTable table(db, name);
  if (table.DescribeFromFiles()) table.DeleteFiles();
}

// The stored record of the changer's number read into the content table's buffer; false when
// there is none.
bool ReadStored(dblayer::tTable* content, int32_t number) {
  // The number is physical, not a position in the current selection, hence phItemGet. Success
  // replaces the content table's record buffer, where callers then read the stored values.
  auto* z = dynamic_cast<dblayer::TZnTable*>(content);
  if (z == nullptr || number <= 0) return false;
  z->phItemGet(uint32_t(number));
  return true;
}

// The interactive behaviour behind save, restore and service, gathered in replaceable functions so
// that the rest of the code never opens a dialog itself.
tSaveSelServices DefaultServices() {
  tSaveSelServices s;
  s.Comment = [](std::string& comment) {
    return cellui::InputBox(kSaveSelCommentTitle, kSaveSelCommentLabel, comment, 0,
                            uint8_t(kSaveSelCommentLength)) == cellui::cmOK;
  };
  // Answers with a physical record number, or 0 when nothing was chosen, the desktop is missing or
  // the window could not be made.
  s.Pick = [](dblayer::tTable* offered) -> int32_t {
    cellui::TDeskTop* desk = cellui::Desktop();
    if (desk == nullptr) return 0;
    cellui::tRect r;
    desk->GetExtent(r);
    core::tRect_Grow(r, -1, -1);
    // The window takes a copy of the offered records: the caller keeps its table.
    auto* select = dynamic_cast<dblayer::tTabSelect*>(offered);
    dblayer::tTable* copy = select != nullptr ? select->CopyTable() : nullptr;
    if (copy == nullptr) return 0;
    cellui::tWindow* win = GetZnSBrWindow(r, kSaveSelPickTitle, 0, copy);
    if (win == nullptr) return 0;
    tZnBrowser* browser = nullptr;
    for (cellui::tView* v = win->First(); v != nullptr && browser == nullptr; v = v->NextView())
      browser = dynamic_cast<tZnBrowser*>(v);
    int32_t chosen = 0;
    if (desk->ExecView(win) == cellui::cmOK && browser != nullptr) {
      auto* z = dynamic_cast<dblayer::TAZnTable*>(browser->GetData());
      // The browser's line is a position within the copy. It is turned into a physical number,
      // which means the same record in the caller's table, and this must happen before the window
      // and its data are destroyed.
      if (z != nullptr && z->tItemNum() > 0) chosen = dblayer::posLogToPhys(z, browser->CurrentLine());
    }
    cellui::DestroyView(win);
    return chosen;
  };
  // Takes over the content table: it is disposed of here when there is no desktop to show it on,
  // and handed to the window otherwise.
  s.Service = [](dblayer::tTable* content) {
    cellui::TDeskTop* desk = cellui::Desktop();
    if (desk == nullptr) {
      core::DisposeObject(content);
      return;
    }
    dblayer::TSubSchema* sub = DescriptionOf(content);
    const std::string title = sub != nullptr ? std::string(sub->GetSubSchemaTitle()) : kSaveSelContent;
    cellui::tRect r;
    desk->GetExtent(r);
    cellui::tWindow* win = GetZnSBrWindow(r, title, 0, content);
    if (win == nullptr) return;
    desk->ExecView(win);
    cellui::DestroyView(win);
  };
  s.Message = [](const std::string& text) {
    cellui::MessageBoxSt(text, cellui::mfInformation | cellui::mfOKButton);
  };
  return s;
}

tSaveSelServices& Services() {
  // Built at the first use and shared from then on; ScopedSaveSelServices changes this same
  // object.
  static tSaveSelServices services = DefaultServices();
  return services;
}

// The other handlers run first, so that a changer they refused is left alone. Find keeps a changer
// from getting a second handler, which would make a second key table for one input. The new object
// is held by no one here: it closes itself with the changer.
void hnd_PrepareDataChanger(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<dblayer::tEvent_DataChangerCreate*>(call.Data);
  if (e == nullptr || e->Changer == nullptr || e->Refused != 0) return;
  if (dblayer::NameCompare(dblayer::GetSubName(e->Table), kSaveSelContent) != 0) return;
  if (tdchSaveSelect::Find(e->Changer) == nullptr) new tdchSaveSelect(e->Changer);
}

// Calls of InitSaveSelect not yet matched by DoneSaveSelect; the application handler is installed
// while this is above 0.
int g_started = 0;

}  // namespace

// ---- Setting ---------------------------------------------------------------------------------

void SetSaveSelWorkDir(std::string_view directory) {
  g_work_dir = std::string(directory);
}

std::string SaveSelFolder() {
  std::string dir = WorkDir();
  // The separator is added only when missing, so "/data" and "/data/" lead to the same folder.
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + kSaveSelFolder;
}

std::string SaveSelFile() {
  return SaveSelFolder() + "/" + kSaveSelFile;
}

dblayer::TSchemaDef* MakeSaveSelSchema() {
  using namespace dblayer;
  // Owned until the release at the end, so a failure midway frees the half-built description;
  // after that the caller owns it.
  core::Owned<TSchemaDef> def(new TSchemaDef());
  def->PutDataBaseName(kSaveSelDataBase);
  def->PutDataBaseTitle("");
  tpSchemaField* table = CreateSchemaField(def.get(), kSaveSelTable, kSaveSelTable, ftAsciz, 8, 0, "");
  tpSchemaField* key = CreateSchemaField(def.get(), kSaveSelKey, kSaveSelKey, ftAsciz, 10, 0, "");
  tpSchemaField* comment =
      CreateSchemaField(def.get(), kSaveSelComment, "Комментарий", ftAsciz, kSaveSelCommentLength, 0, "");
  // Eight characters hold a key table's name exactly: "$" and 7 digits.
  tpSchemaField* stored = CreateSchemaField(def.get(), kSaveSelStoredIn, kSaveSelStoredIn, ftAsciz, 8, 0, "");
  tpSchemaField* date = CreateSchemaField(def.get(), kSaveSelDate, kSaveSelDate, ftDate, 10, 0, "");
  TSubSchema* content = CreateSubSchema(def.get(), kSaveSelContent, "Сохраненные выборки", "");
  content->PutModeOpen(3);
  CreateSubSchemaField(content, table, kSaveSelNameFlags, "", "");
  CreateSubSchemaField(content, key, kSaveSelNameFlags, "", "");
  CreateSubSchemaField(content, comment, kSaveSelCommentFlags, "", "");
  CreateSubSchemaField(content, stored, kSaveSelNameFlags, "", "");
  CreateSubSchemaField(content, date, kSaveSelDateFlags, "", "");
  return def.release();
}

// Goes through all fields for a main one before it looks for a unique one, so a main field 5 wins
// over a unique field 2. The result 0 means the table has no key to save by; the menu, the browser
// handler and SaveSelect all test for it.
int FindUKey(dblayer::tTable* table) {
  dblayer::tIARecord* rec = table != nullptr ? table->OwnPIRec() : nullptr;
  if (rec == nullptr) return 0;
  for (uint32_t flag : {dblayer::kFieldMain, dblayer::kFieldUnique})
    for (int n = 1; n <= rec->FieldNum(); ++n)
      if (rec->FieldSpecific(n) & flag) return n;
  return 0;
}

// Stands between a name read from a content record and the opening or deletion of files:
// "$0000042" passes, "$42" and "$00000A2" do not.
bool IsKeyTableName(std::string_view name) {
  if (name.size() != 8 || name[0] != '$') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Prefixes the table's name less its last character: "$1234567" gives "К$123456". Making the key
// table and restoring from it both take the field name from here, so a change would leave the
// lists already saved unreadable by name.
std::string KeyTableFieldName(std::string_view key_table) {
  std::string name = "К";
  name += key_table.substr(0, key_table.empty() ? 0 : key_table.size() - 1);
  return name;
}

void SeedKeyTableNames() {
  uint32_t seed = 0;
  // The clock serves when no random bytes are to be had. A repeated sequence does no harm to
  // uniqueness, as DrawKeyTableName checks each name against those in use.
  if (platform::GetEnv().RandomBytes(&seed, sizeof seed) != 0)
    seed = uint32_t(platform::GetEnv().WallMillis());
  g_names.seed(seed);
  g_seeded = true;
}

tSaveSelServices& SaveSelServices() {
  return Services();
}

// Keeps the whole set and replaces only the functions given, so an empty member leaves the present
// one in force. Nested objects must end in reverse order, because each puts back the set it found.
ScopedSaveSelServices::ScopedSaveSelServices(const tSaveSelServices& services) : saved_(Services()) {
  if (services.Comment) Services().Comment = services.Comment;
  if (services.Pick) Services().Pick = services.Pick;
  if (services.Service) Services().Service = services.Service;
  if (services.Message) Services().Message = services.Message;
}

ScopedSaveSelServices::~ScopedSaveSelServices() {
  Services() = saved_;
}

// ---- Save and restore ------------------------------------------------------------------------

bool SaveSelect(dblayer::tTable* table) {
  if (FindUKey(table) <= 0) return false;
  core::Owned<dblayer::TSubd> db = OpenStore(true);
  if (db == nullptr) return false;
  dblayer::TSubSchema* sub = ContentOf(db.get());
  int32_t added = 0;
  {
    // This block ends the changer and then the content table before the table is closed and packed
    // below, which needs it out of use.
    core::Owned<dblayer::tTable> content = OpenContent(db.get(), true);
    if (content == nullptr) return false;
    std::string comment;
    // Asked before the key table is made, so backing out here costs no copying and leaves no list
    // behind.
    if (!Services().Comment || !Services().Comment(comment)) return false;
    core::Owned<dblayer::tData_Changer> changer(project::chnCreate(content.get()));
    tdchSaveSelect* handler = tdchSaveSelect::Find(changer.get());
    if (handler == nullptr) return false;
    changer->start_Change_Rec(project::kOpInput);
    // Must be set before chnDoChange: the change event raised there reaches hnd_ChangeRec, which
    // takes the selection from Source and fails without it.
    handler->Source = table;
    changer->WorkRecord()->SetAsString(kSaveSelComment, comment.substr(0, kSaveSelCommentLength));
    project::chnDoChange(changer.get(), project::kOpInput);
    // Read while the changer still lives; a number above 0 is what the function reports as a saved
    // selection.
    added = changer->Number();
  }
  // The content table packed in place, so that its records stay in one file.
  db->SubSchemaClose(kSaveSelContent);
  const int code = dblayer::CompressTable(true, *sub);
  if (code < 0) dblayer::RaiseZnResult(code, kSaveSelContent);
  return added > 0;
}

bool RestoreSelect(dblayer::tTable* table) {
  // False means there is nothing to apply or nothing was chosen, and the table is left as it was.
  // A saved list that no longer fits the table's key raises instead, with a message naming table
  // and key.
  auto* selection = dynamic_cast<dblayer::TTabSelect1*>(table);
  if (selection == nullptr) return false;
  core::Owned<dblayer::TSubd> db = OpenStore(false);
  if (db == nullptr) return false;
  core::Owned<dblayer::tTable> content = OpenContent(db.get(), false);
  if (content == nullptr) return false;
  auto* offered = dynamic_cast<dblayer::TAZnTable*>(content.get());
  if (offered == nullptr) return false;
  const std::string name = dblayer::GetSubName(table).substr(0, 8);
  const int table_field = offered->Rec()->FieldFromName(kSaveSelTable);
  struct Wanted {
    std::string name;
    int field;
  } wanted{name, table_field};
  // The filter gets this one column, so its callback reads field 1 of the record it is given, not
  // the field's number in the content table.
  const uint32_t columns[] = {uint32_t(table_field)};
  dblayer::Filter(offered, columns, 0, &wanted, [](void* data, dblayer::tIARecord* rec) {
    auto* w = static_cast<Wanted*>(data);
    return dblayer::NameCompare(Trimmed(rec->GetAsStringByNumber(1)), w->name) == 0 ? 1 : 0;
  });
  if (offered->tItemNum() == 0) {
    if (Services().Message) Services().Message(kMsgNoSavedForTable);
    return false;
  }
  const int32_t picked = Services().Pick ? Services().Pick(offered) : 0;
  if (picked <= 0) return false;
  if (!ReadStored(offered, picked)) return false;
  const std::string stored = Trimmed(offered->Rec()->GetAsString(kSaveSelStoredIn));
  const std::string key_name = Trimmed(offered->Rec()->GetAsString(kSaveSelKey));
  if (stored.empty() || key_name.empty()) return false;
  // The key is looked up by name, so a field that has moved within the table since the save is
  // still found.
  const int key = table->Rec()->FieldFromName(key_name);
  if (key <= 0) core::RaiseLogged(core::Format(kMsgSaveKeyMissing, name.c_str(), key_name.c_str()));
  if (!IsKeyTableName(stored)) return false;
  KeyTable keys(db.get(), stored);
  if (!keys.DescribeFromFiles()) return false;
  const uint8_t type = dblayer::FieldTypeConv(table->Rec()->FieldType(key));
  // Both the engine type and the length must agree, since stored keys are raw bytes: a character
  // key widened from 8 to 10 has 11 bytes against the stored 9 and is refused.
  if (keys.Element().type != type || keys.Element().size != table->Rec()->FieldLen(key))
    core::RaiseLogged(core::Format(kMsgSaveTypeChanged, name.c_str(), key_name.c_str()));
  core::Owned<dblayer::tTable> list(db->GetSubTable(stored));
  auto* list_selection = dynamic_cast<dblayer::TTabSelect1*>(list.get());
  if (list_selection == nullptr) return false;
  selection->TransferPrim(1, KeyTableFieldName(stored), list_selection, key_name);
  // The list gives up the key table before the database closes it.
  list.reset();
  db->SubSchemaClose(stored);
  return true;
}

void SavedSelectsService() {
  // A missing store, a missing content table and an empty one all end in the same message, and
  // none of them creates anything.
  core::Owned<dblayer::TSubd> db = OpenStore(false);
  core::Owned<dblayer::tTable> content = db != nullptr ? OpenContent(db.get(), false) : nullptr;
  if (content == nullptr || content->tItemNum() == 0) {
    if (Services().Message) Services().Message(kMsgNoSavedSelects);
    return;
  }
  // Ownership passes to the service. The store is closed when this function returns, so the
  // service must be done with the table by then; the default one runs its window modally.
  if (Services().Service) Services().Service(content.release());
}

// Removes key table files that no content record names, such as those left when a deletion failed
// after its record was gone. The report is optional and gets one line for each file tried.
void DelUnusedSavedSel(const tSavedSelReport& report) {
  const std::string folder = SaveSelFolder();
  if (!IsDirectory(folder)) return;
  std::set<std::string> used{kSaveSelContent};
  if (IsFile(SaveSelFile())) {
    // A store that cannot be read tells nothing of what is in use: nothing is deleted then.
    try {
      core::Owned<dblayer::TSubd> db = OpenStore(false);
      core::Owned<dblayer::tTable> content = db != nullptr ? OpenContent(db.get(), false) : nullptr;
      // Names are folded here and again for the files below, so case makes no difference. Without
      // a content table nothing is in use, and all files of the right form are deleted.
      if (content != nullptr)
        for (const std::string& name : KeyTablesInUse(content.get())) used.insert(dblayer::FoldName(name));
    } catch (const std::exception&) {
      return;
    }
  }
  std::vector<platform::DirEntry> entries;
  platform::Env& env = platform::GetEnv();
  if (env.ListDirectory(folder, &entries) != 0) return;
  // Sorted so that the order of the report does not depend on how the system lists the folder.
  std::sort(entries.begin(), entries.end(),
            [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  for (const platform::DirEntry& e : entries) {
    if (e.info.directory || e.info.symlink || e.name.empty() || e.name[0] != '$') continue;
    // Split at the last dot: "$0000042.ZDT" gives the extension ".ZDT" and the table "$0000042".
    // The store's own files fall out by the leading "$" or the extension.
    const size_t dot = e.name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string ext = dblayer::FoldName(e.name.substr(dot));
    if (std::none_of(std::begin(kKeyTableExtensions), std::end(kKeyTableExtensions),
                     [&](const char* x) { return ext == x; }))
      continue;
    if (used.count(dblayer::FoldName(e.name.substr(0, dot))) != 0) continue;
    const std::string path = folder + "/" + e.name;
    const bool deleted = env.DeleteFile(path) == 0;
    if (report)
      report(path + (deleted ? " - удален успешно." : " - попытка удаления неудачна."));
  }
}

// ---- The browser's handler -------------------------------------------------------------------

tbhSaveSelect::tbhSaveSelect(tZnBrowser* browser) : Browser(browser) {
  // The browser's close event also ends this object, which is why BrwInstallSaveSelect can create
  // it without anyone keeping it.
  core::InstallEventHandler(browser, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(browser, cellui::kEvBuildLocalMenu,
                            core::tEventHandler::Of<&tbhSaveSelect::hnd_BuildLocalMenu>(this));
  core::InstallEventHandler(browser, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tbhSaveSelect::hnd_HandleEvent>(this));
  cellui::AddLongHotKey(browser, std::string(1, char(cellui::kbCtrl)) + "SS", cmSaveSelect);
  cellui::AddLongHotKey(browser, std::string(1, char(cellui::kbCtrl)) + "SL", cmRestoreSelect);
}

void tbhSaveSelect::hnd_BuildLocalMenu(core::tEventCall& call) {
  // The others build the menu first, so that the selection submenu can be found in it.
  core::PassEvent(call);
  auto** chain = static_cast<cellui::TMenuItem**>(call.Data);
  if (chain == nullptr || Browser == nullptr || FindUKey(Browser->GetData()) <= 0) return;
  // Points at the link to extend, not at an item, so an empty menu needs no special case: the new
  // items then become its head. If a submenu with the selection help context exists, they go to
  // its end, otherwise to the end of the menu itself.
  cellui::TMenuItem** tail = chain;
  for (cellui::TMenuItem* item = *chain; item != nullptr; item = item->Next)
    if (item->SubMenu != nullptr && item->HelpCtx == kHelpSelectionMenu) {
      tail = &item->SubMenu->Items;
      break;
    }
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = cellui::NewLine(
      cellui::NewItem(kMenuSaveSelect, "Ctrl+S+S", 0, cmSaveSelect, kHelpSaveSelect,
                      cellui::NewItem(kMenuRestoreSelect, "Ctrl+S+L", 0, cmRestoreSelect,
                                      kHelpRestoreSelect, cellui::NewLine(nullptr))));
}

void tbhSaveSelect::hnd_HandleEvent(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e == nullptr || e->What != cellui::evCommand || Browser == nullptr) return;
  if (e->Command != cmSaveSelect && e->Command != cmRestoreSelect) return;
  // Copied before ClearEvent, which may change the event. The event is cleared even if the save or
  // restore then fails or is cancelled.
  const uint16_t command = e->Command;
  Browser->ClearEvent(*e);
  if (command == cmSaveSelect) {
    SaveSelect(Browser->GetData());
  } else if (RestoreSelect(Browser->GetData())) {
    // A restore can change the number of records, so the browser's limit is taken anew before it
    // is drawn. A save leaves the selection alone and needs neither.
    Browser->SetLimit_FromData();
    Browser->DrawView();
  }
}

tbhSaveSelect* BrwInstallSaveSelect(tZnBrowser* browser) {
  if (browser == nullptr || FindUKey(browser->GetData()) <= 0) return nullptr;
  return new tbhSaveSelect(browser);
}

// ---- The content table's changer -------------------------------------------------------------

tdchSaveSelect::tdchSaveSelect(dblayer::tData_Changer* changer) : Changer(changer) {
  core::InstallEventHandler(changer, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(changer, kEvFindSaveSelect, core::tEventHandler::Of<&tdchSaveSelect::hnd_Find>(this));
  core::InstallEventHandler(changer, dblayer::kEvDcChangeRec,
                            core::tEventHandler::Of<&tdchSaveSelect::hnd_ChangeRec>(this));
}

// Asks by an event that the handler answers with its own address; null when no such handler is
// attached.
tdchSaveSelect* tdchSaveSelect::Find(dblayer::tData_Changer* changer) {
  tdchSaveSelect* found = nullptr;
  if (changer != nullptr) core::SendEvent(changer, kEvFindSaveSelect, &found);
  return found;
}

void tdchSaveSelect::hnd_Find(core::tEventCall& call) {
  if (call.Data != nullptr) *static_cast<tdchSaveSelect**>(call.Data) = this;
  call.Handled = true;
}

void tdchSaveSelect::hnd_ChangeRec(core::tEventCall& call) {
  const int op = call.Data != nullptr ? *static_cast<int16_t*>(call.Data) : 0;
  dblayer::tIARecord* work = Changer != nullptr ? Changer->WorkRecord() : nullptr;
  dblayer::tTable* content = Changer != nullptr ? Changer->Table() : nullptr;
  if (work == nullptr || content == nullptr) return core::PassEvent(call);
  switch (op) {
    case project::kOpInput: {
      // An input event arriving while one is under way goes straight on, so a nested change makes
      // no second key table.
      if (adding_) return core::PassEvent(call);
      if (Source == nullptr) core::RaiseLogged(kMsgSaveAddFailed);
      adding_ = true;
      struct tAdded {
        bool& flag;
        // Lowers the flag on every way out, exceptions included; otherwise one failed save would
        // let later inputs pass without a key table.
        ~tAdded() { flag = false; }
      } added{adding_};
      try {
        DoSaveSelect(Source, work, content);
      } catch (const core::EUserInterrupt&) {
        throw;
      } catch (const std::exception&) {
        core::RaiseLogged(kMsgSaveAddFailed);
      }
      // Taken before the event goes on, so the cleanup does not depend on what the other handlers
      // do to the work record.
      const std::string made = Trimmed(work->GetAsString(kSaveSelStoredIn));
      try {
        core::PassEvent(call);
      } catch (...) {
        // No content record names the key table: it goes.
        try {
          DropKeyTable(content, made);
        } catch (...) {
        }
        throw;
      }
      // The operation can also end without an exception and without storing anything; the key
      // table then goes too.
      if ((Changer->State() & dblayer::kDcChanged) == 0) DropKeyTable(content, made);
      return;
    }
    case project::kOpInputCopy:
      // The raise ends this case, so a refused copy does not run on into the handling of a change.
      core::RaiseLogged(kMsgSaveCopyRefused);
    case project::kOpChange:
      // Only the comment may change: the names stay those the record was saved with, so that
      // an edited record never makes a delete remove other files.
      if (ReadStored(content, Changer->Number()))
        for (const char* field : {kSaveSelTable, kSaveSelKey, kSaveSelStoredIn})
          work->SetAsString(field, content->Rec()->GetAsString(field));
      return core::PassEvent(call);
    case project::kOpDelete: {
      std::string stored;
      // The name is read before the event goes on, as the record is gone afterwards. The files
      // follow only when the record was really deleted: a failure in between leaves files that
      // DelUnusedSavedSel can remove, never a record whose list is missing.
      if (ReadStored(content, Changer->Number())) stored = Trimmed(content->Rec()->GetAsString(kSaveSelStoredIn));
      core::PassEvent(call);
      if (stored.empty() || (Changer->State() & dblayer::kDcChanged) == 0) return;
      try {
        DropKeyTable(content, stored);
      } catch (const std::exception&) {
        core::RaiseLogged(kMsgSaveDeleteFailed);
      }
      return;
    }
    default:
      return core::PassEvent(call);
  }
}

void InitSaveSelect() {
  // Only the first call installs the handler, so several users may each call this and
  // DoneSaveSelect in pairs.
  if (g_started++ > 0) return;
  if (!g_seeded) SeedKeyTableNames();
  core::InstallAppEventHandler(dblayer::kEvDcPrepare, core::Proc2EventHandler(&hnd_PrepareDataChanger));
}

void DoneSaveSelect() {
  // A call without a matching start is ignored, and the handler is removed only when the count
  // comes down to 0.
  if (g_started == 0 || --g_started > 0) return;
  core::RemoveAppEventHandler(dblayer::kEvDcPrepare, core::Proc2EventHandler(&hnd_PrepareDataChanger));
}

}  // namespace browsers
