// The stored request "BADLOGINREC" over MORVINA's SEANS and DETAILS: the sessions that recorded
// a moment after the present one (today's date and the time now, the global parameters
// "Текущая Дата" and "Текущее Время"): a work of the session, its exit or its entry. The tree
// is built here; badloginrec.bin holds its stored bytes (without the graph head).
#ifndef TESTS_REQUESTS_BAD_SESSIONS_H_
#define TESTS_REQUESTS_BAD_SESSIONS_H_

#include <cstring>
#include <string>

#include "tests/requests/morvina_schema.h"
#include "tests/requests/requests_fixture.h"

namespace requests::testing {

inline constexpr const char* kTodayParam = "Текущая Дата";
inline constexpr const char* kNowParam = "Текущее Время";
inline constexpr uint8_t kOpGreaterThan = 3;

// The date field's day after today, or the same day with the time field after now; into
// `into` as its first children.
inline void AddLater(tLogicReq* into, int date, int time) {
  auto* same_day = new tLogicReq(kOpAnd, false);
  same_day->Insert(new tLimitReq(kOpGreaterThan, time, new tGParamLimit(0, kNowParam)));
  same_day->Insert(new tLimitReq(kOpEqual, date, new tGParamLimit(0, kTodayParam)));
  into->Insert(same_day);
  into->Insert(new tLimitReq(kOpGreaterThan, date, new tGParamLimit(0, kTodayParam)));
}

// The tree: an "and" root on SEANS holding an "or" of five: the works of the session (through
// DETAILS by "КодСеанса"), then the exit and the entry, each as "later day" and "same day,
// later time".
inline tRootReq* BadLoginRequest(dblayer::TSubSchema* seans, dblayer::TSubSchema* details) {
  auto* root = new tRootReq(seans, kOpAnd);
  auto* any = new tLogicReq(kOpOr, false);
  root->Insert(any);
  AddLater(any, FieldNumEx(seans, "ДатаВхода"), FieldNumEx(seans, "ВремяВхода"));
  AddLater(any, FieldNumEx(seans, "ДатаВыхода"), FieldNumEx(seans, "ВремяВыход"));
  auto* works = new tLogicReq(kOpOr, false);
  works->SetUpTransfer(Path2(seans, 1, details, 1));
  AddLater(works, FieldNumEx(details, "ДатаРаботы"), FieldNumEx(details, "ВремяРабот"));
  any->Insert(works);
  return root;
}

// A provider of the two parameters: a date (type 4, format 2) and a time (type 7, format 4).
struct PresentMoment {
  uint16_t today = 0;
  int32_t now = 0;
  static void Answer(void* data, int code, std::string_view name, int32_t, project::tGParamReply& reply) {
    auto* self = static_cast<PresentMoment*>(data);
    const bool date = name == kTodayParam, time = name == kNowParam;
    if (!date && !time) return;
    switch (code) {
      case project::kGpNumber: reply.Number = date ? 1 : 2; break;
      case project::kGpType: reply.Number = date ? dblayer::ftDate : dblayer::ftTime; break;
      case project::kGpSpec: reply.Number = date ? 2 : 4; break;
      case project::kGpAddress: reply.Address = date ? static_cast<void*>(&self->today) : &self->now; break;
      default: break;
    }
  }
  project::tGParamProc Proc() { return {&PresentMoment::Answer, this}; }
};

}  // namespace requests::testing

#endif  // TESTS_REQUESTS_BAD_SESSIONS_H_
