/*
 * Converts the records of one table into another, carrying along the binary resources that records
 * refer to. CreateWithParam takes both tables, builds the record convertors and settles where the
 * binary data come from; ConvertTable then copies the files whole, adds records one at a time or
 * feeds the engine in batches. On the record roads InitConvTabSupport opens the readers and the
 * destination storage, ConvertRecord fills the destination record and calls CarryBinData, and
 * FinalizeConvTabSupport closes it again, also after a failure. The two tables' record buffers are
 * shared state: the source row must be in place before ConvertRecord's convertors run. A file copy
 * frees both tables, so the object converts nothing after it.
 */
#include "packer/table_convertor.h"

#include <algorithm>
#include <cstring>

#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/memory_stream.h"
#include "dblayer/batch_ops.h"
#include "dblayer/dbms.h"
#include "dblayer/field_types.h"
#include "dblayer/table_files.h"
#include "dblayer/table_maint.h"
#include "dblayer/zn_table.h"
#include "engine/engine.h"
#include "platform/env.h"
#include "platform/last_error.h"

namespace packer {

VT_DEFINE_CLASS(tTableConvertor, core::tSObject, 0)

using namespace dblayer;

namespace {

// These names are looked up in the source and the destination alike. WriteData tests for the
// volume and size fields before setting them, so a destination may lack those two.
constexpr const char* kStartField = "Нач.Данных";
constexpr const char* kVolumeField = "N файла";
constexpr const char* kSizeField = "Размер";
constexpr const char* kStoredSizeField = "СохрРазмер";
constexpr const char* kCrcField = "CRCресурса";

// A null at any step gives null, so callers need to test just the result.
TSubSchema* SubOf(tTable* table) {
  tAHandler* handler = table == nullptr ? nullptr : table->Handler();
  return handler == nullptr ? nullptr : handler->Schema();
}

// A table without a subschema gives an empty key, which makes WriteData drop the enciphered flag
// and CarryBinData skip the cipher.
std::string KeyOf(tTable* table) {
  TSubSchema* sub = SubOf(table);
  return sub == nullptr ? std::string() : sub->GetSubSchCryptoKey();
}

// Every result that is not a positive field number becomes -1, so later code tests for "> 0"
// alone.
int16_t FieldOf(tIARecord* rec, const char* name) {
  const int n = rec->FieldFromName(name);
  return static_cast<int16_t>(n > 0 ? n : -1);
}

// The count must not be negative: the cast to size_t would turn it into a huge length. Zero gives
// an empty vector without touching the stream.
std::vector<uint8_t> ReadBytes(core::tStream& stream, int32_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (count > 0) stream.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

// Makes the folder with any missing parents; true when it is there.
// 0 when the folder is there, else the error of looking into it.
uint32_t MakeFolders(const std::string& folder) {
  platform::Env& env = platform::GetEnv();
  // Starting at 1 keeps a leading slash from giving an empty name. For "a/b/c" this makes "a" and
  // "a/b", and the line after the loop makes the whole path. Results are ignored, since a folder
  // that exists already is no failure; the listing below gives the verdict.
  for (size_t at = 1; at < folder.size(); ++at)
    if (folder[at] == '/' || folder[at] == '\\') env.CreateDirectory(core::OsFileName(folder.substr(0, at)));
  env.CreateDirectory(core::OsFileName(folder));
  std::vector<platform::DirEntry> entries;
  return env.ListDirectory(core::OsFileName(folder), &entries);
}

// A long-text field's text: its bytes up to the terminating zero.
std::string MemoText(tIARecord* rec, int n) {
  // One zero byte beyond the field's length ends a text that fills the field completely.
  std::vector<char> raw(rec->FieldLen(n) + 1, '\0');
  rec->GetField(n, raw.data());
  return std::string(raw.data(), ::strnlen(raw.data(), raw.size()));
}

// Bytes the record's area holds.
size_t AreaOf(tIARecord* record) {
  // Takes the larger of the area and the record length where the area is known. SetBuffers relies
  // on this to refuse a nested record that would overrun its field, and TransferPrepare to bound
  // its copy.
  if (auto* r = dynamic_cast<tRecord*>(record)) return std::max<size_t>(r->AreaLen(), r->RecordLen());
  return record->RecordLen();
}

// The files of an engine table that carry its records; the head stays the table's own.
constexpr const char* kCopiedExtensions[] = {".ZAS", ".ZDN", ".ZDR", ".ZDT"};

}  // namespace

// The state of one batch road: the engine asks for records one by one.
struct tConvBatchContext {
  tTableConvertor* convertor;
  // The number of the record last handed over. It starts at first - 1, so for a range from 5 it
  // holds 4 and the first call raises it to 5.
  int32_t counter;
  // Records whose conversion reported a problem. They still go to the engine, so this is not a
  // count of lost records.
  int32_t problems;
  int32_t last;
  int32_t source_count;
  engine::tReqResult* rows = nullptr;  // the source's result on the bulk road
  size_t row_copy = 0;                  // bytes of its row that make the source record

