// The special request kinds that plug into the request tree: each kind's handler object sits
// on a tUserReq's own events, stores itself as an object attached to it, and comes back with
// it from a graph-mode stream.
//   technical information ("GCOFRUBZN"): the records changed, entered or received at, before,
//     after or between given moments;
//   day of week ("3DVMU5S1F"): the records whose date field falls on given days of the week.
//
// Stored forms (a versioned block each, inside the handler's Put; short strings are a length
// byte and the characters; the request is a stored reference):
//   tTechInfoRequestHnd  v1: operation (1), moments (1), first date and first time by Put,
//                        for 1, 5, 8, 11, 28 the second date and second time by Put, request
//   tDOWRequestHnd       v1: operation (1), two day limits (presence byte, then kind byte and
//                        by kind 0 the day byte, 3 the name, 5 the name and the title), the
//                        date field's name, request
#ifndef REQUESTS_SPECIAL_KINDS_H_
#define REQUESTS_SPECIAL_KINDS_H_

#include <cstdint>
#include <string>

#include "core/core.h"
#include "requests/limits.h"
#include "requests/request_tree.h"

namespace requests {

inline constexpr const char* kKindTechInfo = "GCOFRUBZN";
inline constexpr const char* kKindDOW = "3DVMU5S1F";
inline constexpr const char* kEvGetTechInfo = "A3BGDCJVQ";
inline constexpr const char* kEvGetDOW = "DU2SE4AAU";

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

// The kinds' units; started and ended by InitRequests and DoneRequests.
void InitTechInfoRequests();
void DoneTechInfoRequests();
void InitDOWRequests();
void DoneDOWRequests();

}  // namespace requests

#endif  // REQUESTS_SPECIAL_KINDS_H_
