// Batch operations: many records of one table added or changed in one engine batch. The
// engine asks for each record through a callback; each request becomes a named event on the
// batch object, so that the caller's fill routine and the technical-fields handler (times of
// entry and change, the user, the checksum) both take part.
#ifndef DBLAYER_BATCH_OPS_H_
#define DBLAYER_BATCH_OPS_H_

#include <cstdint>
#include <exception>
#include <string>

#include "core/dates.h"
#include "core/named_events.h"
#include "dblayer/zn_table.h"

namespace dblayer {

class tASubd;
class tRCVMaker;

inline constexpr const char* kEvBatchAppend = "BPDS4172U";
inline constexpr const char* kEvBatchModify = "IKOYW1Z2U";
inline constexpr const char* kEvBatchLoad = "IHR63LEZA";
inline constexpr const char* kEvBatchAddRecord = "FQZN8E7IU";
inline constexpr const char* kEvBatchModifyRecord = "1J587ZJKM";
inline constexpr const char* kEvDbBatchAdd = "3OZCC67TI";
inline constexpr const char* kEvAppBatchAdd = "41QQICQ3A";
inline constexpr const char* kEvDbBatchModify = "1VWME61UE";
inline constexpr const char* kEvAppBatchModify = "28O0KCK46";

// Record statuses a handler sets.
enum : uint8_t { kBatchWrite = 0, kBatchSkip = 1, kBatchStop = 2 };

// Technical-field flags.
enum : uint16_t {
  kTechChecksum = 1,
  kTechChange = 2,
  kTechEntry = 4,
  kTechEntryOld = 8,
  kTechReception = 16,
  kTechResponsible = 32,
  kTechWhoEntered = 64,
};

struct tBatchRecordEvent {
  int32_t position = 0;
  tIARecord* record = nullptr;
  void* data = nullptr;
  uint8_t status = kBatchWrite;
};
struct tBatchAppendEvent {
  int32_t count = 0;
  void* data = nullptr;
  int32_t rejected = 0;
};
struct tBatchModifyEvent {
  void* data = nullptr;
};

class thBatch_TechFields;

class tBatchOperation : public core::tSObject {
  VT_CLASS(tBatchOperation)
 public:
  // The table object is required, with its database and its name.
  explicit tBatchOperation(tTable* object);
  ~tBatchOperation() override;

  tIARecord* Rec() const { return record_; }
  tASubd* DataBase() const { return db_; }
  const std::string& ShortName() const { return name_; }
  thBatch_TechFields* TechFields() const { return tech_; }
  void SetTechFields(thBatch_TechFields* tech) { tech_ = tech; }

 protected:
  // One engine request: the event on the record in the engine's buffer; the engine's answer.
  int16_t RecordCall(core::tEventInfo* info, uint8_t* engine_record);
  // A change refused for a table that may not change.
  void CheckMayChange() const;
  void RaiseHeld();

  tTable* object_;
  tIARecord* record_ = nullptr;
  void* data_ = nullptr;
  std::exception_ptr held_;
  tASubd* db_ = nullptr;
  std::string name_;
  thBatch_TechFields* tech_ = nullptr;
  const char* kind_ = "";
};

class tBatchAdd : public tBatchOperation {
  VT_CLASS(tBatchAdd)
 public:
  explicit tBatchAdd(tTable* object) : tBatchOperation(object) { kind_ = "добавление"; }
  // The rejected count or a negative engine result.
  int32_t TryAppendRecords(int32_t count, void* data);
  // Raises for an engine error and for rejected records.
  void AppendRecords(int32_t count, void* data);
  // Loads into the table's constant part, its change log being empty, through the handler's
  // own open table (open without sharing); the rejected count or a negative engine result.
  int32_t TryLoadRecords(int32_t count, void* data);
  void LoadRecords(int32_t count, void* data);
  void SetRejectCopy(bool on) { reject_copy_ = on; }

 private:
  static int16_t AddFunc(void* self, uint8_t* record);
  void DefaultAppend(core::tEventCall& call);
  void DefaultLoad(core::tEventCall& call);
  int32_t TryRun(const char* id, int32_t count, void* data);
  void RaiseResult(int32_t result, const char* process);

  core::tEventInfo* info_ = nullptr;
  int32_t asked_ = 0, count_ = 0;
  bool reject_copy_ = false;
};

class tBatchModify : public tBatchOperation {
  VT_CLASS(tBatchModify)
 public:
  explicit tBatchModify(TAZnTable* object) : tBatchOperation(object) { kind_ = "редактирование"; }
  void ModifyRecords(void* data);

