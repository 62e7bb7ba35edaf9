// The record change controller: every interactive add, duplicate, correction and deletion of a
// record goes through one. It keeps a work record in a change table, decides from its state
// which operation really has to be done, checks the table's rights and that no other controller
// of this program edits the same record, fills the technical fields, gives new codes in
// codifiers, writes through the table object and, inside a transaction, keeps a copy of the
// work record that a rollback restores.
//
// Operations: 1 add, 2 correct, 3 duplicate, 4 delete.
#ifndef DBLAYER_DATA_CHANGER_H_
#define DBLAYER_DATA_CHANGER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "core/subjects.h"
#include "dblayer/data_changer_kind.h"
#include "dblayer/table.h"

namespace dblayer {

inline constexpr uint16_t kKindDataChanger = 32;

// State bits.
enum : uint16_t {
  kDcAdded = 0x0001,
  kDcMarkedDeleted = 0x0002,
  kDcNoOperation = 0x0004,
  kDcPhysical = 0x0008,
  kDcAddStarted = 0x0010,
  kDcEditStarted = 0x0020,
  kDcFailed = 0x0040,
  kDcChanged = 0x0080,
  kDcCommandAdd = 0x0100,
  kDcAddInTrans = 0x0200,
  kDcFinishInTrans = 0x0400,
};

// Events sent to the controller.
inline constexpr const char* kEvDcSetTechFields = "CG1YMLAAS";  // uint8_t: 1 on add
inline constexpr const char* kEvDcRefreshed = "K8X66JW9E";
inline constexpr const char* kEvDcFinal = "BDIJQT3BM";
inline constexpr const char* kEvDcLeave = "DV833ARDE";
// The record change itself, sent to the controller by finish_Change_Rec with the operation
// (int16_t) as data; the default writes. A handler may act before and after passing it on.
inline constexpr const char* kEvDcChangeRec = "99ZE6TU5S";
// Sent to the application with a tEvent_DataChangerCreate once a controller is made: a handler
// may attach its own handlers to it or refuse it.
inline constexpr const char* kEvDcPrepare = "9F6QK0ZWV";

class tData_Changer;
struct tEvent_DataChangerCreate {
  tTable* Table = nullptr;
  tData_Changer* Changer = nullptr;
  uint8_t Refused = 0;
};

// The message class of the controller's commands: the command in Command, its parameter in
// Extra (a key buffer, a key value, the marks, or a uint8_t commit flag).
inline constexpr uint16_t kMsgDataChanger = 32;
inline constexpr uint16_t kOwnerAskMessage = 199;

class tData_Changer : public core::tSubject {
  VT_CLASS(tData_Changer)
 public:
  // No table raises the logged EError; enters the program-wide list.
  explicit tData_Changer(tTable* table);
  // Frees the work table and the stored copy, leaves the list.
  void Done() override;
  ~tData_Changer() override;

  void SetParams(int32_t number);
  void SetNumber(int32_t number);
  void SetStateOfAdd(uint16_t flags);
  int32_t GetPhNumber();
  void ItemQuit();
  void FreshTable();
  void SetTechFields(uint8_t add);

  virtual void start_Change_Rec(int op);
  // Reads the current record into the work record for a look at it: no rights asked and
  // nothing started, so no other changer is kept off the record.
  void start_View_Rec();
  virtual bool main_Change_Rec(int op) { return Can_Change_Rec(op); }
  virtual void finish_Change_Rec(int op);
  virtual bool Can_Change_Rec(int op);
  virtual void Add_Rec();
  virtual void Edt_Rec();
  virtual void Del_Rec();
  virtual int CovToRealOperation(int op);
  // Commands 1 to 5 of kMsgDataChanger; others go on.
  void DefaultHandler(core::tMessage& message) override;

  tTable* Table() const { return table_; }
  tSimTable* WorkTable() const { return work_; }
  tIARecord* WorkRecord() const { return work_ != nullptr ? work_->Rec() : nullptr; }
  uint16_t State() const { return state_; }
  int32_t Number() const { return number_; }
  int32_t Position() const { return position_; }
  core::TObject* OwnerObject() const { return owner_; }
  void SetOwnerObject(core::TObject* owner) { owner_ = owner; }
  int KeyField() const { return key_field_; }
  uint8_t Rights() const { return rights_; }
  // The table rights word (0x01 add, 0x02 edit, 0x04 delete) a dialog changer widens for a
  // view and puts back when the change ends.
  void SetRights(uint8_t rights) { rights_ = rights; }
  bool HasStoredData() const { return stored_ != nullptr; }

  // Dispatches a command message to the controller.
  void Command(uint8_t command, void* parameter);
  // The write of finish_Change_Rec without its event (the event's default).
  void DoFinishChangeRec(int op);

 protected:
  void SetCode(int op);
  void SetSmData(int32_t position);
  void ValidChange();
  void Synchronize(const uint8_t* marks);
  void FreshDuplicates(const uint8_t* marks);
  void FinishTransaction(uint8_t commit);
  bool StoreData();
  void RestoreData();
  bool EngineKind();
  [[noreturn]] void RaiseBadWork();
  void DefaultSetTechFields(core::tEventCall& call);
  void DefaultChangeRec(core::tEventCall& call);

  std::unique_ptr<std::vector<uint8_t>> stored_;
  std::vector<uint8_t> read_;  // the work record as read or last written
  int32_t number_ = 0;
  uint16_t state_ = 0;
  tTable* table_ = nullptr;
  tSimTable* work_ = nullptr;
  core::TObject* owner_ = nullptr;
  int32_t position_ = -1;
  int key_field_ = 0;
  uint8_t rights_ = 0;
  bool in_change_event_ = false;
};

tData_Changer* CreateData_Ch(tTable* table);
// Sends kEvDcPrepare for a controller just made; a refusal frees it and gives null.
tData_Changer* PrepareDataChanger(tData_Changer* changer);
// Lets data entry supply its own controller; the previous hook.
using DataChangerFactory = tData_Changer* (*)(tTable* table);
DataChangerFactory SetCreateDataChangerHook(DataChangerFactory hook);
extern DataChangerFactory CreateDataChangerHook;
// The program's live controllers, newest last.
const std::vector<tData_Changer*>& DataChangers();
// The operation's word ("добавление", "корректировка", "дублирование", "удаление").
const char* RecOperName(int op);
// The end-of-transaction handler on the application; installed once.
void InitDataChanger();

}  // namespace dblayer

#endif  // DBLAYER_DATA_CHANGER_H_
