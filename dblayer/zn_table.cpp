// Engine tables over results: the row stream, positions and record numbers, refreshing, and
// changing a record in place.
#include "dblayer/zn_table.h"

#include <algorithm>
#include <cstring>

#include "core/format.h"
#include "core/owned.h"
#include "dblayer/bound_record.h"
#include "dblayer/compound_record.h"
#include "dblayer/db_errors.h"
#include "dblayer/dbms.h"

namespace dblayer {

// Lets a table object show the rows of an engine result and write changed records back. ItemScan
// opens the result through AccessOp, seeks the row stream to the cursor and copies one row into
// the buffer; the cursor counts from 1, the stream from 0. The stream points at the variable
// result_, so a new selection is installed by ChangeResetClearBCB, which closes the old one first.
// While sorted, result_ holds the sorted rows and rel_result_ the unsorted selection that
// refreshing and set operations start from. Edits send a number-plus-record image to the engine,
// then signal and, with ch_sel_ on, refresh through Touch.
VT_DEFINE_CLASS(tznReadStream, core::tStream, 0)
VT_DEFINE_CLASS(TAZnTable, tStrSubdTable, 0)
VT_DEFINE_CLASS(TZnTable, TAZnTable, 0)

namespace {

// The length of one row of the result: the records of its tables side by side, a value
// list's row, or nothing.
uint16_t RowLengthOf(engine::tReqResult* result) {
  // The kind decides the source of the length: kind 4 has its own item length, kinds 1, 2, 3 and 5
  // add up the record lengths of their tables, so tables of 40 and 60 bytes give rows of 100.
  // Another kind, or an engine error, gives 0.
  const int kind = engine::znResultsType(result);
  if (kind == 4) return static_cast<uint16_t>(std::max(engine::znLResultsItemLen(result), 0));
  if (kind != 1 && kind != 2 && kind != 3 && kind != 5) return 0;
  std::vector<engine::tTableHandle> tables;
  if (engine::znResultsTables(result, tables) < 0) return 0;
  uint32_t length = 0;
  for (engine::tTableHandle t : tables) {
    engine::tTableInfo info;
    if (engine::znTableInfo(t, info) >= 0) length += info.record_length;
  }
  return static_cast<uint16_t>(length);
}

// Puts a 24-bit record number in front of the record.
void PutRecordNumber(uint8_t* image, uint32_t number) {
  // Low byte first: 70000 is 0x011170 and is stored as 70 11 01. Bits above the 24th are dropped.
  image[0] = static_cast<uint8_t>(number);
  image[1] = static_cast<uint8_t>(number >> 8);
  image[2] = static_cast<uint8_t>(number >> 16);
}

// The inverse of PutRecordNumber; AddDomain uses it to read the number the engine left in the
// image.
uint32_t GetRecordNumber(const uint8_t* image) {
  return image[0] | (uint32_t{image[1]} << 8) | (uint32_t{image[2]} << 16);
}

}  // namespace

// --- Engine helpers ---------------------------------------------------------------------------

std::string GetTableName(engine::tTableHandle table) {
  // A failure here gives an empty name instead of raising, because the error routines call this
  // while they build their own message.
  engine::tTableInfo info;
  if (table == nullptr || engine::znTableInfo(table, info) < 0) return {};
  return info.base_name;
}

void RaiseZNTableError(int code, engine::tTableHandle table) {
  RaiseZnResult(code, GetTableName(table));
}

void RaiseSabError(int code, engine::tReqResult* result) {
  std::vector<engine::tTableHandle> tables;
  std::string names;
  // A null result, or one whose tables cannot be listed, still raises the code, just with no table
  // named. Two tables are named as "A,B".
  if (result != nullptr && engine::znResultsTables(result, tables) >= 0)
    for (engine::tTableHandle t : tables) {
      if (!names.empty()) names += ',';
      names += GetTableName(t);
    }
  RaiseZnResult(code, names);
}

ResultPtr GetAllRecBCB(engine::tTableHandle table) {
  ResultPtr result;
  const uint32_t zero = 0;
  const int code = engine::znSearch(nullptr, result, table, true, &zero, nullptr, 0, 3);
  if (code < 0) RaiseZNTableError(code, table);
  return result;
}

ResultPtr GetEmptyBCB(engine::tTableHandle table) {
  ResultPtr result;
  const int code =
      engine::znCreateEmptySAB(result, nullptr, -1, 0, true, nullptr, 0, &table);
  if (code < 0) RaiseZNTableError(code, table);
  return result;
}

// --- tznReadStream ----------------------------------------------------------------------------

tznReadStream::tznReadStream(ResultPtr* result, uint16_t row_length)
    : tStream(row_length), result_(result) {
  // Keeps the address of the caller's variable, not the result in it, so the variable must outlive
  // the stream. The row count is taken now and again at each Reset, not when the variable changes.
  Reset();
}

// Counts are in rows, not bytes. The engine gets no position, so its own cursor decides which rows
// come: the result must be open and Seek must have run first. Only the start is checked against
// the size; a request that runs over the end shows up as too few rows.
void tznReadStream::Read(void* buffer, uint16_t count) {
  if (position_ >= size_) RaiseException(core::stReadError, 0);
  const int32_t rows = engine::znReadResults(result_->get(), buffer, count);
  if (rows < 0) RaiseZnResult(rows, "");
  // The message turns rows into bytes: 3 rows of 5 with 40-byte rows reads as 120 of 200.
  // position_ moves on only after a complete read.
  if (rows < count)
    core::Raise(core::EError(core::Format("Ошибка чтения. Прочитано %d байт из %d.",
                                          rows * elem_size_, count * elem_size_)));
  position_ += count;
}

void tznReadStream::Reset() {
  // A missing result and an engine error both count as no rows, so the next Read raises the
  // past-the-end error.
  size_ = *result_ != nullptr ? std::max(engine::znResultsRecCount(result_->get()), 0) : 0;
  position_ = 0;
}

void tznReadStream::Seek(int32_t position) {
  tStream::Seek(position);
  // With a closed result only position_ moves; AccessOp repeats the seek once it has opened the
  // result, which brings the engine's cursor in line.
  if (*result_ != nullptr && engine::znIsResultOpen(result_->get()) == 1)
    engine::znSeekResults(result_->get(), position_, 0);
}

void tznReadStream::Write(const void*, uint16_t) {
  RaiseException(core::stError, 0);
}

void tznReadStream::Truncate() {
  RaiseException(core::stError, 0);
}

// --- TAZnTable --------------------------------------------------------------------------------

TAZnTable::TAZnTable(tIARecord* record, engine::tTableHandle handle)
    : tStrSubdTable(record), table_handle_(handle) {}

void TAZnTable::Done() {
  // The order matters: closing needs result_, and the stream holds a pointer to result_, so it
  // goes before the result does.
  AccessClose();
  FreeRecStream();
  result_.reset();
  rel_result_.reset();
  tStrSubdTable::Done();
}

TAZnTable::~TAZnTable() {
  // Closes before the member destructors free the result. After Done the flag is 0 and the
  // pointers are null, so nothing is closed or freed twice.
  if (res_open_ && result_ != nullptr) engine::znCloseResults(result_.get());
  delete rec_stream_;
  rec_stream_ = nullptr;
}

std::string TAZnTable::ZnErrorName() const {
  if (tAHandler* h = Handler()) return h->GetFileName();
  return GetTableName(table_handle_);
}

void TAZnTable::AccessOp() {
  // An empty result is never opened, so this may return without raising and with res_open_ still
  // 0; callers that need an open result must test the flag.
  if (res_open_ || result_ == nullptr || rec_stream_ == nullptr) return;
  if (engine::znResultsRecCount(result_.get()) <= 0) return;
  const int code = engine::znOldOpenResults(result_.get());
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  res_open_ = 1;
  need_seek_ = 1;
  // Opening does not place the engine's cursor where the table stands, so the seek is made here:
  // cursor 1 is row 0.
  rec_stream_->Seek(cur_pos_ - 1);
}

void TAZnTable::AccessClose() {
  // Must run while result_ still holds the opened result; code that replaces or moves result_
  // calls this first. cur_pos_ is kept, so a later AccessOp returns to the same row.
  if (!res_open_) return;
  if (result_ != nullptr) engine::znCloseResults(result_.get());
  res_open_ = 0;
  need_seek_ = 1;
}

void TAZnTable::ItemScan() {
  AccessOp();
  // With no rows the buffer keeps its old bytes, and the base scan below still runs.
  if (rec_stream_ != nullptr && rec_stream_->GetSize() > 0) {
    rec_stream_->Seek(cur_pos_ - 1);
    if (rec_stream_->ElemSize() <= buffer_.size()) {
      rec_stream_->Read(buffer_.data(), 1);
    } else {
      // A row of several tables: the own record is its start.
      std::vector<uint8_t> row(rec_stream_->ElemSize());
      rec_stream_->Read(row.data(), 1);
      std::copy_n(row.begin(), buffer_.size(), buffer_.begin());
    }
    need_seek_ = 1;
  }
  tStrSubdTable::ItemScan();
}

int32_t TAZnTable::tItemNum() {
  return result_ != nullptr ? engine::znResultsRecCount(result_.get()) : 0;
}

int32_t TAZnTable::ConvPosToFiz() {
  // A joined row stands for several records, so a relation has no single record number.
  if (is_relation_ || result_ == nullptr || tItemNum() <= 0) return -1;
  if (cur_pos_ < 1 || cur_pos_ > tItemNum()) return -1;
  AccessOp();
  if (!res_open_) return -1;
  int code = engine::znSeekResults(result_.get(), cur_pos_ - 1, 0);
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  need_seek_ = 1;
  uint32_t value = 0;
  // Reads the row as one 4-byte value instead of a record. Unsorted it is the record number
  // itself; while sorted it is a record handle that the engine must translate.
  code = engine::znLReadResults(result_.get(), &value, 4);
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  if (code < 4) return -1;
  if (rel_result_ == nullptr) return static_cast<int32_t>(value);
  const int32_t number = engine::znRecNoFromHandle(table_handle_, value);
  if (number < 0) RaiseZnResult(number, ZnErrorName());
  return number;
}

// Engine errors come back as negative codes here, where ConvPosToFiz raises them. The answer
// counts from 1, like the cursor.
int32_t TAZnTable::ConvFizToPoz(int32_t number) {
  if (is_relation_ || result_ == nullptr) return -1;
  AccessOp();
  if (!res_open_) return -1;
  uint32_t wanted = static_cast<uint32_t>(number);
  // While sorted the rows are record handles, as ConvPosToFiz reads them.
  if (rel_result_ != nullptr) {
    uint32_t handle = 0;
    const int code = engine::znHandleFromRecNo(result_.get(), table_handle_, wanted, handle);
    if (code < 0) return code;
    wanted = handle;
  }
  need_seek_ = 1;
  bool found = false;
  int code = engine::znLSeekResults(result_.get(), &wanted, found);
  // Asking the engine first spares an absent record the full scan below.
  if (code < 0) return code;
  if (!found) return -1;
  // The engine finds the row but does not tell its index: count the rows before it.
  code = engine::znSeekResults(result_.get(), 0, 0);
  if (code < 0) return code;
  // Blocks of 1024 values, 4096 bytes each. row runs on across blocks: a match at index 5 of the
  // second block is row 1029 and gives 1030.
  std::vector<uint32_t> values(1024);
  int32_t row = 0;
  for (;;) {
    const int32_t bytes = engine::znLReadResults(result_.get(), values.data(),
                                                 static_cast<int32_t>(values.size() * 4));
    if (bytes < 0) return bytes;
    if (bytes < 4) return -1;
    for (int32_t i = 0; i < bytes / 4; ++i, ++row)
      if (values[static_cast<size_t>(i)] == wanted) return row + 1;
  }
}

void TAZnTable::ChangeResetClearBCB(ResultPtr result) {
  // Closes the old result while result_ still points to it. rel_result_ is not touched here, so a
  // caller that replaces the whole selection while sorted has to drop it itself.
  AccessClose();
  // Cleared for each installed result; Touch and KeyRecovery set it again afterwards when the rows
  // really are all records.
  all_records_ = 0;
  if (result.get() != result_.get()) result_ = std::move(result);
  const uint16_t length = result_ != nullptr ? RowLengthOf(result_.get()) : 0;
  // A stream's row length is fixed when it is made, so another length needs a new stream; with the
  // same length the old one only counts its rows again.
  if (rec_stream_ != nullptr && rec_stream_->ElemSize() != length) FreeRecStream();
  if (rec_stream_ != nullptr) {
    const uint16_t mode = rec_stream_->GetStreamMode();
    // The lowest mode bit is off only during Reset; the full mode is put back right after.
    rec_stream_->SetStreamMode(mode & ~uint16_t{1});
    rec_stream_->Reset();
    rec_stream_->SetStreamMode(mode);
  } else {
    SetRecStream(new tznReadStream(&result_, length));
  }
  cur_pos_ = 1;
}

bool TAZnTable::Touch() {
  bool changed = false;
  // Asks about the unsorted selection, since that is what gets synchronised; the sort is then
  // built anew from it.
  engine::tReqResult* current = GetRelBCB();
  if (current != nullptr) {
    const int obsolete = engine::znIsResultObsolete(current);
    if (obsolete < 0) RaiseZnResult(obsolete, ZnErrorName());
    if (obsolete == 1) {
      AccessClose();
      ResultPtr fresh;
      // Saved because ChangeResetClearBCB clears the flag. A table showing all records takes them
      // all again; synchronising alone would not bring in added ones.
      const uint8_t all = all_records_;
      if (all) {
        fresh = GetAllRecBCB(table_handle_);
      } else {
        const int code = engine::znSyncResults(fresh, nullptr, current);
        if (code < 0) RaiseZnResult(code, ZnErrorName());
      }
      // Only now may the old selection go: while sorted, current points into rel_result_ and was
      // needed to make the fresh result.
      rel_result_.reset();
      ChangeResetClearBCB(std::move(fresh));
      all_records_ = all;
      BuildIfMust(sorted_ != 0);
      changed = true;
    }
  }
  // Merged tables are asked only when the own result was up to date, and the walk stops at the
  // first one that changed.
  if (!merged_.empty() && !is_relation_)
    for (tTable* t : merged_) {
      if (changed) break;
      if (auto* z = dynamic_cast<TAZnTable*>(t)) changed = z->Touch();
    }
  return changed;
}

void TAZnTable::KeyRecovery() {
  if (is_relation_) return;
  // Fetched before anything is altered, so an engine error here leaves the present selection in
  // place.
  ResultPtr all = GetAllRecBCB(table_handle_);
  for (tTable* t : merged_)
    if (auto* z = dynamic_cast<TAZnTable*>(t); z != nullptr && (z->WhatData() == 0 || z->WhatData() == 4))
      z->KeyRecovery();
  ChangeResetClearBCB(std::move(all));
  all_records_ = 1;
  // The call recurses into merged tables; only the table without an owner builds, so the work is
  // done once, after the whole tree has its records.
  if (owner_table_ == nullptr) BuildIfMust(sorted_ != 0);
}

void TAZnTable::Complement() {
  if (tItemNum() <= 0) {
    KeyRecovery();
    return;
  }
  AccessClose();
  ResultPtr rest;
  // Computed before rel_result_ is dropped, because while sorted that is the very selection being
  // complemented.
  const int code = engine::znNotResults(rest, GetRelBCB());
  if (code < 0) RaiseSabError(code, GetRelBCB());
  rel_result_.reset();
  ChangeResetClearBCB(std::move(rest));
}

// Neither selection is changed or installed: the caller owns the combined result and may hand it
// to ChangeResetClearBCB.
ResultPtr TAZnTable::AddResult(engine::tReqResult* other, int operation) {
  ResultPtr out;
  const int code = engine::znLogicSyncResults(out, GetRelBCB(), other, operation);
  if (code < 0) RaiseSabError(code, GetRelBCB());
  return out;
}

std::vector<uint8_t> TAZnTable::MaxKeyValue(int field) {
  std::vector<uint8_t> value;
  const int code = engine::znCalcKeyValues(GetRelBCB(), engine::ColNum(static_cast<uint16_t>(field), 0), 4, value);
  if (code < 0) RaiseSabError(code, GetRelBCB());
  return value;
}

// Differs from MaxKeyValue only in the operation code, 5 instead of 4.
std::vector<uint8_t> TAZnTable::MinKeyValue(int field) {
  std::vector<uint8_t> value;
  const int code = engine::znCalcKeyValues(GetRelBCB(), engine::ColNum(static_cast<uint16_t>(field), 0), 5, value);
  if (code < 0) RaiseSabError(code, GetRelBCB());
  return value;
}

void TAZnTable::CopyMerge(TAZnTable* source) {
  // Checked first because the later messages read the source's name.
  if (source == nullptr)
    core::Raise(core::EError(
        core::Format("Ошибка копирования слияния: Таблица-источник не задана. Таблица: \"%s\".",
                     DataFName().c_str()),
        true));
  tASubd* db = GetOwnDataBase(static_cast<core::TObject*>(this));
  if (db != GetOwnDataBase(static_cast<core::TObject*>(source)))
    core::Raise(core::EError(
        core::Format("Ошибка копирования слияния: Таблица-источник из другой БД. Источник: "
                     "\"%s\", приёмник: \"%s\".",
                     source->DataFName().c_str(), DataFName().c_str()),
        true));
  // The link fields are copied as plain numbers, which mean the same fields only under the same
  // table description.
  if (source->DataFName() != DataFName())
    core::Raise(core::EError(
        core::Format("Ошибка копирования слияния: Таблица-источник по другой подсхеме. Источник: "
                     "\"%s\", приёмник: \"%s\".",
                     source->DataFName().c_str(), DataFName().c_str()),
        true));
  if (source->IsRelation() || db == nullptr) return;
  for (tTable* merged : source->MergedTables()) {
    tTable* copy = db->GetSubNotVirtTable(merged->DataFName());
    // A merged table that the database does not give is left out, and the others are still copied.
    if (copy == nullptr) continue;
    copy->SetAutoKey(0);
    // Owns the copy until AddTable has accepted it, so a raise there frees it; release then leaves
    // it to the table.
    core::Owned<tTable> held(copy);
    AddTable(merged->OwnerField(), merged->LinkField(), copy);
    held.release();
  }
}

// Carries the selection over to a fresh set of all records without asking whether it is obsolete,
// unlike Touch.
void DirtyTouch(TAZnTable* table) {
  if (table == nullptr || table->GetRelBCB() == nullptr) return;
  ResultPtr all = GetAllRecBCB(table->TableHandle());
  ResultPtr now;
  const int code = engine::znTransferRSet(now, true, all.get(), 0, table->GetRelBCB(), 0);
  if (code < 0) RaiseSabError(code, table->GetRelBCB());
  table->ChangeResetClearBCB(std::move(now));
}

void TAZnTable::UpdateChange() {
  // Mode 0 runs Filters and always reports a change; mode 1 reports one only when Touch found it;
  // other modes do nothing.
  if (update_mode_ == 0) {
    Filters();
    changed_ = 1;
  } else if (update_mode_ == 1) {
    if (Touch()) changed_ = 1;
  }
}

// --- TZnTable ---------------------------------------------------------------------------------

TZnTable::TZnTable(tIARecord* record, engine::tTableHandle handle) : TAZnTable(record, handle) {
  SetTotal();
  SetSortTbl();
}

void TZnTable::SetTotal() {
  auto* bound = dynamic_cast<tSRecord*>(own_rec_);
  cascade_ = bound != nullptr && bound->Table() != nullptr && (bound->Table()->GetSubFlag() & 0x08) ? 1 : 0;
}

int TZnTable::CalcNumSortField() {
  if (rec_ == nullptr) return 0;
  int n = rec_->GetDataNumber();
  // A compound record gets one extra slot per object after the first: 12 fields in 3 objects give
  // 14.
  if (auto* g = dynamic_cast<tGRecord*>(rec_); g != nullptr && rec_->IsCompaund())
    n += g->GetNumObj() - 1;
  return n;
}

void TZnTable::SetSortTbl() {
  sort_fields_.assign(static_cast<size_t>(std::max(CalcNumSortField(), 0)), 0);
  sorted_ = 0;
  sort_count_ = 0;
}

void TZnTable::SetSortFields(std::vector<int16_t> fields) {
  // Entries beyond the room are cut off. Slots past sort_count_ keep what they held, so readers
  // must stop at the count. A negative entry means descending.
  if (fields.size() > sort_fields_.size()) fields.resize(sort_fields_.size());
  sort_count_ = static_cast<int16_t>(fields.size());
  std::copy(fields.begin(), fields.end(), sort_fields_.begin());
}

void TZnTable::MergeAsRelation(int owner_field, int link_field, tTable* sub) {
  sort_fields_.clear();
  sort_count_ = 0;
  sorted_ = 0;
  is_relation_ = 1;
  try {
    AddTable(owner_field, link_field, sub);
  } catch (...) {
    // The merge was refused: the table is an ordinary one again, with empty sort slots sized for
    // its record.
    is_relation_ = 0;
    SetSortTbl();
    throw;
  }
  // The merge has made the record longer. Resizing may move the storage, so the record is bound to
  // the buffer only afterwards.
  buffer_.assign(rec_->RecordLen(), 0);
  rec_->SetData(buffer_.data());
}

void TZnTable::InstallRelation(ResultPtr joined, int kind) {
  // Kept for TouchRelation, which must repeat the join in the same way.
  relation_kind_ = kind;
  SetSortTbl();
  // ClearVirtual would lose the setting, so it is saved and put back once the join is installed.
  const uint8_t was_virtual = virtual_;
  ClearVirtual();
  AccessClose();
  // Keeps the unsorted selection when there is one, else the rows shown. AccessClose has to come
  // before this, because the move can leave result_ empty with nothing to close.
  relation_base_ = std::move(rel_result_ != nullptr ? rel_result_ : result_);
  rel_result_.reset();
  TAZnTable::ChangeResetClearBCB(std::move(joined));
  virtual_ = was_virtual;
  BuildIfMust(false);
}

void TZnTable::OrderLikeResult(engine::tReqResult* joined) {
  auto* compound = dynamic_cast<tGRecord*>(rec_);
  std::vector<engine::tTableHandle> tables;
  if (!is_relation_ || compound == nullptr || joined == nullptr ||
      engine::znResultsTables(joined, tables) < 0)
    return;
  tASubd* db = GetOwnDataBase(static_cast<core::TObject*>(this));
  std::vector<std::string> names;
  for (engine::tTableHandle t : tables) names.push_back(TableNameByHandle(db, t));
  // When the sub-records were rearranged, their places in the row change too, so the record is
  // bound to the buffer again.
  if (compound->ResrtuctRec(names) && !buffer_.empty()) rec_->SetData(buffer_.data());
}

bool TZnTable::Touch() {
  return is_relation_ ? TouchRelation() : TAZnTable::Touch();
}

bool TZnTable::TouchRelation() {
  const int obsolete = engine::znIsResultObsolete(GetRelBCB());
  if (obsolete < 0) RaiseZnResult(obsolete, ZnErrorName());
  auto* sub = merged_.empty() ? nullptr : dynamic_cast<TZnTable*>(merged_.front());
  // Without a merged table or a kept base there is nothing to join again, and the present rows
  // stay.
  if (obsolete != 1 || sub == nullptr || relation_base_ == nullptr) return false;
  AccessClose();
  ResultPtr own;
  // Synchronises the selection from before the join, not the joined rows; the merged table then
  // refreshes its own side.
  int code = engine::znSyncResults(own, nullptr, relation_base_.get());
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  sub->Touch();
  sub->AccessClose();
  ResultPtr joined;
  code = engine::znTablesJoin(&joined, nullptr, nullptr, relation_kind_, sub->LinkField(),
                              sub->GetRelBCB(), sub->OwnerField(), own.get());
  if (code < 0) RaiseSabError(code, own.get());
  // The engine may put the sides the other way round now.
  OrderLikeResult(joined.get());
  // Replaced only after the new join succeeded, so after an error the old base is still there for
  // another attempt.
  relation_base_ = std::move(own);
  // A sorted relation sorts the new join again.
  ChangeResetClearBCB(std::move(joined));
  BuildIfMust(sorted_ != 0);
  return true;
}

void TZnTable::SetOneBCB() {
  if (rel_result_ == nullptr) return;
  // Moved out first, so that installing it frees the sorted rows and leaves a single result.
  ResultPtr unsorted = std::move(rel_result_);
  sorted_ = 0;
  ChangeResetClearBCB(std::move(unsorted));
}

void TZnTable::BCBRelChange(ResultPtr result) {
  // Both pointers would own one result; the parameter lets go, or its destructor would free what
  // rel_result_ still holds.
  if (result.get() == rel_result_.get()) {
    (void)result.release();
    return;
  }
  // The primary result given as the second one is forgotten there, not freed.
  if (result.get() == result_.get()) (void)result_.release();
  rel_result_ = std::move(result);
}

void TZnTable::SetChSel(uint8_t value) {
  ch_sel_ = value;
  // Changes made while the switch was off were not followed, so switching it on catches up at
  // once.
  if (value) Touch();
}

void TZnTable::RefuseRelation() const {
  core::Raise(core::EError(
      core::Format("Изменение данных через связанную таблицу \"%s\" невозможно",
                   DataFName().c_str()),
      true));
}

int32_t TZnTable::AddDomain() {
  if (is_relation_) RefuseRelation();
  engine::tTableInfo info;
  int code = engine::znTableInfo(table_handle_, info);
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  // The image is 3 bytes of record number and then the record: 53 bytes for a record of 50. The
  // number stays 0 for a new record, and the engine puts the assigned one there.
  std::vector<uint8_t> image(3 + info.record_length, 0);
  // The shorter length limits the copy; a buffer shorter than the record leaves zeros at its end.
  std::memcpy(image.data() + 3, buffer_.data(), std::min<size_t>(info.record_length, buffer_.size()));
  code = engine::znRecordUpdate(table_handle_, image.data(), nullptr);
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  const auto number = static_cast<int32_t>(GetRecordNumber(image.data()));
  if (!no_signal_) SendUpdateSignal();
  if (ch_sel_) Touch();
  return number;
}

int32_t TZnTable::AddSimDomain(tSimTable* change) {
  const int32_t result = TAZnTable::AddSimDomain(change);
  // Inside the transaction the result could not see the new record yet.
  if (ch_sel_ && result > 0) Touch();
  return result;
}

void TZnTable::EditSimDomain(tSimTable* change, int32_t position) {
  TAZnTable::EditSimDomain(change, position);
  if (ch_sel_) Touch();
}

void TZnTable::EditDomain(int32_t position) {
  if (is_relation_) RefuseRelation();
  AccessOp();
  int32_t number;
  if (not_convert_edit_) {
    number = position;
  } else {
    // ConvPosToFiz works at the cursor and takes no position, so the cursor has to be moved first.
    tGotoNum(position);
    number = ConvPosToFiz();
  }
  // Also catches the -1 of ConvPosToFiz, before anything is written.
  if (number <= 0)
    core::Raise(core::EError(core::Format("Неверный номер записи для изменения. Номер %d, таблица %s",
                                          position, DataFName().c_str())));
  engine::tTableInfo info;
  int code = engine::znTableInfo(table_handle_, info);
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  std::vector<uint8_t> image(3 + info.record_length, 0);
  PutRecordNumber(image.data(), static_cast<uint32_t>(number));
  std::memcpy(image.data() + 3, buffer_.data(), std::min<size_t>(info.record_length, buffer_.size()));
  code = engine::znRecordUpdate(table_handle_, image.data(), nullptr);
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  cur_pos_ = (not_convert_edit_ ? ConvFizToPoz(number) : position) + 1;
  if (!no_signal_) SendUpdateSignal();
  if (ch_sel_) Touch();
}

// Fills the buffer by record number, whether or not the record is among the rows shown, and leaves
// the cursor alone.
void TZnTable::phItemGet(uint32_t number) {
  engine::tTableInfo info;
  int32_t code = engine::znTableInfo(table_handle_, info);
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  // The engine reads the record's image: its number, then the record.
  std::vector<uint8_t> image(3 + info.record_length, 0);
  code = engine::znReadRecord(GetRelBCB(), table_handle_, number, image.data());
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  // Skips the 3 number bytes. The buffer must be filled before VetlanSub runs.
  std::copy_n(image.begin() + 3, std::min<size_t>(info.record_length, buffer_.size()), buffer_.begin());
  VetlanSub();
}

void TZnTable::Store(core::tStream& stream) {
  tTable::Store(stream);
  stream.WriteU8(ch_sel_);
  stream.WriteU8(sorted_);
  // These 2 + 4 + 2 bytes, up to the marker, are what Load tests to tell this form from the older
  // one.
  stream.WriteU16(0);
  stream.WriteU32(static_cast<uint32_t>(sort_count_));
  stream.WriteU16(kSortFieldsMarker);
  const int first = rec_->IsCompaund() ? static_cast<tGRecord*>(rec_)->GetSubRec(1)->FieldNum()
                                       : rec_->FieldNum();
  for (int i = 0; i < sort_count_; ++i) {
    const int16_t f = sort_fields_[static_cast<size_t>(i)];
    int n = f < 0 ? -f : f;
    // A relation's entry counts one more per sub-record before the field's own.
    if (auto* g = dynamic_cast<tGRecord*>(rec_); is_relation_ && g != nullptr)
      for (int k = 1, base = 0; k < g->GetNumObj() && n > base + g->GetSubRec(k)->FieldNum(); ++k) {
        // With 5 fields in the first sub-record, entry 8 is past them and becomes 7, the second
        // field of the next sub-record.
        base += g->GetSubRec(k)->FieldNum();
        --n;
      }
    // Names are stored instead of numbers, so Load can find a field again after its number has
    // changed.
    stream.WriteStr(rec_->IsCompaund() && n > first ? GetNameInMergedFromNum(*rec_, n)
                                                    : rec_->FieldName(n));
    stream.WriteU8(f < 0 ? 1 : 0);
  }
}

void TZnTable::Load(core::tStream& stream) {
  tTable::Load(stream);
  ch_sel_ = stream.ReadU8();
  const uint8_t was_sorted = stream.ReadU8();
  SetSortTbl();
  const size_t capacity = sort_fields_.size();
  std::vector<int16_t> fields;
  const int32_t at = stream.GetPos();
  bool marked = false;
  uint32_t count = 0;
  // Fewer than 8 bytes left cannot hold the marked head, so the older form is read without moving.
  // Otherwise the head is tried, and without the marker the stream goes back to where it stood.
  if (stream.GetSize() - at >= 8) {
    stream.ReadU16();
    count = stream.ReadU32();
    marked = stream.ReadU16() == kSortFieldsMarker;
    if (!marked) stream.Seek(at);
  }
  if (marked) {
    for (uint32_t i = 0; i < count; ++i) {
      std::string name;
      stream.ReadShortStr(name);
      const uint8_t descending = stream.ReadU8();
      const int n = rec_ != nullptr ? GetNumFromNameInMerged(*rec_, name) : -1;
      // A name the record no longer has is dropped and the later fields move up; its bytes were
      // read anyway, which keeps the stream in step.
      if (n > 0) fields.push_back(static_cast<int16_t>(descending ? -n : n));
    }
  } else {
    const uint8_t in_use = stream.ReadU8();
    const uint8_t stored = stream.ReadU8();
    // A stored count of 0 means as many entries as the record has slots.
    const size_t n = stored == 0 ? capacity : stored;
    for (size_t i = 0; i < n; ++i) {
      // Every stored number is read, wanted or not: with 2 in use and 5 stored, five are read and
      // the first two kept.
      const int16_t f = stream.ReadI16();
      if (i < capacity && i < in_use) fields.push_back(f);
    }
  }
  // A table stored sorted comes back unsorted and without its order.
  if (!was_sorted) SetSortFields(std::move(fields));
}

}  // namespace dblayer
