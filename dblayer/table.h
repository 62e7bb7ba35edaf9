// Table objects: a cursor over an ordered set of records with one record buffer that the
// table's record points at. tTable is the root of the family (logical merges, change tables,
// the change protocol and update notification), tStrSubdTable reads its records through a
// record stream that may be wrapped in a page cache, and tSimTable holds one record in memory.
//
// Kind words: table object 12 (8 | 4), single-record table 32. Message 54824 with kind mask 8
// tells the tables of a handler that records changed.
//
// Stream form of tTable (little-endian): the master part without the record; AutoKey (1); the
// own record as an object; merged-table count (2), then per merged table: the table object,
// the marker 65000 (2), a short string "<sub-record index>\0<owner field>\0<link field>"
// (names cut to 10). An older entry has no marker: the object, owner field (2), link field (2).
// Stream form of tSimTable: the master part, then its record as a peer reference (2).
#ifndef DBLAYER_TABLE_H_
#define DBLAYER_TABLE_H_

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/object_stream.h"
#include "core/subjects.h"
#include "dblayer/records.h"

namespace dblayer {

inline constexpr uint16_t kKindTable = 12;
inline constexpr uint16_t kKindSimTable = 32;
inline constexpr uint16_t kMsgRecordsChanged = 54824;
inline constexpr uint16_t kMergedEntryMarker = 65000;  // on disk, never renumber

// Field specific-word bits a table consults.
inline constexpr uint32_t kSpecUniqueKey = 0x4000;
inline constexpr uint32_t kSpecMainKey = 0x8000;
inline constexpr uint32_t kSpecMergeLink = 0x80000;

// TableFlag bits.
inline constexpr uint16_t kTabMayChange = 0x02;
inline constexpr uint16_t kTabShared = 0x40;

class tAHandler;

// One record in memory: the change table through which records are prepared.
class tSimTable : public core::tMaster {
  VT_CLASS(tSimTable)
 public:
  tSimTable() : tMaster(kKindSimTable) {}
  // Takes the record; none raises the logged EError.
  explicit tSimTable(tIARecord* record);
  void Done() override;

  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  void Awaken() override;

  tIARecord* Rec() const { return rec_; }
  uint8_t* Buffer() { return buffer_.data(); }

 private:
  void Allocate();

  tIARecord* rec_ = nullptr;
  std::vector<uint8_t> buffer_;
};

class tTable : public core::tMaster {
  VT_CLASS(tTable)
 public:
  // For loading: the record comes from the stream.
  tTable() : tMaster(kKindTable) {}
  // Takes the record; none raises the logged EError.
  explicit tTable(tIARecord* record);
  // Frees the merged tables, leaves the owner's list (the record stays in the owner's
  // compound record), then the buffer and the subjects.
  void Done() override;
  ~tTable() override;

  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  // Answers 54824 from any other sender with UpdateChange; passes everything on.
  void DispatchById(core::tMessage& message) override;

  // --- The family's operations --------------------------------------------------------------
  // Reads the record at the cursor (descendants), advances it and refreshes merged tables.
  virtual void ItemScan();
  virtual int32_t tItemNum();
  virtual void tGotoNum(int32_t position) { cur_pos_ = position; }
  virtual int32_t tGetPos() { return cur_pos_; }
  // The position of the first record whose field starts with the key (the field's width of
  // bytes); -1 and a zeroed buffer when none.
  virtual int32_t GetFromKey(int field, const void* key);
  virtual int32_t GetKeySel(int field, const void* key) { return GetFromKey(field, key); }
  // Attaches `table` (taken over) by this table's owner field to its unique link field.
  virtual void AddTable(int owner_field, int link_field, tTable* table);
  virtual int32_t AddDomain();
  virtual void EditDomain(int32_t position);
  virtual void DeleteDomain(int32_t position);
  // A change table: position > 0 that record, 0 a cleared one, < 0 the buffer as it is.
  virtual tSimTable* CreateChangeTab(int32_t position);
  // Adds the change table's record inside a transaction; what AddDomain answered, or ≤ 0.
  virtual int32_t AddSimDomain(tSimTable* change);
  // Asked after AddDomain raised (error set, mode 1): non-zero tries again; once more with no
  // error and mode 0 after the repeats end. The base never repeats.
  virtual int RepAddSim(std::exception_ptr error, tSimTable* change, int mode);
  virtual void EditSimDomain(tSimTable* change, int32_t position);
  virtual uint16_t TableFlag() { return is_relation_ ? 0x20 : 0x27; }
  // 0 engine table, 4 codifier, 1 stream table.
  virtual uint8_t WhatData();
  virtual void SetAutomaticKey() {}
  virtual void UpdateChange() { changed_ = 1; }
  virtual bool IsUpdate();
  virtual void Reorganize() {}

