#include "packer/bin_data_pack.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "core/coding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "dblayer/bin_data.h"
#include "dblayer/db_errors.h"
#include "dblayer/table.h"
#include "dblayer/table_access.h"
#include "dblayer/table_files.h"
#include "dblayer/table_maint.h"
#include "dblayer/temp_tables.h"
#include "dblayer/zn_table.h"
#include "engine/engine.h"
#include "packer/pack_utils.h"

namespace packer {

VT_DEFINE_CLASS(tBinDataPackInfo, core::tSObject, 0)

using namespace dblayer;

namespace {

constexpr const char* kStartField = "Нач.Данных";
constexpr const char* kVolumeField = "N файла";
constexpr const char* kSizeField = "Размер";
constexpr const char* kStoredSizeField = "СохрРазмер";
constexpr const char* kCrcField = "CRCресурса";
constexpr const char* kEngineExtensions[] = {".ZNB", ".ZAS", ".ZNN", ".ZDT", ".ZDN", ".ZDR"};

core::tStream* g_protocol = nullptr;

std::string DataBaseKey(const TSubSchema& table) {
  return table.Owner() != nullptr ? std::string(table.Owner()->GetDBCryptoKey()) : std::string();
}

std::string DirectoryPart(const std::string& full) {
  const size_t at = full.find_last_of("/\\");
  return at == std::string::npos ? std::string() : full.substr(0, at + 1);
}

bool FileThere(const std::string& name) {
  return core::SFileExistsE(name);
}

tBinDataDef& DefOf(TSubSchema* table) {
  if (tBinDataDef* def = GetBinDataDef(table)) return *def;
  auto* def = new tBinDataDef(table);
  def->AttachToTable();
  return *def;
}

// The byte position of the log's end: where the next entry will be written.
int64_t LogEnd(engine::tTableHandle handle, const std::string& name) {
  int64_t position = 0;
  std::vector<uint8_t> buffer(8 * 4096);
  for (;;) {
    const int32_t got = engine::znReadTableChanges(handle, position, buffer.data(), static_cast<int32_t>(buffer.size()));
    CheckDataBaseError(got < 0 ? got : 0, name);
    if (got == 0) return position;
  }
}

class tEngineTable {
 public:
  explicit tEngineTable(const TSubSchema& table) : name_(SubSchFullName(true, table)) {
    CheckDataBaseError(engine::znTableOpen(name_, table.GetSubSchCryptoKey(), DataBaseKey(table), handle_, 1),
                       name_);
    engine::tTableInfo info;
    const int rc = engine::znTableInfo(handle_, info);
    if (rc < 0) {
      engine::znTableClose(handle_);
      CheckDataBaseError(rc, name_);
    }
    length_ = info.record_length;
  }
  ~tEngineTable() { engine::znTableClose(handle_); }
  tEngineTable(const tEngineTable&) = delete;
  tEngineTable& operator=(const tEngineTable&) = delete;

  engine::tTableHandle Handle() const { return handle_; }
  const std::string& Name() const { return name_; }
  uint32_t Length() const { return length_; }

 private:
  std::string name_;
  engine::tTableHandle handle_ = nullptr;
  uint32_t length_ = 0;
};

// A record of the live table's layout over which an engine image is read and written.
class tRecordView {
 public:
  // A record of its own: the handler's records go when the table is closed.
  explicit tRecordView(TSubSchema* table) {
    core::Owned<tSimTable> sim(GetDBRecord(table));
    rec_.reset(sim->Rec()->CopyIRec());
    core::DisposeObject(sim);
    length_ = rec_->RecordLen();
    buffer_.assign(length_, 0);
    rec_->SetData(buffer_.data());
    start_ = rec_->FieldFromName(kStartField);
    volume_ = rec_->FieldFromName(kVolumeField);
    size_ = rec_->FieldFromName(kSizeField);
    stored_ = rec_->FieldFromName(kStoredSizeField);
    crc_ = rec_->FieldFromName(kCrcField);
  }
  ~tRecordView() {
    if (rec_ != nullptr) rec_->SetData(nullptr);
  }
  tRecordView(const tRecordView&) = delete;
  tRecordView& operator=(const tRecordView&) = delete;

