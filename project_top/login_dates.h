// The login date policy: a station whose clock is wrong must not spoil the session records.
// At each login the sessions that recorded a moment still to come (bad sessions) are looked
// for and the days since the last recorded work are counted; a user other than the
// administrator is refused in either case, the administrator is warned and, for bad sessions,
// guided through the repair: the sessions are marked "Проблемн." in one transaction and the
// database stays held exclusively until the program ends. Switched by the configuration fields
// "КонтрВремя" (0: off) and "РазрывДней" (the largest gap in days).
#ifndef PROJECT_TOP_LOGIN_DATES_H_
#define PROJECT_TOP_LOGIN_DATES_H_

#include <cstdint>
#include <string>

#include "core/named_events.h"
#include "core/owned.h"
#include "dblayer/dblayer.h"
#include "requests/requests.h"

namespace project_top {

inline constexpr const char* kMsgBadSessions =
    "У Вас проблемы с системными датой и временем и, возможно, они возникли не сегодня.\r\n"
    "Обратитесь к администратору!";
// Begins with a Latin C, as the users have always seen it.
inline constexpr const char* kMsgGapTooLong =
    "C момента предыдущего входа в программу прошло недопустимо большое количество времени.\r\n"
    "Обратитесь к администратору!";
inline constexpr const char* kMsgHeldExclusively =
    "Сейчас база данных открыта в монопольном режиме для предотвращения возможного запуска "
    "программ с рабочих станций с неверными системными датой или временем. Синхронизируйте дату "
    "и время на всех рабочих станциях, затем выйдите из программы для того, чтобы другие "
    "пользователи могли работать с БД.";
inline constexpr const char* kProblemField = "Проблемн.";
// The repair's report: its title in the export log, and its file when no log is kept.
inline constexpr const char* kBadSessionsTitle = "СЕАНСЫ С ПРОБЛЕМНОЙ ДАТОЙ";
inline constexpr const char* kBadSessionsFile = "TIME.DOC";

// A request on SEANS for the good sessions of this installation (not marked, bound to this
// installation's department); null without SEANS.
requests::tRootReq* DepartGoodSeansFilter();
// A request on DETAILS whose session is good; null without DETAILS or SEANS.
requests::tRootReq* DepartGoodDetailsFilter();

// SEANS narrowed to the bad sessions; null when the request cannot be built.
core::Owned<dblayer::tTable> GetBadSeans();
// Whether there are bad sessions (`found`); false when that cannot be told.
bool CheckBadSeans(bool& found);

// Raises `latest` to the largest value of the date field over the table narrowed by the
// request; false when the table cannot be had.
bool GetLastDateTime(requests::tRootReq* request, const char* table, const char* field,
                     uint16_t& latest);
// Days from the latest recorded work (exit, entry, change of a detail) to today; false when
// they cannot be counted.
bool GetHaliavaDaysCount(int32_t& days);

// Marks every record of the table "Проблемн." in one transaction; rolled back on failure.
void SetProblem(dblayer::tTable* table);
// The administrator's repair after the login that found bad sessions: asks, reports and marks
// the bad sessions, then arms the exclusive hold, which the next idle event takes (the engine
// installed exclusively until the program ends) and announces.
void MakeGoodLifeForAdmin();
bool ExclusiveHoldPending();

// "DX9HOD52O": the policy; "DLNHXWUVK" (installed for one login): the repair.
void hnd_CheckDateTimeOnUserLogin(core::tEventCall& call);
void hnd_OnUserPostLogin(core::tEventCall& call);

void InitLoginDates();
void DoneLoginDates();

}  // namespace project_top

#endif  // PROJECT_TOP_LOGIN_DATES_H_