  // --- Non-virtual operations ---------------------------------------------------------------
  int32_t ItemGet(int32_t position);
  void tGoTop() { tGotoNum(1); }
  bool tEndOfData() { return tGetPos() >= tItemNum() + 1; }
  void ClearDomain();
  bool HasOwnerTable() const { return owner_field_ != 0; }
  bool HasSubjectsTable() const { return !merged_.empty(); }
  tIARecord* OwnPIRec() const { return own_rec_; }
  tIARecord* Rec() const { return rec_; }
  uint8_t* Buffer() { return buffer_.data(); }
  void VetlanSub();
  void SendUpdateSignal();
  uint8_t GetUpdateMode() const { return update_mode_; }
  void SetUpdateMode(uint8_t mode) { update_mode_ = mode; }
  // The table's name for messages (the own record's).
  std::string DataFName() const;
  // The handler the table belongs to; none for a free table.
  tAHandler* Handler() const;

  const std::vector<tTable*>& MergedTables() const { return merged_; }
  tTable* OwnerTable() const { return owner_table_; }
  uint16_t OwnerField() const { return owner_field_; }
  uint16_t LinkField() const { return link_field_; }
  bool IsRelation() const { return is_relation_ != 0; }
  uint8_t NoSignal() const { return no_signal_; }
  void SetNoSignal(uint8_t v) { no_signal_ = v; }
  uint8_t AutoKey() const { return auto_key_; }
  void SetAutoKey(uint8_t v) { auto_key_ = v; }
  // Set: the table's records are edited in the full form (with the joined records' part).
  uint8_t FullForm() const { return full_form_; }
  void SetFullForm(uint8_t v) { full_form_ = v; }
  // 1 while a code-table browser deletes a record.
  uint8_t DeleteMode() const { return delete_mode_; }
  void SetDeleteMode(uint8_t v) { delete_mode_ = v; }

 protected:
  [[noreturn]] void Abstract(const char* operation) const;
  // Prepares the transaction around a change from a change table; true when one was started.
  bool BeginSimChange(tSimTable* change, int16_t& level, uint8_t& no_signal);
  void EndSimChange(bool started, int16_t level, uint8_t no_signal, bool success);
  // Sets the record and its buffer (taken over).
  void SetRecord(tIARecord* record);

  tIARecord* rec_ = nullptr;
  tIARecord* own_rec_ = nullptr;
  std::vector<uint8_t> buffer_;
  int32_t cur_pos_ = 1;
  uint8_t no_signal_ = 0;
  uint8_t auto_key_ = 1;
  uint16_t owner_field_ = 0;
  uint16_t link_field_ = 0;
  std::vector<tTable*> merged_;
  tTable* owner_table_ = nullptr;
  uint8_t is_relation_ = 0;
  uint8_t update_mode_ = 0;
  uint8_t changed_ = 0;
  uint8_t full_form_ = 0;
  uint8_t delete_mode_ = 0;

 private:
  void FreeMerged();
};

// A table whose records are read through a record stream, optionally page-cached.
class tStrSubdTable : public tTable {
  VT_CLASS(tStrSubdTable)
 public:
  tStrSubdTable() = default;
  explicit tStrSubdTable(tIARecord* record) : tTable(record) {}
  void Done() override;
  ~tStrSubdTable() override;

  uint16_t TableFlag() override;
  uint8_t WhatData() override { return 1; }

  void BuildVirtual(uint16_t pages, uint16_t records_per_page);
  void ClearVirtual();
  void BuildIfMust(bool capped);
  // The cache geometry for records of `length` bytes and `count` records; true when it
  // differs from what came in. `records_per_page` and `pages` get it in any case.
  static bool Optimize(uint32_t length, int32_t count, bool capped, uint16_t& records_per_page,
                       uint16_t& pages);

  core::tStream* RecStream() const { return rec_stream_; }
  bool Virtual() const { return virtual_ != 0; }
  // Only the flag; BuildIfMust builds the cache.
  void SetVirtual(uint8_t value) { virtual_ = value; }
  uint16_t PageCount() const { return page_count_; }
  uint16_t PageRecs() const { return page_recs_; }

 protected:
  // Takes the stream; the previous one is freed.
  void SetRecStream(core::tStream* stream);
  void FreeRecStream();
  // The record length of a row of the stream.
  uint32_t RowLength();

  core::tStream* rec_stream_ = nullptr;
  uint8_t virtual_ = 0;
  uint16_t page_count_ = 0;
  uint16_t page_recs_ = 0;
};

// The companion fields of text field `field` of any object the field routines take (a record,
// a table, a description): the number of its "Звучание" / "ОСК" field, or -1. Fields that are
// not text are skipped; the first text field that is not the other companion decides.
int FindSoundField(core::TObject* object, int field);
int FindOSKField(core::TObject* object, int field);
bool ExistOSKField(tIARecord* record);
// Fill the companions of every text field from its text.
void CalcSoundField(tIARecord* record);
void CalcOSKField(tIARecord* record);

}  // namespace dblayer

#endif  // DBLAYER_TABLE_H_