  void From(const std::vector<uint8_t>& image) {
    std::copy_n(image.begin() + 3, std::min<size_t>(length_, image.size() - 3), buffer_.begin());
  }
  void To(std::vector<uint8_t>& image) {
    std::copy_n(buffer_.begin(), std::min<size_t>(length_, image.size() - 3), image.begin() + 3);
  }
  int32_t Get(int n) { return n > 0 ? rec_->GetAsIntegerByNumber(n) : 0; }
  void Set(int n, int32_t v) {
    if (n > 0) rec_->SetAsIntegerByNumber(n, v);
  }
  int32_t Start() { return Get(start_); }
  int32_t Volume() { return Get(volume_); }
  int32_t Size() { return Get(size_); }
  int32_t Stored() { return Get(stored_); }
  int32_t Crc() { return Get(crc_); }
  void SetAddress(int32_t start, int32_t volume, int32_t stored, int32_t crc) {
    Set(start_, start);
    Set(volume_, volume);
    Set(stored_, stored);
    Set(crc_, crc);
  }
  void SetSize(int32_t size) { Set(size_, size); }

 private:
  core::Owned<tIARecord> rec_;
  std::vector<uint8_t> buffer_;
  int start_, volume_, size_, stored_, crc_;
  uint32_t length_;
};

// Fills the contents rows while the live table is converted.
class thndBinDataTableConvertor : public core::tSObject {
  VT_CLASS(thndBinDataTableConvertor)
 public:
  struct Row {
    int32_t source_number = 0;
    tContentsRow contents;
  };

  thndBinDataTableConvertor() {
    core::InstallAppEventHandler(kEvTableConvertorMade,
                                 core::tEventHandler::Of<&thndBinDataTableConvertor::Bind>(this));
  }
  ~thndBinDataTableConvertor() override {
    core::RemoveAppEventHandler(kEvTableConvertorMade,
                                core::tEventHandler::Of<&thndBinDataTableConvertor::Bind>(this));
  }

  std::vector<Row> rows;

 private:
  void Bind(core::tEventCall& call) {
    auto* c = static_cast<tExtTableConvertor*>(call.Data);
    if (convertor_ != nullptr || c == nullptr) return;
    convertor_ = c;
    core::InstallEventHandler(c, kEvRecordConverted, core::tEventHandler::Of<&thndBinDataTableConvertor::Fill>(this));
    tIARecord* s = c->Source()->Rec();
    tIARecord* d = c->GetDestRec();
    src_start_ = s->FieldFromName(kStartField);
    src_volume_ = s->FieldFromName(kVolumeField);
    start_ = d->FieldFromName(kStartField);
    volume_ = d->FieldFromName(kVolumeField);
    size_ = d->FieldFromName(kSizeField);
    stored_ = d->FieldFromName(kStoredSizeField);
    crc_ = d->FieldFromName(kCrcField);
  }
  void Fill(core::tEventCall& call) {
    auto* c = static_cast<tExtTableConvertor*>(call.Data);
    tIARecord* s = c->Source()->Rec();
    tIARecord* d = c->GetDestRec();
    auto get = [](tIARecord* r, int n) { return n > 0 ? r->GetAsIntegerByNumber(n) : 0; };
    Row row;
    if (auto* zn = dynamic_cast<TAZnTable*>(c->Source())) {
      const int32_t kept = zn->tGetPos();
      zn->tGotoNum(c->CurrentRecord());
      row.source_number = zn->ConvPosToFiz();
      zn->tGotoNum(kept);
    }
    row.contents = {get(s, src_start_), get(s, src_volume_), get(d, start_), get(d, volume_),
                    get(d, size_),      get(d, stored_),     get(d, crc_)};
    rows.push_back(row);
  }