  // Builds the next destination record right in the engine's buffer, by pointing the destination
  // record there for the length of the call. False tells that the range is used up.
  static bool ItemPrepare(uint8_t* record, uint32_t length, void* data) {
    auto* c = static_cast<tConvBatchContext*>(data);
    // Bytes that no field conversion sets would otherwise keep what the buffer held before.
    std::memset(record, 0, length);
    tIARecord* dest = c->convertor->GetDestRec();
    uint8_t* own = dest->Data();
    dest->SetData(record);
    // Nested records follow the whole record into the engine's buffer and back.
    c->convertor->SetBuffers();
    // Undoes the redirection on every way out, exceptions included; without it the destination
    // record would go on pointing into the engine's buffer. The whole record goes back first,
    // because SetBuffers derives the nested addresses from it.
    struct Restore {
      tTableConvertor* c;
      tIARecord* r;
      uint8_t* own;
      ~Restore() {
        r->SetData(own);
        c->SetBuffers();
      }
    } restore{c->convertor, dest, own};
    // Reported before the counter is raised, so the progress shows the record finished last, not
    // the one about to start.
    c->convertor->Made(c->counter);
    ++c->counter;
    if (c->counter > c->source_count || c->counter > c->last) return false;
    if (!c->convertor->ConvertRecord(c->counter, true)) ++c->problems;
    return true;
  }

