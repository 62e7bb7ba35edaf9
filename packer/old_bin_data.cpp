/*
 * Gives access to three older layouts of binary data: one file beside the table, a lock file with
 * numbered volumes, and clusters kept as rows of a second table. For the first, the functions
 * check signature and header and leave the stream behind the header. The volume storage must be
 * opened with Reset, which validates the lock file; after that it hands out streams it keeps and
 * owns. For clusters, a registry built per open database tells which tables belong together, and a
 * read-only stream joins the rows of one reference value into continuous bytes.
 */
#include "packer/old_bin_data.h"

#include <algorithm>
#include <cstring>

#include "core/crc32.h"
#include "core/files.h"
#include "core/format.h"
#include "dblayer/dbms.h"
#include "dblayer/field_types.h"
#include "dblayer/records.h"

namespace packer {

VT_DEFINE_CLASS(tBinData4Storage, core::tSObject, 0)
VT_DEFINE_CLASS(tClustBinDataStream, core::tStream, 0)

const std::array<uint8_t, kBinData4SignatureSize> kBinData4Signature = {'K', 'e', 'l', 'v', 'o',
                                                                        '+', 2,   0,   0,   0};
const std::array<uint8_t, kOneFileSignatureSize> kOneFileSignature = {'K', 'E', 'L', 'V', 'O', '+'};

namespace {

// The pointer lives no longer than the string it came from.
const char* C(const std::string& s) {
  return s.c_str();
}

// Puts the bytes together lowest first, whatever the machine's own order: 01 02 00 00 gives 513.
uint32_t GetU32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Answers 0 for a field that is not there. FindField counts from 1 and GetSchFieldFN from 0, hence
// the n - 1.
uint8_t FieldTypeOf(const dblayer::TSubSchema& table, std::string_view name) {
  const int n = table.FindField(name);
  if (n <= 0) return 0;
  const dblayer::tpSchemaField* f = table.GetSchFieldFN(n - 1);
  return f == nullptr ? 0 : f->GetFieldType();
}

core::Owned<core::tDosStream> OpenShared(std::string_view name) {
  return core::Owned<core::tDosStream>(new core::tDosStream(name, core::kOpenReadWriteShareAll));
}

// The 3-byte header of an old resource at the stream's position.
bool ReadOldHeader(core::tStream& stream, int32_t position, uint8_t (&header)[3]) {
  // Subtracting from the size avoids the overflow that adding to a position near the 32-bit limit
  // would cause; a stream shorter than the header gives a negative number and is refused too. On
  // success the stream stands just past the three bytes read.
  if (position < 0 || stream.GetSize() - kOldResourceHeaderSize < position) return false;
  stream.Seek(position);
  stream.ReadRaw(header, 3);
  return header[0] == 'b' && header[1] == 'd';
}

}  // namespace

// --- The one-file storage -------------------------------------------------------------------

bool IsOldOneFileBinData(const dblayer::TSubSchema& table) {
  // All four fields must be there as long integers; a missing one yields type 0 and fails the
  // comparison.
  for (const char* name : {kOneFileStartField, "Размер", "СохрРазмер", "CRCресурса"})
    if (FieldTypeOf(table, name) != dblayer::ftLongInt) return false;
  return true;
}

std::string OldOneFileBinDataFileName(std::string_view table_file_name) {
  return dblayer::ChangeBinDataExt(table_file_name, ".ZBD");
}

bool CheckOldOneFileBinDataFileHeader(core::tStream* stream) {
  if (stream == nullptr || stream->GetSize() < kOneFileSignatureSize) return false;
  // The caller's position is noted and put back, so the check can be made in the middle of other
  // reading.
  const int32_t at = stream->GetPos();
  std::array<uint8_t, kOneFileSignatureSize> bytes{};
  stream->Seek(0);
  stream->ReadRaw(bytes.data(), bytes.size());
  stream->Seek(at);
  return bytes == kOneFileSignature;
}

tOldResource GetOldOneFileResource(core::tStream& stream, int32_t start, int32_t stored_size) {
  uint8_t header[3] = {};
  // The size is checked before the subtraction, so a damaged record never reads outside.
  if (start < kOneFileSignatureSize || stored_size < kOldResourceHeaderSize ||
      stream.GetSize() - stored_size < start || !ReadOldHeader(stream, start, header))
    core::Raise(dblayer::EBinDataError("Некорректный заголовок ресурса бинарных данных."));
  // The size returned leaves out the header. For the range check above, a stream of 100 bytes with
  // a stored size of 40 accepts a start of 60 and refuses 61.
  return {stored_size - kOldResourceHeaderSize, header[2] != 0};
}

// --- The version-2 storage ------------------------------------------------------------------

bool IsBinData4Stream(core::tStream& stream) {
  if (stream.GetSize() < kBinData4SignatureSize) return false;
  std::array<uint8_t, kBinData4SignatureSize> bytes{};
  // Unlike the one-file check, this one moves the stream and leaves it behind the signature, so a
  // caller has to seek afterwards.
  stream.Seek(0);
  stream.ReadRaw(bytes.data(), bytes.size());
  return bytes == kBinData4Signature;
}

// Looks at the lock file, not at a volume: its first four bytes must equal the CRC of the rest of
// the block. Failures such as a file that cannot be opened count as no.
bool IsBinData4(std::string_view name) {
  try {
    if (!core::SFileExistsE(name)) return false;
    core::Owned<core::tDosStream> stream = OpenShared(name);
    if (stream->GetSize() < kBinData4LockFileSize) return false;
    std::array<uint8_t, kBinData4LockFileSize> bytes{};
    stream->ReadRaw(bytes.data(), bytes.size());
    return GetU32(bytes.data()) == core::UpDateCRC(0xFFFFFFFF, &bytes[4], kBinData4LockFileSize - 4);
  } catch (const std::exception&) {
    return false;
  }
}

std::string BakBinData4FileName(std::string_view name) {
  return dblayer::BakBinDataFileName(name);
}

// More than a question: when the file is missing but its backup carries the volume signature, the
// backup is renamed into place and the answer is true. A failed rename or read answers false.
bool BinData4FileExists(std::string_view name) {
  if (core::SFileExistsE(name)) return true;
  const std::string bak = BakBinData4FileName(name);
  if (bak.empty() || bak == name || !core::SFileExistsE(bak)) return false;
  try {
    {
      // The inner block closes the backup before it is renamed.
      core::Owned<core::tDosStream> stream = OpenShared(bak);
      if (!IsBinData4Stream(*stream)) return false;
    }
    core::RenameFileE(bak, name);
  } catch (const core::Exception&) {
    return false;
  }
  return true;
}

tBinData4Storage::~tBinData4Storage() {
  try {
    Close();
  } catch (...) {
    // Closing after a failure: nothing is left to report to.
  }
}

// Ends in an exception, and the checks that call it count on that: the code after them uses what
// they have just tested.
void tBinData4Storage::Fail(std::string message) const {
  core::Raise(EBinData4Error(std::move(message)));
}

// Usable again on an open storage, since it closes the old one first. Afterwards no mode is chosen
// yet; SetVirtual does that.
void tBinData4Storage::Reset(std::string_view lock_name, bool keeps_volume_numbers) {
  Close();
  lock_name_ = lock_name;
  keeps_volume_numbers_ = keeps_volume_numbers ? 1 : 0;
  if (!core::SFileExistsE(lock_name_)) Fail(core::Format("Файл \"%s\" не найден.", C(lock_name_)));
  lock_stream_ = OpenShared(lock_name_);
  // The sizes themselves are dropped; reading them proves the length and the CRC of the lock file.
  // If that fails, the stream is let go and the storage counts as not initialized.
  std::array<int32_t, dblayer::kBinDataVolumes> sizes{};
  try {
    ReadVolumeSizes(sizes);
  } catch (...) {
    lock_stream_.reset();
    throw;
  }
  mode_set_ = 0;
  read_only_ = 0;
}

void tBinData4Storage::CloseVolumes() {
  for (auto& v : volumes_) v.reset();
}

void tBinData4Storage::SetVirtual(bool read_only) {
  // Kept volume streams are dropped when a mode is first chosen and when writing changes to
  // read-only; going from read-only to writing keeps them.
  if (mode_set_ == 0 || (read_only && read_only_ == 0)) CloseVolumes();
  read_only_ = read_only ? 1 : 0;
  // Choosing writing takes a lock of its own. A later change to read-only does not give it back,
  // but then allows Unlock to do so.
  if (!read_only) Lock();
  mode_set_ = 1;
}

void tBinData4Storage::Lock() {
  CheckValid(false);
  // The file region is locked on the first of nested calls, and the count rises after that, so a
  // lock that fails leaves the count unchanged.
  if (lock_count_ == 0) lock_stream_->Lock(0, kBinData4LockFileSize);
  ++lock_count_;
}

void tBinData4Storage::Unlock() {
  --lock_count_;
  if (lock_count_ < 0) {
    // The count is put back to 0 before raising, so a surplus call does not spoil the next Lock.
    lock_count_ = 0;
    Fail("Попытка снятия блокировки со свободного хранилища бинарных данных.");
  }
  if (lock_count_ > 0) return;
  // In writing mode the last lock may not go: the count falls from 1 to 0, is set back to 1, and
  // the call raises with the region still locked.
  if (mode_set_ != 0 && read_only_ == 0) {
    lock_count_ = 1;
    Fail("Попытка снятия блокировки с хранилища с кэшем на запись.");
  }
  lock_stream_->Unlock(0, kBinData4LockFileSize);
}

void tBinData4Storage::Close() {
  // The volumes close while the lock still holds.
  CloseVolumes();
  if (lock_count_ > 0 && lock_stream_ != nullptr) {
    // Whatever the nesting, one call must now release the region: a count of 3 becomes 1, and
    // Unlock takes it to 0. Clearing the mode keeps Unlock from refusing.
    lock_count_ = 1;
    mode_set_ = 0;
    Unlock();
  }
  lock_count_ = 0;
  mode_set_ = 0;
  lock_stream_.reset();
}

void tBinData4Storage::CheckValid(bool for_writing) {
  if (lock_stream_ == nullptr) Fail("Попытка работы с неинициализированным хранилищем.");
  // Writing is refused after read-only was chosen; before any choice of mode this check lets it
  // pass.
  if (for_writing && mode_set_ != 0 && read_only_ != 0)
    Fail("Попытка записи в хранилище, открытое только для чтения.");
}

void tBinData4Storage::ReadVolumeSizes(std::array<int32_t, dblayer::kBinDataVolumes>& sizes) {
  CheckValid(false);
  if (lock_stream_->GetSize() < kBinData4LockFileSize)
    Fail(core::Format("Неверный размер файла блокировок бинарных данных.\rФайл \"%s\".", C(lock_name_)));
  std::array<uint8_t, kBinData4LockFileSize> bytes{};
  // The lock stream stays open between calls, so it is wound back each time.
  lock_stream_->Seek(0);
  lock_stream_->ReadRaw(bytes.data(), bytes.size());
  if (GetU32(bytes.data()) != core::UpDateCRC(0xFFFFFFFF, &bytes[4], kBinData4LockFileSize - 4))
    Fail(core::Format("Файл блокировок бинарных данных повреждён.\rФайл \"%s\".", C(lock_name_)));
  // The sizes follow the four CRC bytes, four bytes each: the one for volume 3 starts at byte 4 +
  // 3 * 4 = 16.
  for (size_t n = 0; n < sizes.size(); ++n) sizes[n] = static_cast<int32_t>(GetU32(&bytes[4 + n * 4]));
}

// A storage that does not keep volume numbers has volumes 0 and 1 when the count limit applies;
// otherwise 0 to 255 pass. GetStream relies on this before it uses the number as an index.
void tBinData4Storage::CheckVolumeNumber(int volume, bool count_limit) {
  const char* message = "Невозможно получить том %d хранилища \"%s\". Превышено максимальное число томов (%d)";
  if (volume < 0) Fail(core::Format("Неверный номер тома: %d. Хранилище \"%s\".", volume, C(lock_name_)));
  if (count_limit && keeps_volume_numbers_ == 0 && volume > 1)
    Fail(core::Format(message, volume, C(lock_name_), 1));
  if (volume > 255) Fail(core::Format(message, volume, C(lock_name_), 255));
}

// Returns the volume's stream at the position asked for. The storage owns the stream, which is
// valid until the volumes are closed, and callers for one volume share it and its position.
core::tStream* tBinData4Storage::GetStream(int volume, int32_t position, bool may_create) {
  CheckVolumeNumber(volume, true);
  CheckValid(false);
  auto& slot = volumes_[static_cast<size_t>(volume)];
  if (slot != nullptr) {
    if (slot->GetPos() != position) slot->Seek(position);
    return slot.get();
  }
  const std::string name = PartName(volume);
  // This call may bring a backup back into place, so a new volume is made when neither the file
  // nor a usable backup exists.
  if (!BinData4FileExists(name)) {
    if (!may_create)
      Fail(core::Format("Невозможно открыть поток на том %d хранилища \"%s\": файл \"%s\" не существует.",
                        volume, C(lock_name_), C(name)));
    // A new volume holds just its signature, so the furthest place to stand is right behind it.
    if (position > kBinData4SignatureSize)
      Fail(core::Format("Невозможно открыть поток на том %d хранилища \"%s\": файл \"%s\" не существует. "
                        "Попытка позиционирования за конец файла: позиция %d, размер %d.",
                        volume, C(lock_name_), C(name), position, kBinData4SignatureSize));
    // The creating stream closes at the end of this block, before the file is opened again in
    // shared mode.
    core::Owned<core::tDosStream> made(new core::tDosStream(name, core::kStreamCreateMode));
    made->WriteRaw(kBinData4Signature.data(), kBinData4Signature.size());
  }
  core::Owned<core::tDosStream> stream = OpenShared(name);
  if (!IsBinData4Stream(*stream))
    Fail(core::Format("Невоможно получить том %d хранилища \"%s\": Файл \"%s\" не является файлом "
                      "бинарных данных или повреждён.",
                      volume, C(lock_name_), C(name)));
  // The signature check has moved the stream, so the seek is needed. The slot is filled last,
  // which keeps a volume that failed a check from being handed out later.
  stream->Seek(position);
  slot = std::move(stream);
  return slot.get();
}

core::tStream* tBinData4Storage::GetExistentStream(int volume, int32_t position, uint8_t (&header)[3]) {
  // Volume 0 at position 0 stands for no data, so the caller must expect a null stream.
  if (volume == 0 && position == 0) return nullptr;
  core::tStream* stream = GetStream(volume, position, false);
  const int32_t size = stream->GetSize();
  // The same bounds are tested again in ReadOldHeader; testing them here gives a damaged position
  // its own message, with the size in it.
  if (position < 0 || size - kOldResourceHeaderSize < position)
    Fail(core::Format("Ошибка при получении данных из хранилища: некорректный заголовок ресурса (по "
                      "размеру).\r\nФайл: \"%s\". Номер тома: %d. Размер: %d. Позиция: %d.",
                      C(lock_name_), volume, size, position));
  if (!ReadOldHeader(*stream, position, header))
    Fail(core::Format("Ошибка при получении данных из хранилища: некорректный заголовок ресурса.\r\n"
                      "Файл: \"%s\". Номер тома: %d. Позиция: %d.",
                      C(lock_name_), volume, position));
  return stream;
}

// --- Clusters ---------------------------------------------------------------------------------

namespace {

// The alias wins over the schema's name; a field with neither gives an empty text.
std::string SubFieldName(const dblayer::tpSubSchemaField& f) {
  const std::string_view alias = f.GetAliasName();
  if (!alias.empty()) return std::string(alias);
  return f.SchemaField() == nullptr ? std::string() : std::string(f.SchemaField()->GetFieldName());
}

// The first field flagged kFieldMain serves as the reference; a table without one gives null and
// cannot be the main table of a pair.
const dblayer::tpSubSchemaField* ReferenceOf(const dblayer::TSubSchema& table) {
  for (int i = 0; i < table.GetFieldsNumber(); ++i) {
    const dblayer::tpSubSchemaField* f = table.FindFieldIndexSub(i);
    if (f != nullptr && (f->GetFieldFlag() & dblayer::kFieldMain) != 0) return f;
  }
  return nullptr;
}

// The pairs of one open database; it leaves the registry when the database closes.
class tClustBinSubs : public core::tSObject {
 public:
  explicit tClustBinSubs(dblayer::tASubd* db) : db_(db), schema_(db->Schema()) {}
  void Closes(core::tEventCall& call);