  tExtTableConvertor* convertor_ = nullptr;
  int src_start_ = -1, src_volume_ = -1, start_ = -1, volume_ = -1, size_ = -1, stored_ = -1, crc_ = -1;
};

VT_DEFINE_CLASS(thndBinDataTableConvertor, core::tSObject, 0)

void ConvertBinData(tBinDataPackInfo& info, std::string_view directory) {
  const std::string name(info.live_table->GetSubSchemaName());
  const std::string new_name(info.new_table->GetSubSchemaName());
  thndBinDataTableConvertor handler;
  uint16_t carry_problems = 0;
  int32_t written = 0, snapshot = 0;
  {
    // A description that leaves the open mode to the table has a packed table read as its
    // constant part alone: the copy must hold every record's last state, so the source is read
    // shared with its log for the conversion.
    const uint16_t mode = info.live_table->GetModeOpen();
    struct tModeBack {
      tBinDataPackInfo& info;
      std::string name;
      uint16_t mode;
      ~tModeBack() {
        try {
          info.database->SubSchemaClose(name);
        } catch (...) {
        }
        info.live_table->PutModeOpen(mode);
      }
    } mode_back{info, name, mode};
    if ((mode & 3) == 0) {
      info.database->SubSchemaClose(name);
      info.live_table->PutModeOpen(static_cast<uint16_t>(mode | 5));
    }
    core::Owned<tTable> source(info.database->GetSubTable(name));
    tTable* dest = info.database->GetSubTable(new_name);
    // The convertor takes both tables.
    core::Owned<tExtTableConvertor> c(CreateTableConvertor(
        source.release(), dest, directory, [&](uint16_t flags, int32_t record, int16_t field, tIARecord* rec) {
          carry_problems |= flags & kBinCarryProblems;
          FormProtocolMessage(flags, record, field, rec);
        }));
    // Record by record: each converted record's number in the live table is asked of the
    // source at its position, which the bulk road's reading of the whole result shuts out.
    c->ConvertTable(written, 1, false, 0);
    snapshot = c->SnapshotCount();
    core::DisposeObject(c);
  }
  info.database->SubSchemaClose(new_name);
  if (carry_problems != 0)
    core::Raise(EBinPackAbandoned(core::Format(
        "Таблица %s не упакована: бинарные данные некоторых записей не могут быть перенесены.", name.c_str())));
  if (written != snapshot || static_cast<int32_t>(handler.rows.size()) != snapshot)
    core::Raise(core::EError("Ошибка конвертации!"));
  UpdateTableEx(true, *info.new_table, 1);
  info.database->SubSchemaClose(new_name);
  // The pack numbers the records in the order they were added; their addresses are read back,
  // and a record that does not carry the data it was converted with fails the conversion.
  tEngineTable table(*info.new_table);
  tRecordView view(info.live_table);
  std::vector<uint8_t> image(3 + table.Length());
  for (size_t i = 0; i < handler.rows.size(); ++i) {
    const auto number = static_cast<int32_t>(i + 1);
    tContentsRow row = handler.rows[i].contents;
    if (engine::znReadRecord(nullptr, table.Handle(), static_cast<uint32_t>(number), image.data()) < 0)
      core::Raise(core::EError("Ошибка конвертации!"));
    view.From(image);
    if (view.Stored() != row.stored_size || view.Crc() != row.crc)
      core::Raise(core::EError("Ошибка конвертации!"));
    row.new_start = view.Start();
    row.new_volume = view.Volume();
    // A record whose live number is unknown, or known twice, could not be merged.
    if (handler.rows[i].source_number < 1 || !info.numbers.emplace(handler.rows[i].source_number, number).second)
      core::Raise(core::EError("Ошибка конвертации!"));
    if (row.stored_size != 0) info.contents[{row.old_volume, row.old_start}] = row;
  }
}

std::string Shortened(std::string text) {
  if (text.size() > 50) text.resize(50);
  return text;
}

// Words of the text in lines of at most `width` columns, each led by `indent` spaces.
std::string Wrapped(const std::string& text, size_t width, size_t indent) {
  std::string out, line;
  auto flush = [&] {
    if (!out.empty()) out += "\r\n";
    out += std::string(indent, ' ') + line;
    line.clear();
  };
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\r' || text[at] == '\n')) ++at;
    size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\r' && text[end] != '\n') ++end;
    if (end == at) break;
    std::string word = text.substr(at, end - at);
    at = end;
    while (!word.empty()) {
      const size_t room = width - indent;
      if (!line.empty() && line.size() + 1 + word.size() > room) flush();
      if (line.empty() && word.size() > room) {
        line = word.substr(0, room);
        word.erase(0, room);
        flush();
        continue;
      }
      line += (line.empty() ? "" : " ") + word;
      word.clear();
    }
  }
  if (!line.empty()) flush();
  return out;
}

std::string CurrentExceptionText() {
  const std::exception_ptr e = std::current_exception();
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return {};
}

}  // namespace

// --- The pack info ------------------------------------------------------------------------------

tBinDataPackInfo::tBinDataPackInfo(tASubd* db, TSubSchema* live) : database(db), live_table(live) {}

tBinDataPackInfo::~tBinDataPackInfo() {
  if (new_table == nullptr) return;
  try {
    // An exchange broken off puts the live table back before anything is dropped.
    RestoreLive();
  } catch (...) {
  }
  try {
    const std::string new_name(new_table->GetSubSchemaName());
    if (database != nullptr) database->SubSchemaClose(new_name);
    if (new_table_owned != 0) {
      const std::string lock = ChangeBinDataExt(SubSchFullName(true, *new_table), ".ZVL");
      RemoveBinDataFiles(lock);
    }
    DropSubSchema(new_table, new_table_owned != 0);
  } catch (...) {
  }
}