 private:
  static int16_t ModifyFunc(void* self, uint8_t* record);
  void DefaultModify(core::tEventCall& call);

  core::tEventInfo* info_ = nullptr;
};

// Stamps the technical fields of every record a batch writes; freed with its batch.
class thBatch_TechFields : public core::tSObject {
  VT_CLASS(thBatch_TechFields)
 public:
  explicit thBatch_TechFields(tBatchOperation* batch);
  ~thBatch_TechFields() override;
  void SetFieldsToSet(uint16_t flags);
  uint16_t FieldsToSet() const { return flags_; }

 private:
  void TakeStamp(core::tEventCall& call);
  void SetFields(core::tEventCall& call);

  bool adding_;
  uint16_t flags_;
  core::tDateTimeRec stamp_;
  int entry_date_ = -1, entry_time_ = -1, change_date_ = -1, change_time_ = -1;
  int reception_date_ = -1, reception_time_ = -1, responsible_ = -1, who_ = -1, checksum_ = -1;
  tRCVMaker* maker_ = nullptr;
};

// A batch with its preparation events run (they attach the technical fields).
tBatchAdd* CreateBatchAdd(tTable* object);
tBatchModify* CreateBatchModify(TAZnTable* object);

// The older forms: a plain routine per record. Adding: true writes the record, false skips it.
using tAddRecordFunc = bool (*)(uint8_t* record, uint32_t length, void* data);
int32_t AppendRecordsPrimEx(tTable* object, int32_t count, tAddRecordFunc routine,
                            uint16_t tech_flags, bool reject_copy, void* data);
void AppendRecordsEx(tTable* object, int32_t count, tAddRecordFunc routine, uint16_t tech_flags,
                     bool reject_copy, void* data);
void AppendRecords(tTable* object, int32_t count, tAddRecordFunc routine, bool reject_copy,
                   void* data);
// The same for loading.
int32_t LoadRecordsPrimEx(tTable* object, int32_t count, tAddRecordFunc routine,
                          uint16_t tech_flags, bool reject_copy, void* data);
void LoadRecordsEx(tTable* object, int32_t count, tAddRecordFunc routine, uint16_t tech_flags,
                   bool reject_copy, void* data);
void LoadRecords(tTable* object, int32_t count, tAddRecordFunc routine, bool reject_copy,
                 void* data);
// Changing by position: true writes the change, false stops the whole operation.
using tUpdateRecordFunc = bool (*)(int32_t position, uint8_t* record, void* data);
void UpdateRecordsEx(TAZnTable* table, tUpdateRecordFunc routine, void* data, uint16_t tech_flags);
void UpdateRecords(TAZnTable* table, tUpdateRecordFunc routine, void* data);
// Changing by record number: positive writes, 0 leaves the record, negative stops.
using tUpdateRecordFunc1 = int (*)(int32_t number, uint8_t* record, void* data);
void UpdateRecords1(TAZnTable* table, tUpdateRecordFunc1 routine, void* data, uint16_t tech_flags);

// Rows of a result set added to a table. The row routine sees the reading state and answers
// positive to write the record, 0 to skip it, negative to pass over the row and fill the same
// record from the next one.
struct tResultsReadState {
  int32_t counter = 0;         // rows taken so far
  const uint8_t* row = nullptr;
  uint8_t* record = nullptr;   // the record's data
};
using tResultRowFunc = int (*)(tResultsReadState& state, void* data);
// Columns 0 .. count-1 are read (-1: every column of every table); without a routine a row's
// bytes are the record's. The rejected count, or a negative engine result (-5 without a table).
int32_t ResultsToTablePrimEx(engine::tReqResult* result, tTable* table, tResultRowFunc routine,
                             uint16_t tech_flags, bool reject_copy, const uint32_t* columns,
                             int column_count, void* data);
int32_t ResultsToTablePrim(engine::tReqResult* result, tTable* table, tResultRowFunc routine,
                           bool reject_copy, const uint32_t* columns, int column_count, void* data);
// The same, raising as AppendRecords does.
void SabToTableEx(engine::tReqResult* result, tTable* table, tResultRowFunc routine,
                  uint16_t tech_flags, bool reject_copy, const uint32_t* columns, int column_count,
                  void* data);
// The rows a copy reads at a time for rows of `row_length` bytes.
int32_t ResultsBufferRows(uint32_t row_length, int32_t rows);

}  // namespace dblayer

#endif  // DBLAYER_BATCH_OPS_H_
