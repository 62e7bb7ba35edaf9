// The special request kinds that plug into the request tree: each kind's handler object sits
// on a tUserReq's own events, stores itself as an object attached to it, and comes back with
// it from a graph-mode stream.
//   technical information ("GCOFRUBZN"): the records changed, entered or received at, before,
//     after or between given moments;
//   day of week ("3DVMU5S1F"): the records whose date field falls on given days of the week;
//   group projection ("CLX1ZYNG3"): the records whose group of fields occurs in another
//     table, narrowed first by an additional request of its own;
//   record comparison ("87B43NO6R"): the records whose field compares with another field, with
//     an interval for the orderings.
//
// Stored forms (a versioned block each, inside the handler's Put; short strings are a length
// byte and the characters; the request is a stored reference):
//   tTechInfoRequestHnd  v1: operation (1), moments (1), first date and first time by Put,
//                        for 1, 5, 8, 11, 28 the second date and second time by Put, request
//   tDOWRequestHnd       v1: operation (1), two day limits (presence byte, then kind byte and
//                        by kind 0 the day byte, 3 the name, 5 the name and the title), the
//                        date field's name, request
//   tGrProjRequest       v1: source fields (count (2), names), the destination table's name,
//                        its fields (count (2), names), request, additional-request handler
//   tDopReqHandler       v1: the table's name, the additional request by Put, item number
//                        (2), request
//   tRecordRequestHnd    v2: operation (1), kind (1), four operand paths (dblayer's trans-info
//                        form), interval mode (1), 16 bytes of interval constants, four
//                        parameter names, four sources (1 each), request; v1 has the four
//                        operands as field names of the request's table instead of paths
#ifndef REQUESTS_SPECIAL_KINDS_H_
#define REQUESTS_SPECIAL_KINDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/core.h"
#include "requests/limits.h"
#include "requests/request_tree.h"

namespace requests {

inline constexpr const char* kKindTechInfo = "GCOFRUBZN";
inline constexpr const char* kKindDOW = "3DVMU5S1F";
inline constexpr const char* kEvGetTechInfo = "A3BGDCJVQ";
inline constexpr const char* kEvGetDOW = "DU2SE4AAU";
inline constexpr const char* kKindRecord = "87B43NO6R";
inline constexpr const char* kKindGrProj = "CLX1ZYNG3";
inline constexpr const char* kEvGetGrProj = "9LL2WSI1Y";
inline constexpr const char* kEvGetDopRequest = "CLEV1CX2R";
inline constexpr const char* kEvGetRecord = "FYRVRK2SM";

// Whether the condition operation takes two values.
bool IsRangeOperation(int operation);

class tTechInfoRequestHnd : public core::tSObject {
  VT_CLASS(tTechInfoRequestHnd)
 public:
  // Limit slots.
  enum : int { kFirstDate = 0, kFirstTime = 1, kSecondDate = 2, kSecondTime = 3 };

  tTechInfoRequestHnd() = default;
  // Serves the request from now on.
  explicit tTechInfoRequestHnd(tUserReq* request);
  void Done() override;

  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  uint8_t Operation() const { return operation_; }
  void SetOperation(uint8_t operation) { operation_ = operation; }
  uint8_t Moments() const { return moments_; }
  void SetMoments(uint8_t moments) { moments_ = moments; }
  tLimit* Limit(int slot) const { return limits_[slot]; }
  // Takes the limit over and frees the former one.
  void SetLimit(int slot, tLimit* limit);
  tUserReq* Request() const { return request_; }

 private:
  void InstallHandlers();
  void HandleInit(core::tEventCall& call);
  void HandleCopy(core::tEventCall& call);
  void HandleApply(core::tEventCall& call);
  void HandleReCalc(core::tEventCall& call);
  void HandleText(core::tEventCall& call);
  void HandleSetup(core::tEventCall& call);
  void HandleCanChange(core::tEventCall& call);
  void HandleGet(core::tEventCall& call);
  void HandleLoadCommit(core::tEventCall& call);

  uint8_t operation_ = 2;
  uint8_t moments_ = 1;
  tLimit* limits_[4] = {};  // owned
  tUserReq* request_ = nullptr;
};

// The technical-information handler of the request; none for other requests.
tTechInfoRequestHnd* GetTechInfoRequest(tUserReq* request);

// A day limit of the day-of-week kind.
struct tDOWLimit {
  uint8_t Kind = 0;   // 0 a constant day, 3 a parameter of the request, 5 a global parameter
  uint8_t Day = 1;    // kind 0: 1 Monday .. 7 Sunday
  std::string Name;   // kinds 3 and 5
  std::string Title;  // kind 5
  void Clear() { *this = tDOWLimit{}; }
};

class tDOWRequestHnd : public core::tSObject {
  VT_CLASS(tDOWRequestHnd)
 public:
  tDOWRequestHnd() = default;
  explicit tDOWRequestHnd(tUserReq* request);

  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  uint8_t Operation() const { return operation_; }
  void SetOperation(uint8_t operation) { operation_ = operation; }
  // None when the slot is empty.
  tDOWLimit* Limit(int slot) const { return slot == 0 ? first_.get() : second_.get(); }
  void SetLimit(int slot, const tDOWLimit& limit);
  void ClearLimit(int slot);
  int Field() const { return field_; }
  void SetField(int field) { field_ = static_cast<int16_t>(field); }
  tUserReq* Request() const { return request_; }
  // The day a limit gives now (its low byte), and whether it is known.
  bool GetValue(const tDOWLimit& limit, uint32_t& value) const;