std::string tBinDataPackInfo::AsideName() const {
  std::string aside = ChangeName(live_table->GetSubSchemaName());
  aside.back() = '$';
  return aside;
}

void tBinDataPackInfo::MoveTable(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, std::string>> moves;
  const std::string from_lock = ChangeBinDataExt(from, ".ZVL"), to_lock = ChangeBinDataExt(to, ".ZVL");
  for (int n = 0; n < kBinDataVolumes; ++n) moves.emplace_back(GetPartName(from_lock, n), GetPartName(to_lock, n));
  moves.emplace_back(from_lock, to_lock);
  // The head last: the table counts as there while any other file is still on its way.
  for (const char* ext : kEngineExtensions)
    if (std::string_view(ext) != ".ZNB") moves.emplace_back(from + ext, to + ext);
  moves.emplace_back(from + ".ZNB", to + ".ZNB");
  std::vector<std::pair<std::string, std::string>> done;
  try {
    for (const auto& [source, target] : moves) {
      if (!FileThere(source)) continue;
      // What lies under the target name is left over from a run that broke off.
      if (FileThere(target)) core::DeleteFileE(target);
      core::RenameFileE(source, target);
      done.emplace_back(source, target);
    }
  } catch (...) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) try {
        core::RenameFileE(it->second, it->first);
      } catch (...) {
      }
    throw;
  }
}

void tBinDataPackInfo::CopyTempTab() {
  const std::string new_name(new_table->GetSubSchemaName());
  database->SubSchemaClose(new_name);
  if (tBinDataDef* def = GetBinDataDef(new_table)) def->FreeStorage();
  const std::string from = SubSchFullName(true, *new_table);
  const std::string to = DirectoryPart(SubSchFullName(true, *live_table)) + new_name;
  if (from == to) return;
  MoveTable(from, to);
  new_table->PutSubSchemaPath(live_table->GetSubSchemaPath());
}

void tBinDataPackInfo::SwapBinData() {
  if (database == nullptr) core::Raise(core::EError("tBinDataPackInfo.SwapBinData: не найдена СУБД", true));
  const std::string name(live_table->GetSubSchemaName());
  database->SubSchemaClose(name);
  database->SubSchemaClose(new_table->GetSubSchemaName());
  if (tBinDataDef* def = GetBinDataDef(live_table)) def->FreeStorage();
  if (tBinDataDef* def = GetBinDataDef(new_table)) def->FreeStorage();
  const std::string live = SubSchFullName(true, *live_table);
  const std::string aside = DirectoryPart(live) + AsideName();
  const std::string fresh = SubSchFullName(true, *new_table);
  // Each move either completes or puts back what it had moved.
  MoveTable(live, aside);
  swap_state_ = 1;
  new_table_owned = 0;
  try {
    MoveTable(fresh, live);
  } catch (...) {
    new_table_owned = 1;
    RestoreLive();
    throw;
  }
  swap_state_ = 2;
  new_table_owned = 1;
  // The table is in place: a file of the old one that cannot be deleted only takes room.
  try {
    RemoveBinDataFiles(ChangeBinDataExt(aside, ".ZVL"));
    for (const char* ext : kEngineExtensions)
      if (FileThere(aside + ext)) core::DeleteFileE(aside + ext);
  } catch (const std::exception& e) {
    core::LogPrintLn(e.what());
  }
}

void tBinDataPackInfo::RestoreLive() {
  if (swap_state_ != 1) return;
  const std::string live = SubSchFullName(true, *live_table);
  const std::string aside = DirectoryPart(live) + AsideName();
  // Whatever of the new table reached the live name goes back under its own name first.
  MoveTable(live, DirectoryPart(live) + std::string(new_table->GetSubSchemaName()));
  MoveTable(aside, live);
  swap_state_ = 0;
}

// --- Routines -------------------------------------------------------------------------------------

namespace {

// Every file of a table with binary data, in the order of MoveTable.
std::vector<std::string> BinTableFiles(const std::string& table) {
  std::vector<std::string> files;
  const std::string lock = ChangeBinDataExt(table, ".ZVL");
  for (int n = 0; n < kBinDataVolumes; ++n) files.push_back(GetPartName(lock, n));
  files.push_back(lock);
  for (const char* ext : kEngineExtensions)
    if (std::string_view(ext) != ".ZNB") files.push_back(table + ext);
  files.push_back(table + ".ZNB");
  return files;
}

}  // namespace