  // A row of the source's result: it becomes the source record, converted in the
  // destination's own buffer, which then goes to the engine.
  static int TransferPrepare(tResultsReadState& state, void* data) {
    auto* c = static_cast<tConvBatchContext*>(data);
    tTable* source = c->convertor->source_;
    if (c->row_copy == 0) {
      // Known once the result is open for reading.
      const auto row = static_cast<size_t>(std::max(engine::znResultsItemLen(c->rows), 0));
      // The smaller of the two lengths, so that a row longer than the source record's area is not
      // written past it.
      c->row_copy = std::min(row, AreaOf(source->Rec()));
    }
    std::memcpy(source->Buffer(), state.row, c->row_copy);
    source->VetlanSub();
    // ConvertRecord is called below with read_source false and then does not clear the destination
    // itself, so it is done here; otherwise values of the previous row could stay.
    c->convertor->dest_->ClearDomain();
    c->convertor->Made(c->counter);
    ++c->counter;
    if (!c->convertor->ConvertRecord(c->counter, false)) ++c->problems;
    tIARecord* dest = c->convertor->GetDestRec();
    // Copied after the conversion, when the nested fields and the binary references are in the
    // record as well. On this road the destination keeps its own buffer, so SetBuffers need not be
    // repeated for each row.
    std::memcpy(state.record, dest->Data(), dest->RecordLen());
    return 1;
  }
};

// The tables given to CreateWithParam are owned by this object: Clear disposes of them together
// with the convertors.
tTableConvertor::~tTableConvertor() {
  Clear();
}

void tTableConvertor::CreateWithParam(tTable* source, int32_t user, bool physical_copy, tConvErrorProc callback,
                                      std::string_view path, tTable* dest) {
  user_ = user;
  // Both pointers are stored before the null check below, so a table passed beside a null one is
  // still disposed of by Clear.
  source_ = source;
  dest_ = dest;
  callback_ = callback;
  if (source == nullptr || dest == nullptr)
    core::Raise(core::EError("Ошибка инициализации конвертора таблиц: некорректная таблица(ы)", true));
  dest_->SetAutoKey(0);
  may_convert_ = 0;
  BuildRecConvertors(callback);
  path_ = path;
  if (!path_.empty() && path_.back() != '/' && path_.back() != '\\') path_ += '/';
  // Nested records can be bound once the whole-record convertor exists, so this follows
  // BuildRecConvertors.
  if (may_convert_ != 0) {
    SetBuffers();
    if (auto* zn = dynamic_cast<TZnTable*>(dest_); zn != nullptr && (dest_->WhatData() == 0 || dest_->WhatData() == 4))
      zn->SetChSel(0);
  }
  // AreIdentic compares the convertors built above and is asked just when the caller wants a
  // physical copy.
  identical_ = physical_copy && AreIdentic() ? 1 : 0;
}

// Tells whether copying files can stand in for converting: the destination is empty, every
// convertor finds its records identical, both tables are of the same kind (0 or 4), and their
// files differ but their keys agree.
bool tTableConvertor::AreIdentic() {
  if (dest_ == nullptr || source_ == nullptr || dest_->tItemNum() != 0) return false;
  for (TRecordConvertor* c : convertors_)
    if (!c->FullIdentic()) return false;
  const uint8_t kind = source_->WhatData();
  if ((kind != 0 && kind != 4) || dest_->WhatData() != kind) return false;
  TSubSchema* src = SubOf(source_);
  TSubSchema* dest = SubOf(dest_);
  if (src == nullptr || dest == nullptr || src->Owner() == nullptr || dest->Owner() == nullptr) return false;
  // The name looked up in the owner must lead back to this very subschema. FisicalCopy closes the
  // tables and afterwards works by name and file alone.
  if (src->Owner()->FindSubSchemaAddr(src->GetSubSchemaName()) != src ||
      dest->Owner()->FindSubSchemaAddr(dest->GetSubSchemaName()) != dest)
    return false;
  // A table copied onto itself would lose its files.
  const std::string src_data = SubSchFullName(*src) + ".ZDT";
  const std::string dest_data = SubSchFullName(*dest) + ".ZDT";
  // The text comparison comes first; the second test catches two spellings that lead to one file.
  if (src_data == dest_data || platform::GetEnv().NamesSameFile(core::OsFileName(src_data), core::OsFileName(dest_data)))
    return false;
  // Copying files does not encipher them anew, so with different keys the destination could not
  // read what it received.
  return src->GetSubSchCryptoKey() == dest->GetSubSchCryptoKey();
}

// Settles the kind of binary source and builds the convertor of the whole record, which must be
// the first in the list: GetDestRec and SetBuffers count on that place.
void tTableConvertor::BuildRecConvertors(tConvErrorProc callback) {
  TSubSchema* src_sub = SubOf(source_);
  TSubSchema* dest_sub = SubOf(dest_);
  src_def_ = src_sub != nullptr ? GetBinDataDef(src_sub) : nullptr;
  dest_def_ = dest_sub != nullptr ? GetBinDataDef(dest_sub) : nullptr;
  tIARecord* src = source_->Rec();
  // The first long-text field wins; later ones are not looked for. Fields are numbered from 1, so
  // -1 stands for none.
  src_memo_ = -1;
  for (int n = 1; n <= src->FieldNum() && src_memo_ < 0; ++n)
    if (src->FieldType(n) == ftMemo) src_memo_ = static_cast<int16_t>(n);
  bin_kind_ = kBinKindNone;
  MakeClustBinDataSubsInfo(GetOwnDataBase(static_cast<core::TObject*>(source_)));
  tClustBinDataInfo info;
  const bool clustered = GetClustBinDataTabInfo(source_, info) == 1;
  cluster_table_name_ = clustered ? info.cluster_table : std::string();
  cluster_reference_ = clustered ? info.reference_field : std::string();
  const bool one_file = src_sub != nullptr && src_def_ == nullptr && IsOldOneFileBinData(*src_sub);
  // Long text is not counted here, as it is no reference to outside data; ConvertRecord tests for
  // that kind separately.
  source_has_refs_ = src_def_ != nullptr || one_file || clustered ? 1 : 0;
  // Without a binary definition in the destination the kind stays kBinKindNone and no data are
  // carried. The order matters where several sources fit: clusters come before the table's own
  // definition, and a long text before the old single file.
  if (dest_def_ != nullptr) {
    if (clustered) {
      bin_kind_ = kBinKindClusters;
    } else if (src_def_ == nullptr) {
      if (src_memo_ > 0)
        bin_kind_ = kBinKindLongText;
      else if (one_file)
        bin_kind_ = kBinKindOneFile;
    } else if (IsBinData4(src_def_->FileName())) {
      bin_kind_ = kBinKindVersion2;
    } else if (IsBinDataFile(src_def_->FileName())) {
      bin_kind_ = kBinKindVolumes;
    }
  }
  AddRecConv(CreateRecConv(src, dest_->Rec(), callback));
  convertors_.front()->SetRecordsOwned(true);
  // A method set before the convertors existed is handed on here; SetErrorMethod reaches just
  // those already in the list.
  if (error_method_) convertors_.front()->SetErrorMethod(error_method_);
  may_convert_ = convertors_.front()->MayConvert() ? 1 : 0;
}

TRecordConvertor* tTableConvertor::CreateRecConv(tIARecord* source, tIARecord* dest, tConvErrorProc callback) {
  auto* c = new TRecordConvertor;
  try {
    c->CreateWithParams(source, user_, callback, dest);
  } catch (...) {
    // The records belong to the caller, so a convertor that failed to build must not free them on
    // its way out.
    c->SetRecordsOwned(true);
    delete c;
    throw;
  }
  return c;
}

// Keeps three vectors in step: convertor, field name and bound flag share one index. The first
// entry is the whole record and is bound at once; a later one waits for SetBuffers and, given no
// field name, takes its destination record's data name.
void tTableConvertor::AddRecConv(TRecordConvertor* convertor, std::string_view field) {
  convertors_.push_back(convertor);
  std::string name(field);
  if (name.empty() && convertors_.size() > 1 && convertor->DestRec() != nullptr) name = convertor->DestRec()->DataName();
  nested_fields_.push_back(name);
  bound_.push_back(convertors_.size() == 1 ? 1 : 0);
}

// Points the nested records into the whole records' present buffers. It must run again whenever a
// whole record's data pointer moves, as ItemPrepare does twice per record; otherwise nested fields
// would be written to the old place.
void tTableConvertor::SetBuffers() {
  tIARecord* src = source_ == nullptr ? nullptr : source_->Rec();
  tIARecord* dest = GetDestRec();
  for (size_t i = 1; i < convertors_.size(); ++i) {
    TRecordConvertor* c = convertors_[i];
    // Cleared first, so that a nested record whose field is missing on either side stays unbound
    // and ConvertRecord passes over it.
    bound_[i] = 0;
    if (src == nullptr || dest == nullptr || c->SourceRec() == nullptr || c->DestRec() == nullptr) continue;
    const int from = src->FieldFromName(nested_fields_[i]);
    const int to = dest->FieldFromName(nested_fields_[i]);
    if (from <= 0 || to <= 0 || src->GetFieldAddr(from) == nullptr || dest->GetFieldAddr(to) == nullptr) continue;
    // A nested record larger than its field would be written past it.
    if (AreaOf(c->SourceRec()) > src->FieldLen(from) || AreaOf(c->DestRec()) > dest->FieldLen(to))
      core::Raise(core::EError(core::Format("Ошибка инициализации конвертора таблиц: вложенная запись не "
                                            "помещается в поле \"%s\"",
                                            nested_fields_[i].c_str()),
                               true));
    c->SourceRec()->SetData(src->GetFieldAddr(from));
    c->DestRec()->SetData(dest->GetFieldAddr(to));
    bound_[i] = 1;
  }
}

void tTableConvertor::SetErrorMethod(tConvErrorMethod method) {
  error_method_ = std::move(method);
  for (TRecordConvertor* c : convertors_) c->SetErrorMethod(error_method_);
}

void tTableConvertor::Clear() {
  // Goes first because it needs source_ to find the database whose unused handlers it closes.
  FinalizeConvTabSupport();
  // The whole records belong to the tables; nested ones go with their convertors unless
  // whoever made them keeps them.
  if (!convertors_.empty()) convertors_.front()->SetRecordsOwned(true);
  for (TRecordConvertor* c : convertors_) delete c;
  convertors_.clear();
  nested_fields_.clear();
  bound_.clear();
  if (source_ != nullptr) core::DisposeObject(source_);
  if (dest_ != nullptr) core::DisposeObject(dest_);
  // With the pointers null and the lists empty, a second Clear, such as the destructor's after a
  // file copy, finds nothing to free.
  source_ = dest_ = nullptr;
  path_.clear();
}

// The first convertor's record is preferred; the table's own serves while no convertor has been
// built.
tIARecord* tTableConvertor::GetDestRec() {
  if (!convertors_.empty()) return convertors_.front()->DestRec();
  return dest_ == nullptr ? nullptr : dest_->Rec();
}

// The method takes precedence over the plain callback, and with neither set the error is dropped.
// Record 0 is used for troubles of the whole table rather than of one record.
void tTableConvertor::InformAboutError(uint16_t code, int32_t record) {
  if (error_method_)
    error_method_(code, record, 0, GetDestRec());
  else if (callback_ != nullptr)
    callback_(code, record, 0, GetDestRec());
}

void tTableConvertor::InitConvTabSupport() {
  // Raised to 1 only after the source has been opened. While it is 0, ConvertRecord converts the
  // plain fields but zeroes the destination's references, so a missing file does not stop the run.
  reader_ready_ = 0;
  tIARecord* src = source_->Rec();
  if (bin_kind_ == kBinKindOneFile) {
    src_stored_ = FieldOf(src, kStoredSizeField);
    src_start_ = FieldOf(src, kOneFileStartField);
    const std::string name = OldOneFileBinDataFileName(SubSchFullName(*SubOf(source_)));
    if (!core::SFileExistsE(name)) {
      InformAboutError(kConvNoOneFile, 0);
    } else {
      one_file_.reset(new core::tDosStream(name, core::kOpenReadShareAll));
      if (!CheckOldOneFileBinDataFileHeader(one_file_.get())) {
        InformAboutError(kConvBadOneFile, 0);
        one_file_.reset();
      } else {
        reader_ready_ = 1;
      }
    }
  } else if (bin_kind_ == kBinKindLongText) {
    reader_ready_ = 1;
  } else if (bin_kind_ == kBinKindClusters) {
    // The cluster table is read in its own order, so every key's chain is counted first: a
    // chain split by other records must not read as a shorter resource.
    src_reference_ = FieldOf(src, cluster_reference_.c_str());
    tASubd* db = GetOwnDataBase(static_cast<core::TObject*>(source_));
    cluster_table_ = db == nullptr || src_reference_ <= 0 ? nullptr : db->GetSubNotVirtTable(cluster_table_name_);
    if (cluster_table_ != nullptr) {
      tIARecord* rec = cluster_table_->Rec();
      const int field = rec->FieldFromName(cluster_reference_);
      std::vector<uint8_t> key(field > 0 ? rec->FieldLen(field) : 0);
      for (int32_t r = 1; field > 0 && r <= cluster_table_->tItemNum(); ++r) {
        cluster_table_->ItemGet(r);
        rec->GetField(field, key.data());
        // Keys A, A, B, A give A = 3 and B = 1. If the stream in CarryBinData then counts just 2
        // clusters for A, the counts differ and the resource is refused.
        ++cluster_counts_[std::string(key.begin(), key.end())];
      }
      if (field > 0) reader_ready_ = 1;
    }
  } else if (src_def_ != nullptr) {
    // The field numbers are set before the lock file is looked for: when it is missing,
    // SourceRefersToData still needs them to tell which records lose their data.
    src_volume_ = FieldOf(src, kVolumeField);
    src_stored_ = FieldOf(src, kStoredSizeField);
    src_start_ = FieldOf(src, kStartField);
    const std::string lock = src_def_->FileName();
    if (!BinDataFileExists(lock)) {
      // From here on the source counts as having no readable data, and the early return leaves the
      // destination storage unopened too.
      bin_kind_ = kBinKindNone;
      InformAboutError(kConvNoSourceLock, 0);
      return;
    }
    if (bin_kind_ == kBinKindVersion2) {
      storage4_.reset(new tBinData4Storage);
      storage4_->Reset(lock, src_volume_ > 0);
      storage4_->SetVirtual(true);
      reader_ready_ = 1;
    } else if (bin_kind_ == kBinKindVolumes) {
      src_storage_ = src_def_->GetNewStorage();
      src_storage_->SetVirtual(true);
      reader_ready_ = 1;
    }
  }
  if (bin_kind_ != kBinKindNone && dest_def_ != nullptr) {
    if (BinDataFileExists(dest_def_->FileName())) {
      dest_storage_ = dest_def_->GetNewStorage();
      // Locked once for the whole run and released in FinalizeConvTabSupport. If the file is
      // missing, dest_storage_ stays null and ConvertRecord clears the references instead.
      dest_storage_->Lock();
    } else {
      InformAboutError(kConvNoDestLock, 0);
    }
  }
}

// Closes what InitConvTabSupport opened. Each part is tested before use, so it may be called again
// or with nothing open, as Clear does after ConvertTable.
void tTableConvertor::FinalizeConvTabSupport() {
  one_file_.reset();
  cluster_counts_.clear();
  if (cluster_table_ != nullptr) {
    core::DisposeObject(cluster_table_);
    cluster_table_ = nullptr;
    if (tASubd* db = GetOwnDataBase(static_cast<core::TObject*>(source_))) db->CloseUnusedHandlers();
  }
  std::string errors;
  if (dest_storage_ != nullptr) {
    try {
      dest_storage_->Unlock();
      dest_storage_->DeleteUnusedVolumes();
    } catch (const std::exception& e) {
      // A failure of the destination is kept and raised at the very end, so that the source's
      // readers are still released. Only the last step may leave by exception for it.
      errors = e.what();
      dest_storage_->UnlockQuietly();
    }
    dest_storage_.reset();
  }
  if (src_storage_ != nullptr) {
    try {
      src_storage_->ClearVirtual(true);
    } catch (const std::exception&) {
      // Reading only: nothing of the source was changed.
    }
    src_storage_.reset();
  }
  storage4_.reset();
  reader_ready_ = 0;
  if (!errors.empty()) core::Raise(core::EError(errors));
}

// Looks at the record now in the source buffer and tells whether it has data to lose.
// ConvertRecord uses it to report a record just where clearing the references drops something.
bool tTableConvertor::SourceRefersToData() {
  tIARecord* src = source_->Rec();
  if (bin_kind_ == kBinKindClusters) {
    if (src_reference_ <= 0) return false;
    std::vector<uint8_t> key(src->FieldLen(src_reference_));
    src->GetField(src_reference_, key.data());
    return std::any_of(key.begin(), key.end(), [](uint8_t b) { return b != 0; });
  }
  if (bin_kind_ == kBinKindLongText) return src_memo_ > 0 && !MemoText(src, src_memo_).empty();
  if (src_start_ <= 0 && src_stored_ <= 0) return false;
  const int32_t start = src_start_ > 0 ? src->GetAsIntegerByNumber(src_start_) : 0;
  const int32_t stored = src_stored_ > 0 ? src->GetAsIntegerByNumber(src_stored_) : 0;
  // Either value other than zero counts as a reference, matching CarryBinData, which takes a
  // record as empty when both are zero.
  return start != 0 || stored != 0;
}

// Zeroes the resource fields that the destination has, so that a record whose data were not stored
// points nowhere.
void tTableConvertor::ClearRec() {
  tIARecord* dest = GetDestRec();
  for (const char* name : {kStartField, kStoredSizeField, kCrcField, kVolumeField, kSizeField}) {
    const int n = dest->FieldFromName(name);
    if (n > 0) dest->SetAsIntegerByNumber(n, 0);
  }
}

// Stores one resource and writes its new address into the destination record. With as_resource the
// bytes are already in stored form and go in under a ready header; otherwise they are plain data
// for PutData to store. The stream must stand at the first byte to be stored.
void tTableConvertor::WriteData(core::tStream* stream, int32_t size, uint8_t flags, bool as_resource, uint32_t crc) {
  // The destination's key alone decides the enciphered flag; what the caller passed for that bit
  // is overridden.
  const bool keyed = !KeyOf(dest_).empty();
  if (keyed)
    flags |= kBinEnciphered;
  else
    flags &= static_cast<uint8_t>(~kBinEnciphered);
  tBinDataAddress address;
  tIARecord* dest = GetDestRec();
  if (as_resource) {
    tBinResHeader header{0, static_cast<uint32_t>(size), crc, flags, 0};
    dest_storage_->PutResource(stream, header, address, crc != 0);
  } else {
    dest_storage_->PutData(stream, size, address, flags);
    // Set on the plain road only, where the given size is the real one. Stored bytes may be
    // compressed, so their count is not the data's size and the field stays as converted.
    if (const int n = dest->FieldFromName(kSizeField); n > 0) dest->SetAsIntegerByNumber(n, size);
  }
  dest->SetAsIntegerByNumber(dest->FieldFromNameE(kStartField), address.start);
  dest->SetAsIntegerByNumber(dest->FieldFromNameE(kStoredSizeField), address.length);
  if (const int n = dest->FieldFromName(kVolumeField); n > 0) dest->SetAsIntegerByNumber(n, address.volume);
  dest->SetAsIntegerByNumber(dest->FieldFromNameE(kCrcField), static_cast<int32_t>(address.crc));
}

// Moves the current record's resource into the destination storage, by a separate road for each
// kind of source. An empty resource clears the references; a damaged one raises, and ConvertRecord
// then clears them and reports the record.
void tTableConvertor::CarryBinData() {
  tIARecord* src = source_->Rec();
  if (bin_kind_ == kBinKindClusters) {
    std::vector<uint8_t> key(src->FieldLen(src_reference_));
    src->GetField(src_reference_, key.data());
    tClustBinDataStream stream(cluster_table_, cluster_reference_, key.data());
    const auto found = cluster_counts_.find(std::string(key.begin(), key.end()));
    const int32_t all = found == cluster_counts_.end() ? 0 : found->second;
    if (stream.ClusterCount() != all) {
      std::string id;
      for (uint8_t b : key) {
        if (b == 0) break;
        id.push_back(static_cast<char>(b));
      }
      core::Raise(EClustBinCorrupted(core::Format("Нарушение структуры бинарных данных: кластеры ресурса "
                                                  "разбросаны по таблице (%d из %d подряд). Таблица: %s, ID "
                                                  "ресурса: %s",
                                                  stream.ClusterCount(), all, cluster_table_name_.c_str(), id.c_str())));
    }
    if (stream.GetSize() == 0) {
      ClearRec();
      return;
    }
    WriteData(&stream, stream.GetSize(), 0, false);
    // Leaves the cluster table on the record after this chain: 3 clusters starting at record 11
    // put it on 14. A chain at the table's end leaves the position alone.
    const int32_t next = stream.FirstRecord() + stream.ClusterCount();
    if (next <= cluster_table_->tItemNum()) cluster_table_->ItemGet(next);
    return;
  }
  if (bin_kind_ == kBinKindLongText) {
    std::string text = MemoText(src, src_memo_);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) {
      ClearRec();
      return;
    }
    core::tRamStream memory(1, 4096);
    memory.WriteRaw(text.data(), text.size());
    // Writing left the position at the end, and WriteData reads from where the stream stands.
    memory.Seek(0);
    WriteData(&memory, static_cast<int32_t>(text.size()), 0, false);
    return;
  }
  const int32_t start = src->GetAsIntegerByNumber(src_start_);
  const int32_t stored = src->GetAsIntegerByNumber(src_stored_);
  if (start == 0 && stored == 0) {
    ClearRec();
    return;
  }
  const std::string dest_key = KeyOf(dest_);
  std::vector<uint8_t> data;
  uint8_t flags = 0;
  if (bin_kind_ == kBinKindOneFile || bin_kind_ == kBinKindVersion2) {
    if (bin_kind_ == kBinKindOneFile) {
      const tOldResource r = GetOldOneFileResource(*one_file_, start, stored);
      data = ReadBytes(*one_file_, r.data_size);
      // Compressed data are not unpacked here: the bytes go over as they are and the flag travels
      // with them.
      if (r.compressed) flags |= kBinCompressed;
    } else {
      const int volume = src_volume_ > 0 ? src->GetAsIntegerByNumber(src_volume_) : 0;
      uint8_t header[3] = {};
      core::tStream* s = storage4_->GetExistentStream(volume, start, header);
      // The stored length includes the old header. A length shorter than the header gives a
      // negative count, which the check below refuses before ReadBytes could take it for a size.
      const int32_t count = stored - kOldResourceHeaderSize;
      if (s == nullptr || count < 0 || s->GetSize() - s->GetPos() < count)
        core::Raise(EBinData4Error(core::Format("Ошибка при получении данных из хранилища: некорректный "
                                                "заголовок ресурса (по размеру).\r\nФайл: \"%s\". Номер тома: "
                                                "%d. Размер: %d. Позиция: %d.",
                                                storage4_->LockFileName().c_str(), volume,
                                                s == nullptr ? 0 : s->GetSize(), start)));
      data = ReadBytes(*s, count);
      if (header[2] != 0) flags |= kBinCompressed;
    }
    core::tRamStream memory(1, 4096);
    if (!dest_key.empty()) {
      // The cipher stream lives just inside this block, so it is finished before the memory is
      // rewound and measured.
      tCryptoStream cipher(&memory, dest_key, true);
      if (!data.empty()) cipher.WriteRaw(data.data(), data.size());
    } else if (!data.empty()) {
      memory.WriteRaw(data.data(), data.size());
    }
    memory.Seek(0);
    WriteData(&memory, memory.GetSize(), flags, true);
    return;
  }
  // The current volumes: the stored form is copied as it is, its CRC checked on the way,
  // while both tables share a key; otherwise the data are read plain and stored anew.
  const int volume = src_volume_ > 0 ? src->GetAsIntegerByNumber(src_volume_) : 0;
  if (KeyOf(source_) == dest_key) {
    core::tStream* v = src_storage_->GetVolumeStream(volume, start, false);
    tBinResHeader header;
    GetResourceHeader(*v, header);
    // The length is checked against the header size before the subtraction, which in unsigned
    // numbers would wrap. The 64-bit comparison keeps a length beyond the int32 range from passing
    // as a small one, so the cast to count below holds.
    if (header.length < static_cast<uint32_t>(kResourceHeaderSize) ||
        static_cast<int64_t>(v->GetSize()) - v->GetPos() < int64_t{header.length} - kResourceHeaderSize)
      core::Raise(EBinDataError("Ошибка при работе с ресурсом бинарных данных. Некорректный заголовок ресурса."));
    const int32_t count = static_cast<int32_t>(header.length) - kResourceHeaderSize;
    tBinResHeader copy{0, static_cast<uint32_t>(count), header.crc, header.flags, 0};
    tBinDataAddress address;
    // The volume stream stands just behind the header read above, at the first stored byte.
    dest_storage_->PutResource(v, copy, address, true);
    tIARecord* dest = GetDestRec();
    dest->SetAsIntegerByNumber(dest->FieldFromNameE(kStartField), address.start);
    dest->SetAsIntegerByNumber(dest->FieldFromNameE(kStoredSizeField), address.length);
    if (const int n = dest->FieldFromName(kVolumeField); n > 0) dest->SetAsIntegerByNumber(n, address.volume);
    dest->SetAsIntegerByNumber(dest->FieldFromNameE(kCrcField), static_cast<int32_t>(address.crc));
    return;
  }
  core::Owned<core::tStream> plain = src_storage_->GetReadStream(volume, start);
  core::tRamStream memory(1, 4096);
  std::vector<uint8_t> block(32768);
  for (;;) {
    const int32_t left = plain->GetSize() - plain->GetPos();
    if (left <= 0) break;
    // A full block of 32768 still fits uint16_t. A resource of 70000 bytes is read as 32768, 32768
    // and 4464.
    const auto part = static_cast<uint16_t>(std::min<int32_t>(left, 32768));
    plain->ReadRaw(block.data(), part);
    memory.WriteRaw(block.data(), part);
  }
  memory.Seek(0);
  // The data are plain by now, so the flags start from 0 and WriteData adds the enciphered one if
  // the destination has a key.
  WriteData(&memory, memory.GetSize(), 0, false);
}

// Converts one record into the destination's buffer without adding it to the table. With
// read_source false the caller has already filled the source record and cleared the destination.
// False means that a problem was met; the record can still be stored, with its references cleared
// if its data failed.
bool tTableConvertor::ConvertRecord(int32_t record, bool read_source) {
  if (read_source) {
    dest_->ClearDomain();
    source_->ItemGet(record);
  }
  bool clean = true;
  // The loop goes on after a failure, so one bad nested record does not keep the others from being
  // converted.
  for (size_t i = 0; i < convertors_.size(); ++i)
    if (bound_[i] != 0 && !convertors_[i]->ConvertRecord(record)) clean = false;
  if (dest_def_ == nullptr) return clean;
  // The destination's references must never point at data the conversion did not store.
  if (bin_kind_ == kBinKindNone || reader_ready_ == 0 || dest_storage_ == nullptr) {
    const bool refers = source_has_refs_ != 0 || bin_kind_ == kBinKindLongText;
    ClearRec();
    // A record without data passes as clean: it is reported only when it refers to something that
    // cannot be carried.
    if (refers && (bin_kind_ != kBinKindNone || source_has_refs_ != 0) && SourceRefersToData()) {
      InformAboutError(kConvBinData, record);
      return false;
    }
    return clean;
  }
  try {
    CarryBinData();
  } catch (const std::exception& e) {
    // Cleared before deciding on the exception, so the record holds no half-set address either
    // way. Exceptions that RemovableException does not accept end the whole run.
    ClearRec();
    if (!core::RemovableException(e)) throw;
    InformAboutError(kConvBinData, record);
    return false;
  }
  return clean;
}

// Converts the records first to last, where last = 0 means to the end. Returns how many were
// converted without a problem, or the engine's negative code, while `written` tells how many were
// stored. With 10 records, 2 problems and 1 rejected by the batch, it returns 8 and sets `written`
// to 9.
int32_t tTableConvertor::ConvertTable(int32_t& written, int32_t first, bool bulk, int32_t last) {
  written = 0;
  if (may_convert_ == 0 || first < 1 || source_ == nullptr || dest_ == nullptr) return 0;
  const int32_t count = source_->tItemNum();
  snapshot_count_ = count;
  if (count <= 0 || count < first) return 0;
  // Files hold the whole table: a range of it is converted.
  if (MayCopy() && first == 1 && (last == 0 || last >= count)) {
    Made(0);
    // There is no falling back to records after a failed copy, because FisicalCopy may already
    // have freed both tables.
    if (!FisicalCopy()) return 0;
    // The destination holds every record now: the count says so.
    written = count;
    return count;
  }
  if (last == 0 || last > count) last = count;
  if (last < first) return 0;
  const int32_t total = last - first + 1;
  int32_t problems = 0, failed = 0, batch = 0;
  InitConvTabSupport();
  try {
    const uint8_t kind = dest_->WhatData();
    if (kind != 0 && kind != 4) {
      for (int32_t i = first; i <= last; ++i) {
        Made(i);
        if (!ConvertRecord(i, true)) ++problems;
        if (dest_->AddDomain() < 0) {
          InformAboutError(kConvAdd, i);
          ++failed;
          if (kind == 1) {
            // For this kind a failed add ends the run, and the records not reached count as failed
            // too: at record 4 of 10 that is 1 + 6 = 7.
            failed += last - i;
            break;
          }
        }
      }
    } else {
      tConvBatchContext context{this, first - 1, 0, last, count};
      const uint8_t source_kind = source_->WhatData();
      auto* whole = dynamic_cast<TAZnTable*>(source_);
      // The engine hands over its result whole, so this road is open just for the full range; a
      // part goes through ItemPrepare.
      if (bulk && whole != nullptr && whole->GetPBCB() != nullptr && (source_kind == 0 || source_kind == 4) &&
          first == 1 && last == count) {
        // The whole result goes over in the engine's buffers; the table's own reading of it
        // is closed first, as one result is read by one reader at a time.
        whole->AccessClose();
        context.rows = whole->GetPBCB();
        batch = ResultsToTablePrim(whole->GetPBCB(), dest_, &tConvBatchContext::TransferPrepare, true, nullptr, -1,
                                   &context);
      } else {
        batch = AppendRecordsPrimEx(dest_, total, &tConvBatchContext::ItemPrepare, kTechChecksum, true, &context);
      }
      problems = context.problems;
      if (batch != 0) InformAboutError(kConvBatch, 0);
      // A positive result is the number of rejected records, a negative one an engine error, after
      // which nothing counts as written.
      if (batch > 0) {
        // Rejected records were not written: the count says what the destination holds.
        failed = batch;
        MoveRejects(batch);
      } else if (batch < 0) {
        failed = total;
      }
    }
  } catch (...) {
    try {
      FinalizeConvTabSupport();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  FinalizeConvTabSupport();
  written = total - failed;
  return batch < 0 ? batch : total - problems;
}

// Replaces the destination's files with copies of the source's, and returns false on failure.
// Whatever is needed from the tables must be fetched before Clear, which frees them.
bool tTableConvertor::FisicalCopy() {
  TSubSchema* src = SubOf(source_);
  TSubSchema* dest = SubOf(dest_);
  if (src == nullptr || dest == nullptr) return false;
  const std::string from = SubSchFullName(*src);
  const std::string to = SubSchFullName(*dest);
  const std::string src_name(src->GetSubSchemaName()), dest_name(dest->GetSubSchemaName());
  tASubd* src_db = GetOwnDataBase(static_cast<core::TObject*>(source_));
  tASubd* dest_db = GetOwnDataBase(static_cast<core::TObject*>(dest_));
  const bool with_data = src_def_ != nullptr;
  const std::string src_lock = with_data ? src_def_->FileName() : std::string();
  const std::string dest_lock = dest_def_ != nullptr ? dest_def_->FileName() : ChangeBinDataExt(to, ".ZVL");
  const bool volumes = source_->Rec()->FieldFromName(kVolumeField) > 0;
  // Closing the tables lets the engine put everything on disk; their definitions go with them.
  Clear();
  src_def_ = dest_def_ = nullptr;
  if (src_db != nullptr) src_db->SubSchemaClose(src_name);
  if (dest_db != nullptr) dest_db->SubSchemaClose(dest_name);
  // The files go under the destination's own names, first beside them under a temporary
  // name: a failed copy leaves the destination as it was.
  platform::Env& env = platform::GetEnv();
  std::vector<std::pair<std::string, std::string>> staged;  // (temporary, final); empty temporary: none
  auto drop_staged = [&] {
    for (const auto& [temporary, final_name] : staged)
      if (!temporary.empty()) env.DeleteFile(core::OsFileName(temporary));
  };
  for (const char* extension : kCopiedExtensions) {
    const std::string source_file = from + extension;
    const std::string target = to + extension;
    bool exists = false;
    if (!core::SFileExists(source_file, exists)) {
      drop_staged();
      return false;
    }
    if (!exists) {
      // An empty temporary name marks a file that the source lacks; the last loop then deletes the
      // destination's file of that extension.
      staged.emplace_back(std::string(), target);
      continue;
    }
    const std::string temporary = target + "$";
    // Listed before the copy starts, so that a partly written temporary file is removed as well
    // when the copy fails.
    staged.emplace_back(temporary, target);
    if (env.CopyFile(core::OsFileName(source_file), core::OsFileName(temporary), false) != 0) {
      drop_staged();
      return false;
    }
  }
  try {
    if (with_data) {
      // The binary data are copied before the table files take their final names, so no record is
      // put in place ahead of the data it refers to.
      tBinDataStorage storage;
      storage.Reset(src_lock, false, volumes);
      storage.Copy(dest_lock, false);
    }
  } catch (const std::exception&) {
    drop_staged();
    return false;
  }
  for (const auto& [temporary, final_name] : staged) {
    // The target's presence picks the call: an existing file is replaced, a missing one gets the
    // temporary file by renaming.
    bool exists = false;
    core::SFileExists(final_name, exists);
    uint32_t rc = 0;
    if (temporary.empty())
      rc = exists ? env.DeleteFile(core::OsFileName(final_name)) : 0;  // no stale part of the old destination stays
    else if (exists)
      rc = env.ReplaceFile(core::OsFileName(temporary), core::OsFileName(final_name));
    else
      rc = env.RenameFile(core::OsFileName(temporary), core::OsFileName(final_name));
    if (rc != 0) {
      drop_staged();
      return false;
    }
  }
  return true;
}

// Moves the engine's reject table into the problem folder under path_, named after the destination
// table. Does nothing if the batch left no such table.
void tTableConvertor::MoveRejects(int32_t rejected) {
  TSubSchema* sub = SubOf(dest_);
  if (sub == nullptr || sub->Owner() == nullptr) return;
  if (!core::SFileExistsE(FindProblem() + ".ZNB")) return;
  const std::string folder = path_ + kConvProblemFolder;
  const std::string full = SubSchFullName(*sub);
  // Cuts the folder off the full name: "data/orders" gives "orders", and a name without a slash is
  // taken whole.
  const size_t slash = full.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  const std::string db_key(sub->Owner()->GetDBCryptoKey());
  // Rejects of an earlier conversion into the same folder keep their name.
  std::string why;
  // Starts negative, so a folder that could not be made takes the logging branch below without the
  // rename being tried.
  int rc = -1;
  if (const uint32_t error = MakeFolders(folder); error != 0)
    why = platform::SysErrorMessage(error);
  else if (rc = RenameProblemTable(folder + "/", name, sub->GetSubSchCryptoKey(), db_key); rc < 0)
    engine::znMessage(rc, why);
  if (rc < 0) {
    // The next batch overwrites the engine's reject table: the log keeps the word of them.
    core::LogPrintLn(core::Format("Таблица %s : Отвергнуто %d записей. %s", name.c_str(), int(rejected), why.c_str()));
    return;
  }
  // Reached only after the rejects were moved; the schema goes into the same folder, in a file
  // named after the database.
  StoreSchemaWithOutKeys(*sub->Owner(), folder + "/" + std::string(sub->Owner()->GetDataBaseName()) + ".ZST");
}

}  // namespace packer