 private:
  friend class tDOWRequest;
  void InstallHandlers();
  void VerifyLimit(std::unique_ptr<tDOWLimit>& slot);
  void HandleInit(core::tEventCall& call);
  void HandleCopy(core::tEventCall& call);
  void HandleApply(core::tEventCall& call);
  void HandleReCalc(core::tEventCall& call);
  void HandleText(core::tEventCall& call);
  void HandleSetup(core::tEventCall& call);
  void HandleCanChange(core::tEventCall& call);
  void HandleGet(core::tEventCall& call);
  void HandleLoadCommit(core::tEventCall& call);

  uint8_t load_state_ = 0;  // 1: the field name and the limits wait for set-up
  std::string field_name_;
  uint8_t operation_ = 2;
  std::unique_ptr<tDOWLimit> first_;
  std::unique_ptr<tDOWLimit> second_;
  int16_t field_ = -1;
  tUserReq* request_ = nullptr;
};

tDOWRequestHnd* GetDOWRequestHnd(tUserReq* request);

// The day of the week of a day number: 1 Monday .. 7 Sunday.
int DayOfWeek(uint16_t date);
// Whether the date's day satisfies the operation with the days a and b: 1 match, 0 none, -1 an
// operation the kind does not know. An empty date never matches.
int DOWFilter(uint16_t date, int operation, int a, int b);

// Type classes of field types.
enum : uint8_t {
  kClassNone = 0,
  kClassInteger = 1,
  kClassReal = 2,
  kClassDate = 3,
  kClassTime = 4,
  kClassText = 5,
  kClassCode = 6,
};
uint8_t GetTypeClass(uint8_t type);

// The word for a number: 1 год, 2 года, 5 лет, 11 лет, 21 год.
const char* PluralWord(int64_t n, const char* one, const char* few, const char* many);

class tRecordRequestHnd : public core::tSObject {
  VT_CLASS(tRecordRequestHnd)
 public:
  // Comparison kinds and interval modes.
  enum : uint8_t { kKindInvalid = 0, kKindInteger, kKindReal, kKindDate, kKindTime, kKindText,
                   kKindCode, kKindDateTime };
  enum : uint8_t { kIntervalNone = 0, kIntervalExactly, kIntervalAtLeast, kIntervalAtMost };
  // Sources of interval values.
  enum : uint8_t { kSourceConstant = 0, kSourceParam = 1, kSourceGParam = 2 };

  tRecordRequestHnd() = default;
  explicit tRecordRequestHnd(tUserReq* request);

  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  uint8_t Operation() const { return operation_; }
  void SetOperation(uint8_t operation) { operation_ = operation; }
  uint8_t Kind() const { return kind_; }
  void SetKind(uint8_t kind) { kind_ = kind; }
  uint8_t Interval() const { return mode_; }
  void SetInterval(uint8_t mode) { mode_ = mode; }
  // Operands 1 to 4: the path to the operand's field (the last step's outgoing field).
  dblayer::tTransInfo* Operand(int i) const { return paths_[i - 1].get(); }
  void SetOperand(int i, dblayer::PTransInfo path) { paths_[i - 1] = std::move(path); }
  // A one-step path to a field of the request's own table.
  void SetOperandField(int i, int field);
  int OperandField(int i) const;
  uint8_t OperandType(int i) const;
  uint32_t OperandLen(int i) const;
  // Interval values 1 to 4: source, parameter name, and the 16 constant bytes.
  uint8_t Source(int i) const { return sources_[i - 1]; }
  const std::string& ParamName(int i) const { return param_names_[i - 1]; }
  void SetSource(int i, uint8_t source, std::string_view name);
  uint8_t* Constants() { return constants_; }
  // Years, months, days, seconds (kinds 3 and 7); the integer (kind 1); the seconds (kind 4).
  void SetConstant(int slot, int32_t value);
  int32_t Constant(int slot) const;
  void SetRealConstant(long double value);
  uint8_t LoadState() const { return load_state_; }
  tUserReq* Request() const { return request_; }

  // Back to a field compared with itself for equality.
  void Reset();
  // Derives the kind from the operands' types.
  void CheckCompareType();
  // Fits the request to its table after a load or a change; false when it cannot be.
  bool Correct();
  // Reset, then the logged EError "Запрос не может быть использован для данной таблицы".
  [[noreturn]] void RaiseCanNotUse();