bool MendBrokenExchange(TSubSchema& live) {
  const std::string full = SubSchFullName(true, live);
  std::string aside_name = ChangeName(live.GetSubSchemaName());
  aside_name.back() = '$';
  const std::string aside = DirectoryPart(full) + aside_name;
  const std::string fresh = DirectoryPart(full) + ChangeName(live.GetSubSchemaName());
  const std::vector<std::string> mine = BinTableFiles(full), set_aside = BinTableFiles(aside),
                                 fresh_files = BinTableFiles(fresh);
  if (std::none_of(set_aside.begin(), set_aside.end(), FileThere)) return false;
  // Each move takes the head last. Without its head the live table was set aside whole and
  // the new one was on its way in: that goes back under its own name.
  const bool head_here = FileThere(full + ".ZNB");
  bool exchanged = false;
  if (head_here) {
    // With its head, the live table was on its way aside, or it is the new table already and
    // the old one's files were being deleted: the volumes and the lock file first, then the
    // head, then the rest, each of which the new table has too.
    exchanged = FileThere(aside + ".ZNB");
    if (!exchanged) {
      exchanged = true;
      for (size_t i = 0; i < set_aside.size(); ++i)
        if (FileThere(set_aside[i]) && (i <= size_t{kBinDataVolumes} || !FileThere(mine[i])))
          exchanged = false;
    }
  } else {
    for (size_t i = 0; i < mine.size(); ++i) {
      if (!FileThere(mine[i])) continue;
      if (FileThere(fresh_files[i])) core::DeleteFileE(fresh_files[i]);
      core::RenameFileE(mine[i], fresh_files[i]);
    }
  }
  for (size_t i = 0; i < set_aside.size(); ++i) {
    if (!FileThere(set_aside[i])) continue;
    if (exchanged)
      core::DeleteFileE(set_aside[i]);
    else if (!FileThere(mine[i]))
      // A file under the live name as well is not the one set aside: both stay.
      core::RenameFileE(set_aside[i], mine[i]);
  }
  return true;
}

bool NeedPackZBD(tASubd* database, std::string_view name) {
  if (database == nullptr) return false;
  TSubSchema* table = database->Schema()->FindSubSchemaAddr(name);
  return table != nullptr && SubContainsBinData(*table);
}

TSubSchema* CreateTempBinDataTable(std::string_view name, std::string_view directory, tASubd* database) {
  if (database == nullptr) core::Raise(core::EError("CreateTempBinDataTable: не найдена СУБД", true));
  TSchemaDef* def = database->Schema();
  TSubSchema* live = def->FindSubSchemaAddr(name);
  if (live == nullptr) core::Raise(EDBException(1, name));
  TSubSchema* table = CreateSubSchema(def, ChangeName(name), live->GetSubSchemaTitle(), directory);
  try {
    for (int i = 0; i < live->GetFieldsNumber(); ++i) {
      tpSubSchemaField* f = live->FindFieldIndexSub(i);
      CreateSubSchemaField(table, f->SchemaField(), f->GetFieldFlag(), f->GetAliasName(), f->GetAliasTitle());
    }
    table->PutModeOpen(3);
    table->PutSubFlag(live->GetSubFlag());
    table->PutProtectLevel(live->GetProtectLevel());
    table->PutSubSchCryptoKey(live->GetSubSchCryptoKey());
    DefOf(table);
    database->SubSchemaClose(table->GetSubSchemaName());
    // A run killed while it packed its new table in place left that pack's files in
    // "$TECHTAB", where the next pack of the new table would meet them: the broken pack is
    // completed, or its waiting files dropped, before the table goes.
    const std::string full = SubSchFullName(true, *table);
    CheckDataBaseError(engine::znRepairBreakedMaintenance(full, 1), full);
    DeleteTable(true, *table);
    RemoveBinDataFiles(ChangeBinDataExt(SubSchFullName(true, *table), ".ZVL"));
    CheckDataBaseError(CreateTable(true, *table), SubSchFullName(true, *table));
    CreateBinDataLockFile(ChangeBinDataExt(SubSchFullName(true, *table), ".ZVL"), nullptr);
  } catch (...) {
    DropSubSchema(table, false);
    throw;
  }
  return table;
}

