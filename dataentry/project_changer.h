// The project's data changer: every step routed through a named event so that project units can
// take part, the uniqueness of a compound key (a set of fields a request names, supplied by the
// project through "9RY4Q7I6N"), and the change date and time of a record card whose subordinate
// records were added, duplicated or deleted while it was open.
#ifndef DATAENTRY_PROJECT_CHANGER_H_
#define DATAENTRY_PROJECT_CHANGER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.h"
#include "dblayer/dblayer.h"
#include "requests/requests.h"

namespace dataentry {

// Routed steps (data: the operation, int16_t) and their events.
inline constexpr const char* kEvPrjStart = "8KGLUGTM8";
inline constexpr const char* kEvPrjFinish = "8X800NBW0";
inline constexpr const char* kEvPrjDoChange = "99ZE6TU5S";
// The status line's text while the compound key is checked.
inline constexpr const char* kStatusCompaundCheck = "Контроль записи на дублирование";
inline constexpr const char* kEvPrjGetCompaund = "8P62QTVAE";
inline constexpr const char* kEvAppGetCompaund = "9RY4Q7I6N";
inline constexpr const char* kEvPrjCompaundOk = "2NLBPJME8";
inline constexpr const char* kEvPrjClear = "6XHSJKPYE";
// The factory's events on the application (data: tEvent_CreateDataChanger).
inline constexpr const char* kEvDcSupply = "8PNY7NZDB";
inline constexpr const char* kEvDcCreate = "92FCDUHN3";
inline constexpr const char* kEvDcMade = "9F6QK0ZWV";
// Message the project dialog changer answers with its error handling, then Clear.
inline constexpr uint16_t kMsgReset = 2002;
// Dispatched to the changer with the records found for its compound key (tCompaundFound): a
// derived changer may narrow the result; a result or request left empty fails the check.
inline constexpr uint16_t kMsgCompaundFound = 2004;
struct tCompaundFound {
  dblayer::tTable* Result = nullptr;
  requests::tRootReq* Request = nullptr;
};

inline constexpr const char* kCompaundBroken = "Нарушена уникальность составного ключа.";

// A change refused by the compound-key rule; not logged.
class EChangerError : public core::EError {
 public:
  using core::EError::EError;
  const char* ClassName() const noexcept override { return "EChangerError"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

class tdcProject;

enum : uint8_t { kCmpList = 0x01, kCmpDuplicate = 0x02 };
struct tEvent_Compaund {
  tdcProject* Changer = nullptr;
  std::string Message;              // shown on a clash; empty: the standard text
  uint8_t Flags = 0;                // kCmpList, kCmpDuplicate
  requests::tRootReq* Request = nullptr;  // the records with the working record's key; taken
};

// The clash found by the last check: the clashing records (a selection of the table), the
// request, the message and the flags.
struct tCompaundData {
  core::Owned<dblayer::tTable> Result;
  requests::tRootReq* Request = nullptr;
  std::string Message;
  uint8_t Flags = 0;
  // The physical number of the record being changed (never listed; 0 none) and how many
  // others clash.
  int32_t Own = 0;
  int32_t Count = 0;
  ~tCompaundData();
};

struct tEvent_CreateDataChanger {
  dblayer::tTable* Table = nullptr;
  dblayer::tData_Changer* Changer = nullptr;
  uint8_t Refused = 0;
};

// State byte and mark byte.
enum : uint8_t { kPsError = 0x01, kPsInCard = 0x02, kPsList = 0x04 };
enum : uint8_t { kMkSkipCheck = 0x01, kMkIsMark = 0x02, kMkMustChange = 0x04, kMkHeld = 0x08 };

class tdcProject : public dblayer::tData_Changer {
  VT_CLASS(tdcProject)
 public:
  explicit tdcProject(dblayer::tTable* table);
  void Done() override;

  void start_Change_Rec(int op) override;
  void finish_Change_Rec(int op) override;
  // With a key assignment attached (project::tdchKeyWithID) a new record takes its key from
  // the installation's range inside the addition's transaction.
  void Add_Rec() override;
  virtual bool GetCompaund(tEvent_Compaund& e);
  virtual void DoChangeRec(int op);
  virtual bool CompaundOk();
  virtual void SetError(uint16_t code);
  virtual void Clear();
  virtual bool IsDateTimeChangeNeed();
  virtual void ChangeDateTime();
  // The change is over: a card whose subordinates changed gets its change date and time here.
  // The owner calls it before freeing; a changer freed without it only logs the lost mark.
  void Close();
  void DefaultHandler(core::tMessage& message) override;

  // Puts another table over a record laid out like the working one (a card's wider record) in
  // place of the working table; answers the one it replaced, which the caller puts back.
  dblayer::tSimTable* SwapWorkTable(dblayer::tSimTable* table) {
    dblayer::tSimTable* old = work_;
    work_ = table;
    return old;
  }
  void AddStateBits(uint8_t bits) { state_byte_ |= bits; }
  uint8_t StateByte() const { return state_byte_; }
  uint8_t MarkByte() const { return mark_; }
  void SetMarkByte(uint8_t mark) { mark_ = mark; }
  uint16_t ErrorCode() const { return error_code_; }
  tCompaundData* Compaund() const { return compaund_.get(); }

 private:
  void DefaultStart(core::tEventCall& call);
  void DefaultFinish(core::tEventCall& call);
  void DefaultDoChange(core::tEventCall& call);
  void DefaultGetCompaund(core::tEventCall& call);
  void DefaultCompaundOk(core::tEventCall& call);
  void DefaultClear(core::tEventCall& call);

  uint8_t state_byte_ = 0;
  uint8_t mark_ = 0;
  uint16_t error_code_ = 0;
  std::unique_ptr<tCompaundData> compaund_;
};

// True when the database of the table was opened with the new date-time model (option bit 1).
bool NewDTChangeModel(dblayer::tTable* table);
// Sets or clears mark bit 0x04 of a changer on an existing record whose marking is not held.
void SetMustChange(tdcProject* changer, bool on);
// The newest open project changer that is a mark.
tdcProject* SearchMark();
// The factory: "8PNY7NZDB", "92FCDUHN3", "9F6QK0ZWV" on the application; none when refused.
dblayer::tData_Changer* CreateDataChanger(dblayer::tTable* table);
// The application's handler of the dialogs' save of the active change ("E8DCV3OXF"): a save
// that fails is shown (a compound-key clash goes to the card instead), the active changer is
// reset, and the answer says "not saved" unless the changer is on an existing record. The
// silent abort and the shut-down signal pass on.
void SaveActiveChangerData(core::tEventCall& call);

// A compound key of a table, answered on "9RY4Q7I6N": the records with the working record's
// values of the fields. The rule stays in force for the object's life.
class tCompoundKeyRule : public core::tSObject {
 public:
  tCompoundKeyRule(std::string table, std::vector<std::string> fields, uint8_t flags,
                   std::string message = {});
  ~tCompoundKeyRule() override;
  tCompoundKeyRule(const tCompoundKeyRule&) = delete;
  tCompoundKeyRule& operator=(const tCompoundKeyRule&) = delete;

 private:
  void Answer(core::tEventCall& call);
  core::tEventHandler handler_;
  std::string table_;
  std::vector<std::string> fields_;
  uint8_t flags_;
  std::string message_;
};

}  // namespace dataentry

#endif  // DATAENTRY_PROJECT_CHANGER_H_