 private:
  friend class tRecordRequest;
  void InstallHandlers();
  bool CheckParam(int i, uint32_t classes);
  void HandleInit(core::tEventCall& call);
  void HandleCopy(core::tEventCall& call);
  void HandleApply(core::tEventCall& call);
  void HandleReCalc(core::tEventCall& call);
  void HandleText(core::tEventCall& call);
  void HandleSetup(core::tEventCall& call);
  void HandleCanChange(core::tEventCall& call);
  void HandleGet(core::tEventCall& call);
  void HandleLoadCommit(core::tEventCall& call);
  std::string IntervalText() const;

  std::string names_[4];  // operand field names of an old block, until set-up
  uint8_t load_state_ = 0;  // 1 names wait for set-up, 255 a stored path was not found
  dblayer::PTransInfo paths_[4];
  uint8_t operation_ = 0;
  uint8_t kind_ = kKindInvalid;
  uint8_t mode_ = kIntervalNone;
  std::string param_names_[4];
  uint8_t sources_[4] = {};
  uint8_t constants_[16] = {};
  tUserReq* request_ = nullptr;
};

tRecordRequestHnd* GetRecRequest(tUserReq* request);

// A group of fields of one table.
struct tSubFieldsList {
  dblayer::TSubSchema* Table = nullptr;
  std::vector<int16_t> Fields;
};

// Holds and serves the additional request of a group projection: a root over the
// destination table.
class tDopReqHandler : public core::tSObject {
  VT_CLASS(tDopReqHandler)
 public:
  tDopReqHandler() = default;
  explicit tDopReqHandler(tUserReq* owner);
  void Done() override;

  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  tRootReq* Request() const { return request_; }
  // Takes the request over and frees the former one.
  void SetRequest(tRootReq* request);
  dblayer::TSubSchema* Table() const { return table_; }
  // Another table drops the additional request.
  void SetTable(dblayer::TSubSchema* table);
  uint16_t Item() const { return item_; }
  void SetItem(uint16_t item) { item_ = item; }

 private:
  void InstallHandlers();
  void HandleReCalc(core::tEventCall& call);
  void HandleSetup(core::tEventCall& call);
  void HandleCanChange(core::tEventCall& call);
  void HandleCopy(core::tEventCall& call);
  void HandleGet(core::tEventCall& call);
  void HandleLoadCommit(core::tEventCall& call);

  tRootReq* request_ = nullptr;  // owned
  dblayer::TSubSchema* table_ = nullptr;
  tUserReq* owner_ = nullptr;
  uint16_t item_ = 0;
};

class tGrProjRequest : public core::tSObject {
  VT_CLASS(tGrProjRequest)
 public:
  tGrProjRequest() = default;
  // Serves the request with empty lists and a new additional-request handler.
  explicit tGrProjRequest(tUserReq* owner);

  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  tSubFieldsList& Source() { return source_; }
  tSubFieldsList& Destination() { return destination_; }
  tDopReqHandler* Dop() const { return dop_; }
  tUserReq* Owner() const { return owner_; }
  // Another destination table: both lists emptied, the additional request dropped.
  void ChangeDstSub(dblayer::TSubSchema* table);

 private:
  void InstallHandlers();
  void HandleInit(core::tEventCall& call);
  void HandleCopy(core::tEventCall& call);
  void HandleApply(core::tEventCall& call);
  void HandleText(core::tEventCall& call);
  void HandleSetup(core::tEventCall& call);
  void HandleGet(core::tEventCall& call);
  void HandleLoadCommit(core::tEventCall& call);

  tDopReqHandler* dop_ = nullptr;  // lives with the owner
  std::vector<std::string> loaded_names_;
  tUserReq* owner_ = nullptr;
  tSubFieldsList source_;
  tSubFieldsList destination_;
};

tGrProjRequest* GetGrProjRequest(tUserReq* request);
tDopReqHandler* GetDopRequest(tUserReq* request);
// Whether the pairs of the two lists fit: same count, fields of both tables, equal types, a
// length below 256. Strict: the first bad pair ends the check with its index and message. Not
// strict: a bad pair is removed from both lists (different counts empty both) and the answer
// is false when anything was removed.
bool ValidDataEx(tSubFieldsList& source, tSubFieldsList& destination, int& index, bool strict,
                 std::string& message);

// The kinds' units; started and ended by InitRequests and DoneRequests.
void InitTechInfoRequests();
void DoneTechInfoRequests();
void InitDOWRequests();
void DoneDOWRequests();
void InitRecordRequests();
void DoneRecordRequests();
void InitGrProjRequests();
void DoneGrProjRequests();
// The loaders of the kinds' data stored before "2.1".
void InitOldRequests();
void DoneOldRequests();

}  // namespace requests

#endif  // REQUESTS_SPECIAL_KINDS_H_