std::unique_ptr<tBinDataPackInfo> PackZBD(tASubd* database, std::string_view name, std::string_view path,
                                          std::string_view directory, core::tStream* protocol) {
  if (database == nullptr) core::Raise(core::EError("CreateTempContestSub: не найдена СУБД", true));
  TSubSchema* live = database->Schema()->FindSubSchemaAddr(name);
  if (live == nullptr) core::Raise(EDBException(1, name));
  auto info = std::make_unique<tBinDataPackInfo>(database, live);
  info->file_numbers = live->FindField(kVolumeField) > 0 ? 1 : 0;
  tBinDataDef& def = DefOf(live);
  // The sizes first and the log's end after them: whatever is written later is replayed.
  if (FileThere(def.FileName())) {
    core::Owned<tBinDataStorage> storage = def.GetNewStorage();
    storage->Locked([&] {
      for (int n : storage->GetNonEmptyVolumeNumbers())
        info->volume_sizes[static_cast<size_t>(n)] = static_cast<int32_t>(storage->GetVolumeSize(n));
    });
  }
  database->SubSchemaClose(name);
  int64_t records = 0;
  {
    tEngineTable table(*live);
    info->log_length = LogEnd(table.Handle(), table.Name());
    engine::tTableState state;
    CheckDataBaseError(engine::znTableState(table.Handle(), state), table.Name());
    records = int64_t{state.const_records} + state.added - state.deleted;
  }
  info->new_table = CreateTempBinDataTable(name, path, database);
  info->new_table_owned = 1;
  if (records > 0) {
    core::tStream* kept = g_protocol;
    g_protocol = protocol;
    try {
      ConvertBinData(*info, directory);
    } catch (...) {
      g_protocol = kept;
      throw;
    }
    g_protocol = kept;
  }
  database->SubSchemaClose(name);
  database->SubSchemaClose(info->new_table->GetSubSchemaName());
  return info;
}