  dblayer::tASubd* db_;
  // A database object at the address of a closed one is another database.
  const void* schema_;
  std::vector<std::pair<std::string, std::string>> pairs_;  // sorted by the main table
};

// Entries stay from MakeClustBinDataSubsInfo until their database closes, or until Find meets one
// whose schema no longer matches.
std::vector<tClustBinSubs*>& Registry() {
  static std::vector<tClustBinSubs*> registry;
  return registry;
}

tClustBinSubs* Find(dblayer::tASubd* db) {
  for (tClustBinSubs* item : Registry())
    if (item->db_ == db) {
      if (db != nullptr && item->schema_ == db->Schema()) return item;
      auto& registry = Registry();
      // Erasing invalidates the loop's iterators, so the function returns at once. The null answer
      // lets the pairs be built anew for the database now at that address.
      registry.erase(std::remove(registry.begin(), registry.end(), item), registry.end());
      return nullptr;
    }
  return nullptr;
}

void tClustBinSubs::Closes(core::tEventCall& call) {
  // The other close handlers run first, while the entry is still registered.
  core::PassEvent(call);
  auto& registry = Registry();
  registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
  tClustBinSubs* self = this;
  // The object ends here, so nothing may touch its members afterwards.
  core::DisposeObject(self);
}

}  // namespace

// Decides whether two tables form a pair: the cluster table must share the main table's reference
// field, hold another field of binary type, and have the number and size fields with their exact
// types. The output name is written on success alone.
bool SubsContainsBinData(dblayer::tASubd* db, std::string_view main_table, std::string_view cluster_table,
                         std::string* data_field) {
  if (db == nullptr || db->Schema() == nullptr) return false;
  const dblayer::TSubSchema* main = db->Schema()->FindSubSchemaAddr(main_table);
  const dblayer::TSubSchema* cluster = db->Schema()->FindSubSchemaAddr(cluster_table);
  if (main == nullptr || cluster == nullptr || main == cluster) return false;
  const dblayer::tpSubSchemaField* reference = ReferenceOf(*main);
  if (reference == nullptr || reference->SchemaField() == nullptr) return false;
  bool has_reference = false;
  std::string data;
  for (int i = 0; i < cluster->GetFieldsNumber(); ++i) {
    const dblayer::tpSubSchemaField* f = cluster->FindFieldIndexSub(i);
    if (f == nullptr || f->SchemaField() == nullptr) continue;
    // Compared as the same schema field object, not by name, so an alias in either table does not
    // matter. The reference itself is not taken for the data field, even if it is binary.
    if (f->SchemaField() == reference->SchemaField())
      has_reference = true;
    else if (data.empty() && f->SchemaField()->GetFieldType() == dblayer::ftBinary)
      data = SubFieldName(*f);
  }
  if (!has_reference || data.empty() || FieldTypeOf(*cluster, kClusterNumberField) != dblayer::ftLongInt ||
      FieldTypeOf(*cluster, kClusterSizeField) != dblayer::ftWord)
    return false;
  if (data_field != nullptr) *data_field = data;
  return true;
}

void MakeClustBinDataSubsInfo(dblayer::tASubd* db) {
  // Calling again for a database already registered with the same schema changes nothing.
  if (db == nullptr || db->Schema() == nullptr || Find(db) != nullptr) return;
  auto* item = new tClustBinSubs(db);
  const dblayer::TSchemaDef& def = *db->Schema();
  for (int i = 0; i < def.GetSubSchemasNumber(); ++i) {
    const dblayer::TSubSchema* main = def.FindSubSchemaIndex(i);
    const dblayer::tpSubSchemaField* reference = main == nullptr ? nullptr : ReferenceOf(*main);
    if (reference == nullptr) continue;
    for (int j = 0; j < def.GetSubSchemasNumber(); ++j) {
      const dblayer::TSubSchema* other = def.FindSubSchemaIndex(j);
      if (j == i || other == nullptr) continue;
      if (SubsContainsBinData(db, main->GetSubSchemaName(), other->GetSubSchemaName())) {
        item->pairs_.emplace_back(std::string(main->GetSubSchemaName()), std::string(other->GetSubSchemaName()));
        // A main table gets one cluster table, the first that fits in schema order.
        break;
      }
    }
  }
  std::sort(item->pairs_.begin(), item->pairs_.end());
  Registry().push_back(item);
  // Ties the entry's life to the database: the close event removes and frees it.
  core::InstallEventHandler(db, core::kEvClose, core::tEventHandler::Of<&tClustBinSubs::Closes>(item));
}

// Answers 1 when the table is the main one of a pair, 2 when it holds the clusters, and 0 when it
// is in no known pair. A null database means the main one, and the info is emptied first.
int GetClustBinDataSubInfo(dblayer::tASubd* db, std::string_view table, tClustBinDataInfo& info) {
  info = {};
  if (db == nullptr) db = dblayer::GetMainDataBase();
  tClustBinSubs* item = Find(db);
  // The entry is tested first: with no main database the pointer is still null here, and no entry
  // is found for it.
  if (item == nullptr || db->Schema() == nullptr) return 0;
  int answer = 0;
  for (const auto& [main, cluster] : item->pairs_) {
    // The first pair naming the table decides. With the pairs (A, B) and (B, C), asking for B
    // gives 2 from the first pair.
    if (main == table) answer = 1;
    else if (cluster == table) answer = 2;
    if (answer == 0) continue;
    const dblayer::TSubSchema* sub = db->Schema()->FindSubSchemaAddr(main);
    const dblayer::tpSubSchemaField* reference = sub == nullptr ? nullptr : ReferenceOf(*sub);
    if (reference == nullptr) return 0;
    info.main_table = main;
    info.cluster_table = cluster;
    info.reference_field = SubFieldName(*reference);
    SubsContainsBinData(db, main, cluster, &info.data_field);
    return answer;
  }
  return 0;
}

// Takes the database from the table's owner; if that is null, the lookup falls back to the main
// database.
int GetClustBinDataTabInfo(dblayer::tTable* table, tClustBinDataInfo& info) {
  info = {};
  dblayer::tAHandler* handler = table == nullptr ? nullptr : table->Handler();
  if (handler == nullptr || handler->Schema() == nullptr) return 0;
  return GetClustBinDataSubInfo(dblayer::GetOwnDataBase(static_cast<core::TObject*>(table)),
                                handler->Schema()->GetSubSchemaName(), info);
}

// Finds the run of rows holding the reference value and works out the total size without reading
// the data. The value must supply as many bytes as the reference field is long; they are copied.
// The rows of one value must lie next to each other, because the count stops at the first row that
// differs.
tClustBinDataStream::tClustBinDataStream(dblayer::tTable* cluster_table, std::string_view reference_field,
                                         const void* reference_value)
    : tStream(1), table_(cluster_table) {
  dblayer::tIARecord* rec = cluster_table == nullptr ? nullptr : cluster_table->Rec();
  table_name_ = rec == nullptr ? std::string() : rec->DataFName();
  if (rec == nullptr)
    core::Raise(core::EError(core::Format("Ошибка построения потока бинарных данных. Таблица не является "
                                          "таблицей бинарных данных. Таблица %s.",
                                          C(table_name_)),
                             true));
  reference_name_ = reference_field;
  reference_field_ = rec->FieldFromName(reference_field);
  number_field_ = rec->FieldFromName(kClusterNumberField);
  size_field_ = rec->FieldFromName(kClusterSizeField);
  // Takes the first binary field that is not the reference, which may be binary as well.
  for (int n = 1; n <= rec->FieldNum() && data_field_ <= 0; ++n)
    if (n != reference_field_ && rec->FieldType(n) == dblayer::ftBinary) data_field_ = n;
  // A data field shorter than 2 bytes would leave a capacity of 0, and Read divides by the
  // capacity.
  if (reference_field_ <= 0 || number_field_ <= 0 || size_field_ <= 0 || data_field_ <= 0 ||
      rec->FieldType(number_field_) != dblayer::ftLongInt || rec->FieldType(size_field_) != dblayer::ftWord ||
      rec->FieldLen(data_field_) < 2)
    core::Raise(core::EError(core::Format("Ошибка построения потока бинарных данных. Не удалось найти "
                                          "технические поля.  Таблица %s.",
                                          C(table_name_)),
                             true));
  value_.assign(static_cast<const uint8_t*>(reference_value),
                static_cast<const uint8_t*>(reference_value) + rec->FieldLen(reference_field_));
  // One buffer serves both the key comparison and the cluster data, so it takes the larger of the
  // two lengths.
  scratch_.resize(std::max<size_t>(rec->FieldLen(data_field_), value_.size()));
  // One byte of the field is not counted as data: a field of 256 bytes carries 255.
  capacity_ = static_cast<int32_t>(rec->FieldLen(data_field_)) - 1;

  // A table stands past the record it read last.
  const int32_t saved = table_->tGetPos();
  const int32_t noted = saved - 1;
  const int32_t records = table_->tItemNum();
  if (records > 0) {
    // Starts at the record read last, where the wanted rows may well be. The first match is
    // accepted only as cluster 1: with rows 3 to 6 and record 5 noted, the match is cluster 3, and
    // the search below finds row 3.
    for (int32_t r = std::max(1, noted); r <= records && first_ == 0; ++r)
      if (IsKey(r)) {
        if (rec->GetAsIntegerByNumber(number_field_) == 1) first_ = r;
        break;
      }
    for (int32_t r = 1; r <= std::min(noted, records) && first_ == 0; ++r)
      if (IsKey(r)) first_ = r;
    // Reached when the rows lie beyond the noted record but do not begin with cluster 1. They are
    // taken as found, and GetCluster reports the wrong number on reading.
    if (first_ == 0)
      for (int32_t r = std::max(1, noted); r <= records && first_ == 0; ++r)
        if (IsKey(r)) first_ = r;
  }
  if (first_ > 0)
    for (int32_t r = first_; r <= records && IsKey(r); ++r) ++count_;
  if (count_ > 0) {
    table_->ItemGet(first_ + count_ - 1);
    const int32_t last = rec->GetAsIntegerByNumber(size_field_);
    // Clusters before the last count as full: three of 255 with 40 in the last make 2 * 255 + 40 =
    // 550. The sum is made in 64 bits and capped at the 32-bit limit.
    size_ = static_cast<int32_t>(std::min<int64_t>(int64_t{count_ - 1} * capacity_ + last, INT32_MAX));
  }
  // Reading the noted record again restores both the record's contents and the table's position;
  // without such a record, only the position is set.
  if (noted >= 1 && noted <= records)
    table_->ItemGet(noted);
  else
    table_->tGotoNum(saved);
  position_ = 0;
}

// Moves the table and overwrites its record and the scratch buffer, so neither may hold anything
// still needed. The comparison covers the whole field.
bool tClustBinDataStream::IsKey(int32_t record) {
  table_->ItemGet(record);
  dblayer::tIARecord* rec = table_->Rec();
  rec->GetField(reference_field_, scratch_.data());
  return std::memcmp(scratch_.data(), value_.data(), value_.size()) == 0;
}

void tClustBinDataStream::Corrupted(const std::string& what) const {
  std::string key;
  // The reference value is shown as text up to its first zero byte.
  for (uint8_t b : value_) {
    if (b == 0) break;
    key.push_back(static_cast<char>(b));
  }
  core::Raise(EClustBinCorrupted("Нарушение структуры бинарных данных: " + what +
                                 core::Format(" Таблица: %s, ID ресурса: %s", C(table_name_), C(key))));
}

// Leaves the data of cluster n, counted from 1, in the scratch buffer and the table moved to that
// row. The checks on number and fill uphold the rule Read computes by: all clusters but the last
// are full.
void tClustBinDataStream::GetCluster(int32_t n) {
  if (n < 1 || n > count_)
    Corrupted(core::Format("Неверный номер кластера. Номер %d, ожидаемые номера: от %d до %d.", n, 1, count_));
  dblayer::tIARecord* rec = table_->Rec();
  table_->ItemGet(first_ + n - 1);
  const int32_t number = rec->GetAsIntegerByNumber(number_field_);
  if (number != n)
    Corrupted(core::Format("Номер кластера не соответствует записи. Возможно, некоторые кластеры утеряны. "
                           "Номер кластера в записи %d, ожидается %d.",
                           number, n));
  const int32_t held = rec->GetAsIntegerByNumber(size_field_);
  if (n == count_ && (held < 1 || held > capacity_))
    Corrupted(core::Format("Последний кластер не может быть пустым или переполненым. Кластер %d.", n));
  if (n < count_ && held != capacity_)
    Corrupted(core::Format("Непоследний кластер должен быть полным. Кластер %d.", n));
  rec->GetField(data_field_, scratch_.data());
}

void tClustBinDataStream::Read(void* buffer, uint16_t count) {
  if (elem_size_ != 1) RaiseException(core::stElemSizeError, 0);
  // A request beyond the end is refused as a whole, before any byte is copied.
  if (count > size_ - position_ || position_ < 0) RaiseException(core::stReadError, 0);
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t remaining = count;
  while (remaining > 0) {
    // With a capacity of 255, reading 10 bytes at position 250 takes 5 from cluster 1 at offset
    // 250, then 5 from cluster 2 at offset 0. The position moves with each part, so damage found
    // in a later cluster leaves it behind the parts already copied.
    GetCluster(position_ / capacity_ + 1);
    const int32_t offset = position_ % capacity_;
    const int32_t part = std::min(remaining, capacity_ - offset);
    std::memcpy(out, scratch_.data() + offset, static_cast<size_t>(part));
    out += part;
    position_ += part;
    remaining -= part;
  }
}

void tClustBinDataStream::Reset() {
  // Brings a position outside the data back to the nearer end.
  position_ = std::clamp(position_, 0, size_);
}

void tClustBinDataStream::Truncate() {
  // The stream is read-only, so both this and Write raise.
  RaiseException(core::stError, 0);
}

void tClustBinDataStream::Write(const void*, uint16_t) {
  RaiseException(core::stError, 0);
}

}  // namespace packer