namespace {

// Stores the resource at the address once more in the target, in its stored form.
void CopyResource(tBinDataStorage& source_storage, int32_t volume, int32_t start, tBinDataStorage& target,
                  tBinDataAddress& address) {
  if (volume < 0 || volume >= kBinDataVolumes || start < kBinDataSignatureSize)
    core::Raise(EBinDataError("Ошибка при упаковке бинарных данных. Некорректное значение поля \"Нач.Данных\" в таблице."));
  core::tStream* source = source_storage.GetVolumeStream(volume, start, false);
  tBinResHeader header;
  GetResourceHeader(*source, header);
  if (header.length < static_cast<uint32_t>(kResourceHeaderSize))
    core::Raise(EBinDataError("Ошибка при упаковке бинарных данных. Неверный размер элемента данных."));
  header.length -= kResourceHeaderSize;
  target.PutResource(source, header, address, true);
}

struct tChange {
  uint32_t number = 0;
  uint32_t handle = 0;  // 0: deleted
};

// The merged record: its fields from the change, its data from the contents when the same
// resource was converted, else copied anew from the live storage.
void TranslateContest(tBinDataPackInfo& info, tRecordView& view, tBinDataStorage* live, tBinDataStorage& fresh) {
  const int32_t stored = view.Stored();
  if (stored == 0) return;
  const int32_t start = view.Start();
  const int32_t volume = info.file_numbers != 0 ? view.Volume() : 0;
  const auto it = info.contents.find({volume, start});
  if (it != info.contents.end() && it->second.stored_size == stored && it->second.crc == view.Crc()) {
    const tContentsRow& row = it->second;
    view.SetAddress(row.new_start, info.file_numbers != 0 ? row.new_volume : 0, row.stored_size, row.crc);
    view.SetSize(row.size);
    return;
  }
  if (live == nullptr) core::Raise(EBinDataError("Ошибка при упаковке бинарных данных. Бинарные данные не найдены."));
  tBinDataAddress address;
  CopyResource(*live, volume, start, fresh, address);
  view.SetAddress(address.start, address.volume, address.length, static_cast<int32_t>(address.crc));
}

// Passes every record of the table to `visit` in one batch, which writes the log's head once:
// `visit` gets the record's image (its number first) and answers whether it changed it.
template <class Visit>
void VisitRecords(tEngineTable& table, Visit&& visit) {
  ResultPtr all = GetAllRecBCB(table.Handle());
  struct tCall {
    Visit* visit;
    std::vector<uint8_t> image;
    std::exception_ptr failure;
  } call{&visit, std::vector<uint8_t>(3 + table.Length()), nullptr};
  const engine::tRecordCallback callback = [](void* user, uint8_t* record) -> int16_t {
    auto* c = static_cast<tCall*>(user);
    try {
      std::copy_n(record, c->image.size(), c->image.begin());
      if (!(*c->visit)(c->image)) return 0;
      std::copy_n(c->image.begin(), c->image.size(), record);
      return 1;
    } catch (...) {
      // Nothing of the batch is written.
      c->failure = std::current_exception();
      return -1;
    }
  };
  const int rc = engine::znModifyRecords(all.get(), 0, callback, &call);
  if (call.failure) std::rethrow_exception(call.failure);
  CheckDataBaseError(rc < 0 ? rc : 0, table.Name());
}

// Data replaced or deleted during the hot phase left room behind in the new volumes: when
// there is any, every resource the records hold is stored once more, in record order, into
// volumes of their own which then take the place of the old ones. The records are read and
// rewritten in batches, each flushed once: record by record every change forced a flush of
// its own, under the exclusive lock. A failed batch leaves the records as they were.
void CompactNewStorage(tBinDataPackInfo& info) {
  tBinDataDef& def = DefOf(info.new_table);
  def.FreeStorage();
  const std::string lock = def.FileName();
  std::string work = SubSchFullName(true, *info.new_table);
  work.back() = '#';
  const std::string work_lock = ChangeBinDataExt(work, ".ZVL");
  tEngineTable fresh(*info.new_table);
  tRecordView view(info.live_table);
  std::vector<int64_t> needed(kBinDataVolumes, 0);
  VisitRecords(fresh, [&](std::vector<uint8_t>& image) {
    view.From(image);
    if (view.Stored() != 0) needed[static_cast<size_t>(info.file_numbers != 0 ? view.Volume() : 0)] += view.Stored();
    return false;
  });
  {
    core::Owned<tBinDataStorage> storage = def.GetNewStorage();
    bool slack = false;
    for (int n : storage->GetNonEmptyVolumeNumbers())
      if (storage->Locked([&] { return storage->GetVolumeSize(n); }) >
          static_cast<uint64_t>(needed[static_cast<size_t>(n)] + kEmptyVolumeSize))
        slack = true;
    if (!slack) return;
    RemoveBinDataFiles(work_lock);
    CreateBinDataLockFile(work_lock, nullptr);
    try {
      tBinDataStorage target;
      target.Reset(work_lock, false, info.file_numbers != 0);
      // Held throughout, the new volumes are flushed once at the end, not after each resource.
      target.Locked([&] {
        VisitRecords(fresh, [&](std::vector<uint8_t>& image) {
          view.From(image);
          if (view.Stored() == 0) return false;
          tBinDataAddress address;
          CopyResource(*storage, info.file_numbers != 0 ? view.Volume() : 0, view.Start(), target, address);
          view.SetAddress(address.start, address.volume, address.length, static_cast<int32_t>(address.crc));
          view.To(image);
          return true;
        });
      });
      target.Close();
      storage->Close();
      RemoveBinDataFiles(lock);
      target.Reset(work_lock, false, info.file_numbers != 0);
      target.Copy(lock, true);
      target.Close();
    } catch (...) {
      RemoveBinDataFiles(work_lock);
      throw;
    }
  }
}

void CopyDiffToTempTab(tBinDataPackInfo& info) {
  if (info.database == nullptr) core::Raise(core::EError("CopyDiffToTempTab: не найдена СУБД", true));
  const std::string name(info.live_table->GetSubSchemaName());
  info.database->SubSchemaClose(name);
  std::vector<tChange> changes;
  {
    tEngineTable live(*info.live_table);
    int64_t position = 0;
    const int64_t end = LogEnd(live.Handle(), live.Name());
    if (end < info.log_length) core::Raise(core::EError());
    position = info.log_length;
    std::vector<uint8_t> buffer(8 * 4096);
    for (;;) {
      const int32_t got =
          engine::znReadTableChanges(live.Handle(), position, buffer.data(), static_cast<int32_t>(buffer.size()));
      CheckDataBaseError(got < 0 ? got : 0, live.Name());
      if (got == 0) break;
      for (int32_t at = 0; at + 8 <= got; at += 8)
        changes.push_back({core::GetU32(buffer.data() + at), core::GetU32(buffer.data() + at + 4)});
    }
  }
  tBinDataDef& live_def = DefOf(info.live_table);
  core::Owned<tBinDataStorage> live_storage;
  if (FileThere(live_def.FileName())) {
    live_storage = live_def.GetNewStorage();
    // While the pack ran the live storage could only grow: a smaller volume means it was packed.
    for (int n = 0; n < kBinDataVolumes; ++n)
      if (info.volume_sizes[static_cast<size_t>(n)] > 0 &&
          static_cast<int64_t>(live_storage->Locked([&] { return live_storage->GetVolumeSize(n); })) <
              info.volume_sizes[static_cast<size_t>(n)])
        core::Raise(core::EError());
  }
  if (!changes.empty()) {
    // The last state of each record, in record-number order.
    std::map<uint32_t, uint32_t> last;
    for (const tChange& c : changes) last[c.number] = c.handle;
    {
      tRecordView view(info.live_table);
      info.database->SubSchemaClose(name);
      tEngineTable live(*info.live_table);
      tEngineTable fresh(*info.new_table);
      core::Owned<tBinDataStorage> fresh_storage = DefOf(info.new_table).GetNewStorage();
      for (const auto& [number, handle] : last) {
        if (handle != 0) continue;
        const auto pair = info.numbers.find(static_cast<int32_t>(number));
        if (pair == info.numbers.end()) continue;
        const int rc = engine::znRecordDelete(fresh.Handle(), static_cast<uint32_t>(pair->second));
        CheckDataBaseError(rc < 0 ? rc : 0, fresh.Name());
      }
      std::vector<uint8_t> image(3 + live.Length());
      auto put = [&](uint32_t handle, uint32_t target) {
        int rc = engine::znReadRecordByHandle(live.Handle(), handle, image.data());
        CheckDataBaseError(rc < 0 ? rc : 0, live.Name());
        view.From(image);
        TranslateContest(info, view, live_storage.get(), *fresh_storage);
        view.To(image);
        core::PutU24(image.data(), target);
        rc = engine::znRecordUpdate(fresh.Handle(), image.data(), nullptr);
        CheckDataBaseError(rc < 0 ? rc : 0, fresh.Name());
      };
      // Held throughout, the new volumes are flushed once, not after each resource copied.
      fresh_storage->Locked([&] {
        for (const auto& [number, handle] : last) {
          if (handle == 0) continue;
          const auto pair = info.numbers.find(static_cast<int32_t>(number));
          if (pair != info.numbers.end()) put(handle, static_cast<uint32_t>(pair->second));
        }
        for (const auto& [number, handle] : last)
          if (handle != 0 && info.numbers.find(static_cast<int32_t>(number)) == info.numbers.end())
            put(handle, 0);
      });
    }
    CompactNewStorage(info);
    info.database->SubSchemaClose(info.new_table->GetSubSchemaName());
    CheckDataBaseError(UpdateTable(true, *info.new_table), SubSchFullName(true, *info.new_table));
  }
  live_storage.reset();
  live_def.FreeStorage();
  info.SwapBinData();
}

}  // namespace

void CopyNewDiff(tBinDataPackInfo& info) {
  CopyDiffToTempTab(info);
}

// --- The protocol -----------------------------------------------------------------------------------

void SetProtocolStream(core::tStream* protocol) {
  g_protocol = protocol;
}

std::string ProtocolMessageText(uint16_t flags, int32_t record, int16_t field, tIARecord* rec) {
  std::string text;
  if (rec != nullptr) text = rec->DataName() + ", " + rec->DataFName();
  if ((flags & (0x10 | 0x100 | 0x200 | 0x400 | 0x800)) == 0) text += ". Запись " + Shortened(std::to_string(record));
  text += ". \r\n";
  const std::string field_name = Shortened(field >= 1 && rec != nullptr ? rec->FieldName(field) : std::string());
  struct Entry {
    uint16_t flag;
    std::string text;
  };
  const Entry entries[] = {
      {0x1, "   Переполнение числа в поле " + field_name + " ."},
      {0x2, "   \"Обрезание текстового поля\" в поле " + field_name + " ."},
      {0x40, "   \"Обрезание бинарного поля\" в поле " + field_name + " ."},
      {0x80, "   Бинарные данные не найдены."},
      {0x4, "   Ошибка конвертации строки (есть запр. символы) " + field_name + " ."},
      {0x100, "   Файл-источник бинарных данных не найден."},
      {0x200, "   Файл-источник бинарных данных поврежден."},
      {0x400, "   Файл блокировок бинарных данных источника не найден."},
      {0x800, "   Файл блокировок бинарных данных приемника не найден."},
      {0x8, "   Ошибка записи в пакетный файл."},
      {0x10, "   Ошибка пакетного добавления."},
      {0x20, "   Ошибка записи в таблицу."},
  };
  for (const Entry& e : entries)
    if ((flags & e.flag) != 0) text += e.text;
  if ((flags & 0x1000) != 0) text += Wrapped(CurrentExceptionText(), 74, 3);
  text += "**********  ";
  return text;
}

void FormProtocolMessage(uint16_t flags, int32_t record, int16_t field, tIARecord* rec) {
  if (g_protocol == nullptr) return;
  const std::string line = ProtocolMessageText(flags, record, field, rec) + "\r\n";
  g_protocol->Seek(g_protocol->GetSize());
  g_protocol->Write(line.data(), static_cast<uint16_t>(line.size()));
  g_protocol->Flush();
}

}  // namespace packer
